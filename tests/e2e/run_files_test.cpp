// The files a driver run may write: no output (nor its index, nor its part
// files) may be a file the run reads or another output of the same run,
// whatever name reaches it; such a run is refused before anything is
// written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/dozen_reads.h"
#include "support/sam_run_fixture.h"

namespace {

using samrun::q;

// Every file of a folder with its bytes.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    files[e.path().filename().string()] = e.is_regular_file() ? read_file(e.path().string()) : "<not a file>";
  return files;
}

class RunFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"chr1", samrun::bases(1000, 11)},
                                                             {"chr2", samrun::bases(1000, 22)}}));
    // r07 gets a read group: the driver refuses a read without one.
    ASSERT_TRUE(samrun::write_bam(dir.file("in.bam"),
                                  dozen::sam({"r07\t2048\tchr1\t700\t255\t15M\t*\t0\t0\tACGTACGTACGTACG\t*\tRG:Z:grp2"})));
    ASSERT_EQ(symlink("in.bam", dir.file("link.bam").c_str()), 0);
    ASSERT_EQ(link(dir.file("in.bam").c_str(), dir.file("hard.bam").c_str()), 0);
    ASSERT_EQ(symlink("four.bam", dir.file("dangling.bam").c_str()), 0);  // to a file not made yet
    write_file(dir.file("targets.bed"), "chr1\t0\t1000\nchr2\t0\t1000\n");
  }

  // `driver -r ref.fa -i in.bam WORDS --algo ReadWriter ALGO` run inside the
  // fixture's folder, so that relative names reach the driver as written.
  ProcessResult driver(const std::string& words, const std::string& algo) {
    return run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) + " -t 2 -r ref.fa -i in.bam " + words +
                     " --algo ReadWriter " + algo);
  }

  TempDir dir;
};

TEST_F(RunFiles, OutputThatIsAFileTheRunReadsIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::string words;    // driver words after the input
    std::string algo;     // the ReadWriter segment, output last
    std::string refused;  // the message after "Error: ReadWriter: "; empty: the run goes through
  };
  const Case cases[] = {
      {"same name", "", "in.bam", "output in.bam is the same file as the input in.bam"},
      {"dot path", "", "./in.bam", "output ./in.bam is the same file as the input in.bam"},
      {"through a folder and back", "", "../" + std::filesystem::path(dir.path()).filename().string() + "/in.bam",
       "is the same file as the input in.bam"},
      {"symbolic link", "", "link.bam", "output link.bam is the same file as the input in.bam"},
      {"hard link", "", "hard.bam", "output hard.bam is the same file as the input in.bam"},
      {"reference", "", "ref.fa", "output ref.fa is the same file as the reference ref.fa"},
      {"reference index", "", "ref.fa.fai", "output ref.fa.fai is the same file as the reference index ref.fa.fai"},
      {"input index", "", "in.bam.bai", "output in.bam.bai is the same file as the input index in.bam.bai"},
      {"interval file", "--interval targets.bed", "targets.bed",
       "output targets.bed is the same file as the interval file targets.bed"},
      {"output index named over the input", "", "--cram_write_options output_index_file=link.bam out.bam",
       "output link.bam is the same file as the input in.bam"},
      {"output index named over the output", "", "--cram_write_options output_index_file=out.bam out.bam",
       "output out.bam is the same file as the output out.bam"},
      {"two outputs of one run", "--algo ReadWriter two.bam", "./two.bam",
       "output ./two.bam is the same file as the output two.bam"},
      {"an output over another's index", "--algo ReadWriter three.bam", "three.bam.bai",
       "output three.bam.bai is the same file as the output three.bam.bai"},
      {"a link to another output not made yet", "--algo ReadWriter four.bam", "dangling.bam",
       "output dangling.bam is the same file as the output four.bam"},
      {"distinct file", "", "out.bam", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir.file("out.bam"));
    std::filesystem::remove(dir.file("out.bam.bai"));
    const std::map<std::string, std::string> before = snapshot(dir.path());
    ProcessResult r = driver(c.words, c.algo);
    if (c.refused.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(samrun::column(dir.file("out.bam"), "-f1"), samrun::column(dir.file("in.bam"), "-f1")) << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Error: ReadWriter: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.refused + "\n"), std::string::npos) << r.err;
    // Nothing made, nothing changed: every input byte for byte.
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

TEST_F(RunFiles, PartNameThatIsAFileTheRunReadsIsRefused) {
  // Parts are written beside the output as "<output>_<n>" when there is no
  // temp dir; an input of that name would be written over by shard 1.
  ASSERT_EQ(link(dir.file("in.bam").c_str(), dir.file("out.bam_1").c_str()), 0);
  const std::map<std::string, std::string> before = snapshot(dir.path());
  ProcessResult r = driver("", "out.bam");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("Error: ReadWriter: part file out.bam_1 of output out.bam is the same file as the input "
                       "in.bam\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(snapshot(dir.path()), before);
}

}  // namespace
