// The monitoring commands: watch (scan one directory into the memory), run (re-analyse every
// watched system), status (the portfolio page and one line per system) and digest (the
// portfolio summary, printed and sent). Scans run before the memory is locked; each command
// records its snapshots with one memory::Record.
#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audit/audit.h"
#include "base/file.h"
#include "base/text.h"
#include "cli/internal/driver.h"
#include "cli/internal/term.h"
#include "memory/memory.h"
#include "reportgen/html.h"
#include "reportgen/portfolio.h"
#include "walk/walk.h"

namespace korvo::cli {

namespace {

// print formats one piece of output with fmt and writes it to standard output (Out).
template <class... Args>
void print(fmt::format_string<Args...> format, Args&&... args) {
  Out(fmt::format(format, std::forward<Args>(args)...));
}

// rune gives the length of the well-formed UTF-8 sequence at s[i] and its code point, or 0.
size_t rune(std::string_view s, size_t i, char32_t* cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  auto cont = [&](size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) { return k < s.size() && b(k) >= lo && b(k) <= hi; };
  unsigned char c = b(i);
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  if (c >= 0xC2 && c <= 0xDF && cont(i + 1)) {
    *cp = (char32_t{c} & 0x1F) << 6 | (b(i + 1) & 0x3F);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF && cont(i + 1, c == 0xE0 ? 0xA0 : 0x80, c == 0xED ? 0x9F : 0xBF) && cont(i + 2)) {
    *cp = (char32_t{c} & 0x0F) << 12 | char32_t(b(i + 1) & 0x3F) << 6 | (b(i + 2) & 0x3F);
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(i + 1, c == 0xF0 ? 0x90 : 0x80, c == 0xF4 ? 0x8F : 0xBF) && cont(i + 2) &&
      cont(i + 3)) {
    *cp = (char32_t{c} & 0x07) << 18 | char32_t(b(i + 1) & 0x3F) << 12 | char32_t(b(i + 2) & 0x3F) << 6 |
          (b(i + 3) & 0x3F);
    return 4;
  }
  return 0;
}

// invisible tells the code points that a terminal does not show as themselves: controls, the
// format characters (bidirectional marks and overrides, zero-width characters, the byte-order
// mark), spaces other than the blank, line and paragraph separators, private use, non-characters.
bool invisible(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  if (c == 0xA0 || c == 0xAD || c == 0x061C || c == 0x06DD || c == 0x070F || c == 0x08E2 || c == 0x1680 ||
      c == 0x180E || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF) {
    return true;
  }
  if ((c >= 0x0600 && c <= 0x0605) || (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
      (c >= 0x2060 && c <= 0x206F) || (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0xE000 && c <= 0xF8FF)) {
    return true;
  }
  if ((c & 0xFFFE) == 0xFFFE || (c >= 0xFDD0 && c <= 0xFDEF)) return true;
  return c >= 0xE0000;  // tags, variation selectors' supplement, private use planes
}

// quoted gives s between double quotes with the special characters escaped: \" and \\, the
// usual letter escapes, \xHH for other control bytes and bytes that are not UTF-8, \uHHHH (or
// \UHHHHHHHH) for the other code points that would not show as themselves.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  char buf[16];
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    size_t n = rune(s, i, &cp);
    if (n == 0) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
      out += buf;
      ++i;
      continue;
    }
    i += n;
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (!invisible(cp)) {
      out.append(s.substr(i - n, n));
    } else if (cp < 0x80) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
      out += buf;
    } else if (cp < 0x10000) {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      out += buf;
    } else {
      std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
      out += buf;
    }
  }
  return out + "\"";
}

// padRight pads s with blanks to width characters (code points, as a terminal column count
// would roughly have it); a longer s is left as it is.
std::string padRight(std::string_view s, size_t width) {
  size_t chars = 0;
  for (char c : s) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  std::string out(s);
  if (chars < width) out.append(width - chars, ' ');
  return out;
}

std::string memoryFile(const std::string& dir, const char* name) { return base::CleanPath(dir + "/" + name); }

// writeSilently writes a page; a failure is not reported (the commands print the path anyway).
void writeSilently(const std::string& path, const std::string& page) { (void)base::WriteFile(path, page, 0644); }

void printAlerts(const std::vector<memory::Alert>& alerts) {
  if (alerts.empty()) {
    print("no changes since the previous snapshot.\n");
    return;
  }
  for (const memory::Alert& a : alerts) {
    print("  {} [{}] {} — {}\n", memory::LevelSymbol(a.level), memory::LevelWord(a.level), a.system, a.en);
  }
}

}  // namespace

base::Result<int> runWatch(const Invocation& inv) {
  if (inv.args.empty()) return fatal("watch", "usage: korvo watch <system-dir> [-audit]");
  const std::string& dir = inv.args[0];
  if (!base::IsDir(dir)) return fatal("watch", "not a directory: " + dir);
  const std::string name = base::BaseName(dir);
  KORVO_ASSIGN_OR_RETURN(reportgen::Report r, buildReport(dir, name, inv.opts.audit, true));

  const std::string mem = memory::Dir();
  memory::Entry entry{dir, memory::snapshotFromReport(r), memory::Watch{name, inv.opts.exclude}};
  base::Result<memory::Recorded> rec = memory::Record(mem, {entry});
  if (!rec.ok()) return fatal("memory", rec.error());
  if (!rec->saved.ok()) return fatal("memory", rec->saved.error());

  std::string out = inv.opts.o.empty() ? base::CleanPath(dir + "/" + name + "-report.html") : inv.opts.o;
  writeSilently(out, reportgen::HTML(r, audit::WebBase()));

  const memory::System* sys = memory::Find(rec->store, dir);
  size_t snapshots = sys != nullptr ? sys->snapshots.size() : 0;
  print("\n✓ now watching {} ({} systems tracked, {} snapshots for this one)\n", quoted(name),
        rec->store.systems.size(), snapshots);
  print("report: {}   ·   memory: {}\n", out, mem);
  const memory::Outcome& o = rec->outcomes.front();
  printAlerts(memory::Diff(name, o.previous ? &*o.previous : nullptr, &entry.snapshot));
  std::fflush(stdout);
  return 0;
}

base::Result<int> runMonitor(const Invocation& inv) {
  const std::string mem = memory::Dir();
  base::Result<memory::Store> loaded = memory::Load(mem);
  if (!loaded.ok()) return fatal("memory", loaded.error());
  const std::vector<const memory::System*> systems = memory::All(*loaded);
  if (systems.empty()) {
    print("no systems are being watched yet — add one with:  korvo watch <system-dir>\n");
    std::fflush(stdout);
    return 0;
  }

  // Every scan first: a failing one ends the command before anything is recorded.
  std::vector<memory::Entry> entries;
  std::vector<std::string> names;  // beside entries
  for (const memory::System* sys : systems) {
    if (!base::IsDir(sys->path)) {
      print("· {} — path missing, skipped ({})\n", sys->name, sys->path);
      continue;
    }
    print("→ re-analyzing {}\n", sys->name);
    std::fflush(stdout);
    walk::Reset();
    if (!sys->excludes.empty()) walk::SetExcludes(sys->excludes);
    KORVO_ASSIGN_OR_RETURN(reportgen::Report r, buildReport(sys->path, sys->name, inv.opts.audit, false));
    entries.push_back(memory::Entry{sys->path, memory::snapshotFromReport(r), std::nullopt});
    names.push_back(sys->name);
  }

  base::Result<memory::Recorded> rec = memory::Record(mem, entries);
  if (!rec.ok()) return fatal("memory", rec.error());
  if (!rec->saved.ok()) return fatal("memory", rec->saved.error());
  std::vector<memory::Alert> alerts;
  for (size_t i = 0; i < entries.size(); ++i) {
    const memory::Outcome& o = rec->outcomes[i];
    for (memory::Alert& a : memory::Diff(names[i], o.previous ? &*o.previous : nullptr, &entries[i].snapshot)) {
      alerts.push_back(std::move(a));
    }
  }

  const std::string dashboard = memoryFile(mem, "portfolio.html");
  writeSilently(dashboard, reportgen::PortfolioHTML(memory::All(rec->store)));
  print("\nscan complete · {} systems · dashboard: {}\n", systems.size(), dashboard);
  if (alerts.empty()) {
    print("no changes since the last scan.\n");
    std::fflush(stdout);
    return 0;
  }
  print("\n{} change(s) detected:\n", alerts.size());
  printAlerts(alerts);
  std::fflush(stdout);
  notify::Message m = notify::AlertMessage(alerts);
  sendNotifications(m.subject, m.body);
  return 0;
}

base::Result<int> runStatus(const Invocation& inv) {
  const std::string mem = memory::Dir();
  base::Result<memory::Store> loaded = memory::Load(mem);
  if (!loaded.ok()) return fatal("memory", loaded.error());
  const std::vector<const memory::System*> systems = memory::All(*loaded);
  const std::string dashboard = inv.opts.o.empty() ? memoryFile(mem, "portfolio.html") : inv.opts.o;
  writeSilently(dashboard, reportgen::PortfolioHTML(systems));
  print("portfolio — {} system(s) tracked\n", systems.size());
  for (const memory::System* sys : systems) {
    if (sys->snapshots.empty()) continue;
    const memory::Snapshot& s = sys->snapshots.back();
    print("  {} health {} ({}) · {} endpoints · {} deps · {} vulns · {} snapshots\n", padRight(sys->name, 24), s.health,
          s.grade, s.endpoints, s.deps, s.vulns, sys->snapshots.size());
  }
  print("\ndashboard: {}\n", dashboard);
  std::fflush(stdout);
  return 0;
}

base::Result<int> runDigest(const Invocation&) {
  base::Result<memory::Store> loaded = memory::Load(memory::Dir());
  if (!loaded.ok()) return fatal("memory", loaded.error());
  const std::vector<const memory::System*> systems = memory::All(*loaded);
  if (systems.empty()) {
    print("no systems watched yet — korvo watch <dir> first\n");
    std::fflush(stdout);
    return 0;
  }
  notify::Message m = notify::DigestMessage(systems);
  print("{}\n{}\n", m.subject, m.body);
  std::fflush(stdout);
  sendNotifications(m.subject, m.body);
  return 0;
}

}  // namespace korvo::cli
