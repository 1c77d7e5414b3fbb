// Engine entry with switches, for tests that compare the fast path with the plain one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "logic/logic.h"

namespace korvo::logic::internal {

struct ScanOptions {
  // When false, every rule is matched against every line and every extractor runs on every
  // file it fits, without the whole-file pre-filter. Results must be the same either way.
  bool prefilter = true;
};

base::Result<Architecture> ScanWith(const std::string& dir, const ScanOptions& options);

// CompiledPatternSets gives how many sets of the rules' expressions and pre-filters the process
// has made: at most one per thread that ever matched at the same time, not one per scan.
size_t CompiledPatternSets();

// RulePatterns gives the patterns of the rule table, in table order.
std::vector<std::string_view> RulePatterns();

}  // namespace korvo::logic::internal
