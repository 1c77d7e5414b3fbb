#include "cli/internal/driver.h"

namespace korvo::cli {

base::Result<int> runNotifyTest(const Invocation&) { return NotYet("notification tests (korvo notify-test)"); }

}  // namespace korvo::cli
