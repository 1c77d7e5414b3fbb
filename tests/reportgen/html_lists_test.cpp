// The report page's inventory, vulnerability and notes sections.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "reportgen/html.h"
#include "reportgen/internal/html_page.h"
#include "html_testutil.h"

namespace korvo::reportgen {
namespace {

using testhelp::Has;
using testhelp::Render;
using testhelp::Minimal;

using ::testing::HasSubstr;
using ::testing::Not;

// The body rows of the table with this id.
std::vector<std::string> Rows(const std::string& html, const std::string& id) {
  // An absent table gives no rows. 7 skips the length of "<tbody>". Each row runs from "<tr>"
  // through "</tr>" (5 more chars). The loop ends at "</tbody>", or when no further "<tr>" is
  // found, since npos is larger than any position.
  std::vector<std::string> rows;
  size_t t = html.find("<table id=\"" + id + "\">");
  if (t == std::string::npos) return rows;
  size_t a = html.find("<tbody>", t) + 7, b = html.find("</tbody>", a);
  for (size_t i = html.find("<tr>", a); i < b; i = html.find("<tr>", i + 4)) {
    rows.push_back(html.substr(i, html.find("</tr>", i) + 5 - i));
  }
  return rows;
}

// The section with this English heading, up to its end.
std::string Section(const std::string& html, std::string_view en) {
  // Anchors on the English heading inside an h2 and stops before the next "</section>". It returns
  // an empty string when the heading is absent, and the rest of the page when no closing tag
  // follows.
  size_t a = html.find(std::string("<span data-en>") + std::string(en) + "</span></h2>");
  if (a == std::string::npos) return "";
  return html.substr(a, html.find("</section>", a) - a);
}

// The id is "GHSA-" plus the package and the CVE field is left empty, so tables show the id. The
// source is an https address, so the advisory link keeps it.
audit::Finding F(std::string pkg, std::string version, std::string eco, std::string severity, std::string fixed = "") {
  return audit::Finding{pkg, version, eco, "GHSA-" + pkg, "", severity, "s", "https://example.org/" + pkg, "package.json", fixed};
}

// Reading the fields as the tests below do: the second flag says the database was reached, and 5
// is the number of dependencies checked.
report::Report WithAudit(std::vector<audit::Finding> findings) {
  report::Report r = Minimal();
  r.audit = audit::Result{true, true, 5, std::move(findings), ""};
  return r;
}

// --- Libraries and dependencies ---

TEST(HTMLInventory, RowsTypePillsAndEcosystemBars) {
  // The last dependency field picks the type pill: true gives "dev", false gives "prod".
  report::Report r = Minimal();
  r.inventory.dependencies = {{"express", "^4.17.1", "npm", "package.json", false}, {"jest", "^29", "npm", "package.json", true},
                              {"requests", "2.19.0", "pip", "tools/req.txt", false}};
  // The largest ecosystem count fills its bar to 100%. One of two shows 52% here, the same width
  // as the notes bars give for 1 against 2.
  r.inventory.by_ecosystem = {{"npm", 2}, {"pip", 1}};
  std::string h = Render(r);
  auto rows = Rows(h, "deptbl");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0],
            "<tr><td><code>express</code></td><td><code>^4.17.1</code></td><td>npm</td><td><span class=\"pill\" "
            "style=\"background:var(--accsoft);color:var(--acc)\">prod</span></td><td><code>package.json</code></td></tr>");
  EXPECT_THAT(rows[1], HasSubstr("<td><span class=\"pill\" style=\"background:var(--mutedbg);color:var(--ink2)\">dev</span></td>"));
  std::string sec = Section(h, "Libraries & dependencies");
  EXPECT_THAT(sec, HasSubstr("<div class=\"panel\"><h3><span data-ar>حسب نظام الحزم</span><span data-en>By ecosystem</span></h3><div "
                             "class=\"brow\"><span class=\"blbl\">npm</span><span class=\"btrack\"><span class=\"bfill\" "
                             "style=\"width:100%\"></span></span><span class=\"bval\">2</span></div><div class=\"brow\"><span "
                             "class=\"blbl\">pip</span><span class=\"btrack\"><span class=\"bfill\" style=\"width:52%\">"));
  // The heading counts every dependency. The search box passes its own id and the table's id to
  // filt.
  EXPECT_THAT(sec, HasSubstr("<h3><span data-ar>القائمة الكاملة — 3 مكتبة</span><span data-en>Full inventory — 3 libraries</span></h3><input "
                             "class=\"search\" id=\"depq\" onkeyup=\"filt('depq','deptbl')\" placeholder=\"🔍\" /><div class=\"tw\"><table id=\"deptbl\">"));
  // No ecosystem counts: no ecosystem heading.
  r.inventory.by_ecosystem.clear();
  // Bars come from the by_ecosystem counts, not from the dependency list, so clearing them drops
  // the whole panel.
  EXPECT_FALSE(Has(Render(r), "By ecosystem"));
}

// The table stops at 800 rows while the heading still gives the full count. Only past the cap does
// a line name the rest, e.g. 2500 deps leave 1700.
TEST(HTMLInventory, CapsAtEightHundredRows) {
  struct {
    size_t deps;
    size_t rows;
    const char* more;
  } cases[] = {{800, 800, nullptr}, {801, 800, "and 1 more in the evidence JSON"}, {2500, 800, "and 1700 more in the evidence JSON"}};
  for (const auto& c : cases) {
    report::Report r = Minimal();
    for (size_t i = 0; i < c.deps; ++i) r.inventory.dependencies.push_back({"p" + std::to_string(i), "1.0", "npm", "package.json", false});
    std::string h = Render(r);
    EXPECT_EQ(Rows(h, "deptbl").size(), c.rows) << c.deps;
    EXPECT_TRUE(Has(h, "Full inventory — " + std::to_string(c.deps) + " libraries")) << c.deps;
    if (c.more == nullptr) {
      EXPECT_FALSE(Has(h, "more in the evidence JSON")) << c.deps;
    } else {
      // Safe only for cases with a "more" line, where deps exceed 800.
      size_t rest = c.deps - 800;
      EXPECT_TRUE(Has(h, "</tbody></table></div><div class=\"more\"><span data-ar>و" + std::to_string(rest) +
                             " مكتبة أخرى في ملف الأدلة JSON</span><span data-en>" + c.more + "</span></div></div></section>"))
          << c.deps;
    }
  }
}

// A dependency is marked only when a finding has its exact name, version and ecosystem. If several
// match, the worst severity is shown whatever their order.
TEST(HTMLInventory, VulnerableVersionsAreMarkedWithTheWorstSeverity) {
  // Returns "severity@colour", taking seven characters after the first "background:" in the row.
  // It returns "none" without a marker and "?" if the table does not have exactly one row.
  auto mark = [](const std::vector<audit::Finding>& findings, const deps::Dependency& d) {
    report::Report r = WithAudit(findings);
    r.inventory.dependencies = {d};
    auto rows = Rows(Render(r), "deptbl");
    if (rows.size() != 1) return std::string("?");
    size_t i = rows[0].find("title=\"known vulnerability\">⚠ ");
    if (i == std::string::npos) return std::string("none");
    i += std::string_view("title=\"known vulnerability\">⚠ ").size();
    size_t bg = rows[0].find("background:") + 11;
    return rows[0].substr(i, rows[0].find('<', i) - i) + "@" + rows[0].substr(bg, 7);
  };
  const deps::Dependency lodash{"lodash", "4.17.15", "npm", "package.json", false};
  struct Case {
    const char* name;
    std::vector<audit::Finding> findings;
    deps::Dependency dep;
    std::string want;
  } cases[] = {
      {"one finding", {F("lodash", "4.17.15", "npm", "high")}, lodash, "high@#ec835a"},
      {"medium then critical", {F("lodash", "4.17.15", "npm", "medium"), F("lodash", "4.17.15", "npm", "critical")}, lodash, "critical@#d03b3b"},
      {"critical then medium", {F("lodash", "4.17.15", "npm", "critical"), F("lodash", "4.17.15", "npm", "medium")}, lodash, "critical@#d03b3b"},
      {"low", {F("lodash", "4.17.15", "npm", "low")}, lodash, "low@#2a78d6"},
      {"unknown never marks", {F("lodash", "4.17.15", "npm", "unknown")}, lodash, "none"},
      {"another version", {F("lodash", "4.17.21", "npm", "high")}, lodash, "none"},
      {"another name", {F("lodash-es", "4.17.15", "npm", "high")}, lodash, "none"},
      // A finding marks only its own ecosystem's package.
      {"same name and version, other ecosystem", {F("lodash", "4.17.15", "npm", "critical")}, {"lodash", "4.17.15", "pip", "req.txt", false}, "none"},
      {"both ecosystems vulnerable", {F("six", "1.0", "pip", "low"), F("six", "1.0", "npm", "high")}, {"six", "1.0", "pip", "r.txt", false}, "low@#2a78d6"},
  };
  // The "both ecosystems" case gives the pip package pip's low finding, not npm's high one.
  for (const auto& c : cases) EXPECT_EQ(mark(c.findings, c.dep), c.want) << c.name;

  // Without an audit nothing is marked.
  report::Report r = Minimal();
  r.inventory.dependencies = {lodash};
  EXPECT_FALSE(Has(Render(r), "known vulnerability"));
}

// --- Known vulnerabilities ---

TEST(HTMLVulns, UnreachableAndClean) {
  // An unreachable database replaces the table with a retry hint, which also ends the section.
  report::Report r = Minimal();
  r.audit = audit::Result{true, false, 4, {}, "could not reach"};
  std::string sec = Section(Render(r), "Known vulnerabilities");
  EXPECT_THAT(sec, HasSubstr("<div class=\"panel\"><div style=\"color:var(--muted)\"><span data-ar>تعذّر الوصول إلى قاعدة OSV.dev — تحقّق من "
                             "الاتصال ثم أعد التشغيل بعلَم -audit.</span><span data-en>Could not reach OSV.dev — check the network and "
                             "re-run with -audit.</span></div></div>"));
  EXPECT_THAT(sec, Not(HasSubstr("vtbl")));
  EXPECT_TRUE(sec.ends_with("re-run with -audit.</span></div></div>")) << sec;

  // When reached with no findings, the count shown is the number of dependencies checked (7 here).
  r.audit = audit::Result{true, true, 7, {}, "no known vulnerabilities in the audited versions"};
  sec = Section(Render(r), "Known vulnerabilities");
  EXPECT_TRUE(sec.ends_with("<div class=\"panel\"><div style=\"color:var(--good);font-weight:600\"><span data-ar>لا ثغرات معروفة في 7 مكتبة "
                            "فُحصت مقابل OSV.dev.</span><span data-en>No known vulnerabilities across 7 dependencies checked against "
                            "OSV.dev.</span></div></div>"))
      << sec;
}

// One chip is shown for each scale word with findings, in scale order. "severe" is off the scale,
// so it gets a grey row pill but no chip.
TEST(HTMLVulns, ChipsRowsAndNote) {
  audit::Finding withCVE{"lodash", "4.17.15", "npm", "GHSA-p6mc", "CVE-2020-8203", "high", "Prototype <pollution>",
                         "https://www.github.com/advisories/GHSA-p6mc", "package.json", "4.17.19"};
  audit::Finding noFix{"gin", "v1.7.0", "go", "GO-2023-1737", "", "unknown", "", "http://pkg.go.dev:8080/vuln/GO-2023-1737", "go.mod", ""};
  audit::Finding odd{"x", "1", "npm", "X-1", "", "severe", "", "https://x.org", "package.json", ""};
  report::Report r = WithAudit({withCVE, F("a", "1", "npm", "high"), noFix, odd});
  std::string h = Render(r);
  std::string sec = Section(h, "Known vulnerabilities");
  // One chip per word that has findings, in scale order; other words are listed but not chipped.
  EXPECT_THAT(sec, HasSubstr("<div class=\"panel\"><div class=\"chipline\"><span class=\"chip\"><span class=\"pill\" "
                             "style=\"background:#ec835a;color:#fff\">high</span> <b>2</b></span><span class=\"chip\"><span "
                             "class=\"pill\" style=\"background:#898781;color:#fff\">unknown</span> <b>1</b></span></div><input "
                             "class=\"search\" id=\"vq\" onkeyup=\"filt('vq','vtbl')\" placeholder=\"🔍\" />"));
  auto rows = Rows(h, "vtbl");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0],
            "<tr><td><span class=\"pill\" style=\"background:#ec835a;color:#fff\">high</span></td><td><code>lodash</code></td><td><code>4.17.15"
            "</code></td><td><code>CVE-2020-8203</code></td><td>Prototype &lt;pollution&gt;</td><td><code "
            "style=\"color:var(--good);border:1px solid var(--hair)\">4.17.19</code></td><td><a "
            "href=\"https://www.github.com/advisories/GHSA-p6mc\" target=\"_blank\" rel=\"noopener\" "
            "style=\"color:var(--acc)\">github.com ↗</a></td></tr>");
  // With no CVE the id is shown, an empty summary leaves an empty cell, and a missing fix shows
  // the muted dash.
  EXPECT_THAT(rows[2], HasSubstr("<td><code>GO-2023-1737</code></td><td></td><td><span style=\"color:var(--muted)\">—</span></td>"));
  // The port stays in the link text.
  EXPECT_THAT(rows[2], HasSubstr(">pkg.go.dev:8080 ↗</a>"));
  EXPECT_THAT(rows[3], HasSubstr("<span class=\"pill\" style=\"background:#898781;color:#fff\">severe</span>"));
  EXPECT_TRUE(sec.ends_with("</tbody></table></div><div class=\"more\"><span data-ar>المصدر: قاعدة OSV.dev المجّانية — أُرسلت أسماء المكتبات "
                            "وإصداراتها فقط، لا الشيفرة.</span><span data-en>Source: the free OSV.dev database — only library names and "
                            "versions were sent, never source code.</span></div></div>"))
      << sec.substr(sec.size() - 300);
}

// Unlike the inventory and notes tables, findings have no row cap.
TEST(HTMLVulns, FindingsAreNeverCapped) {
  std::vector<audit::Finding> many;
  for (int i = 0; i < 1500; ++i) many.push_back(F("p" + std::to_string(i), "1", "npm", "low"));
  EXPECT_EQ(Rows(Render(WithAudit(many)), "vtbl").size(), 1500u);
}

// Findings with fix versions are grouped per package and version into one plan row giving the
// count and the worst severity. The expected fix, 4.17.21, is both the highest of the three and
// the one on the high finding. left-pad has no fix and gets no row.
TEST(HTMLVulns, UpgradePlanFromFixVersions) {
  // Three lodash findings with fixes and one without: one plan row.
  report::Report r = WithAudit({F("lodash", "^4.17.0", "npm", "medium", "4.17.12"), F("lodash", "^4.17.0", "npm", "high", "4.17.21"),
                        F("lodash", "^4.17.0", "npm", "low", "4.17.19"), F("left-pad", "1.0", "npm", "critical")});
  std::string sec = Section(Render(r), "Known vulnerabilities");
  EXPECT_THAT(sec, HasSubstr("<h3><span data-ar>خطّة الترقية — 1 مكتبة</span><span data-en>Upgrade plan — 1 packages</span></h3><div "
                             "class=\"tw\"><table><thead><tr><th><span data-ar>المكتبة</span><span data-en>Package</span></th>"));
  EXPECT_THAT(sec, HasSubstr("<tbody><tr><td><code>lodash</code></td><td><code>^4.17.0</code></td><td><code "
                             "style=\"color:var(--good);font-weight:700\">4.17.21</code></td><td>3</td><td><span class=\"pill\" "
                             "style=\"background:#ec835a;color:#fff\">high</span></td></tr></tbody></table></div><div class=\"more\">"));

  // No fix versions: no plan.
  r = WithAudit({F("left-pad", "1.0", "npm", "critical")});
  EXPECT_THAT(Section(Render(r), "Known vulnerabilities"), Not(HasSubstr("Upgrade plan")));
}

TEST(HTMLVulns, AdvisoryLinksAreWebAddressesOnly) {
  audit::Finding f = F("lodash", "1", "npm", "high");
  f.id = "GHSA-35jh-r3h4-6jhm";
  struct {
    const char* source;
    const char* web;
    const char* link;
  } cases[] = {
      {"https://github.com/advisories/GHSA-35jh", "https://osv.dev", "https://github.com/advisories/GHSA-35jh"},
      {"http://example.org/a", "https://osv.dev", "http://example.org/a"},
      {"javascript:alert(document.domain)", "https://osv.dev", "https://osv.dev/vulnerability/GHSA-35jh-r3h4-6jhm"},
      {"data:text/html,<b>x</b>", "https://osv.dev", "https://osv.dev/vulnerability/GHSA-35jh-r3h4-6jhm"},
      {"//evil.example/x", "https://osv.dev", "https://osv.dev/vulnerability/GHSA-35jh-r3h4-6jhm"},
      {"", "https://osv.dev", "https://osv.dev/vulnerability/GHSA-35jh-r3h4-6jhm"},
      {" https://x.org", "https://osv.dev", "https://osv.dev/vulnerability/GHSA-35jh-r3h4-6jhm"},
      {"javascript:x", "https://osv.example.test", "https://osv.example.test/vulnerability/GHSA-35jh-r3h4-6jhm"},
  };
  for (const auto& c : cases) {
    f.source = c.source;
    EXPECT_EQ(internal::advisoryLink(f, c.web), c.link) << c.source;
  }

  // The page links under the web base it is given, trailing slashes removed, for the link and
  // its host; it reads no setting itself.
  f.source = "javascript:alert(1)";
  report::Report r = WithAudit({f});
  // The web base is passed in; its trailing slashes are trimmed before it is used for the link and
  // the host text.
  std::string h = Render(r, "https://osv.example.test///");
  EXPECT_TRUE(Has(h, "<a href=\"https://osv.example.test/vulnerability/GHSA-35jh-r3h4-6jhm\" target=\"_blank\" rel=\"noopener\" "
                     "style=\"color:var(--acc)\">osv.example.test ↗</a>"));
  EXPECT_FALSE(Has(h, "javascript:"));
  ::setenv("KORVO_OSV_WEB", "https://osv.example.test", 1);
  // With the environment variable set, the default render still links to osv.dev, so the page
  // never reads it.
  std::string plain = Render(r);
  ::unsetenv("KORVO_OSV_WEB");
  EXPECT_TRUE(Has(plain, "<a href=\"https://osv.dev/vulnerability/GHSA-35jh-r3h4-6jhm\""));
}

TEST(HTMLVulns, SourceHost) {
  struct {
    const char* url;
    const char* host;
  } cases[] = {{"https://www.github.com/advisories/x", "github.com"},
               {"http://nvd.nist.gov/vuln", "nvd.nist.gov"},
               {"https://osv.dev", "osv.dev"},
               {"http://user@host:8080/p", "user@host:8080"},
               {"https://wwwx.org/", "wwwx.org"},
               {"ftp://x.org/a", "ftp:"}};
  for (const auto& c : cases) EXPECT_EQ(internal::sourceHost(c.url), c.host) << c.url;
}

// --- Programmer notes ---

report::Report WithNotes(std::vector<notes::Note> ns) {
  // The bars are drawn from by_kind and by_file rather than from the notes, so the counts are
  // built here to match the list.
  report::Report r = Minimal();
  for (const auto& n : ns) {
    r.ledger.by_kind[n.kind]++;
    r.ledger.by_file[n.file]++;
  }
  r.ledger.notes = std::move(ns);
  return r;
}

// An empty ledger shows only the good-news panel, with no kind bars and no table.
TEST(HTMLNotes, EmptyLedgerShowsOnlyTheGoodNews) {
  std::string sec = Section(Render(Minimal()), "Programmer notes");
  EXPECT_TRUE(sec.ends_with("<div class=\"panel\"><div style=\"color:var(--good);font-weight:600\"><span data-ar>لا ملاحظات معلّقة في "
                            "الشيفرة.</span><span data-en>No outstanding notes in the code.</span></div></div>"))
      << sec;
  EXPECT_THAT(sec, Not(HasSubstr("notetbl")));
  EXPECT_THAT(sec, Not(HasSubstr("By kind")));
}

TEST(HTMLNotes, KindBarsPillsAndRows) {
  report::Report r = WithNotes({{"BUG", "a.go", 3, "off by <one>", ""},
                        {"FIXME", "a.go", 4, "x", ""},
                        {"HACK", "a.go", 5, "x", ""},
                        {"TODO", "a.go", 6, "x", ""},
                        {"TODO", "a.go", 7, "x", ""},
                        {"WARNING", "a.go", 8, "x", ""},
                        {"NOTE", "a.go", 9, "x", ""},
                        {"DEPRECATED", "a.go", 10, "x", ""}});
  r.ledger.by_kind["ODD"] = 9;  // outside the seven kinds: no bar, not the maximum
  std::string h = Render(r);
  std::string sec = Section(h, "Programmer notes");
  EXPECT_THAT(sec, HasSubstr("<div class=\"panel\"><h3><span data-ar>حسب النوع</span><span data-en>By kind</span></h3><div class=\"brow\"><span "
                             "class=\"blbl\">BUG — أخطاء يعرفها الفريق</span><span class=\"btrack\"><span class=\"bfill\" "
                             "style=\"width:52%\"></span></span><span class=\"bval\">1</span></div>"));
  EXPECT_THAT(sec, HasSubstr("<span class=\"blbl\">TODO — أعمال مؤجلة</span><span class=\"btrack\"><span class=\"bfill\" style=\"width:100%\">"));
  EXPECT_THAT(sec, Not(HasSubstr("ODD")));
  // Kinds listed in table order.
  std::vector<size_t> at;
  for (const char* k : {"BUG — ", "FIXME — ", "HACK — ", "TODO — ", "WARNING — ", "DEPRECATED — ", "NOTE — "}) at.push_back(sec.find(k));
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end()) && at.front() != std::string::npos);
  EXPECT_THAT(sec, HasSubstr("<h3><span data-ar>السجل — 8 ملاحظة</span><span data-en>The ledger — 8 notes</span></h3><input class=\"search\" "
                             "id=\"noteq\" onkeyup=\"filt('noteq','notetbl')\" placeholder=\"🔍\" />"));

  auto rows = Rows(h, "notetbl");
  ASSERT_EQ(rows.size(), 8u);
  // A row shows the kind pill, the escaped text, the enclosing unit and file:line. With no code
  // map, the unit cell is the muted dash.
  EXPECT_EQ(rows[0],
            "<tr><td><span class=\"pill\" style=\"background:#d03b3b;color:#fff\">BUG</span></td><td>off by &lt;one&gt;</td><td><span "
            "style=\"color:var(--muted)\">—</span></td><td><code>a.go:3</code></td></tr>");
  // One pill colour pair per kind; NOTE and DEPRECATED share the muted pill. Rows here keep the
  // input order.
  const char* pills[] = {"background:#d03b3b;color:#fff\">BUG",        "background:#ec835a;color:#1a0d06\">FIXME",
                         "background:#fab219;color:#231800\">HACK",    "background:var(--acc);color:#fff\">TODO",
                         "background:var(--acc);color:#fff\">TODO",    "background:#fab219;color:#231800\">WARNING",
                         "background:var(--mutedbg);color:var(--ink2)\">NOTE", "background:var(--mutedbg);color:var(--ink2)\">DEPRECATED"};
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_THAT(rows[i], HasSubstr(pills[i])) << i;
}

// The table stops at 400 rows, and any note past the cap is counted in the "more" line.
TEST(HTMLNotes, CapsAtFourHundredRows) {
  for (size_t n : {400u, 401u, 1000u}) {
    std::vector<notes::Note> ns;
    for (size_t i = 0; i < n; ++i) ns.push_back({"TODO", "a.go", static_cast<int>(i + 1), "t", ""});
    std::string h = Render(WithNotes(ns));
    EXPECT_EQ(Rows(h, "notetbl").size(), 400u) << n;
    if (n == 400) {
      EXPECT_FALSE(Has(h, "showing the top")) << n;
    } else {
      EXPECT_TRUE(Has(h, "</tbody></table></div><div class=\"more\"><span data-ar>تُعرض أهم 400 (الأخطاء أولًا) — و" + std::to_string(n - 400) +
                             " أخرى في ملف الأدلة JSON</span><span data-en>showing the top 400 (bugs first) — " + std::to_string(n - 400) +
                             " more in the evidence JSON</span></div></div></section>"))
          << n;
    }
  }
}

// A unit holds lines from its start through start plus lines, inclusive. The innermost holder is
// the one with the latest start; on a tie the earlier unit in the list wins. An unnamed unit gives
// the dash, and a name is escaped and followed by "()".
TEST(HTMLNotes, InsideCellNamesTheInnermostUnit) {
  code::Map m;
  m.units = {{"class", "Cart", "cart.py", 10, 50},  {"func", "total", "cart.py", 20, 5},   {"func", "", "anon.js", 1, 10},
             {"func", "first", "twin.go", 5, 3},    {"func", "second", "twin.go", 5, 9},   {"func", "<op>", "ops.cc", 1, 2},
             {"func", "later", "cart.py", 70, 2}};
  m.funcs = 6;
  m.classes = 1;
  struct Case {
    const char* file;
    int line;
    const char* want;  // nullptr: the muted dash
  } cases[] = {
      {"cart.py", 22, "total"},   // method inside the class
      {"cart.py", 25, "total"},   // line + lines still belongs to the unit
      {"cart.py", 26, "Cart"},    // just past the method
      {"cart.py", 10, "Cart"},
      {"cart.py", 9, nullptr},    // before every unit
      {"cart.py", 61, nullptr},   // past the class, before "later"
      {"other.py", 22, nullptr},  // same line, other file
      {"anon.js", 3, nullptr},    // unnamed unit
      {"twin.go", 7, "first"},    // same start line: the first in list order
      {"twin.go", 12, "second"},  // only the longer twin holds it
      {"ops.cc", 2, "&lt;op&gt;"},
  };
  for (const auto& c : cases) {
    report::Report r = WithNotes({{"TODO", c.file, c.line, "x", ""}});
    r.code = m;
    auto rows = Rows(Render(r), "notetbl");
    ASSERT_EQ(rows.size(), 1u);
    // A null want means the note sits in no named unit and expects the muted dash.
    std::string cell = c.want ? std::string("<td><code>") + c.want + "()</code></td>" : "<td><span style=\"color:var(--muted)\">—</span></td>";
    EXPECT_THAT(rows[0], HasSubstr("<td>x</td>" + cell)) << c.file << ":" << c.line;
  }
  // Without a code map every note gets the dash.
  auto rows = Rows(Render(WithNotes({{"TODO", "cart.py", 22, "x", ""}})), "notetbl");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_THAT(rows[0], HasSubstr("<td>x</td><td><span style=\"color:var(--muted)\">—</span></td>"));
}

// The unit a note sits in, found by a search in the groups that are in line order, is the one a
// look at every unit finds: nested and touching ranges, units that begin on one line, groups out
// of line order, and a file in several groups, for a note at every line.
TEST(HTMLNotes, InsideSearchMatchesLookingAtEveryUnit) {
  // Each AppendGroup adds one group of units. a.py appears in two groups, and b.py's group is not
  // in line order.
  code::Map m;
  m.units.AppendGroup("a.py", std::vector<code::Unit>{{"class", "A", "a.py", 1, 40},  {"func", "f", "a.py", 3, 4},
                                                      {"func", "g", "a.py", 8, 1},    {"func", "g2", "a.py", 8, 6},
                                                      {"func", "h", "a.py", 9, 30},   {"func", "i", "a.py", 20, 2},
                                                      {"func", "j", "a.py", 50, 3}});
  m.units.AppendGroup("b.py", std::vector<code::Unit>{{"func", "late", "b.py", 30, 5}, {"func", "early", "b.py", 2, 40},
                                                      {"func", "mid", "b.py", 12, 3}});
  m.units.AppendGroup("a.py", std::vector<code::Unit>{{"func", "again", "a.py", 9, 2}, {"func", "k", "a.py", 45, 20}});
  // Built from the map's address once every group has been appended.
  const internal::UnitIndex index(&m);
  // c.py has no units, so every line there must find none.
  for (const char* file : {"a.py", "b.py", "c.py"}) {
    for (int line = 0; line <= 70; ++line) {
      std::optional<code::Unit> want;
      for (const code::Unit& u : m.units) {
        // The brute-force rule: among units of the file whose range holds the line, take the one
        // with the latest start. The strict comparison keeps the earlier unit on a tie, as the
        // index must.
        if (u.file == file && u.line <= line && line <= u.line + u.lines && (!want || u.line > want->line)) want = u;
      }
      const std::optional<code::Unit> got = index.inside(notes::Note{"TODO", file, line, "x", ""});
      ASSERT_EQ(got.has_value(), want.has_value()) << file << ":" << line;
      if (want) {
        EXPECT_EQ(got->name, want->name) << file << ":" << line;
      }
    }
  }
}

}  // namespace
}  // namespace korvo::reportgen
