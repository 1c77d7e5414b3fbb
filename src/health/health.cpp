/*
 * Computes a scan's health. Score builds the testing, security and maintainability dimensions in
 * that order, each scored 0 to 100 with English and Arabic details, then averages the assessed
 * ones by their weights (30, 40, 30) into overall, and grade turns overall into a letter and
 * labels. An unassessed security dimension leaves both the weighted sum and the weight total, so
 * the other two then count half each. Counts are widened to 64 bits before they are multiplied, so
 * the products stay in range.
 */
#include "health/health.h"

#include <fmt/printf.h>

#include <algorithm>
#include <cstdint>

namespace korvo::health {

namespace {

// Left-to-right mark: keeps "-audit" reading as one token inside the Arabic sentence.
constexpr const char* kLRM = "\xE2\x80\x8E";

// A kind or severity absent from the map counts as 0.
int countOf(const std::map<std::string, int>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? 0 : it->second;
}

// Tests weigh more than CI: both give 100, tests alone 70, CI alone 30, neither 0.
Dim dimTesting(bool has_tests, bool has_ci) {
  Dim d{"testing", "Testing & CI", "الاختبارات والتكامل", 0, 30, true, "", ""};
  if (has_tests && has_ci) {
    d.score = 100;
    d.detail_en = "test suite present and CI configured";
    d.detail_ar = "توجد مجموعة اختبارات وتكامل مستمر مُهيّأ";
  } else if (has_tests) {
    d.score = 70;
    d.detail_en = "tests present, but no CI pipeline";
    d.detail_ar = "توجد اختبارات لكن بلا خطّ تكامل مستمر";
  } else if (has_ci) {
    d.score = 30;
    d.detail_en = "CI configured, but no test suite found";
    d.detail_ar = "تكامل مستمر مُهيّأ لكن بلا مجموعة اختبارات";
  } else {
    d.score = 0;
    d.detail_en = "no automated tests and no CI detected";
    d.detail_ar = "لا اختبارات آليّة ولا تكامل مستمر";
  }
  return d;
}

Dim dimSecurity(bool assessed, const std::map<std::string, int>& sev) {
  Dim d{"security", "Security (dependencies)", "الأمان (المكتبات)", 0, 40, assessed, "", ""};
  // Unassessed, the score stays 0 and the dimension is left out of Score's average.
  if (!assessed) {
    d.detail_en = "not assessed — run with -audit to check dependencies against OSV.dev";
    d.detail_ar = std::string("لم يُقيَّم — شغّل مع ") + kLRM + "-audit" + kLRM + " لفحص المكتبات مقابل OSV.dev";
    return d;
  }
  const int critical = countOf(sev, "critical");
  const int high = countOf(sev, "high");
  const int medium = countOf(sev, "medium");
  const int low = countOf(sev, "low");
  // Critical costs 30, high 15, medium 5 and low 1, clamped to 0..100: 1 critical, 2 high and 3
  // low give 100 - 30 - 30 - 3 = 37.
  int64_t score = 100 - 30 * int64_t{critical} - 15 * int64_t{high} - 5 * int64_t{medium} - int64_t{low};
  d.score = static_cast<int>(std::clamp<int64_t>(score, 0, 100));
  // Every finding is a known vulnerability, whatever its severity word; only the four ranked
  // words take points off.
  int64_t total = 0;
  // A negative count adds nothing to the total.
  for (const auto& [word, n] : sev) total += std::max(n, 0);
  if (total > 0) {
    d.detail_en = fmt::sprintf("%d known vulnerabilit(y/ies): %d critical, %d high, %d medium, %d low", total,
                               critical, high, medium, low);
    d.detail_ar = fmt::sprintf("%d ثغرة معروفة: %d حرجة، %d عالية، %d متوسّطة، %d منخفضة", total, critical, high,
                               medium, low);
  } else {
    d.detail_en = "no known vulnerabilities in the audited dependency versions";
    d.detail_ar = "لا ثغرات معروفة في إصدارات المكتبات المفحوصة";
  }
  return d;
}

Dim dimMaintainability(int file_count, const std::map<std::string, int>& by_kind) {
  Dim d{"maintainability", "Maintainability", "قابلية الصيانة", 0, 30, true, "", ""};
  const int64_t debt =
      3 * int64_t{countOf(by_kind, "BUG")} + 2 * int64_t{countOf(by_kind, "FIXME")} + countOf(by_kind, "HACK");
  // A file count below 1 is taken as 1, so the division never divides by zero.
  const int64_t files = std::max(file_count, 1);
  // Debt per file, times 400, capped at 70, so the score never falls below 30: 2 BUG and 1 HACK in
  // 50 files give 7 * 400 / 50 = 56, score 44; the division truncates, so 1 HACK in 500 files
  // costs nothing.
  const int64_t penalty = std::clamp<int64_t>(debt * 400 / files, 0, 70);
  d.score = static_cast<int>(100 - penalty);
  if (debt > 0) {
    d.detail_en = fmt::sprintf("%d actionable debt markers (BUG/FIXME/HACK) across %d files", debt, file_count);
    d.detail_ar =
        fmt::sprintf("%d علامة دَين تقنيّ قابلة للمعالجة (BUG/FIXME/HACK) عبر %d ملفًّا", debt, file_count);
  } else {
    d.detail_en = "no BUG/FIXME/HACK markers left in the code";
    d.detail_ar = "لا علامات BUG/FIXME/HACK متبقّية في الشيفرة";
  }
  return d;
}

void grade(Result& r) {
  struct Band {
    int min;
    const char* grade;
    const char* en;
    const char* ar;
  };
  static constexpr Band kBands[] = {
      {90, "A", "Excellent — production-grade posture", "ممتاز — جاهزية إنتاجية"},
      {80, "B", "Good — minor gaps to close", "جيّد — ثغرات بسيطة للمعالجة"},
      {70, "C", "Fair — real gaps to address", "مقبول — ثغرات حقيقية تحتاج معالجة"},
      {55, "D", "At risk — significant weaknesses", "معرّض للخطر — ضعف ملحوظ"},
      {0, "E", "Critical — needs immediate attention", "حرِج — يحتاج اهتمامًا فوريًّا"},
  };
  for (const auto& b : kBands) {
    // Bands run from the highest minimum down, so the first match is the best letter reached: 85
    // gives B; the band of minimum 0 takes any value, even a negative one.
    if (r.overall >= b.min || b.min == 0) {
      r.grade = b.grade;
      r.label_en = b.en;
      r.label_ar = b.ar;
      return;
    }
  }
}

}  // namespace

Result Score(bool has_tests, bool has_ci, int file_count, const std::map<std::string, int>& by_kind, bool assessed,
             const std::optional<std::map<std::string, int>>& severities) {
  static const std::map<std::string, int> kNone;
  Result r;
  r.dims.push_back(dimTesting(has_tests, has_ci));
  // An assessed audit given no severity map scores the empty map: 100, with no known
  // vulnerabilities.
  r.dims.push_back(dimSecurity(assessed, assessed && severities ? *severities : kNone));
  r.dims.push_back(dimMaintainability(file_count, by_kind));

  int64_t weighted = 0;
  int64_t weights = 0;
  for (const auto& d : r.dims) {
    if (!d.assessed) continue;
    weighted += int64_t{d.weight} * d.score;
    weights += d.weight;
  }
  // Integer division truncates: testing 100, security unassessed and maintainability 44 give (3000
  // + 1320) / 60 = 72, a C.
  r.overall = weights > 0 ? static_cast<int>(weighted / weights) : 0;
  grade(r);
  return r;
}

}  // namespace korvo::health
