// The architecture engine: architecture facts (entry points, data layer, auth, jobs,
// integrations, configuration) and API endpoints, each with file, line and excerpt.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.h"
#include "base/result.h"

namespace korvo::logic {

struct Evidence {
  std::string aspect;   // entrypoint, database, auth, jobs, integration, config, or endpoint
  std::string label;
  std::string file;     // relative to the scanned root, forward slashes
  int line = 0;         // 1-based
  std::string excerpt;  // the trimmed line, at most 140 bytes plus an ellipsis
};

struct Architecture {
  std::vector<Evidence> evidence;       // sorted by aspect order, then label
  std::vector<Evidence> endpoints;      // sorted by label
  std::map<std::string, int> by_aspect;  // endpoints count under "endpoint"
};

// Collector finds the facts and endpoints one file at a time; files must come in walk order
// (engine walk rules) for "first place" to hold. Scan uses it; a caller that reads each file
// once for several engines can feed it the same lines.
class Collector {
 public:
  Collector();
  ~Collector();
  Collector(Collector&&) noexcept;
  Collector& operator=(Collector&&) noexcept;

  // Wants tells whether a file of this name is ever read for the architecture.
  static bool Wants(std::string_view name);
  // Needs is Wants, less the files from which nothing could be recorded any more (every fact
  // they could give is already recorded). Once false for a name it stays false.
  bool Needs(std::string_view name) const;
  // File takes one file's lines as base::ReadLines gives them, or one window of them
  // (base::LineWindows: the windows of a file in order, nothing between them); files Needs
  // refuses at their first window are ignored.
  void File(std::string_view rel, std::string_view name, const base::Lines& lines);
  // FileAt is File for a file at a known place of the whole walk (0 for the first file); places
  // must ascend from call to call. Collectors fed by FileAt can be joined with Merge.
  void FileAt(uint64_t place, std::string_view rel, std::string_view name, const base::Lines& lines);
  Architecture Finish();

  // Merge joins collectors that were fed disjoint files through FileAt: the result is what one
  // collector fed every file in place order would give.
  static Architecture Merge(std::vector<Collector> parts);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Scan reads the source files under dir (engine walk rules) and gives the facts and endpoints
// found, each recorded once per project at its first place in walk order. Unreadable files are
// skipped: the Result is never an error.
base::Result<Architecture> Scan(const std::string& dir);

}  // namespace korvo::logic
