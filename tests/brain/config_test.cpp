// The console's model settings: brain.json in the memory directory, the provider table, and
// the cloud client made from what was saved.
#include <stdlib.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "brain/brain.h"
#include "brain/internal/brain.h"
#include "loopback.h"
#include "testutil.h"
#include "varenv.h"

namespace base = korvo::base;
namespace brain = korvo::brain;
using korvo::testing::Exchange;
using korvo::testing::LoopbackServer;
using korvo::testing::ReadAll;
using korvo::testing::Reply;
using korvo::testing::TempTree;

using korvo::testing::Mode;

using korvo::testing::VarEnv;

namespace {

// The memory directory points into the test's own tree for the length of a test.
class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* h = ::getenv("KORVO_HOME")) saved_ = h;
    home_ = t_.Path("a/b/home");
    ::setenv("KORVO_HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("KORVO_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("KORVO_HOME");
    }
  }

  TempTree t_;
  std::string home_;
  std::optional<std::string> saved_;
};

}  // namespace

namespace korvo::brain {
void PrintTo(const Config& c, std::ostream* os) {
  *os << "{" << c.mode << "|" << c.provider << "|" << c.api_key << "|" << c.model << "|" << c.base << "}";
}
}  // namespace korvo::brain

TEST_F(Settings, SaveAndLoad) {
  EXPECT_EQ(brain::ConfigPath(), home_ + "/brain.json");
  EXPECT_EQ(brain::LoadConfig(), brain::Config{});  // nothing saved yet

  brain::Config c{"cloud", "claude", "sk-ant-secret", "", "https://proxy.example/"};
  ASSERT_TRUE(brain::SaveConfig(c).ok());
  EXPECT_EQ(brain::LoadConfig(), c);
  EXPECT_EQ(ReadAll(brain::ConfigPath()),
            "{\n  \"mode\": \"cloud\",\n  \"provider\": \"claude\",\n  \"api_key\": \"sk-ant-secret\",\n"
            "  \"model\": \"\",\n  \"base\": \"https://proxy.example/\"\n}");
  EXPECT_EQ(Mode(brain::ConfigPath()), 0600u);
  EXPECT_EQ(Mode(home_), 0700u);
  EXPECT_EQ(Mode(t_.Path("a")), 0700u);

  // A second save replaces the file whole and leaves no temporary file behind.
  c.mode = "local";
  ASSERT_TRUE(brain::SaveConfig(c).ok());
  EXPECT_EQ(brain::LoadConfig().mode, "local");
  EXPECT_EQ(Mode(brain::ConfigPath()), 0600u);
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(home_)) ++entries;
  EXPECT_EQ(entries, 1);

  // The memory directory cannot be made: the error comes back.
  t_.Write("file", "x");
  ::setenv("KORVO_HOME", t_.Path("file/home").c_str(), 1);
  EXPECT_FALSE(brain::SaveConfig(c).ok());
}

TEST_F(Settings, UnusableFilesCountAsEmpty) {
  struct Case {
    std::string text;
    brain::Config want;
  } cases[] = {
      {"not json", {}},
      {"{\"mode\":\"cloud\",", {}},
      {"[\"cloud\"]", {}},
      {"\xEF\xBB\xBF{\"mode\":\"cloud\"}", {"cloud", "", "", "", ""}},  // a byte-order mark is read past
      {R"({"mode":"cloud","provider":7,"api_key":"k","model":null,"base":["x"],"extra":1})", {"cloud", "", "k", "", ""}},
  };
  for (const auto& c : cases) {
    t_.Write("a/b/home/brain.json", c.text);
    EXPECT_EQ(brain::LoadConfig(), c.want) << c.text;
  }
}

// The provider table, compared exactly; the hosts are settings; a set model or base is never
// replaced; mode, provider and key pass through.
TEST(Resolve, ProviderDefaults) {
  struct Case {
    brain::Config in;
    std::string model, base;
  } cases[] = {
      {{"cloud", "claude", "k", "", ""}, "claude-sonnet-4-5", "https://api.anthropic.com"},
      {{"cloud", "kimi", "k", "", ""}, "kimi-latest", "https://api.moonshot.ai/v1"},
      {{"cloud", "openai", "k", "", ""}, "gpt-4o-mini", "https://api.openai.com/v1"},
      {{"cloud", "deepseek", "k", "", ""}, "deepseek-chat", "https://api.deepseek.com"},
      {{"cloud", "custom", "k", "my-model", "http://llm.lan:8000/v1//"}, "my-model", "http://llm.lan:8000/v1"},
      {{"cloud", "custom", "k", "", ""}, "", ""},
      {{"cloud", "Claude", "k", "", ""}, "", ""},
      {{"local", "openai", "", "gpt-4.1", "https://gw.example/v1/"}, "gpt-4.1", "https://gw.example/v1"},
  };
  VarEnv none({});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.provider);
    brain::Config r = brain::Resolve(c.in, none);
    EXPECT_EQ(r.model, c.model);
    EXPECT_EQ(r.base, c.base);
    EXPECT_EQ(r.mode, c.in.mode);
    EXPECT_EQ(r.provider, c.in.provider);
    EXPECT_EQ(r.api_key, c.in.api_key);
  }

  VarEnv hosts({{"KORVO_ANTHROPIC_API", "http://127.0.0.1:7/"},
                {"KORVO_MOONSHOT_API", "http://127.0.0.1:8"},
                {"KORVO_OPENAI_API", "http://127.0.0.1:9//"},
                {"KORVO_DEEPSEEK_API", "http://127.0.0.1:10"}});
  EXPECT_EQ(brain::Resolve({"cloud", "claude", "k", "", ""}, hosts).base, "http://127.0.0.1:7");
  EXPECT_EQ(brain::Resolve({"cloud", "kimi", "k", "", ""}, hosts).base, "http://127.0.0.1:8/v1");
  EXPECT_EQ(brain::Resolve({"cloud", "openai", "k", "", ""}, hosts).base, "http://127.0.0.1:9/v1");
  EXPECT_EQ(brain::Resolve({"cloud", "deepseek", "k", "", ""}, hosts).base, "http://127.0.0.1:10");
  VarEnv blank(std::map<std::string, std::string>{{"KORVO_OPENAI_API", "  "}});
  EXPECT_EQ(brain::Resolve({"cloud", "openai", "k", "", ""}, blank).base, "https://api.openai.com/v1");
}

// A Remote only for mode "cloud" with a key, a model and a base after resolving; its requests
// go to the resolved base in the provider's dialect.
TEST_F(Settings, RemoteFromSaved) {
  VarEnv none({});
  struct Case {
    brain::Config saved;
    bool made;
  } cases[] = {
      {{"cloud", "claude", "k", "", ""}, true},
      {{"cloud", "custom", "k", "m", "http://x/"}, true},
      {{"Cloud", "claude", "k", "", ""}, false},
      {{"local", "claude", "k", "", ""}, false},
      {{"cloud", "claude", "", "", ""}, false},
      {{"cloud", "custom", "k", "m", ""}, false},
      {{"cloud", "custom", "k", "", "http://x"}, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(brain::SaveConfig(c.saved).ok());
    std::optional<brain::Remote> r = brain::NewRemoteFromSaved(none);
    EXPECT_EQ(r.has_value(), c.made) << c.saved.mode << " " << c.saved.provider;
  }

  ASSERT_TRUE(brain::SaveConfig({"cloud", "custom", "k", "m", "http://x/"}).ok());
  std::optional<brain::Remote> custom = brain::NewRemoteFromSaved(none);
  ASSERT_TRUE(custom.has_value());
  EXPECT_EQ(custom->base(), "http://x");
  EXPECT_EQ(custom->Provider(), "custom");
  EXPECT_EQ(custom->Model(), "m");

  LoopbackServer server([](const Exchange&) { return Reply(401, "denied"); });
  struct Route {
    const char* provider;
    const char* setting;
    const char* target;
  } routes[] = {
      {"claude", "KORVO_ANTHROPIC_API", "/v1/messages"},
      {"deepseek", "KORVO_DEEPSEEK_API", "/chat/completions"},
      {"kimi", "KORVO_MOONSHOT_API", "/v1/chat/completions"},
      {"openai", "KORVO_OPENAI_API", "/v1/chat/completions"},
  };
  for (const auto& r : routes) {
    SCOPED_TRACE(r.provider);
    ASSERT_TRUE(brain::SaveConfig({"cloud", r.provider, "k", "", ""}).ok());
    VarEnv env({{r.setting, server.Base()}});
    std::optional<brain::Remote> remote = brain::NewRemoteFromSaved(env);
    ASSERT_TRUE(remote.has_value());
    brain::Answer a = remote->ChatStream({{"user", "hi"}}, nullptr);
    ASSERT_TRUE(a.refused.has_value());
    EXPECT_EQ(a.error->message(), "provider status 401: denied");
    EXPECT_EQ(server.Requests().back().target, r.target);
  }
}
