// Helpers shared by the report page tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "reportgen/report.h"

namespace korvo::reportgen::testhelp {

inline Report Minimal() {
  Report r;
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
