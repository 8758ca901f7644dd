// The calculation of one trimmed region: candidate alleles, clips,
// likelihoods, realignment, area information and haplotype-BAM records.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "algo/haplotyper/hap_bam_output.h"
#include "algo/haplotyper/read_realign.h"
#include "algo/haplotyper/region_genotyper.h"
#include "algo/haplotyper/site_genotyper.h"
#include "algo/haplotyper_support/hap_bam_writer.h"
#include "algo/somatic/kelsomir/tnhaplotyper_novo.h"
#include "algo/somatic/region_support.h"
#include "algo/somatic/tnhaplotyper/tnhaplotyper.h"
#include "assembly/cigar_utils.h"
#include "assembly/haplotype.h"
#include "base/timer.h"
#include "reads/read_clip.h"
#include "reads/realigned_read.h"

namespace {

// The debug level is a bit mask whose bits are tested one by one: this bit prints output
// haplotypes and well-modeled reads after realignment, the next prints the clips before the
// pair-HMM. A level of 0x30 gives both listings.
constexpr int kClipDebug = 0x10;
constexpr int kClipListing = 0x20;
// How far before a region the haplotype BAM may already be written out.
constexpr int kFlushReach = 100;
// Quality caps inside the overlap of two mates: agreeing bases, disagreeing
// bases (no cap), gap qualities.
constexpr uint8_t kOverlapAgree = 20, kOverlapDisagree = 255, kOverlapGap = 20;


}  // namespace

// A read without a read group is not tumor. Code that splits clips by this test alone, such as
// calc_area_info, therefore puts such a read on the normal side.
bool TNhaplotyperNovoBase::Engine::isTumor(const ReadClip& c) const {
  return c.read->rg && c.read->rg->sampleIndex == tumor_index;
}

void TNhaplotyperNovoBase::Engine::printReadClip(FILE* f, const std::vector<ReadClip>& clips, size_t i) const {
  print_read_clip(f, clips, i, normal_index);
}

void TNhaplotyperNovoBase::Engine::printReadLine(const std::vector<ReadClip>& clips, size_t i,
                                                 bool withSample) const {
  const ReadClip& c = clips[i];
  // The printed position is one-based, so a clip with sloc 99 shows as 100; the length is the
  // clipped span eoff - soff, not that of the whole read.
  std::fprintf(stderr, "R%d %s\t%u\t%d\t%s", static_cast<int>(i), c.read->name, c.sloc + 1, c.eoff - c.soff,
               read_cigar_string(*c.read).c_str());
  if (withSample) std::fprintf(stderr, "\t%c", c.read->rg && c.read->rg->sampleIndex == normal_index ? 'N' : 'T');
  std::fputc('\n', stderr);
}

void TNhaplotyperNovoBase::Engine::buildVariantsFromHaplotypes(const Haplotype& refHap,
                                                               const std::vector<const Haplotype*>& haps,
                                                               VarMap& vars, std::vector<Allele>& alleles,
                                                               bool givenMode) {
  // Soft clips are entries like indels here, flagged and joined with another
  // event of the haplotype at the same start.
  build_variants(haps, givenMode, vars, alleles, kVarSnp | kVarIndel, &refHap, true);
}

// Fills clips and mates by one of two routes. Later steps address everything per clip by its index
// here (status, likelihood rows, the copy made in calcRegion), so the order must not change after
// this method returns.
void TNhaplotyperNovoBase::Engine::clipRegion(const Interval& padded, const std::list<Read*>& reads,
                                              std::vector<ReadClip>& clips, std::vector<int>& mates) const {
  {
    static TimerStat* timer = get_timer("clip_region");
    TimerScope scope(timer);
    if (param.clip_by_minbq) {
      make_read_clips(padded.start, padded.end, static_cast<uint8_t>(param.min_base_qual), reads, clips,
                      static_cast<unsigned>(param.trim_flags & 3));
      // Sorting moves clips around, so it has to come before any step that relates one clip to
      // another.
      std::sort(clips.begin(), clips.end(), read_clip_less);
      pair_clips_by_name(clips, mates);
    } else {
      clip_reads_with_mates(padded.start, padded.end, reads, clips, mates);
    }
  }
  // With keep_overlap both mates stay as evidence at a site, because callSite then skips its
  // overlap removal. The caps applied here limit what such a pair can contribute twice.
  if (param.keep_overlap) pair_clip_mates(clips, kOverlapAgree, kOverlapDisagree, kOverlapGap);
}

void TNhaplotyperNovoBase::Engine::markWellModeled(const std::vector<ReadClip>& clips,
                                                   const std::vector<double>& likelihoods, size_t nAlleles,
                                                   std::vector<int>& clipstatus) const {
  // The shared helper sets its own class's bit in clipstatus, while this class tests
  // CLIP_WELL_MODELED. If the two enums drifted apart, well-modeled reads would silently go
  // unrecognized, hence the compile-time check.
  static_assert(int(CLIP_WELL_MODELED) == int(TNhaplotyper::CLIP_FITS_HAPLOTYPE));
  TNhaplotyper::Engine::markFittingClips(clips, likelihoods, nAlleles, param.max_error_per_read, clipstatus);
}

// Summarizes how the reads of the chosen samples spread over the haplotypes. On a false return
// info has not been touched, and callers store the result in its valid field.
bool TNhaplotyperNovoBase::Engine::calc_area_info(const std::vector<Allele>& alleles,
                                                  const std::vector<int32_t>& order,
                                                  const std::vector<double>& likelihoods,
                                                  const std::vector<ReadClip>& clips,
                                                  const std::vector<int>& clipstatus, AreaInfo& info, bool useTumor,
                                                  bool useNormal, bool debug) const {
  RegionReadSupport support;
  const auto counted = [&](size_t r) { return isTumor(clips[r]) ? useTumor : useNormal; };
  if (!region_read_support(alleles.size(), order, likelihoods, clips.size(), clipstatus, CLIP_WELL_MODELED, counted,
                           support))
    return false;
  info.tot_read_cnt = support.total;
  info.poor_read_cnt = support.poor;
  info.hap_cnt = support.haplotypes;
  info.entropy = support.entropy;
  info.diploid_read_cnt = support.diploid;
  if (debug) {
    std::fprintf(stderr, "In calcEntropy, totReadCnt = %d, badReadCnt = %d, readCnt for alleles are : ",
                 support.total, support.poor);
    std::vector<int32_t> counts = support.counts;
    if (counts.size() >= 3) std::sort(counts.begin(), counts.end());
    for (int32_t c : counts) std::fprintf(stderr, "%d ", c);
    // The constant is ln 2, the entropy of two haplotypes that share the reads evenly: -2 * 0.5 *
    // ln 0.5 = 0.693. It is printed as a yardstick for the measured entropy.
    std::fprintf(stderr, ", Entropy = %f , Base entropy for diploidy is %f\n", support.entropy, 0.6931471805599453);
  }
  return true;
}

// Runs one region from haplotypes to written records. Reads are clipped to padded, variants are
// called only at positions in span, and region goes to the haplotype BAM. The haplotype and allele
// lists run in parallel, and all per-clip vectors share one clip order.
void TNhaplotyperNovoBase::Engine::calcRegion(const Interval& region, const Interval& span, const Interval& padded,
                                              const Haplotype& refHap, const std::vector<const Haplotype*>& haps,
                                              const std::list<Read*>& reads, VarMap& vars) {
  // The dbSNP, COSMIC and panel caches are moved to the padded window first, because callVariants
  // looks up its sites in them.
  if (dbsnp_cache) dbsnp_cache->advance(padded.start, padded.end);
  for (auto& c : cosmic_caches) c->advance(padded.start, padded.end);
  for (auto& c : pon_caches) c->advance(padded.start, padded.end);

  std::vector<Allele> alleles;
  buildVariantsFromHaplotypes(refHap, haps, vars, alleles, given != nullptr);
  std::vector<ReadClip> clips;
  std::vector<int> mates;
  clipRegion(padded, reads, clips, mates);
  const int debugBits = debugLevel(span);
  if (debugBits & kClipListing)
    for (size_t i = 0; i < clips.size(); ++i) printReadClip(stderr, clips, i);

  std::vector<int> clipstatus;
  std::vector<double> likelihoods;
  // The likelihoods form a flat table with one row per clip and one column per haplotype allele:
  // clip r and allele k are at r * alleles.size() + k.
  pairhmm(span, padded, alleles, clips, debugBits, clipstatus, likelihoods);

  // Realignment replaces the reads of a copy, so the originals stay as they
  // came; the copy's mates point into the copy.
  std::vector<ReadClip> copy = clips;
  // A mate pointer is rebased by its index: one that points to clips[7] becomes a pointer to
  // copy[7]. Without this, a realigned clip would still see its mate's original read.
  for (size_t i = 0; i < clips.size(); ++i)
    if (clips[i].mate) copy[i].mate = copy.data() + (clips[i].mate - clips.data());
  // Being declared after copy and clips, this object is destroyed before them, so its destructor
  // can still use both, also when the scope is left by an exception.
  RealignedCopyRelease release{copy, clips};
  std::vector<const Haplotype*> outHaps;
  {
    static TimerStat* timer = get_timer("realign");
    TimerScope scope(timer);
    realign(refHap, haps, alleles, likelihoods, debugBits & 0xFF, outHaps, copy);
  }
  // If realign did not hand back one haplotype for each input, the BAM and the debug listing fall
  // back to the input haplotypes.
  if (outHaps.size() != haps.size()) outHaps = haps;

  const size_t nA = alleles.size();
  // This must precede the area values, the BAM records and the calls, since all of them test the
  // bit it sets.
  markWellModeled(copy, likelihoods, nA, clipstatus);

  // Highest score first; equal scores keep haplotype order so that the area
  // values and records do not depend on the sort.
  std::vector<int32_t> order(nA);
  // The order is a list of indexes, so alleles and likelihood columns stay where they are. The
  // comparison reads haps[a] for allele a and needs a haplotype for each allele.
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&haps](int32_t a, int32_t b) { return haps[a]->score > haps[b]->score; });

  AreaInfo all, tumorArea, normalArea;
  if (pieces.area_info_file)
    all.valid = calc_area_info(alleles, order, likelihoods, copy, clipstatus, all, true, true, false);
  // The per-sample areas are computed only when callAllele will write HENTROPY from them; tumor
  // and normal reads are counted separately.
  if (param.ann_entropy) {
    tumorArea.valid = calc_area_info(alleles, order, likelihoods, copy, clipstatus, tumorArea, true, false, false);
    normalArea.valid = calc_area_info(alleles, order, likelihoods, copy, clipstatus, normalArea, false, true, false);
  }

  // The BAM records, like the area values above, read likelihoods and clipstatus before
  // callVariants, which receives both by mutable reference.
  if (bam_writer)
    write_haplotype_bam(*bam_writer, region, kFlushReach, outHaps, refHap, copy, likelihoods, false,
                        [&clipstatus](size_t r) { return (clipstatus[r] & CLIP_WELL_MODELED) != 0; });

  if (debugBits & kClipDebug) {
    for (const Haplotype* h : outHaps) {
      std::fprintf(stderr, "%s\t%d\t%lu\t%s\t", h->isRef ? "REF" : "HAP", h->genomeLoc.start + 1,
                   static_cast<unsigned long>(h->len), CigarUtils::toString(h->cigar).c_str());
      std::fwrite(h->bases, 1, h->len, stderr);
      std::fputc('\n', stderr);
    }
    for (const bool tumor : {true, false})
      for (size_t r = 0; r < copy.size(); ++r) {
        if (!(clipstatus[r] & CLIP_WELL_MODELED) || isTumor(copy[r]) != tumor) continue;
        printReadLine(copy, r, true);
        for (size_t k = 0; k < nA; ++k) std::fprintf(stderr, "\t%f", likelihoods[r * nA + k]);
        std::fputc('\n', stderr);
      }
  }

  int32_t phaseSpan = 0;
  {
    static TimerStat* timer = get_timer("call_region");
    TimerScope scope(timer);
    // The calls use the realigned copy, while the read list still holds the reads as they came in.
    callVariants(span, refHap, reads, copy, alleles, tumorArea, normalArea, debugBits, mates, likelihoods, vars,
                 clipstatus, phaseSpan);
  }
  // The line waits until here because the phase span is known only after calling. The half-open
  // span is printed as a one-based closed one: start 99 and end 200 show as 100 and 200. With 200
  // reads, 150 diploid and 10 poor, the fractions are 0.75 and 0.05.
  if (pieces.area_info_file && all.valid) {
    all.phase_span = phaseSpan;
    const double tot = all.tot_read_cnt;
    // Write errors show when the piece is closed.
    std::fprintf(pieces.area_info_file, "%s\t%d\t%d\t%d\t%d\t%d\t%f\t%f\t%f\t%d\t%d\n", span.contig,
                 static_cast<int>(span.start + 1), static_cast<int>(span.end), all.tot_read_cnt,
                 all.diploid_read_cnt, all.poor_read_cnt, all.diploid_read_cnt / tot, all.poor_read_cnt / tot,
                 all.entropy, all.hap_cnt, all.phase_span);
  }
}

// Lets reads into the evidence by setting CLIP_PASS_BASE_FILTER. Normal reads need only enough
// clipped length; the others also need the minimum mapping quality and no bad mate, so the normal
// keeps weaker reads that may speak against a somatic call.
void TNhaplotyperNovoBase::Engine::selectReads(const std::vector<Allele>& alleles, const std::vector<ReadClip>& clips,
                                               std::vector<int>& clipstatus, std::vector<double>& likelihoods) {
  const size_t nA = alleles.size();
  for (size_t i = 0; i < clips.size(); ++i) {
    const ReadClip& c = clips[i];
    const Read& r = *c.read;
    const bool longEnough = c.eoff - c.soff >= param.min_clip_len;
    const bool normal = r.rg && r.rg->sampleIndex == normal_index;
    const bool usable = normal ? longEnough
                               : longEnough && r.mapq >= param.min_map_qual && !(r.defects & READ_DEFECT_BADMATE);
    if (usable)
      clipstatus[i] |= CLIP_PASS_BASE_FILTER;
    else if (nA > 0)
      likelihoods[i * nA] = excluded_read_mark();
  }
}

void TNhaplotyperNovo::Engine::selectReads(const std::vector<Allele>& alleles, const std::vector<ReadClip>& clips,
                                           std::vector<int>& clipstatus, std::vector<double>& likelihoods) {
  // Modes outside 1 to 4 keep the base class's selection with its separate tests for tumor and
  // normal.
  if (novo_param.syn_mode < 1 || novo_param.syn_mode > 4) {
    TNhaplotyperNovoBase::Engine::selectReads(alleles, clips, clipstatus, likelihoods);
    return;
  }
  // The rule modes judge mapping quality later, per category of evidence.
  const size_t nA = alleles.size();
  for (size_t i = 0; i < clips.size(); ++i) {
    // One length limit holds for both samples: 30 clipped bases pass, 29 do not. Reads of low
    // mapping quality must get through here, or callSite could not build its low-mapping-quality
    // category.
    if (clips[i].eoff - clips[i].soff >= 30)
      clipstatus[i] |= CLIP_PASS_BASE_FILTER;
    else if (nA > 0)
      likelihoods[i * nA] = excluded_read_mark();
  }
}
