// The console's notification settings: what the page is shown, what a save keeps, and the
// test message against channel stand-ins on 127.0.0.1.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "console.h"
#include "loopback.h"
#include "testutil.h"

using korvo::testing::Console;
using korvo::testing::ConsoleOptions;
using korvo::testing::Exchange;
using korvo::testing::LoopbackServer;
using korvo::testing::ReadAll;
using korvo::testing::Reply;
using korvo::testing::TempTree;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

// Only the permission bits are kept. A failed stat yields 0, so a missing file never matches 0600
// or 0700.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// The form of the console page: every field but the generic webhook.
std::string Form(const std::string& slack, const std::string& token = "", const std::string& pass = "") {
  // Only slack, token and pass vary. Empty secrets exercise the keep-the-stored-secret rule, and
  // not_a_setting checks that unknown keys are not written.
  return nlohmann::json{{"telegram_token", token}, {"telegram_chat", ""},   {"slack_webhook", slack},
                        {"discord_webhook", ""},   {"smtp_host", ""},       {"smtp_port", ""},
                        {"smtp_user", ""},         {"smtp_pass", pass},     {"email_to", ""},
                        {"email_from", ""},        {"not_a_setting", "x"}}
      .dump();
}

class Settings : public ::testing::Test {
 protected:
  ConsoleOptions Opts(std::map<std::string, std::string> env = {}) {
    return ConsoleOptions{home_, work_, {}, std::move(env), true};
  }
  // t_ is declared first because members are initialized in declaration order, and the paths below
  // are built from it. home_ comes from Path, while work_ comes from Mkdir.
  TempTree t_;
  std::string home_ = t_.Path("home");
  std::string work_ = t_.Mkdir("work");
  std::string file_ = home_ + "/.korvo.json";
};

}  // namespace

TEST_F(Settings, PageSeesNoSecretOnlyWhetherOneIsSet) {
  // The home file holds both secrets and the generic webhook. The working folder file overrides
  // telegram_chat and adds email_to.
  t_.Write("home/.korvo.json", R"({"telegram_token": "123:ABC", "telegram_chat": "-100", "smtp_pass": "pw",)"
                               R"( "smtp_host": "mail.example", "webhook": "http://hook.example/x"})");
  t_.Write("work/.korvo.json", R"({"telegram_chat": "-200", "email_to": "team@example"})");  // the working folder wins
  Console c(Opts());
  ASSERT_NE(c.port(), 0);
  auto r = c.Get("/api/notify");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
  // Secrets come back as empty strings, with only the *_set flags showing that a value exists.
  // Values found only in the home file (webhook, smtp_host) still appear. Keys follow a fixed
  // order rather than the order in the files.
  EXPECT_EQ(r->body,
            "{\"telegram_token\":\"\",\"telegram_chat\":\"-200\",\"slack_webhook\":\"\",\"discord_webhook\":\"\","
            "\"webhook\":\"http://hook.example/x\",\"smtp_host\":\"mail.example\",\"smtp_port\":\"\",\"smtp_user\":\"\","
            "\"smtp_pass\":\"\",\"email_to\":\"team@example\",\"email_from\":\"\",\"telegram_token_set\":true,"
            "\"smtp_pass_set\":true}\n");
  // With the home file gone, both flags read false, while the working folder file is still read.
  fs::remove(t_.Path("home/.korvo.json"));
  auto none = c.Get("/api/notify");
  ASSERT_TRUE(none);
  EXPECT_THAT(none->body, HasSubstr("\"telegram_token_set\":false,\"smtp_pass_set\":false}\n"));
  EXPECT_EQ(c.Quit(), 0);
}

TEST_F(Settings, SaveChangesWhatWasSentAndKeepsTheRest) {
  // The stored file starts with three bytes before its JSON and holds keys the form never sends
  // (api_key, narrator).
  t_.Write("home/.korvo.json", "\xEF\xBB\xBF" R"({"telegram_token": "123:ABC", "telegram_chat": "-100", "smtp_pass": "pw",)"
                               R"( "webhook": "http://hook.example/x", "smtp_user": "me",)"
                               R"( "narrator": {"model": "qwen", "n": 3, "f": 0.5, "on": true, "list": [1, "a", null]},)"
                               R"( "api_key": "sk-secret"})");
  Console c(Opts());
  ASSERT_NE(c.port(), 0);
  auto saved = c.PostJSON("/api/notify", Form("https://hooks.slack.example/T1"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->status, 200);
  EXPECT_EQ(saved->body, "{\"status\":\"ok\"}\n");
  // Form fields overwrite their keys, so telegram_chat and smtp_user become empty. The token and
  // pass were sent empty and keep "123:ABC" and "pw". Keys the form lacks survive: webhook,
  // api_key and narrator, the last with its inner keys sorted. The file is written with 2-space
  // indent and no trailing newline.
  EXPECT_EQ(ReadAll(file_),
            "{\n"
            "  \"telegram_token\": \"123:ABC\",\n"
            "  \"telegram_chat\": \"\",\n"
            "  \"slack_webhook\": \"https://hooks.slack.example/T1\",\n"
            "  \"discord_webhook\": \"\",\n"
            "  \"webhook\": \"http://hook.example/x\",\n"
            "  \"smtp_host\": \"\",\n"
            "  \"smtp_port\": \"\",\n"
            "  \"smtp_user\": \"\",\n"
            "  \"smtp_pass\": \"pw\",\n"
            "  \"email_to\": \"\",\n"
            "  \"email_from\": \"\",\n"
            "  \"api_key\": \"sk-secret\",\n"
            "  \"narrator\": {\n"
            "    \"f\": 0.5,\n"
            "    \"list\": [\n"
            "      1,\n"
            "      \"a\",\n"
            "      null\n"
            "    ],\n"
            "    \"model\": \"qwen\",\n"
            "    \"n\": 3,\n"
            "    \"on\": true\n"
            "  }\n"
            "}");
  EXPECT_EQ(ModeOf(file_), 0600u);

  // A secret sent with a value replaces the stored one; sent empty it stays.
  ASSERT_TRUE(c.PostJSON("/api/notify", Form("", "999:NEW", "")));
  auto now = nlohmann::json::parse(ReadAll(file_));
  EXPECT_EQ(now["telegram_token"], "999:NEW");
  EXPECT_EQ(now["smtp_pass"], "pw");
  EXPECT_EQ(now["slack_webhook"], "");
  EXPECT_EQ(now["webhook"], "http://hook.example/x");
  EXPECT_EQ(now["narrator"]["model"], "qwen");
  EXPECT_FALSE(now.contains("not_a_setting"));
  EXPECT_EQ(ModeOf(file_), 0600u);
  EXPECT_EQ(c.Quit(), 0);
}

TEST_F(Settings, RefusedSavesLeaveTheFileAndAFreshSaveMakesIt) {
  // The settings file is written after the console starts, which shows that handlers read the file
  // per request. Each refused body gets a 400 and leaves the file unchanged byte for byte:
  // non-JSON, an array, a number where a string is expected, and an empty body.
  Console c(Opts());
  ASSERT_NE(c.port(), 0);
  t_.Write("home/.korvo.json", R"({"slack_webhook": "keep"})");
  for (const char* body : {"not json", "[]", R"({"smtp_port": 587})", ""}) {
    auto r = c.PostJSON("/api/notify", body);
    ASSERT_TRUE(r) << body;
    EXPECT_EQ(r->status, 400) << body;
    EXPECT_EQ(r->body, "{\"error\":\"bad request\"}\n") << body;
  }
  EXPECT_EQ(ReadAll(file_), R"({"slack_webhook": "keep"})");
  // PUT is refused with 405, and the body lists the methods allowed.
  auto put = c.Client().Put("/api/notify", c.Headers(), "{}", "application/json");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 405);
  EXPECT_EQ(put->body, "GET/POST\n");

  // The memory folder is made (owner only) when a save finds none.
  fs::remove_all(home_);
  // A save carrying a single field is accepted. It recreates the removed home folder owner-only
  // and the file as 0600.
  ASSERT_TRUE(c.PostJSON("/api/notify", R"({"discord_webhook": "https://discord.example/w"})"));
  EXPECT_EQ(ModeOf(home_), 0700u);
  EXPECT_EQ(ModeOf(file_), 0600u);
  EXPECT_EQ(nlohmann::json::parse(ReadAll(file_))["discord_webhook"], "https://discord.example/w");
  EXPECT_EQ(c.Quit(), 0);
}

TEST_F(Settings, TestMessageReportsEachChannel) {
  LoopbackServer ok([](const Exchange&) { return Reply(200, "ok"); });
  LoopbackServer missing([](const Exchange&) { return Reply(404, "no such hook"); });
  // KORVO_TELEGRAM_API points the telegram channel at the server that answers 200.
  Console c(Opts({{"KORVO_TELEGRAM_API", ok.Base()}}));
  ASSERT_NE(c.port(), 0);
  // With no settings file there are no channels, and the answer carries neither "failed" nor
  // "sent".
  auto none = c.PostJSON("/api/notify-test", "{}");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 200);
  EXPECT_EQ(none->body, "{\"channels\":[]}\n");

  t_.Write("home/.korvo.json", "{\"slack_webhook\": \"" + missing.Base() + "/slack\"}");
  auto failed = c.PostJSON("/api/notify-test", "");
  ASSERT_TRUE(failed);
  // The only channel fails, so "sent" is null rather than an empty list.
  EXPECT_EQ(failed->body, "{\"channels\":[\"slack\"],\"failed\":{\"slack\":\"HTTP 404\"},\"sent\":null}\n");

  // Telegram is only listed when both token and chat are set. Channels are reported in the fixed
  // order telegram, slack, discord, and "failed" holds only the one that got a 404.
  t_.Write("home/.korvo.json", "{\"telegram_token\": \"42:T\", \"telegram_chat\": \"-7\", \"slack_webhook\": \"" +
                                   ok.Base() + "/slack\", \"discord_webhook\": \"" + missing.Base() + "/discord\"}");
  auto mixed = c.PostJSON("/api/notify-test", "{}");
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->body,
            "{\"channels\":[\"telegram\",\"slack\",\"discord\"],\"failed\":{\"discord\":\"HTTP 404\"},"
            "\"sent\":[\"telegram\",\"slack\"]}\n");
  auto got = ok.Requests();
  ASSERT_EQ(got.size(), 2u);
  // The telegram target is built as /bot<token>/sendMessage from the stored token. The slack body
  // holds the test text with its newline JSON-escaped as \n.
  EXPECT_EQ(got[0].target, "/bot42:T/sendMessage");
  EXPECT_EQ(got[1].target, "/slack");
  EXPECT_THAT(got[1].body, HasSubstr("korvo ✓ test"));
  EXPECT_THAT(got[1].body, HasSubstr("Notification channel works. قناة التنبيهات تعمل.\\n— korvo · كورفو"));
  // The test message only accepts POST.
  auto get = c.Get("/api/notify-test");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 405);
  EXPECT_EQ(c.Quit(), 0);
}
