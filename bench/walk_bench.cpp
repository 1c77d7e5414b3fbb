// Walk and profile speed over a generated tree (KORVO_BENCH_TREE), in files per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "profile/profile.h"
#include "walk/walk.h"

namespace {

// KORVO_BENCH_TREE overrides the default path, which is relative to the working directory.
std::string Tree() {
  const char* t = std::getenv("KORVO_BENCH_TREE");
  return t ? t : "build-bench/tree";
}

void BM_Walk(benchmark::State& state) {
  int64_t files = 0;
  for (auto _ : state) {
    int64_t n = 0;
    // Counts every entry the walk hands to the callback under the profile's skip rules.
    korvo::walk::Walk(Tree(), korvo::walk::SkipRules::kProfile, [&](const korvo::walk::Entry&) { ++n; });
    files += n;
  }
  // kIsRate divides the files summed over all iterations by the elapsed time, giving files per
  // second.
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsRate);
}

void BM_Profile(benchmark::State& state) {
  int64_t files = 0;
  for (auto _ : state) {
    auto p = korvo::profile::Scan(Tree());
    // The sum comes from the profile's own file count rather than a separate walk.
    files += p->file_count;
    benchmark::DoNotOptimize(p);
  }
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Walk)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Profile)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
