#include "scan/scan.h"

#include <fmt/format.h>

#include <future>
#include <map>
#include <optional>

#include "audit/audit.h"
#include "code/code.h"
#include "deps/deps.h"
#include "health/health.h"
#include "logic/logic.h"
#include "notes/notes.h"
#include "profile/profile.h"

namespace korvo::scan {

namespace {

// "%-28s" pads to 28 characters, counted as the user sees them (code points, not bytes).
std::string PadRight(const std::string& s, size_t width) {
  size_t chars = 0;
  for (unsigned char c : s) chars += (c & 0xC0) != 0x80;
  return chars >= width ? s : s + std::string(width - chars, ' ');
}

}  // namespace

base::Result<reportgen::Report> Build(const std::string& dir, const std::string& name, bool audit,
                                      const LogFn& log) {
  auto say = [&](const std::string& line) {
    if (log) log(line);
  };

  // The engines are independent: the dependency inventory and the code map run on a second
  // thread while this one does the profile, the architecture and the notes. Progress lines and
  // errors still come in stage order, so the output is the same as one engine after another.
  struct Side {
    base::Result<deps::Inventory> inv;
    base::Result<code::Map> map;
  };
  auto side = std::async(std::launch::async, [&dir] { return Side{deps::Scan(dir), code::Scan(dir)}; });

  say(fmt::format("→ profiling {}\n", dir));
  auto prof = profile::Scan(dir);
  if (!prof.ok()) return base::Error::Wrap("profile", prof.error());
  say(fmt::format("  {} · {} files\n", profile::Summary(*prof), prof->file_count));

  say("→ reconstructing architecture & logic\n");
  auto arch = logic::Scan(dir);
  if (!arch.ok()) return base::Error::Wrap("logic", arch.error());
  say(fmt::format("  {} architectural facts · {} API endpoints\n", arch->evidence.size(), arch->endpoints.size()));

  auto ledger = notes::Scan(dir);

  say("→ inventorying libraries\n");
  Side done = side.get();
  auto& inv = done.inv;
  if (!inv.ok()) return base::Error::Wrap("deps", inv.error());
  say(fmt::format("  {} dependencies across {} manifests\n", inv->dependencies.size(), inv->manifests.size()));

  say("→ mapping the code (functions & classes)\n");
  auto& cmap = done.map;
  if (!cmap.ok()) return base::Error::Wrap("code", cmap.error());
  say(fmt::format("  {} functions · {} classes · avg {} lines\n", cmap->funcs, cmap->classes, cmap->avg_len));

  say("→ collecting programmer notes\n");
  if (!ledger.ok()) return base::Error::Wrap("notes", ledger.error());
  say(fmt::format("  {} notes ({})\n", ledger->notes.size(), notes::kindSummary(*ledger)));

  reportgen::Report r;
  r.target = name;
  r.generated_at = reportgen::Now();
  r.profile = std::move(prof).value();
  r.architecture = std::move(arch).value();
  r.inventory = std::move(inv).value();
  r.ledger = std::move(ledger).value();
  r.code = std::move(cmap).value();

  if (audit) {
    say("→ auditing dependency versions against OSV.dev (names + versions only)\n");
    r.audit = audit::Run(r.inventory, nullptr);
    if (r.audit->reachable) {
      say(fmt::format("  {} checked · {} known vulnerabilit(y/ies)\n", r.audit->checked, r.audit->findings.size()));
      auto plan = audit::UpgradePlan(*r.audit);
      if (!plan.empty()) {
        say("  upgrade plan (top):\n");
        for (size_t i = 0; i < plan.size() && i < 5; ++i) {
          const auto& u = plan[i];
          say(fmt::format("    {} {} → {}   clears {} ({})\n", PadRight(u.package, 28), u.current, u.recommend,
                          u.clears, u.worst));
        }
        if (plan.size() > 5) say(fmt::format("    … and {} more in the report\n", plan.size() - 5));
      }
    } else {
      say(fmt::format("  {}\n", r.audit->note));
    }
  }

  bool assessed = r.audit && r.audit->reachable;
  std::optional<std::map<std::string, int>> severities;
  if (assessed) {
    severities.emplace();
    for (const auto& f : r.audit->findings) ++(*severities)[f.severity];
  }
  r.health = health::Score(r.profile.has_tests, r.profile.has_ci, r.profile.file_count, r.ledger.by_kind, assessed,
                           severities);
  say(fmt::format("  health score: {}/100 ({})\n", r.health->overall, r.health->grade));

  return r;
}

}  // namespace korvo::scan
