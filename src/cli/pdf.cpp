// The PDF copy of a report: a Chromium-family browser started headless with its print switch.
#include <string_view>
#include <thread>

#include "cli/internal/driver.h"

namespace korvo::cli {

namespace {

// Looked up on PATH in this order.
constexpr std::string_view kBrowserNames[] = {"msedge", "chrome", "google-chrome", "chromium", "chromium-browser"};

// Where browsers are installed when PATH does not name them.
constexpr std::string_view kBrowserPlaces[] = {
#ifdef _WIN32
    "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
    "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe",
    "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
    "C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe",
#endif
    "/opt/pw-browsers/chromium",
    "/usr/bin/chromium",
    "/usr/bin/chromium-browser",
    "/usr/lib/chromium/chromium",
    "/snap/bin/chromium",
    "/usr/bin/google-chrome",
    "/usr/bin/google-chrome-stable",
    "/opt/google/chrome/chrome",
    "/usr/bin/microsoft-edge",
    "/usr/bin/microsoft-edge-stable",
    "/opt/microsoft/msedge/msedge",
};

// A URL path keeps letters, digits, "-._~", "/" and ":" (a drive letter); every other byte is
// percent-encoded, so "#" and "?" stay part of the name and UTF-8 names pass byte for byte.
void appendURLPath(std::string& out, std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : path) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '_' || c == '~' || c == '/' || c == ':';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

// The throw-away browser profile, removed however rendering ends.
class ProfileDir {
 public:
  ProfileDir(base::Env& env, std::string path) : env_(env), path_(std::move(path)) {}
  // Helpers of a browser that has just ended may still be writing into the folder for a
  // moment, so a removal that meets new entries is tried again.
  ~ProfileDir() {
    for (int i = 0; i < 10 && !env_.RemoveAll(path_).ok(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ProfileDir(const ProfileDir&) = delete;
  ProfileDir& operator=(const ProfileDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  base::Env& env_;
  std::string path_;
};

// clearPDFPath removes an earlier file or link at pdf (a link itself, never what it points to), so
// that a stale PDF is never taken for the browser's work. Folders and special files stay.
base::Status clearPDFPath(const std::string& pdf, base::Env& env) {
  auto info = env.Stat(pdf, false);
  if (!info.ok()) return info.error().Is(base::ErrorKind::kNotFound) ? base::Status::Ok() : base::Status(info.error());
  if (info->type == base::FileType::kDirectory) {
    return base::Error(base::ErrorKind::kInvalid, "a folder stands at the PDF path: " + pdf);
  }
  if (info->type == base::FileType::kOther) {
    return base::Error(base::ErrorKind::kInvalid, "not a regular file at the PDF path: " + pdf);
  }
  return env.RemoveFile(pdf);
}

}  // namespace

std::string pdfPathFor(const std::string& html) {
  // The extension is the text from the last dot after the last slash or backslash.
  size_t sep = html.find_last_of("/\\");
  size_t dot = html.rfind('.');
  if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) return html.substr(0, dot) + ".pdf";
  return html + ".pdf";
}

std::string findBrowser(base::Env& env) {
  if (auto v = env.Getenv("KORVO_BROWSER"); v && !v->empty()) return *v;
  for (std::string_view name : kBrowserNames) {
    if (std::string found = base::FindProgram(std::string(name), env); !found.empty()) return found;
  }
  for (std::string_view place : kBrowserPlaces) {
    auto info = env.Stat(std::string(place), true);
    if (info.ok() && info->type != base::FileType::kDirectory) return std::string(place);
  }
  return "";
}

std::string fileURL(const std::string& path, base::Env& env) {
  std::string abs = absolutePath(path, env);
#ifdef _WIN32
  for (char& c : abs) {
    if (c == '\\') c = '/';
  }
#endif
  // An absolute POSIX path brings its own third slash; a drive path (C:/...) needs one.
  std::string url = abs.starts_with("/") ? "file://" : "file:///";
  appendURLPath(url, abs);
  return url;
}

base::Status generatePDF(const std::string& html, const std::string& pdf, base::Env& env,
                         std::chrono::milliseconds limit) {
  std::string browser = findBrowser(env);
  if (browser.empty()) {
    return base::Error(base::ErrorKind::kNotFound,
                       "no Edge/Chrome found — open the .html and press Ctrl+P → Save as PDF");
  }
  KORVO_ASSIGN_OR_RETURN(std::string made, env.MakeTempDir("korvo-pdf-*"));
  ProfileDir profile(env, std::move(made));
  KORVO_RETURN_IF_ERROR(clearPDFPath(pdf, env));

  base::Command cmd;
  cmd.args = {browser,
              "--headless",
              "--disable-gpu",
              "--no-sandbox",
              "--no-pdf-header-footer",
              "--user-data-dir=" + profile.path(),
              "--print-to-pdf=" + pdf,
              fileURL(html, env)};
  cmd.timeout = limit;
  cmd.max_output = 64 << 10;  // collected, never examined
  // Neither a failure to start nor the exit status decides: only the file does.
  auto exit = env.Run(cmd);
  if (exit.ok() && exit->timed_out) {
    (void)clearPDFPath(pdf, env);  // whatever the killed browser left is at best half a PDF
    return base::Error(base::ErrorKind::kTimeout, "PDF rendering timed out");
  }
  auto info = env.Stat(pdf, true);
  if (!info.ok() || info->type != base::FileType::kRegular || info->size == 0) {
    return base::Error(base::ErrorKind::kIO, "browser did not produce a PDF (try opening the .html and Ctrl+P)");
  }
  return base::Status::Ok();
}

}  // namespace korvo::cli
