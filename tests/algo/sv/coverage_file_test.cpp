// Coverage (.bpu) files: windows over a file of known depths, positions
// past its end, missing files and other contigs, and the failures of a
// file that exists but cannot be read or was cut short.
#include "algo/sv/coverage_file.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>

#include "base/exception.h"
#include "support/process.h"

namespace {

// Depth p at 1-based position p.
void writeDepths(const std::string& path, int n) {
  std::ofstream out(path, std::ios::binary);
  for (uint32_t p = 1; p <= uint32_t(n); ++p) {
    const unsigned char le[4] = {uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16), uint8_t(p >> 24)};
    out.write(reinterpret_cast<const char*>(le), 4);
  }
}

class CoverageFiles : public testing::Test {
 protected:
  void SetUp() override {
    tumor = dir.file("tumor");
    normal = dir.file("normal");
    writeDepths(tumor + "_chr1.bpu", 20);
    writeDepths(normal + "_chr1.bpu", 40);
    std::ofstream(tumor + "_odd.bpu", std::ios::binary).write("\x05\x00\x00\x00\x07\x00", 6);  // an entry and a half
  }
  TempDir dir;
  std::string tumor, normal;
};

TEST_F(CoverageFiles, WindowMeans) {
  CoverageFileMap files;
  struct Case {
    const char* contig;
    int64_t start, end;
    float want;
  };
  const Case cases[] = {
      {"chr1", 10, 30, (10 + 19) * 10 / 2 / 20.0f},  // positions past the end count as 0
      {"chr1", 1, 3, 1.5f},
      {"chr1", 0, 3, 1.5f},  // a start below 1 is taken as 1
      {"chr1", 20, 30, 0.0f},
      {"chr1", 5, 5, 0.0f},
      {"chr9", 1, 10, 0.0f},  // no file
      {"odd", 1, 3, 0.0f},  // the last entry is never inside a window
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.contig) + ":" + std::to_string(c.start) + "-" + std::to_string(c.end));
    EXPECT_FLOAT_EQ(meanCoverage(files, tumor, c.start, c.end, c.contig), c.want);
  }
  EXPECT_EQ(files.at("chr1").entries, 20);
  EXPECT_EQ(files.at("chr9").entries, 0);
  EXPECT_FALSE(files.at("chr9").stream);
  EXPECT_EQ(files.at("odd").entries, 1);
}

TEST_F(CoverageFiles, PerSource) {
  std::vector<CoverageFileMap> files(2);
  const std::vector<std::string> prefixes{tumor, normal};
  std::vector<float> v = sampleCoverages(files, prefixes, 10, 70, "chr1", "chr1");
  ASSERT_EQ(v.size(), 2u);
  EXPECT_FLOAT_EQ(v[0], 145.0f / 60);
  EXPECT_FLOAT_EQ(v[1], 735.0f / 60);
  EXPECT_EQ(sampleCoverages(files, prefixes, 70, 10, "chr1", "="), v);
  EXPECT_EQ(sampleCoverages(files, prefixes, 10, 70, "chr1", "chr2"), (std::vector<float>{-1.0f, -1.0f}));
}

// The message of a coverage file that is there but cannot be read.
std::string processError(const std::string& path, int err) {
  return "Error: Failed to process coverage file " + path + ": " + std::strerror(err) + "\n";
}

std::string errorOf(CoverageFileMap& files, const std::string& prefix, const std::string& contig) {
  try {
    meanCoverage(files, prefix, 1, 10, contig);
  } catch (const RuntimeError& e) {
    return e.what();
  }
  return "no error";
}

// Paths that exist but hold no readable depths fail with the system's
// reason, whoever runs the test: a folder (it opens, but holds no
// depths), a socket (it cannot be opened as a file) and a link loop
// (it cannot be looked at). None of them may pass as a missing file.
TEST_F(CoverageFiles, UnreadableFileFails) {
  const std::string folder = tumor + "_chr3.bpu";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string socketPath = tumor + "_chr5.bpu";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof(addr.sun_path));
  std::strcpy(addr.sun_path, socketPath.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
  const std::string loop = tumor + "_chr6.bpu";
  ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
  struct Case {
    const char* contig;
    std::string path;
    int err;
  };
  const Case cases[] = {{"chr3", folder, EISDIR}, {"chr5", socketPath, ENXIO}, {"chr6", loop, ELOOP}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contig);
    CoverageFileMap files;
    EXPECT_EQ(errorOf(files, tumor, c.contig), processError(c.path, c.err));
    EXPECT_EQ(files.count(c.contig), 0u);
  }
  ::close(fd);
  // A prefix below a regular file names no file: depth 0, as missing.
  CoverageFileMap files;
  EXPECT_FLOAT_EQ(meanCoverage(files, tumor + "_chr1.bpu/x", 1, 10, "chr1"), 0.0f);
}

TEST_F(CoverageFiles, FileWithoutReadPermissionFails) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads files without read permission";
  CoverageFileMap files;
  writeDepths(tumor + "_chr4.bpu", 5);
  ASSERT_EQ(::chmod((tumor + "_chr4.bpu").c_str(), 0), 0);
  EXPECT_EQ(errorOf(files, tumor, "chr4"), processError(tumor + "_chr4.bpu", EACCES));
}

TEST_F(CoverageFiles, TruncatedFileFails) {
  CoverageFileMap files;
  EXPECT_FLOAT_EQ(meanCoverage(files, tumor, 1, 3, "chr1"), 1.5f);
  ASSERT_EQ(::truncate((tumor + "_chr1.bpu").c_str(), 20), 0);  // five entries left
  try {
    meanCoverage(files, tumor, 3, 15, "chr1");
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Error: Failed to read coverage file " + tumor + "_chr1.bpu, corrupted/truncated file at offset 20\n");
  }
}

}  // namespace
