// The report page: frame, header tiles, section numbering, overview sections, escaping and the
// three widgets (health band, system map, API surface).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <re2/re2.h>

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

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Counts non-overlapping occurrences, because each search resumes just past the previous match.
// For example, "aa" in "aaaa" counts 2, not 3.
size_t Count(const std::string& s, std::string_view needle) {
  size_t n = 0;
  for (size_t i = s.find(needle); i != std::string::npos; i = s.find(needle, i + needle.size())) ++n;
  return n;
}

// The shown sections as "NN English heading".
std::vector<std::string> Sections(const std::string& html) {
  // Compiled once and shared by every call. It captures the two-digit number and the English
  // heading, and ignores whatever the Arabic span holds.
  static const re2::RE2 re(
      R"re(<span class="secnum">(\d+)</span><h2><span data-ar>[^<]*</span><span data-en>([^<]*)</span></h2>)re");
  std::vector<std::string> out;
  // FindAndConsume moves this view past each match, so the loop collects the sections in page
  // order.
  re2::StringPiece in(html);
  std::string num, en;
  while (re2::RE2::FindAndConsume(&in, re, &num, &en)) out.push_back(num + " " + en);
  return out;
}

// The text between the first occurrence of from and the next occurrence of to.
std::string Between(const std::string& s, std::string_view from, std::string_view to) {
  // Returns "" both when from is absent and when to never follows it, so an empty result does not
  // show which marker was missing. Example: Between("a[b]c", "[", "]") gives "b".
  size_t a = s.find(from);
  if (a == std::string::npos) return "";
  a += from.size();
  size_t b = s.find(to, a);
  return b == std::string::npos ? "" : s.substr(a, b - a);
}

// Fills aspect, label, file and line, and leaves the last Evidence field empty.
logic::Evidence Ev(std::string aspect, std::string label, std::string file, int line) {
  return logic::Evidence{std::move(aspect), std::move(label), std::move(file), line, ""};
}

// Checks the fixed page shell around the sections: head, top bar, footer and the single trailing
// script.
TEST(HTMLFrame, HeadTopBarFooterAndScript) {
  report::Report r = Minimal();
  std::string h = Render(r);
  // The page opens in Arabic, right to left. The title is the report target followed by the brand
  // suffix.
  EXPECT_THAT(h, StartsWith("<!DOCTYPE html><html lang=\"ar\" dir=\"rtl\"><head><meta charset=\"utf-8\">\n"
                            "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><title>demo — korvo</title>"));
  // Each toggle button calls a page function, and its caption carries both languages in
  // data-ar/data-en spans, so the stylesheet decides which one shows.
  EXPECT_TRUE(Has(h, "</style></head><body><div class=\"wrap\"><div class=\"top\"><span class=\"dot\"></span><span "
                           "class=\"wm dEN\">korvo <i>· كورفو</i></span>\n<div class=\"ctl\"><span class=\"btn\" "
                           "onclick=\"togTheme()\">◐ <span data-ar>داكن</span><span data-en>Dark</span></span>\n<span "
                           "class=\"btn\" onclick=\"tog()\">🌐 <span data-ar>English</span><span "
                           "data-en>عربي</span></span></div></div><header class=\"hero\">"));
  // The footer prints the fixture's generated_at text as given.
  EXPECT_TRUE(Has(h, "<div class=\"foot\"><span class=\"fbrand dEN\">korvo · كورفو</span><span class=\"dEN\">2025-03-14 "
                           "09:05 UTC</span><span class=\"fnote\"><span data-ar>"));
  // The script is the last element inside the wrap div.
  EXPECT_TRUE(h.ends_with("</script></div></body></html>"));
  // Exactly one style block and one script block. Other tests rely on this count of "<script>" to
  // detect injected scripts.
  EXPECT_EQ(Count(h, "<style>"), 1u);
  EXPECT_EQ(Count(h, "<script>"), 1u);
  // The three page functions, and the web fonts with their weights.
  for (const char* fn : {"function tog()", "function togTheme()", "function filt(q,t)"}) EXPECT_TRUE(Has(h, fn));
  // The web font request must list these families and weights exactly.
  EXPECT_TRUE(Has(h, "Inter+Tight:wght@500;700;850&family=Inter:wght@400;500;600;700&family=IBM+Plex+Sans+Arabic:wght@400;500;700"));
  // Two preconnect links are expected for the font hosts.
  EXPECT_EQ(Count(h, "rel=\"preconnect\""), 2u);
}

TEST(HTMLFrame, StylesheetCarriesBothPalettesAndTheBehaviourRules) {
  std::string h = Render(Minimal());
  // Limiting the search to the stylesheet keeps a matching string in the body from passing these
  // checks.
  std::string css = Between(h, "<style>", "</style>");
  // The light palette comes first, then the html.dark override of the same variables. After those
  // come the language-hiding rules keyed on the html.en class, the hidden-row rule and the print
  // rules.
  for (const char* rule : {"--page:#f9f9f7", "--surf:#fcfcfb", "--ink:#0b0b0b", "--ink2:#52514e", "--muted:#898781",
                           "--hair:#e1e0d9", "--ring:rgba(11,11,11,.10)", "--acc:#2a78d6", "--accsoft:#e8f0fb",
                           "--mutedbg:#efeeea", "--good:#006300", "html.dark{--page:#0d0d0d;--surf:#1a1a19;--ink:#ffffff;--ink2:#c3c2b7;"
                           "--muted:#898781;--hair:#2c2c2a;--ring:rgba(255,255,255,.10);--acc:#3987e5;--accsoft:#14233a;"
                           "--mutedbg:#262624;--good:#0ca30c",
                           "html:not(.en) [data-en]{display:none!important}", "html.en [data-ar]{display:none!important}",
                           "html.en{direction:ltr}", ".hiddenrow,tr.hiddenrow{display:none!important}", "@media print{",
                           ".top,.search{display:none!important}", "\"Segoe UI\",system-ui", "html[dir=rtl] body{font-family:var(--f-ar)}",
                           ".dEN{font-family:var(--f-disp)}"}) {
    // Each rule is matched as an exact substring, so changing spacing or order inside a rule
    // breaks the test.
    EXPECT_TRUE(Has(css, rule));
  }
  // The leading newline ties the match to a rule that starts a line with code{, not to code{ at
  // the end of some other selector.
  EXPECT_THAT(Between(css, "\ncode{", "}"), HasSubstr("direction:ltr"));
  EXPECT_THAT(Between(css, "\ncode{", "}"), HasSubstr("overflow-wrap:anywhere"));
  // Every font stack ends in the system fonts.
  for (const char* var : {"--f-en:", "--f-ar:", "--f-disp:"}) {
    // Reads each font-stack variable up to its first semicolon, that is, one declaration.
    std::string stack = Between(css, var, ";");
    EXPECT_THAT(stack, HasSubstr("\"Segoe UI\",system-ui")) << var;
    EXPECT_TRUE(stack.ends_with("sans-serif")) << var << stack;
  }
}

// Sections are numbered consecutively over only the sections that render, so a skipped section
// leaves no gap.
TEST(HTMLSections, NumberOnlyTheShownSections) {
  // Each flag turns on one optional part of the report. want is the expected list of numbered
  // English headings.
  struct Case {
    const char* name;
    bool narrative, code_units, code_empty, audit;
    std::vector<std::string> want;
  } cases[] = {
      {"bare", false, false, false, false,
       {"01 What this system is", "02 Architecture & logic", "03 Libraries & dependencies", "04 Programmer notes"}},
      {"everything", true, true, false, true,
       {"01 Executive summary", "02 What this system is", "03 Architecture & logic", "04 Code map — functions & classes",
        "05 Libraries & dependencies", "06 Known vulnerabilities", "07 Programmer notes"}},
      {"empty code map, audit", false, false, true, true,
       {"01 What this system is", "02 Architecture & logic", "03 Libraries & dependencies", "04 Known vulnerabilities",
        "05 Programmer notes"}},
  };
  for (const auto& c : cases) {
    report::Report r = Minimal();
    // A non-empty English summary adds "Executive summary" as section 01 and pushes the rest down.
    if (c.narrative) r.narrative.summary_en = "A shop.";
    // A map holding one unit adds the code map section.
    if (c.code_units) r.code = code::Map{{{"func", "f", "a.go", 1, 3}}, 1, 0, 3, 1};
    // A present but empty map adds no code map section, unlike the KPI tiles, where it still
    // yields a Functions tile.
    if (c.code_empty) r.code = code::Map{};
    // Any audit result adds the vulnerabilities section, even with the second flag false, which
    // the KPI test treats as unreachable.
    if (c.audit) r.audit = audit::Result{true, false, 0, {}, "x"};
    std::string h = Render(r);
    EXPECT_EQ(Sections(h), c.want) << c.name;
    // Matching open and close counts prove that no unnumbered section slips in beside the numbered
    // ones.
    EXPECT_EQ(Count(h, "<section class=\"sec\">"), c.want.size()) << c.name;
    EXPECT_EQ(Count(h, "</section>"), c.want.size()) << c.name;
  }
}

TEST(HTMLHeader, KPITiles) {
  auto tiles = [](const report::Report& r) {
    // The colour group is optional, because only some tiles carry an inline colour.
    static const re2::RE2 re(R"re(<div class="kpi"><div class="n"(?: style="color:([^"]*)")?>(\d+)</div><div class="l"><span data-ar>[^<]*</span><span data-en>([^<]*)</span>)re");
    std::vector<std::string> out;
    const std::string page = Render(r);
    re2::StringPiece in(page);
    std::string colour, n, en;
    while (re2::RE2::FindAndConsume(&in, re, &colour, &n, &en)) out.push_back(en + "=" + n + (colour.empty() ? "" : "@" + colour));
    return out;
  };
  report::Report r = Minimal();
  r.profile.file_count = 42;
  // Languages counts entries (2), not their summed counts (4).
  r.profile.languages = {{"Go", 3}, {"Python", 1}};
  // Only the middle dependency has true in its last field, and it is left out of the library tile,
  // giving 2 of 3.
  r.inventory.dependencies = {{"a", "1", "npm", "package.json", false}, {"b", "1", "npm", "package.json", true}, {"c", "1", "npm", "package.json", false}};
  r.architecture.endpoints = {Ev("endpoint", "GET /a", "a.js", 1)};
  r.ledger.notes = {{"TODO", "a.js", 1, "x", ""}, {"BUG", "a.js", 2, "y", ""}};
  // The tiles come in a fixed order. Notes count ledger entries, not kinds.
  EXPECT_THAT(tiles(r), ElementsAre("Files=42", "Languages=2", "Prod libraries=2", "API endpoints=1", "Developer notes=2"));

  // Setting a code map adds a Functions tile even when it holds no units.
  r.code = code::Map{};
  r.audit = audit::Result{true, false, 3, {}, "down"};  // unreachable: no vulnerability tile
  EXPECT_THAT(tiles(r), ElementsAre("Files=42", "Languages=2", "Prod libraries=2", "API endpoints=1", "Developer notes=2", "Functions=0"));

  // A reachable audit with no findings shows 0 in the good colour.
  r.audit->reachable = true;
  EXPECT_EQ(tiles(r).back(), "Known vulns=0@var(--good)");
  r.audit->findings = {{"a", "1", "npm", "X-1", "", "low", "", "", "package.json", ""}};
  // A single finding is enough to switch the tile to red.
  EXPECT_EQ(tiles(r).back(), "Known vulns=1@#d03b3b");
}

TEST(HTMLEscaping, EveryReportTextIsEscaped) {
  const std::string bad = "<x'\"&>";
  // Starts from an empty Report rather than Minimal, so every text the page prints comes from bad.
  report::Report r;
  r.target = bad;
  r.generated_at = bad;
  // Language, ecosystem and kind names are keys here, so they go through escaping too.
  r.profile.languages = {{bad, 1}};
  r.profile.frameworks = {bad, bad};
  r.profile.build_tools = {bad};
  r.architecture.evidence = {Ev("auth", bad, bad, 1), Ev("entrypoint", bad, bad, 2)};
  r.architecture.endpoints = {Ev("endpoint", bad + " " + bad, bad, 3), Ev("endpoint", bad, "dir/" + bad, 4)};
  r.inventory.dependencies = {{bad, bad, bad, bad, false}};
  r.inventory.by_ecosystem = {{bad, 1}};
  r.ledger.notes = {{"TODO", bad, 5, bad, bad}};
  r.ledger.by_kind = {{"TODO", 1}};
  r.narrative = {bad, bad, bad};
  r.code = code::Map{{{"func", bad, bad, 1, 70}}, 1, 0, 70, 1};
  // One assessed and one unassessed dimension, so both health render paths print bad.
  r.health = health::Result{50, bad, bad, bad, {{"k", bad, bad, 40, 1, true, bad, bad}, {"m", bad, bad, 0, 1, false, bad, bad}}};
  r.audit = audit::Result{true, true, 1, {{bad, bad, bad, bad, bad, "high", bad, "https://" + bad, bad, bad}}, ""};
  std::string h = Render(r);
  // Each probe is a two-character piece of bad that survives only if some text went out raw.
  EXPECT_EQ(h.find("<x"), std::string::npos);
  EXPECT_EQ(h.find("x'"), std::string::npos);
  EXPECT_EQ(h.find("\"&"), std::string::npos);
  // Apostrophe and double quote become numeric references (&#39; and &#34;), not named ones.
  EXPECT_TRUE(Has(h, "<title>&lt;x&#39;&#34;&amp;&gt; — korvo</title>"));
  EXPECT_TRUE(Has(h, "<h1 class=\"dEN\">&lt;x&#39;&#34;&amp;&gt;</h1>"));
  // The escaped URL stays in the href rather than being dropped.
  EXPECT_TRUE(Has(h, "<a href=\"https://&lt;x&#39;&#34;&amp;&gt;\""));
}

TEST(HTMLEscaping, HostileDependencyNameStaysText) {
  report::Report r = Minimal();
  r.inventory.dependencies = {{"<script>alert(1)</script>", "1.0.0", "npm", "package.json", false}};
  std::string h = Render(r);
  EXPECT_TRUE(Has(h, "<tr><td><code>&lt;script&gt;alert(1)&lt;/script&gt;</code></td><td><code>1.0.0</code></td>"));
  // The dependency name becomes table text, so the page still holds just its own script.
  EXPECT_EQ(Count(h, "<script>"), 1u);  // only the page's own
}

TEST(HTMLOverview, ChipsAndLanguageBars) {
  report::Report r = Minimal();
  r.profile.frameworks = {"Express", "React"};
  r.profile.has_ci = true;
  r.profile.languages = {{"Python", 1}, {"Go", 3}, {"C", 1}};
  std::string h = Render(r);
  // Frameworks are joined with " · ". The tests chip reads "no" because Minimal leaves that flag
  // unset, and CI reads "yes" from has_ci.
  EXPECT_TRUE(Has(h, "<div class=\"panel\"><div class=\"chipline\"><span class=\"chip\"><span data-ar>الأطر:</span><span "
                           "data-en>Frameworks:</span> <b>Express · React</b></span><span class=\"chip\"><span data-ar>اختبارات: "
                           "<b>لا</b></span><span data-en>Tests: <b>no</b></span></span><span class=\"chip\">CI: <b><span "
                           "data-ar>نعم</span><span data-en>yes</span></b></span></div>"));
  // With no build tools, the Build chip is left out entirely.
  EXPECT_FALSE(Has(h, "Build:"));
  // Larger counts first, equal counts by name; fill = value*96/max + 4.
  EXPECT_TRUE(Has(h, "<div class=\"brow\"><span class=\"blbl\">Go</span><span class=\"btrack\"><span class=\"bfill\" "
                           "style=\"width:100%\"></span></span><span class=\"bval\">3</span></div><div class=\"brow\"><span "
                           "class=\"blbl\">C</span><span class=\"btrack\"><span class=\"bfill\" style=\"width:36%\"></span></span><span "
                           "class=\"bval\">1</span></div><div class=\"brow\"><span class=\"blbl\">Python</span>"));
}

TEST(HTMLOverview, BarWidth) {
  // The largest value fills the track: 3*96/3+4 = 100.
  EXPECT_EQ(internal::barWidth(3, 3), 100);
  // Integer arithmetic: 1*96/3 = 32, plus 4 gives 36.
  EXPECT_EQ(internal::barWidth(1, 3), 36);
  // The +4 floor keeps a zero-count bar visible.
  EXPECT_EQ(internal::barWidth(0, 5), 4);
  EXPECT_EQ(internal::barWidth(0, 0), 4);   // no division by zero
  // A non-positive maximum also falls back to the floor instead of dividing.
  EXPECT_EQ(internal::barWidth(7, -1), 4);
}

TEST(HTMLOverview, ExecutiveSummary) {
  report::Report r = Minimal();
  r.narrative.summary_en = "A shop & more.";
  r.narrative.model = "llama3";
  std::string h = Render(r);
  // Takes everything from the end of the heading to the close of the section, so the panel must
  // match exactly.
  std::string panel = Between(h, "Executive summary</span></h2><span class=\"secline\"></span></div>", "</section>");
  EXPECT_EQ(panel,
            "<div class=\"panel\"><p class=\"narr\" data-en>A shop &amp; more.</p><div class=\"byline\"><span data-ar>صيغت بواسطة "
            "نموذج محلي (llama3) — الحقائق كلها من المحرك الحتمي</span><span data-en>Narrated by a local model (llama3) — every "
            "fact comes from the deterministic engine</span></div></div>");
  // Clearing the model drops the byline, and the Arabic summary adds its own paragraph ahead of
  // the English one.
  r.narrative.model.clear();
  r.narrative.summary_ar = "متجر";
  h = Render(r);
  EXPECT_TRUE(Has(h, "<div class=\"panel\"><p class=\"narr\" data-ar>متجر</p><p class=\"narr\" data-en>A shop &amp; more.</p></div></section>"));
  EXPECT_FALSE(Has(h, "class=\"byline\""));
}

TEST(HTMLOverview, EvidencePanelListsTheSixAspectsInOrder) {
  report::Report r = Minimal();
  // The input is out of order and includes an unknown aspect, "weird", and two auth items.
  r.architecture.evidence = {Ev("config", "dotenv", "c.js", 1), Ev("auth", "JWT", "a.js", 2), Ev("weird", "Nope", "w.js", 3),
                             Ev("entrypoint", "main", "m.go", 4), Ev("auth", "bcrypt", "b.js", 5)};
  std::string h = Render(r);
  std::string panel = Between(h, "<div class=\"map\">", "</section>");
  // Skips the system map that precedes the evidence panel.
  panel = panel.substr(panel.find("<div class=\"panel\">"));
  // Headings follow a fixed aspect order, not input order. Items inside an aspect keep input order
  // (JWT before bcrypt). Aspects with no items, and unknown ones, get no heading.
  EXPECT_EQ(panel,
            "<div class=\"panel\"><h3><span data-ar>نقاط الدخول</span><span data-en>Entry points</span></h3><div class=\"ev\"><span "
            "class=\"lbl\">main</span><span class=\"src\"><code>m.go:4</code></span></div><h3><span data-ar>المصادقة "
            "والأمان</span><span data-en>Authentication & security</span></h3><div class=\"ev\"><span class=\"lbl\">JWT</span><span "
            "class=\"src\"><code>a.js:2</code></span></div><div class=\"ev\"><span class=\"lbl\">bcrypt</span><span "
            "class=\"src\"><code>b.js:5</code></span></div><h3><span data-ar>الإعداد</span><span "
            "data-en>Configuration</span></h3><div class=\"ev\"><span class=\"lbl\">dotenv</span><span "
            "class=\"src\"><code>c.js:1</code></span></div></div>");
  // Written even when there is nothing to list.
  EXPECT_TRUE(Has(Render(Minimal()), "<div class=\"map\"></div></div><div class=\"panel\"></div></section>"));
}

TEST(HTMLCodeMap, LongestFunctionsTable) {
  report::Report r = Minimal();
  // One class and three functions. The trailing numbers show up as the Functions (3) and Files
  // with units (2) chips.
  r.code = code::Map{{{"class", "Shop", "shop.py", 1, 400},
                      {"func", "checkout", "shop.py", 10, 150},
                      {"func", "total", "shop.py", 200, 80},
                      {"func", "<tiny>", "util.py", 1, 10}},
                     3, 1, 80, 2};
  std::string h = Render(r);
  EXPECT_TRUE(Has(h, "<span class=\"chip\"><span data-ar>الدوال:</span><span data-en>Functions:</span> <b>3</b></span>"));
  EXPECT_TRUE(Has(h, "<span data-en>Files with units:</span> <b>2</b></span></div><h3>"));
  std::string rows = Between(h, "Longest functions — refactoring candidates", "</tbody>");
  // The longest function sets the scale at 100% and is drawn in red.
  EXPECT_THAT(rows, HasSubstr("<tr><td><code>checkout()</code></td><td><div style=\"display:flex;align-items:center;gap:10px\"><span "
                              "style=\"font-weight:700;color:#d03b3b;min-width:34px\">150</span><span class=\"btrack\" "
                              "style=\"max-width:140px\"><span class=\"bfill\" style=\"width:100%;background:#d03b3b\"></span></span></div></td><td><code>shop.py:10</code></td></tr>"));
  // 80 against a maximum of 150: 80*96/150 = 51, plus 4 gives 55%. That length falls in the amber
  // band.
  EXPECT_THAT(rows, HasSubstr("color:#b97e10;min-width:34px\">80</span><span class=\"btrack\" style=\"max-width:140px\"><span class=\"bfill\" style=\"width:55%;background:#b97e10\">"));
  // A short function gets the neutral ink colour, and its name is escaped before "()" is appended.
  EXPECT_THAT(rows, HasSubstr("<code>&lt;tiny&gt;()</code></td><td><div style=\"display:flex;align-items:center;gap:10px\"><span style=\"font-weight:700;color:var(--ink2);min-width:34px\">10</span>"));
  EXPECT_THAT(rows, Not(HasSubstr("Shop()")));  // classes are not functions
  // The table is followed by a note saying the lengths are estimates.
  EXPECT_TRUE(Has(h, "</tbody></table></div><div class=\"more\"><span data-ar>الطول تقديريّ"));
}

TEST(HTMLMarkup, TablesHaveOneHeadRowAndOneBody) {
  report::Report r = Minimal();
  r.inventory.dependencies = {{"a", "1", "npm", "package.json", false}};
  r.ledger.notes = {{"TODO", "a.js", 1, "x", ""}};
  r.ledger.by_kind = {{"TODO", 1}};
  r.audit = audit::Result{true, true, 1, {{"a", "1", "npm", "X-1", "", "low", "", "https://x", "package.json", "2"}}, ""};
  std::string h = Render(r);
  // Dependencies, notes and audit findings give at least three tables.
  size_t tables = Count(h, "<table");
  EXPECT_GE(tables, 3u);
  // Every table needs exactly one header row and one body, matched by the counts below.
  EXPECT_EQ(Count(h, "<thead><tr><th>"), tables);
  EXPECT_EQ(Count(h, "</tr></thead><tbody>"), tables);
  EXPECT_EQ(Count(h, "</tbody></table>"), tables);
  // The dependency table carries the deptbl id on its opening tag.
  EXPECT_TRUE(Has(h, "<table id=\"deptbl\"><thead><tr><th><span data-ar>المكتبة</span><span data-en>Library</span></th><th>"));
}

// --- Health band ---

TEST(HTMLHealth, GaugeAndDimensions) {
  // Overall 72 with grade and labels in both languages. The first dimension is assessed with score
  // 60, and the second is flagged false, meaning not assessed.
  health::Result hr{72, "B", "Good", "جيد",
                    {{"testing", "Testing & CI", "الاختبارات", 60, 35, true, "Tests <found>", "توجد"},
                     {"security", "Security", "الأمان", 0, 35, false, "Run with -audit", "شغّل"}}};
  std::string h;
  // healthBand appends to h, so starting from an empty string yields the widget alone.
  internal::healthBand(h, hr);
  // Circumference 2π·58 ≈ 364.4, and the offset is 364.4*(100-72)/100 ≈ 102.0. A score of 72 is
  // drawn blue, and the 60 bar amber. The unassessed dimension gets "not assessed" text and no
  // bar.
  EXPECT_EQ(h,
            "<div class=\"health\"><div class=\"gauge\"><svg width=\"132\" height=\"132\" viewBox=\"0 0 132 132\"><circle cx=\"66\" "
            "cy=\"66\" r=\"58\" fill=\"none\" stroke=\"var(--mutedbg)\" stroke-width=\"12\"/><circle cx=\"66\" cy=\"66\" r=\"58\" "
            "fill=\"none\" stroke=\"#2a78d6\" stroke-width=\"12\" stroke-linecap=\"round\" stroke-dasharray=\"364.4\" "
            "stroke-dashoffset=\"102.0\"/></svg><div class=\"gnum\"><span class=\"gscore\" style=\"color:#2a78d6\">72</span><span "
            "class=\"ggrade\">B · /100</span></div></div><div class=\"hbody\"><div class=\"hlabel\" style=\"color:#2a78d6\"><span "
            "data-ar>درجة صحّة النظام — جيد</span><span data-en>System health — Good</span></div><div class=\"hdim\"><div "
            "class=\"hdimtop\"><span class=\"hn\"><span data-ar>الاختبارات</span><span data-en>Testing &amp; CI</span></span><span "
            "class=\"hs\">60</span></div><div class=\"hbar\"><i style=\"width:60%;background:#b97e10\"></i></div><div "
            "class=\"hdet\"><span data-ar>توجد</span><span data-en>Tests &lt;found&gt;</span></div></div><div class=\"hdim\"><div "
            "class=\"hdimtop\"><span class=\"hn\"><span data-ar>الأمان</span><span data-en>Security</span></span><span "
            "class=\"hna\"><span data-ar>لم يُقيَّم</span><span data-en>not assessed</span></span></div><div class=\"hdet\"><span "
            "data-ar>شغّل</span><span data-en>Run with -audit</span></div></div></div></div>");
}

TEST(HTMLHealth, OffsetAndColours) {
  auto offset = [](int overall) {
    std::string h;
    internal::healthBand(h, health::Result{overall, "A", "", "", {}});
    // Pulls just the dashoffset value out of the rendered gauge.
    return Between(h, "stroke-dashoffset=\"", "\"");
  };
  // A full score leaves no gap, and zero hides the whole ring.
  EXPECT_EQ(offset(100), "0.0");
  EXPECT_EQ(offset(0), "364.4");
  EXPECT_EQ(offset(50), "182.2");
  for (int s = 0; s <= 100; ++s) EXPECT_NE(offset(s)[0], '-') << s;
  // The score is not clamped: 364.4*(100-110)/100 = -36.4.
  EXPECT_EQ(offset(110), "-36.4");  // out of range is drawn with its own value

  struct {
    int score;
    const char* colour;
  } cases[] = {{100, "#1e7f5c"}, {80, "#1e7f5c"}, {79, "#2a78d6"}, {70, "#2a78d6"}, {69, "#b97e10"},
               {55, "#b97e10"},  {54, "#d03b3b"}, {0, "#d03b3b"},  {-5, "#d03b3b"}};
  for (const auto& c : cases) EXPECT_EQ(internal::scoreColour(c.score), c.colour) << c.score;

  report::Report r = Minimal();
  // Without a health result the band is not written at all.
  EXPECT_FALSE(Has(Render(r), "class=\"health\""));
  r.health = health::Result{81, "A", "Fine", "جيد", {}};
  // The band sits inside the header, right after the preceding div.
  EXPECT_TRUE(Has(Render(r), "</div><div class=\"health\"><div class=\"gauge\">"));
  // With no dimensions, the body holds only the label before the header closes.
  EXPECT_TRUE(Has(Render(r), "<div class=\"hbody\"><div class=\"hlabel\" style=\"color:#1e7f5c\"><span data-ar>درجة صحّة النظام — جيد</span><span data-en>System health — Fine</span></div></div></div></header>"));
}

// --- System map ---

TEST(HTMLSystemMap, LayersAndArrows) {
  // Groups evidence into per-aspect pointer lists. The pointers refer into r, which outlives by
  // inside the lambda.
  auto map = [](const report::Report& r) {
    internal::ByAspect by;
    for (const auto& e : r.architecture.evidence) by[e.aspect].push_back(&e);
    std::string h;
    internal::systemMap(h, r, by);
    return h;
  };
  auto layer = [](const char* ar, const char* en, const std::string& nodes) {
    return std::string("<div class=\"layer\"><div class=\"lname\"><span data-ar>") + ar + "</span><span data-en>" + en +
           "</span></div><div class=\"litems\">" + nodes + "</div></div>";
  };
  const std::string arrow = "<div class=\"arrow\">▼</div>";

  report::Report r = Minimal();
  // With no evidence and no endpoints, the map is an empty div.
  EXPECT_EQ(map(r), "<div class=\"map\"></div>");

  // Auth alone still gets its arrow.
  r.architecture.evidence = {Ev("auth", "JWT", "a.js", 1)};
  // The auth layer always gets an arrow above it, even as the only layer.
  EXPECT_EQ(map(r), "<div class=\"map\">" + arrow + layer("المصادقة والأمان", "Auth & security", "<span class=\"node\">JWT</span>") + "</div>");

  // No frameworks: entry points fill layer 1; API without layer 1 has no arrow above it.
  r.architecture.evidence = {Ev("entrypoint", "main", "m.go", 1), Ev("jobs", "cron", "j.go", 1), Ev("integration", "Stripe", "s.go", 1),
                             Ev("database", "pg", "d.go", 1), Ev("database", "pg", "e.go", 1)};
  EXPECT_EQ(map(r), "<div class=\"map\">" + layer("الأطر ونقاط الدخول", "Frameworks & entry", "<span class=\"node\">main</span>") + arrow +
                        layer("طبقة البيانات", "Data layer", "<span class=\"node\">pg</span><span class=\"node\">pg</span>") + arrow +
                        layer("التكاملات", "Integrations", "<span class=\"node\">Stripe</span><span class=\"node\">cron</span>") + "</div>");

  r.architecture.evidence.clear();
  r.architecture.endpoints = {Ev("endpoint", "GET /a", "api/users.js", 1), Ev("endpoint", "GET /b", "api/users.js", 2),
                              Ev("endpoint", "GET /c", "orders.js", 3)};
  // Endpoints become one node per file, named by its last path part with an endpoint count and
  // ordered by count. No framework or entry layer comes before it, so there is no arrow.
  EXPECT_EQ(map(r), "<div class=\"map\">" +
                        layer("واجهة API", "API surface",
                              "<span class=\"node\">users.js<span class=\"c\">2</span></span><span class=\"node\">orders.js<span "
                              "class=\"c\">1</span></span>") +
                        "</div>");
  // Adding a framework creates layer 1, so an arrow now separates it from the API layer.
  r.profile.frameworks = {"Express"};
  EXPECT_THAT(map(r), HasSubstr("<span class=\"node\">Express</span></div></div>" + arrow + "<div class=\"layer\">"));
}

TEST(HTMLSystemMap, TwelveEndpointFilesGiveEightNodesAndAnEllipsis) {
  report::Report r = Minimal();
  for (int f = 0; f < 12; ++f) {
    // File f holds f+1 endpoints, so f11 has 12 and f00 has 1.
    for (int i = 0; i <= f; ++i) r.architecture.endpoints.push_back(Ev("endpoint", "GET /x", fmt::format("src/f{:02d}.js", f), i + 1));
  }
  std::string h;
  // An empty ByAspect leaves only the API layer.
  internal::systemMap(h, r, {});
  // Eight file nodes (f11 down to f04) plus one ellipsis node.
  EXPECT_EQ(Count(h, "<span class=\"node\">"), 9u);
  EXPECT_TRUE(Has(h, "<span class=\"node\">f11.js<span class=\"c\">12</span></span>"));
  // The ellipsis counts the 4 files left over (f03–f00), not their 10 endpoints.
  EXPECT_TRUE(Has(h, "<span class=\"node\">f04.js<span class=\"c\">5</span></span><span class=\"node\">…<span class=\"c\">4</span></span></div>"));
  EXPECT_FALSE(Has(h, "f03.js"));
}

// --- API surface ---

TEST(HTMLAPI, SplitRouteShortFileAndVerbColours) {
  // The split happens at the first space only. A route with no space has an empty verb.
  EXPECT_EQ(internal::splitRoute("GET /users"), (std::pair<std::string_view, std::string_view>{"GET", "/users"}));
  EXPECT_EQ(internal::splitRoute("/health"), (std::pair<std::string_view, std::string_view>{"", "/health"}));
  EXPECT_EQ(internal::splitRoute("POST /a b"), (std::pair<std::string_view, std::string_view>{"POST", "/a b"}));
  struct {
    const char* in;
    const char* out;
  } files[] = {{"a/b", "a/b"}, {"users.php", "users.php"}, {"src/api/users.php", ".../api/users.php"}, {"/x", "/x"},
               {"a/b/c/d", ".../c/d"}, {"a/b/", ".../b/"}};
  for (const auto& f : files) EXPECT_EQ(internal::shortFile(f.in), f.out) << f.in;
  struct {
    const char* verb;
    const char* colour;
  } verbs[] = {{"GET", "#2a78d6"}, {"POST", "#1e7f5c"}, {"PUT", "#b97e10"}, {"PATCH", "#b97e10"},
               {"DELETE", "#d03b3b"}, {"get", "#898781"}, {"", "#898781"}, {"ALL", "#898781"}};
  for (const auto& v : verbs) EXPECT_EQ(internal::verbColour(v.verb), v.colour) << v.verb;
}

TEST(HTMLAPI, GroupsBySizeThenFile) {
  std::vector<logic::Evidence> eps;
  // Sizes 2, 5 and 2, with the two-item groups given out of name order.
  for (int i = 0; i < 2; ++i) eps.push_back(Ev("endpoint", "GET /b", "b", i));
  for (int i = 0; i < 5; ++i) eps.push_back(Ev("endpoint", "GET /c", "x/c", i));
  for (int i = 0; i < 2; ++i) eps.push_back(Ev("endpoint", "GET /a", "a", i));
  auto g = internal::groupEndpoints(eps);
  // Groups sort largest first, and equal sizes sort by file name.
  EXPECT_THAT(g.keys, ElementsAre("x/c", "a", "b"));
  EXPECT_EQ(g.by_file.at("a").front()->line, 0);
}

TEST(HTMLAPI, PanelRowsAndHead) {
  report::Report r = Minimal();
  // Two one-endpoint files with different path depths, one verb and one verbless route.
  r.architecture.endpoints = {Ev("endpoint", "GET /users/<id>", "src/api/users.js", 4), Ev("endpoint", "/health", "server.js", 9)};
  std::string h;
  internal::apiPanel(h, r);
  // The head counts endpoints and files. With equal sizes, "server.js" sorts before
  // "src/api/users.js" by full path. Group heads show the last path part, while rows use
  // shortFile. A missing verb gives an empty grey badge, and the route is escaped.
  EXPECT_EQ(h,
            "<div class=\"panel\"><h3><span data-ar>واجهات API — 2 نقطة في 2 وحدة</span><span data-en>API surface — 2 endpoints across 2 "
            "controllers</span></h3><div class=\"ctrl\"><div class=\"ctrlhead\"><code>server.js</code><span class=\"cc\">1</span></div><div "
            "class=\"ctrlbody\"><div class=\"rt\"><span class=\"verb\" style=\"background:#898781\"></span><span "
            "class=\"rp\">/health</span><span class=\"rs\"><code>server.js:9</code></span></div></div></div><div class=\"ctrl\"><div "
            "class=\"ctrlhead\"><code>users.js</code><span class=\"cc\">1</span></div><div class=\"ctrlbody\"><div class=\"rt\"><span "
            "class=\"verb\" style=\"background:#2a78d6\">GET</span><span class=\"rp\">/users/&lt;id&gt;</span><span "
            "class=\"rs\"><code>.../api/users.js:4</code></span></div></div></div></div>");
}

TEST(HTMLAPI, WholeGroupsUntilFourHundredRows) {
  struct Case {
    std::vector<int> groups;
    size_t rows;
    // more is the number of endpoints left out, not groups.
    int more;  // 0: no "more" line
  } cases[] = {
      {{450}, 450, 0},
      {{300, 300}, 600, 0},
      {{300, 300, 300}, 600, 300},
      {{399, 1, 5}, 404, 1},  // sizes order the groups: 399, 5, then 1
      {{400, 7}, 400, 7},
  };
  for (const auto& c : cases) {
    report::Report r = Minimal();
    for (size_t g = 0; g < c.groups.size(); ++g) {
      // Each group gets its own file, so group size alone decides the order.
      for (int i = 0; i < c.groups[g]; ++i) r.architecture.endpoints.push_back(Ev("endpoint", "GET /x", fmt::format("f{}.js", g), i + 1));
    }
    std::string h = Render(r);
    // Labels each failure with the group sizes of its case.
    std::string where = ::testing::PrintToString(c.groups);
    EXPECT_EQ(Count(h, "<div class=\"rt\">"), c.rows) << where;
    if (c.more == 0) {
      EXPECT_FALSE(Has(h, "full list in the evidence JSON")) << where;
    } else {
      // The remaining endpoints are announced in both languages, pointing to the evidence JSON.
      EXPECT_TRUE(Has(h, fmt::format("<div class=\"more\"><span data-ar>و{} نقطة أخرى — القائمة الكاملة في ملف الأدلة "
                                           "JSON</span><span data-en>and {} more — full list in the evidence JSON</span></div></div>",
                                           c.more, c.more)))
          << where;
    }
  }
}

}  // namespace
}  // namespace korvo::reportgen
