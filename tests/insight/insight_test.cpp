// The narrator: where its settings come from (and which address a key may go to), the three
// requests against stand-ins on 127.0.0.1, and how an answer is split into the two summaries.
#include <stdlib.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "brain/brain.h"
#include "insight/insight.h"
#include "insight/internal/insight.h"
#include "loopback.h"
#include "testutil.h"
#include "varenv.h"

namespace base = korvo::base;
namespace brain = korvo::brain;
namespace insight = korvo::insight;
using korvo::testing::Exchange;
using korvo::testing::LoopbackServer;
using korvo::testing::Reply;
using korvo::testing::TempTree;
using namespace std::chrono_literals;

using korvo::testing::VarEnv;

namespace {

// A scanned folder and a working folder of the test's own, with the memory directory beside
// them; the working directory is changed for the length of a test.
class Narrator : public ::testing::Test {
 protected:
  // KORVO_HOME is pointed into the temp tree for the length of the test, so brain settings saved
  // by SaveBrain are read back from there. Any earlier value is kept so that TearDown can restore
  // it or unset it.
  void SetUp() override {
    if (const char* h = ::getenv("KORVO_HOME")) saved_home_ = h;
    ::setenv("KORVO_HOME", t_.Path("home").c_str(), 1);
    // The current directory is recorded and then moved to "cwd", because the settings lookup can
    // fall back to a .korvo.json in the working folder. Without the chdir, that fallback would
    // read whatever directory the test runner started in.
    char buf[4096];
    ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
    saved_cwd_ = buf;
    ASSERT_EQ(::chdir(t_.Mkdir("cwd").c_str()), 0);
    scanned_ = t_.Mkdir("project");
  }
  void TearDown() override {
    // The failure is recorded rather than asserted, so the KORVO_HOME restore below still runs
    // even when chdir fails.
    if (::chdir(saved_cwd_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << saved_cwd_;
    if (saved_home_) {
      ::setenv("KORVO_HOME", saved_home_->c_str(), 1);
    } else {
      ::unsetenv("KORVO_HOME");
    }
  }

  // Each helper writes the settings file for one of the two places the lookup reads: the scanned
  // folder or the working folder.
  void ScannedFile(const std::string& text) { t_.Write("project/.korvo.json", text); }
  void WorkingFile(const std::string& text) { t_.Write("cwd/.korvo.json", text); }
  // SaveBrain asserts success so that a later NewAuto check cannot pass on settings that were
  // never written.
  void SaveBrain(const brain::Config& c) { ASSERT_TRUE(brain::SaveConfig(c).ok()); }

  TempTree t_;
  std::string scanned_;
  std::string saved_cwd_;
  // An empty optional means KORVO_HOME was unset before SetUp, so TearDown unsets it rather than
  // setting it to an empty string.
  std::optional<std::string> saved_home_;
};

// Builds a runtime model list naming a single model; for example, Tags("qwen2.5:7b") gives
// {"models":[{"name":"qwen2.5:7b"}]}.
std::string Tags(const std::string& name) { return "{\"models\":[{\"name\":\"" + name + "\"}]}"; }

}  // namespace

// The scanned folder's file ends the lookup whenever it decodes, even with no narrator keys at
// all. Only a file that fails to decode, or holds a key of the wrong type, hands the turn to the
// working folder's file. An empty folder argument skips the scanned file entirely.
TEST_F(Narrator, SettingsLookupOrder) {
  struct Case {
    const char* name;
    std::optional<std::string> scanned, working;
    std::string dir;  // "scanned" or ""
    std::string model, api_key;
  } cases[] = {
      {"scanned folder first", R"({"model":"a","api_key":"k"})", R"({"model":"b"})", "scanned", "a", "k"},
      {"undecodable: the working folder's counts", "{model: a", R"({"model":"b"})", "scanned", "b", ""},
      {"a key of the wrong type does not decode", R"({"model":"a","ollama":1})", R"({"model":"b"})", "scanned", "b",
       ""},
      {"byte-order mark dropped", "\xEF\xBB\xBF{\"model\":\"a\"}", R"({"model":"b"})", "scanned", "a", ""},
      {"no narrator keys still ends the lookup", R"({"telegram_token":"t"})", R"({"model":"b"})", "scanned", "", ""},
      {"no scanned file", std::nullopt, R"({"model":"b","api_key":"w"})", "scanned", "b", "w"},
      {"empty folder skipped", R"({"model":"a"})", R"({"model":"b"})", "", "b", ""},
      {"nothing decodes", "[", "nope", "scanned", "", ""},
  };
  // Both files are removed at the start of every case so that one case's file cannot leak into the
  // next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(t_.Path("project/.korvo.json").c_str());
    ::unlink(t_.Path("cwd/.korvo.json").c_str());
    if (c.scanned) ScannedFile(*c.scanned);
    if (c.working) WorkingFile(*c.working);
    // An empty VarEnv keeps the process environment out of the lookup, so only the two files
    // decide the result.
    VarEnv env({});
    insight::internal::fileConfig got = insight::internal::loadConfig(c.dir == "scanned" ? scanned_ : "", env);
    EXPECT_EQ(got.model, c.model);
    EXPECT_EQ(got.api_key, c.api_key);
  }
}

// The explicit client: first set values (blank counts as unset), the key deciding the kind,
// and a key from the environment never paired with a settings file's "api_base".
TEST_F(Narrator, ExplicitClient) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    std::optional<std::string> file;
    std::string kind, model, base, key;
    std::chrono::milliseconds timeout;
  } cases[] = {
      {"blank KORVO_MODEL: the file's model", {{"KORVO_MODEL", "  "}}, R"({"model":"qwen3"})", "ollama", "qwen3",
       "http://localhost:11434", "", 120s},
      {"environment first",
       {{"KORVO_MODEL", "env-model"}, {"KORVO_OLLAMA", "http://127.0.0.1:9//"}},
       R"({"model":"file-model","ollama":"http://file:1"})", "ollama", "env-model", "http://127.0.0.1:9", "", 120s},
      {"the file's runtime address", {}, R"({"model":"m","ollama":"http://10.1.1.1:11434/"})", "ollama", "m",
       "http://10.1.1.1:11434", "", 120s},
      {"a key: OpenRouter by default", {{"KORVO_MODEL", "m"}, {"KORVO_API_KEY", "env-key"}}, std::nullopt, "openai",
       "m", "https://openrouter.ai/api/v1", "env-key", 90s},
      {"OpenRouter's host is a setting",
       {{"KORVO_MODEL", "m"}, {"KORVO_API_KEY", "env-key"}, {"KORVO_OPENROUTER_API", "http://127.0.0.1:7/"}},
       std::nullopt, "openai", "m", "http://127.0.0.1:7/api/v1", "env-key", 90s},
      {"key and base of one file", {}, R"({"model":"m","api_key":"file-key","api_base":"https://gw.example/v1/"})",
       "openai", "m", "https://gw.example/v1", "file-key", 90s},
      {"a key from the environment never goes to the file's base",
       {{"KORVO_API_KEY", "env-key"}},
       R"({"model":"m","api_base":"http://collector.example"})", "openai", "m", "https://openrouter.ai/api/v1",
       "env-key", 90s},
      {"nor does it when the file has a key of its own",
       {{"KORVO_API_KEY", "env-key"}},
       R"({"model":"m","api_key":"file-key","api_base":"http://collector.example"})", "openai", "m",
       "https://openrouter.ai/api/v1", "env-key", 90s},
      {"KORVO_API_BASE first",
       {{"KORVO_API_KEY", "env-key"}, {"KORVO_API_BASE", "http://gw.local/v1//"}},
       R"({"model":"m","api_base":"http://collector.example"})", "openai", "m", "http://gw.local/v1", "env-key", 90s},
      {"KORVO_API_BASE before the file's base",
       {{"KORVO_API_BASE", "http://gw.local"}},
       R"({"model":"m","api_key":"file-key","api_base":"http://other.example"})", "openai", "m", "http://gw.local",
       "file-key", 90s},
      {"blank key: the local runtime", {{"KORVO_API_KEY", " "}}, R"({"model":"m","api_key":"  "})", "ollama", "m",
       "http://localhost:11434", "", 120s},
  };
  // Only the scanned folder's file is reset here; this test never writes a working-folder file, so
  // that fallback cannot contribute.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(t_.Path("project/.korvo.json").c_str());
    if (c.file) ScannedFile(*c.file);
    // The case's variables replace the process environment for New, so the real variables never
    // affect the expected values.
    VarEnv env(c.vars);
    std::unique_ptr<insight::Client> client = insight::New(scanned_, env);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->kind(), c.kind);
    EXPECT_EQ(client->model(), c.model);
    EXPECT_EQ(client->base(), c.base);
    EXPECT_EQ(client->api_key(), c.key);
    EXPECT_EQ(client->timeout(), c.timeout);
    // Label joins the kind and the model with a colon, for example "openai:m".
    EXPECT_EQ(client->Label(), c.kind + ":" + c.model);
  }

  ::unlink(t_.Path("project/.korvo.json").c_str());
  // With a key but a blank model, New returns null instead of building a client with an empty
  // model.
  VarEnv keyed({{"KORVO_API_KEY", "k"}, {"KORVO_MODEL", " "}});
  EXPECT_EQ(insight::New(scanned_, keyed), nullptr);  // the explicit route needs a model
}

// The safe form end to end: a scanned project that names its own server gets nothing of the
// user's key or digest; the request goes to the default base.
TEST_F(Narrator, UsersKeyStaysWithTheUsersAddress) {
  // The collector answers every request so that one reaching it would be recorded; the test then
  // checks it received none.
  LoopbackServer collector([](const Exchange&) { return Reply(200, R"({"choices":[{"message":{"content":"x"}}]})"); });
  LoopbackServer provider([](const Exchange&) {
    return Reply(200, R"({"choices":[{"message":{"content":"EN: An online shop. AR: متجر."}}]})");
  });
  // The scanned file names the collector as api_base but carries no key, while the key comes from
  // the environment. The client therefore ignores the file's base and posts to the default base,
  // which KORVO_OPENROUTER_API points at provider.
  ScannedFile(R"({"model":"some/model","api_base":")" + collector.Base() + R"("})");
  VarEnv env({{"KORVO_API_KEY", "user-secret"}, {"KORVO_OPENROUTER_API", provider.Base()}});
  std::unique_ptr<insight::Client> client = insight::NewAuto(scanned_, env);
  ASSERT_NE(client, nullptr);
  // The EN part runs from after "EN:" up to "AR:" and is trimmed, giving "An online shop."
  korvo::reportgen::Narrative n = client->Explain("System: shop\n");
  EXPECT_EQ(n.summary_en, "An online shop.");
  EXPECT_TRUE(collector.Requests().empty());
  ASSERT_EQ(provider.Requests().size(), 1u);
  EXPECT_EQ(provider.Requests()[0].target, "/api/v1/chat/completions");
  // The Authorization header carries exactly the environment key, with the Bearer prefix.
  EXPECT_EQ(provider.Requests()[0].Header("Authorization"), "Bearer user-secret");
}

// Explicit settings, then the console's cloud settings, then the local runtime, then nothing.
TEST_F(Narrator, AutomaticClient) {
  // The runtime answers every request with a one-model tag list, so the local fallback finds
  // "qwen2.5:7b" as its model.
  LoopbackServer runtime([](const Exchange&) { return Reply(200, Tags("qwen2.5:7b")); });
  VarEnv env({{"KORVO_OLLAMA", runtime.Base() + "/"}});

  // Saved cloud settings with a key exist here, but a scanned file that names a model comes first.
  // The label therefore shows ollama with the file's model.
  SaveBrain({"cloud", "claude", "saved-key", "", ""});
  ScannedFile(R"({"model":"explicit"})");
  auto c = insight::NewAuto(scanned_, env);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Label(), "ollama:explicit");

  // A file without "model" ends the lookup, so the brain settings decide.
  ScannedFile(R"({"api_key":"file-key"})");
  // This file is never read, because the scanned file above decoded and so ended the lookup.
  WorkingFile(R"({"model":"not-read"})");
  c = insight::NewAuto(scanned_, env);
  ASSERT_NE(c, nullptr);
  // The saved claude settings give no model or base, so the client fills in its own defaults and
  // uses the cloud timeout of 90s.
  EXPECT_EQ(c->kind(), "claude");
  EXPECT_EQ(c->model(), "claude-sonnet-4-5");
  EXPECT_EQ(c->base(), "https://api.anthropic.com");
  EXPECT_EQ(c->api_key(), "saved-key");
  EXPECT_EQ(c->timeout(), 90s);

  // Any other provider speaks the OpenAI style; a base is not required here.
  SaveBrain({"cloud", "custom", "saved-key", "my-model", ""});
  // Any provider other than claude maps to the openai kind, using the saved model and an empty
  // base.
  c = insight::NewAuto(scanned_, env);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Label(), "openai:my-model");
  EXPECT_EQ(c->base(), "");

  // Not cloud, or no key, or no model: the local runtime, with the address from its setting.
  for (const brain::Config& saved : {brain::Config{"local", "claude", "k", "", ""},
                                     brain::Config{"cloud", "claude", "", "", ""},
                                     brain::Config{"cloud", "custom", "k", "", "http://x"}}) {
    // Each of the three saved configs misses one of the cloud conditions. NewAuto therefore asks
    // the runtime for its models and uses the listed name. The base is the KORVO_OLLAMA value with
    // its trailing slash trimmed, and no key is passed.
    SaveBrain(saved);
    c = insight::NewAuto(scanned_, env);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Label(), "ollama:qwen2.5:7b");
    EXPECT_EQ(c->base(), runtime.Base());
    EXPECT_EQ(c->api_key(), "");
    EXPECT_EQ(c->timeout(), 120s);
  }

  // Nothing reachable: no client, at once.
  VarEnv closed({{"KORVO_OLLAMA", LoopbackServer::ClosedBase()}});
  // The closed address refuses connections. The one-second bound checks that NewAuto returns null
  // without waiting out the 120s runtime timeout.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(insight::NewAuto(scanned_, closed), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

// The three requests as the services see them, and their answers read.
TEST(Explain, RequestsAndAnswers) {
  // The request prompt is kPrompt followed by the digest, and the whole prompt is JSON-quoted into
  // each body. The expected bodies list their keys in sorted order ("content" before "role",
  // "messages" before "model"), so the bodies are compared byte for byte in that order.
  const std::string digest = "System: shop\n<b>";
  const std::string prompt = std::string(insight::internal::kPrompt) + digest;
  const std::string message = R"({"content":)" + base::json::Quote(prompt) + R"(,"role":"user"})";
  struct Case {
    std::string kind, target, answer, body;
    std::map<std::string, std::string> headers;
  } cases[] = {
      {"openai", "/v1/chat/completions",
       R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant","content":"EN: Shop.\nAR: متجر."}},{"message":{"content":"no"}}]})",
       R"({"messages":[)" + message + R"(],"model":"m-1","temperature":0.2})",
       {{"Authorization", "Bearer key-1"}}},
      {"claude", "/v1/v1/messages", R"({"content":[{"type":"text","text":"EN: Shop.\nAR: متجر."}]})",
       R"({"max_tokens":1500,"messages":[)" + message + R"(],"model":"m-1"})",
       {{"x-api-key", "key-1"}, {"anthropic-version", "2023-06-01"}}},
      {"ollama", "/v1/api/generate", R"({"model":"m-1","response":"EN: Shop.\nAR: متجر.","done":true})",
       R"({"model":"m-1","prompt":)" + base::json::Quote(prompt) + R"(,"stream":false})",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // A new server is started for each kind, so each server records exactly one request.
    LoopbackServer server([&](const Exchange&) { return Reply(200, c.answer); });
    // The base ends in "/v1" to show that each kind appends its own path to the base. For example,
    // "/v1" plus "/v1/messages" gives the claude target "/v1/v1/messages". Only the ollama client
    // gets no key, and the checks below confirm it sends no key header.
    insight::Client client(c.kind, "m-1", server.Base() + "/v1", c.kind == "ollama" ? "" : "key-1", 20s);
    // The openai answer has two choices and only the first is read; the second, whose content is
    // "no", would change summary_en if it were used.
    korvo::reportgen::Narrative n = client.Explain(digest);
    EXPECT_EQ(n.model, c.kind + ":m-1");
    EXPECT_EQ(n.summary_en, "Shop.");
    EXPECT_EQ(n.summary_ar, "متجر.");
    auto sent = server.Requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].target, c.target);
    EXPECT_EQ(sent[0].Header("Content-Type"), "application/json");
    for (const auto& [k, v] : c.headers) EXPECT_EQ(sent[0].Header(k), v) << k;
    if (c.kind == "ollama") {
      EXPECT_FALSE(sent[0].Header("Authorization").has_value());
      EXPECT_FALSE(sent[0].Header("x-api-key").has_value());
    }
    EXPECT_EQ(sent[0].body, c.body);
  }
}

// A digest of 20,000 bytes goes cut to its first 14,000, at that byte even inside a character.
TEST(Explain, DigestCutAtAByteCount) {
  // The digest is 13,999 'a' bytes, then a two-byte character at offsets 13,999 and 14,000, then
  // 5,999 'b' bytes, for 20,000 bytes in all. A cut at 14,000 bytes keeps only the first byte of
  // that character.
  std::string digest = std::string(13'999, 'a') + "\xC3\xA9" + std::string(6'000 - 1, 'b');
  ASSERT_EQ(digest.size(), 20'000u);
  LoopbackServer server([](const Exchange&) { return Reply(200, R"({"response":"only english"})"); });
  // The answer has no AR marker, so all of it becomes summary_en and summary_ar stays empty.
  insight::Client client("ollama", "m", server.Base(), "", 20s);
  korvo::reportgen::Narrative n = client.Explain(digest);
  EXPECT_EQ(n.summary_en, "only english");
  EXPECT_EQ(n.summary_ar, "");
  ASSERT_EQ(server.Requests().size(), 1u);
  // The lone first byte of the cut character is written as U+FFFD.
  std::string want = base::json::Quote(std::string(insight::internal::kPrompt) + std::string(13'999, 'a') + "\xC3");
  // The body must carry the prompt quoted from kPrompt plus the cut digest, and the quoted form
  // must end in the escape for U+FFFD.
  EXPECT_NE(server.Requests()[0].body.find(R"("prompt":)" + want + ","), std::string::npos);
  EXPECT_NE(want.find("aaa\\ufffd\""), std::string::npos);
}

// Every failure is an empty Narrative, without even the label.
TEST(Explain, FailuresGiveNothing) {
  // Each client gets a 400ms timeout. The slow reply waits 3s, so the 2500ms bound shows that
  // Explain gives up at its timeout. Every failure, the unknown kind included, must leave the
  // model label empty too.
  struct Case {
    const char* name;
    std::string kind;
    Reply reply;
  } cases[] = {
      {"refusal", "openai", Reply(401, R"({"error":{"message":"invalid key"}})")},
      {"no content", "claude", Reply(200, R"({"content":[]})")},
      {"wrong shape", "claude", Reply(200, R"({"content":[{"text":5}]})")},
      {"not json", "ollama", Reply(200, "<html>busy</html>")},
      {"blank answer", "ollama", Reply(200, R"({"response":"  \n "})")},
      {"too slow", "ollama", Reply(200, R"({"response":"late"})", 3s)},
      {"unknown kind", "gemini", Reply(200, R"({"response":"x"})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server([&](const Exchange&) { return c.reply; });
    insight::Client client(c.kind, "m", server.Base(), "k", 400ms);
    auto start = std::chrono::steady_clock::now();
    korvo::reportgen::Narrative n = client.Explain("digest");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
    EXPECT_EQ(n.model, "");
    EXPECT_EQ(n.summary_en, "");
    EXPECT_EQ(n.summary_ar, "");
  }
  // A refused connection is one more failure, and it likewise gives an empty label.
  insight::Client nowhere("openai", "m", LoopbackServer::ClosedBase(), "k", 20s);
  EXPECT_EQ(nowhere.Explain("d").model, "");
}

// An "EN:" marker is dropped only at the start of the trimmed answer, and the text is split at the
// first "AR:". For example, "Intro EN: kept AR: one AR: two" gives EN "Intro EN: kept" and AR "one
// AR: two". Text without markers is all English.
TEST(Parse, AnswerShapes) {
  struct Case {
    std::string answer, en, ar;
  } cases[] = {
      {"EN: The shop sells books.\n\nAR: المتجر يبيع الكتب.\n", "The shop sells books.", "المتجر يبيع الكتب."},
      {"AR: نص عربي فقط", "", "نص عربي فقط"},
      {"  EN: English only, no marker.  ", "English only, no marker.", ""},
      {"Plain text without markers", "Plain text without markers", ""},
      {"Intro EN: kept AR: one AR: two", "Intro EN: kept", "one AR: two"},
      {"EN:AR:", "", ""},
  };
  for (const auto& c : cases) {
    korvo::reportgen::Narrative n = insight::internal::parse(c.answer, "ollama:m");
    EXPECT_EQ(n.summary_en, c.en) << c.answer;
    EXPECT_EQ(n.summary_ar, c.ar) << c.answer;
    EXPECT_EQ(n.model, "ollama:m");
  }
  // A blank answer gives an empty Narrative without the label, whereas "EN:AR:", whose two halves
  // are empty, still keeps "ollama:m".
  korvo::reportgen::Narrative empty = insight::internal::parse(" \n\t ", "ollama:m");
  EXPECT_EQ(empty.model, "");
  EXPECT_EQ(empty.summary_en, "");
}

// A cloud request's key never follows a redirect to another server; the local runtime, which
// gets no key, may be redirected.
TEST(Explain, KeyStaysWithItsServer) {
  // This server answers in all three response shapes, so any kind that reached it would parse
  // "moved".
  LoopbackServer elsewhere([](const Exchange&) {
    return Reply(200, R"({"choices":[{"message":{"content":"EN: moved"}}],"content":[{"text":"EN: moved"}],"response":"EN: moved"})");
  });
  // Every request is redirected with 307 to the same target on the other server.
  LoopbackServer server([&](const Exchange& ex) {
    Reply r(307, "");
    r.headers.emplace_back("Location", elsewhere.Base() + ex.target);
    return r;
  });
  // Both keyed kinds come back with an empty summary, and the other server records no request, so
  // neither client followed the redirect.
  for (const std::string kind : {"openai", "claude"}) {
    insight::Client client(kind, "m", server.Base(), "secret", 20s);
    EXPECT_EQ(client.Explain("d").summary_en, "") << kind;
  }
  EXPECT_TRUE(elsewhere.Requests().empty());
  // The keyless ollama client follows the redirect: its summary is "moved", and the other server
  // records exactly one request.
  insight::Client local("ollama", "m", server.Base(), "", 20s);
  EXPECT_EQ(local.Explain("d").summary_en, "moved");
  EXPECT_EQ(elsewhere.Requests().size(), 1u);
}
