// Change detection: every rule at, below and above its threshold, with both texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory/memory.h"

namespace korvo::memory {
namespace {

// Only health and the audited flag are set; every other field keeps its default, so each test
// changes just the fields its rule reads.
Snapshot Snap(int health, bool audited = false) {
  Snapshot s;
  s.health = health;
  s.audited = audited;
  return s;
}

// One expected alert, with its level and its English and Arabic texts.
struct Want {
  Level level;
  std::string en, ar;
};

// The count is checked first, so the loop below never reads past either list; the alerts must then
// match in order, each naming the system "shop".
void ExpectAlerts(const std::vector<Alert>& got, const std::vector<Want>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].system, "shop");
    // Levels are compared through LevelWord, so a failure prints the level's word; the std::string
    // wrap makes the comparison by text.
    EXPECT_EQ(LevelWord(got[i].level), std::string(LevelWord(want[i].level))) << i;
    EXPECT_EQ(got[i].en, want[i].en) << i;
    EXPECT_EQ(got[i].ar, want[i].ar) << i;
  }
}

TEST(Diff, HealthRuleThresholds) {
  struct Case {
    int prev, next;
    std::vector<Want> want;
  };
  // The cases mark both sides of each bound. A fall of 15 or more is serious (80 → 65), and a fall
  // of 5 to 14 is a warning (80 → 66, 80 → 75). A fall of 4 gives nothing, a rise of 9 gives
  // nothing (60 → 69), and a rise of 10 or more is info.
  const Case cases[] = {
      {80, 65, {{Level::kSerious, "health dropped sharply: 80 → 65 (-15)", "هبطت درجة الصحّة بحدّة: 80 ← 65 (-15)"}}},
      {80, 50, {{Level::kSerious, "health dropped sharply: 80 → 50 (-30)", "هبطت درجة الصحّة بحدّة: 80 ← 50 (-30)"}}},
      {80, 66, {{Level::kWarning, "health declined: 80 → 66 (-14)", "تراجعت درجة الصحّة: 80 ← 66 (-14)"}}},
      {80, 75, {{Level::kWarning, "health declined: 80 → 75 (-5)", "تراجعت درجة الصحّة: 80 ← 75 (-5)"}}},
      {80, 76, {}},
      {80, 80, {}},
      {60, 69, {}},
      {60, 70, {{Level::kInfo, "health improved: 60 → 70 (+10)", "تحسّنت درجة الصحّة: 60 ← 70 (+10)"}}},
      {40, 52, {{Level::kInfo, "health improved: 40 → 52 (+12)", "تحسّنت درجة الصحّة: 40 ← 52 (+12)"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.prev) + " -> " + std::to_string(c.next));
    Snapshot a = Snap(c.prev), b = Snap(c.next);
    // Snap leaves both snapshots unaudited, and the health rule still fires.
    ExpectAlerts(Diff("shop", &a, &b), c.want);
  }
}

TEST(Diff, AbsentOrMixedAuditGivesNothing) {
  Snapshot a = Snap(90), b = Snap(40, true);
  b.endpoints = 10;
  b.debt = 20;
  EXPECT_TRUE(Diff("shop", nullptr, &b).empty());
  EXPECT_TRUE(Diff("shop", &a, nullptr).empty());
  // Debt and endpoints also differ here, yet a change in the audited flag silences every rule.
  EXPECT_TRUE(Diff("shop", &a, &b).empty());  // unaudited then audited: not even health
  EXPECT_TRUE(Diff("shop", &b, &a).empty());
}

TEST(Diff, VulnerabilityRule) {
  struct Case {
    const char* name;
    std::vector<std::string> prev_ids, next_ids;
    int prev_crit, next_crit, prev_high, next_high;
    bool both_audited;
    std::vector<Want> want;
  };
  // New ids are the entries of the later list that the earlier one lacks, with repeats counted:
  // {B, C, C} against {A, B} gives 2. A rise in the critical or high count makes the alert
  // serious; otherwise it is a warning. With no new id, nothing is raised even if a count rose.
  // Unaudited snapshots give nothing.
  const Case cases[] = {
      {"repeats count, known ids do not", {"A", "B"}, {"B", "C", "C"}, 0, 0, 0, 0, true,
       {{Level::kWarning, "2 new known vulnerabilit(y/ies) since last scan", "2 ثغرة معروفة جديدة منذ آخر فحص"}}},
      {"critical rose", {"A"}, {"A", "B"}, 0, 1, 0, 0, true,
       {{Level::kSerious, "1 new known vulnerabilit(y/ies) since last scan", "1 ثغرة معروفة جديدة منذ آخر فحص"}}},
      {"high rose", {}, {"B"}, 2, 2, 0, 1, true,
       {{Level::kSerious, "1 new known vulnerabilit(y/ies) since last scan", "1 ثغرة معروفة جديدة منذ آخر فحص"}}},
      {"one new, counts unchanged", {"A"}, {"B"}, 1, 1, 1, 1, true,
       {{Level::kWarning, "1 new known vulnerabilit(y/ies) since last scan", "1 ثغرة معروفة جديدة منذ آخر فحص"}}},
      {"only fixed ones", {"A", "B"}, {"A"}, 1, 0, 0, 0, true, {}},
      {"same ids", {"A"}, {"A"}, 0, 1, 0, 0, true, {}},
      {"neither audited", {}, {"X"}, 0, 1, 0, 0, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Equal health keeps the health rule quiet, so only the vulnerability rule can fire.
    Snapshot a = Snap(70, c.both_audited), b = Snap(70, c.both_audited);
    a.vuln_ids = c.prev_ids;
    b.vuln_ids = c.next_ids;
    a.vuln_critical = c.prev_crit;
    b.vuln_critical = c.next_crit;
    a.vuln_high = c.prev_high;
    b.vuln_high = c.next_high;
    ExpectAlerts(Diff("shop", &a, &b), c.want);
  }
}

TEST(Diff, DebtAndSurfaceRules) {
  struct Case {
    int debt, endpoints;  // differences, new minus previous
    std::vector<Want> want;
  };
  // A debt rise of 5 or more is a warning, 4 gives nothing, and falls give nothing. Any endpoint
  // rise is info, and a shrink gives nothing.
  const Case cases[] = {
      {4, 0, {}},
      {5, 0, {{Level::kWarning, "technical debt rose by 5 markers (BUG/FIXME/HACK)", "ارتفع الدَّين التقنيّ بمقدار 5 علامة (BUG/FIXME/HACK)"}}},
      {9, 0, {{Level::kWarning, "technical debt rose by 9 markers (BUG/FIXME/HACK)", "ارتفع الدَّين التقنيّ بمقدار 9 علامة (BUG/FIXME/HACK)"}}},
      {-20, 0, {}},
      {0, 1, {{Level::kInfo, "API surface grew by 1 endpoint(s)", "اتّسعت واجهة API بمقدار 1 نقطة"}}},
      {0, 7, {{Level::kInfo, "API surface grew by 7 endpoint(s)", "اتّسعت واجهة API بمقدار 7 نقطة"}}},
      {0, -10, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.debt) + " " + std::to_string(c.endpoints));
    // Unaudited snapshots with equal health leave only the debt and surface rules able to fire.
    Snapshot a = Snap(70), b = Snap(70);
    a.debt = 20;
    b.debt = 20 + c.debt;
    a.endpoints = 10;
    b.endpoints = 10 + c.endpoints;
    ExpectAlerts(Diff("shop", &a, &b), c.want);
  }
}

TEST(Diff, AllFourInRuleOrder) {
  Snapshot a = Snap(80, true), b = Snap(60, true);
  a.vuln_ids = {"A"};
  b.vuln_ids = {"A", "B", "C"};
  b.vuln_high = 1;
  a.debt = 1;
  b.debt = 7;
  a.endpoints = 2;
  b.endpoints = 5;
  // The trace: 80 → 60 falls by 20 (serious); B and C are new while high rose from 0 to 1
  // (serious); debt 1 → 7 gives 6; endpoints 2 → 5 gives 3.
  ExpectAlerts(Diff("shop", &a, &b),
               {{Level::kSerious, "health dropped sharply: 80 → 60 (-20)", "هبطت درجة الصحّة بحدّة: 80 ← 60 (-20)"},
                {Level::kSerious, "2 new known vulnerabilit(y/ies) since last scan", "2 ثغرة معروفة جديدة منذ آخر فحص"},
                {Level::kWarning, "technical debt rose by 6 markers (BUG/FIXME/HACK)", "ارتفع الدَّين التقنيّ بمقدار 6 علامة (BUG/FIXME/HACK)"},
                {Level::kInfo, "API surface grew by 3 endpoint(s)", "اتّسعت واجهة API بمقدار 3 نقطة"}});
}

}  // namespace
}  // namespace korvo::memory
