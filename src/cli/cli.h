// The korvo command line: option parsing, dispatch of the commands, and the direct scan.
#pragma once

#include <string>
#include <vector>

namespace korvo::cli {

struct Options {
  std::string o;
  std::string json;
  bool audit = false;
  bool pdf = false;
  std::string exclude;
};

// Reordered splits the arguments (without the program name) into the option list and the
// positional list: options may follow positional arguments, and an option that is not a
// switch takes the next argument as its value whatever it looks like.
void Reorder(const std::vector<std::string>& args, std::vector<std::string>& options,
             std::vector<std::string>& positional);

// ParseOutcome of the option list: parsed options, a request for help, or an error text.
struct ParseOutcome {
  Options opts;
  bool help = false;
  std::string error;  // empty when parsing succeeded
};
ParseOutcome ParseOptions(const std::vector<std::string>& options);

// Usage gives the option summary headed "Usage of korvo:", options in alphabetical order.
std::string Usage();

// Run executes the command line and gives the exit status: 0 on success, 1 after writing
// "stage: error" to standard error on a fatal error, 2 on an option error (with the summary).
// It never ends the process itself.
int Run(const std::vector<std::string>& args);

}  // namespace korvo::cli
