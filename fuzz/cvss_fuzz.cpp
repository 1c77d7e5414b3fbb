// Runs the CVSS scorer over any text. Besides crashes, hangs and sanitizer reports, it traps
// when a result breaks its contract: a vector's base score lies in [0, 10] with one decimal, a
// v3 vector scores the same through cvssScore, and a band is one of the severity words.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "audit/internal/osv.h"
#include "audit/severity.h"
#include "base/text.h"

namespace {

namespace audit = korvo::audit;

void CheckBase(std::optional<double> score) {
  if (!score) return;
  if (!(*score >= 0 && *score <= 10)) __builtin_trap();
  if (std::fabs(*score * 10 - std::round(*score * 10)) > 1e-9) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<double> score = audit::cvssScore(text);
  const std::optional<double> v3 = audit::cvss3Base(text);
  CheckBase(v3);
  CheckBase(audit::cvss2Base(text));
  // A v3 vector as written (nothing to trim) scores its base score.
  if (korvo::base::StartsWith(text, "CVSS:3.") && korvo::base::TrimSpace(text) == text && score != v3) {
    __builtin_trap();
  }
  const std::string band = audit::cvssBand({audit::osvSeverity{"CVSS_V3", text}});
  if (!band.empty() && audit::SeverityRank(band) == 0) __builtin_trap();
  if (band.empty() != !(score && *score > 0)) __builtin_trap();
  return 0;
}
