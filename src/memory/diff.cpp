// Change detection between two snapshots of one system: four fixed rules, each with its
// threshold, level and pair of texts.
#include <fmt/format.h>

#include <unordered_set>

#include "memory/memory.h"

namespace korvo::memory {

std::vector<Alert> Diff(const std::string& system, const Snapshot* prev, const Snapshot* next) {
  std::vector<Alert> out;
  // Unaudited and audited snapshots count vulnerabilities differently and the audit weighs on
  // health, so comparing the two would report changes that did not happen.
  if (prev == nullptr || next == nullptr || prev->audited != next->audited) return out;
  auto add = [&](Level level, std::string en, std::string ar) {
    out.push_back(Alert{system, level, std::move(en), std::move(ar)});
  };

  int a = prev->health, b = next->health, d = b - a;
  if (d <= -15) {
    add(Level::kSerious, fmt::format("health dropped sharply: {} → {} ({:+d})", a, b, d),
        fmt::format("هبطت درجة الصحّة بحدّة: {} ← {} ({:+d})", a, b, d));
  } else if (d <= -5) {
    add(Level::kWarning, fmt::format("health declined: {} → {} ({:+d})", a, b, d),
        fmt::format("تراجعت درجة الصحّة: {} ← {} ({:+d})", a, b, d));
  } else if (d >= 10) {
    add(Level::kInfo, fmt::format("health improved: {} → {} ({:+d})", a, b, d),
        fmt::format("تحسّنت درجة الصحّة: {} ← {} ({:+d})", a, b, d));
  }

  if (prev->audited) {
    std::unordered_set<std::string_view> known(prev->vuln_ids.begin(), prev->vuln_ids.end());
    int n = 0;
    for (const auto& id : next->vuln_ids) n += known.count(id) == 0 ? 1 : 0;
    if (n >= 1) {
      bool worse = next->vuln_critical > prev->vuln_critical || next->vuln_high > prev->vuln_high;
      add(worse ? Level::kSerious : Level::kWarning, fmt::format("{} new known vulnerabilit(y/ies) since last scan", n),
          fmt::format("{} ثغرة معروفة جديدة منذ آخر فحص", n));
    }
  }

  if (int e = next->debt - prev->debt; e >= 5) {
    add(Level::kWarning, fmt::format("technical debt rose by {} markers (BUG/FIXME/HACK)", e),
        fmt::format("ارتفع الدَّين التقنيّ بمقدار {} علامة (BUG/FIXME/HACK)", e));
  }

  if (int p = next->endpoints - prev->endpoints; p >= 1) {
    add(Level::kInfo, fmt::format("API surface grew by {} endpoint(s)", p), fmt::format("اتّسعت واجهة API بمقدار {} نقطة", p));
  }
  return out;
}

}  // namespace korvo::memory
