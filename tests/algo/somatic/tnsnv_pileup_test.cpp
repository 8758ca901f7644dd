// The pileups of the pileup somatic caller: the flags of each element,
// the indel neighbourhood of tumour reads, the mate rule and the dump.
#include "algo/somatic/tnsnv_pileup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/sam_reads.h"
#include "support/sam_run_fixture.h"

namespace {

using E = TNsnvPileupElement;

// SAM rows over a 200-base chr1; rows name their sample by "T" or "N" in
// front ("T\tname\tflag\t...").
struct Reads {
  // The letter and tab in front are stripped before the row is parsed as SAM, and the letter then
  // picks the read group. This relies on the parsed reads keeping the order of the rows.
  explicit Reads(const std::vector<std::string>& rows) {
    std::string sam = "@SQ\tSN:chr1\tLN:200\n";
    for (const std::string& r : rows) sam += r.substr(2) + "\n";
    all = std::make_unique<samtext::SamReads>(sam);
    groups[0].sampleIndex = 0;
    groups[1].sampleIndex = 1;
    for (size_t i = 0; i < rows.size(); ++i) {
      all->reads[i]->rg = &groups[rows[i][0] == 'T' ? 0 : 1];
      list.push_back(all->reads[i].get());
    }
  }
  std::unique_ptr<samtext::SamReads> all;
  ReadGroupInfo groups[2];
  // Holds plain pointers to reads owned by all, so it is valid only as long as that is.
  std::list<Read*> list;
};

TEST(IndelNeighbourhood, FiveOffsetsEitherSideOfTheIndelAreMarked) {
  Reads r({"T\td\t0\tchr1\t1\t60\t10M2D10M\t*\t0\t0\t" + std::string(20, 'A') + "\t*",
           "T\ti\t0\tchr1\t1\t60\t10M2I10M\t*\t0\t0\t" + std::string(22, 'A') + "\t*",
           "T\tb\t0\tchr1\t1\t60\t3M1D3M1I6M\t*\t0\t0\t" + std::string(13, 'A') + "\t*"});
  std::vector<uint8_t> marks;
  auto expect = [&](const Read& read, const std::string& want) {
    // One vector serves all three reads, of 20, 22 and 13 bases, so each call has to resize it and
    // clear the old marks.
    mark_indel_neighbourhood(read, marks);
    std::string got;
    for (uint8_t m : marks) got += static_cast<char>('0' + m);
    EXPECT_EQ(got, want) << read.name;
  };
  // The deletion falls before offset 10, so offsets 5 to 15 are marked 2. An insertion starting at
  // offset 10 marks the same range with 1.
  expect(*r.all->reads[0], "00000222222222220000");
  expect(*r.all->reads[1], "0000011111111111000000");
  // The deletion at offset 3 comes first and keeps its marks; the
  // insertion at offset 6 marks up to offset 11.
  expect(*r.all->reads[2], "2222222221110");
}

TEST(BuildPileups, OneFlaggedElementPerBaseOrDeletionInReadOrder) {
  const std::string ref = samrun::bases(200, 5);
  const int s = 50;  // the survivor
  // mutateAt is a reference position, whereas quals() below takes an offset in the read. For a
  // read from 40 the survivor at 50 is offset 10.
  auto seq = [&](int start, int len, int mutateAt = -1, char to = 0) {
    std::string q = ref.substr(start, len);
    if (mutateAt >= 0) q[mutateAt - start] = to;
    return q;
  };
  auto quals = [](int len, int at = -1, char q = '?') {
    std::string s(len, '?');
    if (at >= 0) s[at] = q;
    return s;
  };
  // 10M2D10M from 38: the deletion takes 48 and 49, the survivor is read
  // offset 10.
  const std::string del = ref.substr(38, 10) + ref.substr(50, 10);
  // Each read differs from the first in one respect: b is reverse with quality 3, c has MAPQ 0, n
  // shows an N, e has the survivor inside its deletion, f lies just after a deletion, g is f in
  // the normal, and h starts beyond the survivor.
  Reads r({"T\ta\t0\tchr1\t41\t60\t20M\t*\t0\t0\t" + seq(40, 20) + "\t" + quals(20),
           "T\tb\t16\tchr1\t41\t60\t20M\t*\t0\t0\t" + seq(40, 20) + "\t" + quals(20, 10, '$'),
           "T\tc\t0\tchr1\t41\t0\t20M\t*\t0\t0\t" + seq(40, 20) + "\t" + quals(20),
           "T\tn\t0\tchr1\t41\t60\t20M\t*\t0\t0\t" + seq(40, 20, s, 'N') + "\t" + quals(20),
           "T\te\t0\tchr1\t46\t60\t4M3D10M\t*\t0\t0\t" + ref.substr(45, 4) + ref.substr(52, 10) + "\t" + quals(14),
           "T\tf\t0\tchr1\t39\t60\t10M2D10M\t*\t0\t0\t" + del + "\t" + quals(20),
           "N\tg\t0\tchr1\t39\t60\t10M2D10M\t*\t0\t0\t" + del + "\t" + quals(20),
           "T\th\t0\tchr1\t101\t60\t20M\t*\t0\t0\t" + seq(100, 20) + "\t" + quals(20)});
  // The window end closes the list of survivors, and rank counts the survivors before each
  // position.
  Locus survivors[2] = {s, 200};
  int32_t rank[201];
  for (int i = 0; i <= 200; ++i) rank[i] = i > s ? 1 : 0;
  PileupStep step;
  step.begin = 0;
  step.end = 200;
  step.survivors = survivors;
  step.rank = rank;
  step.tumor_index = 0;
  step.min_base_qual = 5;
  step.noisy.ref = ref.c_str();
  step.noisy.ref_end = 200;
  // One pileup for each survivor. Tumour and normal elements go to separate vectors.
  std::vector<TNsnvPileup> tumor(1), normal(1);
  build_pileups(step, r.list, tumor, normal);
  const uint8_t b = base_index[static_cast<uint8_t>(ref[s])];
  struct Want {
    const char* name;
    uint32_t flags;
    uint8_t base, qual;
  };
  // n and h leave no element. b lacks the quality bit because 3 is under the floor of 5, and c
  // lacks the mapped bit. e is a deletion: no base bit, base 0 and a fixed quality of 60.
  const Want wantTumor[] = {
      {"a", E::kTumor | E::kForward | E::kQualityPass | E::kMapped | E::kCleanRead | E::kBase, b, 30},
      {"b", E::kTumor | E::kReverse | E::kMapped | E::kCleanRead | E::kBase, b, 3},
      {"c", E::kTumor | E::kForward | E::kQualityPass | E::kCleanRead | E::kBase, b, 30},
      {"e", E::kTumor | E::kForward | E::kMapped | E::kCleanRead, 0, 60},
      {"f", E::kTumor | E::kForward | E::kQualityPass | E::kMapped | E::kCleanRead | E::kBase | E::kNearDeletion, b,
       30},
  };
  // Has to stop the test on a mismatch, as the loop indexes both lists together.
  ASSERT_EQ(tumor[0].size(), std::size(wantTumor));
  for (size_t i = 0; i < tumor[0].size(); ++i) {
    const E& e = tumor[0][i];
    SCOPED_TRACE(wantTumor[i].name);
    EXPECT_STREQ(e.read->name, wantTumor[i].name);
    EXPECT_EQ(e.flags, wantTumor[i].flags);
    EXPECT_EQ(e.base, wantTumor[i].base);
    EXPECT_EQ(e.qual, wantTumor[i].qual);
    // A base takes its error from its quality, so 30 gives 0.001. A deletion has the constant
    // 1e-6, which agrees with its quality of 60.
    EXPECT_DOUBLE_EQ(e.error, e.flags & E::kBase ? std::pow(10.0, -e.qual / 10.0) : 1e-6);
  }
  ASSERT_EQ(normal[0].size(), 1u);
  EXPECT_STREQ(normal[0][0].read->name, "g");
  // The read has the same alignment as f but no deletion bit: the indel neighbourhood is marked
  // for tumour reads only.
  EXPECT_EQ(normal[0][0].flags, E::kForward | E::kQualityPass | E::kMapped | E::kCleanRead | E::kBase);
}

TEST(MateOverlap, OneElementOfAPairStaysInTheKeptView) {
  struct Elem {
    const char* name;
    int base;  // -1: a deletion
    int qual;
  };
  struct Case {
    const char* what;
    std::vector<Elem> pileup;
    bool lenient;
    std::string kept;  // '1' per element that keeps bit 8
  };
  const uint8_t r = 0;  // the reference base is A
  // With equal bases the higher quality stays. With different bases, strict mode drops both and
  // forgets the name, so a third element of that name is kept as if new. Lenient mode prefers
  // whatever is not the reference, even at lower quality.
  const Case cases[] = {
      {"same base, better second", {{"p", 1, 20}, {"p", 1, 30}}, false, "01"},
      {"same base, tie keeps the first", {{"p", 1, 30}, {"p", 1, 30}}, false, "10"},
      {"both deletions", {{"p", -1, 60}, {"p", -1, 60}}, false, "10"},
      {"strict, different bases keep neither", {{"p", 1, 30}, {"p", 2, 30}, {"q", 2, 30}}, false, "001"},
      {"strict, a third of the name starts over", {{"p", 1, 30}, {"p", 2, 30}, {"p", 3, 20}}, false, "001"},
      {"lenient, the reference base loses", {{"p", 1, 20}, {"p", 0, 30}}, true, "10"},
      {"lenient, the reference base met first loses", {{"p", 0, 30}, {"p", 2, 20}}, true, "01"},
      {"lenient, a deletion beats the reference", {{"p", 0, 30}, {"p", -1, 60}}, true, "01"},
      {"lenient, neither the reference: the later wins", {{"p", 1, 30}, {"p", 2, 10}}, true, "01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Read reads[4];
    TNsnvPileup pileup;
    for (size_t i = 0; i < c.pileup.size(); ++i) {
      // Each element has a Read of its own, so mates can be paired only through their names.
      reads[i].name = c.pileup[i].name;
      E e;
      e.read = &reads[i];
      // The kept bit is not set beforehand; it has to come from the call under test.
      e.flags = c.pileup[i].base < 0 ? E::kTumor : E::kTumor | E::kBase;
      e.base = static_cast<uint8_t>(c.pileup[i].base < 0 ? 0 : c.pileup[i].base);
      e.qual = static_cast<uint8_t>(c.pileup[i].qual);
      pileup.push_back(e);
    }
    resolve_mate_overlap(pileup, r, c.lenient);
    std::string kept;
    for (const E& e : pileup) kept += (e.flags & E::kKept) ? '1' : '0';
    EXPECT_EQ(kept, c.kept);
  }
}

// The rule for one position of an overlapping pair in the screens: what
// each mate shows there, and which base counts, strict and lenient.
TEST(MateBase, TheRuleOfEachPairOfMateViews) {
  // A default view means the mate shows nothing at the position, which is not the same as a
  // deletion there.
  const MateView none, del{-1, 0, true};
  auto base = [](int8_t b, uint8_t q) { return MateView{b, q, false}; };
  const uint8_t r = 0;  // reference A
  struct Case {
    const char* name;
    MateView first, second;
    int strict, lenient;
  };
  // The results are 0 for the first mate, 1 for the second and -1 for neither. A mate alone always
  // counts, even with the reference base. Beside a deletion, a base counts only in lenient mode
  // and only if it is not the reference.
  const Case cases[] = {
      {"same base, second better", base(2, 20), base(2, 30), 1, 1},
      {"same base, first better", base(2, 30), base(2, 20), 0, 0},
      {"same base, equal", base(2, 30), base(2, 30), 0, 0},
      {"different bases, second the reference", base(2, 30), base(0, 30), -1, 0},
      {"different bases, first the reference", base(0, 30), base(2, 30), -1, 1},
      {"different bases, neither the reference", base(1, 30), base(2, 10), -1, 1},
      {"second alone", none, base(0, 30), 1, 1},
      {"first alone", base(2, 30), none, 0, 0},
      {"first deleted, second the reference", del, base(0, 30), -1, -1},
      {"first deleted, second another base", del, base(2, 30), -1, 1},
      {"second deleted, first the reference", base(0, 30), del, -1, -1},
      {"second deleted, first another base", base(3, 30), del, -1, 0},
      {"both deleted", del, del, -1, -1},
      {"nothing", none, none, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_mate_base(c.first, c.second, false, r), c.strict);
    EXPECT_EQ(choose_mate_base(c.first, c.second, true, r), c.lenient);
  }
}

TEST(PrintPileup, SortedLinesOfTheViewAndTheirCount) {
  Read x, y, z;
  x.name = "r2";
  y.name = "r10";
  z.name = "r3";
  TNsnvPileup pileup(3);
  // Fields in order are flags, error, read, base and quality. The third element lacks the kept
  // bit, so it appears only in the second print.
  pileup[0] = {E::kForward | E::kBase | E::kKept, 0.001, &x, 2, 30};
  pileup[1] = {E::kReverse | E::kBase | E::kKept, 0.01, &y, 3, 20};
  pileup[2] = {E::kForward | E::kBase, 0.001, &z, 1, 30};
  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  print_pileup(f, pileup, E::kKept);
  print_pileup(f, pileup, 0);
  // The memory stream's text and size are reliable only after a flush or close, so the stream is
  // closed before they are read.
  std::fclose(f);
  // Lines are sorted as text, which puts r10 before r2. P marks a forward read, N a reverse one,
  // and the count follows the view.
  EXPECT_EQ(std::string(text, size),
            "r10 T 20 N\nr2 G 30 P\nTotal cnt = 2\nr10 T 20 N\nr2 G 30 P\nr3 C 30 P\nTotal cnt = 3\n");
  // The buffer was allocated by open_memstream and belongs to the caller.
  std::free(text);
}

}  // namespace
