// The code map: functions and classes per file, found line by line with per-language
// declaration patterns, with an estimated length.
#pragma once

#include <map>
#include <string>
#include <vector>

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

// Scan reads the source files under dir (engine walk rules) and gives the code map.
base::Result<Map> Scan(const std::string& dir);

// Longest gives at most n "func" units, longest first, equal lengths by name ascending.
std::vector<Unit> Longest(const Map& m, size_t n);

}  // namespace korvo::code
