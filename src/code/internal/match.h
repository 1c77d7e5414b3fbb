// Declaration patterns of the code map and the line matcher behind Scan.
#pragma once

#include <re2/re2.h>

#include <array>
#include <bit>
#include <cstring>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

#include "base/file.h"
#include "base/pattern.h"
#include "base/prefilter.h"

namespace korvo::code::internal {

// An expression compiled on its first use: a tree meets few languages, and the patterns a line
// decides by hand (Pattern::decide) never need theirs. Used only by the thread that holds its
// list, as the lists themselves are; a copy shares nothing.
class LazyRe {
 public:
  explicit LazyRe(const char* pattern) : pattern_(pattern) {}
  LazyRe(const LazyRe& other) : pattern_(other.pattern_) {}
  LazyRe& operator=(const LazyRe& other) {
    pattern_ = other.pattern_;
    re_.reset();
    return *this;
  }
  const re2::RE2& operator*() const {
    if (!re_) re_ = std::make_unique<re2::RE2>(pattern_, base::BytePatternOptions());
    return *re_;
  }
  const re2::RE2* operator->() const { return &**this; }

 private:
  const char* pattern_;
  mutable std::unique_ptr<re2::RE2> re_;
};

// A declaration pattern with the cheap necessary conditions that let most lines skip it.
struct Pattern {
  std::string_view kind;  // "func" or "class"
  LazyRe re;              // first capture is the declared name
  // The line without its leading white space must begin with one of these words ...
  std::vector<std::string_view> starters;
  // ... or, when set, the line may begin with white space followed by anything.
  bool any_after_space = false;
  // The pattern allows no white space before its first word.
  bool at_line_start = false;
  // A text every matching line contains, or empty.
  std::string_view need;
  // Java and C# function patterns. They also catch indented statements ("if (x) {"): a
  // statement keyword captured as the name gives no unit. Their capture is fixed by the line
  // (NameBeforeParen), so their expression only has to confirm a match, never capture.
  bool name_before_paren = false;
  // Many lines the cheap conditions admit still fail the expression (its first words are
  // modifiers other declarations share): test the match without captures first, which is much
  // cheaper than a failed capturing match. Elsewhere nearly every admitted line matches and one
  // capturing match costs less than two.
  bool confirm_first = false;
  // The starters of at most 8 bytes as (bytes, mask) words, to compare 8 bytes at once, and the
  // longer ones. Filled by the table from starters.
  std::vector<std::array<uint64_t, 2>> starter_words;
  std::vector<std::string_view> long_starters;
  // For patterns whose capture the line fixes whenever the pattern matches (each of their parts
  // can match in one way only): gives that capture, or an empty view when it cannot tell (then
  // the capturing match decides). A given capture still needs a match without captures, which
  // is much cheaper than the capturing one for these patterns.
  std::string_view (*derive)(std::string_view line) = nullptr;
  // For patterns simple enough to be followed by hand to the end: gives the capture when the
  // pattern matches the line and an empty view when it does not, so the expression never runs.
  std::string_view (*decide)(std::string_view line) = nullptr;
};

// The ordered patterns of one extension, with a table from the first non-blank byte of a line
// to the patterns that can still match it (bit i for pattern i).
struct PatternList {
  std::vector<Pattern> patterns;
  std::array<uint32_t, 256> by_first{};
  uint32_t after_space = 0;  // patterns with any_after_space
  // Words of which every line that some pattern of the list matches holds one (at most 8), and
  // the wide search for them: one bucket per word, holding for the byte pair that is the word's
  // least likely pair of neighbours (at trigger_at in the word; any second byte for a one-byte
  // word).
  std::vector<std::string_view> triggers;
  std::vector<uint8_t> trigger_at;
  base::ByteBuckets<2> buckets;
};

// TriggerLines gives, in ascending order and once each, the lines of read (split or not) that
// hold one of the list's triggers; false when the wide search does not run (base::WideBytes;
// the caller then tries every line). Lines it leaves out cannot match any pattern of the list.
bool TriggerLines(const PatternList& list, const base::Lines& read, std::vector<base::IndexedLine>& out);

// PatternsFor gives the patterns for a lower-cased extension (".go"), or nullptr. The patterns
// belong to the calling thread while it runs (threads never share one expression's matching
// state): use them on that thread only. A thread takes the compiled set an ended thread left,
// so scans after the first compile nothing.
const PatternList* PatternsFor(std::string_view ext);

// HasPatterns tells whether PatternsFor gives patterns for ext, without compiling any.
bool HasPatterns(std::string_view ext);

// CompiledPatternSets gives how many sets of the patterns the process has compiled: at most one
// per thread that ever matched at the same time.
size_t CompiledPatternSets();

struct Decl {
  std::string_view kind;
  std::string_view name;  // points into the matched line
};

// MatchSlow tries every pattern's expression with its capture, in list order, then the
// keyword rule: the reference the pre-checks and the derived names are tested against.
bool MatchSlow(const PatternList& list, std::string_view line, Decl* out);
// MatchCandidates is MatchLine past its first-byte check: lead is the length of the line's
// leading white space and maybe the patterns still possible (bit i for pattern i).
bool MatchCandidates(const PatternList& list, std::string_view line, size_t lead, uint32_t maybe, Decl* out);

// LeadingSpace gives the length of the line's leading white space: blanks and \t \n \v \f \r.
// That is more than \s (no \v), which never hides a match: no pattern continues with white
// space after its leading \s*.
inline size_t LeadingSpace(std::string_view line) {
  const char* p = line.data();
  const char* end = p + line.size();
  // Eight bytes at a time while they are blanks and tabs, as indentation mostly is.
  constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7full, kHigh = 0x8080808080808080ull;
  auto nonzero = [&](uint64_t v) { return (((v & kLow7) + kLow7) | v) & kHigh; };  // high bit per nonzero byte
  while (end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    uint64_t other = nonzero(word ^ 0x2020202020202020ull) & nonzero(word ^ 0x0909090909090909ull);
    if (other != 0) {
      p += (std::endian::native == std::endian::little ? std::countr_zero(other) : std::countl_zero(other)) / 8;
      break;
    }
    p += 8;
  }
  while (p < end && (*p == ' ' || static_cast<unsigned char>(*p - '\t') <= '\r' - '\t')) ++p;
  return static_cast<size_t>(p - line.data());
}

// MatchLine tries the patterns in list order; the first that gives a unit wins. With
// prefilter false every pattern runs its regular expression (MatchSlow). Inline: on most lines
// it ends at the first non-blank byte, without a call.
inline bool MatchLine(const PatternList& list, std::string_view line, Decl* out, bool prefilter = true) {
  if (!prefilter) return MatchSlow(list, line, out);
  const size_t lead = LeadingSpace(line);
  if (lead == line.size()) return false;  // every pattern needs a name
  const uint32_t maybe = list.by_first[static_cast<unsigned char>(line[lead])] | (lead != 0 ? list.after_space : 0);
  return maybe != 0 && MatchCandidates(list, line, lead, maybe, out);
}

// IsStatementKeyword tells whether name is a Java or C# statement keyword.
bool IsStatementKeyword(std::string_view name);

// NameBeforeParen gives the name that the Java and C# function patterns capture whenever they
// match the line, or an empty view when they cannot match it. Everything those patterns allow
// before the name's "(" excludes "(", so that "(" is the first one of the line; the name is the
// run of \w that ends at the \s run before it, and a \s precedes the name. Neither pattern
// allows ";" anywhere in a line.
std::string_view NameBeforeParen(std::string_view line);

}  // namespace korvo::code::internal
