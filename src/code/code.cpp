#include "code/code.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

#include "base/file.h"
#include "base/text.h"
#include "code/internal/match.h"
#include "walk/walk.h"

namespace korvo::code {

namespace {

// Longer lines are never matched (minified or generated code).
constexpr size_t kMaxMatchLine = 2000;

// ScanFile appends the units of one file to units and gives how many it added.
size_t ScanFile(const internal::PatternList& list, std::string_view rel, const base::Lines& read,
                std::vector<Unit>& units) {
  const std::vector<std::string_view>& lines = read.lines;
  size_t first = units.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].size() > kMaxMatchLine) continue;
    internal::Decl d;
    if (!internal::MatchLine(list, lines[i], &d)) continue;
    Unit u;
    u.kind = std::string(d.kind);
    u.name = std::string(d.name);
    u.file = std::string(rel);
    u.line = static_cast<int>(i + 1);
    units.push_back(std::move(u));
  }
  // A unit runs to the line before the next declaration of the file, the last one to the end.
  const int last_line = static_cast<int>(lines.size());
  for (size_t k = first; k < units.size(); ++k) {
    int end = k + 1 < units.size() ? units[k + 1].line - 1 : last_line;
    units[k].lines = std::max(1, end - units[k].line + 1);
  }
  return units.size() - first;
}

// SortByFile orders units by file, then line. Each file's units are already consecutive and in
// line order, so only the files' runs are sorted and moved.
void SortByFile(std::vector<Unit>& units, std::vector<std::pair<size_t, size_t>>& runs) {
  auto by_name = [&](const std::pair<size_t, size_t>& a, const std::pair<size_t, size_t>& b) {
    return units[a.first].file < units[b.first].file;
  };
  if (std::is_sorted(runs.begin(), runs.end(), by_name)) return;
  std::sort(runs.begin(), runs.end(), by_name);
  // The order as a permutation (position -> unit it takes), applied in place by following
  // its cycles: no second copy of the units, which dominate the map's memory.
  std::vector<size_t> from;
  from.reserve(units.size());
  for (const auto& [start, count] : runs) {
    for (size_t i = start; i < start + count; ++i) from.push_back(i);
  }
  for (size_t i = 0; i < from.size(); ++i) {
    if (from[i] == i) continue;
    Unit held = std::move(units[i]);
    size_t at = i;
    while (from[at] != i) {
      size_t next = from[at];
      units[at] = std::move(units[next]);
      from[at] = at;
      at = next;
    }
    units[at] = std::move(held);
    from[at] = at;
  }
}

}  // namespace

bool Collector::Wants(std::string_view name) {
  if (internal::PatternsFor(base::ToLower(base::Ext(name))) == nullptr) return false;
  return !base::Contains(base::ToLower(name), ".min.");
}

void Collector::File(std::string_view rel, std::string_view name, const base::Lines& lines) {
  const internal::PatternList* list = internal::PatternsFor(base::ToLower(base::Ext(name)));
  if (list == nullptr) return;
  size_t first = map_.units.size();
  size_t added = ScanFile(*list, rel, lines, map_.units);
  if (added == 0) return;
  runs_.emplace_back(first, added);
  map_.by_file[std::string(rel)] = static_cast<int>(added);
  ++map_.files_with_units;
}

Map Collector::Finish() {
  Map m = std::move(map_);
  map_ = Map{};
  int64_t func_lines = 0;
  for (const Unit& u : m.units) {
    if (u.kind == "func") {
      ++m.funcs;
      func_lines += u.lines;
    } else {
      ++m.classes;
    }
  }
  m.avg_len = m.funcs == 0 ? 0 : static_cast<int>(func_lines / m.funcs);
  SortByFile(m.units, runs_);
  runs_.clear();
  return m;
}

Map Merge(std::vector<Map> parts) {
  Map out;
  for (Map& m : parts) {
    // Each part is sorted by file and no file is in two parts, so merging by file alone gives
    // the order of one sorted map.
    std::vector<Unit> joined;
    joined.reserve(out.units.size() + m.units.size());
    std::merge(std::make_move_iterator(out.units.begin()), std::make_move_iterator(out.units.end()),
               std::make_move_iterator(m.units.begin()), std::make_move_iterator(m.units.end()),
               std::back_inserter(joined), [](const Unit& a, const Unit& b) { return a.file < b.file; });
    out.units = std::move(joined);
    out.funcs += m.funcs;
    out.classes += m.classes;
    for (auto& [file, count] : m.by_file) out.by_file[file] += count;
    out.files_with_units += m.files_with_units;
  }
  // The mean of the summed lengths, not the mean of the parts' means.
  int64_t func_lines = 0;
  for (const Unit& u : out.units) {
    if (u.kind == "func") func_lines += u.lines;
  }
  out.avg_len = out.funcs == 0 ? 0 : static_cast<int>(func_lines / out.funcs);
  return out;
}

base::Result<Map> Scan(const std::string& dir) {
  Collector c;
  walk::Walk(dir, walk::SkipRules::kEngine, [&](const walk::Entry& e) {
    if (!Collector::Wants(e.name)) return;
    // Unreadable files, FIFOs and devices (refused by ReadLines) give no units.
    auto read = base::ReadLines(e.path);
    if (!read.ok()) return;
    c.File(e.rel, e.name, *read);
  });
  return c.Finish();
}

std::vector<Unit> Longest(const Map& m, size_t n) {
  std::vector<Unit> out;
  for (const Unit& u : m.units) {
    if (u.kind == "func") out.push_back(u);
  }
  // File and line only make the order of full ties repeatable.
  auto longer = [](const Unit& a, const Unit& b) {
    if (a.lines != b.lines) return a.lines > b.lines;
    if (a.name != b.name) return a.name < b.name;
    if (a.file != b.file) return a.file < b.file;
    return a.line < b.line;
  };
  if (n < out.size()) {
    std::partial_sort(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), longer);
    out.resize(n);
  } else {
    std::sort(out.begin(), out.end(), longer);
  }
  return out;
}

}  // namespace korvo::code
