// Read clips cut back past homopolymer repeat errors and around long
// insertions and soft clips: hand-made reads over a reference with one
// run of identical bases.
#include "algo/ferrovan/clip_trim.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "algo/haplotyper/active_region.h"
#include "algo/haplotyper/ref_model.h"
#include "support/process.h"
#include "support/sam_reads.h"

namespace {

// Runs the clip-cutting functions on reads built from a small reference and compares the resulting
// spans. `reference` puts a run of A between two fixed flanks, `read_bases` copies a stretch of it
// with chosen mismatches, and `sam_line` turns that into text which SamReads parses. `clip_of`
// then lays a clip over the parsed read, the function under test changes the list of clips in
// place, and `span_of` takes out the four bounds to compare. Positions are 0-based and ranges half
// open throughout.
constexpr Locus kRefStart = 100;
const std::string kBefore = "CGTACGTTGCATGCCGTAGCTTGACGGATC";  // [100, 130)
const std::string kAfter = "GCTTACGGATCCGTATGCAGTCCGATGCTA";   // after the run

// The flanks end in C and begin with G, so the run is exactly `runLength` long. With 10 it covers
// [130, 140) and the reference ends at 170.
std::string reference(int runLength) { return kBefore + std::string(runLength, 'A') + kAfter; }

std::vector<unsigned char> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The reference of [start, start + n) with a different base at each of
// the positions in `at`.
std::string read_bases(const std::string& ref, Locus start, size_t n, const std::vector<Locus>& at) {
  // Entries of `at` must lie within the copied stretch, as they index it unchecked.
  std::string s = ref.substr(start - kRefStart, n);
  for (Locus p : at) {
    char& c = s[p - start];
    // C turns into G and any other base into C, so the new base always differs from the old.
    c = c == 'C' ? 'G' : 'C';
  }
  return s;
}

// Quality 30 everywhere except 20 at the offsets in `low`.
std::string quals(size_t n, const std::vector<size_t>& low = {}) {
  // In SAM's offset of 33, '?' is 30 and '5' is 20.
  std::string q(n, '?');
  for (size_t i : low) q[i] = '5';
  return q;
}

// Takes a 0-based position and writes the 1-based one SAM requires; the sequence and qualities
// should be as long as the CIGAR's read bases.
std::string sam_line(const std::string& name, int flag, Locus pos, const std::string& cigar, const std::string& seq,
                     const std::string& qual) {
  return name + "\t" + std::to_string(flag) + "\tc1\t" + std::to_string(pos + 1) + "\t60\t" + cigar + "\t*\t0\t0\t" +
         seq + "\t" + qual + "\n";
}

const std::string kHeader = "@SQ\tSN:c1\tLN:1000\n";

// The clip only points to the read, so the SamReads that owns it must outlive the clip. Offsets
// count from the first stored base, soft-clipped ones included.
ReadClip clip_of(Read* read, int32_t soff, int32_t eoff, Locus sloc, Locus eloc) {
  ReadClip c;
  c.read = read;
  c.soff = soff;
  c.eoff = eoff;
  c.sloc = sloc;
  c.eloc = eloc;
  return c;
}

struct Span {
  int32_t soff, eoff;
  Locus sloc, eloc;
  bool operator==(const Span& o) const {
    return soff == o.soff && eoff == o.eoff && sloc == o.sloc && eloc == o.eloc;
  }
};

// Lets GoogleTest print the bounds when a comparison fails; it has to stay in the namespace of
// Span to be found.
std::ostream& operator<<(std::ostream& os, const Span& s) {
  return os << "{" << s.soff << "," << s.eoff << "," << s.sloc << "," << s.eloc << "}";
}

Span span_of(const ReadClip& c) { return Span{c.soff, c.eoff, c.sloc, c.eloc}; }

// Three mismatches beyond the run, in the direction of sequencing, trigger a cut, and a run needs
// ten equal bases. A forward clip ends before its first such mismatch: 145 gives offset 45. A
// reverse clip starts at the mismatch nearest the run: 120 gives offset 20, with that base kept.
// With a given allele in the part to be cut, the clip stays whole.
TEST(ClipStrErrors, ClipsPastARunAreCutAtTheirRepeatErrors) {
  struct Case {
    const char* name;
    int runLength;
    int flag;
    std::vector<Locus> mismatches;
    // A mismatch counts only above the minimum of 20. Offset 50 is position 150, so lowering it
    // leaves two mismatches, one short of the three needed.
    std::vector<size_t> lowQuality;  // read offsets at exactly minQual
    // For a reverse read the range that blocks the cut runs from one before the old start to the
    // new start, both included: 99 and 120 block it, 121 does not.
    std::vector<Locus> given;
    Span expected;
  };
  const Span whole{0, 70, 100, 170};
  const Case cases[] = {
      {"forward, three mismatches after the run", 10, 0, {145, 150, 155}, {}, {}, {0, 45, 100, 145}},
      {"forward, nine bases make no run", 9, 0, {144, 150, 155}, {}, {}, whole},
      {"forward, a mismatch at minQual does not count", 10, 0, {145, 150, 155}, {50}, {}, whole},
      {"forward, mismatches before the run do not count", 10, 0, {110, 115, 120}, {}, {}, whole},
      {"forward, a given allele in the cut-off part", 10, 0, {145, 150, 155}, {}, {160}, whole},
      {"forward, a given allele before the first mismatch", 10, 0, {145, 150, 155}, {}, {143}, {0, 45, 100, 145}},
      {"reverse, two mismatches before the run", 10, 16, {115, 120}, {}, {}, whole},
      {"reverse, three mismatches before the run", 10, 16, {110, 115, 120}, {}, {}, {20, 70, 120, 170}},
      {"reverse, a given allele one before the start", 10, 16, {110, 115, 120}, {}, {99}, whole},
      {"reverse, a given allele at the new start", 10, 16, {110, 115, 120}, {}, {120}, whole},
      {"reverse, a given allele past the new start", 10, 16, {110, 115, 120}, {}, {121}, {20, 70, 120, 170}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ref = reference(c.runLength);
    const size_t n = 70;
    samtext::SamReads reads(kHeader +
                            sam_line("r", c.flag, 100, "70M", read_bases(ref, 100, n, c.mismatches),
                                     quals(n, c.lowQuality)));
    std::vector<ReadClip> clips{clip_of(reads.reads[0].get(), 0, 70, 100, 170)};
    qm::VarMap given;
    // Only the position matters in these cases, so an empty record is enough to mark it.
    for (Locus p : c.given) given[p].push_back(qm::VarRecord{});
    clipStrErrors(clips, 3, 20, bytes(ref), kRefStart, c.given.empty() ? nullptr : &given);
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(span_of(clips[0]), c.expected);
  }
}

TEST(ClipStrErrors, SoftClippedBasesCountWhereTheyWouldAlign) {
  const std::string ref = reference(10);
  // 10S60M at 110: the clipped bases stand for [100, 110).
  std::string seq = read_bases(ref, 100, 70, {102, 104, 106});
  // The read is aligned from 110, but its clip below starts at 100, the place the first clipped
  // base would have without the clip.
  samtext::SamReads reads(kHeader + sam_line("r", 16, 110, "10S60M", seq, quals(70)));
  std::vector<ReadClip> clips{clip_of(reads.reads[0].get(), 0, 70, 100, 170)};
  clipStrErrors(clips, 3, 20, bytes(ref), kRefStart, nullptr);
  // The mismatches at 102, 104 and 106 all lie in clipped bases and still count, so the start
  // moves to 106, offset 6.
  EXPECT_EQ(span_of(clips[0]), (Span{6, 70, 106, 170}));
}

TEST(ClipStrErrors, OnlyAMovedStartSortsTheClipsAgain) {
  const std::string ref = reference(10);
  samtext::SamReads reads(kHeader + sam_line("a", 0, 100, "70M", read_bases(ref, 100, 70, {145, 150, 155}), quals(70)) +
                          sam_line("b", 16, 100, "70M", read_bases(ref, 100, 70, {110, 115, 120}), quals(70)) +
                          sam_line("c", 0, 105, "65M", read_bases(ref, 105, 65, {}), quals(65)));
  Read* a = reads.reads[0].get();
  Read* b = reads.reads[1].get();
  Read* c = reads.reads[2].get();
  // Forward changes only: the given order stays, sorted or not.
  std::vector<ReadClip> clips{clip_of(c, 0, 65, 105, 170), clip_of(a, 0, 70, 100, 170)};
  clipStrErrors(clips, 3, 20, bytes(ref), kRefStart, nullptr);
  EXPECT_EQ(clips[0].read, c);
  EXPECT_EQ(span_of(clips[1]), (Span{0, 45, 100, 145}));
  // A start moved: back into start order.
  clips = {clip_of(b, 0, 70, 100, 170), clip_of(c, 0, 65, 105, 170)};
  clipStrErrors(clips, 3, 20, bytes(ref), kRefStart, nullptr);
  // The cut moves the start of `b` from 100 to 120, beyond `c` at 105, so the two must change
  // places.
  EXPECT_EQ(clips[0].read, c);
  EXPECT_EQ(clips[1].read, b);
  EXPECT_EQ(clips[1].sloc, 120u);
}

// At most 10 inserted or clipped bases stay next to each aligned block. 11S loses its outermost
// base, and 20I is kept whole because 10 on each side cover it. 21I splits the clip: the parts end
// at 30 + 10 = 40 and start at 51 - 10 = 41, dropping one base, and both meet at reference
// position 130. Each 25I drops five bases in the same way, so two of them make three clips.
TEST(TrimLargeInsertions, LongClipsAndInsertionsKeepHalfOnEachSide) {
  struct Case {
    const char* cigar;
    Locus pos;
    // The given bounds treat soft-clipped bases as aligned, so 11S before position 110 starts at
    // 99.
    Span clip;
    std::vector<Span> expected;
  };
  const Case cases[] = {
      {"10S50M", 110, {0, 60, 100, 160}, {{0, 60, 100, 160}}},
      {"11S50M", 110, {0, 61, 99, 160}, {{1, 61, 100, 160}}},
      {"50M10S", 100, {0, 60, 100, 160}, {{0, 60, 100, 160}}},
      {"50M11S", 100, {0, 61, 100, 161}, {{0, 60, 100, 160}}},
      {"30M20I30M", 100, {0, 80, 100, 160}, {{0, 80, 100, 160}}},
      {"30M21I30M", 100, {0, 81, 100, 160}, {{0, 40, 100, 130}, {41, 81, 130, 160}}},
      {"20M25I20M25I20M", 100, {0, 110, 100, 160}, {{0, 30, 100, 120}, {35, 75, 120, 140}, {80, 110, 140, 160}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cigar);
    int n = 0;
    for (const char* p = c.cigar; *p;) {
      char* end = nullptr;
      const long len = std::strtol(p, &end, 10);
      // Deletions use no read bases; the other operations in these cases do, and the sequence must
      // match their total length.
      if (*end != 'D') n += static_cast<int>(len);
      p = end + 1;
    }
    samtext::SamReads reads(kHeader + sam_line("r", 0, c.pos, c.cigar, std::string(n, 'A'), quals(n)));
    std::vector<ReadClip> clips{clip_of(reads.reads[0].get(), c.clip.soff, c.clip.eoff, c.clip.sloc, c.clip.eloc)};
    trimLargeInsertions(clips, 10);
    std::vector<Span> got;
    for (const ReadClip& k : clips) got.push_back(span_of(k));
    EXPECT_EQ(got, c.expected);
  }
}

TEST(ShiftTestedScores, NoShiftGivesThePlainSuffixSums) {
  const std::string read = "ACGTTACG", seq = "ACCTTAGG";
  const std::vector<uint8_t> q{10, 11, 12, 13, 14, 15, 16, 17};
  std::vector<int> out;
  calcIndelInformative(read.c_str(), q.data(), 0, 8, seq.c_str(), 0, 8, 0, 8, out);
  ASSERT_EQ(out.size(), 16u);
  // Each entry is the sum of mismatch qualities from that base to the end. Bases 2 and 6 differ,
  // with qualities 12 and 16, so the sums are 28 up to base 2, then 16 up to base 6, then 0.
  EXPECT_EQ(std::vector<int>(out.begin(), out.begin() + 8), (std::vector<int>{28, 28, 28, 16, 16, 16, 16, 0}));
}

TEST(DumpReadClips, BasesAndQualitiesOfEachClip) {
  samtext::SamReads reads(kHeader + sam_line("r1", 0, 100, "6M", "ACGTAC", "?5?5?5"));
  // Offsets [1, 4) pick CGT and the qualities 5?5. The second clip is empty and must still give a
  // line, with both text fields blank.
  std::vector<ReadClip> clips{clip_of(reads.reads[0].get(), 1, 4, 101, 104),
                              clip_of(reads.reads[0].get(), 3, 3, 103, 103)};
  TempDir dir;
  const std::string path = dir.file("dump.txt");
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  dumpReadClips(f, clips);
  // Closing flushes the buffered text, which has to happen before the file is read back.
  std::fclose(f);
  // The number after R is the clip's place in the list, not the read's, and the start is printed
  // 1-based, 101 as 102.
  EXPECT_EQ(read_file(path), "R0\tr1\t102\tCGT\t5?5\nR1\tr1\t104\t\t\n");
}

}  // namespace
