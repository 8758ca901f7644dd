/*
 * Checks the text that loggers write, either one line printed to a FILE or the stderr captured
 * around calls on Logger objects. Tagged loggers share one engine and drop levels more detailed
 * than INFO; a null tag gives a logger without an engine, which leaves a notice and discards what
 * it is sent.
 */
#include "base/logger.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/printed_test_util.h"

namespace {

std::string line_of(int level, const char* msg, const char* tag) {
  return printed([&](FILE* f) { logger_write_line(f, level, msg, tag); });
}

TEST(Logger, LineLayout) {
  std::string line = line_of(Logger::WARN, "assembly failed", "HCAssembler");
  // The level name fills five columns, so WARN has a space before the colon where ERROR has none.
  std::regex layout(R"(\d{4}-\d\d-\d\d/\d\d:\d\d:\d\d\.\d{6} HCAssembler WARN :assembly failed\n)");
  EXPECT_TRUE(std::regex_match(line, layout)) << line;
}

TEST(Logger, LevelNamesArePaddedToFive) {
  for (int lvl = 0; lvl < 5; ++lvl) EXPECT_EQ(std::string(kLoggerLevelNames[lvl]).size(), 5u);
  EXPECT_NE(line_of(Logger::INFO, "m", "T").find(" T INFO :m\n"), std::string::npos);
}

TEST(Logger, DebugAndTraceAreSilentAndTaggedLoggersShareOneEngine) {
  Logger a("CompA"), b("CompB");
  EXPECT_EQ(a.engine, b.engine);
  EXPECT_EQ(a.level, Logger::INFO);
  testing::internal::CaptureStderr();
  a.log(Logger::DEBUG, "hidden");
  b.log(Logger::TRACE, "hidden");
  a.log(Logger::INFO, "first");
  b.log(Logger::ERROR, "second");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("hidden"), std::string::npos);
  size_t p1 = err.find("CompA INFO :first\n"), p2 = err.find("CompB ERROR:second\n");
  ASSERT_NE(p1, std::string::npos);
  ASSERT_NE(p2, std::string::npos);
  EXPECT_LT(p1, p2);
}

TEST(Logger, NullTagAnnouncesItselfOnceThenDiscards) {
  testing::internal::CaptureStderr();
  // Construction comes after the capture starts, so a notice printed by the constructor is caught.
  Logger quiet(nullptr);
  quiet.log(Logger::ERROR, "never");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(quiet.engine, nullptr);
  EXPECT_NE(err.find(" INIT ERROR:Initial logger with NULL tag.\n"), std::string::npos);
  EXPECT_EQ(err.find("never"), std::string::npos);
}

}  // namespace
