// The listener under the console, in-process with small limits: the connection cap, the time
// limit on reading a request, the body bound, streams that notice their client has gone, and
// a stop that cuts what is open.
#include "ui/internal/listener.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "console.h"

namespace internal = korvo::ui::internal;
using korvo::testing::BodyOf;
using korvo::testing::Connect;
using korvo::testing::Raw;
using korvo::testing::ReadAnswer;
using korvo::testing::SendAndLeave;
using korvo::testing::StatusOf;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

namespace {

// The extra header lines in `more` must each end in CRLF, because the blank line that ends the
// headers is appended after them.
std::string Get(const std::string& path, const std::string& more = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: x\r\n" + more + "\r\n";
}

// The body is appended verbatim after the blank line, so a case can send a body that disagrees
// with its own Content-Length or chunk sizes, for example one byte against an announced
// 1000000000.
std::string Post(const std::string& path, const std::string& head, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: x\r\n" + head + "\r\n" + body;
}

class ListenerTest : public ::testing::Test {
 protected:
  // The gate lambda returns false only for /deny, after setting 403 and its text; every other path
  // goes on to Handle. Bind must succeed before Serve runs on its own thread, and port_ is what
  // every test dials.
  void Start(internal::Limits limits) {
    listener_ = std::make_unique<internal::Listener>(
        limits,
        [](const httplib::Request& req, httplib::Response& res) {
          if (req.path != "/deny") return true;
          res.status = 403;
          res.set_content("denied\n", "text/plain");
          return false;
        },
        [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); });
    auto port = listener_->Bind();
    ASSERT_TRUE(port.ok());
    port_ = *port;
    thread_ = std::thread([this] { (void)listener_->Serve(); });
  }
  // Stop comes before join because the Serve thread only returns once the listener is stopped, as
  // the stop test shows by joining right after Stop.
  void TearDown() override {
    if (listener_) listener_->Stop();
    if (thread_.joinable()) thread_.join();
  }

  // /stream writes until the client is gone, and /last writes once and then checks delivery. Any
  // other path echoes the method and body size, so a 10-byte POST answers "POST 10".
  void Handle(const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/stream") {
      res.set_chunked_content_provider("text/event-stream", [this](size_t, httplib::DataSink& sink) {
        // The loop ends only when the sink reports the client gone or a write fails. The 20ms
        // pause keeps pieces_ climbing slowly enough that the test can see it stop.
        while (sink.is_writable() && sink.write("data: x\n\n", 9)) {
          ++pieces_;
          std::this_thread::sleep_for(20ms);
        }
        stream_ended_ = true;
        return false;
      });
      return;
    }
    if (req.path == "/last") {
      // Writes after a pause, whether or not the client is still there, then asks whether it
      // reached the client's side.
      res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
        // The pause gives a client that sent and left time to be gone before the write happens.
        std::this_thread::sleep_for(100ms);
        (void)sink.write("last\n", 5);
        // delivered_ is stored before checked_ is bumped. The test waits on checked_, and with the
        // default sequentially consistent atomics, seeing the new count means seeing this result.
        delivered_ = internal::Delivered(1s);
        ++checked_;
        sink.done();
        return true;
      });
      return;
    }
    // Any path other than /stream and /last ends up here.
    res.set_content(req.method + " " + std::to_string(req.body.size()), "text/plain");
  }

  std::unique_ptr<internal::Listener> listener_;
  std::thread thread_;
  int port_ = 0;
  // These four fields are atomic because provider threads inside the listener write them while the
  // test thread reads them.
  std::atomic<int> pieces_{0};
  std::atomic<bool> stream_ended_{false};
  std::atomic<bool> delivered_{false};
  std::atomic<int> checked_{0};
};

}  // namespace

TEST_F(ListenerTest, BodiesWithinTheBoundOnly) {
  internal::Limits limits;
  limits.max_body = 1000;
  Start(limits);
  struct Case {
    const char* what;
    std::string request;
    int status;
    std::string body;
  } cases[] = {
      {"within", Post("/x", "Content-Length: 1000\r\n", std::string(1000, 'a')), 200, "POST 1000"},
      {"announced too large", Post("/x", "Content-Length: 1001\r\n", std::string(1001, 'a')), 413, "request too large\n"},
      {"chunked too large", Post("/x", "Transfer-Encoding: chunked\r\n", "7d0\r\n" + std::string(2000, 'b') + "\r\n0\r\n\r\n"), 413,
       "request too large\n"},
      {"chunked within", Post("/x", "Transfer-Encoding: chunked\r\n", "a\r\n0123456789\r\n0\r\n\r\n"), 200, "POST 10"},
      {"refused before its body", Post("/deny", "Content-Length: 1000000000\r\n", "x"), 403, "denied\n"},
      {"headers past their own bound", Get("/x", std::string(70000, 'h') + ": 1\r\n"), 413, "request too large\n"},
      {"not HTTP", "HELLO\r\n\r\n", 400, "bad request\n"},
      {"other methods", "PUT /x HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", 200, "PUT 3"},
  };
  // Each case goes over a fresh connection, and every answer, including the refusals, must say
  // Connection: close.
  for (const Case& k : cases) {
    std::string answer = Raw(port_, k.request);
    EXPECT_EQ(StatusOf(answer), k.status) << k.what;
    EXPECT_EQ(BodyOf(answer), k.body) << k.what;
    EXPECT_THAT(answer, HasSubstr("Connection: close\r\n")) << k.what;
  }
}

TEST_F(ListenerTest, ConnectionsOverTheCapAreTurnedAwayAndSlowOnesCut) {
  internal::Limits limits;
  // With a cap of 3, the fourth connection is over the cap. The 1s read limit bounds how long a
  // connection may take to deliver its request.
  limits.max_connections = 3;
  limits.read_limit = 1s;
  Start(limits);
  std::vector<int> held;
  for (int i = 0; i < 3; ++i) held.push_back(Connect(port_));
  // The pause lets the listener accept and count all three held connections before the fourth
  // arrives.
  std::this_thread::sleep_for(100ms);
  std::string over = Raw(port_, Get("/x"));
  EXPECT_EQ(StatusOf(over), 503);
  EXPECT_EQ(BodyOf(over), "busy\n");
  // The held connections send nothing: they are cut once the time for a request is up, and
  // the slots are free again.
  for (int fd : held) {
    // An empty answer means the server closed the connection without replying, which the 1s read
    // limit should bring about well inside the 3s wait.
    EXPECT_EQ(ReadAnswer(fd, 3s), "");
    ::close(fd);
  }
  // This gives the listener time to release the slots of the connections it cut.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(BodyOf(Raw(port_, Get("/x"))), "GET 0");

  // A client that trickles its request is cut at the same limit, however steadily it sends.
  int fd = Connect(port_);
  const std::string req = Get("/x");
  const auto start = std::chrono::steady_clock::now();
  size_t sent = 0;
  // One byte is sent per step, and each step waits up to 200ms for data or a hang-up. The 28-byte
  // request would take about 5.6s to finish, so it must be cut before it is fully sent and before
  // the 3s check.
  for (; sent < req.size(); ++sent) {
    if (::send(fd, &req[sent], 1, MSG_NOSIGNAL) != 1) break;
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 200) > 0) break;
  }
  EXPECT_LT(sent, req.size());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  ::close(fd);
}

TEST_F(ListenerTest, StreamsEndWhenTheClientGoesAndDeliveryIsKnown) {
  Start(internal::Limits{});
  int fd = Connect(port_);
  std::string req = Get("/stream");
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  // A 200ms read catches at least one 20ms-spaced piece.
  std::string got = ReadAnswer(fd, 200ms);
  EXPECT_THAT(got, HasSubstr("data: x\n\n"));
  ::close(fd);
  // This waits up to 1s (100 × 10ms) for the provider to notice the closed socket.
  for (int i = 0; i < 100 && !stream_ended_; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(stream_ended_);
  // If the provider really stopped, no piece is written during the next 100ms.
  const int after = pieces_;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(pieces_, after);

  // Written to a client that had already left: not delivered. Read by one still there: delivered.
  for (int i = 0; i < 5; ++i) {
    SendAndLeave(port_, Get("/last"));
    // This waits up to 3s for this round's check to run. checked_ equals i until then, because
    // each round adds exactly one.
    for (int w = 0; w < 300 && checked_ == i; ++w) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(checked_, i + 1);
    EXPECT_FALSE(delivered_);
  }
  // Raw reads the whole answer, so this client is still there when Delivered runs. That makes six
  // checks in all: five that left and this one.
  EXPECT_THAT(Raw(port_, Get("/last")), HasSubstr("last"));
  EXPECT_EQ(checked_, 6);
  EXPECT_TRUE(delivered_);
}

TEST_F(ListenerTest, StopCutsOpenStreamsAndIdleConnections) {
  Start(internal::Limits{});
  // One connection sends nothing and the other holds an endless stream. Stop must end both within
  // 2s, even though the stream provider only returns once the sink is no longer writable.
  int idle = Connect(port_);
  int fd = Connect(port_);
  std::string req = Get("/stream");
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  EXPECT_THAT(ReadAnswer(fd, 200ms), HasSubstr("data: x"));
  const auto start = std::chrono::steady_clock::now();
  listener_->Stop();
  thread_.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(stream_ended_);
  // After Stop nothing listens on the port, so connecting fails with -1.
  EXPECT_EQ(Connect(port_), -1);
  ::close(fd);
  ::close(idle);
}
