#pragma once
// Whole-driver Haplotyper runs over a synthetic two-haplotype window: the
// window's reference, reads and truth made by scripts/two_hap_reads.py in a
// temporary folder, and the driver run on them.
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/sam_run_fixture.h"
#include "support/shared_test_data.h"

namespace haprun {

// What cmd prints; a failing command fails the test.
inline std::string shell_out(const std::string& cmd) {
  ProcessResult r = run_shell(cmd);
  EXPECT_EQ(r.status, 0) << cmd << "\n" << r.err;
  return r.out;
}

// ref.fa, reads.bam and truth.vcf in dir; args: the script's options.
// The window depends on the scripts and their options alone: made once per
// build tree and copied into dir.
inline ProcessResult make_window(const TempDir& dir, const std::string& args) {
  const std::string scripts = std::string(QM_SOURCE_DIR) + "/scripts/";
  const std::string key =
      read_file(scripts + "two_hap_reads.py") + "\n" + read_file(scripts + "synth_ref.py") + "\n" + args;
  return shared_data::copy_into(dir.path(), "two_hap_window", key,
                                "python3 " + samrun::q(scripts + "two_hap_reads.py") + " . " + args + " 2>&1");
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

// bcftools reads out and finds its REF alleles in ref, and out's own index
// answers regions of the window as tabix's index of a copy does.
inline void expect_peers_accept(const TempDir& dir, const std::string& out, const std::string& ref) {
  shell_out("bcftools view " + samrun::q(out) + " > /dev/null");
  ProcessResult norm = run_shell("bcftools norm -c e -f " + samrun::q(ref) + " " + samrun::q(out) + " > /dev/null");
  EXPECT_EQ(norm.status, 0) << norm.err;
  const std::string copy = dir.file("copy.vcf.gz");
  shell_out("cp " + samrun::q(out) + " " + samrun::q(copy) + " && tabix -f -p vcf " + samrun::q(copy));
  for (const char* region : {"chr1:1-1500", "chr1:1990-3010", "chr1:4500-6000"})
    EXPECT_EQ(shell_out("tabix " + samrun::q(out) + " " + region), shell_out("tabix " + samrun::q(copy) + " " + region))
        << region;
}

// Lines that start with a position: none twice, positions never falling.
inline void expect_unique_and_ordered(const std::string& calls) {
  std::istringstream in(calls);
  std::set<std::string> seen;
  long last = -1;
  for (std::string line; std::getline(in, line);) {
    EXPECT_TRUE(seen.insert(line).second) << "twice: " << line;
    const long pos = std::stol(line);
    EXPECT_LE(last, pos) << line;
    last = pos;
  }
}

}  // namespace haprun
