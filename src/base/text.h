// Small text helpers shared by every package. All work on bytes of UTF-8 text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvo::base {

// The ellipsis that follows a cut text (U+2026).
inline constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// CutBytes gives s unchanged when it has at most n bytes, else its first n bytes followed by the
// ellipsis. The cut is a byte cut: a multi-byte character at the limit stays cut.
std::string CutBytes(std::string_view s, size_t n);

// TrimSpace removes leading and trailing white space: ASCII white space and the Unicode space
// characters (U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view TrimSpace(std::string_view s);

// ASCII case mapping; other bytes are left as they are.
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
bool EqualFold(std::string_view a, std::string_view b);

bool StartsWith(std::string_view s, std::string_view prefix);
bool EndsWith(std::string_view s, std::string_view suffix);
bool Contains(std::string_view s, std::string_view part);

// Split cuts s at every occurrence of sep (non-empty); n pieces for n-1 separators.
std::vector<std::string_view> Split(std::string_view s, std::string_view sep);
// Fields splits s around runs of ASCII white space; no empty fields.
std::vector<std::string_view> Fields(std::string_view s);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);

// Ext gives the extension of a file name or path: from the last dot of the last path element to
// the end, dot included; empty when that element has no dot.
std::string_view Ext(std::string_view path);
// BaseName gives the last element of a path after cleaning it (no trailing slashes, "." for an
// empty path, "/" for the root).
std::string BaseName(std::string_view path);
// CleanPath applies lexical cleaning: repeated slashes, "." elements and "x/.." pairs removed.
std::string CleanPath(std::string_view path);

}  // namespace korvo::base
