#include <algorithm>
#include <functional>
#include <limits>
#include <utility>

#include "base/file.h"
#include "base/line_range.h"
#include "index/index.h"
#include "index/internal/choose.h"

namespace korvo::index::internal {

// The exchange selection run on all units costs one comparison per unit and position, hundreds
// of millions on a large map. It is run instead on a shorter list that gives the same first
// kMaxUnits units. Let t be the line count of the kMaxUnits-th longest unit.
//  - A unit shorter than t never reaches the first kMaxUnits positions (each pass puts there the
//    longest unit left, and kMaxUnits units have at least t lines). Nor does it change how the
//    others end up: a pass moves each new record holder of its scan to the place of the next
//    one, and the record holders of at least t lines, and their places, are those of the same
//    pass over the list without the shorter units.
//  - In that list the unit at the current position has at least t lines, so a unit of exactly t
//    lines never moves to an earlier place. Those after the kMaxUnits-th unit of at least t
//    lines thus never reach the first kMaxUnits places, and never take part in an exchange.
// What is left: the first kMaxUnits units of at least t lines and every longer unit after them,
// fewer than 2 * kMaxUnits.
std::vector<code::Unit> chooseUnits(const code::Units& units) {
  std::vector<code::Unit> list;
  if (units.size() <= kMaxUnits) {
    list.assign(units.begin(), units.end());
    return list;
  }
  // The kMaxUnits longest line counts so far, the shortest of them in front.
  std::vector<int> longest;
  longest.reserve(kMaxUnits);
  for (size_t k = 0; k < units.group_count(); ++k) {
    const code::Units::GroupView g = units.group(k);
    for (size_t i = 0; i < g.size(); ++i) {
      const int lines = g.lines(i);
      if (longest.size() < kMaxUnits) {
        longest.push_back(lines);
        std::push_heap(longest.begin(), longest.end(), std::greater<>());
      } else if (lines > longest.front()) {
        std::pop_heap(longest.begin(), longest.end(), std::greater<>());
        longest.back() = lines;
        std::push_heap(longest.begin(), longest.end(), std::greater<>());
      }
    }
  }
  const int t = longest.front();
  size_t at_least_t = 0;
  for (size_t k = 0; k < units.group_count(); ++k) {
    const code::Units::GroupView g = units.group(k);
    for (size_t i = 0; i < g.size(); ++i) {
      const int lines = g.lines(i);
      if (lines < t) continue;
      if (lines > t || at_least_t < kMaxUnits) list.push_back(g[i]);
      ++at_least_t;
    }
  }
  const size_t passes = std::min(list.size(), kMaxUnits + 1);
  for (size_t i = 0; i < passes; ++i) {
    for (size_t j = i + 1; j < list.size(); ++j) {
      if (list[j].lines > list[i].lines) std::swap(list[i], list[j]);
    }
  }
  list.resize(kMaxUnits);
  return list;
}

std::string SnippetReader::readSnippet(const std::string& path, long start, long count) {
  if (count < 1) return {};
  if (!have_ || path != path_) {
    base::Result<std::string> read = base::ReadFileMax(path, std::numeric_limits<size_t>::max());
    path_ = path;
    have_ = true;
    ok_ = read.ok();
    text_ = ok_ ? std::move(read).value() : std::string();
  }
  if (!ok_) return {};
  return base::LineRange(text_, start, count);
}

}  // namespace korvo::index::internal
