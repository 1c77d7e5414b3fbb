/*
 * Condenses a report into a Snapshot stamped with the local time of now: counts of files,
 * endpoints, dependencies and notes, debt summed from three ledger kinds, and vulnerability
 * numbers only from an audit that reached the service.
 */
#include "memory/memory.h"

namespace korvo::memory {

Snapshot snapshotFromReport(const reportgen::Report& r, std::time_t now) {
  Snapshot s;
  s.at = Timestamp(now);
  if (r.health) {
    s.health = r.health->overall;
    s.grade = r.health->grade;
  }
  s.files = r.profile.file_count;
  s.endpoints = static_cast<int>(r.architecture.endpoints.size());
  s.deps = static_cast<int>(r.inventory.dependencies.size());
  s.notes = static_cast<int>(r.ledger.notes.size());
  for (const char* kind : {"BUG", "FIXME", "HACK"}) {
    if (auto it = r.ledger.by_kind.find(kind); it != r.ledger.by_kind.end()) s.debt += it->second;
  }
  // Without a reachable audit every vulnerability field stays zero and vuln_ids empty, which is
  // why Diff refuses to compare such a snapshot with an audited one.
  s.audited = r.audit && r.audit->reachable;
  if (s.audited) {
    s.vulns = static_cast<int>(r.audit->findings.size());
    for (const auto& f : r.audit->findings) {
      if (f.severity == "critical") ++s.vuln_critical;
      if (f.severity == "high") ++s.vuln_high;
      s.vuln_ids.push_back(f.id);
    }
  }
  return s;
}

}  // namespace korvo::memory
