/*
 * Out and Err both go through Write, which escapes with EscapeControls only when its stream is a
 * terminal and flushes after each write. EscapeControls reads the text in three cases: ASCII
 * bytes, whole UTF-8 characters, and stray bytes.
 */
#include <unistd.h>

#include <cstdio>

#include "cli/internal/term.h"

namespace korvo::cli {

namespace {

bool Continuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

// Length of the UTF-8 character whose lead byte is b, or 0 when b leads none.
size_t LeadLength(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

void Escaped(std::string& out, unsigned char b) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 15];
}

void Write(std::FILE* stream, int fd, std::string_view text) {
  // Each stream's terminal check runs once, on the first write, and is kept for the rest of the
  // process.
  static const bool out_tty = ::isatty(STDOUT_FILENO) == 1;
  static const bool err_tty = ::isatty(STDERR_FILENO) == 1;
  const bool tty = fd == STDOUT_FILENO ? out_tty : err_tty;
  if (tty) {
    std::string shown = EscapeControls(text);
    std::fwrite(shown.data(), 1, shown.size(), stream);
  } else {
    std::fwrite(text.data(), 1, text.size(), stream);
  }
  std::fflush(stream);
}

}  // namespace

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if ((b < 0x20 && b != '\t' && b != '\n') || b == 0x7F) {
        Escaped(out, b);
      } else {
        out += static_cast<char>(b);
      }
      ++i;
      continue;
    }
    size_t n = LeadLength(b);
    // A character counts only when its lead byte is valid and all its continuation bytes are
    // present. For example, "\xE2\x82" at the end has n = 3 but only two bytes, so each is stray:
    // 0xE2 is kept and 0x82 becomes \x82.
    bool whole = n > 0 && i + n <= text.size();
    for (size_t k = 1; whole && k < n; ++k) whole = Continuation(static_cast<unsigned char>(text[i + k]));
    if (whole) {
      const auto second = static_cast<unsigned char>(text[i + 1]);
      // For example, "\xC2\x85" (U+0085) comes out as the eight characters \xc2\x85.
      if (b == 0xC2 && second <= 0x9F) {  // U+0080 to U+009F
        Escaped(out, b);
        Escaped(out, second);
      } else {
        out.append(text.substr(i, n));
      }
      i += n;
      continue;
    }
    // A byte of no UTF-8 character: a terminal that reads bytes as Latin-1 acts on 0x80-0x9F.
    if (b <= 0x9F) {
      Escaped(out, b);
    } else {
      out += static_cast<char>(b);
    }
    ++i;
  }
  return out;
}

void Out(std::string_view text) { Write(stdout, STDOUT_FILENO, text); }

void Err(std::string_view text) { Write(stderr, STDERR_FILENO, text); }

}  // namespace korvo::cli
