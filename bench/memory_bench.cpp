// The memory's speed on a long history: 50 watched systems with 1,000 snapshots each (about
// 20 MB of store.json). Loading and saving it must each stay well under 100 ms; a save
// includes both syncs to disk.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "memory/internal/store.h"
#include "memory/memory.h"

namespace {

using namespace korvo::memory;

// The directory is named by process id, so parallel runs do not share a store; create_directories
// does nothing if it already exists.
std::string TempDir() {
  auto dir = std::filesystem::temp_directory_path() / ("korvo-memory-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir.string();
}

// Large(path, systems, snapshots) keys each system by its directory; every third system (i % 3 ==
// 0) gets tags. Even snapshots are audited, and those with j % 4 == 0 also carry two
// vulnerabilities, so a quarter of all snapshots hold ids; 50 × 1,000 gives 50,000 snapshots.
Store Large(const std::string& path, int systems, int snapshots) {
  Store s;
  s.path = path;
  for (int i = 0; i < systems; ++i) {
    std::string dir = "/home/someone/projects/system-" + std::to_string(i);
    System& sys = s.systems[dir];
    sys = System{"system-" + std::to_string(i), dir, "2024-05-01T17:03:22+03:00", i % 3 ? "" : "tools,legacy", {}};
    for (int j = 0; j < snapshots; ++j) {
      Snapshot snap{"2024-05-01T17:03:22+03:00", 40 + j % 60, "C", 1000 + j, 20 + j % 7, 80, 150 + j % 13, 12, 0, 0, 0, {}, j % 2 == 0};
      if (snap.audited && j % 4 == 0) {
        snap.vulns = 2;
        snap.vuln_high = 1;
        snap.vuln_ids = {"GHSA-abcd-efgh-ijkl", "GHSA-mnop-qrst-uvwx"};
      }
      sys.snapshots.push_back(std::move(snap));
    }
  }
  return s;
}

void BM_Save(benchmark::State& state) {
  std::string dir = TempDir();
  Store s = Large(dir + "/store.json", 50, 1000);
  for (auto _ : state) {
    // Each iteration overwrites the same file, so the size read afterwards is that of one store.
    if (!Save(s).ok()) state.SkipWithError("save failed");
  }
  state.counters["MB"] = static_cast<double>(std::filesystem::file_size(s.path)) / 1e6;
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Encode(benchmark::State& state) {
  // Only the encoding is timed here; no file is written.
  Store s = Large("", 50, 1000);
  for (auto _ : state) benchmark::DoNotOptimize(korvo::memory::internal::encodeStore(s));
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Decode(benchmark::State& state) {
  // The store is encoded once outside the timed loop; every iteration decodes it into a fresh
  // Store.
  std::string bytes = korvo::memory::internal::encodeStore(Large("", 50, 1000));
  for (auto _ : state) {
    Store s;
    if (!korvo::memory::internal::decodeStore(bytes, &s).ok()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(s.systems.size());
  }
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Load(benchmark::State& state) {
  std::string dir = TempDir();
  // The file is written once before timing, so only the loads are measured.
  if (!Save(Large(dir + "/store.json", 50, 1000)).ok()) state.SkipWithError("save failed");
  size_t n = 0;
  for (auto _ : state) {
    auto s = Load(dir);
    if (!s.ok()) state.SkipWithError(s.error().message().c_str());
    // Every system has the same number of snapshots, so the first one's count times the systems
    // gives the total, 50 × 1,000.
    n = s->systems.size() * s->systems.begin()->second.snapshots.size();
  }
  state.counters["snapshots"] = static_cast<double>(n);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->Iterations(10);

// A recording: lock, load, append one snapshot to each system, save.
void BM_Record(benchmark::State& state) {
  std::string dir = TempDir();
  if (!Save(Large(dir + "/store.json", 50, 1000)).ok()) state.SkipWithError("save failed");
  std::vector<Entry> entries;
  // The directories match the keys Large uses, so each entry lands on an existing system. Each
  // Record appends one snapshot per system, so after five iterations every system holds 1,005.
  for (int i = 0; i < 50; ++i) entries.push_back(Entry{"/home/someone/projects/system-" + std::to_string(i), Snapshot{}, std::nullopt});
  for (auto _ : state) {
    auto r = Record(dir, entries);
    if (!r.ok() || !r->saved.ok()) state.SkipWithError("record failed");
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Record)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
