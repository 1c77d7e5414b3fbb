#include "cli/internal/driver.h"
#include "ui/ui.h"

namespace korvo::cli {

// The console serves until a quit request ends the process; it comes back here only when it
// could not start (or found another console and opened that one).
base::Result<int> runUI(const Invocation&) {
  base::Status st = ui::Serve(buildReportE, [](const std::string& target) { (void)openInBrowser(target); });
  if (!st.ok()) return fatal("ui", st.error());
  return 0;
}

}  // namespace korvo::cli
