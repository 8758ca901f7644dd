// A test program for the check that a failed suite set-up is a failure to
// CTest (check_suite_setup.cmake): suites whose set-up fails an assertion
// or throws, a test that skips itself and a test that passes.
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

class SetUpAssertionFails : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(false) << "planted set-up failure"; }
};

TEST_F(SetUpAssertionFails, NeverRuns) {}

class SetUpThrows : public testing::Test {
 protected:
  static void SetUpTestSuite() { throw std::runtime_error("planted set-up exception"); }
};

TEST_F(SetUpThrows, NeverRuns) {}

TEST(SkipsItself, Skips) { GTEST_SKIP() << "planted skip"; }

TEST(Passes, Passes) { SUCCEED(); }

}  // namespace
