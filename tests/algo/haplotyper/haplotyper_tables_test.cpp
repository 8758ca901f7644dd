// The Haplotyper's set-up tables: the derived ALT limit, the k-mer size
// list, the per-quality likelihood rows, the candidate haplotype order, the
// debug locations, and the windows and region cutting of its engines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "algo/haplotyper/active_region.h"
#include "algo/haplotyper/haplotyper.h"
#include "algo/haplotyper/haplotyper_engine.h"
#include "algo/haplotyper/qual_likelihood_table.h"
#include "assembly/feature/haplotype_order.h"
#include "support/process.h"

namespace {

TEST(HaplotyperTables, DerivedAltLimitKeepsGenotypeCountsToAMillion) {
  struct Case {
    int ploidy;
    int limit;
  };
  // With n ALT alleles and ploidy P there are C(n + P, P) genotypes, and the limit is the largest
  // n that keeps this within 1,000,000. Ploidy 2 with 1412 ALTs gives 1413 * 1414 / 2 = 998,991,
  // while 1413 ALTs would give 1,000,405.
  const Case cases[] = {{1, 999999}, {2, 1412}, {3, 179}, {4, 67}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ploidy);
    EXPECT_EQ(derive_max_alt_alleles(c.ploidy), c.limit);
  }
}

TEST(HaplotyperTables, KmerSizeListsReplaceOrAppend) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<int> sizes;  // after parsing into {10, 25}
  };
  // A leading plus appends to the list, otherwise the parsed sizes replace it. The prefix picks
  // the base as in C, so 0x10 is 16 and 010 is 8. One bad item rejects the whole text and leaves
  // the list as it was; 2147483648 is one more than a 32-bit int holds.
  const Case cases[] = {
      {"+31", true, {10, 25, 31}}, {"31", true, {31}},     {"0x10", true, {16}},   {"010,12", true, {8, 12}},
      {"1x", false, {10, 25}},     {"", false, {10, 25}}, {"+", false, {10, 25}}, {"10,,25", false, {10, 25}},
      // A trailing comma is an empty item; sizes are positive whole numbers.
      {"10,", false, {10, 25}},    {"0", false, {10, 25}}, {"-5", false, {10, 25}}, {" 10", false, {10, 25}},
      {"2147483648", false, {10, 25}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<int> sizes{10, 25};
    EXPECT_EQ(parse_kmer_sizes(c.text, sizes), c.ok);
    EXPECT_EQ(sizes, c.sizes);
  }
}

TEST(HaplotyperTables, QualityRowsHoldTheGenotypeLikelihoodsOfOneBase) {
  for (int ploidy : {1, 2, 3}) {
    SCOPED_TRACE(ploidy);
    QualLikelihoodTable t(ploidy);
    // Both ends of this row fit one error rate e = 10^-4.5: entry 0 is log10(1 - e) and the last
    // entry is log10(e).
    EXPECT_DOUBLE_EQ(t.row(QualLikelihoodTable::kIndelRow)[0], -1.3733814532412263e-05);
    EXPECT_DOUBLE_EQ(t.row(QualLikelihoodTable::kIndelRow)[ploidy], -4.5);
    for (int q : {5, 20, 40}) {
      const double e = std::pow(10.0, -q / 10.0);
      // Entry k: k of the P alleles differ from the observed base.
      for (int k = 0; k <= ploidy; ++k) {
        // Each of the P alleles is equally likely to be the one read, and an error falls on one of
        // three other bases. For ploidy 2, q 20 and k 1 this is log10((0.99 + 0.01 / 3) / 2),
        // about -0.304.
        const double expected = std::log10(((ploidy - k) * (1 - e) + k * e / 3) / ploidy);
        EXPECT_NEAR(t.row(q)[k], expected, 1e-4) << "q " << q << " k " << k;
      }
      // The activity rows are diploid for a haploid run.
      const int P = std::max(ploidy, 2);
      for (int k = 0; k <= P; ++k) {
        const double expected = std::log10(((P - k) * (1 - e) + k * e / 3) / P);
        EXPECT_NEAR(t.activityRow(q)[k], expected, 1e-4) << "q " << q << " k " << k;
      }
    }
    // Quality 0 means e = 1, so a matching base has likelihood 0 and its logarithm is minus
    // infinity.
    EXPECT_TRUE(std::isinf(t.row(0)[0]));
  }
}

TEST(HaplotyperTables, CandidatesKeepTheirOrderAtLargeNegativeScores) {
  // Scores far below -2147 do not fit 32 bits once scaled by a million:
  // their order must still be by score, then length, then bases.
  const char* bases[] = {"ACGT", "ACGA", "ACG", "ACGTT", "ACGC"};
  // Scaled by a million, -2148.0 becomes -2,148,000,000, just below the 32-bit minimum of
  // -2,147,483,648.
  const double scores[] = {-3000.25, -2500.5, -3000.25, -1e7, -2148.0};
  // Sized once, because order keeps pointers to the elements and later growth could leave them
  // dangling.
  std::vector<Haplotype> haps(5);
  std::vector<const Haplotype*> order;
  for (int i = 0; i < 5; ++i) {
    haps[i].bases = bases[i];
    haps[i].len = std::string(bases[i]).size();
    haps[i].score = scores[i];
    order.push_back(&haps[i]);
  }
  Haplotype ref;
  ref.bases = "AAAA";
  ref.len = 4;
  ref.isRef = true;
  ref.score = -1e9;
  order.push_back(&ref);
  std::sort(order.begin(), order.end(), haplotype_less);
  std::vector<std::string> got;
  for (const Haplotype* h : order) got.emplace_back(h->bases, h->len);
  // The reference leads despite the lowest score. The others follow by falling score, and at the
  // tie of -3000.25 the shorter ACG goes before ACGT.
  EXPECT_EQ(got, (std::vector<std::string>{"AAAA", "ACGC", "ACGA", "ACG", "ACGT", "ACGTT"}));
}

TEST(HaplotyperTables, DebugLocationsComeFromACopyOfTheVariable) {
  struct Case {
    const char* value;
    std::vector<std::string> contigs;
    std::vector<Locus> starts, ends;
    int level;
  };
  // Positions in the text are 1-based and inclusive, the stored ones 0-based and half-open, so
  // 101-200 becomes 100 to 200. The malformed chr1:5-x:y is dropped without ending the parse, a
  // bare name covers the whole contig, and the level is 1 unless # gives another.
  const Case cases[] = {
      {"chr1:101-200,chr1:5-x:y,chr2:11-20#3", {"chr1", "chr2"}, {100, 10}, {200, 20}, 3},
      {"chr3", {"chr3"}, {0}, {kLocusMax}, 1},
      {"*#8", {"*"}, {0}, {kLocusMax}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_EQ(setenv("dbgloc", c.value, 1), 0);
    DebugLocations d;
    d.parse(std::getenv("dbgloc"));
    // getenv returns the environment's own memory, so a parse that split the text in place would
    // change the variable for later readers.
    EXPECT_EQ(std::string(std::getenv("dbgloc")), c.value);
    ASSERT_EQ(d.locations.size(), c.contigs.size());
    for (size_t i = 0; i < c.contigs.size(); ++i) {
      EXPECT_EQ(std::string(d.locations[i].contig), c.contigs[i]);
      EXPECT_EQ(d.locations[i].start, c.starts[i]);
      EXPECT_EQ(d.locations[i].end, c.ends[i]);
    }
    EXPECT_EQ(d.level, c.level);
  }
  unsetenv("dbgloc");
  DebugLocations d;
  d.parse("chr1:101-200");
  EXPECT_NE(d.match(Interval{"chr1", 150, 400}), nullptr);
  // The location ends before 200, so an interval starting there shares no base with it.
  EXPECT_EQ(d.match(Interval{"chr1", 200, 400}), nullptr);
  EXPECT_EQ(d.match(Interval{"chr2", 150, 400}), nullptr);
  d.parse("*");
  EXPECT_NE(d.match(Interval{"chrX", 5, 6}), nullptr);
}

TEST(HaplotyperRegions, PiecesFollowTheRunRegionsAndTheSizeLimit) {
  const char* c1 = "chr1";
  const char* c2 = "chr2";
  // The run's region array: two regions on chr1, one on chr2.
  const Contig regions[] = {{c1, 0, 1000}, {c1, 1200, 5000}, {c2, 0, 800}};
  struct Case {
    const char* name;
    int index;
    Interval piece;
    unsigned maxSize;
    std::vector<std::pair<Locus, Locus>> pieces;
  };
  // Regions before the given index count too: with index 1, bases 900 to 1300 yield 900-1000 from
  // region 0 and 1200-1300 from region 1, and the gap between them is dropped. The size limit then
  // cuts each part from its own start, so 700 bases become 300, 300 and 100.
  const Case cases[] = {
      {"700 bases in one region", 1, {c1, 2000, 2700}, 300, {{2000, 2300}, {2300, 2600}, {2600, 2700}}},
      {"across two regions", 1, {c1, 900, 1300}, 300, {{900, 1000}, {1200, 1300}}},
      {"only the gap", 1, {c1, 1000, 1200}, 300, {}},
      {"no region before the first", 0, {c1, 100, 200}, 300, {{100, 200}}},
      {"other contig not reached", 2, {c2, 0, 100}, 300, {{0, 100}}},
      {"no current region", -1, {c1, 100, 200}, 300, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Interval> out;
    const Contig* current = c.index >= 0 ? &regions[c.index] : nullptr;
    splitByIntervals(c.index, current, c.piece, c.maxSize, out);
    std::vector<std::pair<Locus, Locus>> got;
    for (const Interval& iv : out) {
      EXPECT_STREQ(iv.contig, c.piece.contig);
      got.emplace_back(iv.start, iv.end);
    }
    EXPECT_EQ(got, c.pieces);
  }
}

TEST(HaplotyperRegions, DepthWindowGivesTheLeastMeanOverReadLengths) {
  DepthWindow w;
  w.reset(20, 10);  // origin 15
  // Half a window is held before the start, 20 - 10 / 2 = 15, so that a window can be centred on
  // the first position.
  EXPECT_EQ(w.origin(), 15u);
  std::vector<uint32_t> depth(40);
  // Entry i is position 15 + i, so the depth is 10 at 15 to 34 and 3 at 35 to 54.
  for (size_t i = 0; i < depth.size(); ++i) depth[i] = i < 20 ? 10 : 3;
  w.set(15, 55, depth.data());
  // Windows of 10 centred on 20..40: the last one (35..44) is all 3s.
  EXPECT_EQ(w.minMean(20, 60), 3);
  // Centred on 35 the window holds five 10s and five 3s: 6.5 rounds up.
  EXPECT_EQ(w.minMean(20, 35), 7);
  EXPECT_EQ(w.minMean(20, 24), 10);
  // Not more than one window's worth held: no mean.
  DepthWindow small;
  small.reset(0, 10);
  small.set(0, 10, depth.data());
  EXPECT_EQ(small.minMean(0, 10), 0);
  w.trim(40);  // drops what lies before 35
  EXPECT_EQ(w.origin(), 35u);
  EXPECT_EQ(w.size(), 20u);
}

TEST(HaplotyperRegions, ActivityWindowCopiesWhatItHolds) {
  ActivityWindow w;
  w.reset(100);
  const double values[] = {0.1, 0.2, 0.3, 0.4};
  w.set(102, 106, values);
  std::vector<double> out;
  w.copy(98, 108, out);
  // Positions outside the window (98, 99, 106, 107) come out as 0, as do 100 and 101, which lie in
  // it but were not set.
  EXPECT_EQ(out, (std::vector<double>{0, 0, 0, 0, 0.1, 0.2, 0.3, 0.4, 0, 0}));
  w.trim(104);
  w.copy(100, 106, out);
  // The copy replaces the ten earlier entries of the vector, and the trimmed 102 and 103 now read
  // as 0.
  EXPECT_EQ(out, (std::vector<double>{0, 0, 0, 0, 0.3, 0.4}));
  w.trim(200);
  EXPECT_EQ(w.size(), 0u);
}

TEST(HaplotyperRegions, ClipDumpWritesOneLinePerClip) {
  Read read;
  read.name = "r1";
  ReadClip clip;
  clip.read = &read;
  clip.sloc = 41;
  std::vector<ReadClip> clips{clip, clip};
  TempDir dir;
  const std::string path = dir.file("dump.txt");
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  dumpReadClips(f, clips);
  std::fclose(f);
  // sloc is 0-based, so 41 is written as 42; the R number is the clip's index, not the read's.
  EXPECT_EQ(read_file(path), "R0\tr1\t42\t\t\nR1\tr1\t42\t\t\n");
}

}  // namespace

namespace {

TEST(HaplotyperGiven, SharedBasesAreTrimmedFromTheEndThenTheStart) {
  struct Case {
    const char* ref;
    std::vector<const char*> alts;
    const char* wantRef;
    std::vector<std::string> wantAlts;
    int shift;
  };
  // Trimming stops once an allele is down to one base: CTTT and CT lose one T and leave CTT and C
  // with shift 0. Starting from the front would leave TTT and T with shift 1. The shift counts the
  // bases taken off the start, not those off the end.
  const Case cases[] = {
      {"GAT", {"GT", "GCT"}, "GA", {"G", "GC"}, 0},
      {"ACGT", {"ACCT"}, "G", {"C"}, 2},
      {"A", {"AT"}, "A", {"AT"}, 0},
      {"CTTT", {"CT"}, "CTT", {"C"}, 0},
      {"TTAC", {"TTGC", "TTCC"}, "A", {"G", "C"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    Allele ref(c.ref, static_cast<int32_t>(std::string(c.ref).size()));
    std::vector<Allele> alts;
    for (const char* a : c.alts) alts.emplace_back(a, static_cast<int32_t>(std::string(a).size()));
    EXPECT_EQ(trim_shared_bases(ref, alts), c.shift);
    // Bases cut from the end may still follow in memory, so the string is built with the trimmed
    // length.
    EXPECT_EQ(std::string(ref.seq, ref.len), c.wantRef);
    std::vector<std::string> got;
    for (const Allele& a : alts) got.emplace_back(a.seq, a.len);
    EXPECT_EQ(got, c.wantAlts);
  }
}

}  // namespace
