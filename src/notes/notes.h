// The programmer notes ledger: TODO, FIXME, BUG, HACK and the like left in comments.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.h"
#include "base/result.h"
#include "base/thread_annotations.h"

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

class Shared;

// Collector builds the ledger one file at a time, in walk order (engine walk rules). Scan uses
// it; a caller that reads each file once for several engines can feed it the same lines.
class Collector {
 public:
  Collector() = default;
  // A collector made on a Shared records into it instead: its own Finish then gives an empty
  // ledger. The shared ledger must outlive it.
  explicit Collector(Shared& into) : shared_(&into) {}
  // Wants tells whether a file of this name is read for notes.
  static bool Wants(std::string_view name);
  // File records the notes of one file Wants admits, from its lines as base::ReadLines gives
  // them, or of one window of them (base::LineWindows, the windows of a file in order).
  void File(std::string_view rel, const base::Lines& lines);
  Ledger Finish();

 private:
  Shared* shared_ = nullptr;
  Ledger ledger_;
  std::vector<Note> pending_;  // one window's notes on their way into shared_
};

// Shared is one ledger that collectors on several threads record into, fed disjoint files:
// its Finish, once every collector is done, gives the ledger of one collector fed them all.
// It holds each note once, so a large tree's notes are never held in parts and then joined.
class Shared {
 public:
  Ledger Finish() EXCLUDES(mu_);

 private:
  friend class Collector;
  // Add moves one window's notes of the file rel in and counts them.
  void Add(std::string_view rel, std::vector<Note>& found) EXCLUDES(mu_);

  base::Mutex mu_;
  Ledger ledger_ GUARDED_BY(mu_);
};

// Scan reads the source files under dir (engine walk rules) and gives the ledger. Unreadable
// files are skipped and a missing dir gives an empty ledger: the Result is never an error.
base::Result<Ledger> Scan(const std::string& dir);

// kindSummary gives the counts per kind in kind order ("BUG:2 TODO:7"), or "none".
std::string kindSummary(const Ledger& l);

}  // namespace korvo::notes
