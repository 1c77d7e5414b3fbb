// Declaration patterns of the code map and the line matcher behind Scan.
#pragma once

#include <re2/re2.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace korvo::code::internal {

// A declaration pattern with the cheap necessary conditions that let most lines skip it.
struct Pattern {
  std::string_view kind;  // "func" or "class"
  const re2::RE2* re;     // first capture is the declared name
  // The line without its leading white space must begin with one of these words ...
  std::vector<std::string_view> starters;
  // ... or, when set, the line may begin with white space followed by anything.
  bool any_after_space = false;
  // The pattern allows no white space before its first word.
  bool at_line_start = false;
  // A further necessary condition on the whole line, or nullptr.
  bool (*need)(std::string_view line) = nullptr;
  // Java and C# function patterns also catch indented statements ("if (x) {"): a statement
  // keyword captured as the name gives no unit.
  bool skip_keywords = false;
};

// The ordered patterns of one extension, with a table from the first non-blank byte of a line
// to the patterns that can still match it (bit i for pattern i).
struct PatternList {
  std::vector<Pattern> patterns;
  std::array<uint32_t, 256> by_first{};
  uint32_t after_space = 0;  // patterns with any_after_space
};

// PatternsFor gives the patterns for a lower-cased extension (".go"), or nullptr.
const PatternList* PatternsFor(std::string_view ext);

struct Decl {
  std::string_view kind;
  std::string_view name;  // points into the matched line
};

// MatchLine tries the patterns in list order; the first that gives a unit wins. With
// prefilter false every pattern runs its regular expression (the reference the pre-checks are
// tested against).
bool MatchLine(const PatternList& list, std::string_view line, Decl* out, bool prefilter = true);

// IsStatementKeyword tells whether name is a Java or C# statement keyword.
bool IsStatementKeyword(std::string_view name);

}  // namespace korvo::code::internal
