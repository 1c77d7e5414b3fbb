// File helpers over the Env (env.h): bounded whole-file reads, line reading with the engines'
// limits, and writes that set permission bits (one of them atomic and durable). Each takes the
// Env to go through, the real system when none is given.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"
#include "base/result.h"

namespace korvo::base {

// ReadFileMax gives the whole file when it is a regular file (links followed) that can be read
// and holds at most max_bytes bytes; otherwise an error (kTooLarge for an oversized file,
// kInvalid for what is not a regular file, kNotFound for a missing one). FIFOs, devices and
// directories are refused without blocking.
Result<std::string> ReadFileMax(const std::string& path, size_t max_bytes, Env& env = Env::Default());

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
// SplitLines' rules. It reads incrementally and stops at the first line over kMaxLineBytes, so
// a huge single-line file costs little. A read error ends the file: the lines before it stay.
Result<Lines> ReadLines(const std::string& path, Env& env = Env::Default());
// ReadLinesInto is ReadLines into out, reusing its buffers (a reader of many files allocates
// once, not per file). On failure out is left empty.
Status ReadLinesInto(const std::string& path, Lines& out, Env& env = Env::Default());
// ReadLinesAt is ReadLinesInto for rel, a path relative to the open folder dir, so a reader of
// many files under one root spares the kernel the root's part of every path.
Status ReadLinesAt(Dir& dir, const std::string& rel, Lines& out);

// WriteAll writes all of data to f, going on after short writes; the first error ends it.
Status WriteAll(WritableFile& f, std::string_view data);

// FileWriter writes a file in large buffered pieces, replacing any existing file, with the
// given permission bits (a regular file's; a device keeps its own). The first failure is kept;
// later writes do nothing; Close reports it. Destroying it unclosed drops what is buffered.
class FileWriter {
 public:
  FileWriter(const std::string& path, mode_t mode, Env& env = Env::Default());
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  void Write(std::string_view data);
  Status Close();

 private:
  void Drain();
  std::unique_ptr<WritableFile> file_;
  std::string buf_;
  std::optional<Error> error_;
};

// IsDir tells whether path names a directory (links followed).
bool IsDir(const std::string& path, Env& env = Env::Default());

// WriteFile writes data to path, replacing any existing file, with the permission bits mode
// (a regular file's; a device keeps its own).
Status WriteFile(const std::string& path, std::string_view data, mode_t mode, Env& env = Env::Default());

// WriteFileAtomic writes data to a fresh temporary file beside path, syncs it, renames it over
// path and syncs the folder, so readers (and a crash at any point) see the old file or the new
// one, never a half-written one. On failure the temporary file is removed and path is
// untouched, except when only the final folder sync fails: path then holds the new data.
Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode, Env& env = Env::Default());

}  // namespace korvo::base
