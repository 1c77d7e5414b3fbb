// The marker pattern of the notes ledger and the per-file matcher behind Scan.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.h"

namespace korvo::notes::internal {

// MatchLine runs the marker pattern on one line (leftmost match): word is the marker word as
// written, rest the text after its separators. Both point into line.
bool MatchLine(std::string_view line, std::string_view* word, std::string_view* rest);

using MatchFn = std::function<void(size_t index, std::string_view line, std::string_view word, std::string_view rest)>;

// ForEachMatch calls fn, in line order, for every line of at most base::kMaxMatchLine bytes
// of read (split or not) that the marker pattern matches. Only lines that pass a byte pre-check
// (a comment opener, blanks, then the start of a marker word in any case) reach the pattern;
// the results equal matching every line. The pre-check runs in its wide or its portable form
// as base::WideBytes says.
void ForEachMatch(const base::Lines& read, const MatchFn& fn);

// MarkerPatternText gives the marker pattern as compiled, made from the lists of openers and
// words that the pre-checks are made from too.
std::string MarkerPatternText();

// CompiledPatternSets gives how many compiled sets of the marker pattern the process has made:
// at most one per thread that ever matched at the same time, not one per scan.
size_t CompiledPatternSets();

// KindOf maps a marker word to its kind: upper-cased, XXX to HACK, WARN to WARNING.
std::string_view KindOf(std::string_view word);

}  // namespace korvo::notes::internal
