// The advisory lock of the recording sequence. Released by the kernel when the holder dies,
// so a killed process never leaves the memory locked.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "memory/internal/store.h"

namespace korvo::memory::internal {

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

base::Result<FileLock> FileLock::Acquire(const std::string& path, std::chrono::milliseconds wait) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return base::Error("open the memory lock " + path + ": " + std::strerror(errno));
  FileLock lock(fd);
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return base::Error("lock " + path + ": " + std::strerror(errno));
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return base::Error("the memory is busy: another korvo process held " + path + " for more than " +
                     std::to_string(wait.count()) + " ms; try again when it has finished");
}

}  // namespace korvo::memory::internal
