// Small fixture helpers shared by the tests: a temporary tree removed at the end of the test.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

namespace korvo::testing {

class TempTree {
 public:
  TempTree() {
    static std::atomic<int> counter{0};
    root_ = std::filesystem::temp_directory_path() /
            ("korvo-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  ~TempTree() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  // Write creates rel (and its folders) holding data; gives the full path.
  std::string Write(const std::string& rel, const std::string& data = "") const {
    std::filesystem::path p = root_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
    return p.string();
  }
  std::string Mkdir(const std::string& rel) const {
    std::filesystem::create_directories(root_ / rel);
    return (root_ / rel).string();
  }
  std::string Path(const std::string& rel = "") const { return rel.empty() ? root_.string() : (root_ / rel).string(); }

 private:
  std::filesystem::path root_;
};

// MakeDeep makes levels folders named name, one inside the other, under root, each made from
// the one above it so that the whole path may pass the system's path limit; in the folders at
// the levels (1 for the first) that files names, it writes a file file_name holding text.
// Gives false when the system refuses. Remove such a tree with base::Env::RemoveAll.
inline bool MakeDeep(const std::string& root, int levels, const std::string& name,
                     const std::vector<int>& files, const std::string& file_name, const std::string& text,
                     int siblings = 0) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 1; fd >= 0 && level <= levels; ++level) {
    int sub = ::mkdirat(fd, name.c_str(), 0755) == 0 ? ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    ::close(fd);
    fd = sub;
    if (fd >= 0 && std::find(files.begin(), files.end(), level) != files.end()) {
      int f = ::openat(fd, file_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      bool written = f >= 0 && ::write(f, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (f >= 0) ::close(f);
      if (!written) {
        ::close(fd);
        return false;
      }
    }
  }
  // Folders beside each other at the bottom, each holding the file too.
  for (int i = 0; fd >= 0 && i < siblings; ++i) {
    std::string sub = "s" + std::to_string(i);
    int d = ::mkdirat(fd, sub.c_str(), 0755) == 0 ? ::openat(fd, sub.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    int f = d >= 0 ? ::openat(d, file_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
    bool written = f >= 0 && ::write(f, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (f >= 0) ::close(f);
    if (d >= 0) ::close(d);
    if (!written) {
      ::close(fd);
      return false;
    }
  }
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Mode gives the permission bits of the file at path, or 0 when it cannot be read.
inline mode_t Mode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// ValidUTF8 tells whether s is well-formed UTF-8 by byte shape (lead byte and continuations).
inline bool ValidUTF8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

}  // namespace korvo::testing
