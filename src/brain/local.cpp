/*
 * Talks to the local model runtime: it lists its models, picks chat and embedding models by
 * substring preference, streams chat answers and fetches embeddings. Detect and DetectEmbedder
 * share one path: Base gives the address, listModels probes it, modelNames decodes the list, then
 * a preference table chooses a name and a client is built. Brain posts one chat request and passes
 * each streamed line through chatLine, gathering the text and forwarding pieces. Embedder posts
 * all texts at once and decodes the reply with vectors. Both clients fall back to a libcurl sender
 * bounded by their time limit when no sender is given.
 */
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "base/env.h"
#include "base/http.h"
#include "base/json.h"
#include "base/json_read.h"
#include "base/text.h"
#include "brain/brain.h"
#include "brain/internal/brain.h"

namespace korvo::brain {

namespace json = base::json;

namespace {

// Chat models in the order they are preferred: the Arabic-capable and instruction-following
// families first.
constexpr std::array<std::string_view, 12> kChatPreference = {
    "korvo-mind", "command-r7b-arabic", "qwen3",     "qwen2.5", "qwen", "llama3",
    "gemma3",     "gemma2",             "command-r", "mistral", "phi4", "phi3",
};

// Entries match as substrings of lower-cased names, so a fragment like "bge-" acts as a family
// prefix. Because it follows "bge-m3", that model wins over other bge models.
constexpr std::array<std::string_view, 7> kEmbedPreference = {
    "nomic-embed", "mxbai-embed", "bge-m3", "bge-", "snowflake-arctic-embed", "all-minilm", "granite-embedding",
};

// A model list bigger than this is no runtime's answer.
constexpr size_t kMaxTagsBody = 16u << 20;

// A given doer is used as it is, with its own limits; limit applies only to the fallback sender.
std::shared_ptr<base::Doer> orCurl(std::shared_ptr<base::Doer> doer, std::chrono::milliseconds limit) {
  if (doer) return doer;
  return std::make_shared<base::CurlDoer>(limit);
}

// modelNames gives the names the runtime lists, in its order, or nothing when the answer does
// not decode as a model list.
std::optional<std::vector<std::string>> modelNames(std::string_view body) {
  auto doc = json::Parse(body);
  if (!doc.ok()) return std::nullopt;
  json::Node root = doc->root();
  // A JSON null body counts as an empty list, while any other non-object is not a model list. A
  // null entry keeps its place as an empty name, so the order still matches the runtime's.
  if (root.is_null()) return std::vector<std::string>{};
  if (!root.is_object()) return std::nullopt;
  json::Lookup<json::Node> models = root.Array("models");
  if (models.wrong_type()) return std::nullopt;
  std::vector<std::string> names;
  for (const json::Node& m : models.value.Elements()) {
    if (m.is_null()) {
      names.emplace_back();
      continue;
    }
    if (!m.is_object()) return std::nullopt;
    json::Lookup<std::string> name = m.String("name");
    if (name.wrong_type()) return std::nullopt;
    names.push_back(name.value_or(""));
  }
  return names;
}

// listModels probes the runtime at base; nothing when it does not answer or its answer does not
// decode. The status code is not examined.
std::optional<std::vector<std::string>> listModels(const std::string& base, base::Doer* probe, base::Env& env) {
  base::HttpRequest req;
  req.url = base + "/api/tags";
  req.max_body = kMaxTagsBody;
  std::optional<base::CurlDoer> own;
  if (probe == nullptr) {
    // Most machines run no model: a refused connection is learnt without the HTTP library.
    if (base::NothingListens(req.url, env)) return std::nullopt;
    // own lives until the function returns, so the pointer taken from emplace stays valid through
    // the Do call below.
    probe = &own.emplace(kProbeLimit);
  }
  base::Result<base::HttpResponse> resp = probe->Do(req);
  // A body cut at max_body is treated as no answer instead of being decoded in part.
  if (!resp.ok() || resp->truncated) return std::nullopt;
  return modelNames(resp->body);
}

// Preference order wins over list order because the outer loop walks the preferences. With names
// "llama3:8b" and "qwen2.5:7b", the result is "qwen2.5:7b" although llama3 is listed first. Names
// are lowered once up front, and the original spelling is returned.
template <size_t N>
std::string firstHolding(const std::array<std::string_view, N>& preference, const std::vector<std::string>& names) {
  std::vector<std::string> lowered;
  lowered.reserve(names.size());
  for (const auto& n : names) lowered.push_back(base::ToLower(n));
  for (std::string_view want : preference) {
    for (size_t i = 0; i < names.size(); ++i) {
      if (base::Contains(lowered[i], want)) return names[i];
    }
  }
  return "";
}

json::Value messagesValue(const std::vector<Msg>& msgs) {
  json::Array out;
  out.reserve(msgs.size());
  for (const Msg& m : msgs) out.emplace_back(json::Object{{"role", m.role}, {"content", m.content}});
  return out;
}

struct ChatLine {
  std::string content;
  bool done = false;
};

// chatLine decodes one line of the runtime's chat stream; nothing when it does not decode.
std::optional<ChatLine> chatLine(std::string_view line) {
  auto doc = json::Parse(line);
  if (!doc.ok()) return std::nullopt;
  json::Node root = doc->root();
  ChatLine out;
  // A null line gives an empty, unfinished piece, so reading goes on.
  if (root.is_null()) return out;
  if (!root.is_object()) return std::nullopt;
  json::Lookup<json::Node> message = root.Object("message");
  if (message.wrong_type()) return std::nullopt;
  // A line without a message member is still accepted so that its done flag can end the stream.
  if (message.found()) {
    json::Lookup<std::string> content = message.value.String("content");
    if (content.wrong_type()) return std::nullopt;
    out.content = content.value_or("");
  }
  json::Lookup<bool> done = root.Bool("done");
  if (done.wrong_type()) return std::nullopt;
  out.done = done.value_or(false);
  return out;
}

// vectors decodes the runtime's embedding answer.
base::Result<std::vector<std::vector<float>>> vectors(std::string_view body) {
  // Every shape failure gives this same kInvalid error, while a parse failure keeps the parser's
  // own error, wrapped with "embed".
  const base::Error bad(base::ErrorKind::kInvalid, "embed: the answer is not a list of vectors");
  auto doc = json::Parse(body);
  if (!doc.ok()) return base::Error::Wrap("embed", doc.error());
  json::Node root = doc->root();
  std::vector<std::vector<float>> out;
  if (root.is_null()) return out;
  if (!root.is_object()) return bad;
  json::Lookup<json::Node> list = root.Array("embeddings");
  if (list.wrong_type()) return bad;
  for (const json::Node& v : list.value.Elements()) {
    // A null entry is accepted and still adds a vector at its place, so positions stay aligned
    // with the listed entries.
    if (!v.is_null() && !v.is_array()) return bad;
    std::vector<float>& vec = out.emplace_back();
    for (const json::Node& x : v.Elements()) {
      json::Lookup<double> d = x.AsNumber();
      if (d.wrong_type()) return bad;
      // Numbers beyond float's range are refused instead of being turned into infinity by the
      // cast; 1e39, for example, fails here.
      if (std::fabs(d.value) > std::numeric_limits<float>::max()) return bad;
      vec.push_back(static_cast<float>(d.value_or(0)));
    }
  }
  return out;
}

}  // namespace

namespace internal {

// Unlike chooseEmbedder, this never gives empty for a non-empty list: it falls back to the
// runtime's first name, so any installed model can serve chat.
std::string chooseChat(const std::vector<std::string>& names) {
  if (names.empty()) return "";
  std::string pick = firstHolding(kChatPreference, names);
  return pick.empty() ? names.front() : pick;
}

std::string chooseEmbedder(const std::vector<std::string>& names) { return firstHolding(kEmbedPreference, names); }

}  // namespace internal

std::string Base(base::Env& env) {
  // A value with surrounding spaces and trailing slashes loses both, and a blank value counts as
  // unset.
  std::string v(base::TrimSpace(env.Getenv("KORVO_OLLAMA").value_or("")));
  if (v.empty()) return std::string(kDefaultRuntime);
  return base::TrimTrailingSlashes(std::move(v));
}

Brain::Brain(std::string base, std::string model, std::chrono::milliseconds limit, std::shared_ptr<base::Doer> doer)
    : base_(std::move(base)), model_(std::move(model)), limit_(limit), doer_(orCurl(std::move(doer), limit)) {}

Answer Brain::ChatStream(const std::vector<Msg>& msgs, const ChunkFn& chunk) const {
  json::Value body = json::Object{
      {"keep_alive", "30m"},
      {"messages", messagesValue(msgs)},
      {"model", model_},
      {"options", json::Object{{"num_ctx", 8192}, {"num_predict", 700}, {"temperature", 0.2}}},
      {"stream", true},
  };
  std::string text;
  // Lines that do not decode are skipped instead of ending the stream, and returning the negated
  // done flag stops reading at the runtime's final line. The text is gathered here because
  // streamLines leaves it to the handler.
  Answer a = internal::streamLines(*doer_, internal::postJSON(base_ + "/api/chat", json::Encode(body), limit_), false,
                                   [&](std::string_view raw) {
                                     std::string_view line = base::TrimSpace(raw);
                                     if (line.empty()) return true;
                                     std::optional<ChatLine> l = chatLine(line);
                                     if (!l) return true;
                                     if (!l->content.empty()) {
                                       text += l->content;
                                       if (chunk) chunk(l->content);
                                     }
                                     return !l->done;
                                   });
  // The gathered text is stored in the answer, so partial text is kept alongside any error
  // streamLines reported.
  a.text = std::move(text);
  return a;
}

Embedder::Embedder(std::string base, std::string model, std::chrono::milliseconds limit,
                   std::shared_ptr<base::Doer> doer)
    : base_(std::move(base)), model_(std::move(model)), limit_(limit), doer_(orCurl(std::move(doer), limit)) {}

base::Result<std::vector<std::vector<float>>> Embedder::Embed(const std::vector<std::string>& texts) const {
  // All texts go in one request. The reply's status is not checked, so whatever body comes back is
  // decoded by vectors.
  json::Array input(texts.begin(), texts.end());
  json::Value body = json::Object{{"input", std::move(input)}, {"keep_alive", "30m"}, {"model", model_}};
  KORVO_ASSIGN_OR_RETURN(base::HttpResponse resp,
                         doer_->Do(internal::postJSON(base_ + "/api/embed", json::Encode(body), limit_)));
  return vectors(resp.body);
}

std::optional<Brain> Detect(base::Doer* probe, base::Env& env) {
  std::string base = Base(env);
  std::optional<std::vector<std::string>> names = listModels(base, probe, env);
  // An empty list gives nothing here, since chooseChat would have no name to pick.
  if (!names || names->empty()) return std::nullopt;
  return Brain(std::move(base), internal::chooseChat(*names));
}

std::optional<Embedder> DetectEmbedder(base::Doer* probe, base::Env& env) {
  std::string base = Base(env);
  std::optional<std::vector<std::string>> names = listModels(base, probe, env);
  // Unlike Detect, an empty list is not refused at this point: chooseEmbedder then gives empty and
  // the check below returns nothing.
  if (!names) return std::nullopt;
  std::string pick = internal::chooseEmbedder(*names);
  if (pick.empty()) return std::nullopt;
  return Embedder(std::move(base), std::move(pick));
}

}  // namespace korvo::brain
