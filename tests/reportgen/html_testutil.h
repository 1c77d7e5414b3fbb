// Helpers shared by the report page tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "report/report.h"
#include "reportgen/html.h"

namespace korvo::reportgen::testhelp {

// Render is the page of r with its advisories linked under the public OSV site, as korvo
// renders it when KORVO_OSV_WEB is not set.
inline std::string Render(const report::Report& r, std::string_view osv_web = "https://osv.dev") {
  return HTML(r, osv_web);
}

inline report::Report Minimal() {
  report::Report r;
  r.target = "demo";
  r.generated_at = "2025-03-14 09:05 UTC";
  return r;
}

// Has reports a missing piece without printing the whole page.
inline ::testing::AssertionResult Has(const std::string& page, std::string_view part) {
  if (page.find(part) != std::string::npos) return ::testing::AssertionSuccess() << "page holds: " << part;
  return ::testing::AssertionFailure() << "page (" << page.size() << " bytes) lacks: " << part;
}

}  // namespace korvo::reportgen::testhelp
