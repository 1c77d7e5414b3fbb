/*
 * Maps the text fields of a JSON settings file onto Config members through one table of keys and
 * member pointers, which decoding, merging and encoding all loop over in the same order.
 * LoadConfig reads the settings file of each directory in turn and fills each field from the first
 * file that gives it a non-empty value. SaveConfig first creates the directory, then writes every
 * field. Channels tells which notification channels have enough settings to be used.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/file.h"
#include "base/json.h"
#include "base/json_read.h"
#include "base/text.h"
#include "notify/notify.h"

namespace korvo::notify {

namespace {

struct Field {
  const char* key;
  std::string Config::*member;
};

// Field order is the file's member order.
constexpr Field kFields[] = {
    {"telegram_token", &Config::telegram_token}, {"telegram_chat", &Config::telegram_chat},
    {"slack_webhook", &Config::slack_webhook},   {"discord_webhook", &Config::discord_webhook},
    {"webhook", &Config::webhook},               {"smtp_host", &Config::smtp_host},
    {"smtp_port", &Config::smtp_port},           {"smtp_user", &Config::smtp_user},
    {"smtp_pass", &Config::smtp_pass},           {"email_to", &Config::email_to},
    {"email_from", &Config::email_from},
};

// A settings file is a dozen short texts; anything far larger is not one.
constexpr size_t kMaxSettingsBytes = 1 << 20;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// MakeDirs creates dir and its missing parents with 0755.
base::Status MakeDirs(const std::string& dir) {
  if (dir.empty() || base::IsDir(dir)) return base::Status::Ok();
  // The search starts at 1 so that a leading slash yields no empty part. For "a/b/c" this makes
  // "a", then "a/b", then "a/b/c" once at is npos, since substr then takes the whole string. Parts
  // that already exist fail with EEXIST and are passed over.
  for (size_t at = dir.find('/', 1);; at = dir.find('/', at + 1)) {
    std::string part = dir.substr(0, at);
    if (!part.empty() && ::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      return base::Error("mkdir " + part + ": " + std::strerror(errno));
    }
    if (at == std::string::npos) break;
  }
  // A plain file at the last part also gives EEXIST, so only this check catches it.
  if (!base::IsDir(dir)) return base::Error("mkdir " + dir + ": not a directory");
  return base::Status::Ok();
}

}  // namespace

// Earlier directories take precedence in LoadConfig: the working directory, then the program's
// directory when known, then memory_dir.
std::vector<std::string> SettingsDirs(const std::string& program_dir, const std::string& memory_dir) {
  std::vector<std::string> dirs{"."};
  if (!program_dir.empty()) dirs.push_back(program_dir);
  dirs.push_back(memory_dir);
  return dirs;
}

std::string SettingsPath(const std::string& dir) { return base::CleanPath(dir + "/" + kSettingsFile); }

base::Result<Config> DecodeConfig(std::string_view text) {
  base::Result<base::json::Document> doc = base::json::Parse(text);
  if (!doc.ok()) return base::Error("settings: malformed JSON");
  base::json::Node root = doc->root();
  if (!root.is_object()) return base::Error("settings: not a JSON object");
  Config cfg;
  for (const Field& f : kFields) {
    base::json::Lookup<std::string> v = root.String(f.key);
    // A key holding a non-text value rejects the whole file; a missing key leaves its member
    // empty.
    if (v.wrong_type()) return base::Error(std::string("settings: ") + f.key + " is not text");
    if (v.found()) cfg.*f.member = std::move(v.value);
  }
  return cfg;
}

Config LoadConfig(const std::vector<std::string>& dirs) {
  Config merged;
  for (const std::string& dir : dirs) {
    if (dir.empty()) continue;
    base::Result<std::string> text = base::ReadFileMax(SettingsPath(dir), kMaxSettingsBytes);
    // Files that are missing, unreadable, over the size limit or not valid settings are skipped
    // without error.
    if (!text.ok()) continue;
    std::string_view content = *text;
    if (base::StartsWith(content, kByteOrderMark)) content.remove_prefix(kByteOrderMark.size());
    base::Result<Config> file = DecodeConfig(content);
    if (!file.ok()) continue;
    for (const Field& f : kFields) {
      // An empty value in an earlier file never blocks a later file's value. With slack_webhook
      // set in "." and both slack_webhook and telegram_token set in memory_dir, slack comes from
      // "." and telegram_token from memory_dir.
      if ((merged.*f.member).empty()) merged.*f.member = (*file).*f.member;
    }
  }
  return merged;
}

std::string EncodeConfig(const Config& cfg) {
  base::json::Object obj;
  // Every field is written, empty ones as "".
  for (const Field& f : kFields) obj.emplace_back(f.key, cfg.*f.member);
  return base::json::EncodeIndent(obj);
}

base::Status SaveConfig(const std::string& dir, const Config& cfg) {
  KORVO_RETURN_IF_ERROR(MakeDirs(dir));
  // The file holds tokens and the SMTP password, hence owner-only access.
  return base::WriteFileAtomic(SettingsPath(dir), EncodeConfig(cfg), 0600);
}

std::vector<std::string> Channels(const Config& cfg) {
  std::vector<std::string> names;
  if (!cfg.telegram_token.empty() && !cfg.telegram_chat.empty()) names.push_back("telegram");
  if (!cfg.slack_webhook.empty()) names.push_back("slack");
  if (!cfg.discord_webhook.empty()) names.push_back("discord");
  if (!cfg.webhook.empty()) names.push_back("webhook");
  if (!cfg.smtp_host.empty() && !cfg.email_to.empty()) names.push_back("email");
  return names;
}

}  // namespace korvo::notify
