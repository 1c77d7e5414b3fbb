#include "cli/internal/driver.h"

namespace korvo::cli {

base::Result<int> runUI(const Invocation&) { return NotYet("the web console (korvo ui)"); }

}  // namespace korvo::cli
