// Haplotype CIGARs for a graph's candidates: the stored-reference path of
// calculateCigars against aligning each candidate pairwise, on the same
// sorted sets of 16, 32 and 64 haplotypes of 300-600 bases.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "assembly/cigar_utils.h"

namespace {

struct CandidateSet {
  std::string ref;
  std::vector<std::string> alts;
  std::vector<CigarUtils::AltSeq> seqs;
};

// Candidates as an assembler finds them: the reference with a few SNPs and
// short indels each, sharing much of their sequence, in sorted order.
CandidateSet makeSet(size_t count, unsigned seed) {
  std::mt19937 rng(seed);
  CandidateSet s;
  const size_t len = 300 + rng() % 301;
  for (size_t i = 0; i < len; ++i) s.ref += "ACGT"[rng() % 4];
  for (size_t k = 0; k < count; ++k) {
    std::string alt = s.ref;
    for (int e = 0, edits = 1 + int(rng() % 3); e < edits; ++e) {
      const size_t at = 20 + rng() % (alt.size() - 40);
      switch (rng() % 3) {
        case 0: alt[at] = "ACGT"[rng() % 4]; break;
        case 1: alt.insert(at, std::string(1 + rng() % 4, "ACGT"[rng() % 4])); break;
        default: alt.erase(at, 1 + rng() % 4); break;
      }
    }
    s.alts.push_back(alt);
  }
  std::sort(s.alts.begin(), s.alts.end());
  for (const std::string& a : s.alts) s.seqs.emplace_back(a.data(), a.size());
  return s;
}

void multiplePath(const CandidateSet& s) {
  benchmark::DoNotOptimize(CigarUtils::calculateCigars(s.ref.data(), s.ref.size(), s.seqs));
}

void pairwisePath(const CandidateSet& s) {
  Cigar cigar;
  for (const auto& a : s.seqs)
    benchmark::DoNotOptimize(CigarUtils::calculateCigar(s.ref.data(), s.ref.size(), a.first, a.second, cigar));
}

void BM_MultipleAlignmentPath(benchmark::State& state) {
  const CandidateSet s = makeSet(size_t(state.range(0)), 7);
  for (auto _ : state) multiplePath(s);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MultipleAlignmentPath)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMicrosecond);

void BM_PairwisePath(benchmark::State& state) {
  const CandidateSet s = makeSet(size_t(state.range(0)), 7);
  for (auto _ : state) pairwisePath(s);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PairwisePath)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMicrosecond);

// Both paths on the same sets in one run, alternating, several sets per
// size: microseconds per alternate of each and pairwise / multiple.
void BM_PerAlternateRatio(benchmark::State& state) {
  std::vector<CandidateSet> sets;
  for (unsigned seed = 1; seed <= 8; ++seed) sets.push_back(makeSet(size_t(state.range(0)), seed));
  using Clock = std::chrono::steady_clock;
  double multi = 0, pair = 0;
  int64_t alts = 0;
  for (auto _ : state) {
    for (const CandidateSet& s : sets) {
      auto t0 = Clock::now();
      multiplePath(s);
      auto t1 = Clock::now();
      pairwisePath(s);
      auto t2 = Clock::now();
      multi += std::chrono::duration<double, std::micro>(t1 - t0).count();
      pair += std::chrono::duration<double, std::micro>(t2 - t1).count();
      alts += int64_t(s.seqs.size());
    }
  }
  state.counters["multi_us_per_alt"] = multi / double(alts);
  state.counters["pair_us_per_alt"] = pair / double(alts);
  state.counters["pair_over_multi"] = pair / multi;
}
BENCHMARK(BM_PerAlternateRatio)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace
