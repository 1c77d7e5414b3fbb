// The portfolio page: one card per watched system with its last health score, the trend since
// the scan before, a sparkline of its health history and its headline counts. Arabic, right
// to left, self-contained; the only script is the light/dark switch.
#pragma once

#include <string>
#include <vector>

#include "memory/memory.h"

namespace korvo::reportgen {

// PortfolioHTML renders systems in the order given (callers pass memory::All) as one page.
// Systems without snapshots are counted but get no card; an empty list gives the empty-state
// page. Never fails; every text from the store is HTML-escaped. Pure.
std::string PortfolioHTML(const std::vector<const memory::System*>& systems);

}  // namespace korvo::reportgen
