// The driver's --read_filter with the primer-trimming and phased-read
// filters: option errors end the run while options are parsed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"

namespace {

TEST(DriverReadFilterOptions, BadSpecsStopTheRun) {
  struct Case {
    std::string spec;
    int status;
    std::string stderrHas;
  } cases[] = {
      {"PhasedReadFilter,phase_select=1", 1, "PhasedReadFilter: missing option phased_vcf\n"},
      {"PhasedReadFilter,phased_vcf=/nonexistent/p.vcf.gz", 255, "/nonexistent/p.vcf.gz"},
      {"TrimPrimerReadTransform,align_tol=101", 1,
       "TrimPrimerReadTransform: align_tol val 101 is out of range [0, 100]\n"
       "TrimPrimerReadTransform: requires amplicon_table\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    ProcessResult r = run_process({QM_DRIVER_PATH, "--read_filter", c.spec, "--algo", "ReadWriter", "out.bam"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.stderrHas), std::string::npos) << r.err;
    if (c.status == 1) {
      EXPECT_NE(r.err.find("Invalid read filter string \"" + c.spec + "\""), std::string::npos);
    }
  }
}

}  // namespace
