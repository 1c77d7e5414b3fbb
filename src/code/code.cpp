#include "code/code.h"

#include <algorithm>
#include <cstdint>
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
size_t ScanFile(const internal::PatternList& list, const walk::Entry& e, std::vector<Unit>& units) {
  // Unreadable files, FIFOs and devices (refused by ReadLines) give no units.
  auto read = base::ReadLines(e.path);
  if (!read.ok()) return 0;
  const std::vector<std::string_view>& lines = read->lines;
  size_t first = units.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].size() > kMaxMatchLine) continue;
    internal::Decl d;
    if (!internal::MatchLine(list, lines[i], &d)) continue;
    Unit u;
    u.kind = std::string(d.kind);
    u.name = std::string(d.name);
    u.file = std::string(e.rel);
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
  std::vector<Unit> sorted;
  sorted.reserve(units.size());
  for (const auto& [start, count] : runs) {
    for (size_t i = start; i < start + count; ++i) sorted.push_back(std::move(units[i]));
  }
  units = std::move(sorted);
}

}  // namespace

base::Result<Map> Scan(const std::string& dir) {
  Map m;
  std::vector<std::pair<size_t, size_t>> runs;  // first unit and unit count of each file
  walk::Walk(dir, walk::SkipRules::kEngine, [&](const walk::Entry& e) {
    const internal::PatternList* list = internal::PatternsFor(base::ToLower(base::Ext(e.name)));
    if (list == nullptr) return;
    if (base::Contains(base::ToLower(e.name), ".min.")) return;
    size_t first = m.units.size();
    size_t added = ScanFile(*list, e, m.units);
    if (added == 0) return;
    runs.emplace_back(first, added);
    m.by_file[std::string(e.rel)] = static_cast<int>(added);
    ++m.files_with_units;
  });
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
  SortByFile(m.units, runs);
  return m;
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
