// Evidence-file speed: a report with a long unit list and many notes (about the size of the
// Go shape's, and ten times that), encoded and written to a file, as the direct scan does.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "report/report.h"

namespace {

korvo::report::Report WithUnits(int n) {
  korvo::report::Report r;
  r.target = "service";
  r.generated_at = "2025-03-14 09:05 UTC";
  korvo::code::Map m;
  for (int i = 0; i < n; ++i) {
    m.units.push_back({i % 10 == 0 ? "class" : "func", fmt::format("handle{}Request", i),
                       fmt::format("internal/pkg{}/file{}.go", i / 400, i / 20), 1 + (i % 20) * 12, 3 + i % 40});
  }
  m.funcs = n * 9 / 10;
  m.classes = n / 10;
  r.code = std::move(m);
  for (int i = 0; i < n / 50; ++i) {
    r.ledger.notes.push_back({"TODO", fmt::format("internal/pkg{}/file{}.go", i / 8, i), i + 1,
                              fmt::format("handle the case {}", i), fmt::format("// TODO: handle the case {}", i)});
  }
  return r;
}

void BM_WriteJSON(benchmark::State& state) {
  const korvo::report::Report r = WithUnits(static_cast<int>(state.range(0)));
  const std::string path = fmt::format("/tmp/korvo-report-bench-{}.json", ::getpid());
  for (auto _ : state) {
    if (!korvo::report::WriteJSON(r, path).ok()) state.SkipWithError("write failed");
  }
  std::remove(path.c_str());
}

}  // namespace

BENCHMARK(BM_WriteJSON)->ArgName("units")->Arg(80000)->Arg(800000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

BENCHMARK_MAIN();
