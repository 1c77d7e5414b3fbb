// The comparison of two reports and its page. The stylesheet lives in compare_style.cpp.
#include "reportgen/compare.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "reportgen/internal/compare_page.h"
#include "reportgen/internal/html_page.h"

namespace korvo::reportgen {

namespace {

using internal::Esc;
using internal::put;

// A name declared several times keeps its last declaration.
std::map<std::string, const deps::Dependency*> byName(const deps::Inventory& inv) {
  // Pointers aim into inv.dependencies, so the map is only usable while that inventory lives
  // unchanged; assigning by name means a later entry with the same name replaces an earlier one.
  std::map<std::string, const deps::Dependency*> m;
  for (const auto& d : inv.dependencies) m[d.name] = &d;
  return m;
}

// Notes are the same note when kind, file and text agree; identical ones collapse into the last.
using NoteKey = std::tuple<std::string_view, std::string_view, std::string_view>;
// The key's string_views borrow the strings of the ledger's notes, so the ledger must outlive the
// map; a later note with an equal key overwrites the earlier pointer.
std::map<NoteKey, const notes::Note*> byKey(const notes::Ledger& l) {
  std::map<NoteKey, const notes::Note*> m;
  for (const auto& n : l.notes) m[NoteKey(n.kind, n.file, n.text)] = &n;
  return m;
}

// Copies each note of in whose key is absent from not_in; the map is walked in key order (kind,
// file, text), so that order survives among notes sharing file and line.
std::vector<notes::Note> onlyIn(const std::map<NoteKey, const notes::Note*>& in,
                                const std::map<NoteKey, const notes::Note*>& not_in) {
  std::vector<notes::Note> out;
  for (const auto& [key, n] : in) {
    if (!not_in.contains(key)) out.push_back(*n);
  }
  // By file; within a file by line, so the page reads top to bottom.
  std::stable_sort(out.begin(), out.end(), [](const notes::Note& a, const notes::Note& b) {
    // Example: a.cpp:10 and a.cpp:3 sort as a.cpp:3 first, and any b.cpp note follows both, since
    // file is compared before line.
    return std::tie(a.file, a.line) < std::tie(b.file, b.line);
  });
  return out;
}

// The set removes duplicate labels and keeps them sorted, which std::set_difference in Compare
// requires of both inputs.
std::set<std::string> labels(const logic::Architecture& a) {
  std::set<std::string> s;
  for (const auto& e : a.endpoints) s.insert(e.label);
  return s;
}

// Opens the section div but leaves it open; every caller must append its rows and then "</div>".
void section(std::string& out, std::string_view ar, std::string_view en) {
  put(out, R"~(<div class="sec"><h2><span data-ar>{}</span><span data-en>{}</span></h2>)~", ar, en);
}

}  // namespace

// Each list is filled independently from one part of the two reports; neither report is modified.
Comparison Compare(const report::Report& old_r, const report::Report& new_r) {
  Comparison c;
  c.target = new_r.target;
  c.old_label = old_r.target;
  c.new_label = new_r.target;
  c.generated_at = new_r.generated_at;

  std::set<std::string> old_eps = labels(old_r.architecture), new_eps = labels(new_r.architecture);
  // Example: old {GET /a, GET /b}, new {GET /b, POST /c} gives added [POST /c] and removed [GET
  // /a], both ascending.
  std::set_difference(new_eps.begin(), new_eps.end(), old_eps.begin(), old_eps.end(),
                      std::back_inserter(c.endpoints_added));
  std::set_difference(old_eps.begin(), old_eps.end(), new_eps.begin(), new_eps.end(),
                      std::back_inserter(c.endpoints_removed));

  auto old_deps = byName(old_r.inventory), new_deps = byName(new_r.inventory);
  // Walking the name-ordered map keeps deps_added and deps_changed ascending by name. Versions are
  // compared as text, so "1.0" against "1.0.0" counts as changed, and an ecosystem change alone
  // does not.
  for (const auto& [name, d] : new_deps) {
    auto it = old_deps.find(name);
    if (it == old_deps.end()) {
      c.deps_added.push_back(Dep{d->name, d->version, d->ecosystem});
    } else if (it->second->version != d->version) {
      c.deps_changed.push_back(DepChange{d->name, d->ecosystem, it->second->version, d->version});
    }
  }
  // A second pass over the old map finds the names the new report dropped, also in name order.
  for (const auto& [name, d] : old_deps) {
    if (!new_deps.contains(name)) c.deps_removed.push_back(Dep{d->name, d->version, d->ecosystem});
  }

  // Because the line is not in the key, a note that only moved keeps the same key and lands in
  // neither list.
  auto old_notes = byKey(old_r.ledger), new_notes = byKey(new_r.ledger);
  c.notes_added = onlyIn(new_notes, old_notes);
  c.notes_resolved = onlyIn(old_notes, new_notes);

  // A missing health result counts as 0, so going from none to a score of 70 shows as +70.
  c.health_old = old_r.health ? old_r.health->overall : 0;
  c.health_new = new_r.health ? new_r.health->overall : 0;
  return c;
}

// Sections are appended in a fixed order: frame, score header, endpoints, dependencies, notes.
std::string CompareHTML(const Comparison& c) {
  std::string out;
  out.reserve(8192);
  out += "<!DOCTYPE html><html lang=\"ar\" dir=\"rtl\"><head><meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><title>korvo diff — ";
  internal::appendEscaped(out, c.target);
  out += "</title>";
  out += R"~(<link rel="stylesheet" href="https://fonts.googleapis.com/css2?family=Inter+Tight:wght@700;850&family=Inter:wght@400;600;700&family=IBM+Plex+Sans+Arabic:wght@400;600;700&display=swap">)~";
  out += "<style>";
  out += internal::kCompareStyle;
  out += "</style></head><body><div class=\"wrap\">";

  // The buttons toggle the dark and en classes on the html element; the en handler also flips dir
  // and lang, and the stylesheet hides the data-ar or data-en spans to match.
  out += R"~(<div class="top"><span class="wm">korvo · كورفو · <span data-ar>مقارنة</span><span data-en>diff</span></span>)~"
         R"~(<span class="ctl"><button class="btn" type="button" title="داكن / Dark" aria-label="داكن / Dark" onclick="document.documentElement.classList.toggle('dark')">◐</button>)~"
         R"~(<button class="btn" type="button" title="English / عربي" aria-label="English / عربي" onclick="var h=document.documentElement,en=h.classList.toggle('en');h.dir=en?'ltr':'rtl';h.lang=en?'en':'ar'">🌐</button></span></div>)~";

  // generated_at is passed twice because the Arabic and English spans each consume their own
  // placeholder.
  put(out,
      R"~(<h1>{}</h1><div class="sub"><span data-ar>مقارنة إصدارين — {}</span><span data-en>Version comparison — {}</span></div>)~",
      Esc{c.target}, Esc{c.generated_at}, Esc{c.generated_at});

  out += R"~(<div class="hd">)~";
  put(out,
      R"~(<div><div class="sub" style="margin:0"><span data-ar>درجة الصحّة</span><span data-en>Health score</span></div><div class="big">{} → {}</div></div>)~",
      c.health_old, c.health_new);
  // Example: 62 → 70 gives d = 8, printed "+8" in the add colour; a negative d already formats
  // with its minus sign, and 0 prints "0" muted.
  const int d = c.health_new - c.health_old;
  put(out, R"~(<div class="delta" style="color:{}">{}{}</div>)~",
      d > 0 ? "var(--add)" : d < 0 ? "var(--rem)" : "var(--muted)", d > 0 ? "+" : "", d);
  // Counted once here; reused by the summary line and by each section's empty-state check.
  const size_t ea = c.endpoints_added.size(), er = c.endpoints_removed.size(), da = c.deps_added.size(),
               dr = c.deps_removed.size(), dc = c.deps_changed.size(), na = c.notes_added.size(),
               nr = c.notes_resolved.size();
  // Fourteen arguments: the Arabic span and the English span each take the same seven counts in
  // the same order.
  put(out,
      R"~(<div class="sub" style="margin:0"><span data-ar>+{}/−{} نقطة · +{}/−{}/~{} مكتبة · +{}/−{} ملاحظة</span><span data-en>{}/{} endpoints · {}/{}/{} deps · {}/{} notes</span></div>)~",
      ea, er, da, dr, dc, na, nr, ea, er, da, dr, dc, na, nr);
  out += "</div>";

  section(out, "تغيّر واجهات API", "API changes");
  for (const auto& l : c.endpoints_added) {
    put(out, R"~(<div class="row"><span class="tag add">NEW</span><code>{}</code></div>)~", Esc{l});
  }
  for (const auto& l : c.endpoints_removed) {
    put(out, R"~(<div class="row"><span class="tag rem">GONE</span><code>{}</code></div>)~", Esc{l});
  }
  // The empty message appears only when both endpoint lists are empty.
  if (ea + er == 0) {
    out += R"~(<div class="empty"><span data-ar>لا تغيير في نقاط API.</span><span data-en>No endpoint changes.</span></div>)~";
  }
  // Closes the div opened by section().
  out += "</div>";

  section(out, "تغيّر المكتبات", "Dependency changes");
  // Changed rows come first, then added, then removed.
  for (const auto& x : c.deps_changed) {
    put(out,
        R"~(<div class="row"><span class="tag chg">CHANGED</span><code>{}</code> <span><code>{}</code> → <code>{}</code></span></div>)~",
        Esc{x.name}, Esc{x.old_ver}, Esc{x.new_ver});
  }
  for (const auto& x : c.deps_added) {
    put(out, R"~(<div class="row"><span class="tag add">ADDED</span><code>{}</code> <code>{}</code></div>)~",
        Esc{x.name}, Esc{x.version});
  }
  for (const auto& x : c.deps_removed) {
    put(out, R"~(<div class="row"><span class="tag rem">REMOVED</span><code>{}</code></div>)~", Esc{x.name});
  }
  if (da + dr + dc == 0) {
    out += R"~(<div class="empty"><span data-ar>لا تغيير في المكتبات.</span><span data-en>No dependency changes.</span></div>)~";
  }
  out += "</div>";

  section(out, "تغيّر ملاحظات المبرمجين", "Programmer-note changes");
  for (const auto& n : c.notes_added) {
    put(out, R"~(<div class="row"><span class="tag add">NEW</span><span>{} — {} <code>{}:{}</code></span></div>)~",
        Esc{n.kind}, Esc{n.text}, Esc{n.file}, n.line);
  }
  // Resolved rows show only the file; added rows also carry the line.
  for (const auto& n : c.notes_resolved) {
    put(out, R"~(<div class="row"><span class="tag rem">RESOLVED</span><span>{} — {} <code>{}</code></span></div>)~",
        Esc{n.kind}, Esc{n.text}, Esc{n.file});
  }
  if (na + nr == 0) {
    out += R"~(<div class="empty"><span data-ar>لا تغيير في الملاحظات.</span><span data-en>No note changes.</span></div>)~";
  }
  out += "</div>";

  // Closes the wrap div and the document.
  out += "</div></body></html>";
  return out;
}

}  // namespace korvo::reportgen
