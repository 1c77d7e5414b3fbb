/*
 * Runs one streaming HTTP request and feeds its body line by line to a handler, turning the
 * outcome into an Answer. postJSON builds the POST with a JSON content type, extra headers and a
 * total time limit. streamLines gives doer.Stream two callbacks that share its local state:
 * on_head marks a non-200 status as a refusal when need_ok is set, after which on_piece only
 * collects part of the body instead of splitting lines. Outcomes are reported in a fixed priority:
 * refusal, then line handler error, then transport error.
 */
#include <optional>
#include <utility>

#include "base/line_splitter.h"
#include "base/text.h"
#include "brain/internal/brain.h"

namespace korvo::brain {

namespace {

// The most bytes of a refusal's body kept for its error.
constexpr size_t kRefusalBytes = 300;

}  // namespace

// Status 429 with body "busy" gives "provider status 429: busy".
std::string ProviderError::Text() const { return "provider status " + std::to_string(status) + ": " + body; }

namespace internal {

base::HttpRequest postJSON(const std::string& url, std::string body, std::chrono::milliseconds limit,
                           base::HttpHeaders extra) {
  base::HttpRequest req;
  req.method = "POST";
  req.url = url;
  req.headers.emplace_back("Content-Type", "application/json");
  // Extra headers follow Content-Type in the order given.
  for (auto& h : extra) req.headers.push_back(std::move(h));
  req.body = std::move(body);
  req.total_limit = limit;
  return req;
}

Answer streamLines(base::Doer& doer, const base::HttpRequest& req, bool need_ok, const LineFn& on_line) {
  base::LineSplitter lines;
  std::optional<base::Error> line_error;
  bool ended = false;  // the handler saw the terminator
  std::optional<int> refused_status;
  std::string refusal;

  base::StreamCallbacks cb;
  cb.on_head = [&](const base::HttpHead& head) {
    if (need_ok && head.status != 200) refused_status = head.status;
    return true;
  };
  cb.on_piece = [&](std::string_view piece) {
    if (refused_status) {
      // refusal never grows past kRefusalBytes: with 290 bytes kept and a 50-byte piece, 10 are
      // appended and reading stops.
      refusal.append(piece.substr(0, kRefusalBytes - refusal.size()));
      return refusal.size() < kRefusalBytes;
    }
    base::Result<bool> go = lines.Feed(piece, on_line);
    if (!go.ok()) {
      line_error = go.error();
      return false;
    }
    // A false from Feed stops the stream and is recorded so Finish is not run afterwards.
    if (!*go) ended = true;
    return *go;
  };

  Answer a;
  base::Result<base::StreamEnd> end = doer.Stream(req, cb);
  // Checked first, so a refusal is reported even when Stream also failed.
  if (refused_status) {
    // What came of the refusal's body before any break is its text.
    ProviderError pe{*refused_status, std::string(base::TrimSpace(refusal))};
    a.error = base::Error(pe.Text());
    a.refused = std::move(pe);
    return a;
  }
  if (line_error) {
    a.error = *line_error;
    return a;
  }
  if (!end.ok()) {
    a.error = end.error();
    return a;
  }
  if (!ended) {
    // Gives on_line whatever the splitter still holds when the body ended without the handler
    // stopping it.
    base::Result<bool> last = lines.Finish(on_line);
    if (!last.ok()) a.error = last.error();
  }
  return a;
}

}  // namespace internal
}  // namespace korvo::brain
