#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "callgraph/callgraph.h"
#include "chat/chat.h"
#include "chat/graph_fixture.h"
#include "testutil.h"

namespace chat = korvo::chat;
namespace callgraph = korvo::callgraph;
using korvo::reportgen::Report;
using korvo::testing::TempTree;
using ::testing::HasSubstr;
using ::testing::Not;

using korvo::testing::GraphOf;

namespace {

// Every expected findings text in this file starts with this header, including reports whose only
// section is the vulnerability status line.
const std::string kHead =
    "\n=== FINDINGS — نتائج التحقيق (حقائق حتمية من الفحص، ليست تخمينًا) ===\n"
    "(لكل نتيجة هوية ثابتة [F#] — استشهد بها حرفيًّا ولا تخترع أرقامًا)\n";

// i goes into the package, id and summary so output rows can be told apart. The id pads i to four
// digits, so 15 gives GHSA-0015-xxxx-yyyy. An empty fixed_in prints no fix suffix, as F2 and F3
// show.
korvo::audit::Finding Vuln(int i, const std::string& fixed = "") {
  korvo::audit::Finding f;
  f.package = fmt::format("pkg{}", i);
  f.version = "1.0.0";
  f.id = fmt::format("GHSA-{:04}-xxxx-yyyy", i);
  f.severity = "high";
  f.summary = fmt::format("flaw {}", i);
  f.fixed_in = fixed;
  return f;
}

// A report that lists nothing beyond the header: tests and CI present, no audit asked for.
Report Quiet() {
  Report r;
  // Tests and CI are marked present so the two structural findings stay out of the text and the
  // count.
  r.profile.has_tests = true;
  r.profile.has_ci = true;
  return r;
}

}  // namespace

TEST(Findings, WholeTextAndNumbering) {
  Report r;
  // A scored dimension prints its first number over 100 followed by its note. The unscored
  // security dimension prints only its note, with no score.
  r.health = korvo::health::Result{
      62, "C", "Fair", "مقبول",
      {{"testing", "Testing & CI", "الاختبارات", 30, 30, true, "", "لا اختبارات"},
       {"security", "Security", "الأمان", 0, 40, false, "", "لم يُقيَّم"}}};
  korvo::audit::Result a;
  a.ran = a.reachable = true;
  a.checked = 12;
  a.findings = {Vuln(1, "1.2.0"), Vuln(2), Vuln(3)};
  r.audit = a;
  r.ledger.notes = {{"BUG", "a.go", 3, "off by one", ""},
                    {"TODO", "a.go", 4, "later", ""},
                    {"HACK", "b.go", 9, "squeeze", ""}};
  r.ledger.by_kind = {{"BUG", 1}, {"TODO", 1}, {"HACK", 1}};
  korvo::code::Map m;
  m.units.push_back({"func", "bigOne", "src/big.go", 5, 120});
  // With 39 lines this unit falls under the forty-line threshold, so bigOne at 120 lines is the
  // only hotspot.
  m.units.push_back({"func", "small", "src/big.go", 130, 39});
  m.units.push_back({"class", "Huge", "src/big.go", 200, 500});  // classes are no hotspots
  // avg_len is quoted in the hotspot header as the average, 79 here.
  m.avg_len = 79;
  r.code = std::move(m);

  chat::Findings f = chat::findings(r);
  EXPECT_EQ(f.text, kHead +
                        "HEALTH: 62/100 (C — مقبول)\n"
                        "- الاختبارات: 30/100 — لا اختبارات\n"
                        "- الأمان: لم يُقيَّم\n"
                        "VULNERABILITIES (3 finding/s across 12 checked deps):\n"
                        "- [F1] [high] pkg1 1.0.0: flaw 1 (GHSA-0001-xxxx-yyyy) — الإصلاح في 1.2.0\n"
                        "- [F2] [high] pkg2 1.0.0: flaw 2 (GHSA-0002-xxxx-yyyy)\n"
                        "- [F3] [high] pkg3 1.0.0: flaw 3 (GHSA-0003-xxxx-yyyy)\n"
                        "DEBT MARKERS (2 خطِرة — اعترافات المبرمجين أنفسهم):\n"
                        "- [F4] BUG: off by one (a.go:3)\n"
                        "- [F5] HACK: squeeze (b.go:9)\n"
                        "COMPLEXITY HOTSPOTS (أطول الدوال — مرشّحة للتفكيك، المتوسط 79 سطرًا):\n"
                        "- [F6] bigOne: 120 سطرًا (src/big.go:5)\n"
                        "STRUCTURAL [F7]: لا اختبارات آليّة في المشروع — كل تعديل مغامرة بلا شبكة أمان.\n"
                        "STRUCTURAL [F8]: لا تكامل مستمر (CI) — لا بوابة تحقق قبل الدمج.\n");
  // Eight numbers: three vulnerabilities, two notes, one hotspot and two structural findings.
  EXPECT_EQ(f.count, 8);
}

// Three audit states give three texts: no audit value, an audit that ran but could not reach the
// service (its error text quoted), and a reachable audit with nothing found (its checked count
// quoted). None of them adds a numbered finding.
TEST(Findings, AuditStates) {
  Report r = Quiet();
  EXPECT_EQ(chat::findings(r).text,
            kHead + "VULNERABILITIES: تدقيق الثغرات (OSV) لم يُفعَّل في هذا الفحص — لا يمكن الجزم بخلوّ المكتبات من "
                    "ثغرات معروفة؛ انصح بإعادة الفحص مع تفعيل «تدقيق الثغرات».\n");
  // The fields are ran, reachable, checked, findings and error message, in the order set by name
  // in the first test.
  r.audit = korvo::audit::Result{true, false, 0, {}, "could not reach OSV.dev — check the network, then re-run"};
  EXPECT_EQ(chat::findings(r).text,
            kHead + "VULNERABILITIES: تعذّر الوصول إلى OSV.dev (could not reach OSV.dev — check the network, then "
                    "re-run) — النتيجة غير محسومة.\n");
  r.audit = korvo::audit::Result{true, true, 7, {}, ""};
  chat::Findings f = chat::findings(r);
  EXPECT_EQ(f.text, kHead + "VULNERABILITIES: فُحصت 7 مكتبة مقابل OSV.dev — لا ثغرات معروفة في هذه الإصدارات.\n");
  EXPECT_EQ(f.count, 0);
}

// Vulnerabilities stop at 15, followed by a line counting the rest (20 − 15 = 5). Notes stop at
// 15, taking F16 to F30, and hotspots at 5, taking F31 to F35, so the count is 35.
TEST(Findings, CapsOnFindingsNotesAndHotspots) {
  Report r = Quiet();
  korvo::audit::Result a{true, true, 40, {}, ""};
  for (int i = 1; i <= 20; ++i) a.findings.push_back(Vuln(i));
  r.audit = a;
  for (int i = 0; i < 10; ++i) r.ledger.notes.push_back({"BUG", "a.go", i + 1, fmt::format("bug {}", i), ""});
  for (int i = 0; i < 10; ++i) r.ledger.notes.push_back({"FIXME", "b.go", i + 1, fmt::format("fixme {}", i), ""});
  r.ledger.notes.push_back({"WARNING", "c.go", 1, "never listed", ""});
  r.ledger.by_kind = {{"BUG", 10}, {"FIXME", 10}, {"TODO", 99}};  // the header counts the kinds' totals
  korvo::code::Map m;
  for (int i = 0; i < 7; ++i) m.units.push_back({"func", fmt::format("long{}", i), "l.go", 100 * i + 1, 90 - i});
  m.avg_len = 50;
  r.code = std::move(m);

  chat::Findings f = chat::findings(r);
  EXPECT_THAT(f.text, HasSubstr("- [F15] [high] pkg15 1.0.0: flaw 15 (GHSA-0015-xxxx-yyyy)\n… و5 أخرى في التقرير\n"));
  EXPECT_THAT(f.text, Not(HasSubstr("pkg16")));
  EXPECT_THAT(f.text, HasSubstr("DEBT MARKERS (20 خطِرة — اعترافات المبرمجين أنفسهم):\n- [F16] BUG: bug 0 (a.go:1)\n"));
  EXPECT_THAT(f.text, HasSubstr("- [F25] BUG: bug 9 (a.go:10)\n- [F26] FIXME: fixme 0 (b.go:1)\n"));
  EXPECT_THAT(f.text, HasSubstr("- [F30] FIXME: fixme 4 (b.go:5)\nCOMPLEXITY HOTSPOTS"));
  EXPECT_THAT(f.text, Not(HasSubstr("never listed")));
  EXPECT_THAT(f.text, HasSubstr("- [F35] long4: 86 سطرًا (l.go:401)\n"));
  EXPECT_THAT(f.text, Not(HasSubstr("long5")));
  EXPECT_EQ(f.count, 35);
}

TEST(Findings, HotspotsNeedFortyLines) {
  Report r = Quiet();
  korvo::code::Map m;
  m.units.push_back({"func", "almost", "a.go", 1, 39});
  r.code = m;
  r.audit = korvo::audit::Result{true, true, 0, {}, ""};
  EXPECT_THAT(chat::findings(r).text, Not(HasSubstr("COMPLEXITY")));
  // Listing stops at the first function under forty lines.
  m.units.push_back({"func", "big", "a.go", 50, 40});
  m.units.push_back({"func", "bigger", "a.go", 100, 41});
  r.code = m;
  chat::Findings f = chat::findings(r);
  // bigger comes later in the map yet is listed first, so hotspots are ordered by length, longest
  // first.
  EXPECT_THAT(f.text, HasSubstr("- [F1] bigger: 41 سطرًا (a.go:100)\n- [F2] big: 40 سطرًا (a.go:50)\n"));
  EXPECT_THAT(f.text, Not(HasSubstr("almost")));
  EXPECT_EQ(f.count, 2);
}

// With no graph, or with no edges, the block is empty. Otherwise it lists nodes by in-degree, then
// by out-degree, each with file and line. A node of degree zero on a side is not listed there, as
// beta and gamma show.
TEST(CallMapBlock, MostCalledAndMostCalling) {
  EXPECT_EQ(chat::callMapBlock(nullptr), "");
  callgraph::Graph lonely = GraphOf({"alpha", "beta"}, {});
  EXPECT_EQ(chat::callMapBlock(&lonely), "");

  callgraph::Graph g = GraphOf({"alpha", "beta", "gamma"}, {{"alpha", "gamma"}, {"beta", "gamma"}, {"beta", "alpha"}});
  EXPECT_EQ(chat::callMapBlock(&g),
            "\n=== CALL MAP — من يستدعي من (حتمي) ===\n"
            "الأكثر استدعاءً (جدران حاملة):\n"
            "- gamma (g.go:30) ← يستدعيه 2\n"
            "- alpha (g.go:10) ← يستدعيه 1\n"
            "المنسّقون (يستدعون الأكثر):\n"
            "- beta (g.go:20) → يستدعي 2\n"
            "- alpha (g.go:10) → يستدعي 1\n");

  // Caps: 6 most called, 3 most calling.
  std::vector<std::string> names;
  std::vector<std::pair<std::string, std::string>> edges;
  for (int i = 0; i < 10; ++i) names.push_back(fmt::format("node{}", i));
  for (int i = 0; i < 10; ++i) {
    for (int j = 0; j < 10; ++j) {
      if (i != j) edges.push_back({names[i], names[j]});
    }
  }
  // In this complete graph every node's degree is 9, so order among ties decides who is shown.
  // node5 is the sixth most called and node2 the third most calling, while node3 is absent, so
  // ties keep node order within caps of six and three.
  callgraph::Graph full = GraphOf(names, edges);
  std::string block = chat::callMapBlock(&full);
  EXPECT_THAT(block, HasSubstr("- node5 (g.go:60) ← يستدعيه 9\nالمنسّقون"));
  EXPECT_THAT(block, HasSubstr("- node2 (g.go:30) → يستدعي 9\n"));
  EXPECT_THAT(block, Not(HasSubstr("node3 (g.go:40) →")));
}

TEST(RelLine, CallersAndCalleesAtMostFourEach) {
  callgraph::Graph g = GraphOf({"hub", "c1", "c2", "c3", "c4", "c5", "c6", "leaf", "lone"},
                               {{"c1", "hub"}, {"c2", "hub"}, {"c3", "hub"}, {"c4", "hub"}, {"c5", "hub"}, {"c6", "hub"},
                                {"hub", "leaf"}});
  // Callers stop at four with an ellipsis for the rest. A side with nothing to list is dropped,
  // while a node without callers still keeps the separator before its callees. A node with no
  // edges, or one missing from the graph, gives an empty string.
  EXPECT_EQ(chat::relLine(g, "hub"), "علاقاتها: يستدعيها [c1, c2, c3, c4, …] · تستدعي [leaf]\n");
  EXPECT_EQ(chat::relLine(g, "leaf"), "علاقاتها: يستدعيها [hub]\n");
  EXPECT_EQ(chat::relLine(g, "c1"), "علاقاتها: · تستدعي [hub]\n");
  EXPECT_EQ(chat::relLine(g, "lone"), "");
  EXPECT_EQ(chat::relLine(g, "nobody"), "");
}

// Only Latin words that start with a letter and have three or more characters are tried, longest
// first, ignoring case. A word can name a node it sits inside: "calls" finds whoCalls, which is
// why the longer handleOrderCreate must be tried before it.
TEST(ResolveIdent, LongestIdentifierFirst) {
  callgraph::Graph g = GraphOf({"handleOrderCreate", "whoCalls", "fast_path", "getUser"}, {});
  struct Case {
    const char* question;
    const char* want;
  } cases[] = {
      {"who calls handleOrderCreate", "handleOrderCreate"},  // before calls (in whoCalls) is tried
      {"من يستدعي handleordercreate؟", "handleOrderCreate"},
      {"who calls", "whoCalls"},
      {"who uses 2fast_path now", "fast_path"},  // a digit does not start a word
      {"من يستدعي getUser", "getUser"},
      {"من يستدعي الدالة", ""},                  // Arabic words are never tried
      {"x1 ab", ""},                              // words under three characters are dropped
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(chat::resolveIdent(g, c.question), c.want) << c.question;
}
