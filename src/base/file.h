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
// SplitLinesInto is SplitLines into out (cleared first), so a caller can reuse its capacity.
void SplitLinesInto(std::string_view text, size_t max_line, std::vector<std::string_view>& out);

// LineFrom gives the index of the line that holds p (the last line, from index from on, that
// begins at or before p), for lines in ascending order as SplitLines gives them and p at or
// after lines[from]. It gallops forward from from, so that a pass over a file whose places
// ascend costs little more than the places.
size_t LineFrom(const std::vector<std::string_view>& lines, size_t from, const char* p);

// ReadLines opens path (a regular file only, as ReadFileMax) and reads it as lines with
// SplitLines' rules. It reads incrementally and
// stops at the first line over kMaxLineBytes, so a huge single-line file costs little.
Result<Lines> ReadLines(const std::string& path);
// ReadLinesInto is ReadLines into out, reusing its buffers (a reader of many files allocates
// once, not per file). On failure out is left empty.
Status ReadLinesInto(const std::string& path, Lines& out);
// ReadLinesAt is ReadLinesInto for a path relative to the open directory dir (as openat), so a
// reader of many files under one root spares the kernel the root's part of every path.
Status ReadLinesAt(int dir, const char* path, Lines& out);

// FileWriter writes a file in large buffered pieces, replacing any existing file, with the
// given permission bits. The first failure is kept; later writes do nothing; Close reports it.
class FileWriter {
 public:
  FileWriter(const std::string& path, mode_t mode);
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  void Write(std::string_view data);
  Status Close();

 private:
  void Drain();
  std::string path_;
  mode_t mode_;
  int fd_ = -1;
  std::string buf_;
  std::string error_;
};

// IsDir tells whether path names a directory (links followed).
bool IsDir(const std::string& path);

// WriteFile writes data to path, replacing any existing file, and sets the permission bits.
Status WriteFile(const std::string& path, std::string_view data, mode_t mode);

// WriteFileAtomic writes data to a temporary file beside path, syncs it and renames it over
// path, so readers see the old file or the new one, never a half-written one. The temporary
// file is removed on failure.
Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode);

}  // namespace korvo::base
