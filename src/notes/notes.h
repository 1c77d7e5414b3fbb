// The programmer notes ledger: TODO, FIXME, BUG, HACK and the like left in comments.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.h"
#include "base/result.h"

namespace korvo::notes {

struct Note {
  std::string kind;     // BUG, FIXME, HACK, TODO, WARNING, DEPRECATED, NOTE
  std::string file;     // relative to the scanned root, forward slashes
  int line = 0;
  std::string text;     // what follows the marker, at most 200 bytes plus an ellipsis
  std::string excerpt;  // the trimmed line, at most 160 bytes plus an ellipsis
};

struct Ledger {
  std::vector<Note> notes;             // sorted by kind order, then file, then line
  std::map<std::string, int> by_kind;
  std::map<std::string, int> by_file;
};

// Collector builds the ledger one file at a time, in walk order (engine walk rules). Scan uses
// it; a caller that reads each file once for several engines can feed it the same lines.
class Collector {
 public:
  // Wants tells whether a file of this name is read for notes.
  static bool Wants(std::string_view name);
  // File records the notes of one file Wants admits, from its lines as base::ReadLines gives
  // them, or of one window of them (base::LineWindows, the windows of a file in order).
  void File(std::string_view rel, const base::Lines& lines);
  Ledger Finish();

 private:
  Ledger ledger_;
};

// Merge joins the ledgers of collectors that were fed disjoint files (as Finish gives them,
// sorted): the result is the ledger of one collector fed all of them.
Ledger Merge(std::vector<Ledger> parts);

// Scan reads the source files under dir (engine walk rules) and gives the ledger. Unreadable
// files are skipped and a missing dir gives an empty ledger: the Result is never an error.
base::Result<Ledger> Scan(const std::string& dir);

// kindSummary gives the counts per kind in kind order ("BUG:2 TODO:7"), or "none".
std::string kindSummary(const Ledger& l);

}  // namespace korvo::notes
