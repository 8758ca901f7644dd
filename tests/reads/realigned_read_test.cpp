/*
 * Checks how a clipped stretch of a source read becomes a new read with its own position and
 * CIGAR, and how that read is written to a BAM record. Both tests parse one SAM line, choose base
 * offsets through a ReadClip, and build a RealignedRead from a start position and a CIGAR. The
 * first compares the fields in memory, the second the encoded record.
 */
#include "reads/realigned_read.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/record_builder.h"
#include "support/sam_reads.h"

namespace {

Cigar parse_cigar(const std::string& text) {
  Cigar out;
  uint32_t n = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      n = n * 10 + static_cast<uint32_t>(c - '0');
      continue;
    }
    // BAM packing keeps the length above the low four bits and the operation's index in them, so
    // 2D becomes 2 << 4 | 2 = 34. The text may hold only digits and these nine letters.
    out.push_back(n << 4 | static_cast<uint32_t>(std::strchr("MIDNSHP=X", c) - "MIDNSHP=X"));
    n = 0;
  }
  return out;
}

// Qualities run from '!' (0) upward by one, so each base's quality equals its offset in the read.
const char* kSam =
    "@SQ\tSN:chr1\tLN:1000\n"
    "r1\t99\tchr1\t51\t37\t12M\t=\t81\t40\tACGTACGTTTGA\t!\"#$%&'()*+,\tXX:i:1\n";

}  // namespace

TEST(RealignedRead, NewAlignmentOfTheClippedBases) {
  struct Case {
    const char* name;
    std::string cigar;
    bool softClip;
    Locus start, end;
    std::string wantCigar;
  } cases[] = {
      {"leading deletions move the start", "2D3M", false, 102, 105, "3M"},
      {"inner deletion stays", "1M2D2M", false, 100, 105, "1M2D2M"},
      {"end insertions become soft clips", "1I2M1D1M1I", true, 100, 104, "1S2M1D1M1S"},
      {"end insertions kept without the flag", "1I2M1D1M1I", false, 100, 104, "1I2M1D1M1I"},
      {"one insertion only", "5I", true, 100, 100, "5S"},
  };
  samtext::SamReads sam(kSam);
  Read& src = *sam.reads[0];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built afresh for each case because the constructor rewrites the clip.
    ReadClip clip;
    clip.read = &src;
    clip.soff = 3;
    clip.eoff = 8;
    // The read starts at 0-based 50 and is all matches, so offsets 3 and 8 fall on 53 and 58.
    clip.sloc = 53;
    clip.eloc = 58;
    RealignedRead r(clip, 100, parse_cigar(c.cigar), 2, c.softClip);
    EXPECT_EQ(r.pos, c.start);
    EXPECT_EQ(r.end, c.end);
    EXPECT_EQ(read_cigar_string(r), c.wantCigar);
    EXPECT_EQ(r.haplotypeIndex, 2);
    // the clip now describes the new read
    EXPECT_EQ(clip.soff, 0);
    EXPECT_EQ(clip.eoff, 5);
    EXPECT_EQ(clip.sloc, c.start);
    EXPECT_EQ(clip.eloc, c.end);
    // bases and qualities of the clipped part, the rest of the source's fields
    ASSERT_EQ(r.len, 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.getBases()), 5), "TACGT");
    EXPECT_EQ(r.getQuals()[0], 3);
    EXPECT_EQ(r.getQuals()[4], 7);
    EXPECT_STREQ(r.name, "r1");
    EXPECT_EQ(r.flag, 99);
    EXPECT_EQ(r.mapq, 37);
    EXPECT_EQ(r.mpos, 80);
    EXPECT_EQ(r.isize, 40);
    EXPECT_EQ(r.rg, src.rg);
  }
}

TEST(RealignedRead, RecordCarriesTheNewAlignmentAndReadGroup) {
  samtext::SamReads sam(kSam);
  ReadClip clip;
  clip.read = sam.reads[0].get();
  clip.soff = 2;
  clip.eoff = 12;
  RealignedRead r(clip, 200, parse_cigar("2D4M1I5M"), 0, true);
  testrec::RecordPtr out(bam_record_new());
  r.toBam(out.get());
  EXPECT_EQ(out->core.pos, 202);
  EXPECT_EQ(out->core.l_qseq, 10);
  EXPECT_EQ(out->core.n_cigar, 3);
  // The leading 2D moves the start to 202, and 4M and 5M cover nine reference bases; the insertion
  // adds none.
  EXPECT_EQ(out->cached_end, 211);
  const uint8_t* rg = bam_aux_find(out.get(), "RG");
  ASSERT_NE(rg, nullptr);
  // Skips the tag's type byte.
  EXPECT_STREQ(reinterpret_cast<const char*>(rg + 1), "grp");
  EXPECT_EQ(bam_aux_find(out.get(), "XX"), nullptr) << "the source's other tags are not carried";
}
