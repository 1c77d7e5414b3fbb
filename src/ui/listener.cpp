#include "ui/internal/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/server_warmup.h"
#include "base/thread_annotations.h"

namespace korvo::ui::internal {

namespace {

using Clock = std::chrono::steady_clock;

// The request line and headers together; with the body bound this caps what one request may
// make the console read.
constexpr size_t kHeadBytes = size_t{64} << 10;
// What the library's line reader may have read past the headers when they are done.
constexpr size_t kReadAhead = size_t{8} << 10;
// How long a closing connection waits for the client to read the answer and close its side.
constexpr std::chrono::milliseconds kLinger{250};

// What a connection's thread knows about the connection it serves.
struct Conn {
  int fd = -1;
  Clock::time_point read_deadline;
  size_t read_total = 0;
  size_t read_cap = kHeadBytes;  // until the headers are read; then up to the end of the body bound
  bool too_large = false;        // the request went past the byte bound
};

// The connection served by this thread, for the error handler.
thread_local Conn* tls_conn = nullptr;
// Set while the accept loop refuses a connection over the cap on its own thread.
thread_local bool tls_refuse = false;

int Millis(Clock::duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return static_cast<int>(std::clamp<int64_t>(ms, 0, 1 << 30));
}

void SocketAddress(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len)
                : ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  if (rc != 0 || ss.ss_family != AF_INET) return;
  const auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
  char buf[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf) != nullptr) ip = buf;
  port = ntohs(in->sin_port);
}

// ConnStream is the socket as cpp-httplib reads and writes it: reads share one deadline for
// the whole request and stop at the byte bound; writes wait at most the write limit for room;
// it stops being writable once the client has closed or the listener stops.
class ConnStream final : public httplib::Stream {
 public:
  ConnStream(Conn& conn, const Limits& limits, const std::atomic<bool>& stopped)
      : conn_(conn), limits_(limits), stopped_(stopped) {}

  bool is_readable() const override {
    pollfd p{conn_.fd, POLLIN, 0};
    return ::poll(&p, 1, Millis(conn_.read_deadline - Clock::now())) > 0;
  }

  bool is_writable() const override {
    if (stopped_) return false;
    pollfd p{conn_.fd, POLLIN | POLLRDHUP, 0};
    return !(::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0);
  }

  ssize_t read(char* ptr, size_t size) override {
    if (conn_.read_total >= conn_.read_cap) {
      conn_.too_large = true;
      return -1;
    }
    size = std::min(size, conn_.read_cap - conn_.read_total);
    for (;;) {
      if (stopped_) return -1;
      int ms = Millis(conn_.read_deadline - Clock::now());
      if (ms <= 0) return -1;
      pollfd p{conn_.fd, POLLIN, 0};
      int n = ::poll(&p, 1, ms);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return -1;
      ssize_t got = ::recv(conn_.fd, ptr, size, MSG_DONTWAIT);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (got > 0) conn_.read_total += static_cast<size_t>(got);
      return got;
    }
  }

  ssize_t write(const char* ptr, size_t size) override {
    for (;;) {
      if (stopped_) return -1;
      pollfd p{conn_.fd, POLLOUT, 0};
      int n = ::poll(&p, 1, Millis(limits_.write_limit));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return -1;
      ssize_t put = ::send(conn_.fd, ptr, size, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (put < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      return put;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { SocketAddress(conn_.fd, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { SocketAddress(conn_.fd, false, ip, port); }
  socket_t socket() const override { return conn_.fd; }

 private:
  Conn& conn_;
  const Limits& limits_;
  const std::atomic<bool>& stopped_;
};

const char* ErrorText(int status) {
  switch (status) {
    case 400: return "bad request";
    case 404: return "404 page not found";
    case 413: return "request too large";
    case 414: return "request target too long";
    default: return "request refused";
  }
}

}  // namespace

bool Delivered(std::chrono::milliseconds wait) {
  if (tls_conn == nullptr) return false;
  const int fd = tls_conn->fd;
  const auto until = Clock::now() + wait;
  for (;;) {
    pollfd p{fd, 0, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
    tcp_info info{};
    socklen_t len = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return false;
    if (info.tcpi_state != TCP_ESTABLISHED && info.tcpi_state != TCP_CLOSE_WAIT) return false;
    if (info.tcpi_unacked == 0) return true;
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

class Listener::Impl : public httplib::Server {
 public:
  Impl(Limits limits, Guard guard, Handler handler) : limits_(limits) {
    base::WarmServerLibrary();  // before any thread of this server exists
    new_task_queue = [this] { return new Admission(*this); };
    set_payload_max_length(limits_.max_body);
    set_pre_routing_handler([this, guard = std::move(guard)](const httplib::Request& req, httplib::Response& res) {
      // The headers are in: from here on the body may come, up to its bound.
      if (tls_conn != nullptr) tls_conn->read_cap = tls_conn->read_total + kReadAhead + limits_.max_body;
      return guard(req, res) ? HandlerResponse::Unhandled : HandlerResponse::Handled;
    });
    // The byte bound of the connection lets a chunked body run a little past max_body (what
    // the line reader took with the headers); the handler never sees one that does.
    httplib::Server::Handler bounded = [this, handler = std::move(handler)](const httplib::Request& req,
                                                                            httplib::Response& res) {
      if (req.body.size() > limits_.max_body) {
        res.status = 413;
        res.set_content(std::string(ErrorText(413)) + "\n", "text/plain; charset=utf-8");
        return;
      }
      handler(req, res);
    };
    for (auto add : {&httplib::Server::Get, &httplib::Server::Options}) (this->*add)(".*", bounded);
    using WithBody = httplib::Server& (httplib::Server::*)(const std::string&, httplib::Server::Handler);
    for (WithBody add : {static_cast<WithBody>(&httplib::Server::Post), static_cast<WithBody>(&httplib::Server::Put),
                         static_cast<WithBody>(&httplib::Server::Patch), static_cast<WithBody>(&httplib::Server::Delete)}) {
      (this->*add)(".*", bounded);
    }
    // Answers the library makes itself (a malformed request, a body over the bound) get a
    // plain-text message like every other refusal.
    set_error_handler(HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
      if (!res.body.empty() || res.content_provider_) {
        return HandlerResponse::Unhandled;
      }
      if (tls_conn != nullptr && tls_conn->too_large) res.status = 413;
      res.set_content(std::string(ErrorText(res.status)) + "\n", "text/plain; charset=utf-8");
      return HandlerResponse::Handled;
    }));
  }

  base::Result<int> Bind() {
    errno = 0;
    int port = bind_to_any_port("127.0.0.1");
    if (port <= 0) {
      std::string why = errno != 0 ? std::strerror(errno) : "no port could be opened";
      return base::Error(base::ErrorKind::kUnavailable, "listen tcp 127.0.0.1:0: " + why);
    }
    // The library's backlog is tiny; a burst of connections would wait for SYN retries.
    ::listen(svr_sock_, SOMAXCONN);
    port_ = port;
    return port;
  }

  base::Status Serve() {
    if (port_ == 0) return base::Error(base::ErrorKind::kInvalid, "listen: not bound");
    for (;;) {
      bool ok = listen_after_bind();
      if (stopped_ || ok) return base::Status::Ok();
      // The accept loop gives up on an accept failure other than a full file table; listen
      // again on the same port so a passing shortage does not end the console.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (stopped_) return base::Status::Ok();
      if (!bind_to_port("127.0.0.1", port_)) {
        return base::Error(base::ErrorKind::kUnavailable, "listen tcp 127.0.0.1:" + std::to_string(port_) +
                                                              ": the port could not be opened again");
      }
      ::listen(svr_sock_, SOMAXCONN);
    }
  }

  void Stop() {
    stopped_ = true;
    socket_t s = svr_sock_.exchange(INVALID_SOCKET);
    if (s != INVALID_SOCKET) {
      ::shutdown(s, SHUT_RDWR);
      ::close(s);
    }
    base::MutexLock lock(&mu_);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    while (active_ > 0) idle_.Wait(&mu_);
  }

 private:
  // Admission runs each accepted connection on a thread of its own while fewer than the cap
  // are served; over the cap, or when no thread can be had, the accept loop refuses it itself.
  class Admission : public httplib::TaskQueue {
   public:
    explicit Admission(Impl& impl) : impl_(impl) {}
    void enqueue(std::function<void()> fn) override { impl_.Admit(std::move(fn)); }
    // Connection threads belong to the Impl, which Stop waits for; a new accept loop after a
    // failed one must not wait for streams that are still open.
    void shutdown() override {}

   private:
    Impl& impl_;
  };

  void Admit(std::function<void()> fn) {
    auto task = std::make_shared<std::function<void()>>(std::move(fn));
    bool admitted = false;
    {
      base::MutexLock lock(&mu_);
      if (active_ < limits_.max_connections && !stopped_) {
        ++active_;
        admitted = true;
      }
    }
    if (admitted) {
      try {
        std::thread([this, task] {
          (*task)();
          Finished();
        }).detach();
        return;
      } catch (const std::system_error&) {
        Finished();
      }
    }
    tls_refuse = true;
    (*task)();
    tls_refuse = false;
  }

  void Finished() {
    base::MutexLock lock(&mu_);
    --active_;
    idle_.SignalAll();
  }

  bool process_and_close_socket(socket_t sock) override {
    if (tls_refuse) {
      static constexpr char kBusy[] =
          "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Type: text/plain; charset=utf-8\r\n"
          "Content-Length: 5\r\n\r\nbusy\n";
      (void)::send(sock, kBusy, sizeof kBusy - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
      ::shutdown(sock, SHUT_WR);
      ::close(sock);
      return false;
    }
    int one = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Conn conn;
    conn.fd = sock;
    conn.read_deadline = Clock::now() + limits_.read_limit;
    {
      base::MutexLock lock(&mu_);
      open_.insert(sock);
      if (stopped_) ::shutdown(sock, SHUT_RDWR);
    }
    bool ok = false;
    {
      ConnStream stream(conn, limits_, stopped_);
      tls_conn = &conn;
      bool closed = false;
      try {
        ok = process_request(stream, /*close_connection=*/true, closed, nullptr);
      } catch (...) {
        ok = false;  // the library's own failure (memory); the connection just ends
      }
      tls_conn = nullptr;
    }
    {
      base::MutexLock lock(&mu_);
      open_.erase(sock);
    }
    Linger(sock);
    ::close(sock);
    return ok;
  }

  // Linger ends our side and reads what the client still sends for a moment, so that closing
  // with unread bytes does not reset the connection before the client has read the answer.
  static void Linger(int sock) {
    ::shutdown(sock, SHUT_WR);
    const auto until = Clock::now() + kLinger;
    char buf[16384];
    for (size_t drained = 0; drained < (size_t{1} << 20);) {
      int ms = Millis(until - Clock::now());
      if (ms <= 0) return;
      pollfd p{sock, POLLIN, 0};
      int n = ::poll(&p, 1, ms);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      ssize_t got = ::recv(sock, buf, sizeof buf, MSG_DONTWAIT);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (got <= 0) return;
      drained += static_cast<size_t>(got);
    }
  }

  const Limits limits_;
  int port_ = 0;
  std::atomic<bool> stopped_{false};
  base::Mutex mu_;  // guards active_ and open_
  base::CondVar idle_;
  size_t active_ GUARDED_BY(mu_) = 0;  // connection threads running
  std::set<int> open_ GUARDED_BY(mu_);  // their sockets, for Stop to cut
};

Listener::Listener(Limits limits, Guard guard, Handler handler)
    : impl_(std::make_unique<Impl>(limits, std::move(guard), std::move(handler))) {}

Listener::~Listener() { Stop(); }

base::Result<int> Listener::Bind() { return impl_->Bind(); }

base::Status Listener::Serve() { return impl_->Serve(); }

void Listener::Stop() { impl_->Stop(); }

}  // namespace korvo::ui::internal
