// The console started as a process for black-box tests: korvo with KORVO_HOME, KORVO_OPEN (a
// script that records what it is given), the working folder and the outside services pointed
// at scratch places; the address and token read from what it opened; HTTP to it with
// cpp-httplib's client or raw sockets. A Console never outlives its test: the destructor
// kills a process still running.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_exec.h"
#include "testutil.h"
#include "paths.h"

namespace korvo::testing {

using namespace std::chrono_literals;

struct ConsoleOptions {
  std::string home;                           // KORVO_HOME
  std::string cwd;                            // the working folder
  std::vector<std::string> args;              // after the program name
  std::map<std::string, std::string> env;     // more variables (the services default to a closed port)
  bool wait_for_open = true;                  // wait until the open script has run
};

// Status gives the status code of a raw HTTP answer, or 0 when there is none.
inline int StatusOf(const std::string& answer) {
  if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12) return 0;
  return std::atoi(answer.c_str() + 9);
}

// BodyOf gives what follows the headers of a raw answer (not de-chunked).
inline std::string BodyOf(const std::string& answer) {
  size_t at = answer.find("\r\n\r\n");
  return at == std::string::npos ? "" : answer.substr(at + 4);
}

// Connect opens a TCP connection to 127.0.0.1:port; -1 when it cannot.
inline int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// ReadAnswer reads from fd until the peer closes or limit has passed.
inline std::string ReadAnswer(int fd, std::chrono::milliseconds limit) {
  std::string got;
  const auto until = std::chrono::steady_clock::now() + limit;
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// Raw sends request bytes on a fresh connection and gives the whole answer.
inline std::string Raw(int port, const std::string& request, std::chrono::milliseconds limit = 5s) {
  int fd = Connect(port);
  if (fd < 0) return "";
  size_t off = 0;
  while (off < request.size()) {
    ssize_t n = ::send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  std::string answer = ReadAnswer(fd, limit);
  ::close(fd);
  return answer;
}

// SendAndLeave sends request and goes away with it: the request and the end of the
// connection leave in one segment (held back by TCP_CORK until the shutdown), so the server
// finds the client gone before it can answer anything.
inline void SendAndLeave(int port, const std::string& request) {
  int fd = Connect(port);
  if (fd < 0) return;
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &one, sizeof one);
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

class Console {
 public:
  explicit Console(ConsoleOptions o) : opts_(std::move(o)) {
    record_ = io_.Path("opened");
    out_ = io_.Path("stdout");
    err_ = io_.Path("stderr");
    std::string script = io_.Write("open.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record_ + "'\n");
    ::chmod(script.c_str(), 0755);
    std::map<std::string, std::string> env = opts_.env;
    env["KORVO_HOME"] = opts_.home;
    env["KORVO_OPEN"] = script;
    // Nothing leaves the machine: the vulnerability service and any model runtime are closed
    // ports unless a test names a stand-in.
    for (const char* service : {"KORVO_OSV_API", "KORVO_OLLAMA"}) {
      if (!env.count(service)) env[service] = "http://127.0.0.1:1";
    }
    const ChildExec korvo(KorvoBin(), opts_.args, {env.begin(), env.end()});
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      if (::chdir(opts_.cwd.c_str()) != 0) ::_exit(127);
      int o = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int in = ::open("/dev/null", O_RDONLY);
      ::dup2(o, 1);
      ::dup2(e, 2);
      ::dup2(in, 0);
      korvo.Exec();
    }
    if (opts_.wait_for_open) WaitOpened();
  }

  ~Console() { Kill(); }
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // WaitOpened waits until the open script has recorded what it was given and reads the
  // address. The script is not waited for by korvo, so it may finish after a process that
  // only opened another console has ended: that gets two more seconds.
  bool WaitOpened(std::chrono::milliseconds limit = 20s) {
    auto until = std::chrono::steady_clock::now() + limit;
    bool ended = false;
    while (std::chrono::steady_clock::now() < until) {
      std::string rec = ReadAll(record_);
      if (!rec.empty() && rec.back() == '\n') {
        opened_ = rec.substr(0, rec.find('\n'));
        ReadAddress();
        return true;
      }
      if (!ended && Exited()) {
        ended = true;
        until = std::min(until, std::chrono::steady_clock::now() + 2s);
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // Exited tells whether the process has ended (and reaps it).
  bool Exited() {
    if (status_) return true;
    int st = 0;
    if (pid_ > 0 && ::waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return true;
    }
    return false;
  }

  // Wait waits for the process to end and gives its exit status, or -1 after limit.
  int Wait(std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!Exited()) {
      if (std::chrono::steady_clock::now() >= until) return -1;
      std::this_thread::sleep_for(5ms);
    }
    return *status_;
  }

  // Quit asks the console to stop and gives its exit status.
  int Quit() {
    auto r = Client().Post("/api/quit", Headers(), "{}", "application/json");
    if (!r || r->status != 200) return -2;
    return Wait();
  }

  void Kill() {
    if (pid_ > 0 && !Exited()) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      Wait(5s);
    }
  }

  // Client talks to the console; Headers carries the token and the JSON type POSTs need.
  httplib::Client Client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(60, 0);
    c.set_connection_timeout(5, 0);
    return c;
  }
  httplib::Headers Headers() const { return {{"X-Korvo-Token", token_}}; }
  httplib::Headers Cookie() const { return {{"Cookie", "korvo_token=" + token_}}; }

  // PostJSON posts body with the token.
  httplib::Result PostJSON(const std::string& path, const std::string& body) const {
    return Client().Post(path.c_str(), Headers(), body, "application/json");
  }
  httplib::Result Get(const std::string& path) const { return Client().Get(path.c_str(), Cookie()); }

  // Request gives "GET path HTTP/1.1" with the right Host and the given header lines.
  std::string Request(const std::string& path, const std::string& more = "", const std::string& method = "GET") const {
    return method + " " + path + " HTTP/1.1\r\nHost: " + addr_ + "\r\n" + more + "\r\n";
  }

  const std::string& addr() const { return addr_; }
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  const std::string& opened() const { return opened_; }
  pid_t pid() const { return pid_; }
  std::string out() const { return ReadAll(out_); }
  std::string err() const { return ReadAll(err_); }
  // Opened gives every target the open script was given, in order.
  std::vector<std::string> AllOpened() const {
    std::vector<std::string> lines;
    std::string rec = ReadAll(record_);
    for (size_t at = 0, nl; (nl = rec.find('\n', at)) != std::string::npos; at = nl + 1) {
      lines.push_back(rec.substr(at, nl - at));
    }
    return lines;
  }

 private:
  // ReadAddress takes the address, and the token when there is one, from what the console
  // opened.
  void ReadAddress() {
    const std::string& text = opened_;
    std::smatch m;
    static const std::regex with_token(R"(http://(127\.0\.0\.1:([0-9]+))/\?token=([0-9a-f]{32}))");
    static const std::regex bare(R"(http://(127\.0\.0\.1:([0-9]+)))");
    if (std::regex_search(text, m, with_token)) {
      addr_ = m[1];
      port_ = std::stoi(m[2]);
      token_ = m[3];
    } else if (std::regex_search(text, m, bare)) {
      addr_ = m[1];
      port_ = std::stoi(m[2]);
    }
  }

  ConsoleOptions opts_;
  TempTree io_;
  std::string record_, out_, err_;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string opened_, addr_, token_;
  int port_ = 0;
};

}  // namespace korvo::testing
