// The notification steps of the commands: the program's notifier from the settings files, the
// sending of one message with its outcome printed, and the notify-test command.
#include <fmt/format.h>

#include <cstdio>
#include <utility>

#include "base/env.h"
#include "base/file.h"
#include "cli/internal/driver.h"
#include "cli/internal/term.h"
#include "memory/memory.h"

namespace korvo::cli {

std::string programDir() {
  base::Result<std::string> exe = base::Env::Default().ExecutablePath();
  if (!exe.ok()) return "";
  size_t slash = exe->rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : exe->substr(0, slash);
}

namespace {

std::vector<std::string> settingsDirs() { return notify::SettingsDirs(programDir(), memory::Dir()); }

// listText writes names as a list is printed: between square brackets, separated by blanks.
std::string listText(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ' ';
    out += names[i];
  }
  return out + "]";
}

// print formats one piece of output with fmt and writes it to standard output (Out).
template <class... Args>
void print(fmt::format_string<Args...> format, Args&&... args) {
  Out(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace

NotifierSetup notifierFromConfig() {
  notify::Config cfg = notify::LoadConfig(settingsDirs());
  NotifierSetup setup;
  setup.channels = notify::Channels(cfg);
  if (!setup.channels.empty()) setup.notifier.emplace(std::move(cfg));
  return setup;
}

void sendNotifications(const std::string& subject, const std::string& body) {
  NotifierSetup setup = notifierFromConfig();
  if (!setup.notifier) return;
  print("→ notifying via {}\n", listText(setup.channels));
  std::fflush(stdout);
  notify::Outcome out = setup.notifier->Send(subject, body);
  if (!out.sent.empty()) print("  delivered: {}\n", listText(out.sent));
  for (const auto& [name, err] : out.failed) print("  {} failed: {}\n", name, err.message());
  std::fflush(stdout);
}

base::Result<int> runNotifyTest(const Invocation&) {
  NotifierSetup setup = notifierFromConfig();
  if (setup.notifier) {
    print("configured channels: {} — sending a test message…\n", listText(setup.channels));
    std::fflush(stdout);
    notify::Outcome out = setup.notifier->Send("korvo ✓ test", "Notification channel works. قناة التنبيهات تعمل.\n— korvo · كورفو");
    if (!out.sent.empty()) print("delivered: {}\n", listText(out.sent));
    for (const auto& [name, err] : out.failed) print("{} failed: {}\n", name, err.message());
    std::fflush(stdout);
    return 0;
  }
  print("no notification channels configured.\n");
  for (const std::string& dir : settingsDirs()) {
    std::string path = notify::SettingsPath(dir);
    if (base::Env::Default().Stat(path, true).ok()) {
      print("  found {} — but it has no channel fields (or invalid JSON)\n", path);
    } else {
      print("  looked for {} — not found\n", path);
    }
  }
  print("add to .korvo.json: telegram_token+telegram_chat, slack_webhook,\n");
  print("discord_webhook, webhook, or smtp_host+smtp_user+smtp_pass+email_to\n");
  std::fflush(stdout);
  return 0;
}

}  // namespace korvo::cli
