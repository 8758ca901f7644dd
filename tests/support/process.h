#pragma once
// Runs a program and collects what it wrote and how it ended, for tests that
// judge the driver or a peer tool from the outside.
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

struct ProcessResult {
  int status = -1;   // exit status, or -1 when killed by a signal
  int signal = 0;    // the signal that ended it, else 0
  std::string out;
  std::string err;
};

ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env = {},
                          const std::string& stdin_text = "");

// Runs `command` through /bin/sh -c.
ProcessResult run_shell(const std::string& command);

// Waits for the child pid to end: how it ended, and the contents of the
// files its standard output and error went to.
ProcessResult wait_for_child(pid_t pid, const std::string& out_path, const std::string& err_path);

// Starts a program with its standard output and error going to the files
// named, every signal at its default action and none blocked (as from an
// interactive shell, whatever this process ignores), for tests that signal
// it; -1 when it cannot start.
pid_t start_process(const std::vector<std::string>& argv, const std::string& out_path, const std::string& err_path);

// wait_for_child, but a child still running after `seconds` is killed
// (SIGKILL) and reported with status -1 and signal SIGKILL.
ProcessResult wait_for_child_within(pid_t pid, double seconds, const std::string& out_path,
                                    const std::string& err_path);

// A fresh directory under the system temporary folder, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data);
bool have_tool(const std::string& name);
