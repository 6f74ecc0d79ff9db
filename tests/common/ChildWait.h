// Waiting for a program a test started while this program's own events
// run (a window of the test may have to answer it meanwhile).
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>

#include <chrono>

#include "SanitizerOptions.h"

namespace velmo::test {

// The program's exit status (128 + the signal that ended it), or -1, after
// killing it, when it did not end within the hang bound of `seconds`.
inline int WaitChild(pid_t pid, double seconds) {
  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > HangBound(seconds)) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    QCoreApplication::processEvents();
    ::usleep(10000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace velmo::test
