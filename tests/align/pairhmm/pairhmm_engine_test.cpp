// The sixteen forward engines against a long-double evaluation of the plain
// definition, against each other (bit identities where the loop orders or
// the vector blocks keep the operation order), and on the worked split.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "align/pairhmm/pairhmm_engine.h"
#include "align/pairhmm/pairhmm_registry.h"
#include "align/pairhmm/pairhmm_simd.h"
#include "align/pairhmm/pairhmm_test_util.h"

using namespace pairhmm_test;

namespace {

const char* const kNames[] = {"drh",       "frh",       "dhr",       "fhr",       "drhsse", "frhsse",
                              "dhrsse",    "fhrsse",    "drhavx",    "frhavx",    "dhravx", "fhravx",
                              "drhavx512", "frhavx512", "dhravx512", "fhravx512"};

constexpr double kDoubleFloor = -250;

bool runnable(const std::string& name) {
  if (name.find("avx512") != std::string::npos) return pairhmm_cpu_has_avx512();
  if (name.find("avx") != std::string::npos) return pairhmm_cpu_has_avx();
  if (name.find("sse") != std::string::npos) return pairhmm_cpu_has_sse41();
  return true;
}

// The plain engine of the same precision and loop order.
std::string plainOf(const std::string& name) { return name.substr(0, 3); }

int lanes(const std::string& name) {
  const bool dbl = name[0] == 'd';
  if (name.find("avx512") != std::string::npos) return dbl ? 8 : 16;
  if (name.find("avx") != std::string::npos) return dbl ? 4 : 8;
  if (name.find("sse") != std::string::npos) return dbl ? 2 : 4;
  return 1;
}

std::vector<double> run(PairHMM::Engine& e, const Case& c) {
  load(e, c, static_cast<int>(c.read.size()), maxHapLen(c));
  std::vector<double> out;
  for (const auto& h : c.haps)
    out.push_back(e.computeReadLikelihood(static_cast<int>(c.read.size()), c.read.data(),
                                          static_cast<int>(h.size()), h.data(), false));
  return out;
}

template <class T>
const ForwardEngine<T>* as(const PairHMM::Engine& e) {
  return dynamic_cast<const ForwardEngine<T>*>(&e);
}

// Forward cells of two engines of one precision after the same call.
template <class T>
void expectSameForwardCells(const PairHMM::Engine& a, const PairHMM::Engine& b, int L) {
  const ForwardEngine<T>* x = as<T>(a);
  const ForwardEngine<T>* y = as<T>(b);
  ASSERT_TRUE(x && y);
  ASSERT_EQ(x->forwardCols(), y->forwardCols());
  for (int i = 0; i <= L; ++i) {
    for (int j = 1; j <= x->forwardCols(); ++j) {
      ASSERT_EQ(x->forwardMatch(i, j), y->forwardMatch(i, j)) << "fm " << i << "," << j;
      ASSERT_EQ(x->forwardDeletion(i, j), y->forwardDeletion(i, j)) << "fy " << i << "," << j;
    }
  }
  for (int j = 0; j < x->forwardCols(); ++j) ASSERT_EQ(x->forwardInsertion(j), y->forwardInsertion(j));
}

// Backward cells of two engines of one precision after the same call.
template <class T>
void expectSameBackwardCells(const PairHMM::Engine& a, const PairHMM::Engine& b, int L) {
  const ForwardEngine<T>* x = as<T>(a);
  const ForwardEngine<T>* y = as<T>(b);
  ASSERT_TRUE(x && y);
  ASSERT_EQ(x->backwardCols(), y->backwardCols());
  for (int k = 1; k <= L; ++k) {
    for (int l = 0; l <= x->backwardCols(); ++l) {
      ASSERT_EQ(x->backwardMatch(L, k, l), y->backwardMatch(L, k, l)) << "bm " << k << "," << l;
      ASSERT_EQ(x->backwardDeletion(L, k, l), y->backwardDeletion(L, k, l)) << "by " << k << "," << l;
    }
  }
}

TEST(PairHMMEngine, EveryEngineFollowsThePlainDefinition) {
  CaseMaker maker(20261214);
  std::vector<std::unique_ptr<PairHMM::Engine>> engines;
  std::vector<std::string> names;
  for (const char* n : kNames) {
    if (!runnable(n)) continue;
    names.push_back(n);
    engines.push_back(createPairHMMEngine(n));
  }
  for (int k = 0; k < 1500; ++k) {
    Case c = maker.next();
    std::vector<double> expected;
    for (const auto& h : c.haps) expected.push_back(oracle(c.read, c.quals, h));
    for (size_t e = 0; e < engines.size(); ++e) {
      std::vector<double> got = run(*engines[e], c);
      for (size_t h = 0; h < c.haps.size(); ++h) {
        SCOPED_TRACE("case " + std::to_string(k) + " engine " + names[e] + " read " + c.read + " hap " + c.haps[h]);
        if (names[e][0] == 'd') {
          // Cells scaled by 2^120 hold double values down to about 1e-340;
          // far below, a double engine's sum runs out of range too.
          if (expected[h] > kDoubleFloor) {
            ASSERT_NEAR(got[h], expected[h], 1e-9);
          } else {
            ASSERT_LT(got[h], kDoubleFloor + 50);
          }
        } else if (expected[h] > -60) {
          ASSERT_NEAR(got[h], expected[h], 1e-4);
        }
      }
    }
  }
}

TEST(PairHMMEngine, LoopOrdersAndVectorEnginesAgreeBitForBit) {
  CaseMaker maker(7);
  for (int k = 0; k < 400; ++k) {
    Case c = maker.next();
    const int L = static_cast<int>(c.read.size());
    for (const char* name : kNames) {
      if (!runnable(name)) continue;
      SCOPED_TRACE(std::string(name) + " case " + std::to_string(k));
      auto e = createPairHMMEngine(name);
      auto plain = createPairHMMEngine(plainOf(name).c_str());
      load(*e, c, L, maxHapLen(c));
      load(*plain, c, L, maxHapLen(c));
      for (const auto& h : c.haps) {
        const int N = static_cast<int>(h.size());
        double v = e->computeReadLikelihood(L, c.read.data(), N, h.data(), false);
        double p = plain->computeReadLikelihood(L, c.read.data(), N, h.data(), false);
        if (name[0] == 'd') {
          expectSameForwardCells<double>(*e, *plain, L);
        } else {
          expectSameForwardCells<float>(*e, *plain, L);
        }
        // The vector kernels keep the backward cells too, and so the whole
        // result.
        if (name[0] == 'd') {
          expectSameBackwardCells<double>(*e, *plain, L);
        } else {
          expectSameBackwardCells<float>(*e, *plain, L);
        }
        ASSERT_EQ(v, p);
      }
      // The other loop order of the same precision returns the same bits.
      if (lanes(name) == 1) {
        std::string twin = name;
        twin[1] = name[1] == 'r' ? 'h' : 'r';
        twin[2] = name[2] == 'h' ? 'r' : 'h';
        auto other = createPairHMMEngine(twin.c_str());
        EXPECT_EQ(run(*other, c), run(*createPairHMMEngine(name), c));
      }
    }
  }
}

// The vector passes cut the read into stripes of W positions and sweep the
// haplotype with each lane a column behind the one before; the read's end
// fills a last stripe only in part: reads shorter than a stripe, a stripe
// and a position or two, one position short of two stripes, and haplotypes
// shorter than the sweep's ramp all give exactly the plain result.
TEST(PairHMMEngine, ShortStretchesGiveExactlyThePlainResult) {
  struct Shape {
    const char* what;
    int stripes;    // read length stripes * W + readExtra (or shorter)
    int readExtra;
    int hapMax;     // haplotypes cut to at most this many bases, 0 = as made
  };
  const Shape shapes[] = {
      {"read shorter than W", 1, -1, 0},
      {"read of W", 1, 0, 0},
      {"read of W + 1", 1, 1, 0},
      {"read of W + 2", 1, 2, 0},
      {"read of 2 W - 1", 2, -1, 0},
      {"haplotypes shorter than W", 1, 40, -1},
  };
  CaseMaker maker(99);
  for (const char* name : kNames) {
    const int W = lanes(name);
    if (W == 1 || !runnable(name)) continue;
    for (const Shape& shape : shapes) {
      for (int k = 0; k < 60; ++k) {
        SCOPED_TRACE(std::string(name) + " " + shape.what + " case " + std::to_string(k));
        Case c = maker.next();
        const int len =
            std::max(1, std::min<int>(static_cast<int>(c.read.size()), shape.stripes * W + shape.readExtra));
        c.read.resize(static_cast<size_t>(len));
        c.quals.resize(c.read.size());
        if (shape.hapMax < 0) {
          for (auto& h : c.haps) h.resize(std::min(h.size(), static_cast<size_t>(W - 1)));
          std::sort(c.haps.begin(), c.haps.end());
        }
        auto e = createPairHMMEngine(name);
        auto plain = createPairHMMEngine(plainOf(name).c_str());
        EXPECT_EQ(run(*e, c), run(*plain, c));
      }
    }
  }
}

TEST(PairHMMEngine, RepeatedHaplotypeReturnsThePreviousValue) {
  CaseMaker maker(3);
  for (const char* name : kNames) {
    if (!runnable(name)) continue;
    SCOPED_TRACE(name);
    for (int k = 0; k < 50; ++k) {
      Case c = maker.next();
      c.haps.insert(c.haps.begin() + 1, c.haps[0]);
      auto e = createPairHMMEngine(name);
      std::vector<double> got = run(*e, c);
      EXPECT_EQ(got[0], got[1]);
    }
  }
}

TEST(PairHMMEngine, EdgeCasesFollowTheDefinition) {
  struct EdgeCase {
    const char* name;
    std::string read;
    std::string hap;
    int qual;  // every quality of every position
  };
  const EdgeCase cases[] = {
      {"one base, matching", "A", "A", 30},
      {"one base, mismatching", "A", "C", 30},
      {"one base against a long haplotype", "G", "ACGTACGTTTGA", 30},
      {"read longer than haplotype", "ACGTACGTACGTACGTACGT", "ACG", 30},
      {"N in the read matches anything", "ANNTA", "ACGTA", 30},
      {"N in the haplotype matches anything", "ACGTA", "ANNNA", 30},
      {"lower case n matches only n", "AnnTA", "ACGTA", 30},
      {"quality 0", "ACGTACGT", "ACGTACGT", 0},
      {"quality 2", "ACGTACGT", "ACCTACGT", 2},
      {"quality 127", "ACGTACGT", "ACGTACGT", 127},
      {"insertion at the start", "TTACGTACGT", "ACGTACGT", 30},
      {"insertion at the end", "ACGTACGTTT", "ACGTACGT", 30},
      {"deletion at the start", "GTACGT", "ACGTACGT", 30},
      {"deletion at the end", "ACGTAC", "ACGTACGT", 30},
  };
  for (const EdgeCase& ec : cases) {
    Case c;
    c.read = ec.read;
    const uint8_t q = static_cast<uint8_t>(ec.qual);
    c.quals.assign(c.read.size(), Position{q, q, q, static_cast<uint8_t>(std::min(ec.qual, 10))});
    c.haps = {ec.hap};
    const double expected = oracle(c.read, c.quals, ec.hap);
    for (const char* name : kNames) {
      if (!runnable(name)) continue;
      SCOPED_TRACE(std::string(ec.name) + " / " + name);
      auto e = createPairHMMEngine(name);
      double got = run(*e, c)[0];
      if (std::isinf(expected)) {
        EXPECT_EQ(got, expected);
      } else {
        EXPECT_NEAR(got, expected, name[0] == 'd' ? 1e-9 : 1e-4);
      }
    }
  }
  // 'n' is an ordinary byte: against 'n' it is a match, against 'C' not.
  Case c;
  c.read = "n";
  c.quals = {{30, 40, 40, 10}};
  c.haps = {"C"};
  EXPECT_LT(oracle(c.read, c.quals, "C"), oracle(c.read, c.quals, "n") - 1);
}

// Splits of the worked example, with the debug lines of both calls.
TEST(PairHMMEngine, WorkedSplitAndItsDebugLines) {
  const std::string read = "ACGTA";
  const int L = 5;
  for (const char* name : {"drh", "dhr", "frh", "fhr"}) {
    SCOPED_TRACE(name);
    auto e = createPairHMMEngine(name);
    e->initialize(L, 6, 0);
    for (int p = 0; p < L; ++p) e->setRead(L, p, 30, 40, 40, 10);
    auto* fe = dynamic_cast<ForwardEngine<double>*>(e.get());
    auto* ff = dynamic_cast<ForwardEngine<float>*>(e.get());
    auto cols = [&] {
      return fe ? std::make_pair(fe->forwardCols(), fe->backwardCols())
                : std::make_pair(ff->forwardCols(), ff->backwardCols());
    };
    struct Step {
      const char* hap;
      int F, B;
    };
    for (Step s : {Step{"ACGTAC", 3, 3}, Step{"ACGGAC", 4, 2}}) {
      testing::internal::CaptureStderr();
      e->computeReadLikelihood(L, read.data(), 6, s.hap, true);
      std::string text = testing::internal::GetCapturedStderr();
      EXPECT_EQ(cols(), std::make_pair(s.F, s.B)) << s.hap;
      // The labels of every line, in order.
      std::vector<std::string> want;
      for (int j = 1; j <= s.F; ++j) {
        want.push_back("fx[5," + std::to_string(j - 1) + "]");
        want.push_back("fm[5," + std::to_string(j) + "]");
      }
      for (int i = L - 1; i >= 1; --i) {
        const std::string col = std::to_string(s.F), bcol = std::to_string(6 - s.F), k = std::to_string(L - i);
        want.push_back("fm[" + std::to_string(i) + "," + col + "] bm[" + k + "," + bcol + "]");
        want.push_back("fy[" + std::to_string(i) + "," + col + "] by[" + k + "," + bcol + "]");
      }
      for (int l = 1; l <= 6 - s.F; ++l) want.push_back("by[5," + std::to_string(l) + "]");
      want.push_back("sum");
      std::vector<std::string> got;
      std::istringstream lines(text);
      std::string line;
      const std::regex value(" = -?[0-9]+\\.[0-9]{6}");
      while (std::getline(lines, line)) {
        std::string label = std::regex_replace(line, value, "");
        for (char& ch : label)
          if (ch == '\t') ch = ' ';
        got.push_back(label);
      }
      EXPECT_EQ(got, want) << text;
    }
  }
}

TEST(PairHMMEngine, FloatSumThatUnderflowsGivesMinusInfinity) {
  // 60 confident mismatches: far below what a float cell can hold.
  Case c;
  c.read = std::string(60, 'A');
  c.quals.assign(60, Position{60, 60, 60, 40});
  c.haps = {std::string(60, 'C')};
  auto f = createPairHMMEngine("frh");
  EXPECT_EQ(run(*f, c)[0], -INFINITY);
  auto d = createPairHMMEngine("drh");
  EXPECT_NEAR(run(*d, c)[0], oracle(c.read, c.quals, c.haps[0]), 1e-9);
}

}  // namespace
