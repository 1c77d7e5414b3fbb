// The ask-your-system chat end to end: the console started as a process, a fixture tree scanned
// through /api/scan, questions of every kind answered through /api/chat by a stand-in model
// runtime (chat and embeddings) or a stand-in cloud provider on 127.0.0.1; the model routes and
// their settings file.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/thread_annotations.h"
#include "chat/chat.h"
#include "console.h"
#include "loopback.h"
#include "testutil.h"

using korvo::testing::Console;
using korvo::testing::ConsoleOptions;
using korvo::testing::Exchange;
using korvo::testing::LoopbackServer;
using korvo::testing::Piece;
using korvo::testing::ReadAll;
using korvo::testing::Reply;
using korvo::testing::TempTree;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr char kRLM[] = "\u200F";

// The runtime's stream line of one piece, and its last line.
std::string Line(const std::string& piece) {
  return json{{"message", {{"role", "assistant"}, {"content", piece}}}, {"done", false}}.dump() + "\n";
}
const std::string kEnd = "{\"message\":{\"role\":\"assistant\",\"content\":\"\"},\"done\":true}\n";

Reply Answer(const std::vector<std::string>& pieces) {
  std::vector<Piece> parts;
  for (const std::string& p : pieces) parts.push_back({Line(p), 0ms});
  parts.push_back({kEnd, 0ms});
  return Reply::Streamed(200, parts);
}

// Counts of three word stems: what the stand-in's embedding model "means".
std::vector<double> Meaning(const std::string& text) {
  std::vector<double> v;
  for (const char* stem : {"pay", "order", "save"}) {
    double n = 0;
    for (size_t at = text.find(stem); at != std::string::npos; at = text.find(stem, at + 1)) ++n;
    v.push_back(n);
  }
  v.push_back(0.01);
  return v;
}

// The local runtime: its model list, embeddings of every text, and chat answers taken in turn
// from a queue (a plain answer when it is empty); every chat request is kept.
class Runtime {
 public:
  explicit Runtime(bool embedder = true)
      : server_([this, embedder](const Exchange& ex) {
          if (ex.target == "/api/tags") {
            json models = json::array({{{"name", "qwen3:8b"}}});
            if (embedder) models.push_back({{"name", "nomic-embed-text:latest"}});
            return Reply(200, json{{"models", models}}.dump());
          }
          if (ex.target == "/api/embed") {
            json body = json::parse(ex.body, nullptr, false);
            json out = json::array();
            for (const auto& t : body["input"]) out.push_back(Meaning(t.get<std::string>()));
            return Reply(200, json{{"embeddings", out}}.dump());
          }
          if (ex.target == "/api/chat") {
            korvo::base::MutexLock lock(&mu_);
            chats_.push_back(json::parse(ex.body, nullptr, false));
            if (queue_.empty()) return Answer({"ok"});
            Reply r = queue_.front();
            queue_.pop_front();
            return r;
          }
          return Reply(404, "{}");  // the scan's narrator gets nothing
        }) {}

  std::string Base() const { return server_.Base(); }
  void Next(Reply r) {
    korvo::base::MutexLock lock(&mu_);
    queue_.push_back(std::move(r));
  }
  // LastChat gives the messages of the latest chat request.
  json LastChat() {
    korvo::base::MutexLock lock(&mu_);
    return chats_.empty() ? json() : chats_.back()["messages"];
  }
  size_t Chats() {
    korvo::base::MutexLock lock(&mu_);
    return chats_.size();
  }
  LoopbackServer& server() { return server_; }

 private:
  korvo::base::Mutex mu_;
  std::deque<Reply> queue_ GUARDED_BY(mu_);
  std::vector<json> chats_ GUARDED_BY(mu_);
  LoopbackServer server_;
};

// The events of an answer, in order.
std::vector<json> Events(const std::string& body) {
  std::vector<json> out;
  for (size_t at = 0; (at = body.find("data: ", at)) != std::string::npos;) {
    size_t end = body.find("\n\n", at);
    out.push_back(json::parse(body.substr(at + 6, end - at - 6), nullptr, false));
    at = end;
  }
  return out;
}

std::vector<std::string> Types(const std::vector<json>& events) {
  std::vector<std::string> out;
  for (const json& e : events) out.push_back(e.value("type", "?"));
  return out;
}

std::string Tokens(const std::vector<json>& events) {
  std::string out;
  for (const json& e : events) {
    if (e["type"] == "token") out += e["text"].get<std::string>();
  }
  return out;
}

std::string TokenMessage(const std::string& text) {
  return "data: {\"text\":" + korvo::base::json::Quote(text) + ",\"type\":\"token\"}\n\n";
}
const std::string kDone = "data: {\"type\":\"done\"}\n\n";

struct Asked {
  int status = 0;
  std::string type;
  std::string body;
};

// Ask posts a chat request and reads its answer as it comes; seen, when given, hears the body
// so far after each piece that arrives.
Asked AskRaw(const Console& c, const json& request, const std::function<void(const std::string&)>& seen = nullptr) {
  httplib::Request req;
  req.method = "POST";
  req.path = "/api/chat";
  req.headers = c.Headers();
  req.set_header("Content-Type", "application/json");
  req.body = request.dump();
  Asked a;
  req.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t) {
    a.body.append(data, n);
    if (seen) seen(a.body);
    return true;
  };
  auto r = c.Client().send(req);
  if (r) {
    a.status = r->status;
    a.type = r->get_header_value("Content-Type");
  }
  return a;
}

Asked Ask(const Console& c, const std::string& q, const json& history = json::array()) {
  return AskRaw(c, json{{"q", q}, {"history", history}});
}

// Stream reads a job's event stream to its end.
std::string Stream(const Console& c, int64_t id) {
  std::string body;
  (void)c.Client().Get(("/api/events?id=" + std::to_string(id)).c_str(), c.Cookie(), [&](const char* data, size_t n) {
    body.append(data, n);
    return true;
  });
  return body;
}

json GetJSON(const Console& c, const std::string& path) {
  auto r = c.Get(path);
  return r ? json::parse(r->body, nullptr, false) : json();
}

class Chat : public ::testing::Test {
 protected:
  void SetUp() override {
    t_.Write("shop/app/orders.py",
             "# TODO: split this module\ndef process_order(order):\n    charge_payment(order)\n"
             "    return save_order(order)\n\ndef save_order(order):\n    return order\n");
    t_.Write("shop/app/billing.py", "def charge_payment(order):\n    return order.total\n");
    t_.Write("shop/requirements.txt", "flask==3.0.0\n");
  }
  // Every outside service on a closed loopback port unless the test names a stand-in.
  ConsoleOptions Opts(std::map<std::string, std::string> env = {}) {
    const std::string closed = LoopbackServer::ClosedBase();
    for (const char* service : {"KORVO_OLLAMA", "KORVO_OSV_API", "KORVO_MOONSHOT_API", "KORVO_ANTHROPIC_API",
                                "KORVO_OPENAI_API", "KORVO_DEEPSEEK_API"}) {
      env.emplace(service, closed);
    }
    return ConsoleOptions{home_, work_, {}, env, true};
  }
  // Scan scans the fixture and gives its job's events.
  std::string Scan(const Console& c) {
    auto started = c.PostJSON("/api/scan", json{{"path", t_.Path("shop")}}.dump());
    if (!started || started->status != 200) return "";
    return Stream(c, json::parse(started->body)["id"].get<int64_t>());
  }

  TempTree t_;
  std::string home_ = t_.Path("home");
  std::string work_ = t_.Mkdir("work");
};

}  // namespace

TEST_F(Chat, RefusalsBeforeAnyEvent) {
  Console c(Opts());
  ASSERT_NE(c.port(), 0) << c.err();
  struct Case {
    std::string method, body;
    int status;
    std::string answer;
  } cases[] = {
      {"GET", "", 405, "POST\n"},
      {"PUT", "{}", 405, "POST\n"},
      {"POST", "not json", 400, "{\"error\":\"bad request\"}\n"},
      {"POST", "[1]", 400, "{\"error\":\"bad request\"}\n"},
      {"POST", "{\"q\":7}", 400, "{\"error\":\"bad request\"}\n"},
      {"POST", "{\"q\":\"hi\",\"history\":[{\"role\":1}]}", 400, "{\"error\":\"bad request\"}\n"},
      {"POST", "{\"q\":\"   \\t \"}", 400, "{\"error\":\"bad request\"}\n"},
      {"POST", "{}", 400, "{\"error\":\"bad request\"}\n"},
      // No model within reach: even the answers the program makes itself wait for one.
      {"POST", "{\"q\":\"hi\"}", 424, "{\"error\":\"nobrain\"}\n"},
      {"POST", "{\"q\":\"who are you\",\"history\":null}", 424, "{\"error\":\"nobrain\"}\n"},
      {"POST", "{\"q\":\"هل فحصت نظامي؟\"}", 424, "{\"error\":\"nobrain\"}\n"},
  };
  for (const Case& k : cases) {
    httplib::Request req;
    req.method = k.method;
    req.path = "/api/chat";
    req.headers = c.Headers();
    req.body = k.body;
    if (k.method != "GET") req.set_header("Content-Type", "application/json");
    auto r = c.Client().send(req);
    ASSERT_TRUE(r) << k.body;
    EXPECT_EQ(r->status, k.status) << k.body;
    EXPECT_EQ(r->body, k.answer) << k.body;
  }
  EXPECT_EQ(c.Get("/api/brain")->body, "{\"indexed\":0,\"present\":false,\"scanned\":false,\"target\":\".\"}\n");
  EXPECT_EQ(c.Quit(), 0);
}

TEST_F(Chat, EveryKindOfQuestionAfterAScan) {
  Runtime rt;
  Console c(Opts({{"KORVO_OLLAMA", rt.Base()}}));
  ASSERT_NE(c.port(), 0) << c.err();

  // Before any scan: the fixed status, and a grounded answer from the no-scan instruction.
  Asked a = Ask(c, "هل فحصت نظامي؟");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.type, "text/event-stream");
  EXPECT_EQ(a.body,
            TokenMessage("لم يُفحص أي نظام في هذه الجلسة بعد — افحص من تبويب «فحص جديد» ثم اسألني من أدلته.") + kDone);
  rt.Next(Answer({"Scan", " first."}));
  a = Ask(c, "where is the payment code of my system");
  EXPECT_EQ(a.body, TokenMessage("Scan") + TokenMessage(" first.") +
                        "data: {\"data\":{\"issues\":null,\"ok\":true},\"type\":\"verify\"}\n\n" + kDone);
  EXPECT_THAT(rt.LastChat()[0]["content"].get<std::string>(),
              EndsWith("=== EVIDENCE ===\n" + std::string(korvo::chat::kNoScanEvidence)));

  // The scan builds the call graph and, with the embedding model, the semantic index.
  const std::string job = Scan(c);
  EXPECT_THAT(job, HasSubstr("{\"type\":\"log\",\"text\":\"→ خريطة الاستدعاءات: 3 وحدة، 2 علاقة استدعاء\"}\n\n"
                             "data: {\"type\":\"log\",\"text\":\"→ بناء الفهرس الدلالي المحلي عبر nomic-embed-text:latest / "
                             "building the local semantic index\"}\n\n"
                             "data: {\"type\":\"log\",\"text\":\"  فهرس دلالي جاهز: 3 وحدة كود — «اسأل نظامك» يبحث بالمعنى الآن\"}\n\n"
                             "data: {\"type\":\"done\""));
  const json done = Events(job).back()["data"];
  EXPECT_EQ(c.Get("/api/brain")->body,
            "{\"indexed\":3,\"kind\":\"local\",\"model\":\"qwen3:8b\",\"present\":true,\"scanned\":true,\"target\":\"shop\"}\n");

  EXPECT_EQ(Ask(c, "هل فحصت نظامي؟").body,
            TokenMessage("نعم — فُحص «shop»: " + std::to_string(done["files"].get<int>()) + " ملفًّا، 3 دالة/فئة، والصحة " +
                         std::to_string(done["health"].get<int>()) + "/100 (" + done["grade"].get<std::string>() +
                         "). اسألني عن أي جزء منه.") +
                kDone);

  // Call relations, then the previous answer's sources: that one function.
  EXPECT_EQ(Ask(c, "من يستدعي charge_payment؟").body,
            TokenMessage(std::string(kRLM) + "charge_payment — موضعها " + kRLM + "app/billing.py:1\nيستدعيها:\n"
                         "- process_order (app/orders.py:2)\n") +
                kDone);
  EXPECT_EQ(Ask(c, "ما هي المصادر التي اعتمدت عليها؟").body,
            TokenMessage("اعتمدت في جوابي السابق على:\n- charge_payment — " + std::string(kRLM) + "app/billing.py:1\n") +
                kDone);

  // About the assistant: the fixed answer; a greeting goes to the model without evidence.
  EXPECT_EQ(Ask(c, "who are you").body, TokenMessage(korvo::chat::identityAnswer("who are you")) + kDone);
  const size_t chats = rt.Chats();
  rt.Next(Answer({"أهلًا", "! 你好"}));
  EXPECT_EQ(Ask(c, "مرحبا").body, TokenMessage("أهلًا") + TokenMessage("! ") + kDone);
  EXPECT_EQ(rt.Chats(), chats + 1);
  EXPECT_EQ(rt.LastChat(), (json::array({{{"role", "system"}, {"content", korvo::chat::greetingMessages("")[0].content}},
                                          {{"role", "user"}, {"content", "مرحبا"}}})));

  // A grounded Arabic question: the index finds the payment code by meaning; the answer's
  // Chinese is filtered from what the user sees but not from the check.
  json history = json::array();
  for (int i = 0; i < 12; ++i) history.push_back({{"role", i % 2 ? "assistant" : "user"}, {"content", "h" + std::to_string(i)}});
  history[6]["role"] = "system";
  rt.Next(Answer({"الدفع في ", "charge_payment 中文", " (app/billing.py:1)", " و(app/nowhere.py:9)"}));
  const std::string q = "أين يتم الدفع في هذا النظام بالضبط؟";
  a = Ask(c, q, history);
  std::vector<json> ev = Events(a.body);
  EXPECT_THAT(Types(ev), ElementsAre("sources", "token", "token", "token", "token", "cited", "verify", "done"));
  const json source = {{"name", "charge_payment"}, {"file", "app/billing.py"}, {"line", 1}};
  EXPECT_EQ(a.body.substr(0, a.body.find("\n\n")),
            "data: {\"data\":[{\"name\":\"charge_payment\",\"file\":\"app/billing.py\",\"line\":1}],\"type\":\"sources\"}");
  EXPECT_EQ(Tokens(ev), "الدفع في charge_payment  (app/billing.py:1) و(app/nowhere.py:9)");
  EXPECT_EQ(ev[5]["data"], json::array({source}));
  EXPECT_EQ(ev[6]["data"]["ok"], false);
  ASSERT_EQ(ev[6]["data"]["issues"].size(), 1u);
  EXPECT_THAT(ev[6]["data"]["issues"][0].get<std::string>(), HasSubstr("app/nowhere.py"));
  json sent = rt.LastChat();
  ASSERT_EQ(sent.size(), 9u);  // the system prompt, 7 of the last 8 turns (one is "system"), the question
  EXPECT_THAT(sent[0]["content"].get<std::string>(), HasSubstr("=== EVIDENCE ===\n"));
  EXPECT_THAT(sent[0]["content"].get<std::string>(), HasSubstr("=== FINDINGS"));
  EXPECT_THAT(sent[0]["content"].get<std::string>(), HasSubstr("=== CALL MAP"));
  EXPECT_EQ(sent[1]["content"], "h4");
  EXPECT_EQ(sent[2]["content"], "h5");
  EXPECT_EQ(sent[3]["content"], "h7");
  EXPECT_EQ(sent[7]["content"], "h11");
  EXPECT_EQ(sent[8]["content"],
            "مصادر هذا السؤال (من كود المشروع):\n--- SOURCE charge_payment (app/billing.py:1) ---\n"
            "def charge_payment(order):\n    return order.total\n"
            "علاقاتها: يستدعيها [process_order]\n\nالسؤال: " + q +
            "\n\n(أجب بالعربية فقط — لا تكتب أي حرف بلغة أخرى غير المصطلحات التقنية اللاتينية.)");

  // A follow-up is looked up with the question before it, but sent alone.
  rt.Next(Answer({"الحفظ في الذاكرة."}));
  a = Ask(c, "وكمان الحفظ؟", json::array({{{"role", "user"}, {"content", "من يحفظ save_order؟"}},
                                          {{"role", "assistant"}, {"content", "..."}}}));
  ev = Events(a.body);
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev[0]["type"], "sources");
  EXPECT_THAT(a.body, StartsWith("data: {\"data\":[{\"name\":\"save_order\",\"file\":\"app/orders.py\",\"line\":6}"));
  EXPECT_THAT(rt.LastChat().back()["content"].get<std::string>(), HasSubstr("\nالسؤال: وكمان الحفظ؟\n\n"));
  EXPECT_THAT(Types(ev), ElementsAre("sources", "token", "verify", "done"));  // nothing it examined was named
  // Nothing cited: every source examined is what the answer relied on.
  EXPECT_THAT(Ask(c, "ما هي المصادر التي اعتمدت عليها؟").body, HasSubstr("- save_order — "));

  // An Arabic question answered in Chinese only: the fixed rephrase token, no check.
  rt.Next(Answer({"这是", "中文"}));
  EXPECT_EQ(Ask(c, "اشرح لي بنية هذا النظام رجاء").body, TokenMessage(std::string(korvo::chat::kRephrase)) + kDone);
  // A question in Latin letters is not filtered.
  rt.Next(Answer({"这是 fine"}));
  ev = Events(Ask(c, "explain the system structure please").body);
  EXPECT_EQ(Tokens(ev), "这是 fine");
  EXPECT_EQ(ev.back()["type"], "done");
  EXPECT_EQ(c.Quit(), 0);
}

TEST_F(Chat, TokensFlowWhileTheModelWritesAndACutStreamEndsInError) {
  Runtime rt(false);
  Console c(Opts({{"KORVO_OLLAMA", rt.Base()}}));
  ASSERT_NE(c.port(), 0) << c.err();
  // Without an embedding model the scan builds no index.
  const std::string job = Scan(c);
  EXPECT_THAT(job, HasSubstr("علاقة استدعاء"));
  EXPECT_THAT(job, Not(HasSubstr("الفهرس الدلالي")));
  EXPECT_EQ(GetJSON(c, "/api/brain")["indexed"], 0);

  // The second piece waits until the test has seen the first token arrive.
  rt.Next(Reply::Streamed(200, {{Line("first"), 0ms}, {Line(" second, in billing.py"), 60s}, {kEnd, 0ms}}));
  int sent_when_seen = -1;
  Asked a = AskRaw(c, json{{"q", "explain process_order and charge_payment please"}}, [&](const std::string& body) {
    if (sent_when_seen < 0 && body.find("\"first\"") != std::string::npos) {
      sent_when_seen = rt.server().PiecesSent();
      rt.server().Release();
    }
  });
  EXPECT_EQ(sent_when_seen, 1);
  std::vector<json> ev = Events(a.body);
  EXPECT_THAT(Types(ev), ElementsAre("sources", "token", "token", "cited", "verify", "done"));

  // The runtime's stream breaks off: what came stays, then the error; no check, no "done", and
  // the previous answer's sources stay as they were.
  Reply cut = Reply::Streamed(200, {{Line("partial"), 0ms}});
  cut.break_off = true;
  rt.Next(cut);
  a = Ask(c, "explain save_order in this project please");
  EXPECT_THAT(a.body, EndsWith(TokenMessage("partial") +
                               "data: {\"text\":\"تعذّر الوصول للنموذج المحلي — تأكد أن Ollama يعمل\",\"type\":\"error\"}\n\n"));
  EXPECT_THAT(Types(Events(a.body)), ElementsAre("sources", "token", "error"));
  const std::string previous = Ask(c, "ما هي المصادر التي اعتمدت عليها؟").body;
  EXPECT_THAT(previous, HasSubstr("- charge_payment — "));
  EXPECT_THAT(previous, Not(HasSubstr("save_order")));
  EXPECT_EQ(c.Quit(), 0);
}

TEST_F(Chat, CloudSettingsKeepTheKeyAndAnswerThroughTheProvider) {
  // The provider refuses the key at first, then streams an answer in its own dialect.
  std::atomic<bool> refuse{true};
  LoopbackServer provider([&](const Exchange&) {
    if (refuse) return Reply(401, "  {\"error\":\"invalid api key\"}  ");
    return Reply::Streamed(200,
                           {{"event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"from the cloud\"}}\n\n", 0ms},
                            {"data: {\"type\":\"message_stop\"}\n\n", 0ms}},
                           "text/event-stream");
  });
  Console c(Opts({{"KORVO_OPENAI_API", provider.Base()}, {"KORVO_ANTHROPIC_API", provider.Base()}}));
  ASSERT_NE(c.port(), 0) << c.err();
  const std::string key = "sk-secret-0123456789";
  std::vector<std::string> answers;
  auto post = [&](const json& body) {
    auto r = c.PostJSON("/api/brain-config", body.dump());
    answers.push_back(r ? r->body : "");
    return r ? std::to_string(r->status) + " " + r->body : "none";
  };

  EXPECT_EQ(post({{"mode", "cloud"}, {"provider", "openai"}, {"api_key", "  "}, {"model", ""}, {"base", ""}}),
            "400 {\"error\":\"nokey\"}\n");
  EXPECT_FALSE(fs::exists(home_ + "/brain.json"));
  EXPECT_EQ(post({{"mode", "cloud"}, {"provider", 7}}), "400 {\"error\":\"bad request\"}\n");
  EXPECT_EQ(post({{"mode", "cloud"}, {"provider", "openai"}, {"api_key", " " + key + "\n"}, {"model", ""}, {"base", ""}}),
            "200 {\"mode\":\"cloud\",\"model\":\"gpt-4o-mini\",\"ok\":true,\"provider\":\"openai\"}\n");
  struct stat st {};
  ASSERT_EQ(::stat((home_ + "/brain.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(json::parse(ReadAll(home_ + "/brain.json")),
            (json{{"mode", "cloud"}, {"provider", "openai"}, {"api_key", key}, {"model", ""}, {"base", ""}}));
  auto got = c.Get("/api/brain-config");
  ASSERT_TRUE(got);
  answers.push_back(got->body);
  EXPECT_EQ(got->body, "{\"base\":\"\",\"key_set\":true,\"mode\":\"cloud\",\"model\":\"\",\"provider\":\"openai\"}\n");
  auto status = c.Get("/api/brain");
  answers.push_back(status->body);
  EXPECT_EQ(status->body, "{\"indexed\":0,\"kind\":\"cloud\",\"model\":\"gpt-4o-mini\",\"present\":true,"
                          "\"provider\":\"openai\",\"scanned\":false,\"target\":\".\"}\n");

  // The refusal: the error text names the status; no "done".
  Asked a = Ask(c, "where is the payment code of my system");
  answers.push_back(a.body);
  EXPECT_EQ(a.body, "data: {\"text\":\"المزوّد رفض المفتاح (401) — تحقق من نسخ مفتاح API كاملًا في «⚙ مصدر العقل»\","
                    "\"type\":\"error\"}\n\n");
  ASSERT_EQ(provider.Requests().size(), 1u);
  EXPECT_EQ(provider.Requests()[0].target, "/v1/chat/completions");
  EXPECT_EQ(provider.Requests()[0].Header("Authorization"), "Bearer " + key);

  // Another provider with an empty key keeps the saved one; each resolves its default model.
  for (const auto& [prov, model] : std::vector<std::pair<std::string, std::string>>{
           {"kimi", "kimi-latest"}, {"deepseek", "deepseek-chat"}, {"custom", "my-model"}, {"claude", "claude-sonnet-4-5"}}) {
    EXPECT_EQ(post({{"mode", "cloud"}, {"provider", prov}, {"api_key", ""}, {"model", prov == "custom" ? " my-model " : ""},
                    {"base", prov == "custom" ? "http://127.0.0.1:1/v1/" : ""}}),
              "200 {\"mode\":\"cloud\",\"model\":\"" + model + "\",\"ok\":true,\"provider\":\"" + prov + "\"}\n");
  }
  EXPECT_EQ(json::parse(ReadAll(home_ + "/brain.json"))["api_key"], key);
  refuse = false;
  a = Ask(c, "هل فحصت نظامي؟");  // a fixed answer, with the cloud model in reach
  answers.push_back(a.body);
  EXPECT_THAT(a.body, StartsWith("data: {\"text\":\"لم يُفحص"));
  a = Ask(c, "where is the payment code of my system");
  answers.push_back(a.body);
  EXPECT_EQ(Tokens(Events(a.body)), "from the cloud");
  EXPECT_EQ(Events(a.body).back()["type"], "done");
  ASSERT_EQ(provider.Requests().size(), 2u);
  EXPECT_EQ(provider.Requests()[1].target, "/v1/messages");
  EXPECT_EQ(provider.Requests()[1].Header("x-api-key"), key);

  // Back to the local runtime, which is not there: no model.
  EXPECT_EQ(post({{"mode", "local"}, {"provider", "claude"}, {"api_key", ""}, {"model", ""}, {"base", ""}}),
            "200 {\"mode\":\"local\",\"model\":\"claude-sonnet-4-5\",\"ok\":true,\"provider\":\"claude\"}\n");
  status = c.Get("/api/brain");
  answers.push_back(status->body);
  EXPECT_EQ(json::parse(status->body)["present"], false);
  EXPECT_EQ(Ask(c, "hi").status, 424);
  auto wrong = c.Client().Put("/api/brain-config", c.Headers(), "{}", "application/json");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 405);
  EXPECT_EQ(wrong->body, "GET/POST\n");

  for (const std::string& answer : answers) EXPECT_THAT(answer, Not(HasSubstr(key)));
  EXPECT_THAT(c.out() + c.err(), Not(HasSubstr(key)));
  EXPECT_EQ(c.Quit(), 0);
}
