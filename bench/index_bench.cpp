// Semantic index speed at its bounds, with an in-process embedder that answers at once (so only
// this side's work is timed: request and reply encoding included, the model's own time not):
//   - Search over a full index of 600 entries with vectors 768 wide, for an Arabic question the
//     word table widens;
//   - the choice of the 600 longest units from the code map of the benchmark tree
//     (KORVO_BENCH_TREE, millions of units), and a whole Build over that map (choice, reading
//     the bodies, 19 embedding calls).
// Each must stay well under a second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/http.h"
#include "vectors.h"
#include "code/code.h"
#include "index/index.h"
#include "index/internal/choose.h"

namespace {

namespace idx = korvo::index;
namespace base = korvo::base;

using korvo::bench::kWidth;
using korvo::bench::RandomUnit;

// Answers an embed request with one vector per text, as the runtime's JSON: the fixed one when
// given, else a random one.
class FakeRuntime : public base::Doer {
 public:
  explicit FakeRuntime(std::vector<float> fixed = {}) : fixed_(std::move(fixed)) {}
  base::Result<base::HttpResponse> Do(const base::HttpRequest& req) override {
    nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
    size_t texts = body.is_object() && body["input"].is_array() ? body["input"].size() : 0;
    std::string out = R"({"model":"bench","embeddings":[)";
    for (size_t i = 0; i < texts; ++i) {
      if (i > 0) out += ',';
      out += fmt::format("[{}]", fmt::join(fixed_.empty() ? RandomUnit(rng_) : fixed_, ","));
    }
    out += "]}";
    return base::HttpResponse{200, std::move(out), false, {}};
  }

 private:
  std::vector<float> fixed_;
  std::mt19937 rng_{3};
};

korvo::brain::Embedder FakeEmbedder(std::vector<float> fixed = {}) {
  return korvo::brain::Embedder("http://in-process", "bench", korvo::brain::kEmbedLimit,
                                std::make_shared<FakeRuntime>(std::move(fixed)));
}

void BM_Search(benchmark::State& state) {
  std::mt19937 rng(11);
  // Every entry close to the question, so the cut keeps many hits.
  const std::vector<float> q = RandomUnit(rng);
  idx::Index index{"bench", {}, FakeEmbedder(q)};
  for (size_t i = 0; i < idx::kMaxUnits; ++i) {
    index.entries.push_back({fmt::format("handleStep{}", i), fmt::format("app/m{}.go", i % 40), static_cast<int>(i) + 1,
                             RandomUnit(rng)});
  }
  for (auto& e : index.entries) {
    double sum = 0;
    for (size_t k = 0; k < kWidth; ++k) {
      e.vec[k] = 0.2f * e.vec[k] + q[k];
      sum += double(e.vec[k]) * e.vec[k];
    }
    for (float& x : e.vec) x = static_cast<float>(x / std::sqrt(sum));
  }
  size_t hits = 0;
  for (auto _ : state) {
    std::vector<idx::Hit> got = index.Search("من المسؤول عن الدفع والفواتير في لوحة الإدارة؟", 6);
    hits = got.size();
    benchmark::DoNotOptimize(got);
  }
  state.counters["entries"] = static_cast<double>(index.entries.size());
  state.counters["hits"] = static_cast<double>(hits);
  if (hits == 0) state.SkipWithError("the question should find entries");
}

std::string Tree() {
  const char* t = std::getenv("KORVO_BENCH_TREE");
  return t ? t : "build-bench/tree";
}

const korvo::code::Map& TreeMap() {
  static const korvo::code::Map map = [] {
    base::Result<korvo::code::Map> m = korvo::code::Scan(Tree());
    return m.ok() ? std::move(m).value() : korvo::code::Map{};
  }();
  return map;
}

void BM_ChooseUnits(benchmark::State& state) {
  const korvo::code::Map& map = TreeMap();
  if (map.units.size() <= idx::kMaxUnits) state.SkipWithError("the benchmark tree gives too few units");
  size_t chosen = 0;
  for (auto _ : state) {
    std::vector<korvo::code::Unit> got = idx::internal::chooseUnits(map.units);
    chosen = got.size();
    benchmark::DoNotOptimize(got);
  }
  state.counters["units"] = static_cast<double>(map.units.size());
  state.counters["chosen"] = static_cast<double>(chosen);
}

void BM_Build(benchmark::State& state) {
  const korvo::code::Map& map = TreeMap();
  const korvo::brain::Embedder emb = FakeEmbedder();
  size_t entries = 0;
  for (auto _ : state) {
    base::Result<idx::Index> got = idx::Build(Tree(), &map, &emb);
    if (!got.ok()) {
      state.SkipWithError(got.error().message().c_str());
      break;
    }
    entries = got->entries.size();
    benchmark::DoNotOptimize(got);
  }
  state.counters["units"] = static_cast<double>(map.units.size());
  state.counters["entries"] = static_cast<double>(entries);
}

BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChooseUnits)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
