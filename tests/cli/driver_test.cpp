// The driver's pieces that later commands build on, called in-process.
#include "cli/internal/driver.h"

#include <gtest/gtest.h>

#include "testutil.h"

using namespace korvo;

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
  auto r = cli::buildReportE(t.Path(), "named", false, [&](const std::string& l) { lines.push_back(l); });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->target, "named");
  EXPECT_EQ(r->ledger.notes.size(), 1u);
  EXPECT_EQ(lines.front(), "→ profiling " + t.Path() + "\n");
  auto missing = cli::buildReport(t.Path("no/such/folder"), "gone", false, false);
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->profile.file_count, 0);

  base::Error e = cli::fatal("write", base::Error(base::ErrorKind::kPermission, "open x: Permission denied"));
  EXPECT_EQ(e.message(), "write: open x: Permission denied");
  EXPECT_EQ(e.kind(), base::ErrorKind::kPermission);
}
