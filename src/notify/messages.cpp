/*
 * Turns alerts and system snapshots into subject-and-body messages for Send. AlertMessage names
 * only the most severe level present in its subject and lists each alert in English and Arabic.
 * DigestMessage reads each system's last one or two snapshots to build a total line and one line
 * per system. The one-argument DigestMessage reads the clock and passes the time to the other, so
 * a caller can fix the date.
 */
#include <fmt/format.h>

#include <algorithm>
#include <ctime>

#include "notify/notify.h"

namespace korvo::notify {

Message AlertMessage(const std::vector<memory::Alert>& alerts) {
  int serious = 0;
  int warnings = 0;
  for (const memory::Alert& a : alerts) {
    if (a.level == memory::Level::kSerious) ++serious;
    if (a.level == memory::Level::kWarning) ++warnings;
  }
  Message m;
  // Only the highest level present is counted: 1 serious and 3 warnings give "korvo ‼ 1 serious
  // change(s)", and the warnings go unmentioned.
  if (serious > 0) {
    m.subject = fmt::format("korvo ‼ {} serious change(s)", serious);
  } else if (warnings > 0) {
    m.subject = fmt::format("korvo ⚠ {} warning(s)", warnings);
  } else {
    // Neither level is present, so every alert is counted; an empty list gives "korvo: 0
    // change(s)".
    m.subject = fmt::format("korvo: {} change(s)", alerts.size());
  }
  for (const memory::Alert& a : alerts) {
    m.body += fmt::format("{} [{}] {}\n   {}\n   {}\n", memory::LevelSymbol(a.level), memory::LevelWord(a.level),
                          a.system, a.en, a.ar);
  }
  m.body += "\n— korvo · كورفو (local scan; no code left the machine)";
  return m;
}

Message DigestMessage(const std::vector<const memory::System*>& systems) {
  return DigestMessage(systems, std::chrono::system_clock::now());
}

Message DigestMessage(const std::vector<const memory::System*>& systems, std::chrono::system_clock::time_point now) {
  // worst starts at the top of the 100-point scale printed below. If no system has a snapshot it
  // stays at 100 with 0 vulns, while the subject still counts every system in the list.
  int worst = 100;
  int vulns = 0;
  for (const memory::System* s : systems) {
    if (s->snapshots.empty()) continue;
    const memory::Snapshot& last = s->snapshots.back();
    worst = std::min(worst, last.health);
    vulns += last.vulns;
  }
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  // localtime_r uses the process's time zone. tm_year counts from 1900 and tm_mon from 0, hence
  // the +1900 and +1 below.
  localtime_r(&t, &local);

  Message m;
  m.subject = fmt::format("korvo digest: {} systems · worst health {} · {} open vulns", systems.size(), worst, vulns);
  m.body = fmt::format("Portfolio digest · موجز المحفظة ({:04d}-{:02d}-{:02d})\n\n", local.tm_year + 1900,
                       local.tm_mon + 1, local.tm_mday);
  for (const memory::System* sys : systems) {
    const memory::System& s = *sys;
    if (s.snapshots.empty()) continue;
    const memory::Snapshot& last = s.snapshots.back();
    std::string trend;
    if (s.snapshots.size() >= 2) {
      // The trend compares the last two snapshots: health 72 after 80 gives d = -8, printed "
      // (▼-8)". Equal health, or a single snapshot, prints no trend.
      int d = last.health - s.snapshots[s.snapshots.size() - 2].health;
      if (d > 0) trend = fmt::format(" (▲+{})", d);
      if (d < 0) trend = fmt::format(" (▼{})", d);
    }
    m.body += fmt::format("{} — health {}/100 {}{} · {} endpoints · {} vulns · debt {}\n", s.name, last.health,
                          last.grade, trend, last.endpoints, last.vulns, last.debt);
  }
  m.body += "\n— korvo · كورفو";
  return m;
}

}  // namespace korvo::notify
