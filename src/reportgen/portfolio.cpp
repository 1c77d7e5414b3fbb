// The portfolio page of the watched systems. It reads only the memory's records, so this
// library needs nothing of the memory's code.
#include "reportgen/portfolio.h"

#include <algorithm>

#include "reportgen/internal/html_page.h"
#include "reportgen/internal/portfolio_page.h"

namespace korvo::reportgen {

namespace internal {

// Thresholds are checked from the top, so each score takes the first band it reaches: 80 and 79
// fall in different bands, 55 is the lowest amber score and 54 is red.
std::string_view healthColour(int health) {
  if (health >= 80) return "#1e7f5c";
  if (health >= 70) return "#2a78d6";
  if (health >= 55) return "#b97e10";
  return "#d03b3b";
}

void sparkline(std::string& out, const memory::System& s) {
  size_t total = s.snapshots.size();
  // With fewer than two snapshots n - 1 would be zero or wrap around in x below.
  if (total < 2) return;
  // Keeps the newest 30: with 45 snapshots first is 15 and n is 30; with 12, first is 0 and n is
  // 12.
  size_t first = total > 30 ? total - 30 : 0;
  size_t n = total - first;
  const memory::Snapshot& last = s.snapshots.back();
  std::string_view colour = healthColour(last.health);
  // x spreads the n points evenly from 4 to 256 (index 0 gives 4, index n - 1 gives 256); y maps
  // health 100 to 4, 50 to 20 and 0 to 36, leaving a 4-unit margin inside the 40-high box.
  auto x = [&](size_t i) { return static_cast<double>(i) * 252 / static_cast<double>(n - 1) + 4; };
  auto y = [](int health) { return (1 - static_cast<double>(health) / 100) * 32 + 4; };

  out += R"~(<div class="spark"><svg viewBox="0 0 260 40" preserveAspectRatio="none" role="img" aria-label="health trend">)~";
  // The solid line lies at y 36, the level of health 0, and the dashed one at y 20, the level of
  // health 50, per the y mapping.
  put(out, R"~(<line x1="{:f}" y1="{:f}" x2="{:f}" y2="{:f}" stroke="var(--hair)" stroke-width="1"/>)~", 4.0, 36.0, 256.0, 36.0);
  put(out, R"~(<line x1="{:f}" y1="{:f}" x2="{:f}" y2="{:f}" stroke="var(--hair)" stroke-width="1" stroke-dasharray="3 3"/>)~", 4.0,
      20.0, 256.0, 20.0);
  std::string points;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) points += ' ';
    put(points, "{:.1f},{:.1f}", x(i), y(s.snapshots[first + i].health));
  }
  put(out,
      R"~(<polyline points="{}" fill="none" stroke="{}" stroke-width="2" stroke-linejoin="round" stroke-linecap="round"/>)~",
      points, colour);
  put(out, R"~(<circle cx="{:.1f}" cy="{:.1f}" r="3.4" fill="{}" stroke="var(--surf)" stroke-width="1.5"/>)~", x(n - 1),
      y(last.health), colour);
  out += "</svg>";
  const memory::Snapshot& from = s.snapshots[first];
  // The caption shows the first ten characters of each snapshot's time text, escaped; a shorter
  // text is shown whole.
  auto date = [](const memory::Snapshot& snap) { return Esc{std::string_view(snap.at).substr(0, 10)}; };
  put(out, R"~(<div class="sparkcap"><span>{} · {}</span><span>{} · {}</span></div>)~", date(from), from.health, date(last),
      last.health);
  out += "</div>";
}

}  // namespace internal

namespace {

using internal::Esc;
using internal::put;

// Reads back(), so it needs at least one snapshot; PortfolioHTML calls it only for non-empty
// histories.
void card(std::string& out, const memory::System& s) {
  const memory::Snapshot& last = s.snapshots.back();
  std::string_view colour = internal::healthColour(last.health);
  out += R"~(<div class="card"><div class="cardtop">)~";
  // Radius 26 gives a circumference of about 163.4, so the offset leaves a drawn arc equal to the
  // health's share: 100 gives offset 0, a full ring, and 75 gives about 40.85, three quarters.
  put(out,
      R"~(<div class="ring"><svg width="60" height="60" viewBox="0 0 60 60"><circle cx="30" cy="30" r="26" fill="none" stroke="var(--hair)" stroke-width="7"/><circle cx="30" cy="30" r="26" fill="none" stroke="{}" stroke-width="7" stroke-linecap="round" stroke-dasharray="163.4" stroke-dashoffset="{:.1f}"/></svg><b style="color:{}">{}</b></div>)~",
      colour, 163.4 - last.health * 163.4 / 100, colour, last.health);
  // The grade is a Latin letter: isolated, so that the file count stays beside its word instead
  // of being drawn to the letter's side of the line.
  put(out, R"~(<div><div class="nm">{}</div><div class="gr"><bdi>{}</bdi> · {} ملفًّا</div></div>)~", Esc{s.name},
      Esc{last.grade}, last.files);
  // Compares only the last two snapshots: 70 then 74 writes "▲ +4", 74 then 70 writes "▼ -4" since
  // the negative number brings its own sign; an unchanged score or a single snapshot writes no
  // trend.
  if (s.snapshots.size() >= 2) {
    int d = last.health - s.snapshots[s.snapshots.size() - 2].health;
    if (d > 0) put(out, R"~(<div class="trend" style="color:{}">{}{}</div>)~", "var(--good)", "▲ +", d);
    if (d < 0) put(out, R"~(<div class="trend" style="color:{}">{}{}</div>)~", "var(--bad)", "▼ ", d);
  }
  out += "</div>";
  internal::sparkline(out, s);
  out += R"~(<div class="stats">)~";
  put(out,
      R"~(<span class="pill"><b>{}</b> نقطة API</span><span class="pill"><b>{}</b> مكتبة</span><span class="pill"><b>{}</b> ملاحظة</span>)~",
      last.endpoints, last.deps, last.notes);
  // An unaudited scan gets no vulnerability pill at all rather than a zero; an audited count above
  // zero takes the red vuln style.
  if (last.audited) {
    put(out, R"~(<span class="{}"><b>{}</b> ثغرة</span>)~", last.vulns > 0 ? "pill vuln" : "pill", last.vulns);
  }
  // Counts every stored snapshot, not only the 30 the sparkline plots.
  put(out, R"~(<span class="pill">{} فحوصات</span>)~", s.snapshots.size());
  out += "</div></div>";
}

}  // namespace

std::string PortfolioHTML(const std::vector<const memory::System*>& systems) {
  std::string out;
  out += "<!DOCTYPE html><html lang=\"ar\" dir=\"rtl\"><head><meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><title>korvo — portfolio</title>";
  out += R"~(<link rel="preconnect" href="https://fonts.googleapis.com"><link rel="preconnect" href="https://fonts.gstatic.com" crossorigin>)~"
         R"~(<link rel="stylesheet" href="https://fonts.googleapis.com/css2?family=Inter+Tight:wght@500;700;850&family=Inter:wght@400;500;600;700&family=IBM+Plex+Sans+Arabic:wght@400;500;700&display=swap">)~";
  out += "<style>";
  out += internal::kPortfolioStyle;
  out += "</style></head><body>";
  out += R"~(<div class="wrap"><div class="top"><span class="wm">korvo · كورفو · <i>المحفظة</i></span>)~"
         R"~(<button class="tog" type="button" aria-label="الوضع الداكن" onclick="document.documentElement.classList.toggle('dark')">◐</button></div>)~";
  out += "<h1>محفظة الأنظمة</h1>";
  // The count is the size of the list as passed, so null entries and systems without snapshots are
  // counted even though they get no card.
  put(out, R"~(<div class="sub">{} نظامًا مُراقَبًا · كل بطاقة تعرض آخر فحص والاتجاه منذ الفحص السابق</div>)~", systems.size());
  if (systems.empty()) {
    out += R"~(<div class="empty">لا أنظمة مُراقَبة بعد. أضِف نظامًا بـ <code>korvo watch &lt;مجلّد&gt;</code></div></div></body></html>)~";
    return out;
  }
  out += R"~(<div class="grid">)~";
  for (const memory::System* s : systems) {
    // Null pointers and systems with no snapshots are skipped, which card relies on; the rest keep
    // the order given.
    if (s != nullptr && !s->snapshots.empty()) card(out, *s);
  }
  out += "</div>";
  out += R"~(<div class="foot">أُنشئ محليًّا بواسطة كورفو — الذاكرة والفحوصات كلها على جهازك. حدّث بـ <code>korvo run</code>.</div>)~";
  out += "</div></body></html>";
  return out;
}

}  // namespace korvo::reportgen
