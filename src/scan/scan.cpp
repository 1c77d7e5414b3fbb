/*
 * Runs the scan by starting the narrator lookup and the shared pass on threads of their own, then
 * waiting on the profile, the shared findings and the inventory in stage order and logging each.
 * It builds the Report from them, runs the audit when asked for, scores health, and finally asks
 * the narrator for a summary over the digest. The walking thread sets the profile and inventory
 * promises when the walk ends, so the profile line can print before the workers finish.
 */
#include "scan/scan.h"

#include <algorithm>
#include <future>
#include <map>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "audit/audit.h"
#include "base/text.h"
#include "health/health.h"
#include "scan/internal/pass.h"

namespace korvo::scan {

namespace {

// "%-28s" pads to 28 characters, counted as the user sees them (code points, not bytes).
std::string PadRight(const std::string& s, size_t width) {
  size_t chars = 0;
  // Only bytes that are not UTF-8 continuation bytes are counted, so "café" (5 bytes, 4
  // characters) gets 24 spaces; a string at or past the width comes back unchanged, not cut.
  for (unsigned char c : s) chars += (c & 0xC0) != 0x80;
  return chars >= width ? s : s + std::string(width - chars, ' ');
}

}  // namespace

base::Result<reportgen::Report> Build(const std::string& dir, const Options& options) {
  auto say = [&](const std::string& line) {
    if (options.log) options.log(line);
  };

  // The narrator is looked for (a local model is probed over the loopback) while the tree is
  // read: the probe waits on the network, the scan on the disk and the processors.
  std::future<std::unique_ptr<Narrator>> narrator_future;
  if (options.narrator) {
    narrator_future = std::async(std::launch::async, [&] { return options.narrator(dir); });
  }

  // One walk feeds every engine (see SharedPass). Progress lines still come in stage
  // order, so the output is the same as one engine after another.
  std::promise<profile::Profile> prof_promise;
  std::promise<deps::Inventory> inv_promise;
  auto prof_future = prof_promise.get_future();
  auto inv_future = inv_promise.get_future();
  auto pass = std::async(std::launch::async,
                         [&] { return internal::SharedPass(dir, prof_promise, inv_promise, base::Env::Default()); });

  say(fmt::format("→ profiling {}\n", dir));
  // Returns once the walk ends, not when the workers finish.
  profile::Profile prof = prof_future.get();
  say(fmt::format("  {} · {} files\n", profile::Summary(prof), prof.file_count));

  say("→ reconstructing architecture & logic\n");
  // Waits for both workers and the joins of their findings.
  internal::Shared shared = pass.get();
  say(fmt::format("  {} architectural facts · {} API endpoints\n", shared.arch.evidence.size(),
                  shared.arch.endpoints.size()));

  say("→ inventorying libraries\n");
  // Never waits here: the walking thread sets the inventory before SharedPass joins it, which
  // happens before pass.get() returns.
  deps::Inventory inv = inv_future.get();
  say(fmt::format("  {} dependencies across {} manifests\n", inv.dependencies.size(), inv.manifests.size()));

  say("→ mapping the code (functions & classes)\n");
  const code::Map& cmap = shared.map;
  say(fmt::format("  {} functions · {} classes · avg {} lines\n", cmap.funcs, cmap.classes, cmap.avg_len));

  say("→ collecting programmer notes\n");
  say(fmt::format("  {} notes ({})\n", shared.ledger.notes.size(), notes::kindSummary(shared.ledger)));

  reportgen::Report r;
  r.target = options.name;
  r.generated_at = reportgen::Now();
  r.profile = std::move(prof);
  r.architecture = std::move(shared.arch);
  r.inventory = std::move(inv);
  r.ledger = std::move(shared.ledger);
  r.code = std::move(shared.map);

  if (options.audit) {
    say("→ auditing dependency versions against OSV.dev (names + versions only)\n");
    r.audit = audit::Run(r.inventory, options.sender);
    if (r.audit->reachable) {
      say(fmt::format("  {} checked · {} known vulnerabilit(y/ies)\n", r.audit->checked, r.audit->findings.size()));
      auto plan = audit::UpgradePlan(*r.audit);
      if (!plan.empty()) {
        say("  upgrade plan (top):\n");
        // At most five upgrades are logged; a plan of 8 prints five lines and then "… and 3 more
        // in the report".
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
  // An unreachable or skipped audit leaves severities empty (nullopt), while a reachable one with
  // no findings gives an empty map, so the score can tell "not assessed" from "nothing found";
  // findings HIGH, HIGH, LOW give {HIGH:2, LOW:1}.
  if (assessed) {
    severities.emplace();
    for (const auto& f : r.audit->findings) ++(*severities)[f.severity];
  }
  r.health = health::Score(r.profile.has_tests, r.profile.has_ci, r.profile.file_count, r.ledger.by_kind, assessed,
                           severities);
  say(fmt::format("  health score: {}/100 ({})\n", r.health->overall, r.health->grade));

  if (narrator_future.valid()) {
    // A factory that returns null gives no summary and no log line.
    if (std::unique_ptr<Narrator> narrator = narrator_future.get()) {
      say(fmt::format("→ executive summary via {} (facts stay deterministic)\n", narrator->Label()));
      // Comes last, after health, so the digest is built from the finished report.
      r.narrative = narrator->Explain(Digest(r));
    }
  }
  return r;
}

}  // namespace korvo::scan
