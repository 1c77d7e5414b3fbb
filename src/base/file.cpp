#include "base/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvo::base {

namespace {

// Fd closes its descriptor on every way out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

Error Errno(const std::string& what, const std::string& path) {
  return Error(what + " " + path + ": " + std::strerror(errno));
}

// OpenRegular opens path for reading only when it is a regular file (after links), so a FIFO
// or device that happens to carry a source file's name can never block or flood a scan.
Result<int> OpenRegular(const char* path, int dir = AT_FDCWD) {
  int fd = ::openat(dir, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Errno("open", path);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error("read " + std::string(path) + ": not a regular file");
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

Result<std::string> ReadFileMax(const std::string& path, size_t max_bytes) {
  auto opened = OpenRegular(path.c_str());
  if (!opened.ok()) return opened.error();
  Fd fd(*opened);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Errno("stat", path);
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return Error("read " + path + ": too large");
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errno("read", path);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > max_bytes) return Error("read " + path + ": too large");
  }
  return out;
}

std::vector<std::string_view> SplitLines(std::string_view text, size_t max_line) {
  std::vector<std::string_view> out;
  SplitLinesInto(text, max_line, out);
  return out;
}

void SplitLinesInto(std::string_view text, size_t max_line, std::vector<std::string_view>& out) {
  out.clear();
  const char* start = text.data();
  const char* const end = start + text.size();
  // Ends the line [start, nl) and gives false when it is too long (nothing after it is used).
  auto line_to = [&](const char* nl) {
    const char* e = nl;
    if (e > start && e[-1] == '\r') --e;
    if (static_cast<size_t>(e - start) > max_line) return false;
    out.emplace_back(start, static_cast<size_t>(e - start));
    start = nl + 1;
    return true;
  };
  const char* q = start;
#if defined(__SSE2__)
  // Sixteen bytes per compare, line feeds of 64 bytes gathered in one mask: source lines are
  // short, so a call or a mispredicted loop exit per line would cost more than the line.
  const __m128i lf = _mm_set1_epi8('\n');
  auto block = [&](const char* at) {
    return static_cast<uint64_t>(static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), lf))));
  };
  for (; end - q >= 64; q += 64) {
    uint64_t mask = block(q) | block(q + 16) << 16 | block(q + 32) << 32 | block(q + 48) << 48;
    if (out.capacity() - out.size() < 64) out.reserve(std::max(out.size() + 64, out.capacity() * 2));
    for (; mask != 0; mask &= mask - 1) {
      if (!line_to(q + __builtin_ctzll(mask))) return;
    }
  }
#endif
  for (; q < end; ++q) {
    if (*q == '\n' && !line_to(q)) return;
  }
  if (start < end) {
    const char* e = end;
    if (e[-1] == '\r') --e;
    if (static_cast<size_t>(e - start) <= max_line) out.emplace_back(start, static_cast<size_t>(e - start));
  }
}

size_t LineFrom(const std::vector<std::string_view>& lines, size_t from, const char* p) {
  size_t lo = from, hi = from + 1, step = 1;
  while (hi < lines.size() && lines[hi].data() <= p) {
    lo = hi;
    hi = lo + step;
    step *= 2;
  }
  hi = std::min(hi, lines.size());
  // lines[lo] begins at or before p; lines[hi], if any, after it.
  auto it = std::upper_bound(lines.begin() + static_cast<std::ptrdiff_t>(lo) + 1,
                             lines.begin() + static_cast<std::ptrdiff_t>(hi), p,
                             [](const char* x, std::string_view l) { return x < l.data(); });
  return static_cast<size_t>(it - lines.begin()) - 1;
}

Result<Lines> ReadLines(const std::string& path) {
  Lines out;
  if (Status st = ReadLinesInto(path, out); !st.ok()) return st.error();
  return out;
}

Status ReadLinesInto(const std::string& path, Lines& out) { return ReadLinesAt(AT_FDCWD, path.c_str(), out); }

Status ReadLinesAt(int dir, const char* path, Lines& out) {
  out.data.clear();
  out.lines.clear();
  auto opened = OpenRegular(path, dir);
  if (!opened.ok()) return opened.error();
  Fd fd(*opened);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Errno("stat", path);
  // Ordinary files are read in one go into a buffer of their size. Past this size the file is
  // read in chunks so that a giant line stops the reading early.
  constexpr size_t kWholeRead = 8 << 20;
  auto size = static_cast<size_t>(st.st_size);
  // Past the small-string size, so the text is on the heap and survives moves of out.
  out.data.reserve(std::max<size_t>(size + 1, 64));
  bool whole = size <= kWholeRead;
  size_t chunk = whole ? size + 1 : size_t{1} << 20;  // +1 sees growth since fstat
  size_t line_start = 0;  // start of the line not yet ended by a line feed
  while (true) {
    size_t old = out.data.size();
    out.data.resize(old + chunk);
    ssize_t n = ::read(fd.get(), out.data.data() + old, chunk);
    if (n < 0) {
      out.data.resize(old);
      if (errno == EINTR) continue;
      break;  // keep what was read
    }
    out.data.resize(old + static_cast<size_t>(n));
    if (n == 0) break;
    // A regular file that gives less than asked has ended: no second call to learn it.
    if (whole && static_cast<size_t>(n) < chunk) break;
    if (whole && out.data.size() <= size) {
      chunk = size + 1 - out.data.size();
      continue;
    }
    whole = false;
    chunk = size_t{1} << 20;
    size_t nl = out.data.rfind('\n');
    if (nl != std::string::npos && nl + 1 > line_start) line_start = nl + 1;
    // The open line is too long even without its carriage return: nothing after it is used.
    if (out.data.size() - line_start > kMaxLineBytes + 1) {
      out.data.resize(line_start);
      break;
    }
  }
  SplitLinesInto(out.data, kMaxLineBytes, out.lines);
  return Status::Ok();
}

FileWriter::FileWriter(const std::string& path, mode_t mode) : path_(path), mode_(mode) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd_ < 0) error_ = Errno("open", path).message();
}

FileWriter::~FileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

void FileWriter::Write(std::string_view data) {
  if (!error_.empty()) return;
  buf_.append(data);
  if (buf_.size() >= (size_t{1} << 20)) Drain();
}

void FileWriter::Drain() {
  size_t done = 0;
  while (error_.empty() && done < buf_.size()) {
    ssize_t n = ::write(fd_, buf_.data() + done, buf_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = Errno("write", path_).message();
      break;
    }
    done += static_cast<size_t>(n);
  }
  buf_.clear();
}

Status FileWriter::Close() {
  if (error_.empty()) Drain();
  if (fd_ >= 0) {
    if (error_.empty() && ::fchmod(fd_, mode_) != 0) error_ = Errno("chmod", path_).message();
    if (::close(fd_) != 0 && error_.empty()) error_ = Errno("close", path_).message();
    fd_ = -1;
  }
  if (!error_.empty()) return Error(error_);
  return Status::Ok();
}

bool IsDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Status WriteFile(const std::string& path, std::string_view data, mode_t mode) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.get() < 0) return Errno("open", path);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errno("write", path);
    }
    done += static_cast<size_t>(n);
  }
  if (::fchmod(fd.get(), mode) != 0) return Errno("chmod", path);
  if (::close(fd.release()) != 0) return Errno("close", path);
  return Status::Ok();
}

Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  std::random_device rd;
  std::string tmp = path + ".tmp-" + std::to_string(rd());
  {
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.get() < 0) return Errno("create", tmp);
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        Error e = Errno("write", tmp);
        ::unlink(tmp.c_str());
        return e;
      }
      done += static_cast<size_t>(n);
    }
    if (::fchmod(fd.get(), mode) != 0 || ::fsync(fd.get()) != 0) {
      Error e = Errno("sync", tmp);
      ::unlink(tmp.c_str());
      return e;
    }
    if (::close(fd.release()) != 0) {
      Error e = Errno("close", tmp);
      ::unlink(tmp.c_str());
      return e;
    }
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    Error e = Errno("rename", tmp);
    ::unlink(tmp.c_str());
    return e;
  }
  return Status::Ok();
}

}  // namespace korvo::base
