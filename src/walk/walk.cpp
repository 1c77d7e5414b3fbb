#include "walk/walk.h"

#include <array>
#include <memory>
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

// Folders down to this depth are all held open while what they hold is walked. Deeper, a
// folder is held only when its path from the nearest held one reaches kAnchorBytes; the others
// are closed while one of their subfolders is walked and opened again after it, one name at a
// time from the nearest held folder. So any depth of tree costs a bounded number of
// descriptors (kMaxHeld, and one per kAnchorBytes of path below), and the kernel never
// resolves a long path.
constexpr size_t kMaxHeld = 64;
constexpr size_t kAnchorBytes = 1024;

// A folder being walked.
struct Frame {
  std::unique_ptr<base::Dir> dir;  // null while closed
  std::vector<base::DirEntry> children;
  size_t next = 0;                 // the next child to visit
  size_t path_len = 0, rel_len = 0;
  bool held = false;               // never closed before its entries are done
  size_t anchor = 0;               // the nearest held frame, this one or an ancestor
};

struct Walker {
  SkipRules rules;
  const std::function<void(const Entry&)>& on_file;
  const std::function<void(const Entry&)>& on_dir;
  std::string path;
  std::string rel;
  std::vector<Frame> stack;  // the folders from the root down to the one being walked

  // Enter reports the folder at path and rel as entered and, when it is open and can be listed,
  // makes it the folder being walked.
  void Enter(std::unique_ptr<base::Dir> dir, std::string_view name) {
    if (on_dir) {
      on_dir(Entry{path, rel.empty() ? std::string_view(".") : std::string_view(rel), name, nullptr,
                   base::FileType::kDirectory});
    }
    if (!dir) return;
    Frame f;
    if (!dir->List(f.children).ok()) return;
    f.path_len = path.size();
    f.rel_len = rel.size();
    const size_t depth = stack.size();
    f.held = depth < kMaxHeld || rel.size() - stack[stack.back().anchor].rel_len >= kAnchorBytes;
    f.anchor = f.held ? depth : stack.back().anchor;
    f.dir = std::move(dir);
    stack.push_back(std::move(f));
  }

  // Reopen opens the closed folder being walked again, name by name from its anchor, each name
  // refused when it is a link; false when that fails (the folder changed meanwhile).
  bool Reopen() {
    Frame& f = stack.back();
    const Frame& a = stack[f.anchor];
    std::unique_ptr<base::Dir> cur;
    size_t at = a.rel_len == 0 ? 0 : a.rel_len + 1;
    while (at < f.rel_len) {
      size_t slash = rel.find('/', at);
      if (slash == std::string::npos || slash > f.rel_len) slash = f.rel_len;
      auto next = (cur ? *cur : *a.dir).OpenDir(rel.substr(at, slash - at));
      if (!next.ok()) return false;
      cur = std::move(next).value();
      at = slash + 1;
    }
    f.dir = std::move(cur);
    return f.dir != nullptr;
  }

  void Run() {
    while (!stack.empty()) {
      Frame& f = stack.back();
      path.resize(f.path_len);
      rel.resize(f.rel_len);
      if (f.next == f.children.size()) {
        stack.pop_back();
        continue;
      }
      const base::DirEntry& c = f.children[f.next++];
      if (c.is_dir && SkipDir(c.name, rules)) continue;
      if (!f.dir && !Reopen()) {
        stack.pop_back();  // its remaining entries cannot be reached
        continue;
      }
      if (path.empty() || path.back() != '/') path += '/';
      path += c.name;
      if (!rel.empty()) rel += '/';
      rel += c.name;
      if (c.is_dir) {
        auto sub = f.dir->OpenDir(c.name);
        std::unique_ptr<base::Dir> open;
        if (sub.ok()) {
          open = std::move(sub).value();
          if (!f.held) f.dir.reset();
        }
        Enter(std::move(open), c.name);  // f may be gone: the stack can grow
      } else {
        on_file(Entry{path, rel, c.name, f.dir.get(), c.type});
      }
    }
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
          const std::function<void(const Entry&)>& on_dir, base::Env& env) {
  // A root that links to a directory is scanned as that directory.
  auto info = env.Stat(root, true);
  if (!info.ok()) return;
  std::string name = base::BaseName(root);
  if (info->type != base::FileType::kDirectory) {
    auto own = env.Stat(root, false);
    if (!own.ok()) return;
    on_file(Entry{root, ".", name, nullptr, own->type});
    return;
  }
  if (SkipDir(name, rules)) return;
  Walker w{rules, on_file, on_dir, root, "", {}};
  std::unique_ptr<base::Dir> dir;
  if (auto opened = env.OpenDir(root, true); opened.ok()) {
    dir = std::move(opened).value();
    dir->Confine();
  }
  w.Enter(std::move(dir), name);
  w.Run();
}

base::Result<std::unique_ptr<base::ReadableFile>> Open(const Entry& e) {
  if (e.type != base::FileType::kRegular && e.type != base::FileType::kSymlink) {
    return base::Error(base::ErrorKind::kInvalid, "read " + std::string(e.rel) + ": not a regular file");
  }
  // A root that is itself a file was named by the caller: opened by its path.
  if (e.dir == nullptr) return base::Env::Default().OpenFile(e.path);
  return e.dir->OpenFile(std::string(e.name));
}

base::Result<std::string> ReadMax(const Entry& e, size_t max) {
  KORVO_ASSIGN_OR_RETURN(std::unique_ptr<base::ReadableFile> f, Open(e));
  return base::ReadOpenMax(*f, max, std::string(e.rel));
}

base::Status ReadLines(const Entry& e, base::Lines& out) {
  out.data.clear();
  out.lines.clear();
  out.first = 0;
  out.last = true;
  KORVO_ASSIGN_OR_RETURN(std::unique_ptr<base::ReadableFile> f, Open(e));
  base::ReadOpenLines(*f, out);
  return base::Status::Ok();
}

}  // namespace korvo::walk
