// Running the korvo binary from the black-box tests: with its output in files (a pipe or a
// file is what most callers see) or on a pseudo-terminal, always under a time limit, the
// vulnerability service pointed at a closed loopback port so nothing leaves the machine.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "child_exec.h"
#include "testutil.h"
#include "paths.h"

namespace korvo::testing {

struct Outcome {
  int status = -1;         // the exit status; -1 when a signal ended it
  bool timed_out = false;  // killed at the time limit
  std::string out, err;    // on a terminal, both are in out (as the terminal shows them)
};

namespace internal {

// StartKorvo is the child's side: the working folder, then the binary.
[[noreturn]] inline void StartKorvo(const ChildExec& korvo, const std::string& cwd) {
  if (::chdir(cwd.c_str()) != 0) ::_exit(127);
  korvo.Exec();
}

// Wait waits for pid up to limit, killing it when the limit runs out.
inline void Wait(pid_t pid, std::chrono::milliseconds limit, Outcome& r) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int st = 0;
  while (::waitpid(pid, &st, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &st, 0);
      r.timed_out = true;
      break;
    }
    ::usleep(2000);
  }
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace internal

// RunKorvo runs the binary (or program) in cwd with args, standard output and error in files.
inline Outcome RunKorvo(const std::vector<std::string>& args, const std::string& cwd,
                        std::chrono::milliseconds limit = std::chrono::seconds(120),
                        const std::string& program = KorvoBin()) {
  TempTree io;
  std::string out_path = io.Path("stdout"), err_path = io.Path("stderr");
  const ChildExec korvo = KorvoChild(args, cwd, {}, program);
  pid_t pid = ::fork();
  if (pid == 0) {
    int o = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::dup2(in, 0);
    internal::StartKorvo(korvo, cwd);
  }
  Outcome r;
  internal::Wait(pid, limit, r);
  r.out = ReadAll(out_path);
  r.err = ReadAll(err_path);
  return r;
}

// RunOnTerminal runs the binary with standard input, output and error on a pseudo-terminal,
// and gives what the terminal received.
inline Outcome RunOnTerminal(const std::vector<std::string>& args, const std::string& cwd,
                             std::chrono::milliseconds limit = std::chrono::seconds(120)) {
  int master = -1;
  const ChildExec korvo = KorvoChild(args, cwd);
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) internal::StartKorvo(korvo, cwd);
  Outcome r;
  if (pid < 0) return r;
  // Read until the child is done with the terminal (EIO once every writer closed it).
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    struct pollfd p = {master, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    r.out.append(buf, static_cast<size_t>(n));
  }
  internal::Wait(pid, std::chrono::milliseconds(100), r);
  ::close(master);
  return r;
}

}  // namespace korvo::testing
