// The bilingual HTML report page of one Report (Arabic first, right to left, one click to
// English). Self-contained: inline style and script; web fonts fall back to system fonts.
#pragma once

#include <string>
#include <string_view>

#include "report/report.h"

namespace korvo::reportgen {

// HTML renders r as one page. Never fails; every text from the report is HTML-escaped.
// osv_web is the OSV web site's base address (trailing slashes ignored), under which an
// advisory without a web source is linked. Reads no setting itself.
std::string HTML(const report::Report& r, std::string_view osv_web);

}  // namespace korvo::reportgen
