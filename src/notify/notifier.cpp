/*
 * Delivers one subject and body to each configured channel. Send walks Channels(cfg_) in order and
 * shapes the text for each one: form-encoded Markdown for Telegram, JSON for the three webhooks,
 * and a mail for e-mail. It hands the HTTP channels to Post, which sends through the shared doer
 * and blanks the address and tokens out of transport errors. Each result goes into the Outcome as
 * sent or failed.
 */
#include <utility>

#include "base/json.h"
#include "base/text.h"
#include "notify/internal/wire.h"
#include "notify/notify.h"

namespace korvo::notify {

namespace {

// The answer's body is never read: a byte is enough to end the exchange.
constexpr size_t kBodyKept = 1;

// Hide replaces every occurrence of secret in text, so that no sender's error text can carry a
// token or a webhook address even if it names the request.
std::string Hide(std::string text, const std::string& secret) {
  constexpr std::string_view kHidden = "[hidden]";
  // An empty secret would match at every position, so the loop below would keep inserting the
  // marker and never end.
  if (secret.empty()) return text;
  // The search resumes past the inserted marker, so it never re-reads its own replacement: "a TOK
  // b TOK" with secret "TOK" becomes "a [hidden] b [hidden]".
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kHidden.size())) {
    text.replace(at, secret.size(), kHidden);
  }
  return text;
}

base::Status Post(base::Doer& doer, const std::string& url, const std::string& content_type, std::string body,
                  const std::vector<std::string>& secrets) {
  base::HttpRequest req;
  req.method = "POST";
  req.url = url;
  req.headers.emplace_back("Content-Type", content_type);
  req.body = std::move(body);
  req.max_body = kBodyKept;
  base::Result<base::HttpResponse> resp = doer.Do(req);
  if (!resp.ok()) {
    std::string text = resp.error().message();
    // The address goes first because the Telegram one holds the bot token and webhook addresses
    // are secret. The listed secrets are then hidden one by one, in case the error names them
    // apart from the address.
    text = Hide(std::move(text), url);
    for (const std::string& s : secrets) text = Hide(std::move(text), s);
    return base::Error(std::move(text));
  }
  // Redirects fail too: a 302 answer gives "HTTP 302". The body is not looked at.
  if (resp->status >= 300) return base::Error("HTTP " + std::to_string(resp->status));
  return base::Status::Ok();
}

// Wraps the members in one JSON object and encodes it as text.
std::string JSONBody(base::json::Object members) { return base::json::Encode(base::json::Value(std::move(members))); }

}  // namespace

// mail_limit keeps its default of kExchangeLimit. Trailing slashes are trimmed so that appending
// "/bot" below gives a single slash.
Options OptionsFromEnv() {
  Options opts;
  opts.telegram_api = base::TrimTrailingSlashes(base::EnvOr("KORVO_TELEGRAM_API", kTelegramAPI));
  opts.smtp_ca_file = base::EnvOr("KORVO_SMTP_CA_FILE", "");
  return opts;
}

Notifier::Notifier(Config cfg)
    : Notifier(std::move(cfg), std::make_shared<base::CurlDoer>(kExchangeLimit), OptionsFromEnv()) {}

Notifier::Notifier(Config cfg, std::shared_ptr<base::Doer> doer, Options opts)
    : cfg_(std::move(cfg)), doer_(std::move(doer)), opts_(std::move(opts)) {}

Outcome Notifier::Send(const std::string& subject, const std::string& body) const {
  Outcome out;
  auto record = [&out](const char* name, base::Status st) {
    if (st.ok()) {
      out.sent.emplace_back(name);
    } else {
      out.failed.emplace(name, st.error());
    }
  };
  // Slack and Discord get the subject and body joined by a newline. Telegram bolds the subject
  // with Markdown asterisks, and the generic webhook gets the two apart.
  const std::string line = subject + "\n" + body;
  for (const std::string& name : Channels(cfg_)) {
    if (name == "telegram") {
      // Telegram and Discord texts are cut to their byte limits with an ellipsis; Slack and
      // webhook texts are sent whole.
      std::string text = internal::CutText("*" + subject + "*\n" + body, internal::kTelegramLimit);
      std::string form = internal::FormEncode(
          {{"chat_id", cfg_.telegram_chat}, {"text", std::move(text)}, {"parse_mode", "Markdown"}});
      // The token sits in the address path, so it is also passed to Post as a secret to hide.
      std::string url = opts_.telegram_api + "/bot" + cfg_.telegram_token + "/sendMessage";
      record("telegram", Post(*doer_, url, "application/x-www-form-urlencoded", std::move(form),
                              {cfg_.telegram_token}));
    } else if (name == "slack") {
      record("slack", Post(*doer_, cfg_.slack_webhook, "application/json", JSONBody({{"text", line}}), {}));
    } else if (name == "discord") {
      std::string content = internal::CutText(line, internal::kDiscordLimit);
      record("discord",
             Post(*doer_, cfg_.discord_webhook, "application/json", JSONBody({{"content", content}}), {}));
    } else if (name == "webhook") {
      record("webhook", Post(*doer_, cfg_.webhook, "application/json",
                             JSONBody({{"body", body}, {"subject", subject}}), {}));
    } else if (name == "email") {
      internal::MailOptions mail;
      mail.ca_file = opts_.smtp_ca_file;
      mail.limit = opts_.mail_limit;
      // E-mail does not go through the doer. SendMail runs the whole conversation itself, with the
      // extra CA file and the conversation limit.
      record("email", internal::SendMail(cfg_, subject, body, mail));
    }
  }
  return out;
}

}  // namespace korvo::notify
