/*
 * Checks verifyAnswer and citedSources. verifyAnswer scans an answer for file:line citations, [Fn]
 * finding ids and CVE or GHSA identifiers. It measures them against the evidence text, the finding
 * count and the report's code-map spans, and returns one fixed Arabic issue per bad mention.
 * citedSources keeps those sources whose file or unit name occurs anywhere in the answer, in the
 * sources' own order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/chat.h"

namespace chat = korvo::chat;
using korvo::reportgen::Report;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Each prefix starts one issue kind, and the offending text follows it.
const std::string kUnproven = "استشهاد غير مُثبت في الأدلة: ";
const std::string kOutside = "ملف خارج الأدلة: ";
const std::string kNoFinding = "هوية نتيجة غير موجودة: [F";
const std::string kInvented = "معرّف ثغرة مُختلق ليس في الأدلة: ";

// The evidence holds two findings with their identifiers and one source header citing
// src/api/user.ts:42.
const std::string kEvidence =
    "=== FINDINGS\n- [F1] [high] lodash 4.17.20: Prototype pollution (GHSA-p6mc-m468-83gw)\n"
    "- [F2] [critical] log4j 2.14: JNDI (CVE-2021-44228)\n"
    "--- SOURCE getUser (src/api/user.ts:42) ---\nfunction getUser() {}\n";

Report WithUnits() {
  Report r;
  korvo::code::Map m;
  // Spans are inclusive of start plus length, so listUsers covers 280 to 330.
  m.units.push_back({"func", "listUsers", "src/api/user.ts", 280, 50});
  m.units.push_back({"func", "boot", "src/app.js", 1, 5});
  r.code = std::move(m);
  return r;
}

}  // namespace

TEST(VerifyAnswer, Locations) {
  const Report r = WithUnits();
  struct Case {
    const char* answer;
    std::vector<std::string> want;
  } cases[] = {
      {"see src/api/user.ts:42 for it", {}},                    // the text itself is in the evidence
      {"see (src/api/user.ts:300)", {}},                        // inside a unit's span, 280 to 330
      {"see src/api/user.ts:330", {}},                          // the span's last end is included
      {"see src/api/user.ts:331", {kUnproven + "src/api/user.ts:331"}},
      {"see src/api/user.ts:900", {kUnproven + "src/api/user.ts:900"}},
      {"see user.ts:300", {}},                                  // a unit path ending with the cited one
      {"see api/user.ts:10", {kUnproven + "api/user.ts:10"}},  // known path, no unit spans line 10
      {"see lib/ghost.py:10", {kOutside + "lib/ghost.py"}},
      {"twice lib/ghost.py:10 and lib/ghost.py:10", {kOutside + "lib/ghost.py"}},
      {"lib/ghost.py:10 then lib/ghost.py:11", {kOutside + "lib/ghost.py", kOutside + "lib/ghost.py"}},
      {"src\\app.js:3", {kOutside + "src\\app.js"}},          // a Windows separator is part of the path
      {"app.js:3", {}},
      {"src/app.js:99999999999999999999999", {kUnproven + "src/app.js:99999999999999999999999"}},
      {"version 1.2:3 and ratio 3:4", {}},                      // no letter after the last dot
  };
  // Every case uses two findings and this code map.
  for (const auto& c : cases) EXPECT_EQ(chat::verifyAnswer(c.answer, kEvidence, 2, &r), c.want) << c.answer;
}

TEST(VerifyAnswer, WithoutAReportOnlyTheEvidenceCounts) {
  EXPECT_THAT(chat::verifyAnswer("see src/api/user.ts:300", kEvidence, 2, nullptr),
              ElementsAre(kUnproven + "src/api/user.ts:300"));  // the path is in the evidence text
  EXPECT_THAT(chat::verifyAnswer("see src/app.js:3", kEvidence, 2, nullptr), ElementsAre(kOutside + "src/app.js"));
  Report no_map;
  // A report without a code map counts the same as no report.
  EXPECT_THAT(chat::verifyAnswer("see src/app.js:3", kEvidence, 2, &no_map), ElementsAre(kOutside + "src/app.js"));
}

TEST(VerifyAnswer, FindingIdentities) {
  struct Case {
    const char* answer;
    int fids;
    std::vector<std::string> want;
  } cases[] = {
      {"[F8] is real", 8, {}},
      {"[F9] is not", 8, {kNoFinding + "9]"}},
      {"[F0] never", 8, {kNoFinding + "0]"}},
      {"[F007] reads as 7", 8, {}},
      {"[F009] is quoted as written", 8, {kNoFinding + "009]"}},
      {"[F3] [F3] repeats count", 2, {kNoFinding + "3]", kNoFinding + "3]"}},
      {"[F99999999999999999999] too large to read", 8, {kNoFinding + "99999999999999999999]"}},
      {"[F1] with no findings at all", 0, {kNoFinding + "1]"}},
      {"F1 and [F] and [f2] are no identities", 0, {}},
  };
  // Each occurrence is reported, so repeats produce repeated issues.
  for (const auto& c : cases) EXPECT_EQ(chat::verifyAnswer(c.answer, kEvidence, c.fids, nullptr), c.want) << c.answer;
}

TEST(VerifyAnswer, VulnerabilityIdentifiers) {
  struct Case {
    const char* answer;
    std::vector<std::string> want;
  } cases[] = {
      {"CVE-2021-44228 and GHSA-p6mc-m468-83gw are listed", {}},
      {"beware CVE-2023-12345", {kInvented + "CVE-2023-12345"}},
      {"GHSA-aaaa-bbbb-cccc too", {kInvented + "GHSA-aaaa-bbbb-cccc"}},
      {"CVE-2023-12345 twice: CVE-2023-12345", {kInvented + "CVE-2023-12345", kInvented + "CVE-2023-12345"}},
      {"GHSA-iiii-bbbb-cccc has an i", {}},  // not an identifier at all
      {"cve-2023-12345 lower case", {}},
  };
  // Neither the form with an i nor lower case is recognised as an identifier.
  for (const auto& c : cases) EXPECT_EQ(chat::verifyAnswer(c.answer, kEvidence, 2, nullptr), c.want) << c.answer;
}

TEST(VerifyAnswer, AtMostFourIssuesInOrderFound) {
  const std::string answer = "[F9] CVE-2020-0001 lib/a.py:1 lib/b.py:2 [F10] lib/c.py:3 lib/d.py:4 lib/e.py:5";
  // Issues come by kind, not by text position: locations first, then finding ids, then
  // vulnerability identifiers, cut to four. That is why all four here are locations.
  EXPECT_THAT(chat::verifyAnswer(answer, kEvidence, 2, nullptr),
              ElementsAre(kOutside + "lib/a.py", kOutside + "lib/b.py", kOutside + "lib/c.py", kOutside + "lib/d.py"));
  EXPECT_THAT(chat::verifyAnswer("lib/a.py:1 [F9] [F10] [F11] CVE-2020-0001", kEvidence, 2, nullptr),
              ElementsAre(kOutside + "lib/a.py", kNoFinding + "9]", kNoFinding + "10]", kNoFinding + "11]"));
  EXPECT_THAT(chat::verifyAnswer("all good: [F1] src/api/user.ts:42", kEvidence, 2, nullptr), IsEmpty());
}

TEST(CitedSources, FileNameOrUnitNameAnywhere) {
  const std::vector<chat::Source> sources = {
      {"getUser", "src/api/user.ts", 42},
      {"listUsers", "lib/user.ts", 7},
      {"init", "boot/start.go", 1},
      {"payOrder", "pay/order.go", 3},
  };
  // The cited text occurs inside both file paths.
  EXPECT_THAT(chat::citedSources("the check lives in user.ts", sources), ElementsAre(sources[0], sources[1]));
  // A unit name counts even inside a longer word.
  EXPECT_THAT(chat::citedSources("initialise first", sources), ElementsAre(sources[2]));  // inside a longer word
  // The result follows the sources list, so getUser comes before payOrder although the answer
  // names payOrder first.
  EXPECT_THAT(chat::citedSources("payOrder in (pay/order.go:3) then getUser", sources), ElementsAre(sources[0], sources[3]));
  EXPECT_THAT(chat::citedSources("nothing of that", sources), IsEmpty());
  EXPECT_THAT(chat::citedSources("anything", {}), IsEmpty());
}
