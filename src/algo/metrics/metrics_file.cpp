/*
 * Takes an algo with one output file from its command line to a checked close. setUp feeds the
 * options to the derived algo's handler, checks the inputs and leaves the opened stream in out_,
 * which stays null in help mode or when setUp throws. closeOutput passes that stream to
 * metrics_close and turns a nonzero result into an exception.
 */
#include "algo/metrics/metrics_file.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "algo/option_parser.h"
#include "base/command_words.h"
#include "base/errfmt.h"
#include "base/exception.h"

bool metrics_bool_option(const std::string& algo, const char* option, const char* value) {
  if (value && !std::strcmp(value, "true")) return true;
  if (value && !std::strcmp(value, "false")) return false;
  throw InvalidArgument(algo + ": set true or false for argument " + option);
}

// ferror comes first because the stream may not be used after fclose. EIO stands in when errno is
// 0 or only an earlier write failed.
int metrics_close(FILE* f) {
  const bool failed = std::ferror(f) != 0;
  const int closed = std::fclose(f);
  const int err = errno;
  if (closed != 0) return err ? err : EIO;
  return failed ? EIO : 0;
}

MetricsFileAlgo::MetricsFileAlgo(AlgoContext* ctx, const char* name) : Algo(ctx, name) {
  modes = 1u << kModeTraversal;
}

MetricsFileAlgo::~MetricsFileAlgo() {
  // Only a run that failed before finish still holds the file.
  if (out_) std::fclose(out_);
}

std::string MetricsFileAlgo::openFailure(const std::string& path, int err) const {
  return "cannot open file " + path + ", " + std::strerror(err);
}

bool MetricsFileAlgo::setUp(int argc, char** argv, const OptionDef* table, const char* usage,
                            const OptionHandler& handler, bool nameTheLetter) {
  OptionParser parser;
  parser.addOptions(table);
  if (ctx->mode == kModeHelp) {
    modes |= 1u << kModeHelp;
    std::fprintf(stderr, "Usage for %s:\n", name.c_str());
    std::fprintf(stderr, usage, name.c_str());
    parser.printUsage(stderr, QM_FMT("Options for %s:\n"), name.c_str());
    return false;
  }
  // Built before the option loop, so it keeps argv as given even if getopt reorders it.
  std::string header = "#QuillmarCommandLine: " + algo_command_line(ctx->commandLine, argc, argv);
  int c, idx = 0;
  while ((c = parser.getopt(argc, argv, &idx)) != -1) {
    if (c != 0 && nameTheLetter) throw InvalidArgument(name + ": invalid option " + char(c));
    if (c != 0 || !handler(parser.rows()[idx], optarg)) throw InvalidArgument(name + ": unknown option");
  }
  // Exactly one operand passes: with argc 4, optind must be 3.
  if (optind >= argc) throw InvalidArgument(name + ": missing output file");
  if (optind + 1 < argc) throw InvalidArgument(name + ": extra argument after output");
  outputPath_ = option_path(name, "output", argv[optind]);
  checkOptions();
  if (!ctx->reference && !ctx->reads) throw InvalidArgument(ERRFMT("%s: Missing reference and bam input", name.c_str()));
  if (!ctx->reference) throw InvalidArgument(ERRFMT("%s: Missing reference", name.c_str()));
  if (!ctx->reads) throw InvalidArgument(ERRFMT("%s: Missing bam input", name.c_str()));
  // Comes before fopen, since mode "w" empties an existing file at once.
  claimOutput(outputPath_);
  out_ = std::fopen(outputPath_.c_str(), "w");
  if (!out_) throw InvalidArgument(openFailure(outputPath_, errno));
  std::fprintf(out_, "%s\n", header.c_str());
  headerLine_ = std::move(header);
  return true;
}

void MetricsFileAlgo::closeOutput() {
  if (!out_) return;
  const int err = metrics_close(out_);
  // Cleared before the throw, or the destructor would close the stream twice.
  out_ = nullptr;
  if (err)
    throw RuntimeError(
        ERRFMT("%s: Failed to close file %s: %s\n", name.c_str(), outputPath_.c_str(), std::strerror(err)));
}
