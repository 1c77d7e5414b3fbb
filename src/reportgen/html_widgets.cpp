// The three richer widgets of the report page: the health band, the system map and the API
// surface panel, with the endpoint grouping they share.
#include <algorithm>

#include "reportgen/internal/html_page.h"

namespace korvo::reportgen::internal {

namespace {

// 2π × 58 ≈ 364.4; the same value is written as the ring's stroke-dasharray.
constexpr double kRing = 364.4;  // circumference of the gauge ring (r = 58)
// Groups beyond this count are summed into a single trailing ellipsis node.
constexpr size_t kMapGroups = 8;  // endpoint groups named in the system map
// The limit is checked only after a whole group is written, so the panel can show more rows than
// this.
constexpr size_t kAPIRows = 400;  // the API panel stops after the group that reaches this

// For a/b/c.go the result is c.go; a string without a slash is returned whole.
std::string_view afterLastSlash(std::string_view s) {
  size_t i = s.rfind('/');
  return i == std::string_view::npos ? s : s.substr(i + 1);
}

// A count below 1 drops the count badge; callers pass 0 for framework and evidence nodes.
void node(std::string& out, std::string_view name, int count) {
  if (count < 1) {
    put(out, R"~(<span class="node">{}</span>)~", Esc{name});
  } else {
    put(out, R"~(<span class="node">{}<span class="c">{}</span></span>)~", Esc{name}, count);
  }
}

// An aspect with no evidence appends nothing, which leaves its layer string empty so systemMap
// skips that layer.
void evidenceNodes(std::string& out, const ByAspect& by_aspect, std::string_view aspect) {
  auto it = by_aspect.find(aspect);
  if (it == by_aspect.end()) return;
  for (const logic::Evidence* e : it->second) node(out, e->label, 0);
}

// ar and en are written without escaping, and callers pass fixed literals; nodes is already-built
// HTML appended as it is.
void layer(std::string& out, std::string_view ar, std::string_view en, const std::string& nodes) {
  put(out, R"~(<div class="layer"><div class="lname"><span data-ar>{}</span><span data-en>{}</span></div><div class="litems">)~", ar,
      en);
  out += nodes;
  out += "</div></div>";
}

constexpr std::string_view kArrow = R"~(<div class="arrow">▼</div>)~";

}  // namespace

// Scores fall into four bands: 80 and up, 70–79, 55–69, and below 55. For example, 79 takes the
// second colour and 54 the last.
std::string_view scoreColour(int score) {
  if (score >= 80) return "#1e7f5c";
  if (score >= 70) return "#2a78d6";
  if (score >= 55) return "#b97e10";
  return "#d03b3b";
}

// Verbs are matched exactly and case-sensitively, so a lowercase get, or an empty verb from
// splitRoute, takes the default colour.
std::string_view verbColour(std::string_view verb) {
  if (verb == "GET") return "#2a78d6";
  if (verb == "POST") return "#1e7f5c";
  if (verb == "PUT" || verb == "PATCH") return "#b97e10";
  if (verb == "DELETE") return "#d03b3b";
  return "#898781";
}

// GET /users/{id} splits into GET and /users/{id} at the first space. A label with no space gives
// an empty verb and the whole label as the path.
std::pair<std::string_view, std::string_view> splitRoute(std::string_view label) {
  size_t sp = label.find(' ');
  if (sp == std::string_view::npos) return {std::string_view(), label};
  return {label.substr(0, sp), label.substr(sp + 1)};
}

// Keeps only the last two path components. src/api/users.go gives .../api/users.go, while
// api/users.go (one slash) and /users.go (slash at index 0) come back unchanged.
std::string shortFile(std::string_view path) {
  size_t last = path.rfind('/');
  if (last == std::string_view::npos || last == 0) return std::string(path);
  size_t prev = path.rfind('/', last - 1);
  if (prev == std::string_view::npos) return std::string(path);  // two parts
  std::string out = ".../";
  out += path.substr(prev + 1);
  return out;
}

// With overall 75, the offset is 364.4 − 273.3 = 91.1, so three quarters of the ring is drawn; 100
// gives 0 and 0 gives the full circumference, leaving only the background ring.
double gaugeOffset(int overall) {
  double off = kRing - overall * kRing / 100;
  return off == 0 ? 0.0 : off;  // never a negative zero
}

// Groups endpoints by file, storing pointers into endpoints, so that vector must outlive the
// result unchanged. Keys are recorded in first-seen order, then reordered by endpoint count
// descending, with file name ascending on ties. Files a.go with 3, b.go with 5 and c.go with 3
// come out as b.go, a.go, c.go.
EndpointGroups groupEndpoints(const std::vector<logic::Evidence>& endpoints) {
  EndpointGroups g;
  for (const auto& e : endpoints) {
    auto [it, fresh] = g.by_file.try_emplace(e.file);
    if (fresh) g.keys.push_back(it->first);
    it->second.push_back(&e);
  }
  // Each key's count looked up once, not once per comparison.
  std::vector<std::pair<size_t, std::string_view>> counted;
  counted.reserve(g.keys.size());
  for (std::string_view k : g.keys) counted.emplace_back(g.by_file.at(k).size(), k);
  std::sort(counted.begin(), counted.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second < b.second;
  });
  // The sorted views replace the keys in place; the key count does not change.
  for (size_t i = 0; i < counted.size(); ++i) g.keys[i] = counted[i].second;
  return g;
}

// The gauge and label share one colour from the overall score. The CSS rotates the svg −90°, so
// the arc starts at the top. Assessed dimensions show a bar whose width is the score as a
// percentage, coloured by that score's band; unassessed ones show the not-assessed mark and their
// detail text without a bar.
void healthBand(std::string& out, const health::Result& h) {
  std::string_view c = scoreColour(h.overall);
  out += R"~(<div class="health">)~";
  put(out,
      R"~(<div class="gauge"><svg width="132" height="132" viewBox="0 0 132 132"><circle cx="66" cy="66" r="58" fill="none" stroke="var(--mutedbg)" stroke-width="12"/><circle cx="66" cy="66" r="58" fill="none" stroke="{}" stroke-width="12" stroke-linecap="round" stroke-dasharray="{:.1f}" stroke-dashoffset="{:.1f}"/></svg><div class="gnum"><span class="gscore" style="color:{}">{}</span><span class="ggrade">{} · /100</span></div></div>)~",
      c, kRing, gaugeOffset(h.overall), c, h.overall, Esc{h.grade});
  out += R"~(<div class="hbody">)~";
  put(out, R"~(<div class="hlabel" style="color:{}"><span data-ar>درجة صحّة النظام — {}</span><span data-en>System health — {}</span></div>)~",
      c, Esc{h.label_ar}, Esc{h.label_en});
  for (const auto& d : h.dims) {
    if (d.assessed) {
      put(out,
          R"~(<div class="hdim"><div class="hdimtop"><span class="hn"><span data-ar>{}</span><span data-en>{}</span></span><span class="hs">{}</span></div><div class="hbar"><i style="width:{}%;background:{}"></i></div><div class="hdet"><span data-ar>{}</span><span data-en>{}</span></div></div>)~",
          Esc{d.name_ar}, Esc{d.name_en}, d.score, d.score, scoreColour(d.score), Esc{d.detail_ar}, Esc{d.detail_en});
    } else {
      put(out,
          R"~(<div class="hdim"><div class="hdimtop"><span class="hn"><span data-ar>{}</span><span data-en>{}</span></span><span class="hna"><span data-ar>لم يُقيَّم</span><span data-en>not assessed</span></span></div><div class="hdet"><span data-ar>{}</span><span data-en>{}</span></div></div>)~",
          Esc{d.name_ar}, Esc{d.name_en}, Esc{d.detail_ar}, Esc{d.detail_en});
    }
  }
  out += "</div></div>";
}

// Frameworks come from the profile, falling back to entrypoint evidence only when the profile
// lists none. Integration and job evidence share one layer. The API layer gets a leading arrow
// only when the frameworks layer was drawn, and the later layers always get one.
void systemMap(std::string& out, const report::Report& r, const ByAspect& by_aspect) {
  std::string frameworks, api, auth, data, integrations;
  if (!r.profile.frameworks.empty()) {
    for (const auto& f : r.profile.frameworks) node(frameworks, f, 0);
  } else {
    evidenceNodes(frameworks, by_aspect, "entrypoint");
  }
  if (!r.architecture.endpoints.empty()) {
    EndpointGroups g = groupEndpoints(r.architecture.endpoints);
    for (size_t i = 0; i < g.keys.size() && i < kMapGroups; ++i) {
      node(api, afterLastSlash(g.keys[i]), static_cast<int>(g.by_file.at(g.keys[i]).size()));
    }
    // The ellipsis node counts the remaining groups, not endpoints: 11 groups show 8 named nodes
    // and an ellipsis with 3.
    if (g.keys.size() > kMapGroups) node(api, "…", static_cast<int>(g.keys.size() - kMapGroups));
  }
  evidenceNodes(auth, by_aspect, "auth");
  evidenceNodes(data, by_aspect, "database");
  evidenceNodes(integrations, by_aspect, "integration");
  evidenceNodes(integrations, by_aspect, "jobs");

  out += R"~(<div class="map">)~";
  if (!frameworks.empty()) layer(out, "الأطر ونقاط الدخول", "Frameworks & entry", frameworks);
  if (!api.empty()) {
    if (!frameworks.empty()) out += kArrow;
    layer(out, "واجهة API", "API surface", api);
  }
  if (!auth.empty()) {
    out += kArrow;
    layer(out, "المصادقة والأمان", "Auth & security", auth);
  }
  if (!data.empty()) {
    out += kArrow;
    layer(out, "طبقة البيانات", "Data layer", data);
  }
  if (!integrations.empty()) {
    out += kArrow;
    layer(out, "التكاملات", "Integrations", integrations);
  }
  out += "</div>";
}

// Writes nothing when there are no endpoints. Groups are written whole, in groupEndpoints order.
// The header counts every endpoint and group, not just the ones shown.
void apiPanel(std::string& out, const report::Report& r) {
  const auto& eps = r.architecture.endpoints;
  if (eps.empty()) return;
  EndpointGroups g = groupEndpoints(eps);
  int total = static_cast<int>(eps.size()), groups = static_cast<int>(g.keys.size());
  put(out,
      R"~(<div class="panel"><h3><span data-ar>واجهات API — {} نقطة في {} وحدة</span><span data-en>API surface — {} endpoints across {} controllers</span></h3>)~",
      total, groups, total, groups);
  size_t written = 0;
  for (std::string_view key : g.keys) {
    const auto& items = g.by_file.at(key);
    put(out, R"~(<div class="ctrl"><div class="ctrlhead"><code>{}</code><span class="cc">{}</span></div><div class="ctrlbody">)~",
        Esc{afterLastSlash(key)}, items.size());
    for (const logic::Evidence* e : items) {
      auto [verb, path] = splitRoute(e->label);
      put(out,
          R"~(<div class="rt"><span class="verb" style="background:{}">{}</span><span class="rp">{}</span><span class="rs"><code>{}:{}</code></span></div>)~",
          verbColour(verb), Esc{verb}, Esc{path}, Esc{shortFile(e->file)}, e->line);
    }
    out += "</div></div>";
    written += items.size();
    // With groups of 390 and 30 endpoints, both are written (420 rows) before the loop stops.
    if (written >= kAPIRows) break;
  }
  // The remainder counts the endpoints left unwritten, e.g. 500 endpoints with 420 written give
  // 80.
  if (written < eps.size()) {
    size_t rest = eps.size() - written;
    put(out,
        R"~(<div class="more"><span data-ar>و{} نقطة أخرى — القائمة الكاملة في ملف الأدلة JSON</span><span data-en>and {} more — full list in the evidence JSON</span></div>)~",
        rest, rest);
  }
  out += "</div>";
}

}  // namespace korvo::reportgen::internal
