#include <re2/re2.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/pattern.h"
#include "base/text.h"
#include "notes/internal/match.h"

namespace korvo::notes::internal {

namespace {

const re2::RE2& MarkerPattern() {
  // Latin-1: every byte is one character, so invalid UTF-8 in a comment does not cut the text
  // short; on valid UTF-8 the pattern matches the same (its literals are ASCII).
  static const re2::RE2 re(
      R"re((?i)(?://|#|<!--|/\*|\*)\s*(TODO|FIXME|HACK|XXX|BUG|NOTE|WARNING|WARN|DEPRECATED)[:\s\-]+(.*))re",
      base::BytePatternOptions());
  return re;
}

// A candidate starts at a byte that ends a comment opener ("//", "#", "/*", "*") or begins
// "<!--", followed by a blank, the start of a marker word, or the "!" of "<!--".
bool IsTrigger(char c) { return c == '/' || c == '#' || c == '*' || c == '<'; }

// White space inside a line as \s sees it, plus \v (a superset only makes more candidates).
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\r' || c == '\v'; }

bool IsInitial(char c) {
  switch (c | 0x20) {
    case 't': case 'f': case 'h': case 'x': case 'b': case 'n': case 'w': case 'd': return true;
    default: return false;
  }
}

bool IsFollower(char c) { return IsBlank(c) || IsInitial(c) || c == '!'; }

// Case-insensitive compare of p with a lower-case ASCII word.
bool HasWord(const char* p, const char* end, std::string_view lower) {
  if (static_cast<size_t>(end - p) < lower.size()) return false;
  for (size_t i = 0; i < lower.size(); ++i) {
    if ((p[i] | 0x20) != lower[i]) return false;
  }
  return true;
}

// Whether a marker word starts at p (WARN covers WARNING).
bool MarkerAt(const char* p, const char* end) {
  switch (*p | 0x20) {
    case 't': return HasWord(p, end, "todo");
    case 'f': return HasWord(p, end, "fixme");
    case 'h': return HasWord(p, end, "hack");
    case 'x': return HasWord(p, end, "xxx");
    case 'b': return HasWord(p, end, "bug");
    case 'n': return HasWord(p, end, "note");
    case 'w': return HasWord(p, end, "warn");
    case 'd': return HasWord(p, end, "deprecated");
    default: return false;
  }
}

// Whether the trigger byte at q, with what follows, can begin a match of the pattern.
bool CandidateAt(const char* q, const char* end) {
  const char* w = q + 1;
  if (*q == '<') {
    if (end - q < 4 || q[1] != '!' || q[2] != '-' || q[3] != '-') return false;
    w = q + 4;
  }
  while (w < end && IsBlank(*w)) ++w;
  return w < end && MarkerAt(w, end);
}

#if defined(__SSE2__)
// Mask of the 16 bytes at p that are triggers followed by a follower byte (p[16] is read).
unsigned TriggerMask(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
  auto eq = [](__m128i x, char c) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(c)); };
  const __m128i trig = _mm_or_si128(_mm_or_si128(eq(v, '/'), eq(v, '#')), _mm_or_si128(eq(v, '*'), eq(v, '<')));
  const __m128i low = _mm_or_si128(n, _mm_set1_epi8(0x20));
  const __m128i initial = _mm_or_si128(
      _mm_or_si128(_mm_or_si128(eq(low, 't'), eq(low, 'f')), _mm_or_si128(eq(low, 'h'), eq(low, 'x'))),
      _mm_or_si128(_mm_or_si128(eq(low, 'b'), eq(low, 'n')), _mm_or_si128(eq(low, 'w'), eq(low, 'd'))));
  const __m128i blank = _mm_or_si128(_mm_or_si128(eq(n, ' '), eq(n, '\t')),
                                     _mm_or_si128(_mm_or_si128(eq(n, '\f'), eq(n, '\r')),
                                                  _mm_or_si128(eq(n, '\v'), eq(n, '!'))));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(trig, _mm_or_si128(initial, blank))));
}
#endif

// FindCandidate gives the first q in [p, end) where CandidateAt holds, or end.
const char* FindCandidate(const char* p, const char* end) {
#if defined(__SSE2__)
  while (end - p >= 17) {
    for (unsigned mask = TriggerMask(p); mask != 0; mask &= mask - 1) {
      const char* q = p + __builtin_ctz(mask);
      if (CandidateAt(q, end)) return q;
    }
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    if (IsTrigger(*p) && p + 1 < end && IsFollower(p[1]) && CandidateAt(p, end)) return p;
  }
  return end;
}

}  // namespace

bool MatchLine(std::string_view line, std::string_view* word, std::string_view* rest) {
  re2::StringPiece sub[3];
  if (!MarkerPattern().Match(re2::StringPiece(line.data(), line.size()), 0, line.size(), re2::RE2::UNANCHORED,
                             sub, 3)) {
    return false;
  }
  *word = std::string_view(sub[1].data(), sub[1].size());
  *rest = std::string_view(sub[2].data(), sub[2].size());
  return true;
}

void ForEachMatch(std::string_view data, const std::vector<std::string_view>& lines, const MatchFn& fn) {
  if (lines.empty()) return;
  const char* const limit = lines.back().data() + lines.back().size();  // nothing after the last line
  const char* p = data.data();
  size_t li = 0;
  while (p < limit) {
    const char* q = FindCandidate(p, limit);
    if (q >= limit) break;
    while (li + 1 < lines.size() && lines[li + 1].data() <= q) ++li;
    std::string_view line = lines[li];
    if (line.size() <= kMaxMatchLine) {
      std::string_view word, rest;
      if (MatchLine(line, &word, &rest)) fn(li, line, word, rest);
    }
    // The whole line has been decided: at most one note per line.
    if (li + 1 >= lines.size()) break;
    p = lines[li + 1].data();
  }
}

std::string_view KindOf(std::string_view word) {
  static constexpr std::string_view kWords[] = {"TODO", "FIXME", "HACK", "BUG", "NOTE", "WARNING", "DEPRECATED"};
  if (base::EqualFold(word, "XXX")) return "HACK";
  if (base::EqualFold(word, "WARN")) return "WARNING";
  for (std::string_view k : kWords) {
    if (base::EqualFold(word, k)) return k;
  }
  return {};  // not reached: the pattern only captures the words above
}

}  // namespace korvo::notes::internal
