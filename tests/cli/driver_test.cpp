// The driver's pieces that later commands build on, called in-process.
#include "cli/internal/driver.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "testutil.h"

using namespace korvo;

// pdfPathFor swaps the last component's extension for .pdf, or appends .pdf when it has none; both
// '/' and '\\' end a folder, so the dot in "site.2024" or "a.b\\c" is never taken as the
// extension.
TEST(Driver, PdfPathBesideTheReport) {
  struct Case {
    std::string html, want;
  } cases[] = {
      {"report.html", "report.pdf"},
      {"out/report.html", "out/report.pdf"},
      {"out/site.2024/report", "out/site.2024/report.pdf"},
      {"C:\\r\\x.html", "C:\\r\\x.pdf"},
      {"a.b\\c", "a.b\\c.pdf"},
      {"report", "report.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(cli::pdfPathFor(c.html), c.want) << c.html;
}

// A caller that keeps running (the console) gets the scan's outcome back, never an exit.
TEST(Driver, BuildersReturnToTheCaller) {
  korvo::testing::TempTree t;
  t.Write("a.go", "package main\n// TODO: x\n");
  std::vector<std::string> lines;
  // The last argument receives each progress line with its newline; the first line names the
  // profiled folder.
  auto r = cli::buildReportE(t.Path(), "named", false, [&](const std::string& l) { lines.push_back(l); });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->target, "named");
  EXPECT_EQ(r->ledger.notes.size(), 1u);
  EXPECT_EQ(lines.front(), "→ profiling " + t.Path() + "\n");
  // A folder that does not exist is not an error for the builder: the result is ok with an empty
  // profile.
  auto missing = cli::buildReport(t.Path("no/such/folder"), "gone", false, false);
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->profile.file_count, 0);

  // fatal puts the step's name before the cause's message and keeps the cause's kind, so callers
  // can still branch on kPermission.
  base::Error e = cli::fatal("write", base::Error(base::ErrorKind::kPermission, "open x: Permission denied"));
  EXPECT_EQ(e.message(), "write: open x: Permission denied");
  EXPECT_EQ(e.kind(), base::ErrorKind::kPermission);
}

// The browser hand-off starts KORVO_OPEN's program with one argument and does not wait for it:
// addresses go unchanged, files as absolute paths.
TEST(Driver, OpenInBrowserHandsOverWithoutWaiting) {
  korvo::testing::TempTree t;
  std::string log = t.Path("opened.txt");
  // The opener appends its one argument to the log, then sleeps 5 s, so a hand-off that waited
  // would break the 4 s bound below.
  std::string script = t.Write("opener.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log + "'\nsleep 5\n");
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);

  // Only KORVO_OPEN and the current folder are overridden; every other lookup goes to the default
  // environment.
  class Env : public base::EnvWrapper {
   public:
    Env(std::string opener, std::string cwd) : EnvWrapper(base::Env::Default()), opener_(opener), cwd_(cwd) {}
    std::optional<std::string> Getenv(const std::string& name) override {
      if (name == "KORVO_OPEN") return opener_;
      return EnvWrapper::Getenv(name);
    }
    base::Result<std::string> CurrentDir() override { return cwd_; }

   private:
    std::string opener_, cwd_;
  } env(script, t.Path());

  EXPECT_EQ(cli::browserTarget("https://example.test/a?b=c", env), "https://example.test/a?b=c");
  EXPECT_EQ(cli::browserTarget("http://127.0.0.1:9/x", env), "http://127.0.0.1:9/x");
  // A relative file is joined to CurrentDir with its "." removed; a doubled slash collapses.
  EXPECT_EQ(cli::browserTarget("out/./r.html", env), t.Path("out/r.html"));
  EXPECT_EQ(cli::browserTarget("/abs//r.html", env), "/abs/r.html");

  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(cli::openInBrowser("report.html", env).ok());
  ASSERT_TRUE(cli::openInBrowser("http://127.0.0.1:1/?token=x", env).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));  // the opener sleeps 5 s
  std::string got;
  // The openers write after openInBrowser returns, so the log is polled every 20 ms, up to 200
  // times (about 4 s), until both lines are in.
  for (int i = 0; i < 200 && std::count(got.begin(), got.end(), '\n') < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    got = korvo::testing::ReadAll(log);
  }
  EXPECT_NE(got.find(t.Path("report.html") + "\n"), std::string::npos) << got;
  EXPECT_NE(got.find("http://127.0.0.1:1/?token=x\n"), std::string::npos) << got;

  // Though it does not wait, the hand-off still reports an opener that cannot be started.
  Env missing(t.Path("no-such-opener"), t.Path());
  EXPECT_FALSE(cli::openInBrowser("report.html", missing).ok());
}
