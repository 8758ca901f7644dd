// The engine's hand-over to region genotyping: the set-up the region
// genotyper reads, the contig and reference window of each region, and the
// call itself.
#include "algo/haplotyper/haplotyper_engine.h"
#include "algo/haplotyper/region_genotyper.h"
#include "algo/haplotyper_support/hap_bam_writer.h"

std::unique_ptr<RegionGenotyper> Haplotyper::Engine::makeRegionGenotyper() {
  RegionGenotyperSetup s;
  s.minBaseQual = param_.min_base_qual;
  s.minMapQual = param_.min_map_qual;
  s.phmmChunkSize = param_.phmm_chunk_size;
  s.regionReadExcludeFlags = static_cast<uint32_t>(param_.region_read_exclude_flags);
  s.clipFlags = static_cast<unsigned>(param_.clip_flags);
  s.outputAssembleMetric = param_.output_assemble_metric;
  s.maxAltAlleles = param_.max_alt_alleles;
  s.ploidy = param_.ploidy;
  s.phasing = param_.phasing;
  s.regionExtension = param_.region_extension;
  s.givenAlleles = given != nullptr;
  s.variantTypes = varTypes;
  // The hook may be set after the engine is built: looked up at each region.
  s.adjustClips = [this](std::vector<ReadClip>& clips, const qm::VarMap& vars, const char* ref, Locus refStart,
                         Locus refEnd) {
    if (genotypingClips) genotypingClips(clips, vars, ref, refStart, refEnd);
  };
  s.gvcf = gvcf_.get();
  s.pairhmm = pairhmm_;
  s.pool = ctx->pool;
  s.histograms = &histograms_;
  s.bamWriter = bamWriter_.get();
  const DebugLocations& dbg = haplotyper_debug();
  s.debugLocations = dbg.locations;
  s.debugLevel = dbg.level;
  for (size_t i = 0; i < hap_.sampleNames.size(); ++i)
    s.samples.push_back(GenotypingSample{hap_.sampleNames[i], hap_.sampleIds[i]});
  return std::make_unique<RegionGenotyper>(*this, std::move(s));
}

void Haplotyper::Engine::calcRegion(const Interval& region, const Interval& trimmed, const Interval& trimmedExtended,
                                    const std::vector<const Haplotype*>& haplotypes, std::vector<ReadClip>& clips,
                                    const std::list<Read*>& reads, VarMap& vars) {
  genotyper_->setReference(ctx->shard.contig, ctx->contig ? ctx->contig->end : windowEnd, windowBases.data(),
                           windowStart, windowEnd);
  genotyper_->calcRegion(region, trimmed, trimmedExtended, haplotypes, clips, reads, vars);
}

Haplotyper::Engine::~Engine() {
  // Jobs still on the pool (a shard that ended by an exception) use their
  // tasks: wait for them before the tasks go.
  pending_.clear(ctx->pool);
}
