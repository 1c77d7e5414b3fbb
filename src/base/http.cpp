#include "base/http.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "base/curl.h"
#include "base/env.h"

#include "base/text.h"

namespace korvo::base {

namespace {

constexpr long kMaxRedirects = 10;

// The library's entry points; only called once Send has loaded it.
const curl::Api& C() { return curl::Loaded(); }

Error CurlError(CURLcode rc) { return Error(std::string("http: ") + C().easy_strerror(rc)); }

struct Origin {
  std::string scheme, host, port;
};

std::optional<std::string> UrlPart(CURLU* u, CURLUPart part, unsigned flags) {
  char* out = nullptr;
  if (C().url_get(u, part, &out, flags) != CURLUE_OK) return std::nullopt;
  std::string s(out);
  C().free(out);
  return s;
}

using UrlPtr = std::unique_ptr<CURLU, curl::UrlCleanup>;

// OriginOf gives the scheme, host and port of the address u holds, as curl reads it (the port
// filled in from the scheme when not written); nullopt when it lacks one of them.
std::optional<Origin> OriginOf(CURLU* u) {
  auto scheme = UrlPart(u, CURLUPART_SCHEME, 0);
  auto host = UrlPart(u, CURLUPART_HOST, 0);
  auto port = UrlPart(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return Origin{ToLower(*scheme), ToLower(*host), *port};
}

// SameOriginTarget gives the absolute address a redirect answer points to when it has the same
// scheme, host and port as from; nullopt for any other answer or address.
std::optional<std::string> SameOriginTarget(const std::string& from, long status, const HttpHeaders& headers) {
  if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) return std::nullopt;
  auto location = FindHeader(headers, "Location");
  if (!location || location->empty()) return std::nullopt;
  UrlPtr base(C().url());
  if (!base || C().url_set(base.get(), CURLUPART_URL, from.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto here = OriginOf(base.get());
  // Setting a relative reference on a handle that holds an address resolves it against that one.
  if (!here || C().url_set(base.get(), CURLUPART_URL, location->c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto there = OriginOf(base.get());
  if (!there || there->scheme != here->scheme || there->host != here->host || there->port != here->port) {
    return std::nullopt;
  }
  return UrlPart(base.get(), CURLUPART_URL, 0);
}

// One exchange as curl's callbacks see it; reset for each redirect followed by hand.
struct Transfer {
  CURL* handle = nullptr;
  const StreamCallbacks* cb = nullptr;
  size_t max_body = 0;
  Redirects redirects = Redirects::kFollow;
  std::string url;  // of the current hop

  HttpHead head;
  long block_status = 0;  // of the header block being read
  bool head_done = false;
  std::optional<std::string> next;  // a redirect to follow by hand
  bool stopped = false;
  bool truncated = false;
  bool failed = false;  // a callback threw
  size_t bytes = 0;

  // TakeHead settles the current answer's head, as soon as its headers are complete (or at
  // its first body byte, or its end): false when its body is not wanted (a redirect to follow
  // by hand, or the caller stopped).
  bool TakeHead() {
    long status = block_status;
    if (status == 0) C().easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (redirects == Redirects::kSameOrigin) {
      next = SameOriginTarget(url, status, head.headers);
      if (next) return false;
    }
    head.status = static_cast<int>(status);
    head_done = true;
    if (cb->on_head && !Call([&] { return cb->on_head(head); })) return false;
    return true;
  }

  // CurlFollows tells whether curl, following redirects itself, goes on from the current
  // answer: it does from any 3xx answer that names a Location.
  bool CurlFollows() const {
    return redirects == Redirects::kFollow && block_status >= 300 && block_status < 400 &&
           FindHeader(head.headers, "Location").has_value();
  }

  // HeadIsFinal tells, at the end of a header block, whether it belongs to the last answer.
  bool HeadIsFinal() const { return block_status >= 200 && !CurlFollows(); }

  // Call runs a caller's callback: false stops the exchange, a throw ends it as a failure.
  template <class Fn>
  bool Call(Fn fn) {
    try {
      if (fn()) return true;
      stopped = true;
    } catch (...) {
      failed = true;
    }
    return false;
  }
};

size_t OnBody(char* ptr, size_t size, size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * nmemb;
  if (!t->head_done) {
    if (t->CurlFollows()) return n;  // the body of a redirect is not the answer's
    if (!t->TakeHead()) return 0;
  }
  std::string_view piece(ptr, n);
  bool cut = false;
  if (t->max_body && t->bytes + n > t->max_body) {
    piece = piece.substr(0, t->max_body - t->bytes);
    cut = true;
  }
  if (!piece.empty()) {
    t->bytes += piece.size();
    if (t->cb->on_piece && !t->Call([&] { return t->cb->on_piece(piece); })) return 0;
  }
  if (cut) {
    t->truncated = true;
    return 0;  // stop the transfer: the rest would be dropped anyway
  }
  return n;
}

size_t OnHeader(char* ptr, size_t size, size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * nmemb;
  std::string line(ptr, n);
  size_t colon = line.find(':');
  if (line.rfind("HTTP/", 0) == 0) {
    t->head.headers.clear();  // a new response (after a redirect or 100-continue)
    size_t sp = line.find(' ');
    t->block_status = sp == std::string::npos ? 0 : std::strtol(line.c_str() + sp + 1, nullptr, 10);
  } else if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    t->head.headers.emplace_back(std::move(name), std::move(value));
  } else if ((line == "\r\n" || line == "\n") && !t->head_done && t->HeadIsFinal()) {
    if (!t->TakeHead()) return 0;
  }
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->Call([&] { return !t->cb->cancelled(); }) ? 0 : 1;
}

void SetMethod(CURL* c, const std::string& method, const std::string& body) {
  C().easy_setopt(c, CURLOPT_CUSTOMREQUEST, nullptr);
  C().easy_setopt(c, CURLOPT_NOBODY, 0L);
  if (method == "GET") {
    C().easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    C().easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    C().easy_setopt(c, CURLOPT_POST, 1L);
    C().easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    C().easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  } else {
    C().easy_setopt(c, CURLOPT_HTTPGET, 1L);
    C().easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (!body.empty()) {
      C().easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
      C().easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
  }
}

// Send runs one exchange through curl, following redirects as req asks. headers_out, when
// given, receives the last answer's headers.
Result<StreamEnd> Send(const HttpRequest& req, const StreamCallbacks& cb, std::chrono::milliseconds limit,
                       HttpHeaders* headers_out) {
  if (auto lib = curl::Lib(); !lib.ok()) return lib.error();
  std::unique_ptr<CURL, curl::EasyCleanup> h(C().easy_init());
  if (!h) return Error("http: cannot create a client");
  curl_slist* raw_headers = nullptr;
  for (const auto& [k, v] : req.headers) raw_headers = C().slist_append(raw_headers, (k + ": " + v).c_str());
  // Without an explicit Expect, curl waits for 100-continue on larger bodies.
  raw_headers = C().slist_append(raw_headers, "Expect:");
  std::unique_ptr<curl_slist, curl::SlistFree> headers(raw_headers);

  Transfer t;
  t.handle = h.get();
  t.cb = &cb;
  t.max_body = req.max_body;
  t.redirects = req.redirects;

  CURL* c = h.get();
  C().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  C().easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  C().easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  C().easy_setopt(c, CURLOPT_WRITEDATA, &t);
  C().easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  C().easy_setopt(c, CURLOPT_HEADERDATA, &t);
  C().easy_setopt(c, CURLOPT_FOLLOWLOCATION, req.redirects == Redirects::kFollow ? 1L : 0L);
  C().easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  C().easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  C().easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (req.connect_limit.count() > 0) {
    C().easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_limit.count()));
  }
  if (cb.cancelled) {
    C().easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
    C().easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    C().easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }

  const std::chrono::milliseconds total = req.total_limit.count() > 0 ? req.total_limit : limit;
  const auto deadline = std::chrono::steady_clock::now() + total;
  std::string method = req.method;
  std::string body = req.body;
  t.url = req.url;
  for (long hops = 0;; ++hops) {
    long timeout_ms = 0;  // no limit
    if (total.count() > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return CurlError(CURLE_OPERATION_TIMEDOUT);
      timeout_ms = static_cast<long>(left.count());
    }
    C().easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);
    C().easy_setopt(c, CURLOPT_URL, t.url.c_str());
    SetMethod(c, method, body);

    CURLcode rc = C().easy_perform(c);
    if (t.failed) return Error("http: a stream callback failed");
    bool ours = t.stopped || t.truncated || t.next;
    if ((rc == CURLE_WRITE_ERROR || rc == CURLE_ABORTED_BY_CALLBACK) && ours) rc = CURLE_OK;
    if (rc != CURLE_OK) return CurlError(rc);
    if (!t.head_done && !t.next && !t.stopped) {
      t.TakeHead();
      if (t.failed) return Error("http: a stream callback failed");
    }
    if (!t.next) break;
    if (hops >= kMaxRedirects) return CurlError(CURLE_TOO_MANY_REDIRECTS);
    // The method changes as curl's own following does: 303 asks for the new address with GET,
    // and a POST answered with 301 or 302 becomes a GET too.
    const long status = t.block_status;
    if ((status == 303 && method != "GET" && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
      method = "GET";
      body.clear();
    }
    t.url = std::move(*t.next);
    t.next.reset();
    t.head = HttpHead{};
    t.block_status = 0;
  }
  if (headers_out != nullptr) *headers_out = std::move(t.head.headers);
  return StreamEnd{t.head.status, t.stopped, t.truncated, t.bytes};
}

}  // namespace

std::optional<std::string> FindHeader(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return v;
  }
  return std::nullopt;
}

Result<StreamEnd> Doer::Stream(const HttpRequest& req, const StreamCallbacks& cb) {
  KORVO_ASSIGN_OR_RETURN(HttpResponse resp, Do(req));
  StreamEnd end{resp.status, false, resp.truncated, 0};
  if (cb.on_head && !cb.on_head(HttpHead{resp.status, resp.headers})) {
    end.stopped = true;
    return end;
  }
  if (resp.body.empty()) return end;
  end.bytes = resp.body.size();
  if (cb.on_piece && !cb.on_piece(resp.body)) end.stopped = true;
  return end;
}

Result<HttpResponse> CurlDoer::Do(const HttpRequest& req) {
  HttpResponse resp;
  StreamCallbacks cb;
  cb.on_piece = [&](std::string_view piece) {
    resp.body.append(piece);
    return true;
  };
  KORVO_ASSIGN_OR_RETURN(StreamEnd end, Send(req, cb, limit_, &resp.headers));
  resp.status = end.status;
  resp.truncated = end.truncated;
  return resp;
}

Result<StreamEnd> CurlDoer::Stream(const HttpRequest& req, const StreamCallbacks& cb) {
  return Send(req, cb, limit_, nullptr);
}

bool NothingListens(std::string_view url, Env& env) {
  constexpr int kRefusalWaitMs = 50;
  // curl goes through a proxy when one is set: what the host refuses then says nothing.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    if (std::optional<std::string> v = env.Getenv(name); v && !v->empty()) return false;
  }
  const size_t colon = url.find("://");
  if (colon == std::string_view::npos) return false;
  const std::string scheme = ToLower(url.substr(0, colon));
  if (scheme != "http" && scheme != "https") return false;
  std::string_view rest = url.substr(colon + 3);
  rest = rest.substr(0, std::min(rest.find('/'), rest.size()));
  if (rest.find('@') != std::string_view::npos || rest.find_first_of("?#%") != std::string_view::npos) return false;
  std::string_view host = rest, port = scheme == "http" ? "80" : "443";
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    if (close + 1 < host.size()) {
      if (host[close + 1] != ':') return false;
      port = host.substr(close + 2);
    }
    host = host.substr(1, close - 1);
  } else if (const size_t c = host.rfind(':'); c != std::string_view::npos) {
    port = host.substr(c + 1);
    host = host.substr(0, c);
  }
  if (host.empty() || port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  // curl reads localhost as both loopback addresses, without asking a resolver.
  std::vector<std::string> hosts;
  if (EqualFold(host, "localhost")) {
    hosts = {"127.0.0.1", "::1"};
  } else {
    hosts = {std::string(host)};
  }
  const std::string service(port);
  for (const std::string& h : hosts) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;  // never a lookup that could wait
    addrinfo* found = nullptr;
    if (::getaddrinfo(h.c_str(), service.c_str(), &hints, &found) != 0) return false;
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> own(found, ::freeaddrinfo);
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
      const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
      if (fd < 0) {
        if (errno == EAFNOSUPPORT) continue;  // no such family here: nothing can listen on it
        return false;
      }
      int err = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
      if (err == EINPROGRESS) {
        // On this machine the answer comes at once; one that does not come soon is not waited for.
        pollfd p{fd, POLLOUT, 0};
        socklen_t len = sizeof err;
        if (::poll(&p, 1, kRefusalWaitMs) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
          err = EINPROGRESS;
        }
      }
      ::close(fd);
      // Only a refusal is sure; a connection begun or made may lead to a server.
      if (err != ECONNREFUSED && err != EADDRNOTAVAIL && err != ENETUNREACH) return false;
    }
  }
  return true;
}

std::string TrimTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string EnvOr(const char* name, const std::string& fallback) {
  std::optional<std::string> v = Env::Default().Getenv(name);
  if (!v || v->empty()) return fallback;
  return *v;
}

}  // namespace korvo::base
