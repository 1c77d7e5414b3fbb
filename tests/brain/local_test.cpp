// The local runtime client against a stand-in runtime on 127.0.0.1: where it is found, which
// models it picks, what a chat and an embedding request carry, and how a streamed answer is
// read (piece by piece, cut short, over-long, out of time).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "brain/brain.h"
#include "loopback.h"
#include "varenv.h"

namespace base = korvo::base;
namespace brain = korvo::brain;
using korvo::testing::Exchange;
using korvo::testing::LoopbackServer;
using korvo::testing::Piece;
using korvo::testing::Reply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

using korvo::testing::VarEnv;

namespace {

constexpr auto kForever = 30s;

std::string Tags(const std::vector<std::string>& names) {
  std::string out = "{\"models\":[";
  for (size_t i = 0; i < names.size(); ++i) out += (i ? "," : "") + std::string("{\"name\":\"") + names[i] + "\"}";
  return out + "]}";
}

const std::vector<brain::Msg> kQuestion = {{"system", "S"}, {"user", "Q <&>"}};

}  // namespace

TEST(Base, FromTheSettingOrTheLoopbackDefault) {
  struct Case {
    std::optional<std::string> value;
    std::string want;
  } cases[] = {
      {std::nullopt, "http://localhost:11434"},
      {"", "http://localhost:11434"},
      {" \t ", "http://localhost:11434"},
      {"  http://10.0.0.5:11434//  ", "http://10.0.0.5:11434"},
      {"http://127.0.0.1:9/ollama/", "http://127.0.0.1:9/ollama"},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> vars;
    if (c.value) vars["KORVO_OLLAMA"] = *c.value;
    VarEnv env(vars);
    EXPECT_EQ(brain::Base(env), c.want) << c.value.value_or("(unset)");
  }
}

// The preference list wins over the listing order; the comparison lowers the listed name and
// the chosen name keeps its case. The embedder has no fallback.
TEST(Detect, ModelChoice) {
  struct Case {
    std::string body;
    std::optional<std::string> chat, embed;
  } cases[] = {
      {Tags({"llama3:8b", "qwen2.5:7b"}), "qwen2.5:7b", std::nullopt},
      {Tags({"qwen:4b", "qwen3:8b"}), "qwen3:8b", std::nullopt},
      {Tags({"llama3.1:8b", "korvo-mind:latest"}), "korvo-mind:latest", std::nullopt},
      {Tags({"Qwen2.5:7B", "llama3"}), "Qwen2.5:7B", std::nullopt},
      {Tags({"phi3:mini", "mistral:7b", "gemma2:9b"}), "gemma2:9b", std::nullopt},
      {Tags({"starcoder2", "deepseek-coder"}), "starcoder2", std::nullopt},
      {Tags({"nomic-embed-text"}), "nomic-embed-text", "nomic-embed-text"},
      {Tags({"all-minilm:l6", "BGE-M3", "llama3"}), "llama3", "BGE-M3"},
      {Tags({"bge-large", "mxbai-embed-large", "qwen3"}), "qwen3", "mxbai-embed-large"},
      {Tags({}), std::nullopt, std::nullopt},
      {"{}", std::nullopt, std::nullopt},
      {"not json", std::nullopt, std::nullopt},
      {R"({"models":"qwen3"})", std::nullopt, std::nullopt},
      {R"({"models":[{"name":7}]})", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    LoopbackServer server([&](const Exchange&) { return Reply(200, c.body); });
    VarEnv env({{"KORVO_OLLAMA", server.Base() + "/"}});
    std::optional<brain::Brain> chat = brain::Detect(nullptr, env);
    std::optional<brain::Embedder> embed = brain::DetectEmbedder(nullptr, env);
    ASSERT_EQ(chat.has_value(), c.chat.has_value());
    ASSERT_EQ(embed.has_value(), c.embed.has_value());
    if (chat) {
      EXPECT_EQ(chat->Model(), *c.chat);
      EXPECT_EQ(chat->base(), server.Base());
    }
    if (embed) {
      EXPECT_EQ(embed->Model(), *c.embed);
    }
    for (const Exchange& ex : server.Requests()) {
      EXPECT_EQ(ex.method, "GET");
      EXPECT_EQ(ex.target, "/api/tags");
    }
  }
}

// The probe gives up after 1.5 seconds (or at once when nothing listens); a given sender serves
// the probe only, under its own limits.
TEST(Detect, ProbeLimitAndGivenSender) {
  auto slowRuntime = [](const Exchange&) { return Reply(200, Tags({"qwen3"}), 2500ms); };
  {
    LoopbackServer slow(slowRuntime);
    VarEnv env({{"KORVO_OLLAMA", slow.Base()}});
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(brain::Detect(nullptr, env).has_value());
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 1400ms);
    EXPECT_LT(took, 2400ms);
  }
  // The abandoned answer is over (its server stopped) before the next request: the test server's
  // library is not built for the race detector, which would otherwise see its internals race.
  LoopbackServer slow(slowRuntime);
  VarEnv env({{"KORVO_OLLAMA", slow.Base()}});
  base::CurlDoer patient(10s);
  std::optional<brain::Brain> b = brain::Detect(&patient, env);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->Model(), "qwen3");

  VarEnv closed({{"KORVO_OLLAMA", LoopbackServer::ClosedBase()}});
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(brain::Detect(nullptr, closed).has_value());
  EXPECT_FALSE(brain::DetectEmbedder(nullptr, closed).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

// The request as the runtime sees it, and the stream read line by line: blank and undecodable
// lines skipped, pieces handed over in order, a "done" line's own content kept, nothing read
// after it.
TEST(BrainChat, RequestAndStreamReading) {
  LoopbackServer server([](const Exchange&) {
    return Reply::Streamed(200, {
                                    {"{\"message\":{\"role\":\"assistant\",\"content\":\"Hel\"},\"done\":false}\n", 0ms},
                                    {"\n   \r\n", 0ms},
                                    {"not json at all\n", 0ms},
                                    {"{\"message\":{\"content\":7}}\n", 0ms},
                                    {"  {\"message\":{\"content\":\"lo\"}}  \r\n", 0ms},
                                    {"{\"message\":{\"content\":\"\"}}\n", 0ms},
                                    {"{\"message\":{\"content\":\"!\"},\"done\":true}\n", 0ms},
                                    {"{\"message\":{\"content\":\"after\"}}\n", 0ms},
                                });
  });
  brain::Brain b(server.Base(), "qwen2.5:7b");
  std::vector<std::string> pieces;
  brain::Answer a = b.ChatStream(kQuestion, [&](std::string_view p) { pieces.emplace_back(p); });
  ASSERT_TRUE(a.ok()) << a.error->message();
  EXPECT_EQ(a.text, "Hello!");
  EXPECT_THAT(pieces, ElementsAre("Hel", "lo", "!"));

  auto sent = server.Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/api/chat");
  EXPECT_EQ(sent[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].body,
            R"({"keep_alive":"30m","messages":[{"role":"system","content":"S"},{"role":"user","content":"Q \u003c\u0026\u003e"}],)"
            R"("model":"qwen2.5:7b","options":{"num_ctx":8192,"num_predict":700,"temperature":0.2},"stream":true})");

  // Without a chunk function the whole answer still comes back; so does a last line without
  // its line break.
  LoopbackServer unended([](const Exchange&) {
    return Reply::Streamed(200, {{"{\"message\":{\"content\":\"a\"}}\n{\"message\":{\"content\":\"b\"}}", 0ms}});
  });
  a = brain::Brain(unended.Base(), "m").ChatStream(kQuestion, nullptr);
  ASSERT_TRUE(a.ok()) << a.error->message();
  EXPECT_EQ(a.text, "ab");
}

// Each piece reaches the chunk function while the runtime still holds back the next line: the
// stand-in sends a line only after the client has shown it saw the one before.
TEST(BrainChat, PiecesArriveAsTheirLinesDo) {
  LoopbackServer server([](const Exchange&) {
    return Reply::Streamed(200, {{"{\"message\":{\"content\":\"one \"}}\n", 0ms},
                                 {"{\"message\":{\"content\":\"two \"}}\n{\"message\":", kForever},
                                 {"{\"content\":\"three\"},\"done\":true}\n", kForever}});
  });
  brain::Brain b(server.Base(), "m", 20s);
  std::vector<std::string> seen;
  auto start = std::chrono::steady_clock::now();
  brain::Answer a = b.ChatStream(kQuestion, [&](std::string_view p) {
    seen.push_back(std::string(p) + "@" + std::to_string(server.PiecesSent()));
    server.Release();
  });
  ASSERT_TRUE(a.ok()) << a.error->message();
  EXPECT_EQ(a.text, "one two three");
  EXPECT_THAT(seen, ElementsAre("one @1", "two @2", "three@3"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// A stream cut short, a line over 1 MiB and the client's time limit each end the reading with
// an error; the text received before stays.
TEST(BrainChat, FailuresKeepThePartialText) {
  const std::string first = "{\"message\":{\"content\":\"part\"}}\n";
  struct Case {
    const char* name;
    std::vector<Piece> rest;
    bool break_off;
    std::chrono::milliseconds limit;
    const char* error;
  } cases[] = {
      {"cut", {}, true, 20s, "http:"},
      {"long line", {{"{\"message\":{\"content\":\"" + std::string(1 << 20, 'x') + "\"}}\n", 0ms}}, false, 20s,
       "longer than 1048576"},
      {"time limit", {{"{\"message\":{\"content\":\"late\"}}\n", kForever}}, false, 400ms, "Timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server([&](const Exchange&) {
      std::vector<Piece> pieces = {{first, 0ms}};
      pieces.insert(pieces.end(), c.rest.begin(), c.rest.end());
      Reply r = Reply::Streamed(200, pieces);
      r.break_off = c.break_off;
      return r;
    });
    auto start = std::chrono::steady_clock::now();
    brain::Answer a = brain::Brain(server.Base(), "m", c.limit).ChatStream(kQuestion, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(a.text, "part");
    ASSERT_FALSE(a.ok());
    EXPECT_THAT(a.error->message(), HasSubstr(c.error));
    EXPECT_FALSE(a.refused.has_value());
  }

  // A line of exactly 1 MiB is still read.
  const std::string content(1 << 20, 'y');
  const std::string line = "{\"message\":{\"content\":\"" + content.substr(0, (1 << 20) - 26) + "\"}}";
  ASSERT_EQ(line.size(), size_t{1} << 20);
  LoopbackServer big([&](const Exchange&) { return Reply::Streamed(200, {{line + "\n", 0ms}}); });
  brain::Answer a = brain::Brain(big.Base(), "m").ChatStream(kQuestion, nullptr);
  ASSERT_TRUE(a.ok()) << a.error->message();
  EXPECT_EQ(a.text.size(), (size_t{1} << 20) - 26);

  // Nothing listening: the error with no text.
  a = brain::Brain(LoopbackServer::ClosedBase(), "m").ChatStream(kQuestion, nullptr);
  EXPECT_FALSE(a.ok());
  EXPECT_EQ(a.text, "");
}

// The runtime's own error replies are not recognised: an empty answer, no error.
TEST(BrainChat, ErrorReplyIsAnEmptyAnswer) {
  LoopbackServer server([](const Exchange&) { return Reply(404, R"({"error":"model 'x' not found"})"); });
  brain::Answer a = brain::Brain(server.Base(), "x").ChatStream(kQuestion, nullptr);
  EXPECT_TRUE(a.ok());
  EXPECT_EQ(a.text, "");
}

TEST(Embed, RequestAndAnswers) {
  struct Case {
    const char* name;
    std::string body;
    bool ok;
    std::vector<std::vector<float>> want;
  } cases[] = {
      {"two vectors", R"({"model":"m","embeddings":[[0.5,-1,2e-3],[1]]})", true, {{0.5f, -1.0f, 0.002f}, {1.0f}}},
      {"none", R"({"error":"no such model"})", true, {}},
      {"not json", "<html>", false, {}},
      {"wrong shape", R"({"embeddings":[["a"]]})", false, {}},
      {"beyond float", R"({"embeddings":[[1e300]]})", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server([&](const Exchange&) { return Reply(200, c.body); });
    brain::Embedder e(server.Base(), "nomic-embed-text");
    auto got = e.Embed({"alpha", "b\"c"});
    ASSERT_EQ(got.ok(), c.ok) << (got.ok() ? "" : got.error().message());
    if (c.ok) {
      EXPECT_EQ(*got, c.want);
    }
    auto sent = server.Requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "/api/embed");
    EXPECT_EQ(sent[0].Header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].body, R"({"input":["alpha","b\"c"],"keep_alive":"30m","model":"nomic-embed-text"})");
  }

  LoopbackServer slow([](const Exchange&) { return Reply(200, R"({"embeddings":[]})", 5s); });
  auto start = std::chrono::steady_clock::now();
  auto late = brain::Embedder(slow.Base(), "m", 300ms).Embed({"x"});
  EXPECT_FALSE(late.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_FALSE(brain::Embedder(LoopbackServer::ClosedBase(), "m").Embed({"x"}).ok());
}
