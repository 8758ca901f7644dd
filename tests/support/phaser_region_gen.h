#pragma once
// A seeded synthetic phasing region: SNP events with two haplotypes
// (opposite alleles, or a share of events where they agree), and reads drawn from either haplotype with base
// errors, reduced to read event threads. The same seed gives the same
// region, so property tests and benchmarks see fixed data.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/phasing/read_haplotype.h"
#include "algo/phasing/snp_event.h"
#include "algo/phasing/variant_loading.h"
#include "reads/read.h"
#include "support/record_builder.h"
#include "support/tool_args.h"

namespace phaser_gen {

struct RegionSpec {
  uint32_t seed = 1;
  size_t events = 40;
  uint32_t meanGap = 300;    // bases between events, on average
  double depth = 15;         // reads per base
  uint32_t readLen = 3000;   // bases
  double errorRate = 0.03;   // share of read bases at events that are wrong
  double lowQualRate = 0.02; // share of read bases at events with quality 5
  double homShare = 0;       // share of events where both haplotypes agree
  size_t readsPerHap = 0;    // > 0: exactly this many reads of each haplotype, in turn, instead of `depth`
};

struct Region {
  std::deque<PHASER::SNPEvent> events;
  std::vector<PHASER::ReadEvtThread> threads;
  std::deque<std::string> names;  // the threads point into these
  std::vector<int> hapOfRead;
  std::vector<int> hap0;          // allele (0 ref, 1 alt) of haplotype 0 per event
  std::vector<int> hap1;
  std::vector<std::unique_ptr<Read>> reads;  // attachReads: the threads' alignments
};

inline Region makeRegion(const RegionSpec& spec) {
  std::mt19937 rng(spec.seed);
  auto uniform = [&](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); };
  auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
  const char letters[] = "ACGT";
  Region r;
  uint32_t pos = 1000;
  for (size_t k = 0; k < spec.events; ++k) {
    pos += 1 + uniform(2 * spec.meanGap);
    PHASER::SNPEvent ev;
    ev.chr = "chr1";
    ev.pos = static_cast<int32_t>(pos);
    ev.ref = letters[uniform(4)];
    ev.alts = {letters[(std::string(letters).find(ev.ref) + 1 + uniform(3)) % 4]};
    ev.flags = 2;
    r.events.push_back(ev);
    r.hap0.push_back(static_cast<int>(uniform(2)));
    r.hap1.push_back(chance(spec.homShare) ? r.hap0.back() : 1 - r.hap0.back());
  }
  const uint32_t first = static_cast<uint32_t>(r.events.front().pos);
  const uint32_t last = static_cast<uint32_t>(r.events.back().pos);
  const uint32_t lo = first > spec.readLen ? first - spec.readLen + 1 : 0;
  const size_t nReads = spec.readsPerHap > 0
                            ? 2 * spec.readsPerHap
                            : static_cast<size_t>(spec.depth * (last + spec.readLen - lo) / spec.readLen);
  std::vector<uint32_t> starts(nReads);
  for (uint32_t& s : starts) s = lo + uniform(last + 1 - lo);
  std::sort(starts.begin(), starts.end());
  std::vector<uint32_t> positions;
  for (const auto& ev : r.events) positions.push_back(static_cast<uint32_t>(ev.pos));
  r.threads.resize(nReads);
  for (size_t i = 0; i < nReads; ++i) {
    PHASER::ReadEvtThread& t = r.threads[i];
    r.names.push_back("read" + std::to_string(i));
    const int hap = spec.readsPerHap > 0 ? static_cast<int>(i % 2) : static_cast<int>(uniform(2));
    r.hapOfRead.push_back(hap);
    t.name = r.names.back().c_str();
    t.pos = starts[i];
    t.end = starts[i] + spec.readLen;
    t.len = static_cast<int32_t>(spec.readLen);
    t.iEvt_s = static_cast<size_t>(std::lower_bound(positions.begin(), positions.end(), t.pos) - positions.begin());
    t.iEvt_e = static_cast<size_t>(std::lower_bound(positions.begin(), positions.end(), t.end) - positions.begin());
    for (size_t k = t.iEvt_s; k < t.iEvt_e; ++k) {
      const PHASER::SNPEvent& ev = r.events[k];
      const int allele = hap == 0 ? r.hap0[k] : r.hap1[k];
      char base = allele ? ev.alts[0] : ev.ref;
      if (chance(spec.errorRate)) base = letters[(std::string(letters).find(base) + 1 + uniform(3)) % 4];
      const uint8_t qual = chance(spec.lowQualRate) ? 5 : 30;
      t.basequals.emplace_back(static_cast<uint8_t>(base), qual);
    }
  }
  return r;
}

// Gives every thread an alignment: one match over [pos, end), no bases (the
// threads already hold what the reads show at the events). Depth counting
// walks these.
inline void attachReads(Region& r) {
  r.reads.clear();
  r.reads.reserve(r.threads.size());
  for (size_t i = 0; i < r.threads.size(); ++i) {
    PHASER::ReadEvtThread& t = r.threads[i];
    testrec::Spec s;
    s.name = r.names[i];
    s.tid = 0;
    s.pos = static_cast<int>(t.pos);
    s.cigar = std::to_string(t.end - t.pos) + "M";
    s.l_qseq = 0;
    const testrec::RecordPtr rec = testrec::make(s);
    r.reads.push_back(std::make_unique<BAMRead>(rec.get(), nullptr, 0));
    t.read = r.reads.back().get();
  }
}

// The read depth of every position the region's reads cover, as the
// engine's tracker holds it.
inline PHASER::ReadVariantTracker depthTracker(const Region& r) {
  PHASER::ReadVariantTracker tracker;
  Locus lo = UINT32_MAX, hi = 0;
  for (const auto& t : r.threads) {
    lo = std::min(lo, t.pos);
    hi = std::max(hi, t.end);
  }
  if (lo >= hi) return tracker;
  tracker.start = lo;
  std::vector<int32_t> steps(hi - lo + 1, 0);
  for (const auto& t : r.threads) {
    ++steps[t.pos - lo];
    --steps[t.end - lo];
  }
  int32_t d = 0;
  for (Locus p = lo; p < hi; ++p) tracker.depth.push_back(d += steps[p - lo]);
  return tracker;
}

// The command line of the tools that time the phaser's region stages:
//   TOOL EVENTS [REGIONS] [DEPTH] [READ_LEN] [SEED]
// and the regions they run on: one SNP per kilobase, as in a human genome,
// one in twenty where the haplotypes agree (a pileup candidate that is no
// heterozygous site: the paths meet there and part again); long reads with
// one error in a hundred bases. A usage or number error ends the tool.
struct BenchArgs {
  RegionSpec spec;
  long regions = 5;
  long seed = 123;
};

inline BenchArgs benchArgs(const char* tool, int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s EVENTS [REGIONS] [DEPTH] [READ_LEN] [SEED]\n", tool);
    std::exit(2);
  }
  BenchArgs a;
  a.spec.events = static_cast<size_t>(toolargs::positiveArg(tool, argc, argv, 1, 200));
  a.regions = toolargs::positiveArg(tool, argc, argv, 2, 5);
  a.spec.depth = static_cast<double>(toolargs::positiveArg(tool, argc, argv, 3, 30));
  a.spec.readLen = static_cast<uint32_t>(toolargs::positiveArg(tool, argc, argv, 4, 15000));
  a.seed = toolargs::positiveArg(tool, argc, argv, 5, 123);
  a.spec.meanGap = 1000;
  a.spec.homShare = 0.05;
  a.spec.errorRate = 0.01;
  a.spec.lowQualRate = 0.01;
  return a;
}

}  // namespace phaser_gen
