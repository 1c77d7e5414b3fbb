// The console's chat and model routes: which model answers (getBrain), what the page is told of
// it, the model settings, and the chat's event stream.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_read.h"
#include "base/text.h"
#include "brain/brain.h"
#include "chat/chat.h"
#include "index/index.h"
#include "ui/internal/server.h"

namespace korvo::ui {

namespace json = base::json;

namespace {

// A detected local model (or its absence) is trusted this long.
constexpr std::chrono::seconds kBrainFresh{30};

// The body of POST /api/chat.
struct ChatReq {
  std::string q;
  std::vector<brain::Msg> history;
};

// DecodeChatReq reads one JSON object (or null): "q" a text, "history" a list of objects with
// "role" and "content" texts (or null). A member of the wrong type makes it fail; unknown
// members are ignored.
base::Result<ChatReq> DecodeChatReq(std::string_view body) {
  const base::Error bad(base::ErrorKind::kInvalid, "not a chat request");
  KORVO_ASSIGN_OR_RETURN(json::Document doc, json::Parse(body));
  const json::Node root = doc.root();
  ChatReq r;
  if (root.is_null()) return r;
  if (!root.is_object()) return bad;
  json::Lookup<std::string> q = root.String("q");
  json::Lookup<json::Node> history = root.Array("history");
  if (q.wrong_type() || history.wrong_type()) return bad;
  r.q = q.value_or("");
  for (const json::Node& m : history.value.Elements()) {
    if (m.is_null()) {
      r.history.emplace_back();
      continue;
    }
    if (!m.is_object()) return bad;
    json::Lookup<std::string> role = m.String("role");
    json::Lookup<std::string> content = m.String("content");
    if (role.wrong_type() || content.wrong_type()) return bad;
    r.history.push_back(brain::Msg{role.value_or(""), content.value_or("")});
  }
  return r;
}

// The model settings a POST of /api/brain-config sends; every member a text.
base::Result<brain::Config> DecodeBrainConfig(std::string_view body) {
  const base::Error bad(base::ErrorKind::kInvalid, "not model settings");
  KORVO_ASSIGN_OR_RETURN(json::Document doc, json::Parse(body));
  const json::Node root = doc.root();
  brain::Config c;
  if (root.is_null()) return c;
  if (!root.is_object()) return bad;
  std::pair<const char*, std::string brain::Config::*> fields[] = {
      {"mode", &brain::Config::mode},   {"provider", &brain::Config::provider}, {"api_key", &brain::Config::api_key},
      {"model", &brain::Config::model}, {"base", &brain::Config::base},
  };
  for (const auto& [key, member] : fields) {
    json::Lookup<std::string> v = root.String(key);
    if (v.wrong_type()) return bad;
    c.*member = v.value_or("");
  }
  return c;
}

json::Value SourcesJSON(const std::vector<chat::Source>& sources) {
  json::Array out;
  for (const chat::Source& s : sources) {
    out.push_back(json::Object{{"name", s.name}, {"file", s.file}, {"line", s.line}});
  }
  return out;
}

// A chat event's stream message; its members in ascending key order.
std::string Message(const json::Object& event) { return "data: " + json::Encode(event) + "\n\n"; }
std::string TextEvent(std::string_view type, std::string_view text) {
  return Message(json::Object{{"text", std::string(text)}, {"type", std::string(type)}});
}
std::string DataEvent(std::string_view type, json::Value data) {
  return Message(json::Object{{"data", std::move(data)}, {"type", std::string(type)}});
}
std::string Done() { return Message(json::Object{{"type", "done"}}); }

bool Blank(std::string_view s) { return base::TrimSpace(s).empty(); }

chat::ModelFailure FailureOf(const brain::Chatter& model, const brain::Answer& a) {
  chat::ModelFailure f;
  f.remote = dynamic_cast<const brain::Remote*>(&model) != nullptr;
  if (a.refused) {
    f.status = a.refused->status;
    f.body = a.refused->body;
  }
  return f;
}

}  // namespace

std::shared_ptr<const brain::Chatter> Server::getBrain() {
  if (std::optional<brain::Remote> remote = brain::NewRemoteFromSaved()) {
    return std::make_shared<const brain::Remote>(std::move(*remote));
  }
  base::MutexLock lock(&brain_mu_);
  const Clock::time_point now = probe_.now ? probe_.now() : Clock::now();
  if (!brain_at_ || now - *brain_at_ >= kBrainFresh) {
    std::optional<brain::Brain> found = probe_.detect ? probe_.detect() : brain::Detect();
    brain_ref_ = found ? std::make_shared<const brain::Brain>(std::move(*found)) : nullptr;
    brain_at_ = now;
  }
  return brain_ref_;
}

void Server::brainStatus(const httplib::Request&, httplib::Response& res) {
  // The model first, then the last scan: getBrain never runs under last_mu_.
  const std::shared_ptr<const brain::Chatter> model = getBrain();
  bool scanned = false;
  std::string target;
  size_t indexed = 0;
  {
    base::MutexLock lock(&last_mu_);
    scanned = last_.rep != nullptr;
    target = base::BaseName(last_.dir);
    indexed = last_.idx ? last_.idx->entries.size() : 0;
  }
  const auto* remote = dynamic_cast<const brain::Remote*>(model.get());
  json::Object o{{"indexed", indexed}};
  if (model) {
    o.emplace_back("kind", remote ? "cloud" : "local");
    o.emplace_back("model", model->Model());
  }
  o.emplace_back("present", model != nullptr);
  if (remote) o.emplace_back("provider", remote->Provider());
  o.emplace_back("scanned", scanned);
  o.emplace_back("target", target);
  writeJSON(res, 200, o);
}

void Server::brainConfig(const httplib::Request& req, httplib::Response& res) const {
  if (req.method == "GET") {
    const brain::Config c = brain::LoadConfig();
    // The key never leaves the file; the page learns only whether there is one.
    return writeJSON(res, 200,
                     json::Object{{"base", c.base},
                                  {"key_set", !c.api_key.empty()},
                                  {"mode", c.mode},
                                  {"model", c.model},
                                  {"provider", c.provider}});
  }
  if (req.method != "POST") return writeText(res, 405, "GET/POST");
  base::Result<brain::Config> sent = DecodeBrainConfig(req.body);
  if (!sent.ok()) return writeJSON(res, 400, json::Object{{"error", "bad request"}});
  brain::Config c = std::move(*sent);
  c.api_key = std::string(base::TrimSpace(c.api_key));
  c.model = std::string(base::TrimSpace(c.model));
  c.base = std::string(base::TrimSpace(c.base));
  if (c.api_key.empty()) c.api_key = brain::LoadConfig().api_key;
  if (c.mode == "cloud" && c.api_key.empty()) return writeJSON(res, 400, json::Object{{"error", "nokey"}});
  if (!brain::SaveConfig(c).ok()) return writeJSON(res, 500, json::Object{{"error", "save"}});
  const brain::Config resolved = brain::Resolve(c);
  writeJSON(res, 200,
            json::Object{{"mode", c.mode}, {"model", resolved.model}, {"ok", true}, {"provider", c.provider}});
}

Server::ChatContext Server::chatContext() {
  base::MutexLock lock(&last_mu_);
  ChatContext ctx{last_.rep, last_.dir, last_.idx, last_.graph, {}};
  if (!last_.rep) {
    ctx.evidence = chat::baseEvidence(nullptr, nullptr);
    return ctx;
  }
  if (last_.base.empty()) {
    chat::Evidence e = chat::baseEvidence(last_.rep.get(), last_.graph.get());
    last_.base = std::move(e.text);
    last_.fid = e.fids;
  }
  ctx.evidence = chat::Evidence{last_.base, last_.fid};
  return ctx;
}

void Server::chat(const httplib::Request& req, httplib::Response& res) {
  if (req.method != "POST") return writeText(res, 405, "POST");
  base::Result<ChatReq> r = DecodeChatReq(req.body);
  if (!r.ok() || Blank(r->q)) return writeJSON(res, 400, json::Object{{"error", "bad request"}});
  // Even the fixed answers need a model within reach: the page gives its own advice without.
  std::shared_ptr<const brain::Chatter> model = getBrain();
  if (!model) return writeJSON(res, 424, json::Object{{"error", "nobrain"}});
  auto q = std::make_shared<ChatReq>(std::move(*r));
  q->q = std::string(base::TrimSpace(q->q));
  res.status = 200;
  res.set_header("Cache-Control", "no-cache");
  res.set_chunked_content_provider("text/event-stream", [this, q, model](size_t, httplib::DataSink& sink) {
    // Each event goes out as soon as it is made; once the client has gone nothing more is
    // written, and the answer runs to its end so the chat's state stays whole.
    bool gone = false;
    answer(q->q, q->history, *model, [&](const std::string& event) {
      if (gone) return;
      if (!sink.is_writable() || !sink.write(event.data(), event.size())) gone = true;
    });
    if (gone) return false;
    sink.done();
    return true;
  });
}

void Server::answer(const std::string& question, const std::vector<brain::Msg>& history, const brain::Chatter& model,
                    const std::function<void(const std::string& event)>& emit) {
  const bool arabic = chat::hasArabic(question);
  // Pieces for the user: filtered of foreign scripts for an Arabic question, empty ones dropped.
  auto shown = [&](std::string_view piece) {
    return arabic ? chat::stripCJK(piece) : std::string(piece);
  };

  switch (chat::classify(question)) {
    case chat::Kind::kGreeting: {
      brain::Answer a = model.ChatStream(chat::greetingMessages(question), [&](std::string_view piece) {
        std::string p = shown(piece);
        if (!p.empty()) emit(TextEvent("token", p));
      });
      if (!a.ok()) return emit(TextEvent("error", chat::chatErrText(FailureOf(model, a))));
      return emit(Done());
    }
    case chat::Kind::kPreviousSources: {
      std::vector<chat::Source> cited;
      {
        base::MutexLock lock(&last_mu_);
        cited = last_.cited;
      }
      emit(TextEvent("token", chat::previousSourcesAnswer(cited)));
      return emit(Done());
    }
    case chat::Kind::kScanStatus: {
      std::shared_ptr<const reportgen::Report> rep;
      std::string dir;
      {
        base::MutexLock lock(&last_mu_);
        rep = last_.rep;
        dir = last_.dir;
      }
      emit(TextEvent("token", chat::scanStatusAnswer(rep.get(), dir)));
      return emit(Done());
    }
    case chat::Kind::kCallRelations: {
      std::shared_ptr<const callgraph::Graph> graph;
      {
        base::MutexLock lock(&last_mu_);
        graph = last_.graph;
      }
      chat::Relations rel = chat::callRelationsAnswer(graph.get(), question);
      emit(TextEvent("token", rel.text));
      if (rel.subject) {
        base::MutexLock lock(&last_mu_);
        last_.cited = {*rel.subject};
      }
      return emit(Done());
    }
    case chat::Kind::kAssistant:
      emit(TextEvent("token", chat::identityAnswer(question)));
      return emit(Done());
    case chat::Kind::kGrounded:
      break;
  }

  const ChatContext ctx = chatContext();
  const chat::Retrieved got =
      chat::retrieve(chat::retrievalText(question, history), ctx.rep.get(), ctx.dir, ctx.idx.get(), ctx.graph.get());
  if (!got.sources.empty()) emit(DataEvent("sources", SourcesJSON(got.sources)));

  bool said = false;
  brain::Answer a = model.ChatStream(chat::groundedMessages(question, ctx.evidence.text, got.text, history),
                                     [&](std::string_view piece) {
                                       std::string p = shown(piece);
                                       if (p.empty()) return;
                                       if (!Blank(p)) said = true;
                                       emit(TextEvent("token", p));
                                     });
  if (!a.ok()) return emit(TextEvent("error", chat::chatErrText(FailureOf(model, a))));
  if (!said) {
    emit(TextEvent("token", chat::kRephrase));
    return emit(Done());
  }

  // The check reads the answer as the model wrote it, before any filtering.
  const std::vector<chat::Source> cited = chat::citedSources(a.text, got.sources);
  if (!cited.empty()) emit(DataEvent("cited", SourcesJSON(cited)));
  {
    base::MutexLock lock(&last_mu_);
    last_.cited = cited.empty() ? got.sources : cited;
  }
  // Checked against the evidence this answer was given (and its report), even when a scan has
  // replaced it meanwhile.
  const std::vector<std::string> issues =
      chat::verifyAnswer(a.text, ctx.evidence.text + "\n" + got.text, ctx.evidence.fids, ctx.rep.get());
  json::Value list = nullptr;
  if (!issues.empty()) list = json::Array(issues.begin(), issues.end());
  emit(DataEvent("verify", json::Object{{"issues", std::move(list)}, {"ok", issues.empty()}}));
  emit(Done());
}

}  // namespace korvo::ui
