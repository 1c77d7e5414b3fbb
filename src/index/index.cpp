/*
 * Builds and searches the semantic index. Build takes the chosen units, reads their body snippets
 * grouped by file, prefixes each with its kind, name and file, embeds the texts in batches and
 * stores each vector, scaled to unit length, next to its unit. Search embeds the expanded question
 * the same way, scores every entry by dot product, which for unit vectors is the cosine, selects
 * the n best and drops those under the absolute floor or the cut relative to the best.
 */
#include "index/index.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "base/text.h"
#include "index/internal/choose.h"

namespace korvo::index {

namespace {

// Scales v to unit length, the sum of squares taken in double precision; an all-zero vector
// stays as it is.
void normalize(std::vector<float>& v) {
  double sum = 0;
  for (float x : v) sum += static_cast<double>(x) * static_cast<double>(x);
  // An all-zero vector is left unscaled rather than divided by zero; it scores 0 against any
  // question.
  if (sum == 0) return;
  const double norm = std::sqrt(sum);
  for (float& x : v) x = static_cast<float>(static_cast<double>(x) / norm);
}

std::string unitPath(const std::string& dir, std::string_view file) {
  // With an empty dir the file path is used alone, with no leading slash.
  if (dir.empty()) return base::CleanPath(file);
  return base::CleanPath(dir + "/" + std::string(file));
}

}  // namespace

base::Result<Index> Build(const std::string& dir, const code::Map* map, const brain::Embedder* emb,
                          const ProgressFn& progress) {
  if (emb == nullptr || map == nullptr || map->units.empty()) return base::Error("nothing to index");
  const std::vector<code::Unit> chosen = internal::chooseUnits(map->units);

  // Bodies are read file by file, so a file holding many of the chosen units is read once.
  std::vector<size_t> by_file(chosen.size());
  std::iota(by_file.begin(), by_file.end(), size_t{0});
  // The stable sort keeps units of one file consecutive, in chosen order, so the reader loads each
  // file once; snippets are stored by k, so chosen order survives.
  std::stable_sort(by_file.begin(), by_file.end(),
                   [&](size_t a, size_t b) { return chosen[a].file < chosen[b].file; });
  std::vector<std::string> snippets(chosen.size());
  internal::SnippetReader reader;
  for (size_t k : by_file) {
    const code::Unit& u = chosen[k];
    // A unit of 100 lines embeds only its first 28.
    snippets[k] = reader.readSnippet(unitPath(dir, u.file), u.line, std::min(u.lines, kSnippetLines));
  }

  std::vector<std::string> texts;
  std::vector<const code::Unit*> owners;  // the unit of each text
  for (size_t k = 0; k < chosen.size(); ++k) {
    if (snippets[k].empty()) continue;
    const code::Unit& u = chosen[k];
    std::string text;
    text.reserve(u.kind.size() + u.name.size() + u.file.size() + snippets[k].size() + 6);
    text.append(u.kind).append(" ").append(u.name).append(" in ").append(u.file).append("\n");
    text.append(snippets[k]);
    texts.push_back(std::move(text));
    // texts and owners grow together, so index i of one matches index i of the other.
    owners.push_back(&u);
  }
  snippets = {};

  Index idx{emb->Model(), {}, *emb};
  idx.entries.reserve(texts.size());
  const int total = static_cast<int>(texts.size());
  // 70 texts go as [0,32), [32,64) and [64,70), with progress 32, 64 and 70 of 70.
  for (size_t from = 0; from < texts.size(); from += kBatch) {
    const size_t to = std::min(texts.size(), from + kBatch);
    std::vector<std::string> batch(std::make_move_iterator(texts.begin() + static_cast<std::ptrdiff_t>(from)),
                                   std::make_move_iterator(texts.begin() + static_cast<std::ptrdiff_t>(to)));
    base::Result<std::vector<std::vector<float>>> got = emb->Embed(batch);
    // A failed call discards the entries of earlier batches.
    if (!got.ok()) return got.error();
    // Vectors pair with texts by position: one beyond the batch is ignored, a text without one
    // gets no entry.
    const size_t paired = std::min(got->size(), batch.size());
    for (size_t i = 0; i < paired; ++i) {
      std::vector<float> vec = std::move((*got)[i]);
      normalize(vec);
      const code::Unit& u = *owners[from + i];
      idx.entries.push_back(Entry{std::string(u.name), std::string(u.file), u.line, std::move(vec)});
    }
    if (progress) progress(static_cast<int>(to), total);
  }
  return idx;
}

std::vector<Hit> Index::Search(std::string_view question, int n) const {
  if (entries.empty() || !emb.has_value() || n < 1) return {};
  base::Result<std::vector<std::vector<float>>> got = emb->Embed({Expand(question)});
  if (!got.ok() || got->empty()) return {};
  std::vector<float> q = std::move(got->front());
  normalize(q);

  std::vector<float> score(entries.size());
  for (size_t e = 0; e < entries.size(); ++e) {
    const std::vector<float>& v = entries[e].vec;
    // Vectors of different lengths are compared over their common prefix only.
    const size_t len = std::min(q.size(), v.size());
    float s = 0;
    for (size_t k = 0; k < len; ++k) s += q[k] * v[k];
    score[e] = s;
  }

  // A partial selection: position by position, the highest score from there on (the first of
  // equal ones) is swapped into place.
  std::vector<size_t> order(entries.size());
  std::iota(order.begin(), order.end(), size_t{0});
  const size_t keep = std::min(order.size(), static_cast<size_t>(n));
  for (size_t i = 0; i < keep; ++i) {
    size_t best = i;
    for (size_t j = i + 1; j < order.size(); ++j) {
      // Strict comparison keeps the earlier of equal scores.
      if (score[order[j]] > score[order[best]]) best = j;
    }
    std::swap(order[i], order[best]);
  }
  order.resize(keep);

  std::vector<Hit> hits;
  // order is not empty here: entries is not empty and n is at least 1.
  const float best = score[order.front()];
  if (best < kFloor) return hits;
  // With best 0.8 the cut is 0.656: a hit at 0.6 is dropped, one at 0.7 kept, and survivors stay
  // best first.
  const float cut = kRelativeCut * best;
  for (size_t e : order) {
    if (score[e] < kFloor || score[e] < cut) continue;
    hits.push_back(Hit{entries[e].name, entries[e].file, entries[e].line, score[e]});
  }
  return hits;
}

}  // namespace korvo::index
