// Breakend alleles of different inputs join when their bases extend each
// other and their haplotypes share enough bases; CIGARs are cut to the part
// of the haplotype that is kept.
#include <gtest/gtest.h>

#include <string>

#include "algo/gvcftyper/gvcftyper.h"
#include "assembly/cigar_utils.h"

namespace {

TEST(ClipCigar, KeepsThePartOverTheQueryInterval) {
  struct Case {
    const char* cigar;
    int from, to;
    const char* expected;
    int refOffset;
  } cases[] = {
      {"10M5D10M", 5, 15, "5M5D5M", 5},
      {"10M5D10M", 10, 15, "5M", 15},  // the deletion at the interval start is left out
      {"10M5D10M", 0, 10, "10M", 0},
      {"4S6M2I8M", 2, 12, "2S6M2I", 0},
      {"20M", 0, 20, "20M", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cigar) + " [" + std::to_string(c.from) + "," + std::to_string(c.to) + ")");
    Cigar cigar = CigarUtils::fromString(c.cigar);
    int r = clipCigar(cigar, c.from, c.to);
    EXPECT_EQ(CigarUtils::toString(cigar), c.expected);
    EXPECT_EQ(r, c.refOffset);
  }
}

const std::string kShared = "ACGTTGCAACGTAGCTAGGCATCGA";  // 25 bases

TEST(MergeBndHap, JoinsBreakendsWhoseHaplotypesShareEnoughBases) {
  GVCFtyper::Param param;
  struct Case {
    const char* name;
    const char* a;
    const char* b;
    std::string ha, hb;
    bool merged;
    std::string hbAfter;
  } cases[] = {
      {"trailing, 25 shared bases at the end", "G.", "G.", "CCCCC" + kShared + "|30M", "TTTTT" + kShared + "|30M",
       true, kShared + "|25M"},
      {"trailing, only 19 shared", "G.", "G.", "CCCCCCCCCCC" + kShared.substr(6) + "|30M",
       "TTTTTTTTTTT" + kShared.substr(6) + "|30M", false, "TTTTTTTTTTT" + kShared.substr(6) + "|30M"},
      {"trailing, shorter bases extend", "G.", "GA.", kShared + "|25M", kShared + "|26M", true, kShared + "|26M"},
      {"trailing, bases differ", "GT.", "GA.", kShared + "|26M", kShared + "|26M", false, kShared + "|26M"},
      {"leading, suffix bases and 20 shared at the start", ".G", ".TG", kShared.substr(0, 20) + "CCCCC|25M",
       kShared.substr(0, 20) + "AAAAA|26M", true, kShared.substr(0, 20) + "|21M"},
      {"leading against trailing", ".G", "G.", kShared + "|25M", kShared + "|25M", false, kShared + "|25M"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Allele a(c.a, static_cast<int32_t>(std::strlen(c.a)), 3);
    Allele b(c.b, static_cast<int32_t>(std::strlen(c.b)), 7);
    bool merged = mergeBndHap(a, b, c.ha, c.hb, param);
    EXPECT_EQ(merged, c.merged);
    EXPECT_EQ(c.hb, c.hbAfter);
    if (merged) {
      EXPECT_EQ(a.seq, b.seq);
      EXPECT_EQ(a.len, b.len);
      EXPECT_EQ(allele_tag(a), 7);
    } else {
      EXPECT_EQ(allele_tag(a), 3);
    }
  }
}

}  // namespace
