// A scripted attack on a running console: other host names and ports, cross-origin pages,
// missing and wrong tokens, oversized and slow requests, a crowd of connections. Each is
// refused or bounded, and the real page keeps answering throughout.
#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "console.h"
#include "testutil.h"

using korvo::testing::BodyOf;
using korvo::testing::Connect;
using korvo::testing::Console;
using korvo::testing::ConsoleOptions;
using korvo::testing::Raw;
using korvo::testing::ReadAnswer;
using korvo::testing::StatusOf;
using korvo::testing::TempTree;
using namespace std::chrono_literals;

namespace {

// PeakKiB gives the process's peak resident size.
long PeakKiB(pid_t pid) {
  // Reads the VmHWM line from the Linux /proc status file. atol skips the spaces after the
  // six-character prefix and stops at the unit. Returns -1 if the line is absent.
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// SendHuge sends head, then n bytes of body (in chunks when chunked) as fast as they are
// taken, and gives the status of the answer (0 when the connection was cut without one).
int SendHuge(int port, const std::string& head, size_t n, bool chunked) {
  // Returns -1 when the connection cannot be made, so that case is kept apart from 0, which means
  // cut without an answer.
  int fd = Connect(port);
  if (fd < 0) return -1;
  // Sends 64 KiB blocks. In chunked mode each block gets the size line "10000", which is 65536 in
  // hex, the block's length.
  std::string block(64 << 10, 'x');
  std::string frame = chunked ? "10000\r\n" + block + "\r\n" : block;
  // MSG_NOSIGNAL makes a connection closed by the server return an error instead of raising
  // SIGPIPE and killing the test.
  bool ok = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
  // The outer loop counts body bytes by whole blocks. For 100 MiB that is 1600 blocks. The inner
  // loop resumes partial sends from off.
  for (size_t sent = 0; ok && sent < n; sent += block.size()) {
    for (size_t off = 0; ok && off < frame.size();) {
      ssize_t w = ::send(fd, frame.data() + off, frame.size() - off, MSG_NOSIGNAL);
      // Any failed or zero-byte send ends all sending, as when the server cuts the connection. The
      // answer is still read afterwards.
      ok = w > 0;
      if (ok) off += static_cast<size_t>(w);
    }
  }
  // The zero-length chunk that ends a chunked body is sent only if every frame went out.
  if (ok && chunked) ::send(fd, "0\r\n\r\n", 5, MSG_NOSIGNAL);
  std::string answer = ReadAnswer(fd, 5s);
  ::close(fd);
  return StatusOf(answer);
}

// Prober fetches the page every 50 ms until stopped and remembers every fetch that failed.
class Prober {
 public:
  // thread_ is declared last, so the mutex, atomics and vector already exist when the thread
  // starts calling Run.
  explicit Prober(const Console& c) : c_(c), thread_([this] { Run(); }) {}
  // Joins the thread before the members it uses are destroyed.
  ~Prober() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // fetched_ is atomic and read without the lock. failures_ is shared with the thread and guarded
  // by mu_.
  int fetched() const { return fetched_; }
  std::vector<std::string> failures() {
    std::lock_guard<std::mutex> l(mu_);
    return failures_;
  }

 private:
  void Run() {
    while (!stop_) {
      auto start = std::chrono::steady_clock::now();
      std::string answer = Raw(c_.port(), c_.Request("/?token=" + c_.token()), 5s);
      auto took = std::chrono::steady_clock::now() - start;
      ++fetched_;
      // A fetch fails if it gets a status other than 200, a page without the token, or takes over
      // 3s. Slow success counts as failure, so a starved server is caught.
      if (StatusOf(answer) != 200 || BodyOf(answer).find(c_.token()) == std::string::npos || took > 3s) {
        std::lock_guard<std::mutex> l(mu_);
        failures_.push_back(std::to_string(StatusOf(answer)) + " after " +
                            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) + " ms");
      }
      std::this_thread::sleep_for(50ms);
    }
  }
  const Console& c_;
  std::atomic<bool> stop_{false};
  std::atomic<int> fetched_{0};
  std::mutex mu_;
  std::vector<std::string> failures_;
  std::thread thread_;
};

}  // namespace

TEST(Guard, AttacksAreRefusedOrBoundedWhileThePageKeepsAnswering) {
  TempTree t;
  Console c(ConsoleOptions{t.Path("home"), t.Mkdir("work"), {}, {}, true});
  ASSERT_NE(c.port(), 0) << c.err();
  const std::string port = std::to_string(c.port());
  const std::string tok = c.token();
  // A token-sized value of the wrong content, used for every wrong-token and wrong-cookie case.
  const std::string other(32, 'a');
  // Taken before any attack, so the growth checked later covers only what the attacks cost.
  const long peak_before = PeakKiB(c.pid());
  Prober probe(c);

  // One byte a second: cut off once the time for a whole request is up.
  std::atomic<bool> slow_cut{false};
  std::atomic<int> slow_bytes{0};
  // Runs alongside the rest of the test. It sends one byte, then waits up to 1s for data or
  // hangup. A read of 0 or less means the server closed the connection, which ends the loop early.
  std::thread slow([&] {
    int fd = Connect(c.port());
    const std::string req = c.Request("/?token=" + tok);
    for (size_t i = 0; i < req.size() && fd >= 0; ++i) {
      if (::send(fd, &req[i], 1, MSG_NOSIGNAL) != 1) break;
      ++slow_bytes;
      pollfd p{fd, POLLIN | POLLRDHUP, 0};
      if (::poll(&p, 1, 1000) > 0) {
        char b;
        if (::recv(fd, &b, 1, MSG_DONTWAIT) <= 0) break;
      }
    }
    // A cut is proven when not every byte of the request went out.
    slow_cut = slow_bytes < static_cast<int>(req.size());
    if (fd >= 0) ::close(fd);
  });

  // Appended to cases that need a valid JSON POST: a content type and a 2-byte body.
  const std::string json = "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  struct Case {
    const char* what;
    std::string request;
    int status;
    std::string body;
  } cases[] = {
      {"localhost with the right port", "GET / HTTP/1.1\r\nHost: localhost:" + port + "\r\nCookie: korvo_token=" + tok + "\r\n\r\n", 403, "forbidden host\n"},
      {"another port", "GET /?token=" + tok + " HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", 403, "forbidden host\n"},
      {"no port", "GET /?token=" + tok + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 403, "forbidden host\n"},
      {"rebinding name", "GET /api/state HTTP/1.1\r\nHost: evil.example:" + port + "\r\nX-Korvo-Token: " + tok + "\r\n\r\n", 403, "forbidden host\n"},
      {"rebinding name on the address", "GET / HTTP/1.1\r\nHost: 127.0.0.1." + port + ".nip.io:" + port + "\r\n\r\n", 403, "forbidden host\n"},
      {"no host at all", "GET /?token=" + tok + " HTTP/1.0\r\n\r\n", 403, "forbidden host\n"},
      {"cross-origin page", c.Request("/api/scan", "Origin: http://evil.example\r\nX-Korvo-Token: " + tok + "\r\n" + json, "POST"), 403, "forbidden origin\n"},
      {"origin on localhost", c.Request("/api/state", "Origin: http://localhost:" + port + "\r\nCookie: korvo_token=" + tok + "\r\n"), 403, "forbidden origin\n"},
      {"opaque origin", c.Request("/api/state", "Origin: null\r\nCookie: korvo_token=" + tok + "\r\n"), 403, "forbidden origin\n"},
      {"https origin", c.Request("/api/state", "Origin: https://" + c.addr() + "\r\nCookie: korvo_token=" + tok + "\r\n"), 403, "forbidden origin\n"},
      {"no token, the page", c.Request("/"), 403, "missing token\n"},
      {"no token, state", c.Request("/api/state"), 403, "missing token\n"},
      {"no token, settings", c.Request("/api/notify"), 403, "missing token\n"},
      {"no token, report view", c.Request("/view/1"), 403, "missing token\n"},
      {"no token, scan", c.Request("/api/scan", json, "POST"), 403, "missing token\n"},
      {"no token, quit", c.Request("/api/quit", json, "POST"), 403, "missing token\n"},
      {"ping by POST", c.Request("/api/ping", json, "POST"), 403, "missing token\n"},
      {"wrong token", c.Request("/api/state", "X-Korvo-Token: " + other + "\r\n"), 403, "missing token\n"},
      {"token cut short", c.Request("/api/state", "X-Korvo-Token: " + tok.substr(0, 31) + "\r\n"), 403, "missing token\n"},
      {"token in capitals", c.Request("/api/state", "X-Korvo-Token: " + std::string(tok.size(), 'F') + "\r\n"), 403, "missing token\n"},
      {"token in the query of an API path", c.Request("/api/state?token=" + tok), 403, "missing token\n"},
      {"token in the query of a stream", c.Request("/api/events?id=1&token=" + tok), 403, "missing token\n"},
      {"token in the query of a POST", c.Request("/?token=" + tok, json, "POST"), 403, "missing token\n"},
      {"wrong token in the query", c.Request("/?token=" + other), 403, "missing token\n"},
      {"cookie of another value", c.Request("/api/state", "Cookie: korvo_token=" + other + "\r\n"), 403, "missing token\n"},
      {"cookie of another name", c.Request("/api/state", "Cookie: session=" + tok + "\r\n"), 403, "missing token\n"},
      {"cookie longer than the token", c.Request("/api/state", "Cookie: korvo_token=" + tok + "0\r\n"), 403, "missing token\n"},
      {"non-JSON POST", c.Request("/api/scan", "X-Korvo-Token: " + tok + "\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\n{}", "POST"), 403, "json only\n"},
      {"form POST", c.Request("/api/notify", "X-Korvo-Token: " + tok + "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n\r\na=b", "POST"), 403, "json only\n"},
      {"POST without a type", c.Request("/api/quit", "X-Korvo-Token: " + tok + "\r\nContent-Length: 2\r\n\r\n{}", "POST"), 403, "json only\n"},
      {"the cookie among others", c.Request("/api/state", "Cookie: a=b; korvo_token=" + tok + "; c=d\r\n"), 200, ""},
      {"the header", c.Request("/api/notify", "X-Korvo-Token: " + tok + "\r\n"), 200, ""},
  };
  // The body is compared only when the case gives one. The two 200 cases leave it empty and check
  // the status alone.
  for (const Case& k : cases) {
    std::string answer = Raw(c.port(), k.request);
    EXPECT_EQ(StatusOf(answer), k.status) << k.what;
    if (!k.body.empty()) {
      EXPECT_EQ(BodyOf(answer), k.body) << k.what;
    }
  }

  // Oversized requests are answered (or cut off) without being kept.
  const size_t huge = size_t{100} << 20;
  const std::string post = "POST /api/scan HTTP/1.1\r\nHost: " + c.addr() + "\r\nX-Korvo-Token: " + tok +
                           "\r\nContent-Type: application/json\r\n";
  // Both a declared 100 MiB length and an unbounded chunked body must end in 413 or a cut.
  for (int status : {SendHuge(c.port(), post + "Content-Length: " + std::to_string(huge) + "\r\n\r\n", huge, false),
                     SendHuge(c.port(), post + "Transfer-Encoding: chunked\r\n\r\n", huge, true)}) {
    EXPECT_TRUE(status == 413 || status == 0) << status;
  }
  // Without a token, the oversized body must be refused with 403 or cut off.
  int unguarded = SendHuge(c.port(), "POST /api/scan HTTP/1.1\r\nHost: " + c.addr() + "\r\nContent-Type: application/json\r\n"
                                     "Content-Length: " + std::to_string(huge) + "\r\n\r\n", huge, false);
  EXPECT_TRUE(unguarded == 403 || unguarded == 0) << unguarded;
  std::string long_target = Raw(c.port(), c.Request("/api/state?x=" + std::string(100000, 'a'), "Cookie: korvo_token=" + tok + "\r\n"));
  EXPECT_THAT(StatusOf(long_target), ::testing::AnyOf(0, 400, 413, 414));
  std::string many_headers;
  // 20000 headers of about 55 bytes each, roughly 1 MB of headers.
  for (int i = 0; i < 20000; ++i) many_headers += "X-Pad-" + std::to_string(i) + ": " + std::string(40, 'p') + "\r\n";
  EXPECT_THAT(StatusOf(Raw(c.port(), c.Request("/api/state", "Cookie: korvo_token=" + tok + "\r\n" + many_headers))),
              ::testing::AnyOf(0, 400, 413, 431));
  const long peak_after = PeakKiB(c.pid());
  // The limit is 64 MiB (64*1024 KiB), less than the 100 MiB sent, so a fully buffered body would
  // show up as growth over the limit.
  EXPECT_LT(peak_after - peak_before, 64 * 1024) << "peak resident size grew from " << peak_before << " KiB";

  // A crowd: 200 connections open at once, then each asks; every one is answered.
  std::vector<int> crowd;
  // All 200 connections are opened and left idle first. The sleep gives the server time to accept
  // them before any request arrives.
  for (int i = 0; i < 200; ++i) crowd.push_back(Connect(c.port()));
  std::this_thread::sleep_for(300ms);
  // A ping with no token, the one request the guard lets through without one.
  const std::string ping = c.Request("/api/ping");
  for (int fd : crowd) {
    ASSERT_GE(fd, 0);
    ::send(fd, ping.data(), ping.size(), MSG_NOSIGNAL);
  }
  int answered = 0;
  for (int fd : crowd) {
    std::string a = ReadAnswer(fd, 10s);
    // The comparison adds 1 for each correct answer, so a short count shows how many went
    // unanswered.
    answered += StatusOf(a) == 200 && BodyOf(a) == "korvo";
    ::close(fd);
  }
  EXPECT_EQ(answered, 200);

  slow.join();
  EXPECT_TRUE(slow_cut) << "a client sending one byte a second kept its connection for " << slow_bytes << " bytes";
  // At about one byte a second, 15 bytes means the connection was cut within roughly 15 seconds.
  EXPECT_LE(slow_bytes, 15);
  probe.Stop();
  // Shows the prober was actually running during the attacks, not stopped early.
  EXPECT_GT(probe.fetched(), 20);
  EXPECT_THAT(probe.failures(), ::testing::IsEmpty());
  EXPECT_EQ(c.Quit(), 0);
}
