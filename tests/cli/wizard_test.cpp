// korvo wizard driven through its standard input, with the browser hand-off recorded and the
// audit answered on 127.0.0.1.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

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

// Rule builds the line under the header's first line: 66 copies of one box-drawing character,
// which UTF-8 encodes as three bytes, so the string has 198 bytes.
std::string Rule() {
  std::string rule;
  for (int i = 0; i < 66; ++i) rule += "\u2500";
  return rule;
}

// kHeader is what the wizard prints once, before its first prompt. The tests compare the output's
// start against it byte for byte, so any change to the wizard's wording or spacing must be made
// here too.
const std::string kHeader =
    "كورفو — وكيل استخبارات الأنظمة · korvo — a system-intelligence agent\n" + Rule() +
    "\n"
    "الصق مسار مجلد مشروعك وسيُكتب التقرير داخل المجلد نفسه ثم يُفتح تلقائيًّا.\n"
    "Paste your project folder's path; the report is written inside that folder and opened.\n"
    "\n"
    "  (للاستخدام المتقدم من سطر الأوامر: korvo <dir> [-audit] [-pdf] · korvo watch/run/status/digest)\n"
    "\n";
// kPrompt comes before every line the wizard reads, including the read that ends it, so counting
// it counts reads.
const std::string kPrompt = "مسار المجلد / folder path (Enter للخروج · to exit): ";

// Count finds non-overlapping matches: after each hit the search resumes past the whole match, so
// "aa" is found twice in "aaaa", not three times.
size_t Count(const std::string& s, const std::string& part) {
  size_t n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + part.size())) ++n;
  return n;
}

// Ready is the success block for one report: a blank line, the bilingual line, the report path
// indented two spaces, and a blank line before the next prompt.
std::string Ready(const std::string& path) {
  return "\n✓ التقرير جاهز وفُتح في المتصفح / report ready, opening in your browser:\n  " + path + "\n\n";
}

class Wizard : public ::testing::Test {
 protected:
  void SetUp() override {
    // "proj one" holds a space so that quoted pasting and a report name with a space are both
    // exercised; the pinned flask line gives the audit one query per project.
    for (const char* p : {"proj one", "proj2", "proj3"}) {
      t.Write(std::string(p) + "/app.py", "import flask\n# TODO: split this module\n");
      t.Write(std::string(p) + "/requirements.txt", "flask==3.0.0\n");
    }
    // The opener appends its first argument as one line to opened.txt. The file is never
    // truncated, so it gathers the targets of every run in one test.
    opener = t.Write("open.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + t.Path("opened.txt") + "'\n");
    ::chmod(opener.c_str(), 0755);
  }

  // Opened waits for the hand-off (it is not waited for) to record n targets.
  std::string Opened(size_t n) {
    // Polls up to 250 times at 20 ms (about five seconds) until n line ends are present, then
    // returns whatever was read, so a missing hand-off fails the comparison instead of hanging.
    std::string got;
    for (int i = 0; i < 250; ++i) {
      got = ReadAll(t.Path("opened.txt"));
      if (static_cast<size_t>(std::count(got.begin(), got.end(), '\n')) >= n) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return got;
  }

  // Runs "korvo wizard" in the tree root with input as standard input, the opener as KORVO_OPEN
  // and the audit sent to the loopback server.
  korvo::testing::KorvoOutcome Run(const std::string& input) {
    return RunKorvoWith({"wizard"}, t.Path(), {{"KORVO_OPEN", opener}, {"KORVO_OSV_API", osv.Base()}}, input);
  }

  TempTree t;
  std::string opener;
  // batches counts the /v1/querybatch requests answered; the tests read it after the run to see
  // how many audits happened.
  std::atomic<int> batches{0};
  korvo::testing::LoopbackServer osv{[this](const korvo::testing::Exchange& x) {
    // Any other target gets 404 with an empty object.
    if (x.target != "/v1/querybatch") return korvo::testing::Reply(404, "{}");
    ++batches;
    // Parsing without exceptions: a body that is not an object makes the loop below run zero
    // times, so the reply holds an empty results array.
    auto q = nlohmann::json::parse(x.body, nullptr, false);
    nlohmann::json results = nlohmann::json::array();
    // One empty result per query, so every dependency is audited and none is reported vulnerable.
    for (size_t i = 0; q.is_object() && i < q["queries"].size(); ++i) results.push_back(nlohmann::json::object());
    return korvo::testing::Reply(200, nlohmann::json{{"results", results}}.dump());
  }};
};

}  // namespace

TEST_F(Wizard, FolderAfterFolderUntilEnter) {
  const std::string one = t.Path("proj one");
  auto r = Run("  \"" + one + "\" \n" +  // pasted with quotes and a trailing blank
               one + "/app.py\n" +       // a file, not a folder
               "'proj2'\n" +             // relative to the working folder
               "\n" +                    // Enter: done
               "proj3\n");               // never read
  // Every input line must be handled without a nonzero exit, even the file path that is rejected.
  ASSERT_EQ(r.status, 0) << r.err;
  // The first path arrives wrapped in quotes and blanks; the profiling line shows it already
  // stripped to the bare folder.
  EXPECT_EQ(r.out.rfind(kHeader + kPrompt + "→ profiling " + one + "\n", 0), 0u) << r.out;
  // Four prompts: "proj one", the app.py path, proj2, and the empty line that ends the wizard.
  EXPECT_EQ(Count(r.out, kPrompt), 4u);
  EXPECT_THAT(r.out, HasSubstr(Ready(one + "/proj one-report.html") + kPrompt + "✗ ليس مجلدًا صالحًا / not a valid folder: " +
                               one + "/app.py\n\n" + kPrompt + "→ profiling proj2\n"));
  EXPECT_THAT(r.out, HasSubstr("→ auditing dependency versions against OSV.dev (names + versions only)\n"));
  EXPECT_TRUE(r.out.ends_with(Ready("proj2/proj2-report.html") + kPrompt)) << r.out;
  // Two batches, one per folder that produced a report; the rejected file path sends no request.
  EXPECT_EQ(batches.load(), 2);  // audited without -audit
  for (const char* report : {"proj one/proj one-report.html", "proj2/proj2-report.html"}) {
    struct stat st {};
    ASSERT_EQ(::stat(t.Path(report).c_str(), &st), 0) << report;
    // Each report is written with permission bits 0644.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
  }
  // The line after Enter is never read, so proj3 gets no report.
  EXPECT_FALSE(fs::exists(t.Path("proj3/proj3-report.html")));
  // Each report opened, as an absolute path, in order.
  EXPECT_EQ(Opened(2), one + "/proj one-report.html\n" + t.Path("proj2/proj2-report.html") + "\n");
}

TEST_F(Wizard, EndOfInputAndWriteFailure) {
  // Empty input: the first read hits end of input at once.
  auto none = Run("");
  EXPECT_EQ(none.status, 0);
  // At end of input the output stops right after the first prompt, with nothing printed for the
  // empty read.
  EXPECT_EQ(none.out, kHeader + kPrompt);

  // The last line has no line end; then the input ends.
  auto last = Run("proj2");
  // A last line without a line end is still taken as a folder.
  EXPECT_EQ(last.status, 0) << last.err;
  EXPECT_TRUE(last.out.ends_with(Ready("proj2/proj2-report.html") + kPrompt));

  // A folder where the report should go: the write fails, the wizard asks again.
  t.Mkdir("proj3/proj3-report.html");
  // proj3's report path is a folder, so the write fails; the quoted empty line after it produces
  // no further output, as the output's ending below shows.
  auto blocked = Run("proj3\n\"\"\n");
  EXPECT_EQ(blocked.status, 0) << blocked.err;
  const std::string fail = "✗ تعذّرت كتابة التقرير / could not write the report: ";
  size_t at = blocked.out.find(fail);
  ASSERT_NE(at, std::string::npos) << blocked.out;
  // line runs from the failure message to its line end and holds the reason the write failed.
  std::string line = blocked.out.substr(at, blocked.out.find('\n', at) - at);
  EXPECT_THAT(line, HasSubstr("proj3/proj3-report.html"));
  // After the failure the wizard prompts again, and the final read adds nothing after that prompt.
  EXPECT_TRUE(blocked.out.ends_with("\n" + line + "\n" + kPrompt)) << blocked.out;
  // No success mark appears anywhere in the blocked run.
  EXPECT_THAT(blocked.out, Not(HasSubstr("✓")));
  // opened.txt holds only the proj2 report from the earlier run in this test; the failed write
  // opened nothing.
  EXPECT_EQ(Opened(1), t.Path("proj2/proj2-report.html") + "\n");
}
