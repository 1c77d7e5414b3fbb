#include "code/code.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "base/file.h"
#include "base/pattern.h"
#include "base/text.h"
#include "code/internal/match.h"
#include "walk/walk.h"

namespace korvo::code {

namespace {

bool IsClass(std::string_view kind) { return kind == "class"; }

}  // namespace

bool Collector::Wants(std::string_view name) {
  if (!internal::HasPatterns(base::ToLower(base::Ext(name)))) return false;
  return !base::IsMinifiedName(name);
}

void Collector::File(std::string_view rel, std::string_view name, const base::Lines& read) {
  const internal::PatternList* list = internal::PatternsFor(base::ToLower(base::Ext(name)));
  if (list == nullptr) return;
  // A file comes whole, or in windows: its units are gathered over them and counted at the last.
  const bool whole = read.first == 0 && read.last;
  if (read.first == 0) {
    // Matched into a reused scratch (names still in the lines), then copied at exact size.
    scratch_.clear();
    held_names_.clear();
  }
  const size_t from = scratch_.size();
  internal::Decl d;
  auto try_line = [&](size_t i, std::string_view line) {
    if (line.size() > base::kMaxMatchLine || !internal::MatchLine(*list, line, &d)) return;
    scratch_.push_back(Unit{d.kind, d.name, rel, static_cast<int>(read.first + i + 1), 1});
  };
  // Only the lines holding a trigger word can match; without the wide search, every line.
  if (internal::TriggerLines(*list, read, candidates_)) {
    for (const base::IndexedLine& c : candidates_) try_line(c.index, c.text);
  } else {
    const std::vector<std::string_view>& lines = read.All();
    for (size_t i = 0; i < lines.size(); ++i) try_line(i, lines[i]);
  }
  if (!whole) {
    // The window's text goes with the next window: its units keep their own names.
    for (size_t k = from; k < scratch_.size(); ++k) scratch_[k].name = held_names_.emplace_back(scratch_[k].name);
  }
  if (!read.last || scratch_.empty()) return;
  // A unit runs to the line before the next declaration of the file, the last one to the end.
  const int last_line = static_cast<int>(read.first + base::LineCursor(read).Count());
  for (size_t k = 0; k < scratch_.size(); ++k) {
    Unit& u = scratch_[k];
    int end = k + 1 < scratch_.size() ? scratch_[k + 1].line - 1 : last_line;
    u.lines = std::max(1, end - u.line + 1);
    if (IsClass(u.kind)) {
      ++map_.classes;
    } else {
      ++map_.funcs;
      func_lines_ += u.lines;
    }
  }
  map_.units.AppendGroup(rel, scratch_);
  ++map_.files_with_units;
  held_names_.clear();
}

Map Collector::Finish() {
  Map m = std::move(map_);
  map_ = Map{};
  m.avg_len = m.funcs == 0 ? 0 : static_cast<int>(func_lines_ / m.funcs);
  func_lines_ = 0;
  // Each file's units are one group already in line order: only the groups are sorted.
  m.units.SortGroupsByFile();
  scratch_ = {};
  return m;
}

std::vector<std::pair<std::string_view, int>> ByFile(const Map& m) {
  std::vector<std::pair<std::string_view, int>> out;
  m.units.ForEachFile([&](std::string_view file, size_t n) { out.emplace_back(file, static_cast<int>(n)); });
  return out;
}

Map Merge(std::vector<Map> parts) {
  Map out;
  std::vector<Units> units;
  units.reserve(parts.size());
  for (Map& m : parts) {
    units.push_back(std::move(m.units));
    out.funcs += m.funcs;
    out.classes += m.classes;
    out.files_with_units += m.files_with_units;
  }
  // No file is in two parts, and each part is sorted by file: the join is sorted as one map.
  out.units = Units::Join(units);
  // The mean of the summed lengths, not the mean of the parts' means.
  out.avg_len = out.funcs == 0 ? 0 : static_cast<int>(out.units.FuncLines() / out.funcs);
  return out;
}

base::Result<Map> Scan(const std::string& dir) {
  Collector c;
  base::Lines lines;  // one buffer for every file
  walk::Walk(dir, walk::SkipRules::kEngine, [&](const walk::Entry& e) {
    if (!Collector::Wants(e.name)) return;
    // Unreadable files, FIFOs, devices and links out of the tree (refused by the walk's reader)
    // give no units.
    if (!walk::ReadLines(e, lines).ok()) return;
    c.File(e.rel, e.name, lines);
  });
  return c.Finish();
}

std::vector<Unit> Longest(const Map& m, size_t n) {
  // File and line only make the order of full ties repeatable.
  auto longer = [](const Unit& a, const Unit& b) {
    if (a.lines != b.lines) return a.lines > b.lines;
    if (a.name != b.name) return a.name < b.name;
    if (a.file != b.file) return a.file < b.file;
    return a.line < b.line;
  };
  // A heap of the best n so far, its front the worst of them: one pass, no copy of all funcs.
  std::vector<Unit> best;
  if (n == 0) return best;
  for (size_t k = 0; k < m.units.group_count(); ++k) {
    const Units::GroupView g = m.units.group(k);
    // A group whose longest func is shorter than the shortest kept cannot give one.
    if (best.size() == n && g.longest_func() < best.front().lines) continue;
    for (size_t i = 0; i < g.size(); ++i) {
      // Most units lose on length alone: look at the record before making a view of it.
      if (g.is_class(i)) continue;
      if (best.size() == n && g.lines(i) < best.front().lines) continue;
      const Unit u = g[i];
      if (best.size() < n) {
        best.push_back(u);
        std::push_heap(best.begin(), best.end(), longer);
      } else if (longer(u, best.front())) {
        std::pop_heap(best.begin(), best.end(), longer);
        best.back() = u;
        std::push_heap(best.begin(), best.end(), longer);
      }
    }
  }
  std::sort_heap(best.begin(), best.end(), longer);
  return best;
}

}  // namespace korvo::code
