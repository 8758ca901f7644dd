#include "base/tempfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "base/exception.h"
#include "support/process.h"

namespace {

TEST(TempFile, UniqueEmptyFileKeepsSuffix) {
  TempDir dir;
  std::string a = make_tempfile(dir.path(), "out/calls.vcf.gz", 7);
  std::string b = make_tempfile(dir.path(), "out/calls.vcf.gz", 7);
  for (const std::string& name : {a, b}) {
    const std::string head = dir.path() + "/calls_";
    ASSERT_EQ(name.size(), head.size() + 6 + 7) << name;
    EXPECT_EQ(name.rfind(head, 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 7), ".vcf.gz") << name;
    const std::string unique = name.substr(head.size(), 6);
    EXPECT_EQ(unique.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
              std::string::npos)
        << name;
  }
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
