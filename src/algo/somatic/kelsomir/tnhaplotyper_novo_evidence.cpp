/*
 * Turns a site's read x allele log10 likelihood rows into the figures a tumor-normal call rests
 * on. calcTNInfo works in dependent stages: the normal's genotype sets the background of the tumor
 * reads, the background decides the allele fractions, and the fractions weight the summed
 * likelihoods. calcAltRefCnt goes over the same rows with a confidence threshold learned from the
 * tumor reads themselves. Both use support_of for the triallelic rule, and the clip status bits
 * they test must be in place beforehand. selectSupportedHaplotypes stands apart and works on read
 * x haplotype rows.
 */
#include "algo/somatic/kelsomir/tnhaplotyper_novo_evidence.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "algo/somatic/tnhaplotyper/tn_site_steps.h"
#include "algo/somatic/tnhaplotyper/tnhaplotyper.h"
#include "base/invariant.h"
#include "base/math/log_math.h"
#include "reads/read.h"
#include "reads/read_clip.h"

namespace {

constexpr double kTie = 1e-6;       // best-two rule
constexpr double kBiallelic = 0.1;  // support of a count under the biallelic rule
constexpr double kTriallelic = 0.2;

// Needs all bits of mask at once: status 3 fails a mask of 5 although they share bit 1, and a mask
// of 0 admits any status.
bool has(int status, int mask) { return (status & mask) == mask; }

// The best allele of a row and its lead over the runner-up.
struct Support {
  int best;
  double lead;
};
Support support_of(const double* row, int n) {
  const BestTwoAlleles b = bestTwoAlleles(row, n, kTie);
  // Without a runner-up the lead is 0, which fails both tests made on it below (above 0.2, or at
  // least sig, itself no lower than 0.1), so the row counts as uninformative.
  return {b.best, b.second < 0 ? 0.0 : row[b.best] - row[b.second]};
}

// log10 of f x 10^alt + (1 - f) x 10^bg; f = 0 leaves bg.
double mixture(double f, double alt, double bg) {
  // With f = 0.2, alt = -1 and bg = -3 this is 0.2 x 0.1 + 0.8 x 0.001 = 0.0208, about -1.68 in
  // log10. f has to stay within 0 to 1.
  return log10_sum_log10(std::log10(f) + alt, bg + std::log10(1 - f));
}

}  // namespace

// calcTNInfo adds to the counts and sums without clearing them, so an object reused for another
// category or site has to come through here first. The likelihood vectors are one longer than alts
// because slot 0 holds the background.
void TNInfo::reset(size_t alts) {
  besti = bestj = count = 0;
  af.assign(alts, 0.0);
  refCount.assign(alts, 0);
  altCount.assign(alts, 0);
  tumorGLs.assign(alts + 1, 0.0);
  normalGLs.assign(alts + 1, 0.0);
  normalGLFs.assign(alts + 1, 0.0);
}

bool TNSiteEvidence::isTumor(const ReadClip& clip) const {
  // A read without a read group gets -1, so with a tumorIndex of 0 or more it is handled as a
  // non-tumor read.
  const int32_t sample = clip.read->rg ? clip.read->rg->sampleIndex : -1;
  return sample == tumorIndex;
}

void TNSiteEvidence::printClip(const char* prefix, const std::vector<ReadClip>& clips, size_t i,
                               bool withIndex) const {
  const ReadClip& c = clips[i];
  if (withIndex) std::fprintf(stderr, "%sR%d ", prefix, static_cast<int>(i));
  else std::fprintf(stderr, "%s", prefix);
  std::fprintf(stderr, "%s\t%u\t%d\t%s\t%c\n", c.read->name, c.sloc + 1, c.eoff - c.soff,
               read_cigar_string(*c.read).c_str(), isTumor(c) ? 'T' : 'N');
}

void TNSiteEvidence::calcTNInfo(const std::vector<ReadClip>& clips, const std::vector<int>& clipstatus, int mask,
                                TNInfo& info, bool triallelic, unsigned debugBits) const {
  const int m = alleles;
  const size_t n = clips.size();
  const bool dbg = (debugBits & kDebugBit) != 0;
  auto inCategory = [&](size_t i) { return has(clipstatus[i], mask); };
  auto merged = [&](size_t i) { return (clipstatus[i] & ClipStatus::CLIP_PAIR_MERGED) != 0; };

  // The normal's genotype: every unordered pair of alleles, each read
  // drawing half from either.
  std::vector<double> G(static_cast<size_t>(m) * m, 0.0);
  for (size_t i = 0; i < n; ++i) {
    // The row of a merged clip already holds its mate's evidence as well, and the mate's row holds
    // the same sum, so adding both would count the fragment twice.
    if (!inCategory(i) || merged(i) || isTumor(clips[i])) continue;
    const double* L = row(i);
    // Only the upper triangle is filled: for m = 3 that is slots 0, 1, 2, 4, 5 and 8. For j == k
    // the two halves add back up to L[j], the homozygous case.
    for (int j = 0; j < m; ++j)
      for (int k = j; k < m; ++k) G[j * m + k] += log10_sum_log10(L[j] - kLog10Of2, L[k] - kLog10Of2);
  }
  int bi = 0, bj = 0;
  // The strict comparison below keeps the earliest pair on a tie. With no usable normal read all
  // of G is 0, so the genotype stays 0/0 and the background is plain REF.
  double bestL = G[0];
  for (int j = 0; j < m; ++j)
    for (int k = j; k < m; ++k)
      if (G[j * m + k] > bestL) {
        bestL = G[j * m + k];
        bi = j;
        bj = k;
      }
  info.besti = bi;
  info.bestj = bj;
  if (dbg) std::fprintf(stderr, "besti=%d bestj=%d bestL=%f\n", bi, bj, bestL);

  // A tumor read is held against what the normal carries, so germline
  // support does not pass for tumor alt support.
  std::vector<double> bg(n, 0.0);
  for (size_t i = 0; i < n; ++i) {
    if (!inCategory(i)) continue;
    const double* L = row(i);
    bg[i] = L[0];
    // Normal reads keep REF as their background whatever the genotype; only tumor reads switch to
    // the normal's allele, or to the even mix of its two alleles.
    if ((bi != 0 || bj != 0) && isTumor(clips[i]))
      bg[i] = bi == bj ? L[bi] : log10_sum_log10(L[bi] - kLog10Of2, L[bj] - kLog10Of2);
  }

  for (size_t i = 0; i < n; ++i) {
    if (!inCategory(i) || !isTumor(clips[i])) continue;
    const double* L = row(i);
    if (!triallelic) {
      for (int k = 1; k < m; ++k) {
        // Each alt is judged separately, so one read may count for alt 1 and be skipped for alt 2.
        // With bg = -2.0, an alt at -1.95 is too close to count, and one at -1.5 adds to altCount.
        if (!(std::fabs(bg[i] - L[k]) >= kBiallelic)) continue;
        if (bg[i] > L[k]) ++info.refCount[k - 1];
        else ++info.altCount[k - 1];
      }
    } else {
      const Support s = support_of(L, m);
      if (s.lead > kTriallelic) {
        // This denominator is shared by all alts and includes reads whose best allele is REF.
        // refCount stays 0 under this rule.
        ++info.count;
        // If the normal is homozygous for the read's best allele, bg equals L[s.best] and the read
        // adds to the depth but not to the alt.
        if (s.best > 0 && L[s.best] > bg[i]) ++info.altCount[s.best - 1];
      }
    }
  }
  for (int k = 1; k < m; ++k) {
    const int alt = info.altCount[k - 1], ref = info.refCount[k - 1];
    // count is above 0 only under the triallelic rule. Otherwise 3 alt and 9 ref reads give 3 / 12
    // = 0.25, and an alt without informative reads keeps the 0 from reset.
    if (info.count > 0) info.af[k - 1] = static_cast<double>(alt) / info.count;
    else if (alt + ref > 0) info.af[k - 1] = static_cast<double>(alt) / (alt + ref);
  }

  // The sums need the finished fractions, hence another pass over the clips.
  for (size_t i = 0; i < n; ++i) {
    if (!inCategory(i) || merged(i)) continue;
    const double* L = row(i);
    if (isTumor(clips[i])) {
      info.tumorGLs[0] += bg[i];
      // At a fraction of 0 the mixture equals bg, so the alt gains nothing over tumorGLs[0] from
      // any read.
      for (int k = 1; k < m; ++k)
        info.tumorGLs[k] += mixture(std::max(info.af[k - 1], tumorMinFraction), L[k], bg[i]);
      continue;
    }
    const bool mapped = clips[i].read->mapq > 0;
    if (mapped) info.normalGLs[0] += bg[i];
    info.normalGLFs[0] += bg[i];
    for (int k = 1; k < m; ++k) {
      // This is the mixture at a fixed fraction of one half. The next sum uses the tumor's
      // fraction instead, raised to normalMinFraction: with 0.05 and a floor of 0.2 it mixes at
      // 0.2.
      if (mapped) info.normalGLs[k] += log10_sum_log10(L[k], bg[i]) - kLog10Of2;
      info.normalGLFs[k] += mixture(std::max(info.af[k - 1], normalMinFraction), L[k], bg[i]);
    }
  }

  if (!dbg) return;
  std::fprintf(stderr, "Calculated allelic fraction :");
  for (double f : info.af) std::fprintf(stderr, "\t%.6f", f);
  std::fprintf(stderr, "\n");
  const std::pair<const char*, const std::vector<double>*> sums[] = {
      {"Calculated tumorGLs :", &info.tumorGLs},
      {"Calculated normalGLs :", &info.normalGLs},
      {"Calculated normalGLFs :", &info.normalGLFs}};
  for (const auto& [title, values] : sums) {
    std::fprintf(stderr, "%s", title);
    for (double v : *values) std::fprintf(stderr, "\t%.6f", v);
    std::fprintf(stderr, "\n");
  }
}

void TNSiteEvidence::calcAltRefCnt(const std::vector<ReadClip>& clips, const std::vector<int>& clipstatus, int mask,
                                   int altIndex, std::vector<int>& counts, unsigned debugBits,
                                   bool triallelic) const {
  counts.assign(kAltRefCountsSize, 0);
  const int m = alleles, k = altIndex + 1;
  const size_t n = clips.size();
  const bool dbg = (debugBits & kDebugBit) != 0;
  auto printRow = [&](const char* prefix, size_t i) {
    printClip(prefix, clips, i, false);
    for (int u = 0; u < m; ++u) std::fprintf(stderr, "\t%f", row(i)[u]);
    std::fprintf(stderr, "\n");
  };

  // The threshold scales with how strongly the tumor's alt reads speak.
  double sum = 0;
  int used = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!isTumor(clips[i])) continue;
    const double* L = row(i);
    if (!triallelic) {
      // A row that was not computed drops out here, because a NaN difference fails the comparison.
      const double d = L[k] - L[0];
      if (d >= kBiallelic) {
        sum += d;
        ++used;
      }
    } else {
      const Support s = support_of(L, m);
      if (s.best == k && s.lead > kTriallelic) {
        sum += s.lead;
        ++used;
      }
    }
  }
  const double mean = used > 0 ? sum / used : 0.0;
  // Reads leading by 2.0 and 4.0 have a mean of 3.0, so a scale of 0.5 gives a threshold of 1.5.
  // With no supporting read the mean is 0 and the floor of 0.1 applies.
  const double sig = std::max(mean * hcThresholdScale, kBiallelic);
  if (dbg) std::fprintf(stderr, "call_alt_idx = %d sig_thresh = %f\n", altIndex, sig);

  for (size_t i = 0; i < n; ++i) {
    if (!isTumor(clips[i])) continue;
    const double* L = row(i);
    bool alt = false;
    if (!triallelic) {
      if (!(std::fabs(L[k] - L[0]) >= sig)) continue;
      ++counts[tumorDepthHc];
      alt = L[k] > L[0];
      ++counts[alt ? tumorAltHc : tumorRefHc];
    } else {
      const Support s = support_of(L, m);
      if (!(s.lead >= sig)) continue;
      // Any clear best allele adds to the depth, so with a second alt in play the depth can exceed
      // the sum of the ref and alt counters.
      ++counts[tumorDepthHc];
      if (s.best == 0) ++counts[tumorRefHc];
      alt = s.best == k;
      if (alt) ++counts[tumorAltHc];
    }
    if (alt && dbg) printRow("tumorAlt ", i);
  }
  if (dbg)
    std::fprintf(stderr, "high confidence tumor alt cnt = %d, depth = %d\n", counts[tumorAltHc],
                 counts[tumorDepthHc]);

  // Without a normal sample the normal counters stay at the zeros assigned above.
  if (normalIndex < 0) return;
  for (size_t i = 0; i < n; ++i) {
    if (isTumor(clips[i]) || !has(clipstatus[i], mask)) continue;
    const double* L = row(i);
    bool alt = false;
    if (!triallelic) {
      if (!(std::fabs(L[0] - L[k]) >= kBiallelic)) continue;
      ++counts[normalDepth];
      alt = !(L[0] > L[k]);
      ++counts[alt ? normalAlt : normalRef];
      // sig is never below kBiallelic, so the high-confidence counters are a subset of the plain
      // ones.
      if (std::fabs(L[k] - L[0]) >= sig) {
        ++counts[normalDepthHc];
        ++counts[L[0] < L[k] ? normalAltHc : normalRefHc];
      }
    } else {
      const Support s = support_of(L, m);
      if (!(s.lead > kTriallelic)) continue;
      ++counts[normalDepth];
      const bool hc = s.lead >= sig;
      if (hc) ++counts[normalDepthHc];
      if (s.best == k) {
        alt = true;
        ++counts[normalAlt];
        if (hc) ++counts[normalAltHc];
      } else if (s.best == 0) {
        ++counts[normalRef];
        if (hc) ++counts[normalRefHc];
      }
    }
    if (alt && dbg) printRow("normalAlt ", i);
  }
  if (dbg)
    std::fprintf(stderr, "high confidence normal alt cnt = %d, depth = %d\n", counts[normalAltHc],
                 counts[normalAltHc] + counts[normalRefHc]);
}

void TNSiteEvidence::call_region_removeOverlap(Locus p, const std::vector<ReadClip>& clips, int debugBits,
                                               std::vector<int>& mates, std::vector<int>& clipstatus) const {
  const tn_sites::OverlapRules rules{ClipStatus::CLIP_PASS_DOWNSAMPLE, ClipStatus::CLIP_ALLELE_PASS_OVERLAP,
                                     tn_sites::MatePartner::Mate};
  // The shared step knows nothing of this class, so the tumor test and the clip printer go in as
  // callbacks. mates is working space lent by the caller.
  tn_sites::remove_overlapping_mates(
      p, clips, likelihoods, alleles, rules, [this](const ReadClip& c) { return isTumor(c); },
      (static_cast<unsigned>(debugBits) & kDebugBit) != 0, [&](size_t i) { printClip("", clips, i, true); }, mates,
      clipstatus);
}

bool TNSiteEvidence::isGermlineAtRisk(Locus p, unsigned debugBits) const {
  return tn_sites::germline_at_risk(p, dbsnp, cosmic, false, (debugBits & kDebugBit) != 0);
}

void TNSiteEvidence::setDbsnpId(Locus p, VCFRecord& record, const Allele& ref, const Allele& alt) {
  // scratch_ is lent to the look-up as working space, which is why this method, unlike the others,
  // is not const.
  tn_sites::set_dbsnp_id(p, dbsnp, scratch_, record, ref, alt, true);
}

void selectSupportedHaplotypes(int nReads, int nHaps, const std::vector<double>& likelihoods,
                               std::vector<int>& supported, int minSupport) {
  const size_t H = static_cast<size_t>(nHaps);
  std::vector<std::vector<int>> readsOf(H), hapsOf(static_cast<size_t>(nReads));
  std::vector<int> cnt(H, 0), unique(H, 0);
  for (int r = 0; r < nReads; ++r) {
    const double* row = likelihoods.data() + static_cast<size_t>(r) * H;
    if (H == 0 || std::isnan(row[0])) continue;
    const double v = *std::max_element(row, row + H);
    for (size_t h = 0; h < H; ++h) {
      // Haplotypes within 1e-6 of the read's best all explain it, so a read may be listed under
      // several of them.
      if (!(row[h] > v - kTie)) continue;
      readsOf[h].push_back(r);
      hapsOf[r].push_back(static_cast<int>(h));
      ++cnt[h];
    }
    if (hapsOf[r].size() == 1) ++unique[hapsOf[r][0]];
  }
  std::vector<bool> covered(static_cast<size_t>(nReads), false);
  auto select = [&](size_t h) {
    supported[h] = 1;
    for (int r : readsOf[h]) {
      // cnt[h] holds the uncovered reads h explains, so a read is taken off its other haplotypes
      // just once, when first covered.
      if (covered[r]) continue;
      for (int g : hapsOf[r])
        if (!supported[g]) --cnt[g];
      covered[r] = true;
    }
  };
  // unique does not change during selection, so the order of this pass has no effect on which
  // haplotypes pass.
  for (size_t h = 0; h < H; ++h)
    if (unique[h] >= minSupport) select(h);
  for (;;) {
    int pick = -1;
    // With minSupport 2 and reads explained by {0}, {0}, {0,1} and {1}, haplotype 0 passes as
    // unique; that covers the third read, cnt[1] falls from 2 to 1, and haplotype 1 is left out.
    // Ties go to the lower index.
    for (size_t h = 0; h < H; ++h)
      if (!supported[h] && (pick < 0 || cnt[h] > cnt[pick])) pick = static_cast<int>(h);
    // pick is still -1 once all haplotypes are selected, so it has to be tested before it is used
    // as an index.
    if (pick < 0 || cnt[pick] < minSupport) return;
    select(static_cast<size_t>(pick));
  }
}

int alleleByteBudget(const Interval& span, const TNhaplotyperNovoBase::VarMap& vars) {
  // Uses the same sizing as Engine::alleleTextBudget, narrowed to int.
  return static_cast<int>(TNhaplotyper::Engine::alleleBufferSize(vars, span.start, span.end));
}
