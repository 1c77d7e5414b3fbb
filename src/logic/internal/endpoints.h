// Endpoint extractors that understand framework route prefixes, and the helpers the
// architecture engine shares with them. Internal to the logic package (and its tests).
#pragma once

#include <re2/re2.h>

#include <string>
#include <string_view>
#include <vector>

#include "logic/logic.h"

namespace korvo::logic::internal {

using LineList = std::vector<std::string_view>;

// Excerpts keep this many bytes of the trimmed line before the ellipsis.
inline constexpr size_t kExcerptBytes = 140;

// Excerpt is the line with white space trimmed at both ends, cut to 140 bytes plus an ellipsis.
std::string Excerpt(std::string_view line);

// joinRoute joins a class-level route prefix and a method route into one path: trailing slashes
// of the prefix dropped, blanks around the route trimmed, one slash between them; an empty
// route gives the prefix, or "/" when both are empty. A non-empty prefix gets no leading slash.
std::string joinRoute(std::string_view prefix, std::string_view route);

// Line indices into a file's lines, ascending.
using LinePick = std::vector<size_t>;

// Each extractor gives the endpoints the file at rel declares, in line order (1-based lines).
// It looks at every line, or, when only is given, at the listed lines alone; the caller then
// guarantees that only lists every line matching one of the extractor's patterns (below), so
// the result is the same.
std::vector<Evidence> javaEndpoints(std::string_view rel, const LineList& lines, const LinePick* only = nullptr);
std::vector<Evidence> pythonEndpoints(std::string_view rel, const LineList& lines, const LinePick* only = nullptr);
std::vector<Evidence> csharpEndpoints(std::string_view rel, const LineList& lines, const LinePick* only = nullptr);
std::vector<Evidence> nestjsEndpoints(std::string_view rel, const LineList& lines, const LinePick* only = nullptr);
std::vector<Evidence> djangoEndpoints(std::string_view rel, const LineList& lines);
std::vector<Evidence> railsEndpoints(std::string_view rel, const LineList& lines);

// The line patterns of the extractors that take a pick: a line matching none of an extractor's
// patterns plays no part in its result.
std::vector<std::string_view> JavaPatterns();
std::vector<std::string_view> PythonPatterns();
std::vector<std::string_view> CsharpPatterns();
std::vector<std::string_view> NestjsPatterns();

}  // namespace korvo::logic::internal
