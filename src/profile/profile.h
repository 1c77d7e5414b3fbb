// The project profile: languages by extension, build tools by file name, frameworks named in
// build files, and whether the project has tests and CI.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/result.h"
#include "walk/walk.h"

namespace korvo::profile {

struct Profile {
  std::string root;                        // the directory as passed to Scan
  std::string name;                        // base name of the cleaned directory path
  std::map<std::string, int> languages;    // language -> file count
  std::vector<std::string> frameworks;     // ascending byte order, no repeats
  std::vector<std::string> build_tools;    // ascending byte order, no repeats
  bool has_tests = false;
  bool has_ci = false;                     // a ".github" directory was found
  int file_count = 0;                      // non-directory entries visited
};

// Collector builds the profile from a walk of dir with the profile's walk rules (SkipRules::
// kProfile): every file and every directory entered, in walk order. Scan uses it; a caller that
// walks once for several engines can feed it the same entries.
class Collector {
 public:
  explicit Collector(std::string dir);
  void File(const walk::Entry& e);
  void Dir(const walk::Entry& e);
  Profile Finish();

 private:
  Profile p_;
  std::set<std::string> frameworks_, tools_;
};

// Scan walks dir with the profile's walk rules and gives its profile. Reads only build files,
// at most 256 KiB each. Unreadable entries are skipped and a missing dir gives an empty
// profile: the Result is never an error.
base::Result<Profile> Scan(const std::string& dir);

// Summary gives one line: the languages in ascending byte order joined with ", ", then
// " · " and the frameworks when there are any. Empty for an empty profile.
std::string Summary(const Profile& p);

}  // namespace korvo::profile
