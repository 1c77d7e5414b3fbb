// The comparison of two versions of one system: which endpoints, dependencies and programmer
// notes appeared, disappeared or changed, how the health score moved, and its bilingual page.
#pragma once

#include <string>
#include <vector>

#include "report/report.h"

namespace korvo::reportgen {

struct Dep {
  std::string name;
  std::string version;
  std::string ecosystem;
};

struct DepChange {
  std::string name;
  std::string ecosystem;  // the new version's
  std::string old_ver;
  std::string new_ver;
};

struct Comparison {
  std::string target;     // the new report's target
  std::string old_label;  // the old report's target
  std::string new_label;  // the new report's target
  std::string generated_at;  // the new report's
  std::vector<std::string> endpoints_added;    // labels only in the new version, ascending
  std::vector<std::string> endpoints_removed;  // labels only in the old version, ascending
  std::vector<Dep> deps_added;                 // by name, ascending
  std::vector<Dep> deps_removed;
  std::vector<DepChange> deps_changed;  // in both, version texts differ
  std::vector<notes::Note> notes_added;     // by file, ascending
  std::vector<notes::Note> notes_resolved;
  int health_old = 0;  // 0 without a health result
  int health_new = 0;
};

// Compare gives what changed from old_r to new_r. Endpoints match by label (file and line do not
// count), dependencies by name (the last declaration wins; versions compared as text), notes by
// kind, file and text (the line does not count). Pure.
Comparison Compare(const report::Report& old_r, const report::Report& new_r);

// CompareHTML renders c as one self-contained page, Arabic first, with a language and a dark
// switch as inline handlers and no script element. Never fails; every text from the reports is
// HTML-escaped. Pure.
std::string CompareHTML(const Comparison& c);

}  // namespace korvo::reportgen
