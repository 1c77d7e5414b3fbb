#include "scan/scan.h"

#include <fmt/format.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "audit/audit.h"
#include "code/code.h"
#include "deps/deps.h"
#include "health/health.h"
#include "logic/logic.h"
#include "notes/notes.h"
#include "profile/profile.h"
#include "walk/walk.h"

namespace korvo::scan {

namespace {

// "%-28s" pads to 28 characters, counted as the user sees them (code points, not bytes).
std::string PadRight(const std::string& s, size_t width) {
  size_t chars = 0;
  for (unsigned char c : s) chars += (c & 0xC0) != 0x80;
  return chars >= width ? s : s + std::string(width - chars, ' ');
}

// One file read for the engines of the shared pass.
struct ReadFile {
  std::string rel;
  std::string name;
  base::Lines lines;
};

// Handoff passes read files from the reading thread to the matching one through a short queue:
// a few files (not one) so that the threads do not wake each other for every file, yet the
// memory held stays that of a handful of files.
class Handoff {
 public:
  void Put(ReadFile&& f) {
    std::unique_lock<std::mutex> lock(mu_);
    room_.wait(lock, [&] { return queue_.size() < kDepth; });
    queue_.push_back(std::move(f));
    if (queue_.size() == 1) ready_.notify_one();
  }
  // Take gives false once the reader has closed and nothing is left.
  bool Take(ReadFile& out) {
    std::unique_lock<std::mutex> lock(mu_);
    ready_.wait(lock, [&] { return !queue_.empty() || closed_; });
    if (queue_.empty()) return false;
    out = std::move(queue_.front());
    queue_.pop_front();
    if (queue_.size() == kDepth - 1) room_.notify_one();
    return true;
  }
  void Close() {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    ready_.notify_one();
  }

 private:
  static constexpr size_t kDepth = 16;
  std::mutex mu_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<ReadFile> queue_;
  bool closed_ = false;
};

struct Shared {
  logic::Architecture arch;
  code::Map map;
  notes::Ledger ledger;
};

// SharedPass walks dir once for the architecture, the code map and the notes (they walk with
// the same rules), reads each file any of them wants once, and gives every engine the same
// lines in walk order. One thread walks, reads, and does the architecture and the notes; the
// calling one does the code map, which costs about as much.
Shared SharedPass(const std::string& dir) {
  Handoff handoff;
  logic::Collector arch;
  notes::Collector ledger;
  std::thread reader([&] {
    walk::Walk(dir, walk::SkipRules::kEngine, [&](const walk::Entry& e) {
      const bool to_arch = arch.Needs(e.name);
      const bool to_notes = notes::Collector::Wants(e.name);
      const bool to_code = code::Collector::Wants(e.name);
      if (!to_arch && !to_notes && !to_code) return;
      // Unreadable files, FIFOs and devices (refused by ReadLines) give nothing to any engine.
      auto read = base::ReadLines(e.path);
      if (!read.ok()) return;
      if (to_arch) arch.File(e.rel, e.name, *read);
      if (to_notes) ledger.File(e.rel, *read);
      if (to_code) handoff.Put(ReadFile{std::string(e.rel), std::string(e.name), std::move(read).value()});
    });
    handoff.Close();
  });
  code::Collector map;
  ReadFile f;
  while (handoff.Take(f)) map.File(f.rel, f.name, f.lines);
  reader.join();
  return Shared{arch.Finish(), map.Finish(), ledger.Finish()};
}

}  // namespace

base::Result<reportgen::Report> Build(const std::string& dir, const std::string& name, bool audit,
                                      const LogFn& log) {
  auto say = [&](const std::string& line) {
    if (log) log(line);
  };

  // The engines are independent: the dependency inventory runs on a second thread, the shared
  // pass of the architecture, the code map and the notes on two more (reading and matching),
  // while this one does the profile. Progress lines and errors still come in stage order, so
  // the output is the same as one engine after another.
  auto side = std::async(std::launch::async, [&dir] { return deps::Scan(dir); });
  auto pass = std::async(std::launch::async, [&dir] { return SharedPass(dir); });

  say(fmt::format("→ profiling {}\n", dir));
  auto prof = profile::Scan(dir);
  if (!prof.ok()) return base::Error::Wrap("profile", prof.error());
  say(fmt::format("  {} · {} files\n", profile::Summary(*prof), prof->file_count));

  say("→ reconstructing architecture & logic\n");
  Shared shared = pass.get();
  say(fmt::format("  {} architectural facts · {} API endpoints\n", shared.arch.evidence.size(),
                  shared.arch.endpoints.size()));

  say("→ inventorying libraries\n");
  auto inv = side.get();
  if (!inv.ok()) return base::Error::Wrap("deps", inv.error());
  say(fmt::format("  {} dependencies across {} manifests\n", inv->dependencies.size(), inv->manifests.size()));

  say("→ mapping the code (functions & classes)\n");
  const code::Map& cmap = shared.map;
  say(fmt::format("  {} functions · {} classes · avg {} lines\n", cmap.funcs, cmap.classes, cmap.avg_len));

  say("→ collecting programmer notes\n");
  say(fmt::format("  {} notes ({})\n", shared.ledger.notes.size(), notes::kindSummary(shared.ledger)));

  reportgen::Report r;
  r.target = name;
  r.generated_at = reportgen::Now();
  r.profile = std::move(prof).value();
  r.architecture = std::move(shared.arch);
  r.inventory = std::move(inv).value();
  r.ledger = std::move(shared.ledger);
  r.code = std::move(shared.map);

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
