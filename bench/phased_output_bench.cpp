// Rewriting a VCF through the phaser's writers, the pass that
// bench/phased_output_vs_bcftools.sh sets beside `bcftools view -Oz` of the
// same file: the records of the first half of contig chr1 written unphased
// as a stretch, those of the second half as one phase block whose variants
// are every record there (GT rewritten, PS appended). QM_BENCH_VCF names
// the bgzipped, indexed input; QM_BENCH_OUT the output (.vcf.gz).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "algo/phasing/phased_output.h"
#include "vcf/vcf_header.h"
#include "vcf/vcf_writer.h"

namespace {

// Every record of [from, to) as a heterozygous block variant.
PhaseBlock blockOver(const char* path, const char* chr, Locus from, Locus to) {
  VCFCache cache(path, GenomeIndex::Param{});
  cache.setContig(chr);
  cache.advance(from, to);
  std::vector<const VCFCache::Event*> records;
  cache.fetch(from, to, records);
  PhaseBlock pb;
  pb.chr = chr;
  pb.haps.resize(2);
  for (const VCFCache::Event* r : records) {
    if (r->start < from) continue;
    PHASER::SNPEvent v;
    if (!PHASER::assignSNPEvent(v, *r)) continue;
    if (!pb.variants.empty() && pb.variants.back().pos == v.pos) continue;
    pb.variants.push_back(v);
    pb.variant_tags.push_back(0);
    pb.haps[0].push_back(pb.variants.size() % 2 ? 0 : 1);
    pb.haps[1].push_back(pb.variants.size() % 2 ? 1 : 0);
  }
  if (pb.variants.empty()) return pb;
  pb.s = static_cast<uint32_t>(pb.variants.front().pos);
  pb.e = static_cast<uint32_t>(pb.variants.back().pos) + 1;
  pb.rs = pb.ext_s = from;
  pb.re = pb.ext_e = to;
  return pb;
}

void BM_RewriteHalfUnphasedHalfPhased(benchmark::State& state) {
  const char* in = getenv("QM_BENCH_VCF");
  const char* out = getenv("QM_BENCH_OUT");
  if (!in || !out) {
    state.SkipWithError("set QM_BENCH_VCF (bgzipped, indexed) and QM_BENCH_OUT");
    return;
  }
  static const char kChr[] = "chr1";
  VCFCache probe(in, GenomeIndex::Param{});
  VCFHeader header;
  probe.readHeader(header);
  const auto groups = header.getContigMap();
  Locus length = 0;
  for (const Contig& c : groups.begin()->second)
    if (std::string(c.name) == kChr) length = c.end;
  const Locus mid = length / 2;
  PhaseBlock templateBlock = blockOver(in, kChr, mid, length);
  for (auto _ : state) {
    state.PauseTiming();
    PhaseBlock pb = templateBlock;
    state.ResumeTiming();
    VCFCache cache(in, GenomeIndex::Param{});
    VCFWriter writer("bench", GenomeIndex::Param{"vcf"});
    writer.open(out);
    writer.setContigs(groups.begin()->second);
    writer.writeHeader(header);
    PhasedOutput output("bench");
    output.vcfWriter = &writer;
    output.unphasedRegions = {{kChr, 0, length}};
    output.setOutputContig(kChr);
    output.writeOutPhaseBlock(&writer, nullptr, &cache, pb);
    writer.close();
  }
}
BENCHMARK(BM_RewriteHalfUnphasedHalfPhased)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
