// The scan pipeline: one directory in, one Report out, every engine run in a fixed order.
#pragma once

#include <functional>
#include <string>

#include "base/result.h"
#include "reportgen/report.h"

namespace korvo::scan {

// LogFn receives each progress line, already formatted and ending with its own line break.
using LogFn = std::function<void(const std::string& line)>;

// Build runs profile, architecture, dependencies, code map, notes, the audit (when audit is
// on; it touches the network), and the health score, logging progress through log. A failing
// engine ends it with the error wrapped by the stage word ("deps: ..."). Two engines run on a
// second thread that Build starts and joins; log is called on the caller's thread only, in
// stage order. The walk's exclude set must not change meanwhile.
base::Result<reportgen::Report> Build(const std::string& dir, const std::string& name, bool audit,
                                      const LogFn& log);

// Digest gives the plain-text view of a report that the evidence command prints and every
// language model receives.
std::string Digest(const reportgen::Report& r);

}  // namespace korvo::scan
