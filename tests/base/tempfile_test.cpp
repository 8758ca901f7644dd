#include "base/tempfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <string>

#include "base/exception.h"
#include "support/process.h"

namespace {

TEST(TempFile, UniqueEmptyFileKeepsSuffix) {
  TempDir dir;
  std::string a = make_tempfile(dir.path(), "out/calls.vcf.gz", 7);
  std::string b = make_tempfile(dir.path(), "out/calls.vcf.gz", 7);
  std::regex shape(std::regex_replace(dir.path(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                   R"(/calls_[A-Za-z0-9]{6}\.vcf\.gz)");
  EXPECT_TRUE(std::regex_match(a, shape)) << a;
  EXPECT_TRUE(std::regex_match(b, shape)) << b;
  EXPECT_NE(a, b);
  struct stat st;
  ASSERT_EQ(stat(a.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(make_tempfile(dir.path(), "plain", 0).rfind(dir.path() + "/plain_", 0), 0u);
}

TEST(TempFile, NoDirectoryMeansTheFileItself) {
  EXPECT_EQ(make_tempfile("", "out/calls.vcf.gz", 7), "out/calls.vcf.gz");
}

// Falling back to the caller's own name could overwrite a user's file.
TEST(TempFile, CreationFailureThrows) {
  TempDir dir;
  const std::string missing = dir.file("no/such/dir");
  try {
    make_tempfile(missing, "calls.vcf.gz", 7);
    FAIL() << "no exception";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Error: Failed to create temporary file " + missing + "/calls_XXXXXX.vcf.gz: No such file or directory\n");
  }
}

TEST(TempFile, NameMustBeLongerThanSuffix) {
  TempDir dir;
  EXPECT_THROW(make_tempfile(dir.path(), "dir/.vcf.gz", 7), InvalidArgument);
  EXPECT_THROW(make_tempfile(dir.path(), "x", -1), InvalidArgument);
}

}  // namespace
