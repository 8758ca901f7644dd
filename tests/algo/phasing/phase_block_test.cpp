// Phase blocks and regions: how neighbouring blocks give up the parts of
// their extended ranges that overlap, how regions join as they are
// appended and are trimmed between separate blocks, the consistency check
// and the debug dump.
#include "algo/phasing/phase_block.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

const char kChr1[] = "chr1";
const char kChr2[] = "chr2";

// The contig is fixed at chr1, even for variants that block() puts into a chr2 block. The tests
// here read the contig from the block and only the position from the variant.
PHASER::SNPEvent snp(int pos) {
  PHASER::SNPEvent v;
  v.chr = "chr1";
  v.pos = pos;
  v.ref = 'A';
  v.alts = {'G'};
  return v;
}

// A block with one variant at each position; allele i % 2 on row 0.
PhaseBlock block(const char* chr, uint32_t s, uint32_t e, uint32_t ext_s, uint32_t ext_e,
                 const std::vector<int>& positions) {
  PhaseBlock pb;
  pb.chr = chr;
  pb.s = s;
  pb.e = e;
  // The read range starts out equal to the extended range. Tests where the two must differ
  // overwrite rs or re afterwards.
  pb.rs = ext_s;
  pb.re = ext_e;
  pb.ext_s = ext_s;
  pb.ext_e = ext_e;
  pb.haps.resize(2);
  // The tag is the variant's index, so after a trim the remaining tags tell which of the original
  // variants survived. The alleles alternate, and row 1 is the complement of row 0.
  for (size_t i = 0; i < positions.size(); ++i) {
    pb.variants.push_back(snp(positions[i]));
    pb.variant_tags.push_back(static_cast<uint8_t>(i));
    pb.haps[0].push_back(static_cast<int>(i % 2));
    pb.haps[1].push_back(static_cast<int>(1 - i % 2));
  }
  return pb;
}

std::vector<int> positions(const PhaseBlock& pb) {
  std::vector<int> out;
  for (const PHASER::SNPEvent& v : pb.variants) out.push_back(v.pos);
  return out;
}

// Ranges are half-open: with the boundary at 400, the variant at 399 stays with the first block
// and the one at 400 goes to the second. A variant listed in both blocks, such as 400 in the
// overlap case, ends up in just one of them, which keeps it from being written twice.
TEST(FixPhaseBlockExt, MakesOverlappingExtensionsMeetAtTheSecondCore) {
  struct Case {
    const char* name;
    PhaseBlock pb0, pb1;
    uint32_t ext_e0, ext_s1;
    std::vector<int> kept0, kept1;
  };
  std::vector<Case> cases;
  // The first block reaches to 500, the second block's core starts at 400
  // and its extension at 350: both meet at 400.
  cases.push_back({"overlap", block(kChr1, 200, 300, 100, 500, {150, 250, 399, 400, 450}),
                   block(kChr1, 400, 600, 350, 700, {350, 399, 400, 550}), 400, 400, {150, 250, 399}, {400, 550}});
  // Ranges that do not meet stay as they are, and so do their variants.
  cases.push_back({"apart", block(kChr1, 200, 300, 100, 350, {150, 250, 349}),
                   block(kChr1, 400, 600, 380, 700, {380, 550, 699}), 350, 380, {150, 250, 349}, {380, 550, 699}});
  // Ranges that just touch.
  cases.push_back({"touching", block(kChr1, 200, 300, 100, 400, {150, 399}),
                   block(kChr1, 400, 600, 400, 700, {400, 599}), 400, 400, {150, 399}, {400, 599}});
  // Other contigs: nothing changes, whatever the numbers.
  cases.push_back({"other contig", block(kChr1, 200, 300, 100, 500, {150, 450}),
                   block(kChr2, 100, 600, 50, 700, {60, 550}), 500, 50, {150, 450}, {60, 550}});
  // The cases are taken by non-const reference because fixPhaseBlockExt changes both blocks in
  // place.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixPhaseBlockExt(c.pb0, c.pb1);
    EXPECT_EQ(c.pb0.ext_e, c.ext_e0);
    EXPECT_EQ(c.pb1.ext_s, c.ext_s1);
    EXPECT_EQ(positions(c.pb0), c.kept0);
    EXPECT_EQ(positions(c.pb1), c.kept1);
    // Tags and every haplotype row follow their variants.
    for (const PhaseBlock* pb : {&c.pb0, &c.pb1}) {
      EXPECT_EQ(pb->variant_tags.size(), pb->variants.size());
      for (const std::vector<int>& row : pb->haps) EXPECT_EQ(row.size(), pb->variants.size());
    }
  }
}

// Equal lengths alone would not show a slice taken from the wrong end, so this test compares
// values. The second block loses indexes 0 and 1 (350 and 399); indexes 2 and 3 remain, with
// alleles 0, 1 on row 0 and 1, 0 on row 1.
TEST(FixPhaseBlockExt, TrimmedSlicesKeepTheirTagsAndAlleles) {
  PhaseBlock pb0 = block(kChr1, 200, 300, 100, 500, {150, 250, 399, 400, 450});
  PhaseBlock pb1 = block(kChr1, 400, 600, 350, 700, {350, 399, 400, 550});
  fixPhaseBlockExt(pb0, pb1);
  EXPECT_EQ(pb0.variant_tags, (std::vector<uint8_t>{0, 1, 2}));
  EXPECT_EQ(pb1.variant_tags, (std::vector<uint8_t>{2, 3}));
  EXPECT_EQ(pb1.haps[0], (std::vector<int>{0, 1}));
  EXPECT_EQ(pb1.haps[1], (std::vector<int>{1, 0}));
}

// The end is exclusive: with ext_e 300 the variant at 300 goes, while one exactly at ext_s would
// stay. An empty result is valid too.
TEST(TrimPhaseBlockToExt, KeepsTheVariantsInsideTheExtendedRange) {
  struct Case {
    const char* name;
    uint32_t ext_s, ext_e;
    std::vector<int> kept;
  };
  const Case cases[] = {
      {"all inside", 100, 1000, {100, 200, 300}},
      {"front cut", 150, 1000, {200, 300}},
      {"back cut", 100, 300, {100, 200}},
      {"none after ext_s", 400, 1000, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PhaseBlock pb = block(kChr1, 100, 301, 100, 1000, {100, 200, 300});
    // The read covers 1 to 2, outside each range tested, yet must survive: trimming drops variants
    // and leaves the read scores alone.
    pb.readScores["r"] = ReadScore{1, 2, {0, -1}};
    pb.ext_s = c.ext_s;
    pb.ext_e = c.ext_e;
    trimPhaseBlockToExt(pb);
    EXPECT_EQ(positions(pb), c.kept);
    EXPECT_EQ(pb.readScores.size(), 1u);
  }
}

// The contig is left out of the result, so a case with two contigs shows only that the regions
// stayed separate.
std::vector<std::vector<uint32_t>> spans(const std::deque<PhaseRegion>& regions) {
  std::vector<std::vector<uint32_t>> out;
  for (const PhaseRegion& r : regions) out.push_back({r.start, r.end, r.status});
  return out;
}

// The region appended first wins an overlap. After 10-13 with status 1, a region 11-16 with status
// 2 keeps only 13-16, and 12-13 has nothing left and is dropped. Regions are joined only if they
// touch and agree in both status and contig; the last case differs from a join by its contig
// alone.
TEST(AppendPhaseRegion, JoinsTouchingRegionsOfOneStatusAndContig) {
  using Spans = std::vector<std::vector<uint32_t>>;
  struct Case {
    const char* name;
    std::vector<PhaseRegion> appended;
    Spans expected;
  };
  const Case cases[] = {
      {"equal status joins", {{kChr1, 10, 11, 1}, {kChr1, 11, 12, 1}, {kChr1, 12, 13, 1}}, {{10, 13, 1}}},
      {"covered region of another status dropped", {{kChr1, 10, 13, 1}, {kChr1, 12, 13, 2}}, {{10, 13, 1}}},
      {"touching region of another status appended", {{kChr1, 10, 13, 1}, {kChr1, 13, 14, 2}},
       {{10, 13, 1}, {13, 14, 2}}},
      {"overlapping region starts where the last ends", {{kChr1, 10, 13, 1}, {kChr1, 11, 16, 2}},
       {{10, 13, 1}, {13, 16, 2}}},
      {"gap keeps both", {{kChr1, 10, 13, 1}, {kChr1, 20, 21, 1}}, {{10, 13, 1}, {20, 21, 1}}},
      {"another contig never joins", {{kChr1, 10, 13, 1}, {kChr2, 13, 14, 1}}, {{10, 13, 1}, {13, 14, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::deque<PhaseRegion> regions;
    for (const PhaseRegion& r : c.appended) appendPhaseRegion(regions, r);
    EXPECT_EQ(spans(regions), c.expected);
  }
}

// The first block's regions are cut at the second's rs, and the second's regions begin at the
// first's re. Here that is 1000 and 2000: 950-1100 shrinks to 950-1000, 1100-1200 and 1500-1800
// vanish, and 1800-2500 becomes 2000-2500. The stretch from 1000 to 2000, which reads of both
// blocks may cover, is reported by neither.
TEST(TrimPhaseRegions, NeitherBlockReportsTheOthersReads) {
  PhaseBlock pb0 = block(kChr1, 600, 800, 500, 1000, {600});
  PhaseBlock pb1 = block(kChr1, 1300, 1400, 1000, 1500, {1300});
  pb0.re = 2000;
  pb1.rs = 1000;
  std::deque<PhaseRegion> regions0{{kChr1, 900, 950, 1}, {kChr1, 950, 1100, 2}, {kChr1, 1100, 1200, 1}};
  std::deque<PhaseRegion> regions1{{kChr1, 1500, 1800, 1}, {kChr1, 1800, 2500, 3}};
  trimPhaseRegions(pb0, pb1, regions0, regions1);
  EXPECT_EQ(spans(regions0), (std::vector<std::vector<uint32_t>>{{900, 950, 1}, {950, 1000, 2}}));
  EXPECT_EQ(spans(regions1), (std::vector<std::vector<uint32_t>>{{2000, 2500, 3}}));

  // Blocks of different contigs keep their regions.
  PhaseBlock other = block(kChr2, 1300, 1400, 1000, 1500, {1300});
  // With rs 0 and the first block's re still 2000, both regions would be removed if the contigs
  // were ignored.
  other.rs = 0;
  std::deque<PhaseRegion> a{{kChr1, 900, 950, 1}}, b{{kChr2, 10, 20, 1}};
  trimPhaseRegions(pb0, other, a, b);
  EXPECT_EQ(a.size(), 1u);
  EXPECT_EQ(b.size(), 1u);
}

// Each case breaks exactly one relation and satisfies the other four, so the failed assertion can
// be matched by name. The threadsafe style runs the test binary again for each death test instead
// of continuing in a plain fork.
TEST(PhaseBlockDeathTest, CheckNamesTheBrokenRelation) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* relation;
    uint32_t s, e, rs, re, ext_s, ext_e;
  };
  const Case cases[] = {
      {"s < e", 10, 10, 0, 20, 0, 20},  {"rs <= s", 10, 11, 11, 20, 0, 20}, {"re >= e", 10, 12, 0, 11, 0, 20},
      {"ext_s <= s", 10, 12, 0, 20, 11, 20}, {"ext_e >= e", 10, 12, 0, 20, 0, 11},
  };
  PhaseBlock good = block(kChr1, 10, 12, 0, 20, {10});
  good.check();  // a consistent block passes
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relation);
    PhaseBlock pb;
    pb.s = c.s;
    pb.e = c.e;
    pb.rs = c.rs;
    pb.re = c.re;
    pb.ext_s = c.ext_s;
    pb.ext_e = c.ext_e;
    // The pattern quotes the asserted expression as written in the source, so rewording a
    // condition in check() means changing the relation here as well.
    EXPECT_DEATH(pb.check(), std::string("Assertion `") + c.relation + "' failed");
  }
}

std::string dump(const PhaseBlock& pb, int level) {
  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  PHASER::debugoutPhaseBlock(pb, level, f);
  // The stream must be closed before text and size are read, since they are only brought up to
  // date by a flush or close. The buffer is malloc'ed and belongs to the caller, hence the free
  // below.
  std::fclose(f);
  std::string out(text, size);
  free(text);
  return out;
}

TEST(DebugoutPhaseBlock, EachLevelAddsItsLines) {
  PhaseBlock pb = block(kChr1, 100, 301, 90, 400, {100, 200, 300});
  // A read end of 350 differs from both e (301) and ext_e (400), so the summary line shows which
  // field is printed in the parentheses.
  pb.re = 350;
  // Tags print as letters after the position: none for 0, P for poor, PB for both bits. The third
  // variant, with alleles 0 and 1, thus reads 300PB/0/1.
  pb.variant_tags = {0, kPhaseTagPoor, kPhaseTagPoor | kPhaseTagBias};
  pb.readScores["read1"] = ReadScore{95, 250, {0, -2}};
  const std::string summary = "PhaseBlock chr1:100-301(350) ext(90-400), V3 H2 R1\n";
  const std::string variants = "100/0/1\t200P/1/0\t300PB/0/1\t\n";
  const std::string reads = "read1\t95-250\t0.000000 -2.000000 \n";
  EXPECT_EQ(dump(pb, 1), summary);
  EXPECT_EQ(dump(pb, 2), summary + variants);
  EXPECT_EQ(dump(pb, 3), summary + variants + reads);
}

// The blocks differ in contig, ranges, variant count and reads, and both are checked afterwards,
// so a one-way copy would be noticed.
TEST(PhaseBlockSwap, ExchangesEveryField) {
  PhaseBlock a = block(kChr1, 100, 301, 90, 400, {100, 200, 300});
  a.readScores["r"] = ReadScore{1, 2, {0, 0}};
  PhaseBlock b = block(kChr2, 5, 6, 5, 6, {5});
  a.swap(b);
  EXPECT_STREQ(a.chr, kChr2);
  EXPECT_EQ(a.s, 5u);
  EXPECT_EQ(positions(a), (std::vector<int>{5}));
  EXPECT_TRUE(a.readScores.empty());
  EXPECT_STREQ(b.chr, kChr1);
  EXPECT_EQ(b.ext_e, 400u);
  EXPECT_EQ(positions(b), (std::vector<int>{100, 200, 300}));
  EXPECT_EQ(b.readScores.size(), 1u);
}

}  // namespace
