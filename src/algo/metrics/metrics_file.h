#pragma once
// What every algo that writes one metrics file shares: reading its option
// table, taking the one output path, checking the run's inputs, opening the
// file with its command-line first line, and closing it so that a failed
// write is never reported as success.
#include <cstdio>
#include <functional>
#include <string>

#include "algo/algo.h"

struct OptionDef;

class MetricsFileAlgo : public Algo {
 public:
  MetricsFileAlgo(AlgoContext* ctx, const char* name);
  ~MetricsFileAlgo() override;

 protected:
  // How a derived algo reads one option of its table: its row and value.
  // Throws for a value it refuses; false means the option is not its.
  using OptionHandler = std::function<bool(const OptionDef& row, const char* value)>;

  // In help mode prints "Usage for NAME:" with `usage` (a format whose %s
  // are the algo name) and the option table, and returns false. Otherwise
  // reads the options through `handler` (an option not in the table, or one
  // the handler does not take, is "NAME: unknown option"), takes the one
  // output file, runs checkOptions, checks that the run has a reference and
  // reads, opens the output and writes its first line; returns true.
  // That line is "#QuillmarCommandLine: " and the run's command line
  // (algo_command_line). `nameTheLetter` refuses an unknown option as
  // "NAME: invalid option C", with the letter getopt gave.
  bool setUp(int argc, char** argv, const OptionDef* table, const char* usage, const OptionHandler& handler,
             bool nameTheLetter = false);
  // Checks on the option values as a whole, once the output path is known.
  virtual void checkOptions() {}
  // The text of the InvalidArgument for an output that cannot be created.
  virtual std::string openFailure(const std::string& path, int err) const;
  // Closes the output; a write that failed on the way or a failed close
  // throws "NAME: Failed to close file PATH: REASON".
  void closeOutput();

  FILE* out() const { return out_; }

  std::string outputPath_;
  // The command-line first line, for algos that write more than one file.
  std::string headerLine_;

 private:
  FILE* out_ = nullptr;
};

// Closes `f`: 0 when everything written reached the file, else the error
// number. A write that failed on the way (a full disk) leaves the stream's
// error set, so nothing half-written passes as done even if the close works.
int metrics_close(FILE* f);

// "true" or "false", else InvalidArgument "NAME: set true or false for argument OPTION".
bool metrics_bool_option(const std::string& algo, const char* option, const char* value);
