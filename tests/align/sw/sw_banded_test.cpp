// The banded engine against the reference engine: the same alignment for
// every pair, whichever band kernel fills it, whether the first band holds
// the proof or has to widen, and for the pairs it leaves to the full engine.
#include <gtest/gtest.h>

#include <algorithm>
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
      default: return {ref, errors(ref, 0.02)};
    }
  }

 private:
  std::mt19937 rng_;
};

struct KernelCase {
  const char* name;
  BandKernelFn kernel;
  bool runs;
};

std::vector<KernelCase> kernels() {
  const bool sse41 = __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3");
  return {{"scalar", bandRowsScalar, true}, {"sse41", bandRowsSse41, sse41}, {"avx2", bandRowsAvx2, haveAvx2()}};
}

const int32_t kWeightSets[][4] = {{1, -4, -6, -1}, {4, -3, -50, -1}, {200, -150, -260, -11}, {2, -1, -1, -1}};

struct PairCase {
  std::string ref, alt;
  Parameters p;
  OVERHANG_STRATEGY s;
  Outcome want;
};

// Every weight set and both strategies over every kind of pair, with the
// reference engine's answers.
const std::vector<PairCase>& pairCases() {
  static const std::vector<PairCase> cases = [] {
    std::vector<PairCase> out(280);
    SWEngineOrig orig;
    PairMaker maker(20231217);
    for (int k = 0; k < int(out.size()); ++k) {
      PairCase& c = out[size_t(k)];
      std::tie(c.ref, c.alt) = maker.pair(k % 7);
      const int32_t* w = kWeightSets[(k / 7) % 4];
      c.p.match = w[0];
      c.p.mismatch = w[1];
      c.p.gap_open = w[2];
      c.p.gap_extend = w[3];
      c.s = (k / 28) % 2 ? OVERHANG_GAP : OVERHANG_CLIP;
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
    SWBandedEngine banded(kc.kernel);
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
    EXPECT_EQ(banded.bandsFilled(), 1);
    EXPECT_LT(banded.cellsFilled(), int64_t(ref.size()) * int64_t(alt.size()) / 6);
  }
}

}  // namespace
