// The report page: frame, header with KPI tiles, and the overview sections. The widgets live
// in html_widgets.cpp, the inventory, vulnerability and notes sections in html_lists.cpp and
// the stylesheet and script in html_style.cpp.
#include "reportgen/html.h"

#include <algorithm>

#include "code/code.h"
#include "reportgen/internal/html_page.h"

namespace korvo::reportgen {

namespace internal {

// Escaping is done by Esc's formatter, writing straight onto the end of out without a temporary
// string.
void appendEscaped(std::string& out, std::string_view s) {
  fmt::format_to(std::back_inserter(out), "{}", Esc{s});
}

// The 16 extra bytes leave room for a few entity expansions before the string must grow.
std::string escape(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  appendEscaped(out, s);
  return out;
}

// The counter is raised before formatting, so the first section shows "01"; {:02d} pads 3 to "03"
// and leaves 12 as "12". The section element stays open; callers close it with "</section>".
void Page::openSection(std::string_view ar, std::string_view en) {
  ++sections;
  put(out,
      R"~(<section class="sec"><div class="sechead"><span class="secnum">{:02d}</span><h2><span data-ar>{}</span><span data-en>{}</span></h2><span class="secline"></span></div>)~",
      sections, ar, en);
}

// Maps value onto 4–100%: the 4% floor keeps a zero bar visible. Example: value 30, max 60 gives
// 30*96/60 = 48, plus 4 = 52; value equal to max gives 100. The long long product keeps value*96
// from overflowing int.
int barWidth(int value, int max) {
  if (max < 1) return 4;
  return static_cast<int>(static_cast<long long>(value) * 96 / max) + 4;
}

// Label and suffix are escaped; the value is an integer and needs none.
void bar(std::string& out, std::string_view label, int value, int max, std::string_view suffix) {
  put(out,
      R"~(<div class="brow"><span class="blbl">{}</span><span class="btrack"><span class="bfill" style="width:{}%"></span></span><span class="bval">{}{}</span></div>)~",
      Esc{label}, barWidth(value, max), value, Esc{suffix});
}

// An empty id omits the attribute. The tbody is left open for the caller's rows, and endTable
// closes it with the table and wrapper.
void table(std::string& out, std::string_view id,
           std::initializer_list<std::pair<std::string_view, std::string_view>> heads) {
  if (id.empty()) {
    out += R"~(<div class="tw"><table><thead><tr>)~";
  } else {
    put(out, R"~(<div class="tw"><table id="{}"><thead><tr>)~", id);
  }
  for (const auto& [ar, en] : heads) put(out, R"~(<th><span data-ar>{}</span><span data-en>{}</span></th>)~", ar, en);
  out += "</tr></thead><tbody>";
}

void endTable(std::string& out) { out += "</tbody></table></div>"; }

}  // namespace internal

namespace {

using internal::Esc;
using internal::put;

// key is matched against each Evidence's aspect; en and ar are the section headings.
struct AspectTitle {
  std::string_view key, en, ar;
};

// Listed in page order.
constexpr AspectTitle kAspects[] = {
    {"entrypoint", "Entry points", "نقاط الدخول"},
    {"database", "Data layer", "طبقة البيانات"},
    {"auth", "Authentication & security", "المصادقة والأمان"},
    {"jobs", "Background jobs & messaging", "المهام الخلفية والرسائل"},
    {"integration", "External integrations", "التكاملات الخارجية"},
    {"config", "Configuration", "الإعداد"},
};

// The buttons call tog() and togTheme(), which come from kScript; footer appends that script at
// the end of the body, and the handlers only run on a click after the page is parsed.
void head(std::string& out, const report::Report& r) {
  out += "<!DOCTYPE html><html lang=\"ar\" dir=\"rtl\"><head><meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><title>";
  internal::appendEscaped(out, r.target);
  out += " — korvo</title>";
  out += R"~(<link rel="preconnect" href="https://fonts.googleapis.com"><link rel="preconnect" href="https://fonts.gstatic.com" crossorigin>)~"
         R"~(<link rel="stylesheet" href="https://fonts.googleapis.com/css2?family=Inter+Tight:wght@500;700;850&family=Inter:wght@400;500;600;700&family=IBM+Plex+Sans+Arabic:wght@400;500;700&display=swap">)~";
  out += "<style>";
  out += internal::kStyle;
  out += "</style></head><body>";
  out += "<div class=\"wrap\"><div class=\"top\"><span class=\"dot\"></span><span class=\"wm dEN\">korvo <i>· كورفو</i></span>\n"
         "<div class=\"ctl\"><span class=\"btn\" onclick=\"togTheme()\">◐ <span data-ar>داكن</span><span data-en>Dark</span></span>\n"
         "<span class=\"btn\" onclick=\"tog()\">🌐 <span data-ar>English</span><span data-en>عربي</span></span></div></div>";
}

// n is printed as a number; the labels are written unescaped, so only literal text is passed.
void kpi(std::string& out, int n, std::string_view ar, std::string_view en) {
  put(out, R"~(<div class="kpi"><div class="n">{}</div><div class="l"><span data-ar>{}</span><span data-en>{}</span></div></div>)~",
      n, ar, en);
}

void header(std::string& out, const report::Report& r) {
  out += R"~(<header class="hero">)~";
  out += R"~(<div class="kick"><span data-ar>تقرير استقصاء النظام</span><span data-en>System Intelligence Report</span></div>)~";
  put(out, R"~(<h1 class="dEN">{}</h1>)~", Esc{r.target});
  put(out,
      R"~(<div class="heroline"><span data-ar>أُنشئ محليًّا بواسطة كورفو</span><span data-en>Generated locally by korvo</span><span class="sep">·</span><b class="dEN">{}</b><span class="sep">·</span><span data-ar>كل معلومة مدعومة بدليل <b>ملف:سطر</b></span><span data-en>every claim carries <b>file:line</b> evidence</span></div>)~",
      Esc{r.generated_at});

  // Only dependencies not marked dev count as production libraries.
  int prod = 0;
  for (const auto& d : r.inventory.dependencies) prod += d.dev ? 0 : 1;
  out += R"~(<div class="band">)~";
  kpi(out, r.profile.file_count, "ملف", "Files");
  kpi(out, static_cast<int>(r.profile.languages.size()), "لغة برمجة", "Languages");
  kpi(out, prod, "مكتبة إنتاجية", "Prod libraries");
  kpi(out, static_cast<int>(r.architecture.endpoints.size()), "نقطة API", "API endpoints");
  kpi(out, static_cast<int>(r.ledger.notes.size()), "ملاحظة مبرمج", "Developer notes");
  if (r.code) kpi(out, r.code->funcs, "دالّة", "Functions");
  // The vulnerability tile appears only when an audit result exists and reached its source; any
  // finding turns the number red.
  if (r.audit && r.audit->reachable) {
    int n = static_cast<int>(r.audit->findings.size());
    put(out,
        R"~(<div class="kpi"><div class="n" style="color:{}">{}</div><div class="l"><span data-ar>ثغرة معروفة</span><span data-en>Known vulns</span></div></div>)~",
        n > 0 ? "#d03b3b" : "var(--good)", n);
  }
  out += "</div>";
  // The health band is drawn only when a health result exists.
  if (r.health) internal::healthBand(out, *r.health);
  out += "</header>";
}

// Returns before openSection when both summaries are empty, so no section number is used and the
// following sections stay numbered without a gap.
void summarySection(internal::Page& p, const report::Report& r) {
  const report::Narrative& n = r.narrative;
  if (n.summary_ar.empty() && n.summary_en.empty()) return;
  p.openSection("الخلاصة التنفيذية", "Executive summary");
  std::string& out = p.out;
  out += R"~(<div class="panel">)~";
  if (!n.summary_ar.empty()) put(out, R"~(<p class="narr" data-ar>{}</p>)~", Esc{n.summary_ar});
  if (!n.summary_en.empty()) put(out, R"~(<p class="narr" data-en>{}</p>)~", Esc{n.summary_en});
  if (!n.model.empty()) {
    put(out,
        R"~(<div class="byline"><span data-ar>صيغت بواسطة نموذج محلي ({}) — الحقائق كلها من المحرك الحتمي</span><span data-en>Narrated by a local model ({}) — every fact comes from the deterministic engine</span></div>)~",
        Esc{n.model}, Esc{n.model});
  }
  out += "</div></section>";
}

// Writes nothing for an empty list; otherwise joins the escaped items with " · " inside one chip.
void joinedChip(std::string& out, const std::vector<std::string>& items, std::string_view ar, std::string_view en) {
  if (items.empty()) return;
  put(out, R"~(<span class="chip"><span data-ar>{}</span><span data-en>{}</span> <b>)~", ar, en);
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += " · ";
    internal::appendEscaped(out, items[i]);
  }
  out += "</b></span>";
}

void whatSection(internal::Page& p, const report::Report& r) {
  p.openSection("ما هو هذا النظام", "What this system is");
  std::string& out = p.out;
  const profile::Profile& pr = r.profile;
  out += R"~(<div class="panel"><div class="chipline">)~";
  joinedChip(out, pr.frameworks, "الأطر:", "Frameworks:");
  joinedChip(out, pr.build_tools, "أدوات البناء:", "Build:");
  put(out,
      R"~(<span class="chip"><span data-ar>اختبارات: <b>{}</b></span><span data-en>Tests: <b>{}</b></span></span><span class="chip">CI: <b><span data-ar>{}</span><span data-en>{}</span></b></span>)~",
      pr.has_tests ? "نعم" : "لا", pr.has_tests ? "yes" : "no", pr.has_ci ? "نعم" : "لا", pr.has_ci ? "yes" : "no");
  out += "</div>";
  out += R"~(<h3><span data-ar>توزيع اللغات (بعدد الملفات)</span><span data-en>Language distribution (by file count)</span></h3>)~";

  // Example: counts {cpp:40, h:40, py:10} sort to cpp, h, py; with max 40 the bars are 100%, 100%
  // and 10*96/40+4 = 28%.
  std::vector<std::pair<std::string_view, int>> langs(pr.languages.begin(), pr.languages.end());
  // The map iterates by name, so a stable sort by count keeps equal counts in name order.
  std::stable_sort(langs.begin(), langs.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  int max = langs.empty() ? 0 : langs.front().second;
  for (const auto& [name, count] : langs) internal::bar(out, name, count, max, "");
  out += "</div></section>";
}

void architectureSection(internal::Page& p, const report::Report& r) {
  p.openSection("المعمارية والمنطق", "Architecture & logic");
  std::string& out = p.out;
  internal::ByAspect by_aspect;
  // Pointers into r.architecture.evidence, grouped by aspect while keeping evidence order within
  // each group.
  for (const auto& e : r.architecture.evidence) by_aspect[e.aspect].push_back(&e);

  out += R"~(<div class="panel"><h3><span data-ar>خريطة النظام</span><span data-en>System map</span></h3>)~";
  // The map receives every group, including aspects that kAspects does not list.
  internal::systemMap(out, r, by_aspect);
  out += "</div>";

  out += R"~(<div class="panel">)~";
  // Panel order follows kAspects; groups whose aspect is not listed there, and empty ones, are
  // left out of this panel.
  for (const auto& a : kAspects) {
    auto it = by_aspect.find(a.key);
    if (it == by_aspect.end() || it->second.empty()) continue;
    put(out, R"~(<h3><span data-ar>{}</span><span data-en>{}</span></h3>)~", a.ar, a.en);
    for (const logic::Evidence* e : it->second) {
      put(out, R"~(<div class="ev"><span class="lbl">{}</span><span class="src"><code>{}:{}</code></span></div>)~",
          Esc{e->label}, Esc{e->file}, e->line);
    }
  }
  out += "</div>";
  // The API panel is added only when there are endpoints.
  if (!r.architecture.endpoints.empty()) internal::apiPanel(out, r);
  out += "</section>";
}

// 120 or more lines is red, 60 to 119 amber, anything shorter the secondary ink colour, matching
// the thresholds stated under the table.
std::string_view lengthColour(int lines) {
  if (lines >= 120) return "#d03b3b";
  if (lines >= 60) return "#b97e10";
  return "var(--ink2)";
}

void codeSection(internal::Page& p, const report::Report& r) {
  // Skipped entirely, with no section number used, when there is no code map or it counts no
  // functions and no classes.
  if (!r.code || r.code->funcs + r.code->classes <= 0) return;
  const code::Map& m = *r.code;
  p.openSection("خريطة الشيفرة — الدوال والأصناف", "Code map — functions & classes");
  std::string& out = p.out;
  out += R"~(<div class="panel"><div class="chipline">)~";
  put(out, R"~(<span class="chip"><span data-ar>الدوال:</span><span data-en>Functions:</span> <b>{}</b></span>)~", m.funcs);
  put(out, R"~(<span class="chip"><span data-ar>الأصناف:</span><span data-en>Classes:</span> <b>{}</b></span>)~", m.classes);
  put(out,
      R"~(<span class="chip"><span data-ar>متوسط طول الدالّة:</span><span data-en>Avg function length:</span> <b>{}</b> <span data-ar>سطرًا</span><span data-en>lines</span></span>)~",
      m.avg_len);
  put(out, R"~(<span class="chip"><span data-ar>ملفات فيها وحدات:</span><span data-en>Files with units:</span> <b>{}</b></span>)~",
      m.files_with_units);
  out += "</div>";

  std::vector<code::Unit> longest = code::Longest(m, 12);
  if (!longest.empty()) {
    out += R"~(<h3><span data-ar>أطول الدوال — مرشّحة لإعادة الهيكلة</span><span data-en>Longest functions — refactoring candidates</span></h3>)~";
    internal::table(out, "", {{"الدالّة", "Function"}, {"الطول", "Length"}, {"الموقع", "Location"}});
    // Bars scale against the first unit's length, so that unit's bar is 100% and the others are
    // proportional to it.
    int top = longest.front().lines;
    for (const auto& u : longest) {
      std::string_view c = lengthColour(u.lines);
      put(out,
          R"~(<tr><td><code>{}()</code></td><td><div style="display:flex;align-items:center;gap:10px"><span style="font-weight:700;color:{};min-width:34px">{}</span><span class="btrack" style="max-width:140px"><span class="bfill" style="width:{}%;background:{}"></span></span></div></td><td><code>{}:{}</code></td></tr>)~",
          Esc{u.name}, c, u.lines, internal::barWidth(u.lines, top), c, Esc{u.file}, u.line);
    }
    internal::endTable(out);
    out += R"~(<div class="more"><span data-ar>الطول تقديريّ (حتى الوحدة التالية) — دالّة فوق 60 سطرًا تستحق نظرة، وفوق 120 تحتاج تفكيكًا.</span><span data-en>Length is approximate (to the next unit) — 60+ lines deserves a look; 120+ needs splitting.</span></div>)~";
  }
  out += "</div></section>";
}

void footer(std::string& out, const report::Report& r) {
  put(out,
      R"~(<div class="foot"><span class="fbrand dEN">korvo · كورفو</span><span class="dEN">{}</span><span class="fnote"><span data-ar>أُنشئ محليًّا — الشيفرة لم تغادر الجهاز. كل بند قابل للتحقق عند ملف:سطر.</span><span data-en>Generated locally — the code never left the machine. Every item is checkable at its file:line.</span></span></div>)~",
      Esc{r.generated_at});
  // The script comes last, after all the markup its functions act on.
  out += "<script>";
  out += internal::kScript;
  out += "</script></div></body></html>";
}

}  // namespace

std::string HTML(const report::Report& r, std::string_view osv_web) {
  while (!osv_web.empty() && osv_web.back() == '/') osv_web.remove_suffix(1);
  internal::Page p;
  // The capped lists keep the page to a few hundred KiB; reserve enough for the frame and
  // the style so the common case never reallocates.
  p.out.reserve(256 * 1024);
  // The call order fixes the page order and the section numbers; sections that skip themselves
  // leave the numbering contiguous.
  head(p.out, r);
  header(p.out, r);
  summarySection(p, r);
  whatSection(p, r);
  architectureSection(p, r);
  codeSection(p, r);
  internal::depsSection(p, r);
  internal::vulnSection(p, r, osv_web);
  internal::notesSection(p, r);
  footer(p.out, r);
  // Moving the buffer out returns the page without copying it.
  return std::move(p.out);
}

}  // namespace korvo::reportgen
