// What the commands of the command line share: the fatal path, the report builders, and the
// command functions, each in its own file under src/cli/. Run (cli.h) dispatches to them.
//
// Only main ends the process: a command gives its exit status, or a fatal error that Run
// prints on standard error (after flushing standard output) before it returns 1.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/env.h"
#include "base/result.h"
#include "cli/cli.h"
#include "notify/notify.h"
#include "reportgen/report.h"
#include "scan/scan.h"

namespace korvo::cli {

// Invocation is what a command is given: the parsed options and the positional arguments after
// the command word, in their order.
struct Invocation {
  const Options& opts;
  std::vector<std::string> args;
  const std::vector<std::string>& line;  // the whole command line, as Run was given it
};

// A command gives its exit status, or a fatal error made by fatal.
using CommandFn = base::Result<int> (*)(const Invocation& inv);

// fatal gives the error that ends a command: its text is "stage: " followed by the cause's
// text, and it keeps the cause's kind.
base::Error fatal(const std::string& stage, const base::Error& cause);
base::Error fatal(const std::string& stage, const std::string& message);

// buildReportE runs the scan (scan::Build) with the caller's log function and the narrator
// (insight::NewAuto for dir). Never ends the process: a failure comes back as the scan's own
// error. Blocks for the whole scan; with audit, and when a model is reachable (probing the
// local runtime takes up to 1.5 seconds), it touches the network.
base::Result<reportgen::Report> buildReportE(const std::string& dir, const std::string& name, bool audit,
                                             const scan::LogFn& log);
// buildReport is buildReportE with progress lines on standard output when verbose is set and
// none otherwise; a failure is the "scan" fatal error.
base::Result<reportgen::Report> buildReport(const std::string& dir, const std::string& name, bool audit, bool verbose);

// programDir gives the folder that holds the running program file; empty when it is unknown.
std::string programDir();

// Printer writes each progress line to standard output at once (Out, term.h).
scan::LogFn Printer();

// NotYet says on standard error that what is not available yet in this build and gives exit
// status 2.
int NotYet(const std::string& what);

// optionError prints message and the option summary on standard error, as every option error
// is reported, and gives exit status 2.
int optionError(const std::string& message);

// The commands, by their word (Run's table). Each lives in the file named beside it.
// The console (also no command). In korvo-console, ui.cpp serves it; in korvo, console_exec.cpp
// hands the command line over to korvo-console beside it, so that the console's server library
// is loaded by that program only.
base::Result<int> runUI(const Invocation& inv);
base::Result<int> runMonitor(const Invocation& inv);     // watch.cpp: "run"
base::Result<int> runWatch(const Invocation& inv);       // watch.cpp: "watch"
base::Result<int> runStatus(const Invocation& inv);      // watch.cpp: "status"
base::Result<int> runDigest(const Invocation& inv);      // watch.cpp: "digest"
base::Result<int> runDiff(const Invocation& inv);        // diff.cpp: "diff"
base::Result<int> runWizard(const Invocation& inv);      // wizard.cpp: "wizard"
base::Result<int> runEvidence(const Invocation& inv);    // evidence.cpp: "evidence"
base::Result<int> runNotifyTest(const Invocation& inv);  // notify_cmd.cpp: "notify-test"

// The program's notifier and the channels its settings configure (notify_cmd.cpp).
struct NotifierSetup {
  std::optional<notify::Notifier> notifier;  // unset when no channel is configured
  std::vector<std::string> channels;         // in channel order
};
// notifierFromConfig loads the settings from the working directory, the program file's folder
// (left out when unknown) and the memory directory. Reads files only.
NotifierSetup notifierFromConfig();
// sendNotifications sends subject and body to every configured channel and prints which
// delivered and which failed; prints nothing when none is configured. Blocks on the network
// (see notify::Notifier::Send); failures are only printed.
void sendNotifications(const std::string& subject, const std::string& body);

// directScan scans target and writes its report files (direct.cpp): any other first word.
base::Result<int> directScan(const std::string& target, const Options& opts);

// pdfPathFor gives the PDF path beside an HTML path: its extension (from the last dot after the
// last slash or backslash) replaced by ".pdf", or ".pdf" appended (pdf.cpp).
std::string pdfPathFor(const std::string& html);
// findBrowser gives the Chromium-family browser to print with: KORVO_BROWSER when set (unchecked),
// else the first of the usual names on PATH, else the first usual install place that holds a
// file; empty when there is none. Reads the file system only.
std::string findBrowser(base::Env& env = base::Env::Default());
// fileURL gives the file: address of path made absolute (absolutePath), percent-encoded so that
// blanks, "#", "?" and non-ASCII names reach the browser intact.
std::string fileURL(const std::string& path, base::Env& env = base::Env::Default());
// How long generatePDF lets the browser run.
inline constexpr std::chrono::milliseconds kPDFTimeLimit{60'000};
// generatePDF renders the written HTML report at html to a PDF at pdf with a headless browser,
// in a throw-away profile folder that is removed on every way out. Whatever file or link stood
// at pdf is removed first, so only a PDF written now counts; a folder there is an error. The
// browser is killed with its whole process group after limit. Blocks up to limit. Its error is
// soft: the direct scan prints it and carries on.
base::Status generatePDF(const std::string& html, const std::string& pdf, base::Env& env = base::Env::Default(),
                         std::chrono::milliseconds limit = kPDFTimeLimit);

// absolutePath gives path made absolute against the current folder (unchanged when that is
// unknown), lexically cleaned (browser.cpp).
std::string absolutePath(const std::string& path, base::Env& env = base::Env::Default());

// browserTarget gives what openInBrowser hands over: a web address (http:// or https://)
// unchanged, anything else as a file path made absolute against the current folder (unchanged
// when that is unknown), lexically cleaned.
std::string browserTarget(const std::string& target, base::Env& env = base::Env::Default());
// openInBrowser opens target in the user's browser and returns without waiting: the program
// named by KORVO_OPEN when it is set, else xdg-open, gets browserTarget(target) as its one
// argument (no shell). Only a failure to start that program is an error; callers ignore it.
base::Status openInBrowser(const std::string& target, base::Env& env = base::Env::Default());

}  // namespace korvo::cli
