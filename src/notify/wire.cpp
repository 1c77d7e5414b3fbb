/*
 * Small helpers for the channels. They cut text to a byte limit without splitting a UTF-8
 * character, form-encode request fields, recognise loopback host names, and frame a plain-text
 * mail with CRLF line ends.
 */
#include <arpa/inet.h>

#include <algorithm>

#include "base/text.h"
#include "notify/internal/wire.h"

namespace korvo::notify::internal {

namespace {

// UTF-8 continuation bytes have the bit pattern 10xxxxxx.
bool Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

// Each byte is handled alone: unreserved bytes are kept, a space becomes '+', and anything else
// becomes %XX in upper-case hex. So "a b&c" gives "a+b%26c", and each byte of a multibyte
// character is escaped.
void Escape(std::string_view s, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

}  // namespace

std::string CutText(std::string_view s, size_t n) {
  if (s.size() <= n) return std::string(s);
  // This steps back at most three bytes while s[cut] is a continuation byte, so the cut lands on a
  // character's first byte. For n=5 with s[5] and s[4] continuation bytes, cut ends at 3 and three
  // bytes are kept before the ellipsis.
  size_t cut = n;
  while (cut > 0 && n - cut < 3 && Continuation(static_cast<unsigned char>(s[cut]))) --cut;
  // Still on a continuation byte after three steps (or at byte 0), the text cannot be UTF-8 at
  // this point, so the cut falls back to exactly n bytes.
  if (Continuation(static_cast<unsigned char>(s[cut]))) cut = n;  // not UTF-8 here: a byte cut
  std::string out(s.substr(0, cut));
  out += base::kEllipsis;
  return out;
}

std::string FormEncode(std::vector<std::pair<std::string, std::string>> fields) {
  // Fields are sorted by name, so the output does not depend on the caller's order; equal names
  // keep their order. chat_id, text, parse_mode come out as chat_id, parse_mode, text.
  std::stable_sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    Escape(name, out);
    out += '=';
    Escape(value, out);
  }
  return out;
}

bool IsLocalHost(std::string_view host) {
  if (base::EqualFold(host, "localhost")) return true;
  // The brackets of a bracketed address such as "[::1]" are stripped so it parses as IPv6.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string text(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  // Host names other than "localhost" are not resolved and count as not local.
  return false;
}

std::string MailMessage(const std::string& from, const std::string& to, const std::string& subject,
                        const std::string& body) {
  std::string msg = "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject +
                    "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
  // This reserves room for about one added carriage return per 32 body bytes.
  msg.reserve(msg.size() + body.size() + body.size() / 32);
  for (size_t i = 0; i < body.size(); ++i) {
    // Bare LF becomes CRLF and an existing CRLF stays as it is: "a\nb\r\nc" gives "a\r\nb\r\nc".
    if (body[i] == '\n' && (i == 0 || body[i - 1] != '\r')) msg += '\r';
    msg += body[i];
  }
  return msg;
}

}  // namespace korvo::notify::internal
