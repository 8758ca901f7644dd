/*
 * Drives collectFeatures, filterFeatures and writeFeature with small hand-built inputs and
 * compares the resulting records as text. The collection tests turn SAM rows into reads and clips,
 * run them over the 40-base window [100, 140) and find the record of locus p at index p - kStart.
 * The filter and text tests need no reads and build a record at locus 120 through record().
 * Soft-clip records hold raw Read pointers, so the Reads object they came from has to outlive any
 * use of them.
 */
#include "assembly/feature/feature_set.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "assembly/feature/fg_test_util.h"

namespace {

using namespace fgtest;

constexpr Locus kStart = 100, kEnd = 140;
// Indexed by locus minus kStart, so kRef[5] is the base at 105. The generator behind it has a
// fixed seed, which keeps the bases the same from run to run.
const std::string kRef = window(kEnd - kStart);

// p must lie in [kStart, kEnd]. A run that would pass kEnd comes back shorter, which is why the
// read crossing the window end appends ten bases of its own.
std::string refAt(Locus p, size_t n) { return kRef.substr(p - kStart, n); }

struct Collected {
  std::vector<LocusFeatureSet> features;
  std::vector<LocusSoftClip> clips;
};

// The reads are destroyed on return, so a Read pointer left in c.clips must not be followed. The
// soft-clip test compares such pointers and therefore calls collectFeatures itself with reads it
// keeps.
Collected collect(const std::string& rows, bool extend = false, int minBaseQual = 15) {
  Reads reads(rows);
  Collected c;
  // The last two arguments are the lower limits on clip length and mapping quality: the 9-base
  // clip and the read with quality 19 in the cases below fall just under 10 and 20.
  collectFeatures(kStart, kEnd, reads.clips, reinterpret_cast<const uint8_t*>(kRef.data()), c.features, c.clips,
                  minBaseQual, extend, 10, 20);
  return c;
}

TEST(FeatureCollect, AllelesPerPositionFollowTheCigar) {
  // alleles is the text made by fgtest::alleles, with '-' for the empty sequence and the support
  // in brackets. A locus without evidence has depth 0 and an empty text.
  struct Expect {
    Locus pos;
    int depth;
    std::string alleles;
  };
  // Entry i is the quality of read base i, which a 20M read at 100 places at locus 100 + i. Entry
  // 5 therefore decides 105 and entry 7 decides 107.
  std::vector<int> lowAt5(20, 30);
  lowAt5[5] = 15;  // exactly the minimum: unusable
  lowAt5[7] = 16;  // just above: usable
  // 22 qualities for 10M2I10M: entries 10 and 11 belong to the inserted GG, entry 12 to the base
  // at 110. All are far below the minimum of 15, yet GG plus that base is expected as one allele
  // at 110, while a plain matched base of such quality would give nothing.
  std::vector<int> lowInsert(22, 30);
  lowInsert[10] = lowInsert[11] = lowInsert[12] = 2;  // inserted bases and the base after them
  const std::string b = refAt(100, 40);
  // Loci missing from expect are not checked, so a case names just those its rule touches. In the
  // 10M2I2D10M case the insertion takes over the deleted locus 110, so GG stands there without a
  // following base, and 111 keeps the empty allele.
  struct Case {
    const char* name;
    std::string rows;
    std::vector<Expect> expect;
  } cases[] = {
      {"base at the minimum quality gives nothing",
       row("r", 100, "20M", refAt(100, 20), lowAt5),
       {{104, 1, b.substr(4, 1) + "(1)"}, {105, 0, ""}, {106, 1, b.substr(6, 1) + "(1)"},
        {107, 1, b.substr(7, 1) + "(1)"}}},
      {"insertion stands at the following base",
       row("r", 100, "10M2I10M", refAt(100, 10) + "GG" + refAt(110, 10)),
       {{109, 1, b.substr(9, 1) + "(1)"}, {110, 1, "GG" + b.substr(10, 1) + "(1)"},
        {111, 1, b.substr(11, 1) + "(1)"}}},
      {"inserted bases need no quality",
       row("r", 100, "10M2I10M", refAt(100, 10) + "GG" + refAt(110, 10), lowInsert),
       {{110, 1, "GG" + b.substr(10, 1) + "(1)"}, {111, 1, b.substr(11, 1) + "(1)"}}},
      {"deleted bases get the empty allele",
       row("r", 100, "10M3D10M", refAt(100, 10) + refAt(113, 10)),
       {{109, 1, b.substr(9, 1) + "(1)"}, {110, 1, "-(1)"}, {111, 1, "-(1)"}, {112, 1, "-(1)"},
        {113, 1, b.substr(13, 1) + "(1)"}}},
      {"insertion the read ends on is no allele",
       row("r", 100, "20M2I", refAt(100, 20) + "GG"),
       {{119, 1, b.substr(19, 1) + "(1)"}, {120, 0, ""}}},
      {"insertion replacing a deleted base keeps its bases",
       row("r", 100, "10M2I2D10M", refAt(100, 10) + "GG" + refAt(112, 10)),
       {{110, 1, "GG(1)"}, {111, 1, "-(1)"}, {112, 1, b.substr(12, 1) + "(1)"}}},
      {"mate on another contig adds nothing",
       row("r", 100, "20M", refAt(100, 20), {}, 60, 1, "chr2"),
       {{100, 0, ""}, {110, 0, ""}}},
      {"mate on the same contig counts",
       row("r", 100, "20M", refAt(100, 20), {}, 60, 1, "="),
       {{100, 1, b.substr(0, 1) + "(1)"}}},
      {"mapping quality below 20 adds nothing",
       row("r", 100, "20M", refAt(100, 20), {}, 19),
       {{100, 0, ""}}},
      {"clip of 9 bases adds nothing", row("r", 100, "9M", refAt(100, 9)), {{100, 0, ""}}},
      {"read over the window end stops there",
       row("r", 130, "20M", refAt(130, 10) + "ACGTACGTAC"),
       {{139, 1, b.substr(39, 1) + "(1)"}}},
      {"two reads add support, depth one each",
       row("a", 100, "20M", refAt(100, 20)) + row("b", 100, "20M", refAt(100, 5) + "N" + refAt(106, 14)),
       {{105, 2, b.substr(5, 1) + "(1) N(1)"}, {106, 2, b.substr(6, 1) + "(2)"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Collected got = collect(c.rows);
    // There is one record per locus, with or without evidence. The check is fatal because the loop
    // below indexes by locus.
    ASSERT_EQ(got.features.size(), size_t(kEnd - kStart));
    for (const Expect& e : c.expect) {
      SCOPED_TRACE(e.pos);
      const LocusFeatureSet& f = got.features[e.pos - kStart];
      EXPECT_EQ(f.pos, e.pos);
      EXPECT_EQ(f.ref, uint8_t(kRef[e.pos - kStart]));
      EXPECT_EQ(f.depth, e.depth);
      EXPECT_EQ(alleles(f), e.alleles);
    }
  }
}

// On an empty region the outputs are neither cleared nor resized: the 3 and 2 placeholder entries
// survive. extend is true so that the clip vector is covered by this as well.
TEST(FeatureCollect, EmptyRegionDoesNothing) {
  Reads reads(row("r", 100, "20M", refAt(100, 20)));
  std::vector<LocusFeatureSet> features(3);
  std::vector<LocusSoftClip> clips(2);
  collectFeatures(kStart, kStart, reads.clips, reinterpret_cast<const uint8_t*>(kRef.data()), features, clips, 15,
                  true, 10, 20);
  EXPECT_EQ(features.size(), 3u);
  EXPECT_EQ(clips.size(), 2u);
}

// Keys run outward from the alignment, so a leading clip is stored reversed. ACGT with qualities
// 30, 5, 30, 30 is read as T, G and stops at the low C, giving TG. If the base beside the
// alignment is already low, the run is empty and no entry is made.
TEST(FeatureCollect, SoftClipsKeepTheirUsableBasesNextToTheAlignment) {
  struct Case {
    const char* name;
    std::string rows;
    bool extend;
    Locus at;
    std::string leading, trailing;  // the key, empty when none
  } cases[] = {
      {"leading clip, low base cuts the run", row("r", 104, "4S16M", "ACGT" + refAt(104, 16), {30, 5, 30, 30, 30, 30,
                                                                                               30, 30, 30, 30, 30, 30,
                                                                                               30, 30, 30, 30, 30, 30,
                                                                                               30, 30}),
       true, 104, "TG", ""},
      {"trailing clip in read order", row("r", 100, "16M4S", refAt(100, 16) + "TTGA", {30, 30, 30, 30, 30, 30, 30, 30,
                                                                                       30, 30, 30, 30, 30, 30, 30, 30,
                                                                                       30, 30, 30, 5}),
       true, 116, "", "TTG"},
      {"clip with a low first base is not kept", row("r", 100, "16M4S", refAt(100, 16) + "TTGA",
                                                     {30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30,
                                                      3, 30, 30, 30}),
       true, 116, "", ""},
      {"no clips without the extension", row("r", 104, "4S16M", "ACGT" + refAt(104, 16)), false, 104, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reads reads(c.rows);
    Collected got;
    collectFeatures(kStart, kEnd, reads.clips, reinterpret_cast<const uint8_t*>(kRef.data()), got.features,
                    got.clips, 15, c.extend, 10, 20);
    // Summed over the whole window, so a clip stored at a wrong locus or a surplus key fails here,
    // although the checks below look at one locus.
    size_t clips = 0;
    for (const LocusSoftClip& s : got.clips) clips += s.leading.size() + s.trailing.size();
    EXPECT_EQ(clips, (c.leading.empty() ? 0u : 1u) + (c.trailing.empty() ? 0u : 1u));
    const LocusSoftClip& s = got.clips[c.at - kStart];
    if (!c.leading.empty()) {
      // Fatal because begin() of an empty map must not be dereferenced.
      ASSERT_EQ(s.leading.size(), 1u);
      EXPECT_EQ(s.leading.begin()->first, c.leading);
      EXPECT_EQ(s.leading.begin()->second, std::vector<Read*>{reads.sam.reads[0].get()});
    }
    if (!c.trailing.empty()) {
      ASSERT_EQ(s.trailing.size(), 1u);
      EXPECT_EQ(s.trailing.begin()->first, c.trailing);
    }
    // Clipped bases are no aligned evidence: a trailing clip attaches after
    // the last aligned base, a leading one at the first.
    EXPECT_EQ(got.features[c.at - kStart].depth, c.trailing.empty() && c.rows.find("16M4S") == std::string::npos);
    EXPECT_EQ(got.features[c.at - 1 - kStart].depth, c.rows.find("16M4S") != std::string::npos);
  }
}

TEST(FeatureCollect, ClipKeysOrderLongerFirstThenBytes) {
  ClipReadMap m;
  // m[k] creates an empty read list, as just the keys matter. Longer first means that a key comes
  // after any longer key it is a prefix of, as ACG after ACGTT.
  for (const char* k : {"TT", "ACG", "ACGTT", "AA"}) m[k];
  std::vector<std::string> order;
  for (const auto& [k, v] : m) order.push_back(k);
  EXPECT_EQ(order, (std::vector<std::string>{"ACGTT", "ACG", "AA", "TT"}));
}

// One add call raises the depth by one whatever support it carries, so n reads are entered as n
// calls with support 1. 97 times A and 3 times C thus give depth 100, where two calls with
// supports 97 and 3 would give 2.
LocusFeatureSet record(char ref, const std::vector<std::pair<std::string, int>>& seen) {
  LocusFeatureSet f;
  f.pos = 120;
  f.ref = uint8_t(ref);
  for (const auto& [seq, n] : seen)
    for (int i = 0; i < n; ++i) f.add(seq, 1);
  return f;
}

// A locus goes to multi when two or more alleles pass, to singles when the sole passing allele
// differs from the reference, and is dropped otherwise. For the insertion, 2 of 300 reads are too
// few and 2 of 200 are enough. Limits other than minDepth are the defaults of FeatureGraphParam.
TEST(FeatureFilter, KeepsSupportedAllelesAndSortsThePositions) {
  enum Where { DROPPED, SINGLE, MULTI };
  struct Case {
    const char* name;
    LocusFeatureSet in;
    int minDepth;
    Where where;
    std::string alleles;
  } cases[] = {
      {"all reference is dropped", record('A', {{"A", 100}}), 0, DROPPED, ""},
      {"3 of 100 keep a multi-allele locus", record('A', {{"A", 97}, {"C", 3}}), 0, MULTI, "A(97) C(3)"},
      {"one read is below the SNP support", record('A', {{"A", 50}, {"C", 1}}), 0, DROPPED, ""},
      {"deletion only goes to singles", record('A', {{"", 10}}), 0, SINGLE, "-(10)"},
      {"homozygous SNP goes to singles", record('A', {{"G", 10}}), 0, SINGLE, "G(10)"},
      {"insertion below the indel ratio", record('A', {{"A", 298}, {"TTA", 2}}), 0, DROPPED, ""},
      {"insertion at the indel ratio", record('A', {{"A", 198}, {"TTA", 2}}), 0, MULTI, "A(198) TTA(2)"},
      {"three alleles in first-seen order", record('A', {{"C", 5}, {"A", 5}, {"", 5}}), 0, MULTI,
       "C(5) A(5) -(5)"},
      {"depth below the minimum", record('A', {{"A", 5}, {"C", 5}}), 11, DROPPED, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FeatureGraphParam p;
    p.minDepth = c.minDepth;
    std::vector<LocusFeatureSet> multi, singles;
    filterFeatures({c.in}, multi, singles, p);
    EXPECT_EQ(multi.size(), c.where == MULTI ? 1u : 0u);
    EXPECT_EQ(singles.size(), c.where == SINGLE ? 1u : 0u);
    const LocusFeatureSet* kept = c.where == MULTI ? &multi[0] : c.where == SINGLE ? &singles[0] : nullptr;
    if (!kept) continue;
    EXPECT_EQ(alleles(*kept), c.alleles);
    EXPECT_EQ(kept->pos, c.in.pos);
    // One depth per passing allele, and the old depth kept before them.
    EXPECT_EQ(kept->depth, c.in.depth + int(kept->alleles.size()));
  }
}

// The header holds the reference base and the depth, and the flag selects the Single prefix. A
// counts vector replaces the supports by allele index, so 3, 2, 2 print as 7, 0, 1 while the depth
// in the header stays 7.
TEST(FeatureFilter, TextFormOfRecords) {
  LocusFeatureSet f = record('A', {{"A", 3}, {"", 2}, {"GGA", 2}});
  char* buf = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&buf, &len);
  writeFeature(out, "chr1", f, false);
  writeFeature(out, "chr1", f, true);
  std::vector<int64_t> covered{7, 0, 1};
  writeFeature(out, "chr1", f, false, &covered);
  // Closing flushes the stream, which makes buf and len valid to read. The buffer belongs to the
  // caller, hence the free at the end.
  fclose(out);
  EXPECT_EQ(std::string(buf, len),
            "Features at chr1:120(A,7) A(3) -(2) GGA(2) \n"
            "Single Features at chr1:120(A,7) A(3) -(2) GGA(2) \n"
            "Features at chr1:120(A,7) A(7) -(0) GGA(1) \n");
  free(buf);
}

}  // namespace
