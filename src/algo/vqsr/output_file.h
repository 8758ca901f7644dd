#pragma once
// A text output of the training run written with printf: the first failed
// write is remembered, so that a full disk is reported with its own reason
// when the file closes, never as success.
#include <cstdio>
#include <string>

class OutputFile {
 public:
  // Opens `path` for writing; throws InvalidArgument "cannot open file
  // PATH, REASON".
  OutputFile(std::string algo, std::string path);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // A file not closed (a run that failed on the way) is closed unchecked.
  ~OutputFile();

  void printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // Throws RuntimeError "ALGO: Failed to close file PATH: REASON" through
  // the message formatter when a write or the close failed.
  void close();

 private:
  std::string algo_;
  std::string path_;
  FILE* f_ = nullptr;
  int err_ = 0;  // errno of the first failed write
};
