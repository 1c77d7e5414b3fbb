// File helpers over the Env (env.h): bounded whole-file reads, line reading with the engines'
// limits, and writes that set permission bits (one of them atomic and durable). Each takes the
// Env to go through, the real system when none is given.
#pragma once

#include <sys/types.h>

#include <cstdint>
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
// ReadOpenMax is ReadFileMax for a file already open; name is what its errors call it.
Result<std::string> ReadOpenMax(ReadableFile& f, size_t max_bytes, const std::string& name);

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
  // The lines, unless split is false: a reader may leave a text of at most kMaxLineBytes
  // unsplit (LineWindows with lazy), for users that find lines by place (LineCursor) and
  // split only when they need them all (All). Such a Lines is used by one thread at a time.
  mutable std::vector<std::string_view> lines;
  mutable bool split = true;
  // Unsplit: the line feeds before each 64-byte block of data (and before its end), made by the
  // first LineCursor when feeds_made is false.
  mutable std::vector<uint32_t> feeds;
  mutable bool feeds_made = false;
  // A file read in windows (LineWindows) comes as several Lines: first is the index in the file
  // of lines[0], and last is set on the file's final window. A file read whole: 0 and true.
  size_t first = 0;
  bool last = true;

  // All gives every line, splitting the text first when it is unsplit.
  const std::vector<std::string_view>& All() const;
};

// A line with its index among its Lines.
struct IndexedLine {
  size_t index;
  std::string_view text;
};

// LineCursor finds the lines of a Lines by place, as its lines would give them, without
// splitting an unsplit text: a place's line is the count of line feeds before its 64-byte block
// (Lines::feeds, one pass over the text for all cursors) and before it in the block, so a move
// costs the same forward or back, however far. It holds a view of the Lines, which must outlive
// it and stay unchanged.
class LineCursor {
 public:
  explicit LineCursor(const Lines& l);
  // Empty tells that there are no lines; Count is their number.
  bool Empty() const { return l_.split ? l_.lines.empty() : begin_ == text_end_; }
  size_t Count() const;
  // Limit is the end of the last line (the text's start when there is none): nothing after it
  // belongs to a line.
  const char* Limit() const { return limit_; }
  // At moves to the line that holds p, the last one that begins at or before p, and gives its
  // index. p must lie in the text, before Limit, and there must be a line.
  size_t At(const char* p);
  // The line At last moved to (the first line before any move), its index, whether it is the
  // last line, and where the line after it begins (not for the last line).
  std::string_view Line();
  size_t Index() const { return index_; }
  bool Last();
  const char* NextStart();

 private:
  void FindEnd();  // sets end_, the line feed that ends the line (or the text's end)
  const Lines& l_;
  const char* begin_;
  const char* text_end_;
  const char* limit_;
  size_t index_ = 0;
  const char* start_;          // the line's first byte
  const char* end_ = nullptr;  // unset until needed
};

// SplitLines splits text at line feeds with the engines' rules: a carriage return that ends a
// line is removed (also on a last line without a line feed); a final line feed adds no empty
// line; a line longer than max_line bytes ends the text, keeping the lines before it.
std::vector<std::string_view> SplitLines(std::string_view text, size_t max_line = kMaxLineBytes);
// SplitLinesInto is SplitLines into out (cleared first), so a caller can reuse its capacity.
void SplitLinesInto(std::string_view text, size_t max_line, std::vector<std::string_view>& out);

// GrowForOverwrite gives s the size n, leaving the bytes past its old size unset, for a reader
// that writes them before anything reads them: a string's resize would zero-fill them first,
// over and over for a buffer reused from file to file.
void GrowForOverwrite(std::string& s, size_t n);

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
// ReadOpenLines is ReadLinesInto for a file already open.
void ReadOpenLines(ReadableFile& f, Lines& out);

// Files larger than this are read in windows of about this size (LineWindows), so that what a
// reader holds is bounded by the window, not by the largest file.
inline constexpr size_t kWindowBytes = 4 << 20;

// LineWindows reads an open file as lines with ReadLines' rules, one window at a time: each
// Next fills out with the lines of the next stretch of about window bytes that ends at a line
// end (views into out.data, valid until the following Next), with out.first and out.last set.
// A file of at most window bytes is one window, read as ReadLinesInto reads it. Every file
// gives at least one window and always a last one, empty when the file ended at an over-long
// line or a read error right after a window. Blocks on the disk only.
class LineWindows {
 public:
  // With lazy, a window of at most kMaxLineBytes is left unsplit (Lines::split).
  LineWindows(ReadableFile& f, Lines& out, size_t window = kWindowBytes, bool lazy = false)
      : f_(f), out_(out), window_(window), lazy_(lazy) {}
  // Next gives false once the last window has been given.
  bool Next();

 private:
  bool Fill(size_t target);  // false at the end of the file (or a read error)
  ReadableFile& f_;
  Lines& out_;
  size_t window_;
  bool lazy_;
  bool started_ = false, done_ = false, eof_ = false;
  std::string carry_;  // the start of the line that the last window did not end
};

// WriteAll writes all of data to f, going on after short writes; the first error ends it.
Status WriteAll(WritableFile& f, std::string_view data);

// What a write does when its path leads (links followed) to a device, a FIFO or a socket.
enum class Streams {
  // Writes to it, as to a path a user named (-o /dev/null, -json >(jq .)), and to any path in
  // /dev or /proc (-json /dev/stdout with standard output in a file): never replaced.
  kWriteTo,
  kReplace,  // replaces it like anything else standing there (a path the program chose)
};

// The writes below replace what stands at the path: the data goes to a fresh temporary file
// beside it ("<path>.tmp-<random>", mode exactly mode), which is then renamed over the path (or
// swapped with a regular file there, which is then removed), so
// a link there is replaced itself (its target is untouched), a FIFO never blocks the write, and
// a reader (or a second writer) sees the old file or a whole new one, never a part. The rename
// needs write access to the folder. Nothing is synced to disk (WriteFileAtomic does that). On
// failure the temporary file is removed and the path is untouched.

// FileWriter writes a file that way in large buffered pieces. The first failure is kept; later
// writes do nothing; Close reports it. Destroyed unclosed, it drops what was written and leaves
// the path untouched.
class FileWriter {
 public:
  FileWriter(const std::string& path, mode_t mode, Env& env = Env::Default(), Streams streams = Streams::kWriteTo);
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  void Write(std::string_view data);
  Status Close();
  // Staged tells whether the writes go to a temporary file that Close puts in place (not to a
  // stream or a system file written as it stands), so that none of them is seen before Close.
  bool Staged() const { return !tmp_.empty(); }
  // Stages tells whether a FileWriter made now for path would be staged, from a look at what
  // stands there (which may change before it is made: ask Staged then).
  static bool Stages(const std::string& path, Env& env = Env::Default(), Streams streams = Streams::kWriteTo);

 private:
  void Drain();
  Env& env_;
  std::string path_;
  std::string tmp_;  // empty when writing to a stream
  std::unique_ptr<WritableFile> file_;
  std::string buf_;
  std::optional<Error> error_;
};

// IsDir tells whether path names a directory (links followed).
bool IsDir(const std::string& path, Env& env = Env::Default());

// WriteFile writes data to path that way (see above).
Status WriteFile(const std::string& path, std::string_view data, mode_t mode, Env& env = Env::Default(),
                 Streams streams = Streams::kWriteTo);

// WriteFileAtomic writes data to a fresh temporary file beside path, syncs it, renames it over
// path and syncs the folder, so readers (and a crash at any point) see the old file or the new
// one, never a half-written one. On failure the temporary file is removed and path is
// untouched, except when only the final folder sync fails: path then holds the new data.
Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode, Env& env = Env::Default());

}  // namespace korvo::base
