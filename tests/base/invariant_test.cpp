// Invariant checks stay fatal where NDEBUG removes assert(): this file is
// compiled as a release build with assertions off would compile it.
#ifndef NDEBUG
#define NDEBUG
#endif
#include "base/invariant.h"

#include <gtest/gtest.h>

namespace {

int g_calls = 0;
bool counted(bool value) {
  ++g_calls;
  return value;
}

TEST(InvariantDeathTest, BrokenConditionAbortsNamingItEvenWithoutAsserts) {
  EXPECT_DEATH(QM_REQUIRE(counted(1 + 1 == 3)), "Assertion `counted\\(1 \\+ 1 == 3\\)' failed");
}

TEST(Invariant, HeldConditionIsEvaluatedOnceAndPasses) {
  g_calls = 0;
  QM_REQUIRE(counted(true));
  EXPECT_EQ(g_calls, 1);
}

}  // namespace
