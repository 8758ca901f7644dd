#include "sam/cram/cram_base_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// The scans go sixteen bytes at a time: a run must end at the right byte
// whether that byte is first, last or in the middle of a block of sixteen,
// or in the bytes after the last whole block.
TEST(CramBaseRuns, RunsEndAtTheFirstByteThatBreaksThem) {
  const std::string read = "ACGTTGCAACGTTGCAACGTTGCAACGTTGCAACGTTGCAAC";  // 42 bases
  struct Case {
    const char* what;
    size_t at;    // the byte changed in the reference copy
    char ref;     // what it becomes there
    size_t equal;  // expected runs over the whole length
    size_t acgt;
  };
  const size_t n = read.size();
  const Case cases[] = {
      {"no change", n, 0, n, n},
      {"mismatch at the first byte", 0, 'T', 0, 0},
      {"mismatch at the end of the first block", 15, 'T', 15, 15},
      {"mismatch at the start of the second block", 16, 'C', 16, 16},
      {"mismatch inside the second block", 21, 'A', 21, 21},
      {"mismatch in the bytes after the last block", 35, 'A', 35, 35},
      {"mismatch at the last byte", 41, 'G', 41, 41},
      {"N on both sides ends only the ACGT run", 18, 'N', n, 18},
      {"lower case is not a plain base", 3, 't', 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string ref = read, got = read;
    if (c.at < n) ref[c.at] = c.ref;
    if (c.ref == 'N') got[c.at] = 'N';  // the read has it too: equal, not ACGT
    EXPECT_EQ(cram_equal_run(ref.data(), got.data(), n), c.equal);
    EXPECT_EQ(cram_acgt_equal_run(ref.data(), got.data(), n), c.acgt);
    // A shorter length ends the run there.
    for (size_t len : {(size_t)0, (size_t)1, (size_t)16, (size_t)17, n - 1}) {
      EXPECT_EQ(cram_equal_run(ref.data(), got.data(), len), std::min(len, c.equal));
      EXPECT_EQ(cram_acgt_equal_run(ref.data(), got.data(), len), std::min(len, c.acgt));
    }
  }
}

}  // namespace
