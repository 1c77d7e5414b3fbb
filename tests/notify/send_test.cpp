// Send over real HTTP to servers on 127.0.0.1: the exact requests of each channel, the cuts of
// the Telegram and Discord texts, and the error texts of failing channels, which must never
// carry the bot token or a webhook address.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "notify/internal/wire.h"
#include "loopback.h"
#include "notify/notify.h"
#include "notify/smtp_fake.h"
#include "testutil.h"

namespace korvo::notify {
using korvo::testing::ValidUTF8;

namespace {

using korvo::testing::Exchange;
using korvo::testing::LoopbackServer;
using korvo::testing::Reply;
using korvo::testing::SmtpFake;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// kToken is a bot token with the "digits:letters" shape; it must appear in the Telegram request
// path and be absent from every error text.
constexpr char kToken[] = "123456:ABC-secret_token";
// kEllipsis is appended after the kept bytes of every cut text, so the expected values below are
// built as prefix plus kEllipsis.
constexpr char kEllipsis[] = "\xE2\x80\xA6";

// Hex turns one hex digit of either case into its value: digits subtract '0', and clearing bit
// 0x20 maps 'a'..'f' onto 'A'..'F' first, so "%2a" and "%2A" both give 42.
int Hex(char c) { return c <= '9' ? c - '0' : (c & ~0x20) - 'A' + 10; }

// FormValue decodes one field of an URL-encoded form.
std::string FormValue(const std::string& form, const std::string& name) {
  size_t at = 0;
  // Using <= lets the last field be read even when it is empty; after it, at becomes size()+1 and
  // the loop ends.
  while (at <= form.size()) {
    size_t end = form.find('&', at);
    if (end == std::string::npos) end = form.size();
    std::string pair = form.substr(at, end - at);
    size_t eq = pair.find('=');
    // The pair's name is compared whole, so asking for "text" never matches a field such as
    // "textual".
    if (pair.substr(0, eq) == name) {
      std::string out;
      for (size_t i = eq + 1; i < pair.size(); ++i) {
        if (pair[i] == '+') {
          out += ' ';
        } else if (pair[i] == '%' && i + 2 < pair.size()) {
          out += static_cast<char>(Hex(pair[i + 1]) * 16 + Hex(pair[i + 2]));
          i += 2;
        } else {
          out += pair[i];
        }
      }
      return out;
    }
    at = end + 1;
  }
  // Returning a marker instead of an empty string makes a missing field fail the comparison even
  // where an empty text would be expected.
  return "(missing)";
}

// JSONMember gives one text member of a JSON object.
std::string JSONMember(const std::string& body, const std::string& name) {
  // Parsing with exceptions off yields a discarded value on bad JSON, which fails is_object and so
  // also gives "(missing)".
  auto doc = nlohmann::json::parse(body, nullptr, false);
  if (!doc.is_object() || !doc.contains(name) || !doc[name].is_string()) return "(missing)";
  return doc[name].get<std::string>();
}

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A server that takes every request.
class SendTest : public ::testing::Test {
 protected:
  // Pointing the Telegram base at "/tg" on the loopback server makes the Telegram target
  // distinguishable from the other channels' paths.
  Options Opts() const {
    Options o;
    o.telegram_api = srv_.Base() + "/tg";
    o.mail_limit = std::chrono::seconds(10);
    return o;
  }

  // Each webhook path ends in a word containing "secret", so the failure tests can look for that
  // word in error texts.
  Config HttpChannels() const {
    Config cfg;
    cfg.telegram_token = kToken;
    cfg.telegram_chat = "-1001234567890";
    cfg.slack_webhook = srv_.Base() + "/services/T0/B0/slacksecret";
    cfg.discord_webhook = srv_.Base() + "/api/webhooks/42/discordsecret";
    cfg.webhook = srv_.Base() + "/hook?key=webhooksecret";
    return cfg;
  }

  // The limit is the HTTP time limit of the CurlDoer; tests that need a short one pass it here.
  Notifier Make(const Config& cfg, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    return Notifier(cfg, std::make_shared<base::CurlDoer>(limit), Opts());
  }

  // The server answers 200 with a small JSON object to every request and keeps each exchange for
  // Requests().
  LoopbackServer srv_{[](const Exchange&) { return Reply(200, R"({"ok":true})"); }};
};

TEST_F(SendTest, EveryChannelGetsItsExactRequest) {
  SmtpFake mail(SmtpFake::Setup{});
  Config cfg = HttpChannels();
  cfg.smtp_host = "127.0.0.1";
  cfg.smtp_port = mail.Port();
  cfg.smtp_user = "ops@example.test";
  cfg.email_to = "team@example.test";

  const std::string subject = "korvo ‼ 1 serious change(s)";
  const std::string body = "‼ [serious] shop\n   health 80 → 65 (-15) & <ok>\n   هبطت";
  Outcome out = Make(cfg).Send(subject, body);
  // Channels are expected in a fixed order, email last, and all five must succeed.
  EXPECT_THAT(out.sent, ElementsAre("telegram", "slack", "discord", "webhook", "email"));
  EXPECT_TRUE(out.failed.empty());

  std::vector<Exchange> got = srv_.Requests();
  // Only four requests reach the HTTP server, because email goes to the SMTP fake.
  ASSERT_EQ(got.size(), 4u);
  struct Want {
    std::string target;
    std::string type;
    std::string body;
  };
  const Want want[] = {
      {"/tg/bot123456:ABC-secret_token/sendMessage", "application/x-www-form-urlencoded",
       "chat_id=-1001234567890&parse_mode=Markdown&text=%2Akorvo+%E2%80%BC+1+serious+change%28s%29%2A%0A%E2%80%BC+"
       "%5Bserious%5D+shop%0A+++health+80+%E2%86%92+65+%28-15%29+%26+%3Cok%3E%0A+++%D9%87%D8%A8%D8%B7%D8%AA"},
      {"/services/T0/B0/slacksecret", "application/json",
       R"j({"text":"korvo ‼ 1 serious change(s)\n‼ [serious] shop\n   health 80 → 65 (-15) \u0026 \u003cok\u003e\n   هبطت"})j"},
      {"/api/webhooks/42/discordsecret", "application/json",
       R"j({"content":"korvo ‼ 1 serious change(s)\n‼ [serious] shop\n   health 80 → 65 (-15) \u0026 \u003cok\u003e\n   هبطت"})j"},
      {"/hook?key=webhooksecret", "application/json",
       R"j({"body":"‼ [serious] shop\n   health 80 → 65 (-15) \u0026 \u003cok\u003e\n   هبطت","subject":"korvo ‼ 1 serious change(s)"})j"},
  };
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(want[i].target);
    EXPECT_EQ(got[i].method, "POST");
    EXPECT_EQ(got[i].target, want[i].target);
    EXPECT_EQ(got[i].Header("Content-Type").value_or(""), want[i].type);
    EXPECT_EQ(got[i].body, want[i].body);
  }
  // Only the subject header is checked here, as proof that the message got through SMTP DATA.
  EXPECT_THAT(mail.Data(), HasSubstr("Subject: korvo ‼ 1 serious change(s)\r\n"));
}

TEST(SendCuts, TelegramAndDiscordTextsAreCutOnCharacterBoundaries) {
  struct Case {
    const char* name;
    std::string subject;
    std::string body;
    size_t telegram_keep;  // bytes of "*subject*\nbody" kept; npos: sent unchanged
    size_t discord_keep;   // bytes of "subject\nbody" kept; npos: unchanged
  };
  // Worked limits: Telegram keeps at most 3900 bytes of "*S*\n" plus body (4 bytes of prefix),
  // Discord at most 1900 of "S\n" plus body (2 bytes). A 3896-byte body makes exactly 3900 for
  // Telegram, but 3898 for Discord, which is cut to 1900.
  const size_t whole = std::string::npos;
  const std::string alef = "ب";  // two bytes
  // With subject "ab" the Telegram prefix is 5 bytes, so 3895 bytes of two-byte characters remain
  // below 3900 and the limit splits one; the cut backs off to 3899. Discord's 3-byte prefix leaves
  // 1897 and gives 1899. Subject "a" leaves even counts, so the cuts fall at 3900 and 1900.
  for (const Case& c : {
           Case{"short text", "S", "hello", whole, whole},
           Case{"Telegram text of exactly 3900 bytes", "S", std::string(3896, 'a'), whole, 1900},
           Case{"Telegram text of 3901 bytes", "S", std::string(3897, 'a'), 3900, 1900},
           Case{"Discord content of exactly 1900 bytes", "S", std::string(1898, 'a'), whole, whole},
           Case{"Discord content of 2000 bytes", "S", std::string(1998, 'a'), whole, 1900},
           // "*ab*\n" and "ab\n" are odd: the limits fall inside a two-byte character.
           Case{"Arabic with the limit inside a character", "ab", Repeat(alef, 2000), 3899, 1899},
           Case{"Arabic with the limit on a boundary", "a", Repeat(alef, 2000), 3900, 1900},
       }) {
    SCOPED_TRACE(c.name);
    // A fresh server per case keeps the request list to exactly the three requests of that case.
    LoopbackServer srv([](const Exchange&) { return Reply(200, "{}"); });
    Config cfg;
    cfg.telegram_token = kToken;
    cfg.telegram_chat = "1";
    cfg.slack_webhook = srv.Base() + "/slack";
    cfg.discord_webhook = srv.Base() + "/discord";
    Options opts;
    // The base has no path here, so the Telegram request is simply the first exchange.
    opts.telegram_api = srv.Base();
    Outcome out = Notifier(cfg, std::make_shared<base::CurlDoer>(std::chrono::seconds(10)), opts).Send(c.subject, c.body);
    for (const auto& [name, err] : out.failed) ADD_FAILURE() << name << ": " << err.message();
    ASSERT_THAT(out.sent, ElementsAre("telegram", "slack", "discord"));
    std::vector<Exchange> got = srv.Requests();
    ASSERT_EQ(got.size(), 3u);

    const std::string tg = "*" + c.subject + "*\n" + c.body;
    const std::string line = c.subject + "\n" + c.body;
    // got[0], got[1] and got[2] follow the order Send uses: Telegram, Slack, Discord.
    std::string tg_got = FormValue(got[0].body, "text");
    std::string dc_got = JSONMember(got[2].body, "content");
    EXPECT_EQ(tg_got, c.telegram_keep == whole ? tg : tg.substr(0, c.telegram_keep) + kEllipsis);
    EXPECT_EQ(dc_got, c.discord_keep == whole ? line : line.substr(0, c.discord_keep) + kEllipsis);
    EXPECT_EQ(JSONMember(got[1].body, "text"), line);  // Slack has no limit
    EXPECT_TRUE(ValidUTF8(tg_got));
    EXPECT_TRUE(ValidUTF8(dc_got));
  }
}

// "a" plus the four-byte character is five bytes: limits 2 and 4 land on continuation bytes, and
// stepping back stops at index 1, keeping only "a"; limit 5 in the six-byte text lands on "b", a
// boundary, so the whole character is kept.
TEST(CutText, BoundaryIsLookedForAtMostThreeBytesBack) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // four bytes
  struct Case {
    std::string text;
    size_t limit;
    std::string want;
  };
  for (const Case& c : {
           Case{"abcdef", 6, "abcdef"},
           Case{"abcdef", 3, std::string("abc") + kEllipsis},
           Case{"a" + emoji, 2, std::string("a") + kEllipsis},
           Case{"a" + emoji, 4, std::string("a") + kEllipsis},
           Case{"a" + emoji + "b", 5, "a" + emoji + kEllipsis},
           // Not UTF-8: a run of continuation bytes has no boundary nearby, so the cut is at the limit.
           Case{"a\x80\x80\x80\x80\x80", 5, std::string("a\x80\x80\x80\x80") + kEllipsis},
       }) {
    EXPECT_EQ(internal::CutText(c.text, c.limit), c.want) << c.text.size() << " bytes cut at " << c.limit;
  }
}

TEST(SendFailures, EachChannelNamesTheCauseAndNeverItsAddress) {
  struct Case {
    const char* name;
    std::optional<Reply> reply;  // none: nothing listens
    std::string error;
  };
  // The time-out case delays the reply for 10 seconds against the 500 ms limit of the CurlDoer
  // built below.
  for (const Case& c : {
           Case{"server error", Reply(500, "oops"), "HTTP 500"},
           Case{"not found", Reply(404, "no_team"), "HTTP 404"},
           Case{"300 with nowhere to go", Reply(300, ""), "HTTP 300"},
           Case{"closed port", std::nullopt, "http: Couldn't connect to server"},
           Case{"time-out", Reply(200, "{}", std::chrono::milliseconds(10000)), "http: Timeout was reached"},
       }) {
    SCOPED_TRACE(c.name);
    std::optional<LoopbackServer> srv;
    // The lambda captures c by reference; that is enough because srv is destroyed at the end of
    // the same iteration.
    if (c.reply) srv.emplace([&c](const Exchange&) { return *c.reply; });
    // With no reply, every HTTP channel points at ClosedBase, where nothing listens, giving a
    // connection error instead of an HTTP status.
    const std::string base = srv ? srv->Base() : LoopbackServer::ClosedBase();
    SmtpFake mail(SmtpFake::Setup{});  // after the failing channels: still tried
    Config cfg;
    cfg.telegram_token = kToken;
    cfg.telegram_chat = "1";
    cfg.slack_webhook = base + "/services/T0/B0/slacksecret";
    cfg.discord_webhook = base + "/api/webhooks/42/discordsecret";
    cfg.webhook = base + "/hook?key=webhooksecret";
    cfg.smtp_host = "127.0.0.1";
    cfg.smtp_port = mail.Port();
    cfg.email_to = "team@example.test";
    Options opts;
    opts.telegram_api = base;
    Outcome out =
        Notifier(cfg, std::make_shared<base::CurlDoer>(std::chrono::milliseconds(500)), opts).Send("s", "b");

    EXPECT_THAT(out.sent, ElementsAre("email"));
    std::map<std::string, std::string> texts;
    for (const auto& [name, err] : out.failed) texts.emplace(name, err.message());
    // All four HTTP channels must fail with the same text, the status or the curl message alone.
    EXPECT_EQ(texts, (std::map<std::string, std::string>{
                         {"telegram", c.error}, {"slack", c.error}, {"discord", c.error}, {"webhook", c.error}}));
    if (srv) {
      // The request count is checked only when a server exists; it shows each channel was tried
      // once, without retries.
      EXPECT_EQ(srv->Requests().size(), 4u);
    }
    for (const auto& [name, text] : texts) {
      // "secret" covers all three webhook paths; base also rules out the server's host and port
      // appearing in any error text.
      for (const std::string& secret : {std::string(kToken), std::string("secret"), base}) {
        EXPECT_THAT(text, Not(HasSubstr(secret))) << name;
      }
    }
  }
}

// A sender of another make whose errors name the request.
class TalkativeDoer : public base::Doer {
 public:
  base::Result<base::HttpResponse> Do(const base::HttpRequest& req) override {
    // The error embeds the full request URL, which for Telegram contains the token and for the
    // webhook its secret path.
    return base::Error("Post \"" + req.url + "\": dial tcp: connection refused");
  }
};

TEST(SendSecrets, AnErrorThatNamesTheRequestHasTheSecretsHidden) {
  Config cfg;
  cfg.telegram_token = kToken;
  cfg.telegram_chat = "1";
  cfg.webhook = "https://hooks.example/w/webhooksecret";
  Options opts;
  opts.telegram_api = "https://bots.example";
  Outcome out = Notifier(cfg, std::make_shared<TalkativeDoer>(), opts).Send("s", "b");
  // Only Telegram and the webhook are configured, so exactly two failures are expected and nothing
  // is sent.
  ASSERT_EQ(out.failed.size(), 2u);
  // The whole URL, not just the secret part, is replaced by "[hidden]"; the rest of the error text
  // stays as it was.
  EXPECT_EQ(out.failed.at("telegram").message(), "Post \"[hidden]\": dial tcp: connection refused");
  EXPECT_EQ(out.failed.at("webhook").message(), "Post \"[hidden]\": dial tcp: connection refused");
}

TEST_F(SendTest, NothingConfiguredSendsNothing) {
  // An empty Config enables no channel: nothing is sent, nothing fails, and the server receives no
  // request.
  Outcome out = Make(Config{}).Send("s", "b");
  EXPECT_THAT(out.sent, IsEmpty());
  EXPECT_TRUE(out.failed.empty());
  EXPECT_THAT(srv_.Requests(), IsEmpty());
}

// Sets an environment variable for one test and restores it.
class ScopedEnv {
 public:
  // name is stored as a pointer, so it must outlive the object; the string literals used here do.
  // A null value unsets the variable for the test.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Restoring the saved value, or unsetting when there was none, leaves the environment as it was
  // for later tests; objects in one scope are undone in reverse order.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(SendTest, TheProgramsNotifierTakesTheTelegramBaseFromTheEnvironment) {
  {
    // Both variables are unset inside this block, so the defaults are checked; leaving the block
    // restores them before the next steps.
    ScopedEnv api("KORVO_TELEGRAM_API", nullptr);
    ScopedEnv ca("KORVO_SMTP_CA_FILE", nullptr);
    Options o = OptionsFromEnv();
    EXPECT_EQ(o.telegram_api, "https://api.telegram.org");
    EXPECT_EQ(o.smtp_ca_file, "");
    EXPECT_EQ(o.mail_limit, std::chrono::seconds(20));
  }
  ScopedEnv ca("KORVO_SMTP_CA_FILE", "/etc/korvo/mail-ca.pem");
  EXPECT_EQ(OptionsFromEnv().smtp_ca_file, "/etc/korvo/mail-ca.pem");

  // The base ends in "//"; the expected target "/proxy/bot…" shows trailing slashes are dropped
  // before "/bot" is added.
  ScopedEnv api("KORVO_TELEGRAM_API", (srv_.Base() + "/proxy//").c_str());
  Config cfg;
  cfg.telegram_token = kToken;
  cfg.telegram_chat = "7";
  // Notifier(cfg) with no sender or options must read its options from the environment, which is
  // what sends this request to the loopback server.
  Outcome out = Notifier(cfg).Send("s", "b");
  EXPECT_THAT(out.sent, ElementsAre("telegram"));
  ASSERT_EQ(srv_.Requests().size(), 1u);
  EXPECT_EQ(srv_.Requests()[0].target, "/proxy/bot123456:ABC-secret_token/sendMessage");
  EXPECT_EQ(srv_.Requests()[0].body, "chat_id=7&parse_mode=Markdown&text=%2As%2A%0Ab");
}

}  // namespace
}  // namespace korvo::notify
