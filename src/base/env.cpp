/*
 * Turns Env's clock into calendar fields and RFC 3339 text, and searches PATH for a program. Every
 * system access goes through Env (Now, UtcOffset, Getenv, Stat), so a test Env can fix the clock
 * or the files. UtcNow and LocalNow both feed Civil, with offset 0 or the local offset at that
 * same instant.
 */
#include "base/env.h"

#include <fmt/format.h>

namespace korvo::base {

CivilTime Civil(Env::TimePoint t, int offset) {
  using namespace std::chrono;
  // Flooring first drops the sub-second part and rounds times before 1970 down, not toward zero.
  // The offset is added before splitting, so at offset 3600, 23:30:00Z becomes 00:30:00 on the
  // next day.
  const auto local = floor<seconds>(t) + seconds(offset);
  const auto day = floor<days>(local);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{local - day};
  CivilTime c;
  c.year = static_cast<int>(ymd.year());
  c.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  c.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  c.hour = static_cast<int>(hms.hours().count());
  c.minute = static_cast<int>(hms.minutes().count());
  c.second = static_cast<int>(hms.seconds().count());
  c.offset = offset;
  return c;
}

CivilTime UtcNow(Env& env) { return Civil(env.Now(), 0); }

CivilTime LocalNow(Env& env) {
  // One reading of the clock serves both the offset and the time, so the two agree even across a
  // zone change.
  const Env::TimePoint now = env.Now();
  return Civil(now, env.UtcOffset(now));
}

std::string RFC3339(const CivilTime& t) {
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
  if (t.offset == 0) return out + "Z";
  const int abs = t.offset < 0 ? -t.offset : t.offset;
  // Any leftover seconds in the offset are dropped: -19800 gives "-05:30".
  return out + fmt::format("{}{:02}:{:02}", t.offset < 0 ? '-' : '+', abs / 3600, abs % 3600 / 60);
}

std::string FindProgram(const std::string& name, Env& env) {
  auto runnable = [&](const std::string& path) {
    auto info = env.Stat(path, true);
    return info.ok() && info->type == FileType::kRegular && (info->mode & 0111) != 0;
  };
  if (name.empty()) return "";
  if (name.find('/') != std::string::npos) return runnable(name) ? name : "";
  const std::string path = env.Getenv("PATH").value_or("");
  if (path.empty()) return "";
  size_t start = 0;
  // Using <= tries the element after a trailing colon: PATH "/bin:" tries "/bin/name", then
  // "./name".
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    // An empty element names the working folder.
    std::string candidate = end > start ? path.substr(start, end - start) + "/" + name : "./" + name;
    if (runnable(candidate)) return candidate;
    start = end + 1;
  }
  return "";
}

}  // namespace korvo::base
