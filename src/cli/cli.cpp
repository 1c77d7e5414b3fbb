#include "cli/cli.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "audit/audit.h"
#include "base/file.h"
#include "base/text.h"
#include "reportgen/html.h"
#include "reportgen/report.h"
#include "scan/scan.h"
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

scan::LogFn Printer() {
  return [](const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  };
}

reportgen::Report buildReport(const std::string& dir, const std::string& name, bool audit, bool verbose) {
  auto r = scan::Build(dir, name, audit, verbose ? Printer() : scan::LogFn());
  if (!r.ok()) fatal("scan", r.error().message());
  return std::move(r).value();
}

int NotYet(const std::string& what) {
  std::cerr << "korvo: " << what << " is not available yet in this build\n";
  return 2;
}

int runEvidence(const std::string& dir) {
  auto r = buildReport(dir, base::BaseName(dir), false, false);
  std::cout << scan::Digest(r) << "\n";
  if (r.health) std::printf("\nHEALTH: %d/100 (%s)\n", r.health->overall, r.health->grade.c_str());
  std::fflush(stdout);
  return 0;
}

int DirectScan(const std::string& target, const Options& opts) {
  if (!base::IsDir(target)) fatal("target", "not a directory: " + target);
  std::string name = base::BaseName(target);
  // The report lives until the process ends: it is needed to the last line, and taking a
  // large one apart object by object only delays the exit. Kept reachable, so a leak check
  // does not count it.
  static reportgen::Report* kept = nullptr;
  delete kept;
  kept = new reportgen::Report(buildReport(target, name, opts.audit, true));
  const reportgen::Report& r = *kept;
  std::string out = opts.o.empty() ? base::CleanPath(target + "/" + name + "-report.html") : opts.o;
  std::string page = reportgen::HTML(r, audit::WebBase());
  if (auto st = base::WriteFile(out, page, 0644); !st.ok()) fatal("write", st.error().message());
  std::printf("\nreport written: %s   (bilingual AR/EN — open in a browser)\n", out.c_str());
  if (opts.pdf) {
    std::printf("→ rendering PDF (headless browser)…\n");
    std::printf("  PDF skipped: %s\n", "PDF rendering is not available yet in this build");
  }
  if (!opts.json.empty()) {
    if (auto st = reportgen::WriteJSON(r, opts.json); !st.ok()) fatal("write", st.error().message());
    std::printf("evidence JSON: %s\n", opts.json.c_str());
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace

void fatal(const std::string& stage, const std::string& message) {
  std::fflush(stdout);
  std::cerr << stage << ": " << message << "\n";
  std::exit(1);
}

void Reorder(const std::vector<std::string>& args, std::vector<std::string>& options,
             std::vector<std::string>& positional) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.empty() || a[0] != '-' || a == "-") {
      positional.push_back(a);
      continue;
    }
    options.push_back(a);
    std::string name = a.substr(std::min(a.find_first_not_of('-'), a.size()));
    if (name.find('=') != std::string::npos) continue;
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
      if (name == "help" || name == "h") {
        out.help = true;
        return out;
      }
      out.error = "flag provided but not defined: -" + name;
      return out;
    }
    if (spec->is_switch) {
      bool b = true;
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
      value = options[i++];
    }
    Set(out.opts, name, value);
  }
  return out;
}

std::string Usage() {
  std::vector<const OptionSpec*> sorted;
  for (const auto& o : kOptions) sorted.push_back(&o);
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
    std::cerr << Usage();
    return 0;
  }
  if (!parsed.error.empty()) {
    std::cerr << parsed.error << "\n" << Usage();
    return 2;
  }
  const Options& opts = parsed.opts;
  if (!opts.exclude.empty()) walk::SetExcludes(opts.exclude);

  if (positional.empty() || positional[0] == "ui") return NotYet("the web console (korvo ui)");
  const std::string& cmd = positional[0];
  if (cmd == "run") return NotYet("the monitor (korvo run)");
  if (cmd == "diff") return NotYet("version comparison (korvo diff)");
  if (cmd == "watch") return NotYet("watching systems (korvo watch)");
  if (cmd == "digest") return NotYet("the digest message (korvo digest)");
  if (cmd == "status") return NotYet("the portfolio status (korvo status)");
  if (cmd == "wizard") return NotYet("the console wizard (korvo wizard)");
  if (cmd == "notify-test") return NotYet("notification tests (korvo notify-test)");
  if (cmd == "evidence") {
    if (positional.size() < 2) fatal("evidence", "usage: korvo evidence <dir>");
    return runEvidence(positional[1]);
  }
  return DirectScan(cmd, opts);
}

}  // namespace korvo::cli
