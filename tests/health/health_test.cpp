/*
 * Checks health::Score, which turns five inputs into three weighted dimensions (testing 30,
 * security 40, maintainability 30), an overall score, a letter grade, and English and Arabic
 * texts. The inputs are whether tests and CI exist, a file count, debt-marker counts by kind, and
 * an optional vulnerability table by severity. Every expected number below follows one model
 * traced from the cases. Testing gives 70 for tests and 30 for CI. Security starts at 100 and
 * loses 30, 15, 5 and 1 per critical, high, medium and low finding, floored at 0; maintainability
 * loses 400 times weighted debt per file, rounded and capped at 70.
 */
#include "health/health.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace health = korvo::health;
using Table = std::map<std::string, int>;

namespace {

// One row of WorkedExamples: the six inputs in Score's argument order, then the expected testing,
// security and maintainability scores, overall and grade.
struct Case {
  const char* name;
  bool tests;
  bool ci;
  int files;
  Table kinds;
  // assessed gates severities: a table with assessed false is ignored, and assessed true with no
  // table means nothing was found.
  bool assessed;
  std::optional<Table> severities;
  int testing, security, maintainability, overall;
  const char* grade;
};

}  // namespace

// Overall is (30·testing + 40·security + 30·maintainability) / 100, rounded down, when assessed,
// and (30·testing + 30·maintainability) / 60 when not, so an unassessed security of 0 never lowers
// it. For "1 critical 2 high", security is 100 − 30 − 2·15 = 40 and overall (3000 + 1600 + 3000) /
// 100 = 76, grade C.
TEST(HealthScore, WorkedExamples) {
  const Case cases[] = {
      {"all good", true, true, 10, {}, true, Table{}, 100, 100, 100, 100, "A"},
      {"nothing, no audit", false, false, 0, {}, false, std::nullopt, 0, 0, 100, 50, "E"},
      {"tests without CI, no audit", true, false, 5, {}, false, std::nullopt, 70, 0, 100, 85, "B"},
      {"CI without tests, no audit", false, true, 5, {}, false, std::nullopt, 30, 0, 100, 65, "D"},
      {"10 FIXME in 100 files: penalty capped", true, true, 100, {{"FIXME", 10}}, false, std::nullopt, 100, 0, 30, 65,
       "D"},
      {"1 critical 2 high", true, true, 10, {}, true, Table{{"critical", 1}, {"high", 2}}, 100, 40, 100, 76, "C"},
      {"one HACK in 1000 files rounds to 0", true, true, 1000, {{"HACK", 1}}, false, std::nullopt, 100, 0, 100, 100,
       "A"},
      {"seven critical floors at 0", true, true, 10, {}, true, Table{{"critical", 7}}, 100, 0, 100, 60, "D"},
      {"BUG weighs 3, FIXME 2, HACK 1; TODO nothing", true, true, 100,
       {{"BUG", 1}, {"FIXME", 1}, {"HACK", 1}, {"TODO", 50}, {"NOTE", 9}}, false, std::nullopt, 100, 0, 76, 88, "B"},
      {"medium and low", true, true, 10, {}, true, Table{{"medium", 3}, {"low", 4}}, 100, 81, 100, 92, "A"},
      {"unknown subtracts nothing", true, true, 10, {}, true, Table{{"unknown", 5}}, 100, 100, 100, 100, "A"},
      // Assessed without a table: nothing found.
      {"assessed, table absent", true, false, 10, {}, true, std::nullopt, 70, 100, 100, 91, "A"},
      // A table handed over without the assessed flag is not used.
      {"table without assessment", true, true, 10, {}, false, Table{{"critical", 3}}, 100, 0, 100, 100, "A"},
      {"file count 0 counts as 1", false, false, 0, {{"HACK", 1}}, false, std::nullopt, 0, 0, 30, 15, "E"},
      // Overall rounds down; the grade bands meet at 90, 80, 70 and 55.
      {"90 is A", true, true, 10, {}, true, Table{{"high", 1}, {"low", 10}}, 100, 75, 100, 90, "A"},
      {"89.6 is 89, B", true, true, 10, {}, true, Table{{"high", 1}, {"low", 11}}, 100, 74, 100, 89, "B"},
      {"80 is B", true, true, 10, {}, true, Table{{"critical", 1}, {"medium", 4}}, 100, 50, 100, 80, "B"},
      {"79.2 is 79, C", true, true, 10, {}, true, Table{{"critical", 1}, {"medium", 4}, {"low", 2}}, 100, 48, 100, 79,
       "C"},
      {"70.2 is 70, C", true, false, 10, {}, true, Table{{"critical", 1}, {"medium", 4}, {"low", 2}}, 70, 48, 100, 70,
       "C"},
      {"69 is D", true, false, 10, {}, true, Table{{"critical", 1}, {"medium", 5}}, 70, 45, 100, 69, "D"},
      {"55 is D", false, true, 10, {}, true, Table{{"critical", 2}}, 30, 40, 100, 55, "D"},
      {"54.6 is 54, E", false, true, 10, {}, true, Table{{"critical", 2}, {"low", 1}}, 30, 39, 100, 54, "E"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = health::Score(c.tests, c.ci, c.files, c.kinds, c.assessed, c.severities);
    // The dimensions come in the order testing, security, maintainability, which the indexed
    // checks rely on.
    ASSERT_EQ(r.dims.size(), 3u);
    EXPECT_EQ(r.dims[0].score, c.testing);
    EXPECT_EQ(r.dims[1].score, c.security);
    // Only security mirrors the flag; TestingTexts finds testing marked assessed in all four
    // tests/CI combinations.
    EXPECT_EQ(r.dims[1].assessed, c.assessed);
    EXPECT_EQ(r.dims[2].score, c.maintainability);
    EXPECT_EQ(r.overall, c.overall);
    EXPECT_EQ(r.grade, c.grade);
  }
}

TEST(HealthScore, GradeLabels) {
  // One score per grade, without an audit: (30 * testing + 30 * maintainability) / 60.
  struct B {
    bool tests, ci;
    int files;
    Table kinds;
    int overall;
    const char* grade;
    const char* en;
    const char* ar;
  };
  const B bands[] = {
      {true, true, 100, {{"HACK", 5}}, 90, "A", "Excellent — production-grade posture", "ممتاز — جاهزية إنتاجية"},
      {true, true, 100, {{"FIXME", 5}}, 80, "B", "Good — minor gaps to close", "جيّد — ثغرات بسيطة للمعالجة"},
      {true, false, 100, {{"HACK", 5}}, 75, "C", "Fair — real gaps to address", "مقبول — ثغرات حقيقية تحتاج معالجة"},
      {false, true, 100, {}, 65, "D", "At risk — significant weaknesses", "معرّض للخطر — ضعف ملحوظ"},
      {false, false, 100, {}, 50, "E", "Critical — needs immediate attention", "حرِج — يحتاج اهتمامًا فوريًّا"},
  };
  for (const auto& b : bands) {
    SCOPED_TRACE(b.grade);
    // assessed false with no table, so the formula in the comment above applies.
    auto r = health::Score(b.tests, b.ci, b.files, b.kinds, false, std::nullopt);
    EXPECT_EQ(r.overall, b.overall);
    EXPECT_EQ(r.grade, b.grade);
    EXPECT_EQ(r.label_en, b.en);
    EXPECT_EQ(r.label_ar, b.ar);
  }
}

TEST(HealthScore, DimensionsAndTexts) {
  // One file with BUG 1 and HACK 2 has debt 3 + 2 = 5, 5·400 = 2000 points, capped at 70, so
  // maintainability is 30.
  auto r = health::Score(true, true, 1, {{"BUG", 1}, {"HACK", 2}}, true, Table{{"critical", 1}, {"low", 2}});
  ASSERT_EQ(r.dims.size(), 3u);
  const auto& t = r.dims[0];
  const auto& s = r.dims[1];
  const auto& m = r.dims[2];
  EXPECT_EQ(t.key, "testing");
  EXPECT_EQ(t.name_en, "Testing & CI");
  EXPECT_EQ(t.name_ar, "الاختبارات والتكامل");
  EXPECT_EQ(t.weight, 30);
  EXPECT_EQ(s.key, "security");
  EXPECT_EQ(s.name_en, "Security (dependencies)");
  EXPECT_EQ(s.name_ar, "الأمان (المكتبات)");
  EXPECT_EQ(s.weight, 40);
  EXPECT_EQ(m.key, "maintainability");
  EXPECT_EQ(m.name_en, "Maintainability");
  EXPECT_EQ(m.name_ar, "قابلية الصيانة");
  EXPECT_EQ(m.weight, 30);

  // The total, 3, sums the table's counts, and all four ranks are listed even when zero.
  EXPECT_EQ(s.detail_en, "3 known vulnerabilit(y/ies): 1 critical, 0 high, 0 medium, 2 low");
  EXPECT_EQ(s.detail_ar, "3 ثغرة معروفة: 1 حرجة، 0 عالية، 0 متوسّطة، 2 منخفضة");
  // Debt 5 in one file: the wording does not bend to the numbers.
  EXPECT_EQ(m.detail_en, "5 actionable debt markers (BUG/FIXME/HACK) across 1 files");
  EXPECT_EQ(m.detail_ar, "5 علامة دَين تقنيّ قابلة للمعالجة (BUG/FIXME/HACK) عبر 1 ملفًّا");
  EXPECT_EQ(m.score, 30);
}

// Each tests/CI combination has its own sentence pair; the file count 3 and empty debt keep the
// other dimensions neutral.
TEST(HealthScore, TestingTexts) {
  struct T {
    bool tests, ci;
    const char* en;
    const char* ar;
  };
  const T rows[] = {
      {true, true, "test suite present and CI configured", "توجد مجموعة اختبارات وتكامل مستمر مُهيّأ"},
      {true, false, "tests present, but no CI pipeline", "توجد اختبارات لكن بلا خطّ تكامل مستمر"},
      {false, true, "CI configured, but no test suite found", "تكامل مستمر مُهيّأ لكن بلا مجموعة اختبارات"},
      {false, false, "no automated tests and no CI detected", "لا اختبارات آليّة ولا تكامل مستمر"},
  };
  for (const auto& row : rows) {
    auto r = health::Score(row.tests, row.ci, 3, {}, false, std::nullopt);
    EXPECT_EQ(r.dims[0].detail_en, row.en);
    EXPECT_EQ(r.dims[0].detail_ar, row.ar);
    EXPECT_TRUE(r.dims[0].assessed);
  }
}

TEST(HealthScore, NotAssessedAndCleanTexts) {
  auto off = health::Score(false, false, 3, {}, false, std::nullopt);
  const auto& s = off.dims[1];
  EXPECT_FALSE(s.assessed);
  // Not assessed still reports a security score of 0, which the unassessed overall formula leaves
  // out.
  EXPECT_EQ(s.score, 0);
  EXPECT_EQ(s.detail_en, "not assessed — run with -audit to check dependencies against OSV.dev");
  // U+200E on both sides of -audit keeps the option readable inside the right-to-left text.
  EXPECT_EQ(s.detail_ar, "لم يُقيَّم — شغّل مع \u200E-audit\u200E لفحص المكتبات مقابل OSV.dev");
  EXPECT_EQ(off.dims[2].detail_en, "no BUG/FIXME/HACK markers left in the code");
  EXPECT_EQ(off.dims[2].detail_ar, "لا علامات BUG/FIXME/HACK متبقّية في الشيفرة");

  // An empty table with assessed true is the clean case, with a text distinct from the
  // not-assessed one above.
  auto clean = health::Score(false, false, 3, {}, true, Table{});
  EXPECT_EQ(clean.dims[1].detail_en, "no known vulnerabilities in the audited dependency versions");
  EXPECT_EQ(clean.dims[1].detail_ar, "لا ثغرات معروفة في إصدارات المكتبات المفحوصة");

  // Zero counts are no findings.
  auto zeros = health::Score(false, false, 3, {}, true, Table{{"high", 0}, {"unknown", 0}});
  EXPECT_EQ(zeros.dims[1].detail_en, "no known vulnerabilities in the audited dependency versions");
}

TEST(HealthScore, UnrankedFindingsCountAsKnownVulnerabilities) {
  // Findings whose advisory carries no usable severity are still vulnerabilities: they appear in
  // the total, while only the four ranked words take points off.
  auto r = health::Score(true, true, 10, {}, true, Table{{"critical", 1}, {"unknown", 2}});
  const auto& s = r.dims[1];
  // The critical finding takes 30; the two unknown take none, so 70.
  EXPECT_EQ(s.score, 70);
  EXPECT_EQ(s.detail_en, "3 known vulnerabilit(y/ies): 1 critical, 0 high, 0 medium, 0 low");
  EXPECT_EQ(s.detail_ar, "3 ثغرة معروفة: 1 حرجة، 0 عالية، 0 متوسّطة، 0 منخفضة");

  auto only_unknown = health::Score(true, true, 10, {}, true, Table{{"unknown", 4}});
  // Four unranked findings leave the score at 100 while the text still reports four
  // vulnerabilities.
  EXPECT_EQ(only_unknown.dims[1].score, 100);
  EXPECT_EQ(only_unknown.dims[1].detail_en, "4 known vulnerabilit(y/ies): 0 critical, 0 high, 0 medium, 0 low");
}
