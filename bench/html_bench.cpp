// Report page speed on a large system: 100,000 dependencies, 100,000 notes, 100,000 code
// units, 20,000 endpoints and 5,000 findings. The page must stay within its row caps (about
// 400 endpoints, 800 dependencies, 400 notes) and render well under a second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "reportgen/html.h"

namespace {

using korvo::report::Report;

// Large(n) fills every part of the page: n dependencies, n notes, n code units, n / 5 endpoints,
// 2,000 architecture facts and 5,000 findings, so the benchmark's n = 100,000 gives the 20,000
// endpoints of the page's worst case.
Report Large(int n) {
  Report r;
  r.target = "monolith";
  r.generated_at = "2025-03-14 09:05 UTC";
  r.profile.file_count = n;
  r.profile.languages = {{"Go", n / 2}, {"TypeScript", n / 3}, {"Python", n / 6}};
  r.profile.frameworks = {"Express", "gin", "React"};
  const char* ecos[] = {"npm", "go", "pip", "maven"};
  for (int i = 0; i < n; ++i) {
    const char* eco = ecos[i % 4];
    // Manifests repeat over 300 paths, and every fifth dependency has its last field set to true.
    r.inventory.dependencies.push_back({fmt::format("pkg-{}", i), fmt::format("1.{}.{}", i % 50, i % 7), eco,
                                        fmt::format("svc{}/manifest", i % 300), i % 5 == 0});
    r.inventory.by_ecosystem[eco]++;
  }
  const char* kinds[] = {"BUG", "FIXME", "HACK", "TODO", "WARNING", "DEPRECATED", "NOTE"};
  for (int i = 0; i < n; ++i) {
    // Few files with many units each: the worst case for finding the unit a note sits in.
    std::string file = fmt::format("src/mod{}.go", i % 1000);
    r.ledger.notes.push_back({kinds[i % 7], file, 1 + (i / 1000) * 10, fmt::format("note <{}> & more", i), ""});
    r.ledger.by_kind[kinds[i % 7]]++;
  }
  korvo::code::Map m;
  for (int i = 0; i < n; ++i) {
    // Every tenth unit is a class; lengths run from 5 to 204 lines.
    m.units.push_back({i % 10 == 0 ? "class" : "func", fmt::format("fn{}", i), fmt::format("src/mod{}.go", i % 1000), 1 + (i / 1000) * 10,
                       5 + i % 200});
  }
  m.funcs = n * 9 / 10;
  m.classes = n / 10;
  m.avg_len = 40;
  m.files_with_units = 1000;
  r.code = std::move(m);
  for (int i = 0; i < n / 5; ++i) {
    r.architecture.endpoints.push_back({"endpoint", fmt::format("GET /api/v1/r{}/:id", i), fmt::format("api/ctrl{}.ts", i % 700), i + 1, ""});
  }
  for (int i = 0; i < 2000; ++i) r.architecture.evidence.push_back({i % 2 ? "auth" : "database", fmt::format("fact {}", i), "x.go", i, ""});
  korvo::audit::Result a{true, true, n, {}, ""};
  const char* sev[] = {"critical", "high", "medium", "low", "unknown"};
  // Finding i names pkg-(7i) with that dependency's own version and ecosystem, so all 5,000
  // findings (7i stays below 35,000) match a listed dependency; every third carries a javascript:
  // link instead of an https one.
  for (int i = 0; i < 5000; ++i) {
    a.findings.push_back({fmt::format("pkg-{}", i * 7), fmt::format("1.{}.{}", (i * 7) % 50, (i * 7) % 7), ecos[(i * 7) % 4],
                          fmt::format("GHSA-{}", i), "", sev[i % 5], "summary", i % 3 ? "https://example.org/a" : "javascript:x",
                          "m", i % 2 ? "2.0.0" : ""});
  }
  r.audit = std::move(a);
  r.health = korvo::health::Result{64, "C", "Fair", "مقبول", {}};
  return r;
}

// Counts non-overlapping matches, resuming each search just past the previous match.
size_t Count(const std::string& s, std::string_view needle) {
  size_t c = 0;
  for (size_t i = s.find(needle); i != std::string::npos; i = s.find(needle, i + needle.size())) ++c;
  return c;
}

void BM_HTMLLarge(benchmark::State& state) {
  const Report r = Large(static_cast<int>(state.range(0)));
  size_t bytes = 0;
  std::string page;
  for (auto _ : state) {
    // The page is rebuilt on every iteration; only the last one is kept for the row counts after
    // the loop.
    page = korvo::reportgen::HTML(r, "https://osv.dev");
    bytes = page.size();
    benchmark::DoNotOptimize(page.data());
  }
  // The caps: rows shown, whatever the size of the system.
  size_t api = Count(page, "<div class=\"rt\">");
  size_t tr = Count(page, "<tr><td>");
  state.counters["page_KiB"] = static_cast<double>(bytes) / 1024;
  state.counters["api_rows"] = static_cast<double>(api);
  state.counters["table_rows"] = static_cast<double>(tr);
  // 800 dependencies + 5,000 findings (never capped) + 400 notes + the plan + 12 longest.
  if (api > 400 + 30 || tr > 800 + 5000 + 400 + 5000 + 12) state.SkipWithError("page exceeds its row caps");
}

BENCHMARK(BM_HTMLLarge)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
