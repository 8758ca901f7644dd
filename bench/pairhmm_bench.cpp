// PairHMM engines: cells per second of all twelve engines on Haplotyper-like
// work (150-base reads against sorted sets of 2-16 haplotypes of 300-600
// bases, where neighbours share prefixes and suffixes) and on unrelated
// single pairs; each vector engine as a ratio to its plain engine and to
// frh, and htslib's probaln_glocal on the same pairs for scale.
//
// Counters: "cells" = read length x haplotype length per pair; "computed" =
// read length x the haplotype columns the engine actually recomputed.
#include <benchmark/benchmark.h>
#include <htslib/hts.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "align/pairhmm/pairhmm_engine.h"
#include "align/pairhmm/pairhmm_registry.h"

namespace {

// Both members are 150 long when make_read fills them. The qualities are plain Phred numbers, not
// text with an offset, and go to the engines and to htslib unchanged.
struct Read {
  std::string bases;
  std::vector<uint8_t> quals;
};

// maxHap has to be the length of the longest entry of haps, because run_engine sizes the engine
// with it once per region, before it passes any haplotype.
struct Region {
  std::vector<std::string> haps;  // sorted
  std::vector<Read> reads;
  int maxHap = 0;
};

std::string random_bases(std::mt19937& rng, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "ACGT"[rng() % 4];
  return s;
}

// The source must hold at least 150 bases, since the unsigned subtraction would wrap below that. A
// source of 300 gives starts 0 to 150. The shortest haplotype here is 291 bases: 300 less three
// deletions of three.
Read make_read(std::mt19937& rng, const std::string& source) {
  Read r;
  const int start = static_cast<int>(rng() % (source.size() - 150 + 1));
  r.bases = source.substr(static_cast<size_t>(start), 150);
  // About one base in a hundred is redrawn from all four letters, so a quarter of the redraws
  // leave the base as it was.
  for (char& c : r.bases)
    if (rng() % 100 == 0) c = "ACGT"[rng() % 4];
  for (int i = 0; i < 150; ++i) r.quals.push_back(static_cast<uint8_t>(20 + rng() % 21));
  return r;
}

// Regions of 2-16 haplotypes made by small edits of one, 12 reads each.
const std::vector<Region>& haplotyper_regions() {
  // Built on the first call and then shared. The fixed seed gives each engine the same reads and
  // haplotypes, without which the ratios would mean nothing.
  static const std::vector<Region> regions = [] {
    std::mt19937 rng(2024);
    std::vector<Region> out;
    for (int k = 0; k < 15; ++k) {
      Region g;
      const int len = 300 + static_cast<int>(rng() % 301);
      const std::string base = random_bases(rng, len);
      const int count = 2 + k;
      for (int h = 0; h < count; ++h) {
        std::string t = base;
        // Haplotypes 0, 1, 2 get one, two and three edits, and then the cycle repeats. A
        // substitution may draw the base already there, so a haplotype can equal the base sequence
        // or another haplotype.
        for (int e = 0; e < 1 + h % 3; ++e) {
          const size_t at = rng() % t.size();
          switch (rng() % 3) {
            case 0: t[at] = "ACGT"[rng() % 4]; break;
            case 1: t.insert(at, random_bases(rng, 1 + static_cast<int>(rng() % 4))); break;
            // Near the end of the string erase removes only what is left, so this needs no bounds
            // check.
            default: t.erase(at, 1 + rng() % 3); break;
          }
        }
        g.haps.push_back(t);
        g.maxHap = std::max(g.maxHap, static_cast<int>(t.size()));
      }
      // run_engine passes the haplotypes in this order, and sorting puts those with a common
      // prefix next to each other.
      std::sort(g.haps.begin(), g.haps.end());
      for (int r = 0; r < 12; ++r) g.reads.push_back(make_read(rng, g.haps[rng() % g.haps.size()]));
      out.push_back(std::move(g));
    }
    return out;
  }();
  return regions;
}

// Unrelated pairs: one read, one haplotype, nothing to share.
const std::vector<Region>& single_pairs() {
  static const std::vector<Region> pairs = [] {
    std::mt19937 rng(77);
    std::vector<Region> out;
    for (int k = 0; k < 60; ++k) {
      Region g;
      g.haps.push_back(random_bases(rng, 300 + static_cast<int>(rng() % 301)));
      g.maxHap = static_cast<int>(g.haps[0].size());
      // Odd pairs take the read from their own haplotype, even ones from an unrelated 400-base
      // sequence, so both good and hopeless alignments are timed.
      g.reads.push_back(make_read(rng, k % 2 ? g.haps[0] : random_bases(rng, 400)));
      out.push_back(std::move(g));
    }
    return out;
  }();
  return pairs;
}

// The downcast is unchecked: T must be the engine's own precision, which run_engine picks by
// asking doublePrecision().
template <class T>
int computed_cols(const PairHMM::Engine& e) {
  return static_cast<const ForwardEngine<T>&>(e).computedCols();
}

void run_engine(benchmark::State& state, const char* name, const std::vector<Region>& work) {
  std::unique_ptr<PairHMM::Engine> e;
  try {
    e = createPairHMMEngine(name);
  } catch (const std::exception& x) {
    // An unknown or unsupported engine that throws here only skips its own benchmark. The error
    // also keeps it out of the ratio table.
    state.SkipWithError(x.what());
    return;
  }
  // As the front runs them: vector engines with flush-to-zero.
  const unsigned saved = _mm_getcsr();
  if (e->vectorized()) _mm_setcsr(saved | 0x8000);
  double cells = 0, computed = 0;
  for (auto _ : state) {
    for (const Region& g : work) {
      e->initialize(150, g.maxHap, 0);
      for (const Read& r : g.reads) {
        // Only the base quality varies by position; the other three values are the same for the
        // whole read.
        for (int p = 0; p < 150; ++p) e->setRead(150, p, r.quals[p], 45, 45, 10);
        for (const std::string& h : g.haps) {
          benchmark::DoNotOptimize(e->computeReadLikelihood(150, r.bases.data(), static_cast<int>(h.size()), h.data(), false));
          cells += 150.0 * static_cast<double>(h.size());
          // Read after each haplotype, since the count is added per call. For a 400-base haplotype
          // with 100 columns recomputed, cells grows by 60,000 and computed by 15,000.
          computed += 150.0 * (e->doublePrecision() ? computed_cols<double>(*e) : computed_cols<float>(*e));
        }
      }
    }
  }
  // The control register belongs to the thread, so without this the flush-to-zero mode would carry
  // over into the plain engines that run later.
  _mm_setcsr(saved);
  // kIsRate divides by the elapsed time, so both sums must run over all iterations.
  state.counters["cells"] = benchmark::Counter(cells, benchmark::Counter::kIsRate);
  state.counters["computed"] = benchmark::Counter(computed, benchmark::Counter::kIsRate);
}

// The numeric alphabet probaln_glocal reads. Lower case and other letters become 4, the ambiguous
// base.
uint8_t code(char c) {
  switch (c) {
    case 'A': return 0;
    case 'C': return 1;
    case 'G': return 2;
    case 'T': return 3;
    default: return 4;
  }
}

// htslib's banded glocal forward-backward with the band as wide as the
// haplotype, so that it fills the same L x N cells.
void run_probaln(benchmark::State& state, const std::vector<Region>& work) {
  std::vector<uint8_t> ref, query, q;
  std::vector<int> st;
  double cells = 0;
  for (auto _ : state) {
    for (const Region& g : work) {
      for (const Read& r : g.reads) {
        query.resize(150);
        // This conversion, like that of the haplotype below, lies inside the timed loop and counts
        // towards htslib's time.
        for (int i = 0; i < 150; ++i) query[i] = code(r.bases[i]);
        for (const std::string& h : g.haps) {
          ref.resize(h.size());
          for (size_t i = 0; i < h.size(); ++i) ref[i] = code(h[i]);
          st.resize(150);
          q.resize(150);
          probaln_par_t par = {0.001f, 0.1f, static_cast<int>(h.size())};
          benchmark::DoNotOptimize(probaln_glocal(ref.data(), static_cast<int>(ref.size()), query.data(), 150,
                                                  r.quals.data(), &par, st.data(), q.data()));
          cells += 150.0 * static_cast<double>(h.size());
        }
      }
    }
  }
  state.counters["cells"] = benchmark::Counter(cells, benchmark::Counter::kIsRate);
}

// The first three letters of a vector engine's name must be the name of its plain engine, because
// print_ratios finds the baseline by cutting the name there.
const char* const kNames[] = {"drh",    "frh",    "dhr",    "fhr",    "drhsse", "frhsse",
                              "dhrsse", "fhrsse", "drhavx", "frhavx", "dhravx", "fhravx"};

// Keeps each run's cells per second, for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // The usual console output comes first. The counters are already divided by time at this point,
  // so the stored value is cells per second; a later run of the same name replaces it.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("cells");
      if (!r.error_occurred && it != r.counters.end()) rate[r.benchmark_name()] = it->second.value;
    }
  }
  std::map<std::string, double> rate;
};

// The lookup keys must match the names registered in main. An engine filtered out or skipped reads
// as 0 and gets no line, and a missing baseline prints as x 0.00. With frh at 1e9 and frhavx at
// 6e9, frhavx shows x 6.00 in both columns.
void print_ratios(const std::map<std::string, double>& rate) {
  for (const char* work : {"haplotyper", "single"}) {
    printf("\n%s work: cells/s and ratios\n", work);
    auto get = [&](const std::string& n) {
      auto it = rate.find(std::string("pairhmm/") + work + "/" + n);
      return it == rate.end() ? 0.0 : it->second;
    };
    const double frh = get("frh");
    for (const char* n : kNames) {
      const double v = get(n);
      if (v == 0) continue;
      const double plain = get(std::string(n).substr(0, 3));
      printf("  %-7s %10.3g cells/s  x%5.2f vs %s  x%5.2f vs frh\n", n, v, plain ? v / plain : 0.0,
             std::string(n).substr(0, 3).c_str(), frh ? v / frh : 0.0);
    }
    const double hts = get("probaln_glocal");
    if (hts) printf("  %-7s %10.3g cells/s  (fhravx x%.2f of it)\n", "htslib", hts, get("fhravx") / hts);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (const char* n : kNames) {
    // The regions are an argument of run_engine, so they are built before its timed loop starts,
    // and not at all if a filter leaves out their benchmarks.
    benchmark::RegisterBenchmark((std::string("pairhmm/haplotyper/") + n).c_str(),
                                 [n](benchmark::State& s) { run_engine(s, n, haplotyper_regions()); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("pairhmm/single/") + n).c_str(),
                                 [n](benchmark::State& s) { run_engine(s, n, single_pairs()); })
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("pairhmm/haplotyper/probaln_glocal",
                               [](benchmark::State& s) { run_probaln(s, haplotyper_regions()); })
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("pairhmm/single/probaln_glocal",
                               [](benchmark::State& s) { run_probaln(s, single_pairs()); })
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter.rate);
  benchmark::Shutdown();
  return 0;
}
