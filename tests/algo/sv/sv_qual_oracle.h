#pragma once
// Holds QUAL values against tests/algo/sv/sv_qual_oracle.py, the quality
// model written out again in Python from its tables: one case line per
// value, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace svtest {

inline void expectOracleQuals(const std::string& cases, const std::vector<double>& ours) {
  const ProcessResult py =
      run_process({"python3", std::string(QM_SOURCE_DIR) + "/tests/algo/sv/sv_qual_oracle.py"}, {}, cases);
  ASSERT_EQ(py.status, 0) << py.err;
  std::istringstream lines(py.out);
  size_t nonzero = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    double want = -1;
    ASSERT_TRUE(lines >> want) << "case " << i;
    EXPECT_NEAR(ours[i], want, 1e-9 * std::max(1.0, std::fabs(want))) << "case " << i;
    nonzero += ours[i] > 0;
  }
  // Cases that all clamp to 0 would hold nothing.
  EXPECT_GT(nonzero, ours.size() / 4);
}

}  // namespace svtest
