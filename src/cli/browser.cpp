/*
 * Turns a target into what a browser opener gets, with web addresses as given and other paths made
 * absolute and cleaned, and starts the opener on it.
 */
#include "base/text.h"
#include "cli/internal/driver.h"

namespace korvo::cli {

std::string absolutePath(const std::string& path, base::Env& env) {
  if (path.starts_with("/")) return base::CleanPath(path);
  auto cwd = env.CurrentDir();
  // Without a current folder, the relative path is handed on unchanged.
  if (!cwd.ok()) return path;
  return base::CleanPath(*cwd + "/" + path);
}

std::string browserTarget(const std::string& target, base::Env& env) {
  if (target.starts_with("http://") || target.starts_with("https://")) return target;
  return absolutePath(target, env);
}

base::Status openInBrowser(const std::string& target, base::Env& env) {
  std::string opener = "xdg-open";
  if (auto v = env.Getenv("KORVO_OPEN"); v && !v->empty()) opener = *v;
  return env.Start({opener, browserTarget(target, env)});
}

}  // namespace korvo::cli
