#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "audit/audit.h"
#include "base/file.h"
#include "base/text.h"
#include "cli/internal/driver.h"
#include "cli/internal/term.h"
#include "reportgen/html.h"

namespace korvo::cli {

namespace {

// Split gives the folder that holds path ("." for a bare name) and its last element.
std::pair<std::string, std::string> Split(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// sameEntry tells whether a and b name one entry of one folder, so that writing one replaces
// the other: their last elements are equal and their folders are one folder on disk (device and
// inode, links followed), or, when a folder cannot be looked up, both paths made absolute and
// cleaned are equal. Each write replaces what stands at its path, so two paths that only lead
// to one file (a link and its target, two hard links) are two outputs, not one.
bool sameEntry(const std::string& a, const std::string& b, base::Env& env) {
  auto [folder_a, name_a] = Split(a);
  auto [folder_b, name_b] = Split(b);
  if (name_a != name_b) return false;
  auto info_a = env.Stat(folder_a, true);
  auto info_b = env.Stat(folder_b, true);
  if (info_a.ok() && info_b.ok()) return info_a->device == info_b->device && info_a->inode == info_b->inode;
  return browserTarget(a, env) == browserTarget(b, env);
}

}  // namespace

base::Result<int> directScan(const std::string& target, const Options& opts) {
  std::string name = base::BaseName(target);
  // The default page lies in the scanned tree, where anything may stand at its name: it is
  // replaced whatever it is. A path the user named that leads to a device or a pipe
  // (-o /dev/null) is written to.
  const bool named = !opts.o.empty();
  std::string out = named ? opts.o : base::CleanPath(target + "/" + name + "-report.html");
  if (!opts.json.empty() && sameEntry(out, opts.json, base::Env::Default())) {
    return optionError("-o and -json name the same file: " + opts.json);
  }
  if (!base::IsDir(target)) return fatal("target", "not a directory: " + target);
  // The report lives until the process ends: it is needed to the last line, and taking a
  // large one apart object by object only delays the exit. Kept reachable, so a leak check
  // does not count it.
  static reportgen::Report* kept = nullptr;
  KORVO_ASSIGN_OR_RETURN(reportgen::Report built, buildReport(target, name, opts.audit, true));
  delete kept;
  kept = new reportgen::Report(std::move(built));
  const reportgen::Report& r = *kept;
  const base::Streams streams = named ? base::Streams::kWriteTo : base::Streams::kReplace;
  // An evidence file written to a temporary file is made while a second thread makes the page,
  // and put in place only once the page is written; one written to a stream (-json /dev/stdout)
  // comes after the page, as the lines about the page do.
  std::unique_ptr<base::FileWriter> evidence;
  std::string page;
  auto make_page = [&] { page = reportgen::HTML(r, audit::WebBase()); };
  if (!opts.json.empty() && base::FileWriter::Stages(opts.json)) {
    evidence = std::make_unique<base::FileWriter>(opts.json, 0644);
  }
  if (evidence && evidence->Staged()) {
    std::thread maker;
    try {
      maker = std::thread(make_page);
    } catch (const std::system_error&) {
      make_page();  // no thread to spare: one after the other
    }
    reportgen::WriteJSONTo(r, *evidence);
    if (maker.joinable()) maker.join();
  } else {
    make_page();
  }
  if (auto st = base::WriteFile(out, page, 0644, base::Env::Default(), streams); !st.ok()) {
    return fatal("write", st.error());  // the evidence file, if made, is dropped: its path is untouched
  }
  Outf("\nreport written: {}   (bilingual AR/EN — open in a browser)\n", out);
  if (opts.pdf) {
    Out("→ rendering PDF (headless browser)…\n");
    if (auto st = generatePDF(out, pdfPathFor(out)); !st.ok()) {
      Outf("  PDF skipped: {}\n", st.error().message());
    } else {
      Outf("PDF written: {}\n", pdfPathFor(out));
    }
  }
  if (!opts.json.empty()) {
    base::Status st = base::Status::Ok();
    if (evidence == nullptr) {
      st = reportgen::WriteJSON(r, opts.json);
    } else {
      if (!evidence->Staged()) reportgen::WriteJSONTo(r, *evidence);
      st = evidence->Close();
    }
    if (!st.ok()) return fatal("write", st.error());
    Outf("evidence JSON: {}\n", opts.json);
  }
  return 0;
}

}  // namespace korvo::cli
