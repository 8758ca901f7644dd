// Ranking of haplotypes by the read-list weight they explain, and the
// CIGAR normalisation of placed haplotypes.
#include "assembly/local/assembler_base.h"

#include <gtest/gtest.h>

#include "assembly/hap_test_util.h"
#include "assembly/local/haplotype_alignment.h"

namespace {

// A haplotype's cover is the summed weight of the listed sequences it contains. The reads count as
// AAAC, the range 1 to 5 of xAAACx, so three weights of 1 make 3 for both haplotypes 0 and 1.
TEST(EvaluateHaps, GivenAlleleFirstThenTheLastReadHolder) {
  GRAPH::ReadSequenceList list;
  list.push("ref", "s", "GGGGGGGG", 0, 8, 1, true);
  list.push("activeAllele", "s", "TTTTCCCC", 0, 8, 1000, false);
  for (int i = 0; i < 3; i++) list.push("r", "s", "xAAACx", 1, 5, 1, false);
  std::vector<const char*> haps = {"AAACAAA", "TAAACT", "TTTTCCCCG"};
  std::vector<AssemblerBase::HapCoverInfo> out;
  AssemblerBase::evaluateHaps(list, haps, out);
  struct Row {
    int hap, total, initialUnique, unique, accumulated;
  };
  // Haplotype 2 leads with 1000. Haplotypes 0 and 1 share their reads, so neither starts with
  // unique cover; 1 is ranked next, takes the 3 and brings the sum to 1003, which leaves 0 with
  // nothing new.
  const std::vector<Row> expected = {{2, 1000, 1000, 1000, 1000}, {1, 3, 0, 3, 1003}, {0, 3, 0, 0, 1003}};
  ASSERT_EQ(out.size(), expected.size());
  for (size_t i = 0; i < out.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out[i].hapIndex, expected[i].hap);
    EXPECT_EQ(out[i].totalCover, expected[i].total);
    EXPECT_EQ(out[i].initialUniqueCover, expected[i].initialUnique);
    EXPECT_EQ(out[i].uniqueCover, expected[i].unique);
    EXPECT_EQ(out[i].accumulatedCover, expected[i].accumulated);
  }
  // out still holds three rows here, and an empty haplotype list must clear them.
  AssemblerBase::evaluateHaps(list, {}, out);
  EXPECT_TRUE(out.empty());
}

TEST(NormalizeHapCigar, DifferencesBecomeTheSmallestForm) {
  const std::string R = "AAAACCCCGGGGTTTT";
  struct Case {
    const char* name;
    std::string bases;
    int start;  // offset on the reference
    const char* cigar;
    const char* expected;
    int newStart, newStop;
  };
  // Mismatches at an end turn into soft clips and move the location: TT over the leading AA gives
  // 2S14M and a start of 102. Inner mismatches stay in M, even next to an indel. A trailing
  // insertion becomes a clip too, but it uses no reference, so the stop stays at 116.
  const std::vector<Case> cases = {
      {"plain SNP", R.substr(0, 6) + "T" + R.substr(7), 0, "16M", "16M", 0, 16},
      {"leading mismatches clip", "TT" + R.substr(2), 0, "16M", "2S14M", 2, 16},
      {"final mismatch clips", R.substr(0, 15) + "A", 0, "16M", "15M1S", 0, 15},
      {"mismatch before an insertion", R.substr(0, 7) + "A" + "TT" + R.substr(8), 0, "8M2I8M", "8M2I8M", 0, 16},
      {"mismatch before a deletion", R.substr(0, 7) + "A" + R.substr(10), 0, "8M2D6M", "8M2D6M", 0, 16},
      {"deletion kept", R.substr(0, 6) + R.substr(8), 0, "6M2D8M", "6M2D8M", 0, 16},
      {"insertion ending the haplotype clips", R + "GG", 0, "16M2I", "16M2S", 0, 16},
      {"soft clip then matches", "CC" + R.substr(4), 4, "2S12M", "2S12M", 4, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ref = make_reference(R, 100);
    auto hap = make_haplotype(c.bases, 100 + c.start, c.cigar);
    normalizeHapCigar(*ref, *hap);
    EXPECT_EQ(CigarUtils::toString(hap->cigar), c.expected);
    EXPECT_EQ(hap->genomeLoc.start, 100 + c.newStart);
    EXPECT_EQ(hap->genomeLoc.stop, 100 + c.newStop);
  }
}

// Slashes become underscores while dots, colons and dashes stay, so the result is a single path
// component.
TEST(GraphDumpName, ContigPathSeparatorsCannotLeaveTheWorkingDirectory) {
  EXPECT_EQ(graph_dump_name("../../etc/x:1-5-sequenceGraph.10.dot"), ".._.._etc_x:1-5-sequenceGraph.10.dot");
  EXPECT_EQ(graph_dump_name("chr1:1-5.dot"), "chr1:1-5.dot");
}

}  // namespace
