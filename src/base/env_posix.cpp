// The POSIX Env: Linux system calls, with getdents64 for folder listings.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <thread>

#include "base/env.h"

extern char** environ;

namespace korvo::base {

namespace {

ErrorKind KindOf(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return ErrorKind::kNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return ErrorKind::kPermission;
    case EEXIST:
    case ENOTEMPTY:
      return ErrorKind::kExists;
    case ETIMEDOUT:
      return ErrorKind::kTimeout;
    case EAGAIN:
    case EBUSY:
    case EMFILE:
    case ENFILE:
    case ENOMEM:
      return ErrorKind::kUnavailable;
    case EINVAL:
    case ELOOP:
    case EISDIR:
    case ENAMETOOLONG:
      return ErrorKind::kInvalid;
    case EFBIG:
      return ErrorKind::kTooLarge;
    default:
      return ErrorKind::kIO;
  }
}

// Sys gives "what path: the system's text" with the kind of err.
Error Sys(const char* what, std::string_view path, int err) {
  std::string text(what);
  text.append(" ").append(path).append(": ").append(std::strerror(err));
  return Error(KindOf(err), std::move(text));
}
Error Sys(const char* what, std::string_view path) { return Sys(what, path, errno); }

// Fd closes its descriptor on every way out.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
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

class PosixReadableFile final : public ReadableFile {
 public:
  PosixReadableFile(int fd, uint64_t size, std::string_view path) : fd_(fd), size_(size), path_(path) {}
  uint64_t Size() const override { return size_; }
  Result<size_t> Read(char* buf, size_t n) override {
    while (true) {
      ssize_t got = ::read(fd_.get(), buf, n);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return Sys("read", path_);
    }
  }

 private:
  Fd fd_;
  uint64_t size_;
  std::string path_;
};

// OpenRegular opens path (relative to dir) for reading only when it is a regular file after
// links, so a FIFO or device that carries a source file's name can never block or flood a scan.
Result<std::unique_ptr<ReadableFile>> OpenRegular(int dir, const char* path) {
  Fd fd(::openat(dir, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return Sys("open", path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Sys("stat", path);
  if (!S_ISREG(st.st_mode)) return Error(ErrorKind::kInvalid, "read " + std::string(path) + ": not a regular file");
  // O_NONBLOCK stays set: it changes nothing for a regular file, and clearing it would cost
  // two more system calls per file read.
  return std::unique_ptr<ReadableFile>(
      std::make_unique<PosixReadableFile>(fd.release(), static_cast<uint64_t>(st.st_size), path));
}

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

FileType TypeOf(mode_t mode) {
  return S_ISREG(mode) ? FileType::kRegular : S_ISDIR(mode) ? FileType::kDirectory : S_ISLNK(mode) ? FileType::kSymlink : FileType::kOther;
}

FileType TypeOfDirent(unsigned char type) {
  switch (type) {
    case DT_REG: return FileType::kRegular;
    case DT_DIR: return FileType::kDirectory;
    case DT_LNK: return FileType::kSymlink;
    default: return FileType::kOther;
  }
}

// FdPath gives the path the kernel knows for the open descriptor fd, or nothing.
std::optional<std::string> FdPath(int fd) {
  std::string proc = "/proc/self/fd/" + std::to_string(fd);
  std::vector<char> buf(4096);
  while (true) {
    ssize_t n = ::readlink(proc.c_str(), buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

// Inside tells whether the real path real lies under the folder root (a real path too).
bool Inside(std::string_view real, std::string_view root) {
  if (root == "/") return !real.empty() && real.front() == '/';
  return real.size() > root.size() && real.compare(0, root.size(), root) == 0 && real[root.size()] == '/';
}

// Where a confined folder's links may lead: under root, or nowhere when root is unknown.
struct Confinement {
  std::optional<std::string> root;
};

// OpenLinked opens the link rel (relative to dir) when it leads to a regular file under
// confinement's root. The link is resolved once, to a descriptor that names the inode without
// opening it (O_PATH: no device or FIFO is ever opened); the check and the open are both made
// on that descriptor, so nothing can be swapped between them.
Result<std::unique_ptr<ReadableFile>> OpenLinked(int dir, const char* rel, const Confinement& confinement) {
  Fd target(::openat(dir, rel, O_PATH | O_CLOEXEC));
  if (target.get() < 0) return Sys("open", rel);
  struct stat st {};
  if (::fstat(target.get(), &st) != 0) return Sys("stat", rel);
  if (!S_ISREG(st.st_mode)) return Error(ErrorKind::kInvalid, "read " + std::string(rel) + ": not a regular file");
  std::optional<std::string> real = confinement.root ? FdPath(target.get()) : std::nullopt;
  if (!real || !Inside(*real, *confinement.root)) {
    return Error(ErrorKind::kPermission, "read " + std::string(rel) + ": a link that leads out of the scanned folder");
  }
  Fd fd(::open(("/proc/self/fd/" + std::to_string(target.get())).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return Sys("open", rel);
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return Sys("stat", rel);
  if (!S_ISREG(opened.st_mode) || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev) {
    return Error(ErrorKind::kInvalid, "read " + std::string(rel) + ": not a regular file");
  }
  // O_NONBLOCK stays set (see OpenRegular).
  return std::unique_ptr<ReadableFile>(
      std::make_unique<PosixReadableFile>(fd.release(), static_cast<uint64_t>(opened.st_size), rel));
}

// OpenConfined opens rel without following a final link, as OpenRegular; a link goes to
// OpenLinked. A regular file costs what OpenRegular costs.
Result<std::unique_ptr<ReadableFile>> OpenConfined(int dir, const char* rel, const Confinement& confinement) {
  Fd fd(::openat(dir, rel, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) {
    if (errno == ELOOP) return OpenLinked(dir, rel, confinement);
    return Sys("open", rel);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Sys("stat", rel);
  if (!S_ISREG(st.st_mode)) return Error(ErrorKind::kInvalid, "read " + std::string(rel) + ": not a regular file");
  // O_NONBLOCK stays set (see OpenRegular).
  return std::unique_ptr<ReadableFile>(
      std::make_unique<PosixReadableFile>(fd.release(), static_cast<uint64_t>(st.st_size), rel));
}

// ListFd gives the entries of the open folder fd from its current reading position on.
bool ListFd(int fd, std::vector<DirEntry>& out) {
  // getdents64 straight on fd: a directory stream would take the descriptor (or a copy of it).
  struct Record {
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
  };
  alignas(8) char buf[32768];
  while (true) {
    long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    for (long at = 0; at < n;) {
      const auto* e = reinterpret_cast<const Record*>(buf + at);
      at += e->reclen;
      std::string_view name = e->name;
      if (name == "." || name == "..") continue;
      FileType type = TypeOfDirent(e->type);
      if (e->type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(fd, e->name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = TypeOf(st.st_mode);
      }
      out.push_back({std::string(name), type == FileType::kDirectory, type});
    }
  }
  return true;
}

class PosixDir final : public Dir {
 public:
  explicit PosixDir(int fd, std::shared_ptr<const Confinement> confinement = nullptr)
      : fd_(fd), confinement_(std::move(confinement)) {}

  Status List(std::vector<DirEntry>& out) override {
    out.clear();
    if (!ListFd(fd_.get(), out)) {
      int err = errno;
      out.clear();
      return Sys("list", "folder", err);
    }
    std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return Status::Ok();
  }
  Result<std::unique_ptr<Dir>> OpenDir(const std::string& name) override {
    int fd = ::openat(fd_.get(), name.c_str(), kDirFlags | O_NOFOLLOW);
    if (fd < 0) return Sys("open", name);
    return std::unique_ptr<Dir>(std::make_unique<PosixDir>(fd, confinement_));
  }
  Result<std::unique_ptr<ReadableFile>> OpenFile(const std::string& rel) override {
    if (confinement_) return OpenConfined(fd_.get(), rel.c_str(), *confinement_);
    return OpenRegular(fd_.get(), rel.c_str());
  }
  Result<std::unique_ptr<Dir>> Duplicate() override {
    int fd = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return Sys("duplicate", "folder");
    return std::unique_ptr<Dir>(std::make_unique<PosixDir>(fd, confinement_));
  }
  void Confine() override {
    auto c = std::make_shared<Confinement>();
    c->root = FdPath(fd_.get());
    // A folder that was removed meanwhile has no real path any more.
    if (c->root && (c->root->empty() || c->root->front() != '/')) c->root.reset();
    confinement_ = std::move(c);
  }

 private:
  Fd fd_;
  std::shared_ptr<const Confinement> confinement_;  // null: links are followed anywhere
};

class PosixWritableFile final : public WritableFile {
 public:
  PosixWritableFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixWritableFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  Result<size_t> Write(std::string_view data) override {
    if (fd_ < 0) return Closed("write");
    while (true) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return Sys("write", path_);
    }
  }
  Status Sync() override {
    if (fd_ < 0) return Closed("sync");
    if (::fsync(fd_) != 0) return Sys("sync", path_);
    return Status::Ok();
  }
  Status Close() override {
    if (fd_ < 0) return Closed("close");
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return Sys("close", path_);
    return Status::Ok();
  }

 private:
  Error Closed(const char* what) const { return Error(ErrorKind::kInvalid, std::string(what) + " " + path_ + ": closed"); }
  int fd_;
  std::string path_;
};

class PosixFileLock final : public FileLock {
 public:
  explicit PosixFileLock(int fd) : fd_(fd) {}
  ~PosixFileLock() override { ::flock(fd_.get(), LOCK_UN); }

 private:
  Fd fd_;
};

// RemoveAt removes name inside dir and, for a folder, everything under it, never following a
// link. The first failure is given; the rest is still tried.
Status RemoveAt(int dir, const std::string& name, const std::string& shown) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Status::Ok();
    return Sys("stat", shown);
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) return Sys("remove", shown);
    return Status::Ok();
  }
  Status first;
  {
    Fd fd(::openat(dir, name.c_str(), kDirFlags | O_NOFOLLOW));
    if (fd.get() < 0) return Sys("open", shown);
    std::vector<DirEntry> children;
    if (!ListFd(fd.get(), children)) return Sys("list", shown);
    for (const DirEntry& c : children) {
      Status st = RemoveAt(fd.get(), c.name, shown + "/" + c.name);
      if (!st.ok() && first.ok()) first = st;
    }
  }
  if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && first.ok()) first = Sys("remove", shown);
  return first;
}

// SpawnSetup holds what posix_spawn needs and frees it on every way out.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // flags: POSIX_SPAWN_SETPGROUP or POSIX_SPAWN_SETSID; signals start unblocked and SIGPIPE at
  // its default, whatever this process does with them.
  void Attributes(short flags) {
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setsigmask(&attr_, &none);
    ::posix_spawnattr_setsigdefault(&attr_, &defaults);
    if (flags & POSIX_SPAWN_SETPGROUP) ::posix_spawnattr_setpgroup(&attr_, 0);
    ::posix_spawnattr_setflags(&attr_, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  }
  posix_spawn_file_actions_t* actions() { return &actions_; }

  Result<pid_t> Spawn(const std::vector<std::string>& args) {
    if (args.empty() || args[0].empty()) return Error(ErrorKind::kInvalid, "start: no program given");
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const char* prog = args[0].c_str();
    int rc = args[0].find('/') == std::string::npos ? ::posix_spawnp(&pid, prog, &actions_, &attr_, argv.data(), environ)
                                                    : ::posix_spawn(&pid, prog, &actions_, &attr_, argv.data(), environ);
    if (rc != 0) return Sys("start", args[0], rc);
    return pid;
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

int WaitStatus(int wstatus) { return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1; }

class PosixEnv final : public Env {
 public:
  Result<FileInfo> Stat(const std::string& path, bool follow_link) override {
    struct stat st {};
    int rc = follow_link ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) return Sys("stat", path);
    FileInfo info;
    info.type = TypeOf(st.st_mode);
    info.size = static_cast<uint64_t>(st.st_size);
    info.mode = st.st_mode & 07777;
    info.device = static_cast<uint64_t>(st.st_dev);
    info.inode = static_cast<uint64_t>(st.st_ino);
    return info;
  }

  Result<std::unique_ptr<Dir>> OpenDir(const std::string& path, bool follow_link) override {
    int fd = ::open(path.c_str(), kDirFlags | (follow_link ? 0 : O_NOFOLLOW));
    if (fd < 0) return Sys("open", path);
    return std::unique_ptr<Dir>(std::make_unique<PosixDir>(fd));
  }

  Result<std::unique_ptr<ReadableFile>> OpenFile(const std::string& path) override {
    return OpenRegular(AT_FDCWD, path.c_str());
  }

  Result<std::unique_ptr<WritableFile>> NewWritableFile(const std::string& path, mode_t mode, bool exclusive) override {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC), mode);
    if (fd < 0) return Sys(exclusive ? "create" : "open", path);
    // The bits asked for, not what the umask left of them, and an existing file's replaced; a
    // device written to (-o /dev/null) keeps its own.
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    const char* failed = "stat";
    if (ok && S_ISREG(st.st_mode) && (st.st_mode & 07777) != mode) {
      ok = ::fchmod(fd, mode) == 0;
      failed = "chmod";
    }
    if (!ok) {
      Error e = Sys(failed, path);
      ::close(fd);
      if (exclusive) ::unlink(path.c_str());  // made here: nobody else's file
      return e;
    }
    return std::unique_ptr<WritableFile>(std::make_unique<PosixWritableFile>(fd, path));
  }

  Result<std::unique_ptr<WritableFile>> OpenStream(const std::string& path) override {
    // Without O_NONBLOCK, opening a FIFO for writing waits for a reader, forever if none comes.
    Fd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
      if (errno == ENXIO) return Error(ErrorKind::kUnavailable, "open " + path + ": nothing reads from it");
      return Sys("open", path);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Sys("stat", path);
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
      return Error(ErrorKind::kInvalid, "open " + path + ": not a device, FIFO or socket");
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return std::unique_ptr<WritableFile>(std::make_unique<PosixWritableFile>(fd.release(), path));
  }

  Status RenameFile(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return Sys("rename", from);
    return Status::Ok();
  }

  Status ExchangeFiles(const std::string& a, const std::string& b) override {
#if defined(__linux__) && defined(SYS_renameat2)
    constexpr unsigned kExchange = 2;  // RENAME_EXCHANGE
    if (::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), kExchange) != 0) return Sys("exchange", a);
    return Status::Ok();
#else
    return Error(ErrorKind::kInvalid, "exchange " + a + ": not supported here");
#endif
  }

  Status RemoveFile(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return Sys("remove", path);
    return Status::Ok();
  }

  Status SyncDir(const std::string& path) override {
    Fd fd(::open(path.c_str(), kDirFlags));
    if (fd.get() < 0) return Sys("open", path);
    // File systems that cannot sync a folder say so; their renames are as durable as they get.
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP) return Sys("sync", path);
    return Status::Ok();
  }

  Status CreateDirs(const std::string& path, mode_t mode) override {
    if (path.empty()) return Error(ErrorKind::kInvalid, "mkdir: empty path");
    for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
      std::string part = path.substr(0, at);
      if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return Sys("mkdir", part);
      if (at == std::string::npos) break;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Sys("mkdir", path);
    if (!S_ISDIR(st.st_mode)) return Sys("mkdir", path, EEXIST);
    return Status::Ok();
  }

  Status RemoveAll(const std::string& path) override {
    if (path.empty()) return Error(ErrorKind::kInvalid, "remove: empty path");
    return RemoveAt(AT_FDCWD, path, path);
  }

  Result<std::string> MakeTempDir(const std::string& pattern) override {
    if (pattern.find('/') != std::string::npos) {
      return Error(ErrorKind::kInvalid, "mkdir temp " + pattern + ": the pattern holds a path separator");
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    if (base.size() > 1 && base.back() == '/') base.pop_back();
    size_t star = pattern.rfind('*');
    for (int attempt = 0; attempt < 100; ++attempt) {
      unsigned char bytes[6];
      KORVO_RETURN_IF_ERROR(RandomBytes(bytes, sizeof bytes));
      std::string part;
      for (unsigned char b : bytes) {
        part += "0123456789abcdef"[b >> 4];
        part += "0123456789abcdef"[b & 15];
      }
      std::string name = star == std::string::npos ? pattern + part
                                                    : pattern.substr(0, star) + part + pattern.substr(star + 1);
      std::string path = base + "/" + name;
      if (::mkdir(path.c_str(), 0700) == 0) return path;
      if (errno != EEXIST) return Sys("mkdir", path);
    }
    return Error(ErrorKind::kExists, "mkdir temp " + base + "/" + pattern + ": no free name");
  }

  Result<std::unique_ptr<FileLock>> LockFile(const std::string& path, std::chrono::milliseconds timeout) override {
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (fd.get() < 0) return Sys("open", path);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return Sys("lock", path);
      auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) {
        return Error(ErrorKind::kTimeout, "lock " + path + ": still held elsewhere after " +
                                              std::to_string(timeout.count()) + " ms");
      }
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(10)));
    }
    return std::unique_ptr<FileLock>(std::make_unique<PosixFileLock>(fd.release()));
  }

  uint64_t MaxOpenFiles() override {
    struct rlimit lim {};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return 0;
    return static_cast<uint64_t>(lim.rlim_cur);
  }

  std::string HomeDir() override {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
      return found->pw_dir;
    }
    return "";
  }

  Result<std::string> CurrentDir() override {
    std::vector<char> buf(4096);
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
      if (errno != ERANGE) return Sys("getcwd", ".");
      buf.resize(buf.size() * 2);
    }
    return std::string(buf.data());
  }

  Result<std::string> ExecutablePath() override {
    std::vector<char> buf(4096);
    while (true) {
      ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
      if (n < 0) return Sys("readlink", "/proc/self/exe");
      if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
      buf.resize(buf.size() * 2);
    }
  }

  TimePoint Now() override { return std::chrono::system_clock::now(); }

  int UtcOffset(TimePoint t) override {
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    if (::localtime_r(&secs, &tm) == nullptr) return 0;
    return static_cast<int>(tm.tm_gmtoff);
  }

  Status RandomBytes(void* out, size_t n) override {
    auto* p = static_cast<unsigned char*>(out);
    while (n > 0) {
      ssize_t got = ::getrandom(p, n, 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        return Error(KindOf(errno), std::string("random bytes: ") + std::strerror(errno));
      }
      p += got;
      n -= static_cast<size_t>(got);
    }
    return Status::Ok();
  }

  std::optional<std::string> Getenv(const std::string& name) override {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  }

  Result<Exit> Run(const Command& cmd) override {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return Error(KindOf(errno), std::string("pipe: ") + std::strerror(errno));
    Fd out(fds[0]);
    Fd in(fds[1]);
    SpawnSetup setup;
    setup.Attributes(POSIX_SPAWN_SETPGROUP);
    ::posix_spawn_file_actions_addopen(setup.actions(), 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(setup.actions(), in.get(), 1);
    ::posix_spawn_file_actions_adddup2(setup.actions(), in.get(), 2);
    auto spawned = setup.Spawn(cmd.args);
    if (!spawned.ok()) return spawned.error();
    const pid_t pid = *spawned;
    ::close(in.release());  // the child's copies are the only writers now

    // A pidfd wakes the wait when the child ends even while something it started still holds
    // the output open; without one (old kernels) the wait looks every 20 ms.
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    Exit result;
    const bool limited = cmd.timeout.count() > 0;
    const auto deadline = std::chrono::steady_clock::now() + cmd.timeout;
    bool reading = true;
    int wstatus = 0;
    char buf[65536];
    auto take = [&](size_t n) {
      size_t room = cmd.max_output > result.output.size() ? cmd.max_output - result.output.size() : 0;
      result.output.append(buf, std::min(n, room));
    };
    while (true) {
      pid_t w = ::waitpid(pid, &wstatus, WNOHANG);
      if (w == pid) break;
      int wait_ms = -1;
      if (limited) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
          ::kill(-pid, SIGKILL);
          while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
          }
          result.timed_out = true;
          result.status = -1;
          return result;
        }
        wait_ms = static_cast<int>(std::min<int64_t>(left.count(), 1 << 30));
      }
      if (pidfd.get() < 0 && (wait_ms < 0 || wait_ms > 20)) wait_ms = 20;
      struct pollfd pfd[2];
      nfds_t n = 0;
      if (reading) pfd[n++] = {out.get(), POLLIN, 0};
      if (pidfd.get() >= 0) pfd[n++] = {pidfd.get(), POLLIN, 0};
      int rc = ::poll(n > 0 ? pfd : nullptr, n, wait_ms);
      if (rc < 0 && errno != EINTR) return Sys("poll", args0(cmd));
      if (rc > 0 && reading && pfd[0].revents != 0) {
        ssize_t got = ::read(out.get(), buf, sizeof buf);
        if (got > 0) {
          take(static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
          reading = false;
        }
      }
    }
    // The child has ended: what it wrote is in the pipe; whatever it left running may keep the
    // pipe open, so read only what is there.
    ::fcntl(out.get(), F_SETFL, ::fcntl(out.get(), F_GETFL) | O_NONBLOCK);
    while (reading) {
      ssize_t got = ::read(out.get(), buf, sizeof buf);
      if (got > 0) {
        take(static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        reading = false;
      }
    }
    result.status = WaitStatus(wstatus);
    return result;
  }

  Status Start(const std::vector<std::string>& args) override {
    SpawnSetup setup;
    setup.Attributes(POSIX_SPAWN_SETSID);
    for (int fd : {0, 1, 2}) ::posix_spawn_file_actions_addopen(setup.actions(), fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    auto spawned = setup.Spawn(args);
    if (!spawned.ok()) return spawned.error();
    const pid_t pid = *spawned;
    // Someone must collect its exit status, or it stays a zombie until this process ends.
    try {
      std::thread([pid] {
        int st = 0;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    } catch (...) {
      // No thread to spare: the child is collected when this process ends.
    }
    return Status::Ok();
  }

  Status Exec(const std::vector<std::string>& args) override {
    if (args.empty()) return Error(ErrorKind::kInvalid, "exec: no program");
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(args[0].c_str(), argv.data());
    const int err = errno;
    return Error(err == ENOENT ? ErrorKind::kNotFound : ErrorKind::kOther,
                 "exec " + args[0] + ": " + std::strerror(err));
  }

 private:
  static const std::string& args0(const Command& cmd) { return cmd.args[0]; }
};

}  // namespace

Env& Env::Default() {
  static Env* env = new PosixEnv;  // never destroyed: usable until the very end of the process
  return *env;
}

}  // namespace korvo::base
