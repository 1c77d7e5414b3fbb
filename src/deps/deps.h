// The dependency inventory: libraries declared by ten manifest formats.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "walk/walk.h"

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

// Collector lists what the manifests among a walk's files declare (engine walk rules, files in
// walk order). Scan uses it; a caller that walks once for several engines can feed it the same
// files.
class Collector {
 public:
  // Wants tells whether a file of this name is a manifest.
  static bool Wants(std::string_view name);
  // File reads one file of the walk that Wants admits (walk::ReadMax: a link out of the walked
  // folder is not read); call it from the walk's on_file.
  void File(const walk::Entry& e);
  Inventory Finish();

 private:
  Inventory inv_;
};

// Scan finds the manifests under dir (engine walk rules) and lists what they declare.
// Unreadable, oversized (over 512 KiB) or malformed manifests yield nothing: the Result is
// never an error.
base::Result<Inventory> Scan(const std::string& dir);

}  // namespace korvo::deps
