#include "base/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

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
Result<int> OpenRegular(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Errno("open", path);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error("read " + path + ": not a regular file");
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

Result<std::string> ReadFileMax(const std::string& path, size_t max_bytes) {
  auto opened = OpenRegular(path);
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
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > max_line) break;
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

Result<Lines> ReadLines(const std::string& path) {
  auto opened = OpenRegular(path);
  if (!opened.ok()) return opened.error();
  Fd fd(*opened);
  Lines out;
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
  out.lines = SplitLines(out.data);
  return out;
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
