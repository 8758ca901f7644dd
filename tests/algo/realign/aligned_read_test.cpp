// The working copy of a realigned read: CIGAR framing, the shift limit, the
// edit distance, the record it builds (OC, OP, MD, NM, MAPQ) and the read
// order of the output.
#include "algo/realign/aligned_read.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "support/record_builder.h"
#include "support/sam_reads.h"

namespace {

const char* kHeader = "@SQ\tSN:c1\tLN:100000\n";

std::string cigarOf(const Cigar& c) { return cigarText(static_cast<int>(c.size()), c.data()); }

std::string row(const std::string& name, int flag, int pos, int mapq, const std::string& cigar,
                const std::string& seq, const std::string& tags = "") {
  std::string r = name + "\t" + std::to_string(flag) + "\tc1\t" + std::to_string(pos) + "\t" + std::to_string(mapq) +
                  "\t" + cigar + "\t*\t0\t0\t" + seq + "\t*";
  if (!tags.empty()) r += "\t" + tags;
  return r + "\n";
}

TEST(AlignedReadTest, SetCigarKeepsTheReadsClipsAroundTheGivenCigar) {
  struct Case {
    const char* name;
    const char* readCigar;
    int readLength;
    const char* given;
    const char* expected;
  } cases[] = {
      {"soft clips on both ends", "5S90M5S", 100, "40M2D50M", "5S40M2D50M5S"},
      {"hard clips only: the cigar alone", "5H100M", 100, "60M1I39M", "60M1I39M"},
      {"hard and soft clip at the start", "3H5S95M", 100, "50M2D45M", "3H5S50M2D45M"},
      {"trailing soft and hard clip", "95M5S5H", 100, "40M1D55M", "40M1D55M5S5H"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    samtext::SamReads reads(std::string(kHeader) + row("r", 0, 100, 60, c.readCigar, std::string(c.readLength, 'A')));
    Read* r = reads.reads[0].get();
    int lead, trail;
    r->getSoftClips(lead, trail);
    AlignedRead a(r, lead, trail);
    a.setCigar(testrec::parse_cigar(c.given));
    EXPECT_EQ(cigarOf(a.newCigar), c.expected);
  }
}

TEST(AlignedReadTest, SetCigarFromReadTakesTheAlignedPart) {
  samtext::SamReads reads(std::string(kHeader) + row("r", 0, 100, 60, "2H5S30M2D40M5S", std::string(80, 'A')));
  AlignedRead a(reads.reads[0].get(), 5, 5);
  a.setCigarFromRead();
  EXPECT_EQ(cigarOf(a.newCigar), "30M2D40M");
}

TEST(AlignedReadTest, FinalizeAcceptsChangesWithinTheShiftLimit) {
  struct Case {
    const char* name;
    const char* newCigar;
    int newStart;  // 0-based; -1 keeps the read's
    bool expected;
    int startAfter;
  } cases[] = {
      {"no new alignment", "", 1000, false, 1000},
      {"same cigar, other start", "100M", 1100, false, 1100},
      {"new cigar, start unset", "50M2D50M", -1, true, 999},
      {"shift of 200", "50M2D50M", 1199, true, 1199},
      {"shift of 201", "50M2D50M", 1200, false, 1200},
      {"shift of 200 left", "50M2D50M", 799, true, 799},
      {"shift of 201 left", "50M2D50M", 798, false, 798},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    samtext::SamReads reads(std::string(kHeader) + row("r", 0, 1000, 60, "100M", std::string(100, 'C')));
    AlignedRead a(reads.reads[0].get(), 0, 0);
    a.newCigar = testrec::parse_cigar(c.newCigar);
    a.newStart = c.newStart;
    EXPECT_EQ(a.finalizeNewAlignment(200), c.expected);
    EXPECT_EQ(a.newStart, c.startAfter);
  }
}

TEST(AlignedReadTest, ComputeNMCountsMismatchesInsertionsAndInnerDeletions) {
  // Reference text starting at position 100: 40 bases.
  const std::string ref = "ACGTACGTACGTACGTACGTACGTACGTACGTACGTACGT";
  struct Case {
    const char* name;
    const char* seq;
    const char* cigar;
    int newStart;
    int expected;
  } cases[] = {
      {"exact match", "ACGTACGTAC", "10M", 100, 0},
      {"two mismatches", "ACGAACGTAA", "10M", 100, 2},
      {"inner deletion of 3", "ACGTAACGTA", "5M3D5M", 100, 3},
      {"leading deletion counts nothing", "GTACGTACGT", "2D10M", 100, 0},
      {"trailing deletion counts nothing", "ACGTACGTAC", "10M2D", 100, 0},
      {"insertion of 2", "ACGTTTACGTA", "4M2I5M", 100, 2},
      {"soft clip skipped", "GGGGACGTAC", "4S6M", 104, 0},
      {"bases past the text count nothing", "ACGTAAAAAA", "10M", 136, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    samtext::SamReads reads(std::string(kHeader) + row("r", 0, 101, 60, "10M", c.seq));
    AlignedRead a(reads.reads[0].get(), 0, 0);
    a.newCigar = testrec::parse_cigar(c.cigar);
    a.newStart = c.newStart;
    a.computeNM(ref, 100);
    EXPECT_EQ(a.nm, c.expected);
  }
}

struct Tags {
  std::string oc;
  int op = -1;
  bool md = false;
  char nmType = 0;
  int nm = -1;
};

Tags tagsOf(const bam1_t* b) {
  Tags t;
  if (const uint8_t* v = bam_aux_find(b, "OC")) t.oc = bam_aux_value_string(v);
  if (const uint8_t* v = bam_aux_find(b, "OP")) t.op = bam_aux_value_int(v);
  t.md = bam_aux_find(b, "MD") != nullptr;
  if (const uint8_t* v = bam_aux_find(b, "NM")) {
    t.nmType = static_cast<char>(v[0]);
    t.nm = bam_aux_value_int(v);
  }
  return t;
}

TEST(AlignedReadTest, RecordKeepsTheOldAlignmentInTags) {
  struct Case {
    const char* name;
    const char* tags;
    const char* newCigar;
    int newStart;
    int nm;
    int mapq;
    const char* oc;
    int op;
    char nmType;
    int nmValue;
  } cases[] = {
      {"start unchanged: OC, no OP", "NM:i:4\tMD:Z:100", "50M2D50M", 999, 2, 70, "100M", -1, 'C', 2},
      {"start moved: OP is the old 1-based start", "NM:i:4", "50M2D50M", 990, 3, 70, "100M", 1000, 'C', 3},
      {"NM 255 fits one byte", "NM:i:1", "50M2D50M", 999, 255, 70, "100M", -1, 'C', 255},
      {"NM 300 needs an integer", "NM:i:1", "50M2D50M", 999, 300, 70, "100M", -1, 'i', 300},
      {"no NM tag: none added", "XY:Z:keep", "50M2D50M", 999, 7, 254, "100M", -1, 0, -1},
      {"old OC and OP replaced", "OC:Z:9M\tOP:i:5", "50M2D50M", 995, 0, 255, "100M", 1000, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    samtext::SamReads reads(std::string(kHeader) + row("r", 0, 1000, 60, "100M", std::string(100, 'G'), c.tags));
    AlignedRead a(reads.reads[0].get(), 0, 0);
    a.newCigar = testrec::parse_cigar(c.newCigar);
    a.newStart = c.newStart;
    a.nm = c.nm;
    a.realignedMappingQual = c.mapq;
    bam1_t* rec = a.getRecord(true);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(a.newRecord, nullptr);
    EXPECT_EQ(rec->core.pos, c.newStart);
    EXPECT_EQ(rec->core.qual, c.mapq);
    EXPECT_EQ(cigarText(rec->core.n_cigar, bam_get_cigar(rec)), c.newCigar);
    EXPECT_EQ(rec->core.bin, bam_reg2bin(c.newStart, bam_record_end_pos(rec, bam_get_cigar(rec))));
    EXPECT_EQ(bam_record_end(rec), static_cast<uint32_t>(c.newStart + 102));
    Tags t = tagsOf(rec);
    EXPECT_EQ(t.oc, c.oc);
    EXPECT_EQ(t.op, c.op);
    EXPECT_FALSE(t.md);
    EXPECT_EQ(t.nmType, c.nmType);
    EXPECT_EQ(t.nm, c.nmValue);
    // Bases and qualities travel unchanged.
    const bam1_t* src = &static_cast<BAMRead*>(reads.reads[0].get())->bam;
    ASSERT_EQ(rec->core.l_qseq, 100);
    EXPECT_EQ(std::memcmp(bam_get_seq(rec), bam_get_seq(src), 50 + 100), 0);
    if (std::strstr(c.tags, "XY")) {
      ASSERT_NE(bam_aux_find(rec, "XY"), nullptr);
      EXPECT_STREQ(bam_aux_value_string(bam_aux_find(rec, "XY")), "keep");
    }
    bam_record_free(rec);
  }
}

TEST(AlignedReadTest, RecordWithoutNewCigarIsTheReadsRecord) {
  samtext::SamReads reads(std::string(kHeader) + row("r", 0, 1000, 60, "100M", std::string(100, 'G'), "NM:i:4"));
  auto* source = static_cast<BAMRead*>(reads.reads[0].get());
  AlignedRead a(source, 0, 0);
  a.realignedMappingQual = 70;
  const bam1_t* rec = a.getRecord(false);
  EXPECT_EQ(rec->core.qual, 60);
  EXPECT_EQ(rec->data_len, source->bam.data_len);
  EXPECT_EQ(std::memcmp(rec->data, source->bam.data, rec->data_len), 0);
  EXPECT_EQ(bam_aux_find(rec, "OC"), nullptr);
}

TEST(AlignedReadTest, ReadOrderSortsByTidPositionStrandThenName) {
  samtext::SamReads reads(std::string(kHeader) +
                          "a\t16\tc1\t100\t60\t10M\t*\t0\t0\tAAAAAAAAAA\t*\n"
                          "b\t0\tc1\t100\t60\t10M\t*\t0\t0\tAAAAAAAAAA\t*\n"
                          "c\t4\t*\t0\t0\t*\t*\t0\t0\tAAAAAAAAAA\t*\n"
                          "d\t0\tc1\t99\t60\t10M\t*\t0\t0\tAAAAAAAAAA\t*\n"
                          "a\t0\tc1\t100\t60\t10M\t*\t0\t0\tAAAAAAAAAA\t*\n");
  std::vector<std::unique_ptr<BufferedRead>> b;
  for (auto& r : reads.reads) b.emplace_back(BufferedRead::forRead(r.get()));
  struct Case {
    int first, second;
    bool less;
  } cases[] = {
      {1, 0, true},   // same position: forward before reverse, whatever the name
      {0, 1, false},
      {4, 1, true},   // same position and strand: by name
      {3, 4, true},   // by position
      {1, 2, true},   // a mapped read before tid -1
      {2, 3, false},
      {4, 4, false},  // irreflexive
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " < " + std::to_string(c.second));
    EXPECT_EQ(readOrderLess(b[c.first].get(), b[c.second].get()), c.less);
  }
}

}  // namespace
