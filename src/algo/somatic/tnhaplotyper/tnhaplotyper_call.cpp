// TNhaplotyper's somatic genotyping of a calculated region: per event
// position the haplotype likelihoods become read x allele likelihoods, the
// contamination reads and one read of each overlapping mate pair drop out,
// the tumour and normal LODs pick the allele to call, and its record gets
// its values, annotations and site filters; once the region is called, the
// records take the values that depend on all of them and go out in order.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "algo/haplotyper_support/phaser.h"
#include "algo/somatic/somatic_calls.h"
#include "algo/somatic/tnhaplotyper/tn_site_steps.h"
#include "algo/somatic/tnhaplotyper/tnhaplotyper.h"
#include "algo/somatic/tnhaplotyper/tnhaplotyper_annotators.h"
#include "algo/somatic/tnhaplotyper/tnhaplotyper_downsample.h"
#include "base/invariant.h"
#include "base/math/log_math.h"

namespace {

// A NaN in the first cell of a read's row in readLikelihoods means that the read has no values at
// this position.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// A clip gets allele likelihoods only with all three bits set. has() compares against the full
// mask for this reason; a plain nonzero test would accept a clip with just one of them.
constexpr int32_t kConsidered = TNhaplotyper::CLIP_PASS_BASE_FILTER | TNhaplotyper::CLIP_FITS_HAPLOTYPE |
                                TNhaplotyper::CLIP_COVERS_LOCUS;
constexpr int kDetail = 256;

bool has(int32_t status, int32_t bits) { return (status & bits) == bits; }

int32_t longest_ref_length(const std::vector<qm::VarRecord>& events) {
  int32_t L = 0;
  for (const qm::VarRecord& e : events) L = std::max(L, e.ref.len);
  return L;
}

}  // namespace

// A read without a read group is not tumour, and callPosition treats whatever is not tumour as
// normal.
bool TNhaplotyper::Engine::isTumor(const ReadClip& c) const {
  return c.read->rg && c.read->rg->sampleIndex == tumor_index;
}

// The shard range is half-open, so a position on the seam belongs to the later shard only.
// Negative positions are treated as 0.
bool TNhaplotyper::Engine::writesRecordAt(int32_t pos) const {
  const Locus p = static_cast<Locus>(std::max(pos, 0));
  return p >= ctx->shard.start && p < ctx->shard.end;
}

// The start is printed one-based. Callers pass newline as false to append the likelihood columns
// to the same line; any read not from the normal sample shows as T.
void TNhaplotyper::Engine::printReadLine(const char* prefix, const std::vector<ReadClip>& clips, size_t i,
                                         bool withSample, bool newline) const {
  const ReadClip& c = clips[i];
  std::fprintf(stderr, "%sR%d %s\t%u\t%d\t%s", prefix, static_cast<int>(i), c.read->name, c.sloc + 1,
               c.eoff - c.soff, read_cigar_string(*c.read).c_str());
  if (withSample) std::fprintf(stderr, "\t%c", c.read->rg && c.read->rg->sampleIndex == normal_index ? 'N' : 'T');
  if (newline) std::fputc('\n', stderr);
}

// Must use the same extension rule as computeAlleleLikelihoods, which takes its space from this
// total. An alternate of 2 bases with an extension of 2 needs 4 bytes; a negative extension needs
// none. Events with an empty alternate are not left out here, so the total is at least what is
// used.
size_t TNhaplotyper::Engine::alleleBufferSize(const VarMap& vars, Locus start, Locus end) {
  size_t n = 0;
  for (auto it = vars.lower_bound(start); it != vars.end() && it->first < end; ++it) {
    const int32_t L = longest_ref_length(it->second);
    for (const VarEntry& e : it->second) {
      const int k = tn_sites::alt_extension(e.ref, e.alt, L);
      if (k >= 0) n += static_cast<size_t>(e.alt.len) + static_cast<size_t>(k);
    }
  }
  return n;
}

// Leaves its results in members (pos_alleles, pos_events, allele_haplotypes, longest_ref,
// readLikelihoods) which callPosition reads, so the two must run back to back for one position.
// The event list must not be empty, since its first entry is read unconditionally. Returns whether
// any clip reaches the site.
bool TNhaplotyper::Engine::computeAlleleLikelihoods(Locus pos, const std::vector<ReadClip>& clips,
                                                    const std::vector<Allele>& haplotypes,
                                                    std::vector<VarEntry>& events, int debug,
                                                    const std::vector<double>& likelihoods,
                                                    std::vector<int32_t>& clipstatus) {
  const size_t nH = haplotypes.size();
  pos_alleles.clear();
  pos_events.clear();
  // Slot 0 holds the haplotypes that carry the reference and slot i + 1 those of alternate i.
  // resize(1) keeps the old slot 0, so it has to be emptied or the last position's haplotypes
  // would remain in it.
  for (auto& h : allele_haplotypes) h.clear();
  allele_haplotypes.resize(1);
  allele_names.clear();
  // R: the longest reference allele, the first on equal length.
  const VarEntry* longest = &events.front();
  for (const VarEntry& e : events)
    if (e.ref.len > longest->ref.len) longest = &e;
  longest_ref = longest->ref;
  const int32_t L = longest_ref.len;

  std::vector<bool> carries(nH, false);
  for (VarEntry& e : events) {
    // An event without alternate bases is passed over before its haplotype is marked, so that
    // haplotype counts as reference unless another event here claims it.
    if (e.alt.len == 0) continue;
    if (e.haplotype >= 0 && static_cast<size_t>(e.haplotype) < nH) carries[e.haplotype] = true;
    const int k = tn_sites::alt_extension(e.ref, e.alt, L);
    if (k >= 0) {
      const size_t need = static_cast<size_t>(e.alt.len) + static_cast<size_t>(k);
      // The buffer cannot grow at this point, because alleles extended earlier would lose their
      // storage; it is sized for the whole region beforehand.
      QM_REQUIRE(allele_buffer_used + need <= allele_buffer.size());
      char* out = allele_buffer.data() + allele_buffer_used;
      allele_buffer_used += need;
      // Extending every alternate to the longest reference makes events of different lengths
      // comparable. With AT as the longest reference, A>G becomes AT>GT with k = 1, and
      // callPosition cuts that base off again. The event itself is changed, so a second pass needs
      // its own copy of the map.
      e.alt = tn_sites::extend_alt(e.ref, e.alt, longest_ref, k, out);
    }
    size_t a = 0;
    while (a < pos_alleles.size() && !(pos_alleles[a] == e.alt)) ++a;
    // Events with the same extended alternate share one entry: the first supplies pos_events, and
    // later ones only add their haplotype to the group. The stored pointer stays valid because the
    // event list is not resized while the position is called.
    if (a == pos_alleles.size()) {
      pos_alleles.push_back(Allele(e.alt.seq, e.alt.len));
      pos_events.push_back(&e);
      if (allele_haplotypes.size() < a + 2) allele_haplotypes.resize(a + 2);
    }
    allele_haplotypes[a + 1].push_back(e.haplotype);
  }
  // Haplotypes that no event claimed support the reference here, whatever they carry at other
  // positions.
  for (size_t h = 0; h < nH; ++h)
    if (!carries[h]) allele_haplotypes[0].push_back(static_cast<int>(h));
  const size_t nA = pos_alleles.size() + 1;

  allele_names.emplace_back(std::string(longest_ref.seq, static_cast<size_t>(L)), 0);
  for (size_t i = 0; i < pos_alleles.size(); ++i)
    allele_names.emplace_back(std::string(pos_alleles[i].seq, static_cast<size_t>(pos_alleles[i].len)),
                              static_cast<int>(i + 1));
  // The reference stays first and only the alternates are sorted. Each name keeps its allele
  // number, so GT (1) and AC (2) become AC (2), GT (1) and can still be traced to their columns.
  std::sort(allele_names.begin() + 1, allele_names.end());

  bool covered = false;
  const uint32_t p = static_cast<uint32_t>(pos);
  for (size_t j = 0; j < clips.size(); ++j) {
    const ReadClip& c = clips[j];
    // Keeps the two bits that hold for the whole region and drops those set for the previous
    // position, such as coverage, overlap and annotation. Without this a read chosen there would
    // still count here.
    clipstatus[j] &= CLIP_PASS_BASE_FILTER | CLIP_FITS_HAPLOTYPE;
    if (tn_sites::clip_reaches_site(c, p, L)) {
      clipstatus[j] |= CLIP_COVERS_LOCUS;
      covered = true;
    }
  }
  // Rows start as NaN and are filled only for clips that passed the filter, fit a haplotype, reach
  // the site and were scored. Input rows are nH wide and output rows nA wide, hence the two
  // different offsets.
  readLikelihoods.assign(clips.size() * nA, kNaN);
  for (size_t j = 0; j < clips.size(); ++j) {
    if (!has(clipstatus[j], kConsidered) || std::isnan(likelihoods[j * nH])) continue;
    tn_sites::fill_site_row(likelihoods.data() + j * nH, allele_haplotypes, readLikelihoods.data() + j * nA);
  }

  if (debug & kDetail) {
    tn_sites::print_site_alleles(pos, allele_names[0].first, pos_alleles, allele_haplotypes);
    std::fprintf(stderr, "org read likelihoods per allele\n");
    for (const bool tumor : {true, false})
      for (size_t j = 0; j < clips.size(); ++j) {
        if (!has(clipstatus[j], kConsidered) || isTumor(clips[j]) != tumor) continue;
        printReadLine("", clips, j, true, false);
        for (size_t u = 0; u < nA; ++u) std::fprintf(stderr, "\t%f", readLikelihoods[j * nA + u]);
        std::fprintf(stderr, "\n");
      }
  }
  return covered;
}

// Reads the downsampling bit and sets the overlap bit that callPosition tests in taken(), so
// resolveContamination has to run first. The mate links are passed on by reference and shared by
// all positions of the region.
void TNhaplotyper::Engine::call_region_removeOverlap(Locus pos, const std::vector<ReadClip>& clips, int debug,
                                                     std::vector<int>& mates, std::vector<int>& clipstatus) {
  const tn_sites::OverlapRules rules{CLIP_PASS_DOWNSAMPLE, CLIP_ALLELE_PASS_OVERLAP, tn_sites::MatePartner::Linked};
  tn_sites::remove_overlapping_mates(
      pos, clips, readLikelihoods.data(), static_cast<int>(allele_haplotypes.size()), rules,
      [this](const ReadClip& c) { return isTumor(c); }, (debug & kDetail) != 0,
      [&](size_t i) { printReadLine("", clips, i); }, mates, clipstatus);
}

// The result picks which normal LOD threshold callPosition applies. The raw pointers are only
// borrowed for the call; cosmic_caches keeps ownership.
bool TNhaplotyper::Engine::isGermlineAtRisk(Locus pos, int debug) {
  std::vector<VCFCache*> cosmic;
  for (auto& c : cosmic_caches) cosmic.push_back(c.get());
  return tn_sites::germline_at_risk(pos, dbsnp.get(), cosmic, true, (debug & kDetail) != 0);
}

// A hit must start exactly at pos: an event that starts at 98 and merely spans 100 does not put
// 100 in the panel. Alleles are not compared.
bool TNhaplotyper::Engine::inPanelOfNormals(Locus pos) {
  std::vector<const VCFCache::Event*> found;
  for (auto& c : pon_caches) {
    found.clear();
    c->fetch(pos, pos + 1, found);
    for (const VCFCache::Event* ev : found)
      if (ev->start == pos) return true;
  }
  return false;
}

void TNhaplotyper::Engine::annotateDbsnp(Locus pos, VCFRecord& record, const Allele& longestRef,
                                         const Allele& called) {
  std::vector<const VCFCache::Event*> found;
  tn_sites::set_dbsnp_id(pos, dbsnp.get(), found, record, longestRef, called, false);
}

// Returns true only when it has appended a record. Each record gets its TNCallInfo in the same
// step, so infos[r] always describes records[r], which callVariants relies on afterwards.
bool TNhaplotyper::Engine::callPosition(Locus p, const std::list<Read*>& reads, const std::vector<ReadClip>& clips,
                                        int debug, std::vector<int>& mates, std::vector<int32_t>& clipstatus,
                                        std::vector<VCFRecord>& records, std::vector<TNCallInfo>& infos,
                                        Phaser* phaser) {
  (void)reads;
  const bool dbg = (debug & kDetail) != 0;
  const size_t nA = allele_haplotypes.size(), nAlt = nA - 1;
  const bool haveNormal = normal_index >= 0;
  auto lk = [&](size_t j, size_t u) { return readLikelihoods[j * nA + u]; };
  auto informative = [&](size_t j) { return informative_allele(readLikelihoods.data() + j * nA, static_cast<int>(nA)); };
  auto taken = [&](size_t j) { return (clipstatus[j] & CLIP_ALLELE_PASS_OVERLAP) != 0; };

  // Both steps must come before any counting: taken() tests a bit that the second sets from what
  // the first let through.
  resolveContamination(clips, allele_names, debug, clipstatus);
  call_region_removeOverlap(p, clips, debug, mates, clipstatus);

  // Tumour allele fractions from the well-mapped informative reads.
  std::vector<int> counts(nA, 0);
  for (size_t j = 0; j < clips.size(); ++j) {
    if (!taken(j) || !isTumor(clips[j]) || clips[j].read->mapq == 0) continue;
    const int b = informative(j);
    if (b >= 0) ++counts[b];
  }
  std::vector<double> f(nAlt, 0.0), T(nA, 0.0), N(nA, 0.0), tlod(nAlt), nlod(nAlt);
  for (size_t i = 0; i < nAlt; ++i) {
    // Each alternate is weighed against the reference alone, leaving the others out: 30 reference
    // and 10 alternate reads give 0.25. With no such reads the fraction is 0, the alternate term
    // vanishes and the tumour LOD comes out as 0.
    const int both = counts[0] + counts[i + 1];
    f[i] = both > 0 ? double(counts[i + 1]) / both : 0.0;
  }
  for (size_t j = 0; j < clips.size(); ++j) {
    if (!taken(j)) continue;
    if (isTumor(clips[j])) {
      // T[0] explains each read by the reference alone, T[i + 1] by a mixture with fraction f.
      // With f = 0.5, a read at -6 for the reference and -1 for the alternate adds about -1.30
      // instead of -6, raising the LOD by about 4.70. Reads of mapping quality 0 were left out of
      // f but do count here.
      T[0] += lk(j, 0);
      for (size_t i = 0; i < nAlt; ++i)
        T[i + 1] += log10_sum_log10(std::log10(f[i]) + lk(j, i + 1), lk(j, 0) + std::log10(1 - f[i]));
      continue;
    }
    // A normal read counts by its mate's mapping quality when the later
    // mate was scored.
    const int m = mates[j];
    int mapq = clips[j].read->mapq;
    // An unpaired read has -1, which fails the first comparison, so the status array is never
    // indexed with it.
    if (m > static_cast<int>(j) && (clipstatus[m] & CLIP_PASS_BASE_FILTER)) mapq = clips[m].read->mapq;
    if (mapq == 0) continue;
    N[0] += lk(j, 0);
    // The normal is tested against a fixed half fraction, as for a heterozygous germline variant.
    // A read at -1 for the reference and -6 for the alternate raises the normal LOD by about 0.30,
    // so ten of them give about 3; one with the values swapped lowers it by about 4.70.
    for (size_t i = 0; i < nAlt; ++i) N[i + 1] += log10_sum_log10(lk(j, i + 1), lk(j, 0)) - std::log10(2.0);
  }
  for (size_t i = 0; i < nAlt; ++i) {
    tlod[i] = T[i + 1] - T[0];
    nlod[i] = N[0] - N[i + 1];
  }
  if (dbg) {
    std::fprintf(stderr, "Calculated allelic fraction :");
    for (double v : f) std::fprintf(stderr, "\t%.6f", v);
    std::fprintf(stderr, "\nCalculated tumorGLs :");
    for (double v : T) std::fprintf(stderr, "\t%.6f", v);
    std::fprintf(stderr, "\nCalculated normalGLs :");
    for (double v : N) std::fprintf(stderr, "\t%.6f", v);
    std::fprintf(stderr, "\n");
  }

  // The screen ends before the database lookups and before any record is made. It applies the same
  // initial tumour threshold as the selection below, so a position that fails here could not be
  // called there either.
  if (tumour_screen) {
    for (size_t i = 0; i < nAlt; ++i)
      if (tlod[i] >= double(param.min_init_tumor_lod)) tumour_screen_passed = true;
    return false;
  }

  double threshold = std::numeric_limits<double>::lowest();
  if (haveNormal)
    threshold = isGermlineAtRisk(p, debug) ? double(param.min_dbsnp_normal_lod) : param.min_normal_lod;
  if (dbg && haveNormal) std::fprintf(stderr, "NORMAL_LOD_THRESHOLD %.6f\n", threshold);

  int numPass = 0, a = -1;
  for (size_t i = 0; i < nAlt; ++i) {
    // The negated comparisons also drop a NaN LOD, which a plain less-than test would let through.
    if (!(tlod[i] >= double(param.min_init_tumor_lod))) continue;
    if (haveNormal && !(nlod[i] >= param.min_init_normal_lod)) continue;
    ++numPass;
    // The highest tumour LOD wins, and the first on a tie. LODs of 5, 12 and 9 that all pass give
    // numPass 3 and a = 1, and the record is then marked triallelic_site.
    if (a < 0 || tlod[i] > tlod[a]) a = static_cast<int>(i);
  }
  if (dbg) std::fprintf(stderr, "numPass %d call_alt_idx %d\n", numPass, a);
  if (numPass == 0) return false;

  const VarEntry& e = *pos_events[a];
  // The flags of an extended alternate hold the number of bases added to it. Cutting k bases off
  // both strings restores the event's own alleles: AT>GT with k = 1 is written as A>G.
  const int k = static_cast<int>(e.alt.flags);
  records.emplace_back();
  infos.emplace_back();
  VCFRecord& rec = records.back();
  TNCallInfo& info = infos.back();
  rec.chrom = ctx->shard.contig;
  rec.pos = static_cast<int32_t>(p);
  rec.end = static_cast<int32_t>(p) + e.ref.len;
  if (k > 0) {
    rec.ref = Allele(longest_ref.seq, longest_ref.len - k);
    rec.alts.push_back(Allele(e.alt.seq, e.alt.len - k));
  } else {
    rec.ref = Allele(e.ref.seq, e.ref.len);
    rec.alts.push_back(Allele(e.alt.seq, e.alt.len));
  }
  // The allele has already met the initial normal LOD; falling short of this second threshold
  // marks the record but does not remove it.
  if (haveNormal && threshold > nlod[a]) rec.filters.insert("germline_risk");
  if (numPass != 1) rec.filters.insert("triallelic_site");
  rec.addInfoInt("HCNT", static_cast<int>(allele_haplotypes[a + 1].size()));
  if (haveNormal) rec.addInfoDouble("NLOD", nlod[a]);
  rec.addInfoDouble("TLOD", tlod[a]);
  const double fa = f[a];

  // Repeats the tumour LOD for each strand, and only when a single alternate passed. Index 0 is
  // forward and 1 reverse, taken from the SAM flag bit 0x10.
  if (param.on(kFilterStrandBias) && numPass == 1) {
    int depth[2] = {0, 0}, refs[2] = {0, 0}, alts[2] = {0, 0};
    for (size_t j = 0; j < clips.size(); ++j) {
      if (!taken(j) || !isTumor(clips[j]) || clips[j].read->mapq == 0) continue;
      const int s = (clips[j].read->flag & 0x10) ? 1 : 0;
      ++depth[s];
      const int b = informative(j);
      if (b == 0) ++refs[s];
      if (b == a + 1) ++alts[s];
    }
    double af[2], lod[2] = {0, 0}, power[2];
    for (int s = 0; s < 2; ++s) af[s] = refs[s] + alts[s] > 0 ? double(alts[s]) / (refs[s] + alts[s]) : 0.0;
    for (size_t j = 0; j < clips.size(); ++j) {
      if (!taken(j) || !isTumor(clips[j])) continue;
      const int s = (clips[j].read->flag & 0x10) ? 1 : 0;
      // The reference likelihood is subtracted read by read, so each sum is already a LOD and
      // needs no separate reference total.
      lod[s] += log10_sum_log10(std::log10(af[s]) + lk(j, a + 1), lk(j, 0) + std::log10(1 - af[s])) - lk(j, 0);
    }
    for (int s = 0; s < 2; ++s) power[s] = tn.strand_power.calcPower(depth[s], fa);
    if (debug) {
      for (int s = 0; s < 2; ++s) {
        std::fprintf(stderr, "tumorLOD_%s depth=%d\n", s ? "REV" : "FWD", depth[s]);
        std::fprintf(stderr, "ref_cnt=%d alt_cnt=%d af=%f\n", refs[s], alts[s], af[s]);
      }
      std::fprintf(stderr, "AF=%.6f tumorSBpower_fwd=%.6f tumorSBpower_rev=%.6f\n", fa, power[0], power[1]);
    }
    rec.addInfoDouble("TLOD_FWD", lod[0]);
    rec.addInfoDouble("TLOD_REV", lod[1]);
    rec.addInfo("TUMOR_SB_POWER_FWD", "%.3f", power[0]);
    rec.addInfo("TUMOR_SB_POWER_REV", "%.3f", power[1]);
    const double minPower = param.min_strand_bias_power, minLod = param.min_strand_bias_lod;
    // A low LOD counts against a strand only where there was enough power to detect the allele.
    // With limits of 0.9 and 2, a strand with power 0.95 and LOD 1 sets the filter, while one with
    // power 0.5 and the same LOD does not.
    if ((power[0] > minPower && minLod > lod[0]) || (power[1] > minPower && minLod > lod[1]))
      rec.filters.insert("strand_artifact");
  }

  // The reads handed to the annotators: near the locus, not rejected by the
  // fit test, and aligned over the call's span.
  const uint32_t L = static_cast<uint32_t>(longest_ref.len);
  for (size_t j = 0; j < clips.size(); ++j) {
    const int32_t s = clipstatus[j];
    if (!(s & CLIP_COVERS_LOCUS)) continue;
    // Rejects only clips that passed the base filter and then failed the fit test. Clips that
    // failed the base filter itself stay available to the annotators.
    if ((s & CLIP_PASS_BASE_FILTER) && !(s & CLIP_FITS_HAPLOTYPE)) continue;
    const Read& r = *clips[j].read;
    // Both spans are half-open. For p = 100 and L = 3, a read that ends at 100 is out, one that
    // starts at 102 is in and one that starts at 103 is out.
    if (static_cast<uint32_t>(p) < static_cast<uint32_t>(r.end) &&
        static_cast<uint32_t>(p) + L > static_cast<uint32_t>(r.pos))
      clipstatus[j] |= CLIP_ANNOTATE;
  }

  const std::string& tumorName = tn.tumor_sample;
  // The genotypes are fixed, 0/1 for the tumour and 0/0 for the normal; nothing here derives them
  // from likelihoods.
  rec.addFormat(tumorName, "GT", "%s", "0/1");
  rec.addFormat(tumorName, "AF", "%0.3f", fa);
  info.tumor_af = fa;
  if (haveNormal) {
    int refCount = 0, altCount = 0;
    for (size_t j = 0; j < clips.size(); ++j) {
      if (!taken(j) || isTumor(clips[j])) continue;
      const int b = informative(j);
      if (b == 0) ++refCount;
      if (b == a + 1) {
        ++altCount;
        if (dbg) printReadLine("normalAlt ", clips, j);
      }
    }
    rec.addFormat(tn.normal_sample, "GT", "%s", "0/0");
    // Without informative normal reads the AF field is left out and info.normal_af keeps its
    // initial value.
    if (refCount + altCount > 0) {
      info.normal_af = double(altCount) / (refCount + altCount);
      rec.addFormat(tn.normal_sample, "AF", "%0.3f", info.normal_af);
    }
    if (dbg) std::fprintf(stderr, "normalRefCnt=%d normalAltCnt=%d normalF=%f\n", refCount, altCount, info.normal_af);
  }

  // The annotators see only the annotation reads, REF and the called ALT.
  for (size_t j = 0; j < clips.size(); ++j)
    if (!(clipstatus[j] & CLIP_ANNOTATE)) readLikelihoods[j * nA] = kNaN;
  // Works on a copy because annotateDbsnp still needs the full alleles below. The uncalled ones
  // are set to length 0 rather than erased, so that allele indices still match the likelihood
  // columns and haplotype groups. The counts above had to come first, since the rows of reads not
  // chosen for annotation are now blanked.
  std::vector<Allele> alleles(pos_alleles);
  for (size_t i = 0; i < nAlt; ++i)
    if (static_cast<int>(i) != a) alleles[i].len = 0;
  if (dbg) {
    std::fprintf(stderr, "annotation read likelihoods per allele\n");
    for (const bool tumor : {true, false})
      for (size_t j = 0; j < clips.size(); ++j) {
        if (!(clipstatus[j] & CLIP_ANNOTATE) || isTumor(clips[j]) != tumor) continue;
        printReadLine("ANN ", clips, j, true, false);
        for (size_t u = 0; u < nA; ++u) std::fprintf(stderr, "\t%f", lk(j, u));
        std::fprintf(stderr, "\n");
      }
  }
  // The context holds pointers to locals and members, so it is valid only within this call and
  // none of them may be resized while the annotators run.
  AnnotationContextTNnovo c;
  c.chrom = ctx->shard.contig;
  c.pos = static_cast<uint32_t>(p);
  c.ref = &rec.ref;
  c.alleles = &alleles;
  c.qual = kNaN;
  c.readClips = &clips;
  c.readLikelihoods = readLikelihoods.data();
  c.windowStart = static_cast<uint32_t>(ref_start);
  c.windowEnd = static_cast<uint32_t>(ref_end);
  c.windowBases = &ref_buf;
  c.samples = &tn.sampleNames;
  c.sampleIds = &tn.sampleIds;
  c.sampleIndex = &tn.sampleIndex;
  c.normalIndex = normal_index;
  c.tumorIndex = tumor_index;
  c.longestRef = longest_ref;
  for (size_t i = 0; i < nAlt; ++i)
    c.events.push_back({pos_events[i]->ref, pos_events[i]->alt, static_cast<int32_t>(pos_events[i]->alt.flags)});
  c.clipstatus = &clipstatus;
  c.usableMask = CLIP_ANNOTATE;
  c.calledAllele = a;
  // -1 stands for not measured. The clustered-position test below requires values of at least 0,
  // so an offset no annotator filled in cannot trigger it.
  c.medianLeftOffset = c.medianRightOffset = c.madLeftOffset = c.madRightOffset = -1;
  for (const auto& annotator : tn.annotators) annotator->annotate(rec, c);
  // The annotators report through the context as well as the record. Their results are copied out
  // here because the filters below and the region-wide pass in callVariants read them from info.
  info.normal_alt_qsum = c.normalAltQualSum;
  info.normal_alt_count = c.normalAltCount;
  info.median_left_offset = c.medianLeftOffset;
  info.median_right_offset = c.medianRightOffset;
  info.mad_left_offset = c.madLeftOffset;
  info.mad_right_offset = c.madRightOffset;
  info.repeat_unit_length = c.repeatUnitLength;
  info.repeat_unit = c.repeatUnit;
  info.ref_repeat_count = c.refRepeatCount;
  info.alt_repeat_count = c.altRepeatCount;

  if (double(param.min_tumor_lod) > tlod[a]) rec.filters.insert("t_lod_fstar");
  if (param.filter_t_alt_frac > fa) rec.filters.insert("low_t_alt_frac");
  if (!param.detect_pon) {
    if (inPanelOfNormals(p)) rec.filters.insert("panel_of_normals");
    // Alternate reads in the normal filter the call only if their count or fraction is too high
    // and their quality sum is too, so a few low-quality bases are not enough.
    if ((info.normal_alt_count > param.max_normal_alt_cnt || info.normal_af > param.max_normal_alt_frac) &&
        info.normal_alt_qsum > param.max_normal_alt_qsum)
      rec.filters.insert("alt_allele_in_normal");
    // Matches the loss of exactly one repeat unit, such as 8 copies down to 7. Units of a single
    // base are left out.
    if (param.on(kFilterStrContraction) && info.repeat_unit_length > 1 &&
        info.ref_repeat_count - info.alt_repeat_count == 1)
      rec.filters.insert("str_contraction");
    // The median offset and its spread must both be small, measured from the same end of the
    // reads; a low median on one side and a low spread on the other do not combine.
    auto clustered = [&](double median, double mad) {
      return median >= 0 && median <= param.min_pir_median && mad >= 0 && mad <= param.min_pir_mad;
    };
    if (param.on(kFilterClusteredReadPosition) &&
        (clustered(info.median_left_offset, info.mad_left_offset) ||
         clustered(info.median_right_offset, info.mad_right_offset)))
      rec.filters.insert("clustered_read_position");
  }

  annotateDbsnp(p, rec, longest_ref, pos_alleles[a]);
  // Reached once per record, after every early return, so the phaser's entries stay in step with
  // records.
  if (phaser) phaser->add(alleles, allele_haplotypes);
  return true;
}

// Calls the positions in [start, end) one by one in map order, then makes a second pass for
// filters that depend on how many records the region produced, and only then writes.
void TNhaplotyper::Engine::callVariants(const Interval& trimmed, const Haplotype&, const std::list<Read*>& reads,
                                        std::vector<ReadClip>& clips, const std::vector<Allele>& alleles,
                                        const AreaInfo&, const AreaInfo&, int debug, const std::vector<int>& mates,
                                        std::vector<double>& likelihoods, VarMap& vars,
                                        std::vector<int32_t>& status, int32_t& phaseCount) {
  phaseCount = 0;
  const Locus start = trimmed.start, end = trimmed.end;
  // Sized once for all positions, because extended alleles refer to this storage until the region
  // is done and a later reallocation would invalidate them.
  allele_buffer.assign(alleleBufferSize(vars, start, end), 0);
  allele_buffer_used = 0;
  std::vector<VCFRecord> records;
  std::vector<TNCallInfo> infos;
  std::unique_ptr<Phaser> phaser;
  if (param.phasing) {
    int refHap = -1;
    // The low flag bit marks the reference haplotype. The first one found is used, and refHap
    // stays -1 if there is none.
    for (size_t h = 0; h < alleles.size() && refHap < 0; ++h)
      if (alleles[h].flags & 1) refHap = static_cast<int>(h);
    // The phaser is given the address of the records vector itself, so records may grow while
    // positions are called.
    phaser = std::make_unique<BuggyPhaser>(static_cast<int>(alleles.size()), refHap, &records, 2);
  }
  // Overlap removal takes the links as modifiable, so it gets a copy. Padding with -1 matters
  // because callPosition reads an entry for every clip.
  std::vector<int> links(mates);
  links.resize(clips.size(), -1);
  for (auto it = vars.lower_bound(start); it != vars.end() && it->first < end; ++it) {
    if (it->second.empty()) continue;
    const Locus p = it->first;
    if (!computeAlleleLikelihoods(p, clips, alleles, it->second, debug, likelihoods, status)) continue;
    // Happens when all events here had empty alternates: only the reference is left and there is
    // nothing to call.
    if (pos_alleles.empty()) continue;
    callPosition(p, reads, clips, debug, links, status, records, infos, phaser.get());
  }
  // A tumour screen ends here, since callPosition adds no records during one.
  if (records.empty()) return;

  if (phaser) {
    // Phasing relates records to one another, so it waits until all positions are called, and runs
    // once for each sample present.
    if (tumor_index >= 0) phaser->phase(tn.tumor_sample.c_str());
    if (normal_index >= 0) phaser->phase(tn.normal_sample.c_str());
    phaseCount += phaser->phasedSpan;
  }
  const size_t n = records.size();
  int32_t maxEd = 0;
  somatic_calls::add_event_counts(records, somatic_calls::MinEventDistance::FirstPair, maxEd);
  const bool clustered = n > 1 && maxEd > 2;
  for (size_t r = 0; r < n; ++r) {
    VCFRecord& rec = records[r];
    if (!param.detect_pon) {
      // At most one of the two filters is set. With 2 records, alternate reads in the normal give
      // multi_event_alt_allele_in_normal and their absence gives nothing; with 3 records their
      // absence gives homologous_mapping_event.
      if (!rec.filters.count("alt_allele_in_normal") && n >= 2) {
        if (infos[r].normal_alt_count > 0)
          rec.filters.insert("multi_event_alt_allele_in_normal");
        else if (n >= 3)
          rec.filters.insert("homologous_mapping_event");
      }
      if (clustered) rec.filters.insert("clustered_events");
    }
    // Comes after the last filter has been inserted, so that the record's final set is the one
    // used.
    somatic_calls::set_filters(rec, {});
  }
  // Both shards around a seam call a region across it; each writes only
  // the records of its own positions, so none is written twice.
  for (VCFRecord& rec : records) {
    if (!writesRecordAt(rec.pos)) continue;
    writeRecord(rec, static_cast<uint32_t>(ref_start), static_cast<uint32_t>(ref_end), &ref_buf);
  }
}
