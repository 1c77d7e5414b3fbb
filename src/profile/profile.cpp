/*
 * Builds a project Profile from a single directory walk. Collector is fed each walked file and
 * directory. File extensions count languages; exact file names mark build tools, whose text is
 * then searched for framework keywords; name patterns mark tests and a ".github" directory marks
 * CI. Finish adds test directories found at the root, turns the sets into sorted lists and resets
 * the collector. Scan ties one walk to a fresh collector.
 */
#include "profile/profile.h"

#include <set>
#include <string_view>
#include <utility>

#include "base/file.h"
#include "base/text.h"
#include "walk/walk.h"

namespace korvo::profile {

namespace {

// Extensions are looked up after lower-casing, so "App.TSX" counts as TypeScript; extensions not
// listed add nothing.
constexpr std::pair<std::string_view, std::string_view> kLanguages[] = {
    {".go", "Go"},     {".py", "Python"},  {".js", "JavaScript"}, {".jsx", "JavaScript"},
    {".ts", "TypeScript"}, {".tsx", "TypeScript"}, {".java", "Java"}, {".kt", "Kotlin"},
    {".rs", "Rust"},   {".rb", "Ruby"},    {".sh", "Shell"},      {".php", "PHP"},
    {".cs", "C#"},     {".cpp", "C++"},    {".c", "C"},           {".swift", "Swift"},
    {".dart", "Dart"}, {".vue", "Vue"},    {".sql", "SQL"},       {".scala", "Scala"},
};

// These are compared with the file name exactly, case included, because e.name is not lower-cased
// for this lookup.
constexpr std::pair<std::string_view, std::string_view> kBuildTools[] = {
    {"go.mod", "Go modules"},     {"package.json", "npm"},   {"requirements.txt", "pip"},
    {"pyproject.toml", "Python"}, {"Cargo.toml", "Cargo"},   {"pom.xml", "Maven"},
    {"build.gradle", "Gradle"},   {"Gemfile", "Bundler"},    {"composer.json", "Composer"},
    {"Dockerfile", "Docker"},     {"docker-compose.yml", "Docker Compose"},
};

// Keywords are matched as plain substrings anywhere in the lower-cased build file text.
constexpr std::pair<std::string_view, std::string_view> kFrameworks[] = {
    {"fastapi", "FastAPI"}, {"flask", "Flask"},   {"django", "Django"},    {"express", "Express"},
    {"react", "React"},     {"vue", "Vue"},       {"next", "Next.js"},     {"spring", "Spring"},
    {"gin-gonic", "Gin"},   {"fiber", "Fiber"},   {"rails", "Rails"},      {"laravel", "Laravel"},
};

constexpr size_t kMaxBuildFile = 262144;

// A linear scan that returns the first match. An empty view means no match, which callers test
// with empty().
template <size_t N>
std::string_view Lookup(const std::pair<std::string_view, std::string_view> (&table)[N], std::string_view key) {
  for (const auto& [k, v] : table) {
    if (k == key) return v;
  }
  return {};
}

void ReadDeps(const walk::Entry& e, std::set<std::string>& frameworks) {
  auto text = walk::ReadMax(e, kMaxBuildFile);
  // When ReadMax fails for this file, it adds no frameworks and the walk carries on.
  if (!text.ok()) return;
  std::string lower = base::ToLower(*text);
  for (const auto& [keyword, name] : kFrameworks) {
    if (lower.find(keyword) != std::string::npos) frameworks.emplace(name);
  }
}

}  // namespace

Collector::Collector(std::string dir) {
  p_.name = base::BaseName(dir);
  p_.root = std::move(dir);
}

void Collector::File(const walk::Entry& e) {
  ++p_.file_count;
  std::string ext = base::ToLower(base::Ext(e.name));
  if (std::string_view lang = Lookup(kLanguages, ext); !lang.empty()) ++p_.languages[std::string(lang)];
  if (std::string_view tool = Lookup(kBuildTools, e.name); !tool.empty()) {
    tools_.emplace(tool);
    // Only files named in kBuildTools are read; every other file is judged by its name alone.
    ReadDeps(e, frameworks_);
  }
  std::string lower = base::ToLower(e.name);
  // Test names are checked on the lower-cased name: "test_app.py", "x_test.go", "app.test.js" and
  // "a.spec.ts" all count.
  if (base::StartsWith(lower, "test_") || base::EndsWith(lower, "_test.go") || base::Contains(lower, ".test.") ||
      base::Contains(lower, ".spec.")) {
    p_.has_tests = true;
  }
}

void Collector::Dir(const walk::Entry& e) {
  if (e.name == ".github") p_.has_ci = true;
}

Profile Collector::Finish() {
  Profile p = std::move(p_);
  // These directories are checked only directly under root.
  for (const char* t : {"tests", "__tests__", "test"}) {
    if (base::IsDir(p.root + "/" + t)) p.has_tests = true;
  }
  // The sets already hold the names in ascending byte order without repeats.
  p.frameworks.assign(frameworks_.begin(), frameworks_.end());
  p.build_tools.assign(tools_.begin(), tools_.end());
  frameworks_.clear();
  tools_.clear();
  // p_ is reassigned because a moved-from Profile's contents are unspecified. Root and name become
  // empty as well, so a second Finish without new input gives an empty profile.
  p_ = Profile{};
  return p;
}

base::Result<Profile> Scan(const std::string& dir) {
  Collector c(dir);
  // Walk's outcome is not looked at, which is why Scan's Result is never an error.
  walk::Walk(
      dir, walk::SkipRules::kProfile, [&](const walk::Entry& e) { c.File(e); }, [&](const walk::Entry& e) { c.Dir(e); });
  return c.Finish();
}

std::string Summary(const Profile& p) {
  std::vector<std::string> langs;
  // The map yields the language names in ascending order; the counts are not used here.
  for (const auto& [name, count] : p.languages) langs.push_back(name);
  std::string out = base::Join(langs, ", ");
  if (!p.frameworks.empty()) out += " · " + base::Join(p.frameworks, ", ");
  return out;
}

}  // namespace korvo::profile
