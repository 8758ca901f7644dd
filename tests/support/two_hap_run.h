#pragma once
// Driver runs of the Haplotyper over a window with variants planted on two
// haplotypes (scripts/two_hap_reads.py): making the data once per suite,
// the argument vector of a run, and shell commands that must succeed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"
#include "support/sam_run_fixture.h"

namespace twohap {

// Runs cmd; a failure is reported with its standard error.
inline std::string shell_out(const std::string& cmd) {
  ProcessResult r = run_shell(cmd);
  EXPECT_EQ(r.status, 0) << cmd << "\n" << r.err;
  return r.out;
}

// Writes ref.fa, reads.bam and truth.vcf into dir; args are the script's
// options (seed, length, depth, --var ...).
inline ProcessResult plant(const std::string& dir, const std::string& args) {
  return run_shell("python3 " + samrun::q(std::string(QM_SOURCE_DIR) + "/scripts/two_hap_reads.py") + " " +
                   samrun::q(dir) + " " + args + " 2>&1");
}

// driver DRIVER_WORDS [-r REF] [-i BAM] --algo Haplotyper ALGO_WORDS
inline std::vector<std::string> haplotyper_argv(const std::vector<std::string>& driverWords, const std::string& ref,
                                                const std::string& bam, const std::vector<std::string>& algoWords) {
  std::vector<std::string> argv{QM_DRIVER_PATH};
  argv.insert(argv.end(), driverWords.begin(), driverWords.end());
  if (!ref.empty()) argv.insert(argv.end(), {"-r", ref});
  if (!bam.empty()) argv.insert(argv.end(), {"-i", bam});
  argv.insert(argv.end(), {"--algo", "Haplotyper"});
  argv.insert(argv.end(), algoWords.begin(), algoWords.end());
  return argv;
}

}  // namespace twohap
