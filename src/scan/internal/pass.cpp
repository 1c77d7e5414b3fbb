#include "scan/internal/pass.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/file.h"
#include "base/text.h"
#include "walk/walk.h"

namespace korvo::scan::internal {

namespace {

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
  // Keep gives the index of a copy of the open folder dir, or -1 (none, already max_dirs, or no
  // descriptor to spare).
  int Keep(base::Dir* dir, size_t max_dirs) {
    if (dir == nullptr || dirs.size() >= max_dirs) return -1;
    auto own = dir->Duplicate();
    if (!own.ok()) return -1;
    dirs.push_back(std::move(own).value());
    return static_cast<int>(dirs.size()) - 1;
  }

  std::vector<Job> jobs;
  std::vector<std::unique_ptr<base::Dir>> dirs;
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

// What one worker found: each engine's collector over the runs it took. The notes go straight
// into the ledger the workers share.
struct Part {
  explicit Part(notes::Shared& ledger) : notes(ledger) {}
  logic::Collector arch;
  notes::Collector notes;
  code::Collector code;
  // Set by Work once its runs are done: each worker finishes its own map.
  code::Map map;
};

// Root keeps the scanned directory open, confined as the walk's own handles are, so that
// files are opened relative to it.
class Root {
 public:
  Root(const std::string& dir, base::Env& env) : dir_(dir), env_(env) {
    auto opened = env.OpenDir(dir, true);
    if (opened.ok()) {
      root_ = std::move(opened).value();
      root_->Confine();
    }
  }

  base::Result<std::unique_ptr<base::ReadableFile>> Open(const Run& run, const Job& j) const {
    if (j.dir >= 0) return run.dirs[static_cast<size_t>(j.dir)]->OpenFile(j.name);
    // The rel of a root that is itself the file is ".", which names no file under it.
    if (j.rel == ".") return env_.OpenFile(dir_);
    if (!root_) return base::Error(base::ErrorKind::kNotFound, "open " + dir_ + ": not open");
    return root_->OpenFile(j.rel);
  }

 private:
  std::string dir_;
  base::Env& env_;
  std::unique_ptr<base::Dir> root_;
};

// ReadAll feeds part's collectors every file of the runs it takes. Its buffers are gone when
// it returns, before the map is finished: the end of the pass is its peak of memory.
void ReadAll(const Root& root, Runs& runs, Part& part) {
  base::Lines lines;  // reused: one buffer per worker, not one per file
  Run run;
  while (runs.Take(run)) {
    for (const Job& j : run.jobs) {
      const std::string_view name = j.name;
      const bool to_arch = part.arch.Needs(name);
      if (!to_arch && !j.notes && !j.code) continue;
      // Unreadable files and links out of the tree (refused by the reader) give nothing.
      auto file = root.Open(run, j);
      if (!file.ok()) continue;
      // A large file comes in windows, so a worker holds one window, not the whole file. The
      // engines find their lines by place: a short text is left unsplit.
      base::LineWindows windows(**file, lines, base::kWindowBytes, /*lazy=*/true);
      while (windows.Next()) {
        if (to_arch) part.arch.FileAt(j.place, j.rel, name, lines);
        if (j.notes) part.notes.File(j.rel, lines);
        if (j.code) part.code.File(j.rel, name, lines);
      }
    }
  }
}

void Work(const Root& root, Runs& runs, Part& part) {
  ReadAll(root, runs, part);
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

}  // namespace

Shared SharedPass(const std::string& dir, std::promise<profile::Profile>& prof, std::promise<deps::Inventory>& inv,
                  base::Env& env) {
  Runs runs;
  // Folders held by queued runs are descriptors: a share of what the process may open (the
  // walk holds its own few, files and manifests one each at a time).
  size_t max_dirs = 32;
  if (const uint64_t limit = env.MaxOpenFiles(); limit != 0) {
    const auto spare = limit > 256 ? static_cast<size_t>(limit - 256) : size_t{0};
    max_dirs = std::min(max_dirs, spare / (Runs::kAhead + 4));
  }
  std::thread walker([&] {
    constexpr size_t kRun = 64;
    constexpr size_t kLongRel = 2048;  // well under the system's path limit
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
          if (deps::Collector::Wants(e.name)) dc.File(e);
          // FIFOs and devices are never opened, whatever their names.
          if (e.type != base::FileType::kRegular && e.type != base::FileType::kSymlink) return;
          const bool to_notes = notes::Collector::Wants(e.name);
          const bool to_code = code::Collector::Wants(e.name);
          if (!to_notes && !to_code && !logic::Collector::Wants(e.name)) return;
          // Files of one folder come together: one open copy of the folder serves them all.
          std::string_view folder = e.rel.substr(0, e.rel.size() - std::min(e.rel.size(), e.name.size()));
          if (!run_dir_set || folder != run_dir) {
            // A path too long to open from the root needs its folder: when the run holds all
            // the folders it may, it is handed over and the file begins the next one.
            if (e.rel.size() > kLongRel && e.dir != nullptr && max_dirs > 0 && run.dirs.size() >= max_dirs &&
                !run.jobs.empty()) {
              runs.Put(std::move(run));
              run = Run{};
            }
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
        [&](const walk::Entry& e) { pc.Dir(e); }, env);
    if (!run.jobs.empty()) runs.Put(std::move(run));
    runs.Close();
    prof.set_value(pc.Finish());
    inv.set_value(dc.Finish());
  });
  Root root(dir, env);
  notes::Shared ledger;
  Part first(ledger), second(ledger);
  std::thread helper([&] { Work(root, runs, second); });
  Work(root, runs, first);
  helper.join();
  walker.join();

  // The joins and the notes' sort are independent: each on its own thread.
  Shared out;
  std::thread join_code([&] {
    std::vector<code::Map> maps;
    maps.push_back(std::move(first.map));
    maps.push_back(std::move(second.map));
    out.map = code::Merge(std::move(maps));
  });
  std::thread join_notes([&] { out.ledger = ledger.Finish(); });
  std::vector<logic::Collector> arch;
  arch.push_back(std::move(first.arch));
  arch.push_back(std::move(second.arch));
  out.arch = logic::Collector::Merge(std::move(arch));
  join_notes.join();
  join_code.join();
  return out;
}

}  // namespace korvo::scan::internal
