#include <algorithm>
#include <cstring>
#include <memory>

#include "base/curl.h"
#include "base/file.h"
#include "base/text.h"
#include "notify/internal/wire.h"

namespace korvo::notify::internal {

namespace {

constexpr char kDefaultPort[] = "587";
// The certificate bundles read for an extra CA file; the system's is a few hundred KiB.
constexpr size_t kMaxBundleBytes = 16 << 20;

// The library's entry points; only called once SendMail has loaded it.
const base::curl::Api& C() { return base::curl::Loaded(); }

struct Upload {
  std::string_view data;
};

size_t OnRead(char* buf, size_t size, size_t nitems, void* user) {
  auto* up = static_cast<Upload*>(user);
  size_t n = std::min(size * nitems, up->data.size());
  std::memcpy(buf, up->data.data(), n);
  up->data.remove_prefix(n);
  return n;
}

// A host name or address literal that curl reads as exactly that host: nothing that could end
// the authority part of the address or add a user to it.
bool PlainHost(std::string_view host) {
  if (host.empty()) return false;
  for (unsigned char c : host) {
    if (c <= ' ' || c == 0x7F || std::strchr("/?#@\\%", c) != nullptr) return false;
  }
  return true;
}

bool PlainPort(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  int n = std::stoi(std::string(port));
  return n >= 1 && n <= 65535;
}

// Why a send failed, from curl's code and the server's last reply code: curl's own message
// buffer can name the server, so it is never used.
base::Error MailError(CURLcode rc, long reply) {
  std::string text;
  switch (rc) {
    case CURLE_USE_SSL_FAILED:
      return base::Error(
          "smtp: the server does not offer TLS (STARTTLS); the login is only sent over TLS to a server "
          "that is not on this machine, so nothing was sent");
    case CURLE_PEER_FAILED_VERIFICATION:
      return base::Error("smtp: the server's TLS certificate is not trusted for its host name; nothing was sent");
    case CURLE_LOGIN_DENIED:
      text = "smtp: login denied";
      break;
    default:
      text = std::string("smtp: ") + C().easy_strerror(rc);
      break;
  }
  if (reply >= 400) text += " (server answered " + std::to_string(reply) + ")";
  return base::Error(std::move(text));
}

// TrustBundle gives the system's certificate bundle followed by the extra CA file's.
base::Result<std::string> TrustBundle(CURL* c, const std::string& ca_file) {
  base::Result<std::string> extra = base::ReadFileMax(ca_file, kMaxBundleBytes);
  if (!extra.ok()) return base::Error("smtp: cannot read the CA file of KORVO_SMTP_CA_FILE: " + extra.error().message());
  std::string bundle;
  char* system_bundle = nullptr;
  if (C().easy_getinfo(c, CURLINFO_CAINFO, &system_bundle) == CURLE_OK && system_bundle != nullptr) {
    base::Result<std::string> sys = base::ReadFileMax(system_bundle, kMaxBundleBytes);
    if (sys.ok()) bundle = std::move(*sys) + "\n";
  }
  bundle += *extra;
  return bundle;
}

}  // namespace

base::Status SendMail(const Config& cfg, const std::string& subject, const std::string& body,
                      const MailOptions& opts) {
  const std::string& host = cfg.smtp_host;
  const std::string port = cfg.smtp_port.empty() ? kDefaultPort : cfg.smtp_port;
  if (!PlainHost(host)) return base::Error("smtp: smtp_host is not a host name or address");
  if (!PlainPort(port)) return base::Error("smtp: smtp_port is not a port number");
  const std::string from = cfg.email_from.empty() ? cfg.smtp_user : cfg.email_from;

  if (auto lib = base::curl::Lib(); !lib.ok()) return lib.error();
  std::unique_ptr<CURL, base::curl::EasyCleanup> h(C().easy_init());
  if (!h) return base::Error("smtp: cannot create a client");
  CURL* c = h.get();

  bool bracket = host.find(':') != std::string::npos && host.front() != '[';
  // The path names the domain of the greeting; without it curl would tell the machine's name.
  std::string url = "smtp://" + (bracket ? "[" + host + "]" : host) + ":" + port + "/localhost";
  std::string message = MailMessage(from, cfg.email_to, subject, body);
  Upload upload{message};

  curl_slist* raw_rcpt = C().slist_append(nullptr, cfg.email_to.c_str());
  std::unique_ptr<curl_slist, base::curl::SlistFree> rcpt(raw_rcpt);
  curl_slist* raw_connect = nullptr;
  for (const std::string& entry : opts.connect_to) raw_connect = C().slist_append(raw_connect, entry.c_str());
  std::unique_ptr<curl_slist, base::curl::SlistFree> connect_to(raw_connect);
  if (!rcpt || (!opts.connect_to.empty() && !connect_to)) return base::Error("smtp: out of memory");

  std::string bundle;
  if (!opts.ca_file.empty()) {
    KORVO_ASSIGN_OR_RETURN(bundle, TrustBundle(c, opts.ca_file));
  }

  C().easy_setopt(c, CURLOPT_URL, url.c_str());
  C().easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp");
  C().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  C().easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(opts.limit.count()));
  // STARTTLS when offered; a server elsewhere must offer it, or nothing is sent.
  C().easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(IsLocalHost(host) ? CURLUSESSL_TRY : CURLUSESSL_ALL));
  if (!bundle.empty()) {
    curl_blob blob{bundle.data(), bundle.size(), CURL_BLOB_NOCOPY};
    C().easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
  }
  C().easy_setopt(c, CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN");
  C().easy_setopt(c, CURLOPT_USERNAME, cfg.smtp_user.c_str());
  C().easy_setopt(c, CURLOPT_PASSWORD, cfg.smtp_pass.c_str());
  C().easy_setopt(c, CURLOPT_SASL_IR, 1L);
  if (!from.empty()) C().easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
  C().easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
  if (connect_to) C().easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.get());
  C().easy_setopt(c, CURLOPT_UPLOAD, 1L);
  C().easy_setopt(c, CURLOPT_READFUNCTION, OnRead);
  C().easy_setopt(c, CURLOPT_READDATA, &upload);
  C().easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));

  CURLcode rc = C().easy_perform(c);
  if (rc == CURLE_OK) return base::Status::Ok();
  long reply = 0;
  C().easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply);
  return MailError(rc, reply);
}

}  // namespace korvo::notify::internal
