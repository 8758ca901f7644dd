// Haplotype events and text forms.
#include "assembly/haplotype.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "assembly/hap_test_util.h"

namespace {

// kind:[start,stop):hapOffset+hapLength, events joined by blanks.
std::string describe(const std::vector<Event>& events) {
  // The blank goes before every event but the first, so an empty list gives the empty string that
  // the cases without events expect.
  std::string s;
  for (const Event& e : events) {
    if (!s.empty()) s += ' ';
    s += std::to_string(e.kind) + ":[" + std::to_string(e.loc.start) + "," + std::to_string(e.loc.stop) +
         "):" + std::to_string(e.hapOffset) + "+" + std::to_string(e.hapLength);
  }
  return s;
}

// Kind 0 is a mismatch, 1 an insertion, 2 a deletion and 3 a clip. An indel event includes the
// base before it: 5M2I5M gives [104,105) with 1 + 2 haplotype bases from offset 4, and 5M3D5M
// gives [104,108) with one. A clip takes in the nearest aligned base. Leading indels, an insertion
// at the very end and events touching N give nothing.
TEST(HaplotypeEvents, CigarElementsGiveTheirEvents) {
  struct Case {
    const char* name;
    std::string ref, hap;
    int hapStart;  // on the reference, which starts at 100
    const char* cigar;
    // Largest distance at which two mismatches still join into one event. Those at 102 and 107 are
    // 5 apart: a limit of 5 gives [102,108), a limit of 4 gives two events. Grouping never crosses
    // a CIGAR element.
    int mnpDistance;
    const char* expected;
  };
  const Case cases[] = {
      {"equal", "ACGTACGTAC", "ACGTACGTAC", 100, "10M", 0, ""},
      {"two snps", "ACGTACGTAC", "ACCTACGAAC", 100, "10M", 0, "0:[102,103):2+1 0:[107,108):7+1"},
      {"mnp 5 joins", "ACGTACGTAC", "ACCTACGAAC", 100, "10M", 5, "0:[102,108):2+6"},
      {"mnp 4 splits", "ACGTACGTAC", "ACCTACGAAC", 100, "10M", 4, "0:[102,103):2+1 0:[107,108):7+1"},
      {"adjacent mnp 0", "ACGTACGTAC", "ACGAGCGTAC", 100, "10M", 0, "0:[103,104):3+1 0:[104,105):4+1"},
      {"adjacent mnp 1", "ACGTACGTAC", "ACGAGCGTAC", 100, "10M", 1, "0:[103,105):3+2"},
      {"mismatch on last base", "ACGTACGTAC", "ACGTACGTAA", 100, "10M", 3, "0:[109,110):9+1"},
      {"groups stop at elements", "ACGTACGTAC", "ACGTTGGGTAC", 100, "5M1I5M", 5,
       "0:[104,105):4+1 1:[104,105):4+2 0:[105,106):6+1"},
      {"N in haplotype", "ACGTACGTAC", "ACNTACGTAC", 100, "10M", 0, ""},
      {"N in reference", "ACNTACGTAC", "ACGTACGTAC", 100, "10M", 0, ""},
      {"lower case differs", "ACGTACGTAC", "ACGTaCGTAC", 100, "10M", 0, "0:[104,105):4+1"},
      {"insertion", "ACGTACGTAC", "ACGTATTCGTAC", 100, "5M2I5M", 0, "1:[104,105):4+3"},
      {"insertion first", "ACGTACGTAC", "TTACGTACGTAC", 100, "2I10M", 0, ""},
      {"insertion last", "ACGTACGTAC", "ACGTACGTACTT", 100, "10M2I", 0, ""},
      {"insertion of N", "ACGTACGTAC", "ACGTANNCGTAC", 100, "5M2I5M", 0, ""},
      {"deletion", "ACGTAGGGCGTAC", "ACGTACGTAC", 100, "5M3D5M", 0, "2:[104,108):4+1"},
      {"deletion last", "ACGTAGGGCG", "ACGTAGG", 100, "7M3D", 0, "2:[106,110):6+1"},
      {"deletion at reference start", "ACGTACGTAC", "TACGTAC", 100, "3D7M", 0, ""},
      {"leading deletion after start", "ACGTACGTAC", "ACGTAC", 102, "2D6M", 0, ""},
      {"deletion of N", "ACGTANNNCGTAC", "ACGTACGTAC", 100, "5M3D5M", 0, ""},
      {"leading clip", "ACGTACGTAC", "GGGACGTACG", 100, "3S7M", 0, "3:[100,101):0+4"},
      {"trailing clip", "ACGTACGTAC", "ACGTACGTTT", 100, "7M3S", 0, "3:[106,107):6+4"},
      {"clip of N", "ACGTACGTAC", "NGGACGTACG", 100, "3S7M", 0, ""},
      {"clip without aligned bases", "ACGTACGTAC", "GGG", 100, "3S", 0, ""},
      {"skipped reference", "ACGTACGTAC", "ACGTTGTAC", 100, "4M1N5M", 0, "0:[105,106):4+1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ref = make_reference(c.ref, 100);
    auto hap = make_haplotype(c.hap, c.hapStart, c.cigar);
    std::vector<Event> events;
    hap->getEvents(*ref, events, c.mnpDistance);
    EXPECT_EQ(describe(events), c.expected);
    for (const Event& e : events) {
      // Events point back to their haplotype, so it has to outlive them.
      EXPECT_EQ(e.haplotype, hap.get());
      EXPECT_STREQ(e.loc.contigName, kTestContig);
    }
  }
}

TEST(HaplotypeEvents, AppendsWithoutClearingAndIgnoresAnEmptyCigar) {
  auto ref = make_reference("ACGTACGTAC", 0);
  auto hap = make_haplotype("ACCTACGTAC", 0, "10M");
  // Starts with one event already present; the single mismatch makes two, and the call with the
  // empty CIGAR must leave it at two.
  std::vector<Event> events(1);
  hap->getEvents(*ref, events, 0);
  EXPECT_EQ(events.size(), 2u);
  hap->cigar.clear();
  hap->getEvents(*ref, events, 0);
  EXPECT_EQ(events.size(), 2u);
}

// Positions are stored from 0 with an open end and printed from 1 with a closed one: start 100
// with four reference bases reads 101-104. The score is printed in rounded thousandths, -1.2346 as
// -1235, or as 0 when withScore is false, whatever the field holds.
TEST(HaplotypeText, FormsAreExact) {
  struct Case {
    const char* name;
    int start;
    const char* bases;
    const char* cigar;
    bool isRef;
    double score;
    bool withScore;
    const char* expected;
  };
  const Case cases[] = {
      {"reference", 100, "ACGT", "4M", true, 1.5, false,
       "bases=ACGT,len=4,GenomeLoc=chr1:101-104,isRef=t,score=0*.001,cigar=4M"},
      {"rounded score", 0, "ACGTT", "2M1I2M", false, -1.2346, true,
       "bases=ACGTT,len=5,GenomeLoc=chr1:1-4,isRef=f,score=-1235*.001,cigar=2M1I2M"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = make_haplotype(c.bases, c.start, c.cigar, c.isRef);
    h->score = c.score;
    EXPECT_EQ(h->toString(c.withScore), c.expected);
  }
  GenomeLoc loc{0, 1, "chrM"};
  EXPECT_EQ(loc.toString(), "chrM:1-1");
  // An empty range prints an end one below its start: 7 to 7 becomes 8-7.
  auto empty = make_haplotype("", 7, "");
  EXPECT_EQ(empty->toString(false), "bases=,len=0,GenomeLoc=chr1:8-7,isRef=f,score=0*.001,cigar=");
}

// Each entry is the printed reference range and the haplotype bases of the event. The insertion
// follows 5M3D2M, so its preceding base is at 109 on the reference and offset 6 on the haplotype:
// 110-110 with G and the inserted T.
TEST(HaplotypeText, DumpEventsWritesTheEventMap) {
  auto ref = make_reference("ACGTAGGGCGTAC", 100);
  auto hap = make_haplotype("ACCTACGTTAC", 100, "5M3D2M1I3M");
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  ASSERT_NE(out, nullptr);
  hap->dumpEvents(out, *ref, false);
  // The stream must be closed before the text is read, because open_memstream sets the pointer and
  // size only on a flush or close.
  fclose(out);
  EXPECT_EQ(std::string(text, size),
            "bases=ACCTACGTTAC,len=11,GenomeLoc=chr1:101-113,isRef=f,score=0*.001,cigar=5M3D2M1I3M"
            ",events=EventMap{chr1:103-103/C,chr1:105-108/A,chr1:110-110/GT,}");
  // The buffer belongs to the caller once the stream is closed.
  free(text);
}

}  // namespace
