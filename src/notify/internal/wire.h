// The pieces of the channels' wire formats that tests check on their own: the character-safe
// cut, the form encoding, the mail message and the mail exchange with its test seam.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "notify/notify.h"

namespace korvo::notify::internal {

// The byte limits of the Telegram text and the Discord content, before the ellipsis.
inline constexpr size_t kTelegramLimit = 3900;
inline constexpr size_t kDiscordLimit = 1900;

// CutText gives s unchanged when it has at most n bytes; otherwise its longest prefix of at most
// n bytes that ends on a UTF-8 character boundary, followed by the ellipsis. A boundary is looked
// for at most three bytes back (the longest run of continuation bytes valid UTF-8 has), so text
// that is not UTF-8 is cut at n.
std::string CutText(std::string_view s, size_t n);

// FormEncode gives the fields URL-encoded as a form: sorted by name, joined by "&", each name and
// value with blanks as "+" and every byte but ASCII letters, digits and "-_.~" as %XX (upper-case).
std::string FormEncode(std::vector<std::pair<std::string, std::string>> fields);

// IsLocalHost tells whether host is on this machine: "localhost" (any letter case) or a literal
// loopback address (IPv4 127.0.0.0/8, IPv6 ::1, bracketed or not). Names are not resolved.
bool IsLocalHost(std::string_view host);

// MailMessage gives the message as the server is to store it: the header lines From, To,
// Subject (raw), MIME-Version and Content-Type, an empty line and the body, all lines ending
// in CR LF (a bare line feed of the body becomes CR LF, SMTP allows no other line end).
std::string MailMessage(const std::string& from, const std::string& to, const std::string& subject,
                        const std::string& body);

struct MailOptions {
  std::string ca_file;  // extra trusted certificate authorities (PEM); empty: the system's only
  std::chrono::milliseconds limit = kExchangeLimit;
  // curl's connect-to entries ("HOST:PORT:ADDR:PORT"), so that a test can reach a server on
  // 127.0.0.1 under a name that is not local; the program never sets them.
  std::vector<std::string> connect_to;
};

// SendMail delivers one message over SMTP to cfg.smtp_host:cfg.smtp_port ("587" when empty):
// STARTTLS when the server offers it (the certificate checked against smtp_host), AUTH PLAIN with
// smtp_user and smtp_pass, MAIL FROM the sender (email_from, else smtp_user), RCPT TO email_to.
// A host that is not on this machine must offer STARTTLS, else the send fails before the
// credentials or the message leave. Errors begin "smtp: " and never carry the server's address
// or the password. Blocks for at most opts.limit.
base::Status SendMail(const Config& cfg, const std::string& subject, const std::string& body,
                      const MailOptions& opts);

}  // namespace korvo::notify::internal
