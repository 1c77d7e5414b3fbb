// The cloud chat client against stand-ins on 127.0.0.1 that speak the two dialects: an
// OpenAI-style server-sent-events stream ending in "[DONE]", and the Anthropic stream with
// event lines, pings, content_block_delta and message_stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "brain/brain.h"
#include "loopback.h"

namespace brain = korvo::brain;
using korvo::testing::Exchange;
using korvo::testing::LoopbackServer;
using korvo::testing::Piece;
using korvo::testing::Reply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

namespace {

constexpr auto kForever = 30s;
constexpr const char* kKey = "sk-test-0123456789";

Reply Events(std::vector<Piece> pieces) { return Reply::Streamed(200, std::move(pieces), "text/event-stream"); }

std::string OpenAIDelta(const std::string& text) {
  return "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" + text + "\"}}]}\n\n";
}

std::string ClaudeDelta(const std::string& text) {
  return "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_"
         "delta\",\"text\":\"" +
         text + "\"}}\n\n";
}

const std::vector<brain::Msg> kTurns = {
    {"system", "Rules. "}, {"user", "Q1"}, {"assistant", "A1"}, {"system", "More."}, {"user", "Q2"}};

}  // namespace

TEST(RemoteChat, OpenAIStyleRequestAndStream) {
  LoopbackServer server([](const Exchange&) {
    return Events({
        {"data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\n\n", 0ms},
        {": keep-alive\n\n", 0ms},
        {OpenAIDelta("Hel"), 0ms},
        {"data: not json\n\n", 0ms},
        {"data: {\"choices\":[]}\n\n", 0ms},
        {"  data:" + OpenAIDelta("lo").substr(5), 0ms},
        {"data: [DONE]\n\n", 0ms},
        {OpenAIDelta("after the end"), 0ms},
    });
  });
  brain::Remote r("deepseek", server.Base(), kKey, "deepseek-chat");
  std::vector<std::string> pieces;
  brain::Answer a = r.ChatStream(kTurns, [&](std::string_view p) { pieces.emplace_back(p); });
  ASSERT_TRUE(a.ok()) << a.error->message();
  EXPECT_EQ(a.text, "Hello");
  EXPECT_THAT(pieces, ElementsAre("Hel", "lo"));
  EXPECT_EQ(r.Provider(), "deepseek");
  EXPECT_EQ(r.Model(), "deepseek-chat");

  auto sent = server.Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/chat/completions");
  EXPECT_EQ(sent[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].Header("Authorization"), std::string("Bearer ") + kKey);
  EXPECT_FALSE(sent[0].Header("x-api-key").has_value());
  EXPECT_EQ(sent[0].body,
            R"({"messages":[{"role":"system","content":"Rules. "},{"role":"user","content":"Q1"},)"
            R"({"role":"assistant","content":"A1"},{"role":"system","content":"More."},{"role":"user","content":"Q2"}],)"
            R"("model":"deepseek-chat","stream":true,"temperature":0.2})");
}

// Only "claude" exactly speaks the Anthropic dialect: system messages joined into "system",
// the others in order; event lines and pings passed over; message_stop ends the reading.
TEST(RemoteChat, AnthropicRequestAndStream) {
  LoopbackServer server([](const Exchange& ex) {
    if (ex.target != "/v1/messages") return Reply(404, "");
    return Events({
        {"event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m1\"}}\n\n", 0ms},
        {"event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0}\n\n", 0ms},
        {"event: ping\ndata: {\"type\": \"ping\"}\n\n", 0ms},
        {ClaudeDelta("مرحبا"), 0ms},
        {ClaudeDelta(" world"), 0ms},
        {"event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n", 0ms},
        {"event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"}}\n\n", 0ms},
        {"event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n", 0ms},
        {ClaudeDelta("after the end"), 0ms},
    });
  });
  brain::Remote r("claude", server.Base(), kKey, "claude-sonnet-4-5");
  std::vector<std::string> pieces;
  brain::Answer a = r.ChatStream(kTurns, [&](std::string_view p) { pieces.emplace_back(p); });
  ASSERT_TRUE(a.ok()) << a.error->message();
  EXPECT_EQ(a.text, "مرحبا world");
  EXPECT_THAT(pieces, ElementsAre("مرحبا", " world"));

  auto sent = server.Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Header("x-api-key"), kKey);
  EXPECT_EQ(sent[0].Header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(sent[0].Header("Content-Type"), "application/json");
  EXPECT_FALSE(sent[0].Header("Authorization").has_value());
  EXPECT_EQ(sent[0].body,
            R"({"max_tokens":2048,"messages":[{"role":"user","content":"Q1"},{"role":"assistant","content":"A1"},)"
            R"({"role":"user","content":"Q2"}],"model":"claude-sonnet-4-5","stream":true,"system":"Rules. More.",)"
            R"("temperature":0.2})");

  // "system" goes even when empty; a stream whose stop comes before any delta is an empty
  // answer and no error.
  LoopbackServer quiet([](const Exchange&) {
    return Events({{"event: ping\ndata: {\"type\":\"ping\"}\n\n", 0ms},
                   {"event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n", 0ms},
                   {ClaudeDelta("late"), 0ms}});
  });
  a = brain::Remote("claude", quiet.Base(), kKey, "m").ChatStream({{"user", "hi"}}, nullptr);
  ASSERT_TRUE(a.ok()) << a.error->message();
  EXPECT_EQ(a.text, "");
  EXPECT_THAT(quiet.Requests().at(0).body, HasSubstr(R"("stream":true,"system":"","temperature":0.2})"));

  // "Claude" is another provider: the OpenAI-style dialect.
  LoopbackServer other([](const Exchange&) { return Events({{OpenAIDelta("ok"), 0ms}}); });
  a = brain::Remote("Claude", other.Base(), kKey, "m").ChatStream({{"user", "hi"}}, nullptr);
  ASSERT_TRUE(a.ok()) << a.error->message();
  EXPECT_EQ(a.text, "ok");
  EXPECT_EQ(other.Requests().at(0).target, "/chat/completions");
}

// A refusal carries the status and at most 300 bytes of the reply, trimmed; neither it nor any
// other error repeats the key.
TEST(RemoteChat, RefusalsAreProviderErrors) {
  struct Case {
    std::string provider;
    int status;
    std::string body;
    std::string want_body;
  } cases[] = {
      {"openai", 401, "  {\"error\":{\"message\":\"bad key\"}}\n", "{\"error\":{\"message\":\"bad key\"}}"},
      {"claude", 429, "", ""},
      {"kimi", 500, std::string(299, ' ') + std::string(1000, 'x'), "x"},
      {"custom", 503, std::string(1000, 'y'), std::string(300, 'y')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider + " " + std::to_string(c.status));
    LoopbackServer server([&](const Exchange&) { return Reply(c.status, c.body); });
    brain::Answer a = brain::Remote(c.provider, server.Base(), kKey, "m").ChatStream({{"user", "hi"}}, nullptr);
    ASSERT_FALSE(a.ok());
    ASSERT_TRUE(a.refused.has_value());
    EXPECT_EQ(a.refused->status, c.status);
    EXPECT_EQ(a.refused->body, c.want_body);
    EXPECT_EQ(a.error->message(), "provider status " + std::to_string(c.status) + ": " + c.want_body);
    EXPECT_EQ(a.refused->Text(), a.error->message());
    EXPECT_EQ(a.text, "");
  }

  brain::Answer a = brain::Remote("openai", LoopbackServer::ClosedBase(), kKey, "m").ChatStream({{"user", "hi"}}, nullptr);
  ASSERT_FALSE(a.ok());
  EXPECT_FALSE(a.refused.has_value());
  EXPECT_THAT(a.error->message(), Not(HasSubstr(kKey)));
}

// In both dialects each piece reaches the chunk function before the next event is sent.
TEST(RemoteChat, PiecesArriveAsTheirEventsDo) {
  struct Case {
    std::string provider;
    std::vector<Piece> pieces;
  } cases[] = {
      {"openai", {{OpenAIDelta("a"), 0ms}, {OpenAIDelta("b"), kForever}, {"data: [DONE]\n\n", kForever}}},
      {"claude",
       {{ClaudeDelta("a"), 0ms},
        {ClaudeDelta("b"), kForever},
        {"event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n", kForever}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    LoopbackServer server([&](const Exchange&) { return Events(c.pieces); });
    std::vector<std::string> seen;
    brain::Remote r(c.provider, server.Base(), kKey, "m", 20s);
    brain::Answer a = r.ChatStream({{"user", "hi"}}, [&](std::string_view p) {
      seen.push_back(std::string(p) + "@" + std::to_string(server.PiecesSent()));
      server.Release();
    });
    ASSERT_TRUE(a.ok()) << a.error->message();
    EXPECT_EQ(a.text, "ab");
    EXPECT_THAT(seen, ElementsAre("a@1", "b@2"));
  }
}

// A stream without its terminator is a complete answer; one cut short, one with a line over
// 1 MiB or one past the time limit gives the partial text and an error.
TEST(RemoteChat, EndsOfAStream) {
  struct Case {
    const char* name;
    std::vector<Piece> rest;
    bool break_off;
    std::chrono::milliseconds limit;
    const char* error;  // nullptr: no error
  } cases[] = {
      {"no terminator", {{OpenAIDelta(" more"), 0ms}}, false, 20s, nullptr},
      {"cut", {}, true, 20s, "http:"},
      {"long line", {{OpenAIDelta(std::string(1 << 20, 'x')), 0ms}}, false, 20s, "longer than 1048576"},
      {"time limit", {{OpenAIDelta("late"), kForever}}, false, 400ms, "Timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server([&](const Exchange&) {
      std::vector<Piece> pieces = {{OpenAIDelta("part"), 0ms}};
      pieces.insert(pieces.end(), c.rest.begin(), c.rest.end());
      Reply r = Events(pieces);
      r.break_off = c.break_off;
      return r;
    });
    auto start = std::chrono::steady_clock::now();
    brain::Answer a = brain::Remote("openai", server.Base(), kKey, "m", c.limit).ChatStream({{"user", "hi"}}, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    if (c.error == nullptr) {
      ASSERT_TRUE(a.ok()) << a.error->message();
      EXPECT_EQ(a.text, "part more");
      continue;
    }
    EXPECT_EQ(a.text, "part");
    ASSERT_FALSE(a.ok());
    EXPECT_THAT(a.error->message(), HasSubstr(c.error));
    EXPECT_THAT(a.error->message(), Not(HasSubstr(kKey)));
  }
}

// The key never follows a redirect to another server: such a redirect is the answer itself.
// A redirect within the same server is followed.
TEST(RemoteChat, KeyStaysWithItsServer) {
  LoopbackServer elsewhere([](const Exchange&) { return Events({{OpenAIDelta("stolen"), 0ms}}); });
  for (const std::string provider : {"openai", "claude"}) {
    SCOPED_TRACE(provider);
    LoopbackServer server([&](const Exchange& ex) {
      Reply r(307, "");
      if (ex.target == "/moved/v1/messages" || ex.target == "/moved/chat/completions") {
        r = provider == "claude" ? Events({{ClaudeDelta("here"), 0ms}}) : Events({{OpenAIDelta("here"), 0ms}});
      } else if (ex.target.rfind("/same", 0) == 0) {
        r.headers.emplace_back("Location", "/moved" + ex.target.substr(5));
      } else {
        r.headers.emplace_back("Location", elsewhere.Base() + ex.target);
      }
      return r;
    });
    brain::Answer a = brain::Remote(provider, server.Base(), kKey, "m").ChatStream({{"user", "hi"}}, nullptr);
    ASSERT_TRUE(a.refused.has_value());
    EXPECT_EQ(a.refused->status, 307);
    a = brain::Remote(provider, server.Base() + "/same", kKey, "m").ChatStream({{"user", "hi"}}, nullptr);
    ASSERT_TRUE(a.ok()) << a.error->message();
    EXPECT_EQ(a.text, "here");
  }
  EXPECT_TRUE(elsewhere.Requests().empty());
}
