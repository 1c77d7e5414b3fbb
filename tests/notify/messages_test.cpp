// The alert and digest messages, byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "notify/notify.h"

namespace korvo::notify {
namespace {

using memory::Alert;
using memory::Level;
using memory::Snapshot;
using memory::System;

// Byte-exact tests of AlertMessage and DigestMessage. ScopedZone fixes TZ because the digest date
// is taken in local time. Snap fills only the snapshot fields the digest reads, and Ptrs hands
// systems over as pointers.
constexpr char kAlertFooter[] = "\n— korvo · كورفو (local scan; no code left the machine)";

// The subject counts only alerts of the most severe level present: serious gives "‼ N serious
// change(s)", warning gives "⚠ N warning(s)", otherwise "korvo: N change(s)". The body keeps the
// input order, giving each alert a marker line and two lines indented by three spaces, followed by
// the footer.
TEST(AlertMessage, SubjectCountsTheMostSevereLevelAndBodyListsEveryAlert) {
  const Alert warning{"shop", Level::kWarning, "technical debt rose by 6 markers (BUG/FIXME/HACK)",
                      "ارتفع الدَّين التقنيّ بمقدار 6 علامة (BUG/FIXME/HACK)"};
  const Alert info{"shop", Level::kInfo, "API surface grew by 3 endpoint(s)", "اتّسعت واجهة API بمقدار 3 نقطة"};
  const Alert serious{"crm", Level::kSerious, "health dropped sharply: 80 → 65 (-15)",
                      "هبطت درجة الصحّة بحدّة: 80 ← 65 (-15)"};

  Message m = AlertMessage({warning, info, serious});
  EXPECT_EQ(m.subject, "korvo ‼ 1 serious change(s)");
  EXPECT_EQ(m.body, std::string("⚠ [warning] shop\n"
                                "   technical debt rose by 6 markers (BUG/FIXME/HACK)\n"
                                "   ارتفع الدَّين التقنيّ بمقدار 6 علامة (BUG/FIXME/HACK)\n"
                                "• [info] shop\n"
                                "   API surface grew by 3 endpoint(s)\n"
                                "   اتّسعت واجهة API بمقدار 3 نقطة\n"
                                "‼ [serious] crm\n"
                                "   health dropped sharply: 80 → 65 (-15)\n"
                                "   هبطت درجة الصحّة بحدّة: 80 ← 65 (-15)\n") +
                        kAlertFooter);

  struct Case {
    std::vector<Alert> alerts;
    std::string subject;
  };
  for (const Case& c : {
           Case{{warning, info, warning}, "korvo ⚠ 2 warning(s)"},
           Case{{info, info}, "korvo: 2 change(s)"},
           Case{{serious, warning, serious}, "korvo ‼ 2 serious change(s)"},
           Case{{}, "korvo: 0 change(s)"},
       }) {
    EXPECT_EQ(AlertMessage(c.alerts).subject, c.subject);
  }
  // With no alerts, the body is the footer alone, leading newline included.
  EXPECT_EQ(AlertMessage({}).body, kAlertFooter);
}

// Sets TZ for one test and restores it.
class ScopedZone {
 public:
  // The previous TZ is saved only when it was set, and tzset makes the C time functions pick up
  // the new value.
  explicit ScopedZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // TZ goes back to its saved value, or is removed when it had none, before the time functions are
  // reset again.
  ~ScopedZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

Snapshot Snap(int health, const std::string& grade, int endpoints, int vulns, int debt) {
  Snapshot s;
  s.health = health;
  s.grade = grade;
  s.endpoints = endpoints;
  s.vulns = vulns;
  s.debt = debt;
  return s;
}

// Ptrs views systems as memory::All gives them.
std::vector<const System*> Ptrs(const std::vector<System>& systems) {
  std::vector<const System*> out;
  for (const System& s : systems) out.push_back(&s);
  return out;
}

// 2025-02-28 22:30:00 UTC.
const std::chrono::system_clock::time_point kNow = std::chrono::system_clock::from_time_t(1740781800);

// Each line uses the latest snapshot and the change from the one before it: api 70→74 gives ▲+4,
// crm 74→70 gives ▼-4, and shop's equal last two give no arrow. Worst health is the minimum of 74,
// 70 and 91, which is 70. Vulns sum the latest values, 2+1+0=3. A system with no snapshots still
// counts in the subject but gets no line.
TEST(DigestMessage, WorstHealthOpenVulnsAndOneLinePerSystemWithSnapshots) {
  ScopedZone utc("UTC");
  std::vector<System> systems(4);
  systems[0].name = "api";
  systems[0].snapshots = {Snap(70, "C", 12, 3, 4), Snap(74, "C", 14, 2, 5)};
  systems[1].name = "crm";
  systems[1].snapshots = {Snap(74, "C", 9, 0, 1), Snap(70, "C", 9, 1, 1)};
  systems[2].name = "new";  // watched, never scanned
  systems[3].name = "shop";
  systems[3].snapshots = {Snap(91, "A", 30, 0, 0), Snap(91, "A", 31, 0, 0), Snap(91, "A", 31, 0, 0)};

  Message m = DigestMessage(Ptrs(systems), kNow);
  EXPECT_EQ(m.subject, "korvo digest: 4 systems · worst health 70 · 3 open vulns");
  EXPECT_EQ(m.body,
            "Portfolio digest · موجز المحفظة (2025-02-28)\n\n"
            "api — health 74/100 C (▲+4) · 14 endpoints · 2 vulns · debt 5\n"
            "crm — health 70/100 C (▼-4) · 9 endpoints · 1 vulns · debt 1\n"
            "shop — health 91/100 A · 31 endpoints · 0 vulns · debt 0\n"
            "\n— korvo · كورفو");
}

// With nothing scanned, worst health defaults to 100 and vulns to 0. The empty list leaves the
// heading's blank line directly followed by the footer's newline.
TEST(DigestMessage, NoSnapshotsAnywhereGivesHealth100AndOnlyTheHeading) {
  ScopedZone utc("UTC");
  std::vector<System> systems(3);
  Message m = DigestMessage(Ptrs(systems), kNow);
  EXPECT_EQ(m.subject, "korvo digest: 3 systems · worst health 100 · 0 open vulns");
  EXPECT_EQ(m.body, "Portfolio digest · موجز المحفظة (2025-02-28)\n\n\n— korvo · كورفو");
  // An empty system list gives the same defaults with a count of zero.
  EXPECT_EQ(DigestMessage({}, kNow).subject, "korvo digest: 0 systems · worst health 100 · 0 open vulns");
}

TEST(DigestMessage, DateIsTodayInLocalTime) {
  // POSIX TZ signs are inverted, so AST-3 is UTC+3; 22:30 UTC plus three hours is 01:30 local,
  // which falls on the next calendar day.
  ScopedZone riyadh("AST-3");  // three hours east of UTC, where it is already March
  Message m = DigestMessage({}, kNow);
  EXPECT_EQ(m.body.substr(0, m.body.find('\n')), "Portfolio digest · موجز المحفظة (2025-03-01)");
}

}  // namespace
}  // namespace korvo::notify
