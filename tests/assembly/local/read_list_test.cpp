// The read list the assemblers build from a region's clips: reference and
// given alleles first, reads cut at unusable bases, the debug listing, and
// the masking of confident mismatches.
#include <gtest/gtest.h>

#include <cstdio>

#include "assembly/hap_test_util.h"
#include "assembly/local/hc_local_assembler.h"
#include "assembly/local/multi_kmer_assembler.h"
#include "reads/read_clip.h"
#include "support/sam_reads.h"

namespace {

// Checks the list that buildReadSequenceList makes from one aligned 20-base read, for both
// assemblers. Clips parses the read from SAM text and wraps it in a ReadClip, Captured collects
// the debug listing in memory, and the tests compare the start and stop of each stretch that was
// kept. The clips hold raw pointers to the reads, so a Clips object must outlive its use.
const std::string kRef = "ACGTACGGTCATTGCAGTCA";

struct Clips {
  samtext::SamReads reads;
  std::vector<ReadClip> clips;
  explicit Clips(const std::string& seq, const std::string& qual)
      : reads("@SQ\tSN:chr1\tLN:100\nr1\t0\tchr1\t1\t60\t20M\t*\t0\t0\t" + seq + "\t" + qual + "\n") {
    reads.group.sample = "S1";
    ReadClip c;
    c.read = reads.reads[0].get();
    c.soff = 0;
    c.eoff = 20;
    // SAM position 1 is 0-based 0, and the end is exclusive, so the clip covers the whole read.
    // The 20M in the record requires exactly 20 bases and qualities.
    c.sloc = 0;
    c.eloc = 20;
    clips.push_back(c);
  }
};

struct Captured {
  // buf and len must be declared before f: members are initialized in order, and open_memstream
  // stores the addresses of both.
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  std::string text() {
    // The stream updates buf and len only on a flush or close, so reading them without this could
    // give old contents.
    fflush(f);
    return std::string(buf, len);
  }
  ~Captured() {
    fclose(f);
    // The buffer belongs to the caller and may be freed only after the stream is closed.
    free(buf);
  }
};

std::vector<std::pair<int, int>> stretches(const GRAPH::ReadSequenceList& list) {
  std::vector<std::pair<int, int>> out;
  // Skips the reference and one allele, so it fits only lists built with exactly one allele.
  for (size_t i = 2; i < list.sequences.size(); i++) out.emplace_back(list.sequences[i].start, list.sequences[i].stop);
  return out;
}

TEST(ReadSequenceList, ReferenceAllelesThenUsableStretches) {
  const std::string qual = "IIIIIIIII#IIIIIIIIII";
  Clips c(kRef, qual);
  auto ref = make_reference(kRef, 0);
  auto allele = make_haplotype(kRef.substr(0, 8) + "T" + kRef.substr(9), 0, "20M");
  std::vector<int> sizes = {5};
  HCLocalAssembler a(&sizes);
  Captured debug;
  std::unique_ptr<GRAPH::ReadSequenceList> list(
      a.buildReadSequenceList(c.clips, *ref, {allele.get()}, debug.f, 5));
  ASSERT_EQ(list->sequences.size(), 4u);
  EXPECT_STREQ(list->sequences[0].name, "ref");
  EXPECT_TRUE(list->sequences[0].isRef);
  EXPECT_EQ(list->sequences[0].count, 1);
  EXPECT_STREQ(list->sequences[1].name, "activeAllele");
  EXPECT_EQ(list->sequences[1].count, 1000);
  EXPECT_STREQ(list->sequences[1].sample, list->sequences[0].sample);
  // '#' is quality 2 and 'I' is 40. The base at index 9 is left out, which splits the read into
  // the half-open ranges 0-9 and 10-20.
  EXPECT_EQ(stretches(*list), (std::vector<std::pair<int, int>>{{0, 9}, {10, 20}}));
  EXPECT_EQ(debug.text(), "sorted read clips : \nS1 0:1:r1\n" + kRef + " Q:" + qual + "\n");
}

TEST(ReadSequenceList, ConfidentMismatchesAreCutOut) {
  std::string seq = kRef;
  seq[5] = seq[5] == 'A' ? 'C' : 'A';
  seq[12] = seq[12] == 'A' ? 'C' : 'A';
  const std::string qual(20, 'I');
  std::vector<double> values(20, 100.0);
  // Both changed bases mismatch the reference, but only index 5, with 100, reaches the threshold
  // of 90. Index 12 has 50 and stays, so masking cuts out one base and not two.
  values[12] = 50.0;
  struct Case {
    bool mask;
    std::vector<std::pair<int, int>> expected;
  };
  for (const Case& k : std::vector<Case>{{true, {{0, 5}, {6, 20}}}, {false, {{0, 20}}}}) {
    SCOPED_TRACE(k.mask);
    Clips c(seq, qual);
    auto ref = make_reference(kRef, 0);
    MultiKmerAssembler a;
    a.maskMismatches = k.mask;
    a.maskThreshold = 90.0;
    Captured debug;
    std::unique_ptr<GRAPH::ReadSequenceList> list(a.buildReadSequenceList(c.clips, *ref, {}, debug.f, 3, values));
    std::vector<std::pair<int, int>> got;
    for (size_t i = 1; i < list->sequences.size(); i++) got.emplace_back(list->sequences[i].start, list->sequences[i].stop);
    EXPECT_EQ(got, k.expected);
    const std::string header = "sorted read clips : \nactive locus in active region:\n12:50.000000 \nS1 0:1:r1\n";
    EXPECT_EQ(debug.text().substr(0, header.size()), header);
    // Masking must not write to the shared read, whose qualities other users still need; 'I' stays
    // 73 - 33 = 40.
    EXPECT_EQ(c.reads.reads[0]->getQuals()[5], 40) << "the read's own qualities stay";
  }
}

}  // namespace
