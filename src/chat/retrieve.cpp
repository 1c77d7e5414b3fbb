#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/line_range.h"
#include "base/text.h"
#include "chat/chat.h"
#include "chat/internal/utf8.h"
#include "scan/scan.h"

namespace korvo::chat {

namespace {

constexpr std::string_view kSourceHead = "--- SOURCE {} ({}:{}) ---\n{}\n";

// Scores of the three ways a unit is chosen: by meaning 1 + similarity, by words a tenth of a
// point per point, by intent a thousandth per line.
constexpr double kMeaningBase = 1.0;
constexpr double kWordPoint = 0.1;
constexpr double kIntentLine = 0.001;
constexpr int kNamePoints = 3;
constexpr int kFilePoints = 1;
constexpr int kIntentLines = 30;

struct Cand {
  code::Unit u;
  double score = 0;
  size_t order = 0;  // when it was found, so that equal scores keep a fixed order
};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// ContainsFolded tells whether word (ASCII lower case already) occurs in text with text's
// ASCII letters lower-cased.
bool ContainsFolded(std::string_view text, std::string_view word) {
  if (word.empty()) return true;
  if (word.size() > text.size()) return false;
  const char first = word.front();
  for (size_t i = 0; i + word.size() <= text.size(); ++i) {
    if (Lower(text[i]) != first) continue;
    size_t k = 1;
    while (k < word.size() && Lower(text[i + k]) == word[k]) ++k;
    if (k == word.size()) return true;
  }
  return false;
}

// Two units with one file and name are one choice: the first of them.
bool SameKey(const code::Unit& a, const code::Unit& b) { return a.name == b.name && a.file == b.file; }

bool Before(const Cand& a, const Cand& b) { return a.score != b.score ? a.score > b.score : a.order < b.order; }

// Best keeps the n best candidates offered, by score and then by the order they were found,
// best first. A candidate offered with unique set is dropped when one of the same key is kept:
// that one came first with the same score, since the score by words depends on the key alone.
// A candidate it pushes out cannot come back through a later one of its key, which scores no
// higher and comes later.
class Best {
 public:
  explicit Best(size_t n) : n_(n) {}
  void Offer(const Cand& c, bool unique) {
    if (unique && std::any_of(kept_.begin(), kept_.end(), [&](const Cand& k) { return SameKey(k.u, c.u); })) return;
    if (kept_.size() == n_ && !Before(c, kept_.back())) return;
    if (kept_.size() == n_) kept_.pop_back();
    kept_.insert(std::upper_bound(kept_.begin(), kept_.end(), c, Before), c);
  }
  const std::vector<Cand>& chosen() const { return kept_; }

 private:
  size_t n_;
  std::vector<Cand> kept_;
};

}  // namespace

Evidence baseEvidence(const reportgen::Report* report, const callgraph::Graph* graph) {
  if (report == nullptr) return Evidence{std::string(kNoScanEvidence), 0};
  const std::string digest = scan::Digest(*report);
  Findings f = findings(*report);
  Evidence e;
  e.text = std::string(internal::CutAtBoundary(digest, kDigestBytes));
  e.text += f.text;
  e.text += callMapBlock(graph);
  e.fids = f.count;
  return e;
}

Retrieved retrieve(std::string_view text, const reportgen::Report* report, const std::string& dir,
                   const index::Index* idx, const callgraph::Graph* graph) {
  Retrieved out;
  if (report == nullptr || !report->code) return out;
  const code::Units& units = report->code->units;

  // By meaning: the first unit of each hit's name, file and line, found in one pass.
  std::vector<Cand> meant;
  if (idx != nullptr) {
    const std::vector<index::Hit> hits = idx->Search(text, kIndexHits);
    std::vector<std::optional<code::Unit>> first(hits.size());
    size_t open = hits.size();
    for (auto it = units.begin(); open > 0 && it != units.end(); ++it) {
      const code::Unit u = *it;
      for (size_t h = 0; h < hits.size(); ++h) {
        if (!first[h] && u.line == hits[h].line && u.name == hits[h].name && u.file == hits[h].file) {
          first[h] = u;
          --open;
        }
      }
    }
    for (size_t h = 0; h < hits.size(); ++h) {
      if (!first[h]) continue;
      const bool again = std::any_of(meant.begin(), meant.end(), [&](const Cand& c) { return SameKey(c.u, *first[h]); });
      if (!again) meant.push_back(Cand{*first[h], kMeaningBase + hits[h].score, meant.size()});
    }
  }

  // By words, then by intent: only the best few can be quoted, so only they are kept.
  Best best(kMaxExcerpts);
  for (const Cand& c : meant) best.Offer(c, false);
  const std::vector<std::string> words = tokenize(text);
  size_t order = meant.size();
  bool any = !meant.empty();
  if (!words.empty()) {
    std::string lowered;
    for (size_t g = 0; g < units.group_count(); ++g) {
      auto group = units.group(g);
      int in_file = 0;
      for (const std::string& w : words) {
        if (ContainsFolded(group.file(), w)) in_file += kFilePoints;
      }
      for (size_t i = 0; i < group.size(); ++i) {
        const code::Unit u = group[i];
        int sum = in_file;
        lowered.assign(u.name);
        for (char& ch : lowered) ch = Lower(ch);
        for (const std::string& w : words) {
          if (lowered.find(w) != std::string::npos) sum += kNamePoints;
        }
        if (sum <= 0) continue;
        // A unit whose key was chosen by meaning is not chosen again.
        if (std::any_of(meant.begin(), meant.end(), [&](const Cand& c) { return SameKey(c.u, u); })) continue;
        any = true;
        best.Offer(Cand{u, sum * kWordPoint, order++}, true);
      }
    }
  }
  if (!any && problemIntent(text)) {
    for (const code::Unit& u : units) {
      if (u.kind == "func" && u.lines >= kIntentLines) best.Offer(Cand{u, u.lines * kIntentLine, order++}, false);
    }
  }
  const std::vector<Cand>& cands = best.chosen();
  const size_t top = cands.size();

  size_t budget = kExcerptBudget;
  for (size_t i = 0; i < top && budget > 0; ++i) {
    const code::Unit& u = cands[i].u;
    std::string excerpt = base::ReadLineRange(base::CleanPath(dir + "/" + std::string(u.file)), u.line,
                                              std::min(u.lines, kExcerptLines));
    if (excerpt.empty()) continue;
    if (excerpt.size() > budget) {
      excerpt.resize(internal::CutAtBoundary(excerpt, budget).size());
      budget = 0;
      if (excerpt.empty()) break;
    } else {
      budget -= excerpt.size();
    }
    out.text += fmt::format(kSourceHead, u.name, u.file, u.line, excerpt);
    if (graph != nullptr) out.text += relLine(*graph, u.name);
    out.sources.push_back(Source{std::string(u.name), std::string(u.file), u.line});
  }
  return out;
}

}  // namespace korvo::chat
