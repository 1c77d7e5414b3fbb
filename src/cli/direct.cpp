#include <cstdio>

#include "audit/audit.h"
#include "base/file.h"
#include "base/text.h"
#include "cli/internal/driver.h"
#include "reportgen/html.h"

namespace korvo::cli {

base::Result<int> directScan(const std::string& target, const Options& opts) {
  if (!base::IsDir(target)) return fatal("target", "not a directory: " + target);
  std::string name = base::BaseName(target);
  // The report lives until the process ends: it is needed to the last line, and taking a
  // large one apart object by object only delays the exit. Kept reachable, so a leak check
  // does not count it.
  static reportgen::Report* kept = nullptr;
  KORVO_ASSIGN_OR_RETURN(reportgen::Report built, buildReport(target, name, opts.audit, true));
  delete kept;
  kept = new reportgen::Report(std::move(built));
  const reportgen::Report& r = *kept;
  std::string out = opts.o.empty() ? base::CleanPath(target + "/" + name + "-report.html") : opts.o;
  if (auto st = base::WriteFile(out, reportgen::HTML(r, audit::WebBase()), 0644); !st.ok()) return fatal("write", st.error());
  std::printf("\nreport written: %s   (bilingual AR/EN — open in a browser)\n", out.c_str());
  if (opts.pdf) {
    std::printf("→ rendering PDF (headless browser)…\n");
    if (auto st = generatePDF(out, pdfPathFor(out)); !st.ok()) {
      std::printf("  PDF skipped: %s\n", st.error().message().c_str());
    } else {
      std::printf("PDF written: %s\n", pdfPathFor(out).c_str());
    }
  }
  if (!opts.json.empty()) {
    if (auto st = reportgen::WriteJSON(r, opts.json); !st.ok()) return fatal("write", st.error());
    std::printf("evidence JSON: %s\n", opts.json.c_str());
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace korvo::cli
