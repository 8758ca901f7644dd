// The read likelihoods of a region, the alleles and read x allele
// likelihoods of each of its sites, and contamination downsampling.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "algo/haplotyper/region_genotyper.h"
#include "algo/somatic/kelsomir/tnhaplotyper_novo.h"
#include "algo/somatic/tnhaplotyper/tn_site_steps.h"
#include "algo/somatic/tnhaplotyper/tnhaplotyper.h"
#include "algo/somatic/tnhaplotyper/tnhaplotyper_downsample.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/invariant.h"

namespace {

// Marks a likelihood row that was not computed; readers test its first entry.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The same bit as TNSiteEvidence::kDebugBit, so one setting turns on the site output of both.
constexpr int kSiteDebug = 0x100;
// Scored, well modelled and covering the site.
constexpr int kValid = TNhaplotyperNovoBase::CLIP_PASS_BASE_FILTER | TNhaplotyperNovoBase::CLIP_WELL_MODELED |
                       TNhaplotyperNovoBase::CLIP_OVERLAPS_SITE;

// All three bits are needed. calcSiteAlleleLikelihoods renews the overlap bit for each site, so
// the answer holds for the current site only.
bool valid(int status) { return (status & kValid) == kValid; }

}  // namespace

char* TNhaplotyperNovoBase::Engine::AlleleTextBuffer::take(size_t n) {
  // used never exceeds the size, so the subtraction cannot wrap, whereas used + n could for a huge
  // n. The check comes before used moves, so a failed request leaves the buffer as it was. Slices
  // handed out stay valid only while bytes is not resized.
  if (n > bytes.size() - used)
    throw RuntimeError(ERRFMT("Allele text of %zu bytes does not fit the %zu bytes left of the region's %zu", n,
                              bytes.size() - used, bytes.size()));
  char* out = bytes.data() + used;
  used += n;
  return out;
}

size_t TNhaplotyperNovoBase::Engine::alleleTextBudget(const VarMap& vars, Locus start, Locus end) {
  return TNhaplotyper::Engine::alleleBufferSize(vars, start, end);
}

void TNhaplotyperNovoBase::Engine::pairhmm(const Interval& span, const Interval&, const std::vector<Allele>& alleles,
                                           const std::vector<ReadClip>& clips, int debugBits,
                                           std::vector<int>& clipstatus, std::vector<double>& likelihoods) {
  // Both arrays are sized and cleared before selectReads, which works on them in place. The matrix
  // is row-major, one row per clip and one column per haplotype, and must not be resized while
  // chunks are scored, since they write through its raw pointer.
  clipstatus.assign(clips.size(), 0);
  likelihoods.assign(clips.size() * alleles.size(), 0.0);
  selectReads(alleles, clips, clipstatus, likelihoods);
  score_selected_clips(
      ctx->pool, pair_hmm, param.phmm_chunk_size, span, alleles, clips, debugBits, clipstatus, likelihoods,
      [&](size_t r) { printReadClip(stderr, clips, r); },
      [&](unsigned begin, unsigned end, int debug) {
        pairhmmChunk(pair_hmm, clips, alleles, likelihoods.data(), begin, end, debug);
      });
}

void TNhaplotyperNovoBase::Engine::pairhmmChunk(const PairHMM* pairHMM, const std::vector<ReadClip>& clips,
                                                const std::vector<Allele>& alleles, double* matrix, unsigned begin,
                                                unsigned end, int debug) {
  computePairHMMChunk(pairHMM, clips, alleles, matrix, begin, end, debug);
}

// Reduces the region's read x haplotype matrix to one column per allele of this site. refEntryOut
// and siteAltEntries point into entries, and the extended alts point into buffer, so both have to
// outlive the use of the site and entries must not be resized. The result says whether any clip
// reaches the site, even one that failed the other filters.
bool TNhaplotyperNovoBase::Engine::calcSiteAlleleLikelihoods(
    Locus pos, const std::vector<ReadClip>& clips, const std::vector<Allele>& alleles,
    std::vector<VarMapEntry>& entries, int debugBits, AlleleTextBuffer& buffer,
    const std::vector<double>& hapLikelihoods, std::vector<int>& clipstatus, std::vector<bool>& hapHasEvent,
    const Allele*& refEntryOut, std::vector<std::pair<std::string, int>>& alleleNames, int32_t& maxRefLenOut,
    std::vector<std::vector<int>>& alleleHaps) {
  const size_t nH = alleles.size();
  const bool debug = (debugBits & kSiteDebug) != 0;
  QM_REQUIRE(!entries.empty());
  size_t longest = 0;
  // One REF has to serve all alts, so the longest is taken: REFs of lengths 1 and 3 give L = 3.
  // The first of equally long ones wins.
  for (size_t k = 1; k < entries.size(); ++k)
    if (entries[k].ref.len > entries[longest].ref.len) longest = k;
  const Allele& refAllele = entries[longest].ref;
  const int32_t L = refAllele.len;
  refEntryOut = &refAllele;
  maxRefLenOut = L;

  siteAltAlleles.clear();
  siteAltEntries.clear();
  // Slot 0 belongs to REF and slot a + 1 to siteAltAlleles[a]. These lists and siteAltEntries have
  // to grow together, as the likelihood columns follow the same numbering.
  alleleHaps.assign(1, {});
  // The flags are reused from site to site and must all be false on entry; the REF loop below
  // clears them again.
  if (hapHasEvent.size() < nH) hapHasEvent.resize(nH, false);
  const bool givenMode = given != nullptr;
  for (VarMapEntry& e : entries) {
    // An entry with an empty alt gets no column and does not mark its haplotype, which therefore
    // counts as REF unless another entry marks it.
    if (e.alt.len == 0) continue;
    if (e.haplotype < 0) {
      // A given allele's REF text is the reference itself.
      if (pos >= windowStart && pos < windowEnd && size_t(pos - windowStart) < windowBases.size())
        e.ref.seq = windowBases.data() + (pos - windowStart);
    } else if (static_cast<size_t>(e.haplotype) < nH) {
      // Marked before any duplicate or given-allele check, so a haplotype with an event here does
      // not pass for REF even if its allele gets no column.
      hapHasEvent[static_cast<size_t>(e.haplotype)] = true;
    }
    const int extra = tn_sites::alt_extension(e.ref, e.alt, L);
    if (extra >= 0) {
      // An alt of 1 base with extra = 2 takes 3 bytes. The alt then points at this text, so
      // alleles are compared in their extended form from here on.
      char* out = buffer.take(static_cast<size_t>(e.alt.len) + static_cast<size_t>(extra));
      e.alt = tn_sites::extend_alt(e.ref, e.alt, refAllele, extra, out);
    }
    size_t a = 0;
    while (a < siteAltAlleles.size() && !(siteAltAlleles[a] == e.alt)) ++a;
    if (a < siteAltAlleles.size()) {
      // The same allele on another haplotype shares the existing column and only adds its
      // haplotype to it.
      if (e.haplotype >= 0) alleleHaps[a + 1].push_back(e.haplotype);
      continue;
    }
    // With given alleles, those alone open columns. A haplotype can join one only if the given
    // entry came earlier in entries; otherwise it is left out of both REF and the alts.
    if (givenMode && e.haplotype >= 0) continue;
    siteAltAlleles.push_back(e.alt);
    siteAltEntries.push_back(&e.ref);
    alleleHaps.emplace_back();
    if (e.haplotype >= 0) alleleHaps.back().push_back(e.haplotype);
  }
  for (size_t h = 0; h < nH; ++h) {
    if (!hapHasEvent[h]) alleleHaps[0].push_back(static_cast<int>(h));
    hapHasEvent[h] = false;
  }

  alleleNames.clear();
  alleleNames.emplace_back(std::string(refAllele.seq, static_cast<size_t>(L)), 0);
  for (size_t k = 0; k < siteAltAlleles.size(); ++k)
    alleleNames.emplace_back(std::string(siteAltAlleles[k].seq, static_cast<size_t>(siteAltAlleles[k].len)),
                             static_cast<int>(k + 1));
  // REF stays first and the alts are ordered by text, which makes the list independent of the
  // order of entries. The number keeps the column: alts T in column 1 and C in column 2 become (C,
  // 2), (T, 1).
  std::sort(alleleNames.begin() + 1, alleleNames.end());

  bool covered = false;
  for (size_t j = 0; j < clips.size(); ++j) {
    const ReadClip& c = clips[j];
    // Keeps only the region-wide bits. Downsampling and merge marks of the previous site would
    // otherwise carry over, and later steps only add the bits.
    clipstatus[j] &= CLIP_PASS_BASE_FILTER | CLIP_WELL_MODELED;
    if (tn_sites::clip_reaches_site(c, pos, L)) {
      clipstatus[j] |= CLIP_OVERLAPS_SITE;
      covered = true;
    }
  }

  const size_t nA = siteAltAlleles.size() + 1;
  siteLikelihoods.assign(clips.size() * nA, kNaN);
  for (size_t j = 0; j < clips.size(); ++j) {
    // nH is tested before the matrix is read, because without haplotypes there is no first entry
    // to look at. Skipped clips keep their NaN row.
    if (!valid(clipstatus[j]) || nH == 0 || std::isnan(hapLikelihoods[j * nH])) continue;
    tn_sites::fill_site_row(hapLikelihoods.data() + j * nH, alleleHaps, siteLikelihoods.data() + j * nA);
  }

  if (debug) {
    tn_sites::print_site_alleles(pos, alleleNames[0].first, siteAltAlleles, alleleHaps);
  }

  if (param.keep_overlap) {
    // Two reads of one fragment are one observation: their evidence is
    // summed into both rows and counted through the better-mapped read.
    if (debug) std::fprintf(stderr, "combine read pair likelihoods per allele\n");
    const ReadClip* base = clips.data();
    for (size_t j = 0; j < clips.size(); ++j) {
      const ReadClip* mate = clips[j].mate;
      // The index of the mate comes from its address, which works only if it lies in this same
      // array.
      if (!mate || mate < base || mate >= base + clips.size()) continue;
      const size_t n = static_cast<size_t>(mate - base);
      // Each pair is handled once, from its lower index. A second pass would add the already
      // summed rows again.
      if (n < j || !valid(clipstatus[j]) || !valid(clipstatus[n])) continue;
      double* rj = siteLikelihoods.data() + j * nA;
      double* rn = siteLikelihoods.data() + n * nA;
      if (debug) {
        std::fprintf(stderr, "R%d,%d %s\t%c\t%u,%u\n", static_cast<int>(j), static_cast<int>(n),
                     clips[j].read->name, isTumor(clips[j]) ? 'T' : 'N', clips[j].read->mapq, mate->read->mapq);
        for (size_t a = 0; a < nA; ++a) std::fprintf(stderr, "\t%f,%f", rj[a], rn[a]);
        std::fprintf(stderr, "\n");
      }
      // Adding log10 values multiplies the probabilities: -1 and -2 become -3 in both rows.
      for (size_t a = 0; a < nA; ++a) rj[a] = rn[a] = rj[a] + rn[a];
      // The read with the lower mapping quality gets the mark, and calcTNInfo then leaves it out
      // of its likelihood sums. On equal quality the mate at the higher index is marked.
      clipstatus[clips[j].read->mapq < mate->read->mapq ? j : n] |= CLIP_PAIR_MERGED;
    }
  }

  if (debug) {
    std::fprintf(stderr, "org read likelihoods per allele\n");
    for (const bool tumor : {true, false})
      for (size_t j = 0; j < clips.size(); ++j) {
        if (!valid(clipstatus[j]) || isTumor(clips[j]) != tumor) continue;
        printReadLine(clips, j, true);
        for (size_t a = 0; a < nA; ++a) std::fprintf(stderr, "\t%f", siteLikelihoods[j * nA + a]);
        std::fprintf(stderr, "\n");
      }
  }
  return covered;
}

// Has to follow calcSiteAlleleLikelihoods for the same site, since it relies on that step's
// overlap bits, siteLikelihoods and allele order. It adds CLIP_PASS_DOWNSAMPLE to the clips that
// may still be used.
void TNhaplotyperNovoBase::Engine::applyContaminationDownsample(
    const std::vector<ReadClip>& clips, const std::vector<std::pair<std::string, int>>& alleleNames, int debugBits,
    std::vector<int>& clipstatus) {
  const bool debug = (debugBits & kSiteDebug) != 0;
  // The normal first, then the tumor.
  for (const bool tumor : {false, true}) {
    const double frac = tumor ? param.tumor_contamination_frac : param.normal_contamination_frac;
    // Without contamination to correct for, all valid clips of the sample pass.
    if (frac > 0) {
      contaminationDownsample(clips, clipstatus, kValid, tumor, frac, debug, alleleNames);
      continue;
    }
    for (size_t j = 0; j < clips.size(); ++j)
      if (valid(clipstatus[j]) && isTumor(clips[j]) == tumor) clipstatus[j] |= CLIP_PASS_DOWNSAMPLE;
  }
  if (!debug) return;
  std::fprintf(stderr, "read filtered by contamination downsample\n");
  for (size_t j = 0; j < clips.size(); ++j)
    if (valid(clipstatus[j]) && !(clipstatus[j] & CLIP_PASS_DOWNSAMPLE)) printReadLine(clips, j, true);
}

int TNhaplotyperNovoBase::Engine::downsampleTargetScore(const std::vector<int>& counts, int total) {
  return contaminationScore(counts, total);
}

void TNhaplotyperNovoBase::Engine::contaminationDownsample(
    const std::vector<ReadClip>& clips, std::vector<int>& clipstatus, int mask, bool isTumorSample, double frac,
    bool debug, const std::vector<std::pair<std::string, int>>& alleleNames) {
  const int nRead = static_cast<int>(clipstatus.size());
  const int nAllele = static_cast<int>(siteAltAlleles.size()) + 1;
  // The rows are indexed by clip and allele below, so the matrix must belong to this very clip
  // list and allele set.
  QM_REQUIRE((int)siteLikelihoods.size() == nRead * nAllele);
  auto qualifies = [&](int j) { return (clipstatus[j] & mask) == mask && isTumor(clips[j]) == isTumorSample; };
  std::vector<int> best(static_cast<size_t>(nRead), -1), counts(static_cast<size_t>(nAllele), 0);
  int total = 0;
  for (int j = 0; j < nRead; ++j) {
    if (!qualifies(j)) continue;
    const int b = informative_allele(siteLikelihoods.data() + static_cast<size_t>(j) * nAllele, nAllele);
    // Reads without an informative allele keep best = -1 and count neither in total nor for an
    // allele, so they do not affect the removal target.
    if (b < 0) continue;
    best[j] = b;
    ++counts[b];
    ++total;
  }
  // Truncated downwards: 37 informative reads at 0.05 give 1.85, so 1. Here K only serves the
  // debug output; what is removed follows from target.
  const int K = static_cast<int>(total * frac);
  if (debug) {
    std::fprintf(stderr, "contaminationDownsampling for sample %s with frac %f nAllele=%d\n",
                 (isTumorSample ? tn.tumor_sample : tn.normal_sample).c_str(), frac, nAllele);
    for (const auto& [name, a] : alleleNames) {
      std::fprintf(stderr, "reads for allele %s%s", name.c_str(), a == 0 ? "*\n" : "\n");
      for (int j = 0; j < nRead; ++j)
        if (best[j] == a) printReadLine(clips, static_cast<size_t>(j), false);
    }
    std::fprintf(stderr, "totalValidRead %d numReadsToRemove %d\n", total, K);
  }
  const std::vector<int> target = contamination_target(counts, total, frac, alleleNames);
  if (debug && K > 0) {
    std::fprintf(stderr, "Allele:");
    for (const auto& [name, a] : alleleNames) std::fprintf(stderr, "\t%s%s", name.c_str(), a == 0 ? "*" : "");
    std::fprintf(stderr, "\ncounts:");
    for (const auto& entry : alleleNames) std::fprintf(stderr, "\t%d", counts[entry.second]);
    std::fprintf(stderr, "\ntarget:");
    for (const auto& entry : alleleNames) std::fprintf(stderr, "\t%d", target[entry.second]);
    std::fprintf(stderr, "\n");
  }
  // Indexed by likelihood column, not by position in alleleNames. Counts of {30, 7} with a target
  // of {29, 7} ask for one read less of REF and none of the alt.
  std::vector<int> toRemove(counts.size());
  for (size_t a = 0; a < counts.size(); ++a) toRemove[a] = counts[a] - target[a];
  // The selection state is kept in 64 bits: the same picks as 32-bit
  // arithmetic wherever that does not overflow, and still sound on an
  // allele of more than about 65,000 reads.
  const std::vector<bool> removed =
      contamination_removed(best, counts, toRemove, param.contamination_downsample_mode, true);
  // The bit is only ever added here. A removed read stays out because the bit was cleared when the
  // site was set up, and clips of the other sample are left untouched.
  for (int j = 0; j < nRead; ++j)
    if (qualifies(j) && !removed[j]) clipstatus[j] |= CLIP_PASS_DOWNSAMPLE;
}
