#include "scan/scan.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "audit/audit.h"
#include "base/file.h"
#include "base/text.h"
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

// A file of the walk that some engine reads, with its place in walk order.
struct Job {
  uint64_t place;
  std::string rel;
  std::string name;
  int dir = -1;        // index of its folder among its run's open folders, or -1
  bool notes = false;  // read for the notes
  bool code = false;   // read for the code map
};

// A run of consecutive files, with a few of their folders kept open so that each file is opened
// by its name in its folder (the kernel resolves one name, not the whole path).
struct Run {

  Run() = default;
  Run(Run&& other) noexcept { *this = std::move(other); }
  Run& operator=(Run&& other) noexcept {
    if (this != &other) {
      CloseDirs();
      jobs = std::move(other.jobs);
      dirs = std::move(other.dirs);
      other.jobs.clear();
      other.dirs.clear();
    }
    return *this;
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  ~Run() { CloseDirs(); }

  // Keep gives the index of a copy of the open folder fd, or -1 (already max_dirs, or no
  // descriptor to spare).
  int Keep(int fd, size_t max_dirs) {
    if (fd < 0 || dirs.size() >= max_dirs) return -1;
    int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return -1;
    dirs.push_back(own);
    return static_cast<int>(dirs.size()) - 1;
  }
  void CloseDirs() {
    for (int fd : dirs) ::close(fd);
    dirs.clear();
  }

  std::vector<Job> jobs;
  std::vector<int> dirs;
};

// Runs hands runs of consecutive files from the walking thread to the workers, in walk order,
// and holds only a bounded number of them ahead of the workers.
class Runs {
 public:
  static constexpr size_t kAhead = 6;  // runs queued at most

  void Put(Run&& run) {
    std::unique_lock<std::mutex> lock(mu_);
    room_.wait(lock, [&] { return queue_.size() < kAhead; });
    queue_.push_back(std::move(run));
    ready_.notify_one();
  }
  // Take gives false once the walk has ended and every run is taken.
  bool Take(Run& out) {
    std::unique_lock<std::mutex> lock(mu_);
    ready_.wait(lock, [&] { return !queue_.empty() || closed_; });
    if (queue_.empty()) return false;
    out = std::move(queue_.front());
    queue_.pop_front();
    room_.notify_one();
    return true;
  }
  void Close() {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    ready_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<Run> queue_;
  bool closed_ = false;
};

// What one worker found: each engine's collector over the runs it took.
struct Part {
  logic::Collector arch;
  notes::Collector notes;
  code::Collector code;
  // Set by Work once its runs are done: each worker finishes its own parts.
  notes::Ledger ledger;
  code::Map map;
};

// Root keeps the scanned directory open, so that files are opened relative to it.
class Root {
 public:
  explicit Root(const std::string& dir) : dir_(dir), fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~Root() {
    if (fd_ >= 0) ::close(fd_);
  }
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;

  base::Status Read(const Run& run, const Job& j, base::Lines& lines) const {
    if (j.dir >= 0) return base::ReadLinesAt(run.dirs[static_cast<size_t>(j.dir)], j.name.c_str(), lines);
    // The rel of a root that is itself the file is ".", which names no file under it.
    if (j.rel == ".") return base::ReadLinesInto(dir_, lines);
    if (fd_ < 0) return base::ReadLinesInto(dir_ + "/" + j.rel, lines);
    return base::ReadLinesAt(fd_, j.rel.c_str(), lines);
  }

 private:
  std::string dir_;
  int fd_;
};

void Work(const Root& root, Runs& runs, Part& part) {
  base::Lines lines;  // reused: one buffer per worker, not one per file
  Run run;
  while (runs.Take(run)) {
    for (const Job& j : run.jobs) {
      const std::string_view name = j.name;
      const bool to_arch = part.arch.Needs(name);
      if (!to_arch && !j.notes && !j.code) continue;
      // Unreadable files, FIFOs and devices (refused by the reader) give nothing to any engine.
      if (!root.Read(run, j, lines).ok()) continue;
      if (to_arch) part.arch.FileAt(j.place, j.rel, name, lines);
      if (j.notes) part.notes.File(j.rel, lines);
      if (j.code) part.code.File(j.rel, name, lines);
    }
  }
  part.ledger = part.notes.Finish();
  part.map = part.code.Finish();
}

// EngineView tells which files of the profile's walk the engines see: the engines' rules skip
// every folder the profile's do and a few more, so their walk is the profile's less the files
// under those folders (in the same order).
class EngineView {
 public:
  explicit EngineView(const std::string& dir) : root_skipped_(walk::SkipDir(base::BaseName(dir), walk::SkipRules::kEngine)) {}

  bool Sees(std::string_view rel) {
    if (root_skipped_) return false;
    size_t slash = rel.rfind('/');
    std::string_view parent = slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
    if (parent != parent_) {
      parent_.assign(parent);
      sees_ = true;
      for (std::string_view folder : base::Split(parent, "/")) {
        if (!folder.empty() && walk::SkipDir(folder, walk::SkipRules::kEngine)) sees_ = false;
      }
    }
    return sees_;
  }

 private:
  bool root_skipped_;
  std::string parent_ = std::string(1, '\0');  // no parent yet
  bool sees_ = true;
};

struct Shared {
  logic::Architecture arch;
  code::Map map;
  notes::Ledger ledger;
};

// SharedPass walks dir once for every engine. The walking thread does the profile and the
// dependency inventory itself (cheap: names and a few small manifests) and hands runs of the
// other engines' files to two workers; each worker reads each of its files once and gives the
// same lines to the architecture, the notes and the code map. The workers' findings are joined
// as if one engine had read every file in walk order.
Shared SharedPass(const std::string& dir, std::promise<profile::Profile>& prof,
                  std::promise<deps::Inventory>& inv) {
  Runs runs;
  // Folders held by queued runs are descriptors: a share of what the process may open (the
  // walk holds its own few, files and manifests one each at a time).
  size_t max_dirs = 32;
  if (struct rlimit lim {}; ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
    const auto spare = lim.rlim_cur > 256 ? static_cast<size_t>(lim.rlim_cur - 256) : size_t{0};
    max_dirs = std::min(max_dirs, spare / (Runs::kAhead + 4));
  }
  std::thread walker([&] {
    constexpr size_t kRun = 64;
    profile::Collector pc(dir);
    deps::Collector dc;
    EngineView view(dir);
    Run run;
    std::string run_dir;  // folder (rel) of the run's last file
    bool run_dir_set = false;
    int run_dir_index = -1;  // that folder's open copy in the run, or -1
    uint64_t place = 0;
    walk::Walk(
        dir, walk::SkipRules::kProfile,
        [&](const walk::Entry& e) {
          pc.File(e);
          if (!view.Sees(e.rel)) return;
          if (deps::Collector::Wants(e.name)) dc.File(e.rel, e.name, e.path);
          const bool to_notes = notes::Collector::Wants(e.name);
          const bool to_code = code::Collector::Wants(e.name);
          if (!to_notes && !to_code && !logic::Collector::Wants(e.name)) return;
          // Files of one folder come together: one open copy of the folder serves them all.
          std::string_view folder = e.rel.substr(0, e.rel.size() - std::min(e.rel.size(), e.name.size()));
          if (!run_dir_set || folder != run_dir) {
            run_dir.assign(folder);
            run_dir_set = true;
            run_dir_index = run.Keep(e.dir, max_dirs);
          }
          run.jobs.push_back(Job{place++, std::string(e.rel), std::string(e.name), run_dir_index, to_notes, to_code});
          if (run.jobs.size() == kRun) {
            runs.Put(std::move(run));
            run_dir_set = false;
          }
        },
        [&](const walk::Entry& e) { pc.Dir(e); });
    if (!run.jobs.empty()) runs.Put(std::move(run));
    runs.Close();
    prof.set_value(pc.Finish());
    inv.set_value(dc.Finish());
  });
  Root root(dir);
  Part first, second;
  std::thread helper([&] { Work(root, runs, second); });
  Work(root, runs, first);
  helper.join();
  walker.join();

  // The joins are independent: each on its own thread.
  Shared out;
  std::thread join_code([&] {
    std::vector<code::Map> maps;
    maps.push_back(std::move(first.map));
    maps.push_back(std::move(second.map));
    out.map = code::Merge(std::move(maps));
  });
  std::thread join_notes([&] {
    std::vector<notes::Ledger> ledgers;
    ledgers.push_back(std::move(first.ledger));
    ledgers.push_back(std::move(second.ledger));
    out.ledger = notes::Merge(std::move(ledgers));
  });
  std::vector<logic::Collector> arch;
  arch.push_back(std::move(first.arch));
  arch.push_back(std::move(second.arch));
  out.arch = logic::Collector::Merge(std::move(arch));
  join_notes.join();
  join_code.join();
  return out;
}

}  // namespace

base::Result<reportgen::Report> Build(const std::string& dir, const std::string& name, bool audit,
                                      const LogFn& log) {
  auto say = [&](const std::string& line) {
    if (log) log(line);
  };

  // One walk feeds every engine (see SharedPass). Progress lines and errors still come in stage
  // order, so the output is the same as one engine after another.
  std::promise<profile::Profile> prof_promise;
  std::promise<deps::Inventory> inv_promise;
  auto prof_future = prof_promise.get_future();
  auto inv_future = inv_promise.get_future();
  auto pass = std::async(std::launch::async, [&] { return SharedPass(dir, prof_promise, inv_promise); });

  say(fmt::format("→ profiling {}\n", dir));
  profile::Profile prof = prof_future.get();
  say(fmt::format("  {} · {} files\n", profile::Summary(prof), prof.file_count));

  say("→ reconstructing architecture & logic\n");
  Shared shared = pass.get();
  say(fmt::format("  {} architectural facts · {} API endpoints\n", shared.arch.evidence.size(),
                  shared.arch.endpoints.size()));

  say("→ inventorying libraries\n");
  deps::Inventory inv = inv_future.get();
  say(fmt::format("  {} dependencies across {} manifests\n", inv.dependencies.size(), inv.manifests.size()));

  say("→ mapping the code (functions & classes)\n");
  const code::Map& cmap = shared.map;
  say(fmt::format("  {} functions · {} classes · avg {} lines\n", cmap.funcs, cmap.classes, cmap.avg_len));

  say("→ collecting programmer notes\n");
  say(fmt::format("  {} notes ({})\n", shared.ledger.notes.size(), notes::kindSummary(shared.ledger)));

  reportgen::Report r;
  r.target = name;
  r.generated_at = reportgen::Now();
  r.profile = std::move(prof);
  r.architecture = std::move(shared.arch);
  r.inventory = std::move(inv);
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
