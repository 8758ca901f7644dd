/*
 * Launches child programs with their standard streams tied to files, waits for them, and returns
 * how they ended with the text they wrote. run_process does the whole round over temporary files
 * of its own, and run_shell and have_tool build on it. start_process only launches: its caller
 * keeps the pid and both paths and hands them to one of the wait functions. With files instead of
 * pipes, a child can write more than a pipe buffer holds without stalling while the parent sits in
 * waitpid.
 */
#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace {

// mkstemp replaces the X's in place and creates the file, so the name stays reserved after the
// descriptor is closed; the caller unlinks it.
std::string temp_name(const char* what) {
  std::string tmpl = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                     "/qmtest_" + what + "_XXXXXX";
  int fd = mkstemp(tmpl.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  close(fd);
  return tmpl;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env,
                          const std::string& stdin_text) {
  std::string in = temp_name("in"), out = temp_name("out"), err = temp_name("err");
  write_file(in, stdin_text);

  // Inherited entries that env overrides are dropped before the new ones are added, so each
  // overridden key appears once: with env {LANG: C}, an inherited LANG=de is skipped and LANG=C
  // appended.
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    std::string key = kv.substr(0, kv.find('='));
    if (!env.count(key)) envs.push_back(kv);
  }
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  // These pointers borrow from argv and envs, so neither may change before the spawn; the closing
  // null marks the end of each array.
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : envs) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_TRUNC, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  ProcessResult r;
  // posix_spawnp returns the error number itself instead of setting errno. On failure status stays
  // -1 and signal 0, and err carries the reason.
  if (rc != 0) {
    r.err = std::string("spawn failed: ") + std::strerror(rc);
  } else {
    r = wait_for_child(pid, out, err);
  }
  unlink(in.c_str());
  unlink(out.c_str());
  unlink(err.c_str());
  return r;
}

ProcessResult wait_for_child(pid_t pid, const std::string& out_path, const std::string& err_path) {
  ProcessResult r;
  int ws = 0;
  waitpid(pid, &ws, 0);
  if (WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
  if (WIFSIGNALED(ws)) r.signal = WTERMSIG(ws);
  // Read only after waitpid has returned, when the child has finished writing.
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  return r;
}

pid_t start_process(const std::vector<std::string>& argv, const std::string& out_path, const std::string& err_path) {
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Reads from standard input meet end of file at once instead of waiting on the terminal.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  // The two signal sets above take effect only through these flags.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, cargv[0], &fa, &attr, cargv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

ProcessResult wait_for_child_within(pid_t pid, double seconds, const std::string& out_path,
                                    const std::string& err_path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int ws = 0;
  pid_t done = 0;
  // WNOHANG yields 0 while the child still runs, so done is 0 after the loop only on a timeout.
  // The poll comes before the clock check, so even with 0 seconds the child is looked at once.
  while ((done = waitpid(pid, &ws, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (done == 0) {
    kill(pid, SIGKILL);
    // Reaps the killed child, so no zombie remains, and refills ws with the way it really ended.
    waitpid(pid, &ws, 0);
  }
  ProcessResult r;
  if (WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
  if (WIFSIGNALED(ws)) r.signal = WTERMSIG(ws);
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  return r;
}

ProcessResult run_shell(const std::string& command) {
  return run_process({"/bin/sh", "-c", command});
}

TempDir::TempDir() {
  std::string tmpl = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                     "/qmtest_dir_XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code overload reports a failed removal here instead of throwing out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  // A file that cannot be opened gives an empty string, the same as an empty file.
  ss << f.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
}

bool have_tool(const std::string& name) {
  return run_shell("command -v " + name + " >/dev/null 2>&1").status == 0;
}
