// Both local assemblers, with haplotype CIGARs, on the 30x regions of the
// assembly graph benchmark, beside spoa building a partial-order graph and
// consensus from the same reads in the same run.
//   local_assembler_bench REGIONS-FILE
// Prints the median and 95th percentile time per region of each and each
// assembler's median over spoa's (target: at most 1).
#include <cstdio>
#include <string>
#include <vector>

#include "assembly/local/hc_local_assembler.h"
#include "assembly/local/multi_kmer_assembler.h"
#include "assembly_bench_regions.h"

namespace {

using bench_regions::Region;

const std::vector<int> kSizes = {10, 25};

struct RegionInput {
  Haplotype ref;
  GRAPH::ReadSequenceList list;
  explicit RegionInput(const Region& r) {
    static const char* sample = "sample1";
    ref.bases = r.ref.c_str();
    ref.len = r.ref.size();
    ref.isRef = true;
    ref.genomeLoc = {0, static_cast<int32_t>(r.ref.size()), "chr1"};
    ref.cigar.push_back(static_cast<uint32_t>(r.ref.size()) << 4);
    list.minLength = 10;
    list.minBaseQuality = 10 + 33;  // qualities are the file's text
    list.push("ref", sample, r.ref.c_str(), 0, int(r.ref.size()), 1, true);
    for (size_t i = 0; i < r.bases.size(); i++)
      list.addBases("read", sample, r.bases[i].c_str(), r.quals[i].c_str(), int(r.bases[i].size()));
  }
};

size_t readThreading(const Region& r) {
  RegionInput in(r);
  HCLocalAssembler a(&kSizes);
  AssemblyResultSet set;
  a.runLocalAssembly(in.list, in.ref, set);
  return set.haplotypes.size();
}

size_t multiKmer(const Region& r, bool iterative) {
  RegionInput in(r);
  MultiKmerAssembler a;
  a.minKmerSize = a.maxKmerSize = kSizes.front();
  MultiKmerAssembler::Param p;
  MultiKmerAssembler::Param::calibrate(kSizes.front(), 2, p, 0.25, 1e-9, 80);
  a.setParam(p, static_cast<int>(r.bases.size()));
  a.iterativeCigar = iterative;
  AssemblyResultSet set;
  a.runLocalAssembly(in.list, in.ref, set);
  return set.haplotypes.size();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Region> regions;
  if (!bench_regions::loadRegionsArg(argc, argv, regions)) return 1;
  struct Runner {
    const char* name;
    size_t (*run)(const Region&);
    std::vector<double> times;
  };
  std::vector<Runner> runners = {
      {"HCLocalAssembler k=10,25", readThreading, {}},
      {"MultiKmerAssembler batch", [](const Region& r) { return multiKmer(r, false); }, {}},
      {"MultiKmerAssembler iterative", [](const Region& r) { return multiKmer(r, true); }, {}},
      {"spoa graph+consensus", bench_regions::spoaConsensus, {}},
  };
  size_t sink = 0, reads = 0;
  for (const Region& r : regions) {
    reads += r.bases.size();
    for (Runner& x : runners) x.times.push_back(bench_regions::seconds([&] { return x.run(r); }, sink));
  }
  printf("regions %zu, reads per region %.1f (checksum %zu)\n", regions.size(), double(reads) / double(regions.size()),
         sink);
  const double spoa = bench_regions::median(runners.back().times);
  for (const Runner& x : runners)
    printf("%-30s median %8.3f ms  p95 %8.3f ms  median/spoa %.3f\n", x.name, bench_regions::median(x.times) * 1e3,
           bench_regions::quantile(x.times, 0.95) * 1e3, bench_regions::median(x.times) / spoa);
  printf("target: each assembler's median/spoa <= 1\n");
  return 0;
}
