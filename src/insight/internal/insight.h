// The narrator's pieces that tests reach directly.
#pragma once

#include <string>
#include <string_view>

#include "base/env.h"
#include "reportgen/report.h"

namespace korvo::insight::internal {

// The narrator's keys of a .korvo.json (the file also holds the notification settings).
struct fileConfig {
  std::string model;     // "model"
  std::string api_key;   // "api_key"
  std::string api_base;  // "api_base"
  std::string ollama;    // "ollama"
};

// loadConfig gives the narrator's keys of the first .korvo.json that can be read and decodes
// (a leading byte-order mark dropped): in dir (skipped when empty), then in the current folder.
// A file without any of the keys still ends the lookup. All empty when no file decodes.
fileConfig loadConfig(const std::string& dir, base::Env& env = base::Env::Default());

// parse splits a model's answer at its first "AR:" into the English part (without a leading
// "EN:") and the Arabic part, both trimmed, labelled with label; an empty answer gives an empty
// Narrative.
reportgen::Narrative parse(std::string_view answer, const std::string& label);

// The text in front of the digest in every narration request.
extern const std::string_view kPrompt;

// The most bytes of the digest a request carries.
inline constexpr size_t kMaxDigestBytes = 14'000;

}  // namespace korvo::insight::internal
