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

struct Walker {
  SkipRules rules;
  const std::function<void(const Entry&)>& on_file;
  const std::function<void(const Entry&)>& on_dir;
  base::Env& env;
  std::string path;
  std::string rel;

  // Dir walks the open folder dir (null when it could not be opened: it is still reported as
  // entered); subfolders are opened relative to it, so the kernel never resolves the whole path
  // again.
  // Folders deeper than this are not held open while their children are walked (each held
  // folder is a descriptor): below it children are opened by their whole path, as a very deep
  // tree must not run the process out of descriptors and lose files.
  static constexpr int kMaxHeld = 64;
  int depth = 0;

  void Dir(std::unique_ptr<base::Dir> dir, std::string_view name) {
    if (on_dir) on_dir(Entry{path, rel.empty() ? std::string_view(".") : std::string_view(rel), name});
    if (!dir) return;
    std::vector<base::DirEntry> children;
    bool listed = dir->List(children).ok();
    if (depth >= kMaxHeld) dir.reset();
    ++depth;
    size_t path_len = path.size(), rel_len = rel.size();
    for (size_t i = 0; listed && i < children.size(); ++i) {
      const base::DirEntry& c = children[i];
      if (c.is_dir && SkipDir(c.name, rules)) continue;
      if (path.empty() || path.back() != '/') path += '/';
      path += c.name;
      if (!rel.empty()) rel += '/';
      rel += c.name;
      if (c.is_dir) {
        auto sub = dir ? dir->OpenDir(c.name) : env.OpenDir(path, false);
        Dir(sub.ok() ? std::move(sub).value() : nullptr, c.name);
      } else {
        on_file(Entry{path, rel, c.name, dir.get()});
      }
      path.resize(path_len);
      rel.resize(rel_len);
    }
    --depth;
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
    if (!env.Stat(root, false).ok()) return;
    on_file(Entry{root, ".", name});
    return;
  }
  if (SkipDir(name, rules)) return;
  Walker w{rules, on_file, on_dir, env, root, ""};
  auto dir = env.OpenDir(root, true);
  w.Dir(dir.ok() ? std::move(dir).value() : nullptr, name);
}

}  // namespace korvo::walk
