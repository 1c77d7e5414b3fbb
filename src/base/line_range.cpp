#include "base/line_range.h"

#include <cstring>
#include <limits>

#include "base/file.h"

namespace korvo::base {

namespace {

// The next line feed in [p, end), or nullptr (also for an empty range, where p may be null).
const char* NextLineFeed(const char* p, const char* end) {
  if (p == end) return nullptr;
  return static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
}

}  // namespace

std::string LineRange(std::string_view text, long start, long n) {
  if (start < 1) start = 1;
  if (n < 1) return {};
  const char* p = text.data();
  const char* const end = p + text.size();
  // The start of line `start`: one line feed passed per line before it. A text ending in a
  // line feed has one more (empty) line after it.
  for (long i = 1; i < start; ++i) {
    const char* nl = NextLineFeed(p, end);
    if (nl == nullptr) return {};
    p = nl + 1;
  }
  const char* q = p;
  for (long i = 0; i < n; ++i) {
    const char* nl = NextLineFeed(q, end);
    if (nl == nullptr) {
      q = end;
      break;
    }
    q = i + 1 < n ? nl + 1 : nl;
  }
  return std::string(p, static_cast<size_t>(q - p));
}

std::string ReadLineRange(const std::string& path, long start, long n) {
  if (n < 1) return {};
  Result<std::string> text = ReadFileMax(path, std::numeric_limits<size_t>::max());
  if (!text.ok()) return {};
  return LineRange(*text, start, n);
}

}  // namespace korvo::base
