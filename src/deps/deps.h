// The dependency inventory: libraries declared by ten manifest formats.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/result.h"

namespace korvo::deps {

struct Dependency {
  std::string name;       // as the manifest writes it
  std::string version;    // declared version or constraint; "latest" or "managed" when none
  std::string ecosystem;  // npm, go, pip, maven, composer, gems, cargo, nuget
  std::string manifest;   // relative path of the manifest, forward slashes
  bool dev = false;       // development-only (for go: indirect)
};

struct Inventory {
  std::vector<Dependency> dependencies;    // sorted by ecosystem, then name
  std::vector<std::string> manifests;      // manifests that gave a dependency, ascending
  std::map<std::string, int> by_ecosystem;
};

// Scan finds the manifests under dir (engine walk rules) and lists what they declare.
// Unreadable, oversized (over 512 KiB) or malformed manifests yield nothing; never fails.
base::Result<Inventory> Scan(const std::string& dir);

}  // namespace korvo::deps
