// A small HTTP server on 127.0.0.1 for the notification tests (the audit tests' server). It
// records every request as it arrived (raw target, headers, body) and answers from a handler;
// an answer can be delayed, cut short of its announced length, or made larger than any limit.
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvo::testing {

struct Exchange {
  std::string method;
  std::string target;  // as sent, not decoded
  httplib::Headers headers;
  std::string body;

  std::optional<std::string> Header(const std::string& name) const {
    auto it = headers.find(name);  // the header table compares names ignoring case
    if (it == headers.end()) return std::nullopt;
    return it->second;
  }
};

struct Reply {
  Reply(int status_code, std::string body_text, std::chrono::milliseconds wait = std::chrono::milliseconds(0),
        std::optional<size_t> cut = std::nullopt)
      : status(status_code), body(std::move(body_text)), delay(wait), cut_at(cut) {}

  int status;
  std::string body;
  std::chrono::milliseconds delay;  // wait before answering (ends early when the server stops)
  std::optional<size_t> cut_at;     // announce the whole body, send this many bytes, then close
};

class LoopbackServer {
 public:
  using Handler = std::function<Reply(const Exchange&)>;

  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    auto serve = [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res, req.body); };
    srv_.Get(".*", serve);
    // POST bodies are read by the handler: the library refuses forms over 8 KiB on its own, and
    // a cut Telegram text of Arabic URL-encodes to three times its 3,900 bytes.
    srv_.Post(".*", [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
      std::string body;
      read([&body](const char* data, size_t n) {
        body.append(data, n);
        return true;
      });
      Serve(req, res, body);
    });
    port_ = srv_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) std::abort();
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    // stop() before the accept loop runs would be lost and leave the loop running forever.
    while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ~LoopbackServer() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    wake_.notify_all();
    srv_.stop();
    thread_.join();
  }

  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<Exchange> Requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

  // A loopback address on which nothing listens (a port bound without listening, then released).
  static std::string ClosedBase() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::abort();
    }
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  }

 private:
  void Serve(const httplib::Request& req, httplib::Response& res, const std::string& req_body) {
    Exchange ex{req.method, req.target, req.headers, req_body};
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(ex);
    }
    Reply r = handler_(ex);
    if (r.delay.count() > 0) {
      std::unique_lock<std::mutex> lock(mu_);
      wake_.wait_for(lock, r.delay, [this] { return stop_; });
    }
    res.status = r.status;
    if (!r.cut_at) {
      res.set_content(r.body, "application/json");
      return;
    }
    auto body = std::make_shared<std::string>(std::move(r.body));
    const size_t cut = *r.cut_at;
    res.set_content_provider(body->size(), "application/json",
                             [body, cut](size_t offset, size_t length, httplib::DataSink& sink) {
                               if (offset >= cut) return false;  // drop the connection mid-body
                               sink.write(body->data() + offset, std::min(length, cut - offset));
                               return true;
                             });
  }

  Handler handler_;
  httplib::Server srv_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::vector<Exchange> requests_;
};

}  // namespace korvo::testing
