// The locus tests of the pileup somatic caller: at every position that
// survived the screens, each alternate base is tested against the tumour
// and normal pileups (allele fraction, tumour LODs, contamination, normal
// genotype, strands, read positions) and one candidate per position is
// written.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "algo/somatic/tnsnv.h"

namespace {

using E = TNsnvPileupElement;

// An element is in a view when it has every bit of the view's mask, so kOrg matches all elements.
// The strand masks leave out kKept: a base dropped by the mate-overlap rule still counts on its
// strand, and the two strand totals can add up to more than the matching kept view.
constexpr uint32_t kOrg = 0;
constexpr uint32_t kNoOverlap = E::kKept;
constexpr uint32_t kQualFiltered = E::kKept | E::kQualityPass | E::kBase;
constexpr uint32_t kFinal = kQualFiltered | E::kMapped;
constexpr uint32_t kFinalForward = E::kForward | E::kQualityPass | E::kMapped | E::kBase;
constexpr uint32_t kFinalReverse = E::kReverse | E::kQualityPass | E::kMapped | E::kBase;
constexpr uint32_t kT2 = kFinal | E::kCleanRead;
constexpr uint32_t kT2Forward = kFinalForward | E::kCleanRead;
constexpr uint32_t kT2Reverse = kFinalReverse | E::kCleanRead;

bool in_view(const E& e, uint32_t mask) { return (e.flags & mask) == mask; }

// Index of an unordered pair of bases in a triangular table, the larger index choosing the row:
// (0,0) is 0, (0,1) is 1, (1,1) is 2, and (0,2) is 2 * 3 / 2 + 0 = 3. Swapping a and b gives the
// same index.
int genotype(int a, int b) {
  const int i = std::max(a, b), j = std::min(a, b);
  return i * (i + 1) / 2 + j;
}

// log10(10^a + 10^b). Taking the larger value out of the sum keeps very negative logs from
// underflowing to 0 together: two values of -400 give -400 + log10(2) = -399.699.
double log_sum(double a, double b) {
  const double hi = std::max(a, b), lo = std::min(a, b);
  return hi + std::log10(1 + std::pow(10.0, lo - hi));
}

void print_values(const double v[kNumGenotypes]) {
  for (int g = 0; g < kNumGenotypes; ++g) std::fprintf(stderr, "%.6f ", v[g]);
  std::fputc('\n', stderr);
}

// Accumulates one element into gl, with the debug lines of bit 1.
void accumulate(const DiploidLikelihoodModel& model, uint8_t r, uint8_t b, const E& e, double gl[kNumGenotypes],
                bool debug, int& count) {
  model.accumulate(r, b, e.qual, gl);
  if (!debug) return;
  // count advances only when debug is on, so it numbers the trace lines and must not be used as a
  // depth.
  std::fprintf(stderr, "likelihood after update with base %c qual %d mapqual %d cnt %d\n", kBaseLetters[b], e.qual,
               e.read->mapq, count++);
  print_values(gl);
}

// Best quality first, then base index, then higher mapping quality; full ties keep pileup order.
// The contamination step relies on this, since it keeps the first alternate bases it meets and
// those must be the best ones.
void sort_pileup(TNsnvPileup& pileup) {
  std::stable_sort(pileup.begin(), pileup.end(), [](const E& a, const E& b) {
    if (a.qual != b.qual) return a.qual > b.qual;
    if (a.base != b.base) return a.base < b.base;
    return a.read->mapq > b.read->mapq;
  });
}

}  // namespace

void TNsnv::Engine::testLoci() {
  for (size_t i = 0; i < status_.size(); ++i)
    if (status_[i] == 0) testLocus(i);
}

// Tests one position: settles mate overlaps, counts both pileups, evaluates each open allele and
// then writes at most one candidate. site is a copy, so the counts and flags set here do not reach
// sites_, whereas the pileups are references and are changed in place.
void TNsnv::Engine::testLocus(size_t i) {
  const TNsnvSettings& s = owner.settings;
  const int32_t p = static_cast<int32_t>(stepBegin_ + i);
  Site site = sites_[i];
  const uint8_t r = base_index[static_cast<uint8_t>(site.ref_allele)];
  TNsnvPileup& tumor = tumorPileups_[static_cast<size_t>(rank2_[i])];
  TNsnvPileup& normal = normalPileups_[static_cast<size_t>(rank2_[i])];
  // Overlaps are settled before anything is counted, because the views below depend on kKept.
  resolve_mate_overlap(tumor, r, s.detect_pon);
  resolve_mate_overlap(normal, r, true);
  const int debug = site.site_debug_level;
  const char* contig = ctx->shard.contig;

  site.t_ins_count = 0;
  site.t_del_count = 0;
  if (debug & 1) std::fprintf(stderr, "c tumor ins reads at %d\n", p);
  for (const E& e : tumor)
    if (in_view(e, E::kKept | E::kNearInsertion)) {
      ++site.t_ins_count;
      if (debug & 1) dump_read(stderr, const_cast<Read&>(*e.read), contig);
    }
  if (debug & 1) std::fprintf(stderr, "c tumor del reads at %d\n", p);
  for (const E& e : tumor)
    if ((e.flags & E::kKept) && ((e.flags & E::kNearDeletion) || !(e.flags & E::kBase))) {
      ++site.t_del_count;
      if (debug & 1) dump_read(stderr, const_cast<Read&>(*e.read), contig);
    }
  if (debug & 1) {
    struct Dump {
      const char* header;
      const TNsnvPileup* pileup;
      uint32_t mask;
    };
    // These dumps come before sort_pileup, so they show the elements in the order they had before
    // sorting.
    const Dump dumps[] = {
        {"c org tumor pileup at %d\n", &tumor, kOrg},
        {"c noOverlapPileup tumor pileup at %d\n", &tumor, kNoOverlap},
        {"c qualityScoreFilteredPileup tumor pileup at %d\n", &tumor, kQualFiltered},
        {"c qualityScoreFilteredPileup normal pileup at %d\n", &normal, kQualFiltered},
        {"c final tumor pileup at %d\n", &tumor, kFinal},
        {"c final normal pileup at %d\n", &normal, kFinal},
        {"c finalPileupPositiveStrand tumor pileup at %d\n", &tumor, kFinalForward},
        {"c finalPileupNegativeStrand tumor pileup at %d\n", &tumor, kFinalReverse},
        {"c finalPileupPositiveStrand normal pileup at %d\n", &normal, kFinalForward},
        {"c finalPileupNegativeStrand normal pileup at %d\n", &normal, kFinalReverse},
    };
    for (const Dump& d : dumps) {
      std::fprintf(stderr, d.header, p);
      print_pileup(stderr, *d.pileup, d.mask);
    }
  }

  // Counts over the normal, then the tumour.
  site.tumor_depth = site.normal_depth = site.t_q20_count = site.n_q20_count = 0;
  // These two run over both pileups, unlike the per-side counters, which the loop picks by
  // reference and resets.
  site.total_reads = site.map_Q0_reads = 0;
  uint64_t normalCount[4] = {0, 0, 0, 0}, normalSum[4] = {0, 0, 0, 0}, evidence[4] = {0, 0, 0, 0};
  for (int side = 0; side < 2; ++side) {
    const bool isTumorSide = side == 1;
    const TNsnvPileup& pile = isTumorSide ? tumor : normal;
    uint64_t& kept = isTumorSide ? site.t_kept_bases : site.n_kept_bases;
    uint64_t& qual = isTumorSide ? site.t_qual_bases : site.n_qual_bases;
    uint64_t& mapq0 = isTumorSide ? site.t_mapq0_bases : site.n_mapq0_bases;
    uint64_t& noisy = isTumorSide ? site.t_noisy_bases : site.n_noisy_bases;
    uint64_t& depth = isTumorSide ? site.tumor_depth : site.normal_depth;
    uint64_t& q20 = isTumorSide ? site.t_q20_count : site.n_q20_count;
    kept = qual = mapq0 = noisy = 0;
    for (const E& e : pile) {
      if (in_view(e, E::kKept | E::kBase)) ++kept;
      // Every element here has MAPQ 0 or belongs to the final view as well, so for each side qual
      // = mapq0 + depth: 50 such bases with 5 of MAPQ 0 leave a depth of 45.
      if (in_view(e, kQualFiltered)) {
        ++qual;
        ++site.total_reads;
        const bool mapped = e.flags & E::kMapped;
        if (!mapped) {
          ++mapq0;
          ++site.map_Q0_reads;
        }
        // Normal bases of MAPQ 0 enter the allele counts only if the setting asks for it, although
        // they are in total_reads either way.
        if (!isTumorSide && (mapped || s.count_normal_mapq0)) {
          ++normalCount[e.base];
          normalSum[e.base] += e.qual;
        }
        if (isTumorSide && mapped && e.qual > s.min_alt_evidence_qual) ++evidence[e.base];
      }
      if (in_view(e, kFinal)) {
        ++depth;
        if (e.qual > 19) ++q20;
        if (!(e.flags & E::kCleanRead)) ++noisy;
      }
    }
  }

  // One sort serves all four alleles and has to precede evaluateCandidate.
  sort_pileup(tumor);
  uint64_t finalCount = 0;
  for (const E& e : tumor)
    if (in_view(e, kFinal)) ++finalCount;

  TNsnvCandidate cands[4];
  for (uint8_t k = 0; k < 4; ++k) {
    TNsnvCandidate& c = cands[k];
    c.allele_state = site.allele_state[k];
    c.alt_allele = kBaseLetters[k];
    // Bits 2 and 4 are the fraction and LOD rejections, which evaluateCandidate decides afresh on
    // the final view. A state of 6 therefore becomes 0 and is tested again, while any other bit
    // keeps the allele out.
    c.allele_state &= ~(2 | 4);
    if (c.allele_state != 0) continue;
    c.n_alt_count = normalCount[k];
    c.n_alt_sum = normalSum[k];
    c.n_ref_count = normalCount[r];
    c.n_ref_sum = normalSum[r];
    evaluateCandidate(site, c, r, k, tumor, normal, finalCount, evidence[k]);
  }

  // The choice of one candidate per position.
  const double minTumorLod = static_cast<double>(owner.settings.cache.min_tumor_lod);
  int chosen = -1, passing = 0;
  bool powersDone = false;
  for (int k = 0; k < 4; ++k) {
    TNsnvCandidate& c = cands[k];
    if (c.allele_state != 0) continue;
    if (debug & 1) {
      std::fprintf(stderr, "candidate score = %.6f\n", c.init_t_lod);
      printCallStats(stderr, p, site, c);
    }
    if (!s.out_all_allele) {
      if (c.t_lod_fstar >= minTumorLod) ++passing;
      // init_t_lod now holds the genotype LOD of the clean-read view, not the earlier screening
      // value. On a tie the later base wins because of >=.
      if (chosen < 0 || c.init_t_lod >= cands[chosen].init_t_lod) chosen = k;
    } else if (temp_files[kCallStatsSlot]) {
      // The powers depend on the site alone, so one computation serves every allele printed.
      if (!powersDone) {
        computePowers(site, false);
        powersDone = true;
      }
      printCallStats(temp_files[kCallStatsSlot], p, site, c);
    }
  }
  // Two or more alleles over the tumour LOD limit mark all candidates, including the chosen one,
  // which out_only_pass then drops.
  if (passing > 1)
    for (TNsnvCandidate& c : cands) c.failure_reasons |= kTriallelicSite;
  // Nothing was chosen if no allele stayed open, or if out_all_allele is set, where the rows were
  // already printed in the loop.
  if (chosen < 0) return;
  TNsnvCandidate& c = cands[chosen];
  if (c.failure_reasons != 0 && s.out_only_pass) return;
  computePowers(site, true);
  writeCandidate(p, site, c);
  if (debug & 1) printCallStats(stderr, p, site, c);
}

void TNsnv::Engine::computePowers(Site& site, bool setCovered) const {
  const TNsnvCache& cache = *owner.cache;
  const bool hasNormal = !owner.samples.normal.empty();
  // A dbSNP site that is also in COSMIC is not treated as a likely germline site, and so keeps the
  // ordinary normal power and depth limit.
  const bool germline = (site.flags & Site::kInDbsnp) && !(site.flags & Site::kInCosmic);
  site.tumor_power = cache.tumor_power_table.getPower(static_cast<int>(site.tumor_depth));
  site.normal_power_nsp = cache.normal_power_table.get(static_cast<int>(site.normal_depth));
  site.normal_power_wsp = cache.dbsnp_normal_power_table.get(static_cast<int>(site.normal_depth));
  site.normal_power = germline ? site.normal_power_wsp : site.normal_power_nsp;
  // With a normal, both samples must have power, hence the product: 0.9 and 0.8 give 0.72.
  site.power = hasNormal ? site.tumor_power * site.normal_power : site.tumor_power;
  if (!setCovered) return;
  // Covered means a tumour depth of at least 14 and, if there is a normal, a normal depth of at
  // least 8, or 19 at a likely germline site. The flag is also cleared when this fails, so no
  // earlier value survives.
  const bool covered = static_cast<int32_t>(site.tumor_depth) >= 14 &&
                       (!hasNormal || static_cast<int32_t>(site.normal_depth) >= (germline ? 19 : 8));
  if (covered) site.flags |= Site::kCovered;
  else site.flags &= static_cast<uint8_t>(~Site::kCovered);
}

// Runs one alternate through the screens and fills in its statistics. The caller must have sorted
// tumor and set the normal counts in c. An early return leaves allele_state non-zero, which makes
// the caller ignore the allele; out_all_locus turns these screens off. tumor_f and init_t_lod are
// written twice, first for screening on the final view and later from the clean-read view.
void TNsnv::Engine::evaluateCandidate(Site& site, TNsnvCandidate& c, uint8_t r, uint8_t k, TNsnvPileup& tumor,
                                      const TNsnvPileup& normal, uint64_t finalCount, uint64_t evidence) {
  const TNsnvSettings& s = owner.settings;
  const TNsnvCache& cache = *owner.cache;
  const LikelihoodTables& tables = *cache.tables;
  const int debug = site.site_debug_level;
  const int32_t p = site.position;
  const char ref = kBaseLetters[r], alt = kBaseLetters[k];

  // 1. The tumour fraction of the final view.
  uint64_t a = 0, ref_n = 0;
  for (const E& e : tumor)
    if (in_view(e, kFinal)) {
      if (e.base == k) ++a;
      else if (e.base == r) ++ref_n;
    }
  // Bases that are neither r nor k are left out of the fraction: 3 alternate, 17 reference and 1
  // other give 3/20 = 0.15. With neither allele present there is nothing to divide by.
  if (a + ref_n == 0) {
    if (!s.out_all_locus) {
      c.allele_state = 2;
      return;
    }
    c.tumor_f = 0;
  } else {
    c.tumor_f = static_cast<double>(a) / static_cast<double>(a + ref_n);
  }
  if (debug & 1) std::fprintf(stderr, "c ref %c alt %c tumorFrac %.6f\n", ref, alt, c.tumor_f);
  if (!s.out_all_locus && c.tumor_f < s.min_tumor_allele_frac) {
    c.allele_state |= 2;
    return;
  }
  // 2. The initial tumour LOD of the final view.
  c.init_t_lod = pileup_tumor_lod(tables, tumor, kFinal, r, k, debug & 1, c.tumor_f);
  if (debug & 1) std::fprintf(stderr, "ref %c alt %c tumorFrac %.6f tumorLOD %.6f\n", ref, alt, c.tumor_f, c.init_t_lod);
  if (!s.out_all_locus && c.init_t_lod < s.min_init_tumor_lod) {
    c.allele_state |= 4;
    return;
  }
  // 3. At least one alternate base of a quality that is evidence.
  if (!s.out_all_locus && evidence == 0) {
    c.allele_state = 16;
    return;
  }

  // 4. Contamination: the best alternate bases that contamination could
  // explain stay alternate, the rest count as reference.
  const int het = genotype(r, k), homRef = genotype(r, r), homAlt = genotype(k, k);
  {
    // The product is cut to a whole number: 120 final bases at a fraction of 0.02 give 2.4, so 2
    // alternates are kept.
    const auto keep = static_cast<uint64_t>(static_cast<double>(finalCount) * cache.germline_fraction);
    std::unique_ptr<VarAlleleDiploidModel> own;
    const DiploidLikelihoodModel* model = &cache.germline_model;
    // An alternate rarer than the contamination fraction gets a model built for its own fraction.
    // own keeps that model alive while the raw pointer is used in the loop.
    if (c.tumor_f < cache.germline_fraction) {
      own = std::make_unique<VarAlleleDiploidModel>(c.tumor_f, 0.0);
      model = own.get();
    }
    if (debug & 2)
      std::fprintf(stderr, "c calc contaminant likelihood at locus %d alt %c readsToKeep %d\n", p, alt,
                   static_cast<int>(keep));
    double g[kNumGenotypes] = {};
    uint64_t altSeen = 0;
    int count = 0;
    for (const E& e : tumor) {
      if (!in_view(e, kFinal)) continue;
      uint8_t b = e.base;
      // altSeen advances only on alternate bases, as && stops early for others. With keep = 2 and
      // five alternates, the two of best quality stay and the other three are scored as r with
      // their own quality.
      if (b == k && altSeen++ >= keep) b = r;
      accumulate(*model, r, b, e, g, debug & 2, count);
    }
    // Above 0 when contamination at this fraction explains the bases better than reference alone;
    // setFailureReasons then raises the tumour LOD limit by this amount.
    c.contaminant_lod = g[het] - g[homRef];
  }
  // 5. Normal counts (set by the caller) and fraction.
  c.normal_f = c.n_alt_count == 0
                   ? 0
                   : static_cast<double>(c.n_alt_count) / static_cast<double>(c.n_alt_count + c.n_ref_count);
  // The setting is a floor, so even a normal without alternate bases reports at least this
  // fraction.
  c.normal_f = std::max(c.normal_f, s.min_normal_allele_frac);
  // 6. The normal's genotype.
  {
    double h[kNumGenotypes] = {};
    int count = 0;
    const TNsnvPileup* walk = &normal;
    TNsnvPileup sorted;
    // normal is const and stays unsorted, so the debug trace walks a sorted copy.
    if (debug & 2) {
      sorted = normal;
      sort_pileup(sorted);
      walk = &sorted;
      std::fprintf(stderr, "c calc normal likelihood at locus %d alt %c\n", p, alt);
    }
    for (const E& e : *walk)
      if (in_view(e, kQualFiltered)) accumulate(cache.het_model, r, e.base, e, h, debug & 2, count);
    if (debug & 2) {
      std::fprintf(stderr, "c normal likelihood at locus %d alt %c\n", p, alt);
      print_values(h);
    }
    int best = 0;
    double bestValue = h[0];
    for (int g = 1; g < kNumGenotypes; ++g)
      if (h[g] >= bestValue - 1e-8) {
        best = g;
        if (h[g] >= bestValue) bestValue = h[g];
      }
    c.normal_best_gt = best;
    // Positive when the normal looks like pure reference. Without any bases it is 0 - log10(2) =
    // -0.301, not 0.
    c.init_n_lod = h[homRef] - log_sum(h[het], h[homAlt]);
    if (debug & 2)
      std::fprintf(stderr, "refHetHom[]=%.6f,%.6f,%.6f refVsAlt=%.6f\n", h[homRef], h[het], h[homAlt], c.init_n_lod);
  }
  // 7. The tumour's genotype on the clean-read view.
  uint64_t t2Count[4] = {}, t2Sum[4] = {}, fwdCount[4] = {}, revCount[4] = {};
  uint64_t fwdTotal = 0, revTotal = 0;
  {
    if (debug & 1) {
      std::fprintf(stderr, "c t2 pileup at %d for alt %c\n", p, alt);
      print_pileup(stderr, tumor, kT2);
    }
    if (debug & 2) std::fprintf(stderr, "c calc t2 likelihood at locus %d alt %c\n", p, alt);
    double j[kNumGenotypes] = {};
    int count = 0;
    for (const E& e : tumor) {
      if (in_view(e, kT2)) {
        accumulate(cache.het_model, r, e.base, e, j, debug & 2, count);
        ++c.t2_depth;
        ++t2Count[e.base];
        t2Sum[e.base] += e.qual;
      }
      // The strand views are tested apart from kT2, not inside it, since they also admit bases
      // without kKept.
      if (in_view(e, kT2Forward)) {
        ++fwdTotal;
        ++fwdCount[e.base];
      }
      if (in_view(e, kT2Reverse)) {
        ++revTotal;
        ++revCount[e.base];
      }
    }
    // Replaces the screening LOD of step 2. The sign is opposite to the normal's LOD: positive
    // favours the alternate, with het and homozygous alternate taken together.
    c.init_t_lod = log_sum(j[het], j[homAlt]) - j[homRef];
    if (debug & 2) std::fprintf(stderr, "c tumorLOD at locus %d alt %c is %.6f\n", p, alt, c.init_t_lod);
  }
  // 8.
  if (!s.out_all_locus && c.t2_depth == 0) {
    c.allele_state |= 8;
    return;
  }
  // 9. Allele values of the clean-read view.
  c.t_alt_count = t2Count[k];
  c.t_alt_sum = t2Sum[k];
  c.t_ref_count = t2Count[r];
  c.t_ref_sum = t2Sum[r];
  c.tumor_f = c.t_alt_count == 0 ? 0
                                 : static_cast<double>(c.t_alt_count) / static_cast<double>(c.t_alt_count + c.t_ref_count);
  c.tumor_f_forward =
      fwdCount[k] > 0 ? static_cast<double>(fwdCount[k]) / static_cast<double>(fwdCount[k] + fwdCount[r]) : 0;
  c.tumor_f_reverse =
      revCount[k] > 0 ? static_cast<double>(revCount[k]) / static_cast<double>(revCount[k] + revCount[r]) : 0;
  // 10.
  c.t_lod_fstar = pileup_tumor_lod(tables, tumor, kT2, r, k, false, c.tumor_f);
  c.t_lod_fstar_forward = pileup_tumor_lod(tables, tumor, kT2Forward, r, k, false, c.tumor_f_forward);
  c.t_lod_fstar_reverse = pileup_tumor_lod(tables, tumor, kT2Reverse, r, k, false, c.tumor_f_reverse);
  // 11. Strands.
  c.strand_bias_counts[0] = fwdCount[r];
  c.strand_bias_counts[1] = revCount[r];
  c.strand_bias_counts[2] = fwdCount[k];
  c.strand_bias_counts[3] = revCount[k];
  // The strands are crossed on purpose: an artifact of the positive strand shows as alternates
  // missing on the reverse reads, so its power comes from the reverse depth. setFailureReasons
  // pairs each power with the LOD of that same opposite strand, and the two places must stay in
  // step.
  c.power_to_detect_positive_strand_artifact = cache.strand_power.calcPower(static_cast<int>(revTotal), c.tumor_f);
  c.power_to_detect_negative_strand_artifact = cache.strand_power.calcPower(static_cast<int>(fwdTotal), c.tumor_f);
  // 12. Where in the reads the alternate bases lie.
  std::vector<uint64_t> fwdOffsets, revOffsets;
  for (const E& e : tumor) {
    if (!in_view(e, kT2)) continue;
    if (e.base == r) c.t_ref_max_mapq = std::max(c.t_ref_max_mapq, e.read->mapq);
    if (e.base == k) {
      c.t_alt_max_mapq = std::max(c.t_alt_max_mapq, e.read->mapq);
      // Distances from the two ends of the alignment in reference coordinates, with end exclusive.
      // A read over [100, 200) at p = 110 gives 10 and 89.
      fwdOffsets.push_back(static_cast<uint64_t>(p) - e.read->pos);
      revOffsets.push_back(e.read->end - 1 - static_cast<uint64_t>(p));
    }
  }
  get_median_mad(fwdOffsets, &c.tumor_alt_fpir_median, &c.tumor_alt_fpir_mad);
  get_median_mad(revOffsets, &c.tumor_alt_rpir_median, &c.tumor_alt_rpir_mad);
  if (debug & 1) {
    std::fprintf(stderr, "c forwardOffset at locus %d alt %c \n", p, alt);
    for (uint64_t o : fwdOffsets) std::fprintf(stderr, "%lu ", static_cast<unsigned long>(o));
    std::fputc('\n', stderr);
    std::fprintf(stderr, "c reverseOffset at locus %d alt %c \n", p, alt);
    for (uint64_t o : revOffsets) std::fprintf(stderr, "%lu ", static_cast<unsigned long>(o));
    std::fputc('\n', stderr);
  }
  // Has to come last, as it reads nearly all the values filled in above.
  setFailureReasons(site, c);
}

// Adds a bit to failure_reasons for each filter the candidate fails; it rejects nothing itself,
// and the caller decides what a failed candidate means for output.
void TNsnv::Engine::setFailureReasons(const Site& site, TNsnvCandidate& c) const {
  const TNsnvSettings& s = owner.settings;
  const TNsnvCacheSettings& cs = s.cache;
  const double minTumorLod = static_cast<double>(cs.min_tumor_lod);
  const double minDbsnpNormalLod = static_cast<double>(cs.min_dbsnp_normal_lod);
  const double minStrandLod = static_cast<double>(cs.min_strand_bias_lod);
  c.t_lod_fstar_margin = c.t_lod_fstar - minTumorLod;
  if (c.t_lod_fstar < minTumorLod) c.failure_reasons |= kFstarTumorLod;
  // With detect_pon set, the tumour LOD is the one filter applied here.
  if (s.detect_pon) return;
  const bool inDbsnp = site.flags & Site::kInDbsnp, inCosmic = site.flags & Site::kInCosmic;
  // The two indel counts are compared separately: with a limit of 3, two insertions and two
  // deletions pass.
  if (site.t_del_count >= s.max_indel || site.t_ins_count >= s.max_indel) c.failure_reasons |= kNearbyGapEvents;
  // A positive contaminant LOD raises the bar: with a minimum of 6.3 and a contaminant LOD of 2,
  // the tumour LOD must exceed 8.3. A negative one does not lower it. A contamination fraction of
  // 0 skips the test.
  if (owner.cache->germline_fraction > 0 && c.t_lod_fstar <= minTumorLod + std::max(c.contaminant_lod, 0.0))
    c.failure_reasons |= kPossibleContamination;
  if (!owner.samples.normal.empty()) {
    c.init_n_lod_margin = c.init_n_lod - (inDbsnp ? minDbsnpNormalLod : cs.min_normal_lod);
    // A dbSNP site has to meet both normal limits, but one that is also in COSMIC only the general
    // limit below.
    if (inDbsnp && !inCosmic && c.init_n_lod < minDbsnpNormalLod) c.failure_reasons |= kGermlineRisk;
    if (c.init_n_lod < cs.min_normal_lod) c.failure_reasons |= kNormalLod;
  }
  // Many alternates, or a high fraction of them, are not enough alone; their qualities must also
  // sum above the limit. With a limit of 20, two bases of quality 10 do not fail.
  if ((static_cast<int64_t>(c.n_alt_count) >= s.max_normal_alt_cnt || c.normal_f >= s.max_normal_alt_frac) &&
      static_cast<int64_t>(c.n_alt_sum) > s.max_normal_alt_qsum)
    c.failure_reasons |= kAltAlleleInNormal;
  // Both a small median and a small spread are needed: offsets 2, 3 and 4 have median 3 and
  // deviation 1, so the alternates sit together near a read end. A negative median is not taken as
  // clustered.
  const bool fwdClustered = c.tumor_alt_fpir_median >= 0 && c.tumor_alt_fpir_median <= s.min_pir_median &&
                            c.tumor_alt_fpir_mad <= s.min_pir_mad;
  const bool revClustered = c.tumor_alt_rpir_median >= 0 && c.tumor_alt_rpir_median <= s.min_pir_median &&
                            c.tumor_alt_rpir_mad <= s.min_pir_mad;
  if (fwdClustered || revClustered) c.failure_reasons |= kClusteredReadPosition;
  // The maximum is used, so a single well-mapped alternate read is enough to pass.
  if (c.t_alt_max_mapq < s.max_alt_mapq) c.failure_reasons |= kPoorMappingRegionAltMapq;
  // A weak LOD on one strand counts only where there was enough power to see the allele there; at
  // low depth its absence says little.
  if ((c.power_to_detect_negative_strand_artifact >= s.min_strand_bias_power && c.t_lod_fstar_forward < minStrandLod) ||
      (c.power_to_detect_positive_strand_artifact >= s.min_strand_bias_power && c.t_lod_fstar_reverse < minStrandLod))
    c.failure_reasons |= kStrandArtifact;
  // The share is over tumour and normal together: 20 of 30 tumour bases and 10 of 30 normal bases
  // give 30/60 = 0.5.
  if (site.total_reads > 0 && static_cast<float>(site.map_Q0_reads) / static_cast<float>(site.total_reads) >=
                                  static_cast<float>(s.max_mapq0_frac))
    c.failure_reasons |= kPoorMappingRegionMapq0;
  // Presence in COSMIC outweighs the panel of normals.
  if ((site.flags & Site::kInPon) && !inCosmic) c.failure_reasons |= kSeenInPanelOfNormals;
}
