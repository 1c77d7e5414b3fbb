// Call graph speed at its bounds: 1,500 units with bodies of 200 lines each, every body
// compared with every node name. Two shapes of source: ordinary code (each body calls about a
// dozen others among many local words, a tenth of the names Ruby-style with "?") and a dense
// one in which every body names every unit (the most edges a graph can have). Both must build
// well under a second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <fmt/format.h>

#include "callgraph/callgraph.h"

namespace {

namespace fs = std::filesystem;

constexpr int kUnits = 1500;
constexpr int kUnitsPerFile = 10;
constexpr int kBodyLines = 200;

std::string UnitName(int i) { return i % 10 == 3 ? fmt::format("ready_{}?", i) : fmt::format("handleStep{}", i); }

// A tree of kUnits units and its code map; dense: every body names every unit.
struct Tree {
  fs::path root;
  korvo::code::Map map;

  explicit Tree(bool dense) {
    root = fs::temp_directory_path() / fmt::format("korvo-callgraph-bench-{}-{}", ::getpid(), dense ? "dense" : "plain");
    fs::remove_all(root);
    std::mt19937 rng(7);
    for (int f = 0; f < kUnits / kUnitsPerFile; ++f) {
      std::string rel = fmt::format("app/mod{}/unit{}.rb", f % 12, f);
      fs::create_directories((root / rel).parent_path());
      std::ofstream out(root / rel, std::ios::binary);
      for (int k = 0; k < kUnitsPerFile; ++k) {
        int i = f * kUnitsPerFile + k;
        map.units.push_back({"func", UnitName(i), rel, k * (kBodyLines + 1) + 1, kBodyLines + 1});
        out << "def " << UnitName(i) << "(order, items)\n";
        for (int l = 1; l < kBodyLines; ++l) {
          if (dense) {
            // 1,500 names over 199 lines: about eight per line.
            for (int j = l - 1; j < kUnits; j += kBodyLines - 1) out << "  " << UnitName(j) << "(order)";
            out << "\n";
          } else if (l % 16 == 0) {
            out << "  result_" << l << " = " << UnitName(static_cast<int>(rng() % kUnits)) << "(order, items[" << l << "])\n";
          } else {
            out << "  total_" << l << " = items.map { |x| x.price * quantity_" << l % 7 << " } # step " << l << "\n";
          }
        }
        out << "end\n";
      }
    }
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void BM_CallGraph(benchmark::State& state) {
  const Tree tree(state.range(0) != 0);
  korvo::callgraph::Graph g;
  for (auto _ : state) {
    g = korvo::callgraph::Build(tree.root.string(), &tree.map);
    benchmark::DoNotOptimize(g.nodes.size());
  }
  state.counters["nodes"] = static_cast<double>(g.nodes.size());
  state.counters["edges"] = static_cast<double>(g.Edges());
  if (g.nodes.size() != kUnits) state.SkipWithError("every unit should be a node");
}

BENCHMARK(BM_CallGraph)->ArgName("dense")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
