/*
 * Checks a model's answer against the evidence text it was given, and against the report's code
 * map when there is one, and lists each citation the evidence does not back. verifyAnswer walks
 * the answer with ForEachMatch in three passes, in order: file locations, finding identities, then
 * vulnerability identifiers. The issue that fills the list to kMaxIssues ends every pass.
 * citedSources picks out the sources an answer names.
 */
#include "chat/chat.h"

#include <re2/re2.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/pattern.h"
#include "base/text.h"

namespace korvo::chat {

namespace {

constexpr std::string_view kUnproven = "استشهاد غير مُثبت في الأدلة: ";
constexpr std::string_view kOutside = "ملف خارج الأدلة: ";
constexpr std::string_view kNoSuchFinding = "هوية نتيجة غير موجودة: [F";
constexpr std::string_view kInventedVuln = "معرّف ثغرة مُختلق ليس في الأدلة: ";

// A file path ending in a dot and 1 to 5 letters, a colon and a line number.
const re2::RE2& LocationPattern() {
  static const re2::RE2 re(R"re(([A-Za-z0-9_./\\-]+\.[A-Za-z]{1,5}):(\d+))re", base::BytePatternOptions());
  return re;
}
const re2::RE2& FindingPattern() {
  static const re2::RE2 re(R"re(\[F(\d+)\])re", base::BytePatternOptions());
  return re;
}
const re2::RE2& VulnPattern() {
  static const re2::RE2 re(R"re((?:GHSA-[0-9a-hj-z]{4}-[0-9a-hj-z]{4}-[0-9a-hj-z]{4}|CVE-\d{4}-\d{4,7}))re",
                           base::BytePatternOptions());
  return re;
}

// Calls f(groups) for every match of re in text, left to right, not overlapping; groups[0] is
// the whole match. None of the patterns matches empty text.
template <int N, class F>
void ForEachMatch(const re2::RE2& re, std::string_view text, F&& f) {
  re2::StringPiece in(text.data(), text.size());
  re2::StringPiece groups[N];
  size_t at = 0;
  while (at < text.size() && re.Match(in, at, text.size(), re2::RE2::UNANCHORED, groups, N)) {
    if (!f(groups)) return;
    // The next search starts where this match ends, and no pattern matches empty text, so every
    // turn moves forward and the loop ends.
    at = static_cast<size_t>(groups[0].data() - text.data()) + groups[0].size();
  }
}

std::string_view View(const re2::StringPiece& p) { return {p.data(), p.size()}; }

// The value of a run of ASCII digits, saturating at INT64_MAX (beyond every line and identity).
int64_t DigitsValue(std::string_view digits) {
  int64_t v = 0;
  for (char c : digits) {
    int d = c - '0';
    // Checked before multiplying, so v never overflows; a longer run gives INT64_MAX, beyond every
    // line and above any fids.
    if (v > (INT64_MAX - d) / 10) return INT64_MAX;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

std::vector<Source> citedSources(std::string_view answer, const std::vector<Source>& sources) {
  std::vector<Source> cited;
  for (const Source& s : sources) {
    // These are plain substring tests: the answer cites a source when it holds its file's base
    // name or its name anywhere.
    if (base::Contains(answer, base::BaseName(s.file)) || base::Contains(answer, s.name)) cited.push_back(s);
  }
  return cited;
}

std::vector<std::string> verifyAnswer(std::string_view answer, std::string_view evidence, int fids,
                                      const reportgen::Report* report) {
  std::vector<std::string> issues;
  // Gives false once the list holds kMaxIssues, which stops the current pass and, through more,
  // skips the later ones.
  auto add = [&](std::string issue) {
    issues.push_back(std::move(issue));
    return issues.size() < kMaxIssues;
  };
  const code::Map* map = report != nullptr && report->code ? &*report->code : nullptr;

  bool more = true;
  std::set<std::string, std::less<>> seen;
  ForEachMatch<3>(LocationPattern(), answer, [&](const re2::StringPiece* g) {
    std::string_view path = View(g[1]);
    std::string key = std::string(path) + ":" + std::string(View(g[2]));
    if (!seen.insert(key).second) return true;
    if (base::Contains(evidence, key)) return true;
    const int64_t line = DigitsValue(View(g[2]));
    bool matched = false, within = false;
    if (map != nullptr) {
      for (const code::Unit& u : map->units) {
        if (!base::EndsWith(u.file, path)) continue;  // equal, or ends with the cited path
        matched = true;
        if (u.line <= line && line <= int64_t{u.line} + u.lines) {
          within = true;
          break;
        }
      }
    }
    const bool known = matched || base::Contains(evidence, path);
    if (known && within) return true;
    // Without a code map nothing is within, so every location not quoted in the evidence is
    // reported; a path the map or evidence knows gets its line, an unknown one its path alone.
    more = add(known ? std::string(kUnproven) + key : std::string(kOutside) + std::string(path));
    return more;
  });
  if (!more) return issues;

  ForEachMatch<2>(FindingPattern(), answer, [&](const re2::StringPiece* g) {
    const int64_t n = DigitsValue(View(g[1]));
    // Identities run from 1 to fids; [F0] or any number above fids is reported with its digits as
    // written.
    if (n >= 1 && n <= fids) return true;
    more = add(std::string(kNoSuchFinding) + std::string(View(g[1])) + "]");
    return more;
  });
  if (!more) return issues;

  ForEachMatch<1>(VulnPattern(), answer, [&](const re2::StringPiece* g) {
    if (base::Contains(evidence, View(g[0]))) return true;
    more = add(std::string(kInventedVuln) + std::string(View(g[0])));
    return more;
  });
  return issues;
}

}  // namespace korvo::chat
