/*
 * Scans one folder without audit or progress lines, prints the scan digest, then prints the health
 * score when the report has one.
 */
#include "base/text.h"
#include "cli/internal/driver.h"
#include "cli/internal/term.h"

namespace korvo::cli {

base::Result<int> runEvidence(const Invocation& inv) {
  if (inv.args.empty()) return fatal("evidence", "usage: korvo evidence <dir>");
  const std::string& dir = inv.args[0];
  KORVO_ASSIGN_OR_RETURN(reportgen::Report r, buildReport(dir, base::BaseName(dir), false, false));
  Out(scan::Digest(r) + "\n");
  if (r.health) Outf("\nHEALTH: {}/100 ({})\n", r.health->overall, r.health->grade);
  return 0;
}

}  // namespace korvo::cli
