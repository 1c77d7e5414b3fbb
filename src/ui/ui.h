// The local web console: an HTTP server on 127.0.0.1 with a port the system picks, one page and
// a small JSON API from which scans and re-analyses run as background jobs with live progress
// and the notification settings are edited. One console per memory directory.
#pragma once

#include <functional>
#include <string>

#include "base/result.h"
#include "reportgen/report.h"
#include "scan/scan.h"

namespace korvo::ui {

// BuildFunc scans dir under the display name, with the audit when asked for, handing each
// progress line to log; the driver passes its buildReportE. Blocks for the whole scan.
using BuildFunc = std::function<base::Result<reportgen::Report>(const std::string& dir, const std::string& name,
                                                                bool audit, const scan::LogFn& log)>;

// OpenFunc opens a web address or a file in the user's browser without waiting; the console
// ignores whether it worked.
using OpenFunc = std::function<void(const std::string& target)>;

// Serve runs the console for the memory directory (memory::Dir()). When a console already
// answers there, it prints that it does, opens that one and returns success at once. Otherwise
// it listens, writes ui.port, ui.token and the opening page into the memory directory, prints
// the address with its token, opens the page and serves; a quit request ends the process with
// status 0 (running jobs are abandoned). Returns only on success as above, or with the error
// that kept it from starting: no random source for the token, or no port to listen on.
base::Status Serve(BuildFunc build, OpenFunc open);

}  // namespace korvo::ui
