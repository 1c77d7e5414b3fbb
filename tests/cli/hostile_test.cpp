// The direct scan against hostile trees, run as the binary: nothing outside the tree is
// written or read, nothing hangs, no output is ever seen half-written, no file is lost in a
// deep tree, and a tree's text cannot drive the terminal.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/env.h"
#include "run_korvo.h"
#include "testutil.h"

using korvo::testing::ReadAll;
using korvo::testing::RunKorvo;
using korvo::testing::RunOnTerminal;
using korvo::testing::TempTree;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool IsPlainFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Masked gives a page or evidence file with its scan time taken out.
std::string Masked(const std::string& text) {
  static const std::regex time(R"([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2} UTC)");
  return std::regex_replace(text, time, "TIME");
}

}  // namespace

// A link or a FIFO planted at the default report path is replaced itself: the link's target,
// outside the tree, keeps its content and mode, and the FIFO does not block the scan. A FIFO
// the user names with -json is refused at once instead of waiting for a reader.
TEST(Hostile, PlantedLinkAndFifoAtTheReportPath) {
  TempTree t;
  const std::string secret = t.Write("secret", "do not touch");
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  t.Write("v/app.py", "# TODO: x\n");
  fs::create_symlink("../secret", t.Path("v/v-report.html"));
  auto r = RunKorvo({"v"}, t.Path(), 60s);
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadAll(secret), "do not touch");
  EXPECT_EQ(ModeOf(secret), 0600u);
  EXPECT_TRUE(IsPlainFile(t.Path("v/v-report.html")));
  EXPECT_EQ(ModeOf(t.Path("v/v-report.html")), 0644u);
  EXPECT_THAT(ReadAll(t.Path("v/v-report.html")), StartsWith("<!DOCTYPE html>"));

  t.Write("w/app.py", "# TODO: y\n");
  ASSERT_EQ(::mkfifo(t.Path("w/w-report.html").c_str(), 0644), 0);
  auto f = RunKorvo({"w"}, t.Path(), 60s);
  ASSERT_FALSE(f.timed_out);
  ASSERT_EQ(f.status, 0) << f.err;
  EXPECT_TRUE(IsPlainFile(t.Path("w/w-report.html")));
  EXPECT_THAT(ReadAll(t.Path("w/w-report.html")), StartsWith("<!DOCTYPE html>"));

  ASSERT_EQ(::mkfifo(t.Path("named.json").c_str(), 0644), 0);
  auto named = RunKorvo({"w", "-json", "named.json"}, t.Path(), 60s);
  ASSERT_FALSE(named.timed_out);
  EXPECT_EQ(named.status, 1);
  EXPECT_THAT(named.err, StartsWith("write: open named.json: "));
}

// Two scans writing the same paths, many times over, while a reader reads the page: each final
// file is whole and from one run, and the reader sees the old page or a new one, never a part.
TEST(Hostile, RacingScansLeaveWholeFiles) {
  TempTree t;
  for (int i = 0; i < 40; ++i) {
    t.Write("a/m" + std::to_string(i) + ".py", "import redis\n# TODO: a " + std::to_string(i) + "\n");
    t.Write("b/n" + std::to_string(i) + ".go", "package n\n// FIXME: b " + std::to_string(i) + "\nfunc F() {}\n");
  }
  // Each run's own page and evidence, alone.
  std::vector<std::string> pages, evidence;
  for (const char* tree : {"a", "b"}) {
    auto r = RunKorvo({tree, "-o", std::string(tree) + ".html", "-json", std::string(tree) + ".json"}, t.Path());
    ASSERT_EQ(r.status, 0) << r.err;
    pages.push_back(Masked(ReadAll(t.Path(std::string(tree) + ".html"))));
    evidence.push_back(Masked(ReadAll(t.Path(std::string(tree) + ".json"))));
  }
  ASSERT_NE(pages[0], pages[1]);
  auto one_of = [](const std::vector<std::string>& whole, const std::string& got) {
    return got == whole[0] || got == whole[1];
  };

  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, torn{0};
  std::thread reader([&] {
    while (!done) {
      if (!fs::exists(t.Path("page.html"))) continue;
      std::string got = Masked(ReadAll(t.Path("page.html")));
      ++reads;
      if (!one_of(pages, got)) ++torn;
    }
  });
  for (int round = 0; round < 15; ++round) {
    std::thread other([&] { RunKorvo({"b", "-o", "page.html", "-json", "ev.json"}, t.Path()); });
    auto r = RunKorvo({"a", "-o", "page.html", "-json", "ev.json"}, t.Path());
    other.join();
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(one_of(pages, Masked(ReadAll(t.Path("page.html"))))) << "round " << round;
    EXPECT_TRUE(one_of(evidence, Masked(ReadAll(t.Path("ev.json"))))) << "round " << round;
  }
  done = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  // No temporary file is left behind.
  for (const auto& e : fs::directory_iterator(t.Path())) {
    EXPECT_THAT(e.path().filename().string(), Not(HasSubstr(".tmp-")));
  }
}

// Links whose targets lie outside the scanned folder are counted by the profile and never read:
// nothing of theirs reaches the evidence, a link to the kernel's log or a FIFO does not hang the
// scan. A link that stays inside is read as the file it leads to.
TEST(Hostile, LinksOutOfTheTreeAreNotRead) {
  TempTree t;
  t.Write("outside/secret.txt", "SECRET_TOKEN=hunter2\n# TODO: leaked note\n");
  t.Write("outside/reqs.txt", "leakedpkg==1.0\n");
  ASSERT_EQ(::mkfifo(t.Path("outside/fifo").c_str(), 0644), 0);
  t.Write("tree/real.py", "# FIXME: mine\n");
  fs::create_symlink("real.py", t.Path("tree/alias.py"));
  fs::create_symlink("../outside/secret.txt", t.Path("tree/leak.py"));
  fs::create_symlink("../outside/reqs.txt", t.Path("tree/requirements.txt"));
  fs::create_symlink("../outside/fifo", t.Path("tree/pipe.py"));
  fs::create_symlink("/proc/kmsg", t.Path("tree/kmsg.py"));
  fs::create_symlink("/etc/passwd", t.Path("tree/package.json"));
  auto r = RunKorvo({"tree", "-json", "tree.json"}, t.Path(), 60s);
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string j = ReadAll(t.Path("tree.json"));
  for (const char* leaked : {"SECRET_TOKEN", "hunter2", "leaked", "leakedpkg", "root:"}) {
    EXPECT_THAT(j, Not(HasSubstr(leaked))) << leaked;
    EXPECT_THAT(ReadAll(t.Path("tree/tree-report.html")), Not(HasSubstr(leaked))) << leaked;
  }
  auto parsed = nlohmann::json::parse(j);
  EXPECT_EQ(parsed["profile"]["file_count"], 7);
  std::vector<std::string> noted;
  for (const auto& n : parsed["ledger"]["notes"]) noted.push_back(n["file"].get<std::string>() + " " + n["text"].get<std::string>());
  EXPECT_THAT(noted, ::testing::ElementsAre("alias.py mine", "real.py mine"));
}

// A tree whose paths pass the system's path limit (500 folders of eight letters) loses no file:
// the deepest ones' notes are found like the others, also from more folders at the bottom than
// one run of files keeps open.
TEST(Hostile, DeepTreeLosesNoFile) {
  TempTree t;
  t.Mkdir("deep");
  ASSERT_TRUE(korvo::testing::MakeDeep(t.Path("deep"), 500, "abcdefgh", {1, 250, 499, 500}, "x.py",
                                       "# TODO: found\n", 40));
  auto r = RunKorvo({"deep", "-o", "deep.html", "-json", "deep.json"}, t.Path());
  EXPECT_TRUE(korvo::base::Env::Default().RemoveAll(t.Path("deep")).ok());
  ASSERT_EQ(r.status, 0) << r.err;
  auto parsed = nlohmann::json::parse(ReadAll(t.Path("deep.json")));
  EXPECT_EQ(parsed["profile"]["file_count"], 44);
  std::vector<size_t> depths;
  for (const auto& n : parsed["ledger"]["notes"]) {
    const std::string file = n["file"];
    depths.push_back(static_cast<size_t>(std::count(file.begin(), file.end(), '/')));
  }
  ASSERT_EQ(depths.size(), 44u);
  EXPECT_EQ(std::count(depths.begin(), depths.end(), 501), 40);
  EXPECT_EQ(std::count(depths.begin(), depths.end(), 500), 1);
  EXPECT_EQ(std::count(depths.begin(), depths.end(), 1), 1);
}

// Standard output in a file is still a place to write the evidence to (-json /dev/stdout).
TEST(Hostile, EvidenceToStandardOutput) {
  TempTree t;
  t.Write("proj/app.py", "# TODO: x\n");
  auto r = RunKorvo({"proj", "-o", "/dev/null", "-json", "/dev/stdout"}, t.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("\"target\": \"proj\""));
  EXPECT_THAT(r.out, HasSubstr("evidence JSON: /dev/stdout\n"));
  EXPECT_FALSE(fs::exists(t.Path("proj/proj-report.html")));
}

// Text from the tree reaches a terminal with its control characters escaped (window titles,
// screen clears, C1 controls), and a pipe byte for byte; other UTF-8 stays as it is.
TEST(Hostile, ControlCharactersNeverReachTheTerminal) {
  TempTree t;
  const std::string title = "\x1b]0;owned\x07";
  t.Write("esc/bad" + title + ".py", "# TODO: \x1b[2J cleared \xc2\x9b c1 \x9b lone caf\xc3\xa9\tend\r\n");
  const std::string shown_title = "\\x1b]0;owned\\x07";
  const std::string shown_note = "\\x1b[2J cleared \\xc2\\x9b c1 \\x9b lone caf\xc3\xa9\tend";

  auto tty = RunOnTerminal({"evidence", "esc"}, t.Path(), 60s);
  ASSERT_FALSE(tty.timed_out);
  ASSERT_EQ(tty.status, 0) << tty.out;
  EXPECT_THAT(tty.out, HasSubstr("bad" + shown_title + ".py"));
  EXPECT_THAT(tty.out, HasSubstr(shown_note));
  EXPECT_EQ(tty.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(tty.out.find("\xc2\x9b"), std::string::npos);

  auto pipe = RunKorvo({"evidence", "esc"}, t.Path(), 60s);
  ASSERT_EQ(pipe.status, 0) << pipe.err;
  EXPECT_THAT(pipe.out, HasSubstr("bad" + title + ".py"));
  EXPECT_THAT(pipe.out, HasSubstr("\x1b[2J cleared \xc2\x9b c1 \x9b lone caf\xc3\xa9\tend"));

  // The scan's progress lines and its errors too.
  const std::string dir = "e\x1b[31msc";
  t.Write(dir + "/a.py", "x = 1\n");
  auto scan = RunOnTerminal({dir}, t.Path(), 60s);
  ASSERT_EQ(scan.status, 0) << scan.out;
  EXPECT_THAT(scan.out, HasSubstr("→ profiling e\\x1b[31msc"));
  EXPECT_EQ(scan.out.find('\x1b'), std::string::npos);
  auto missing = RunOnTerminal({"no\x1b[2Jdir"}, t.Path(), 60s);
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.out, HasSubstr("target: not a directory: no\\x1b[2Jdir"));
  EXPECT_EQ(missing.out.find('\x1b'), std::string::npos);
  auto piped = RunKorvo({dir}, t.Path(), 60s);
  EXPECT_THAT(piped.out, StartsWith("→ profiling " + dir + "\n"));
}

// -o and -json naming one file is an option error, found before anything is scanned; paths
// that only lead to one file (a link and its target) are two outputs, each replaced.
TEST(Hostile, OutputsNamingOneFileAreAnOptionError) {
  TempTree t;
  t.Write("proj/app.py", "# TODO: x\n");
  t.Mkdir("sub");
  struct Case {
    std::vector<std::string> args;
    std::string named;
  } cases[] = {
      {{"proj", "-o", "r.html", "-json", "r.html"}, "r.html"},
      {{"proj", "-o", "./r.html", "-json", "r.html"}, "r.html"},
      {{"proj", "-o", "sub/../r.html", "-json", "r.html"}, "r.html"},
      {{"proj", "-o", t.Path("r.html"), "-json", "r.html"}, "r.html"},
      {{"proj", "-json", "proj/proj-report.html"}, "proj/proj-report.html"},
      {{"proj", "-o", "gone/x.html", "-json", "gone/./x.html"}, "gone/./x.html"},
  };
  for (const auto& c : cases) {
    auto r = RunKorvo(c.args, t.Path());
    EXPECT_EQ(r.status, 2) << c.args[2];
    EXPECT_THAT(r.err, StartsWith("-o and -json name the same file: " + c.named + "\nUsage of korvo:\n")) << c.args[2];
    EXPECT_EQ(r.out, "") << c.args[2];
  }
  EXPECT_FALSE(fs::exists(t.Path("r.html")));
  EXPECT_FALSE(fs::exists(t.Path("proj/proj-report.html")));

  t.Write("real.json", "old");
  fs::create_symlink("real.json", t.Path("link.html"));
  auto two = RunKorvo({"proj", "-o", "link.html", "-json", "real.json"}, t.Path());
  ASSERT_EQ(two.status, 0) << two.err;
  EXPECT_TRUE(IsPlainFile(t.Path("link.html")));
  EXPECT_THAT(ReadAll(t.Path("link.html")), StartsWith("<!DOCTYPE html>"));
  EXPECT_THAT(ReadAll(t.Path("real.json")), StartsWith("{"));
  auto apart = RunKorvo({"proj", "-o", "sub/r.html", "-json", "r.html"}, t.Path());
  EXPECT_EQ(apart.status, 0) << apart.err;
}
