/*
 * Runs the driver with --version and pins its exact output and zero status.
 */
#include <gtest/gtest.h>

#include "support/process.h"

namespace {

TEST(DriverVersion, PrintsTheVersionStringOnStdout) {
  ProcessResult r = run_process({QM_DRIVER_PATH, "--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "quillmar-genomics-202112.05\n");
}

}  // namespace
