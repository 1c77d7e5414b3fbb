// Reading UTF-8 one character at a time, as the chat's word splitter and character filter do.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvo::chat::internal {

// The character at s[i] and its length in bytes. A byte that does not start a valid sequence
// (stray continuation, overlong form, surrogate, beyond U+10FFFF, cut short) is one invalid
// character of length 1.
struct Rune {
  char32_t code = 0;
  size_t len = 1;
  bool valid = false;
};

inline Rune DecodeRune(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  auto cont = [&](size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return k < s.size() && b(k) >= lo && b(k) <= hi;
  };
  unsigned char c = b(i);
  if (c < 0x80) return {c, 1, true};
  if (c >= 0xC2 && c <= 0xDF && cont(i + 1)) return {static_cast<char32_t>((c & 0x1F) << 6 | (b(i + 1) & 0x3F)), 2, true};
  if (c >= 0xE0 && c <= 0xEF) {
    unsigned lo = c == 0xE0 ? 0xA0 : 0x80;
    unsigned hi = c == 0xED ? 0x9F : 0xBF;
    if (cont(i + 1, lo, hi) && cont(i + 2)) {
      return {static_cast<char32_t>((c & 0x0F) << 12 | (b(i + 1) & 0x3F) << 6 | (b(i + 2) & 0x3F)), 3, true};
    }
  }
  if (c >= 0xF0 && c <= 0xF4) {
    unsigned lo = c == 0xF0 ? 0x90 : 0x80;
    unsigned hi = c == 0xF4 ? 0x8F : 0xBF;
    if (cont(i + 1, lo, hi) && cont(i + 2) && cont(i + 3)) {
      return {static_cast<char32_t>((c & 0x07) << 18 | (b(i + 1) & 0x3F) << 12 | (b(i + 2) & 0x3F) << 6 | (b(i + 3) & 0x3F)),
              4, true};
    }
  }
  return {0xFFFD, 1, false};
}

// CutAtBoundary gives the first n bytes of s at most, moved back so that it never ends inside
// a character (a model would otherwise be sent half a character).
inline std::string_view CutAtBoundary(std::string_view s, size_t n) {
  if (s.size() <= n) return s;
  size_t p = n;
  while (p > 0 && n - p < 3 && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
  if (p < n && DecodeRune(s, p).valid && p + DecodeRune(s, p).len > n) return s.substr(0, p);
  return s.substr(0, n);
}

inline bool IsArabicBlock(char32_t c) { return c >= 0x0600 && c <= 0x06FF; }

}  // namespace korvo::chat::internal
