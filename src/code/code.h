// The code map: functions and classes per file, found line by line with per-language
// declaration patterns, with an estimated length.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/file.h"
#include "base/result.h"

namespace korvo::code {

struct Unit {
  std::string kind;  // "func" or "class"
  std::string name;
  std::string file;  // relative to the scanned root, forward slashes
  int line = 0;      // 1-based line of the declaration
  int lines = 1;     // estimated length, at least 1
};

struct Map {
  std::vector<Unit> units;           // sorted by file, then line
  int funcs = 0;
  int classes = 0;
  int avg_len = 0;                   // mean length of the funcs, rounded down
  std::map<std::string, int> by_file;
  int files_with_units = 0;
};

// Collector builds the map one file at a time, in walk order (engine walk rules). Scan uses
// it; a caller that reads each file once for several engines can feed it the same lines.
class Collector {
 public:
  // Wants tells whether a file of this name is mapped (and so needs its lines).
  static bool Wants(std::string_view name);
  // File maps one file Wants admits, from its lines as base::ReadLines gives them.
  void File(std::string_view rel, std::string_view name, const base::Lines& lines);
  Map Finish();

 private:
  Map map_;
  std::vector<std::pair<size_t, size_t>> runs_;  // first unit and unit count of each file
};

// Merge joins the Finished maps of collectors that were fed disjoint sets of files: the result
// is the map of one collector fed all of them.
Map Merge(std::vector<Map> parts);

// Scan reads the source files under dir (engine walk rules) and gives the code map.
base::Result<Map> Scan(const std::string& dir);

// Longest gives at most n "func" units, longest first, equal lengths by name ascending.
std::vector<Unit> Longest(const Map& m, size_t n);

}  // namespace korvo::code
