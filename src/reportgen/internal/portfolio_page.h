// Pieces of the portfolio page, visible to its tests.
#pragma once

#include <string>
#include <string_view>

#include "memory/memory.h"

namespace korvo::reportgen::internal {

// healthColour gives the colour of a health score: green from 80, blue from 70, amber from 55,
// red below.
std::string_view healthColour(int health);

// sparkline appends the health-history block of s (its last 30 snapshots); nothing when it has
// fewer than two.
void sparkline(std::string& out, const memory::System& s);

// The portfolio page's stylesheet, without the style tags.
extern const std::string_view kPortfolioStyle;

}  // namespace korvo::reportgen::internal
