/*
 * Exercises the CRAM range layer by calling its functions directly and reading the descriptor
 * fields they change. The first three tests need no CRAM file: they work on a bare stack
 * descriptor, with cached position records standing in for containers. The last test writes a real
 * file with samtools, seeks among the slices of its first container and decodes a record to prove
 * where the seek landed.
 */
#include "sam/cram/cram_range.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "genome/fasta.h"
#include "io/memory_handle.h"
#include "sam/cram/cram_decode.h"
#include "support/cram_fixture.h"
#include "support/process.h"

namespace {

TEST(CramRange, VersionAndOptionCodes) {
  struct Case {
    const char* text;
    int rc;
    int version;
    std::string err;
  };
  // The version is held as major times 256 plus minor, so "2.1" gives 0x201. A well-formed but
  // unlisted number and a string that does not parse are refused with different messages.
  const Case cases[] = {
      {"2.1", 0, 0x201, ""},
      {"3.0", 0, 0x300, ""},
      {"1.0", 0, 0x100, ""},
      {"2.2", -1, 0x300, "Unknown version string; use 1.0, 2.0, 2.1 or 3.0\n"},
      {"3.1", -1, 0x300, "Unknown version string; use 1.0, 2.0, 2.1 or 3.0\n"},
      {"3", -1, 0x300, "Malformed version string 3\n"},
      {"3.0x", -1, 0x300, "Malformed version string 3.0x\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    cram_descriptor fd;
    // Each case starts from 3.0 with rANS on. A refused string must leave both as they are, while
    // accepting 2.1 must also turn rANS off.
    fd.version = 0x300;
    fd.use_rans = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(cram_set_option(&fd, CRAM_OPT_VERSION, 0, c.text), c.rc);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(fd.version, c.version);
    EXPECT_EQ(fd.use_rans, c.version == 0x300);
  }
  cram_descriptor fd;
  testing::internal::CaptureStderr();
  EXPECT_EQ(cram_set_option(&fd, 99, 1), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown CRAM option code 99\n");
  EXPECT_EQ(cram_option_code("ignore_md5"), CRAM_OPT_IGNORE_MD5);
  EXPECT_EQ(cram_option_code("no_such"), -1);
}

TEST(CramRange, PositionCacheKeepsTheLargerHalfWhenFull) {
  cram_descriptor fd;
  // The offsets all differ, so no insertion replaces another. The loop makes two insertions more
  // than the cap, and the first of these finds the cache full.
  for (int64_t i = 0; i <= (int64_t)kCramPositionCap + 1; ++i) {
    cram_position_record r;
    r.offset = 1000 + 10 * i;
    cram_position_cache_put(&fd, r);
  }
  // The insertion that found 262144 entries dropped those below the midpoint.
  const auto& map = fd.positions->map;
  // Surviving indices run from about 131072 to 262145, at most 131074 entries. The tolerance
  // leaves open on which side the midpoint entry falls.
  EXPECT_NEAR((double)map.size(), 131073.0, 2.0);
  int64_t lowest = INT64_MAX;
  for (const auto& kv : map) lowest = std::min(lowest, kv.first);
  EXPECT_GE(lowest, 1000 + 10 * (int64_t)(kCramPositionCap / 2));
}

TEST(CramRange, CachedContainersAreJudgedWithoutReading) {
  // Bytes that are no container: any read fails the step.
  std::string junk(64, '\xff');
  MemoryIOHandle io(junk.data(), (int64_t)junk.size());
  cram_descriptor fd;
  fd.io = &io;
  fd.range_refid = 3;
  fd.range_start = 1;
  fd.range_end = 1000;
  struct Case {
    const char* name;
    int32_t ref_id, start, end, length;
    int step;
    int64_t next;
  };
  // Step 1 means the range is finished and the position stays at 0. Step -1 means skip this
  // container, moving on by the record's total, from 0 to 60.
  const Case cases[] = {
      {"a later contig ends the range", 5, 1, 100, 50, 1, 0},
      {"an earlier contig is stepped over", 2, 1, 100, 50, -1, 60},
      {"an empty later contig is stepped over", 5, 1, 100, 0, -1, 60},
      {"ending before the start is stepped over", 3, -500, -1, 50, -1, 60},
      {"starting after the end ends the range", 3, 2000, 3000, 50, 1, 0},
      {"unmapped with a mapped range ends it", -1, 0, 0, 50, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case caches its record at offset 0, so the previous one has to go first.
    fd.positions.reset();
    cram_position_record r;
    r.offset = 0;
    r.ref_id = c.ref_id;
    r.start = c.start;
    r.end = c.end;
    r.length = c.length;
    r.total = 60;
    cram_position_cache_put(&fd, r);
    int64_t pos = 0;
    // 7 is neither verdict, so a call that left the step unset would show.
    int step = 7;
    EXPECT_FALSE(cram_next_container_in_range(&fd, &pos, &step));
    EXPECT_EQ(step, c.step);
    EXPECT_EQ(pos, c.next);
  }
  // With the unmapped records wanted, a mapped container is skipped instead of ending the range,
  // the reverse of the last case above.
  fd.range_refid = -1;
  cram_position_record mapped;
  mapped.ref_id = 0;
  mapped.length = 50;
  mapped.total = 60;
  fd.positions.reset();
  cram_position_cache_put(&fd, mapped);
  int64_t pos = 0;
  int step = 7;
  EXPECT_FALSE(cram_next_container_in_range(&fd, &pos, &step));
  EXPECT_EQ(step, -1);
  fd.io = nullptr;
}

TEST(CramRange, SeekingToSlices) {
  if (!have_tool("samtools")) GTEST_SKIP() << "samtools missing";
  TempDir dir;
  cramfix::DataSet ds = cramfix::make_data_set(dir, 900);
  // 100 records a slice and 3 slices a container put records 0, 100 and 200 at the slice starts of
  // the first container.
  std::string path =
      cramfix::make_cram(dir, ds, "s.cram", "version=3.0,seqs_per_slice=100,slices_per_container=3");
  ASSERT_FALSE(path.empty());
  FAHandle fa(ds.ref_path.c_str());
  cram_descriptor* fd = cram_open_path(path.c_str(), "rb");
  ASSERT_NE(fd, nullptr);
  cram_fd_set_ref_handle(fd, CramRef::acquire(&fa));
  // Taken before the read below moves the handle; every later seek names the container by this
  // offset.
  int64_t first = fd->io->seek(0, SEEK_CUR);
  cram_container_ptr peek = cram_container_read(fd);
  ASSERT_TRUE(peek);
  ASSERT_EQ(peek->landmark.size(), 3u);
  std::vector<int32_t> marks = peek->landmark;
  peek.reset();

  struct Case {
    const char* name;
    int slice, flags, rc;
    int32_t curr_slice;
    std::string err;
    int64_t rewinds;
  };
  // The cases share one descriptor, so their order matters: the rewind count carries over, and
  // only the second case raises it. After a seek curr_slice is one past the slice sought: 1 gives
  // 2, and 5, cut back to 2, gives 3.
  const Case cases[] = {
      {"by index", 1, 0, 0, 2, "", 0},
      {"the current slice again is a rewind", 1, 0, 0, 2, "", 1},
      {"beyond the last slice", 5, 0, 0, 3,
       "Cram seek to container (@" + std::to_string(first) + ") slice 5, beyond the number of slices 3. Seek to slice 2 instead.\n",
       1},
      {"by landmark", marks[0], CRAM_SEEK_BY_LANDMARK, 0, 1, "", 1},
      {"not a landmark", marks[0] + 1, CRAM_SEEK_BY_LANDMARK, -1, 1,
       "slice offset within container does not match to numbers in landmarks: container offset " +
           std::to_string(first) + ", slice offset " + std::to_string(marks[0] + 1) + "\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    EXPECT_EQ(cram_seek_to_slice(fd, first, c.slice, c.flags), c.rc);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    ASSERT_TRUE(fd->ctr);
    EXPECT_EQ(fd->ctr->curr_slice, c.curr_slice);
    EXPECT_EQ(fd->stats[CRAM_STAT_REWINDS], c.rewinds);
  }
  // Records after a seek are those of the slice sought: slice 1 starts at
  // record 100 of the data set.
  ASSERT_EQ(cram_seek_to_slice(fd, first, 1, 0), 0);
  bam1_t* b = nullptr;
  ASSERT_GE(cram_next_bam_record(fd, &b), 0);
  // The decoded position is 0-based and the data set's is 1-based.
  EXPECT_EQ(b->core.pos + 1, ds.records[100].pos);
  // Rewinding inside the slice restarts it; a position outside does not.
  int start = fd->ctr->slices.back()->hdr.ref_seq_start;
  EXPECT_EQ(cram_rewind_in_slice(fd, 0, start), 1);
  EXPECT_EQ(fd->ctr->curr_rec, 0);
  // Position 1 lies before this slice unless the slice itself starts there, so the expected result
  // depends on the generated data.
  EXPECT_EQ(cram_rewind_in_slice(fd, 0, 1), start == 1 ? 1 : 0);
  bam_record_free(b);
  // The descriptor was given this reference, so it is closed before the reference is released.
  EXPECT_EQ(cram_close(fd), 0);
  CramRef::release(&fa);
}

}  // namespace
