// File helpers: bounded whole-file reads, line reading with the engines' limits, and writes
// that set permission bits (optionally atomic: temp file, sync, rename).
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace korvo::base {

// ReadFileMax gives the whole file when it is a regular file (links followed) that can be read
// and holds at most max_bytes bytes; otherwise an error ("too large" for an oversized file).
// FIFOs, devices and directories are refused without blocking.
Result<std::string> ReadFileMax(const std::string& path, size_t max_bytes);

// The longest line the engines read: a longer line ends the file (what came before is kept).
inline constexpr size_t kMaxLineBytes = 1 << 20;

// A file read as lines. The views point into data; keep the object alive while using them.
// Move-only: data always lives on the heap, so moving keeps the views valid; a copy would not.
struct Lines {
  Lines() = default;
  Lines(Lines&&) = default;
  Lines& operator=(Lines&&) = default;
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;

  std::string data;
  std::vector<std::string_view> lines;
};

// SplitLines splits text at line feeds with the engines' rules: a carriage return that ends a
// line is removed (also on a last line without a line feed); a final line feed adds no empty
// line; a line longer than max_line bytes ends the text, keeping the lines before it.
std::vector<std::string_view> SplitLines(std::string_view text, size_t max_line = kMaxLineBytes);

// ReadLines opens path (a regular file only, as ReadFileMax) and reads it as lines with
// SplitLines' rules. It reads incrementally and
// stops at the first line over kMaxLineBytes, so a huge single-line file costs little.
Result<Lines> ReadLines(const std::string& path);

// IsDir tells whether path names a directory (links followed).
bool IsDir(const std::string& path);

// WriteFile writes data to path, replacing any existing file, and sets the permission bits.
Status WriteFile(const std::string& path, std::string_view data, mode_t mode);

// WriteFileAtomic writes data to a temporary file beside path, syncs it and renames it over
// path, so readers see the old file or the new one, never a half-written one. The temporary
// file is removed on failure.
Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode);

}  // namespace korvo::base
