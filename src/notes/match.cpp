#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/file.h"
#include "base/pattern.h"
#include "base/per_thread.h"
#include "base/prefilter.h"
#include "base/text.h"
#include "notes/internal/match.h"

namespace korvo::notes::internal {

namespace {

// The marker pattern, part by part: a comment opener, white space, a marker word, separators,
// the text. The pattern and every pre-check in front of it are made from these lists.
constexpr std::string_view kOpeners[] = {"//", "#", "<!--", "/*", "*"};
// In the pattern's order, which decides between WARNING and WARN. Lower case; matched in any.
constexpr std::string_view kWords[] = {"todo", "fixme", "hack",    "xxx",       "bug",
                                       "note", "warning", "warn", "deprecated"};
// What \s* may take between opener and word inside a line, plus \v (a superset only makes more
// candidates).
constexpr std::string_view kBlanks = " \t\f\r\v";

// A candidate place is where an opener is found: the last byte of an opener of one or two bytes
// (followed by a blank or the first letter of a word), the first byte of a longer one (followed
// by the rest of it), whose last byte would be too common ("-").
constexpr bool IsShort(std::string_view opener) { return opener.size() <= 2; }

using ByteSet = std::array<bool, 256>;

constexpr ByteSet kShortPlace = [] {
  ByteSet s{};
  for (std::string_view o : kOpeners) {
    if (IsShort(o)) s[static_cast<unsigned char>(o.back())] = true;
  }
  return s;
}();

constexpr ByteSet kLongPlace = [] {
  ByteSet s{};
  for (std::string_view o : kOpeners) {
    if (!IsShort(o)) s[static_cast<unsigned char>(o[0])] = true;
  }
  return s;
}();

constexpr ByteSet kAnyPlace = [] {
  ByteSet s{};
  for (size_t c = 0; c < s.size(); ++c) s[c] = kShortPlace[c] || kLongPlace[c];
  return s;
}();

// Whether a byte is the place of both a short and a longer opener.
constexpr bool kPlacesShared = [] {
  for (size_t c = 0; c < kShortPlace.size(); ++c) {
    if (kShortPlace[c] && kLongPlace[c]) return true;
  }
  return false;
}();

constexpr ByteSet kBlank = [] {
  ByteSet s{};
  for (char c : kBlanks) s[static_cast<unsigned char>(c)] = true;
  return s;
}();

constexpr char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Bytes that may follow a short opener's place: blanks and the words' first letters, any case.


// The members of a byte set, for searches that compare with each (at most 16).
struct Members {
  std::array<char, 16> of{};
  size_t count = 0;
};

constexpr Members MembersOf(const ByteSet& s) {
  Members m;
  for (size_t c = 0; c < s.size(); ++c) {
    if (s[c]) m.of[m.count++] = static_cast<char>(c);
  }
  return m;
}

// The words' first letters, lower case.
constexpr ByteSet kInitials = [] {
  ByteSet s{};
  for (std::string_view w : kWords) s[static_cast<unsigned char>(w[0])] = true;
  return s;
}();

bool IsBlank(char c) { return kBlank[static_cast<unsigned char>(c)]; }

// The blanks and the second bytes of the longer openers: with the initials (in any case), what
// may follow some place.
constexpr ByteSet kPlainFollow = [] {
  ByteSet s = kBlank;
  for (std::string_view o : kOpeners) {
    if (!IsShort(o)) s[static_cast<unsigned char>(o[1])] = true;
  }
  return s;
}();

// Bytes that may follow a short opener's place: blanks and the words' first letters, any case.
constexpr ByteSet kFollow = [] {
  ByteSet s = kBlank;
  for (size_t c = 0; c < s.size(); ++c) {
    if (kInitials[c]) s[c] = s[static_cast<unsigned char>(Upper(static_cast<char>(c)))] = true;
  }
  return s;
}();

// Case-insensitive compare of p with a lower-case ASCII word.
bool HasWord(const char* p, const char* end, std::string_view lower) {
  if (static_cast<size_t>(end - p) < lower.size()) return false;
  for (size_t i = 0; i < lower.size(); ++i) {
    if ((p[i] | 0x20) != lower[i]) return false;
  }
  return true;
}

// Whether a marker word starts at p. Unrolled over the list: each word is compared as a
// constant.
bool MarkerAt(const char* p, const char* end) {
  const char lower = static_cast<char>(*p | 0x20);
#pragma GCC unroll 16
  for (std::string_view w : kWords) {
    if (lower == w[0] && HasWord(p, end, w)) return true;
  }
  return false;
}

// Whether the place q, with what follows, can begin a match of the pattern: an opener found
// there, blanks, a marker word. (What a short opener has before q is left to the pattern.)
// Inlined into the searches' loops, which keep their tables in registers only without a call.
[[gnu::always_inline]] inline bool CandidateAt(const char* q, const char* end) {
  auto word_after = [&](const char* w) {
    while (w < end && IsBlank(*w)) ++w;
    return w < end && MarkerAt(w, end);
  };
  const auto c = static_cast<unsigned char>(*q);
  if (kShortPlace[c]) {
    if (word_after(q + 1)) return true;
    if constexpr (!kPlacesShared) return false;
  }
  if (!kLongPlace[c]) return false;
  for (std::string_view o : kOpeners) {
    if (IsShort(o) || static_cast<unsigned char>(o[0]) != c || static_cast<size_t>(end - q) < o.size()) continue;
    size_t k = 1;
    while (k < o.size() && q[k] == o[k]) ++k;  // byte by byte: no call in the searches' loops
    if (k == o.size() && word_after(q + k)) return true;
  }
  return false;
}

// The pattern's text: (?i), the openers, \s*, the words (captured, upper case), the separators
// and the text (captured).
std::string PatternText() {
  std::string re = "(?i)(?:";
  for (std::string_view o : kOpeners) {
    if (re.back() != ':') re += '|';
    for (char c : o) {
      if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) re += '\\';
      re += c;
    }
  }
  re += ")\\s*(";
  for (std::string_view w : kWords) {
    if (re.back() != '(') re += '|';
    for (char c : w) re += Upper(c);
  }
  re += ")[:\\s\\-]+(.*)";
  return re;
}

// The compiled pattern, one per thread at a time: threads never share one expression's
// matching state, and a thread takes a set left by an ended one rather than compiling anew.
struct Compiled {
  // Latin-1: every byte is one character, so invalid UTF-8 in a comment does not cut the text
  // short; on valid UTF-8 the pattern matches the same (its literals are ASCII).
  re2::RE2 marker{PatternText(), base::BytePatternOptions()};
};

const re2::RE2& MarkerPattern() { return base::PerThread<Compiled>::Get().marker; }

#if defined(__SSE2__)
// Mask of the 16 bytes at p that are places followed by what their opener needs next (p[16] is
// read).
unsigned PlaceMask(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
  const __m128i low = _mm_or_si128(n, _mm_set1_epi8(0x20));
  auto eq = [](__m128i x, char c) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(c)); };
  // Fewer compares than exact pairs: every place byte with every byte that may follow one (a
  // longer opener's second byte among them), a superset.
  static constexpr Members kPlaces = MembersOf(kAnyPlace), kPlain = MembersOf(kPlainFollow),
                          kInitialBytes = MembersOf(kInitials);
  __m128i place = _mm_setzero_si128(), follow = _mm_setzero_si128();
#pragma GCC unroll 16
  for (size_t i = 0; i < kPlaces.count; ++i) place = _mm_or_si128(place, eq(v, kPlaces.of[i]));
#pragma GCC unroll 16
  for (size_t i = 0; i < kPlain.count; ++i) follow = _mm_or_si128(follow, eq(n, kPlain.of[i]));
#pragma GCC unroll 16
  for (size_t i = 0; i < kInitialBytes.count; ++i) follow = _mm_or_si128(follow, eq(low, kInitialBytes.of[i]));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(place, follow)));
}
#endif

// FindCandidate gives the first q in [p, end) where CandidateAt holds, or end: the portable
// search, 16 bytes at a time where SSE2 is part of the processor baseline.
const char* FindCandidate(const char* p, const char* end) {
#if defined(__SSE2__)
  while (end - p >= 17) {
    for (unsigned mask = PlaceMask(p); mask != 0; mask &= mask - 1) {
      const char* q = p + __builtin_ctz(mask);
      if (CandidateAt(q, end)) return q;
    }
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    if (kAnyPlace[static_cast<unsigned char>(*p)] && CandidateAt(p, end)) return p;
  }
  return end;
}

// Products splits a set of bytes into few exact products of low and high halves (as the wide
// search's buckets admit them): one per high half, high halves with the same low halves joined.
struct Product {
  uint16_t lows = 0, highs = 0;
};
struct Products {
  std::array<Product, 16> of{};
  size_t count = 0;
};

constexpr Products Split(const ByteSet& bytes) {
  Products out;
  for (size_t h = 0; h < 16; ++h) {
    uint16_t lows = 0;
    for (size_t l = 0; l < 16; ++l) {
      if (bytes[h << 4 | l]) lows = static_cast<uint16_t>(lows | 1u << l);
    }
    if (lows == 0) continue;
    size_t k = 0;
    while (k < out.count && out.of[k].lows != lows) ++k;
    if (k == out.count) out.of[out.count++].lows = lows;
    out.of[k].highs = static_cast<uint16_t>(out.of[k].highs | 1u << h);
  }
  return out;
}

constexpr size_t LongOpeners() {
  size_t n = 0;
  for (std::string_view o : kOpeners) n += !IsShort(o);
  return n;
}

// The wide search's buckets: one per pair of a short opener's place bytes and a class of the
// bytes that may follow them, one per longer opener (its first two bytes).
constexpr size_t kBucketCount = Split(kShortPlace).count * Split(kFollow).count + LongOpeners();
static_assert(kBucketCount <= 8, "the marker list needs more buckets than the wide search has");

constexpr base::ByteBuckets<2> kBuckets = [] {
  base::ByteBuckets<2> b;
  const Products places = Split(kShortPlace), follows = Split(kFollow);
  size_t next = 0;
  for (size_t i = 0; i < places.count; ++i) {
    for (size_t j = 0; j < follows.count; ++j, ++next) {
      b.Allow(next, 0, places.of[i].lows, places.of[i].highs);
      b.Allow(next, 1, follows.of[j].lows, follows.of[j].highs);
    }
  }
  for (std::string_view o : kOpeners) {
    if (IsShort(o)) continue;
    b.AllowByte(next, 0, static_cast<unsigned char>(o[0]));
    b.AllowByte(next++, 1, static_cast<unsigned char>(o[1]));
  }
  return b;
}();

}  // namespace

std::string MarkerPatternText() { return PatternText(); }

size_t CompiledPatternSets() { return base::PerThread<Compiled>::Made(); }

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
  for (std::string_view o : kOpeners) {
    if (line.substr(m, o.size()) == o) {
      i = m + o.size();
      break;
    }
  }
  if (i == m) return false;
  while (i < line.size() && base::IsReSpace(line[i])) ++i;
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

// How far before its place an opener may begin.
constexpr size_t kPlaceBack = [] {
  size_t back = 0;
  for (std::string_view o : kOpeners) {
    if (IsShort(o)) back = std::max(back, o.size() - 1);
  }
  return back;
}();

// MatchFrom is MatchLine for a line whose first candidate place is q (ForEachMatch's): no match
// can begin more than kPlaceBack bytes before q, so the match beginning there or up to q is
// derived, and the pattern only confirms that the line matches; otherwise the capturing match
// decides.
bool MatchFrom(std::string_view line, size_t q, std::string_view* word, std::string_view* rest) {
  for (size_t m = q > kPlaceBack ? q - kPlaceBack : 0; m <= q; ++m) {
    if (!DeriveAt(line, m, word, rest)) continue;
    return MarkerPattern().Match(re2::StringPiece(line.data(), line.size()), 0, line.size(), re2::RE2::UNANCHORED,
                                 nullptr, 0);
  }
  return MatchLine(line, word, rest);
}

}  // namespace

void ForEachMatch(const base::Lines& read, const MatchFn& fn) {
  const std::string_view data = read.data;
  base::LineCursor cursor(read);
  if (cursor.Empty()) return;
  const char* const limit = cursor.Limit();  // nothing after the last line
  const char* p = data.data();                 // lines before p are decided
  // Decide gives false once the last line is decided.
  auto decide = [&](const char* q) {
    const size_t li = cursor.At(q);
    std::string_view line = cursor.Line();
    if (line.size() <= base::kMaxMatchLine) {
      std::string_view word, rest;
      if (MatchFrom(line, static_cast<size_t>(q - line.data()), &word, &rest)) fn(li, line, word, rest);
    }
    // The whole line has been decided: at most one note per line.
    if (cursor.Last()) return false;
    p = cursor.NextStart();
    return true;
  };
  if (base::WideBytes()) {
    const auto* t = reinterpret_cast<const unsigned char*>(data.data());
    const auto n = static_cast<size_t>(limit - data.data());
    size_t from = 0;
    // Stops at the first candidate: from is then just past it.
    auto pass = [&](size_t at) { return !CandidateAt(data.data() + at, limit); };
    while (base::WideSearch(kBuckets, t, n, from, pass)) {
      if (!decide(data.data() + from - 1)) return;
      from = static_cast<size_t>(p - data.data());  // the rest of the line is decided
    }
    p = std::max(p, data.data() + from);
  }
  while (p < limit) {
    const char* q = FindCandidate(p, limit);
    if (q >= limit || !decide(q)) break;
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
