#include "deps/deps.h"

#include <re2/re2.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <utility>

#include "base/file.h"
#include "base/json_read.h"
#include "base/pattern.h"
#include "base/text.h"
#include "deps/internal/parsers.h"
#include "walk/walk.h"

namespace korvo::deps {

namespace internal {

namespace {

using re2::StringPiece;

const RE2& requirementRe() {
  static const RE2 re(R"(^([A-Za-z0-9._\-\[\]]+)\s*(?:([=<>!~^]+)\s*([A-Za-z0-9._*\-]+))?)", base::BytePatternOptions());
  return re;
}
const RE2& pomDependencyRe() {
  static const RE2 re(
      R"((?s)<dependency>\s*<groupId>([^<]+)</groupId>\s*<artifactId>([^<]+)</artifactId>(?:\s*<version>([^<]+)</version>)?)",
      base::BytePatternOptions());
  return re;
}
const RE2& pomVersionRe() {
  static const RE2 re(R"(<version>([^<]+)</version>)", base::BytePatternOptions());
  return re;
}
const RE2& pomPropertyRe() {
  static const RE2 re(R"(<([a-zA-Z0-9_.\-]+)>([^<>${}]+)</[a-zA-Z0-9_.\-]+>)", base::BytePatternOptions());
  return re;
}
const RE2& pomVariableRe() {
  static const RE2 re(R"(\$\{([^}]+)\})", base::BytePatternOptions());
  return re;
}
const RE2& pomManagedRe() {
  static const RE2 re(R"((?s)<dependencyManagement>(.*?)</dependencyManagement>)", base::BytePatternOptions());
  return re;
}
const RE2& gemfileRe() {
  static const RE2 re(R"re(^\s*gem\s+['"]([^'"]+)['"](?:\s*,\s*['"]([^'"]+)['"])?)re", base::BytePatternOptions());
  return re;
}
const RE2& cargoRe() {
  static const RE2 re(R"re(^([A-Za-z0-9_\-]+)\s*=\s*"([^"]+)")re", base::BytePatternOptions());
  return re;
}
const RE2& packageReferenceRe() {
  static const RE2 re(R"re((?i)<PackageReference\s+Include="([^"]+)"(?:\s+Version="([^"]+)")?)re", base::BytePatternOptions());
  return re;
}
const RE2& versionElementRe() {
  static const RE2 re(R"((?i)<Version>([^<]+)</Version>)", base::BytePatternOptions());
  return re;
}
const RE2& packagesConfigRe() {
  static const RE2 re(R"re((?i)<package\s+id="([^"]+)"\s+version="([^"]+)")re", base::BytePatternOptions());
  return re;
}
const RE2& pyprojectEntryRe() {
  static const RE2 re(R"re("([A-Za-z0-9._\-\[\]]+)\s*([=<>!~^][^"]*)?")re", base::BytePatternOptions());
  return re;
}

constexpr size_t kMaxGroups = 4;  // whole match plus up to three captures

// A match's groups; an unset group has a null data pointer.
struct Match {
  StringPiece g[kMaxGroups];
  std::string str(int i) const { return g[i].data() ? std::string(g[i].data(), g[i].size()) : std::string(); }
  std::string_view view(int i) const { return g[i].data() ? std::string_view(g[i].data(), g[i].size()) : std::string_view(); }
  bool set(int i) const { return g[i].data() != nullptr; }
};

int groupCount(const RE2& re) { return std::min<int>(re.NumberOfCapturingGroups() + 1, kMaxGroups); }

// firstMatch finds the leftmost match of re in text.
bool firstMatch(const RE2& re, std::string_view text, Match& m) {
  return re.Match(StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED, m.g, groupCount(re));
}

// forEachMatch calls fn(match, end offset in text) for every non-overlapping match of re in
// text, leftmost first.
template <class Fn>
void forEachMatch(const RE2& re, std::string_view text, Fn&& fn) {
  const StringPiece input(text.data(), text.size());
  const int n = groupCount(re);
  size_t pos = 0;
  Match m;
  while (pos <= text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, m.g, n)) {
    size_t end = static_cast<size_t>(m.g[0].data() - text.data()) + m.g[0].size();
    fn(static_cast<const Match&>(m), end);
    pos = end > pos ? end : pos + 1;
  }
}

Dependency makeDep(std::string name, std::string version, std::string_view ecosystem, const std::string& rel,
                   bool dev) {
  return Dependency{std::move(name), std::move(version), std::string(ecosystem), rel, dev};
}

std::vector<std::string_view> manifestLines(std::string_view text) {
  return base::SplitLines(text, kMaxManifestLine);
}

// A JSON manifest: two optional members, each an object of text values. Anything else in
// either member (a number, null, a nested object) makes the whole manifest unreadable.
std::vector<Dependency> parseJSONManifest(std::string_view text, const std::string& rel, std::string_view ecosystem,
                                          const char* main_key, const char* dev_key, std::string_view skip_main) {
  auto doc = base::json::Parse(text);
  if (!doc.ok() || !doc->root().is_object()) return {};
  std::vector<Dependency> out;
  for (const auto& [key, dev] : {std::pair{main_key, false}, std::pair{dev_key, true}}) {
    auto list = doc->root().Object(key);
    if (list.absent()) continue;  // an absent or null member declares nothing
    if (list.wrong_type()) return {};
    // Members come in ascending name order; a name given twice keeps its last version.
    for (const auto& [name, value] : list.value.Members()) {
      auto version = value.AsString();
      if (!version.found()) return {};
      if (!dev && !skip_main.empty() && name == skip_main) continue;
      out.push_back(makeDep(std::string(name), std::move(version.value), ecosystem, rel, dev));
    }
  }
  return out;
}

// ---- pom.xml ----

using Properties = std::map<std::string, std::string, std::less<>>;

Properties pomProperties(std::string_view text) {
  Properties props;
  size_t open = text.find("<properties>");
  if (open == std::string_view::npos) return props;
  size_t close = text.find("</properties>");
  if (close == std::string_view::npos || close <= open) return props;
  std::string_view body = text.substr(open + 12, close - open - 12);
  forEachMatch(pomPropertyRe(), body, [&](const Match& m, size_t) {
    props[m.str(1)] = std::string(base::TrimSpace(m.view(2)));
  });
  return props;
}

// resolveVar trims a version and fills in the properties it names; a reference left open
// (undefined, or a property that itself refers to one) makes the version empty.
std::string resolveVar(std::string_view raw, const Properties& props) {
  std::string_view v = base::TrimSpace(raw);
  if (v.empty()) return {};
  std::string out;
  size_t last = 0;
  forEachMatch(pomVariableRe(), v, [&](const Match& m, size_t end) {
    size_t start = static_cast<size_t>(m.g[0].data() - v.data());
    out.append(v.substr(last, start - last));
    auto it = props.find(m.view(1));
    if (it != props.end()) {
      out += it->second;
    } else {
      out.append(m.view(0));
    }
    last = end;
  });
  out.append(v.substr(last));
  if (out.find("${") != std::string::npos) return {};
  return out;
}

// forEachPomDependency calls fn(group id, artifact id, raw version) for every dependency
// element in text. The version is the element's own <version> child wherever it stands: the
// one right after the artifact id, else the first inside the element, which ends at its
// </dependency> or where the next <dependency> begins. Empty when there is none.
template <class Fn>
void forEachPomDependency(std::string_view text, Fn&& fn) {
  forEachMatch(pomDependencyRe(), text, [&](const Match& m, size_t end) {
    std::string_view version = m.view(3);
    if (!m.set(3)) {
      // Searching only up to the next <dependency> keeps the whole pass linear.
      std::string_view rest = text.substr(end);
      rest = rest.substr(0, rest.find("<dependency>"));
      rest = rest.substr(0, rest.find("</dependency>"));
      Match v;
      if (firstMatch(pomVersionRe(), rest, v)) version = v.view(1);
    }
    fn(m.view(1), m.view(2), version);
  });
}

// ---- .csproj ----

// childVersion gives the trimmed text of the <Version> child of the PackageReference whose
// match ends at offset end, or empty text when it has none. lower is text in lower case.
std::string_view childVersion(std::string_view text, std::string_view lower, size_t end) {
  // The element's content can only lie before the next reference begins.
  size_t limit = lower.find("<packagereference", end);
  if (limit == std::string_view::npos) limit = text.size();
  // The start tag ends at the first '>' outside an attribute value.
  size_t i = end;
  char quote = 0;
  for (; i < limit; ++i) {
    char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      break;
    }
  }
  if (i >= limit) return {};                  // no start tag end: malformed, no child
  if (i > end && text[i - 1] == '/') return {};  // self-closing: no content
  size_t start = i + 1;
  size_t close = lower.substr(start, limit - start).find("</packagereference");
  size_t stop = close == std::string_view::npos ? limit : start + close;
  Match v;
  if (!firstMatch(versionElementRe(), text.substr(start, stop - start), v)) return {};
  return base::TrimSpace(v.view(1));
}

// ---- pyproject.toml ----

// dependencyList finds the text of the first dependencies list: from the first "dependencies"
// that stands outside a quoted string up to (not including) the first "]" after it that also
// stands outside one. Quote state: '"' opens a basic string in which a backslash escapes the
// next byte, '\'' a literal string without escapes, and a line feed ends either, so the state
// of any point is what its own line gives it. A word inside a string, as in
// dynamic = ["version", "dependencies"], is passed over; a bracket inside one, as in
// "uvicorn[standard]", does not end the list. Empty when either is missing.
std::string_view dependencyList(std::string_view text) {
  constexpr std::string_view kWord = "dependencies";
  char quote = 0;
  size_t word = std::string_view::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n') {
      quote = 0;
    } else if (quote == '"') {
      if (c == '\\') {
        if (i + 1 < text.size() && text[i + 1] != '\n') ++i;
      } else if (c == '"') {
        quote = 0;
      }
    } else if (quote == '\'') {
      if (c == '\'') quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (word == std::string_view::npos) {
      if (text.substr(i, kWord.size()) == kWord) {
        word = i;
        i += kWord.size() - 1;  // the word holds no quote, bracket or line feed
      }
    } else if (c == ']') {
      return text.substr(word, i - word);
    }
  }
  return {};
}

}  // namespace

std::string read(const std::string& path) {
  // ReadFileMax refuses FIFOs and devices, so a pipe named like a manifest cannot block.
  auto text = base::ReadFileMax(path, kMaxManifestBytes);
  return text.ok() ? std::move(text).value() : std::string();
}

std::vector<Dependency> parsePackageJSONText(std::string_view text, const std::string& rel) {
  return parseJSONManifest(text, rel, "npm", "dependencies", "devDependencies", {});
}

std::vector<Dependency> parseComposerJSONText(std::string_view text, const std::string& rel) {
  return parseJSONManifest(text, rel, "composer", "require", "require-dev", "php");
}

std::vector<Dependency> parseGoModText(std::string_view text, const std::string& rel) {
  std::vector<Dependency> out;
  bool in_block = false;
  for (std::string_view raw : manifestLines(text)) {
    std::string_view line = base::TrimSpace(raw);
    if (base::StartsWith(line, "require (")) {
      in_block = true;
      continue;
    }
    if (in_block) {
      if (line == ")") {
        in_block = false;
        continue;
      }
    } else if (base::StartsWith(line, "require ")) {
      line.remove_prefix(8);
    } else {
      continue;
    }
    std::string_view req = line;
    if (base::EndsWith(req, "// indirect")) req.remove_suffix(11);
    auto fields = base::Fields(req);
    if (fields.size() >= 2 && base::Contains(fields[0], ".")) {
      out.push_back(makeDep(std::string(fields[0]), std::string(fields[1]), "go", rel,
                            base::Contains(line, "// indirect")));
    }
  }
  return out;
}

std::vector<Dependency> parseRequirementsText(std::string_view text, const std::string& rel) {
  std::vector<Dependency> out;
  for (std::string_view raw : manifestLines(text)) {
    std::string_view line = base::TrimSpace(raw);
    if (line.empty() || line.front() == '#' || line.front() == '-') continue;
    // A URL or a VCS reference names an archive or a repository, not a package.
    auto fields = base::Fields(line);
    std::string_view first = fields.empty() ? line : fields.front();
    if (base::Contains(first, "://") || base::StartsWith(first, "git+") || base::StartsWith(first, "hg+") ||
        base::StartsWith(first, "svn+") || base::StartsWith(first, "bzr+")) {
      continue;
    }
    Match m;
    if (!firstMatch(requirementRe(), line, m)) continue;
    out.push_back(makeDep(m.str(1), m.set(3) ? m.str(3) : "latest", "pip", rel, false));
  }
  return out;
}

std::vector<Dependency> parsePyprojectText(std::string_view text, const std::string& rel) {
  std::vector<Dependency> out;
  forEachMatch(pyprojectEntryRe(), dependencyList(text), [&](const Match& m, size_t) {
    std::string version(base::TrimSpace(m.view(2)));
    out.push_back(makeDep(m.str(1), version.empty() ? "latest" : std::move(version), "pip", rel, false));
  });
  return out;
}

std::vector<Dependency> parseGemfileText(std::string_view text, const std::string& rel) {
  std::vector<Dependency> out;
  for (std::string_view line : manifestLines(text)) {
    Match m;
    if (!firstMatch(gemfileRe(), line, m)) continue;
    out.push_back(makeDep(m.str(1), m.set(2) ? m.str(2) : "latest", "gems", rel, false));
  }
  return out;
}

std::vector<Dependency> parseCargoTomlText(std::string_view text, const std::string& rel) {
  enum class Section { kOther, kMain, kDev };
  std::vector<Dependency> out;
  Section section = Section::kOther;
  for (std::string_view raw : manifestLines(text)) {
    std::string_view line = base::TrimSpace(raw);
    if (base::StartsWith(line, "[")) {
      section = line == "[dependencies]"       ? Section::kMain
                : line == "[dev-dependencies]" ? Section::kDev
                                               : Section::kOther;
      continue;
    }
    if (section == Section::kOther) continue;
    Match m;
    if (!firstMatch(cargoRe(), line, m)) continue;
    out.push_back(makeDep(m.str(1), m.str(2), "cargo", rel, section == Section::kDev));
  }
  return out;
}

std::vector<Dependency> parseCsprojText(std::string_view text, const std::string& rel) {
  std::vector<Dependency> out;
  std::string lower;  // made on first need: only references without a Version attribute use it
  forEachMatch(packageReferenceRe(), text, [&](const Match& m, size_t end) {
    std::string version(base::TrimSpace(m.view(2)));
    if (version.empty()) {
      if (lower.empty()) lower = base::ToLower(text);
      version = std::string(childVersion(text, lower, end));
      if (version.empty()) version = "managed";
    }
    out.push_back(makeDep(m.str(1), std::move(version), "nuget", rel, false));
  });
  return out;
}

std::vector<Dependency> parsePackagesConfigText(std::string_view text, const std::string& rel) {
  std::vector<Dependency> out;
  forEachMatch(packagesConfigRe(), text, [&](const Match& m, size_t) {
    out.push_back(makeDep(m.str(1), m.str(2), "nuget", rel, false));
  });
  return out;
}

std::vector<Dependency> parsePomXMLText(std::string_view text, const std::string& rel) {
  if (text.empty()) return {};
  const Properties props = pomProperties(text);

  // Versions managed in the first dependencyManagement block; the block's content is then
  // taken out so its entries are not listed as dependencies.
  std::map<std::string, std::string, std::less<>> managed;
  std::string body(text);
  Match block;
  if (firstMatch(pomManagedRe(), text, block)) {
    std::string_view inner = block.view(1);
    forEachPomDependency(inner, [&](std::string_view group, std::string_view artifact, std::string_view raw) {
      std::string v = resolveVar(raw, props);
      if (!v.empty()) managed[std::string(group) + ":" + std::string(artifact)] = std::move(v);
    });
    body.erase(static_cast<size_t>(inner.data() - text.data()), inner.size());
  }

  std::vector<Dependency> out;
  forEachPomDependency(body, [&](std::string_view group, std::string_view artifact, std::string_view raw) {
    std::string name = std::string(group) + ":" + std::string(artifact);
    std::string version = resolveVar(raw, props);
    if (version.empty()) {
      auto it = managed.find(name);
      version = it != managed.end() ? it->second : "managed";
    }
    out.push_back(makeDep(std::move(name), std::move(version), "maven", rel, false));
  });
  return out;
}

#define KORVO_PATH_PARSER(fn)                                                     \
  std::vector<Dependency> fn(const std::string& path, const std::string& rel) { \
    return fn##Text(read(path), rel);                                             \
  }
KORVO_PATH_PARSER(parsePackageJSON)
KORVO_PATH_PARSER(parseComposerJSON)
KORVO_PATH_PARSER(parseGoMod)
KORVO_PATH_PARSER(parseRequirements)
KORVO_PATH_PARSER(parsePyproject)
KORVO_PATH_PARSER(parseGemfile)
KORVO_PATH_PARSER(parseCargoToml)
KORVO_PATH_PARSER(parseCsproj)
KORVO_PATH_PARSER(parsePackagesConfig)
KORVO_PATH_PARSER(parsePomXML)
#undef KORVO_PATH_PARSER

PathParser parserFor(std::string_view name) {
  static constexpr std::pair<std::string_view, PathParser> kExact[] = {
      {"package.json", parsePackageJSON},     {"go.mod", parseGoMod},
      {"requirements.txt", parseRequirements}, {"pom.xml", parsePomXML},
      {"composer.json", parseComposerJSON},   {"Gemfile", parseGemfile},
      {"Cargo.toml", parseCargoToml},         {"pyproject.toml", parsePyproject},
  };
  for (const auto& [file, parse] : kExact) {
    if (name == file) return parse;
  }
  if (base::EndsWith(name, ".csproj")) return parseCsproj;
  if (name == "packages.config") return parsePackagesConfig;
  return nullptr;
}

TextParser textParserFor(std::string_view name) {
  PathParser path = parserFor(name);
  static const std::pair<PathParser, TextParser> kPairs[] = {
      {parsePackageJSON, parsePackageJSONText},   {parseGoMod, parseGoModText},
      {parseRequirements, parseRequirementsText}, {parsePomXML, parsePomXMLText},
      {parseComposerJSON, parseComposerJSONText}, {parseGemfile, parseGemfileText},
      {parseCargoToml, parseCargoTomlText},       {parsePyproject, parsePyprojectText},
      {parseCsproj, parseCsprojText},             {parsePackagesConfig, parsePackagesConfigText},
  };
  for (const auto& [p, t] : kPairs) {
    if (p == path) return t;
  }
  return nullptr;
}

}  // namespace internal

bool Collector::Wants(std::string_view name) { return internal::parserFor(name) != nullptr; }

void Collector::File(const walk::Entry& e) {
  internal::TextParser parse = internal::textParserFor(e.name);
  if (parse == nullptr) return;
  std::string rel(e.rel);
  // Unreadable, oversized and refused files parse as empty text, as internal::read gives them.
  auto text = walk::ReadMax(e, internal::kMaxManifestBytes);
  std::vector<Dependency> found = parse(text.ok() ? std::string_view(*text) : std::string_view(), rel);
  if (found.empty()) return;
  inv_.manifests.push_back(std::move(rel));
  std::move(found.begin(), found.end(), std::back_inserter(inv_.dependencies));
}

Inventory Collector::Finish() {
  Inventory inv = std::move(inv_);
  inv_ = Inventory{};
  for (const Dependency& d : inv.dependencies) ++inv.by_ecosystem[d.ecosystem];
  std::stable_sort(inv.dependencies.begin(), inv.dependencies.end(), [](const Dependency& a, const Dependency& b) {
    if (a.ecosystem != b.ecosystem) return a.ecosystem < b.ecosystem;
    return a.name < b.name;
  });
  std::sort(inv.manifests.begin(), inv.manifests.end());
  return inv;
}

base::Result<Inventory> Scan(const std::string& dir) {
  Collector c;
  walk::Walk(dir, walk::SkipRules::kEngine, [&](const walk::Entry& e) { c.File(e); });
  return c.Finish();
}

}  // namespace korvo::deps
