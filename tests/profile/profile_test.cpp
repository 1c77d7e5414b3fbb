/*
 * Tests profile::Scan on temporary trees, covering language counts by file extension, build tools
 * and frameworks found in manifests, test and CI detection, size and exclusion limits, and
 * Summary's one-line text.
 */
#include "profile/profile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testutil.h"
#include "walk/walk.h"

using korvo::testing::TempTree;
using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
namespace profile = korvo::profile;

// Python counts three files because extensions are matched case-insensitively and contest.py is
// still Python. Twelve files are written, and skipping dist/bundle.js leaves 11. Makefile adds no
// tool, and tools and frameworks come out sorted.
TEST(Profile, LanguagesToolsFrameworksTestsCI) {
  TempTree t;
  t.Write("web/package.json", R"({"dependencies":{"react-dom":"18","nextjs-auth":"1"}})");
  t.Write("api/requirements.txt", "Flask==3.0\n");
  t.Write("api/app.py", "print()\n");
  t.Write("api/Models.PY", "");
  t.Write("web/src/Button.test.tsx", "");
  t.Write("web/src/index.ts", "");
  t.Write("Makefile", "all:\n");
  t.Write("Dockerfile", "FROM python:3.12\n");
  t.Write(".github/workflows/ci.yml", "on: push\n");
  t.Write("bin/tool.sh", "");       // the profile counts files under bin
  t.Write("dist/bundle.js", "");    // but never enters dist
  t.Write("contest.py", "");        // not a test file
  auto p = profile::Scan(t.Path());
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->root, t.Path());
  EXPECT_THAT(p->languages, UnorderedElementsAre(Pair("Python", 3), Pair("TypeScript", 2), Pair("Shell", 1)));
  EXPECT_THAT(p->build_tools, ElementsAre("Docker", "npm", "pip"));
  EXPECT_THAT(p->frameworks, ElementsAre("Flask", "Next.js", "React"));
  EXPECT_TRUE(p->has_tests);
  EXPECT_TRUE(p->has_ci);
  EXPECT_EQ(p->file_count, 11);
  EXPECT_EQ(profile::Summary(*p), "Python, Shell, TypeScript · Flask, Next.js, React");
}

// Names are matched case-insensitively on a test_ prefix, a _test suffix or a .spec. part;
// "contest" and "testing" contain "test" but do not match.
TEST(Profile, TestDetection) {
  struct Case {
    const char* file;
    bool tests;
  } cases[] = {{"test_app.py", true},  {"handler_test.go", true}, {"a.spec.ts", true}, {"contest.py", false},
               {"testing.go", false},   {"TEST_X.PY", true}};
  for (const auto& c : cases) {
    TempTree t;
    t.Write(std::string("src/") + c.file);
    EXPECT_EQ(profile::Scan(t.Path())->has_tests, c.tests) << c.file;
  }
  // An empty directory with one of these names is enough for has_tests.
  for (const char* d : {"tests", "__tests__", "test"}) {
    TempTree t;
    t.Mkdir(d);
    EXPECT_TRUE(profile::Scan(t.Path())->has_tests) << d;
  }
}

TEST(Profile, OversizedBuildFileCountsAsToolOnly) {
  TempTree t;
  // At 262145 bytes, one over 256 KiB, package.json still marks npm, but "react" at its end is not
  // found; the smaller Gemfile in a subdirectory is read and yields Rails.
  t.Write("package.json", std::string(262145, ' ') + "react");
  t.Write("sub/Gemfile", "gem 'rails'");
  auto p = profile::Scan(t.Path());
  EXPECT_THAT(p->build_tools, ElementsAre("Bundler", "npm"));
  EXPECT_THAT(p->frameworks, ElementsAre("Rails"));
}

TEST(Profile, ExcludedGithubMeansNoCI) {
  TempTree t;
  t.Write(".github/workflows/ci.yml", "");
  // The exclude ".GitHub" still removes ".github", so exclusion ignores case; Reset runs before
  // the assertions so no other test inherits it.
  korvo::walk::SetExcludes(".GitHub");
  auto p = profile::Scan(t.Path());
  korvo::walk::Reset();
  EXPECT_FALSE(p->has_ci);
  EXPECT_EQ(p->file_count, 0);
}

TEST(Profile, EmptyAndMissing) {
  TempTree t;
  // A missing root is not an error: the name comes from the last path part and every count stays
  // zero.
  auto p = profile::Scan(t.Path("missing"));
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->name, "missing");
  EXPECT_EQ(p->file_count, 0);
  EXPECT_EQ(profile::Summary(*p), "");
}
