// What the commands print goes through here, so that text taken from a scanned tree or from a
// service (file names, notes, manifest fields, advisory texts, alerts) can never drive the
// user's terminal: shown on a terminal, its control characters are escaped; written to a pipe
// or a file, it goes byte for byte.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace korvo::cli {

// EscapeControls gives text with every byte a terminal acts on written as \xNN (lower-case
// hex): the bytes below 0x20 but tab and line feed, DEL, and the C1 controls, both in UTF-8
// (U+0080 to U+009F, each of the two bytes shown) and as a byte 0x80 to 0x9F that is no part of
// a UTF-8 character. Everything else, other UTF-8 included, is kept as it is.
std::string EscapeControls(std::string_view text);

// Out writes text to standard output and flushes it; escaped (EscapeControls) when standard
// output is a terminal. Err is the same for standard error.
void Out(std::string_view text);
void Err(std::string_view text);

// Outf formats with fmt and writes the result with Out.
template <typename... T>
void Outf(fmt::format_string<T...> format, T&&... args) {
  Out(fmt::format(format, std::forward<T>(args)...));
}

}  // namespace korvo::cli
