// The breakend solver from the inside: which alleles of hand-written VCF
// lines become breakends and with what haplotype, which pairs of built
// breakends become adjacencies and which one each breakend takes, the
// reference offsets read from CIGAR texts, and the records written back.
#include "algo/sv/sv_solver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/exception.h"
#include "genome/fasta.h"
#include "support/process.h"
#include "support/test_pool.h"
#include "support/vcf_run_fixture.h"

namespace {

using samrun::revcomp;

// The contig names and lengths match the reference that SetUp writes. BNDHAP is declared Number=A,
// one value per ALT allele, and AD Number=R, so its first value belongs to REF. The last test
// counts the line ends in this text, so a line added here carries over to its expected count.
const std::string kHeadLines =
    "##fileformat=VCFv4.2\n"
    "##INFO=<ID=BNDHAP,Number=A,Type=String,Description=\"Breakend haplotype\">\n"
    "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allelic depths\">\n"
    "##contig=<ID=c1,length=3000>\n##contig=<ID=c2,length=3000>\n";
const std::string kColumns = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tT\tN\n";

// Owns the reference, the context and the file names that each solver of a test uses. The context
// holds plain pointers, so what it points to has to outlive the solver.
class SVSolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"c1", samrun::bases(3000, 1)}, {"c2", samrun::bases(3000, 2)}}));
    fa = std::make_unique<FAHandle>(dir.file("ref.fa").c_str());
    ctx.reference = fa.get();
  }

  // A solver over the VCF made of `records` (with the two sample columns
  // unless `header` says otherwise), with `words` before the output name.
  std::unique_ptr<SVSolver> make(const std::string& records, std::vector<std::string> words = {},
                                 const std::string& header = kHeadLines + kColumns) {
    // The counter gives each call its own input and output, so a test that builds solvers in a
    // loop never reads the file of an earlier case. `out` names the latest output, which is the
    // one records() reads.
    const std::string in = dir.file("in" + std::to_string(++runs) + ".vcf.gz");
    EXPECT_TRUE(vcfrun::write_vcf(in, header + records));
    out = dir.file("out" + std::to_string(runs) + ".vcf");
    std::vector<std::string> all{"SVSolver", "--vcf", in};
    all.insert(all.end(), words.begin(), words.end());
    all.push_back(out);
    // The pointers are taken only after the last push_back, because growing `all` could move its
    // strings and leave them dangling. They stay valid until make returns, which covers the
    // constructor call.
    std::vector<char*> argv;
    for (std::string& w : all) argv.push_back(w.data());
    return std::make_unique<SVSolver>(&ctx, static_cast<int>(argv.size()), argv.data());
  }

  // The data lines of the last output.
  std::string records() { return run_shell("grep -v '^#' " + samrun::q(out)).out; }

  TempDir dir;
  // Declared after `dir`, so it is destroyed before the directory holding its file. The context
  // keeps only the raw pointer.
  std::unique_ptr<FAHandle> fa;
  AlgoContext ctx;
  std::string out;
  int runs = 0;
};

// One VCF line: CHROM POS REF ALT INFO and the two AD values.
std::string line(const std::string& chrom, int pos, const std::string& ref, const std::string& alt,
                 const std::string& info, const std::string& adT = "0,3", const std::string& adN = "0,0") {
  // POS is written as given, 1-based, while a loaded breakend's start is 0-based: 100 here becomes
  // 99 there. With the default AD texts the ALT depth is 3 in T and 0 in N.
  return chrom + "\t" + std::to_string(pos) + "\t.\t" + ref + "\t" + alt + "\t.\tPASS\t" + info + "\tAD\t" + adT +
         "\t" + adN + "\n";
}

TEST(SVSolverIupac, ReverseComplementCoversEveryCode) {
  // Both steps show in one text: reversed it is NWSA, and then only the A changes, to T, because
  // N, W and S are their own complements.
  EXPECT_EQ(SVSolver::revCompIupac("ASWN"), "NWST");
  // The two texts are paired by position. Lower-case codes come back in upper case, and '=' stays
  // as it is.
  const std::string from = "ACGTRYKMBVDHSWN=acgtrykmbvdhsw";
  const std::string to = "TGCAYRMKVBHDSWN=TGCAYRMKVBHDSW";
  for (size_t i = 0; i < from.size(); ++i) {
    SCOPED_TRACE(std::string(1, from[i]));
    EXPECT_EQ(SVSolver::revCompIupac(std::string(1, from[i])), std::string(1, to[i]));
  }
  // A character outside the table above becomes N, including U, gaps and '*'.
  EXPECT_EQ(SVSolver::revCompIupac("XU*-"), "NNNN");
}

TEST_F(SVSolverTest, LoadingTakesBreakendAllelesWithTheirHaplotypeAndSupport) {
  // What load() should have stored: `start` is 0-based, `altIndex` counts the ALT alleles of the
  // record from 0, and `cigar` is the part of the BNDHAP value after the '|'.
  struct Expect {
    std::string contig;
    uint32_t start;
    int altIndex, side;
    std::string hap, cigar;
    int support;
  };
  struct Case {
    const char* name;
    std::string records;
    std::vector<std::string> words;
    std::vector<Expect> expected;
  };
  // Three copies make 21 bases, long enough for the default min_match that refuses the haplotype
  // of 19, and no shorter unit repeats through them.
  const std::string unit7 = "ACGTTGA";
  // A stored haplotype starts at the junction. On side 0 the inserted bases go before BNDHAP: .CA
  // with TTG gives C + TTG = CTTG. On side 1 they go after it and the whole is
  // reverse-complemented: AGT. with CCA gives CCAGT, stored as ACTGG. The expected support is one
  // less than the summed ALT depth: 2 + 0 gives 1, which is refused, 2 + 1 gives 2, which is kept,
  // and no AD gives -1.
  const std::vector<Case> cases = {
      {"side 1 without inserted bases", line("c1", 100, "A", "A.", "BNDHAP=GGT|5M"), {"--min_match", "1"},
       {{"c1", 99, 0, 1, "ACC", "5M", 2}}},
      {"side 0 with one inserted base", line("c1", 100, "A", ".CA", "BNDHAP=TTG"), {"--min_match", "1"},
       {{"c1", 99, 0, 0, "CTTG", "", 2}}},
      {"side 1 with inserted bases", line("c1", 100, "A", "AGT.", "BNDHAP=CCA|3M"), {"--min_match", "1"},
       {{"c1", 99, 0, 1, "ACTGG", "3M", 2}}},
      {"support summed over samples, refused below the minimum", line("c1", 100, "A", "A.", "BNDHAP=GGT", "0,2", "5,0"),
       {"--min_match", "1"}, {}},
      {"support 2 kept", line("c1", 100, "A", "A.", "BNDHAP=GGT", "0,2", "0,1"), {"--min_match", "1"},
       {{"c1", 99, 0, 1, "ACC", "", 2}}},
      {"no AD at all", "c1\t100\t.\tA\tA.\t.\tPASS\tBNDHAP=GGT\tGT\t0/1\t0/0\n", {"--min_match", "1", "--min_support", "-1"},
       {{"c1", 99, 0, 1, "ACC", "", -1}}},
      {"haplotype shorter than min_match", line("c1", 100, "A", ".A", "BNDHAP=" + samrun::bases(19, 9)), {}, {}},
      {"twenty adenines are a repeat", line("c1", 100, "A", ".A", "BNDHAP=" + std::string(20, 'A')), {}, {}},
      {"ACGT five times is a repeat", line("c1", 100, "A", ".A", "BNDHAP=ACGTACGTACGTACGTACGT"), {}, {}},
      {"a unit of seven is never tested", line("c1", 100, "A", ".A", "BNDHAP=" + unit7 + unit7 + unit7), {},
       {{"c1", 99, 0, 0, unit7 + unit7 + unit7, "", 2}}},
      {"an allele without BNDHAP stays out", line("c1", 100, "A", "A.,.A", "BNDHAP=GGT", "0,3,3", "0,0,0"), {"--min_match", "1"},
       {{"c1", 99, 0, 1, "ACC", "", 2}}},
      {"only breakend alleles, each with its own AD",
       line("c1", 100, "A", "G,A.,<DEL>", "BNDHAP=TTT,GGT,CCC", "0,9,3,4", "0,0,0,0"), {"--min_match", "1"},
       {{"c1", 99, 1, 1, "ACC", "", 2}}},
      {"two alleles with one key are one breakend, the first read",
       line("c1", 100, "A", "A.", "BNDHAP=GGT") + line("c1", 100, "C", "C.", "BNDHAP=TTT"), {"--min_match", "1"},
       {{"c1", 99, 0, 1, "ACC", "", 2}}},
      {"a record spanning a window edge is read once, in contig order",
       line("c1", 998, "ACGTACGT", "A.", "BNDHAP=GGT") + line("c2", 5, "A", ".A", "BNDHAP=TTG"), {"--min_match", "1"},
       {{"c1", 997, 0, 1, "ACC", "", 2}, {"c2", 4, 0, 0, "TTG", "", 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto solver = make(c.records, c.words);
    solver->load();
    // An ASSERT, because the loop below advances the iterator once per expected entry and would
    // run past the end if fewer breakends were loaded.
    ASSERT_EQ(solver->breakends.size(), c.expected.size());
    auto it = solver->breakends.begin();
    for (const Expect& e : c.expected) {
      // The breakend is the key of the map, so the walk follows the key order and `expected` has
      // to list its entries in that order, c1 before c2.
      const SVSolver::Breakend& b = (it++)->first;
      EXPECT_EQ(b.contig, e.contig);
      EXPECT_EQ(b.start, e.start);
      EXPECT_EQ(b.altIndex, e.altIndex);
      EXPECT_EQ(b.side, e.side);
      EXPECT_EQ(b.hap, e.hap);
      EXPECT_EQ(b.cigar, e.cigar);
      EXPECT_EQ(b.support, e.support);
    }
  }
}

TEST_F(SVSolverTest, NumericOptionsMustBeWholeNumbersInRange) {
  struct Case {
    std::vector<std::string> words;
    std::string message;  // empty: accepted
  };
  // Zero is refused for min_match but accepted for the two maxima, and min_support may even be
  // negative. Digits followed by a letter are refused as a whole, not read up to the letter.
  const std::vector<Case> cases = {
      {{"--min_match", "abc"}, "SVSolver: invalid min_match abc"},
      {{"--min_match", "0"}, "SVSolver: invalid min_match 0"},
      {{"--min_match", "12x"}, "SVSolver: invalid min_match 12x"},
      {{"--max_insertion", "-1"}, "SVSolver: invalid max_insertion -1"},
      {{"--max_overlap", "-5"}, "SVSolver: invalid max_overlap -5"},
      {{"--min_support", ""}, "SVSolver: invalid min_support ''"},
      {{"--min_support", "-3", "--max_insertion", "0", "--max_overlap", "0", "--min_match", "1"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0] + " " + c.words[1]);
    try {
      // The options are checked in the constructor, so the exception comes out of make() before
      // any record is loaded.
      auto solver = make("", c.words);
      EXPECT_TRUE(c.message.empty());
    } catch (const InvalidArgument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      // Finding an empty message in any text succeeds, so the check above passes for a case that
      // should have been accepted. This one makes it fail.
      EXPECT_FALSE(c.message.empty());
    }
  }
}

// Built breakends for the solving tests.
SVSolver::Breakend bnd(const std::string& contig, uint32_t start, int side, const std::string& hap,
                       const std::string& cigar = "", int inserted = 0) {
  SVSolver::Breakend b;
  b.contig = contig;
  b.start = start;
  b.end = start + 1;
  b.side = side;
  b.hap = hap;
  b.cigar = cigar;
  // The first `inserted` bases of the haplotype are the inserted ones, and the ALT text is built
  // back from them, the reverse of what loading does. For ACTGG with two inserted bases, side 1
  // gives NGT. and side 0 gives .ACN, where N stands for the reference base.
  const std::string ins = hap.substr(0, static_cast<size_t>(inserted));
  b.alt = side ? "N" + revcomp(ins) + "." : "." + ins + "N";
  b.support = 5;
  return b;
}

// An adjacency by value. It holds the starts of the two breakends instead of their pointers, since
// every solver keeps its breakends at other addresses and results of two solvers have to compare
// equal.
struct Solved {
  int overlap, shift, offset1, offset2;
  uint32_t start1, start2;
  bool operator==(const Solved& o) const {
    return overlap == o.overlap && shift == o.shift && offset1 == o.offset1 && offset2 == o.offset2 &&
           start1 == o.start1 && start2 == o.start2;
  }
};

// Lets a failed comparison print the values; it has to stay in the namespace of Solved for the
// test library to find it.
std::ostream& operator<<(std::ostream& os, const Solved& s) {
  return os << "{" << s.overlap << "," << s.shift << "," << s.offset1 << "," << s.offset2 << "," << s.start1 << ","
            << s.start2 << "}";
}

// Keeps the order of the solver's list, so comparing two results also compares the ranking.
std::vector<Solved> candidates(const SVSolver& s) {
  std::vector<Solved> v;
  for (const auto& a : s.adjacencies)
    v.push_back({a.overlap, a.shift, a.offset1, a.offset2, a.b1->start, a.b2->start});
  return v;
}

// The start of the mate each breakend was given, or -1.
std::vector<long> mates(const SVSolver& s) {
  std::vector<long> v;
  // `b` has to be a reference to the key inside the map: the adjacency points at the keys, and the
  // address tells which of its two ends this breakend is. A copy would never equal b1, and the
  // breakend's own start would be returned when it is b1.
  for (const auto& [b, a] : s.breakends)
    v.push_back(!a ? -1L : a->b1 == &b ? long(a->b2->start) : long(a->b1->start));
  return v;
}

// The breakends are put into the solver by hand and load() is not called, so only solve() is under
// test. Each case lists all candidates in ranking order and then, in key order, the mate each
// breakend was given.
TEST_F(SVSolverTest, SolvingFindsReverseComplementOverlapsEndToEnd) {
  const std::string x30 = samrun::clean_bases(30, 11), x60 = samrun::clean_bases(60, 12);
  std::string mismatched = revcomp(x30);
  mismatched[2] = mismatched[2] == 'A' ? 'C' : 'A';  // outside the seed, inside the extension
  std::string withN = x30;
  withN[3] = withN[12] = 'N';  // inside the seed: its k-mers over an N are not looked up
  // In the cases of 22, only the first 22 bases of x40 are shared and the mate goes on with
  // unrelated bases, so one pair falls on either side of the limit: refused at 25, accepted at 22.
  const std::string x40 = samrun::clean_bases(40, 13);
  const std::string tail = samrun::clean_bases(40, 14);
  struct Case {
    const char* name;
    std::vector<SVSolver::Breakend> in;
    int64_t minMatch, maxOverlap;
    std::vector<Solved> expected;
    std::vector<long> mates;
  };
  // Mates are given from the top of the ranking down, each breakend at most once. With 60 bases
  // between 100 and 900 and 40 between 100 and 500, the first pair takes 100, and 500 is left with
  // -1 although its candidate stays in the list. Side 1 at 100 and side 0 at 101 merely restate
  // the reference, so they make no candidate. In the last case the offsets are -22 and 22: 200 -
  // 22 = 178 lies next to 179, and 200 next to 179 + 22 = 201, again the plain reference.
  const std::vector<Case> cases = {
      {"exact reverse complements", {bnd("c1", 100, 1, x30), bnd("c2", 100, 0, revcomp(x30))}, 20, 50,
       {{30, 30, 0, 0, 100, 100}}, {100, 100}},
      {"IUPAC codes match their complements", {bnd("c1", 100, 1, withN), bnd("c2", 100, 0, SVSolver::revCompIupac(withN))}, 20, 50,
       {{30, 30, 0, 0, 100, 100}}, {100, 100}},
      {"one mismatch in the extension", {bnd("c1", 100, 1, x30), bnd("c2", 100, 0, mismatched)}, 20, 50, {}, {-1, -1}},
      {"overlap of 22 below min_match 25",
       {bnd("c1", 100, 1, x40), bnd("c2", 100, 0, revcomp(x40.substr(0, 22)) + tail.substr(0, 18))}, 25, 50, {},
       {-1, -1}},
      {"overlap of 22 at min_match 22",
       {bnd("c1", 100, 1, x40), bnd("c2", 100, 0, revcomp(x40.substr(0, 22)) + tail.substr(0, 18))}, 22, 50,
       {{22, 22, 0, 0, 100, 100}}, {100, 100}},
      {"the longer of two overlaps wins",
       {bnd("c1", 100, 1, x60), bnd("c1", 500, 0, revcomp(x60.substr(0, 40)) + tail.substr(0, 20)),
        bnd("c1", 900, 0, revcomp(x60))},
       20, 100, {{60, 60, 0, 0, 100, 900}, {40, 40, 0, 0, 100, 500}}, {900, -1, 100}},
      {"equal overlaps: the first b2", {bnd("c1", 100, 1, x30), bnd("c1", 500, 0, revcomp(x30)), bnd("c1", 900, 0, revcomp(x30))},
       20, 50, {{30, 30, 0, 0, 100, 500}, {30, 30, 0, 0, 100, 900}}, {500, 100, -1}},
      {"equal overlaps: the first b1", {bnd("c1", 100, 1, x30), bnd("c1", 500, 1, x30), bnd("c1", 900, 0, revcomp(x30))},
       20, 50, {{30, 30, 0, 0, 100, 900}, {30, 30, 0, 0, 500, 900}}, {900, -1, 100}},
      {"sides of one reference position", {bnd("c1", 100, 1, x30), bnd("c1", 101, 0, revcomp(x30))}, 20, 50, {},
       {-1, -1}},
      {"sides two bases apart", {bnd("c1", 100, 1, x30), bnd("c1", 102, 0, revcomp(x30))}, 20, 50,
       {{30, 30, 0, 0, 100, 102}}, {102, 100}},
      {"offsets from CIGARs on both sides",
       {bnd("c1", 100, 1, x30, "25M5S"), bnd("c2", 100, 0, revcomp(x30), "4S10M2D16M")}, 20, 50,
       {{30, 30, -25, 28, 100, 100}}, {100, 100}},
      {"reference restated through the offsets",
       {bnd("c1", 200, 1, x30, "22M8S"), bnd("c1", 179, 0, revcomp(x30), "8S22M")}, 20, 50, {}, {-1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto solver = make("");
    solver->min_match = c.minMatch;
    solver->max_overlap = c.maxOverlap;
    // A null adjacency means no mate yet; solve() fills it in.
    for (const auto& b : c.in) solver->breakends.emplace(b, nullptr);
    solver->solve();
    EXPECT_EQ(candidates(*solver), c.expected);
    EXPECT_EQ(mates(*solver), c.mates);
  }
}

// The walk starts at the clipped end, the left one on side 0 and the right one on side 1, where
// the offset is negative. For 5S4M2D20M and 10 bases, 4M uses four, 2D adds two without using any
// and six come from 20M: 4 + 2 + 6 = 12. Inserted bases use up n without moving: 5S4M3I20M with 5
// gives 4.
TEST(SVSolverOffsets, CigarWalkedAwayFromTheJunction) {
  struct Case {
    int side;
    const char* cigar;
    int n, offset;
  };
  // In 20M3N4M5S, four bases use up 4M exactly and the skip behind it still counts, 4 + 3 = 7,
  // while three bases end inside 4M and give 3. A CIGAR that runs out early gives what it covered,
  // and one without a clip at the junction gives 0.
  for (const Case& c : {Case{0, "5S30M", 10, 10}, Case{0, "5S4M2D20M", 10, 12}, Case{0, "5S4M3I20M", 5, 4},
                        Case{0, "5S4M", 10, 4}, Case{1, "30M5S", 10, -10}, Case{1, "20M2D4M5S", 10, -12},
                        Case{1, "20M3N4M5S", 4, -7}, Case{1, "20M3N4M5S", 3, -3}, Case{0, "30M", 10, 0}, Case{0, "", 10, 0},
                        Case{0, "4Q3M", 10, 0}}) {
    SCOPED_TRACE(std::string(c.cigar) + " side " + std::to_string(c.side));
    SVSolver::Breakend b;
    b.side = c.side;
    b.cigar = c.cigar;
    EXPECT_EQ(b.refOffset(c.n), c.offset);
  }
}

TEST(SVSolverMateAlt, JoinedBasesFollowTheShiftAndTheMateIsNamedWhole) {
  auto make = [](const std::string& contig, uint32_t start, int side, const std::string& alt, const std::string& hap) {
    SVSolver::Breakend b;
    b.contig = contig;
    b.start = start;
    b.side = side;
    b.alt = alt;
    b.hap = hap;
    return b;
  };
  // The adjacencies below hold pointers to these breakends, so they have to live as long as the
  // cases.
  const SVSolver::Breakend l0 = make("c1", 9, 0, ".G", "GACCA"), r0 = make("c2", 99, 1, "T.", "TTTT");
  const SVSolver::Breakend r2 = make("c2", 99, 1, "NAC.", "GTCAAAA"), l1 = make("c1", 49, 0, ".A", "ACGT");
  const SVSolver::Breakend l2 = make("c1", 9, 0, ".A", "ATTTT");
  // Far longer than usual contig names, so a name cut to a fixed length would show.
  const std::string longName(300, 'x');
  const SVSolver::Breakend r3 = make(longName, 199, 1, "NGGG.", "ACGTTT");
  struct Case {
    const char* name;
    SVSolver::Adjacency a;
    const SVSolver::Breakend* self;
    std::string alt;
  };
  // The mate's position is its start plus its own offset plus 1: 99 - 3 + 1 = 97. The joined bases
  // come from the haplotype, reverse-complemented on side 1, so T. with TTTT gives A. A negative
  // shift drops bases at the junction: NAC. with GTCAAAA would give GAC, and shift -1 leaves GA.
  // Shift -2 reaches past the single base of .A, so CG is put before that A.
  const std::vector<Case> cases = {
      {"positive shift, side 0", {5, 5, 0, -3, &l0, &r0}, &l0, "]c2:97]G"},
      {"positive shift, side 1", {5, 5, 0, -3, &l0, &r0}, &r0, "A[c1:10["},
      {"negative shift within the inserted bases", {9, -1, 0, 0, &l1, &r2}, &r2, "GA[c1:50["},
      {"negative shift past them: the mate's bases first", {9, -2, 0, 0, &l2, &r3}, &l2,
       "]" + longName + ":200]CGA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SVSolver::mateAlt(c.a, *c.self), c.alt);
  }
}

TEST_F(SVSolverTest, ChunkingAndThreadsChangeNoResult) {
  // 300 pairs among 400 unpaired breakends, with inserted bases, shifts and
  // overlaps of many lengths, and some haplotypes that overlap two others.
  std::mt19937 rng(5);
  auto random = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "ACGT"[rng() & 3];
    return s;
  };
  // Built once, before the runs, so each of them solves the same 1000 breakends.
  std::vector<SVSolver::Breakend> all;
  for (int i = 0; i < 300; ++i) {
    // Inserted lengths run from 0 to 11 and overlaps from 20 to 44, so the inserted bases always
    // lie within the shared part.
    const int ins = static_cast<int>(rng() % 12), over = 20 + static_cast<int>(rng() % 25);
    const std::string core = random(over), left = random(40), right = random(40);
    const std::string h1 = core + left, h2 = revcomp(core) + right;
    all.push_back(bnd(i % 2 ? "c1" : "c2", static_cast<uint32_t>(rng() % 100000), 1, h1, "", std::min(ins, over)));
    all.push_back(bnd(i % 3 ? "c1" : "c2", static_cast<uint32_t>(rng() % 100000), 0, h2, "3S40M", 0));
    // Every tenth pair gets a rival for its side 1 breakend, with the same shared bases. The
    // choice between equal overlaps then depends on the ranking, which is where a change in the
    // order of work would show.
    if (i % 10 == 0) all.push_back(bnd("c1", static_cast<uint32_t>(rng() % 100000), 0, revcomp(core) + random(30)));
  }
  while (all.size() < 1000) all.push_back(bnd("c2", static_cast<uint32_t>(rng() % 100000), 1, random(60)));
  std::vector<Solved> reference;
  std::vector<long> referenceMates;
  struct Run {
    int threads;
    int64_t chunk;
  };
  // The first run has no pool and serves as the reference. Chunks of 7 cut the work finely, 0 has
  // to work as well, and 2000 is more than the 1000 breakends, so it cannot split them.
  for (const Run& run : {Run{0, 100}, Run{1, 100}, Run{8, 100}, Run{8, 7}, Run{8, 0}, Run{8, 2000}}) {
    SCOPED_TRACE(std::to_string(run.threads) + " threads, chunks of " + std::to_string(run.chunk));
    std::unique_ptr<TestPool> pool = run.threads ? std::make_unique<TestPool>(run.threads) : nullptr;
    // Set before make(), as the solver is given the context there. The solver is declared after
    // the pool and so is destroyed first.
    ctx.pool = pool ? &pool->pool : nullptr;
    auto solver = make("");
    solver->chunkSize = run.chunk;
    for (const auto& b : all) solver->breakends.emplace(b, nullptr);
    solver->solve();
    if (reference.empty()) {
      reference = candidates(*solver);
      referenceMates = mates(*solver);
      // Without a lower bound, runs that all found nothing would agree with each other and pass.
      EXPECT_GE(reference.size(), 300u);
      continue;
    }
    EXPECT_EQ(candidates(*solver), reference);
    EXPECT_EQ(mates(*solver), referenceMates);
  }
  // The last pool ended with its loop pass, and the context must not keep a pointer to it.
  ctx.pool = nullptr;
}

TEST_F(SVSolverTest, DumpListsEveryCandidateOnceInRankingOrder) {
  const std::string x60 = samrun::clean_bases(60, 12), tail = samrun::clean_bases(20, 14);
  auto solver = make("", {"--dump_matches"});
  solver->max_overlap = 100;
  solver->breakends.emplace(bnd("c1", 100, 1, x60), nullptr);
  solver->breakends.emplace(bnd("c1", 500, 0, revcomp(x60.substr(0, 40)) + tail), nullptr);
  solver->breakends.emplace(bnd("c2", 900, 0, revcomp(x60)), nullptr);
  // The dump is written to stderr during solve(), so capturing has to begin before the call.
  testing::internal::CaptureStderr();
  solver->solve();
  // The columns are overlap, shift, and then each breakend with its support. Positions are
  // 1-based, so start 100 prints as 101, with R for side 1 and L for side 0. The longer overlap
  // comes first although c1:501 sorts before c2:901, and it is listed although c1:101 can take
  // only one of the two.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "60\t60\tc1:101:R\t5\tc2:901:L\t5\n"
            "40\t40\tc1:101:R\t5\tc1:501:L\t5\n");
}

TEST_F(SVSolverTest, OutputRewritesPairedAllelesAndKeepsEveryRecord) {
  // c1:100 (side 1, haplotype x) pairs with c2:200 (side 0, haplotype
  // revcomp(x)) over 30 bases, both CIGARs moving the junction by 25; the
  // second allele at c1:300 (side 0, revcomp(y)) pairs with c2:400 (side 0, y)
  // without CIGARs, while its first allele stays unpaired.
  const std::string x = samrun::clean_bases(30, 21);
  const std::string y = samrun::clean_bases(30, 22);
  const std::string unpaired = samrun::clean_bases(30, 23);
  // A breakend record whose REF runs from 998 to 1005 and whose haplotype matches no other. It has
  // to come out once and unchanged, even though it spans a window edge.
  const std::string edge = line("c1", 998, "ACGTACGT", "A.", "BNDHAP=" + samrun::clean_bases(30, 24));
  const std::string in = line("c1", 50, "C", "T", ".") +
                         line("c1", 100, "A", "A.", "BNDHAP=" + revcomp(x) + "|25M5S") +
                         line("c1", 300, "G", "G.,.G", "BNDHAP=" + revcomp(unpaired) + "," + revcomp(y), "0,3,3",
                              "0,0,0") +
                         edge + line("c2", 200, "T", ".T", "BNDHAP=" + revcomp(x) + "|5S25M") +
                         "c2\t400\tid9\tC\t.C\t7\t.\tBNDHAP=" + y + "\tAD\t0,3\t0,0\n";
  auto solver = make(in);
  solver->finish();
  // Each mate is named at the far end of its offset: c2:200 + 25 = 225 and c1:100 - 25 = 75, while
  // POS stays and CIPOS gives the same range, -25,0 and 0,25. The pair without CIGARs gets no
  // CIPOS. BNDOVL has one value per allele, so the unpaired G. keeps its text and counts 0. The
  // base next to the bracket comes from the haplotype, not from REF.
  const std::string expected =
      "c1\t50\t.\tC\tT\t.\tPASS\t.\tAD\t0,3\t0,0\n"
      "c1\t100\t.\tA\t" + revcomp(x.substr(0, 1)) + "[c2:225[\t.\tPASS\tBNDHAP=" + revcomp(x) +
      "|25M5S;CIPOS=-25,0;BNDOVL=30\tAD\t0,3\t0,0\n"
      "c1\t300\t.\tG\tG.,[c2:400[" + revcomp(y).substr(0, 1) + "\t.\tPASS\tBNDHAP=" + revcomp(unpaired) + "," +
      revcomp(y) + ";BNDOVL=0,30\tAD\t0,3,3\t0,0,0\n" + edge +
      "c2\t200\t.\tT\t]c1:75]" + revcomp(x).substr(0, 1) + "\t.\tPASS\tBNDHAP=" + revcomp(x) +
      "|5S25M;CIPOS=0,25;BNDOVL=30\tAD\t0,3\t0,0\n"
      "c2\t400\tid9\tC\t[c1:300[" + y.substr(0, 1) + "\t7\t.\tBNDHAP=" + y + ";BNDOVL=30\tAD\t0,3\t0,0\n";
  // Compares the whole text, so ID, QUAL, FILTER, the sample columns and the record order are
  // covered too.
  EXPECT_EQ(records(), expected);
  const std::string header = run_shell("grep '^##INFO' " + samrun::q(out)).out;
  EXPECT_NE(header.find("##INFO=<ID=CIPOS,Number=2,Type=Integer,Description=\"Confidence interval around POS for "
                        "imprecise variants\">"),
            std::string::npos);
  EXPECT_NE(header.find("##INFO=<ID=BNDOVL,Number=A,Type=Integer,Description=\"Overlapped bases between breakend "
                        "mates\">"),
            std::string::npos);
}

TEST_F(SVSolverTest, WithoutSupportTheOutputIsTheInputPlusTwoHeaderLines) {
  const std::string x = samrun::clean_bases(30, 21);
  const std::string header = kHeadLines + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
  // The same two haplotypes pair over 30 bases in the test above. Here there are no sample columns
  // and so no AD, and that alone keeps them from becoming breakends.
  const std::string body = "c1\t100\t.\tA\tA.\t.\tPASS\tBNDHAP=" + revcomp(x) +
                           "\nc2\t200\t.\tT\t.T\t.\tPASS\tBNDHAP=" + revcomp(x) + "\n";
  auto solver = make(body, {}, header);
  solver->finish();
  EXPECT_TRUE(solver->breakends.empty());
  EXPECT_EQ(records(), body);
  const std::string written = run_shell("grep -c '^##' " + samrun::q(out)).out;
  // The five header lines of the input plus those for CIPOS and BNDOVL make 7, written even though
  // no record uses them.
  EXPECT_EQ(std::stol(written), std::count(kHeadLines.begin(), kHeadLines.end(), '\n') + 2);
}

}  // namespace
