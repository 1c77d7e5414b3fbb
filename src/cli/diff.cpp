#include "cli/internal/driver.h"

namespace korvo::cli {

base::Result<int> runDiff(const Invocation&) { return NotYet("version comparison (korvo diff)"); }

}  // namespace korvo::cli
