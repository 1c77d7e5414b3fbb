/*
 * Serves the console's two scan endpoints: one analyzes a single pasted directory, the other
 * re-analyzes every system kept in the memory. Each handler decodes its body, creates a job with
 * newJob, hands the work to startJob and answers at once with the job id. The work then runs in
 * runScanJob or runAllJob, which report progress through job.log and end with one "done" or
 * "error" entry. Both jobs take scan_mu_ through a TurnHold for their turn before touching the
 * walk's global exclude set. runScanJob also replaces last_, the subject the chat reads, under
 * last_mu_.
 */
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "audit/audit.h"
#include "base/file.h"
#include "base/json_read.h"
#include "base/text.h"
#include "brain/brain.h"
#include "callgraph/callgraph.h"
#include "index/index.h"
#include "memory/memory.h"
#include "notify/notify.h"
#include "reportgen/html.h"
#include "reportgen/portfolio.h"
#include "ui/internal/server.h"
#include "walk/walk.h"

namespace korvo::ui {

namespace json = base::json;

namespace {

// The body of POST /api/scan.
struct ScanReq {
  std::string path;      // the directory as pasted by the user
  bool audit = false;    // run the vulnerability audit
  std::string excludes;  // comma-separated folder names to skip
  bool watch = false;    // record the scan in the memory
};

// DecodeScanReq reads one JSON object (or null); members of the wrong type make it fail,
// unknown members are ignored.
base::Result<ScanReq> DecodeScanReq(std::string_view body) {
  // A body that is not valid JSON fails here with the parser's own error.
  KORVO_ASSIGN_OR_RETURN(json::Document doc, json::Parse(body));
  const json::Node root = doc.root();
  ScanReq r;
  // A null body yields all defaults: empty path, empty excludes, both flags false.
  if (root.is_null()) return r;
  if (!root.is_object()) return base::Error(base::ErrorKind::kInvalid, "not an object");
  auto path = root.String("path");
  auto audit = root.Bool("audit");
  auto excludes = root.String("excludes");
  auto watch = root.Bool("watch");
  // A missing member falls back to its default below, but a member present with the wrong type
  // rejects the whole request.
  if (path.wrong_type() || audit.wrong_type() || excludes.wrong_type() || watch.wrong_type()) {
    return base::Error(base::ErrorKind::kInvalid, "a member of the wrong type");
  }
  r.path = path.value_or("");
  r.audit = audit.value_or(false);
  r.excludes = excludes.value_or("");
  r.watch = watch.value_or(false);
  return r;
}

// CleanRequestPath trims white space, then the quotes a file manager puts around a copied path.
std::string CleanRequestPath(std::string_view p) {
  // Spaces are trimmed only outside the quotes, so `  "'/a b '"  ` becomes `/a b ` with its inner
  // space kept; quotes are stripped from each end independently, so mismatched quotes also go.
  p = base::TrimSpace(p);
  auto quote = [](char c) { return c == '"' || c == '\''; };
  while (!p.empty() && quote(p.front())) p.remove_prefix(1);
  while (!p.empty() && quote(p.back())) p.remove_suffix(1);
  return std::string(p);
}

// Each alert becomes an object with its Arabic and English text and the level as a word.
json::Value AlertsJSON(const std::vector<memory::Alert>& alerts) {
  json::Array out;
  for (const memory::Alert& a : alerts) {
    out.push_back(json::Object{{"ar", a.ar}, {"en", a.en}, {"level", memory::LevelWord(a.level)}});
  }
  return out;
}

json::Value Names(const std::vector<std::string>& names) {
  json::Array out;
  for (const std::string& n : names) out.push_back(n);
  return out;
}

// UseExcludes makes list the walk's whole exclude set.
void UseExcludes(const std::string& list) {
  // Reset comes first so folders excluded by an earlier scan do not carry over; an empty list
  // leaves just the reset state.
  walk::Reset();
  if (!list.empty()) walk::SetExcludes(list);
}

}  // namespace

void Server::scan(const httplib::Request& req, httplib::Response& res) {
  if (req.method != "POST") return writeText(res, 405, "POST");
  base::Result<ScanReq> r = DecodeScanReq(req.body);
  // The decode error's details are not passed back to the client.
  if (!r.ok()) return writeJSON(res, 400, json::Object{{"error", "bad request"}});
  std::string path = CleanRequestPath(r->path);
  // Checked before any job exists, so a bad path costs a 400 and no job.
  if (!base::IsDir(path)) return writeJSON(res, 400, json::Object{{"error", "notdir"}});
  auto [id, job] = newJob();
  // The request's values are captured by value, so the job body does not refer to req.
  startJob(*job, [this, job = job, path, audit = r->audit, excludes = r->excludes, watch = r->watch](uint64_t turn) {
    runScanJob(*job, turn, path, audit, excludes, watch);
  });
  writeJSON(res, 200, json::Object{{"id", id}});
}

void Server::runScanJob(Job& job, uint64_t turn, const std::string& path, bool audit, const std::string& excludes,
                        bool watch) {
  // Held for the whole function, covering the exclude change, the build and the recording.
  TurnHold scanning(&scan_mu_, turn);
  UseExcludes(excludes);
  const std::string name = base::BaseName(path);
  // Every progress line of the build goes straight to the job's log.
  base::Result<reportgen::Report> built = build_(path, name, audit, [&job](const std::string& line) { job.log(line); });
  if (!built.ok()) return job.add("error", built.error().message());
  // Shared as const so last_ and the job summary use one report without copying it.
  auto rep = std::make_shared<const reportgen::Report>(std::move(*built));

  // The report lands inside the scanned directory and is named after it, e.g. /src/app gives
  // /src/app/app-report.html.
  const std::string report = base::CleanPath(path + "/" + name + "-report.html");
  if (base::Status st = base::WriteFile(report, reportgen::HTML(*rep, audit::WebBase()), 0644); !st.ok()) {
    return job.add("error", "could not write report: " + st.error().message());
  }
  // The returned id forms the "/view/<id>" link in the summary.
  const int64_t view = addView(report);

  // The chat's subject is this report from now on; nothing of the previous scan may mix in.
  {
    // Cleared before the graph and index are built, so meanwhile the chat sees the new report with
    // no graph or index rather than the old scan's.
    base::MutexLock lock(&last_mu_);
    last_.rep = rep;
    last_.dir = path;
    last_.idx.reset();
    last_.graph.reset();
    last_.base.clear();
    last_.fid = 0;
  }

  // The call graph and the index both dereference rep->code, so they are built only when code
  // units exist.
  const bool has_units = rep->code && !rep->code->units.empty();
  if (has_units) {
    auto graph = std::make_shared<const callgraph::Graph>(callgraph::Build(path, &*rep->code));
    {
      base::MutexLock lock(&last_mu_);
      last_.graph = graph;
    }
    job.log(fmt::format("→ خريطة الاستدعاءات: {} وحدة، {} علاقة استدعاء", graph->nodes.size(), graph->Edges()));
  }

  // The semantic index, when the local runtime offers an embedding model; without one the
  // chat finds code by words alone.
  if (std::optional<brain::Embedder> emb = has_units ? brain::DetectEmbedder() : std::nullopt) {
    job.log(fmt::format("→ بناء الفهرس الدلالي المحلي عبر {} / building the local semantic index", emb->Model()));
    base::Result<index::Index> built_idx = index::Build(path, &*rep->code, &*emb);
    // An index failure is only logged; the job continues and still finishes "done".
    if (!built_idx.ok()) {
      job.log(fmt::format("  تعذّر بناء الفهرس الدلالي ({}) — البحث بالكلمات يبقى", built_idx.error().message()));
    } else {
      auto idx = std::make_shared<const index::Index>(std::move(*built_idx));
      {
        base::MutexLock lock(&last_mu_);
        last_.idx = idx;
      }
      job.log(fmt::format("  فهرس دلالي جاهز: {} وحدة كود — «اسأل نظامك» يبحث بالمعنى الآن", idx->entries.size()));
    }
  }

  std::vector<memory::Alert> alerts;
  if (watch) {
    memory::Entry entry{path, memory::snapshotFromReport(*rep), memory::Watch{name, excludes}};
    base::Result<memory::Recorded> rec = memory::Record(memory_dir_, {entry});
    // Alerts are computed only when recording and saving succeeded with exactly one outcome;
    // otherwise the list stays empty without failing the job.
    if (rec.ok() && rec->saved.ok() && rec->outcomes.size() == 1) {
      const std::optional<memory::Snapshot>& prev = rec->outcomes[0].previous;
      // A system recorded for the first time has no previous snapshot, so Diff gets nullptr.
      alerts = memory::Diff(name, prev ? &*prev : nullptr, &entry.snapshot);
    }
  }

  // -1 means no audit or an unreachable one, distinct from 0 findings.
  const int vulns = rep->audit && rep->audit->reachable ? static_cast<int>(rep->audit->findings.size()) : -1;
  json::Object done{
      {"alerts", AlertsJSON(alerts)},
      {"deps", rep->inventory.dependencies.size()},
      {"endpoints", rep->architecture.endpoints.size()},
      {"files", rep->profile.file_count},
      {"grade", rep->health ? rep->health->grade : std::string()},
      {"health", rep->health ? rep->health->overall : 0},
      {"notes", rep->ledger.notes.size()},
      {"report", report},
      {"view", "/view/" + std::to_string(view)},
      {"vulns", vulns},
      {"watched", watch},
  };
  job.add("done", "", json::Value(std::move(done)));
}

void Server::runAll(const httplib::Request& req, httplib::Response& res) {
  if (req.method != "POST") return writeText(res, 405, "POST");
  bool audit = false;
  // A malformed body is not rejected here; audit just stays false.
  if (base::Result<json::Document> doc = json::Parse(req.body); doc.ok()) {
    audit = doc->root().Bool("audit").value_or(false);
  }
  auto [id, job] = newJob();
  startJob(*job, [this, job = job, audit](uint64_t turn) { runAllJob(*job, turn, audit); });
  writeJSON(res, 200, json::Object{{"id", id}});
}

void Server::runAllJob(Job& job, uint64_t turn, bool audit) {
  TurnHold scanning(&scan_mu_, turn);
  base::Result<memory::Store> store = memory::Load(memory_dir_);
  if (!store.ok()) return job.add("error", store.error().message());
  const std::vector<const memory::System*> systems = memory::All(*store);
  // An empty memory ends the job at once with a "done" carrying empty:true.
  if (systems.empty()) return job.add("done", "", json::Value(json::Object{{"empty", true}}));

  std::vector<memory::Entry> entries;
  // Kept parallel to entries, so index i names the same system in both.
  std::vector<std::string> names;  // of each entry's system
  for (const memory::System* s : systems) {
    if (!base::IsDir(s->path)) {
      job.log("· " + s->name + " — المسار مفقود، تخطّيته / path missing, skipped");
      continue;
    }
    job.log("→ إعادة فحص " + s->name + " / re-analyzing");
    UseExcludes(s->excludes);
    // Each build's progress lines are discarded; only the per-system lines above and below are
    // logged.
    base::Result<reportgen::Report> r = build_(s->path, s->name, audit, [](const std::string&) {});
    if (!r.ok()) {
      job.log("  " + s->name + " فشل / failed: " + r.error().message());
      continue;
    }
    entries.push_back(memory::Entry{s->path, memory::snapshotFromReport(*r), std::nullopt});
    names.push_back(s->name);
  }

  // Recorded in one step under the memory's lock, after the scans: a command-line run beside
  // the console loses nothing, and this job loses nothing of it.
  std::vector<memory::Alert> alerts;
  // Starts at the loaded store, so if Record fails the portfolio is still written from the state
  // before these scans.
  const memory::Store* now = &*store;
  base::Result<memory::Recorded> rec = memory::Record(memory_dir_, entries);
  if (rec.ok()) {
    now = &rec->store;
    // Bounded by both sizes, in case Record returns fewer outcomes than entries.
    for (size_t i = 0; i < entries.size() && i < rec->outcomes.size(); ++i) {
      const std::optional<memory::Snapshot>& prev = rec->outcomes[i].previous;
      for (memory::Alert& a : memory::Diff(names[i], prev ? &*prev : nullptr, &entries[i].snapshot)) {
        alerts.push_back(std::move(a));
      }
    }
  }
  (void)base::WriteFile(base::CleanPath(memory_dir_ + "/portfolio.html"), reportgen::PortfolioHTML(memory::All(*now)),
                        0644);

  // Stays an empty array when there are no alerts or no channels, becomes null when channels exist
  // but nothing was sent, and otherwise lists the channels that sent.
  json::Value notified = json::Array{};
  if (!alerts.empty()) {
    notify::Config cfg = notify::LoadConfig(notify::SettingsDirs(exeDir(), memory_dir_));
    if (!notify::Channels(cfg).empty()) {
      notify::Message msg = notify::AlertMessage(alerts);
      notify::Outcome out = notify::Notifier(cfg).Send(msg.subject, msg.body);
      notified = out.sent.empty() ? json::Value(nullptr) : Names(out.sent);
    }
  }
  // systems counts every system in the memory, including those skipped or failed above.
  job.add("done", "",
          json::Value(json::Object{{"alerts", AlertsJSON(alerts)}, {"notified", notified}, {"systems", systems.size()}}));
}

}  // namespace korvo::ui
