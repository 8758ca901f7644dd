// TNhaplotyper's read likelihoods: which clips of a region are scored, and
// the read x haplotype matrix of the scored ones, cut into pool tasks of
// about phmm_chunk_size cells so that a deep region spreads over the
// threads while a small one stays on the engine's own.
#include <cmath>
#include <cstdio>

#include "algo/haplotyper/region_genotyper.h"
#include "algo/haplotyper/site_genotyper.h"
#include "algo/somatic/tnhaplotyper/tnhaplotyper.h"
#include "base/coop/run_chunked.h"
#include "base/invariant.h"
#include "sam/bam_record.h"

namespace {

constexpr int kPairHmmDebug = 0x8;
constexpr int kClipDebug = 0x10;

}  // namespace

void TNhaplotyper::Engine::selectReads(const std::vector<Allele>& alleles, const std::vector<ReadClip>& clips,
                                       std::vector<int32_t>& status, std::vector<double>& likelihoods) {
  const size_t nH = alleles.size();
  for (size_t i = 0; i < clips.size(); ++i) {
    const ReadClip& c = clips[i];
    const Read& r = *c.read;
    const bool shortClip = c.eoff - c.soff < param.min_clip_length;
    const bool normal = r.rg && r.rg->sampleIndex == normal_index;
    // The normal is scored whatever its mapping: its evidence against a
    // somatic call counts even where the aligner was unsure.
    const bool excluded =
        normal ? shortClip
               : shortClip || r.mapq < param.min_map_qual || (r.defects & READ_DEFECT_BADMATE) != 0;
    if (excluded) {
      if (nH > 0) likelihoods[i * nH] = excluded_read_mark();
    } else {
      status[i] |= CLIP_PASS_BASE_FILTER;
    }
  }
}

void score_selected_clips(thread_coop* pool, const PairHMM* pairHMM, int chunkSize, const Interval& span,
                          const std::vector<Allele>& alleles, const std::vector<ReadClip>& clips, int debug,
                          const std::vector<int32_t>& status, std::vector<double>& likelihoods,
                          const std::function<void(size_t)>& printClip,
                          const std::function<void(unsigned, unsigned, int)>& scoreChunk) {
  const size_t nR = clips.size(), nH = alleles.size();
  if (debug & kClipDebug) std::fprintf(stderr, "reads after filtering:\n");
  for (size_t r = 0; r < nR; ++r) {
    if (nH > 0 && std::isnan(likelihoods[r * nH])) {
      QM_REQUIRE(!(status[r] & 1));
      continue;
    }
    if (debug & kClipDebug) printClip(r);
  }
  int phmmDebug = 0;
  if (debug & kPairHmmDebug) {
    std::fprintf(stderr, "+%s:%u-%u R%zuxH%zu\n", span.contig, span.start, span.end, nR, nH);
    phmmDebug = -1;
  }
  if (nR == 0 || nH == 0) return;
  const unsigned jobReads = likelihood_job_reads(chunkSize, nR, nH, pool != nullptr);
  run_chunked(
      pool, nR, jobReads,
      [&](unsigned b, unsigned e) {
        if (scoreChunk)
          scoreChunk(b, e, phmmDebug);
        else
          computePairHMMChunk(pairHMM, clips, alleles, likelihoods.data(), b, e, phmmDebug);
      },
      [&](size_t jobs) {
        if (debug & kPairHmmDebug)
          std::fprintf(stderr, "CHUNK %s:%u-%u R%zuxH%zu split into %zu chunks\n", span.contig, span.start,
                       span.end, nR, nH, jobs);
      });
}

void TNhaplotyper::Engine::pairhmm(const Interval& trimmed, const std::vector<Allele>& alleles,
                                   const std::vector<ReadClip>& clips, int debug, std::vector<int32_t>& status,
                                   std::vector<double>& likelihoods) {
  status.assign(clips.size(), 0);
  likelihoods.assign(clips.size() * alleles.size(), 0.0);
  selectReads(alleles, clips, status, likelihoods);
  score_selected_clips(ctx->pool, pair_hmm, param.phmm_chunk_size, trimmed, alleles, clips, debug, status,
                       likelihoods, [&](size_t r) { printClip(stderr, clips, r); });
}
