#include "walk/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <set>
#include <vector>

#include "base/text.h"

namespace korvo::walk {

namespace {

std::set<std::string, std::less<>>& ExcludeSet() {
  static std::set<std::string, std::less<>> set;
  return set;
}

constexpr std::array<std::string_view, 16> kSkipNames = {
    ".git", "node_modules", "vendor", "dist", "build", "target", "__pycache__", ".venv",
    "venv", ".next", "out", ".nuxt", "coverage", ".gradle", "bin", "obj"};
constexpr size_t kProfileSkipCount = 10;

struct Child {
  std::string name;
  bool is_dir;
};

// ListDir gives the entries of the open directory fd with a directory flag; false when it
// cannot be read. fd stays open (children are opened relative to it).
bool ListDir(int fd, std::vector<Child>& out) {
  // getdents64 straight on fd: a directory stream would take the descriptor (or a copy of it).
  struct Record {
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
  };
  alignas(8) char buf[32768];  // fd is freshly opened: reading starts at its first entry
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
      unsigned char type = e->type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(fd, e->name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
      }
      out.push_back({std::string(name), type == DT_DIR});
    }
  }
  std::sort(out.begin(), out.end(), [](const Child& a, const Child& b) { return a.name < b.name; });
  return true;
}

struct Walker {
  SkipRules rules;
  const std::function<void(const Entry&)>& on_file;
  const std::function<void(const Entry&)>& on_dir;
  std::string path;
  std::string rel;

  // Dir walks the directory open as fd (and closes it; -1 when it could not be opened: it is
  // still reported as entered); subdirectories are opened relative to it, so the kernel never
  // resolves the whole path again.
  // Folders deeper than this are not held open while their children are walked (each held
  // folder is a descriptor): below it children are opened by their whole path, as a very deep
  // tree must not run the process out of descriptors and lose files.
  static constexpr int kMaxHeld = 64;
  int depth = 0;

  void Dir(int fd, std::string_view name) {
    if (on_dir) on_dir(Entry{path, rel.empty() ? std::string_view(".") : std::string_view(rel), name});
    if (fd < 0) return;
    std::vector<Child> children;
    bool listed = ListDir(fd, children);
    if (depth >= kMaxHeld) {
      ::close(fd);
      fd = -1;
    }
    ++depth;
    size_t path_len = path.size(), rel_len = rel.size();
    for (size_t i = 0; listed && i < children.size(); ++i) {
      const Child& c = children[i];
      if (c.is_dir && SkipDir(c.name, rules)) continue;
      if (path.empty() || path.back() != '/') path += '/';
      path += c.name;
      if (!rel.empty()) rel += '/';
      rel += c.name;
      if (c.is_dir) {
        constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        Dir(fd >= 0 ? ::openat(fd, c.name.c_str(), kFlags) : ::open(path.c_str(), kFlags), c.name);
      } else {
        on_file(Entry{path, rel, c.name, fd});
      }
      path.resize(path_len);
      rel.resize(rel_len);
    }
    --depth;
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

void SetExcludes(std::string_view list) {
  for (std::string_view piece : base::Split(list, ",")) {
    std::string name = base::ToLower(base::TrimSpace(piece));
    if (!name.empty()) ExcludeSet().insert(std::move(name));
  }
}

void Reset() { ExcludeSet().clear(); }

bool Excluded(std::string_view name) {
  const auto& set = ExcludeSet();
  if (set.empty()) return false;
  return set.count(base::ToLower(name)) > 0;
}

bool SkipDir(std::string_view name, SkipRules rules) {
  size_t count = rules == SkipRules::kProfile ? kProfileSkipCount : kSkipNames.size();
  for (size_t i = 0; i < count; ++i) {
    if (name == kSkipNames[i]) return true;
  }
  if (base::StartsWith(name, ".ostrel")) return true;
  if (rules == SkipRules::kEngine && base::StartsWith(name, ".tevra")) return true;
  return Excluded(name);
}

void Walk(const std::string& root, SkipRules rules, const std::function<void(const Entry&)>& on_file,
          const std::function<void(const Entry&)>& on_dir) {
  struct stat st {};
  // stat, not lstat: a root that links to a directory is scanned as that directory.
  if (::stat(root.c_str(), &st) != 0) return;
  std::string name = base::BaseName(root);
  if (!S_ISDIR(st.st_mode)) {
    struct stat lst {};
    if (::lstat(root.c_str(), &lst) != 0) return;
    on_file(Entry{root, ".", name});
    return;
  }
  if (SkipDir(name, rules)) return;
  Walker w{rules, on_file, on_dir, root, ""};
  w.Dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), name);
}

}  // namespace korvo::walk
