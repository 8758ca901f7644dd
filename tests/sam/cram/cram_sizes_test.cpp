// Running slice totals, the pre-sizing they drive, and the memory estimates.
#include <gtest/gtest.h>

#include "sam/cram/cram_io.h"

namespace {

// A slice of n records that used cigar CIGAR operations, features read
// features and `bytes` bytes of its first scratch block.
cram_slice_ptr used_slice(int32_t n, size_t cigar, size_t features, int64_t bytes) {
  cram_slice_ptr s = cram_slice_new(MAPPED_SLICE);
  s->hdr.num_records = n;
  s->cigar.assign(cigar, 0);
  s->features.assign(features, cram_feature());
  s->scratch[0]->data.assign(static_cast<size_t>(bytes), 0);
  s->scratch[0]->byte = bytes;
  return s;
}

TEST(CramSliceTotals, NothingIsPresizedBeforeASliceIsNotedOrForAnEmptySlice) {
  cram_descriptor fd;
  cram_slice_ptr s = cram_slice_new(MAPPED_SLICE);
  s->hdr.num_records = 100;
  const size_t before = s->scratch[0]->data.size();
  cram_presize_slice(&fd, s.get());
  EXPECT_EQ(s->cigar.capacity(), 0u);
  EXPECT_EQ(s->scratch[0]->data.size(), before);

  cram_note_slice_sizes(&fd, used_slice(100, 300, 40, 5000).get());
  cram_slice_ptr empty = cram_slice_new(MAPPED_SLICE);
  cram_presize_slice(&fd, empty.get());
  EXPECT_EQ(empty->cigar.capacity(), 0u);
}

TEST(CramSliceTotals, NextSliceGetsItsShareOfTheTotalsAndAQuarterMore) {
  cram_descriptor fd;
  // Two slices of 100 records: 600 CIGAR operations, 80 features and
  // 10,000 bytes of the first scratch block in all.
  cram_note_slice_sizes(&fd, used_slice(100, 300, 40, 5000).get());
  cram_note_slice_sizes(&fd, used_slice(100, 300, 40, 5000).get());
  EXPECT_EQ(fd.slice_totals.records.load(), 200);
  EXPECT_EQ(fd.slice_totals.cigar.load(), 600);
  EXPECT_EQ(fd.slice_totals.features.load(), 80);
  EXPECT_EQ(fd.slice_totals.scratch[0].load(), 10000);

  // A slice of 50 records: a quarter of the totals, times 1.25.
  cram_slice_ptr s = cram_slice_new(MAPPED_SLICE);
  s->hdr.num_records = 50;
  s->scratch[0]->data.clear();
  cram_presize_slice(&fd, s.get());
  EXPECT_GE(s->cigar.capacity(), 187u);
  EXPECT_GE(s->features.capacity(), 25u);
  EXPECT_EQ(s->scratch[0]->data.size(), 3125u);
  // A buffer already larger is left as it is.
  s->scratch[0]->data.assign(9000, 0);
  cram_presize_slice(&fd, s.get());
  EXPECT_EQ(s->scratch[0]->data.size(), 9000u);
}

TEST(CramMemsize, EstimatesGrowWithWhatTheyHold) {
  cram_block_ptr b = cram_block_new(EXTERNAL, 3);
  const int64_t small = cram_block_memsize(b.get());
  b->data.assign(1 << 20, 0);
  EXPECT_GE(cram_block_memsize(b.get()) - small, 1 << 20);
  EXPECT_EQ(cram_block_memsize(nullptr), 0);

  cram_slice_ptr s = used_slice(10, 1000, 0, 4096);
  const int64_t slice = cram_slice_memsize(s.get());
  EXPECT_GE(slice, cram_block_memsize(s->scratch[0].get()) + 1000 * 4);

  cram_container_rec c;
  const int64_t bare = cram_container_memsize(&c);
  c.slices.push_back(std::move(s));
  EXPECT_GE(cram_container_memsize(&c), bare + slice);
}

}  // namespace
