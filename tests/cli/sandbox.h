// A scratch world for black-box runs of the korvo binary: the program file linked into a
// scratch folder of its own (so the settings beside the program are the test's), a working
// folder, a memory directory (KORVO_HOME) and a home folder, and an environment made from
// nothing but what the test sets, so the user's real settings are never read.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testutil.h"
#include "paths.h"

namespace korvo::testing {

struct RunResult {
  int status = -1;  // the exit status; -1 when a signal ended it
  std::string out, err;
};

class Sandbox {
 public:
  Sandbox() {
    std::filesystem::create_directories(Bin());
    // The two programs, as they are installed: korvo hands the console to korvo-console.
    for (const char* name : {"korvo", "korvo-console"}) {
      const std::filesystem::path from = std::filesystem::path(KorvoBin()).parent_path() / name;
      std::error_code ec;
      std::filesystem::create_hard_link(from, Bin() + "/" + name, ec);
      if (ec) std::filesystem::copy_file(from, Bin() + "/" + name);
    }
    tree_.Mkdir("work");
    tree_.Mkdir("user");
    env_["PATH"] = "/usr/bin:/bin";
    env_["HOME"] = tree_.Path("user");
    env_["KORVO_HOME"] = Home();
    // Nothing leaves the machine: the outside services point at a closed loopback port.
    env_["KORVO_OSV_API"] = "http://127.0.0.1:1";
    env_["KORVO_TELEGRAM_API"] = "http://127.0.0.1:1";
    env_["KORVO_OLLAMA"] = "http://127.0.0.1:1";
    // Sanitizer builds run the child under the same sanitizer settings.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* v = std::getenv(name)) env_[name] = v;
    }
  }

  // The folders: the program's, the working folder, the memory directory.
  std::string Bin() const { return tree_.Path("bin"); }
  std::string Program() const { return tree_.Path("bin/korvo"); }
  std::string Work(const std::string& rel = "") const { return tree_.Path(rel.empty() ? "work" : "work/" + rel); }
  std::string Home(const std::string& rel = "") const { return tree_.Path(rel.empty() ? "home" : "home/" + rel); }

  // Write creates a file under the sandbox root (e.g. "work/shop/app.py"); gives its path.
  std::string Write(const std::string& rel, const std::string& data = "") const { return tree_.Write(rel, data); }
  std::string Read(const std::string& rel) const { return ReadAll(tree_.Path(rel)); }
  std::string Path(const std::string& rel) const { return tree_.Path(rel); }

  void SetEnv(const std::string& name, const std::string& value) { env_[name] = value; }

  // Run runs the program with args in the working folder, standard input empty.
  RunResult Run(const std::vector<std::string>& args) const {
    TempTree io;
    const std::string out_path = io.Path("stdout"), err_path = io.Path("stderr"), cwd = Work();
    // Everything the child needs is made before the fork: it only calls what is safe there.
    std::vector<std::string> argv_s{Program()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<std::string> env_s;
    for (const auto& [k, v] : env_) env_s.push_back(k + "=" + v);
    std::vector<char*> argv, envp;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string program = Program();

    pid_t pid = ::fork();
    if (pid == 0) {
      int o = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int in = ::open("/dev/null", O_RDONLY);
      if (o < 0 || e < 0 || in < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
      ::dup2(o, 1);
      ::dup2(e, 2);
      ::dup2(in, 0);
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    RunResult r;
    if (pid < 0) return r;
    int st = 0;
    ::waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = ReadAll(out_path);
    r.err = ReadAll(err_path);
    return r;
  }

 private:
  TempTree tree_;
  std::map<std::string, std::string> env_;
};

}  // namespace korvo::testing
