// The HTTP sender every client of an outside service goes through, so callers (and tests) can
// pass their own. The default sender is libcurl with a total time limit per request.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace korvo::base {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // At most this many bytes of the response body are kept (0: no limit); the rest is dropped
  // and the response is marked truncated.
  size_t max_body = 0;
};

struct HttpResponse {
  int status = 0;
  std::string body;
  bool truncated = false;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Doer sends one request. An error means no complete answer came back (connection refused,
// time limit, transport failure); any HTTP status is a response, not an error.
class Doer {
 public:
  virtual ~Doer() = default;
  virtual Result<HttpResponse> Do(const HttpRequest& req) = 0;
};

// CurlDoer is the default sender. Blocks the calling thread for at most the total time limit;
// safe to use from several threads (each call has its own handle).
class CurlDoer : public Doer {
 public:
  explicit CurlDoer(std::chrono::milliseconds total_limit) : limit_(total_limit) {}
  Result<HttpResponse> Do(const HttpRequest& req) override;

 private:
  std::chrono::milliseconds limit_;
};

// TrimTrailingSlashes gives s without its trailing slashes (for service base addresses).
std::string TrimTrailingSlashes(std::string s);

// EnvOr gives the environment variable's value when set and non-empty, else fallback.
std::string EnvOr(const char* name, const std::string& fallback);

}  // namespace korvo::base
