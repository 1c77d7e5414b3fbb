#include <algorithm>
#include <set>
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

std::string Key(const code::Unit& u) {
  std::string k(u.file);
  k += '#';
  k += u.name;
  return k;
}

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
  std::set<std::string> chosen;
  std::vector<Cand> cands;
  auto add = [&cands](const code::Unit& u, double score) { cands.push_back(Cand{u, score, cands.size()}); };

  if (idx != nullptr) {
    for (const index::Hit& h : idx->Search(text, kIndexHits)) {
      for (const code::Unit& u : units) {
        if (u.name != h.name || u.file != h.file || u.line != h.line) continue;
        if (chosen.insert(Key(u)).second) add(u, kMeaningBase + h.score);
        break;
      }
    }
  }

  const std::vector<std::string> words = tokenize(text);
  if (!words.empty()) {
    for (size_t g = 0; g < units.group_count(); ++g) {
      auto group = units.group(g);
      int in_file = 0;
      for (const std::string& w : words) {
        if (ContainsFolded(group.file(), w)) in_file += kFilePoints;
      }
      for (size_t i = 0; i < group.size(); ++i) {
        code::Unit u = group[i];
        int sum = in_file;
        for (const std::string& w : words) {
          if (ContainsFolded(u.name, w)) sum += kNamePoints;
        }
        if (sum > 0 && chosen.insert(Key(u)).second) add(u, sum * kWordPoint);
      }
    }
  }

  if (cands.empty() && problemIntent(text)) {
    for (const code::Unit& u : units) {
      if (u.kind == "func" && u.lines >= kIntentLines) add(u, u.lines * kIntentLine);
    }
  }

  // Only the best few are quoted.
  const size_t top = std::min(cands.size(), kMaxExcerpts);
  std::partial_sort(cands.begin(), cands.begin() + static_cast<std::ptrdiff_t>(top), cands.end(),
                    [](const Cand& a, const Cand& b) { return a.score != b.score ? a.score > b.score : a.order < b.order; });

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
