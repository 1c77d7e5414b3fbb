#include "code/code.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "base/counts.h"
#include "base/file.h"
#include "base/pattern.h"
#include "base/text.h"
#include "code/internal/match.h"
#include "walk/walk.h"

namespace korvo::code {

namespace {

// A group's text and record counts are 32-bit; a run that would pass them starts a new group.
constexpr size_t kMaxGroupText = UINT32_MAX;
constexpr size_t kMaxGroupRecs = UINT32_MAX;
// A record keeps a name length in 31 bits.
constexpr size_t kMaxName = INT32_MAX;

bool IsClass(std::string_view kind) { return kind == "class"; }

}  // namespace

Units::Group& Units::NewGroup(std::string_view file, size_t recs, size_t names_len) {
  Group g;
  g.rec_cap = static_cast<uint32_t>(recs);
  g.text_cap = static_cast<uint32_t>(file.size() + names_len);
  // The text lives in the same allocation, after the records.
  const size_t text_recs = (g.text_cap + sizeof(Rec) - 1) / sizeof(Rec);
  g.block.reset(new Rec[g.rec_cap + text_recs]);
  std::memcpy(g.text(), file.data(), file.size());
  g.file_len = static_cast<uint32_t>(file.size());
  g.text_len = g.file_len;
  groups_.push_back(std::move(g));
  return groups_.back();
}

void Units::Add(Group& g, const Unit& u) {
  Rec& r = g.block[g.count++];
  r.name_off = g.text_len;
  r.name_kind = static_cast<uint32_t>(u.name.size()) << 1 | (IsClass(u.kind) ? 1u : 0u);
  r.line = u.line;
  r.lines = u.lines;
  std::memcpy(g.text() + g.text_len, u.name.data(), u.name.size());
  g.text_len += static_cast<uint32_t>(u.name.size());
  if (!IsClass(u.kind)) {
    g.longest_func = std::max(g.longest_func, u.lines);
    g.func_lines += u.lines;
  }
}

Units::Units(std::initializer_list<Unit> units) {
  for (const Unit& u : units) push_back(u);
}

Units::Units(const Units& other) : size_(other.size_) {
  groups_.reserve(other.groups_.size());
  for (const Group& from : other.groups_) {
    Group& g = NewGroup(from.file(), from.count, from.text_len - from.file_len);
    std::memcpy(g.block.get(), from.block.get(), from.count * sizeof(Rec));
    std::memcpy(g.text() + g.file_len, from.text() + from.file_len, from.text_len - from.file_len);
    g.count = from.count;
    g.text_len = from.text_len;
    g.longest_func = from.longest_func;
    g.func_lines = from.func_lines;
  }
}

Units& Units::operator=(const Units& other) {
  if (this != &other) *this = Units(other);
  return *this;
}

Units& Units::operator=(std::initializer_list<Unit> units) { return *this = Units(units); }

void Units::push_back(const Unit& u) {
  if (u.name.size() > kMaxName) throw std::length_error("code::Units: name too long");
  Group* g = groups_.empty() ? nullptr : &groups_.back();
  if (g != nullptr && (g->file() != u.file || g->count == kMaxGroupRecs ||
                       g->text_len + u.name.size() > kMaxGroupText)) {
    g = nullptr;
  }
  if (g == nullptr) {
    g = &NewGroup(u.file, 1, u.name.size());
  } else if (g->count == g->rec_cap || g->text_len + u.name.size() > g->text_cap) {
    // Grow the group geometrically, as a vector would.
    const Group& old = *g;
    size_t recs = std::min(kMaxGroupRecs, std::max<size_t>(size_t{old.rec_cap} * 2, old.count + 1));
    size_t text = std::min(kMaxGroupText, std::max<size_t>(size_t{old.text_cap} * 2, old.text_len + u.name.size()));
    Group grown = std::move(groups_.back());
    groups_.pop_back();
    g = &NewGroup(grown.file(), recs, text - grown.file_len);
    std::memcpy(g->block.get(), grown.block.get(), grown.count * sizeof(Rec));
    std::memcpy(g->text(), grown.text(), grown.text_len);
    g->count = grown.count;
    g->text_len = grown.text_len;
    g->longest_func = grown.longest_func;
    g->func_lines = grown.func_lines;
  }
  Add(*g, u);
  ++size_;
}

void Units::AppendGroup(std::string_view file, std::span<const Unit> units) {
  size_t i = 0;
  while (i < units.size()) {
    // As many units as one group's counts allow (all of them, but for absurd files).
    size_t names = 0, end = i;
    while (end < units.size() && end - i < kMaxGroupRecs &&
           file.size() + names + units[end].name.size() <= kMaxGroupText) {
      if (units[end].name.size() > kMaxName) throw std::length_error("code::Units: name too long");
      names += units[end].name.size();
      ++end;
    }
    if (end == i) throw std::length_error("code::Units: name too long");
    Group& g = NewGroup(file, end - i, names);
    for (; i < end; ++i) Add(g, units[i]);
  }
  size_ += units.size();
}

void Units::SortGroupsByFile() {
  auto by_file = [](const Group& a, const Group& b) { return a.file() < b.file(); };
  if (!std::is_sorted(groups_.begin(), groups_.end(), by_file)) {
    std::stable_sort(groups_.begin(), groups_.end(), by_file);
  }
  groups_.shrink_to_fit();
}

bool Collector::Wants(std::string_view name) {
  if (!internal::HasPatterns(base::ToLower(base::Ext(name)))) return false;
  return !base::IsMinifiedName(name);
}

void Collector::File(std::string_view rel, std::string_view name, const base::Lines& read) {
  const internal::PatternList* list = internal::PatternsFor(base::ToLower(base::Ext(name)));
  if (list == nullptr) return;
  const std::vector<std::string_view>& lines = read.lines;
  // Matched into a reused scratch (names still in the lines), then copied at exact size.
  scratch_.clear();
  internal::Decl d;
  auto try_line = [&](size_t i) {
    if (lines[i].size() > base::kMaxMatchLine || !internal::MatchLine(*list, lines[i], &d)) return;
    scratch_.push_back(Unit{d.kind, d.name, rel, static_cast<int>(i + 1), 1});
  };
  // Only the lines holding a trigger word can match; without the wide search, every line.
  if (internal::TriggerLines(*list, read.data, lines, candidates_)) {
    for (uint32_t i : candidates_) try_line(i);
  } else {
    for (size_t i = 0; i < lines.size(); ++i) try_line(i);
  }
  if (scratch_.empty()) return;
  // A unit runs to the line before the next declaration of the file, the last one to the end.
  const int last_line = static_cast<int>(lines.size());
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
  map_.by_file[std::string(rel)] = static_cast<int>(scratch_.size());
  ++map_.files_with_units;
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

Map Merge(std::vector<Map> parts) {
  Map out;
  size_t groups = 0;
  for (const Map& m : parts) groups += m.units.groups_.size();
  out.units.groups_.reserve(groups);
  int64_t func_lines = 0;
  auto by_file = [](const Units::Group& a, const Units::Group& b) { return a.file() < b.file(); };
  bool sorted = true;  // the groups gathered so far are in file order
  for (Map& m : parts) {
    const auto middle = static_cast<std::ptrdiff_t>(out.units.groups_.size());
    for (Units::Group& g : m.units.groups_) {
      func_lines += g.func_lines;
      out.units.groups_.push_back(std::move(g));
    }
    // A Finished part is sorted by file: merging it in keeps the whole sorted, in linear time.
    auto& all = out.units.groups_;
    sorted = sorted && std::is_sorted(all.begin() + middle, all.end(), by_file);
    if (sorted) std::inplace_merge(all.begin(), all.begin() + middle, all.end(), by_file);
    out.units.size_ += m.units.size_;
    out.funcs += m.funcs;
    out.classes += m.classes;
    base::AddCounts(out.by_file, m.by_file);
    out.files_with_units += m.files_with_units;
  }
  // No file is in two parts: groups sorted by file give the order of one sorted map (a part
  // that was not sorted is sorted in here).
  out.units.SortGroupsByFile();
  // The mean of the summed lengths, not the mean of the parts' means.
  out.avg_len = out.funcs == 0 ? 0 : static_cast<int>(func_lines / out.funcs);
  return out;
}

base::Result<Map> Scan(const std::string& dir) {
  Collector c;
  base::Lines lines;  // one buffer for every file
  walk::Walk(dir, walk::SkipRules::kEngine, [&](const walk::Entry& e) {
    if (!Collector::Wants(e.name)) return;
    // Unreadable files, FIFOs and devices (refused by the reader) give no units.
    if (!base::ReadLinesInto(e.path, lines).ok()) return;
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
  for (const Units::Group& g : m.units.groups_) {
    // A group whose longest func is shorter than the shortest kept cannot give one.
    if (best.size() == n && g.longest_func < best.front().lines) continue;
    for (uint32_t i = 0; i < g.count; ++i) {
      // Most units lose on length alone: look at the record before making a view of it.
      if ((g.block[i].name_kind & 1) != 0) continue;  // a class
      if (best.size() == n && g.block[i].lines < best.front().lines) continue;
      const Unit u = g.At(i);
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
