// The chat's own work on one question, at the size of the benchmark tree (KORVO_BENCH_TREE,
// millions of code-map units): the base evidence (digest, findings, call map), and retrieval by
// words over the whole map, by meaning through a full index (with an in-process embedder that
// answers at once, so the model's time is not counted) and by intent (the longest functions),
// each reading its three excerpts from the tree. Each must stay well under a second.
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
#include "callgraph/callgraph.h"
#include "chat/chat.h"
#include "code/code.h"
#include "index/index.h"

namespace {

namespace base = korvo::base;

using korvo::bench::kWidth;
using korvo::bench::RandomUnit;

// Answers an embed request with one vector per text: the fixed one for a single text (the
// question), random ones for the index's batches.
class FakeRuntime : public base::Doer {
 public:
  explicit FakeRuntime(std::vector<float> question) : question_(std::move(question)) {}
  base::Result<base::HttpResponse> Do(const base::HttpRequest& req) override {
    nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
    size_t texts = body.is_object() && body["input"].is_array() ? body["input"].size() : 0;
    std::string out = R"({"model":"bench","embeddings":[)";
    for (size_t i = 0; i < texts; ++i) {
      if (i > 0) out += ',';
      out += fmt::format("[{}]", fmt::join(texts == 1 ? question_ : RandomUnit(rng_), ","));
    }
    out += "]}";
    return base::HttpResponse{200, std::move(out), false, {}};
  }

 private:
  std::vector<float> question_;
  std::mt19937 rng_{5};
};

std::string Tree() {
  const char* t = std::getenv("KORVO_BENCH_TREE");
  return t ? t : "build-bench/tree";
}

// The scan's record as far as the chat reads it, its call graph and a full index whose entries
// all lie close to the question.
struct Scan {
  korvo::reportgen::Report report;
  korvo::callgraph::Graph graph;
  korvo::index::Index idx;

  Scan() {
    base::Result<korvo::code::Map> m = korvo::code::Scan(Tree());
    if (m.ok()) report.code = std::move(m).value();
    if (!report.code) return;
    report.target = "bench";
    report.profile.file_count = report.code->files_with_units;
    graph = korvo::callgraph::Build(Tree(), &*report.code);
    std::mt19937 rng(11);
    std::vector<float> q = RandomUnit(rng);
    korvo::brain::Embedder emb("http://in-process", "bench", korvo::brain::kEmbedLimit, std::make_shared<FakeRuntime>(q));
    base::Result<korvo::index::Index> built = korvo::index::Build(Tree(), &*report.code, &emb);
    if (!built.ok()) return;
    idx = std::move(built).value();
    for (auto& e : idx.entries) {
      double sum = 0;
      for (size_t k = 0; k < kWidth; ++k) {
        e.vec[k] = 0.3f * e.vec[k] + q[k];
        sum += double(e.vec[k]) * e.vec[k];
      }
      for (float& x : e.vec) x = static_cast<float>(x / std::sqrt(sum));
    }
  }
};

const Scan& TheScan() {
  static const Scan s;
  return s;
}

void BM_BaseEvidence(benchmark::State& state) {
  const Scan& s = TheScan();
  if (!s.report.code || s.report.code->units.empty()) return state.SkipWithError("the benchmark tree gives no units");
  size_t bytes = 0;
  for (auto _ : state) {
    korvo::chat::Evidence e = korvo::chat::baseEvidence(&s.report, &s.graph);
    bytes = e.text.size();
    benchmark::DoNotOptimize(e);
  }
  state.counters["units"] = static_cast<double>(s.report.code->units.size());
  state.counters["bytes"] = static_cast<double>(bytes);
}

// Arg 0: by words only; 1: with the index; 2: a problem question that no name matches.
void BM_Retrieve(benchmark::State& state) {
  const Scan& s = TheScan();
  if (!s.report.code || s.report.code->units.empty()) return state.SkipWithError("the benchmark tree gives no units");
  const int mode = static_cast<int>(state.range(0));
  const char* question = mode == 2 ? "ما أخطر ثغرة أمنية هنا؟" : "where is compute_12 and the order total with the cart price";
  const korvo::index::Index* idx = mode == 1 ? &s.idx : nullptr;
  size_t sources = 0;
  for (auto _ : state) {
    korvo::chat::Retrieved got = korvo::chat::retrieve(question, &s.report, Tree(), idx, &s.graph);
    sources = got.sources.size();
    benchmark::DoNotOptimize(got);
  }
  state.counters["units"] = static_cast<double>(s.report.code->units.size());
  state.counters["sources"] = static_cast<double>(sources);
  if (sources == 0) state.SkipWithError("the question should find sources");
}

BENCHMARK(BM_BaseEvidence)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Retrieve)->ArgName("way")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
