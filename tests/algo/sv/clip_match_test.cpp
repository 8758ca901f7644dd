// The clip-pair matching on breakends cut out of planted junctions (a
// deletion seen from either side, an inversion's two same-side breakends,
// five bases inserted between the junctions, three bases both junctions
// share), the overlap test and the seed search on hand-made texts, and
// the packed matchers against a text re-statement on short overlaps.
#include "algo/sv/clip_match.h"

#include <gtest/gtest.h>

#include <random>

#include "algo/sv/sv_seq_test_util.h"

namespace {

using svtest::breakend;

// A reference with a deletion [600, 900) planted; the junction texts of
// the variants are cut from it.
struct Planted {
  // The seed is fixed, so every Planted holds the same reference and separate instances can be
  // mixed.
  Planted() {
    std::mt19937 rng(84);
    ref = svtest::randomText(rng, 2000);
  }
  // Takes 0-based, half-open coordinates: cut(600, 640) gives 40 bases. Breakend positions are
  // 1-based, hence the x + 1 and y + 1 in the cases.
  std::string cut(size_t from, size_t to) const { return ref.substr(from, to - from); }
  std::string ref;
  static constexpr size_t x = 600, y = 900;
};

// The values a filed BNDIndex must hold. When found is false the rest is not looked at.
struct Expect {
  bool found;
  uint32_t pos1 = 0;
  int32_t pos2 = 0;
  int32_t offset = 0;
  uint32_t leftExt = 0;
  int32_t rightExt = 0;
  std::string ins1, ins2;
};

const Expect kNone{false, 0, 0, 0, 0, 0, "", ""};

// An ASSERT leaves just this helper, not the calling test, but that is enough to keep a null hit
// from being dereferenced. The breakends are compared by address, so the caller must pass the very
// objects it matched.
void check(const std::unique_ptr<BNDIndex>& hit, const Expect& e, PointMtStruct* b1, PointMtStruct* b2) {
  ASSERT_EQ(hit != nullptr, e.found);
  if (!hit) return;
  EXPECT_EQ(hit->bnd1, b1);
  EXPECT_EQ(hit->bnd2, b2);
  EXPECT_EQ(hit->contig1, 3u);
  EXPECT_EQ(hit->contig2, 3u);
  EXPECT_EQ(hit->pos1, e.pos1);
  EXPECT_EQ(hit->pos2, e.pos2);
  EXPECT_EQ(hit->offset, e.offset);
  EXPECT_EQ(hit->leftExt, e.leftExt);
  EXPECT_EQ(hit->rightExt, e.rightExt);
  EXPECT_EQ(hit->insSeq1, e.ins1);
  EXPECT_EQ(hit->insSeq2, e.ins2);
  EXPECT_EQ(hit->pairCount1, 0u);
  EXPECT_EQ(hit->pairCount2, 0u);
}

constexpr int kK = 16;
// Two bits per base, so 16 bases take the low 32 bits.
constexpr uint64_t kMask = (uint64_t(1) << (2 * kK)) - 1;

// Holds the breakends by value while their packed bases come from the pool given at construction,
// so that pool must outlive the cases.
struct PairCase {
  const char* name;
  PointMtStruct b1, b2;
  int maxShift;
  Expect expect;
};

// The seed the read-pair stage would give b2: its k-mer across the junction.
void seedAtJunction(PointMtStruct& b) {
  // Starts half a k-mer before the junction, so 8 bases lie on each side: with lenBefore 45 the
  // seed covers slots 37 to 52. At least 8 bases are needed on both sides.
  b.kmerOffset = static_cast<int16_t>(b.lenBefore - kK / 2);
  b.junctionKmer = packedKmer(b.seq, b.kmerOffset, kK);
}

std::vector<PairCase> plantedCases(WordPool& pool) {
  Planted p;
  const size_t x = Planted::x, y = Planted::y;
  std::vector<PairCase> cases;
  // Deletion: the left side ends at x, the right side starts at y.
  PointMtStruct delR = breakend('R', x + 1, p.cut(y, y + 40), p.cut(x - 50, x), pool);
  PointMtStruct delL = breakend('L', y + 1, p.cut(x - 45, x), p.cut(y, y + 60), pool);
  // An 'R' breakend is reported one base before its position (601 gives 600), an 'L' one at its
  // position (901). leftExt is the 45 bases of b1's clip and rightExt the 40 of b2's, so swapping
  // the pair swaps both numbers.
  cases.push_back({"deletion, L first", delL, delR, 5, {true, y + 1, int32_t(x), 0, 45, 40, "", ""}});
  cases.push_back({"deletion, R first", delR, delL, 5, {true, x, int32_t(y + 1), 0, 40, 45, "", ""}});
  cases.push_back({"deletion, no shifts", delL, delR, 0, {true, y + 1, int32_t(x), 0, 45, 40, "", ""}});

  // Inversion of [x, y): its left junction seen from both ends, two 'R's.
  const std::string rc = reverseComplement(p.cut(x, y));
  PointMtStruct invX = breakend('R', x + 1, rc.substr(0, 45), p.cut(x - 60, x), pool);
  PointMtStruct invY = breakend('R', y + 1, reverseComplement(p.cut(x - 40, x)), p.cut(y - 50, y), pool);
  cases.push_back({"inversion, two R", invX, invY, 5, {true, x, int32_t(y), 0, 45, 40, "", ""}});

  // Five novel bases between the two sides of the deletion.
  const std::string ins = "GATTC";
  PointMtStruct insR = breakend('R', x + 1, ins + p.cut(y, y + 35), p.cut(x - 50, x), pool);
  PointMtStruct insL = breakend('L', y + 1, p.cut(x - 40, x) + ins, p.cut(y, y + 60), pool);
  // Both clips contain the insert, which counts once in the extensions: b1's clip gives 40 + 5 =
  // 45, and b2's 40-base clip gives 35. The offset equals the insert's length, so a limit of 4
  // misses it.
  cases.push_back({"five inserted bases", insL, insR, 5, {true, y + 1, int32_t(x), 5, 45, 35, ins, ins}});
  cases.push_back({"five inserted bases, shifts up to 4", insL, insR, 4, kNone});
  cases.push_back({"five inserted bases, no shifts", insL, insR, 0, kNone});
  cases.push_back({"no shifts at all", insL, insR, -1, kNone});
  // Only b2 needs a seed, because the gates look its k-mers up among b1's. Cases that expect no
  // hit get one too, so their rejection comes from the matching and not from a missing seed.
  for (PairCase& c : cases) seedAtJunction(c.b2);
  return cases;
}

// Three bases both sides share: ref[x, x+3) == ref[y, y+3), so the left
// side's alignment runs on to x + 3.
std::vector<PairCase> sharedCases(WordPool& pool) {
  Planted p;
  const size_t x = Planted::x, y = Planted::y;
  // After the copy, the next two lines break a chance match just after and just before the three
  // bases, so the shared run is exactly three long and -3 is the one shift that joins the pair.
  p.ref.replace(y, 3, p.ref.substr(x, 3));
  if (p.ref[x + 3] == p.ref[y + 3]) svtest::mutate(p.ref, y + 3);
  if (p.ref[x - 1] == p.ref[y - 1]) svtest::mutate(p.ref, y - 1);
  // This side's alignment ran through the shared bases, so its anchor ends at x + 3 and its clip
  // starts at y + 3, while the 'L' breakend still breaks at x and y.
  PointMtStruct r = breakend('R', x + 4, p.cut(y + 3, y + 43), p.cut(x + 3 - 50, x + 3), pool);
  PointMtStruct l = breakend('L', y + 1, p.cut(x - 45, x), p.cut(y, y + 60), pool);
  seedAtJunction(r);
  // The offset of -3 moves b1 from 901 to 904, so both sides now break after the shared bases.
  // rightExt is b2's 40 clipped bases plus the 3 shared ones.
  return {{"three shared bases", l, r, 5, {true, y + 4, int32_t(x + 3), -3, 45, 43, "", ""}},
          {"three shared bases, shifts up to 3", l, r, 3, {true, y + 4, int32_t(x + 3), -3, 45, 43, "", ""}},
          {"three shared bases, shifts up to 2", l, r, 2, kNone},
          {"three shared bases, no shifts", l, r, 0, kNone}};
}

TEST(SvClipPair, PlantedJunctions) {
  WordPool pool;
  std::vector<PairCase> cases = plantedCases(pool);
  // All cases are in the vector before the loop starts, since a later push_back could move the
  // breakends whose addresses check() compares.
  for (PairCase& c : sharedCases(pool)) cases.push_back(c);
  const ClipPairParams base{40, 10, 0};
  for (PairCase& c : cases) {
    SCOPED_TRACE(c.name);
    ClipPairParams params = base;
    params.maxShift = c.maxShift;
    // b1 is turned round once. The matching, the seen set and the gated call all work on this one
    // target.
    const RevCompSequence target = revCompOf(c.b1);
    std::unique_ptr<BNDIndex> hit;
    EXPECT_EQ(matchClipPair(c.b1, c.b2, target, 3, 3, params, hit), c.expect.found);
    check(hit, c.expect, &c.b1, &c.b2);

    // The same through the gates, with b1's k-mers as the seen set.
    SeenKmerSet seen;
    addSeenKmers(seen, target, kK);
    GroupTable groups;
    std::unique_ptr<BNDIndex> gated;
    // The pair lies 300 bases apart on one contig, inside the limits of 100 and 1000, and it
    // shares a seed, so the gates must let it through and the answer must equal the direct call's.
    tryClipPair(c.b1, c.b2, seen, target, 3, 3, groups, 100, 1000, params, kK, kMask, gated);
    check(gated, c.expect, &c.b1, &c.b2);
  }
}

TEST(SvClipPair, GatesBeforeMatching) {
  WordPool pool;
  std::vector<PairCase> cases = plantedCases(pool);
  PairCase& c = cases[0];  // the deletion, 300 bases apart
  const RevCompSequence target = revCompOf(c.b1);
  SeenKmerSet seen;
  addSeenKmers(seen, target, kK);
  const ClipPairParams params{40, 10, 5};
  // Each row changes what it needs to trip or pass one gate. The pair itself matches, as the first
  // row shows.
  struct Gate {
    const char* name;
    uint32_t contig2, minDist, maxDist;
    int minOverlap;
    bool retireB2, emptySeen, found;
  };
  // The minimum distance is exclusive and the maximum inclusive: 300 bases fail a minimum of 300
  // but pass a maximum of 300. b2 has 40 + 50 = 90 bases, so a required overlap of 91 rules it
  // out.
  const Gate gates[] = {
      {"passes", 3, 100, 1000, 40, false, false, true},
      {"distance at the minimum", 3, 300, 1000, 40, false, false, false},
      {"distance beyond the maximum", 3, 100, 299, 40, false, false, false},
      {"distance at the maximum", 3, 100, 300, 40, false, false, true},
      {"other contigs ignore distance", 4, 300, 10, 40, false, false, true},
      {"b2 shorter than the overlap", 3, 100, 1000, 91, false, false, false},
      {"b2 retired", 3, 100, 1000, 40, true, false, false},
      {"no shared seed", 3, 100, 1000, 40, false, true, false},
  };
  for (const Gate& g : gates) {
    SCOPED_TRACE(g.name);
    GroupTable groups;
    // A copy for each gate, since retiring changes the breakend and the next row needs it intact.
    PointMtStruct b2 = c.b2;
    if (g.retireB2) breakend_retire(b2, groups);
    ClipPairParams p = params;
    p.minOverlap = g.minOverlap;
    // Starts out non-null, so a rejecting gate has to clear the result rather than leave it as it
    // was.
    std::unique_ptr<BNDIndex> hit(new BNDIndex);
    tryClipPair(c.b1, b2, g.emptySeen ? SeenKmerSet() : seen, target, 3, g.contig2, groups, g.minDist, g.maxDist, p,
                kK, kMask, hit);
    EXPECT_EQ(hit != nullptr, g.found);
  }
}

TEST(SvClipPair, SharedSeedSteps) {
  WordPool pool;
  std::mt19937 rng(9);
  const std::string text = svtest::randomText(rng, 90);
  PointMtStruct b1 = breakend('L', 10, text.substr(0, 30), text.substr(30, 40), pool);   // 70 bases
  PointMtStruct b2 = breakend('L', 50, text.substr(20, 30), text.substr(50, 40), pool);  // 70 bases
  auto kmer = [&](int slot) { return packedKmer(b2.seq, slot, kK); };
  struct Case {
    const char* name;
    std::vector<uint64_t> seen;
    int d;
    bool skip;
  };
  // With a = 70 - d + 1, the k-mer looked up ends just before slot a. For d = 10 that is a = 61,
  // so slots 45 to 60. d = 0 gives 71, past b2's 70 bases, and d = 56 gives 15, too few for a
  // 16-mer. For a negative d the k-mer starts at slot -d: -5 gives 5, while at 60 it would need 76
  // bases.
  const Case cases[] = {
      {"nothing seen", {}, 10, true},
      {"junction k-mer seen", {7}, 10, false},
      {"k-mer at -d seen", {kmer(5)}, -5, false},
      {"k-mer at -d seen but b2 too short for it", {kmer(5)}, -60, true},
      {"k-mer before a seen", {kmer(70 - 10 + 1 - kK)}, 10, false},
      {"a beyond b2", {kmer(0)}, 0, true},
      {"a below k", {kmer(0)}, 70 - kK + 2, true},
  };
  // Marker values in place of real k-mers: the {7} row matches through the junction k-mer, and 8
  // is listed in no row, so the head and tail k-mers do not decide any case.
  b2.junctionKmer = 7;
  b2.tailKmer = b2.headKmer = 8;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SeenKmerSet seen(c.seen.begin(), c.seen.end());
    // The function returns true when the pair can be skipped, that is, when no shared seed turned
    // up.
    EXPECT_EQ(hasSharedSeed(seen, c.d, b1, b2, kK, 70, kMask), c.skip);
  }
}

TEST(SvPartialMatch, AllEqualOverlapPassesWhateverTheFlanks) {
  std::mt19937 rng(4);
  const std::string text = svtest::randomText(rng, 60);
  auto a = svtest::packAt(text, 5), b = svtest::packAt(text.substr(10), 0);
  PartialMatch pm;
  // junction2 2 < minFlank 20: a mismatch would fail here.
  EXPECT_FALSE(checkPartialMatch2(a.data(), 60, 5, b.data(), 50, 10, 30, 25, 2, 20, pm));
  EXPECT_EQ(pm.start1, 10);
  EXPECT_EQ(pm.start2, 0);
  EXPECT_EQ(pm.overlap, 50);
  EXPECT_EQ(pm.rightMatch, 60 - 25);
  EXPECT_EQ(pm.leftMatch, 25 - 10);
  std::string changed = text.substr(10);
  svtest::mutate(changed, 30);
  auto c = svtest::packAt(changed, 0);
  // One changed base makes the overlap unequal, and then the flank rule applies: only 2 bases lie
  // before junction2 where 20 are needed.
  EXPECT_TRUE(checkPartialMatch2(a.data(), 60, 5, c.data(), 50, 10, 30, 25, 2, 20, pm));
  // Too short an overlap fails before anything is compared.
  EXPECT_TRUE(checkPartialMatch2(a.data(), 60, 5, b.data(), 50, 10, 51, 25, 2, 20, pm));
  // The overlap's length is filled in even when the call fails for being too short.
  EXPECT_EQ(pm.overlap, 50);
}

// A target (already reverse-complemented, right-aligned) holding the
// query's seed twice: at 90 with short flanks, at 20 with long ones.
struct SeedFixture {
  // The query is 30 + 16 + 40 = 86 bases with the key at 30. Around 20 the target holds 20
  // matching bases, the key and all 40 after it, 76 in all. Around 90 it holds 8, the key and 12,
  // which makes 36.
  SeedFixture() {
    std::mt19937 rng(17);
    const std::string xq = svtest::randomText(rng, 30), key = svtest::randomText(rng, kK),
                      yq = svtest::randomText(rng, 40);
    queryText = xq + key + yq;
    std::string t = svtest::randomText(rng, 120);
    t.replace(0, 20, xq.substr(10));
    t.replace(20, kK, key);
    t.replace(36, 40, yq);
    t.replace(90 - 8, 8, xq.substr(22));
    t.replace(90, kK, key);
    t.replace(106, 12, yq.substr(0, 12));
    // Both lines make sure that the match around 90 ends after exactly 8 and 12 bases, which
    // random neighbours could otherwise lengthen.
    if (t[81] == xq[21]) svtest::mutate(t, 81);
    if (t[118] == yq[12]) svtest::mutate(t, 118);
    // The pad of 8 plus 120 letters makes 128 slots, which fill the four words to their end: that
    // is the right alignment.
    target.len = 120;
    target.pad = 8;
    target.words.assign(4, 0);
    packText(t, target.words.data(), 8);
    queryWords = svtest::packAt(queryText, 0);
    query = SeedQuery{queryWords.data(), 86, packedKmer(queryWords.data(), 30, kK), 30};
  }
  std::string queryText;
  std::vector<BASE_BIN_TYPE> queryWords;
  RevCompSequence target;
  SeedQuery query;
};

TEST(SvSeedExtend, HighestPositionFirst) {
  SeedFixture f;
  const RevCompKmerIndex index = buildRevCompKmerIndex(f.target, kK);
  // The index lists a k-mer's positions from high to low, and seedExtend tries them in that order.
  ASSERT_EQ(index.at(f.query.key), (std::vector<uint32_t>{90, 20}));
  SeedExtension ext;
  int64_t position = 1000;
  // The junction is taken at the middle of the seed, query slot 30 + 8 = 38. The match runs over
  // query slots 22 to 57, so 16 bases lie left of the junction and 20 right. The offset is the
  // junction's place in the target less lenAfter: 90 + 8 - 50 = 48.
  ASSERT_FALSE(seedExtend(f.target, f.query, index, kK, 30, 50, 10, 'L', ext, position));
  EXPECT_EQ(ext.targetStart, 82);
  EXPECT_EQ(ext.queryStart, 22);
  EXPECT_EQ(ext.leftExt, 16);
  EXPECT_EQ(ext.rightExt, 20);
  EXPECT_EQ(ext.overlap, 36);
  EXPECT_EQ(ext.offset, 48);
  EXPECT_EQ(position, 1000);
  // Too short an overlap at 90: the search goes on to 20, whose right
  // extension runs to the query's end.
  ASSERT_FALSE(seedExtend(f.target, f.query, index, kK, 40, 50, 10, 'L', ext, position));
  EXPECT_EQ(ext.targetStart, 0);
  EXPECT_EQ(ext.queryStart, 10);
  EXPECT_EQ(ext.leftExt, 28);
  EXPECT_EQ(ext.rightExt, 48);
  // The junction now falls at 28, before lenAfter, so the offset is -22. For an 'L' breakend a
  // negative offset moves the position up by the same amount, and a positive one, as above, leaves
  // it alone.
  EXPECT_EQ(ext.offset, 8 + 20 - 50);
  EXPECT_EQ(position, 1000 + 22);
}

TEST(SvSeedExtend, SharedJunctionBasesMoveThePosition) {
  SeedFixture f;
  RevCompKmerIndex index;
  // With only the position 20 indexed, the junction lies at 28 in the target, so lenAfter 40 gives
  // an offset of -12.
  index[f.query.key] = {20};
  struct Case {
    const char* name;
    char side;
    int64_t position;
    int lenAfter;
    bool fail;
    int64_t wantPosition;
    int offset, leftExt, rightExt;
  };
  // 'R' at 5 would move to -7, before the contig. The junction then slides right until 10 bases,
  // the minimum flank, remain after it: leftExt grows from 28 to 66, the offset becomes 66 - 40 =
  // 26 and the position 31. With lenAfter 80 the same slide reaches only -14, 5 - 14 is still
  // below 1, and the call fails with the position unchanged.
  const Case cases[] = {
      {"other side", 'L', 1000, 40, false, 1012, -12, 28, 48},
      {"R", 'R', 1000, 40, false, 988, -12, 28, 48},
      {"R before the contig start", 'R', 5, 40, false, 31, 26, 66, 10},
      {"R that cannot move far enough", 'R', 5, 80, true, 5, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SeedExtension ext;
    int64_t position = c.position;
    const bool failed = seedExtend(f.target, f.query, index, kK, 30, c.lenAfter, 10, c.side, ext, position);
    EXPECT_EQ(failed, c.fail);
    EXPECT_EQ(position, c.wantPosition);
    if (c.fail) continue;
    EXPECT_EQ(ext.offset, c.offset);
    EXPECT_EQ(ext.leftExt, c.leftExt);
    EXPECT_EQ(ext.rightExt, c.rightExt);
  }
  SeedExtension ext;
  int64_t position = 0;
  SeedQuery unknown = f.query;
  // A key the index lacks leaves no position to try.
  unknown.key ^= 1;
  EXPECT_TRUE(seedExtend(f.target, unknown, index, kK, 30, 40, 10, 'L', ext, position));
  SeedQuery shortQuery = f.query;
  // A query of 29 bases cannot hold an overlap of 30.
  shortQuery.len = 29;
  EXPECT_TRUE(seedExtend(f.target, shortQuery, index, kK, 30, 40, 10, 'L', ext, position));
}

// The seed search on the planted pairs: b1 reverse-complemented is the
// target, b2's junction k-mer the seed, as the breakend pairing asks. The
// extensions reach from the start of the shorter sequence to the end of
// the target; the inserted bases come out in each breakend's orientation.
TEST(SvSeedExtend, PlantedJunctions) {
  WordPool pool;
  Planted p;
  const size_t x = Planted::x, y = Planted::y;
  PointMtStruct delR = breakend('R', x + 1, p.cut(y, y + 40), p.cut(x - 50, x), pool);
  PointMtStruct delL = breakend('L', y + 1, p.cut(x - 45, x), p.cut(y, y + 60), pool);
  const std::string rc = reverseComplement(p.cut(x, y));
  PointMtStruct invX = breakend('R', x + 1, rc.substr(0, 45), p.cut(x - 60, x), pool);
  PointMtStruct invY = breakend('R', y + 1, reverseComplement(p.cut(x - 40, x)), p.cut(y - 50, y), pool);
  const std::string ins = "GATTC";
  PointMtStruct insR = breakend('R', x + 1, ins + p.cut(y, y + 35), p.cut(x - 50, x), pool);
  PointMtStruct insL = breakend('L', y + 1, p.cut(x - 40, x) + ins, p.cut(y, y + 60), pool);
  Planted shared;  // ref[x, x+3) == ref[y, y+3)
  shared.ref.replace(y, 3, shared.ref.substr(x, 3));
  PointMtStruct shR = breakend('R', x + 4, shared.cut(y + 3, y + 43), shared.cut(x + 3 - 50, x + 3), pool);
  PointMtStruct shL = breakend('L', y + 1, shared.cut(x - 45, x), shared.cut(y, y + 60), pool);

  struct Case {
    const char* name;
    PointMtStruct *b1, *b2;
    int offset, leftExt, rightExt, targetStart;
    int64_t position;  // from 1000
    std::string ins1, ins2;
  };
  // targetStart is b1's lenAfter plus the offset less b2's clip length: 50 + 0 - 45 = 5 in the
  // first row, 50 + 5 - 45 = 10 with the insert. leftExt is b2's whole clip, so here the split is
  // at b2's junction and an insert counts on the left. A negative offset lowers the position of an
  // 'R' b1 (997) and raises that of an 'L' (1003).
  const Case cases[] = {
      {"deletion, R first", &delR, &delL, 0, 45, 40, 5, 1000, "", ""},
      {"deletion, L first", &delL, &delR, 0, 40, 45, 20, 1000, "", ""},
      {"inversion, two R", &invX, &invY, 0, 40, 45, 20, 1000, "", ""},
      {"five inserted, R first", &insR, &insL, 5, 45, 35, 10, 1000, ins, ins},
      {"five inserted, L first", &insL, &insR, 5, 40, 40, 25, 1000, ins, ins},
      {"three shared, R first", &shR, &shL, -3, 45, 43, 2, 997, "", ""},
      {"three shared, L first", &shL, &shR, -3, 40, 48, 17, 1003, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Writes the seed into the shared breakend, so it must come before the query below reads
    // junctionKmer and kmerOffset.
    seedAtJunction(*c.b2);
    const RevCompSequence target = revCompOf(*c.b1);
    const RevCompKmerIndex index = buildRevCompKmerIndex(target, kK);
    const SeedQuery query{c.b2->seq, int(c.b2->totalLength()), c.b2->junctionKmer, c.b2->kmerOffset};
    SeedExtension ext;
    int64_t position = 1000;
    ASSERT_FALSE(seedExtend(target, query, index, kK, 40, c.b1->lenAfter, 10, c.b1->side, ext, position));
    EXPECT_EQ(ext.offset, c.offset);
    EXPECT_EQ(ext.leftExt, c.leftExt);
    EXPECT_EQ(ext.rightExt, c.rightExt);
    EXPECT_EQ(ext.overlap, c.leftExt + c.rightExt);
    EXPECT_EQ(ext.targetStart, c.targetStart);
    EXPECT_EQ(ext.queryStart, 0);
    EXPECT_EQ(position, c.position);
    // Filled beforehand, so a case without an insert shows that the call empties both strings.
    std::string ins1 = "x", ins2 = "y";
    // The flags turn each copy back to the reference strand. With insL first the target reads
    // GAATC at the insert and both flags are set, so both strings come out as GATTC.
    extractInsertedSequence(ext.offset, target.words.data(), ext.targetStart, c.b1->lenAfter, ext.overlap,
                            c.b1->side == 'L', c.b2->side == 'R', ins1, ins2, target.pad);
    EXPECT_EQ(ins1, c.ins1);
    EXPECT_EQ(ins2, c.ins2);
  }
}

TEST(SvInsertedSequence, TakenAfterTheTargetJunction) {
  // With the junction at 5, the insert takes slots 5 to 9 and the A's follow. The pad of 3 checks
  // that slots are counted from the text's start and not from the word's.
  const std::string text = "CCCCCGATTCAAAAAAAAAA";
  auto words = svtest::packAt(text, 3);
  struct Case {
    int offset, targetStart, overlap;
    bool rev1, rev2;
    std::string ins1, ins2;
  };
  // The length is the offset, cut short where the overlap ends: an overlap of 7 leaves slots 5 and
  // 6, "GA". An overlap that ends at the junction, or an offset of zero or less, leaves nothing.
  const Case cases[] = {
      {5, 0, 20, false, false, "GATTC", "GATTC"},
      {5, 0, 20, true, false, "GAATC", "GATTC"},
      {5, 0, 20, false, true, "GATTC", "GAATC"},
      {5, 0, 7, false, false, "GA", "GA"},  // the overlap ends 2 bases in
      {5, 0, 5, false, false, "", ""},
      {0, 0, 20, false, false, "", ""},
      {-3, 0, 20, false, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "/" + std::to_string(c.overlap));
    std::string a = "x", b = "y";
    extractInsertedSequence(c.offset, words.data(), c.targetStart, 5, c.overlap, c.rev1, c.rev2, a, b, 3);
    EXPECT_EQ(a, c.ins1);
    EXPECT_EQ(b, c.ins2);
  }
}

// The matchers re-stated over text, letter by letter: slots before a
// sequence (the target's pad) read as A, as the zeroed words do.
struct TextSeq {
  std::string text;
  int pad = 0;
  char at(int i) const { return i < 0 || i >= int(text.size()) ? 'A' : text[i]; }
};
// Counts equal letters going right, n at most. A zero or negative n gives 0.
int textForward(const TextSeq& a, int as, const TextSeq& b, int bs, int n) {
  int k = 0;
  while (k < n && a.at(as + k) == b.at(bs + k)) ++k;
  return k;
}
// Counts going left. Unlike the forward walk it stops at the start of each pad, so slots before
// the text may count as matching A's but reading does not go further back.
int textBackward(const TextSeq& a, int as, const TextSeq& b, int bs, int n) {
  int k = 0;
  while (k < n && as - k >= -a.pad && bs - k >= -b.pad && a.at(as - k) == b.at(bs - k)) ++k;
  return k;
}

// Returns true on failure, as checkPartialMatch2 does. A positive shift moves s2 right along s1,
// and a negative one drops that many bases from s2's start.
bool textPartial(const TextSeq& s1, const TextSeq& s2, int shift, int minOverlap, int junction1, int junction2,
                 int minFlank, PartialMatch& pm) {
  const int len1 = s1.text.size(), len2 = s2.text.size();
  pm.start1 = std::max(shift, 0);
  pm.start2 = shift < 0 ? -shift : 0;
  pm.overlap = std::min(len2 - pm.start2, len1 - pm.start1);
  if (pm.overlap < minOverlap || pm.start1 >= len1 || pm.start2 >= len2) return true;
  pm.rightMatch = pm.leftMatch = 0;
  // m is s2's junction in s1's slots. When it falls at or before s1's start, comparing begins at
  // s1's first base and at the s2 base lying over it.
  int m = shift + junction2, j2 = junction2, n = std::min(len1 - m, len2 - junction2);
  if (m < 1) {
    m = 0;
    j2 = -shift;
    n = std::min(len1, len2 + shift);
  }
  const int r = textForward(s1, m, s2, j2, n);
  // A mismatch right of the junction is accepted only if minFlank bases matched first and the
  // overlap reaches at least minFlank past the junction on both sides.
  pm.rightMatch = r;
  if (n > 0 && r < n &&
      (r < minFlank || junction2 < minFlank + pm.start2 || pm.start2 + pm.overlap < junction2 + minFlank))
    return true;
  // If the junction lies beyond s1's end, the walk to the left starts at s1's last base, with s2's
  // start moved back by the same distance.
  const int u = m - 1 < len1 ? textBackward(s1, m - 1, s2, j2 - 1, junction2 - pm.start2)
                             : textBackward(s1, len1 - 1, s2, j2 + len1 - m - 1, len1 + j2 - pm.start2 - m);
  // One more than the number of matched bases, a count the flank and length tests further down
  // rely on. An overlap equal throughout replaces it.
  pm.leftMatch = u + 1;
  // No mismatch at all: the extensions are measured from s1's junction and the flank rules do not
  // apply. Shift 10, lengths 60 and 50, junction1 25 give 60 - 25 = 35 and 25 - 10 = 15.
  if (u + r == pm.overlap) {
    pm.rightMatch = std::max(pm.overlap + pm.start1, junction1) - junction1;
    pm.leftMatch = junction1 >= pm.start1 ? junction1 - pm.start1 : 0;
    return false;
  }
  if (junction2 < minFlank + pm.start2) return true;
  return u + 1 <= minFlank || pm.overlap + pm.start2 < junction2 + minFlank || r < minFlank || u + r + 1 < minOverlap;
}

// What matchClipPair should file, as (found, offset, leftExt, rightExt, pos1).
struct TextHit {
  bool found = false;
  int offset = 0, leftExt = 0, rightExt = 0;
  int64_t pos1 = 0;
  bool operator==(const TextHit&) const = default;
};
// Tries the shifts 0, -1, -2 and so on first, then 1, 2 and up, and returns the first that fits,
// so a smaller or shared-base shift wins over an insert.
TextHit textMatchClipPair(const PointMtStruct& b1, const PointMtStruct& b2, const TextSeq& bin, const TextSeq& s2,
                          const ClipPairParams& p) {
  TextHit out;
  if (p.maxShift < 0) return out;
  const int binLen = bin.text.size(), A = b1.lenAfter, C2 = b2.lenBefore, L2 = s2.text.size();
  const int64_t p0 = b1.side == 'R' ? b1.pos - 1 : b1.pos;
  // The overlap must be at least as long as either clip, besides the general minimum.
  const int minLen = std::max({C2, p.minOverlap, int(b1.lenBefore)});
  for (int i = 0; i >= -p.maxShift; --i) {
    // t is where b2's first base falls in the target. If it is negative, u bases of b2 stick out
    // before the target's start and are left out.
    const int t = i + A - C2, u = t < 0 ? -t : 0, start = std::max(t, 0);
    const int len = std::min(L2 - u, binLen - start);
    if (len < minLen || start >= binLen || u >= L2) continue;
    int D = i + A, E = C2, F = std::min(L2 - C2, binLen - D);
    // b2's junction lies at or before the target's start, so comparing begins at the target's slot
    // 0 and E moves on to the b2 base that meets it.
    if (D <= 0) {
      E = C2 - A - i;
      D = 0;
      F = std::min(binLen, L2 - E);
    }
    const int H = textForward(bin, D, s2, E, F);
    if (!(F <= 0 || H >= F || (H >= p.minFlank && C2 >= p.minFlank + u && u + len >= p.minFlank + C2))) continue;
    const int Q = D - 1 < binLen ? textBackward(bin, D - 1, s2, E - 1, C2 - u)
                                 : textBackward(bin, binLen - 1, s2, E - 1 + (binLen - D), E + (binLen - D) - u);
    int right = H, left = Q + 1;
    // The whole overlap is equal, so both extensions are measured from the target's junction A.
    // The deletion with 'L' first has start 20, length 85 and A 60, giving 45 and 40.
    if (len == Q + H) {
      right = std::max(start + len, A) - A;
      left = std::max(A, start) - start;
    } else if (C2 < p.minFlank + u || u + len < p.minFlank + C2 || H < p.minFlank || Q + 1 <= p.minFlank ||
               H + Q + 1 < minLen) {
      continue;
    }
    int64_t pos = p0;
    // Shared bases move an 'L' position up and an 'R' position down. An 'R' that would drop to 0
    // or below gives up this shift and the loop tries the next.
    if (i < 0 && b1.side != 'R') pos -= i;
    if (i < 0 && b1.side == 'R' && (pos += i) <= 0) continue;
    return TextHit{true, i, right, left, pos};
  }
  // Positive shifts go through the partial matcher, with b2's junction j bases past the target's.
  // The position stays at p0, and the bases right of the junction again become leftExt.
  const int minLen2 = std::max({p.minOverlap, C2, int(b1.lenBefore)});
  for (int j = 1; j <= p.maxShift; ++j) {
    PartialMatch pm;
    if (!textPartial(bin, s2, A - C2 + j, minLen2, A, C2, p.minFlank, pm))
      return TextHit{true, j, pm.rightMatch, pm.leftMatch, p0};
  }
  return out;
}

// Short breakends (overlaps of 20-31 bases, below one word) cut around a
// junction with a random shift between the sides, random lengths and
// settings: the packed matchers answer as the text re-statement.
TEST(SvClipPair, ShortOverlapsMatchTextRestatement) {
  std::mt19937 rng(31);
  int found = 0, partialAgreements = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    const std::string g = svtest::randomText(rng, 200);
    const int x = 60, y = 120, s = int(rng() % 9) - 4;
    // The clips and anchors are 8 to 19 bases long, short enough for the length and flank limits
    // to decide many cases.
    const int c1 = 8 + rng() % 12, a1 = 8 + rng() % 12, c2 = 8 + rng() % 12, a2 = 8 + rng() % 12;
    WordPool pool;
    PointMtStruct b1 = breakend('L', 500, g.substr(x - c1, c1), g.substr(y, a1), pool);
    PointMtStruct b2 = breakend('R', 200, g.substr(y + s, c2), g.substr(x - a2, a2), pool);
    // Every fourth trial puts the 'R' breakend first, which exercises the other position rule.
    if (trial % 4 == 3) std::swap(b1, b2);
    // Every seventh trial gives b2 unrelated bases apart from four taken from b1's clip, so near
    // misses occur too. The side is kept because the swap may have changed it.
    if (trial % 7 == 0) b2 = breakend(b2.side, 200, svtest::randomText(rng, c2), altSequence(b1).substr(0, 4) +
                                                                                  svtest::randomText(rng, a2), pool);
    const ClipPairParams p{int(15 + rng() % 11), int(2 + rng() % 6), int(rng() % 6)};
    const RevCompSequence target = revCompOf(b1);
    // Decoded from the same packed words the matchers read, so the two answers can differ only in
    // the matching itself.
    const TextSeq binText{decodePacked(target.words.data(), target.pad, target.len), target.pad};
    const TextSeq s2Text{decodePacked(b2.seq, 0, b2.totalLength()), 0};
    SCOPED_TRACE("trial " + std::to_string(trial));

    std::unique_ptr<BNDIndex> hit;
    matchClipPair(b1, b2, target, 0, 0, p, hit);
    // Without a hit this keeps its defaults, which equal those of an empty TextHit, so one
    // comparison serves both outcomes.
    TextHit packed;
    if (hit) packed = TextHit{true, hit->offset, int(hit->leftExt), hit->rightExt, hit->pos1};
    const TextHit want = textMatchClipPair(b1, b2, binText, s2Text, p);
    ASSERT_EQ(packed.found, want.found);
    ASSERT_TRUE(packed == want) << packed.offset << " " << want.offset;
    found += want.found;

    // Covers shifts that the pair matching would not try under its own limits, such as those where
    // an end of one sequence lies past the other's junction.
    for (int shift = -12; shift <= 12; ++shift) {
      PartialMatch a, b;
      const int j2 = b2.lenBefore;
      const bool fa = checkPartialMatch2(target.words.data(), target.len, target.pad, b2.seq, b2.totalLength(),
                                         shift, p.minOverlap, b1.lenAfter, j2, p.minFlank, a);
      const bool fb = textPartial(binText, s2Text, shift, p.minOverlap, b1.lenAfter, j2, p.minFlank, b);
      ASSERT_EQ(fa, fb) << "shift " << shift;
      ASSERT_EQ(a.overlap, b.overlap);
      // The overlap is set before any return, but the match counts can be left unset on failure,
      // so they are compared only when both calls succeed.
      if (!fa) {
        ASSERT_EQ(a.rightMatch, b.rightMatch);
        ASSERT_EQ(a.leftMatch, b.leftMatch);
        ++partialAgreements;
      }
    }
  }
  // Both answers occur often enough for the comparison to mean something.
  EXPECT_GT(found, 250);
  EXPECT_LT(found, 3600);
  EXPECT_GT(partialAgreements, 250);
}

}  // namespace
