// The architecture engine: architecture facts (entry points, data layer, auth, jobs,
// integrations, configuration) and API endpoints, each with file, line and excerpt.
#pragma once

#include <map>
#include <string>
#include <vector>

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

// Scan reads the source files under dir (engine walk rules) and gives the facts and endpoints
// found, each recorded once per project at its first place in walk order. Never fails in
// practice: unreadable files are skipped.
base::Result<Architecture> Scan(const std::string& dir);

}  // namespace korvo::logic
