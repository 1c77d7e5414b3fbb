// The options every korvo pattern is compiled with, and the rules on what text the engines'
// patterns see.
#pragma once

#include <re2/re2.h>

#include <cstddef>
#include <string_view>

namespace korvo::base {

// BytePatternOptions: RE2 in Latin-1 mode, so every byte is one character. All patterns are
// ASCII, so on valid UTF-8 they match as in UTF-8 mode, while invalid UTF-8 (a legacy encoding,
// binary noise) no longer stops ".", negated classes and the like in the middle of a line.
// Errors are not logged: the patterns are fixed and tested.
inline re2::RE2::Options BytePatternOptions() {
  re2::RE2::Options o;
  o.set_encoding(re2::RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return o;
}

// IsReSpace tells whether c is in the patterns' \s class ([\t\n\f\r ]; not \v). Code that
// reads captures off a line must skip exactly what \s skips.
inline bool IsReSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The longest line the engines' line patterns are tried on: longer lines (minified or generated
// code) never give a fact, a note or a unit. Extractors that read whole files may still see them.
inline constexpr size_t kMaxMatchLine = 2000;

// IsMinifiedName tells whether a file name holds ".min." in any letter case: such files
// (minified bundles) are never read for the architecture, the code map or the notes.
inline bool IsMinifiedName(std::string_view name) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i + 5 <= name.size(); ++i) {
    if (name[i] == '.' && lower(name[i + 1]) == 'm' && lower(name[i + 2]) == 'i' && lower(name[i + 3]) == 'n' &&
        name[i + 4] == '.') {
      return true;
    }
  }
  return false;
}

}  // namespace korvo::base
