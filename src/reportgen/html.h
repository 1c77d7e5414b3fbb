// The bilingual HTML report page of one Report (Arabic first, right to left, one click to
// English). Self-contained: inline style and script; web fonts fall back to system fonts.
#pragma once

#include <string>

#include "reportgen/report.h"

namespace korvo::reportgen {

// HTML renders r as one page. Never fails; every text from the report is HTML-escaped.
std::string HTML(const Report& r);

}  // namespace korvo::reportgen
