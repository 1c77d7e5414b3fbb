// The executive-summary narrator: a language model writes the report's two summaries, English
// and Arabic, over the evidence digest. Every fact stays the engines'; the model only narrates.
// One blocking request per scan in one of three dialects (OpenAI-style chat completions, the
// Anthropic messages API, the local runtime's generate call). Nothing here reports an error:
// every failure ends as an empty Narrative.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/env.h"
#include "base/http.h"
#include "reportgen/report.h"
#include "scan/scan.h"

namespace korvo::insight {

// The time limits of one narration request.
inline constexpr std::chrono::milliseconds kCloudLimit{90'000};
inline constexpr std::chrono::milliseconds kLocalLimit{120'000};

// Client narrates through one model. kind is "openai", "claude" or "ollama"; api_key is empty
// for "ollama". Lives for one scan.
class Client : public scan::Narrator {
 public:
  // doer null: a libcurl sender. Every request is bounded by timeout.
  Client(std::string kind, std::string model, std::string base, std::string api_key,
         std::chrono::milliseconds timeout, std::shared_ptr<base::Doer> doer = nullptr);

  // Label gives kind, ":" and model.
  std::string Label() const override;
  // Explain sends the fixed prompt with the first 14,000 bytes of digest and splits the answer
  // into the two summaries. Blocks on the network for at most timeout; a failed, refused or
  // unusable answer gives an empty Narrative.
  reportgen::Narrative Explain(const std::string& digest) override;

  const std::string& kind() const { return kind_; }
  const std::string& model() const { return model_; }
  const std::string& base() const { return base_; }
  const std::string& api_key() const { return api_key_; }
  std::chrono::milliseconds timeout() const { return timeout_; }

 private:
  std::string kind_;
  std::string model_;
  std::string base_;
  std::string api_key_;
  std::chrono::milliseconds timeout_;
  std::shared_ptr<base::Doer> doer_;
};

// New gives the client the explicit narrator settings name (KORVO_MODEL, KORVO_API_KEY,
// KORVO_API_BASE, KORVO_OLLAMA from env, and the first .korvo.json that decodes, in dir, then
// in the current folder), or null when they name no model. An "api_base" of a .korvo.json is
// used only with a key from that same file. Reads files; never touches the network.
std::unique_ptr<Client> New(const std::string& dir, base::Env& env = base::Env::Default());

// NewAuto gives New's client, else one from the console's cloud settings (brain.json), else
// one for the local runtime when it answers its probe (at most 1.5 seconds), else null.
// Called once per scan; nothing is cached between calls.
std::unique_ptr<Client> NewAuto(const std::string& dir, base::Env& env = base::Env::Default());

// Factory gives the scan pipeline's narrator factory: NewAuto for the scanned folder.
scan::NarratorFactory Factory();

}  // namespace korvo::insight
