// A small SMTP server on 127.0.0.1 for the mail tests, speaking the real protocol: greeting,
// EHLO, STARTTLS (OpenSSL, with a self-signed certificate the test makes), AUTH, MAIL, RCPT,
// DATA and QUIT. It records every line the client sent and whether TLS was on at the time, and
// the message data as it crossed the wire (dot-stuffing kept).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvo::testing {

// A self-signed certificate and its key, both PEM.
struct TestCert {
  std::string cert_pem;
  std::string key_pem;

  // Make gives a certificate for the given subject alternative names ("DNS:localhost,IP:127.0.0.1").
  static TestCert Make(const std::string& alt_names) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> x(X509_new(), X509_free);
    if (!key || !x) std::abort();
    X509_set_version(x.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), static_cast<long>(std::rand() % 1000000 + 1));
    X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), 86400);
    X509_set_pubkey(x.get(), key.get());
    X509_NAME* name = X509_get_subject_name(x.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("korvo test mail"),
                               -1, -1, 0);
    X509_set_issuer_name(x.get(), name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x.get(), x.get(), nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair<int, std::string>{NID_basic_constraints, "critical,CA:TRUE"},
                              {NID_subject_alt_name, alt_names}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
      if (ext == nullptr) std::abort();
      X509_add_ext(x.get(), ext, -1);
      X509_EXTENSION_free(ext);
    }
    if (X509_sign(x.get(), key.get(), EVP_sha256()) == 0) std::abort();
    TestCert out;
    out.cert_pem = ToPem([&](BIO* b) { return PEM_write_bio_X509(b, x.get()); });
    out.key_pem = ToPem([&](BIO* b) { return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
    return out;
  }

 private:
  template <class F>
  static std::string ToPem(F write) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || write(bio.get()) != 1) std::abort();
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(n));
  }
};

class SmtpFake {
 public:
  struct Setup {
    const TestCert* cert = nullptr;  // with a certificate, STARTTLS is offered
    bool accept_login = true;        // else AUTH is answered 535
    bool silent = false;             // accept connections but never greet (a server that hangs)
  };

  struct Line {
    std::string text;  // without CR LF
    bool tls;          // whether it came over TLS
  };

  explicit SmtpFake(Setup setup) : setup_(setup) {
    ::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test
    if (setup_.cert != nullptr) ctx_ = MakeContext(*setup_.cert);
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 8) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::abort();
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { AcceptLoop(); });
  }

  ~SmtpFake() {
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
  }

  SmtpFake(const SmtpFake&) = delete;
  SmtpFake& operator=(const SmtpFake&) = delete;

  std::string Port() const { return std::to_string(port_); }

  // A port on 127.0.0.1 on which nothing listens (bound without listening, then released).
  static std::string ClosedPort() {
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
    return std::to_string(ntohs(addr.sin_port));
  }

  // Every line the clients sent, in order (message data lines excluded).
  std::vector<Line> Lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  // The message data of the last DATA command as sent, each line ended by CR LF, without the
  // closing "." line.
  std::string Data() const {
    std::lock_guard<std::mutex> lock(mu_);
    return data_;
  }
  // Connections accepted so far.
  int Connections() const { return connections_; }

 private:
  // One connection, plain or TLS, read a line at a time.
  class Conn {
   public:
    Conn(int fd, const std::atomic<bool>& stop) : fd_(fd), stop_(stop) {}
    ~Conn() {
      if (ssl_ != nullptr) {
        SSL_shutdown(ssl_);
        SSL_free(ssl_);
      }
      ::close(fd_);
    }
    bool tls() const { return ssl_ != nullptr; }

    bool StartTls(SSL_CTX* ctx) {
      ssl_ = SSL_new(ctx);
      SSL_set_fd(ssl_, fd_);
      buf_.clear();
      return SSL_accept(ssl_) == 1;
    }

    void Send(const std::string& s) {
      if (ssl_ != nullptr) {
        SSL_write(ssl_, s.data(), static_cast<int>(s.size()));
      } else {
        (void)!::send(fd_, s.data(), s.size(), MSG_NOSIGNAL);
      }
    }

    // ReadLine gives the next line without CR LF; false when the client went away or the
    // server stops.
    bool ReadLine(std::string& line) {
      for (;;) {
        size_t end = buf_.find("\r\n");
        if (end != std::string::npos) {
          line = buf_.substr(0, end);
          buf_.erase(0, end + 2);
          return true;
        }
        if (ssl_ == nullptr || SSL_pending(ssl_) == 0) {
          pollfd p{fd_, POLLIN, 0};
          int r = ::poll(&p, 1, 50);
          if (stop_) return false;
          if (r == 0) continue;
          if (r < 0) return false;
        }
        char chunk[4096];
        int n = ssl_ != nullptr ? SSL_read(ssl_, chunk, sizeof chunk)
                                : static_cast<int>(::recv(fd_, chunk, sizeof chunk, 0));
        if (n <= 0) return false;
        buf_.append(chunk, static_cast<size_t>(n));
      }
    }

    // Idle waits until the client goes away or the server stops, sending nothing.
    void Idle() {
      char chunk[256];
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, 50);
        if (r < 0 || (r > 0 && ::recv(fd_, chunk, sizeof chunk, 0) <= 0)) return;
      }
    }

   private:
    int fd_;
    const std::atomic<bool>& stop_;
    SSL* ssl_ = nullptr;
    std::string buf_;
  };

  static SSL_CTX* MakeContext(const TestCert& cert) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    std::unique_ptr<BIO, decltype(&BIO_free)> cb(BIO_new_mem_buf(cert.cert_pem.data(), -1), BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> kb(BIO_new_mem_buf(cert.key_pem.data(), -1), BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> x(PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr), X509_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> k(PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr),
                                                          EVP_PKEY_free);
    if (ctx == nullptr || !x || !k || SSL_CTX_use_certificate(ctx, x.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx, k.get()) != 1) {
      std::abort();
    }
    return ctx;
  }

  void AcceptLoop() {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++connections_;
      Conn conn(fd, stop_);
      if (setup_.silent) {
        conn.Idle();
      } else {
        Converse(conn);
      }
    }
  }

  void Record(const std::string& text, bool tls) {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back({text, tls});
  }

  static std::string Verb(const std::string& line) {
    std::string v = line.substr(0, line.find(' '));
    for (char& c : v) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return v;
  }

  void Converse(Conn& conn) {
    conn.Send("220 fake.test ESMTP\r\n");
    std::string line;
    while (conn.ReadLine(line)) {
      Record(line, conn.tls());
      std::string verb = Verb(line);
      if (verb == "EHLO" || verb == "HELO") {
        std::string reply = "250-fake.test\r\n";
        if (ctx_ != nullptr && !conn.tls()) reply += "250-STARTTLS\r\n";
        conn.Send(reply + "250 AUTH LOGIN CRAM-MD5 PLAIN\r\n");
      } else if (verb == "STARTTLS" && ctx_ != nullptr && !conn.tls()) {
        conn.Send("220 go ahead\r\n");
        if (!conn.StartTls(ctx_)) {
          Record("(TLS handshake failed)", false);
          return;
        }
      } else if (verb == "AUTH") {
        if (line.rfind("AUTH PLAIN", 0) != 0) {
          conn.Send("504 5.5.4 only PLAIN here\r\n");
          continue;
        }
        if (line.size() == 10) {  // no initial response: ask for it
          conn.Send("334 \r\n");
          if (!conn.ReadLine(line)) return;
          Record(line, conn.tls());
        }
        conn.Send(setup_.accept_login ? "235 2.7.0 accepted\r\n" : "535 5.7.8 credentials invalid\r\n");
      } else if (verb == "MAIL" || verb == "RCPT" || verb == "RSET" || verb == "NOOP") {
        conn.Send("250 ok\r\n");
      } else if (verb == "DATA") {
        conn.Send("354 end with .\r\n");
        std::string data;
        while (conn.ReadLine(line) && line != ".") data += line + "\r\n";
        {
          std::lock_guard<std::mutex> lock(mu_);
          data_ = data;
        }
        conn.Send("250 queued\r\n");
      } else if (verb == "QUIT") {
        conn.Send("221 bye\r\n");
        return;
      } else {
        conn.Send("502 not here\r\n");
      }
    }
  }

  Setup setup_;
  SSL_CTX* ctx_ = nullptr;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<Line> lines_;
  std::string data_;
};

}  // namespace korvo::testing
