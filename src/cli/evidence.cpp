#include <cstdio>
#include <iostream>

#include "base/text.h"
#include "cli/internal/driver.h"

namespace korvo::cli {

base::Result<int> runEvidence(const Invocation& inv) {
  if (inv.args.empty()) return fatal("evidence", "usage: korvo evidence <dir>");
  const std::string& dir = inv.args[0];
  KORVO_ASSIGN_OR_RETURN(reportgen::Report r, buildReport(dir, base::BaseName(dir), false, false));
  std::cout << scan::Digest(r) << "\n";
  if (r.health) std::printf("\nHEALTH: %d/100 (%s)\n", r.health->overall, r.health->grade.c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace korvo::cli
