// Runs both decoders of the OSV service's answers over the same input, and the judgement rules
// over every record that decodes. Besides crashes, hangs, uncaught exceptions and sanitizer
// reports, it traps when a result breaks its contract: a batch id is never empty, a severity is
// one of the five words, a link is never empty, a fix version is the greatest of the package's
// own fixed events, and the version order is a strict order.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "audit/internal/osv.h"
#include "audit/severity.h"
#include "base/text.h"

namespace {

namespace audit = korvo::audit;

void CheckOrder(const std::vector<std::string>& versions) {
  for (const std::string& a : versions) {
    if (audit::versionLess(a, a)) __builtin_trap();
    for (const std::string& b : versions) {
      if (audit::versionLess(a, b) && audit::versionLess(b, a)) __builtin_trap();
    }
  }
}

void CheckRecord(const audit::osvVuln& v) {
  const std::string sev = audit::severity(v);
  if (audit::SeverityRank(sev) == 0 && sev != "unknown") __builtin_trap();
  if (audit::source(v, v.id, "https://osv.example").empty()) __builtin_trap();
  std::vector<std::string> all_fixed;
  for (const audit::osvAffected& a : v.affected) {
    std::vector<std::string> fixed;  // of every package of that name, as fixedFor reads them
    for (const audit::osvAffected& b : v.affected) {
      if (!korvo::base::EqualFold(a.package.name, b.package.name)) continue;
      for (const audit::osvRange& r : b.ranges) {
        for (const audit::osvEvent& e : r.events) {
          if (!e.fixed.empty()) fixed.push_back(e.fixed);
        }
      }
    }
    const std::string fix = audit::fixedFor(v, a.package.name);
    if (fix.empty() != fixed.empty()) __builtin_trap();
    bool listed = fix.empty();
    for (const std::string& f : fixed) {
      listed = listed || f == fix;
      if (audit::versionLess(fix, f)) __builtin_trap();  // a greater one was passed over
    }
    if (!listed) __builtin_trap();
    if (all_fixed.size() < 24) all_fixed.insert(all_fixed.end(), fixed.begin(), fixed.end());
  }
  all_fixed.resize(std::min<size_t>(all_fixed.size(), 24));
  CheckOrder(all_fixed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  if (auto batch = audit::decodeBatch(body)) {
    for (const std::vector<std::string>& ids : *batch) {
      for (const std::string& id : ids) {
        if (id.empty()) __builtin_trap();
      }
    }
  }
  if (auto v = audit::decodeVuln(body)) CheckRecord(*v);
  return 0;
}
