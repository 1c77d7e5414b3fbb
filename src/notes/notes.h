// The programmer notes ledger: TODO, FIXME, BUG, HACK and the like left in comments.
#pragma once

#include <map>
#include <string>
#include <vector>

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

// Scan reads the source files under dir (engine walk rules) and gives the ledger.
base::Result<Ledger> Scan(const std::string& dir);

// kindSummary gives the counts per kind in kind order ("BUG:2 TODO:7"), or "none".
std::string kindSummary(const Ledger& l);

}  // namespace korvo::notes
