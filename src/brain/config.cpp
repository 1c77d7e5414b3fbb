/*
 * Reads, writes and completes the console's cloud model settings. Settings flow from brain.json
 * through a size-capped read and a per-member decode, then through Resolve, which fills gaps from
 * the provider table and the environment, before a Remote is built from them. Saving takes the
 * reverse path through the same five JSON keys and an atomic write.
 */
#include <string_view>
#include <utility>

#include "base/file.h"
#include "base/json.h"
#include "base/json_read.h"
#include "base/text.h"
#include "brain/brain.h"
#include "brain/internal/brain.h"
#include "memory/memory.h"

namespace korvo::brain {

namespace json = base::json;

namespace {

// A settings file larger than this is not one the console wrote.
constexpr size_t kMaxConfigBytes = 1u << 20;

// One row of the provider table: the setting that holds the host, its default, the path the
// base adds to it, and the default model.
struct ProviderDefaults {
  std::string_view provider;
  const char* setting;
  std::string_view host;
  std::string_view path;
  std::string_view model;
};

// Resolve stops at the first row whose provider matches exactly, so provider names must be unique.
// A host read from the environment replaces only the host column; the path column is still
// appended to it.
constexpr ProviderDefaults kProviders[] = {
    {"kimi", "KORVO_MOONSHOT_API", "https://api.moonshot.ai", "/v1", "kimi-latest"},
    {"claude", "KORVO_ANTHROPIC_API", "https://api.anthropic.com", "", "claude-sonnet-4-5"},
    {"openai", "KORVO_OPENAI_API", "https://api.openai.com", "/v1", "gpt-4o-mini"},
    {"deepseek", "KORVO_DEEPSEEK_API", "https://api.deepseek.com", "", "deepseek-chat"},
};

}  // namespace

namespace internal {

std::string encodeConfig(const Config& c) {
  return json::EncodeIndent(json::Object{
      {"mode", c.mode},
      {"provider", c.provider},
      {"api_key", c.api_key},
      {"model", c.model},
      {"base", c.base},
  });
}

// Text that does not parse gives an empty Config. A member that is missing or has another type
// becomes empty through value_or, so one bad member does not discard the rest.
Config decodeConfig(std::string_view text) {
  Config c;
  auto doc = json::Parse(text);
  if (!doc.ok()) return c;
  json::Node root = doc->root();
  c.mode = root.String("mode").value_or("");
  c.provider = root.String("provider").value_or("");
  c.api_key = root.String("api_key").value_or("");
  c.model = root.String("model").value_or("");
  c.base = root.String("base").value_or("");
  return c;
}

}  // namespace internal

std::string ConfigPath() { return base::CleanPath(memory::Dir() + "/brain.json"); }

Config LoadConfig() {
  // A file over 1 MiB fails the read and so gives an empty Config, the same as a missing file.
  base::Result<std::string> text = base::ReadFileMax(ConfigPath(), kMaxConfigBytes);
  if (!text.ok()) return Config{};
  return internal::decodeConfig(*text);
}

base::Status SaveConfig(const Config& c) {
  // The directory is created first so that a first save on a fresh machine can succeed; if that
  // fails, its error is returned before anything is written.
  KORVO_RETURN_IF_ERROR(memory::MakeDir(memory::Dir()));
  return base::WriteFileAtomic(ConfigPath(), internal::encodeConfig(c), 0600);
}

Config Resolve(Config c, base::Env& env) {
  for (const ProviderDefaults& p : kProviders) {
    if (c.provider != p.provider) continue;
    if (c.model.empty()) c.model = std::string(p.model);
    if (c.base.empty()) {
      // The setting is trimmed and a blank value counts as unset, so a variable holding only
      // spaces still gets the table's host. For "kimi" with no setting, the base becomes the table
      // host plus "/v1".
      std::string host(base::TrimSpace(env.Getenv(p.setting).value_or("")));
      if (host.empty()) host = std::string(p.host);
      c.base = base::TrimTrailingSlashes(std::move(host)) + std::string(p.path);
    }
    break;
  }
  // This second trim covers a base saved with trailing slashes, including one for a provider
  // outside the table, which skips the loop.
  c.base = base::TrimTrailingSlashes(std::move(c.base));
  return c;
}

std::optional<Remote> NewRemoteFromSaved(base::Env& env) {
  Config c = Resolve(LoadConfig(), env);
  // The checks run after Resolve, so a known provider may be saved without a model or base, but an
  // unknown one must have both saved.
  if (c.mode != "cloud" || c.api_key.empty() || c.model.empty() || c.base.empty()) return std::nullopt;
  return Remote(std::move(c.provider), std::move(c.base), std::move(c.api_key), std::move(c.model));
}

}  // namespace korvo::brain
