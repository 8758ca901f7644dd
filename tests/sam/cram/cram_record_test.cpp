/*
 * Checks how cram_build_bam_record packs separate fields into one BAM record and which values it
 * refuses. The first test reads the packed bytes back, and the second tries sizes on both sides of
 * the format's limits. Both pass the same record pointer to successive calls.
 */
#include "sam/cram/cram_record.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Frees the record even when a failed ASSERT leaves the test early.
struct RecordPtr {
  bam1_t* b = nullptr;
  ~RecordPtr() { bam_record_free(b); }
};

TEST(CramRecord, BuildsTheBamLayout) {
  RecordPtr r;
  // 3M2D2M spans 3 + 2 + 2 = 7 reference bases but only 5 read bases, matching the 5-letter
  // sequence.
  const uint32_t cigar[] = {(3u << 4) | BAM_CMATCH, (2u << 4) | BAM_CDEL, (2u << 4) | BAM_CMATCH};
  ASSERT_EQ(cram_build_bam_record(&r.b, 8, "q1", 2, 16, 0, 100, 106, 60, 3, cigar, 0, 200, 150, 5, "ACgtx",
                                  "\x1e\x1f\x20\x21\x22"),
            0);
  bam1_t* b = r.b;
  EXPECT_EQ(b->core.pos, 99);
  EXPECT_EQ(b->core.l_qname, 3);
  EXPECT_EQ(b->core.mpos, 199);
  EXPECT_EQ(b->core.bin, bam_reg2bin(99, 106));
  EXPECT_EQ(std::string(bam_get_qname(b)), "q1");
  // 8 extra bytes, "q1" with its terminator, three 4-byte CIGAR words, 5 bases in 3 bytes, and 5
  // qualities.
  EXPECT_EQ(b->data_len, 8 + 3 + 12 + 3 + 5);
  const uint8_t* seq = bam_get_seq(b);
  EXPECT_EQ(seq[0], 0x12);  // A C
  EXPECT_EQ(seq[1], 0x48);  // g t
  EXPECT_EQ(seq[2], 0xF0);  // anything else is N, alone in the high nibble
  EXPECT_EQ(bam_get_qual(b)[4], 0x22);
  EXPECT_EQ(b->cached_end, 99 + 7);

  // Without qualities: 0xFF; without CIGAR: the end is position + 1.
  ASSERT_EQ(cram_build_bam_record(&r.b, 0, "q", 1, 4, -1, 0, 0, 0, 0, nullptr, -1, 0, 0, 2, "NN", nullptr), 0);
  EXPECT_EQ(bam_get_qual(r.b)[0], 0xFF);
  // Position 0 is stored as -1, so the end is 0.
  EXPECT_EQ(r.b->cached_end, 0);
}

TEST(CramRecord, FieldsABamRecordCannotHoldAreRefused) {
  RecordPtr r;
  // The name length with its terminator must fit in 8 bits: 254 + 1 fits, 255 + 1 does not.
  std::string name(255, 'n');
  EXPECT_EQ(cram_build_bam_record(&r.b, 0, name.c_str(), 255, 0, 0, 1, 2, 0, 0, nullptr, 0, 0, 0, 0, "", nullptr),
            -1);
  EXPECT_EQ(cram_build_bam_record(&r.b, 0, name.c_str(), 254, 0, 0, 1, 2, 0, 0, nullptr, 0, 0, 0, 0, "", nullptr),
            0);
  EXPECT_EQ(r.b->core.l_qname, 255);
  // The CIGAR count is a 16-bit field, at most 65535.
  EXPECT_EQ(cram_build_bam_record(&r.b, 0, "x", 1, 0, 0, 1, 2, 0, 70000, nullptr, 0, 0, 0, 0, "", nullptr), -1);
  EXPECT_EQ(cram_build_bam_record(&r.b, 0, "x", 1, 0, 0, 1, 2, 0, 0, nullptr, 0, 0, 0, -1, "", nullptr), -1);
}

}  // namespace
