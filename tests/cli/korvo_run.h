// Runs the korvo binary for a black-box test: in a chosen folder, with settings added to its
// environment and a text fed to its standard input through a pipe (closed after it, so the
// program then sees the end of input).
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "child_exec.h"
#include "testutil.h"

namespace korvo::testing {

struct KorvoOutcome {
  int status = -1;  // the exit status; -1 when a signal ended it
  std::string out, err;
};

// RunKorvoWith runs the korvo binary in cwd with args. The vulnerability service points at a closed
// loopback port and the memory folder lies inside cwd unless env says otherwise; env entries
// are set after those. input must fit the pipe (a few KiB).
inline KorvoOutcome RunKorvoWith(const std::vector<std::string>& args, const std::string& cwd,
                                 const std::vector<std::pair<std::string, std::string>>& env = {},
                                 const std::string& input = "") {
  TempTree io;
  std::string out_path = io.Path("stdout"), err_path = io.Path("stderr");
  const ChildExec child = KorvoChild(args, cwd, env);
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[1]);
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    int o = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fds[0], 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    child.Exec();
  }
  ::close(fds[0]);
  for (size_t done = 0; done < input.size();) {
    ssize_t n = ::write(fds[1], input.data() + done, input.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fds[1]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  KorvoOutcome r;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.out = ReadAll(out_path);
  r.err = ReadAll(err_path);
  return r;
}

}  // namespace korvo::testing
