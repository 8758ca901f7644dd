#include "sam/cram/cram_entry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "genome/fasta.h"
#include "sam/cram/cram_compress.h"
#include "sam/cram/cram_crai.h"
#include "support/cram_append.h"
#include "support/cram_fixture.h"
#include "support/process.h"
#include "support/sam_compare.h"

namespace {

// A reader of path with a reference over ref_path attached.
struct Reader {
  FAHandle fa;
  cram_descriptor* fd = nullptr;
  Reader(const std::string& path, const std::string& ref_path) : fa(ref_path.c_str()) {
    fd = cram_fd_open(path.c_str(), "rb");
    if (fd) cram_fd_set_ref_handle(fd, CramRef::acquire(&fa));
  }
  ~Reader() {
    if (fd) {
      EXPECT_EQ(cram_fd_close(fd), 0);
    }
    CramRef::release(&fa);
  }
};

// "name flag pos" of every record from where the reader stands to the end.
std::vector<std::string> read_rest(cram_descriptor* fd) {
  std::vector<std::string> out;
  bam1_t* b = nullptr;
  while (cram_fd_get_record(fd, &b) >= 0)
    out.push_back(std::string(bam_get_qname(b)) + " " + std::to_string(b->core.flag) + " " +
                  std::to_string(b->core.pos + 1));
  bam_record_free(b);
  EXPECT_EQ(cram_fd_error(fd), 0);
  return out;
}

// The same three fields of samtools' records.
std::vector<std::string> samtools_keys(const std::string& args) {
  std::vector<std::string> out;
  std::istringstream in(run_shell("samtools view " + args + " | cut -f1,2,4 | tr '\\t' ' '").out);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// The lines of a .crai, split into numbers.
std::vector<std::vector<long>> crai_lines(const std::string& crai) {
  std::vector<std::vector<long>> out;
  std::istringstream in(run_shell("gzip -dc " + crai).out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::vector<long> v(6);
    for (long& x : v) f >> x;
    out.push_back(v);
  }
  return out;
}

class CramEntrySeek : public testing::Test {
 protected:
  void SetUp() override {
    if (!have_tool("samtools")) GTEST_SKIP() << "samtools missing";
    ds_ = cramfix::make_data_set(dir_, 1000);
    path_ = cramfix::make_cram(dir_, ds_, "s.cram", "version=3.0,seqs_per_slice=100,slices_per_container=3");
    ASSERT_FALSE(path_.empty());
    ASSERT_EQ(run_shell("samtools index " + path_).status, 0);
    all_ = samtools_keys(path_);
    ASSERT_EQ(all_.size(), 1000u);
    lines_ = crai_lines(path_ + ".crai");
    ASSERT_EQ(lines_.size(), 10u);  // one per slice of 100 records
  }
  TempDir dir_;
  cramfix::DataSet ds_;
  std::string path_;
  std::vector<std::string> all_;
  std::vector<std::vector<long>> lines_;
};

// Slice n of the file holds records 100 n to 100 n + 99: seeking to it and
// reading to the end gives samtools' records from 100 n on. The order of the
// cases moves back and forth between containers.
TEST_F(CramEntrySeek, SeekingToASliceOrAnIndexEntryReadsFromThatSlice) {
  Reader r(path_, ds_.ref_path);
  ASSERT_NE(r.fd, nullptr);
  struct Case {
    const char* name;
    int slice;  // in file order
  };
  const Case cases[] = {{"middle slice of the second container", 4},
                        {"first slice of the file", 0},
                        {"last slice of the file", 9},
                        {"last slice of the first container", 2},
                        {"the same slice again", 2},
                        {"first slice of the second container", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<long>& l = lines_[(size_t)c.slice];
    std::vector<std::string> want(all_.begin() + 100 * c.slice, all_.end());

    ASSERT_EQ(cram_fd_seek_slice(r.fd, l[3], c.slice % 3, 0), 0);
    EXPECT_EQ(read_rest(r.fd), want);

    // An entry names its slice by landmark; flags 0 must not read that
    // offset as a slice index.
    crai_entry e;
    e.container_offset = l[3];
    e.slice_offset = (int32_t)l[4];
    ASSERT_EQ(cram_fd_seek_entry(r.fd, &e, 0), 0);
    EXPECT_EQ(read_rest(r.fd), want);

    ASSERT_EQ(cram_fd_seek_slice(r.fd, l[3], (int)l[4], CRAM_SEEK_BY_LANDMARK), 0);
    EXPECT_EQ(cram_fd_tell(r.fd), l[3] << 16 | (c.slice % 3));
    EXPECT_EQ(read_rest(r.fd), want);
  }
  crai_entry stray;
  stray.container_offset = lines_[0][3];
  stray.slice_offset = (int32_t)lines_[0][4] + 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(cram_fd_seek_entry(r.fd, &stray, 0), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("does not match to numbers in landmarks"), std::string::npos);
}

// Restarting inside the current slice reads the region from that position
// on, as samtools does; a position the slice does not cover is left to a seek.
TEST_F(CramEntrySeek, SeekInSliceRestartsTheSliceForAPositionItCovers) {
  Reader r(path_, ds_.ref_path);
  ASSERT_NE(r.fd, nullptr);
  EXPECT_EQ(cram_fd_seek_in_slice(r.fd, 0, 10), 0);  // no slice yet
  const std::vector<long>& l = lines_[4];
  const long start = l[1], end = l[1] + l[2] - 1;  // 1-based, inclusive
  struct Case {
    const char* name;
    int ref_id;
    long pos;  // 1-based
    int covered;
  };
  const Case cases[] = {{"the slice's first base", 0, start, 1},
                        {"inside the slice", 0, (start + end) / 2, 1},
                        {"the slice's last base", 0, end, 1},
                        {"after the slice", 0, end + 1, 0},
                        {"before the slice", 0, start - 1, 0},
                        {"another reference", 1, start, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cram_fd_set_range(r.fd, -1, 0, 0);  // the last case's range is not this one's
    ASSERT_EQ(cram_fd_seek_slice(r.fd, l[3], 1, 0), 0);
    bam1_t* b = nullptr;
    for (int i = 0; i < 30; ++i) ASSERT_GE(cram_fd_get_record(r.fd, &b), 0);
    bam_record_free(b);
    ASSERT_EQ(cram_fd_seek_in_slice(r.fd, c.ref_id, (int)c.pos - 1), c.covered);
    EXPECT_EQ(r.fd->range_refid, c.ref_id);
    EXPECT_EQ(r.fd->range_start, c.pos);
    if (!c.covered) continue;
    // Reads overlapping pos that start in earlier slices are not there.
    std::vector<std::string> want = samtools_keys(path_ + " chr1:" + std::to_string(c.pos));
    std::vector<std::string> got = read_rest(r.fd);
    ASSERT_LE(got.size(), want.size());
    EXPECT_EQ(got, std::vector<std::string>(want.end() - (long)got.size(), want.end()));
    EXPECT_GE(got.size(), all_.size() - 100 * 4 - 100);
  }
}

// Our .crai of a file answers regions through samtools as samtools' own
// does, with or without a reference at hand and for slices of several
// references and of unplaced reads.
TEST(CramEntry, BuiltIndexAnswersRegionsAsSamtoolsIndex) {
  if (!have_tool("samtools")) GTEST_SKIP() << "samtools missing";
  TempDir dir;
  std::string sam = cramfix::make_odd_cases(dir, 150);
  std::string ref = dir.file("ref.fa");
  struct Case {
    const char* name;
    std::string options;
    bool same_lines;  // one line per slice: samtools writes the same
  };
  const Case cases[] = {
      {"slices of one reference", "seqs_per_slice=100,slices_per_container=3", true},
      {"slices of several references", "seqs_per_slice=100,multi_seq_per_slice=1", false},
      {"version 2.1", "version=2.1,seqs_per_slice=150", false},
  };
  const char* regions[] = {"chr1", "chr1:1-200", "chr1:3000-3100", "chr1:5600-5700", "chr2:100-200",
                           "chr2", "short0", "short3:1-10", "short11", "short0:5-30", "*"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string ours = dir.file("ours.cram"), theirs = dir.file("theirs.cram");
    std::string cmd = "samtools view -C --no-PG -T " + ref + " -o " + ours;
    std::istringstream in(c.options);
    std::string o;
    while (std::getline(in, o, ',')) cmd += " --output-fmt-option " + o;
    ASSERT_EQ(run_shell(cmd + " " + sam + " && cp " + ours + " " + theirs + " && samtools index " + theirs).status, 0);
    {
      cram_descriptor* fd = cram_fd_open(ours.c_str(), "rb");
      ASSERT_NE(fd, nullptr);
      EXPECT_EQ(cram_index_build_file(fd, ours.c_str()), 0);
      EXPECT_EQ(cram_fd_close(fd), 0);
    }
    if (c.same_lines) {
      EXPECT_EQ(crai_lines(ours + ".crai"), crai_lines(theirs + ".crai"));
    }
    for (const char* region : regions) {
      SCOPED_TRACE(region);
      std::string want = run_shell("samtools view -T " + ref + " " + theirs + " '" + region + "'").out;
      EXPECT_FALSE(want.empty());
      EXPECT_EQ(run_shell("samtools view -T " + ref + " " + ours + " '" + region + "'").out, want);
    }
  }
}

TEST(CramEntry, BuildingOverADamagedFileFailsAndLeavesNoIndex) {
  if (!have_tool("samtools")) GTEST_SKIP() << "samtools missing";
  TempDir dir;
  cramfix::DataSet ds = cramfix::make_data_set(dir, 600);
  std::string path = cramfix::make_cram(dir, ds, "d.cram", "seqs_per_slice=100,slices_per_container=2");
  ASSERT_FALSE(path.empty());
  std::vector<std::vector<long>> lines;
  {
    std::string copy = dir.file("c.cram");
    ASSERT_EQ(run_shell("cp " + path + " " + copy + " && samtools index " + copy).status, 0);
    lines = crai_lines(copy + ".crai");
    ASSERT_GE(lines.size(), 4u);
  }
  // Cut inside the second container's first slice.
  const long cut = lines[2][3] + lines[2][4] + lines[2][5] / 2;
  ASSERT_EQ(run_shell("truncate -s " + std::to_string(cut) + " " + path).status, 0);
  cram_descriptor* fd = cram_fd_open(path.c_str(), "rb");
  ASSERT_NE(fd, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(cram_index_build_file(fd, path.c_str()), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to read file " + path), std::string::npos);
  (void)cram_fd_close(fd);
  EXPECT_NE(access((path + ".crai").c_str(), F_OK), 0);
}

// Two CRAMs appended one to the other read back as samtools merge reads
// them, and the index lines of the appended slices answer regions of the
// result as samtools' own index does.
TEST(CramEntry, MergingFilesGivesSamtoolsMergeRecordsAndIndex) {
  if (!have_tool("samtools")) GTEST_SKIP() << "samtools missing";
  TempDir dir;
  cramfix::DataSet ds = cramfix::make_data_set(dir, 700);
  std::string head = "grep '^@' " + ds.sam_path;
  std::string body = "grep -v '^@' " + ds.sam_path;
  ASSERT_EQ(run_shell("(" + head + "; " + body + " | head -n 300) > " + dir.file("a.sam") + " && (" + head + "; " +
                      body + " | tail -n +301) > " + dir.file("b.sam"))
                .status,
            0);
  std::vector<std::string> parts;
  for (const char* name : {"a", "b"}) {
    cramfix::DataSet part = ds;
    part.sam_path = dir.file(std::string(name) + ".sam");
    parts.push_back(cramfix::make_cram(dir, part, std::string(name) + ".cram", "seqs_per_slice=120"));
    ASSERT_FALSE(parts.back().empty());
  }
  std::string merged = dir.file("ab.cram");
  std::string lines = cramfix::append_crams(merged, parts, cram_fd_merge);
  std::string ref = " -T " + ds.ref_path + " ";
  ASSERT_EQ(run_shell("samtools merge -f -c -p --no-PG --reference " + ds.ref_path + " -o " + dir.file("m.bam") + " " + parts[0] + " " + parts[1]).status, 0);
  std::string want = run_shell("samtools view" + ref + dir.file("m.bam")).out;
  EXPECT_EQ(samcmp::parse_sam(want).size(), 700u);
  EXPECT_TRUE(samcmp::same_records(run_shell("samtools view" + ref + merged).out, want));

  write_file(dir.file("lines.txt"), lines);
  std::string theirs = dir.file("theirs.cram");
  ASSERT_EQ(run_shell("gzip -c " + dir.file("lines.txt") + " > " + merged + ".crai && cp " + merged + " " + theirs +
                      " && samtools index " + theirs)
                .status,
            0);
  for (const char* region : {"chr1:1-500", "chr1:6000-6100", "chr1:9000-12000", "chr1:19900-20000"}) {
    SCOPED_TRACE(region);
    std::string expect = run_shell("samtools view" + ref + theirs + " " + region).out;
    EXPECT_FALSE(expect.empty());
    EXPECT_EQ(run_shell("samtools view" + ref + merged + " " + region).out, expect);
  }
}

// Statistics gathered by a container encoded apart come back to the
// descriptor; a container without its own leaves the descriptor's alone.
TEST(CramEntry, ContainerStatisticsCopyBackToTheDescriptor) {
  cram_descriptor fd;
  for (int i = 0; i < kCramSeriesSlots; ++i) fd.method_stats.push_back(cram_method_stats_new());
  fd.method_stats[12]->method = 3;
  cram_container_rec c;
  c.build = std::make_unique<cram_container_build>();
  cram_container_restore_stats(&fd, &c);
  ASSERT_EQ(c.build->method_stats.size(), (size_t)kCramSeriesSlots);
  EXPECT_EQ(c.build->method_stats[12]->method, 3);
  c.build->method_stats[12]->method = 4;
  c.build->method_stats[12]->trials = 0;
  c.build->method_stats[30]->sz[2] = 777;
  cram_container_copy_stats(&fd, &c);
  EXPECT_EQ(fd.method_stats[12]->method, 4);
  EXPECT_EQ(fd.method_stats[12]->trials, 0);
  EXPECT_EQ(fd.method_stats[30]->sz[2], 777);
  EXPECT_EQ(fd.method_stats[5]->trials, cram_method_stats().trials);

  cram_container_rec done;  // encoded: its build state is gone
  fd.method_stats[12]->method = 1;
  cram_container_copy_stats(&fd, &done);
  EXPECT_EQ(fd.method_stats[12]->method, 1);
}

TEST_F(CramEntrySeek, SizeEstimateCountsTheDecodedSlice) {
  Reader r(path_, ds_.ref_path);
  ASSERT_NE(r.fd, nullptr);
  cram_container_rec bare;
  ASSERT_EQ(cram_fd_seek_slice(r.fd, lines_[0][3], 0, 0), 0);
  const cram_slice_rec& s = *r.fd->ctr->slices.back();
  int64_t blocks = 0;
  for (const auto& b : s.blocks)
    if (b) blocks += b->uncomp_size;
  EXPECT_GE(cram_container_size_estimate(r.fd->ctr.get()), cram_container_size_estimate(&bare) + blocks);
}

}  // namespace
