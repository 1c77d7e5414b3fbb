// The last three sections of the report page: the dependency inventory with vulnerable
// versions marked, the known vulnerabilities with the upgrade plan, and the notes ledger with
// the function each note sits in.
#include <algorithm>
#include <map>
#include <tuple>

#include "audit/severity.h"
#include "base/text.h"
#include "reportgen/internal/html_page.h"

namespace korvo::reportgen::internal {

namespace {

// The inventory table shows at most this many dependencies, taken in inventory order; with 1000
// dependencies, 800 rows are written and the line below the table reports the other 200.
constexpr size_t kDepRows = 800;
// The ledger table shows at most this many notes, taken in the ledger's stored order; any order
// among them comes from the ledger, not from this file.
constexpr size_t kNoteRows = 400;

// kind is compared with a note's kind as an exact, case-sensitive string, title_ar labels the
// kind's bar, and bg and fg go into the pill's inline style as they are, either hex colours or
// variables from the stylesheet.
struct KindStyle {
  std::string_view kind, title_ar, bg, fg;
};

// The seven note kinds in page order, with their Arabic titles and pill colours.
constexpr KindStyle kKinds[] = {
    {"BUG", "أخطاء يعرفها الفريق", "#d03b3b", "#fff"},
    {"FIXME", "مُعلَّم للإصلاح", "#ec835a", "#1a0d06"},
    {"HACK", "حلول مؤقتة", "#fab219", "#231800"},
    {"TODO", "أعمال مؤجلة", "var(--acc)", "#fff"},
    {"WARNING", "تحذيرات", "#fab219", "#231800"},
    {"DEPRECATED", "مهجور", "var(--mutedbg)", "var(--ink2)"},
    {"NOTE", "ملاحظات", "var(--mutedbg)", "var(--ink2)"},
};

// Linear search over the seven entries; the fallback relies on NOTE being the last entry of
// kKinds, so reordering the table changes which pill unknown kinds get.
const KindStyle& kindStyle(std::string_view kind) {
  for (const auto& k : kKinds) {
    if (k.kind == kind) return k;
  }
  return kKinds[std::size(kKinds) - 1];  // any other kind takes the muted pill
}

// The pill background comes from audit::SeverityColour and its text is always white; only the
// severity word is escaped, and the colour string is written into the style attribute as returned.
void pill(std::string& out, std::string_view severity) {
  put(out, R"~(<span class="pill" style="background:{};color:#fff">{}</span>)~", audit::SeverityColour(severity), Esc{severity});
}

// Worst severity per ecosystem, name and version: a finding marks only the dependency of its
// own ecosystem. Views point into the report, which outlives the page build.
using DepKey = std::tuple<std::string_view, std::string_view, std::string_view>;

// Returns an empty map when no audit ran. Findings whose severity ranks 0 or below are skipped, so
// they never mark a dependency. On a repeated key, the entry is replaced only by a strictly higher
// rank, so a tie keeps the first word seen; a finding of rank 3 followed by one of rank 4 for the
// same package leaves the second's severity.
std::map<DepKey, std::string_view> worstByDependency(const report::Report& r) {
  std::map<DepKey, std::string_view> worst;
  if (!r.audit) return worst;
  for (const auto& f : r.audit->findings) {
    int rank = audit::SeverityRank(f.severity);
    if (rank <= 0) continue;
    auto [it, fresh] = worst.try_emplace(DepKey{f.ecosystem, f.package, f.version}, f.severity);
    if (!fresh && rank > audit::SeverityRank(it->second)) it->second = f.severity;
  }
  return worst;
}

}  // namespace

std::string_view sourceHost(std::string_view url) {
  if (base::StartsWith(url, "https://")) url.remove_prefix(8);
  if (base::StartsWith(url, "http://")) url.remove_prefix(7);
  url = url.substr(0, url.find('/'));
  if (base::StartsWith(url, "www.")) url.remove_prefix(4);
  return url;
}

// Without a web source, the link is osv_web followed by /vulnerability/ and the finding's id; with
// base B and id X this gives B/vulnerability/X. The prefix checks are case-sensitive.
std::string advisoryLink(const audit::Finding& f, std::string_view osv_web) {
  // Only web addresses become links: a javascript: or data: address from the service must
  // never reach an href.
  if (base::StartsWith(f.source, "https://") || base::StartsWith(f.source, "http://")) return f.source;
  std::string link(osv_web);
  link += "/vulnerability/";
  link += f.id;
  return link;
}

// With a null map, units_ stays null and inside() always answers nullopt. by_file_ is a
// permutation of group indices ordered by file, so inside() can binary-search it; the stable sort
// keeps stored order among groups of one file. by_line_ records, for each group, whether its units
// are in non-decreasing line order, which picks binary search or a full scan later.
UnitIndex::UnitIndex(const code::Map* m) {
  if (m == nullptr) return;
  units_ = &m->units;
  by_file_.resize(units_->group_count());
  for (size_t i = 0; i < by_file_.size(); ++i) by_file_[i] = i;
  auto file_less = [&](size_t a, size_t b) { return units_->group(a).file() < units_->group(b).file(); };
  // A scanned map's groups are sorted by file already.
  if (!std::is_sorted(by_file_.begin(), by_file_.end(), file_less)) {
    std::stable_sort(by_file_.begin(), by_file_.end(), file_less);
  }
  by_line_.resize(units_->group_count());
  for (size_t k = 0; k < by_line_.size(); ++k) {
    const code::Units::GroupView g = units_->group(k);
    bool sorted = true;
    // Stops at the first unit that starts before its predecessor, leaving sorted false for that
    // group.
    for (size_t i = 1; i < g.size() && sorted; ++i) sorted = g.line(i - 1) <= g.line(i);
    by_line_[k] = sorted;
  }
}

// partition_point finds the first group whose file is not less than the note's file, and the loop
// walks every group with exactly that file. Across groups, a later group wins only with a strictly
// later start line, so equal starts keep the group met first in by_file_ order.
std::optional<code::Unit> UnitIndex::inside(const notes::Note& n) const {
  if (units_ == nullptr) return std::nullopt;
  const std::string_view file = n.file;
  auto first = std::partition_point(by_file_.begin(), by_file_.end(),
                                    [&](size_t g) { return units_->group(g).file() < file; });
  // The range holds the line just after the last counted one (line + lines).
  auto holds = [&](const code::Units::GroupView& g, size_t i) {
    return g.line(i) <= n.line && static_cast<long long>(n.line) <= static_cast<long long>(g.line(i)) + g.lines(i);
  };
  // The holder that begins last; of those that begin on one line, the first in stored order.
  std::optional<code::Unit> best;
  for (auto it = first; it != by_file_.end() && units_->group(*it).file() == file; ++it) {
    const code::Units::GroupView g = units_->group(*it);
    std::optional<size_t> pick;
    if (by_line_[*it]) {
      // In line order only the units that begin at or before the note's line can hold it, and
      // the nearest holder (the first of its line) is the group's best: found from the back.
      size_t lo = 0, hi = g.size();
      while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (g.line(mid) <= n.line) {
          lo = mid + 1;
        } else {
          hi = mid;
        }
      }
      for (size_t i = lo; i-- > 0;) {
        if (pick && g.line(i) < g.line(*pick)) break;
        if (holds(g, i)) pick = i;
      }
    } else {
      for (size_t i = 0; i < g.size(); ++i) {
        // The strict greater-than keeps the first stored holder when several begin on the same
        // line, matching the sorted path.
        if (holds(g, i) && (!pick || g.line(i) > g.line(*pick))) pick = i;
      }
    }
    // The unit is copied out of the group view, so the result does not depend on the view staying
    // alive.
    if (pick && (!best || g.line(*pick) > best->line)) best = g[*pick];
  }
  return best;
}

void depsSection(Page& p, const report::Report& r) {
  p.openSection("المكتبات والاعتمادات", "Libraries & dependencies");
  std::string& out = p.out;
  const auto& deps = r.inventory.dependencies;
  out += R"~(<div class="panel">)~";

  std::vector<std::pair<std::string_view, int>> eco(r.inventory.by_ecosystem.begin(), r.inventory.by_ecosystem.end());
  // Ecosystems with the most dependencies come first; the stable sort keeps the map's own order
  // among equal counts, and eco.front() then holds the largest count, which scales every bar.
  std::stable_sort(eco.begin(), eco.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (!eco.empty()) {
    out += R"~(<h3><span data-ar>حسب نظام الحزم</span><span data-en>By ecosystem</span></h3>)~";
    for (const auto& [name, count] : eco) bar(out, name, count, eco.front().second, "");
  }

  auto worst = worstByDependency(r);
  put(out, R"~(<h3><span data-ar>القائمة الكاملة — {} مكتبة</span><span data-en>Full inventory — {} libraries</span></h3>)~",
      deps.size(), deps.size());
  // The input id and table id passed to the script's filt must match the table() id below; a
  // mismatch makes the search box do nothing.
  out += R"~(<input class="search" id="depq" onkeyup="filt('depq','deptbl')" placeholder="🔍" />)~";
  table(out, "deptbl",
        {{"المكتبة", "Library"}, {"الإصدار", "Version"}, {"النظام", "Ecosystem"}, {"النوع", "Type"}, {"المصدر", "Declared in"}});
  for (size_t i = 0; i < deps.size() && i < kDepRows; ++i) {
    const deps::Dependency& d = deps[i];
    put(out, R"~(<tr><td><code>{}</code></td><td><code>{}</code>)~", Esc{d.name}, Esc{d.version});
    // With no audit findings, the lookup is skipped for every row.
    if (!worst.empty()) {
      // The match is an exact string comparison on ecosystem, name and version, so a dependency
      // only gets a warning pill from a finding that spells all three the same way.
      auto it = worst.find(DepKey{d.ecosystem, d.name, d.version});
      if (it != worst.end()) {
        put(out, R"~( <span class="pill" style="background:{};color:#fff" title="known vulnerability">⚠ {}</span>)~",
            audit::SeverityColour(it->second), Esc{it->second});
      }
    }
    put(out, R"~(</td><td>{}</td><td>{}</td><td><code>{}</code></td></tr>)~", Esc{d.ecosystem},
        d.dev ? R"~(<span class="pill" style="background:var(--mutedbg);color:var(--ink2)">dev</span>)~"
              : R"~(<span class="pill" style="background:var(--accsoft);color:var(--acc)">prod</span>)~",
        Esc{d.manifest});
  }
  endTable(out);
  // The count here excludes the rows already shown, e.g. 1000 dependencies give 200.
  if (deps.size() > kDepRows) {
    size_t rest = deps.size() - kDepRows;
    put(out,
        R"~(<div class="more"><span data-ar>و{} مكتبة أخرى في ملف الأدلة JSON</span><span data-en>and {} more in the evidence JSON</span></div>)~",
        rest, rest);
  }
  // Closes both the panel div and the section opened by openSection.
  out += "</div></section>";
}

// The whole section is left out when no audit ran. The unreachable case and the no-findings case
// each close the panel and section before returning early.
void vulnSection(Page& p, const report::Report& r, std::string_view osv_web) {
  if (!r.audit) return;
  const audit::Result& a = *r.audit;
  p.openSection("الثغرات المعروفة", "Known vulnerabilities");
  std::string& out = p.out;
  out += R"~(<div class="panel">)~";
  if (!a.reachable) {
    out += R"~(<div style="color:var(--muted)"><span data-ar>تعذّر الوصول إلى قاعدة OSV.dev — تحقّق من الاتصال ثم أعد التشغيل بعلَم -audit.</span><span data-en>Could not reach OSV.dev — check the network and re-run with -audit.</span></div>)~";
    out += "</div></section>";
    return;
  }
  if (a.findings.empty()) {
    put(out,
        R"~(<div style="color:var(--good);font-weight:600"><span data-ar>لا ثغرات معروفة في {} مكتبة فُحصت مقابل OSV.dev.</span><span data-en>No known vulnerabilities across {} dependencies checked against OSV.dev.</span></div>)~",
        a.checked, a.checked);
    out += "</div></section>";
    return;
  }

  out += R"~(<div class="chipline">)~";
  // Chips follow the order of audit::kSeverityScale, and a finding is counted only when its
  // severity string equals a scale word exactly; a finding with any other severity gets no chip
  // but still gets a table row.
  for (const auto& level : audit::kSeverityScale) {
    long n = std::count_if(a.findings.begin(), a.findings.end(), [&](const audit::Finding& f) { return f.severity == level.word; });
    if (n == 0) continue;
    put(out, R"~(<span class="chip"><span class="pill" style="background:{};color:#fff">{}</span> <b>{}</b></span>)~", level.colour,
        level.word, n);
  }
  out += "</div>";

  out += R"~(<input class="search" id="vq" onkeyup="filt('vq','vtbl')" placeholder="🔍" />)~";
  table(out, "vtbl",
        {{"الشدّة", "Severity"},
         {"المكتبة", "Library"},
         {"الإصدار", "Version"},
         {"المُعرّف", "Advisory"},
         {"الوصف", "Summary"},
         {"الإصلاح في", "Fixed in"},
         {"المصدر", "Source"}});
  // One row per finding, with no row cap, unlike the other two tables.
  for (const auto& f : a.findings) {
    out += "<tr><td>";
    pill(out, f.severity);
    put(out, R"~(</td><td><code>{}</code></td><td><code>{}</code></td><td><code>{}</code></td><td>{}</td><td>)~", Esc{f.package},
        Esc{f.version}, Esc{f.cve.empty() ? f.id : f.cve}, Esc{f.summary});
    if (f.fixed_in.empty()) {
      out += kDash;
    } else {
      put(out, R"~(<code style="color:var(--good);border:1px solid var(--hair)">{}</code>)~", Esc{f.fixed_in});
    }
    // The view that sourceHost returns points into link, which lives until the end of this
    // iteration, past the put that reads it.
    std::string link = advisoryLink(f, osv_web);
    put(out, R"~(</td><td><a href="{}" target="_blank" rel="noopener" style="color:var(--acc)">{} ↗</a></td></tr>)~", Esc{link},
        Esc{sourceHost(link)});
  }
  endTable(out);

  // The plan table is written only when audit::UpgradePlan returns entries; its clears count is
  // written unescaped as a number.
  std::vector<audit::Upgrade> plan = audit::UpgradePlan(a);
  if (!plan.empty()) {
    put(out, R"~(<h3><span data-ar>خطّة الترقية — {} مكتبة</span><span data-en>Upgrade plan — {} packages</span></h3>)~", plan.size(),
        plan.size());
    table(out, "",
          {{"المكتبة", "Package"}, {"الحالي", "Current"}, {"رقِّ إلى", "Upgrade to"}, {"يُغلق", "Clears"}, {"الأخطر", "Worst"}});
    for (const auto& u : plan) {
      put(out,
          R"~(<tr><td><code>{}</code></td><td><code>{}</code></td><td><code style="color:var(--good);font-weight:700">{}</code></td><td>{}</td><td>)~",
          Esc{u.package}, Esc{u.current}, Esc{u.recommend}, u.clears);
      pill(out, u.worst);
      out += "</td></tr>";
    }
    endTable(out);
  }
  out += R"~(<div class="more"><span data-ar>المصدر: قاعدة OSV.dev المجّانية — أُرسلت أسماء المكتبات وإصداراتها فقط، لا الشيفرة.</span><span data-en>Source: the free OSV.dev database — only library names and versions were sent, never source code.</span></div>)~";
  out += "</div></section>";
}

// An empty ledger shows a single line and closes the section early, before any kind bars.
void notesSection(Page& p, const report::Report& r) {
  p.openSection("ملاحظات المبرمجين", "Programmer notes");
  std::string& out = p.out;
  const auto& notes = r.ledger.notes;
  out += R"~(<div class="panel">)~";
  if (notes.empty()) {
    out += R"~(<div style="color:var(--good);font-weight:600"><span data-ar>لا ملاحظات معلّقة في الشيفرة.</span><span data-en>No outstanding notes in the code.</span></div>)~";
    out += "</div></section>";
    return;
  }

  out += R"~(<h3><span data-ar>حسب النوع</span><span data-en>By kind</span></h3>)~";
  // by_kind is searched by std::string key, and a kind absent from the ledger counts as 0.
  auto count = [&](std::string_view kind) {
    auto it = r.ledger.by_kind.find(std::string(kind));
    return it == r.ledger.by_kind.end() ? 0 : it->second;
  };
  int max = 0;
  // The bar scale and the bars cover only the seven kinds in kKinds; notes of any other kind get
  // no bar, though their rows still appear with the muted pill.
  for (const auto& k : kKinds) max = std::max(max, count(k.kind));
  for (const auto& k : kKinds) {
    int n = count(k.kind);
    if (n <= 0) continue;
    // Each bar's label is the kind word, a dash, then the kind's Arabic title.
    std::string label(k.kind);
    label += " — ";
    label += k.title_ar;
    bar(out, label, n, max, "");
  }

  put(out, R"~(<h3><span data-ar>السجل — {} ملاحظة</span><span data-en>The ledger — {} notes</span></h3>)~", notes.size(), notes.size());
  out += R"~(<input class="search" id="noteq" onkeyup="filt('noteq','notetbl')" placeholder="🔍" />)~";
  table(out, "notetbl", {{"النوع", "Kind"}, {"الملاحظة", "Note"}, {"داخل", "Inside"}, {"الموقع", "Location"}});
  // The index is built once for the whole table. With no code map, every Inside cell shows a dash.
  UnitIndex units(r.code ? &*r.code : nullptr);
  for (size_t i = 0; i < notes.size() && i < kNoteRows; ++i) {
    const notes::Note& n = notes[i];
    const KindStyle& ks = kindStyle(n.kind);
    put(out, R"~(<tr><td><span class="pill" style="background:{};color:{}">{}</span></td><td>{}</td><td>)~", ks.bg, ks.fg, Esc{n.kind},
        Esc{n.text});
    const std::optional<code::Unit> u = units.inside(n);
    // A unit that holds the note but has an empty name also shows a dash.
    if (!u || u->name.empty()) {
      out += kDash;
    } else {
      put(out, R"~(<code>{}()</code>)~", Esc{u->name});
    }
    put(out, R"~(</td><td><code>{}:{}</code></td></tr>)~", Esc{n.file}, n.line);
  }
  endTable(out);
  // The text of this line states the top kNoteRows and the remainder, e.g. 450 notes give 400 and
  // 50.
  if (notes.size() > kNoteRows) {
    size_t rest = notes.size() - kNoteRows;
    put(out,
        R"~(<div class="more"><span data-ar>تُعرض أهم {} (الأخطاء أولًا) — و{} أخرى في ملف الأدلة JSON</span><span data-en>showing the top {} (bugs first) — {} more in the evidence JSON</span></div>)~",
        kNoteRows, rest, kNoteRows, rest);
  }
  out += "</div></section>";
}

}  // namespace korvo::reportgen::internal
