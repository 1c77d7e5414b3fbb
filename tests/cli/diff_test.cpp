// korvo diff on two versions of one small project.
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "korvo_run.h"
#include "loopback.h"
#include "testutil.h"

using korvo::testing::ReadAll;
using korvo::testing::RunKorvoWith;
using korvo::testing::TempTree;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

namespace {

// Each test gets rel-a and rel-b, an old and a new version of one Express project.
class Diff : public ::testing::Test {
 protected:
  void SetUp() override {
    t.Write("rel-a/server.js",
            "const express = require('express');\nconst app = express();\n"
            "app.get('/api/items', (req, res) => res.json([]));\n"
            "app.post('/api/login', (req, res) => res.sendStatus(200));\n"
            "// TODO: paginate the items\n"
            "app.listen(3000);\n");
    t.Write("rel-a/util.js", "// FIXME: off by one\nmodule.exports = {};\n");
    // The old version has three dependencies: express 4.17.1, lodash and left-pad.
    t.Write("rel-a/package.json", R"~({"dependencies":{"express":"4.17.1","lodash":"^4.17.0","left-pad":"1.3.0"}})~");
    // The new version: GET /api/items moved to another file, POST /api/login gone, DELETE new;
    // express upgraded, left-pad dropped, a hostile name added; the TODO moved down, the FIXME
    // fixed, a HACK added.
    t.Write("rel-b/server.js",
            "const express = require('express');\nconst app = express();\nrequire('./routes')(app);\n"
            "app.delete('/api/items/:id', (req, res) => res.sendStatus(204));\n"
            "// HACK: <b>retry</b> twice\n\n\n"
            "// TODO: paginate the items\n"
            "app.listen(3000);\n");
    t.Write("rel-b/routes.js", "module.exports = (app) => {\n  app.get('/api/items', (req, res) => res.json([]));\n};\n");
    t.Write("rel-b/util.js", "module.exports = {};\n");
    // The dependency named "<script>" checks that names are escaped on the page.
    t.Write("rel-b/package.json", R"~({"dependencies":{"express":"4.18.2","lodash":"^4.17.0","<script>":"1.0.0"}})~");
  }
  TempTree t;
};

}  // namespace

TEST_F(Diff, ComparesTwoVersions) {
  // Arguments after the second folder are ignored.
  auto r = RunKorvoWith({"diff", "rel-a", "rel-b", "ignored-third"}, t.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, ::testing::MatchesRegex(
                         "→ analyzing OLD: rel-a\n→ analyzing NEW: rel-b\n"
                         "  Δ health [0-9]+ → [0-9]+ · endpoints \\+1/-1 · deps \\+1/-1/~1 · notes \\+1/-1\n"
                         "\ncomparison written: rel-b/rel-b-diff.html   \\(bilingual AR/EN — open in a browser\\)\n"));
  EXPECT_EQ(r.err, "");
  struct stat st {};
  // The page goes beside the new version, as <name>-diff.html, with permission bits 0644.
  ASSERT_EQ(::stat(t.Path("rel-b/rel-b-diff.html").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  std::string page = ReadAll(t.Path("rel-b/rel-b-diff.html"));
  EXPECT_THAT(page, HasSubstr("<title>korvo diff — rel-b</title>"));
  // Added rows come before removed rows.
  EXPECT_THAT(page, HasSubstr(R"~(<div class="row"><span class="tag add">NEW</span><code>DELETE /api/items/:id</code></div><div class="row"><span class="tag rem">GONE</span><code>POST /api/login</code></div></div>)~"));
  EXPECT_THAT(page, HasSubstr(R"~(<div class="row"><span class="tag chg">CHANGED</span><code>express</code> <span><code>4.17.1</code> → <code>4.18.2</code></span></div><div class="row"><span class="tag add">ADDED</span><code>&lt;script&gt;</code> <code>1.0.0</code></div><div class="row"><span class="tag rem">REMOVED</span><code>left-pad</code></div></div>)~"));
  // A new note shows file and line (server.js:5); a resolved one shows only its file.
  EXPECT_THAT(page, HasSubstr(R"~(<div class="row"><span class="tag add">NEW</span><span>HACK — &lt;b&gt;retry&lt;/b&gt; twice <code>server.js:5</code></span></div><div class="row"><span class="tag rem">RESOLVED</span><span>FIXME — off by one <code>util.js</code></span></div></div>)~"));
  // No raw tag from the dependency name or the HACK text may reach the page.
  EXPECT_THAT(page, Not(HasSubstr("<script")));
  EXPECT_THAT(page, Not(HasSubstr("<b>retry")));
  EXPECT_THAT(page, Not(HasSubstr("class=\"empty\"")));
}

TEST_F(Diff, SameTreeOutputPathAndFailures) {
  auto same = RunKorvoWith({"diff", "rel-a", "./rel-a/", "-o", "same.html"}, t.Path());
  ASSERT_EQ(same.status, 0) << same.err;
  // The back-reference \1 requires the old and new health to be the same number.
  EXPECT_TRUE(std::regex_search(
      same.out, std::regex("\n  Δ health ([0-9]+) → \\1 · endpoints \\+0/-0 · deps \\+0/-0/~0 · notes \\+0/-0\n")))
      << same.out;
  EXPECT_THAT(same.out, HasSubstr("\ncomparison written: same.html   (bilingual AR/EN — open in a browser)\n"));
  std::string page = ReadAll(t.Path("same.html"));
  EXPECT_THAT(page, HasSubstr(R"~(<div class="delta" style="color:var(--muted)">0</div>)~"));
  size_t empties = 0;
  // Counts the empty-state blocks; an identical tree gives one each for endpoints, dependencies
  // and notes, so 3.
  for (size_t at = page.find("class=\"empty\""); at != std::string::npos; at = page.find("class=\"empty\"", at + 1)) ++empties;
  EXPECT_EQ(empties, 3u);
  // With -o given, no page is written at the default place.
  EXPECT_FALSE(fs::exists(t.Path("rel-a/rel-a-diff.html")));

  const std::string usage = "diff: usage: korvo diff <old-dir> <new-dir> [-o compare.html]\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err_start;
  } cases[] = {
      {{"diff"}, 1, usage},
      {{"diff", "rel-a"}, 1, usage},
      {{"diff", "nowhere", "rel-b"}, 1, "diff: not a directory: nowhere\n"},
      {{"diff", "nowhere", "also-nowhere"}, 1, "diff: not a directory: nowhere\n"},  // the old one first
      {{"diff", "rel-a", "rel-b/server.js"}, 1, "diff: not a directory: rel-b/server.js\n"},
      {{"diff", "rel-a", "rel-b", "-o", "no/such/dir/x.html"}, 1, "write: "},
  };
  // Usage errors and missing folders exit 1; the old folder is checked first, and an unwritable -o
  // fails with "write: ".
  for (const auto& c : cases) {
    auto r = RunKorvoWith(c.args, t.Path());
    EXPECT_EQ(r.status, c.status) << c.args.size();
    EXPECT_THAT(r.err, ::testing::StartsWith(c.err_start)) << c.args.size();
  }
}

// -audit reaches both scans: each sends its inventory to the vulnerability service.
TEST_F(Diff, AuditReachesBothScans) {
  // Atomic because the count is raised in the server's handler and read by the test body.
  std::atomic<int> batches{0};
  korvo::testing::LoopbackServer osv([&](const korvo::testing::Exchange& x) {
    if (x.target != "/v1/querybatch") return korvo::testing::Reply(404, "{}");
    ++batches;
    auto q = nlohmann::json::parse(x.body, nullptr, false);
    nlohmann::json results = nlohmann::json::array();
    // One empty result per query, so the scan sees no advisories; the is_object check stops an
    // unparsable body from being indexed.
    for (size_t i = 0; q.is_object() && i < q["queries"].size(); ++i) results.push_back(nlohmann::json::object());
    return korvo::testing::Reply(200, nlohmann::json{{"results", results}}.dump());
  });
  auto quiet = RunKorvoWith({"diff", "rel-a", "rel-b"}, t.Path(), {{"KORVO_OSV_API", osv.Base()}});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  // Without -audit neither scan queries the service.
  EXPECT_EQ(batches.load(), 0);
  auto audited = RunKorvoWith({"diff", "-audit", "rel-a", "rel-b"}, t.Path(), {{"KORVO_OSV_API", osv.Base()}});
  ASSERT_EQ(audited.status, 0) << audited.err;
  // With -audit placed before the folders, each of the two scans sends one batch.
  EXPECT_EQ(batches.load(), 2);
  EXPECT_THAT(audited.out, Not(HasSubstr("auditing")));  // the scans print nothing of their own
}
