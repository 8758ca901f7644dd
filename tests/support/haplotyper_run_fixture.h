#pragma once
// Whole-driver Haplotyper runs over a synthetic two-haplotype window: the
// window's reference, reads and truth made by scripts/two_hap_reads.py in a
// temporary folder, and the driver run on them.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/sam_run_fixture.h"

namespace haprun {

// What cmd prints; a failing command fails the test.
inline std::string shell_out(const std::string& cmd) {
  ProcessResult r = run_shell(cmd);
  EXPECT_EQ(r.status, 0) << cmd << "\n" << r.err;
  return r.out;
}

// ref.fa, reads.bam and truth.vcf in dir; args: the script's options.
inline ProcessResult make_window(const TempDir& dir, const std::string& args) {
  return run_shell("python3 " + samrun::q(std::string(QM_SOURCE_DIR) + "/scripts/two_hap_reads.py") + " " +
                   samrun::q(dir.path()) + " " + args + " 2>&1");
}

// driver DRIVER_WORDS [-r dir/ref.fa] [-i dir/reads.bam] --algo ALGO ALGO_WORDS
inline ProcessResult run_haplotyper(const TempDir& dir, const std::vector<std::string>& driverWords,
                                    const std::vector<std::string>& algoWords, bool withRef = true,
                                    bool withBam = true, const std::map<std::string, std::string>& env = {},
                                    const std::string& algo = "Haplotyper") {
  std::vector<std::string> argv{QM_DRIVER_PATH};
  argv.insert(argv.end(), driverWords.begin(), driverWords.end());
  if (withRef) argv.insert(argv.end(), {"-r", dir.file("ref.fa")});
  if (withBam) argv.insert(argv.end(), {"-i", dir.file("reads.bam")});
  argv.insert(argv.end(), {"--algo", algo});
  argv.insert(argv.end(), algoWords.begin(), algoWords.end());
  return run_process(argv, env);
}

}  // namespace haprun
