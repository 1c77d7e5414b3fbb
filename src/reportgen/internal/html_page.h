// Pieces of the report page, shared by the page's source files and visible to its tests.
// Every function appends to one growing buffer; nothing here fails.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "report/report.h"

namespace korvo::reportgen::internal {

// Esc marks a text from the report: formatted through fmt it is written HTML-escaped
// (& < > ' " become &amp; &lt; &gt; &#39; &#34;).
struct Esc {
  std::string_view s;
};

void appendEscaped(std::string& out, std::string_view s);
std::string escape(std::string_view s);

// put appends a formatted piece to the page buffer.
template <class... Args>
void put(std::string& out, fmt::format_string<Args...> f, Args&&... args) {
  fmt::format_to(std::back_inserter(out), f, std::forward<Args>(args)...);
}

// The page under construction: the buffer and the running section number.
struct Page {
  std::string out;
  int sections = 0;
  // openSection writes the section head with the next two-digit number.
  void openSection(std::string_view ar, std::string_view en);
};

// bar appends one horizontal bar row; fill = value*96/max + 4, and 4 when max < 1.
void bar(std::string& out, std::string_view label, int value, int max, std::string_view suffix);
int barWidth(int value, int max);

// table opens a table with one head row of bilingual cells and its body; id may be empty.
// endTable closes the body, the table and its scroll box.
void table(std::string& out, std::string_view id,
           std::initializer_list<std::pair<std::string_view, std::string_view>> heads);
void endTable(std::string& out);

// The muted dash of an empty cell.
inline constexpr std::string_view kDash = R"~(<span style="color:var(--muted)">—</span>)~";

// Health band, system map and API surface (header and architecture section).
std::string_view scoreColour(int score);
std::string_view verbColour(std::string_view verb);
// splitRoute gives (verb, path) of an endpoint label "VERB /path"; no blank: ("", label).
std::pair<std::string_view, std::string_view> splitRoute(std::string_view label);
// shortFile keeps paths of up to two parts, else ".../" + the last two parts.
std::string shortFile(std::string_view path);
// gaugeOffset is 364.4 - overall*364.4/100, evaluated in that order (100 gives exactly 0).
double gaugeOffset(int overall);

using ByAspect = std::unordered_map<std::string_view, std::vector<const logic::Evidence*>>;

struct EndpointGroups {
  std::unordered_map<std::string_view, std::vector<const logic::Evidence*>> by_file;
  std::vector<std::string_view> keys;  // larger groups first, equal sizes by file ascending
};
EndpointGroups groupEndpoints(const std::vector<logic::Evidence>& endpoints);

void healthBand(std::string& out, const health::Result& h);
void systemMap(std::string& out, const report::Report& r, const ByAspect& by_aspect);
void apiPanel(std::string& out, const report::Report& r);

// Inventory, vulnerability and notes sections.
std::string_view sourceHost(std::string_view url);
// advisoryLink gives the finding's source when it is an http(s) address, else the advisory's
// page on the OSV web site (osv_web without trailing slashes + "/vulnerability/" + id).
std::string advisoryLink(const audit::Finding& f, std::string_view osv_web);

void depsSection(Page& p, const report::Report& r);
// vulnSection links advisories without a web source under osv_web (no trailing slash).
void vulnSection(Page& p, const report::Report& r, std::string_view osv_web);
void notesSection(Page& p, const report::Report& r);

// The unit a note sits in: the innermost unit of the note's file whose range
// [line, line+lines] holds the note line; null when none.
class UnitIndex {
 public:
  explicit UnitIndex(const code::Map* m);
  std::optional<code::Unit> inside(const notes::Note& n) const;

 private:
  const code::Units* units_ = nullptr;
  std::vector<size_t> by_file_;  // the map's groups ordered by file, stored order among equals
  std::vector<bool> by_line_;    // per group: its units are in line order (a scanned map's are)
};

// The inline stylesheet (without the style tags) and the page script (without its tags).
extern const std::string_view kStyle;
extern const std::string_view kScript;

}  // namespace korvo::reportgen::internal

template <>
struct fmt::formatter<korvo::reportgen::internal::Esc> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <class Ctx>
  auto format(const korvo::reportgen::internal::Esc& e, Ctx& ctx) const {
    auto out = ctx.out();
    std::string_view s = e.s;
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      std::string_view rep;
      switch (s[i]) {
        case '&': rep = "&amp;"; break;
        case '<': rep = "&lt;"; break;
        case '>': rep = "&gt;"; break;
        case '\'': rep = "&#39;"; break;
        case '"': rep = "&#34;"; break;
        default: continue;
      }
      out = std::copy(s.begin() + start, s.begin() + i, out);
      out = std::copy(rep.begin(), rep.end(), out);
      start = i + 1;
    }
    return std::copy(s.begin() + start, s.end(), out);
  }
};
