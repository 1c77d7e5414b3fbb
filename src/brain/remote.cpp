/*
 * Streams a chat answer from a remote model over one of two request shapes: with provider
 * "claude", a messages request to base + "/v1/messages"; with any other provider, a
 * chat-completions request to base + "/chat/completions". ChatStream builds the JSON body, wraps
 * it with internal::postJSON and keyed, and hands it to internal::streamLines. Its line handler
 * takes each "data:" payload, decodes it with anthropicEvent or openAIDelta, and passes any text
 * to take. take both collects the text and forwards each piece to the caller's chunk callback, so
 * the Answer's text is exactly the streamed pieces joined in order.
 */
#include <optional>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "base/json_read.h"
#include "base/text.h"
#include "brain/brain.h"
#include "brain/internal/brain.h"

namespace korvo::brain {

namespace json = base::json;

namespace {

// Sent unchanged as the anthropic-version header of each claude request.
constexpr std::string_view kAnthropicVersion = "2023-06-01";

// With skip_system, system messages are left out because the claude body carries them in its own
// system field; every other message keeps its order.
json::Array messagesArray(const std::vector<Msg>& msgs, bool skip_system) {
  json::Array out;
  for (const Msg& m : msgs) {
    if (skip_system && m.role == "system") continue;
    out.emplace_back(json::Object{{"role", m.role}, {"content", m.content}});
  }
  return out;
}

// payload gives what follows "data:" on a trimmed event line, trimmed; nothing for any other
// line (event names, comments, blank lines).
std::optional<std::string_view> payload(std::string_view raw) {
  std::string_view line = base::TrimSpace(raw);
  if (!base::StartsWith(line, "data:")) return std::nullopt;
  // substr(5) drops the five bytes of "data:", so "data: [DONE]" gives "[DONE]"; trimming first
  // lets indented lines still match.
  return base::TrimSpace(line.substr(5));
}

// openAIDelta gives the first choice's delta content of one event; nothing when the event
// does not decode or has no choices.
std::optional<std::string> openAIDelta(std::string_view data) {
  auto doc = json::Parse(data);
  if (!doc.ok()) return std::nullopt;
  json::Node root = doc->root();
  if (!root.is_object()) return std::nullopt;
  json::Lookup<json::Node> choices = root.Array("choices");
  if (!choices.found()) return std::nullopt;
  std::vector<json::Node> all = choices.value.Elements();
  if (all.empty()) return std::nullopt;
  // Every choice is still type-checked, so one malformed choice anywhere makes the whole event
  // give nothing.
  std::optional<std::string> first;
  for (const json::Node& c : all) {
    std::string content;
    // A null choice counts as empty content rather than as an error.
    if (!c.is_null()) {
      if (!c.is_object()) return std::nullopt;
      json::Lookup<json::Node> delta = c.Object("delta");
      if (delta.wrong_type()) return std::nullopt;
      json::Lookup<std::string> text = delta.value.String("content");
      if (text.wrong_type()) return std::nullopt;
      // A missing delta or content gives empty text, which take later drops.
      content = text.value_or("");
    }
    // Only the first choice is kept: choices [{delta:{content:"a"}},{delta:{content:"b"}}] give
    // "a".
    if (!first) first = std::move(content);
  }
  return first;
}

// One decoded event: its type, and the delta's text when a delta object is present; both stay
// empty when absent.
struct AnthropicEvent {
  std::string type;
  std::string text;
};

std::optional<AnthropicEvent> anthropicEvent(std::string_view data) {
  auto doc = json::Parse(data);
  if (!doc.ok()) return std::nullopt;
  json::Node root = doc->root();
  AnthropicEvent ev;
  // A JSON null event gives an empty type, which ChatStream neither takes text from nor treats as
  // the end.
  if (root.is_null()) return ev;
  if (!root.is_object()) return std::nullopt;
  json::Lookup<std::string> type = root.String("type");
  json::Lookup<json::Node> delta = root.Object("delta");
  // A present field of the wrong type rejects the event; a missing one just stays empty.
  if (type.wrong_type() || delta.wrong_type()) return std::nullopt;
  if (delta.found()) {
    json::Lookup<std::string> dtype = delta.value.String("type");
    json::Lookup<std::string> text = delta.value.String("text");
    // dtype is only type-checked; the text is kept whatever the delta's type is, and ChatStream
    // filters by the event type instead.
    if (dtype.wrong_type() || text.wrong_type()) return std::nullopt;
    ev.text = text.value_or("");
  }
  ev.type = type.value_or("");
  return ev;
}

// keyed prepares a request that carries the key: a redirect elsewhere would take the key's
// header along, so only redirects to the same origin are followed.
base::HttpRequest keyed(base::HttpRequest req) {
  req.redirects = base::Redirects::kSameOrigin;
  return req;
}

}  // namespace

// Without a doer, a CurlDoer built with the same limit is used, so doer_ is never null when
// ChatStream dereferences it.
Remote::Remote(std::string provider, std::string base, std::string key, std::string model,
               std::chrono::milliseconds limit, std::shared_ptr<base::Doer> doer)
    : provider_(std::move(provider)),
      base_(std::move(base)),
      key_(std::move(key)),
      model_(std::move(model)),
      limit_(limit),
      doer_(doer ? std::move(doer) : std::make_shared<base::CurlDoer>(limit)) {}

Answer Remote::ChatStream(const std::vector<Msg>& msgs, const ChunkFn& chunk) const {
  std::string text;
  // Empty pieces are skipped, so chunk never sees an empty string; an empty chunk means only text
  // is kept.
  auto take = [&](std::string piece) {
    if (piece.empty()) return;
    text += piece;
    if (chunk) chunk(piece);
  };
  Answer a;
  // Only the exact value "claude" selects the messages shape; any other provider falls to the
  // chat-completions branch.
  if (provider_ == "claude") {
    std::string system;
    for (const Msg& m : msgs) {
      // All system messages are joined without a separator into the one system field.
      if (m.role == "system") system += m.content;
    }
    json::Value body = json::Object{
        {"max_tokens", 2048},
        {"messages", messagesArray(msgs, true)},
        {"model", model_},
        {"stream", true},
        {"system", std::move(system)},
        {"temperature", 0.2},
    };
    // The key travels in x-api-key here and in a bearer Authorization header in the other branch;
    // keyed applies to both.
    base::HttpRequest req = keyed(internal::postJSON(base_ + "/v1/messages", json::Encode(body), limit_,
                                                     {{"x-api-key", key_}, {"anthropic-version", std::string(kAnthropicVersion)}}));
    // need_ok is true, so a non-200 status becomes a refusal in streamLines instead of being
    // parsed as events.
    a = internal::streamLines(*doer_, req, true, [&](std::string_view raw) {
      std::optional<std::string_view> data = payload(raw);
      if (!data) return true;
      std::optional<AnthropicEvent> ev = anthropicEvent(*data);
      // Events that fail to decode are skipped, not fatal; returning true keeps reading.
      if (!ev) return true;
      if (ev->type == "content_block_delta") take(std::move(ev->text));
      // Returning false at message_stop stops the stream, and streamLines then skips flushing any
      // held partial line.
      return ev->type != "message_stop";
    });
  } else {
    json::Value body = json::Object{
        {"messages", messagesArray(msgs, false)},
        {"model", model_},
        {"stream", true},
        {"temperature", 0.2},
    };
    base::HttpRequest req = keyed(
        internal::postJSON(base_ + "/chat/completions", json::Encode(body), limit_, {{"Authorization", "Bearer " + key_}}));
    a = internal::streamLines(*doer_, req, true, [&](std::string_view raw) {
      std::optional<std::string_view> data = payload(raw);
      if (!data) return true;
      // "[DONE]" ends the stream the same way message_stop does in the claude branch.
      if (*data == "[DONE]") return false;
      if (std::optional<std::string> delta = openAIDelta(*data)) take(std::move(*delta));
      return true;
    });
  }
  // Set after streamLines returns, even on error, so a failed answer still keeps what arrived
  // before the failure.
  a.text = std::move(text);
  return a;
}

}  // namespace korvo::brain
