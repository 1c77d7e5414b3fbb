// An environment for tests whose variables are exactly the ones given: nothing of the real
// environment shows through. Everything else is the real platform.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "base/env.h"

namespace korvo::testing {

class VarEnv : public base::EnvWrapper {
 public:
  explicit VarEnv(std::map<std::string, std::string> vars) : EnvWrapper(base::Env::Default()), vars_(std::move(vars)) {}
  std::optional<std::string> Getenv(const std::string& name) override {
    auto it = vars_.find(name);
    if (it == vars_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, std::string> vars_;
};

}  // namespace korvo::testing
