#pragma once
// Runs a piece of the driver in a forked child, so that its exit status and
// everything it writes to standard output and error can be judged exactly.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "base/exception.h"
#include "support/process.h"

inline ProcessResult run_in_child(const std::function<int()>& body) {
  TempDir dir;
  const std::string out = dir.file("out"), err = dir.file("err");
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // Redirect the descriptors, not the streams, so that stdout and stderr
    // keep the buffering they have in the real process.
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(99);
    // The child ends as the driver's main ends a run.
    try {
      std::exit(body());
    } catch (const ExitStatus& x) {
      if (*x.what()) std::fprintf(stderr, "%s\n", x.what());
      std::fflush(nullptr);
      if (x.status() != 0) std::quick_exit(x.status());
      std::exit(x.status());
    }
  }
  return wait_for_child(pid, out, err);
}
