#include "cli/internal/driver.h"

namespace korvo::cli {

std::string pdfPathFor(const std::string& html) {
  // The extension is the text from the last dot after the last slash or backslash.
  size_t sep = html.find_last_of("/\\");
  size_t dot = html.rfind('.');
  if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) return html.substr(0, dot) + ".pdf";
  return html + ".pdf";
}

base::Status generatePDF(const std::string&, const std::string&) {
  return base::Error(base::ErrorKind::kUnavailable, "PDF rendering is not available yet in this build");
}

}  // namespace korvo::cli
