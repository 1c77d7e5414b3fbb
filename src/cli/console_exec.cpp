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
  base::Env& env = base::Env::Default();
  base::Result<std::string> exe = env.ExecutablePath();
  if (!exe.ok()) return fatal("ui", exe.error());
  const size_t slash = exe->rfind('/');
  const std::string console = (slash == std::string::npos ? std::string(".") : exe->substr(0, slash)) + "/korvo-console";
  std::vector<std::string> args{console};
  args.insert(args.end(), inv.line.begin(), inv.line.end());
  std::fflush(nullptr);  // nothing buffered is lost with the program
  base::Status st = env.Exec(args);
  return fatal("ui", base::Error::Wrap("cannot start the console (" + console + " belongs beside korvo)", st.error()));
}

}  // namespace korvo::cli
