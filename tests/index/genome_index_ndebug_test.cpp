// The index header compiles and keeps its checks fatal in a build with
// assertions off (RelWithDebInfo and every build defining NDEBUG).
#ifndef NDEBUG
#define NDEBUG
#endif
#include "index/genome_index.h"

#include <gtest/gtest.h>

namespace {

TEST(GenomeIndexNdebugDeathTest, IndexCheckStaysFatal) {
  const int refcnt = 1;
  EXPECT_DEATH(QM_INDEX_CHECK(refcnt == 0), "refcnt == 0");
}

}  // namespace
