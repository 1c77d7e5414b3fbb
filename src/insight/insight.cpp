/*
 * Builds the summary narrator and runs its one request. New and NewAuto pick the settings in a
 * fixed order: environment variables, then a .korvo.json in the scanned folder or the current
 * folder, then the console's saved cloud settings, then a detected local runtime. Explain builds
 * one POST in the dialect the client's kind selects and sends it through the Doer. It pulls the
 * answer text out of that dialect's JSON shape and hands it to internal::parse to split into
 * English and Arabic. A failure gives an empty Narrative or a null client, never an error.
 */
#include "insight/insight.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/file.h"
#include "base/json.h"
#include "base/json_read.h"
#include "base/text.h"
#include "brain/brain.h"
#include "insight/internal/insight.h"

namespace korvo::insight {

namespace json = base::json;

namespace internal {

// Explain appends the digest straight after this text, and parse depends on the EN: and AR:
// prefixes it asks the model for.
const std::string_view kPrompt =
    "You are a principal software architect writing for company leadership. Below is verified evidence extracted "
    "from a codebase (architecture, endpoints, dependencies, developer notes). Write TWO short executive summaries "
    "of what this system is and how its logic works, each 4-6 sentences, concrete, no hype:\n1) First in English, "
    "prefixed exactly with EN:\n2) Then in Arabic, prefixed exactly with AR:\n\n";

}  // namespace internal

namespace {

// loadConfig passes this as the read limit to ReadFileMax; a read that does not succeed moves on
// to the next candidate folder.
constexpr size_t kMaxSettingsBytes = 1u << 20;
// Stripped from the front of a settings file before decoding, so the decoder sees the JSON text
// itself.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// An answer bigger than this is no summary.
constexpr size_t kMaxAnswerBytes = 16u << 20;

constexpr const char* kOpenRouterSetting = "KORVO_OPENROUTER_API";
constexpr std::string_view kOpenRouterHost = "https://openrouter.ai";
constexpr std::string_view kOpenRouterPath = "/api/v1";

// fileConfigOf decodes the narrator's keys; nothing when text does not decode or one of the
// keys is not text.
std::optional<internal::fileConfig> fileConfigOf(std::string_view text) {
  // Text that does not parse gives nothing, so loadConfig tries the next folder.
  auto doc = json::Parse(text);
  if (!doc.ok()) return std::nullopt;
  json::Node root = doc->root();
  internal::fileConfig c;
  // A document that is JSON null counts as decoded with every key empty, which still ends
  // loadConfig's lookup.
  if (root.is_null()) return c;
  if (!root.is_object()) return std::nullopt;
  struct Key {
    const char* name;
    std::string* into;
  } keys[] = {{"model", &c.model}, {"api_key", &c.api_key}, {"api_base", &c.api_base}, {"ollama", &c.ollama}};
  for (const Key& k : keys) {
    json::Lookup<std::string> v = root.String(k.name);
    // A key that is present but not a string, such as "model": 3, rejects the whole file; a
    // missing key leaves its field empty.
    if (v.wrong_type()) return std::nullopt;
    *k.into = v.value_or("");
  }
  return c;
}

// firstSet gives the first candidate that is not blank, untrimmed; empty when all are.
std::string firstSet(std::initializer_list<std::string> candidates) {
  // Blankness is judged on a trimmed view, but the candidate comes back as given, so {"  ", " m "}
  // gives " m ".
  for (const std::string& c : candidates) {
    if (!base::TrimSpace(c).empty()) return c;
  }
  return "";
}

// An unset variable and an empty one look the same to every caller.
std::string getenv(base::Env& env, const char* name) { return env.Getenv(name).value_or(""); }

// Whitespace around the override is trimmed, an unset or blank override falls back to
// kOpenRouterHost, trailing slashes are dropped, and kOpenRouterPath is appended: "host/" becomes
// "host/api/v1".
std::string openRouterBase(base::Env& env) {
  std::string host(base::TrimSpace(getenv(env, kOpenRouterSetting)));
  if (host.empty()) host = std::string(kOpenRouterHost);
  return base::TrimTrailingSlashes(std::move(host)) + std::string(kOpenRouterPath);
}

// firstText gives list[0].<outer>.<inner> (or list[0].<inner> when outer is empty) of the
// member named list of an answer; empty when the answer does not decode in that shape.
std::string firstText(std::string_view body, std::string_view list, std::string_view outer, std::string_view inner) {
  auto doc = json::Parse(body);
  if (!doc.ok()) return "";
  json::Node root = doc->root();
  if (!root.is_object()) return "";
  json::Lookup<json::Node> items = root.Array(list);
  if (!items.found()) return "";
  std::optional<std::string> first;
  // Every element is checked, not only the first, so a malformed later element (not an object, or
  // a member of the wrong type) voids the whole answer.
  for (const json::Node& item : items.value.Elements()) {
    std::string text;
    // A null element adds empty text; when it is the first element, the result is empty.
    if (!item.is_null()) {
      if (!item.is_object()) return "";
      json::Node holder = item;
      if (!outer.empty()) {
        json::Lookup<json::Node> o = item.Object(outer);
        if (o.wrong_type()) return "";
        holder = o.value;
      }
      json::Lookup<std::string> t = holder.String(inner);
      if (t.wrong_type()) return "";
      text = t.value_or("");
    }
    // Only the first element's text is kept; later elements serve only the shape check.
    if (!first) first = std::move(text);
  }
  return first.value_or("");
}

}  // namespace

namespace internal {

fileConfig loadConfig(const std::string& dir, base::Env& env) {
  for (const std::string& candidate : {dir, std::string(".")}) {
    // An empty dir is skipped so that "/.korvo.json" at the file-system root is never read.
    if (candidate.empty()) continue;
    base::Result<std::string> text = base::ReadFileMax(candidate + "/.korvo.json", kMaxSettingsBytes, env);
    if (!text.ok()) continue;
    std::string_view content = *text;
    if (base::StartsWith(content, kByteOrderMark)) content.remove_prefix(kByteOrderMark.size());
    // A file that reads but does not decode falls through to the next candidate; the first file
    // that decodes wins, even if it holds none of the keys.
    if (std::optional<fileConfig> c = fileConfigOf(content)) return *c;
  }
  return fileConfig{};
}

reportgen::Narrative parse(std::string_view answer, const std::string& label) {
  std::string_view text = base::TrimSpace(answer);
  reportgen::Narrative n;
  // The model label is not set either, so callers can treat the whole Narrative as empty.
  if (text.empty()) return n;
  auto withoutEN = [](std::string_view s) {
    if (base::StartsWith(s, "EN:")) s.remove_prefix(3);
    return std::string(base::TrimSpace(s));
  };
  // The first "AR:" anywhere splits the text: "EN: a\nAR: b" gives English "a" and Arabic "b".
  // With no "AR:", all the text is English and summary_ar stays empty.
  size_t ar = text.find("AR:");
  if (ar == std::string_view::npos) {
    n.summary_en = withoutEN(text);
  } else {
    n.summary_en = withoutEN(text.substr(0, ar));
    n.summary_ar = std::string(base::TrimSpace(text.substr(ar + 3)));
  }
  n.model = label;
  return n;
}

}  // namespace internal

// A null doer is replaced by a CurlDoer built with the same timeout.
Client::Client(std::string kind, std::string model, std::string base, std::string api_key,
               std::chrono::milliseconds timeout, std::shared_ptr<base::Doer> doer)
    : kind_(std::move(kind)),
      model_(std::move(model)),
      base_(std::move(base)),
      api_key_(std::move(api_key)),
      timeout_(timeout),
      doer_(doer ? std::move(doer) : std::make_shared<base::CurlDoer>(timeout)) {}

std::string Client::Label() const { return kind_ + ":" + model_; }

reportgen::Narrative Client::Explain(const std::string& digest) {
  std::string prompt(internal::kPrompt);
  // At most kMaxDigestBytes bytes are taken: a 20,000-byte digest sends its first 14,000.
  prompt.append(digest, 0, std::min(digest.size(), internal::kMaxDigestBytes));

  // The openai and claude bodies share this message; ollama sends the prompt as a top-level field
  // instead.
  json::Value message = json::Object{{"content", prompt}, {"role", "user"}};
  base::HttpRequest req;
  req.method = "POST";
  req.headers.emplace_back("Content-Type", "application/json");
  req.total_limit = timeout_;
  req.max_body = kMaxAnswerBytes;
  // These name the path firstText walks in the answer; ollama leaves them empty and reads
  // "response" instead.
  std::string_view list, outer, inner;
  if (kind_ != "ollama") {
    // The key's header would follow a redirect to another server.
    req.redirects = base::Redirects::kSameOrigin;
  }
  if (kind_ == "openai") {
    req.url = base_ + "/chat/completions";
    req.headers.emplace_back("Authorization", "Bearer " + api_key_);
    req.body = json::Encode(json::Object{
        {"messages", json::Array{message}}, {"model", model_}, {"temperature", 0.2}});
    // The answer text is read from choices[0].message.content.
    list = "choices", outer = "message", inner = "content";
  } else if (kind_ == "claude") {
    req.url = base_ + "/v1/messages";
    req.headers.emplace_back("x-api-key", api_key_);
    req.headers.emplace_back("anthropic-version", "2023-06-01");
    req.body = json::Encode(json::Object{{"max_tokens", 1500}, {"messages", json::Array{message}}, {"model", model_}});
    // With outer empty, the text is read from content[0].text.
    list = "content", inner = "text";
  } else if (kind_ == "ollama") {
    req.url = base_ + "/api/generate";
    req.body = json::Encode(json::Object{{"model", model_}, {"prompt", prompt}, {"stream", false}});
  } else {
    // An unknown kind sends nothing and gives an empty Narrative.
    return internal::parse("", Label());
  }

  base::Result<base::HttpResponse> resp = doer_->Do(req);
  // A body cut at kMaxAnswerBytes counts as a failure; it is not parsed in part.
  if (!resp.ok() || resp->truncated) return reportgen::Narrative{};
  std::string answer;
  if (kind_ == "ollama") {
    auto doc = json::Parse(resp->body);
    if (doc.ok()) answer = doc->root().String("response").value_or("");
  } else {
    answer = firstText(resp->body, list, outer, inner);
  }
  return internal::parse(answer, Label());
}

std::unique_ptr<Client> New(const std::string& dir, base::Env& env) {
  internal::fileConfig file = internal::loadConfig(dir, env);
  // A model from the environment wins over the file's; when both are blank there is no client,
  // even if a key is set.
  std::string model = firstSet({getenv(env, "KORVO_MODEL"), file.model});
  if (model.empty()) return nullptr;

  const std::string env_key = getenv(env, "KORVO_API_KEY");
  const bool key_from_env = !base::TrimSpace(env_key).empty();
  // The file's key is used only when the environment key is blank, and key_from_env then keeps the
  // file's api_base out of the lookup below.
  std::string key = key_from_env ? env_key : firstSet({file.api_key});
  if (!key.empty()) {
    // A key from the environment is the user's own: it never goes to an address a scanned
    // project's settings file names.
    std::string base = firstSet({getenv(env, "KORVO_API_BASE"), key_from_env ? std::string() : file.api_base,
                                 openRouterBase(env)});
    return std::make_unique<Client>("openai", std::move(model), base::TrimTrailingSlashes(std::move(base)),
                                    std::move(key), kCloudLimit);
  }
  // Without any key the client targets the local runtime: KORVO_OLLAMA, then the file's "ollama",
  // then brain::kDefaultRuntime.
  std::string base = firstSet({getenv(env, "KORVO_OLLAMA"), file.ollama, std::string(brain::kDefaultRuntime)});
  return std::make_unique<Client>("ollama", std::move(model), base::TrimTrailingSlashes(std::move(base)), "",
                                  kLocalLimit);
}

std::unique_ptr<Client> NewAuto(const std::string& dir, base::Env& env) {
  if (std::unique_ptr<Client> c = New(dir, env)) return c;
  brain::Config saved = brain::Resolve(brain::LoadConfig(), env);
  // Saved settings count only in cloud mode and only when both key and model are non-empty.
  if (saved.mode == "cloud" && !saved.api_key.empty() && !saved.model.empty()) {
    // Any provider other than "claude" uses the openai dialect.
    std::string kind = saved.provider == "claude" ? "claude" : "openai";
    return std::make_unique<Client>(std::move(kind), std::move(saved.model), std::move(saved.base),
                                    std::move(saved.api_key), kCloudLimit);
  }
  if (std::optional<brain::Brain> local = brain::Detect(nullptr, env)) {
    return std::make_unique<Client>("ollama", local->Model(), local->base(), "", kLocalLimit);
  }
  return nullptr;
}

scan::NarratorFactory Factory() {
  // The lambda captures nothing, so each call repeats the whole lookup with the default Env.
  return [](const std::string& dir) -> std::unique_ptr<scan::Narrator> { return NewAuto(dir); };
}

}  // namespace korvo::insight
