#include "base/subprocess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstring>

#include "base/failure_cleanup.h"

extern char** environ;

namespace {

// Owns the file actions of one spawn.
class SpawnActions {
 public:
  SpawnActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;

  // 0 or the errno of the failed registration.
  int open(int fd, const std::string& path, int flags) {
    if (!ok_) return ENOMEM;
    if (path.empty()) return 0;
    return posix_spawn_file_actions_addopen(&actions_, fd, path.c_str(), flags, 0644);
  }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

// Owns the attributes of one spawn: the program starts with no signal
// blocked, whatever the starting thread blocks (the driver's threads leave
// the stop signals to a thread of their own), so that a stop reaches it.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    sigset_t none;
    sigemptyset(&none);
    ok_ = posix_spawnattr_init(&attr_) == 0;
    if (ok_)
      ok_ = posix_spawnattr_setsigmask(&attr_, &none) == 0 &&
            posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK) == 0;
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  bool ok() const { return ok_; }
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
  bool ok_ = false;
};

}  // namespace

std::string ProgramExit::describe() const {
  if (startError != 0) return std::string("cannot start: ") + std::strerror(startError);
  if (signal != 0) return "killed by signal " + std::to_string(signal);
  return "exit status " + std::to_string(status);
}

ProgramExit runProgram(const std::vector<std::string>& argv, const ProgramStreams& streams) {
  ProgramExit result;
  if (argv.empty() || argv[0].empty()) {
    result.startError = EINVAL;
    return result;
  }
  SpawnActions actions;
  for (int err : {actions.open(STDIN_FILENO, streams.input, O_RDONLY),
                  actions.open(STDOUT_FILENO, streams.output, O_WRONLY | O_CREAT | O_TRUNC),
                  actions.open(STDERR_FILENO, streams.error, O_WRONLY | O_CREAT | O_APPEND)})
    if (err != 0) {
      result.startError = err;
      return result;
    }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  SpawnAttributes attributes;
  if (!attributes.ok()) {
    result.startError = ENOMEM;
    return result;
  }
  pid_t pid = 0;
  int err = 0;
  {
    // Known to the failure clean-up from its start, so that a run that
    // fails or is stopped meanwhile stops the program too.
    FailureCleanup::Creating creating;
    // The child reports a failed redirection or exec through this result.
    err = posix_spawnp(&pid, args[0], actions.get(), attributes.get(), args.data(), environ);
    if (err == 0) FailureCleanup::process().addProcess(pid);
  }
  if (err != 0) {
    result.startError = err;
    return result;
  }
  // Waited for without reaping first: until it is reaped its id cannot go
  // to another process, which a clean-up meanwhile would stop instead.
  siginfo_t ended;
  while (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  FailureCleanup::process().dropProcess(pid);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) {
      result.startError = errno;
      return result;
    }
  }
  if (WIFSIGNALED(wstatus))
    result.signal = WTERMSIG(wstatus);
  else
    result.status = WEXITSTATUS(wstatus);
  return result;
}

std::vector<std::string> splitCommandWords(const std::string& text) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < text.size()) {
    const size_t start = text.find_first_not_of(" \t", at);
    if (start == std::string::npos) break;
    size_t end = text.find_first_of(" \t", start);
    if (end == std::string::npos) end = text.size();
    words.push_back(text.substr(start, end - start));
    at = end;
  }
  return words;
}
