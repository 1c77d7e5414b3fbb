#include <re2/re2.h>

#include <cstdint>
#include <initializer_list>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/file.h"
#include "base/pattern.h"
#include "base/text.h"
#include "notes/internal/match.h"

namespace korvo::notes::internal {

namespace {

const re2::RE2& MarkerPattern() {
  // Latin-1: every byte is one character, so invalid UTF-8 in a comment does not cut the text
  // short; on valid UTF-8 the pattern matches the same (its literals are ASCII).
  // One per thread: threads never share one expression's matching state.
  thread_local const re2::RE2 re(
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

// FindCandidateSse gives the first q in [p, end) where CandidateAt holds, or end.
const char* FindCandidateSse(const char* p, const char* end) {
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

#if defined(__x86_64__)
// The same search 32 bytes at a time, for processors with AVX2. Each byte is classified by two
// 16-entry lookups (its low and its high half): a class bit holds exactly when both halves
// allow it, so every class below is an exact union of such products.
enum : uint8_t {
  kTrig2 = 1,     // "#" "*" "/" (0x23 0x2A 0x2F)
  kTrig3 = 2,     // "<" (0x3C)
  kInitLo = 4,    // b d f h n (0x62 ... 0x6E) and their capitals
  kInitHi = 8,    // t w x (0x74 0x77 0x78) and their capitals
  kBlank2 = 16,   // " " "!" (0x20 0x21)
  kBlank0 = 32,   // \t \v \f \r (0x09 0x0B 0x0C 0x0D)
};

struct Classes {
  alignas(32) uint8_t lo[32] = {};
  alignas(32) uint8_t hi[32] = {};
  Classes() {
    auto add = [&](uint8_t bit, std::initializer_list<int> highs, std::initializer_list<int> lows) {
      for (int h : highs) {
        hi[h] |= bit;
        hi[h + 16] |= bit;
      }
      for (int l : lows) {
        lo[l] |= bit;
        lo[l + 16] |= bit;
      }
    };
    add(kTrig2, {0x2}, {0x3, 0xA, 0xF});
    add(kTrig3, {0x3}, {0xC});
    add(kInitLo, {0x4, 0x6}, {0x2, 0x4, 0x6, 0x8, 0xE});
    add(kInitHi, {0x5, 0x7}, {0x4, 0x7, 0x8});
    add(kBlank2, {0x2}, {0x0, 0x1});
    add(kBlank0, {0x0}, {0x9, 0xB, 0xC, 0xD});
  }
};

const Classes& ByteClasses() {
  static const Classes c;
  return c;
}

__attribute__((target("avx2"))) const char* FindCandidateAvx2(const char* p, const char* end) {
  const Classes& c = ByteClasses();
  const __m256i lo = _mm256_load_si256(reinterpret_cast<const __m256i*>(c.lo));
  const __m256i hi = _mm256_load_si256(reinterpret_cast<const __m256i*>(c.hi));
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i trig = _mm256_set1_epi8(static_cast<char>(kTrig2 | kTrig3));
  const __m256i follow = _mm256_set1_epi8(static_cast<char>(kInitLo | kInitHi | kBlank2 | kBlank0));
  const __m256i zero = _mm256_setzero_si256();
  while (end - p >= 33) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i n = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    const __m256i cv = _mm256_and_si256(_mm256_shuffle_epi8(lo, _mm256_and_si256(v, nibble)),
                                        _mm256_shuffle_epi8(hi, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
    const __m256i cn = _mm256_and_si256(_mm256_shuffle_epi8(lo, _mm256_and_si256(n, nibble)),
                                        _mm256_shuffle_epi8(hi, _mm256_and_si256(_mm256_srli_epi16(n, 4), nibble)));
    // Non-zero exactly where the byte is a trigger and the next one a follower.
    const __m256i both = _mm256_min_epu8(_mm256_and_si256(cv, trig), _mm256_and_si256(cn, follow));
    auto mask = ~static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(both, zero)));
    for (; mask != 0; mask &= mask - 1) {
      const char* q = p + __builtin_ctz(mask);
      if (CandidateAt(q, end)) return q;
    }
    p += 32;
  }
  return FindCandidateSse(p, end);
}
#endif

// FindCandidate gives the first q in [p, end) where CandidateAt holds, or end.
const char* FindCandidate(const char* p, const char* end) {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2 && !internal::ForceBaseline()) return FindCandidateAvx2(p, end);
#endif
  return FindCandidateSse(p, end);
}

}  // namespace

bool& ForceBaseline() {
  static bool force = false;
  return force;
}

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

namespace {

bool IsSeparator(char c) { return c == ':' || c == '-' || base::IsReSpace(c); }

// DeriveAt gives the captures of the marker pattern's match that starts at m, when one does.
// Each part can take only one way: the openers differ in their first two bytes, \s* must stop
// where the word's letter begins, the first word (in the pattern's order) that is followed by
// a separator wins, the separators run as far as they go and the rest is the remainder of the
// line. Letter case is compared for ASCII only, as no other byte folds to an ASCII letter.
bool DeriveAt(std::string_view line, size_t m, std::string_view* word, std::string_view* rest) {
  size_t i = m;
  auto has = [&](size_t at, std::string_view w) { return line.substr(at, w.size()) == w; };
  if (has(m, "//") || has(m, "/*")) {
    i = m + 2;
  } else if (has(m, "<!--")) {
    i = m + 4;
  } else if (has(m, "#") || has(m, "*")) {
    i = m + 1;
  } else {
    return false;
  }
  while (i < line.size() && base::IsReSpace(line[i])) ++i;
  static constexpr std::string_view kWords[] = {"todo", "fixme", "hack",    "xxx",       "bug",
                                                "note", "warning", "warn", "deprecated"};
  for (std::string_view w : kWords) {
    const size_t end = i + w.size();
    if (end >= line.size() || !IsSeparator(line[end]) || !base::EqualFold(line.substr(i, w.size()), w)) continue;
    size_t j = end;
    while (j < line.size() && IsSeparator(line[j])) ++j;
    *word = line.substr(i, w.size());
    *rest = line.substr(j);
    return true;
  }
  return false;
}

// MatchFrom is MatchLine for a line whose first candidate place is q (FindCandidate's): no
// match can begin before q - 1, so the match beginning there or at q is derived, and the
// pattern only confirms that the line matches; otherwise the capturing match decides.
bool MatchFrom(std::string_view line, size_t q, std::string_view* word, std::string_view* rest) {
  for (size_t m = q > 0 ? q - 1 : 0; m <= q; ++m) {
    if (!DeriveAt(line, m, word, rest)) continue;
    return MarkerPattern().Match(re2::StringPiece(line.data(), line.size()), 0, line.size(), re2::RE2::UNANCHORED,
                                 nullptr, 0);
  }
  return MatchLine(line, word, rest);
}

}  // namespace

void ForEachMatch(std::string_view data, const std::vector<std::string_view>& lines, const MatchFn& fn) {
  if (lines.empty()) return;
  const char* const limit = lines.back().data() + lines.back().size();  // nothing after the last line
  const char* p = data.data();
  size_t li = 0;
  while (p < limit) {
    const char* q = FindCandidate(p, limit);
    if (q >= limit) break;
    li = base::LineFrom(lines, li, q);
    std::string_view line = lines[li];
    if (line.size() <= kMaxMatchLine) {
      std::string_view word, rest;
      if (MatchFrom(line, static_cast<size_t>(q - line.data()), &word, &rest)) fn(li, line, word, rest);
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
