// Black-box tests of korvo notify-test: each channel configured through a .korvo.json in a
// scratch folder and answered by a stand-in on 127.0.0.1, the places the settings are looked
// for, and the explanation when no channel is configured.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/sandbox.h"
#include "loopback.h"
#include "notify/smtp_fake.h"

namespace {

using korvo::testing::Exchange;
using korvo::testing::LoopbackServer;
using korvo::testing::Reply;
using korvo::testing::RunResult;
using korvo::testing::Sandbox;
using korvo::testing::SmtpFake;
using ::testing::HasSubstr;

// The subject and body every channel must carry unchanged; kHints is the tail printed whenever no
// channel is configured.
const std::string kSubject = "korvo ✓ test";
const std::string kBody = "Notification channel works. قناة التنبيهات تعمل.\n— korvo · كورفو";
const std::string kHints =
    "add to .korvo.json: telegram_token+telegram_chat, slack_webhook,\n"
    "discord_webhook, webhook, or smtp_host+smtp_user+smtp_pass+email_to\n";

// Parsing without exceptions turns a body that is not JSON, or lacks a string member of that name,
// into "(missing)", so a bad request fails the comparison instead of throwing.
std::string Member(const std::string& body, const std::string& name) {
  auto doc = nlohmann::json::parse(body, nullptr, false);
  return doc.is_object() && doc[name].is_string() ? doc[name].get<std::string>() : "(missing)";
}

TEST(NotifyTest, EachChannelGetsTheTestMessage) {
  // Only /gone answers 404, which the "one failing" case relies on; every other target gets 200.
  LoopbackServer srv([](const Exchange& ex) { return ex.target == "/gone" ? Reply(404, "") : Reply(200, "{}"); });
  // The email case is the only one delivered here; its mail is checked once, after all cases.
  SmtpFake mail(SmtpFake::Setup{});
  const std::string base = srv.Base();
  struct Case {
    const char* name;
    nlohmann::json settings;
    std::string out;
    std::function<void(const Exchange&)> check;  // the request the stand-in got; null: none
  } cases[] = {
      {"slack", {{"slack_webhook", base + "/slack"}},
       "configured channels: [slack] — sending a test message…\ndelivered: [slack]\n",
       [](const Exchange& ex) {
         EXPECT_EQ(ex.target, "/slack");
         // Slack gets subject and body joined by a newline in "text"; Discord gets the same in
         // "content".
         EXPECT_EQ(Member(ex.body, "text"), kSubject + "\n" + kBody);
       }},
      {"discord", {{"discord_webhook", base + "/discord"}},
       "configured channels: [discord] — sending a test message…\ndelivered: [discord]\n",
       [](const Exchange& ex) { EXPECT_EQ(Member(ex.body, "content"), kSubject + "\n" + kBody); }},
      {"webhook", {{"webhook", base + "/hook"}},
       "configured channels: [webhook] — sending a test message…\ndelivered: [webhook]\n",
       [](const Exchange& ex) {
         // The generic webhook gets subject and body as separate members.
         EXPECT_EQ(Member(ex.body, "subject"), kSubject);
         EXPECT_EQ(Member(ex.body, "body"), kBody);
       }},
      {"telegram", {{"telegram_token", "123:secret"}, {"telegram_chat", "-100"}},
       "configured channels: [telegram] — sending a test message…\ndelivered: [telegram]\n",
       [](const Exchange& ex) {
         EXPECT_EQ(ex.target, "/bot123:secret/sendMessage");
         EXPECT_THAT(ex.body, HasSubstr("chat_id=-100&parse_mode=Markdown&text=%2Akorvo+%E2%9C%93+test%2A%0A"));
       }},
      {"email", {{"smtp_host", "127.0.0.1"}, {"smtp_port", mail.Port()}, {"smtp_user", "ops@example.test"},
                 {"email_to", "team@example.test"}},
       "configured channels: [email] — sending a test message…\ndelivered: [email]\n", nullptr},
      // A failing channel is named with its cause, never its address; the others still deliver.
      {"one failing", {{"webhook", base + "/gone"}, {"slack_webhook", base + "/slack"}},
       "configured channels: [slack webhook] — sending a test message…\ndelivered: [slack]\nwebhook failed: HTTP 404\n",
       nullptr},
      {"all failing", {{"webhook", LoopbackServer::ClosedBase() + "/hook"}},
       "configured channels: [webhook] — sending a test message…\nwebhook failed: http: Couldn't connect to server\n",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh sandbox per case keeps one case's settings from reaching the next; the settings go
    // in the working folder's .korvo.json.
    Sandbox sb;
    sb.SetEnv("KORVO_TELEGRAM_API", base);
    sb.Write("work/.korvo.json", c.settings.dump(2));
    // Counting requests first lets the check below see exactly the one request this case added.
    size_t before = srv.Requests().size();
    RunResult r = sb.Run({"notify-test"});
    // The command exits 0 even when every channel fails, and writes nothing to standard error.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    if (c.check) {
      auto got = srv.Requests();
      ASSERT_EQ(got.size(), before + 1);
      c.check(got.back());
    }
  }
  // Mail headers end in CRLF and the body follows the blank line.
  EXPECT_THAT(mail.Data(), HasSubstr("Subject: korvo ✓ test\r\n"));
  EXPECT_THAT(mail.Data(), HasSubstr("\r\n\r\nNotification channel works."));
}

TEST(NotifyTest, TheThreePlacesAreMergedFieldByField) {
  LoopbackServer srv([](const Exchange&) { return Reply(200, "{}"); });
  Sandbox sb;
  // The working folder's Slack address wins over the memory's; the program folder adds
  // Discord, the memory directory Telegram.
  sb.Write("work/.korvo.json", nlohmann::json{{"slack_webhook", srv.Base() + "/slack/work"}}.dump());
  sb.Write("bin/.korvo.json", nlohmann::json{{"discord_webhook", srv.Base() + "/discord/bin"}}.dump());
  // The memory file starts with a UTF-8 byte order mark; its Telegram fields still count, so the
  // mark must be skipped before parsing.
  sb.Write("home/.korvo.json", "\xEF\xBB\xBF" + nlohmann::json{{"slack_webhook", srv.Base() + "/slack/home"},
                                                                {"telegram_token", "7:t"},
                                                                {"telegram_chat", "1"}}
                                                    .dump());
  sb.SetEnv("KORVO_TELEGRAM_API", srv.Base() + "/tg");
  RunResult r = sb.Run({"notify-test"});
  EXPECT_EQ(r.status, 0);
  // Channels are listed and sent in a fixed order, telegram, slack, discord, not in the order of
  // the files that set them.
  EXPECT_EQ(r.out,
            "configured channels: [telegram slack discord] — sending a test message…\n"
            "delivered: [telegram slack discord]\n");
  std::vector<std::string> targets;
  for (const Exchange& ex : srv.Requests()) targets.push_back(ex.target);
  // Only the working folder's Slack address is used; the memory's is overridden field by field.
  EXPECT_THAT(targets, ::testing::ElementsAre("/tg/bot7:t/sendMessage", "/slack/work", "/discord/bin"));
}

TEST(NotifyTest, NothingConfiguredExplainsWhereItLooked) {
  Sandbox sb;
  RunResult none = sb.Run({"notify-test"});
  EXPECT_EQ(none.status, 0);
  // The working folder's file is shown by its relative name, the program and memory folders' files
  // by absolute path.
  EXPECT_EQ(none.out, "no notification channels configured.\n"
                      "  looked for .korvo.json — not found\n"
                      "  looked for " + sb.Bin() + "/.korvo.json — not found\n"
                      "  looked for " + sb.Home() + "/.korvo.json — not found\n" + kHints);

  // Files that set no channel: invalid JSON, a port written as a number (the whole file is
  // ignored), a Telegram token without its chat.
  sb.Write("work/.korvo.json", "{\"slack_webhook\": ");
  // A Slack address alone would make a channel, but the numeric smtp_port makes the whole file
  // ignored.
  sb.Write("bin/.korvo.json", R"({"slack_webhook": "http://127.0.0.1:1/x", "smtp_port": 587})");
  // A token without its chat, and an SMTP host without the rest, set no channel.
  sb.Write("home/.korvo.json", R"({"telegram_token": "7:t", "smtp_host": "mail.example"})");
  RunResult found = sb.Run({"notify-test"});
  EXPECT_EQ(found.status, 0);
  // Each place now reads "found" instead of "not found", which tells an unusable file from an
  // absent one.
  EXPECT_EQ(found.out, "no notification channels configured.\n"
                       "  found .korvo.json — but it has no channel fields (or invalid JSON)\n"
                       "  found " + sb.Bin() + "/.korvo.json — but it has no channel fields (or invalid JSON)\n"
                       "  found " + sb.Home() + "/.korvo.json — but it has no channel fields (or invalid JSON)\n" +
                       kHints);
}

}  // namespace
