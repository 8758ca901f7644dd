#include "base/tempfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>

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

// A killed run's temporary file is known only by the shape of its name:
// the file's head, "_" and six letters or digits, then its kept suffix.
TEST(TempFile, NameLengthTakesOnlyWhatMakeTempfileGives) {
  TempDir dir;
  const std::string made = make_tempfile(dir.path(), "calls.vcf.gz", 7);
  const std::string base = made.substr(made.rfind('/') + 1);
  EXPECT_EQ(tempfile_name_length(base, "calls.vcf.gz", 7), base.size());
  struct Case {
    const char* name;
    const char* file;
    int slen;
    size_t length;
  };
  const Case cases[] = {
      {"calls_aB3xYz.vcf.gz", "calls.vcf.gz", 7, 19},
      {"calls_aB3xYz.vcf.gz.tbi", "calls.vcf.gz", 7, 19},
      {"calls_123456.vcf.gz_7_Qw3rTy", "calls.vcf.gz", 7, 19},
      {"plain_Qw3rTy", "plain", 0, 12},
      {"plain_Qw3rTy.fq", "plain", 0, 12},
      {"calls.vcf.gz", "calls.vcf.gz", 7, 0},
      {"calls_aB3xY.vcf.gz", "calls.vcf.gz", 7, 0},
      {"calls_aB3-Yz.vcf.gz", "calls.vcf.gz", 7, 0},
      {"calls_aB3xYz.vcf.g", "calls.vcf.gz", 7, 0},
      {"calls_aB3xYz_vcf.gz", "calls.vcf.gz", 7, 0},
      {"other_aB3xYz.vcf.gz", "calls.vcf.gz", 7, 0},
      {"plain_12_Qw3rTy", "plain", 0, 0},
      {"plain", "plain", 0, 0},
      {"x_aB3xYz", "x", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tempfile_name_length(c.name, c.file, c.slen), c.length);
  }
}

// A scratch file goes in the temp dir as make_tempfile names it there, else
// beside its file with ".tmp" before the unique part, a name that the next
// run over that file takes by its shape and a user's plain copy does not bear.
TEST(TempFile, ScratchFileGoesInTheTempDirElseBesideItsFileUnderAMarkedName) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
  const std::string inTemp = make_scratch_file(dir.file("tmp"), dir.file("out/calls.vcf.gz"), 7);
  EXPECT_EQ(inTemp.rfind(dir.file("tmp/calls_"), 0), 0u) << inTemp;
  for (const auto& [file, slen] : {std::pair<std::string, int>{dir.file("out/calls.vcf.gz"), 7},
                                   {dir.file("out/score.txt.gz"), 0}}) {
    SCOPED_TRACE(file);
    const std::string beside = make_scratch_file("", file, slen);
    const std::string name = beside.substr(beside.rfind('/') + 1);
    EXPECT_EQ(beside.substr(0, beside.rfind('/')), dir.file("out"));
    EXPECT_EQ(tempfile_name_length(name, scratch_name_beside(file, slen), slen), name.size()) << name;
    EXPECT_EQ(tempfile_name_length(name, file.substr(file.rfind('/') + 1), slen), 0u) << name;
    struct stat st;
    EXPECT_EQ(stat(beside.c_str(), &st), 0) << beside;
  }
  EXPECT_EQ(scratch_name_beside("out/calls.vcf.gz", 7), "calls.tmp.vcf.gz");
  EXPECT_EQ(scratch_name_beside("score.txt.gz", 0), "score.txt.gz.tmp");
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
