// deps::Scan over small trees: which manifests are read, limits, listing, sort and counts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "deps/deps.h"
#include "deps/internal/parsers.h"
#include "testutil.h"

namespace {

using korvo::deps::Dependency;
using korvo::deps::Inventory;
using korvo::testing::TempTree;
namespace deps = korvo::deps;
namespace internal = korvo::deps::internal;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// Each dependency as "ecosystem name version manifest", with " dev" for a development one.
std::vector<std::string> Show(const Inventory& inv) {
  // One string per dependency, in the inventory's own order, so ElementsAre checks the sort as
  // well.
  std::vector<std::string> out;
  for (const Dependency& d : inv.dependencies) {
    out.push_back(d.ecosystem + " " + d.name + " " + d.version + " " + d.manifest + (d.dev ? " dev" : ""));
  }
  return out;
}

// Records a failure when Scan returns an error, and hands back an empty Inventory so the rest of
// the test still runs.
Inventory MustScan(const TempTree& t) {
  auto inv = deps::Scan(t.Path());
  EXPECT_TRUE(inv.ok());
  return inv.ok() ? *inv : Inventory{};
}

// The expected list pins a byte-wise sort: by ecosystem (go, npm, nuget, pip), then by name, so
// Flask-Login precedes flask. Both react entries stay, one per manifest, with the root
// package.json's first. README.md is not a manifest, and the poetry-only pyproject gives nothing.
TEST(Scan, ListsSortsAndCounts) {
  TempTree t;
  t.Write("web/package.json", R"({"dependencies":{"react":"^18.2.0","axios":"1.6.0"},"devDependencies":{"vite":"5"}})");
  t.Write("package.json", R"({"dependencies":{"react":"18.0.0"}})");  // same package, second manifest
  t.Write("api/requirements.txt", "flask==3.0.0\nFlask-Login\n");
  t.Write("api/go.mod", "module x\nrequire golang.org/x/text v0.14.0 // indirect\n");
  t.Write("svc/Api.csproj", R"(<PackageReference Include="Dapper" Version="2.1.0" />)");
  t.Write("svc/packages.config", R"(<package id="NUnit" version="3.14.0" />)");
  t.Write("docs/pyproject.toml", "[tool.poetry.dependencies]\nflask = \"^3\"\n");  // gives nothing
  t.Write("README.md", "dependencies: react");
  Inventory inv = MustScan(t);
  EXPECT_THAT(Show(inv), ElementsAre("go golang.org/x/text v0.14.0 api/go.mod dev",
                                     "npm axios 1.6.0 web/package.json",
                                     "npm react 18.0.0 package.json",
                                     "npm react ^18.2.0 web/package.json",
                                     "npm vite 5 web/package.json dev",
                                     "nuget Dapper 2.1.0 svc/Api.csproj",
                                     "nuget NUnit 3.14.0 svc/packages.config",
                                     "pip Flask-Login latest api/requirements.txt",
                                     "pip flask 3.0.0 api/requirements.txt"));
  // Only manifests that yielded at least one dependency are listed, sorted by path, so
  // docs/pyproject.toml is absent.
  EXPECT_THAT(inv.manifests, ElementsAre("api/go.mod", "api/requirements.txt", "package.json", "svc/Api.csproj",
                                         "svc/packages.config", "web/package.json"));
  // Counts per ecosystem in key order. npm's 4 includes react once for each manifest it appears
  // in.
  EXPECT_THAT(inv.by_ecosystem, ElementsAre(Pair("go", 1), Pair("npm", 4), Pair("nuget", 2), Pair("pip", 2)));
}

// A manifest below any folder with one of these names is never read, at any depth:
// web/node_modules/x is skipped as well as a top-level node_modules.
TEST(Scan, NeverReadsSkippedFolders) {
  TempTree t;
  const std::string manifest = R"({"dependencies":{"left-pad":"1.3.0"}})";
  for (const char* dir : {"node_modules/left-pad", "vendor/acme", "web/node_modules/x", "dist", "build", "target",
                          ".venv/lib", "bin", "obj", ".git", ".tevra-cache", ".ostrel"}) {
    t.Write(std::string(dir) + "/package.json", manifest);
  }
  // The vendor skip applies to every format, not just npm.
  t.Write("vendor/composer.json", R"({"require":{"monolog/monolog":"3.5"}})");
  t.Write("app/package.json", manifest);
  Inventory inv = MustScan(t);
  EXPECT_THAT(inv.manifests, ElementsAre("app/package.json"));
  EXPECT_THAT(Show(inv), ElementsAre("npm left-pad 1.3.0 app/package.json"));
}

// Manifests that exist but declare nothing leave all three inventory fields empty.
TEST(Scan, EmptyAndMissingTrees) {
  TempTree t;
  t.Write("package.json", "");
  t.Write("pom.xml", "<project/>");
  Inventory inv = MustScan(t);
  EXPECT_THAT(inv.dependencies, IsEmpty());
  EXPECT_THAT(inv.manifests, IsEmpty());
  EXPECT_THAT(inv.by_ecosystem, IsEmpty());

  // A root that does not exist is not an error; it yields an ok, empty inventory.
  auto missing = deps::Scan(t.Path("nowhere"));
  ASSERT_TRUE(missing.ok());
  EXPECT_THAT(missing->dependencies, IsEmpty());
}

// The blanks added by padding are ignored by both parsers, so file size is the only thing that
// changes between the two runs.
TEST(Scan, ManifestSizeLimit) {
  // Padded with blanks to an exact size: 512 KiB is read, one byte more is not.
  auto padded = [](std::string text, size_t size) {
    text.append(size - text.size(), ' ');
    return text;
  };
  const std::string json = R"({"dependencies":{"express":"4.18.2"}})";
  const std::string reqs = "requests==2.31.0\n";
  for (size_t size : {internal::kMaxManifestBytes, internal::kMaxManifestBytes + 1}) {
    SCOPED_TRACE(size);
    TempTree t;
    t.Write("package.json", padded(json, size));
    t.Write("requirements.txt", padded(reqs, size));
    // The limit is inclusive. At exactly kMaxManifestBytes each parser returns its one dependency
    // and Scan lists both manifests; one byte more gives nothing and no manifests.
    const size_t want = size <= internal::kMaxManifestBytes ? 1 : 0;
    EXPECT_EQ(internal::parsePackageJSON(t.Path("package.json"), "package.json").size(), want);
    EXPECT_EQ(internal::parseRequirements(t.Path("requirements.txt"), "requirements.txt").size(), want);
    EXPECT_EQ(MustScan(t).manifests.size(), 2 * want);
  }
}

// The four line-based formats are checked with the same before, filler and after text.
TEST(Scan, LongLineEndsLineManifests) {
  // A line of exactly 64 KiB is read; a longer one ends the manifest, keeping what came before.
  const std::string ok_line(internal::kMaxManifestLine, '#');
  const std::string long_line(internal::kMaxManifestLine + 1, '#');
  struct Case {
    internal::TextParser parse;
    std::string before, after;
    std::string first;  // the name the part before the long line gives
  } cases[] = {
      {internal::parseRequirementsText, "a==1\n", "b==2\n", "a"},
      {internal::parseGoModText, "require example.com/a v1\n", "require example.com/b v2\n", "example.com/a"},
      {internal::parseGemfileText, "gem 'a', '1'\n", "gem 'b', '2'\n", "a"},
      {internal::parseCargoTomlText, "[dependencies]\na = \"1\"\n", "b = \"2\"\n", "a"},
  };
  for (const Case& c : cases) {
    // With the filler line exactly at kMaxManifestLine, both the entry before it and the one after
    // it are found. The CRLF variant shows that the CR does not push the line over the limit.
    EXPECT_EQ(c.parse(c.before + ok_line + "\n" + c.after, "m").size(), 2u) << c.before;
    EXPECT_EQ(c.parse(c.before + ok_line + "\r\n" + c.after, "m").size(), 2u) << c.before;
    // One byte over the limit stops parsing at that line, so only the entry before it survives.
    std::vector<Dependency> cut = c.parse(c.before + long_line + "\n" + c.after, "m");
    ASSERT_EQ(cut.size(), 1u) << c.before;
    EXPECT_EQ(cut[0].name, c.first);
  }
}

// read returns the file's text for a regular file and follows a symlink to one. It returns an
// empty string for a missing path, a directory, and the /dev/zero device.
TEST(Read, OnlyRegularFilesWithinTheLimit) {
  TempTree t;
  const std::string file = t.Write("go.mod", "module x\n");
  EXPECT_EQ(internal::read(file), "module x\n");
  EXPECT_EQ(internal::read(t.Path("missing")), "");
  EXPECT_EQ(internal::read(t.Mkdir("dir")), "");
  // A link is read as what it points to.
  const std::string link = t.Path("link.mod");
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  EXPECT_EQ(internal::read(link), "module x\n");
  EXPECT_EQ(internal::read("/dev/zero"), "");
}

// A FIFO carrying a manifest's name must be passed over without blocking the scan; only the real
// go.mod is listed.
TEST(Scan, FifoNamedLikeAManifestDoesNotBlock) {
  TempTree t;
  ASSERT_EQ(::mkfifo(t.Path("package.json").c_str(), 0644), 0);
  t.Write("go.mod", "require example.com/a v1.0.0\n");
  Inventory inv = MustScan(t);
  EXPECT_THAT(inv.manifests, ElementsAre("go.mod"));
}

// The composer.json, which holds only php, and the requirements.txt, which holds only URL lines,
// both give nothing. Neither appears in inv.manifests.
TEST(Scan, MendedFormatsThroughFiles) {
  TempTree t;
  t.Write("rust/Cargo.toml", "[dependencies]\nserde = \"1\"\n[dev-dependencies]\ncriterion = \"0.5\"\n");
  t.Write("py/pyproject.toml",
          "[project]\ndynamic = [\"version\", \"dependencies\"]\n"
          "dependencies = [\"uvicorn[standard]>=0.29\", \"fastapi\"]\n");
  t.Write("py/requirements.txt", "git+https://github.com/org/lib.git\nhttps://example.com/a.tar.gz\n");
  t.Write("php/composer.json", R"({"require":{"php":"^8.2"}})");
  Inventory inv = MustScan(t);
  EXPECT_THAT(Show(inv), ElementsAre("cargo criterion 0.5 rust/Cargo.toml dev", "cargo serde 1 rust/Cargo.toml",
                                     "pip fastapi latest py/pyproject.toml",
                                     "pip uvicorn[standard] >=0.29 py/pyproject.toml"));
  // Manifests that gave nothing are not listed.
  EXPECT_THAT(inv.manifests, ElementsAre("py/pyproject.toml", "rust/Cargo.toml"));
}

}  // namespace
