// Every engine class against the reference engine: worked examples, random
// and mutated pairs, the stored-reference alignment, engine choice and the
// input capture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "align/sw/sw_engine.h"
#include "align/sw/sw_engine_base.h"
#include "align/sw/sw_reference.h"
#include "base/exception.h"
#include "support/process.h"

using namespace SMITHWATERMAN;

namespace {

// Everything an alignment reports. The defaulted comparison takes in all five fields, so an engine
// that reaches the right score by another equally good path still counts as a mismatch.
struct Outcome {
  std::string cigar;
  int32_t offset, score, ref_end, alt_end;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << o.cigar << " offset=" << o.offset << " score=" << o.score
            << " ref_end=" << o.ref_end << " alt_end=" << o.alt_end;
}

// Borrows the string's buffer and copies nothing. A temporary string therefore serves only inside
// the full expression that makes it, as in the calls below that pass bytes(std::string(...))
// directly.
const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Runs one engine and flattens the result into values. The result object is built on a pointer to
// the local Cigar, so the text is taken before that Cigar goes out of scope.
Outcome alignPair(SWEngine& e, const std::string& ref, const std::string& alt,
                  OVERHANG_STRATEGY s, const Parameters& p) {
  Cigar cigar;
  SWPairwiseAlignmentResult r(&cigar);
  e.alignPair(r, bytes(ref), (int32_t)ref.size(), bytes(alt), (int32_t)alt.size(), p, s);
  return {cigarString(cigar), r.offset, r.score, r.ref_end, r.alt_end};
}

// The tests read the suffix of these names: "-ar" marks the classes with the alternate on the
// matrix rows, and the last two letters pick the scalar engine of the same layout. A new name has
// to keep to this pattern.
const char* const kEngineNames[] = {"orig",    "base-ra", "base-ar", "sse2-ra",
                                    "sse2-ar", "sse4-ra", "sse4-ar"};

// The engines this processor can run, by name.
std::vector<std::pair<std::string, std::unique_ptr<SWEngine>>> allEngines() {
  std::vector<std::pair<std::string, std::unique_ptr<SWEngine>>> out;
  for (const char* name : kEngineNames) {
    std::unique_ptr<SWEngine> e(SWEngine::createByName(name));
    // A null engine is left out rather than reported, so the suite also runs where a class is not
    // available. The callers loop over whatever is left, which is why the first test checks the
    // count.
    if (e) out.emplace_back(name, std::move(e));
  }
  return out;
}

// One hand-checked alignment. The weights stand in the order the Parameters constructor takes
// them: match, mismatch, gap opening, gap extension.
struct Example {
  OVERHANG_STRATEGY strategy;
  int32_t w[4];
  const char* ref;
  const char* alt;
  Outcome want;
};

// Offsets count from 0 and ends are one past the last aligned base: GTAC matches ACGTACGT at 2 and
// ends at 6, for 4 * 200 = 800. In ACGT / ACGTT four matches less one opened gap give 800 - 260 =
// 540; 4M1I would score the same, so that example also pins the tie rule. The two examples without
// a matching base pin which border cell wins: (2, 0) for AA and (0, 4) for AAAA.
const Example kExamples[] = {
    {OVERHANG_CLIP, {200, -150, -260, -11}, "ACGTACGT", "GTAC", {"4M", 2, 800, 6, 4}},
    {OVERHANG_CLIP, {200, -150, -260, -11}, "AA", "CCCC", {"4S", 2, 0, 2, 0}},
    {OVERHANG_CLIP, {200, -150, -260, -11}, "AAAA", "CCCC", {"4S", 0, 0, 0, 4}},
    {OVERHANG_MATCH, {200, -150, -260, -11}, "ACGT", "TTACGT", {"6M", -2, 800, 4, 6}},
    {OVERHANG_CLIP, {200, -150, -260, -11}, "ACGT", "TTACGT", {"2S4M", 0, 800, 4, 6}},
    {OVERHANG_GAP, {200, -150, -260, -11}, "ACGT", "ACGTT", {"3M1I1M", 0, 540, 4, 5}},
    {OVERHANG_LEADING_GAP, {200, -150, -260, -11}, "ACGTTTGCA", "ACGT", {"4M", 0, 800, 4, 4}},
    {OVERHANG_LOCAL, {1, -4, -6, -1}, "TTTTACGTACGTTTTT", "GGACGTACGGG", {"2S7M2S", 4, 7, 11, 9}},
};

TEST(SWEngines, WorkedExamplesInEveryEngineClass) {
  auto engines = allEngines();
  // Five of the seven names remain when the two sse4 classes are missing. Without this check an
  // empty or short list would let the loops below pass while testing little.
  ASSERT_GE(engines.size(), 5u);
  for (const Example& ex : kExamples) {
    Parameters p(ex.w[0], ex.w[1], ex.w[2], ex.w[3]);
    for (auto& [name, engine] : engines) {
      SCOPED_TRACE(name + " " + ex.ref + " / " + ex.alt + " strategy " +
                   std::to_string(ex.strategy));
      EXPECT_EQ(alignPair(*engine, ex.ref, ex.alt, ex.strategy, p), ex.want);
    }
  }
}

TEST(SWEngines, LowerCaseCodesOnlyTheRowSequence) {
  Parameters p(1, -1, -6, -1);
  for (auto& [name, engine] : allEngines()) {
    SCOPED_TRACE(name);
    const bool alt_rows = name.ends_with("-ar");
    Outcome o = alignPair(*engine, "ACGT", "acgt", OVERHANG_GAP, p);
    EXPECT_EQ(o.cigar, "4M");
    // With the alternate on the rows, acgt is read as ACGT and gives four matches, 4 * 1.
    // Otherwise the lower-case bytes are on the columns and differ from the reference, giving four
    // mismatches, 4 * -1. The path is 4M in both cases because opening a gap costs 6.
    EXPECT_EQ(o.score, alt_rows ? 4 : -4);
  }
}

// Random ACGTN text, and copies of it with substitutions and indels.
class PairMaker {
 public:
  // The fixed seed makes a run repeatable. All the methods draw from this one generator, so an
  // added or reordered call changes every sequence made after it.
  explicit PairMaker(uint32_t seed) : rng_(seed) {}
  // Draws the logarithm of the length evenly. With max 1000 about half the lengths fall below 32,
  // near the square root of 1000.
  int length(int max) {
    // Mostly short, some long: keeps the whole run to a few seconds.
    std::uniform_real_distribution<double> u(0.0, std::log((double)max));
    // The clamp holds the result within 1 to max whatever the rounding of log and exp; a length of
    // 0 would make a sequence the engines refuse.
    return std::max(1, std::min(max, (int)std::exp(u(rng_))));
  }
  std::string random(int len) {
    static const char kBases[] = "ACGTN";
    std::uniform_int_distribution<int> b(0, 19);
    std::string s(len, 'A');
    for (char& c : s) {
      int x = b(rng_);
      // Draws 0 to 18 map to the four bases by remainder and 19 maps to N, so one base in twenty
      // is an N. A, C and G have five draws each and T has four.
      c = kBases[x < 19 ? x % 4 : 4];
    }
    return s;
  }
  // Walks the source once and, with chance rate at each position, makes one of three edits there:
  // a substitution, an insertion after the base, or a deletion starting at it.
  std::string mutate(const std::string& s, double rate) {
    std::uniform_real_distribution<double> u(0, 1);
    std::uniform_int_distribution<int> kind(0, 2), len(1, 12);
    std::string out;
    for (size_t k = 0; k < s.size(); ++k) {
      if (u(rng_) >= rate) {
        out += s[k];
        continue;
      }
      switch (kind(rng_)) {
        // The replacement is drawn without looking at the old base, so it can be the same one; the
        // true rate of substitutions is a little lower than asked for.
        case 0: out += random(1); break;
        case 1: out += s[k] + random(len(rng_)); break;
        // The loop's own ++k skips one more base, so a drawn length of 3 at position 5 drops
        // positions 5, 6 and 7. A deletion that runs past the end simply ends the loop.
        default: k += len(rng_) - 1; break;
      }
    }
    // Deletions can remove the whole text. One random base is returned then, because the engines
    // throw on an empty sequence.
    return out.empty() ? random(1) : out;
  }
  // Lends the generator to tests that need draws of their own, so that these stay part of the same
  // repeatable stream.
  std::mt19937& rng() { return rng_; }

 private:
  std::mt19937 rng_;
};

// Match, mismatch, gap opening, gap extension. The tests pick a set with a remainder of 8, so a
// set added here is not reached until those remainders change too.
const int32_t kWeightSets[][4] = {
    {200, -150, -260, -11}, {1, -4, -6, -1}, {10, -15, -30, -5}, {25, -50, -110, -6}, {2, -1, -1, -1},
    {3, -2, -2, -4},         // opens cheaper than it extends
    {500, -500, -500, -1},        // the largest for 16-bit lanes
    {2000, -1500, -2600, -110}};  // too large for 16-bit lanes

TEST(SWEngines, RandomAndMutatedPairsMatchTheReferenceEngine) {
  auto engines = allEngines();
  // Built directly rather than taken from the list, so the expected result does not depend on
  // createByName. The list holds an "orig" engine as well, which is compared like the others.
  SWEngineOrig orig;
  PairMaker maker(20211205);
  int failures = 0;
  // The limit is tested between pairs, so one bad pair is still reported for each engine that gets
  // it wrong. It keeps the log short when a defect hits many pairs, as each report prints both
  // sequences.
  for (int pair = 0; pair < 2000 && failures < 5; ++pair) {
    std::string ref = maker.random(maker.length(1000));
    std::string alt;
    switch (pair % 4) {
      case 0: alt = maker.random(maker.length(1000)); break;
      case 1: alt = maker.mutate(ref, 0.05); break;
      case 2: {
        // A read-like stretch of the reference.
        int len = std::min<int>(ref.size(), maker.length(300));
        // Both bounds are inclusive. Because len is at most ref.size(), the upper bound is at
        // least 0 and the stretch ends within the reference.
        int start = std::uniform_int_distribution<int>(0, ref.size() - len)(maker.rng());
        alt = maker.mutate(ref.substr(start, len), 0.03);
        break;
      }
      default: alt = maker.mutate(ref, 0.3); break;
    }
    const int32_t* w = kWeightSets[pair % 8];
    Parameters p(w[0], w[1], w[2], w[3]);
    // The weights change with each pair and the strategy after every eighth, so 40 pairs bring
    // each weight set together with all five strategies and the 2000 pairs go round 50 times. The
    // cast relies on the strategies being numbered 0 to 4.
    const auto s = (OVERHANG_STRATEGY)((pair / 8) % 5);
    const Outcome want = alignPair(orig, ref, alt, s, p);
    for (auto& [name, engine] : engines) {
      Outcome got = alignPair(*engine, ref, alt, s, p);
      if (got == want) continue;
      ++failures;
      ADD_FAILURE() << name << " strategy " << s << " pair " << pair << "\nref " << ref
                    << "\nalt " << alt << "\nwant " << want << "\ngot  " << got;
    }
  }
}

// Local alignment keeps every score and gap at or above 0 in its SIMD
// kernels; weights at the edges of that scheme: gaps that cost nothing,
// opening as dear as extending, and scores at the top of the 16-bit lanes
// (500 per match over 63 bases is 31500; 64 bases take the based lanes).
TEST(SWEngines, LocalAlignmentAtEdgeWeightsMatchesTheReferenceEngine) {
  // The last set has a positive extension weight, so lengthening a gap adds to the score instead
  // of lowering it.
  const int32_t weights[][4] = {{1, -1, 0, 0},    {5, -4, -3, -3}, {2, -3, -1, 0},
                                {500, -1, -1, -1}, {500, -500, -1, -1}, {3, -2, -2, 1}};
  auto engines = allEngines();
  SWEngineOrig orig;
  PairMaker maker(4242);
  int failures = 0;
  for (const auto& w : weights) {
    Parameters p(w[0], w[1], w[2], w[3]);
    for (int pair = 0; pair < 60 && failures < 5; ++pair) {
      // Every third pair is a sequence of 62 to 65 bases against itself, which at 500 per match
      // lands on both sides of the lane limit: 63 bases reach 31500 and 64 reach 32000. The other
      // pairs have free lengths and are mutated at a rate of 0.02 or 0.12.
      std::string ref = maker.random(pair % 3 == 0 ? 62 + pair % 4 : maker.length(300));
      std::string alt = pair % 3 == 0 ? ref : maker.mutate(ref, 0.02 + 0.1 * (pair % 2));
      // This picks only pairs that are equal so far and cuts up to four leading bases, so the best
      // path starts away from the matrix corner. Pair 3 has 65 bases and loses 3. With at least 62
      // bases to begin with, the cut leaves plenty.
      if (pair % 6 == 3) alt = alt.substr(pair % 5);
      const Outcome want = alignPair(orig, ref, alt, OVERHANG_LOCAL, p);
      for (auto& [name, engine] : engines) {
        Outcome got = alignPair(*engine, ref, alt, OVERHANG_LOCAL, p);
        if (got == want) continue;
        ++failures;
        ADD_FAILURE() << name << " weights " << w[0] << "," << w[1] << "," << w[2] << "," << w[3]
                      << "\nref " << ref << "\nalt " << alt << "\nwant " << want
                      << "\ngot  " << got;
      }
    }
  }
}

// Lower-case bases: the row sequence is coded case-blind, the column
// sequence is not, so each SIMD class is held to the scalar class of its
// own layout.
TEST(SWEngines, MixedCaseMatchesTheScalarEngineOfTheSameLayout) {
  std::map<std::string, std::unique_ptr<SWEngine>> scalar;
  scalar["ra"] = SWEngine::createByName("base-ra");
  scalar["ar"] = SWEngine::createByName("base-ar");
  auto engines = allEngines();
  PairMaker maker(99);
  std::uniform_int_distribution<int> coin(0, 3);
  // Works on a copy and lowers about one letter in four, N included, with draws from the maker's
  // generator.
  auto lowerSome = [&](std::string s) {
    for (char& c : s)
      if (coin(maker.rng()) == 0) c = (char)std::tolower((unsigned char)c);
    return s;
  };
  int failures = 0;
  for (int pair = 0; pair < 300 && failures < 5; ++pair) {
    std::string ref = maker.random(maker.length(400));
    std::string alt = maker.mutate(ref, 0.05);
    // The two sequences are lowered separately and after the mutation, so a base they share can be
    // upper case in one and lower case in the other. Only such pairs tell the layouts apart.
    ref = lowerSome(ref);
    alt = lowerSome(alt);
    const int32_t* w = kWeightSets[pair % 8];
    Parameters p(w[0], w[1], w[2], w[3]);
    // Odd pairs are all local; even pairs go round the five strategies. Local alignment thus gets
    // more than half of the pairs.
    const auto s = pair % 2 ? OVERHANG_LOCAL : (OVERHANG_STRATEGY)((pair / 2) % 5);
    for (auto& [name, engine] : engines) {
      if (name == "orig" || name.starts_with("base-")) continue;
      // The last two letters of the name are the key: "sse4-ar" is compared with "base-ar". The
      // reference engine cannot serve here, since it does not fold the case of an alternate as the
      // "-ar" classes do.
      const Outcome want = alignPair(*scalar[name.substr(name.size() - 2)], ref, alt, s, p);
      Outcome got = alignPair(*engine, ref, alt, s, p);
      if (got == want) continue;
      ++failures;
      ADD_FAILURE() << name << " strategy " << s << "\nref " << ref << "\nalt " << alt
                    << "\nwant " << want << "\ngot  " << got;
    }
  }
}

TEST(SWEngines, EdgeLengthsMatchTheReferenceEngine) {
  auto engines = allEngines();
  SWEngineOrig orig;
  Parameters p(200, -150, -260, -11);
  // Single bases give a matrix of one row or one column. Five and nine bases are one more than the
  // four 32-bit or eight 16-bit lanes of a 128-bit register, which leaves a last vector with a
  // single base.
  const std::pair<const char*, const char*> pairs[] = {
      {"A", "A"}, {"A", "C"}, {"ACGTA", "C"}, {"C", "ACGTA"}, {"NNNN", "NNNNNNN"}, {"ACGTACGTA", "ACGTACGTA"}};
  for (auto [ref, alt] : pairs)
    for (int s = 0; s <= OVERHANG_LOCAL; ++s) {
      const Outcome want = alignPair(orig, ref, alt, (OVERHANG_STRATEGY)s, p);
      for (auto& [name, engine] : engines) {
        SCOPED_TRACE(name + " " + ref + " / " + alt + " strategy " + std::to_string(s));
        EXPECT_EQ(alignPair(*engine, ref, alt, (OVERHANG_STRATEGY)s, p), want);
      }
    }
}

// Long pairs are filled in blocks of rows, and the traceback fills again
// each block it enters from the scores kept at the block's start. Whatever
// the blocks, every strategy and lane width gives the reference alignment:
// blocks of one row, of a few rows, of more rows than the pair; sequences
// of one base; repeats, whose many equal paths leave the choice to the tie
// rules across block edges.
TEST(SWEngines, BlocksOfRowsGiveTheReferenceAlignments) {
  auto engines = allEngines();
  SWEngineOrig orig;
  PairMaker maker(31337);
  // Appends whole units until the length is covered, then cuts: 71 bases of CA take 36 copies and
  // lose the final A.
  auto repeat = [&](const std::string& unit, int len) {
    std::string s;
    while ((int)s.size() < len) s += unit;
    return s.substr(0, len);
  };
  std::vector<std::pair<std::string, std::string>> pairs = {
      {"A", "A"}, {"A", "C"}, {"C", "ACGTACGTTA"}, {"ACGTACGTTA", "G"}, {repeat("AC", 90), repeat("CA", 71)},
      {repeat("AAC", 120), repeat("AAC", 120).substr(3) + "AAC"}, {repeat("T", 80), repeat("T", 77)}};
  for (int k = 0; k < 24; ++k) {
    const std::string ref = maker.random(20 + maker.length(300));
    pairs.emplace_back(ref, k % 3 == 0 ? maker.random(20 + maker.length(300)) : maker.mutate(ref, 0.02 + 0.1 * (k % 2)));
  }
  int failures = 0;
  for (auto& [name, engine] : engines) {
    auto* blocked = dynamic_cast<SWEngineBase*>(engine.get());
    if (!blocked) continue;  // the reference engine fills the whole matrix
    // The failure count is shared by all engines, so after five failures the engines that follow
    // are not tried.
    for (size_t k = 0; k < pairs.size() && failures < 5; ++k) {
      const auto& [ref, alt] = pairs[k];
      const int32_t* w = kWeightSets[k % 8];
      Parameters p(w[0], w[1], w[2], w[3]);
      for (int s = 0; s <= OVERHANG_LOCAL; ++s) {
        const Outcome want = alignPair(orig, ref, alt, (OVERHANG_STRATEGY)s, p);
        for (int32_t rows : {1, 2, 7, 64, 1000}) {
          blocked->setStepBlockRows(rows);
          const Outcome got = alignPair(*engine, ref, alt, (OVERHANG_STRATEGY)s, p);
          const int32_t total = name.ends_with("-ar") ? (int32_t)alt.size() : (int32_t)ref.size();
          // Rounds up, as the last block may be short: 10 rows in blocks of 7 make (10 + 6) / 7 =
          // 2 blocks. The check shows that the requested size took effect; without it the
          // comparison could pass on an alignment filled in one piece. The rows are the alternate
          // in the "-ar" classes and the reference in the others.
          EXPECT_EQ(blocked->stepBlockCount(), (total + rows - 1) / rows);
          if (got == want) continue;
          ++failures;
          ADD_FAILURE() << name << " strategy " << s << " blocks of " << rows << "\nref " << ref << "\nalt "
                        << alt << "\nwant " << want << "\ngot  " << got;
        }
      }
    }
    blocked->setStepBlockRows(0);
  }
}

TEST(SWEngines, SubstitutionMatrixMatchesTheReferenceEngine) {
  // Transitions cheaper than transversions; N and other bytes score 0.
  const int32_t matrix[36] = {5,  -4, -1, -4, 0, 0, -4, 5,  -4, -1, 0, 0,
                              -1, -4, 5,  -4, 0, 0, -4, -1, -4, 5,  0, 0,
                              0,  0,  0,  0,  0, 0, 0,  0,  0,  0,  0, 0};
  // Match and mismatch are 0 because the matrix supplies those scores; a path that fell back on
  // the plain weights would show up as a wrong score.
  Parameters p(0, 0, -8, -2);
  // Only the pointer is stored, so the array has to outlive every alignment made with p.
  p.w_matrix = matrix;
  p.setAlphabet("ACGTN");
  auto engines = allEngines();
  SWEngineOrig orig;
  PairMaker maker(3);
  for (int k = 0; k < 100; ++k) {
    std::string ref = maker.random(maker.length(200)), alt = maker.mutate(ref, 0.1);
    const auto s = (OVERHANG_STRATEGY)(k % 5);
    const Outcome want = alignPair(orig, ref, alt, s, p);
    for (auto& [name, engine] : engines) {
      SCOPED_TRACE(name + " " + ref + " / " + alt + " strategy " + std::to_string(s));
      ASSERT_EQ(alignPair(*engine, ref, alt, s, p), want);
    }
  }
}

TEST(SWEngines, EmptySequencesAreRefused) {
  Parameters p(200, -150, -260, -11);
  for (auto& [name, engine] : allEngines()) {
    SCOPED_TRACE(name);
    Cigar cigar;
    SWPairwiseAlignmentResult r(&cigar);
    EXPECT_THROW(engine->alignPair(r, bytes(std::string("ACGT")), 4, bytes(std::string()), 0, p,
                                   OVERHANG_CLIP),
                 InvalidArgument);
    EXPECT_THROW(engine->alignPair(r, bytes(std::string()), 0, bytes(std::string("ACGT")), 4, p,
                                   OVERHANG_GAP),
                 InvalidArgument);
  }
}

// A sorted set of padded haplotypes against one padded reference window, the
// way the assemblers use the stored reference.
TEST(SWEngines, StoredReferenceAlignmentGivesThePairwiseResult) {
  PairMaker maker(77);
  const std::string pad = "NNNNNNNNNN";
  for (int round = 0; round < 10; ++round) {
    const std::string window = maker.random(150 + 40 * round);
    const std::string ref = pad + window + pad;
    std::vector<std::string> haps;
    for (int h = 0; h < 12; ++h) haps.push_back(pad + maker.mutate(window, 0.01 + 0.01 * (h % 3)) + pad);
    haps.push_back(ref);
    haps.push_back(ref);  // twice: the second computes nothing
    // Sorting puts haplotypes with long common prefixes next to each other, which is what row
    // reuse feeds on, and makes the two copies of the reference neighbours, as the check on
    // computed rows needs.
    std::sort(haps.begin(), haps.end());
    // setReference has to be told the longest alternate to come; the "-ar" classes throw on a
    // longer one.
    size_t max_len = 0;
    for (auto& h : haps) max_len = std::max(max_len, h.size());
    const auto s = (OVERHANG_STRATEGY)(round % 5);
    Parameters p(200, -150, -260, -11);
    for (auto& [name, engine] : allEngines()) {
      SCOPED_TRACE(name + " strategy " + std::to_string(s));
      engine->setReference(bytes(ref), (int32_t)ref.size(), (int32_t)max_len, p, s);
      // The expected results come from a separate engine, so computing them cannot disturb the
      // rows that the engine under test keeps between calls.
      std::unique_ptr<SWEngine> fresh = engine->clone();
      for (size_t h = 0; h < haps.size(); ++h) {
        // Pairwise alignments in between must leave the stored state alone.
        if (h % 3 == 1) alignPair(*engine, window, haps[h], OVERHANG_GAP, p);
        Cigar cigar;
        SWPairwiseAlignmentResult r(&cigar);
        engine->align(bytes(haps[h]), (int32_t)haps[h].size(), r, -1);
        const Outcome got{cigarString(cigar), r.offset, r.score, r.ref_end, r.alt_end};
        EXPECT_EQ(got, alignPair(*fresh, ref, haps[h], s, p)) << "haplotype " << h;
        auto* ar = dynamic_cast<SWEngineAR*>(engine.get());
        // An alternate equal to the one before shares all its rows, so nothing is left to compute.
        // That is expected only with the alternate on the rows, with row reuse on (mode 1) and
        // outside local alignment; in the other cases the result alone is checked.
        if (ar && h > 0 && haps[h] == haps[h - 1] && s != OVERHANG_LOCAL && swStitchMode() == 1) {
          EXPECT_EQ(ar->rowsComputed(), 0);
        }
      }
    }
  }
}

TEST(SWEngines, StoredReferenceRefusesAnAlternateAboveTheMaximum) {
  Parameters p(200, -150, -260, -11);
  const std::string ref = "ACGTACGTAC";
  for (auto& [name, engine] : allEngines()) {
    if (!name.ends_with("-ar")) continue;
    SCOPED_TRACE(name);
    // Announces alternates of at most 4 bases; the call below passes 5. The reference is longer
    // than both, so its own length is not what is refused.
    engine->setReference(bytes(ref), 10, 4, p, OVERHANG_CLIP);
    Cigar cigar;
    SWPairwiseAlignmentResult r(&cigar);
    EXPECT_THROW(engine->align(bytes(ref), 5, r, -1), RuntimeError);
  }
}

std::string selfPath() {
  char buf[4096];
  // readlink adds no terminating zero, so the returned count sets the string's length. On failure
  // the path is empty.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, n) : std::string();
}

// The same stored-reference test with row reuse off (0) and with every row
// computed afresh (2): both modes are read once at start-up.
TEST(SWEngines, StitchModesGiveTheSameAlignments) {
  for (const char* mode : {"0", "2"}) {
    // The filter has to follow the name of the test: by default gtest also exits with 0 when a
    // filter matches nothing, and this test would then pass without checking any alignment.
    ProcessResult r = run_process(
        {selfPath(), "--gtest_filter=SWEngines.StoredReferenceAlignmentGivesThePairwiseResult"},
        {{"stitch", mode}});
    EXPECT_EQ(r.status, 0) << "stitch=" << mode << "\n" << r.out;
  }
}

// Run only as a child of the capture test below.
TEST(SWEngines, DISABLED_CaptureChild) {
  Parameters p(200, -150, -260, -11);
  SWMultipleAlignment multi(OVERHANG_CLIP);
  const std::string ref = "ACGTACGTACGT";
  multi.setReference(bytes(ref), (int32_t)ref.size(), 8, p);
  for (const char* alt : {"GTAC", "CGTA", "TTTT"}) {
    Cigar cigar;
    SWPairwiseAlignmentResult r(&cigar);
    multi.align(bytes(std::string(alt)), 4, r, -1);
  }
  SWPairwiseAlignment pair(OVERHANG_CLIP);
  Cigar cigar;
  SWPairwiseAlignmentResult r(&cigar);
  pair.align(r, bytes(ref), 12, bytes(std::string("ACG")), 3, p);
}

TEST(SWEngines, CaptureWritesTheCappedNumberOfAlignments) {
  ProcessResult r = run_process(
      {selfPath(), "--gtest_filter=SWEngines.DISABLED_CaptureChild",
       "--gtest_also_run_disabled_tests"},
      {{"swimpl", "orig"}, {"swcap", "2"}});
  ASSERT_EQ(r.status, 0) << r.err;
  // After the cigar come offset, score, reference end and alternate end. GTAC occurs in the
  // reference at 2 and at 6 and the later place is reported, hence 6,800,10,4; CGTA likewise is
  // reported at 5 rather than 1.
  EXPECT_NE(r.out.find(">ref 0 200,-150,-260,-11 8\nACGTACGTACGT\n"
                       ">seq1 4M 6,800,10,4\nGTAC\n"
                       ">seq2 4M 5,800,9,4\nCGTA\n"),
            std::string::npos)
      << r.out;
  size_t blocks = 0;
  // Counts the alignment blocks in the whole output, so a third stored alignment or the pairwise
  // one written past the cap would be noticed. Searching again from at + 1 finds the next block.
  for (size_t at = r.out.find(">seq"); at != std::string::npos; at = r.out.find(">seq", at + 1))
    ++blocks;
  EXPECT_EQ(blocks, 2u) << r.out;
}

TEST(SWEngineChoice, NamesSelectTheirClasses) {
  std::unique_ptr<SWEngine> e(SWEngine::createByName("orig"));
  EXPECT_NE(dynamic_cast<SWEngineOrig*>(e.get()), nullptr);
  e = SWEngine::createByName("base-ra");
  EXPECT_NE(dynamic_cast<SWEngineRA*>(e.get()), nullptr);
  e = SWEngine::createByName("sse2-ar");
  EXPECT_NE(dynamic_cast<SWEngineARSSE2*>(e.get()), nullptr);
  std::unique_ptr<SWEngine> clone(e->clone());
  EXPECT_NE(dynamic_cast<SWEngineARSSE2*>(clone.get()), nullptr);
  const bool sse4 = __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3");
  // A null name asks for the default: the SSE4 class with the alternate on the rows where the
  // processor has both SSE4.1 and SSSE3, otherwise its SSE2 counterpart.
  e = SWEngine::createByName(nullptr);
  if (sse4) {
    EXPECT_NE(dynamic_cast<SWEngineARSSE4*>(e.get()), nullptr);
  } else {
    EXPECT_NE(dynamic_cast<SWEngineARSSE2*>(e.get()), nullptr);
  }
  for (const char* bad : {"", "ORIG", "sse4", "avx2-ar"}) EXPECT_EQ(SWEngine::createByName(bad), nullptr) << bad;
}

TEST(SWEngineChoice, UnknownSettingFailsWithTheRegisteredMessage) {
  // The environment belongs to the whole process, so the variable is removed again further down; a
  // later test that starts a thread would otherwise meet the bad value.
  ASSERT_EQ(setenv("swimpl", "fast", 1), 0);
  try {
    SWEngine::checkImplementation();
    ADD_FAILURE() << "no error";
  } catch (const InvalidArgument& e) {
    EXPECT_STREQ(e.what(), "Error: Invalid swimpl fast\n");
  }
  // A thread whose first front object meets the bad value gets no engine.
  bool threw = false;
  // A new thread is needed because this one may already hold an engine and would not read the
  // setting again. The exception is caught inside the thread, as one leaving the thread function
  // would end the process.
  std::thread([&] {
    try {
      SWPairwiseAlignment a(OVERHANG_CLIP);
    } catch (const InvalidArgument&) {
      threw = true;
    }
  }).join();
  EXPECT_TRUE(threw);
  unsetenv("swimpl");
  EXPECT_NO_THROW(SWEngine::checkImplementation());
}

TEST(SWEngineChoice, SettingIsReadOncePerThread) {
  // Fixes this thread's engine before the variable changes, so that the last check can show that
  // the new value has no effect here.
  SWEngine* mine = SWEngine::create();
  ASSERT_EQ(setenv("swimpl", "base-ra", 1), 0);
  bool reference_row = false;
  std::thread([&] {
    SWEngine* e = SWEngine::create();
    // typeid asks for the exact class, where a dynamic_cast would also accept a class derived from
    // it.
    reference_row = typeid(*e) == typeid(SWEngineRA);
  }).join();
  unsetenv("swimpl");
  EXPECT_TRUE(reference_row);
  EXPECT_EQ(SWEngine::create(), mine);
}

TEST(SWEngineChoice, OneEnginePerThreadSharedByFrontObjects) {
  SWPairwiseAlignment clip(OVERHANG_CLIP);
  SWPairwiseAlignment gap(OVERHANG_GAP);
  EXPECT_EQ(clip.engine, gap.engine);
  SWEngine* other = nullptr;
  std::thread([&] { other = SWEngine::create(); }).join();
  // Only the address is compared. The thread that created the other engine has ended, so the
  // pointer is not followed.
  EXPECT_NE(other, clip.engine);
  Parameters p(200, -150, -260, -11);
  Cigar c1, c2;
  SWPairwiseAlignmentResult r1(&c1), r2(&c2);
  // Two strategies run one after the other on the shared engine. The results differ as the worked
  // examples say they should, so the strategy travels with the front object and not with the
  // engine.
  clip.align(r1, bytes(std::string("ACGT")), 4, bytes(std::string("TTACGT")), 6, p);
  gap.align(r2, bytes(std::string("ACGT")), 4, bytes(std::string("ACGTT")), 5, p);
  EXPECT_EQ(cigarString(c1), "2S4M");
  EXPECT_EQ(cigarString(c2), "3M1I1M");
}

}  // namespace
