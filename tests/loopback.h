// The HTTP stand-in for outside services in every client test: a small server on 127.0.0.1
// that records each exchange as it arrived (method, raw target, headers, body) and answers from
// a handler. An answer can be delayed, cut short of its announced length, larger than any
// client limit, or streamed piece by piece with pauses between the pieces. Stopping it (its
// destructor) ends every pause and open answer at once.
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/server_warmup.h"
#include "base/thread_annotations.h"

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

// One piece of a streamed answer, sent after its pause.
struct Piece {
  std::string data;
  std::chrono::milliseconds pause{0};
};

struct Reply {
  Reply(int status_code, std::string body_text, std::chrono::milliseconds wait = std::chrono::milliseconds(0),
        std::optional<size_t> cut = std::nullopt)
      : status(status_code), body(std::move(body_text)), delay(wait), cut_at(cut) {}

  // Streamed gives an answer sent in chunks, one per piece, each as soon as its pause is over.
  static Reply Streamed(int status_code, std::vector<Piece> parts, std::string type = "application/x-ndjson") {
    Reply r(status_code, "");
    r.pieces = std::move(parts);
    r.streamed = true;
    r.content_type = std::move(type);
    return r;
  }

  int status;
  std::string body;
  std::chrono::milliseconds delay;  // wait before answering
  std::optional<size_t> cut_at;     // announce the whole body, send this many bytes, then close
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // more headers (Location, ...)
  bool streamed = false;
  std::vector<Piece> pieces;
  bool break_off = false;  // a streamed answer: close after the last piece, without its end
};

class LoopbackServer {
 public:
  using Handler = std::function<Reply(const Exchange&)>;

  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    base::WarmServerLibrary();
    auto serve = [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res, req.body); };
    // Bodies of the methods that carry one are read here: the library on its own refuses a form
    // body over 8 KiB (413), and a long Telegram text URL-encodes to far more than that.
    auto serve_body = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
      std::string body;
      read([&body](const char* data, size_t n) {
        body.append(data, n);
        return true;
      });
      Serve(req, res, body);
    };
    srv_.Get(".*", serve);
    srv_.Post(".*", serve_body);
    srv_.Put(".*", serve_body);
    srv_.Patch(".*", serve_body);
    srv_.Delete(".*", serve);
    port_ = srv_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) std::abort();
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    // stop() before the accept loop runs would be lost and leave the loop running forever.
    while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ~LoopbackServer() {
    {
      base::MutexLock lock(&mu_);
      stop_ = true;
    }
    wake_.SignalAll();
    srv_.stop();
    thread_.join();
  }

  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int Port() const { return port_; }

  std::vector<Exchange> Requests() const {
    base::MutexLock lock(&mu_);
    return requests_;
  }

  // PiecesSent counts the pieces of streamed answers sent so far (or being sent), over all
  // exchanges.
  int PiecesSent() const {
    base::MutexLock lock(&mu_);
    return pieces_sent_;
  }

  // Release ends the pause under way (or the next one to begin) at once, so a test can let the
  // next piece go as soon as its client has shown it saw the previous one.
  void Release() {
    {
      base::MutexLock lock(&mu_);
      ++releases_;
    }
    wake_.SignalAll();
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
  // Pause waits for d, a Release or the stop; false once the server is stopping.
  bool Pause(std::chrono::milliseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    base::MutexLock lock(&mu_);
    while (!stop_ && releases_ == 0 && wake_.WaitUntil(&mu_, until)) {
    }
    if (releases_ > 0) --releases_;
    return !stop_;
  }

  void Serve(const httplib::Request& req, httplib::Response& res, const std::string& req_body) {
    Exchange ex{req.method, req.target, req.headers, req_body};
    {
      base::MutexLock lock(&mu_);
      requests_.push_back(ex);
    }
    Reply r = handler_(ex);
    if (r.delay.count() > 0) Pause(r.delay);
    res.status = r.status;
    for (const auto& [k, v] : r.headers) res.set_header(k, v);
    if (r.streamed) {
      auto reply = std::make_shared<Reply>(std::move(r));
      auto next = std::make_shared<size_t>(0);
      res.set_chunked_content_provider(reply->content_type, [this, reply, next](size_t, httplib::DataSink& sink) {
        if (*next == reply->pieces.size()) {
          if (reply->break_off) return false;
          sink.done();
          return true;
        }
        const Piece& p = reply->pieces[(*next)++];
        if (p.pause.count() > 0 && !Pause(p.pause)) return false;
        {
          // Counted before it goes out, so a client that sees it finds it counted.
          base::MutexLock lock(&mu_);
          ++pieces_sent_;
        }
        // An empty write would end the answer early; an empty piece only pauses.
        return p.data.empty() || sink.write(p.data.data(), p.data.size());
      });
      return;
    }
    if (!r.cut_at) {
      res.set_content(r.body, r.content_type);
      return;
    }
    auto body = std::make_shared<std::string>(std::move(r.body));
    const size_t cut = *r.cut_at;
    res.set_content_provider(body->size(), r.content_type,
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
  mutable base::Mutex mu_;
  base::CondVar wake_;
  bool stop_ GUARDED_BY(mu_) = false;
  int releases_ GUARDED_BY(mu_) = 0;
  int pieces_sent_ GUARDED_BY(mu_) = 0;
  std::vector<Exchange> requests_ GUARDED_BY(mu_);
};

}  // namespace korvo::testing
