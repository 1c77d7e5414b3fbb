// The operating system behind one interface: folders and files, places, the clock, random
// bytes, the environment and child processes. Env::Default() is the real system; a test passes
// its own Env (an EnvWrapper over the default that fails a chosen call or has a set clock).
//
// Every handle closes what it holds when it is destroyed. An Env may be used from several
// threads at once; a handle by one thread at a time, except a Dir's opening calls (OpenDir,
// OpenFile, Duplicate), which may run on several. Nothing here touches the network; operations
// block on the local file system only, except where a time limit is named.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace korvo::base {

enum class FileType { kRegular, kDirectory, kSymlink, kOther };

struct FileInfo {
  FileType type = FileType::kOther;
  uint64_t size = 0;
  mode_t mode = 0;  // permission bits
  uint64_t device = 0, inode = 0;  // which file it is: equal for two paths to one file
};

// One entry of a folder.
struct DirEntry {
  std::string name;
  bool is_dir = false;  // a folder itself; a symbolic link, even to a folder, is not one
  FileType type = FileType::kOther;  // what the entry itself is (a link is kSymlink)
};

// A regular file open for reading from its start.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Size is the file's size when it was opened (it may grow or shrink while read).
  virtual uint64_t Size() const = 0;
  // Read reads at most n bytes at the current position into buf; 0 at the end of the file.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
};

// A file open for writing. Destroying it without Close closes it and ignores any error.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Write writes a first part of data (one system call: perhaps less than all, at least one
  // byte when data is not empty) and gives how many bytes; WriteAll (file.h) loops over it.
  virtual Result<size_t> Write(std::string_view data) = 0;
  // Sync returns once what was written is on the storage device.
  virtual Status Sync() = 0;
  // Close closes the file; later calls fail.
  virtual Status Close() = 0;
};

// A folder held open: its entries are listed and what it holds is opened without the whole
// path being resolved again.
class Dir {
 public:
  virtual ~Dir() = default;
  // List gives the entries, "." and ".." left out, in ascending byte order of names. Reading
  // starts at the first entry: call it once per handle. An error when the folder cannot be
  // read to its end (out is then empty).
  virtual Status List(std::vector<DirEntry>& out) = 0;
  // OpenDir opens the folder name inside this one; a symbolic link is refused.
  virtual Result<std::unique_ptr<Dir>> OpenDir(const std::string& name) = 0;
  // OpenFile opens rel, a path relative to this folder (links followed), when it is a regular
  // file; FIFOs, devices and folders are refused (kInvalid) without blocking. On a confined
  // handle a final symbolic link is followed only to a regular file inside the confining
  // folder; one that leads elsewhere is refused (kPermission) and its target never opened.
  virtual Result<std::unique_ptr<ReadableFile>> OpenFile(const std::string& rel) = 0;
  // Duplicate gives a second handle on the same folder that outlives this one (it shares List's
  // reading position: list from the handle OpenDir gave). It keeps the confinement.
  virtual Result<std::unique_ptr<Dir>> Duplicate() = 0;
  // Confine confines this handle, and every handle opened or duplicated from it, to this
  // folder as it lies on disk now (its real path): see OpenFile. When the real path cannot be
  // learnt, no link is followed at all.
  virtual void Confine() = 0;
};

// An exclusive lock held on a lock file until the object is destroyed.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

// A child process to run: no shell is involved.
struct Command {
  std::vector<std::string> args;         // args[0]: a program path, or a name looked up on PATH
  std::chrono::milliseconds timeout{0};  // 0: no limit
  size_t max_output = size_t{1} << 20;   // output bytes kept; the rest is read and dropped
};

struct Exit {
  bool timed_out = false;  // the limit ran out and the child's whole process group was killed
  int status = -1;         // the exit status; -1 when a signal ended it
  std::string output;      // standard output and standard error as the child wrote them
};

// A moment on the calendar of a zone.
struct CivilTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int offset = 0;  // seconds east of UTC
};

class Env {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  virtual ~Env() = default;
  // Default is the real operating system (POSIX), alive until the process ends.
  static Env& Default();

  // Stat describes path; a final symbolic link is followed unless follow_link is false.
  virtual Result<FileInfo> Stat(const std::string& path, bool follow_link) = 0;
  // OpenDir opens the folder at path; a final symbolic link is followed unless follow_link is
  // false (then refused).
  virtual Result<std::unique_ptr<Dir>> OpenDir(const std::string& path, bool follow_link) = 0;
  // OpenFile opens path (links followed) when it is a regular file; anything else is refused
  // (kInvalid) without blocking.
  virtual Result<std::unique_ptr<ReadableFile>> OpenFile(const std::string& path) = 0;
  // NewWritableFile creates path, or with exclusive false empties an existing file, and gives a
  // regular file exactly the permission bits mode, whatever the umask (a device keeps its own).
  // With exclusive an existing path is kExists.
  virtual Result<std::unique_ptr<WritableFile>> NewWritableFile(const std::string& path, mode_t mode,
                                                                bool exclusive) = 0;
  // OpenStream opens path (links followed) for writing when it is a device, a FIFO or a
  // socket, without creating or emptying anything and without waiting for a FIFO's reader (a
  // FIFO nobody reads is kUnavailable); a regular file or a folder is refused (kInvalid).
  virtual Result<std::unique_ptr<WritableFile>> OpenStream(const std::string& path) = 0;
  // RenameFile moves from over to in one step: a reader sees the old file or the new one. What
  // stands at to is replaced itself (a link, not its target).
  virtual Status RenameFile(const std::string& from, const std::string& to) = 0;
  // ExchangeFiles swaps what a and b name, in one step: a reader of either sees one entry or
  // the other, never none. Both must exist; it fails where the system or the file system
  // cannot swap (kInvalid, among others), and a caller then renames instead.
  virtual Status ExchangeFiles(const std::string& a, const std::string& b) = 0;
  virtual Status RemoveFile(const std::string& path) = 0;
  // SyncDir makes the folder's entries (a rename into it) durable.
  virtual Status SyncDir(const std::string& path) = 0;
  // CreateDirs makes path and its missing parents with mode; an existing folder is no error.
  virtual Status CreateDirs(const std::string& path, mode_t mode) = 0;
  // RemoveAll removes path and everything under it, never following a symbolic link; a
  // missing path is no error.
  virtual Status RemoveAll(const std::string& path) = 0;
  // MakeTempDir creates a fresh folder (mode 0700) in the system's temporary folder, named
  // after pattern with its last "*" replaced by a random part (appended without one), and
  // gives its path. The caller removes it.
  virtual Result<std::string> MakeTempDir(const std::string& pattern) = 0;
  // LockFile takes an exclusive advisory lock on path (created when missing), waiting at most
  // timeout for another holder to let go (kTimeout). Blocks up to timeout.
  virtual Result<std::unique_ptr<FileLock>> LockFile(const std::string& path, std::chrono::milliseconds timeout) = 0;
  // MaxOpenFiles is how many files and folders the process may hold open; 0 when unlimited.
  virtual uint64_t MaxOpenFiles() = 0;

  // HomeDir is the user's home folder; empty when none is known.
  virtual std::string HomeDir() = 0;
  virtual Result<std::string> CurrentDir() = 0;
  // ExecutablePath is the absolute path of the running program file.
  virtual Result<std::string> ExecutablePath() = 0;

  virtual TimePoint Now() = 0;
  // UtcOffset is the local zone's offset from UTC at t, in seconds east.
  virtual int UtcOffset(TimePoint t) = 0;

  // RandomBytes fills out with n bytes from the system's cryptographic source.
  virtual Status RandomBytes(void* out, size_t n) = 0;

  // Getenv gives the environment variable's value, or nothing when it is not set.
  virtual std::optional<std::string> Getenv(const std::string& name) = 0;

  // Run starts the command in a process group of its own, collects its combined output and
  // waits for it to end or for the time limit, when the whole group is killed. An error only
  // when it cannot be started (a missing program is kNotFound). Blocks up to the limit.
  virtual Result<Exit> Run(const Command& cmd) = 0;
  // Start starts args in a session of its own, its standard streams on /dev/null, and returns
  // without waiting; an error only when it cannot be started.
  virtual Status Start(const std::vector<std::string>& args) = 0;
  // Exec replaces the running program with args[0] (a path), given args, in this same process:
  // its identity, environment and open standard streams go on. Returns only on failure.
  virtual Status Exec(const std::vector<std::string>& args) = 0;
};

// EnvWrapper hands every call to another Env; a test overrides only what it changes.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env& target) : target_(target) {}
  Env& target() const { return target_; }

  Result<FileInfo> Stat(const std::string& path, bool follow_link) override { return target_.Stat(path, follow_link); }
  Result<std::unique_ptr<Dir>> OpenDir(const std::string& path, bool follow_link) override {
    return target_.OpenDir(path, follow_link);
  }
  Result<std::unique_ptr<ReadableFile>> OpenFile(const std::string& path) override { return target_.OpenFile(path); }
  Result<std::unique_ptr<WritableFile>> NewWritableFile(const std::string& path, mode_t mode, bool exclusive) override {
    return target_.NewWritableFile(path, mode, exclusive);
  }
  Result<std::unique_ptr<WritableFile>> OpenStream(const std::string& path) override { return target_.OpenStream(path); }
  Status RenameFile(const std::string& from, const std::string& to) override { return target_.RenameFile(from, to); }
  Status ExchangeFiles(const std::string& a, const std::string& b) override { return target_.ExchangeFiles(a, b); }
  Status RemoveFile(const std::string& path) override { return target_.RemoveFile(path); }
  Status SyncDir(const std::string& path) override { return target_.SyncDir(path); }
  Status CreateDirs(const std::string& path, mode_t mode) override { return target_.CreateDirs(path, mode); }
  Status RemoveAll(const std::string& path) override { return target_.RemoveAll(path); }
  Result<std::string> MakeTempDir(const std::string& pattern) override { return target_.MakeTempDir(pattern); }
  Result<std::unique_ptr<FileLock>> LockFile(const std::string& path, std::chrono::milliseconds timeout) override {
    return target_.LockFile(path, timeout);
  }
  uint64_t MaxOpenFiles() override { return target_.MaxOpenFiles(); }
  std::string HomeDir() override { return target_.HomeDir(); }
  Result<std::string> CurrentDir() override { return target_.CurrentDir(); }
  Result<std::string> ExecutablePath() override { return target_.ExecutablePath(); }
  TimePoint Now() override { return target_.Now(); }
  int UtcOffset(TimePoint t) override { return target_.UtcOffset(t); }
  Status RandomBytes(void* out, size_t n) override { return target_.RandomBytes(out, n); }
  std::optional<std::string> Getenv(const std::string& name) override { return target_.Getenv(name); }
  Result<Exit> Run(const Command& cmd) override { return target_.Run(cmd); }
  Status Start(const std::vector<std::string>& args) override { return target_.Start(args); }
  Status Exec(const std::vector<std::string>& args) override { return target_.Exec(args); }

 private:
  Env& target_;
};

// Civil gives the calendar time of t at offset seconds east of UTC (whole seconds).
CivilTime Civil(Env::TimePoint t, int offset);
// UtcNow and LocalNow give env's current time in UTC and in the local zone.
CivilTime UtcNow(Env& env = Env::Default());
CivilTime LocalNow(Env& env = Env::Default());
// RFC3339 gives "2026-12-16T09:05:59+01:00", or "...Z" when the offset is 0.
std::string RFC3339(const CivilTime& t);

// FindProgram looks name up in the folders of env's PATH and gives the first regular file
// with an execute bit, as a full path; a name with a slash is only checked. Empty: not found.
std::string FindProgram(const std::string& name, Env& env = Env::Default());

}  // namespace korvo::base
