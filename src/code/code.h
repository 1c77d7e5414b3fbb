// The code map: functions and classes per file, found line by line with per-language
// declaration patterns, with an estimated length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/file.h"
#include "base/result.h"
#include "code/internal/units.h"

namespace korvo::code {

// A unit of the map, as a view: its texts stay valid while the Map (or Units) it came from
// lives and is not modified. kind points at static text.
struct Unit {
  std::string_view kind;  // "func" or "class"
  std::string_view name;
  std::string_view file;  // relative to the scanned root, forward slashes
  int line = 0;           // 1-based line of the declaration
  int lines = 1;          // estimated length, at least 1

  friend bool operator==(const Unit&, const Unit&) = default;
};

// Units holds a map's units compactly (one group per run of units of the same file, the path
// stored once; see code/internal/units.h): iteration gives Unit views in stored order,
// group_count() and group(i) give the runs of one file, push_back and AppendGroup copy units in.
using Units = internal::PackedUnits<Unit>;
extern template class internal::PackedUnits<Unit>;

struct Map {
  Units units;                       // sorted by file, then line
  int funcs = 0;
  int classes = 0;
  int avg_len = 0;                   // mean length of the funcs, rounded down
  int files_with_units = 0;
};

// ByFile gives the number of units of each file of m, in file order (the units are sorted by
// file, as Scan, Collector and Merge give them). It is read off the units, not kept beside them.
std::vector<std::pair<std::string_view, int>> ByFile(const Map& m);

// Collector builds the map one file at a time, in walk order (engine walk rules). Scan uses
// it; a caller that reads each file once for several engines can feed it the same lines.
class Collector {
 public:
  // Wants tells whether a file of this name is mapped (and so needs its lines).
  static bool Wants(std::string_view name);
  // File maps one file Wants admits, from its lines as base::ReadLines gives them, or from one
  // window of them (base::LineWindows, the windows of a file in order, rel the same text).
  void File(std::string_view rel, std::string_view name, const base::Lines& lines);
  Map Finish();

 private:
  Map map_;
  int64_t func_lines_ = 0;
  std::vector<Unit> scratch_;  // one file's units, names still pointing into its lines
  std::vector<base::IndexedLine> candidates_;  // one file's lines that may hold a declaration
  std::deque<std::string> held_names_;  // names of a windowed file's units, until its last window
};

// Merge joins the Finished maps of collectors that were fed disjoint sets of files: the result
// is the map of one collector fed all of them.
Map Merge(std::vector<Map> parts);

// Scan reads the source files under dir (engine walk rules) and gives the code map. Unreadable
// files are skipped and a missing dir gives an empty map: the Result is never an error.
base::Result<Map> Scan(const std::string& dir);

// Longest gives at most n "func" units, longest first, equal lengths by name ascending. The
// units are views into m.
std::vector<Unit> Longest(const Map& m, size_t n);

}  // namespace korvo::code
