// Realignment of a region's reads to their most likely haplotype: which
// haplotype is taken, what the realigned read and its clip look like, and
// which reads keep their own alignment.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "algo/haplotyper/read_realign.h"
#include "algo/haplotyper/site_genotyper.h"
#include "genotyping_fixture.h"
#include "reads/realigned_read.h"

namespace {

using gtfix::BamReads;
using gtfix::Haplotypes;

// 100 reference bases at genome position 50.
const std::string kRef =
    "TCGATGCAAGTCCTAGGACTTACGGATCAGTACCTGAGTCAGCATTAGCGGATACTTGCAGATCCGATTGCATCCGAGTAGCTACCGATGGTCAATCGAG";
constexpr Locus kStart = 50;

TEST(ReadRealignment, ReadsMoveToTheirBestHaplotype) {
  ASSERT_EQ(kRef.size(), 100u);
  Haplotypes haps(kRef, static_cast<int32_t>(kStart));
  std::string snp = kRef;
  snp[50] = snp[50] == 'A' ? 'C' : 'A';  // genome 100
  haps.alt(snp);
  // Three bases after genome 100 deleted; they cannot move left.
  std::string del = kRef.substr(0, 51) + kRef.substr(54);
  // A deletion can move one base left when the base before it equals its last base. Here these are
  // kRef[50] and kRef[53], so their difference pins the deletion and makes the expected CIGAR
  // unique.
  ASSERT_NE(kRef[50], kRef[53]);
  haps.alt(del);
  // A NaN of either sign in the first cell of a row keeps the read's own alignment, even where the
  // other haplotypes have finite values.
  const double inf = INFINITY, nan = std::nan("");
  struct Case {
    const char* name;
    std::string bases;  // the read: 40 bases aligned at genome 80 as 40M
    int soff, eoff;     // the clip
    std::vector<double> row;
    int haplotype;  // -1: keeps its read
    Locus start;
    std::string cigar;
  };
  // A row holds one likelihood per haplotype in list order: reference, SNP, deletion. The clip
  // from offset 5 to 35 starts at 80 + 5 = 85 and has 30 bases. Over the deletion, genome 80 to
  // 100 gives 21M, the missing 101 to 103 give 3D, and the remaining 40 - 21 bases give 19M.
  const Case cases[] = {
      {"to the SNP haplotype", snp.substr(30, 40), 0, 40, {-9, -1, -12}, 1, 80, "40M"},
      {"a clip of read offsets 5 to 35", snp.substr(30, 40), 5, 35, {-9, -1, -12}, 1, 85, "30M"},
      {"equal best: the first in list order, the reference too", kRef.substr(30, 40), 0, 40, {-2, -2, -9}, 0, 80,
       "40M"},
      {"over the deletion", del.substr(30, 40), 0, 40, {-9, -9, -1}, 2, 80, "21M3D19M"},
      {"excluded read", snp.substr(30, 40), 0, 40, {-nan, -1, -1}, -1, 80, "40M"},
      {"rejected read", snp.substr(30, 40), 0, 40, {nan, -1, -1}, -1, 80, "40M"},
      {"no finite likelihood", snp.substr(30, 40), 0, 40, {-inf, -inf, -inf}, -1, 80, "40M"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BamReads reads;
    ReadGroupInfo group;
    Read* source = reads.add("r", kStart + 30, "40M", c.bases, &group);
    ReadClip clip;
    clip.read = source;
    clip.soff = c.soff;
    clip.eoff = c.eoff;
    clip.sloc = kStart + 30 + c.soff;
    clip.eloc = kStart + 30 + c.eoff;
    std::vector<ReadClip> clips{clip};
    realignReadChunk(haps.list, c.row, haps.list[0], clips, 0, 1, 16);
    const ReadClip& out = clips[0];
    if (c.haplotype < 0) {
      EXPECT_EQ(out.read, source);
      EXPECT_EQ(out.soff, c.soff);
      EXPECT_EQ(out.eoff, c.eoff);
      // The clip still points to the read that reads owns, so it must not reach the unique_ptr
      // below.
      continue;
    }
    // This has to stop the test on failure: an unreplaced read is no RealignedRead, and the
    // unique_ptr would free it a second time.
    ASSERT_NE(out.read, source);
    std::unique_ptr<RealignedRead> realigned(static_cast<RealignedRead*>(out.read));
    EXPECT_EQ(realigned->haplotypeIndex, c.haplotype);
    EXPECT_EQ(realigned->len, c.eoff - c.soff);
    EXPECT_EQ(realigned->pos, c.start);
    EXPECT_EQ(read_cigar_string(*realigned), c.cigar);
    // The realigned read holds just the clipped bases, so the clip's offsets start again at 0: 5
    // to 35 becomes 0 to 30.
    EXPECT_EQ(out.soff, 0);
    EXPECT_EQ(out.eoff, c.eoff - c.soff);
    EXPECT_EQ(out.sloc, realigned->pos);
    EXPECT_EQ(out.eloc, realigned->end);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(realigned->getBases()), realigned->len),
              c.bases.substr(c.soff, c.eoff - c.soff));
  }
}

std::string repeated(const std::string& unit, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += unit;
  return s;
}

// A read found whole in its haplotype, more than once: the aligner's ties
// go to the last place, so the realigned read goes there too, under the
// Haplotyper's scores and under the somatic callers' rules.
TEST(ReadRealignment, AReadFoundWholeMoreThanOnceGoesToTheLastPlace) {
  struct Case {
    const char* name;
    std::string reference;
    std::string read;
    Locus start;
  };
  // In the tandem repeat the 40 bases of AC start at index 30 and the read has 30 bases, so its
  // last fit starts at 30 + 40 - 30 = 40. In the second case the copied stretch sits at indexes 10
  // and 50. The whole reference fits in one place, which is first and last at once.
  const Case cases[] = {
      {"a tandem repeat", kRef.substr(0, 30) + repeated("AC", 20) + kRef.substr(30, 30), repeated("AC", 15),
       kStart + 40},
      {"two copies apart", kRef.substr(0, 50) + kRef.substr(10, 50), kRef.substr(10, 40), kStart + 50},
      {"the whole reference", kRef, kRef, kStart},
  };
  for (const Case& c : cases)
    for (const bool somatic : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (somatic ? ", somatic rules" : ""));
      Haplotypes haps(c.reference, static_cast<int32_t>(kStart));
      BamReads reads;
      ReadGroupInfo group;
      const int len = static_cast<int>(c.read.size());
      // The input alignment starts at kStart in each case, so the later starts expected for the
      // two repeats can come only from the realignment.
      Read* source = reads.add("r", kStart, std::to_string(len) + "M", c.read, &group);
      std::vector<ReadClip> clips{gtfix::whole_clip(source)};
      const std::vector<double> row{-1};
      // The somatic entry point takes no chunk bounds, while the other one is given the range 0 to
      // 1 for the single clip.
      if (somatic)
        realignSomaticClips(haps.list, row, *haps.list[0], clips, 16);
      else
        realignReadChunk(haps.list, row, haps.list[0], clips, 0, 1, 16);
      ASSERT_NE(clips[0].read, source);
      std::unique_ptr<RealignedRead> realigned(static_cast<RealignedRead*>(clips[0].read));
      EXPECT_EQ(realigned->pos, c.start);
      EXPECT_EQ(read_cigar_string(*realigned), std::to_string(len) + "M");
    }
}

TEST(ReadRealignment, OnlyTheChunkIsTouched) {
  Haplotypes haps(kRef, static_cast<int32_t>(kStart));
  BamReads reads;
  ReadGroupInfo group;
  std::vector<ReadClip> clips;
  for (int i = 0; i < 3; ++i) {
    Read* r = reads.add("r" + std::to_string(i), kStart + 10 * i, "40M", kRef.substr(10 * i, 40), &group);
    ReadClip c;
    c.read = r;
    c.eoff = 40;
    c.sloc = r->pos;
    c.eloc = r->end;
    clips.push_back(c);
  }
  // Three reads by one haplotype, one cell per read.
  const std::vector<double> matrix{-1, -1, -1};
  // The chunk is half-open, so 1 to 2 covers the middle clip alone.
  realignReadChunk(haps.list, matrix, haps.list[0], clips, 1, 2, 0);
  EXPECT_EQ(clips[0].read, reads.owned[0].get());
  EXPECT_EQ(clips[2].read, reads.owned[2].get());
  // The replacement is not among reads.owned, so the test deletes it itself. Without this
  // assertion a clip left alone would have its owned read deleted twice.
  ASSERT_NE(clips[1].read, reads.owned[1].get());
  delete clips[1].read;
}

}  // namespace
