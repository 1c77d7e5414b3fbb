// A process that runs many scans (the console) compiles the engines' patterns once: each scan's
// workers take the sets that earlier scans' workers left.
#include <gtest/gtest.h>

#include <string>

#include "code/internal/match.h"
#include "logic/internal/engine.h"
#include "notes/internal/match.h"
#include "scan/scan.h"
#include "testutil.h"

using namespace korvo;
using korvo::testing::TempTree;

namespace {

TEST(Build, LaterScansCompileNoPatterns) {
  TempTree t;
  // Enough files for both workers to take runs of them.
  for (int i = 0; i < 400; ++i) {
    const std::string n = std::to_string(i);
    t.Write("svc/m" + n + ".go", "package m\n// TODO: tidy " + n + "\nfunc F" + n + "() {}\n");
    t.Write("web/p" + n + ".ts", "// FIXME: later\nexport function g" + n + "() { return process.env.X; }\n");
  }
  struct Counts {
    size_t notes, code, logic;
  };
  auto counts = [] {
    return Counts{notes::internal::CompiledPatternSets(), code::internal::CompiledPatternSets(),
                  logic::internal::CompiledPatternSets()};
  };
  const Counts before = counts();
  for (int scan = 0; scan < 25; ++scan) {
    scan::Options opts;
    opts.name = "sys";
    auto r = scan::Build(t.Path(), opts);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->ledger.notes.size(), 800u);
    ASSERT_EQ(r->code->funcs, 800);
  }
  const Counts after = counts();
  // Every engine matched with pooled sets, and at most one per worker thread of a scan was made
  // over all the scans (compiling per scan would have made two for each).
  EXPECT_GE(after.notes, 1u);
  EXPECT_GE(after.code, 1u);
  EXPECT_GE(after.logic, 1u);
  EXPECT_LE(after.notes - before.notes, 2u);
  EXPECT_LE(after.code - before.code, 2u);
  EXPECT_LE(after.logic - before.logic, 2u);
}

}  // namespace
