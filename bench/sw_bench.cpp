// Cell updates per second of every Smith-Waterman engine class, with
// traceback (score and CIGAR), next to parasail's striped 16-bit traceback
// kernel and SSW with CIGAR on the same pairs; ends with the ratios of the
// default engine to the faster peer.
//
// Weights 10, -15, -30, -5 for everyone: they keep the peers' 8- and 16-bit
// scores from saturating. The engines also run the assemblers' weights.
#include <benchmark/benchmark.h>
#include <parasail.h>
#include <ssw.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "align/sw/sw_engine.h"

using namespace SMITHWATERMAN;

namespace {

// Gap costs are kept positive, the form in which parasail and SSW take them. BM_engine negates
// them, since Parameters holds penalties as negative numbers; the mismatch score is negative for
// all three.
constexpr int kMatch = 10, kMismatch = -15, kOpen = 30, kExtend = 5;

struct Pair {
  std::string ref, alt;  // alt = query / read
};

// cells is the sum over the pairs of ref length times alt length, the matrix cells of one pass; a
// 400-base ref with a 150-base alt adds 60000.
struct Workload {
  const char* name;
  std::vector<Pair> pairs;
  double cells = 0;
};

std::string randomBases(std::mt19937& rng, int len) {
  std::uniform_int_distribution<int> b(0, 3);
  std::string s(len, 'A');
  for (char& c : s) c = "ACGT"[b(rng)];
  return s;
}

// Each base is edited with probability rate, and the three kinds of edit are equally likely: a
// replacement, an insertion of 1 to 6 bases after it, or a deletion of 1 to 6 bases. The
// replacement is drawn from all four bases, so it can equal the base it replaces.
std::string mutate(std::mt19937& rng, const std::string& s, double rate) {
  std::uniform_real_distribution<double> u(0, 1);
  std::uniform_int_distribution<int> kind(0, 2), len(1, 6);
  std::string out;
  for (size_t k = 0; k < s.size(); ++k) {
    if (u(rng) >= rate) {
      out += s[k];
      continue;
    }
    switch (kind(rng)) {
      case 0: out += randomBases(rng, 1); break;
      case 1: out += s[k] + randomBases(rng, len(rng)); break;
      // The loop's own ++k drops the last deleted base, hence the -1: a length of 3 at k = 10 sets
      // k to 12, and copying resumes at 13. A deletion running past the end just ends the loop.
      default: k += len(rng) - 1; break;
    }
  }
  return out;
}

// Pairs are built on the first call for each index and kept in a static, so every benchmark of a
// workload aligns the same pairs. An empty list is what marks a workload as not yet built.
Workload& workload(int which) {
  static Workload loads[2] = {{"hap-vs-ref", {}}, {"read-vs-hap", {}}};
  Workload& w = loads[which];
  if (w.pairs.empty()) {
    std::mt19937 rng(42 + which);
    std::uniform_int_distribution<int> len(300, 600);
    for (int k = 0; k < 64; ++k) {
      std::string ref = randomBases(rng, len(rng));
      Pair p;
      if (which == 0) {
        p = {ref, mutate(rng, ref, 0.02)};
      } else {
        // References have at least 300 bases, so the upper bound is never below 150. It is
        // inclusive: for 300 bases, start 150 still leaves a full 150-base window.
        int start = std::uniform_int_distribution<int>(0, (int)ref.size() - 150)(rng);
        p = {ref, mutate(rng, ref.substr(start, 150), 0.01)};
      }
      // The sizes must be read before the next line moves the strings out of p.
      w.cells += (double)p.ref.size() * p.alt.size();
      w.pairs.push_back(std::move(p));
    }
  }
  return w;
}

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Total cells are one pass's cells times the iterations, and kIsRate makes the library divide them
// by the elapsed time. RatioReporter finds the counter by this exact name.
void setCells(benchmark::State& state, const Workload& w) {
  state.counters["CUPS"] =
      benchmark::Counter(w.cells * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_engine(benchmark::State& state, const char* impl, OVERHANG_STRATEGY strategy, int which,
               bool assembler_weights) {
  const Workload& w = workload(which);
  std::unique_ptr<SWEngine> engine(SWEngine::createByName(impl));
  // A name without an engine on this processor becomes a skipped run, which RatioReporter leaves
  // out, so it gets no row in the closing table.
  if (!engine) {
    state.SkipWithError("engine not supported here");
    return;
  }
  Parameters p(kMatch, kMismatch, -kOpen, -kExtend);
  if (assembler_weights) {
    p.match = 200, p.mismatch = -150, p.gap_open = -260, p.gap_extend = -11;
  }
  Cigar cigar;
  int64_t sum = 0;
  for (auto _ : state) {
    for (const Pair& pr : w.pairs) {
      // One Cigar serves all pairs and r writes through a pointer to it; it is emptied so that the
      // size added below belongs to this pair alone.
      cigar.clear();
      SWPairwiseAlignmentResult r(&cigar);
      engine->alignPair(r, bytes(pr.ref), (int32_t)pr.ref.size(), bytes(pr.alt),
                        (int32_t)pr.alt.size(), p, strategy);
      // Score and CIGAR size feed a sum handed to DoNotOptimize, so the compiler cannot discard
      // the alignments as unused.
      sum += r.score + (int64_t)cigar.size();
    }
  }
  benchmark::DoNotOptimize(sum);
  setCells(state, w);
}

void BM_parasail(benchmark::State& state, int which) {
  const Workload& w = workload(which);
  parasail_matrix_t* matrix = parasail_matrix_create("ACGT", kMatch, kMismatch);
  int64_t sum = 0;
  for (auto _ : state) {
    for (const Pair& pr : w.pairs) {
      parasail_result_t* r = parasail_sw_trace_striped_sse41_128_16(
          pr.alt.data(), (int)pr.alt.size(), pr.ref.data(), (int)pr.ref.size(), kOpen, kExtend,
          matrix);
      // The CIGAR is a separate call on the trace result. It stays inside the timed loop because
      // the engines' time includes their traceback too, and r must live until it is done.
      parasail_cigar_t* c = parasail_result_get_cigar(r, pr.alt.data(), (int)pr.alt.size(),
                                                      pr.ref.data(), (int)pr.ref.size(), matrix);
      sum += r->score + c->len;
      parasail_cigar_free(c);
      parasail_result_free(r);
    }
  }
  parasail_matrix_free(matrix);
  benchmark::DoNotOptimize(sum);
  setCells(state, w);
}

void BM_ssw(benchmark::State& state, int which) {
  const Workload& w = workload(which);
  // Row-major scores for the codes 0 to 3 (A, C, G, T) and 4 (anything else), which scores 0
  // against everything: mat[0] is 10, mat[1] is -15, mat[24] is 0. Entries must fit in int8_t.
  int8_t mat[25];
  for (int a = 0; a < 5; ++a)
    for (int b = 0; b < 5; ++b) mat[a * 5 + b] = (a == 4 || b == 4) ? 0 : a == b ? kMatch : kMismatch;
  auto encode = [](const std::string& s) {
    std::vector<int8_t> out(s.size());
    for (size_t k = 0; k < s.size(); ++k)
      out[k] = s[k] == 'A' ? 0 : s[k] == 'C' ? 1 : s[k] == 'G' ? 2 : s[k] == 'T' ? 3 : 4;
    return out;
  };
  // Sequences are encoded before timing starts, so the SSW rate leaves out the conversion from
  // letters.
  std::vector<std::pair<std::vector<int8_t>, std::vector<int8_t>>> coded;
  for (const Pair& pr : w.pairs) coded.emplace_back(encode(pr.ref), encode(pr.alt));
  int64_t sum = 0;
  for (auto _ : state) {
    for (auto& [ref, alt] : coded) {
      // The profile depends on the query, so it is rebuilt for each pair and its cost is timed.
      // Score size 2 prepares both 8-bit and 16-bit profiles. It keeps pointers to alt and mat,
      // which must outlive it.
      s_profile* prof = ssw_init(alt.data(), (int32_t)alt.size(), mat, 5, 2);
      // Flag 1 requests the CIGAR. The last argument, the mask length, is half the query but at
      // least 15: 75 for 150 bases, 15 for 20.
      s_align* a = ssw_align(prof, ref.data(), (int32_t)ref.size(), kOpen, kExtend, 1, 0, 0,
                             (int32_t)alt.size() / 2 < 15 ? 15 : (int32_t)alt.size() / 2);
      sum += a->score1 + a->cigarLen;
      align_destroy(a);
      init_destroy(prof);
    }
  }
  benchmark::DoNotOptimize(sum);
  setCells(state, w);
}

// Keeps each benchmark's best cell rate over its repetitions
// (--benchmark_repetitions, best interleaved with
// --benchmark_enable_random_interleaving) for the closing ratio table: on a
// shared machine the best run is the one least disturbed.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      auto it = r.counters.find("CUPS");
      // Aggregates such as mean and median are skipped along with failed runs, so only real
      // repetitions compete for the best rate.
      if (it == r.counters.end() || r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      double& best = rates[r.run_name.function_name];
      best = std::max(best, (double)it->second);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

const char* const kImpls[] = {"orig",    "base-ra", "base-ar", "sse2-ra",
                              "sse2-ar", "sse4-ra", "sse4-ar"};
// The order must match loads in workload(), as the same index picks the name here and the pairs
// there.
const char* const kWorkloads[] = {"hap-vs-ref", "read-vs-hap"};

}  // namespace

int main(int argc, char** argv) {
  for (int which = 0; which < 2; ++which) {
    const std::string wl = kWorkloads[which];
    for (const char* impl : kImpls) {
      benchmark::RegisterBenchmark((wl + "/local/" + impl).c_str(), BM_engine, impl,
                                   OVERHANG_LOCAL, which, false);
      benchmark::RegisterBenchmark((wl + "/clip/" + impl).c_str(), BM_engine, impl, OVERHANG_CLIP,
                                   which, false);
      // The assemblers' weights (200, -150, -260, -11) overflow the peers'
      // 16-bit scores, so only the engines run them.
      benchmark::RegisterBenchmark((wl + "/clip-w200/" + impl).c_str(), BM_engine, impl,
                                   OVERHANG_CLIP, which, true);
    }
    benchmark::RegisterBenchmark((wl + "/parasail_sw_trace_striped_sse41_128_16").c_str(),
                                 BM_parasail, which);
    benchmark::RegisterBenchmark((wl + "/ssw_align_cigar").c_str(), BM_ssw, which);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  // The default engine (by processor) against the faster peer.
  std::unique_ptr<SWEngine> def(SWEngine::createByName(nullptr));
  // Dereferencing gives the engine's dynamic type. The text of name() varies by compiler, so only
  // the substring SSE4 is looked for.
  const char* def_name = typeid(*def).name();
  const bool sse4 = std::string(def_name).find("SSE4") != std::string::npos;
  printf("\nRatios of cell rates (default engine %s vs the faster peer):\n", sse4 ? "sse4-ar" : "sse2-ar");
  for (const std::string wl : kWorkloads) {
    // A peer left out by a benchmark filter reads as 0 here; if both are, the workload is skipped
    // below, which also avoids dividing by zero.
    double para = reporter.rates[wl + "/parasail_sw_trace_striped_sse41_128_16"];
    double ssw = reporter.rates[wl + "/ssw_align_cigar"];
    double peer = para > ssw ? para : ssw;
    if (peer <= 0) continue;
    // The clip-w200 rows are divided by the same peer rate as the others, though the peers ran the
    // smaller weights.
    for (const char* mode : {"local", "clip", "clip-w200"}) {
      for (const char* impl : kImpls) {
        auto it = reporter.rates.find(wl + "/" + mode + "/" + impl);
        if (it == reporter.rates.end()) continue;
        printf("  %-12s %-9s %-8s %8.3f GCUPS  x%.2f of %s%s\n", wl.c_str(), mode, impl,
               it->second / 1e9, it->second / peer, para > ssw ? "parasail" : "ssw",
               (sse4 ? !strcmp(impl, "sse4-ar") : !strcmp(impl, "sse2-ar")) ? "  <- default" : "");
      }
    }
    printf("  %-12s parasail %.3f GCUPS, ssw %.3f GCUPS\n", wl.c_str(), para / 1e9, ssw / 1e9);
  }
  benchmark::Shutdown();
  return 0;
}
