/*
 * Follows reads through the scaffold steps: buildScaffolds turns clips into vectors of allele
 * numbers and counts equal ones, makeScaffoldVertices makes graph vertices from the counts, and
 * colorScaffolds merges compatible vertices into ranked colours. A scaffold has one entry per
 * multi-allele feature, which is an index into that feature's alleles or -1 where no allele is
 * known. The order in which twoFeatures adds its alleles therefore fixes the numbers expected from
 * the reads. Counts and colours are compared as text, which checks their order too.
 */
#include "assembly/feature/scaffold.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assembly/feature/fg_test_util.h"

namespace {

using namespace fgtest;

constexpr Locus kStart = 100, kEnd = 140;
const std::string kRef = window(kEnd - kStart, 3);

std::string refAt(Locus p, size_t n) { return kRef.substr(p - kStart, n); }
// The result differs from b for any input, so it can stand for a non-reference base.
char alt(char b) { return b == 'A' ? 'C' : 'A'; }

// Multi-allele features at 110 and 120: allele 0 the reference base,
// allele 1 another base.
std::vector<LocusFeatureSet> twoFeatures() {
  std::vector<LocusFeatureSet> multi(2);
  for (size_t k = 0; k < 2; ++k) {
    LocusFeatureSet& f = multi[k];
    f.pos = Locus(110 + 10 * k);
    f.ref = uint8_t(kRef[f.pos - kStart]);
    // Added first so that the reference base gets number 0; the other base then gets 1.
    f.add(std::string(1, char(f.ref)), 5);
    f.add(std::string(1, alt(char(f.ref))), 5);
  }
  return multi;
}

// 30 bases from 100, with allele a1 at 110 and a2 at 120 (0 = reference).
std::string readBases(int a1, int a2) {
  // The read starts at kStart, so index 10 is the feature at 110 and index 20 the one at 120.
  std::string s = refAt(100, 30);
  if (a1) s[10] = alt(s[10]);
  if (a2) s[20] = alt(s[20]);
  return s;
}

// Walks the map in its own order, so an expected text also fixes how scaffolds sort.
std::string countText(const ScaffoldCount& count) {
  std::string s;
  for (const auto& [sc, n] : count) {
    s += "(";
    for (size_t k = 0; k < sc.scaffold.size(); ++k) s += (k ? "," : "") + std::to_string(sc.scaffold[k]);
    s += ")x" + std::to_string(n) + " ";
  }
  return s;
}

// The clips point at reads owned by the Reads argument, which must stay alive through the call.
ScaffoldCount scaffolds(const Reads& reads, const std::vector<ReadClip>& clips, int minSupport = 0) {
  ScaffoldCount count;
  buildScaffolds(kStart, kEnd, clips, 15, twoFeatures(), {}, count, minSupport, false, 10, 20);
  (void)reads;
  return count;
}

TEST(Scaffolds, EachReadGivesTheAllelesItShows) {
  std::vector<int> lowAt10(30, 30);
  // Puts quality 10 at locus 110, under the minimum of 15 that scaffolds() passes.
  lowAt10[10] = 10;
  struct Case {
    const char* name;
    std::string rows;
    int minSupport;
    // A 20M read at 112 starts behind the feature at 110 and covers 120, which gives (-1,0). The
    // read at 125 lies behind both features and yields no scaffold at all rather than (-1,-1).
    std::string count;
  } cases[] = {
      {"identical scaffolds are counted",
       row("a", 100, "30M", readBases(0, 0)) + row("b", 100, "30M", readBases(0, 0)) +
           row("c", 100, "30M", readBases(1, 1)),
       0, "(0,0)x2 (1,1)x1 "},
      {"scaffold seen once is removed with support 2",
       row("a", 100, "30M", readBases(0, 0)) + row("b", 100, "30M", readBases(0, 0)) +
           row("c", 100, "30M", readBases(1, 1)),
       2, "(0,0)x2 "},
      {"low-quality base leaves -1", row("a", 100, "30M", readBases(1, 1), lowAt10), 0, "(-1,1)x1 "},
      {"allele the feature does not hold leaves -1",
       row("a", 100, "30M", refAt(100, 10) + "N" + refAt(111, 19)), 0, "(-1,0)x1 "},
      {"read covering one feature", row("a", 112, "20M", refAt(112, 20)), 0, "(-1,0)x1 "},
      {"read covering none adds nothing", row("a", 125, "15M", refAt(125, 15)), 0, ""},
      {"-1 sorts after the allele numbers",
       row("a", 112, "20M", refAt(112, 20)) + row("b", 100, "30M", readBases(1, 0)), 0, "(1,0)x1 (-1,0)x1 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reads reads(c.rows);
    EXPECT_EQ(countText(scaffolds(reads, reads.clips, c.minSupport)), c.count);
  }
}

TEST(Scaffolds, ConsecutiveClipsOfOneReadMakeOneScaffold) {
  Reads reads(row("a", 100, "30M", readBases(1, 1)) + row("b", 100, "30M", readBases(1, 1)));
  // Cuts a 30M read at offset 15, locus 115, between the two features. Without indels offsets and
  // loci advance together, so both can be set by hand. The left half shows 110 and the right half
  // 120.
  auto halves = [&](Read* r) {
    ReadClip left = whole_clip(r), right = whole_clip(r);
    left.eoff = 15;
    left.eloc = 115;
    right.soff = 15;
    right.sloc = 115;
    return std::vector<ReadClip>{left, right};
  };
  std::vector<ReadClip> clips = halves(reads.sam.reads[0].get());
  EXPECT_EQ(countText(scaffolds(reads, clips)), "(1,1)x1 ");
  // Clips of two reads stay apart.
  std::vector<ReadClip> two{clips[0], halves(reads.sam.reads[1].get())[1]};
  EXPECT_EQ(countText(scaffolds(reads, two)), "(1,-1)x1 (-1,1)x1 ");
}

TEST(Scaffolds, InsertionReplacingADeletedBaseReadsAsInTheFeatures) {
  // Feature 110 holds the reference base, the insertion replacing it and the
  // deletion of it; the read shows the replacement.
  std::vector<LocusFeatureSet> multi = twoFeatures();
  // Keeps the reference base as allele 0. The index maps a sequence to its allele number and must
  // be rebuilt with the list, since the entry of the removed allele would still say 1, the number
  // GG takes next.
  multi[0].alleles.resize(1);
  multi[0].index.clear();
  multi[0].index.emplace(multi[0].alleles[0].seq, 0);
  multi[0].add("GG", 3);
  multi[0].add("", 3);
  Reads reads(row("a", 100, "10M2I2D18M", refAt(100, 10) + "GG" + refAt(112, 18)));
  ScaffoldCount count;
  buildScaffolds(kStart, kEnd, reads.clips, 15, multi, {}, count, 0, false, 10, 20);
  // Feature 110 reads as 1, which is GG, and not as 2, the deletion, although the CIGAR deletes
  // that locus.
  EXPECT_EQ(countText(count), "(1,0)x1 ");
  std::vector<LocusFeatureSet> features;
  std::vector<LocusSoftClip> clips;
  // The same read has to spell the allele alike when features are collected; with another spelling
  // there, the scaffold would find no such allele and hold -1.
  collectFeatures(kStart, kEnd, reads.clips, reinterpret_cast<const uint8_t*>(kRef.data()), features, clips, 15,
                  false, 10, 20);
  EXPECT_EQ(features[10].alleles[0].seq, "GG");
}

ScaffoldCount countOf(const std::vector<std::pair<std::vector<int32_t>, int32_t>>& entries) {
  ScaffoldCount count;
  // The map sorts its keys, so the listing order is lost, and a scaffold listed twice keeps the
  // later number.
  for (const auto& [s, n] : entries) count[FeatureSetScaffold{s}] = n;
  return count;
}

std::string colorText(const std::vector<ScaffoldWithScore>& colors) {
  std::string s;
  for (const ScaffoldWithScore& c : colors) {
    s += "(";
    for (size_t k = 0; k < c.vertexInfo.scaffold.size(); ++k)
      s += (k ? "," : "") + std::to_string(c.vertexInfo.scaffold[k]);
    s += ")=" + std::to_string(int(c.score)) + " ";
  }
  return s;
}

// Vertices are compatible when no feature has two different known alleles. The 3 reads of (-1,1)
// conflict with (0,0) and join (1,1), whose 8 + 3 = 11 then outranks 10. A merge also fills open
// entries: (0,-1) with 5 reads and (-1,1) with 2 become (0,1) with 7.
TEST(Scaffolds, GreedyColouringRanksAndCuts) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::vector<int32_t>, int32_t>> count;
    int32_t maxColors;
    std::string colors;
  } cases[] = {
      {"10/8/1 reads over two features", {{{0, 0}, 10}, {{1, 1}, 8}, {{0, 1}, 1}}, 128, "(0,0)=10 (1,1)=8 (0,1)=1 "},
      {"read over feature 1 joins the best compatible colour",
       {{{0, 0}, 10}, {{1, 1}, 8}, {{-1, 1}, 3}}, 128, "(1,1)=11 (0,0)=10 "},
      {"open entry joins the best colour", {{{0, 0}, 10}, {{1, 1}, 8}, {{-1, 0}, 3}, {{1, -1}, 1}}, 128,
       "(0,0)=13 (1,1)=9 "},
      {"partial vertex fills an open colour", {{{0, -1}, 5}, {{-1, 1}, 2}}, 128, "(0,1)=7 "},
      {"equal scores: larger scaffold first", {{{0, 0}, 4}, {{1, 1}, 4}}, 128, "(1,1)=4 (0,0)=4 "},
      {"maximum 1 keeps the best", {{{0, 0}, 10}, {{1, 1}, 8}, {{0, 1}, 1}}, 1, "(0,0)=10 "},
      {"maximum 0 keeps none", {{{0, 0}, 10}, {{1, 1}, 8}}, 0, ""},
      {"negative maximum keeps all", {{{0, 0}, 10}, {{1, 1}, 8}}, -1, "(0,0)=10 (1,1)=8 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ScaffoldGraph_Vertex> vertices = makeScaffoldVertices(countOf(c.count));
    std::vector<ScaffoldWithScore> colors;
    colorScaffolds(twoFeatures(), vertices, c.maxColors, colors);
    EXPECT_EQ(colorText(colors), c.colors);
  }
}

// The entries are given out of order on purpose: vertices follow the sorted map, with -1 last, and
// not the support.
TEST(Scaffolds, VerticesKeepTheCountOrderAndSpan) {
  std::vector<ScaffoldGraph_Vertex> v = makeScaffoldVertices(countOf({{{0, 1}, 1}, {{1, 1}, 8}, {{-1, 1}, 3}, {{0, 0}, 10}}));
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[0].scaffold.scaffold, (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(v[1].scaffold.scaffold, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(v[2].scaffold.scaffold, (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(v[3].scaffold.scaffold, (std::vector<int32_t>{-1, 1}));
  // first and end form a half-open range over the features with a known allele, so (-1,1) spans
  // [1, 2).
  EXPECT_EQ(v[3].first, 1);
  EXPECT_EQ(v[3].end, 2);
  EXPECT_EQ(v[0].support, 10);
}

TEST(Scaffolds, DefaultAlleleAndText) {
  std::vector<LocusFeatureSet> multi = twoFeatures();
  multi[1].add("", 4);
  // With 5 reads on either base the non-reference one is the default. In the other feature the
  // added deletion is chosen with support 4 against 5 and 5, so the highest support does not
  // decide.
  EXPECT_EQ(defaultAllele(multi[0]), 1);
  EXPECT_EQ(defaultAllele(multi[1]), 2);
  LocusFeatureSet refOnly;
  refOnly.add("A", 3);
  EXPECT_EQ(defaultAllele(refOnly), 0);
  std::vector<ScaffoldWithScore> colors{{FeatureSetScaffold{{-1, 0}}, 1}};
  // Known entries stay as they are: feature 0 goes from -1 to its default 1, while feature 1 keeps
  // 0 although its default is 2.
  fillDefaultAlleles(multi, colors);
  EXPECT_EQ(colors[0].vertexInfo.scaffold, (std::vector<int32_t>{1, 0}));
  // The text has one part, index:position_allele+, per known entry. The -1 is left out, and allele
  // 2 of feature 1 is the deletion, printed as '-'.
  EXPECT_EQ(scaffoldToString(FeatureSetScaffold{{-1, 2}}, multi), "1:120_-+");
  EXPECT_EQ(scaffoldToString(FeatureSetScaffold{{1, 0}}, multi),
            "0:110_" + std::string(1, alt(kRef[10])) + "+1:120_" + std::string(1, kRef[20]) + "+");
}

}  // namespace
