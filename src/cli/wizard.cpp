#include "cli/internal/driver.h"

namespace korvo::cli {

base::Result<int> runWizard(const Invocation&) { return NotYet("the console wizard (korvo wizard)"); }

}  // namespace korvo::cli
