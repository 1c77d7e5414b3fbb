#include "cli/internal/driver.h"

namespace korvo::cli {

base::Result<int> runMonitor(const Invocation&) { return NotYet("the monitor (korvo run)"); }

base::Result<int> runWatch(const Invocation&) { return NotYet("watching systems (korvo watch)"); }

base::Result<int> runStatus(const Invocation&) { return NotYet("the portfolio status (korvo status)"); }

base::Result<int> runDigest(const Invocation&) { return NotYet("the digest message (korvo digest)"); }

}  // namespace korvo::cli
