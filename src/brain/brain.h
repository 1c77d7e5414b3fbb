// The language-model clients: the local model runtime (finding it, choosing a chat and an
// embedding model, streaming a chat answer, embedding texts) and the cloud providers the
// console's model settings name (brain.json, the provider table, their two streaming
// dialects). Every client sends through a base::Doer under a time limit of its own that covers
// the whole exchange, streamed body included. Keys travel in request headers only: no error
// text here ever repeats a request's headers.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"
#include "base/http.h"
#include "base/result.h"

namespace korvo::brain {

// One chat message; roles "system", "user" and "assistant". Written as {"role", "content"}.
struct Msg {
  std::string role;
  std::string content;

  friend bool operator==(const Msg&, const Msg&) = default;
};

// A provider's refusal: an answer with a status other than 200.
struct ProviderError {
  int status = 0;
  std::string body;  // the first 300 bytes at most of the reply, trimmed of white space

  // Text gives "provider status <status>: <body>".
  std::string Text() const;
};

// What a chat exchange gives: the text received (all of it, or what came before a failure)
// and, when it failed, why. refused is set, together with error, when a provider answered
// with a status other than 200.
struct Answer {
  std::string text;
  std::optional<base::Error> error;
  std::optional<ProviderError> refused;

  bool ok() const { return !error.has_value(); }
};

// Called with each non-empty piece of an answer as soon as the line carrying it has arrived,
// on the caller's thread, in order.
using ChunkFn = std::function<void(std::string_view piece)>;

// A streaming chat model. Implementations are never changed after they are made, so one may
// serve several callers at once.
class Chatter {
 public:
  virtual ~Chatter() = default;
  // ChatStream sends msgs and streams the answer to chunk (which may be empty). A clean end is
  // no error; a cut stream, a line over 1 MiB or the time limit gives the partial text and the
  // error. Blocks on the network for at most the client's time limit.
  virtual Answer ChatStream(const std::vector<Msg>& msgs, const ChunkFn& chunk) const = 0;
  virtual std::string Model() const = 0;
};

// The time limits of the clients, each for a whole exchange.
inline constexpr std::chrono::milliseconds kProbeLimit{1500};
inline constexpr std::chrono::milliseconds kChatLimit{300'000};
inline constexpr std::chrono::milliseconds kEmbedLimit{120'000};

// --- The local runtime -----------------------------------------------------------------------

// The runtime's address when KORVO_OLLAMA does not name one.
inline constexpr std::string_view kDefaultRuntime = "http://localhost:11434";

// Base gives the runtime's address: KORVO_OLLAMA trimmed of white space and of every trailing
// "/", or kDefaultRuntime when that is unset or blank. Reads env only.
std::string Base(base::Env& env = base::Env::Default());

// Brain is a chat client of the local runtime (POST /api/chat, one JSON document per line).
// The runtime's status code is not examined: an error reply gives empty text and no error.
class Brain : public Chatter {
 public:
  // doer null: a libcurl sender. Every request is bounded by limit.
  Brain(std::string base, std::string model, std::chrono::milliseconds limit = kChatLimit,
        std::shared_ptr<base::Doer> doer = nullptr);
  Answer ChatStream(const std::vector<Msg>& msgs, const ChunkFn& chunk) const override;
  std::string Model() const override { return model_; }
  const std::string& base() const { return base_; }

 private:
  std::string base_;
  std::string model_;
  std::chrono::milliseconds limit_;
  std::shared_ptr<base::Doer> doer_;
};

// Embedder is an embedding client of the local runtime (POST /api/embed).
class Embedder {
 public:
  Embedder(std::string base, std::string model, std::chrono::milliseconds limit = kEmbedLimit,
           std::shared_ptr<base::Doer> doer = nullptr);
  // Embed embeds all texts in one request and gives the vectors as the runtime listed them (no
  // check that there is one per text). A transport or decoding failure is the error. Blocks on
  // the network for at most the client's limit.
  base::Result<std::vector<std::vector<float>>> Embed(const std::vector<std::string>& texts) const;
  std::string Model() const { return model_; }
  const std::string& base() const { return base_; }

 private:
  std::string base_;
  std::string model_;
  std::chrono::milliseconds limit_;
  std::shared_ptr<base::Doer> doer_;
};

// Detect asks the runtime at Base(env) for its models (GET /api/tags) and gives a Brain with
// the preferred chat model, or nothing when the runtime does not answer or lists no model.
// probe, when given, sends the probe only (under its own limits); without it the probe has
// 1.5 seconds. The Brain always gets a new sender with the 300-second limit.
std::optional<Brain> Detect(base::Doer* probe = nullptr, base::Env& env = base::Env::Default());

// DetectEmbedder is Detect for an embedding model; nothing when none of the known kinds is
// installed. The Embedder gets a new sender with the 120-second limit.
std::optional<Embedder> DetectEmbedder(base::Doer* probe = nullptr, base::Env& env = base::Env::Default());

// --- Cloud providers and the console's model settings ----------------------------------------

// The content of brain.json in the memory directory.
struct Config {
  std::string mode;      // "cloud" selects the cloud model; anything else the local runtime
  std::string provider;  // "kimi", "claude", "deepseek", "openai", or another OpenAI-style service
  std::string api_key;
  std::string model;  // empty: the provider's default
  std::string base;   // empty: the provider's default

  friend bool operator==(const Config&, const Config&) = default;
};

// ConfigPath gives brain.json's path in the memory directory (KORVO_HOME, else ~/.korvo).
std::string ConfigPath();

// LoadConfig gives the saved settings. A missing, unreadable or undecodable file gives an empty
// Config; a member of the wrong type stays empty while the others are read. Never fails.
Config LoadConfig();

// SaveConfig creates the memory directory when missing (0700) and writes c to brain.json
// (0600, indented, keys in field order) atomically: a reader sees the old file or the new one.
// Gives the directory or write error.
base::Status SaveConfig(const Config& c);

// Resolve fills in the provider's default model and base (the hosts are settings read from
// env: KORVO_MOONSHOT_API, KORVO_ANTHROPIC_API, KORVO_OPENAI_API, KORVO_DEEPSEEK_API) where
// they are empty, then strips every trailing "/" from the base. A provider outside the table
// (compared exactly) gets no defaults.
Config Resolve(Config c, base::Env& env = base::Env::Default());

// Remote is a cloud chat client: the Anthropic messages stream when the provider is exactly
// "claude", the OpenAI-style chat-completions stream for every other provider.
class Remote : public Chatter {
 public:
  Remote(std::string provider, std::string base, std::string key, std::string model,
         std::chrono::milliseconds limit = kChatLimit, std::shared_ptr<base::Doer> doer = nullptr);
  // An answer with a status other than 200 gives empty text and a ProviderError. Redirects are
  // followed within the base's own server only (another would receive the key): a redirect
  // elsewhere is such an answer.
  Answer ChatStream(const std::vector<Msg>& msgs, const ChunkFn& chunk) const override;
  std::string Model() const override { return model_; }
  const std::string& Provider() const { return provider_; }
  const std::string& base() const { return base_; }

 private:
  std::string provider_;
  std::string base_;
  std::string key_;
  std::string model_;
  std::chrono::milliseconds limit_;
  std::shared_ptr<base::Doer> doer_;
};

// NewRemoteFromSaved loads and resolves the saved settings and gives a Remote when the mode is
// exactly "cloud" and the key, model and base are all set; otherwise nothing. Reads brain.json;
// never touches the network.
std::optional<Remote> NewRemoteFromSaved(base::Env& env = base::Env::Default());

}  // namespace korvo::brain
