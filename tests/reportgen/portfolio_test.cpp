// The portfolio page of the watched systems.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html_testutil.h"
#include "reportgen/internal/portfolio_page.h"
#include "reportgen/portfolio.h"

namespace korvo::reportgen {
namespace {

using testhelp::Has;

// Every snapshot gets the same counts (grade B, 120 files, 4 endpoints, 17 dependencies, 6 notes),
// so only health and time change between cases; the card test expects exactly these figures in its
// pills.
memory::Snapshot Snap(int health, std::string at = "2024-05-01T10:00:00+03:00") {
  memory::Snapshot s;
  s.at = std::move(at);
  s.health = health;
  s.grade = "B";
  s.files = 120;
  s.endpoints = 4;
  s.deps = 17;
  s.notes = 6;
  return s;
}

// Gives one snapshot per health, in order, dated on days that follow each other; the zero pad
// keeps the day two digits wide, so i=0 gives 2024-05-01 and i=9 gives 2024-05-10.
memory::System Sys(std::string name, std::vector<int> healths) {
  memory::System s{std::move(name), "/srv/x", "2024-05-01T10:00:00+03:00", "", {}};
  for (size_t i = 0; i < healths.size(); ++i) {
    s.snapshots.push_back(Snap(healths[i], "2024-05-" + std::string(i < 9 ? "0" : "") + std::to_string(i + 1) + "T10:00:00Z"));
  }
  return s;
}

// The card of the system with this (escaped) name.
std::string Card(const std::string& page, const std::string& name) {
  // Finds the name's div, then takes the nearest card opening before it up to the next card
  // opening after it; gives "" when the name is not on the page, so the caller must pass the name
  // already escaped.
  size_t at = page.find("<div class=\"nm\">" + name + "</div>");
  if (at == std::string::npos) return "";
  size_t start = page.rfind("<div class=\"card\">", at);
  size_t end = page.find("<div class=\"card\">", at);
  // The last card has no card after it, so it ends where the footer begins, which leaves out the
  // closing div of the grid.
  if (end == std::string::npos) end = page.find("</div><div class=\"foot\">", at);
  return page.substr(start, end - start);
}

TEST(Portfolio, EmptyMemory) {
  std::string page = PortfolioHTML({});
  EXPECT_TRUE(Has(page, "<title>korvo — portfolio</title>"));
  EXPECT_TRUE(Has(page, R"~(<html lang="ar" dir="rtl">)~"));
  const std::string tail =
      R"~(<h1>محفظة الأنظمة</h1><div class="sub">0 نظامًا مُراقَبًا · كل بطاقة تعرض آخر فحص والاتجاه منذ الفحص السابق</div>)~"
      R"~(<div class="empty">لا أنظمة مُراقَبة بعد. أضِف نظامًا بـ <code>korvo watch &lt;مجلّد&gt;</code></div></div></body></html>)~";
  // Without this check, a short page would make the substr start wrap below zero, and substr would
  // throw.
  ASSERT_GE(page.size(), tail.size());
  EXPECT_EQ(page.substr(page.size() - tail.size()), tail);
  EXPECT_EQ(page.find("class=\"grid\""), std::string::npos);
}

// A system with no snapshots still counts in the subtitle but gets no card, which is why Card
// gives "" for it.
TEST(Portfolio, CardOfOneSnapshot) {
  memory::System one = Sys("shop", {80});
  memory::System none = Sys("later", {});
  std::string page = PortfolioHTML({&none, &one});
  EXPECT_TRUE(Has(page, R"~(<div class="sub">2 نظامًا مُراقَبًا)~"));  // the system without snapshots counts
  EXPECT_EQ(Card(page, "later"), "");
  // The ring's dash length is the circumference 2·π·26 ≈ 163.4, and its offset is the missing
  // share: 163.4 × (100 − 80) / 100 ≈ 32.7. The last pill holds the snapshot count, 1.
  EXPECT_EQ(Card(page, "shop"),
            R"~(<div class="card"><div class="cardtop"><div class="ring"><svg width="60" height="60" viewBox="0 0 60 60">)~"
            R"~(<circle cx="30" cy="30" r="26" fill="none" stroke="var(--hair)" stroke-width="7"/>)~"
            R"~(<circle cx="30" cy="30" r="26" fill="none" stroke="#1e7f5c" stroke-width="7" stroke-linecap="round" stroke-dasharray="163.4" stroke-dashoffset="32.7"/>)~"
            R"~(</svg><b style="color:#1e7f5c">80</b></div><div><div class="nm">shop</div><div class="gr"><bdi>B</bdi> · 120 ملفًّا</div></div></div>)~"
            R"~(<div class="stats"><span class="pill"><b>4</b> نقطة API</span><span class="pill"><b>17</b> مكتبة</span><span class="pill"><b>6</b> ملاحظة</span>)~"
            R"~(<span class="pill">1 فحوصات</span></div></div>)~");
  EXPECT_TRUE(Has(page, R"~(</div></div></div><div class="foot">أُنشئ محليًّا بواسطة كورفو — الذاكرة والفحوصات كلها على جهازك. حدّث بـ <code>korvo run</code>.</div></div></body></html>)~"));
}

// Each pair sits on one side of a cut at 80, 70 or 55, so every boundary is checked both by the
// colour helper and in the rendered card.
TEST(Portfolio, HealthColours) {
  const std::pair<int, const char*> cases[] = {{100, "#1e7f5c"}, {80, "#1e7f5c"}, {79, "#2a78d6"}, {70, "#2a78d6"},
                                                {69, "#b97e10"}, {55, "#b97e10"}, {54, "#d03b3b"}, {0, "#d03b3b"}};
  for (const auto& [health, colour] : cases) {
    EXPECT_EQ(internal::healthColour(health), colour) << health;
    memory::System s = Sys("s", {health});
    EXPECT_TRUE(Has(PortfolioHTML({&s}), std::string("<b style=\"color:") + colour + "\">" + std::to_string(health) + "</b>"));
  }
  // The ends of the ring: health 100 gives offset 0.0 (a full ring) and health 0 gives the whole
  // 163.4 (an empty one).
  memory::System full = Sys("s", {100}), zero = Sys("s", {0});
  EXPECT_TRUE(Has(PortfolioHTML({&full}), R"~(stroke-dashoffset="0.0")~"));
  EXPECT_TRUE(Has(PortfolioHTML({&zero}), R"~(stroke-dashoffset="163.4")~"));
}

// The trend is the last health minus the one before it: 72 − 60 = +12 and 72 − 76 = −4. Flat shows
// no trend although its first health differs, because only the last two snapshots count.
TEST(Portfolio, Trend) {
  memory::System up = Sys("up", {60, 72}), down = Sys("down", {76, 72}), flat = Sys("flat", {50, 72, 72});
  std::string page = PortfolioHTML({&down, &flat, &up});
  EXPECT_TRUE(Has(Card(page, "up"), R"~(<div class="trend" style="color:var(--good)">▲ +12</div>)~"));
  EXPECT_TRUE(Has(Card(page, "down"), R"~(<div class="trend" style="color:var(--bad)">▼ -4</div>)~"));
  EXPECT_EQ(Card(page, "flat").find("class=\"trend\""), std::string::npos);
}

// The plot spans x 4 to 256, and y is 36 − health × 0.32, so 50 → 20.0 (the dashed mid line) and
// 80 → 10.4. The caption shows the first ten bytes of the first and last times.
TEST(Portfolio, SparklineOfTwo) {
  memory::System s = Sys("s", {50, 80});
  s.snapshots[1].at = "2024-06-01T10:00:00+03:00";
  std::string out;
  internal::sparkline(out, s);
  EXPECT_EQ(out,
            R"~(<div class="spark"><svg viewBox="0 0 260 40" preserveAspectRatio="none" role="img" aria-label="health trend">)~"
            R"~(<line x1="4.000000" y1="36.000000" x2="256.000000" y2="36.000000" stroke="var(--hair)" stroke-width="1"/>)~"
            R"~(<line x1="4.000000" y1="20.000000" x2="256.000000" y2="20.000000" stroke="var(--hair)" stroke-width="1" stroke-dasharray="3 3"/>)~"
            R"~(<polyline points="4.0,20.0 256.0,10.4" fill="none" stroke="#1e7f5c" stroke-width="2" stroke-linejoin="round" stroke-linecap="round"/>)~"
            R"~(<circle cx="256.0" cy="10.4" r="3.4" fill="#1e7f5c" stroke="var(--surf)" stroke-width="1.5"/></svg>)~"
            R"~(<div class="sparkcap"><span>2024-05-01 · 50</span><span>2024-06-01 · 80</span></div></div>)~");
  // A single snapshot draws no sparkline at all.
  out.clear();
  internal::sparkline(out, Sys("one", {50}));
  EXPECT_EQ(out, "");
}

// With 31 snapshots only the last 30 are plotted. The x step is 252 / 29 ≈ 8.69, so the second
// point lands at 12.7, and health 100 lies at y 4.0.
TEST(Portfolio, SparklineDrawsTheLastThirty) {
  std::vector<int> healths;
  for (int i = 0; i < 31; ++i) healths.push_back(i == 0 ? 0 : 100);
  memory::System s = Sys("s", healths);
  std::string out;
  internal::sparkline(out, s);
  // The + 8 skips the text points=" itself.
  size_t a = out.find("points=\"") + 8;
  std::string points = out.substr(a, out.find('"', a) - a);
  EXPECT_EQ(std::count(points.begin(), points.end(), ','), 30);
  EXPECT_EQ(points.rfind("4.0,4.0 12.7,4.0 ", 0), 0u) << points;  // the first snapshot (health 0) is left out
  EXPECT_NE(points.find(" 256.0,4.0"), std::string::npos);
  EXPECT_TRUE(Has(out, "<span>2024-05-02 · 100</span><span>2024-05-31 · 100</span>"));
}

// The vulnerability pill appears only on audited snapshots; a count above zero adds the vuln
// class.
TEST(Portfolio, VulnerabilityFigure) {
  memory::System plain = Sys("plain", {70}), none = Sys("none", {70}), two = Sys("two", {70});
  none.snapshots[0].audited = true;
  two.snapshots[0].audited = true;
  two.snapshots[0].vulns = 2;
  std::string page = PortfolioHTML({&none, &plain, &two});
  EXPECT_EQ(Card(page, "plain").find("ثغرة"), std::string::npos);
  EXPECT_TRUE(Has(Card(page, "none"), R"~(<span class="pill"><b>0</b> ثغرة</span><span class="pill">1 فحوصات</span>)~"));
  EXPECT_TRUE(Has(Card(page, "two"), R"~(<span class="pill vuln"><b>2</b> ثغرة</span>)~"));
}

// The name and grade are escaped, with the quote becoming &#34;. The time "<b>-05-01T" is exactly
// ten bytes, so the caption keeps all of it and escapes it too.
TEST(Portfolio, StoreTextsAreEscaped) {
  memory::System s = Sys("<script>&co", {70, 71});
  s.snapshots[1].grade = "\"A\"";
  s.snapshots[1].at = "<b>-05-01T";
  std::string page = PortfolioHTML({&s});
  EXPECT_TRUE(Has(page, R"~(<div class="nm">&lt;script&gt;&amp;co</div><div class="gr"><bdi>&#34;A&#34;</bdi> · 120 ملفًّا</div>)~"));
  EXPECT_TRUE(Has(page, "<span>&lt;b&gt;-05-01T · 71</span>"));
  EXPECT_EQ(page.find("<script>"), std::string::npos);
}

}  // namespace
}  // namespace korvo::reportgen
