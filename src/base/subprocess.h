#pragma once
// Runs an outside program as an argument vector, never through a shell, so
// that no path or word handed to it is read as shell syntax. Its standard
// streams can be tied to files; the caller learns whether it started and
// how it ended, and decides what a failure means.
#include <string>
#include <vector>

// Files for the program's standard streams; an empty path keeps the
// caller's stream. Standard output is created or truncated.
struct ProgramStreams {
  std::string input;
  std::string output;
  std::string error;
};

struct ProgramExit {
  int startError = 0;  // errno when the program could not be started
  int status = -1;     // exit status when it ended normally
  int signal = 0;      // the signal that ended it
  bool succeeded() const { return startError == 0 && signal == 0 && status == 0; }
  // "exit status N", "killed by signal N" or "cannot start: REASON".
  std::string describe() const;
};

// argv[0] is looked up on PATH when it holds no '/'. An empty argv does
// not start anything (startError EINVAL).
ProgramExit runProgram(const std::vector<std::string>& argv, const ProgramStreams& streams);

// The words of a command text split at blanks (spaces and tabs).
std::vector<std::string> splitCommandWords(const std::string& text);
