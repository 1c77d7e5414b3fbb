// The settings file: where it is looked for, the field-by-field merge, decoding and encoding,
// saving, and which channels a Config sets up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "notify/notify.h"
#include "testutil.h"

namespace korvo::notify {
using korvo::testing::Mode;

namespace {

using korvo::testing::ReadAll;
using korvo::testing::TempTree;
using ::testing::ElementsAre;

// Tests for finding, merging, decoding, encoding and saving the notification settings, and for
// which channels a Config enables. SettingsDirs gives the search order and SettingsPath the file
// name inside each directory. LoadConfig walks that list and keeps, for each field, the first
// non-empty value it finds. EncodeConfig and DecodeConfig round-trip a fixed JSON layout, and
// SaveConfig writes that encoding to an owner-only file. Channels reports only the channels whose
// required fields are all set.
TEST(SettingsPlaces, WorkingDirProgramDirMemoryDirInOrder) {
  // An empty program directory is left out rather than listed as an empty path, so the list drops
  // from three entries to two.
  EXPECT_THAT(SettingsDirs("/opt/korvo", "/home/u/.korvo"), ElementsAre(".", "/opt/korvo", "/home/u/.korvo"));
  EXPECT_THAT(SettingsDirs("", "/home/u/.korvo"), ElementsAre(".", "/home/u/.korvo"));
  // The directory and the file name are joined with exactly one slash: "." yields a bare relative
  // name, and a trailing slash is not doubled.
  EXPECT_EQ(SettingsPath("."), ".korvo.json");
  EXPECT_EQ(SettingsPath("/opt/korvo/"), "/opt/korvo/.korvo.json");
  EXPECT_EQ(SettingsPath(".korvo"), ".korvo/.korvo.json");
}

// Members initialize in declaration order, so tree_ exists before the three Mkdir calls, and dirs_
// copies the three paths in the same working, program, memory order that SettingsDirs returns.
class LoadConfigTest : public ::testing::Test {
 protected:
  TempTree tree_;
  std::string cwd_ = tree_.Mkdir("cwd");
  std::string exe_ = tree_.Mkdir("exe");
  std::string home_ = tree_.Mkdir("home");
  std::vector<std::string> dirs_ = {cwd_, exe_, home_};
};

TEST_F(LoadConfigTest, FirstPlaceThatSetsAFieldWinsAndLaterOnesFillGaps) {
  // The working directory's file sets only the Slack hook, so every other field has to come from
  // the memory directory's file.
  tree_.Write("cwd/.korvo.json", R"({"slack_webhook": "https://hooks.example/cwd"})");
  tree_.Write("home/.korvo.json",
              R"({"slack_webhook": "https://hooks.example/home", "telegram_token": "123:abc",
                  "telegram_chat": "-100", "smtp_port": "2525"})");
  Config cfg = LoadConfig(dirs_);
  EXPECT_EQ(cfg.slack_webhook, "https://hooks.example/cwd");
  EXPECT_EQ(cfg.telegram_token, "123:abc");
  EXPECT_EQ(cfg.telegram_chat, "-100");
  EXPECT_EQ(cfg.smtp_port, "2525");
  // Channels lists channels in a fixed order, not in the order the files supplied them; smtp_port
  // alone, without a host and recipient, adds no email channel.
  EXPECT_THAT(Channels(cfg), ElementsAre("telegram", "slack"));
}

// A file that fails to decode contributes no field at all, not even the valid ones before the
// fault. For example, a numeric smtp_port drops the working directory's Slack hook too, so the
// memory directory's hook wins. A byte-order mark, unknown members and nulls are accepted. Values
// are not trimmed, and an empty string counts as unset.
TEST_F(LoadConfigTest, FilesThatCannotBeReadOrDecodedAreSkippedWhole) {
  struct Case {
    const char* name;
    std::string content;  // of the working directory's file; the memory dir's sets every field
    std::string slack;    // expected
    std::string host;     // expected
  };
  const std::string ours = "https://hooks.example/cwd";
  const std::string theirs = "https://hooks.example/home";
  tree_.Write("home/.korvo.json",
              R"({"slack_webhook": "https://hooks.example/home", "smtp_host": "mail.example"})");
  for (const Case& c : {
           Case{"plain", R"({"slack_webhook": "https://hooks.example/cwd"})", ours, "mail.example"},
           Case{"byte-order mark", "\xEF\xBB\xBF{\"slack_webhook\": \"https://hooks.example/cwd\"}", ours,
                "mail.example"},
           Case{"port as a number", R"({"slack_webhook": "https://hooks.example/cwd", "smtp_port": 587})", theirs,
                "mail.example"},
           Case{"malformed", R"({"slack_webhook": "https://hooks.example/cwd",)", theirs, "mail.example"},
           Case{"not an object", R"(["slack_webhook"])", theirs, "mail.example"},
           Case{"unknown members and nulls", R"({"anthropic_key": {"nested": [1]}, "smtp_host": null,
                    "slack_webhook": "https://hooks.example/cwd"})",
                ours, "mail.example"},
           Case{"values as written", R"({"slack_webhook": " https://hooks.example/cwd ", "smtp_host": ""})",
                " " + ours + " ", "mail.example"},
       }) {
    SCOPED_TRACE(c.name);
    tree_.Write("cwd/.korvo.json", c.content);
    // Each case overwrites only the working directory's file; the memory directory's file stays
    // the same, so a rejected file shows up as its values in the results.
    Config cfg = LoadConfig(dirs_);
    EXPECT_EQ(cfg.slack_webhook, c.slack);
    EXPECT_EQ(cfg.smtp_host, c.host);
  }
}

// An empty entry, a directory that does not exist, and a directory sitting where the file should
// be are all passed over without failing the load.
TEST_F(LoadConfigTest, MissingFilesDirectoriesAndEmptyEntriesAreSkipped) {
  tree_.Mkdir("exe/.korvo.json");  // a folder where the file would be
  tree_.Write("home/.korvo.json", R"({"webhook": "https://hooks.example/w"})");
  Config cfg = LoadConfig({"", tree_.Path("nowhere"), exe_, home_});
  EXPECT_EQ(cfg.webhook, "https://hooks.example/w");
  // With no settings file anywhere, the result equals a default Config, so every field stays
  // empty.
  EXPECT_EQ(LoadConfig({cwd_}), Config{});
}

TEST(ConfigFile, EncodeWritesEveryMemberInFieldOrderAndDecodeReadsItBack) {
  Config cfg;
  cfg.telegram_token = "123:abc";
  cfg.telegram_chat = "-100";
  cfg.slack_webhook = "https://hooks.example/s?a=1&b=<2>";
  cfg.smtp_host = "mail.example";
  cfg.smtp_pass = "p\"w\\d";
  cfg.email_to = "هبة@example";
  EXPECT_EQ(EncodeConfig(cfg),
            "{\n"
            "  \"telegram_token\": \"123:abc\",\n"
            "  \"telegram_chat\": \"-100\",\n"
            "  \"slack_webhook\": \"https://hooks.example/s?a=1\\u0026b=\\u003c2\\u003e\",\n"
            "  \"discord_webhook\": \"\",\n"
            "  \"webhook\": \"\",\n"
            "  \"smtp_host\": \"mail.example\",\n"
            "  \"smtp_port\": \"\",\n"
            "  \"smtp_user\": \"\",\n"
            "  \"smtp_pass\": \"p\\\"w\\\\d\",\n"
            "  \"email_to\": \"هبة@example\",\n"
            "  \"email_from\": \"\"\n"
            "}");
  base::Result<Config> back = DecodeConfig(EncodeConfig(cfg));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, cfg);
}

// A non-string value, a top level that is not an object, empty text, and a second value after the
// first are each rejected as a whole.
TEST(ConfigFile, DecodeRefusesWrongTypesAndNonObjects) {
  for (const char* text : {R"({"smtp_port": 587})", R"({"telegram_token": true})", R"({"webhook": ["x"]})",
                           "[]", "\"x\"", "", "{} {}"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(DecodeConfig(text).ok());
  }
}

// SaveConfig creates the missing parents a/b with mode 0755 and the file with 0600. A second save
// over a file loosened to 0644 brings it back to 0600. The bytes equal EncodeConfig exactly, and
// LoadConfig reads them back.
TEST(ConfigFile, SaveCreatesTheDirectoryAndWritesOwnerOnly) {
  TempTree tree;
  std::string dir = tree.Path("a/b/.korvo");
  Config cfg;
  cfg.smtp_pass = "first";
  ASSERT_TRUE(SaveConfig(dir, cfg).ok());
  EXPECT_EQ(Mode(dir), 0755u);
  EXPECT_EQ(Mode(dir + "/.korvo.json"), 0600u);

  ::chmod((dir + "/.korvo.json").c_str(), 0644);
  cfg.smtp_pass = "second";
  ASSERT_TRUE(SaveConfig(dir, cfg).ok());
  EXPECT_EQ(Mode(dir + "/.korvo.json"), 0600u);
  EXPECT_EQ(ReadAll(dir + "/.korvo.json"), EncodeConfig(cfg));
  EXPECT_EQ(LoadConfig({dir}), cfg);

  tree.Write("file", "x");
  // The save fails when a component of the path is a regular file, so the directory cannot be
  // created.
  EXPECT_FALSE(SaveConfig(tree.Path("file/sub"), cfg).ok());
}

// Sets each listed member through its pointer-to-member on a default Config; a member listed twice
// ends up with its last value.
Config With(std::initializer_list<std::pair<std::string Config::*, const char*>> fields) {
  Config cfg;
  for (const auto& [member, value] : fields) cfg.*member = value;
  return cfg;
}

// Telegram needs both token and chat, and email needs both smtp_host and email_to. The SMTP login
// fields are neither needed nor enough. With every channel complete, the order is telegram, slack,
// discord, webhook, email.
TEST(ConfigChannels, EachChannelNeedsAllOfItsFields) {
  struct Case {
    const char* name;
    Config cfg;
    std::vector<std::string> want;
  };
  Config all;
  all.telegram_token = "t";
  all.telegram_chat = "c";
  all.slack_webhook = "s";
  all.discord_webhook = "d";
  all.webhook = "w";
  all.smtp_host = "h";
  all.email_to = "to";
  for (const Case& c : {
           Case{"nothing", Config{}, {}},
           Case{"all five in channel order", all, {"telegram", "slack", "discord", "webhook", "email"}},
           Case{"token without chat", With({{&Config::telegram_token, "t"}}), {}},
           Case{"chat without token", With({{&Config::telegram_chat, "c"}}), {}},
           Case{"mail host without recipient", With({{&Config::smtp_host, "h"}, {&Config::smtp_user, "u"}, {&Config::smtp_pass, "p"}}), {}},
           Case{"recipient without host", With({{&Config::email_to, "to"}}), {}},
           Case{"mail host and recipient only", With({{&Config::smtp_host, "h"}, {&Config::email_to, "to"}}), {"email"}},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Channels(c.cfg), c.want);
  }
}

}  // namespace
}  // namespace korvo::notify
