/*
 * Checks the error formatting macros and the registry that counts and lists format strings. The
 * formatting tests compare results including the "Error: " prefix and pin down that a result lives
 * in a per-thread buffer which the next call reuses. The listing tests print a registry through
 * dump_to_string, either the process-wide instance or a local one filled by init from a small
 * table.
 */
#include "base/errfmt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "support/printed_test_util.h"

namespace {

// Three use sites of one literal, to check that each counts.
const char* site_a() { return QM_FMT("errfmt test: three sites %d\n"); }
const char* site_b() { return QM_FMT("errfmt test: three sites %d\n"); }
const char* site_c() { return QM_FMT("errfmt test: three sites %d\n"); }

std::string dump_to_string(const ErrFmtRegistry& r) {
  return printed([&](FILE* f) { r.dump(f); });
}

TEST(ErrFmt, FormatsWithErrorPrefix) {
  EXPECT_STREQ(ERRFMT("Failed to read %s: %s\n", "a.bam", "No such file"),
               "Error: Failed to read a.bam: No such file\n");
}

TEST(ErrFmt, TextIsNotInterpreted) {
  EXPECT_STREQ(ERRTXT("Failed to open file %s: %s\n"), "Error: Failed to open file %s: %s\n");
}

TEST(ErrFmt, SecondCallOnOneThreadOverwritesTheFirst) {
  const char* first = ERRFMT("value %d", 1);
  // Copied before the second call, because first points into the buffer that call rewrites.
  std::string copy = first;
  const char* second = ERRFMT("value %d", 2);
  EXPECT_EQ(copy, "Error: value 1");
  EXPECT_STREQ(second, "Error: value 2");
  EXPECT_EQ(first, second) << "both results live in the same per-thread buffer";
}

TEST(ErrFmt, ThreadsHaveTheirOwnBuffers) {
  const char* mine = ERRFMT("thread %s", "main");
  std::string other;
  // The worker copies its text into other while it still runs, as its buffer belongs to that
  // thread.
  std::thread t([&] { other = ERRFMT("thread %s", "worker"); });
  t.join();
  EXPECT_STREQ(mine, "Error: thread main");
  EXPECT_EQ(other, "Error: thread worker");
}

TEST(ErrFmt, LongMessageIsCutWithinTheBuffer) {
  std::string big(10000, 'x');
  const char* fmt = "long %s";
  const char* out = errfmt_format(fmt, big.c_str());
  // The prefixed format has 14 characters, 15 bytes with its NUL. Taking off the result's own NUL
  // too leaves 4096 - 15 - 1 = 4080 characters.
  size_t len = std::strlen("Error: long %s");
  // the result follows the prefixed format and its NUL inside 4096 bytes
  EXPECT_EQ(std::strlen(out), 4096 - (len + 1) - 1);
  EXPECT_EQ(std::string(out, 12), "Error: long ");
}

TEST(ErrFmt, UseSitesAreCountedAndListedOnce) {
  site_a(), site_b(), site_c();
  const auto& counts = ErrFmtRegistry::instance().counts();
  auto it = counts.find("errfmt test: three sites %d\n");
  ASSERT_NE(it, counts.end());
  EXPECT_EQ(it->second, 3u);
  std::string dump = dump_to_string(ErrFmtRegistry::instance());
  std::string line = "-1\terrfmt test: three sites %d\n";
  size_t first = dump.find(line);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(dump.find(line, first + 1), std::string::npos);
}

TEST(ErrFmt, ListingIsCaseInsensitiveAndKeepsTheFirstOfCaseTwins) {
  const char* table[] = {"beta\n", "Alpha\n", "ALPHA\n", "alpha\n", "Gamma\n", "alpha\n"};
  const char* none[] = {nullptr};
  ErrFmtRegistry r;
  r.init(std::begin(table), std::end(table), none);
  // "alpha" has the most use sites, so it is offered first and wins the tie
  EXPECT_EQ(dump_to_string(r), "-1\talpha\n-1\tbeta\n-1\tGamma\n");
}

TEST(ErrFmt, OverridesReplaceTheFormatAndGroupByNumber) {
  const char* table[] = {"Bad %d\n", "Other\n"};
  // A null pointer ends the list. The text after the number and parenthesis is matched against the
  // table; an entry without a parenthesis is ignored.
  const char* overrides[] = {"E12) Bad %d\n", "no paren", "(E3) Other\n", nullptr};
  ErrFmtRegistry r;
  r.init(std::begin(table), std::end(table), overrides);
  EXPECT_STREQ(r.overrideFor("Bad %d\n"), "E12) Bad %d\n");
  EXPECT_EQ(r.overrideFor("no paren"), nullptr);
  // Numbers sort as integers, 3 before 12, and the listing shows the table's text without the
  // override's number.
  EXPECT_EQ(dump_to_string(r), "3\tOther\n12\tBad %d\n");
}

TEST(ErrFmt, EntryNumbersAndEditDistance) {
  EXPECT_EQ(errfmt_entry_number("E12) x"), 12);
  EXPECT_EQ(errfmt_entry_number("none) x"), -1);
  // Replace k by s, replace e by i, append g.
  EXPECT_EQ(errfmt_edit_distance("kitten", "sitting"), 3u);
  EXPECT_EQ(errfmt_edit_distance("", "abc"), 3u);
}

}  // namespace
