// The judgement rules: version cleaning, id escaping, record decoding, severity with CVSS
// scores, links, fix versions, version order and the upgrade plan.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "audit/audit.h"
#include "audit/internal/osv.h"
#include "testutil.h"
#include "paths.h"

namespace audit = korvo::audit;
using ::testing::ElementsAre;

namespace {

// Builds the path from the source directory and the advisory id used as the file stem, then
// returns the whole stored OSV record text.
std::string Record(const std::string& id) {
  return korvo::testing::ReadAll(std::string(korvo::testing::SourceDir()) + "/tests/audit/testdata/" + id + ".json");
}

// EXPECT rather than ASSERT, so a record that fails to decode is reported with its id while the
// test goes on. It then yields a default osvVuln, and later checks fail on empty fields instead of
// reading a missing value.
audit::osvVuln Decoded(const std::string& id) {
  auto v = audit::decodeVuln(Record(id));
  EXPECT_TRUE(v.has_value()) << id;
  return v.value_or(audit::osvVuln{});
}

}  // namespace

// The cases pin the cleaning rules. Blanks, leading operators (^, >=, ~>, ~=, ==) and a leading v
// or V are stripped. Only the first alternative of a comma, "|" or "||" list is kept, but a part
// with no digit is skipped for a later one ("beta, 2.1" gives 2.1). "1.x" stays whole. Words,
// placeholders and wildcards give the empty string.
TEST(CleanVersion, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"^1.2.3", "1.2.3"},
      {">=1.0, <2.0", "1.0"},
      {"~> 5.2", "5.2"},
      {"v2.0.0", "2.0.0"},
      {"V2", "2"},
      {"1.x", "1.x"},
      {"  ==4.2.1  ", "4.2.1"},
      {"~=3.1", "3.1"},
      {"<4 || >=5.1", "4"},
      {">= 2.0 | 3.0", "2.0"},
      {"beta, 2.1", "2.1"},
      {"||1.0", "1.0"},
      {"dev-main", ""},
      {"", ""},
      {"   ", ""},
      {"latest", ""},
      {"managed", ""},
      {"${jackson.version}", ""},
      {"*", ""},
      {"*.1", ""},
      {"^", ""},
      {"Latest", ""},  // not the word latest, but no numeric field either
  };
  // The input is quoted in the failure message so that blank-only inputs can be told apart.
  for (const auto& [in, want] : cases) EXPECT_EQ(audit::cleanVersion(in), want) << '"' << in << '"';
}

// Letters, digits, the unreserved marks, the sub-delimiters, ':' and '@' pass through. Every other
// byte becomes '%' plus two upper-case hex digits, one byte at a time, so a two-byte UTF-8 letter
// gives two escapes.
TEST(EscapeSegment, KeepsSegmentCharactersEscapesTheRest) {
  EXPECT_EQ(audit::escapeSegment("GHSA-jf85-cpcp-j695"), "GHSA-jf85-cpcp-j695");
  EXPECT_EQ(audit::escapeSegment("SUSE-SU-2024:0001-1"), "SUSE-SU-2024:0001-1");
  EXPECT_EQ(audit::escapeSegment("a-._~!$&'()*+,;=:@Z9"), "a-._~!$&'()*+,;=:@Z9");
  // The dots survive but each '/' is escaped, so "../x" cannot climb out of the path: it stays one
  // segment.
  EXPECT_EQ(audit::escapeSegment("../x/y?z#w%"), "..%2Fx%2Fy%3Fz%23w%25");
  EXPECT_EQ(audit::escapeSegment("a b\"<>\\^`{|}"), "a%20b%22%3C%3E%5C%5E%60%7B%7C%7D");
  EXPECT_EQ(audit::escapeSegment("\xC3\xA9\n"), "%C3%A9%0A");
}

// Two real records are decoded field by field, including nested affected, ranges and events, and
// the type and score of the severity list.
TEST(DecodeVuln, RealRecords) {
  auto lodash = Decoded("GHSA-jf85-cpcp-j695");
  EXPECT_EQ(lodash.id, "GHSA-jf85-cpcp-j695");
  EXPECT_THAT(lodash.aliases, ElementsAre("CVE-2019-10744"));
  EXPECT_EQ(lodash.summary, "Prototype Pollution in lodash");
  EXPECT_EQ(lodash.database_specific.severity, "CRITICAL");
  ASSERT_EQ(lodash.severity.size(), 1u);
  EXPECT_EQ(lodash.severity[0].type, "CVSS_V3");
  EXPECT_EQ(lodash.severity[0].score, "CVSS:3.1/AV:N/AC:L/PR:N/UI:N/S:U/C:N/I:H/A:H");
  // The size checks are ASSERTs because the lines after them index into the vectors.
  ASSERT_GE(lodash.affected.size(), 4u);
  EXPECT_EQ(lodash.affected[1].package.name, "lodash-es");
  EXPECT_EQ(lodash.affected[1].package.ecosystem, "npm");
  ASSERT_EQ(lodash.affected[0].ranges.size(), 1u);
  EXPECT_EQ(lodash.affected[0].ranges[0].type, "ECOSYSTEM");
  ASSERT_EQ(lodash.affected[0].ranges[0].events.size(), 2u);
  // Each event carries only one of introduced or fixed; the other stays empty.
  EXPECT_EQ(lodash.affected[0].ranges[0].events[0].introduced, "0");
  EXPECT_EQ(lodash.affected[0].ranges[0].events[1].fixed, "4.17.12");
  EXPECT_EQ(lodash.references.front().type, "ADVISORY");

  // Absent keys decode to empty strings and vectors, not to a failure.
  auto gin = Decoded("GO-2021-0052");  // database_specific without severity, no summary
  EXPECT_EQ(gin.summary, "");
  EXPECT_EQ(gin.database_specific.severity, "");
  EXPECT_TRUE(gin.severity.empty());
}

// An empty object and nulls where a string, array or object was expected both decode. Unknown
// keys, and odd types under them or under ignored fields such as cwe_ids, are skipped. A known
// field of the wrong JSON type, a top level that is not an object, or cut-off text makes the whole
// decode fail.
TEST(DecodeVuln, ShapesAndTypes) {
  EXPECT_TRUE(audit::decodeVuln("{}").has_value());
  EXPECT_TRUE(
      audit::decodeVuln(R"({"summary":null,"aliases":null,"affected":[null],"database_specific":null})").has_value());
  auto extra = audit::decodeVuln(R"({"database_specific":{"severity":"HIGH","cwe_ids":[1]},"x":{"y":[1,2]}})");
  ASSERT_TRUE(extra.has_value());
  EXPECT_EQ(extra->database_specific.severity, "HIGH");
  const char* bad[] = {
      "",
      "not json",
      "[]",
      "null",
      R"({"summary":5})",
      R"({"aliases":"CVE-1"})",
      R"({"aliases":[1]})",
      R"({"severity":{"score":"9"}})",
      R"({"severity":[{"score":9.8}]})",
      R"({"database_specific":"HIGH"})",
      R"({"references":[{"url":1}]})",
      R"({"affected":[{"package":"lodash"}]})",
      R"({"affected":[{"ranges":[{"events":[{"fixed":1}]}]}]})",
      R"({"summary":"cut)",
  };
  for (const char* b : bad) EXPECT_FALSE(audit::decodeVuln(b).has_value()) << b;
  // Deep nesting is rejected or read without exhausting the stack.
  std::string deep(200000, '[');
  EXPECT_FALSE(audit::decodeVuln(deep).has_value());
  EXPECT_FALSE(audit::decodeVuln("{\"x\":" + deep).has_value());
}

// One id list is kept per results entry, in query order. An empty object, null vulns or a null
// entry each still give an empty list, so entry i keeps matching query i. Other keys, such as
// modified and next_page_token, are ignored.
TEST(DecodeBatch, Shapes) {
  auto r = audit::decodeBatch(
      R"({"results":[{"vulns":[{"id":"A","modified":"2024-01-01T00:00:00Z"},{"id":"B"}]},{},{"vulns":null},null,)"
      R"({"vulns":[{"modified":"x"},{"id":""}]}],"next_page_token":"t"})");
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 5u);
  EXPECT_THAT((*r)[0], ElementsAre("A", "B"));
  EXPECT_TRUE((*r)[1].empty());
  EXPECT_TRUE((*r)[2].empty());
  EXPECT_TRUE((*r)[3].empty());
  EXPECT_TRUE((*r)[4].empty());  // entries without an identifier are dropped
  // A top level with no results key is an empty batch, not an error.
  ASSERT_TRUE(audit::decodeBatch("{}").has_value());
  EXPECT_TRUE(audit::decodeBatch("{}")->empty());
  // A wrong type at any depth, or cut-off text, rejects the whole batch rather than part of it.
  const char* bad[] = {"", "[]", "null", R"({"results":{}})", R"({"results":[1]})", R"({"results":[{"vulns":{}}]})",
                       R"({"results":[{"vulns":["A"]}]})", R"({"results":[{"vulns":[{"id":7}]}]})",
                       R"({"results":[{"vulns":[{"id":"A"}]})"};
  for (const char* b : bad) EXPECT_FALSE(audit::decodeBatch(b).has_value()) << b;
}

// The database_specific word is matched regardless of case and wins over any CVSS entry. For
// example, "Critical" with a score of 2.0 still gives critical, and "moderate" maps to medium. An
// unrecognised word falls back to cvssBand, and when that gives no band the result is "unknown".
TEST(Severity, DatabaseSpecificFirst) {
  struct C {
    const char* db;
    std::vector<audit::osvSeverity> cvss;
    const char* want;
  };
  const C cases[] = {
      {"CRITICAL", {}, "critical"},
      {"Critical", {{"CVSS_V3", "2.0"}}, "critical"},
      {"high", {}, "high"},
      {"MEDIUM", {}, "medium"},
      {"moderate", {{"CVSS_V3", "9.9"}}, "medium"},
      {"MoDeRaTe", {}, "medium"},
      {"low", {}, "low"},
      {"important", {{"CVSS_V3", "7.1"}}, "high"},  // unrecognised word: the CVSS band decides
      {"important", {}, "unknown"},
      {"", {{"CVSS_V3", "CVSS:3.1/AV:N/AC:L/PR:N/UI:N/S:U/C:N/I:N/A:H"}}, "high"},
      {"", {{"CVSS_V4", "CVSS:4.0/AV:N/AC:L/AT:N/PR:N/UI:N/VC:H/VI:H/VA:H/SC:N/SI:N/SA:N"}}, "unknown"},
      {"", {}, "unknown"},
  };
  for (const auto& c : cases) {
    // A fresh osvVuln per case, so that no field carries over from an earlier row.
    audit::osvVuln v;
    v.database_specific.severity = c.db;
    v.severity = c.cvss;
    EXPECT_EQ(audit::severity(v), c.want) << c.db;
  }
  EXPECT_EQ(audit::severity(audit::osvVuln{}), "unknown");
}

// Real records cover each path: the database word (the first three records), the vector alone (the
// RUSTSEC record) and neither (the GO record).
TEST(Severity, RealRecords) {
  EXPECT_EQ(audit::severity(Decoded("GHSA-jf85-cpcp-j695")), "critical");
  EXPECT_EQ(audit::severity(Decoded("GHSA-qw6h-vgh9-j6wx")), "medium");
  EXPECT_EQ(audit::severity(Decoded("GHSA-pxg6-pf52-xh8x")), "low");
  EXPECT_EQ(audit::severity(Decoded("RUSTSEC-2022-0013")), "high");  // from its vector alone, 7.5
  EXPECT_EQ(audit::severity(Decoded("GO-2021-0052")), "unknown");
}

TEST(CvssBand, NumericScores) {
  const std::pair<const char*, const char*> cases[] = {
      {"9.0", "critical"}, {"8.9", "high"},   {"7.0", "high"},       {"6.9", "medium"}, {"4.0", "medium"},
      {"3.9", "low"},      {"0.1", "low"},    {"10", "critical"},    {" 7.5", "high"},  {"5.3 (medium)", "medium"},
      {"+4", "medium"},    {".5", "low"},     {"9.8/10", "critical"}, {"0", ""},        {"0.0", ""},
      {"-3", ""},          {"", ""},          {"high", ""},          {"nan", ""},       {"inf", ""},
  };
  for (const auto& [score, want] : cases) {
    // Each score is wrapped as a single CVSS_V3 entry, so only the number parsing is exercised.
    EXPECT_EQ(audit::cvssBand({{"CVSS_V3", score}}), want) << '"' << score << '"';
  }
}

// Entries are tried in order, and the first that yields a score above zero decides; higher later
// scores do not matter. In {0, junk, 5.0, 9.9}, the 0 and junk are passed over and 5.0 gives
// medium. The CVSS_V4 vector yields nothing, so the V3 vector after it decides.
TEST(CvssBand, FirstEntryAboveZeroDecides) {
  EXPECT_EQ(audit::cvssBand({}), "");
  EXPECT_EQ(audit::cvssBand({{"X", "0"}, {"X", "junk"}, {"X", "5.0"}, {"X", "9.9"}}), "medium");
  EXPECT_EQ(audit::cvssBand({{"CVSS_V4", "CVSS:4.0/AV:N/AC:L/AT:N/PR:N/UI:N/VC:H/VI:H/VA:H/SC:N/SI:N/SA:N"},
                             {"CVSS_V3", "CVSS:3.1/AV:N/AC:H/PR:N/UI:R/S:U/C:L/I:L/A:L"}}),
            "medium");
  // A vector whose base score is 0 does not decide.
  EXPECT_EQ(audit::cvssBand({{"CVSS_V3", "CVSS:3.1/AV:N/AC:L/PR:N/UI:N/S:U/C:N/I:N/A:N"}, {"CVSS_V2", "2.5"}}), "low");
  EXPECT_EQ(audit::cvssBand({{"CVSS_V4", "CVSS:4.0/AV:N/AC:L/AT:N/PR:N/UI:N/VC:H/VI:H/VA:H/SC:N/SI:N/SA:N"}}), "");
}

// Whole base vectors of v3.0, v3.1 and v2 are scored, and EXPECT_DOUBLE_EQ requires each result to
// equal the one-decimal base score exactly. Parentheses around a v2 vector, any metric order, and
// valid temporal or environmental metrics are accepted without changing the base score.
TEST(CvssScore, PublishedBaseScores) {
  const std::pair<const char*, double> cases[] = {
      // v3.1 and v3.0
      {"CVSS:3.1/AV:N/AC:L/PR:N/UI:N/S:U/C:H/I:H/A:H", 9.8},
      {"CVSS:3.1/AV:N/AC:L/PR:N/UI:R/S:C/C:L/I:L/A:N", 6.1},
      {"CVSS:3.1/AV:N/AC:L/PR:N/UI:N/S:C/C:H/I:H/A:H", 10.0},  // scope changed, capped at 10
      {"CVSS:3.1/AV:N/AC:L/PR:L/UI:N/S:C/C:H/I:H/A:H", 9.9},   // PR:L weighs 0.68 under S:C
      {"CVSS:3.1/AV:N/AC:L/PR:H/UI:N/S:C/C:H/I:H/A:H", 9.1},   // PR:H weighs 0.5 under S:C
      {"CVSS:3.1/AV:N/AC:L/PR:L/UI:N/S:C/C:L/I:L/A:N", 6.4},
      {"CVSS:3.1/AV:N/AC:L/PR:L/UI:R/S:C/C:L/I:L/A:N", 5.4},
      {"CVSS:3.1/AV:A/AC:L/PR:N/UI:N/S:C/C:H/I:N/A:N", 7.4},
      {"CVSS:3.1/AV:N/AC:L/PR:N/UI:N/S:U/C:N/I:H/A:H", 9.1},  // CVE-2019-10744
      {"CVSS:3.1/AV:N/AC:L/PR:N/UI:N/S:U/C:N/I:N/A:H", 7.5},  // CVE-2022-24713
      {"CVSS:3.1/AV:N/AC:H/PR:N/UI:R/S:U/C:L/I:L/A:L", 5.0},  // CVE-2024-43796
      {"CVSS:3.1/AV:L/AC:L/PR:L/UI:N/S:U/C:H/I:H/A:H", 7.8},
      {"CVSS:3.1/AV:N/AC:H/PR:N/UI:N/S:U/C:H/I:N/A:N", 5.9},
      {"CVSS:3.0/AV:N/AC:L/PR:N/UI:N/S:U/C:H/I:N/A:N", 7.5},  // CVE-2014-0160
      {"CVSS:3.1/AV:N/AC:L/PR:N/UI:N/S:U/C:N/I:N/A:N", 0.0},
      // metrics in another order, temporal and environmental metrics ignored
      {"CVSS:3.1/S:U/AV:N/AC:L/PR:N/UI:N/C:H/I:H/A:H", 9.8},
      {"CVSS:3.1/AV:N/AC:L/PR:N/UI:N/S:U/C:H/I:H/A:H/E:U/RL:O/RC:U/CR:H/MAV:P/MS:C/MC:N", 9.8},
      // v2
      {"AV:N/AC:L/Au:N/C:P/I:P/A:P", 7.5},
      {"AV:N/AC:M/Au:N/C:P/I:P/A:P", 6.8},
      {"AV:N/AC:M/Au:N/C:N/I:P/A:N", 4.3},
      {"AV:L/AC:L/Au:N/C:C/I:C/A:C", 7.2},
      {"AV:N/AC:L/Au:N/C:C/I:C/A:C", 10.0},
      {"AV:N/AC:L/Au:N/C:P/I:N/A:N", 5.0},
      {"AV:N/AC:L/Au:S/C:P/I:P/A:P", 6.5},
      {"AV:L/AC:L/Au:N/C:P/I:N/A:N", 2.1},
      {"(AV:N/AC:L/Au:N/C:P/I:P/A:P)", 7.5},
      {"AV:N/AC:L/Au:N/C:P/I:P/A:P/E:POC/RL:OF/RC:C/CDP:H/TD:H/CR:M/IR:M/AR:M", 7.5},
      {"AV:N/AC:L/Au:N/C:N/I:N/A:N", 0.0},
      // surrounding white space is not part of the vector
      {"  CVSS:3.1/AV:N/AC:L/PR:N/UI:N/S:U/C:H/I:H/A:H\n", 9.8},
  };
  for (const auto& [vector, want] : cases) {
    auto got = audit::cvssScore(vector);
    // ASSERT stops at a vector that did not parse, before *got is read.
    ASSERT_TRUE(got.has_value()) << vector;
    EXPECT_DOUBLE_EQ(*got, want) << vector;
  }
}

// Any defect gives nullopt rather than a partial score. The defects include another version, a
// lower-case prefix or metric names, a missing '/', a missing, repeated or unknown metric, a value
// not allowed for its metric, an empty part, unbalanced parentheses, and v3 metrics without the
// CVSS prefix.
TEST(CvssScore, MalformedOrOtherVersionsGiveNothing) {
  const char* cases[] = {
      "CVSS:4.0/AV:N/AC:L/AT:N/PR:N/UI:N/VC:H/VI:H/VA:H/SC:N/SI:N/SA:N",
      "CVSS:3.2/AV:N/AC:L/PR:N/UI:N/S:U/C:H/I:H/A:H",
      "cvss:3.1/AV:N/AC:L/PR:N/UI:N/S:U/C:H/I:H/A:H",
      "CVSS:3.1AV:N/AC:L/PR:N/UI:N/S:U/C:H/I:H/A:H",
      "CVSS:3.1/AV:N/AC:L/PR:N/UI:N/S:U/C:H/I:H",             // A missing
      "CVSS:3.1/AV:N/AC:L/PR:N/UI:N/S:U/C:H/I:H/A:H/A:L",     // A twice
      "CVSS:3.1/AV:N/AC:L/PR:N/UI:N/S:U/C:H/I:H/A:X",         // value not permitted
      "CVSS:3.1/AV:N/AC:L/PR:N/UI:N/S:U/C:H/I:H/A:H/",        // empty part
      "CVSS:3.1/AV:N/AC:L/PR:N/UI:N/S:U/C:H/I:H/A:H/ZZ:1",    // unknown metric
      "CVSS:3.1/AV:N/AC:L/PR:N/UI:N/S:U/C:H/I:H/A:H/E:Q",     // temporal value not permitted
      "CVSS:3.1/AV:N/AC:L/PR:N/UI:N/S:U/C:H/I:H/A:H/E:U/E:U",
      "CVSS:3.1/AV:N/AC:L/PR:N/UI:N/S:U/C:H/I:H/AH",
      "CVSS:3.1/av:n/ac:l/pr:n/ui:n/s:u/c:h/i:h/a:h",
      "CVSS:3.1/",
      "AV:N/AC:L/Au:N/C:P/I:P",                               // v2 without A
      "AV:N/AC:L/Au:N/C:P/I:P/A:P/A:P",
      "AV:N/AC:L/Au:N/C:P/I:P/A:H",                           // a v3 value in a v2 vector
      "AV:N/AC:L/PR:N/UI:N/S:U/C:H/I:H/A:H",                  // v3 metrics without the prefix
      "(AV:N/AC:L/Au:N/C:P/I:P/A:P",
      "(",
      "()",
      "",
      "   ",
      "HIGH",
  };
  for (const char* v : cases) EXPECT_FALSE(audit::cvssScore(v).has_value()) << '"' << v << '"';
}

// The first reference typed ADVISORY, in any case and with a non-empty URL, wins even over earlier
// references. Failing that, only the first reference's URL is used, and only if it is non-empty.
// Otherwise the link is the base, then "/vulnerability/", then the id argument, which is used
// because the record's own id may be empty.
TEST(Source, LinkChoice) {
  audit::osvVuln web_then_advisory;
  web_then_advisory.references = {{"WEB", "https://example.test/web"}, {"ADVISORY", "https://example.test/adv"}};
  EXPECT_EQ(audit::source(web_then_advisory, "X-1", "https://osv.test"), "https://example.test/adv");

  audit::osvVuln lower_case;
  lower_case.references = {{"WEB", "https://example.test/web"}, {"advisory", "https://example.test/adv"}};
  EXPECT_EQ(audit::source(lower_case, "X-1", "https://osv.test"), "https://example.test/adv");

  audit::osvVuln empty_advisory;  // an ADVISORY without a URL is passed over
  empty_advisory.references = {{"WEB", "https://example.test/web"}, {"ADVISORY", ""}};
  EXPECT_EQ(audit::source(empty_advisory, "X-1", "https://osv.test"), "https://example.test/web");

  audit::osvVuln first_empty;
  first_empty.references = {{"WEB", ""}, {"REPORT", "https://example.test/report"}};
  EXPECT_EQ(audit::source(first_empty, "X-1", "https://osv.test"), "https://osv.test/vulnerability/X-1");

  EXPECT_EQ(audit::source(audit::osvVuln{}, "GHSA-aaaa-bbbb-cccc", "https://osv.dev"),
            "https://osv.dev/vulnerability/GHSA-aaaa-bbbb-cccc");

  // Real records: the first two expect links from their reference lists; the GO record's expected
  // link is a project issue page.
  EXPECT_EQ(audit::source(Decoded("GHSA-qw6h-vgh9-j6wx"), "GHSA-qw6h-vgh9-j6wx", "https://osv.dev"),
            "https://nvd.nist.gov/vuln/detail/CVE-2024-43796");
  EXPECT_EQ(audit::source(Decoded("GHSA-pxg6-pf52-xh8x"), "GHSA-pxg6-pf52-xh8x", "https://osv.dev"),
            "https://github.com/jshttp/cookie/security/advisories/GHSA-pxg6-pf52-xh8x");
  EXPECT_EQ(audit::source(Decoded("GO-2021-0052"), "GO-2021-0052", "https://osv.dev"),
            "https://github.com/gin-gonic/gin/issues/2862");
}

// Entries match on package name regardless of case, whatever their ecosystem, but the whole name
// must match, so "widget" skips widget-extra. Fixed events from every range type, GIT included,
// are candidates, and the greatest under versionLess wins. For "widget" the candidates are 1.2.5,
// 2.0.1 and 1.9, giving 2.0.1.
TEST(FixedFor, GreatestCandidateOfMatchingPackages) {
  audit::osvVuln v;
  v.affected = {
      {{"npm", "Widget"}, {{"SEMVER", {{"0", ""}, {"", "1.2.5"}}}}},
      {{"PyPI", "widget"}, {{"ECOSYSTEM", {{"2.0.0", ""}, {"", "2.0.1"}}}, {"GIT", {{"", "1.9"}}}}},
      {{"npm", "widget-extra"}, {{"SEMVER", {{"", "9.9.9"}}}}},
  };
  EXPECT_EQ(audit::fixedFor(v, "widget"), "2.0.1");
  EXPECT_EQ(audit::fixedFor(v, "WIDGET"), "2.0.1");
  EXPECT_EQ(audit::fixedFor(v, "widget-extra"), "9.9.9");
  EXPECT_EQ(audit::fixedFor(v, "other"), "");

  audit::osvVuln equal;  // equal under the version order: the first one met stays
  equal.affected = {{{"npm", "p"}, {{"SEMVER", {{"", "2.0.0-rc1"}, {"", "2.0.0"}}}}}};
  // A candidate replaces the current one only when strictly greater, and versionLess holds neither
  // way between these two, so the earlier "2.0.0-rc1" stays.
  EXPECT_EQ(audit::fixedFor(equal, "p"), "2.0.0-rc1");

  EXPECT_EQ(audit::fixedFor(Decoded("GHSA-qw6h-vgh9-j6wx"), "express"), "5.0.0");
  EXPECT_EQ(audit::fixedFor(Decoded("GHSA-jf85-cpcp-j695"), "lodash"), "4.17.12");
  EXPECT_EQ(audit::fixedFor(Decoded("GHSA-jf85-cpcp-j695"), "lodash-es"), "4.17.14");
  EXPECT_EQ(audit::fixedFor(Decoded("RUSTSEC-2022-0013"), "regex"), "1.5.5");
}

// Dot-separated parts are compared as numbers where both read as one, with a sign allowed and
// trailing letters ignored, so "3rc1" equals "3". Other parts, and numbers too large to read,
// compare as text, and a shorter version with an equal prefix sorts first.
TEST(VersionLess, Order) {
  struct C {
    const char* a;
    const char* b;
    bool less;
    bool greater;
  };
  const C cases[] = {
      {"1.9.0", "1.10.0", true, false},
      {"1.2", "1.2.0", true, false},  // an empty part is before "0"
      {"2.0.0-rc1", "2.0.0", false, false},
      {"1.2", "1.x", true, false},
      {"3rc1", "3", false, false},
      {"4.17.12", "4.17.21", true, false},
      {"10.0", "9.9", false, true},
      {"-1", "0", true, false},
      {"+2", "1", false, true},
      {"1.0", "1.0", false, false},
      {"", "0", true, false},
      {"a", "b", true, false},
      {"1.a", "1.10", false, true},  // text order: "a" after "10"
      {"99999999999999999999", "2", false, true},  // too large to read: text order
  };
  for (const auto& c : cases) {
    // Checking both directions lets each row pin less, greater, or equal when both are false.
    EXPECT_EQ(audit::versionLess(c.a, c.b), c.less) << c.a << " < " << c.b;
    EXPECT_EQ(audit::versionLess(c.b, c.a), c.greater) << c.b << " < " << c.a;
  }
}

namespace {

// The id joins the package and the fix so that findings stay distinct; the ecosystem is always
// npm.
audit::Finding F(const std::string& pkg, const std::string& version, const std::string& severity,
                 const std::string& fixed, const std::string& manifest = "package.json") {
  audit::Finding f;
  f.package = pkg;
  f.version = version;
  f.ecosystem = "npm";
  f.id = "ID-" + pkg + "-" + fixed;
  f.severity = severity;
  f.manifest = manifest;
  f.fixed_in = fixed;
  return f;
}

}  // namespace

// Findings group by package and current version. The recommendation is the greatest fixed_in in
// the group, so 4.17.21 beats 4.17.19 and 4.17.12. Clears counts only the findings that have a
// fix, here three of four, and worst ranks only those same findings. The manifest comes from the
// first finding met, since "api" would sort before "web".
TEST(UpgradePlan, GroupsByPackageVersion) {
  audit::Result r;
  r.findings = {F("lodash", "^4.17.0", "medium", "4.17.12", "web/package.json"),
                F("lodash", "^4.17.0", "high", "4.17.21", "api/package.json"),
                F("lodash", "^4.17.0", "low", "4.17.19"), F("lodash", "^4.17.0", "critical", "")};
  auto plan = audit::UpgradePlan(r);
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0].package, "lodash");
  EXPECT_EQ(plan[0].ecosystem, "npm");
  EXPECT_EQ(plan[0].current, "^4.17.0");
  EXPECT_EQ(plan[0].recommend, "4.17.21");
  EXPECT_EQ(plan[0].clears, 3);
  EXPECT_EQ(plan[0].worst, "high");  // the critical one has no fix and plays no part
  EXPECT_EQ(plan[0].manifest, "web/package.json");
}

// Unranked severities ("unknown", empty, unrecognised) leave worst empty but still count toward
// clears. The recommendation "3" beats "2" and "1.5" in version order.
TEST(UpgradePlan, WorstEmptyWhenNothingRanked) {
  audit::Result r;
  r.findings = {F("a", "1", "unknown", "2"), F("a", "1", "", "3"), F("a", "1", "weird", "1.5")};
  auto plan = audit::UpgradePlan(r);
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0].worst, "");
  EXPECT_EQ(plan[0].recommend, "3");
  EXPECT_EQ(plan[0].clears, 3);
}

// Upgrades sort by worst severity rank, unranked last, then by clears descending, then by package
// name. The finding with severity low does not lower the worst of "two" below high. With equal
// severity, "many" with 5 precedes "two" with 2, which precedes "a" and "b" with 1.
TEST(UpgradePlan, Order) {
  audit::Result r;
  r.findings = {
      F("many", "1", "high", "2"), F("many", "1", "high", "2"), F("many", "1", "high", "2"),
      F("many", "1", "high", "2"), F("many", "1", "high", "2"),  // high, clears 5
      F("one", "1", "critical", "2"),                             // critical, clears 1
      F("b", "1", "high", "2"),                                   // high, clears 1
      F("a", "1", "high", "2"),                                   // high, clears 1
      F("two", "1", "high", "2"), F("two", "1", "low", "3"),      // high, clears 2
      F("u", "1", "unknown", "2"),                                // unranked last
      F("m", "1", "medium", "2"),
  };
  auto plan = audit::UpgradePlan(r);
  std::vector<std::string> order;
  for (const auto& u : plan) order.push_back(u.package);
  EXPECT_THAT(order, ElementsAre("one", "many", "two", "a", "b", "m", "u"));
  EXPECT_TRUE(audit::UpgradePlan(audit::Result{}).empty());
}
