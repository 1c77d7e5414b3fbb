// Notifications: the settings file .korvo.json, delivery of one short text message (a subject
// and a body) to every configured channel (a Telegram chat, Slack and Discord webhooks, a
// generic JSON webhook, e-mail over SMTP), and the alert and digest messages.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/http.h"
#include "base/result.h"
#include "memory/memory.h"

namespace korvo::notify {

// The notification settings; also the exact shape of the settings file. Every member is text
// (the port too) and every member is written on every encode. Comments give the JSON keys.
struct Config {
  std::string telegram_token;   // "telegram_token": the bot token
  std::string telegram_chat;    // "telegram_chat": the chat to post to
  std::string slack_webhook;    // "slack_webhook"
  std::string discord_webhook;  // "discord_webhook"
  std::string webhook;          // "webhook": any address that takes {"body", "subject"}
  std::string smtp_host;        // "smtp_host"
  std::string smtp_port;        // "smtp_port": "587" when empty
  std::string smtp_user;        // "smtp_user": login; also the sender when email_from is empty
  std::string smtp_pass;        // "smtp_pass"
  std::string email_to;         // "email_to": the one recipient
  std::string email_from;       // "email_from": the sender

  bool operator==(const Config&) const = default;
};

// The settings file's name in each of the places it is looked for.
inline constexpr char kSettingsFile[] = ".korvo.json";

// SettingsDirs gives the places the settings are looked for, in order: the working directory
// ("."), the program file's directory (left out when empty: not determinable) and the memory
// directory. Pure.
std::vector<std::string> SettingsDirs(const std::string& program_dir, const std::string& memory_dir);

// SettingsPath gives the settings file in dir, lexically cleaned (".korvo.json" for "."). Pure.
std::string SettingsPath(const std::string& dir);

// LoadConfig reads the settings file in each of dirs in order (empty entries skipped) and merges
// them field by field: each field keeps the first non-empty value, later files only fill gaps.
// A file that cannot be read or decoded (DecodeConfig) is skipped whole; a leading UTF-8
// byte-order mark is dropped; values are taken as written. Never fails; reads files only.
Config LoadConfig(const std::vector<std::string>& dirs);

// DecodeConfig reads one settings text. Members other than Config's are ignored, a null member
// counts as empty. Error: not one JSON object, or a member of Config that is not text. Pure.
base::Result<Config> DecodeConfig(std::string_view text);

// EncodeConfig gives the settings file's text: every member in field order, indented by two
// blanks, no final line break. Pure.
std::string EncodeConfig(const Config& cfg);

// SaveConfig writes cfg as dir's settings file with owner-only permission bits (0600), replacing
// any file there atomically, and creates dir (0755) when missing. Error: the system's text.
base::Status SaveConfig(const std::string& dir, const Config& cfg);

// Channels gives the configured channels' names in channel order: "telegram" (token and chat
// set), "slack", "discord", "webhook", "email" (host and recipient set). Pure.
std::vector<std::string> Channels(const Config& cfg);

// The public Telegram Bot API; KORVO_TELEGRAM_API replaces it.
inline constexpr char kTelegramAPI[] = "https://api.telegram.org";
// The limit of each exchange with a channel (one HTTP request, or the whole mail conversation).
inline constexpr std::chrono::milliseconds kExchangeLimit{20000};

// Where the channels are reached beyond the addresses in Config, and how the mail is sent.
struct Options {
  std::string telegram_api = kTelegramAPI;  // Bot API base address, no trailing slash
  // A PEM file of certificate authorities trusted for the mail server's TLS besides the
  // system's; empty: the system's only. Verification is never switched off.
  std::string smtp_ca_file;
  std::chrono::milliseconds mail_limit = kExchangeLimit;  // the whole mail conversation
};

// OptionsFromEnv reads KORVO_TELEGRAM_API (trailing slashes removed; kTelegramAPI when unset or
// empty) and KORVO_SMTP_CA_FILE.
Options OptionsFromEnv();

// What one Send did.
struct Outcome {
  std::vector<std::string> sent;              // the channels that delivered, in channel order
  std::map<std::string, base::Error> failed;  // channel name to its error
};

// Notifier sends to the channels its Config sets up. Error texts name the cause alone ("HTTP
// 404", "http: Timeout was reached", "smtp: ..."), never a request address: the Telegram address
// carries the bot token and webhook addresses are secret.
class Notifier {
 public:
  // The program's notifier: libcurl with kExchangeLimit per exchange, options from the
  // environment.
  explicit Notifier(Config cfg);
  // doer must not be null.
  Notifier(Config cfg, std::shared_ptr<base::Doer> doer, Options opts);

  // Send tries every configured channel in channel order, whatever happened to the others, and
  // retries nothing. A channel delivered when its HTTP answer's status is below 300 (the body is
  // not read) or the mail server took the message. Blocks the calling thread: up to four HTTP
  // exchanges through the doer, then the mail exchange (Options::mail_limit). Safe to call from
  // several threads when the doer is.
  Outcome Send(const std::string& subject, const std::string& body) const;

  const Config& config() const { return cfg_; }

 private:
  Config cfg_;
  std::shared_ptr<base::Doer> doer_;
  Options opts_;
};

// A message for Send.
struct Message {
  std::string subject;
  std::string body;
};

// AlertMessage words the alerts of one re-analysis: a subject counting the serious alerts (else
// the warnings, else all of them) and a body of three lines per alert in list order, then the
// footer. An empty list gives the plain subject with 0 and a body that is only the footer. Pure.
Message AlertMessage(const std::vector<memory::Alert>& alerts);

// DigestMessage words the portfolio overview of systems (normally memory::All's, in name
// order): worst health and open vulnerabilities over the last snapshots in the subject, one line
// per system with a snapshot in the body, under a heading dated today in local time. The
// systems are only read. Reads the clock.
Message DigestMessage(const std::vector<const memory::System*>& systems);
// The same, dated with the local date of now. Pure but for the local time zone.
Message DigestMessage(const std::vector<const memory::System*>& systems, std::chrono::system_clock::time_point now);

}  // namespace korvo::notify
