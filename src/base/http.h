// The HTTP sender every client of an outside service goes through, so callers (and tests) can
// pass their own. The default sender is libcurl with a total time limit per request; it can
// also hand a body over piece by piece as it arrives (model runtimes stream their answers).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace korvo::base {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Which redirects a request follows (at most 10 in a row, http and https only).
enum class Redirects {
  kFollow,      // to any address
  kNever,       // the redirect answer itself is the response
  kSameOrigin,  // only to the same scheme, host and port; a redirect elsewhere is the response
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;
  // At most this many bytes of the response body are kept (0: no limit); the rest is dropped
  // and the response is marked truncated.
  size_t max_body = 0;
  Redirects redirects = Redirects::kFollow;
  // Limits of this request; 0 keeps the sender's own. The total limit covers connecting, every
  // redirect and the whole body, streamed or not.
  std::chrono::milliseconds connect_limit{0};
  std::chrono::milliseconds total_limit{0};
};

struct HttpResponse {
  int status = 0;
  std::string body;
  bool truncated = false;
  HttpHeaders headers;
};

// FindHeader gives the value of the first header named name (any letter case), or nullopt.
std::optional<std::string> FindHeader(const HttpHeaders& headers, std::string_view name);

// The status and headers of the answer a stream hands over before its body (after redirects:
// those of the last answer).
struct HttpHead {
  int status = 0;
  HttpHeaders headers;
};

// What a streamed exchange calls, in this order, on the thread that called Stream. A callback
// left empty accepts everything.
struct StreamCallbacks {
  // Once, before any piece of the body (also when the body is empty); false stops the exchange.
  std::function<bool(const HttpHead& head)> on_head;
  // Each piece of the body as soon as it arrives; false stops the exchange.
  std::function<bool(std::string_view piece)> on_piece;
  // Asked often while the exchange runs, silent or not (at least about once a second); true
  // stops it, so another thread can end a stream that has gone quiet.
  std::function<bool()> cancelled;
};

// How a streamed exchange ended.
struct StreamEnd {
  int status = 0;
  bool stopped = false;    // a callback stopped it; the rest of the body was not read
  bool truncated = false;  // max_body bytes were handed over and the rest dropped
  size_t bytes = 0;        // body bytes handed over
};

// Doer sends one request. An error means no complete answer came back (connection refused,
// time limit, transport failure); any HTTP status is a response, not an error.
class Doer {
 public:
  virtual ~Doer() = default;
  virtual Result<HttpResponse> Do(const HttpRequest& req) = 0;

  // Stream sends req and hands the answer to cb as it arrives. An error means the exchange
  // broke off (as for Do; pieces handed over before stay handed over); a stop asked for by a
  // callback is not an error. This default sends with Do and hands the body over in one piece.
  virtual Result<StreamEnd> Stream(const HttpRequest& req, const StreamCallbacks& cb);
};

// CurlDoer is the default sender. Blocks the calling thread for at most the total time limit;
// safe to use from several threads (each call has its own handle). Stream hands each piece
// over as curl receives it.
class CurlDoer : public Doer {
 public:
  explicit CurlDoer(std::chrono::milliseconds total_limit) : limit_(total_limit) {}
  Result<HttpResponse> Do(const HttpRequest& req) override;
  Result<StreamEnd> Stream(const HttpRequest& req, const StreamCallbacks& cb) override;

 private:
  std::chrono::milliseconds limit_;
};

class Env;

// NothingListens tells that an http or https address on this machine surely has no server: its
// host is "localhost" or an address literal, no proxy is set in env, and every address of the
// host refuses a plain connection within 50 ms. False whenever it cannot be sure: a caller may
// skip a request on true, and must still expect any request to fail. Never asks a resolver,
// and does not load the HTTP library (a probe that finds nothing then costs nothing).
bool NothingListens(std::string_view url, Env& env);

// TrimTrailingSlashes gives s without its trailing slashes (for service base addresses).
std::string TrimTrailingSlashes(std::string s);

// EnvOr gives the environment variable's value when set and non-empty, else fallback.
std::string EnvOr(const char* name, const std::string& fallback);

}  // namespace korvo::base
