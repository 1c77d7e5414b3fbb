// Black-box tests of the korvo binary on small fixture trees.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "run_korvo.h"
#include "testutil.h"
#include "paths.h"

using korvo::testing::ReadAll;
using korvo::testing::RunKorvo;
using korvo::testing::TempTree;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

namespace {

// Each test gets a fresh temporary tree with a one-file Flask project and its requirements.
class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    t.Write("proj/app.py", "import os\n# TODO: split this module\ndef main():\n    return os.environ['X']\n");
    t.Write("proj/requirements.txt", "flask==3.0.0\n");
  }
  TempTree t;
};

}  // namespace

TEST_F(Cli, DirectScanWritesReportAndEvidence) {
  // Arguments are relative to the tree root, which is also the working directory.
  auto r = RunKorvo({"proj", "-json", "out.json"}, t.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("→ profiling proj\n"));
  // Without -o the page goes inside the target as <name>-report.html.
  EXPECT_THAT(r.out, HasSubstr("\nreport written: proj/proj-report.html   (bilingual AR/EN — open in a browser)\n"
                               "evidence JSON: out.json\n"));
  EXPECT_TRUE(fs::exists(t.Path("proj/proj-report.html")));
  std::string j = ReadAll(t.Path("out.json"));
  auto parsed = nlohmann::json::parse(j);
  EXPECT_EQ(parsed["target"], "proj");
  EXPECT_EQ(parsed["profile"]["root"], "proj");
  // No audit section unless -audit is given.
  EXPECT_FALSE(parsed.contains("audit"));
  // The evidence JSON is written without a trailing newline.
  EXPECT_NE(j.back(), '\n');
  struct stat st {};
  ::stat(t.Path("out.json").c_str(), &st);
  // The evidence file is checked for permission bits 0644.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// The console is served by korvo-console, built beside korvo; korvo alone says what is missing.
TEST_F(Cli, ConsoleNeedsItsProgramBeside) {
  // Precondition: the build puts korvo-console next to korvo; the copy in "alone" lacks it.
  EXPECT_TRUE(fs::exists(fs::path(korvo::testing::KorvoBin()).parent_path() / "korvo-console"));
  fs::create_directories(t.Path("alone"));
  fs::copy_file(korvo::testing::KorvoBin(), t.Path("alone/korvo"));
  // Both "ui" and no arguments at all try to start the console.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"ui"}, std::vector<std::string>{}}) {
    // The fourth argument runs the lone copy instead of the built binary.
    auto r = RunKorvo(args, t.Path(), std::chrono::seconds(60), t.Path("alone/korvo"));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("ui: cannot start the console ("));
    // The message names the expected console path beside the running binary, then the exec error.
    EXPECT_THAT(r.err, HasSubstr("/alone/korvo-console belongs beside korvo): exec "));
  }
}

TEST_F(Cli, OptionsMayFollowTheDirectory) {
  // Options may follow the directory, and both "-json=value" and "--json value" forms are
  // accepted.
  auto a = RunKorvo({"proj", "-o", "a.html", "-json=a.json"}, t.Path());
  auto b = RunKorvo({"-o", "b.html", "--json", "b.json", "proj"}, t.Path());
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_TRUE(fs::exists(t.Path("a.html")) && fs::exists(t.Path("b.html")));
  EXPECT_THAT(a.out, HasSubstr("report written: a.html "));
  // The later value of an option given twice wins.
  auto c = RunKorvo({"proj", "-o", "first.html", "-o", "second.html"}, t.Path());
  EXPECT_TRUE(fs::exists(t.Path("second.html")));
  EXPECT_FALSE(fs::exists(t.Path("first.html")));
}

TEST_F(Cli, AuditSwitchForms) {
  auto on = RunKorvo({"proj", "-audit", "-json", "on.json"}, t.Path());
  ASSERT_EQ(on.status, 0) << on.err;
  // An unreachable advisory service does not fail the scan: it exits 0 and prints a note.
  EXPECT_THAT(on.out, HasSubstr("  could not reach OSV.dev — check the network, then re-run\n"));
  auto parsed = nlohmann::json::parse(ReadAll(t.Path("on.json")));
  EXPECT_EQ(parsed["audit"]["reachable"], false);
  // The same note is stored in the evidence JSON, with reachable set to false.
  EXPECT_EQ(parsed["audit"]["note"], "could not reach OSV.dev — check the network, then re-run");
  auto off = RunKorvo({"proj", "-audit=false"}, t.Path());
  ASSERT_EQ(off.status, 0);
  // -audit=false turns the audit off entirely.
  EXPECT_THAT(off.out, ::testing::Not(HasSubstr("auditing")));
}

TEST_F(Cli, ExitStatusesAndMessages) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err_start;
  } cases[] = {
      {{"missing"}, 1, "target: not a directory: missing\n"},
      {{"proj/app.py"}, 1, "target: not a directory: proj/app.py\n"},
      {{"evidence"}, 1, "evidence: usage: korvo evidence <dir>\n"},
      {{"-nope", "x", "proj"}, 2, "flag provided but not defined: -nope\nUsage of korvo:\n"},
      {{"proj", "-o"}, 2, "flag needs an argument: -o\nUsage of korvo:\n"},
      {{"proj", "-audit=maybe"}, 2, "invalid boolean value \"maybe\" for -audit"},
      {{"-h"}, 0, "Usage of korvo:\n  -audit\n"},
      {{"--help"}, 0, "Usage of korvo:\n"},
  };
  // Path errors exit 1; option errors exit 2 followed by the usage text; help exits 0 with the
  // usage on stderr.
  for (const auto& c : cases) {
    auto r = RunKorvo(c.args, t.Path());
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_THAT(r.err, StartsWith(c.err_start)) << c.args[0];
  }
  auto h = RunKorvo({"-help"}, t.Path());
  // Options are listed alphabetically.
  auto pos = [&](const char* s) { return h.err.find(s); };
  // Positions in the -help text prove alphabetical order; "-o string" keeps -o from matching
  // inside other names.
  EXPECT_LT(pos("-audit"), pos("-exclude"));
  EXPECT_LT(pos("-exclude"), pos("-json"));
  EXPECT_LT(pos("-json"), pos("-o string"));
  EXPECT_LT(pos("-o string"), pos("-pdf"));
}

TEST_F(Cli, ADirectoryNamedLikeACommandIsScannedAsAPath) {
  // The console's forms (no command, "ui", "-json proj") start it: tests/ui.
  t.Write("run/x.go", "package main\n");
  // A leading "./" makes run a path rather than the command word.
  EXPECT_EQ(RunKorvo({"./run"}, t.Path()).status, 0);
  // The report takes the folder's base name, here run.
  EXPECT_TRUE(fs::exists(t.Path("run/run-report.html")));
}

TEST_F(Cli, LoneDoubleDashStopsOptionParsing) {
  // "--" takes proj2 as its value and the parser stops there: -json after it has no effect.
  t.Write("proj2/a.go", "package main\n");
  auto r = RunKorvo({"proj", "--", "proj2", "-json", "x.json"}, t.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  // The -json after proj2 is never parsed, so no evidence file appears; proj is still the scanned
  // target.
  EXPECT_FALSE(fs::exists(t.Path("x.json")));
  EXPECT_TRUE(fs::exists(t.Path("proj/proj-report.html")));
}

TEST_F(Cli, DotTargetAndExclude) {
  t.Write("proj/legacy/old.py", "# FIXME: remove\n");
  // Run from inside proj with "." as the target and the evidence written one level up.
  auto r = RunKorvo({".", "-exclude", "Legacy", "-json", "../dot.json"}, t.Path("proj"));
  ASSERT_EQ(r.status, 0) << r.err;
  // The base name of "." is ".", which gives the page the name ".-report.html".
  EXPECT_TRUE(fs::exists(t.Path("proj/.-report.html")));
  auto parsed = nlohmann::json::parse(ReadAll(t.Path("dot.json")));
  EXPECT_EQ(parsed["target"], ".");
  // The count of 2 (app.py and requirements.txt) shows that "Legacy" excluded the lower-case
  // legacy folder.
  EXPECT_EQ(parsed["profile"]["file_count"], 2);
}

TEST_F(Cli, JsonWriteFailureIsReported) {
  auto r = RunKorvo({"proj", "-json", "no/such/dir/out.json"}, t.Path());
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("write: "));
  // The page is written before the evidence file, so a failed evidence write still leaves the
  // page.
  EXPECT_TRUE(fs::exists(t.Path("proj/proj-report.html")));  // the page stays written
  // A failed page write also exits 1 with a "write: " message.
  auto w = RunKorvo({"proj", "-o", "no/such/dir/r.html"}, t.Path());
  EXPECT_EQ(w.status, 1);
  EXPECT_THAT(w.err, StartsWith("write: "));
}

// The evidence file is made beside the page but put in place only once the page is written:
// a page that cannot be written leaves the evidence file as it was, with nothing beside it.
TEST_F(Cli, PageWriteFailureLeavesTheEvidenceFileAsItWas) {
  t.Write("out/e.json", "old");
  auto r = RunKorvo({"proj", "-o", "no/such/dir/r.html", "-json", "out/e.json"}, t.Path());
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("write: "));
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("evidence JSON")));
  // The evidence file keeps its old content.
  EXPECT_EQ(ReadAll(t.Path("out/e.json")), "old");
  // The out folder still holds only e.json, so no temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(t.Path("out")), fs::directory_iterator()), 1);
  // Written, the page comes first and the evidence file after it, whole.
  auto ok = RunKorvo({"proj", "-o", "out/r.html", "-json", "out/e.json"}, t.Path());
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_THAT(ok.out, HasSubstr("\nreport written: out/r.html   (bilingual AR/EN — open in a browser)\n"
                                "evidence JSON: out/e.json\n"));
  EXPECT_EQ(nlohmann::json::parse(ReadAll(t.Path("out/e.json")))["target"], "proj");
  // After a successful run, out holds just r.html and e.json.
  EXPECT_EQ(std::distance(fs::directory_iterator(t.Path("out")), fs::directory_iterator()), 2);
}

TEST_F(Cli, EvidenceCommand) {
  auto r = RunKorvo({"evidence", "proj", "-audit"}, t.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  // -audit is accepted by evidence, but the printed text has no OSV section.
  EXPECT_THAT(r.out, StartsWith("System: proj\nLanguages: map[Python:1]\nFrameworks: [Flask]\n"));
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("OSV")));
  // The text ends with two blank lines and then a HEALTH line with a score and a grade from A to
  // E.
  EXPECT_THAT(r.out, ::testing::ContainsRegex("\n\n\nHEALTH: [0-9]+/100 \\([A-E]\\)\n$"));
  auto missing = RunKorvo({"evidence", "nowhere"}, t.Path());
  // A missing folder is not an error here: it gives an empty profile scored 50 (E).
  EXPECT_EQ(missing.status, 0);
  EXPECT_THAT(missing.out, StartsWith("System: nowhere\nLanguages: map[]\nFrameworks: []\nFiles: 0, tests:false, CI:false\n"));
  EXPECT_THAT(missing.out, HasSubstr("\nHEALTH: 50/100 (E)\n"));
}

TEST_F(Cli, HostileTreeGivesValidEvidence) {
  t.Write("h/bad\xff\xfename.py", "x = '\xc3\x28 invalid'\n# TODO: caf\xe9 \x01 <b>\n");
  t.Write("h/big.js", std::string(3 << 20, 'a') + "\n// FIXME: after\n");
  t.Write("h/min.min.js", "var a=1;" + std::string(100000, ';'));
  t.Write("h/huge.js", std::string(100 << 20, 'x'));  // 100 MB on one line
  // The link points back at h, making a directory loop the scan must not follow forever.
  fs::create_directory_symlink(t.Path("h"), t.Path("h/loop"));
  t.Mkdir("h/empty");
  auto r = RunKorvo({"h", "-json", "h.json"}, t.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::string j = ReadAll(t.Path("h.json"));
  // The scan must still exit 0 and write evidence that strict parsing accepts.
  auto parsed = nlohmann::json::parse(j);  // strict: throws on invalid UTF-8
  // The file count stays finite despite the loop: 5 for this tree.
  EXPECT_EQ(parsed["profile"]["file_count"], 5);
}
