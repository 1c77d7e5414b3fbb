/*
 * Tests for korvo::walk, which visits a tree depth first in byte order and calls a file callback
 * for each non-directory entry and an optional callback for each directory. The walk applies skip
 * rules chosen by SkipRules plus an exclude set that lives outside the fixture. Each test builds a
 * temporary tree with TempTree, walks it and compares the relative paths it collected. Two tests
 * lower the open-file limit to show that deep trees and ReadMax still work when the walk cannot
 * keep one handle per level.
 */
#include "walk/walk.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testutil.h"

using korvo::testing::TempTree;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
namespace walk = korvo::walk;
namespace fs = std::filesystem;

namespace {

// Only the file callback is passed, so the result lists files and links in visit order and never
// directories.
std::vector<std::string> Files(const std::string& root, walk::SkipRules rules) {
  std::vector<std::string> out;
  walk::Walk(root, rules, [&](const walk::Entry& e) { out.emplace_back(e.rel); });
  return out;
}

class WalkTest : public ::testing::Test {
 protected:
  // Reset clears what SetExcludes added (see the end of the exclude test); without it one test's
  // excludes would hide files in later tests.
  void TearDown() override { walk::Reset(); }
  TempTree t;
};

}  // namespace

TEST_F(WalkTest, SkipRulesPerEngine) {
  // "build" is skipped under kEngine while "Build" survives, so the skip names match
  // case-sensitively.
  for (const char* d : {".git", "node_modules", "vendor", "dist", "build", "target", "__pycache__", ".venv", "venv",
                        ".next", "out", ".nuxt", "coverage", ".gradle", "bin", "obj", ".ostrel-cache", ".tevra-x",
                        "Build", "src"}) {
    t.Write(std::string(d) + "/f.txt");
  }
  t.Write("top.txt");
  EXPECT_THAT(Files(t.Path(), walk::SkipRules::kEngine), ElementsAre("Build/f.txt", "src/f.txt", "top.txt"));
  // kProfile still skips .git, node_modules, vendor, dist, build, target, __pycache__, .venv,
  // venv, .next and .ostrel-cache, but keeps the other seven names that kEngine drops.
  EXPECT_THAT(Files(t.Path(), walk::SkipRules::kProfile),
              ElementsAre(".gradle/f.txt", ".nuxt/f.txt", ".tevra-x/f.txt", "Build/f.txt", "bin/f.txt",
                          "coverage/f.txt", "obj/f.txt", "out/f.txt", "src/f.txt", "top.txt"));
}

TEST_F(WalkTest, AscendingByteOrderDepthFirst) {
  // Names are compared byte by byte within each folder: 'B' (0x42) < '_' (0x5F) < 'a' < 'b' <
  // 0xC3. The folder "a" is a prefix of "a.txt", so it sorts first and "a/b.txt" comes before
  // "a.txt".
  for (const char* f : {"b/z.txt", "B.txt", "a/c/d.txt", "a/b.txt", "a.txt", "_x.txt", "\xC3\xA9.txt"}) t.Write(f);
  std::vector<std::string> dirs;
  std::vector<std::string> files;
  walk::Walk(
      t.Path(), walk::SkipRules::kEngine, [&](const walk::Entry& e) { files.emplace_back(e.rel); },
      [&](const walk::Entry& e) { dirs.emplace_back(e.rel); });
  EXPECT_THAT(files, ElementsAre("B.txt", "_x.txt", "a/b.txt", "a/c/d.txt", "a.txt", "b/z.txt", "\xC3\xA9.txt"));
  // The root is reported as "." before any of its children, and each folder comes before its
  // subfolders.
  EXPECT_THAT(dirs, ElementsAre(".", "a", "a/c", "b"));
}

TEST_F(WalkTest, ExcludeSetIsCaseInsensitiveAndIgnoresEmptyPieces) {
  // Pieces are trimmed, so " LEGACY" matches, and the empty piece between the commas adds nothing.
  walk::SetExcludes("Tools, LEGACY,,docs");
  walk::SetExcludes("tools/legacy");  // holds a separator: never matches a single name
  for (const char* f : {"tools/a", "Tools/b", "legacy/c", "LEGACY/d", "Docs/e", "keep/f", "tools.txt"}) t.Write(f);
  // The second call did not drop the first set, so calls add up. Names match whole and without
  // regard to case: "Docs" is excluded, while the file "tools.txt" is kept.
  EXPECT_THAT(Files(t.Path(), walk::SkipRules::kEngine), ElementsAre("keep/f", "tools.txt"));
  EXPECT_TRUE(walk::Excluded("DOCS"));
  EXPECT_FALSE(walk::Excluded(""));
  walk::Reset();
  EXPECT_FALSE(walk::Excluded("docs"));
}

TEST_F(WalkTest, RootItselfFollowsTheRules) {
  t.Write("dist/app.js");
  // The root's own name is checked, so a root called "dist" yields nothing under kEngine.
  EXPECT_TRUE(Files(t.Path("dist"), walk::SkipRules::kEngine).empty());
  walk::SetExcludes("proj");
  t.Write("proj/a.go");
  EXPECT_TRUE(Files(t.Path("proj"), walk::SkipRules::kProfile).empty());
  // A root that does not exist produces no entries and raises nothing.
  EXPECT_TRUE(Files(t.Path("missing"), walk::SkipRules::kEngine).empty());
}

TEST_F(WalkTest, SymlinksAreFilesAndNeverFollowed) {
  t.Write("real/inner.txt");
  fs::create_directory_symlink(t.Path("real"), t.Path("link"));
  fs::create_directory_symlink(t.Path(), t.Path("real/loop"));  // a loop back to the root
  fs::create_symlink(t.Path("nowhere"), t.Path("dangling"));
  // Links come back as plain entries, dangling ones included, and "real/loop" is not entered, so
  // the loop back to the root ends the walk.
  EXPECT_THAT(Files(t.Path(), walk::SkipRules::kEngine), ElementsAre("dangling", "link", "real/inner.txt", "real/loop"));
}

TEST_F(WalkTest, RootThatLinksToADirectoryIsWalked) {
  t.Write("proj/a.go");
  fs::create_directory_symlink(t.Path("proj"), t.Path("alias"));
  std::vector<std::string> paths;
  walk::Walk(t.Path("alias"), walk::SkipRules::kEngine, [&](const walk::Entry& e) { paths.push_back(e.path); });
  // A root that is itself a link is entered, and e.path keeps the alias as given rather than the
  // link's target.
  EXPECT_THAT(paths, ElementsAre(t.Path("alias") + "/a.go"));
}

// A tree far deeper than the folders the walk holds open, under a low descriptor limit: every
// file is still found, and each entry's folder handle opens it.
TEST_F(WalkTest, DeepTreeUnderLowDescriptorLimit) {
  std::string rel;
  std::vector<std::string> want;
  // There are 200 nested "d" folders, with a file at every 50th level (50, 100, 150, 200 folders
  // deep), which is more levels than the 100-descriptor limit allows to be held open.
  for (int depth = 0; depth < 200; ++depth) {
    rel += "d/";
    if (depth % 50 == 49) {
      t.Write(rel + "f.txt", "x");
      want.push_back(rel + "f.txt");
    }
  }
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  struct rlimit low = old;
  low.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<std::string> got;
  int opened = 0;
  walk::Walk(t.Path(), walk::SkipRules::kEngine, [&](const walk::Entry& e) {
    got.emplace_back(e.rel);
    // e.dir can be null, so the code falls back to opening the full path. The count of 4 shows
    // that every file opened either way.
    auto file = e.dir ? e.dir->OpenFile(std::string(e.name)) : korvo::base::Env::Default().OpenFile(e.path);
    if (file.ok()) ++opened;
  });
  ::setrlimit(RLIMIT_NOFILE, &old);
  std::reverse(want.begin(), want.end());  // "d" sorts before "f.txt": the deepest file comes first
  EXPECT_EQ(got, want);
  EXPECT_EQ(opened, 4);
}

// A tree whose paths pass the system's path limit: every file is found, at every depth, also
// in a folder's entries after a subfolder, and each opens through its entry under a low
// descriptor limit.
TEST_F(WalkTest, PathsPastThePathLimitLoseNoFile) {
  const std::vector<int> levels = {1, 100, 250, 499, 500};
  // There are 500 nested folders of nine bytes each, so the deepest paths run to about 4500 bytes.
  ASSERT_TRUE(korvo::testing::MakeDeep(t.Path(), 500, "abcdefgh", levels, "zz.py", "# TODO: deep\n"));
  t.Write("top.py", "# TODO: top\n");
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  struct rlimit low = old;
  low.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<size_t> depths;
  int read = 0;
  walk::Walk(t.Path(), walk::SkipRules::kEngine, [&](const walk::Entry& e) {
    depths.push_back(static_cast<size_t>(std::count(e.rel.begin(), e.rel.end(), '/')));
    auto text = walk::ReadMax(e, 100);
    // A bool adds 1 for each file whose text matches: five deep copies plus top.py make 6.
    read += text.ok() && *text == (e.name == "top.py" ? "# TODO: top\n" : "# TODO: deep\n");
  });
  ::setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_TRUE(korvo::base::Env::Default().RemoveAll(t.Path("abcdefgh")).ok());
  // Deepest first: "abcdefgh" sorts before "zz.py" in every folder.
  EXPECT_THAT(depths, ElementsAre(500, 499, 250, 100, 1, 0));
  EXPECT_EQ(read, 6);
}

// The walk's entries say what they are, and its reader opens links only when they lead to a
// file inside the walked folder; FIFOs are never opened.
TEST_F(WalkTest, EntriesReadOnlyInsideTheRoot) {
  t.Write("root/a.txt", "inside");
  t.Write("secret.txt", "secret");
  // The relative link "a.txt" resolves inside root, while "../secret.txt" leaves it, so only the
  // first may be read.
  fs::create_symlink("a.txt", t.Path("root/in.txt"));
  fs::create_symlink("../secret.txt", t.Path("root/out.txt"));
  // The FIFO has no writer; the "refused" result shows ReadMax declines it instead of blocking on
  // open.
  ASSERT_EQ(::mkfifo(t.Path("root/pipe.txt").c_str(), 0644), 0);
  std::vector<std::string> seen;
  walk::Walk(t.Path("root"), walk::SkipRules::kEngine, [&](const walk::Entry& e) {
    auto text = walk::ReadMax(e, 100);
    const char* type = e.type == korvo::base::FileType::kRegular   ? "file"
                       : e.type == korvo::base::FileType::kSymlink ? "link"
                                                                   : "other";
    seen.push_back(std::string(e.rel) + " " + type + " " + (text.ok() ? *text : "refused"));
  });
  EXPECT_THAT(seen, ElementsAre("a.txt file inside", "in.txt link inside", "out.txt link refused",
                                "pipe.txt other refused"));
}
