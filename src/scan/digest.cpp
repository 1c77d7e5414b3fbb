/*
 * Turns a report into the plain-text digest: a header with the target, language counts,
 * frameworks, file count and the tests and CI flags, then sections for architecture evidence,
 * endpoints, key dependencies and programmer notes. Two helpers print maps and lists in a fixed
 * bracketed form. The endpoint, dependency and note sections each cap how many items they print.
 */
#include <fmt/format.h>

#include "base/text.h"
#include "scan/scan.h"

namespace korvo::scan {

namespace {

// The default value forms of the digest: map[k:v ...] and [a b ...].
std::string TableText(const std::map<std::string, int>& m) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [k, v] : m) {
    // A space goes before every entry but the first, so {"C++":3,"Go":1} gives "map[C++:3 Go:1]"
    // in std::map key order, and an empty map gives "map[]".
    if (!first) out += ' ';
    first = false;
    out.append(k).append(":").append(std::to_string(v));
  }
  out += ']';
  return out;
}

std::string ListText(const std::vector<std::string>& list) {
  std::string out = "[";
  out.append(base::Join(list, " ")).append("]");
  return out;
}

const char* Flag(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string Digest(const reportgen::Report& r) {
  const auto& p = r.profile;
  std::string out = fmt::format("System: {}\nLanguages: {}\nFrameworks: {}\nFiles: {}, tests:{}, CI:{}\n\nARCHITECTURE:\n",
                                r.target, TableText(p.languages), ListText(p.frameworks), p.file_count,
                                Flag(p.has_tests), Flag(p.has_ci));
  for (const auto& e : r.architecture.evidence) {
    out += fmt::format("- [{}] {} ({}:{})\n", e.aspect, e.label, e.file, e.line);
  }
  const auto& eps = r.architecture.endpoints;
  out += fmt::format("\nENDPOINTS ({}):\n", eps.size());
  for (size_t i = 0; i < eps.size() && i < 40; ++i) out += fmt::format("- {}\n", eps[i].label);
  // With 45 endpoints, the loop above prints 40 lines and this adds "… and 5 more".
  if (eps.size() > 40) out += fmt::format("… and {} more\n", eps.size() - 40);

  const auto& deps = r.inventory.dependencies;
  out += fmt::format("\nKEY DEPENDENCIES ({} total):\n", deps.size());
  // Only the first 60 dependencies are looked at, and dev ones among them are skipped, so fewer
  // than 60 may print, while the header counts every dependency.
  for (size_t i = 0; i < deps.size() && i < 60; ++i) {
    if (!deps[i].dev) out += fmt::format("- {} {} ({})\n", deps[i].name, deps[i].version, deps[i].ecosystem);
  }

  const auto& notes = r.ledger.notes;
  out += fmt::format("\nPROGRAMMER NOTES ({}): \n", notes.size());
  // Notes stop at 40, with no line telling how many were left out.
  for (size_t i = 0; i < notes.size() && i < 40; ++i) {
    out += fmt::format("- {}: {} ({}:{})\n", notes[i].kind, notes[i].text, notes[i].file, notes[i].line);
  }
  return out;
}

}  // namespace korvo::scan
