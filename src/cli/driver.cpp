/*
 * Gives the commands their shared error wrapping, the report builders and the exit status for
 * option errors and missing features.
 */
#include "cli/internal/driver.h"
#include "cli/internal/term.h"
#include "insight/insight.h"

namespace korvo::cli {

// The stage becomes a prefix to the cause's text, as in "scan: " followed by the cause.
base::Error fatal(const std::string& stage, const base::Error& cause) { return base::Error::Wrap(stage, cause); }

base::Error fatal(const std::string& stage, const std::string& message) { return fatal(stage, base::Error(message)); }

scan::LogFn Printer() {
  return [](const std::string& line) { Out(line); };
}

base::Result<reportgen::Report> buildReportE(const std::string& dir, const std::string& name, bool audit,
                                             const scan::LogFn& log) {
  scan::Options options;
  options.name = name;
  options.audit = audit;
  options.log = log;
  // The summary is written whenever a model is reachable: the narrator's own settings, the
  // console's cloud settings, or the local runtime.
  options.narrator = insight::Factory();
  // scan::Build does the scan itself; this function only fills its options.
  return scan::Build(dir, options);
}

base::Result<reportgen::Report> buildReport(const std::string& dir, const std::string& name, bool audit, bool verbose) {
  // A quiet build passes an empty log function.
  auto r = buildReportE(dir, name, audit, verbose ? Printer() : scan::LogFn());
  // A scan failure is wrapped once more, so its text starts with "scan: ".
  if (!r.ok()) return fatal("scan", r.error());
  return r;
}

int NotYet(const std::string& what) {
  Err("korvo: " + what + " is not available yet in this build\n");
  return 2;
}

int optionError(const std::string& message) {
  Err(message + "\n" + Usage());
  return 2;
}

}  // namespace korvo::cli
