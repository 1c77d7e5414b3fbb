// The headline numbers of a report, and the time stamps of the memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "memory/memory.h"

namespace korvo::memory {
namespace {

// The package is fixed; id and severity are stored exactly as passed, so a case below can give a
// severity in another letter case.
audit::Finding Finding(std::string id, std::string severity) {
  audit::Finding f;
  f.package = "lodash";
  f.id = std::move(id);
  f.severity = std::move(severity);
  return f;
}

// Every count differs from the others, so a snapshot field taken from the wrong part of the report
// fails its check.
reportgen::Report Sample() {
  reportgen::Report r;
  r.target = "shop";
  r.profile.file_count = 120;
  r.architecture.endpoints.resize(4);
  r.architecture.evidence.resize(9);  // facts are not endpoints
  r.inventory.dependencies.resize(17);
  r.ledger.notes.resize(6);
  r.ledger.by_kind = {{"TODO", 3}, {"BUG", 2}, {"HACK", 1}};
  r.health = health::Result{72, "C", "", "", {}};
  return r;
}

TEST(SnapshotFromReport, CountsAndDebt) {
  Snapshot s = snapshotFromReport(Sample(), 0);
  EXPECT_EQ(s.health, 72);
  EXPECT_EQ(s.grade, "C");
  EXPECT_EQ(s.files, 120);
  EXPECT_EQ(s.endpoints, 4);
  EXPECT_EQ(s.deps, 17);
  EXPECT_EQ(s.notes, 6);
  EXPECT_EQ(s.debt, 3);  // BUG and HACK; TODO does not count
  EXPECT_FALSE(s.audited);
  EXPECT_EQ(s.vulns, 0);
  EXPECT_TRUE(s.vuln_ids.empty());
}

// In the audited case all five findings count, duplicates included, and the ids keep finding
// order. Critical is 1 because only the lower-case severity matches, and high is 2, from GHSA-2
// and the second GHSA-1. A result that ran but was not reachable gives the same zeros as no audit.
TEST(SnapshotFromReport, AuditOnlyWhenTheServiceAnswered) {
  struct Case {
    const char* name;
    bool has_audit, reachable;
    bool audited;
    int vulns, crit, high;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"no audit", false, false, false, 0, 0, 0, {}},
      {"service unreachable", true, false, false, 0, 0, 0, {}},
      {"audited", true, true, true, 5, 1, 2, {"GHSA-1", "GHSA-2", "GHSA-1", "GHSA-3", "GHSA-4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reportgen::Report r = Sample();
    if (c.has_audit) {
      audit::Result a;
      a.ran = true;
      a.reachable = c.reachable;
      // The same advisory hits two manifests; "Critical" is not "critical".
      a.findings = {Finding("GHSA-1", "critical"), Finding("GHSA-2", "high"), Finding("GHSA-1", "high"),
                    Finding("GHSA-3", "Critical"), Finding("GHSA-4", "unknown")};
      r.audit = a;
    }
    Snapshot s = snapshotFromReport(r, 0);
    EXPECT_EQ(s.audited, c.audited);
    EXPECT_EQ(s.vulns, c.vulns);
    EXPECT_EQ(s.vuln_critical, c.crit);
    EXPECT_EQ(s.vuln_high, c.high);
    EXPECT_EQ(s.vuln_ids, c.ids);
  }
}

TEST(SnapshotFromReport, NoHealthGivesZero) {
  reportgen::Report r = Sample();
  r.health.reset();
  r.ledger.by_kind = {{"FIXME", 4}};
  Snapshot s = snapshotFromReport(r, 0);
  EXPECT_EQ(s.health, 0);
  EXPECT_EQ(s.grade, "");
  EXPECT_EQ(s.debt, 4);
}

// ZoneGuard sets TZ for one test and restores it.
class ZoneGuard {
 public:
  // tzset makes the C library reread TZ, so the local time conversions in the test see the new
  // zone rather than the one already loaded.
  explicit ZoneGuard(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // TZ is removed rather than set empty when it was absent before, so later tests see the
  // environment as it was.
  ~ZoneGuard() {
    if (had_) {
      ::setenv("TZ", old_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

TEST(Timestamp, LocalTimeWithOffset) {
  const std::time_t t = 1714572202;  // 2024-05-01 14:03:22 UTC
  struct Case {
    const char* tz;
    const char* want;
  };
  // The zones are POSIX TZ strings, whose sign is the reverse of the printed offset: "<+03>-3"
  // gives 14:03:22 + 3:00 = 17:03:22 and "+03:00", "<-0330>3:30" gives 10:33:22 and "-03:30", and
  // a zero offset prints Z.
  const Case cases[] = {
      {"UTC0", "2024-05-01T14:03:22Z"},
      {"<+03>-3", "2024-05-01T17:03:22+03:00"},
      {"<-0330>3:30", "2024-05-01T10:33:22-03:30"},
  };
  for (const auto& c : cases) {
    ZoneGuard z(c.tz);
    EXPECT_EQ(Timestamp(t), c.want) << c.tz;
    // A snapshot's at field holds the same text as Timestamp of the time passed in.
    EXPECT_EQ(snapshotFromReport(Sample(), t).at, c.want) << c.tz;
  }
}

}  // namespace
}  // namespace korvo::memory
