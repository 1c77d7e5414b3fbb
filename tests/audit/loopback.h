// A small HTTP/1.1 server on 127.0.0.1 for the audit's tests. It records every request as it
// arrived (raw target, headers, body) and answers from a handler; an answer can be delayed,
// cut short after its announced length, or made larger than any client limit. One connection
// per request ("Connection: close"), each served on its own thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvo::testing {

// One request as the server read it; headers keep their arrival order and spelling, and repeated
// names stay as separate entries.
struct Exchange {
  std::string method;
  std::string target;  // as sent, not decoded
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Returns the value of the first header whose name matches ignoring ASCII case, or nullopt if
  // none does; the size check runs first so std::equal never reads past the end of name.
  std::optional<std::string> Header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
      if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          })) {
        return v;
      }
    }
    return std::nullopt;
  }
};

// A handler's answer; a cut_at at or above the body size sends the whole body.
struct Reply {
  Reply(int status_code, std::string body_text, std::chrono::milliseconds wait = std::chrono::milliseconds(0),
        std::optional<size_t> cut = std::nullopt)
      : status(status_code), body(std::move(body_text)), delay(wait), cut_at(cut) {}

  int status;
  std::string body;
  std::chrono::milliseconds delay;  // wait before answering (ends early when the server stops)
  std::optional<size_t> cut_at;     // send only this many body bytes, then close
};

class LoopbackServer {
 public:
  using Handler = std::function<Reply(const Exchange&)>;

  // Binding port 0 lets the kernel pick a free loopback port, which getsockname then reads back;
  // the acceptor starts last, so port_ and fd_ are set before any thread uses them.
  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 64) != 0) std::abort();
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }

  // Order matters: stop_ is set under the lock and the notify wakes any delayed reply, the
  // acceptor is joined before workers_ is taken so no worker can be added afterwards, and the
  // listening socket is closed only after every worker has finished.
  ~LoopbackServer() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    wake_.notify_all();
    acceptor_.join();
    std::vector<std::thread> workers;
    {
      std::lock_guard<std::mutex> lock(mu_);
      workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
    ::close(fd_);
  }

  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Returns a copy taken under the lock, in the order the workers finished reading their requests.
  std::vector<Exchange> Requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

  // A loopback address on which nothing listens (bound, then released).
  static std::string ClosedBase() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  }

 private:
  // The 20 ms poll timeout means stop_ is checked at least that often even with no clients; worker
  // threads are kept until the destructor joins them.
  void AcceptLoop() {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (stop_) return;
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::lock_guard<std::mutex> lock(mu_);
      workers_.emplace_back([this, c] { Serve(c); });
    }
  }

  // Loops over partial sends; MSG_NOSIGNAL makes a closed peer return an error instead of raising
  // SIGPIPE, and both an error and a zero return end with false.
  static bool SendAll(int c, const char* data, size_t n) {
    while (n > 0) {
      ssize_t k = ::send(c, data, n, MSG_NOSIGNAL);
      if (k <= 0) return false;
      data += k;
      n -= static_cast<size_t>(k);
    }
    return true;
  }

  void Serve(int c) {
    // The 5 second receive timeout bounds each recv, so a silent client makes it fail and the
    // worker exits.
    timeval tv{5, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string in;
    char buf[65536];
    size_t head_end = std::string::npos;
    // Reads until the blank line that ends the head; bytes received after it are the start of the
    // body.
    while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
      ssize_t k = ::recv(c, buf, sizeof buf, 0);
      if (k <= 0) {
        ::close(c);
        return;
      }
      in.append(buf, static_cast<size_t>(k));
    }
    Exchange ex;
    std::string head = in.substr(0, head_end);
    std::string rest = in.substr(head_end + 4);
    size_t line_end = head.find("\r\n");
    std::string request_line = head.substr(0, line_end);
    // For "GET /a%20b HTTP/1.1", sp1 is 3 and sp2 is 10, giving method "GET" and target "/a%20b"
    // unchanged.
    size_t sp1 = request_line.find(' ');
    size_t sp2 = request_line.rfind(' ');
    ex.method = request_line.substr(0, sp1);
    ex.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t content_length = 0;
    size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      size_t e = head.find("\r\n", pos);
      if (e == std::string::npos) e = head.size();
      std::string line = head.substr(pos, e - pos);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        // Only leading spaces are stripped; trailing text and the name's case are kept.
        value.erase(0, value.find_first_not_of(' '));
        ex.headers.emplace_back(line.substr(0, colon), value);
      }
      pos = e + 2;
    }
    if (auto cl = ex.Header("Content-Length")) content_length = std::stoul(*cl);
    // A client that closes or times out early leaves a body shorter than Content-Length.
    while (rest.size() < content_length) {
      ssize_t k = ::recv(c, buf, sizeof buf, 0);
      if (k <= 0) break;
      rest.append(buf, static_cast<size_t>(k));
    }
    ex.body = rest;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Recorded before the handler runs, so a test sees the request even while its reply is still
      // delayed.
      requests_.push_back(ex);
    }
    Reply r = handler_(ex);
    if (r.delay.count() > 0) {
      std::unique_lock<std::mutex> lock(mu_);
      // The predicate ends the wait as soon as the destructor sets stop_.
      wake_.wait_for(lock, r.delay, [this] { return stop_; });
    }
    // Content-Length always announces the full body size, even when the reply is cut.
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nContent-Type: application/json\r\n" +
                      "Content-Length: " + std::to_string(r.body.size()) + "\r\nConnection: close\r\n\r\n";
    // With a 10-byte body and cut_at 4, the head says 10 but only 4 body bytes are sent, so the
    // client sees a short body before the close.
    size_t body_bytes = r.cut_at ? std::min(*r.cut_at, r.body.size()) : r.body.size();
    // The body is sent only if the whole head went out.
    if (SendAll(c, out.data(), out.size())) SendAll(c, r.body.data(), body_bytes);
    ::shutdown(c, SHUT_WR);
    // Drain until the client closes, so that closing here does not reset the connection
    // before the client has read the answer.
    while (::recv(c, buf, sizeof buf, 0) > 0) {
    }
    ::close(c);
  }

  Handler handler_;
  int fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  // Guards stop_, workers_ and requests_; mutable so Requests can lock it while const.
  mutable std::mutex mu_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::vector<std::thread> workers_;
  std::vector<Exchange> requests_;
};

}  // namespace korvo::testing
