// How a build picks its units and reads their bodies.
#pragma once

#include <string>
#include <vector>

#include "code/code.h"

namespace korvo::index::internal {

// chooseUnits gives the units a build indexes. With at most kMaxUnits units, all of them in
// stored order. With more, the result of this exchange selection on a copy of the list: for each
// of the first kMaxUnits + 1 positions, compare the unit there with every later unit in turn and
// exchange the two whenever the later one has strictly more lines; then keep the first kMaxUnits.
// That is the longest units, longest first, and among equal lengths the order the exchanges
// leave. Linear in the units; the views point into units.
std::vector<code::Unit> chooseUnits(const code::Units& units);

// SnippetReader reads unit bodies and keeps the text of the last file it read, so that units of
// one file asked for one after another read the file once.
class SnippetReader {
 public:
  // readSnippet gives base::ReadLineRange(path, start, count): up to count lines of the file
  // from the 1-based start (below 1 counts as 1), joined with line feeds; empty when start lies
  // past the end or the file cannot be read. A file is read whole, once per run of calls for it.
  std::string readSnippet(const std::string& path, long start, long count);

 private:
  std::string path_;
  bool have_ = false;  // path_ was read (text_ empty when that failed)
  bool ok_ = false;
  std::string text_;
};

}  // namespace korvo::index::internal
