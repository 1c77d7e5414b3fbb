// ChildExec: a program's arguments and environment made before a fork, so that the forked child
// of a threaded test only opens, duplicates and executes. Such a child may not allocate: another
// thread may have held the allocator's lock at the moment of the fork, and the child would wait
// on it for ever.
#pragma once

#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "paths.h"

namespace korvo::testing {

class ChildExec {
 public:
  // program runs with args after its own name, in this process's environment with settings set
  // over it (a later setting of a key wins).
  ChildExec(std::string program, const std::vector<std::string>& args,
            const std::vector<std::pair<std::string, std::string>>& settings)
      : program_(std::move(program)) {
    args_.push_back(program_);
    args_.insert(args_.end(), args.begin(), args.end());
    for (char** e = environ; *e != nullptr; ++e) env_.push_back(*e);
    for (const auto& [key, value] : settings) {
      std::erase_if(env_, [&](const std::string& e) { return e.rfind(key + "=", 0) == 0; });
      env_.push_back(key + "=" + value);
    }
    for (auto& a : args_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    for (auto& e : env_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
  }
  ChildExec(const ChildExec&) = delete;
  ChildExec& operator=(const ChildExec&) = delete;

  // Exec is the child's last step: the program, or exit status 127.
  [[noreturn]] void Exec() const {
    ::execve(program_.c_str(), argv_.data(), envp_.data());
    ::_exit(127);
  }

 private:
  std::string program_;
  std::vector<std::string> args_, env_;
  std::vector<char*> argv_, envp_;
};

// KorvoChild is the binary (or program) as a black-box test runs it: the vulnerability service
// at a closed loopback port and the memory folder inside cwd, then the extra settings.
inline ChildExec KorvoChild(const std::vector<std::string>& args, const std::string& cwd,
                            const std::vector<std::pair<std::string, std::string>>& extra = {},
                            const std::string& program = KorvoBin()) {
  std::vector<std::pair<std::string, std::string>> settings = {{"KORVO_OSV_API", "http://127.0.0.1:1"},
                                                               {"KORVO_HOME", cwd + "/.korvo-home"}};
  settings.insert(settings.end(), extra.begin(), extra.end());
  return ChildExec(program, args, settings);
}

}  // namespace korvo::testing
