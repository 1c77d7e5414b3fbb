#include <string>
#include <vector>

#include "base/file.h"
#include "base/json_read.h"
#include "base/text.h"
#include "memory/memory.h"
#include "notify/notify.h"
#include "ui/internal/server.h"

namespace korvo::ui {

namespace json = base::json;

namespace {

struct Field {
  const char* key;
  std::string notify::Config::*member;
  bool secret;  // never sent to the page; an empty value from the form keeps the stored one
};

// The settings file's members in its order.
constexpr Field kFields[] = {
    {"telegram_token", &notify::Config::telegram_token, true},
    {"telegram_chat", &notify::Config::telegram_chat, false},
    {"slack_webhook", &notify::Config::slack_webhook, false},
    {"discord_webhook", &notify::Config::discord_webhook, false},
    {"webhook", &notify::Config::webhook, false},
    {"smtp_host", &notify::Config::smtp_host, false},
    {"smtp_port", &notify::Config::smtp_port, false},
    {"smtp_user", &notify::Config::smtp_user, false},
    {"smtp_pass", &notify::Config::smtp_pass, true},
    {"email_to", &notify::Config::email_to, false},
    {"email_from", &notify::Config::email_from, false},
};

constexpr size_t kMaxSettingsBytes = size_t{1} << 20;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

const Field* FindField(std::string_view key) {
  for (const Field& f : kFields) {
    if (key == f.key) return &f;
  }
  return nullptr;
}

json::Value ToValue(const json::Node& n) {
  switch (n.kind()) {
    case json::Kind::kNull:
      return nullptr;
    case json::Kind::kBool:
      return n.AsBool().value;
    case json::Kind::kNumber:
      if (auto i = n.AsInt(); i.found()) return i.value;
      return n.AsNumber().value;
    case json::Kind::kString:
      return n.AsString().value;
    case json::Kind::kArray: {
      json::Array a;
      for (const json::Node& e : n.Elements()) a.push_back(ToValue(e));
      return a;
    }
    case json::Kind::kObject: {
      json::Object o;
      for (const auto& [k, v] : n.Members()) o.emplace_back(std::string(k), ToValue(v));
      return o;
    }
  }
  return nullptr;
}

// Stored is the memory directory's settings file as it is now: the text of each settings
// member, and every other member as it was (the narrator's keys share the file).
struct Stored {
  notify::Config cfg;
  json::Object others;  // ascending by name
};

Stored ReadStored(const std::string& path) {
  Stored s;
  base::Result<std::string> text = base::ReadFileMax(path, kMaxSettingsBytes);
  if (!text.ok()) return s;
  std::string_view content = *text;
  if (base::StartsWith(content, kByteOrderMark)) content.remove_prefix(kByteOrderMark.size());
  base::Result<json::Document> doc = json::Parse(content);
  if (!doc.ok() || !doc->root().is_object()) return s;
  for (const auto& [key, value] : doc->root().Members()) {
    if (const Field* f = FindField(key)) {
      // A settings member that is not text made the file unreadable; the save mends it.
      s.cfg.*f->member = value.AsString().value_or("");
    } else {
      s.others.emplace_back(std::string(key), ToValue(value));
    }
  }
  return s;
}

}  // namespace

void Server::notifyCfg(const httplib::Request& req, httplib::Response& res) const {
  if (req.method == "GET") {
    const notify::Config cfg = notify::LoadConfig(notify::SettingsDirs(exeDir(), memory_dir_));
    json::Object o;
    for (const Field& f : kFields) o.emplace_back(f.key, f.secret ? std::string() : cfg.*f.member);
    o.emplace_back("telegram_token_set", !cfg.telegram_token.empty());
    o.emplace_back("smtp_pass_set", !cfg.smtp_pass.empty());
    return writeJSON(res, 200, o);
  }
  if (req.method != "POST") return writeText(res, 405, "GET/POST");

  base::Result<json::Document> body = json::Parse(req.body);
  if (!notify::DecodeConfig(req.body).ok() || !body.ok()) {
    return writeJSON(res, 400, json::Object{{"error", "bad request"}});
  }
  const std::string path = notify::SettingsPath(memory_dir_);
  Stored stored = ReadStored(path);
  // The save changes the members it was sent and nothing else; an empty secret keeps its value.
  json::Object file;
  for (const Field& f : kFields) {
    std::string value = stored.cfg.*f.member;
    if (auto sent = body->root().String(f.key); sent.found() && !(f.secret && sent.value.empty())) {
      value = sent.value;
    }
    file.emplace_back(f.key, value);
  }
  for (auto& member : stored.others) file.push_back(std::move(member));

  if (base::Status st = memory::MakeDir(memory_dir_); !st.ok()) {
    return writeJSON(res, 500, json::Object{{"error", st.error().message()}});
  }
  if (base::Status st = base::WriteFileAtomic(path, json::EncodeIndent(file), 0600); !st.ok()) {
    return writeJSON(res, 500, json::Object{{"error", st.error().message()}});
  }
  writeJSON(res, 200, json::Object{{"status", "ok"}});
}

void Server::notifyTest(const httplib::Request& req, httplib::Response& res) const {
  if (req.method != "POST") return writeText(res, 405, "POST");
  const notify::Config cfg = notify::LoadConfig(notify::SettingsDirs(exeDir(), memory_dir_));
  const std::vector<std::string> channels = notify::Channels(cfg);
  auto names = [](const std::vector<std::string>& list) {
    json::Array a;
    for (const std::string& n : list) a.push_back(n);
    return a;
  };
  if (channels.empty()) return writeJSON(res, 200, json::Object{{"channels", json::Array{}}});
  const notify::Outcome out =
      notify::Notifier(cfg).Send("korvo ✓ test", "Notification channel works. قناة التنبيهات تعمل.\n— korvo · كورفو");
  json::Object failed;
  for (const auto& [name, error] : out.failed) failed.emplace_back(name, error.message());
  writeJSON(res, 200,
            json::Object{{"channels", names(channels)},
                         {"failed", std::move(failed)},
                         {"sent", out.sent.empty() ? json::Value(nullptr) : json::Value(names(out.sent))}});
}

}  // namespace korvo::ui
