/*
 * Parses the korvo command line and runs the command it names. Run splits the arguments with
 * Reorder and parses the option part with ParseOptions against kOptions. It applies -exclude to
 * the folder walk, then Dispatch picks a command by the first positional word. With no word the
 * console runs; an unknown word is scanned directly as a folder.
 */
#include "cli/cli.h"

#include <algorithm>
#include <cstdio>

#include "cli/internal/driver.h"
#include "cli/internal/term.h"
#include "walk/walk.h"

namespace korvo::cli {

namespace {

struct OptionSpec {
  const char* name;
  bool is_switch;
  const char* help;
};

// Registration order; the summary lists them alphabetically.
constexpr OptionSpec kOptions[] = {
    {"o", false, "write the HTML report to this path (default <system>-report.html)"},
    {"json", false, "also write the raw evidence JSON to this path"},
    {"audit", true,
     "check dependency versions against OSV.dev for known vulnerabilities (sends package names+versions only, never "
     "code)"},
    {"pdf", true, "also render the report to PDF (uses local Edge/Chrome, headless)"},
    {"exclude", false, "comma-separated folder names to skip (e.g. tools,legacy) — applies to every engine"},
};

const OptionSpec* FindOption(std::string_view name) {
  for (const auto& o : kOptions) {
    if (name == o.name) return &o;
  }
  return nullptr;
}

bool ParseBool(std::string_view v, bool& out) {
  // Only these spellings count; anything else, such as "yes", leaves out unchanged and is a parse
  // error.
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (v == t) return out = true, true;
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (v == f) return out = false, true;
  }
  return false;
}

void Set(Options& o, std::string_view name, const std::string& value) {
  if (name == "o") o.o = value;
  if (name == "json") o.json = value;
  if (name == "exclude") o.exclude = value;
}

// The commands by their first positional word, matched exactly; any other word is a directory.
struct Command {
  const char* word;
  CommandFn run;
};
constexpr Command kCommands[] = {
    {"ui", runUI},
    {"run", runMonitor},
    {"diff", runDiff},
    {"watch", runWatch},
    {"digest", runDigest},
    {"status", runStatus},
    {"wizard", runWizard},
    {"evidence", runEvidence},
    {"notify-test", runNotifyTest},
};

base::Result<int> Dispatch(const std::vector<std::string>& line, const std::vector<std::string>& positional,
                           const Options& opts) {
  if (positional.empty()) return runUI(Invocation{opts, {}, line});
  const std::string& word = positional[0];
  for (const Command& c : kCommands) {
    if (word == c.word) {
      return c.run(Invocation{opts, std::vector<std::string>(positional.begin() + 1, positional.end()), line});
    }
  }
  // An unknown word is taken as the folder to scan, so a misspelt command fails as a missing
  // directory.
  return directScan(word, opts);
}

}  // namespace

void Reorder(const std::vector<std::string>& args, std::vector<std::string>& options,
             std::vector<std::string>& positional) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An empty argument, a lone "-" and anything not starting with a dash are positional, kept in
    // their order.
    if (a.empty() || a[0] != '-' || a == "-") {
      positional.push_back(a);
      continue;
    }
    options.push_back(a);
    std::string name = a.substr(std::min(a.find_first_not_of('-'), a.size()));
    if (name.find('=') != std::string::npos) continue;
    // Only audit and pdf take no value, so "korvo src -o r.html -audit" gives options "-o",
    // "r.html", "-audit" and positional "src". A bare "--" has an empty name and so also takes the
    // next argument along.
    if (name != "audit" && name != "pdf" && i + 1 < args.size()) options.push_back(args[++i]);
  }
}

ParseOutcome ParseOptions(const std::vector<std::string>& options) {
  ParseOutcome out;
  size_t i = 0;
  while (i < options.size()) {
    const std::string& arg = options[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // the parser stops at a non-option
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) break;  // "--" ends the options
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      out.error = "bad flag syntax: " + arg;
      return out;
    }
    ++i;
    bool has_value = false;
    std::string value;
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    const OptionSpec* spec = FindOption(name);
    if (spec == nullptr) {
      // help and h are not in kOptions, so they are recognised only after the lookup fails, and
      // parsing stops there.
      if (name == "help" || name == "h") {
        out.help = true;
        return out;
      }
      out.error = "flag provided but not defined: -" + name;
      return out;
    }
    if (spec->is_switch) {
      bool b = true;
      // A switch given alone is true; "-pdf=false" sets it false.
      if (has_value && !ParseBool(value, b)) {
        out.error = "invalid boolean value \"" + value + "\" for -" + name + ": parse error";
        return out;
      }
      (name == "audit" ? out.opts.audit : out.opts.pdf) = b;
      continue;
    }
    if (!has_value) {
      if (i >= options.size()) {
        out.error = "flag needs an argument: -" + name;
        return out;
      }
      // The value is the next list item, which Reorder put there whatever it looks like; a
      // repeated option overwrites the earlier value.
      value = options[i++];
    }
    Set(out.opts, name, value);
  }
  return out;
}

std::string Usage() {
  std::vector<const OptionSpec*> sorted;
  for (const auto& o : kOptions) sorted.push_back(&o);
  // Sorting pointers leaves kOptions in registration order; the summary runs audit, exclude, json,
  // o, pdf.
  std::sort(sorted.begin(), sorted.end(),
            [](const OptionSpec* a, const OptionSpec* b) { return std::string_view(a->name) < b->name; });
  std::string out = "Usage of korvo:\n";
  for (const OptionSpec* o : sorted) {
    out += std::string("  -") + o->name + (o->is_switch ? "" : " string") + "\n    \t" + o->help + "\n";
  }
  return out;
}

int Run(const std::vector<std::string>& args) {
  std::vector<std::string> options, positional;
  Reorder(args, options, positional);
  ParseOutcome parsed = ParseOptions(options);
  if (parsed.help) {
    // A help request prints the summary on standard error and ends with status 0.
    Err(Usage());
    return 0;
  }
  if (!parsed.error.empty()) return optionError(parsed.error);
  const Options& opts = parsed.opts;
  // Set before dispatch so that every command's folder walk skips these names.
  if (!opts.exclude.empty()) walk::SetExcludes(opts.exclude);

  base::Result<int> status = Dispatch(args, positional, opts);
  if (!status.ok()) {
    // Flushed first so that output already buffered for standard output comes out before the error
    // text.
    std::fflush(stdout);
    Err(status.error().message() + "\n");
    return 1;
  }
  return *status;
}

}  // namespace korvo::cli
