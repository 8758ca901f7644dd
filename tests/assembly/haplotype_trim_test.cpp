// Cutting haplotypes and their CIGARs to a reference window.
#include "assembly/haplotype_trim.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "assembly/hap_test_util.h"

namespace {

// The window is half-open and counts reference bases from the CIGAR's start, while alnStart and
// alnEnd index haplotype bases, with soft clips and insertions counted.
TEST(HaplotypeTrim, CigarCutGivesElementsAndHaplotypePositions) {
  struct Case {
    const char* cigar;
    int start, end;
    const char* expected;
    int alnStart, alnEnd;
  };
  // For 5M3D5M cut to 4-10, one M base is left before the deletion and two follow it, so the
  // haplotype range is 4-7: three bases for six reference positions. A window inside the deletion
  // gives 2D and the empty range 5-5. An insertion at the window's first position stays in the
  // CIGAR though alnStart, 7, lies past it; one at the window's end is left out.
  const Case cases[] = {
      {"10M", 3, 7, "4M", 3, 7},
      {"5M2I5M", 5, 10, "2I5M", 7, 12},
      {"5M2I5M", 0, 5, "5M", 0, 5},
      {"5M3D5M", 4, 10, "1M3D2M", 4, 7},
      {"5M3D5M", 6, 8, "2D", 5, 5},
      {"3S7M", 0, 4, "3S4M", 0, 7},
      {"3S7M", 2, 7, "5M", 5, 10},
      {"7M3S", 4, 7, "3M3S", 4, 10},
      {"3=2X5=", 2, 6, "1=2X1=", 2, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cigar) + " " + std::to_string(c.start) + "-" + std::to_string(c.end));
    // Old content and impossible positions go in, so a result that is appended to or left unset
    // would show.
    Cigar out = CigarUtils::fromString("9M");
    int alnStart = -5, alnEnd = -5;
    trimCigar(CigarUtils::fromString(c.cigar), c.start, c.end, out, alnStart, alnEnd);
    EXPECT_EQ(CigarUtils::toString(out), c.expected);
    EXPECT_EQ(alnStart, c.alnStart);
    EXPECT_EQ(alnEnd, c.alnEnd);
  }
}

// A haplotype whose cut would begin with an indel is dropped, as is one outside the window. The
// rest are ordered by length, then bases, so the 12-base haplotype comes last.
TEST(HaplotypeTrim, HaplotypesAreCutDroppedAndMerged) {
  struct Case {
    const char* name;
    std::vector<std::string> haps;  // bases:start:cigar
    GenomeLoc region;
    std::vector<std::string> expected;  // bases:start-stop:cigar
  };
  const Case cases[] = {
      {"inside", {"ACGTACGTAC:100:10M"}, {103, 107}, {"TACG:103-107:4M"}},
      {"insertion at the window start", {"ACGTATTCGTAC:100:5M2I5M"}, {105, 110}, {}},
      {"insertion at the window end", {"ACGTATTCGTAC:100:5M2I5M"}, {100, 105}, {"ACGTA:100-105:5M"}},
      {"deletion kept", {"ACGTAGTACG:100:5M3D5M"}, {104, 110}, {"AGT:104-110:1M3D2M"}},
      {"deletion at an edge", {"ACGTAGTACG:100:5M3D5M"}, {105, 110}, {}},
      {"no overlap", {"ACGTACGTAC:100:10M"}, {110, 120}, {}},
      {"equal after the cut", {"ACGTACGTAC:100:10M", "TCGTACGTAA:100:10M"}, {101, 108}, {"CGTACGT:101-108:7M"}},
      {"length then bases", {"TTTTTTTTTT:100:10M", "ACGTACGTAC:100:10M", "ACGTTTACGTAC:100:4M2I6M"},
       {100, 110}, {"ACGTACGTAC:100-110:10M", "TTTTTTTTTT:100-110:10M", "ACGTTTACGTAC:100-110:4M2I6M"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<Haplotype>> owned;
    std::vector<Haplotype*> haps;
    for (const std::string& h : c.haps) {
      const size_t a = h.find(':'), b = h.find(':', a + 1);
      owned.push_back(make_haplotype(h.substr(0, a), std::stoi(h.substr(a + 1, b - a - 1)), h.substr(b + 1)));
      // Scores run 1, 2, ... in input order, so a merged haplotype's score tells which input it
      // came from.
      owned.back()->score = double(owned.size());
      haps.push_back(owned.back().get());
    }
    GenomeLoc region = c.region;
    region.contigName = "chrT";
    std::vector<std::unique_ptr<Haplotype>> out;
    trimHaplotypes(region, haps, out);
    std::vector<std::string> got;
    for (const auto& t : out) {
      got.push_back(hap_bases(*t) + ":" + std::to_string(t->genomeLoc.start) + "-" +
                    std::to_string(t->genomeLoc.stop) + ":" + CigarUtils::toString(t->cigar));
      EXPECT_STREQ(t->genomeLoc.contigName, "chrT");
      EXPECT_TRUE(t->ownsBases);
    }
    EXPECT_EQ(got, c.expected);
    if (c.name == std::string("equal after the cut")) {
      // Both inputs cut to CGTACGT; the one kept carries the first one's score.
      EXPECT_EQ(out[0]->score, 1.0);
    }
  }
}

}  // namespace
