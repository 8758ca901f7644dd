// The likelihood front: rows, order, the float-underflow repair, debug
// output, threads, and the per-thread engine choice with its processor checks.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "align/pairhmm/pairhmm.h"
#include "align/pairhmm/pairhmm_engine.h"
#include "align/pairhmm/pairhmm_model.h"
#include "align/pairhmm/pairhmm_read_util.h"
#include "align/pairhmm/pairhmm_registry.h"
#include "align/pairhmm/pairhmm_test_util.h"
#include "base/exception.h"

using namespace pairhmm_test;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Reads and haplotypes of one region, owned together.
struct Region {
  std::vector<std::unique_ptr<TestRead>> owned;
  std::vector<ReadClip> clips;
  std::vector<std::string> hapText;
  std::vector<Allele> haps;

  void addRead(const std::string& name, const std::string& seq, uint8_t qual = 30) {
    owned.push_back(std::make_unique<TestRead>(name, seq, std::vector<uint8_t>(seq.size(), qual), 60));
    clips.push_back(whole_clip(*owned.back()));
  }
  void setHaps(const std::vector<std::string>& texts, int refIndex = -1) {
    hapText = texts;
    haps.clear();
    for (size_t h = 0; h < hapText.size(); ++h)
      haps.emplace_back(hapText[h].data(), static_cast<int32_t>(hapText[h].size()),
                        static_cast<int>(h) == refIndex ? 1u : 0u);
  }
  std::vector<double> matrix() const { return std::vector<double>(clips.size() * haps.size(), 0.0); }
};

// A region whose reads and haplotypes come from the seeded maker.
Region random_region(unsigned seed, int reads, int haps) {
  CaseMaker maker(seed);
  Region g;
  std::string base = maker.bases(300, false);
  std::vector<std::string> texts;
  for (int h = 0; h < haps; ++h) {
    std::string t = base;
    t[static_cast<size_t>(maker.uniform(0, 299))] = "ACGT"[maker.uniform(0, 3)];
    if (h % 3 == 2) t.insert(static_cast<size_t>(maker.uniform(0, 299)), "GG");
    texts.push_back(t);
  }
  g.setHaps(texts);
  for (int r = 0; r < reads; ++r) {
    int start = maker.uniform(0, 200);
    g.addRead("r" + std::to_string(r), base.substr(static_cast<size_t>(start), 60 + static_cast<size_t>(r % 40)));
  }
  return g;
}

TEST(PairHMMFront, RowsInTheCallersOrderAndSkippedRows) {
  on_fresh_thread("drh", [] {
    PairHMM hmm(PairHMM::IndelPenalties{45, 10});
    Region g;
    g.addRead("a", "ACGTTGCA");
    g.addRead("b", "TTGCAACG");
    g.addRead("c", "GGGGCCCC");
    g.setHaps({"TTTTGCAACGTT", "AACGTTGCAAAA", "TTTTGCAACGTT", "CCGGGGCCCCGG"});
    std::vector<double> out = g.matrix();
    const size_t H = g.haps.size();
    out[1 * H] = kNaN;      // read b skipped by the caller
    out[1 * H + 2] = 7.0;   // and none of its cells written
    const uint64_t cellsBefore = pairhmm_cells_scored(), computedBefore = pairhmm_cells_computed();
    hmm.computeLikelihoods(g.clips, g.haps, out.data(), 0, 3, 0);
    // The work counter: reads a and c, 8 bases each, against 4 x 12
    // haplotype bases; the skipped read counts for nothing. Of those, the
    // repeated haplotype follows its twin in sorted order and evaluates no
    // column of its own.
    EXPECT_EQ(pairhmm_cells_scored() - cellsBefore, 2u * 8u * 48u);
    EXPECT_EQ(pairhmm_cells_computed() - computedBefore, 2u * 8u * 36u);
    EXPECT_TRUE(std::isnan(out[1 * H]));
    EXPECT_EQ(out[1 * H + 2], 7.0);
    EXPECT_EQ(out[1 * H + 1], 0.0);
    // identical haplotypes, identical values; the best haplotype of each read
    EXPECT_EQ(out[0], out[2]);
    EXPECT_GT(out[1], out[0]);
    EXPECT_GT(out[2 * H + 3], out[2 * H + 1]);
    // each cell is the likelihood of its own read and haplotype (read a has
    // no run longer than 3, so every gap quality is the penalty 45)
    for (size_t h = 0; h < H; ++h) {
      EXPECT_NEAR(out[h], oracle("ACGTTGCA", std::vector<Position>(8, Position{30, 45, 45, 10}), g.hapText[h]), 1e-9);
    }
    // begin >= end writes nothing
    std::vector<double> untouched(out.size(), 5.0);
    hmm.computeLikelihoods(g.clips, g.haps, untouched.data(), 2, 2, 0);
    const uint64_t cellsAfter = pairhmm_cells_scored(), computedAfter = pairhmm_cells_computed();
    hmm.computeLikelihoods(g.clips, g.haps, untouched.data(), 3, 1, 0);
    EXPECT_EQ(untouched, std::vector<double>(out.size(), 5.0));
    EXPECT_EQ(pairhmm_cells_scored(), cellsAfter);
    EXPECT_EQ(pairhmm_cells_computed(), computedAfter);
  });
}

TEST(PairHMMFront, EvaluatedCellsLeaveOutWhatNeighbouringHaplotypesShare) {
  // Haplotypes of 12 bases against one read of 8: the first in sorted order
  // evaluates every column, split 6 forward and 6 backward; a neighbour reuses
  // the prefix it shares up to that forward side and the suffix up to that
  // backward side, and evaluates the columns between, split in two again
  // (the forward side taking the larger half).
  struct Case {
    std::vector<std::string> haps;
    uint64_t cols;
  };
  const Case cases[] = {
      {{"AAAACCCTGGGG", "AAAACCCCGGGG"}, 12 + 2},  // one base apart: 6 shared before, 4 after
      {{"AAAACCCCGGGG", "TTTTCCCCGGGG"}, 12 + 6},  // the last 8 alike, 6 of them reused
      {{"AAAACCCCGGGG", "AAAACCCCTTTT"}, 12 + 6},  // the first 8 alike, 6 of them reused
      {{"ACGTACGTACGT", "TGCATGCATGCA"}, 12 + 12},
  };
  for (const Case& c : cases) {
    on_fresh_thread("drh", [&] {
      PairHMM hmm(PairHMM::IndelPenalties{45, 10});
      Region g;
      g.addRead("a", "CCCCGGGG");
      g.setHaps(c.haps);
      std::vector<double> out = g.matrix();
      const uint64_t before = pairhmm_cells_computed();
      hmm.computeLikelihoods(g.clips, g.haps, out.data(), 0, 1, 0);
      EXPECT_EQ(pairhmm_cells_computed() - before, 8u * c.cols) << c.haps[0] << " " << c.haps[1];
    });
  }
}

TEST(PairHMMFront, TheLastReferenceMarkerReachesTheModel) {
  on_fresh_thread("drh", [] {
    PairHMM hmm(0);
    Region g;
    g.addRead("a", "ACGTACGTAC");
    g.setHaps({"ACGTACGTAC", "TTTTTTTTTT"});
    g.haps[0].flags = 1;
    g.haps[1].flags = 1;
    std::vector<double> out = g.matrix();
    hmm.computeLikelihoods(g.clips, g.haps, out.data(), 0, 1, 0);
    // The floor comes from the best haplotype other than the reference: with
    // the second one as the reference, it is raised to the first minus 4.5.
    EXPECT_DOUBLE_EQ(out[1], out[0] - 4.5);
  });
}

TEST(PairHMMFront, ShortClipsKeepTheirOneAllowedError) {
  // Reads clipped to a window of 41 bases around a SNP: a clip with one base
  // error (Q25) fits its haplotype within its budget of one error, a clip with
  // two does not. The start-position term of the 41-base haplotypes
  // (-log10 41) is no error and must not tip the first one over.
  struct Case {
    const char* name;
    std::vector<int> errors;  // read offsets that differ from the haplotype
    bool rejected;
  };
  const Case cases[] = {
      {"flawless", {}, false},
      {"one error", {7}, false},
      {"one error at the edge", {0}, false},
      {"two errors", {7, 30}, true},
  };
  const std::string ref = "ACTGGTGGCGTCGGTCCGCGCGGAAGCATGTCCGTTGGGTC";
  std::string alt = ref;
  alt[20] = 'T';
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    on_fresh_thread("drh", [&] {
      PairHMM hmm(0);
      Region g;
      std::string read = alt;
      for (int p : c.errors) read[static_cast<size_t>(p)] = read[static_cast<size_t>(p)] == 'A' ? 'C' : 'A';
      g.addRead("r", read, 25);
      g.setHaps({ref, alt}, 0);
      std::vector<double> out = g.matrix();
      hmm.computeLikelihoods(g.clips, g.haps, out.data(), 0, 1, 0);
      EXPECT_EQ(std::isnan(out[0]), c.rejected) << out[0] << " " << out[1];
      if (!c.rejected) {
        EXPECT_GT(out[1], out[0]);
      }
    });
  }
}

TEST(PairHMMFront, FloatUnderflowIsRecomputedInDouble) {
  Region g;
  g.addRead("a", std::string(30, 'A'), 40);
  g.setHaps({std::string(30, 'A'), std::string(30, 'C')});
  // The engines' own answers, loaded as the indel model loads them.
  Case c;
  c.read = std::string(30, 'A');
  c.quals.assign(30, Position{40, 30, 30, 40});  // a run of 30: the table's floor of 30
  auto single = [&](const char* name, const std::string& hap) {
    auto e = createPairHMMEngine(name);
    load(*e, c, 30, 30);
    return e->computeReadLikelihood(30, c.read.data(), 30, hap.data(), false);
  };
  const double floatGood = single("fhr", g.hapText[0]);
  const double floatBad = single("fhr", g.hapText[1]);
  const double doubleBad = single("dhr", g.hapText[1]);
  ASSERT_LT(floatBad, -64.12);
  ASSERT_NE(floatBad, doubleBad);
  struct Case {
    const char* engine;
    double good, bad;
  };
  for (Case k : {Case{"fhr", floatGood, doubleBad}, Case{"dhr", single("dhr", g.hapText[0]), doubleBad}}) {
    SCOPED_TRACE(k.engine);
    on_fresh_thread(k.engine, [&] {
      PairHMM hmm(PairHMM::IndelPenalties{45, 40});
      std::vector<double> out = g.matrix();
      hmm.computeLikelihoods(g.clips, g.haps, out.data(), 0, 1, 0);
      EXPECT_EQ(out[0], k.good);
      EXPECT_EQ(out[1], k.bad);
    });
  }
}

std::vector<std::string> lines_starting(const std::string& text, const std::vector<std::string>& prefixes) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl - at);
    for (const auto& p : prefixes)
      if (line.compare(0, p.size(), p) == 0) out.push_back(line);
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  return out;
}

TEST(PairHMMFront, DebugSelectsOneCellOrEverything) {
  on_fresh_thread("drh", [] {
    PairHMM hmm(0);
    Region g;
    g.addRead("r0", "ACGTA");
    g.addRead("r1", "CCGTA");
    g.setHaps({"TACGTAT", "GACGTAG", "AACGTAA"}, 1);
    const std::vector<std::string> prefixes = {"r0\t", "r1\t", "HAP\t", "REF\t"};
    struct Case {
      int debug;
      std::vector<std::string> lines;
    };
    const Case cases[] = {
        {0, {}},
        // read 1, haplotype 2: its read row and only that haplotype's line
        {1 * 3 + 2 + 1, {"r1\t101-105\tCCGTA\t?????\tNNNNN\tNNNNN", "HAP\tAACGTAA"}},
        {1 * 3 + 1 + 1, {"r1\t101-105\tCCGTA\t?????\tNNNNN\tNNNNN", "REF\tGACGTAG"}},
        // everything, haplotypes in sorted order
        {-1,
         {"r0\t101-105\tACGTA\t?????\tNNNNN\tNNNNN", "HAP\tAACGTAA", "REF\tGACGTAG", "HAP\tTACGTAT",
          "r1\t101-105\tCCGTA\t?????\tNNNNN\tNNNNN", "HAP\tAACGTAA", "REF\tGACGTAG", "HAP\tTACGTAT"}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.debug);
      std::vector<double> out = g.matrix();
      testing::internal::CaptureStderr();
      hmm.computeLikelihoods(g.clips, g.haps, out.data(), 0, 2, c.debug);
      EXPECT_EQ(lines_starting(testing::internal::GetCapturedStderr(), prefixes), c.lines);
    }
  });
}

TEST(PairHMMFront, ThreadsOnDisjointChunksGiveOneCallsMatrix) {
  Region g = random_region(11, 64, 12);
  PairHMM hmm(2);
  std::vector<double> whole = g.matrix();
  std::vector<double> parts = g.matrix();
  on_fresh_thread(pairhmm_auto_engine_name(), [&] {
    hmm.computeLikelihoods(g.clips, g.haps, whole.data(), 0, 64, 0);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] { hmm.computeLikelihoods(g.clips, g.haps, parts.data(), t * 8, t * 8 + 8, 0); });
    }
    for (auto& t : threads) t.join();
  });
  ASSERT_EQ(parts.size(), whole.size());
  EXPECT_EQ(0, memcmp(parts.data(), whole.data(), whole.size() * sizeof(double)));
}

TEST(PairHMMFront, PcrLevelOutsideTheFourIsRefused) {
  for (int level : {-1, 4, 100}) {
    EXPECT_THROW(PairHMM{level}, InvalidArgument) << level;
    EXPECT_THROW(PairHMM(level, 0), InvalidArgument) << level;
  }
  for (int level : {0, 1, 2, 3}) EXPECT_NO_THROW(PairHMM{level});
}

TEST(PairHMMFront, VectorEnginesFlushToZeroOnlyWhileTheyCompute) {
  if (!pairhmm_cpu_has_sse41()) GTEST_SKIP() << "no vector engine on this processor";
  Region g = random_region(5, 4, 3);
  PairHMM hmm(0);
  for (unsigned callerBits : {0x1f80u, 0x1f80u | 0x8000u}) {
    SCOPED_TRACE(callerBits);
    on_fresh_thread("frhsse", [&] {
      _mm_setcsr(callerBits);
      std::vector<double> out = g.matrix();
      hmm.computeLikelihoods(g.clips, g.haps, out.data(), 0, 4, 0);
      EXPECT_EQ(_mm_getcsr() & 0xffc0u, callerBits);
      // later arithmetic on the thread keeps the caller's setting
      volatile float tiny = 1e-30f;
      volatile float product = tiny * 1e-10f;
      EXPECT_EQ(product == 0.0f, (callerBits & 0x8000u) != 0);
    });
  }
}

// A processor with the given feature bits in CPUID leaves 1 and 7 and XCR0;
// leaf 7 exists only when some of its bits are given.
unsigned g_fakeEcx = 0;
unsigned g_fakeEbx7 = 0;
unsigned long long g_fakeXcr0 = 0;
CpuidRegs fake_cpuid(unsigned leaf, unsigned) {
  if (leaf == 0) return {g_fakeEbx7 ? 7u : 1u, 0, 0, 0};
  if (leaf == 1) return {0, 0, g_fakeEcx, 0};
  if (leaf == 7 && g_fakeEbx7) return {0, g_fakeEbx7, 0, 0};
  return {0, 0, 0, 0};
}
unsigned long long fake_xcr0() { return g_fakeXcr0; }

class FakeProcessor : public testing::Test {
 protected:
  void present(unsigned ecx, unsigned long long xcr0, unsigned ebx7 = 0) {
    g_fakeEcx = ecx;
    g_fakeEbx7 = ebx7;
    g_fakeXcr0 = xcr0;
    set_pairhmm_cpu_queries(fake_cpuid, fake_xcr0);
  }
  void TearDown() override { set_pairhmm_cpu_queries(nullptr, nullptr); }
  static constexpr unsigned kSsse3 = 1u << 9, kSse41 = 1u << 19, kOsxsave = 1u << 27, kAvx = 1u << 28;
  static constexpr unsigned kAvx512F = 1u << 16, kAvx512Bw = 1u << 30, kAvx512Vl = 1u << 31;
  static constexpr unsigned kAvxBits = kSsse3 | kSse41 | kOsxsave | kAvx;
  static constexpr unsigned kAvx512Bits = kAvx512F | kAvx512Bw | kAvx512Vl;
};

TEST_F(FakeProcessor, AutomaticChoiceFollowsTheFeatures) {
  struct Case {
    const char* name;
    unsigned ecx;
    unsigned long long xcr0;
    const char* engine;
    unsigned ebx7 = 0;
  };
  const Case cases[] = {
      {"AVX-512 F, BW and VL saved by the system", kAvxBits, 0xe7, "fhravx512", kAvx512Bits},
      {"AVX-512 without the ZMM states", kAvxBits, 0x07, "fhravx", kAvx512Bits},
      {"AVX-512 without the opmask state", kAvxBits, 0xc7, "fhravx", kAvx512Bits},
      {"AVX-512 without BW", kAvxBits, 0xe7, "fhravx", kAvx512F | kAvx512Vl},
      {"AVX-512 without VL", kAvxBits, 0xe7, "fhravx", kAvx512F | kAvx512Bw},
      {"AVX-512 bits without AVX", kSsse3 | kSse41 | kOsxsave, 0xe7, "frhsse", kAvx512Bits},
      {"AVX saved by the system", kSsse3 | kSse41 | kOsxsave | kAvx, 6, "fhravx"},
      {"AVX without YMM state", kSsse3 | kSse41 | kOsxsave | kAvx, 2, "frhsse"},
      {"AVX without OSXSAVE", kSsse3 | kSse41 | kAvx, 6, "frhsse"},
      {"SSE4.1 without SSSE3", kSse41, 0, "frh"},
      {"nothing", 0, 0, "frh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    present(c.ecx, c.xcr0, c.ebx7);
    EXPECT_STREQ(pairhmm_auto_engine_name(), c.engine);
    on_fresh_thread(nullptr, [&] {
      PairHMMThreadEngines e = pairhmm_thread_engines();
      EXPECT_EQ(typeid(*e.primary), typeid(*createPairHMMEngine(c.engine)));
      std::string twin = c.engine;
      twin[0] = 'd';
      EXPECT_EQ(typeid(*e.fallback), typeid(*createPairHMMEngine(twin.c_str())));
    });
  }
}

TEST_F(FakeProcessor, NamedEngineTheProcessorLacksFailsTheFirstComputation) {
  present(kSsse3 | kSse41, 0);
  Region g = random_region(1, 2, 2);
  PairHMM hmm(0);
  struct Case {
    const char* engine;
    const char* message;
  };
  for (Case c : {Case{"fhravx", "AVX instructions are not supported"}, Case{"drhavx", "AVX instructions are not supported"},
                 Case{"fhravx512", "AVX-512 instructions are not supported"}}) {
    for (int thread = 0; thread < 2; ++thread) {
      std::vector<double> out(4, 3.0);
      try {
        on_fresh_thread(c.engine, [&] { hmm.computeLikelihoods(g.clips, g.haps, out.data(), 0, 2, 0); });
        ADD_FAILURE() << c.engine << " ran";
      } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      }
      EXPECT_EQ(out, std::vector<double>(4, 3.0));
    }
  }
  present(0, 0);
  EXPECT_THROW(createPairHMMEngine("frhsse"), RuntimeError);
  try {
    createPairHMMEngine("dhrsse");
  } catch (const RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find("SSE4.1 instructions are not supported"), std::string::npos);
  }
}

TEST(PairHMMRegistry, TwelveExactNamesAndTheirFallbacks) {
  struct Case {
    const char* name;
    bool dbl, vec;
  };
  const Case cases[] = {
      {"drh", true, false},    {"frh", false, false},   {"dhr", true, false},    {"fhr", false, false},
      {"drhsse", true, true},  {"frhsse", false, true}, {"dhrsse", true, true},  {"fhrsse", false, true},
      {"drhavx", true, true},  {"frhavx", false, true}, {"dhravx", true, true},  {"fhravx", false, true},
      {"drhavx512", true, true}, {"frhavx512", false, true}, {"dhravx512", true, true}, {"fhravx512", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool avx = strstr(c.name, "avx"), avx512 = strstr(c.name, "avx512"), sse = strstr(c.name, "sse");
    if ((avx && !pairhmm_cpu_has_avx()) || (avx512 && !pairhmm_cpu_has_avx512()) ||
        (sse && !pairhmm_cpu_has_sse41()))
      continue;
    auto e = createPairHMMEngine(c.name);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->doublePrecision(), c.dbl);
    EXPECT_EQ(e->vectorized(), c.vec);
    on_fresh_thread(c.name, [&] {
      PairHMMThreadEngines t = pairhmm_thread_engines();
      EXPECT_EQ(typeid(*t.primary), typeid(*e));
      if (c.dbl) {
        EXPECT_EQ(t.fallback, nullptr);
      } else {
        std::string twin = c.name;
        twin[0] = 'd';
        ASSERT_NE(t.fallback, nullptr);
        EXPECT_EQ(typeid(*t.fallback), typeid(*createPairHMMEngine(twin.c_str())));
      }
    });
  }
  for (const char* bad : {"FHRAVX", "fhravx ", "fh", "", "frhsse2", "xhr", "drhavxdrhavxdrhavxdrhavxdrhavx"}) {
    EXPECT_EQ(createPairHMMEngine(bad), nullptr) << bad;
  }
}

TEST(PairHMMRegistry, UnknownSettingFailsWhenThePairHMMIsBuilt) {
  for (const char* bad : {"FHRAVX", "fhravx ", "drhavxdrhavxdrhavxdrhavxdrhavx"}) {
    SCOPED_TRACE(bad);
    on_fresh_thread(bad, [&] {
      try {
        PairHMM hmm(0);
        ADD_FAILURE() << "built";
      } catch (const InvalidArgument& e) {
        EXPECT_EQ(std::string(e.what()), std::string("Error: Invalid phmm ") + bad + "\n");
      }
      EXPECT_THROW(PairHMM(PairHMM::IndelPenalties{45, 10}), InvalidArgument);
      EXPECT_THROW(PairHMM(1, 0), InvalidArgument);
    });
  }
}

TEST(PairHMMRegistry, EnginesDieWithTheirThread) {
  Region g = random_region(2, 3, 3);
  PairHMM hmm(0);
  const long before = PairHMM::Engine::liveCount();
  long during = 0;
  on_fresh_thread("frh", [&] {
    std::vector<double> out = g.matrix();
    hmm.computeLikelihoods(g.clips, g.haps, out.data(), 0, 3, 0);
    during = PairHMM::Engine::liveCount();
  });
  EXPECT_EQ(during, before + 2);  // primary and fallback
  EXPECT_EQ(PairHMM::Engine::liveCount(), before);
}

}  // namespace
