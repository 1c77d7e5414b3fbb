/*
 * Splits a stream into lines. Feed finds each line feed in the piece. A line that lies wholly
 * inside one piece is handed over as a view with no copy, while a line that spans pieces is first
 * joined onto the tail kept in buf_. Lengths are checked before anything is appended, so buf_
 * never grows past max_line_. Once a line is too long, spent_ makes every later Feed and Finish
 * give the same error.
 */
#include "base/line_splitter.h"

#include <algorithm>

namespace korvo::base {

namespace {

Error TooLong(size_t max_line) {
  return Error("stream: a line is longer than " + std::to_string(max_line) + " bytes");
}

}  // namespace

LineSplitter::LineSplitter(size_t max_line) : max_line_(max_line) {}

bool LineSplitter::Emit(std::string_view line, const LineFn& on_line) {
  // Only one carriage return is dropped, and only the one right before the line feed.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return on_line(line);
}

Result<bool> LineSplitter::Feed(std::string_view piece, const LineFn& on_line) {
  if (spent_) return TooLong(max_line_);
  while (!piece.empty()) {
    size_t nl = piece.find('\n');
    if (nl == std::string_view::npos) break;
    // The "\n" itself does not count towards the line's length.
    if (buf_.size() + nl > max_line_) {
      spent_ = true;
      return TooLong(max_line_);
    }
    bool go_on;
    if (buf_.empty()) {
      go_on = Emit(piece.substr(0, nl), on_line);  // whole inside this piece: no copy
    } else {
      buf_.append(piece.substr(0, nl));
      go_on = Emit(buf_, on_line);
      buf_.clear();
    }
    piece.remove_prefix(nl + 1);
    if (!go_on) return false;
  }
  if (buf_.size() + piece.size() > max_line_) {
    spent_ = true;
    return TooLong(max_line_);
  }
  if (!piece.empty()) {
    // The first reservation is 64 KiB, or max_line when that is smaller.
    if (buf_.capacity() < kInitialBuffer) buf_.reserve(std::min(kInitialBuffer, max_line_));
    buf_.append(piece);
  }
  return true;
}

Result<bool> LineSplitter::Finish(const LineFn& on_line) {
  if (spent_) return TooLong(max_line_);
  if (buf_.empty()) return true;
  // Moving the text out and clearing buf_ leaves the splitter empty before on_line runs.
  std::string last = std::move(buf_);
  buf_.clear();
  return Emit(last, on_line);
}

}  // namespace korvo::base
