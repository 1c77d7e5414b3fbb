// Pieces of the comparison page, visible to its tests.
#pragma once

#include <string_view>

namespace korvo::reportgen::internal {

// The comparison page's stylesheet, without the style tags.
extern const std::string_view kCompareStyle;

}  // namespace korvo::reportgen::internal
