// The HTTP sender against a real loopback server: streamed bodies handed over as they arrive,
// stops, time limits that cover the body, and the redirect policies.
#include "base/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/line_splitter.h"
#include "loopback.h"
#include "varenv.h"

namespace korvo::base {
namespace {

using namespace std::chrono_literals;
using korvo::testing::Exchange;
using korvo::testing::LoopbackServer;
using korvo::testing::Piece;
using korvo::testing::Reply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A pause no test waits out: a piece behind it only comes when the client releases it, and a
// client that waits for it fails on its own time limit first.
constexpr auto kForever = 30s;

HttpRequest Get(const std::string& url, std::chrono::milliseconds total = 0ms) {
  HttpRequest req;
  req.url = url;
  req.total_limit = total;
  return req;
}

// Each line reaches the caller while the server still holds back the next one: the server
// sends the next piece only once the client has shown it saw the previous line.
TEST(HttpStream, HandsEachPieceOverAsItArrives) {
  LoopbackServer server([](const Exchange&) {
    return Reply::Streamed(200, {{"{\"n\":1}\n", 0ms}, {"{\"n\":2}\n{\"n\"", kForever}, {":3}\n", kForever}});
  });
  CurlDoer doer(20s);
  std::vector<std::string> events;
  LineSplitter lines;
  StreamCallbacks cb;
  cb.on_head = [&](const HttpHead& h) {
    events.push_back("head " + std::to_string(h.status) + " " + FindHeader(h.headers, "content-TYPE").value_or("?"));
    return true;
  };
  cb.on_piece = [&](std::string_view piece) {
    auto go = lines.Feed(piece, [&](std::string_view line) {
      events.push_back(std::string(line) + " after " + std::to_string(server.PiecesSent()) + " sent");
      return true;
    });
    EXPECT_TRUE(go.ok() && *go);
    server.Release();
    return true;
  };
  auto end = doer.Stream(Get(server.Base() + "/api/chat"), cb);
  ASSERT_TRUE(end.ok()) << end.error().message();
  EXPECT_EQ(end->status, 200);
  EXPECT_FALSE(end->stopped);
  EXPECT_EQ(end->bytes, 24u);
  EXPECT_THAT(events, ElementsAre("head 200 application/x-ndjson", "{\"n\":1} after 1 sent", "{\"n\":2} after 2 sent",
                                  "{\"n\":3} after 3 sent"));
}

// A callback that says stop ends the exchange at once: no error, and nothing more is read,
// even though the server would go on (past the time limit, which would be an error).
TEST(HttpStream, CallerStops) {
  LoopbackServer server([](const Exchange&) {
    return Reply::Streamed(200, {{"data: one\n\n", 0ms}, {"data: two\n\n", kForever}}, "text/event-stream");
  });
  CurlDoer doer(5s);

  std::vector<std::string> pieces;
  StreamCallbacks at_piece;
  at_piece.on_piece = [&](std::string_view p) {
    pieces.emplace_back(p);
    return false;
  };
  auto end = doer.Stream(Get(server.Base()), at_piece);
  ASSERT_TRUE(end.ok()) << end.error().message();
  EXPECT_TRUE(end->stopped);
  EXPECT_EQ(end->status, 200);
  EXPECT_THAT(pieces, ElementsAre("data: one\n\n"));
  EXPECT_EQ(end->bytes, pieces[0].size());

  int heads = 0;
  StreamCallbacks at_head;
  at_head.on_head = [&](const HttpHead&) {
    ++heads;
    return false;
  };
  at_head.on_piece = [&](std::string_view) {
    ADD_FAILURE() << "a piece after the head said stop";
    return true;
  };
  end = doer.Stream(Get(server.Base()), at_head);
  ASSERT_TRUE(end.ok()) << end.error().message();
  EXPECT_TRUE(end->stopped);
  EXPECT_EQ(heads, 1);
  EXPECT_EQ(end->bytes, 0u);
}

// Another thread can stop a stream that is silent; the head came before any body.
TEST(HttpStream, CancelledWhileSilent) {
  LoopbackServer server([](const Exchange&) { return Reply::Streamed(200, {{"late\n", kForever}}); });
  CurlDoer doer(20s);
  std::atomic<bool> cancel{false};
  std::atomic<int> status{0};
  StreamCallbacks cb;
  cb.on_head = [&](const HttpHead& h) {
    status = h.status;
    return true;
  };
  cb.on_piece = [&](std::string_view) { return true; };
  cb.cancelled = [&] { return cancel.load(); };
  std::atomic<bool> returned{false};
  std::thread stopper([&] {
    while (status.load() == 0 && !returned) std::this_thread::sleep_for(1ms);
    cancel = true;
  });
  auto end = doer.Stream(Get(server.Base()), cb);
  returned = true;
  stopper.join();
  ASSERT_TRUE(end.ok()) << end.error().message();
  EXPECT_TRUE(end->stopped);
  EXPECT_EQ(end->status, 200);
  EXPECT_EQ(end->bytes, 0u);
}

// The total limit, the request's own or the sender's, covers the body: a stream that goes
// silent after its first piece ends with an error, that piece already handed over. A stream
// broken off mid-way is an error too.
TEST(HttpStream, TimeLimitCoversTheBodyAndBreaksAreErrors) {
  struct Case {
    const char* name;
    std::chrono::milliseconds sender, request;
    bool break_off;
    const char* error;
  } cases[] = {
      {"request limit", 30s, 400ms, false, "Timeout"},
      {"sender limit", 400ms, 0ms, false, "Timeout"},
      {"broken off", 30s, 0ms, true, "partial"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server([&](const Exchange&) {
      Reply r = Reply::Streamed(200, {{"first\n", 0ms}});
      if (c.break_off) {
        r.break_off = true;
      } else {
        r.pieces.push_back({"never\n", kForever});
      }
      return r;
    });
    CurlDoer doer(c.sender);
    std::string got;
    StreamCallbacks cb;
    cb.on_piece = [&](std::string_view p) {
      got.append(p);
      return true;
    };
    auto end = doer.Stream(Get(server.Base(), c.request), cb);
    ASSERT_FALSE(end.ok());
    EXPECT_THAT(end.error().message(), HasSubstr(c.error));
    EXPECT_EQ(got, "first\n");
  }
}

// max_body holds for streams as for whole answers: exactly that many bytes, then the end.
TEST(HttpStream, BodyLimit) {
  LoopbackServer server([](const Exchange&) { return Reply::Streamed(200, {{"abcdef", 0ms}, {"ghij", 0ms}}); });
  CurlDoer doer(10s);
  for (size_t limit : {3u, 6u, 8u, 10u}) {
    SCOPED_TRACE(limit);
    HttpRequest req = Get(server.Base());
    req.max_body = limit;
    std::string got;
    StreamCallbacks cb;
    cb.on_piece = [&](std::string_view p) {
      got.append(p);
      return true;
    };
    auto end = doer.Stream(req, cb);
    ASSERT_TRUE(end.ok()) << end.error().message();
    EXPECT_EQ(got, std::string("abcdefghij").substr(0, limit));
    EXPECT_EQ(end->bytes, got.size());
    EXPECT_EQ(end->truncated, limit < 10);
  }
}

// A sender that only knows Do still streams: the head, then the whole body as one piece.
TEST(HttpStream, DefaultStreamGoesThroughDo) {
  struct Canned : Doer {
    Result<HttpResponse> Do(const HttpRequest&) override {
      return HttpResponse{201, "whole body", false, {{"X-Kind", "canned"}}};
    }
  } canned;
  std::vector<std::string> events;
  StreamCallbacks cb;
  cb.on_head = [&](const HttpHead& h) {
    events.push_back(std::to_string(h.status) + " " + FindHeader(h.headers, "x-kind").value_or("?"));
    return true;
  };
  cb.on_piece = [&](std::string_view p) {
    events.emplace_back(p);
    return true;
  };
  auto end = canned.Stream(HttpRequest{}, cb);
  ASSERT_TRUE(end.ok());
  EXPECT_EQ(end->status, 201);
  EXPECT_EQ(end->bytes, 10u);
  EXPECT_THAT(events, ElementsAre("201 canned", "whole body"));

  cb.on_head = [](const HttpHead&) { return false; };
  end = canned.Stream(HttpRequest{}, cb);
  ASSERT_TRUE(end.ok());
  EXPECT_TRUE(end->stopped);
  EXPECT_EQ(end->bytes, 0u);
}

// Each policy follows what it should: everything, nothing, or only the same scheme, host and
// port. A redirect's own body never reaches the caller when it is followed; when it is not,
// the redirect is the answer.
TEST(HttpRedirects, Policies) {
  LoopbackServer other([](const Exchange& ex) { return Reply{200, "other " + ex.method}; });
  std::string self;  // this server's own base and port, set once it runs
  int port = 0;
  LoopbackServer server([&](const Exchange& ex) {
    auto to = [](int status, std::string where) {
      Reply r{status, "moved"};
      r.headers = {{"Location", std::move(where)}};
      return r;
    };
    if (ex.target == "/relative") return to(302, "/end?x=1");
    if (ex.target == "/absolute") return to(301, self + "/end");
    if (ex.target == "/see-other") return to(303, "/end");
    if (ex.target == "/keep") return to(307, "/end");
    if (ex.target == "/elsewhere") return to(302, other.Base() + "/end");
    if (ex.target == "/other-host") return to(302, "http://localhost:" + std::to_string(port) + "/end");
    if (ex.target == "/loop") return to(302, "/loop");
    return Reply{200, "end " + ex.method};
  });
  self = server.Base();
  port = server.Port();
  struct Case {
    const char* path;
    const char* method;
    Redirects policy;
    int status;
    const char* body;  // or the start of the error
  } cases[] = {
      {"/relative", "GET", Redirects::kFollow, 200, "end GET"},
      {"/relative", "GET", Redirects::kSameOrigin, 200, "end GET"},
      {"/relative", "GET", Redirects::kNever, 302, "moved"},
      {"/absolute", "GET", Redirects::kSameOrigin, 200, "end GET"},
      {"/see-other", "POST", Redirects::kSameOrigin, 200, "end GET"},
      {"/see-other", "POST", Redirects::kFollow, 200, "end GET"},
      {"/keep", "POST", Redirects::kSameOrigin, 200, "end POST"},
      {"/keep", "POST", Redirects::kFollow, 200, "end POST"},
      {"/elsewhere", "GET", Redirects::kFollow, 200, "other GET"},
      {"/elsewhere", "GET", Redirects::kSameOrigin, 302, "moved"},
      {"/elsewhere", "GET", Redirects::kNever, 302, "moved"},
      {"/other-host", "GET", Redirects::kSameOrigin, 302, "moved"},
      {"/loop", "GET", Redirects::kSameOrigin, 0, "http: Number of redirects hit maximum amount"},
      {"/loop", "GET", Redirects::kFollow, 0, "http: Number of redirects hit maximum amount"},
  };
  CurlDoer doer(10s);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.method + " policy " + std::to_string(static_cast<int>(c.policy)));
    HttpRequest req = Get(server.Base() + c.path);
    req.method = c.method;
    req.body = req.method == "POST" ? "{}" : "";
    req.redirects = c.policy;
    auto resp = doer.Do(req);
    if (c.status == 0) {
      ASSERT_FALSE(resp.ok());
      EXPECT_EQ(resp.error().message(), c.body);
      continue;
    }
    ASSERT_TRUE(resp.ok()) << resp.error().message();
    EXPECT_EQ(resp->status, c.status);
    EXPECT_EQ(resp->body, c.body);

    std::vector<int> heads;
    std::string streamed;
    StreamCallbacks cb;
    cb.on_head = [&](const HttpHead& h) {
      heads.push_back(h.status);
      return true;
    };
    cb.on_piece = [&](std::string_view p) {
      streamed.append(p);
      return true;
    };
    auto end = doer.Stream(req, cb);
    ASSERT_TRUE(end.ok()) << end.error().message();
    EXPECT_THAT(heads, ElementsAre(c.status));
    EXPECT_EQ(streamed, c.body);
  }

  // Each loop stopped after ten redirects followed: eleven requests for each policy.
  int loops = 0;
  for (const auto& r : server.Requests()) loops += r.target == "/loop";
  EXPECT_EQ(loops, 2 * 11);
  // Only the policy that follows anywhere reached the other server, once per call.
  EXPECT_EQ(other.Requests().size(), 2u);
}

// A loopback port that refuses: bound, never listening, and held for the test's length.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      std::abort();
    }
    port_ = ntohs(a.sin_port);
    // The same port on the IPv6 loopback, where this machine has one, so "localhost" refuses too.
    fd6_ = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd6_ >= 0) {
      sockaddr_in6 b{};
      b.sin6_family = AF_INET6;
      b.sin6_addr = in6addr_loopback;
      b.sin6_port = htons(static_cast<uint16_t>(port_));
      if (::bind(fd6_, reinterpret_cast<sockaddr*>(&b), sizeof b) != 0) {
        ::close(fd6_);
        fd6_ = -1;
      }
    }
  }
  ~RefusingPort() {
    ::close(fd_);
    if (fd6_ >= 0) ::close(fd6_);
  }
  int port() const { return port_; }
  bool has_v6() const { return fd6_ >= 0; }

 private:
  int fd_ = -1, fd6_ = -1, port_ = 0;
};

TEST(NothingListens, SureOnlyOfARefusalOnThisMachine) {
  RefusingPort refusing;
  const std::string p = std::to_string(refusing.port());
  LoopbackServer server([](const Exchange&) { return Reply(200, "{}"); });
  korvo::testing::VarEnv plain({});
  korvo::testing::VarEnv proxied({{"http_proxy", "http://127.0.0.1:" + p}});
  struct Case {
    std::string url;
    Env* env;
    bool want;
  };
  std::vector<Case> cases = {
      {"http://127.0.0.1:" + p + "/api/tags", &plain, true},
      {"HTTP://127.0.0.1:" + p, &plain, true},
      {server.Base() + "/api/tags", &plain, false},            // a server listens
      {"http://127.0.0.1:" + p, &proxied, false},               // curl would ask the proxy
      {"http://refused.invalid:" + p, &plain, false},           // a name is never looked up
      {"ftp://127.0.0.1:" + p, &plain, false},                  // not an address the sender takes
      {"http://user@127.0.0.1:" + p, &plain, false},            // not read here
      {"http://127.0.0.1:" + p + "0000", &plain, false},        // no such port
      {"http://127.0.0.1:x", &plain, false},
      {"127.0.0.1:" + p, &plain, false},
  };
  if (refusing.has_v6()) {
    cases.push_back({"http://localhost:" + p, &plain, true});
    cases.push_back({"https://[::1]:" + p + "/x", &plain, true});
  }
  for (const Case& c : cases) EXPECT_EQ(NothingListens(c.url, *c.env), c.want) << c.url;
  // The server saw connections only, never a request.
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
}  // namespace korvo::base
