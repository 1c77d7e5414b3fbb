# korvo: make scan (build and scan the sample, or DIR=...), make test (every test, then again
# under ASan+UBSan), make bench, make fuzz.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
DIR ?= examples/shopfront
BUILD := build
ASAN := build-asan

.PHONY: deps build scan test test-unit test-asan bench fuzz clean

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

scan: build
	@name=$$(basename "$$(realpath "$(DIR)")"); \
	./$(BUILD)/korvo "$(DIR)" -o "$(BUILD)/$$name-report.html" -json "$(BUILD)/$$name.json"

test: build
	@cd $(BUILD) && ctest --output-on-failure -j$(JOBS)
	@cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DKORVO_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN) -j$(JOBS)
	@cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j$(JOBS)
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
	rm -rf $(BUILD) $(ASAN) build-bench build-fuzz
