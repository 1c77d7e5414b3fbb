/*
 * Byte-level string helpers: cutting, trimming, ASCII case mapping and comparison, splitting and
 * joining, and lexical path handling. TrimSpace relies on two private scanners that recognise a
 * white-space character at either end of the text. BaseName cleans its path through CleanPath,
 * which in turn splits with Split. No state is kept between calls, and Split, Fields, Ext and
 * TrimSpace return views into their argument, so the caller's text must outlive the result.
 */
#include "base/text.h"

#include <algorithm>

namespace korvo::base {

// The result is up to n bytes plus the three-byte ellipsis, so it can be longer than n: "abcdef"
// with n 4 gives "abcd" and the ellipsis, seven bytes in all.
std::string CutBytes(std::string_view s, size_t n) {
  if (s.size() <= n) return std::string(s);
  std::string out(s.substr(0, n));
  out += kEllipsis;
  return out;
}

namespace {

bool IsAsciiSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Length of a Unicode space character encoded at the start of s, or 0.
size_t LeadingUnicodeSpace(std::string_view s) {
  if (s.empty()) return 0;
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  // ASCII white space is tried first and counts as one byte. Each longer form is guarded by a size
  // check, so a sequence cut short at the end of s gives 0 instead of reading past it.
  if (IsAsciiSpace(b(0))) return 1;
  if (s.size() >= 2 && b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (s.size() >= 3) {
    unsigned c0 = b(0), c1 = b(1), c2 = b(2);
    if (c0 == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;                // U+1680
    if (c0 == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF))
      return 3;                                                          // U+2000-200A, 2028, 2029, 202F
    if (c0 == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;                // U+205F
    if (c0 == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;                // U+3000
  }
  return 0;
}

// Tries the one-byte form, then the last two and last three bytes. For the longer forms it runs
// LeadingUnicodeSpace on that tail and requires it to consume exactly n bytes, so a trailing space
// character is found without walking backwards through UTF-8.
size_t TrailingUnicodeSpace(std::string_view s) {
  if (s.empty()) return 0;
  if (IsAsciiSpace(static_cast<unsigned char>(s.back()))) return 1;
  for (size_t n : {size_t{2}, size_t{3}}) {
    if (s.size() >= n && LeadingUnicodeSpace(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

}  // namespace

// Each loop strips one character per pass until none is left, so an input made only of spaces ends
// empty. The result is a view into s.
std::string_view TrimSpace(std::string_view s) {
  while (size_t n = LeadingUnicodeSpace(s)) s.remove_prefix(n);
  while (size_t n = TrailingUnicodeSpace(s)) s.remove_suffix(n);
  return s;
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  // Bytes of 0x80 and above fall outside both ranges, so multi-byte UTF-8 sequences pass through
  // unchanged.
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ToUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  // Sizes are compared first because ASCII folding never changes a byte count. Each pair is then
  // lowered as ToLower does, so "ABC" matches "abc", while non-ASCII letters must be
  // byte-identical.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// substr clamps to the size of s, so a prefix longer than s compares unequal instead of throwing.
bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
bool Contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// Adjacent separators give empty pieces and an empty s gives one empty piece: "a,,b" split at ","
// gives "a", "", "b". start advances by the size of sep after each match.
std::vector<std::string_view> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + sep.size();
  }
}

// Unlike Split, runs of white space collapse and leading or trailing space gives no empty field.
// Only ASCII white space separates, so a Unicode space stays inside a field.
std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsAsciiSpace(static_cast<unsigned char>(s[i]))) ++i;
    size_t start = i;
    while (i < s.size() && !IsAsciiSpace(static_cast<unsigned char>(s[i]))) ++i;
    // Skips the empty span left when the text ends in white space.
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// Separators go only between parts, so an empty vector gives an empty string.
std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Scans backwards and stops at the first slash, so a dot in a directory name is ignored:
// "a.d/file" gives empty, and "x.tar.gz" gives ".gz".
std::string_view Ext(std::string_view path) {
  for (size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (c == '/') break;
    if (c == '.') return path.substr(i - 1);
  }
  return {};
}

// For example, "a/b/../../../c" drops b, then a, then keeps ".." because nothing is left to cancel
// and the path is not rooted, giving "../c". For "/.." the ".." is dropped because nothing lies
// above the root, giving "/".
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  for (std::string_view el : Split(path, "/")) {
    if (el.empty() || el == ".") continue;
    if (el == "..") {
      // A ".." already kept cannot be cancelled by another, so "../.." keeps both elements.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(el);
      }
      continue;
    }
    parts.push_back(el);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  // An empty result only comes from an unrooted path whose elements all cancelled, such as "a/..".
  if (out.empty()) return ".";
  return out;
}

// Because the path is cleaned first, trailing slashes vanish: "a/b/" gives "b", "" gives "." and
// "///" gives "/".
std::string BaseName(std::string_view path) {
  std::string clean = CleanPath(path);
  if (clean == "/") return "/";
  size_t at = clean.rfind('/');
  return at == std::string::npos ? clean : clean.substr(at + 1);
}

}  // namespace korvo::base
