// The main of every test program. GoogleTest marks each test of a suite
// whose SetUpTestSuite failed as skipped, and CTest takes the "[  SKIPPED ]"
// line for a skip, whatever the exit status: a suite whose set-up broke
// then passes CTest without running a test. Here such a test fails instead,
// with a line saying why; a test that skips itself (GTEST_SKIP) stays a
// skip.
#include <gtest/gtest.h>

namespace {

class SuiteSetUpFailures : public testing::EmptyTestEventListener {
  // A test of a suite whose set-up failed is only announced, never run:
  // the failure added here goes to it, so it ends failed, not skipped.
  void OnTestStart(const testing::TestInfo& test) override {
    const testing::TestSuite* suite = testing::UnitTest::GetInstance()->current_test_suite();
    if (suite && suite->ad_hoc_test_result().Failed())
      ADD_FAILURE() << "not run: the set-up of test suite " << test.test_suite_name() << " failed (see above)";
  }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Appended after the default printer, as listeners that raise failures
  // must be.
  testing::UnitTest::GetInstance()->listeners().Append(new SuiteSetUpFailures);
  return RUN_ALL_TESTS();
}
