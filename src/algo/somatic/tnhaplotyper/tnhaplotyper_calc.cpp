// TNhaplotyper's region calculation: a trimmed region's haplotypes become
// alleles and candidate variants, its reads are clipped to the window with
// their mates, scored, realigned to their most likely haplotype and tested
// for fit; the region's read support goes to the area table and its
// haplotypes and realigned reads to the haplotype BAM, and the region is
// handed on to genotyping.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "algo/haplotyper/hap_bam_output.h"
#include "algo/haplotyper/read_realign.h"
#include "algo/haplotyper/region_genotyper.h"
#include "algo/haplotyper/site_genotyper.h"
#include "algo/haplotyper_support/hap_bam_writer.h"
#include "algo/somatic/region_support.h"
#include "algo/somatic/tnhaplotyper/tnhaplotyper.h"
#include "assembly/cigar_utils.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/invariant.h"
#include "base/timer.h"
#include "reads/realigned_read.h"

namespace {

// These are bits of the level debugLevel returns. calcRegion tests 0x20 before any scoring, to
// list the clips, and 0x10 after realignment, to dump haplotypes and reads, so a level of 0x30
// gives both.
constexpr int kClipDebug = 0x10;
constexpr int kClipListing = 0x20;
constexpr int kRegionExtension = 100;

// Likelihoods form a row-major table with nH values per read, and only the first cell of a row is
// tested. The nH check comes first because without haplotypes there is no row to index.
bool scored(const std::vector<double>& likelihoods, size_t r, size_t nH) {
  return nH > 0 && !std::isnan(likelihoods[r * nH]);
}

}  // namespace

void TNhaplotyper::Engine::printClip(FILE* f, const std::vector<ReadClip>& clips, size_t i) const {
  print_read_clip(f, clips, i, normal_index);
}

// calcRegion relies on alleles having one entry per haplotype in the same order: it takes
// alleles.size() as the row width and uses the same indices in haplotypes.
void TNhaplotyper::Engine::buildVariants(const Haplotype& reference, const std::vector<const Haplotype*>& haplotypes,
                                         VarMap& vars, std::vector<Allele>& alleles) {
  build_variants(haplotypes, false, vars, alleles, kVarSnp | kVarIndel, &reference, true);
}

void TNhaplotyper::Engine::realign(const Haplotype& reference, const std::vector<const Haplotype*>& haplotypes,
                                   const std::vector<double>& likelihoods, int debug, std::vector<ReadClip>& copy) {
  realignSomaticClips(haplotypes, likelihoods, reference, copy, debug);
}

// Only sets the fit bit and never clears it, so a second call over unchanged rows leaves the same
// result. calcRegion uses this on the screened path, where the tumour's rows pass through twice.
void TNhaplotyper::Engine::markFittingClips(const std::vector<ReadClip>& clips, const std::vector<double>& likelihoods,
                                            size_t nH, double maxErrorPerRead, std::vector<int32_t>& status) {
  for (size_t r = 0; r < clips.size(); ++r) {
    if (!scored(likelihoods, r, nH)) continue;
    const int len = clips[r].eoff - clips[r].soff;
    // Allows about one error per 50 clipped bases, rounded up and capped, at a cost of 4 each. A
    // clip of 120 bases gives ceil(2.4) = 3, so one haplotype must reach -12; with a cap of 2 it
    // must reach -8.
    const double threshold = -4 * std::min(std::ceil(0.02 * len), maxErrorPerRead);
    const double* row = likelihoods.data() + r * nH;
    if (std::any_of(row, row + nH, [threshold](double v) { return v >= threshold; }))
      status[r] |= CLIP_FITS_HAPLOTYPE;
  }
}

// On a false return info keeps its previous values, which is why the caller stores the result in
// info.valid. phaseSpan is not set here, since it is known only after genotyping.
bool TNhaplotyper::Engine::calc_area_info(const std::vector<Allele>& alleles, const std::vector<int32_t>& order,
                                          const std::vector<double>& likelihoods, const std::vector<ReadClip>& clips,
                                          const std::vector<int32_t>& status, AreaInfo& info, bool tumor,
                                          bool normal) const {
  RegionReadSupport support;
  // A read without a read group, or from a sample other than the tumour, is governed by the normal
  // flag.
  const auto counted = [&](size_t r) {
    const Read& read = *clips[r].read;
    return (read.rg && read.rg->sampleIndex == tumor_index) ? tumor : normal;
  };
  if (!region_read_support(alleles.size(), order, likelihoods, clips.size(), status, CLIP_FITS_HAPLOTYPE, counted,
                           support))
    return false;
  info.totReadCnt = support.total;
  info.badReadCnt = support.poor;
  info.hapCnt = support.haplotypes;
  info.entropy = support.entropy;
  info.diploidReadCnt = support.diploid;
  return true;
}

// Runs before the rest of calcRegion because callPosition later looks positions up in these same
// caches. dbsnp may be null and is tested; the other two lists may simply be empty.
void TNhaplotyper::Engine::advanceResources(const Interval& window) {
  if (dbsnp) dbsnp->advance(window.start, window.end);
  for (auto& c : cosmic_caches) c->advance(window.start, window.end);
  for (auto& c : pon_caches) c->advance(window.start, window.end);
}

// Decides whether the normal's reads may stay unscored until the tumour has shown a passing LOD.
// Answering false costs only time, as the caller then scores all reads together.
bool TNhaplotyper::Engine::screensByTumour(const Interval& trimmed, const std::vector<ReadClip>& clips,
                                           const std::vector<int>& mates, const VarMap& vars, int level) const {
  // Only a region with candidate positions has calls to screen.
  const auto first = vars.lower_bound(trimmed.start);
  // The range is half-open, the same one callVariants walks, so an event exactly at trimmed.end
  // does not count.
  if (first == vars.end() || first->first >= trimmed.end) return false;
  // Everything else the calls read must be the same whether or not the
  // normal was scored: no debug lines, no per-region outputs, no
  // contamination downsampling, a tumour LOD threshold that a tumour
  // without reads misses, and no pair across the samples.
  if (level != 0 || normal_index < 0 || writesRegionOutputs(trimmed)) return false;
  if (param.tumor_contamination_frac > 0 || param.normal_contamination_frac > 0) return false;
  // With no tumour reads the sums in callPosition stay 0 and so does the tumour LOD; a threshold
  // of 0 would let 0 >= 0 pass. The negated form also turns down a NaN threshold.
  if (!(param.min_init_tumor_lod > 0)) return false;
  // An index of -1, or a missing entry in mates, means no partner. Overlap removal compares mates,
  // so in a pair across samples the unscored normal read could change whether its tumour mate
  // counts.
  for (size_t r = 0; r < clips.size(); ++r) {
    const int m = r < mates.size() ? mates[r] : -1;
    if (m >= 0 && static_cast<size_t>(m) < clips.size() && isTumor(clips[r]) != isTumor(clips[m])) return false;
  }
  return true;
}

// Runs the real calling path with tumour_screen set: callPosition then notes whether a tumour LOD
// reaches the initial threshold and returns before adding a record, so nothing is written. The
// clips and likelihoods are passed without copying because callVariants only reads them.
bool TNhaplotyper::Engine::tumourMayPass(const Interval& trimmed, const Haplotype& reference,
                                         const std::list<Read*>& reads, std::vector<ReadClip>& copy,
                                         const std::vector<Allele>& alleles, const std::vector<int>& mates,
                                         std::vector<double>& likelihoods, const VarMap& vars,
                                         const std::vector<int32_t>& status) {
  // Genotyping extends the events' alleles in place and moves the statuses
  // on: the screen works on copies.
  VarMap screenVars(vars);
  std::vector<int32_t> screenStatus(status);
  AreaInfo unused;
  int32_t phaseCount = 0;
  // callPosition only ever raises tumour_screen_passed, so it must be cleared here or a pass from
  // an earlier region would carry over.
  tumour_screen = true;
  tumour_screen_passed = false;
  TNhaplotyper::Engine::callVariants(trimmed, reference, reads, copy, alleles, unused, unused, 0, mates, likelihoods,
                                     screenVars, screenStatus, phaseCount);
  tumour_screen = false;
  return tumour_screen_passed;
}

void TNhaplotyper::Engine::calcRegion(const Interval& region, const Interval& trimmed, const Interval& window,
                                      const Haplotype& reference, const std::vector<const Haplotype*>& haplotypes,
                                      const std::list<Read*>& reads, VarMap& vars) {
  advanceResources(window);

  std::vector<Allele> alleles;
  buildVariants(reference, haplotypes, vars, alleles);
  std::vector<ReadClip> clips;
  std::vector<int> mates;
  {
    static TimerStat* timer = get_timer("clip_region");
    TimerScope scope(timer);
    if (!param.clip_by_minbq) {
      clip_reads_with_mates(window.start, window.end, reads, clips, mates);
    } else {
      // The mates are indices into clips, so the sort has to come before the pairing; sorting
      // afterwards would leave each index pointing at some other clip.
      make_read_clips(window.start, window.end, static_cast<uint8_t>(param.min_base_qual), reads, clips, 2);
      std::sort(clips.begin(), clips.end(), read_clip_less);
      pair_clips_by_name(clips, mates);
    }
  }
  const int level = debugLevel(trimmed);
  if (level & kClipListing)
    for (size_t i = 0; i < clips.size(); ++i) printClip(stderr, clips, i);

  std::vector<int32_t> status;
  std::vector<double> likelihoods;
  const size_t nH = alleles.size();
  // The realigned copy owns the reads it made; they go whatever happens.
  std::vector<ReadClip> copy = clips;
  // Declared after copy and clips and therefore destroyed before them, on the early return and on
  // an exception as well as at the end.
  RealignedCopyRelease release{copy, clips};
  // Timed under "realign" by the realignment itself.
  auto realignScored = [&](const std::vector<double>& rows) { realign(reference, haplotypes, rows, level, copy); };
  if (screensByTumour(trimmed, clips, mates, vars, level)) {
    // The tumour's reads alone decide whether a tumour LOD can pass; the
    // normal's are scored only where one does. A read's likelihoods,
    // realignment and fit depend on nothing but the read.
    status.assign(clips.size(), 0);
    likelihoods.assign(clips.size() * nH, 0.0);
    selectReads(alleles, clips, status, likelihoods);
    // The selection is made once for all reads and then split into two tables, each with the other
    // sample's reads excluded. Overwriting a row's first cell is enough: with nH = 3, read 2 is
    // marked at index 6.
    std::vector<int32_t> normalStatus(status);
    std::vector<double> normalRows(likelihoods);
    for (size_t r = 0; r < clips.size() && nH > 0; ++r) {
      if (isTumor(clips[r])) {
        normalRows[r * nH] = excluded_read_mark();
        normalStatus[r] = 0;
      } else {
        likelihoods[r * nH] = excluded_read_mark();
        status[r] = 0;
      }
    }
    score_selected_clips(ctx->pool, pair_hmm, param.phmm_chunk_size, trimmed, alleles, clips, level, status,
                         likelihoods, {});
    realignScored(likelihoods);
    // The fit bits must be set before the screen, because computeAlleleLikelihoods fills rows only
    // for clips that have them.
    markFittingClips(clips, likelihoods, nH, param.max_error_per_read, status);
    // Returning here skips the area table, the BAM and the dump, which is why screensByTumour
    // refuses regions with outputs or a debug level.
    if (!tumourMayPass(trimmed, reference, reads, copy, alleles, mates, likelihoods, vars, status)) return;
    score_selected_clips(ctx->pool, pair_hmm, param.phmm_chunk_size, trimmed, alleles, clips, level,
                         normalStatus, normalRows, {});
    realignScored(normalRows);
    // Puts the normal's rows and statuses in place of the excluded ones, so that everything below
    // sees one complete table, as if all reads had been scored together.
    for (size_t r = 0; r < clips.size(); ++r) {
      if (isTumor(clips[r])) continue;
      std::copy(normalRows.begin() + r * nH, normalRows.begin() + (r + 1) * nH, likelihoods.begin() + r * nH);
      status[r] = normalStatus[r];
    }
  } else {
    pairhmm(trimmed, alleles, clips, level, status, likelihoods);
    realignScored(likelihoods);
  }
  markFittingClips(clips, likelihoods, nH, param.max_error_per_read, status);

  // Haplotype indices by falling score: scores of -5, -1 and -3 give 1, 2, 0. The order among
  // equal scores is unspecified, as std::sort is not stable.
  std::vector<int32_t> order(nH);
  for (size_t k = 0; k < nH; ++k) order[k] = static_cast<int32_t>(k);
  std::sort(order.begin(), order.end(),
            [&haplotypes](int32_t a, int32_t b) { return haplotypes[a]->score > haplotypes[b]->score; });

  AreaInfo info;
  if (pieces.area_info_file) info.valid = calc_area_info(alleles, order, likelihoods, copy, status, info, true, true);
  // A region across a shard seam is calculated by both shards; only the
  // one holding its start writes its row and records.
  const bool owner = trimmed.start >= ctx->shard.start && trimmed.start < ctx->shard.end;
  // The realigned copy is written rather than clips, with the untrimmed region as its frame.
  if (bam_writer && owner && !copy.empty())
    write_haplotype_bam(*bam_writer, region, kRegionExtension, haplotypes, reference, copy, likelihoods, false);
  if (level & kClipDebug) dumpRegion(haplotypes, copy, status, likelihoods);

  AreaInfo tumorInfo, normalInfo;
  int32_t phaseCount = 0;
  {
    static TimerStat* timer = get_timer("call_region");
    TimerScope scope(timer);
    callVariants(trimmed, reference, reads, copy, alleles, tumorInfo, normalInfo, level, mates, likelihoods, vars,
                 status, phaseCount);
  }
  // The row waits until after callVariants because its last column is the phase count. Zero-based
  // half-open coordinates become one-based inclusive: start 999 and end 1100 print as 1000 and
  // 1100.
  if (pieces.area_info_file && info.valid && owner) {
    info.phaseSpan = phaseCount;
    const double tot = info.totReadCnt;
    if (std::fprintf(pieces.area_info_file, "%s\t%d\t%d\t%d\t%d\t%d\t%f\t%f\t%f\t%d\t%d\n", trimmed.contig,
                     trimmed.start + 1, trimmed.end, info.totReadCnt, info.diploidReadCnt, info.badReadCnt,
                     info.diploidReadCnt / tot, info.badReadCnt / tot, info.entropy, info.hapCnt, phaseCount) < 0)
      throw RuntimeError(ERRFMT("%s: Failed to write to %s", tn.name.c_str(), pieces.area_info_piece.c_str()));
  }
}

// The row width is taken from haplotypes here, so it must equal the number of alleles the
// likelihoods were scored with.
void TNhaplotyper::Engine::dumpRegion(const std::vector<const Haplotype*>& haplotypes,
                                      const std::vector<ReadClip>& copy, const std::vector<int32_t>& status,
                                      const std::vector<double>& likelihoods) const {
  for (const Haplotype* h : haplotypes) {
    std::fprintf(stderr, "%s\t%d\t%lu\t%s\t", h->isRef ? "REF" : "HAP", h->genomeLoc.start + 1,
                 static_cast<unsigned long>(h->len), CigarUtils::toString(h->cigar).c_str());
    std::fwrite(h->bases, 1, h->len, stderr);
    std::fputc('\n', stderr);
  }
  const size_t nH = haplotypes.size();
  // Tumour reads first, then the others.
  for (int pass = 0; pass < 2; ++pass)
    for (size_t r = 0; r < copy.size(); ++r) {
      if (!(status[r] & CLIP_FITS_HAPLOTYPE)) continue;
      const ReadClip& c = copy[r];
      // A read without a read group is not normal by this test and prints in the first pass,
      // although isTumor is false for it.
      const bool isNormal = c.read->rg && c.read->rg->sampleIndex == normal_index;
      if (isNormal != (pass == 1)) continue;
      printReadLine("", copy, r, true, false);
      for (size_t k = 0; k < nH; ++k) std::fprintf(stderr, "\t%f", likelihoods[r * nH + k]);
      std::fputc('\n', stderr);
    }
}
