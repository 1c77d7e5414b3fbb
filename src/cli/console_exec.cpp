#include <cstdio>
#include <string>
#include <vector>

#include "base/env.h"
#include "cli/internal/driver.h"

namespace korvo::cli {

// The console lives in korvo-console, beside this program: the other commands then never load
// its HTTP server library (and its TLS set-up), which would cost every scan more than the
// start of an empty one. The command line goes over as it came, in this same process.
base::Result<int> runUI(const Invocation& inv) {
  const std::string dir = programDir();
  if (dir.empty()) return fatal("ui", "cannot start the console: the program's own folder is unknown");
  const std::string console = (dir == "/" ? "" : dir) + "/korvo-console";
  std::vector<std::string> args{console};
  args.insert(args.end(), inv.line.begin(), inv.line.end());
  std::fflush(nullptr);  // nothing buffered is lost with the program
  base::Status st = base::Env::Default().Exec(args);
  return fatal("ui", base::Error::Wrap("cannot start the console (" + console + " belongs beside korvo)", st.error()));
}

}  // namespace korvo::cli
