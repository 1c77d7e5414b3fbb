// Cutting a byte stream into lines as its pieces arrive (streamed answers: one JSON document
// per line, or server-sent events).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace korvo::base {

// LineSplitter hands over each line of a stream fed to it piece by piece. A line ends at "\n";
// a "\r" right before it is dropped. The text of an unfinished line is kept in a buffer that
// starts at 64 KiB and grows up to max_line bytes; a longer line is an error. One stream per
// splitter, used from one thread at a time.
class LineSplitter {
 public:
  using LineFn = std::function<bool(std::string_view line)>;

  static constexpr size_t kInitialBuffer = 64u << 10;
  static constexpr size_t kDefaultMaxLine = 1u << 20;

  explicit LineSplitter(size_t max_line = kDefaultMaxLine);

  // Feed calls on_line for every line piece completes, in order; the view lasts for the call.
  // Gives true to go on, false once on_line has asked to stop (the rest of piece is dropped),
  // or an error when a line grows beyond max_line (the splitter is then spent).
  Result<bool> Feed(std::string_view piece, const LineFn& on_line);

  // Finish hands over the last line when the stream ended without a final "\n"; gives what
  // Feed gives. The splitter is empty afterwards.
  Result<bool> Finish(const LineFn& on_line);

  // Pending is the number of bytes of the unfinished line.
  size_t Pending() const { return buf_.size(); }

 private:
  bool Emit(std::string_view line, const LineFn& on_line);

  size_t max_line_;
  std::string buf_;
  bool spent_ = false;
};

}  // namespace korvo::base
