// The options every korvo pattern is compiled with.
#pragma once

#include <re2/re2.h>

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

}  // namespace korvo::base
