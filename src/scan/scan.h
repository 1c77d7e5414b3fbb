// The scan pipeline: one directory in, one Report out, every stage run in a fixed order.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/http.h"
#include "base/result.h"
#include "reportgen/report.h"

namespace korvo::scan {

// LogFn receives each progress line, already formatted and ending with its own line break.
using LogFn = std::function<void(const std::string& line)>;

// A language model that writes the report's executive summary over the evidence digest.
class Narrator {
 public:
  virtual ~Narrator() = default;
  // Label names the model as "kind:model" (e.g. "ollama:qwen2.5").
  virtual std::string Label() const = 0;
  // Explain gives the summaries for digest; every failure gives an empty Narrative. May block
  // on the network for as long as the narrator's own time limit.
  virtual reportgen::Narrative Explain(const std::string& digest) = 0;
};

// NarratorFactory gives the narrator for the scanned directory, or null when there is none.
// Build calls it once, on a thread of its own.
using NarratorFactory = std::function<std::unique_ptr<Narrator>(const std::string& dir)>;

struct Options {
  std::string name;                 // the display name, the report's target
  bool audit = false;               // run the vulnerability audit (touches the network)
  base::Doer* sender = nullptr;     // the audit's HTTP sender, borrowed; null: its own client
  LogFn log;                        // progress lines; null: none
  NarratorFactory narrator;         // the executive summary's model; null: no summary
};

// Build runs profile, architecture, dependencies, code map, notes, the audit (when asked for),
// the health score and, when the narrator factory gives one, the executive summary, logging
// progress through options.log on the caller's thread, in stage order. The engines skip what
// they cannot read, so a missing or unreadable dir gives empty records; no stage fails today,
// so the Result is never an error. Starts threads (the walk, a second reader, the joins, and
// one that calls the narrator factory while the tree is read) and joins them before it
// returns. The walk's exclude set must not change meanwhile.
base::Result<reportgen::Report> Build(const std::string& dir, const Options& options);

// Digest gives the plain-text view of a report that the evidence command prints and every
// language model receives.
std::string Digest(const reportgen::Report& r);

}  // namespace korvo::scan
