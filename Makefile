# korvo: make scan (build the korvo binary and scan the sample, or DIR=...), make test (every
# test, again under ASan+UBSan, the threaded tests under ThreadSanitizer, and the lock
# annotations checked by clang), make bench, make fuzz.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
DIR ?= examples/shopfront
BUILD := build
ASAN := build-asan
TSAN := build-tsan
CLANG := build-clang
# The compiler cache (when installed) is shared by every checkout of the tree: paths under it
# are hashed as relative ones, and the build folder's own path is left out.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
# The test binaries whose code runs threads (servers in the tests, the scan's workers).
THREADED := base audit scan cli memory notify brain ui notes logic report

.PHONY: deps configure build scan test test-unit test-asan test-tsan test-locks test-browser bench fuzz clean

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j$(JOBS)

# Only the binary it runs: the tests are built by make test.
scan: configure
	@cmake --build $(BUILD) -j$(JOBS) --target korvo
	@name=$$(basename "$$(realpath "$(DIR)")"); \
	./$(BUILD)/korvo "$(DIR)" -o "$(BUILD)/$$name-report.html" -json "$(BUILD)/$$name.json" $(ARGS)

test: test-unit test-asan test-tsan test-locks test-browser

test-unit: build
	@cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

test-asan: deps
	@cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DKORVO_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN) -j$(JOBS)
	@cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j$(JOBS)

test-tsan: deps
	@cmake -S . -B $(TSAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVO_TSAN=ON >/dev/null
	@cmake --build $(TSAN) -j$(JOBS) --target $(addsuffix _test,$(THREADED))
	@cd $(TSAN) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --output-on-failure -j$(JOBS) -L '^($(subst $() ,|,$(THREADED)))$$'

# Every library and the base tests (the annotated lock types, the test server) built by clang
# with its thread-safety analysis; an unguarded access fails the build.
test-locks: deps
	@CXX=clang++ cmake -S . -B $(CLANG) -DCMAKE_BUILD_TYPE=Debug -DKORVO_THREAD_SAFETY=ON >/dev/null
	@cmake --build $(CLANG) -j$(JOBS) --target korvo_libraries korvo_cli base_test
	@cd $(CLANG) && ctest --output-on-failure -j$(JOBS) -L '^base$$'

test-browser: build
	@if [ -f tests/browser/run.sh ]; then bash tests/browser/run.sh $(BUILD); fi

bench: deps
	@cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKORVO_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
	@cmake --build build-bench -j$(JOBS)
	@bash bench/run.sh build-bench

fuzz: deps
	@CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVO_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
	@cmake --build build-fuzz -j$(JOBS)
	@bash fuzz/run.sh build-fuzz $${FUZZ_SECONDS:-60}

clean:
	rm -rf $(BUILD) $(ASAN) $(TSAN) $(CLANG) build-bench build-fuzz
