// The marker pattern of the notes ledger and the per-file matcher behind Scan.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace korvo::notes::internal {

// Longer lines are never matched.
inline constexpr size_t kMaxMatchLine = 2000;

// MatchLine runs the marker pattern on one line (leftmost match): word is the marker word as
// written, rest the text after its separators. Both point into line.
bool MatchLine(std::string_view line, std::string_view* word, std::string_view* rest);

using MatchFn = std::function<void(size_t index, std::string_view line, std::string_view word, std::string_view rest)>;

// ForEachMatch calls fn, in line order, for every line of at most kMaxMatchLine bytes that the
// marker pattern matches. lines must be views into data in ascending order (base::ReadLines).
// Only lines that pass a byte pre-check (a comment opener byte, blanks, then the start of a
// marker word in any case) reach the pattern; the results equal matching every line.
void ForEachMatch(std::string_view data, const std::vector<std::string_view>& lines, const MatchFn& fn);

// ForceBaseline, when set, keeps the pre-check on its portable 16-byte form even where a wider
// one is available (for tests that check both against the plain pass).
bool& ForceBaseline();

// KindOf maps a marker word to its kind: upper-cased, XXX to HACK, WARN to WARNING.
std::string_view KindOf(std::string_view word);

}  // namespace korvo::notes::internal
