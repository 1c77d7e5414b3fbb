// The comparison of two reports and its page.
#include "reportgen/compare.h"

#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "html_testutil.h"
#include "reportgen/internal/compare_page.h"

using namespace korvo;
using reportgen::testhelp::Has;
using ::testing::ElementsAre;

namespace {

// Builds endpoint evidence with an empty trailing field; only the label decides a match in
// Compare, so the file and line can vary freely.
logic::Evidence Endpoint(std::string label, std::string file, int line) {
  return logic::Evidence{"endpoint", std::move(label), std::move(file), line, ""};
}

// Defaults to npm and package.json with the trailing flag false, so a test spells out only the
// fields it varies.
deps::Dependency Dependency(std::string name, std::string version, std::string eco = "npm",
                            std::string manifest = "package.json") {
  return deps::Dependency{std::move(name), std::move(version), std::move(eco), std::move(manifest), false};
}

// Builds a note with an empty trailing field; the tests match on kind, file and text and print the
// line only for reading.
notes::Note Note(std::string kind, std::string file, int line, std::string text) {
  return notes::Note{std::move(kind), std::move(file), line, std::move(text), ""};
}

// The label a report gets in a comparison is its target. The fixed generated_at lets the page's
// subtitle be matched exactly.
report::Report Version(std::string target) {
  report::Report r;
  r.target = std::move(target);
  r.generated_at = "2025-03-14 09:05 UTC";
  return r;
}

// Takes the report by value and returns a copy with a health result, so a Version can be chained
// into it. Reports without health reach Compare with no result at all.
report::Report WithHealth(report::Report r, int overall) {
  r.health = health::Result{};
  r.health->overall = overall;
  return r;
}

// Packs name, version and ecosystem into one string, so ElementsAre checks all three fields and
// their order in one call.
std::vector<std::string> Names(const std::vector<reportgen::Dep>& v) {
  std::vector<std::string> out;
  for (const auto& d : v) out.push_back(d.name + "@" + d.version + "/" + d.ecosystem);
  return out;
}

// Formats a note as "KIND file:line text" so a list compares against readable strings.
std::vector<std::string> Notes(const std::vector<notes::Note>& v) {
  std::vector<std::string> out;
  for (const auto& n : v) out.push_back(n.kind + " " + n.file + ":" + std::to_string(n.line) + " " + n.text);
  return out;
}

// Counts non-overlapping matches, because the search resumes after each one: "aa" in "aaa" counts
// once.
size_t Count(const std::string& s, const std::string& part) {
  size_t n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + part.size())) ++n;
  return n;
}

}  // namespace

// Endpoints are matched by label alone, so a label found in both versions is unchanged wherever it
// now lives. The added list holds each label once: the two "PUT /cart" entries give one row, and
// "DELETE /cart" comes before it in byte order.
TEST(Compare, EndpointsByLabelOnly) {
  auto o = Version("old"), n = Version("shop");
  o.architecture.endpoints = {Endpoint("GET /orders", "api/orders.go", 10), Endpoint("POST /login", "auth.go", 3),
                              Endpoint("GET /z", "a.go", 1)};
  // GET /orders moved to another file and line: unchanged. Labels sort in byte order.
  n.architecture.endpoints = {Endpoint("GET /orders", "server/routes.go", 88), Endpoint("PUT /cart", "c.go", 2),
                              Endpoint("DELETE /cart", "c.go", 9), Endpoint("GET /z", "a.go", 1),
                              Endpoint("PUT /cart", "d.go", 5)};
  // The target and new label come from the second (new) report and old_label from the first.
  auto c = reportgen::Compare(o, n);
  EXPECT_THAT(c.endpoints_added, ElementsAre("DELETE /cart", "PUT /cart"));
  EXPECT_THAT(c.endpoints_removed, ElementsAre("POST /login"));
  EXPECT_EQ(c.target, "shop");
  EXPECT_EQ(c.old_label, "old");
  EXPECT_EQ(c.new_label, "shop");
  EXPECT_EQ(c.generated_at, "2025-03-14 09:05 UTC");
}

// Dependencies are keyed by name alone. Within one version the last declaration of a name wins, so
// old lodash is 4.17.21 and matches the new one. Ecosystem and manifest are not part of the key.
TEST(Compare, DependenciesByNameLastDeclarationWins) {
  auto o = Version("old"), n = Version("new");
  o.inventory.dependencies = {
      Dependency("lodash", "4.17.0"), Dependency("lodash", "4.17.21", "npm", "web/package.json"),  // last wins
      Dependency("react", "^1.2.0"),        Dependency("moved", "2.0.0", "npm", "a/package.json"),
      Dependency("eco", "1.0", "pip"),      Dependency("gone", "0.1", "go", "go.mod"),
      Dependency("Zed", "1", "cargo"),
  };
  n.inventory.dependencies = {
      Dependency("lodash", "4.17.21"),
      Dependency("react", "1.2.0"),                         // text differs: changed, no range logic
      Dependency("moved", "2.0.0", "npm", "b/package.json"),  // another manifest: unchanged
      Dependency("eco", "1.0", "npm"),                        // another ecosystem, same version: unchanged
      Dependency("Zed", "2", "npm"),
      Dependency("axios", "1.6.0"),
      Dependency("Buffer", "6.0.0"),
      Dependency("axios", "1.7.0", "npm", "web/package.json"),
  };
  auto c = reportgen::Compare(o, n);
  // Byte order puts upper case first: 'B' (0x42) sorts before 'a' (0x61). axios shows 1.7.0, its
  // last declaration.
  EXPECT_THAT(Names(c.deps_added), ElementsAre("Buffer@6.0.0/npm", "axios@1.7.0/npm"));
  EXPECT_THAT(Names(c.deps_removed), ElementsAre("gone@0.1/go"));
  // Only Zed and react count as changed: lodash equals 4.17.21 once the last old declaration wins,
  // and moved and eco keep their version text.
  ASSERT_EQ(c.deps_changed.size(), 2u);
  EXPECT_EQ(c.deps_changed[0].name, "Zed");
  // A changed entry carries the new version's ecosystem, so Zed reads npm, not cargo.
  EXPECT_EQ(c.deps_changed[0].ecosystem, "npm");  // the new version's
  EXPECT_EQ(c.deps_changed[0].old_ver, "1");
  EXPECT_EQ(c.deps_changed[0].new_ver, "2");
  EXPECT_EQ(c.deps_changed[1].name, "react");
  EXPECT_EQ(c.deps_changed[1].old_ver, "^1.2.0");
  EXPECT_EQ(c.deps_changed[1].new_ver, "1.2.0");
}

// Notes are matched on kind, file and text, never on line. Any change to one of those three turns
// a note into one resolved and one added.
TEST(Compare, NotesByKindFileAndText) {
  auto o = Version("old"), n = Version("new");
  o.ledger.notes = {Note("TODO", "b.py", 10, "split this module"), Note("FIXME", "a.py", 4, "off by one"),
                    Note("HACK", "c.py", 1, "temporary"), Note("BUG", "z.py", 2, "crash on empty input")};
  n.ledger.notes = {
      Note("TODO", "b.py", 42, "split this module"),     // moved within its file: unchanged
      Note("FIXME", "a.py", 4, "off by two"),            // text changed: one added, one resolved
      Note("TODO", "c.py", 1, "temporary"),              // kind changed
      Note("NOTE", "a.py", 9, "same twice"), Note("NOTE", "a.py", 30, "same twice"),  // collapse into one
      Note("BUG", "0.py", 7, "first file"),
  };
  // The two identical NOTE entries collapse into one added row, and it keeps the later line, 30.
  auto c = reportgen::Compare(o, n);
  EXPECT_THAT(Notes(c.notes_added), ElementsAre("BUG 0.py:7 first file", "FIXME a.py:4 off by two",
                                                "NOTE a.py:30 same twice", "TODO c.py:1 temporary"));
  EXPECT_THAT(Notes(c.notes_resolved),
              ElementsAre("FIXME a.py:4 off by one", "HACK c.py:1 temporary", "BUG z.py:2 crash on empty input"));
}

// A missing health result counts as 0 on its side. The delta is new minus old. A negative delta is
// coloured --rem, a positive one --add with a leading "+", and zero --muted.
TEST(Compare, HealthScoresAndTheirChange) {
  struct Case {
    std::optional<int> old_h, new_h;
    int want_old, want_new;
    std::string delta;
  } cases[] = {
      {82, 75, 82, 75, R"~(<div class="delta" style="color:var(--rem)">-7</div>)~"},
      {60, 71, 60, 71, R"~(<div class="delta" style="color:var(--add)">+11</div>)~"},
      {64, 64, 64, 64, R"~(<div class="delta" style="color:var(--muted)">0</div>)~"},
      {std::nullopt, 50, 0, 50, R"~(<div class="delta" style="color:var(--add)">+50</div>)~"},
      {40, std::nullopt, 40, 0, R"~(<div class="delta" style="color:var(--rem)">-40</div>)~"},
  };
  for (const auto& k : cases) {
    auto o = Version("old"), n = Version("new");
    if (k.old_h) o = WithHealth(o, *k.old_h);
    if (k.new_h) n = WithHealth(n, *k.new_h);
    auto c = reportgen::Compare(o, n);
    EXPECT_EQ(c.health_old, k.want_old);
    EXPECT_EQ(c.health_new, k.want_new);
    std::string page = reportgen::CompareHTML(c);
    EXPECT_TRUE(Has(page, R"~(<div class="big">)~" + std::to_string(k.want_old) + " → " + std::to_string(k.want_new) +
                              "</div>"));
    EXPECT_TRUE(Has(page, k.delta));
  }
}

// Comparing a report with itself leaves every list empty, so each of the three sections shows its
// empty message and nothing else.
TEST(CompareHTML, IdenticalVersionsGiveThreeEmptyLines) {
  auto r = WithHealth(Version("shop"), 70);
  r.architecture.endpoints = {Endpoint("GET /a", "a.go", 1)};
  r.inventory.dependencies = {Dependency("x", "1")};
  r.ledger.notes = {Note("TODO", "a.go", 2, "t")};
  std::string page = reportgen::CompareHTML(reportgen::Compare(r, r));
  EXPECT_EQ(Count(page, R"~(<div class="empty">)~"), 3u);
  EXPECT_TRUE(Has(page, R"~(<div class="sec"><h2><span data-ar>تغيّر واجهات API</span><span data-en>API changes</span></h2><div class="empty"><span data-ar>لا تغيير في نقاط API.</span><span data-en>No endpoint changes.</span></div></div>)~"));
  EXPECT_TRUE(Has(page, R"~(<div class="sec"><h2><span data-ar>تغيّر المكتبات</span><span data-en>Dependency changes</span></h2><div class="empty"><span data-ar>لا تغيير في المكتبات.</span><span data-en>No dependency changes.</span></div></div>)~"));
  EXPECT_TRUE(Has(page, R"~(<div class="sec"><h2><span data-ar>تغيّر ملاحظات المبرمجين</span><span data-en>Programmer-note changes</span></h2><div class="empty"><span data-ar>لا تغيير في الملاحظات.</span><span data-en>No note changes.</span></div></div>)~"));
  EXPECT_TRUE(Has(page, R"~(<div class="delta" style="color:var(--muted)">0</div>)~"));
  // The summary gives added/removed endpoints, added/removed/changed dependencies and
  // added/resolved notes. The Arabic text signs its counts while the English gives bare numbers.
  EXPECT_TRUE(Has(page, R"~(<div class="sub" style="margin:0"><span data-ar>+0/−0 نقطة · +0/−0/~0 مكتبة · +0/−0 ملاحظة</span><span data-en>0/0 endpoints · 0/0/0 deps · 0/0 notes</span></div></div>)~"));
}

// All text in the page is HTML-escaped, rows keep their section order, and long lists are not cut:
// all 300 new endpoints appear.
TEST(CompareHTML, RowsInTheirOrderEscapedAndUncapped) {
  auto o = Version("old"), n = Version("<shop & co>");
  n.generated_at = "2025-03-14 09:05 UTC";
  o.architecture.endpoints = {Endpoint("POST /login?next=<x>", "a.go", 1)};
  for (int i = 0; i < 300; ++i) n.architecture.endpoints.push_back(Endpoint("GET /item/" + std::to_string(1000 + i), "b.go", i));
  o.inventory.dependencies = {Dependency("left-pad", "1.0"), Dependency("chg", "1 \"a\"")};
  n.inventory.dependencies = {Dependency("<script>", "1.0.0'"), Dependency("chg", "2 <b>")};
  o.ledger.notes = {Note("FIXME", "x.py", 3, "old & odd")};
  n.ledger.notes = {Note("TODO", "y.py", 12, "<img src=x onerror=alert(1)>")};
  std::string page = reportgen::CompareHTML(reportgen::Compare(o, n));

  // rfind with a start of 0 can only match at position 0, so this checks that the page begins with
  // this prefix. The target is escaped in the title.
  EXPECT_EQ(page.rfind("<!DOCTYPE html><html lang=\"ar\" dir=\"rtl\"><head><meta charset=\"utf-8\">\n<meta name=\"viewport\" "
                       "content=\"width=device-width,initial-scale=1\"><title>korvo diff — &lt;shop &amp; co&gt;</title>",
                       0),
            0u);
  EXPECT_TRUE(Has(page, R"~(<link rel="stylesheet" href="https://fonts.googleapis.com/css2?family=Inter+Tight:wght@700;850&family=Inter:wght@400;600;700&family=IBM+Plex+Sans+Arabic:wght@400;600;700&display=swap"><style>)~"));
  // The font stylesheet is the page's only external link.
  EXPECT_EQ(Count(page, "<link"), 1u);
  // No script element appears: the dependency named "<script>" reaches the page only in escaped
  // form.
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_TRUE(Has(page, R"~(</style></head><body><div class="wrap"><div class="top"><span class="wm">korvo · كورفو · <span data-ar>مقارنة</span><span data-en>diff</span></span>)~"));
  EXPECT_TRUE(Has(page, R"~(<h1>&lt;shop &amp; co&gt;</h1><div class="sub"><span data-ar>مقارنة إصدارين — 2025-03-14 09:05 UTC</span><span data-en>Version comparison — 2025-03-14 09:05 UTC</span></div>)~"));
  EXPECT_TRUE(Has(page, R"~(<span data-ar>+300/−1 نقطة · +1/−1/~1 مكتبة · +1/−1 ملاحظة</span><span data-en>300/1 endpoints · 1/1/1 deps · 1/1 notes</span>)~"));
  // Exactly 300 new-endpoint rows are present, so the list has no cap.
  EXPECT_EQ(Count(page, R"~(<span class="tag add">NEW</span><code>GET /item/)~"), 300u);
  // Added rows precede removed ones. "GET /item/1299" is the last added label in byte order (all
  // numbers have four digits), so the GONE row follows it directly.
  EXPECT_TRUE(Has(page, R"~(<div class="row"><span class="tag add">NEW</span><code>GET /item/1299</code></div><div class="row"><span class="tag rem">GONE</span><code>POST /login?next=&lt;x&gt;</code></div></div>)~"));
  // Dependency rows run changed, then added, then removed. Quotes become &#34; and apostrophes
  // &#39;. A removed row shows the name only.
  EXPECT_TRUE(Has(page, R"~(<h2><span data-ar>تغيّر المكتبات</span><span data-en>Dependency changes</span></h2><div class="row"><span class="tag chg">CHANGED</span><code>chg</code> <span><code>1 &#34;a&#34;</code> → <code>2 &lt;b&gt;</code></span></div><div class="row"><span class="tag add">ADDED</span><code>&lt;script&gt;</code> <code>1.0.0&#39;</code></div><div class="row"><span class="tag rem">REMOVED</span><code>left-pad</code></div></div>)~"));
  // A new note shows file:line; a resolved note shows only its file. The note text is escaped.
  EXPECT_TRUE(Has(page, R"~(<div class="row"><span class="tag add">NEW</span><span>TODO — &lt;img src=x onerror=alert(1)&gt; <code>y.py:12</code></span></div><div class="row"><span class="tag rem">RESOLVED</span><span>FIXME — old &amp; odd <code>x.py</code></span></div></div>)~"));
  EXPECT_EQ(page.find("<img"), std::string::npos);
  // Every section has rows here, so no empty message appears.
  EXPECT_EQ(Count(page, R"~(<div class="empty">)~"), 0u);
  EXPECT_TRUE(page.ends_with("</div></body></html>"));
  // The switches are inline handlers on the root element.
  EXPECT_TRUE(Has(page, R"~(onclick="document.documentElement.classList.toggle('dark')">◐</button>)~"));
  // The language switch flips the root's text direction along with the language.
  EXPECT_TRUE(Has(page, R"~(h.dir=en?'ltr':'rtl')~"));
}

// Eleven colours: eight of the report page's palette with its values, and the three tag colours.
TEST(CompareHTML, PaletteVariables) {
  // The page's whole stylesheet, as compiled into the generator.
  const std::string style(reportgen::internal::kCompareStyle);
  // Finds the rule that starts a line with this selector and collects its "--name:value" pairs up
  // to the first closing brace. A repeated name keeps its last value.
  auto block = [&](const std::string& selector) {
    size_t at = style.find("\n" + selector + "{");
    EXPECT_NE(at, std::string::npos) << selector;
    size_t open = style.find('{', at), close = style.find('}', open);
    std::map<std::string, std::string> vars;
    std::string body = style.substr(open + 1, close - open - 1);
    // Names here allow no hyphen, unlike the page-wide scan below.
    std::regex var(R"~(--([a-z0-9]+):([^;]+))~");
    for (std::sregex_iterator it(body.begin(), body.end(), var), end; it != end; ++it) vars[(*it)[1]] = (*it)[2];
    return vars;
  };
  std::map<std::string, std::string> light = {
      {"page", "#f9f9f7"}, {"surf", "#fcfcfb"}, {"ink", "#0b0b0b"}, {"ink2", "#52514e"},
      {"muted", "#898781"}, {"hair", "#e1e0d9"}, {"ring", "rgba(11,11,11,.10)"}, {"acc", "#2a78d6"},
      {"add", "#1e7f5c"},  {"rem", "#d03b3b"},  {"warn", "#b97e10"}};
  std::map<std::string, std::string> dark = {
      {"page", "#0d0d0d"}, {"surf", "#1a1a19"}, {"ink", "#ffffff"}, {"ink2", "#c3c2b7"},
      {"muted", "#898781"}, {"hair", "#2c2c2a"}, {"ring", "rgba(255,255,255,.10)"}, {"acc", "#3987e5"},
      {"add", "#3fbf8f"},  {"rem", "#e0645c"},  {"warn", "#e0a83f"}};
  // The light palette lives on :root and the dark one on html.dark; each must hold exactly these
  // eleven values.
  EXPECT_EQ(block(":root"), light);
  EXPECT_EQ(block("html.dark"), dark);
  // The language rule, as on the report page, and tags in white on their colours.
  EXPECT_NE(style.find("html:not(.en) [data-en]{display:none!important}"), std::string::npos);
  EXPECT_NE(style.find("html.en [data-ar]{display:none!important}"), std::string::npos);
  // Tag colours come from the palette, with CHANGED using --warn.
  EXPECT_NE(style.find(".tag.add{background:var(--add)}"), std::string::npos);
  EXPECT_NE(style.find(".tag.rem{background:var(--rem)}"), std::string::npos);
  EXPECT_NE(style.find(".tag.chg{background:var(--warn)}"), std::string::npos);
  // No other custom property anywhere.
  std::regex any(R"~(--([a-z0-9-]+):)~");
  std::set<std::string> names;
  for (std::sregex_iterator it(style.begin(), style.end(), any), end; it != end; ++it) names.insert((*it)[1]);
  // Counting distinct names over the whole sheet catches a custom property declared in any other
  // rule.
  EXPECT_EQ(names.size(), 11u);
}
