// The banded engine against the reference engine: the same alignment for
// every pair, whichever band kernel fills it, whether the first band holds
// the proof or has to widen, and for the pairs it leaves to the full engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cctype>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "align/sw/sw_banded.h"
#include "align/sw/sw_reference.h"
#include "base/exception.h"

using namespace SMITHWATERMAN;

namespace {

struct Outcome {
  std::string cigar;
  int32_t offset, score, ref_end, alt_end;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << o.cigar << " offset=" << o.offset << " score=" << o.score << " ref_end=" << o.ref_end
            << " alt_end=" << o.alt_end;
}

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

Outcome alignWith(SWEngine& e, const std::string& ref, const std::string& alt, OVERHANG_STRATEGY s,
                  const Parameters& p) {
  Cigar cigar;
  SWPairwiseAlignmentResult r(&cigar);
  e.alignPair(r, bytes(ref), int32_t(ref.size()), bytes(alt), int32_t(alt.size()), p, s);
  return {cigarString(cigar), r.offset, r.score, r.ref_end, r.alt_end};
}

// Long-read-like pairs: a random stretch and a copy with sequencing errors,
// a structural change, a shift, or nothing in common; and repeats, whose
// many equal paths test the tie rules.
class PairMaker {
 public:
  explicit PairMaker(uint32_t seed) : rng_(seed) {}
  int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  std::string random(int len, const char* alphabet = "ACGT") {
    const int size = int(std::char_traits<char>::length(alphabet));
    std::string s(size_t(len), 'A');
    for (char& c : s) c = alphabet[between(0, size - 1)];
    return s;
  }
  std::string repeat(int len) {
    const std::string unit = random(between(1, 6));
    std::string s;
    while (int(s.size()) < len) s += unit;
    s.resize(size_t(len));
    return s;
  }
  std::string errors(const std::string& s, double rate) {
    std::uniform_real_distribution<double> u(0, 1);
    std::string out;
    for (size_t k = 0; k < s.size(); ++k) {
      if (u(rng_) >= rate) {
        out += s[k];
        continue;
      }
      switch (between(0, 2)) {
        case 0: out += random(1); break;
        case 1: out += s[k] + random(between(1, 3)); break;
        default: k += size_t(between(0, 2)); break;
      }
    }
    return out.empty() ? random(1) : out;
  }
  std::pair<std::string, std::string> pair(int kind) {
    const int len = between(64, 2500);
    std::string ref = kind == 6 ? repeat(len) : random(len);
    switch (kind) {
      case 0: return {ref, errors(ref, 0.005)};
      case 1: return {ref, errors(ref, 0.03)};
      case 2: return {ref, errors(ref, 0.15)};
      case 3: {
        // A deletion or an insertion of up to a fifth of the stretch.
        std::string alt = ref;
        const int at = between(0, len - 1), size = between(1, len / 5 + 1);
        if (between(0, 1))
          alt.erase(size_t(at), size_t(size));
        else
          alt.insert(size_t(at), random(size));
        return {ref, errors(alt.empty() ? random(1) : alt, 0.005)};
      }
      case 4: {
        // A shifted window: the ends overhang.
        const int cut = between(1, len / 3);
        std::string alt = ref.substr(size_t(cut)) + random(between(0, cut));
        return {ref, errors(alt, 0.01)};
      }
      case 5: return {ref, random(between(64, 2500))};
      case 6: return {ref, errors(ref, 0.02)};
      case 9: {
        // A piece that the longer sequence holds twice, the copies the same
        // or a few bases apart: alignments to both compete, or tie.
        const std::string piece = random(between(64, 800));
        const std::string copy = between(0, 1) ? piece : errors(piece, 0.004);
        const std::string longer = random(between(0, 500)) + piece + random(between(0, 1500)) + copy +
                                   random(between(0, 500));
        return {longer, between(0, 1) ? piece : errors(piece, 0.004)};
      }
      default: {
        // A piece of a longer stretch, at its start, its end or inside it,
        // either way round; mixed case in the alternate.
        std::string longer = random(len + between(64, 3000));
        const int piece = between(64, len), at = between(0, 2);
        const size_t from = at == 0 ? 0 : at == 1 ? longer.size() - size_t(piece) : size_t(between(0, int(longer.size()) - piece));
        std::string part = errors(longer.substr(from, size_t(piece)), 0.01);
        if (kind == 7) return {longer, part};
        for (size_t k = 0; k < longer.size(); k += 7) longer[k] = char(std::tolower(longer[k]));
        return {part, longer};
      }
    }
  }

 private:
  std::mt19937 rng_;
};

struct KernelCase {
  const char* name;
  BandKernels kernels;
  bool runs;
};

// Every kernel, 32-bit alone and with its 16-bit kernel for the pairs whose
// scores fit.
std::vector<KernelCase> kernels() {
  const bool sse41 = __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3");
  return {{"scalar", {bandRowsScalar, nullptr}, true},
          {"sse41 32-bit", {bandRowsSse41, nullptr}, sse41},
          {"sse41", {bandRowsSse41, bandRows16Sse41}, sse41},
          {"avx2 32-bit", {bandRowsAvx2, nullptr}, haveAvx2()},
          {"avx2", {bandRowsAvx2, bandRows16Avx2}, haveAvx2()}};
}

const int32_t kWeightSets[][4] = {{1, -4, -6, -1}, {4, -3, -50, -1}, {200, -150, -260, -11}, {2, -1, -1, -1}};

struct PairCase {
  std::string ref, alt;
  Parameters p;
  OVERHANG_STRATEGY s;
  Outcome want;
};

// Every weight set and both strategies over every kind of pair, with the
// answers of the plain full engine with rows along the alternate (which
// codes the alternate's lower case as upper case; sw_engine_test holds it to
// the reference engine otherwise).
const std::vector<PairCase>& pairCases() {
  static const std::vector<PairCase> cases = [] {
    std::vector<PairCase> out(400);
    std::unique_ptr<SWEngine> full = SWEngine::createByName("base-ar");
    SWEngine& orig = *full;
    PairMaker maker(20231217);
    for (int k = 0; k < int(out.size()); ++k) {
      PairCase& c = out[size_t(k)];
      std::tie(c.ref, c.alt) = maker.pair(k % 10);
      const int32_t* w = kWeightSets[(k / 10) % 4];
      c.p.match = w[0];
      c.p.mismatch = w[1];
      c.p.gap_open = w[2];
      c.p.gap_extend = w[3];
      c.s = (k / 40) % 2 ? OVERHANG_GAP : OVERHANG_CLIP;
      c.want = alignWith(orig, c.ref, c.alt, c.s, c.p);
    }
    return out;
  }();
  return cases;
}

TEST(SWBandedEngine, EveryKernelGivesTheReferenceAlignments) {
  for (const KernelCase& kc : kernels()) {
    if (!kc.runs) continue;
    SCOPED_TRACE(kc.name);
    SWBandedEngine banded(kc.kernels);
    // A narrow first band makes the proof fail and the band widen.
    for (double share : {1.0 / 16, 0.002}) {
      banded.setFirstBandShare(share);
      int failures = 0, inBand = 0, widened = 0;
      for (const PairCase& c : pairCases()) {
        const Outcome got = alignWith(banded, c.ref, c.alt, c.s, c.p);
        if (banded.bandsFilled() > 0 && banded.cellsFilled() < int64_t(c.ref.size()) * int64_t(c.alt.size())) ++inBand;
        if (banded.bandsFilled() == 2) ++widened;
        if (got == c.want || ++failures > 5) continue;
        ADD_FAILURE() << "share " << share << " strategy " << c.s << "\nref " << c.ref << "\nalt " << c.alt
                      << "\nwant " << c.want << "\ngot  " << got;
      }
      EXPECT_EQ(failures, 0);
      // The pairs that align end to end are answered from a band, and the
      // narrow first band has to widen.
      EXPECT_GE(inBand, 100) << share;
      if (share < 0.01) {
        EXPECT_GE(widened, 50);
      }
    }
  }
}

// Bands filled in blocks of rows, the traceback filling again each block it
// enters: every kernel still gives the reference alignments, with the first
// band proving the answer or widening, and for the pairs the whole matrix
// answers.
TEST(SWBandedEngine, BlocksOfRowsGiveTheReferenceAlignments) {
  for (const KernelCase& kc : kernels()) {
    if (!kc.runs) continue;
    SCOPED_TRACE(kc.name);
    SWBandedEngine banded(kc.kernels);
    int failures = 0, blocked = 0;
    for (size_t k = 0; k < pairCases().size(); k += 3) {
      const PairCase& c = pairCases()[k];
      const int32_t rows = k % 2 ? 1 : int32_t(3 + k % 61);
      banded.setStepBlockRows(rows);
      banded.setFirstBandShare(k % 4 < 2 ? 1.0 / 16 : 0.002);
      const Outcome got = alignWith(banded, c.ref, c.alt, c.s, c.p);
      if (banded.stepBlockCount() > 1) ++blocked;
      if (got == c.want || ++failures > 5) continue;
      ADD_FAILURE() << "blocks of " << rows << " strategy " << c.s << "\nref " << c.ref << "\nalt " << c.alt
                    << "\nwant " << c.want << "\ngot  " << got;
    }
    EXPECT_EQ(failures, 0);
    EXPECT_GE(blocked, 100);
    // A close pair in a narrow band, blocks about as tall as the band is
    // wide: the rows a block begins with must hold nothing beyond the
    // band, not the scores of rows filled before, whose better alignments
    // would reach the band's edge.
    PairMaker maker(23);
    const std::string ref = maker.random(1500), alt = maker.errors(ref, 0.003);
    const Parameters p(2, -1, -1, -1);
    banded.setFirstBandShare(0.002);
    banded.setStepBlockRows(0);
    const Outcome want = alignWith(banded, ref, alt, OVERHANG_GAP, p);
    for (int32_t rows = 4; rows <= 64; rows += 4) {
      banded.setStepBlockRows(rows);
      EXPECT_EQ(alignWith(banded, ref, alt, OVERHANG_GAP, p), want) << "blocks of " << rows;
    }
  }
}

// Pairs long enough that their steps would take more than the budget are
// filled in blocks without being told to, by the band kernels over the
// whole matrix (scores that fit 16-bit rows) and by the row kernels
// (scores that do not), and give the alignment of the whole matrix.
TEST(SWBandedEngine, LongPairsAreFilledInBlocksOfRows) {
  PairMaker maker(17);
  const std::string ref = maker.random(4700), unrelated = maker.random(4600);
  // Two repeats with a base in four in common: many paths tie.
  std::string repeat, other;
  while (repeat.size() < 4700) repeat += "ACCT";
  while (other.size() < 4500) other += "AGGA";
  std::unique_ptr<SWEngine> full = SWEngine::createByName("sse2-ar");
  dynamic_cast<SWEngineBase&>(*full).setStepBlockRows(1 << 30);
  SWBandedEngine banded;
  struct Case {
    const char* name;
    const std::string &ref, &alt;
    int32_t w[4];
    OVERHANG_STRATEGY s;
  };
  const Case cases[] = {{"16-bit band", ref, unrelated, {2, -1, -1, -1}, OVERHANG_CLIP},
                        {"row kernel", ref, unrelated, {1, -4, -6, -1}, OVERHANG_CLIP},
                        {"16-bit band, repeats", repeat, other, {2, -1, -1, -1}, OVERHANG_CLIP},
                        {"row kernel, repeats", repeat, other, {1, -4, -6, -1}, OVERHANG_GAP}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parameters p(c.w[0], c.w[1], c.w[2], c.w[3]);
    banded.setStepBlockRows(1 << 30);
    const Outcome whole = alignWith(banded, c.ref, c.alt, c.s, p);
    EXPECT_EQ(banded.stepBlockCount(), 1);
    EXPECT_EQ(whole, alignWith(*full, c.ref, c.alt, c.s, p));
    banded.setStepBlockRows(0);
    EXPECT_EQ(alignWith(banded, c.ref, c.alt, c.s, p), whole);
    EXPECT_GT(banded.stepBlockCount(), 20);
  }
}

// Pairs too long for 16-bit rows to hold every score they could have are
// filled in them anyway, and kept only when the end score shows that every
// score the alignment was chosen by was exact: close pairs, and a global
// alignment of unrelated sequences scoring well below zero but above the
// bound, keep their 16-bit fill; a global alignment whose scores run below
// the int16 range (dear mismatches and gaps) is filled again in 32-bit
// rows. Either way the alignment is the full engine's.
TEST(SWBandedEngine, LongPairsTakeSixteenBitRowsWhenTheirEndScoreAllows) {
  if (!haveAvx2() && !(__builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3"))) GTEST_SKIP();
  PairMaker maker(29);
  const std::string ref = maker.random(9000), close = maker.errors(ref, 0.01), unrelated = maker.random(8800);
  std::string shifted = ref.substr(300) + maker.random(250);
  shifted = maker.errors(shifted, 0.02);
  const std::string longRef = maker.random(12000), longUnrelated = maker.random(12000);
  std::unique_ptr<SWEngine> full = SWEngine::createByName("sse2-ar");
  SWBandedEngine banded;
  struct Case {
    const char* name;
    const std::string &ref, &alt;
    int32_t w[4];
    OVERHANG_STRATEGY s;
    bool narrow;  // the answer from 16-bit rows
  };
  const Case cases[] = {{"close, clip", ref, close, {1, -4, -6, -1}, OVERHANG_CLIP, true},
                        {"close, gap", ref, close, {1, -4, -6, -1}, OVERHANG_GAP, true},
                        {"shifted, clip", ref, shifted, {1, -4, -6, -1}, OVERHANG_CLIP, true},
                        {"unrelated, gap", ref, unrelated, {1, -4, -6, -1}, OVERHANG_GAP, true},
                        {"unrelated, gap, below int16", longRef, longUnrelated, {1, -9, -20, -3}, OVERHANG_GAP,
                         false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parameters p(c.w[0], c.w[1], c.w[2], c.w[3]);
    EXPECT_EQ(alignWith(banded, c.ref, c.alt, c.s, p), alignWith(*full, c.ref, c.alt, c.s, p));
    EXPECT_EQ(banded.lastFillNarrow(), c.narrow);
  }
}

// The diagonals (alternate index minus reference index) of the cells an
// alignment's path visits, from its first cell to its last.
std::pair<int32_t, int32_t> pathDiagonals(const std::string& cigar, int32_t offset) {
  int32_t r = 0, c = offset, lo = INT32_MAX, hi = INT32_MIN;
  bool started = false;
  size_t at = 0;
  while (at < cigar.size()) {
    size_t used = 0;
    const int32_t len = std::stoi(cigar.substr(at), &used);
    const char op = cigar[at + used];
    at += used + 1;
    if (op == 'S' && !started) {
      r += len;
      continue;
    }
    started = true;
    for (int32_t k = 0; k <= len; ++k) {
      lo = std::min(lo, r - c);
      hi = std::max(hi, r - c);
      if (k == len) break;
      if (op == 'M' || op == 'I') ++r;
      if (op == 'M' || op == 'D') ++c;
    }
  }
  return {lo, hi};
}

// A band that holds the whole matrix's alignment gives that alignment, with
// no proof and however little room it leaves around the path; one that
// leaves the path out gives at most its score.
TEST(SWBandedEngine, ABandHoldingTheAlignmentGivesIt) {
  std::mt19937 rng(5);
  for (const KernelCase& kc : kernels()) {
    if (!kc.runs) continue;
    SCOPED_TRACE(kc.name);
    SWBandedEngine banded(kc.kernels);
    int failures = 0, tight = 0;
    for (size_t k = 0; k < pairCases().size(); ++k) {
      const PairCase& c = pairCases()[k];
      const auto [lo, hi] = pathDiagonals(c.want.cigar, c.want.offset);
      if (lo > hi) continue;  // nothing aligned: no path
      // No room on either side, on one side, or some on both.
      const int32_t below = k % 4 == 0 || k % 4 == 1 ? 0 : int32_t(rng() % 40);
      const int32_t above = k % 4 == 0 || k % 4 == 2 ? 0 : int32_t(rng() % 40);
      tight += below == 0 && above == 0;
      Cigar cigar;
      SWPairwiseAlignmentResult r(&cigar);
      const bool found = banded.alignWithin(r, bytes(c.ref), int32_t(c.ref.size()), bytes(c.alt),
                                            int32_t(c.alt.size()), c.p, c.s, lo - below, hi + above);
      const Outcome got{cigarString(cigar), r.offset, r.score, r.ref_end, r.alt_end};
      if ((found && got == c.want) || ++failures > 5) continue;
      ADD_FAILURE() << "band " << lo - below << ".." << hi + above << " strategy " << c.s << "\nref " << c.ref
                    << "\nalt " << c.alt << "\nwant " << c.want << "\ngot  " << got;
    }
    EXPECT_EQ(failures, 0);
    EXPECT_GE(tight, 50);
    // The band beside the path: an alignment no better than the whole
    // matrix's, or none.
    for (size_t k = 0; k < pairCases().size(); k += 7) {
      const PairCase& c = pairCases()[k];
      const auto [lo, hi] = pathDiagonals(c.want.cigar, c.want.offset);
      Cigar cigar;
      SWPairwiseAlignmentResult r(&cigar);
      if (lo > hi) continue;
      if (banded.alignWithin(r, bytes(c.ref), int32_t(c.ref.size()), bytes(c.alt), int32_t(c.alt.size()), c.p, c.s,
                             hi + 1, hi + 60)) {
        EXPECT_LE(r.score, c.want.score);
      }
    }
  }
}

// Pairs the band cannot serve reach the full engine: local and leading-gap
// alignments, a substitution matrix, opening cheaper than extending, short
// sequences.
TEST(SWBandedEngine, OtherPairsGoToTheFullEngine) {
  SWEngineOrig orig;
  SWBandedEngine banded;
  PairMaker maker(7);
  const std::string ref = maker.random(400);
  const std::string alt = maker.errors(ref, 0.01);
  static const int32_t kMatrix[25] = {5, -4, -4, -4, -2, -4, 5,  -4, -4, -2, -4, -4, 5,
                                      -4, -2, -4, -4, -4, 5, -2, -2, -2, -2, -2, -1};
  Parameters matrix(5, -4, -6, -1);
  matrix.w_matrix = kMatrix;
  matrix.setAlphabet("ACGT");
  struct Case {
    const char* name;
    const Parameters* p;
    OVERHANG_STRATEGY s;
    std::string ref, alt;
  };
  const Parameters plain(1, -4, -6, -1), cheapOpen(3, -2, -2, -4);
  const Case cases[] = {
      {"local", &plain, OVERHANG_LOCAL, ref, alt},
      {"leading gap", &plain, OVERHANG_LEADING_GAP, ref, alt},
      {"match", &plain, OVERHANG_MATCH, ref, alt},
      {"matrix", &matrix, OVERHANG_CLIP, ref, alt},
      {"cheap open", &cheapOpen, OVERHANG_GAP, ref, alt},
      {"short", &plain, OVERHANG_CLIP, ref.substr(0, 40), alt.substr(0, 40)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(alignWith(banded, c.ref, c.alt, c.s, *c.p), alignWith(orig, c.ref, c.alt, c.s, *c.p));
    EXPECT_EQ(banded.bandsFilled(), 0);
  }
  EXPECT_THROW(alignWith(banded, "", "ACGT", OVERHANG_CLIP, plain), InvalidArgument);
}

// A read's piece against a consensus of the same stretch fills a narrow
// band: the matrix the engines used to fill for it, and the memory its step
// bytes took, shrink with the band.
TEST(SWBandedEngine, CloseLongPairsFillANarrowBand) {
  PairMaker maker(11);
  const std::string ref = maker.random(8000);
  const std::string alt = maker.errors(ref, 0.005);
  SWBandedEngine banded;
  // The full engine of the alternate rows, itself held to the reference
  // engine by sw_engine_test.
  std::unique_ptr<SWEngine> full = SWEngine::createByName("sse2-ar");
  for (OVERHANG_STRATEGY s : {OVERHANG_CLIP, OVERHANG_GAP}) {
    SCOPED_TRACE(s);
    const Parameters p(1, -4, -6, -1);
    EXPECT_EQ(alignWith(banded, ref, alt, s, p), alignWith(*full, ref, alt, s, p));
    // A narrow first band, then at most the band its score proves enough.
    EXPECT_GE(banded.bandsFilled(), 1);
    EXPECT_LT(banded.cellsFilled(), int64_t(ref.size()) * int64_t(alt.size()) / 6);
  }
}

// A piece of a long sequence, wherever it lies, fills little more than the
// diagonals it crosses: the words it shares with the long sequence say
// where an alignment scoring as well could lie.
TEST(SWBandedEngine, PiecesOfALongSequenceFillTheirOwnDiagonals) {
  PairMaker maker(13);
  const std::string ref = maker.random(6000);
  std::unique_ptr<SWEngine> full = SWEngine::createByName("sse2-ar");
  SWBandedEngine banded;
  const Parameters p(1, -4, -6, -1);
  for (size_t from : {size_t(0), size_t(2500), size_t(5000)}) {
    SCOPED_TRACE(from);
    const std::string alt = maker.errors(ref.substr(from, 1000), 0.005);
    EXPECT_EQ(alignWith(banded, ref, alt, OVERHANG_CLIP, p), alignWith(*full, ref, alt, OVERHANG_CLIP, p));
    EXPECT_GE(banded.bandsFilled(), 1);
    EXPECT_LT(banded.cellsFilled(), int64_t(ref.size()) * int64_t(alt.size()) / 10);
  }
  // Two copies of a piece, each a mismatch away from it, tie; the later one
  // ends the alignment. The mismatch near the piece's end breaks fewer of
  // its words than the one in the middle, yet both copies are in the band.
  const std::string piece = maker.random(900);
  std::string early = piece, late = piece;
  early[896] = early[896] == 'A' ? 'C' : 'A';
  late[450] = late[450] == 'A' ? 'C' : 'A';
  const std::string twice = maker.random(700) + early + maker.random(300) + late + maker.random(600);
  const Outcome tie = alignWith(banded, twice, piece, OVERHANG_CLIP, p);
  EXPECT_EQ(tie, alignWith(*full, twice, piece, OVERHANG_CLIP, p));
  EXPECT_EQ(tie.offset, 700 + 900 + 300);
  EXPECT_GE(banded.bandsFilled(), 1);
  // A base other than A, C, G and T leaves the words out: the piece may lie
  // anywhere, and the full engine aligns it.
  std::string withN = maker.errors(ref.substr(2500, 1000), 0.005);
  withN[500] = 'N';
  EXPECT_EQ(alignWith(banded, ref, withN, OVERHANG_CLIP, p), alignWith(*full, ref, withN, OVERHANG_CLIP, p));
  EXPECT_EQ(banded.bandsFilled(), 0);
}

}  // namespace
