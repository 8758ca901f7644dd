// Somatic genotyping of one active region of the Kelsomir small-variant
// caller. Position by position the haplotype likelihoods become read x
// allele likelihoods, the reads are sorted into the main and the
// low-mapping-quality category of evidence, the tumor and normal LODs decide
// which alleles are called, and every called allele gets a record with its
// values, annotations and filters. Once the region is done its records are
// phased, get the region's p-values, event counts and rule-mode filters,
// and are written in position order (at one position in alt order).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string_view>

#include "algo/somatic/kelsomir/rule_thresholds.h"
#include "algo/somatic/kelsomir/tn_phaser.h"
#include "algo/somatic/kelsomir/tnhaplotyper_novo.h"
#include "algo/somatic/kelsomir/tnhaplotyper_novo_evidence.h"
#include "algo/somatic/somatic_calls.h"
#include "reads/read.h"
#include "reads/read_clip.h"

namespace {

// This bit lies above the low byte that calcRegion passes to realign, so setting it alone does not
// raise the debug level there.
constexpr unsigned kCallDebug = 0x100;

// Keys of the rule-mode threshold tables, in table order.
enum SynKey : int {
  // The enumerators count up from 0 and index the table directly. Adding or moving one in the
  // middle shifts every later lookup, so the tables have to change with it.
  kMinTlodLowMq,
  kMinTafLowMq,
  kMinNlodfLowMq,
  kMinNlodLowMqDb,
  kMaxPv,
  kMaxPv2,
  kAltInNormalQss,
  kAltInNormalNafHcLowMq,
  kAltInNormalNhcLowMq,
  kClusterEcnt,
  kClusterMinEd,
  kHomologousEcnt,
  kMultiEventsAltInNormalEcnt,
  kMultiEventsAltInNormalNhcLowMq,
};

std::string_view text_of(const Allele& a) {
  // The view does not own its bytes, so the allele's text must outlive it. A null sequence or a
  // length of 0, which is how callSite marks a dropped alt, gives an empty view.
  return a.seq && a.len > 0 ? std::string_view(a.seq, static_cast<size_t>(a.len)) : std::string_view();
}

// The rule mode's judgement of one record: the name of the first rule that
// applies, or null.
const char* syn_rule_filter(const TNhaplotyperNovo::Engine::CallStats& s, const SynTable& t, bool withNormal) {
  // The order of the tests decides which name a record gets when several rules apply. Comparisons
  // here are strict, so a value equal to its minimum passes.
  if (t[kMinTlodLowMq] > s.tlodLowMq || t[kMinTafLowMq] > s.tumorAfLowMq) return "t_lod_fstar";
  if (withNormal) {
    // A site at germline risk takes its minimum from the dbSNP entry of the table, other sites
    // from the general one; both are compared with the same NLODF value.
    const double nlodfMin = s.germlineAtRisk ? t[kMinNlodLowMqDb] : t[kMinNlodfLowMq];
    if (nlodfMin > s.nlodfLowMq) return "germline_risk";
    if (s.pv > t[kMaxPv] || s.pv2 > t[kMaxPv2]) return "germline_risk";
    // The normal's base-quality sum must be high and, in addition, its alt count must exceed a
    // fraction of the depth or a fixed number. The max keeps the fractional limit above zero at
    // depth 0; with a fraction of 0.02 and depth 100, three alt reads exceed the limit of 2.
    if (s.normalQss > t[kAltInNormalQss] &&
        (s.normalAltHcLowMq > std::max(1, s.normalDepthLowMq) * t[kAltInNormalNafHcLowMq] ||
         s.normalAltHcLowMq > t[kAltInNormalNhcLowMq]))
      return "alt_allele_in_normal";
  }
  // A minimum distance of 0 is left out explicitly, as it would otherwise fall below any positive
  // limit and look like the tightest cluster.
  if (s.ecnt > t[kClusterEcnt] && s.minEd != 0 && s.minEd < t[kClusterMinEd]) return "clustered_events";
  // Unlike the event limits before and after it, this one already applies at equality.
  if (s.ecnt >= t[kHomologousEcnt]) return "homologous_mapping_event";
  if (withNormal && s.ecnt > t[kMultiEventsAltInNormalEcnt] &&
      s.normalAltHcLowMq > t[kMultiEventsAltInNormalNhcLowMq])
    return "multi_event_alt_allele_in_normal";
  return nullptr;
}

}  // namespace

// What the steps of one position share.
struct TNhaplotyperNovo::Engine::SiteState {
  Locus p = 0;
  // The pointers here are borrowed from callVariants and its caller. One SiteState serves all
  // sites of a region, so fields that belong to a site have to be set again or cleared for the
  // next one.
  const std::list<Read*>* reads = nullptr;
  std::vector<ReadClip>* clips = nullptr;
  std::vector<int>* clipstatus = nullptr;
  std::vector<int>* mates = nullptr;
  const AreaInfo* tumorArea = nullptr;
  const AreaInfo* normalArea = nullptr;
  unsigned debugBits = 0;
  bool givenMode = false;
  TNPhaser* phaser = nullptr;
  // The run's switches every step of a site reads.
  struct Modes {
    bool dbg;         // the genotyping diagnostics
    bool withNormal;  // the run has a normal sample
    int syn;          // the rule mode
    bool synRules;    // rule modes 1 to 4: the low-MQ category and its fields
  } modes{};

  // From the per-site step.
  std::vector<VarMapEntry>* entries = nullptr;
  const Allele* refEntry = nullptr;
  int32_t maxRefLen = 0;
  // Indexed by allele with REF at 0, so alt k of the site finds its haplotypes at alleleHaps[k].
  std::vector<std::vector<int>> alleleHaps;
  std::vector<std::pair<std::string, int>> alleleNames;
  // Each alt as the per-site step built it (extended, with its extension
  // length in the flag word), before any is dropped.
  std::vector<Allele> altAlleles;

  // The evidence.
  TNSiteEvidence evidence;
  TNInfo main, lowMq;
  // The lowest double stands for no threshold: no normal LOD can fall below it when the run has no
  // normal sample.
  double normalLodThreshold = std::numeric_limits<double>::lowest();
  bool atRisk = false;
  int numPass = 0;
  // Indexed from 0 by alt, whereas the likelihood columns and the GL vectors have REF at 0 and the
  // first alt at 1.
  std::vector<bool> called;
};

// Prepares the state the sites share, calls each site in position order, then phases and finishes
// the region. Records are only collected during the loop, because phasing, event counts and the
// rule filters need the region's records together.
void TNhaplotyperNovo::Engine::callVariants(const Interval& span, const Haplotype&, const std::list<Read*>& reads,
                                            std::vector<ReadClip>& clips, const std::vector<Allele>& alleles,
                                            const AreaInfo& tumorArea, const AreaInfo& normalArea, int debugBits,
                                            std::vector<int>& mates, std::vector<double>& likelihoods, VarMap& vars,
                                            std::vector<int>& clipstatus, int32_t& phaseSpan) {
  // Preparation.
  AlleleTextBuffer buffer;
  // The buffer is sized for the whole region before the first site. It is declared ahead of calls
  // and so outlives the records, whose alleles refer to text by pointer and length.
  buffer.reset(static_cast<size_t>(alleleByteBudget(span, vars)));
  std::vector<int> supported(alleles.size(), 0);
  selectSupportedHaplotypes(static_cast<int>(clips.size()), static_cast<int>(alleles.size()), likelihoods, supported,
                            param.prune_factor);
  RegionCalls calls;
  std::unique_ptr<TNPhaser> phaser;
  // The phaser keeps the addresses of alleles, the record vector and supported. These must stay in
  // place until it is reset, which happens before finishRegion starts removing records.
  if (param.phasing) phaser = std::make_unique<BuggyTNPhaser>(&alleles, &calls.records, &supported);
  // One flag per haplotype, kept across all sites of the region and passed to each site's
  // likelihood step.
  std::vector<bool> hapHasEvent(alleles.size(), false);

  SiteState site;
  site.reads = &reads;
  site.clips = &clips;
  site.clipstatus = &clipstatus;
  site.mates = &mates;
  site.tumorArea = &tumorArea;
  site.normalArea = &normalArea;
  site.debugBits = static_cast<unsigned>(debugBits);
  site.givenMode = given != nullptr;
  const int syn = novo_param.syn_mode;
  site.modes = {(site.debugBits & kCallDebug) != 0, normal_index >= 0, syn, syn >= 1 && syn <= 4};
  site.phaser = phaser.get();
  TNSiteEvidence& ev = site.evidence;
  // These settings hold for the whole region; only the likelihood pointer and the allele count
  // change per site, in callSite.
  ev.tumorIndex = tumor_index;
  ev.normalIndex = normal_index;
  ev.hcThresholdScale = novo_param.hc_threshold_scale;
  ev.tumorMinFraction = novo_param.tumor_min_fraction;
  ev.normalMinFraction = novo_param.normal_min_fraction;
  ev.dbsnp = dbsnp_cache.get();
  for (auto& c : cosmic_caches) ev.cosmic.push_back(c.get());

  // Sites.
  for (auto it = vars.lower_bound(span.start); it != vars.end() && it->first < span.end; ++it) {
    if (it->second.empty()) continue;
    // The loop covers the half-open span. Variants of the padding lie in vars too but are not
    // called here.
    site.p = it->first;
    site.entries = &it->second;
    const bool covered = calcSiteAlleleLikelihoods(site.p, clips, alleles, it->second, debugBits, buffer,
                                                   likelihoods, clipstatus, hapHasEvent, site.refEntry,
                                                   site.alleleNames, site.maxRefLen, site.alleleHaps);
    // A site without alts has nothing to call. One that no read covers is skipped unless alleles
    // were given, since given alleles are reported even without evidence.
    if (siteAltAlleles.empty() || (!covered && !site.givenMode)) continue;
    callSite(site, calls);
    site.alleleHaps.clear();
    site.alleleNames.clear();
  }

  // Phasing.
  if (phaser) {
    // The phaser runs once per sample that is present, after all sites, because it relates records
    // of different positions to each other.
    if (!calls.records.empty()) {
      if (tumor_index != -1) phaser->phase(tn.tumor_sample.c_str());
      if (normal_index >= 0) phaser->phase(tn.normal_sample.c_str());
    }
    // Without a phaser the caller's value stays, which calcRegion has set to 0.
    phaseSpan = phaser->phaseSpan;
    phaser.reset();
  }
  finishRegion(calls);
}

// Decides which alts of one position are called: it sorts the reads into categories, measures the
// evidence, tests each alt, and repeats measurement and test when several pass. Each alt still
// called then goes to callAllele, in alt order.
void TNhaplotyperNovo::Engine::callSite(SiteState& site, RegionCalls& calls) {
  std::vector<ReadClip>& clips = *site.clips;
  std::vector<int>& status = *site.clipstatus;
  const auto [dbg, withNormal, syn, synRules] = site.modes;
  const size_t nAlt = siteAltAlleles.size();
  site.altAlleles = siteAltAlleles;

  // Downsampling comes first, as both the rule-mode and the keep_overlap branch below take only
  // clips that carry CLIP_PASS_DOWNSAMPLE.
  applyContaminationDownsample(clips, site.alleleNames, static_cast<int>(site.debugBits), status);

  // The categories of evidence.
  TNSiteEvidence& ev = site.evidence;
  // Both values belong to this site's table, which has one row per clip, REF in column 0 and the
  // alts after it, so they are set anew for each site.
  ev.likelihoods = siteLikelihoods.data();
  ev.alleles = static_cast<int>(nAlt + 1);
  if (synRules) {
    for (size_t i = 0; i < clips.size(); ++i) {
      // The low-mapping-quality category takes every clip that passed downsampling, and the main
      // one is its subset. With a minimum of 20, a read of quality 8 counts only in the first and
      // a read of 40 in both.
      if (!(status[i] & CLIP_PASS_DOWNSAMPLE)) continue;
      status[i] |= CLIP_ALLELE_PASS_OVERLAP_LOWMQ;
      if (clips[i].read->mapq >= param.min_map_qual) status[i] |= CLIP_ALLELE_PASS_OVERLAP;
    }
  } else if (param.keep_overlap) {
    for (size_t i = 0; i < clips.size(); ++i)
      if (status[i] & CLIP_PASS_DOWNSAMPLE) status[i] |= CLIP_ALLELE_PASS_OVERLAP;
  } else {
    ev.call_region_removeOverlap(site.p, clips, static_cast<int>(site.debugBits), *site.mates, status);
  }

  auto measure = [&](bool triallelic) {
    // Both results are reset before counting because the lambda can run twice for a site, and
    // values of the first pass must not leak into the second.
    site.main.reset(nAlt);
    site.lowMq.reset(nAlt);
    const char* suffix = triallelic ? " at triallelic sites" : "";
    if (dbg) std::fprintf(stderr, "Calculat TNInfo for CLIP_ALLELE_PASS_OVERLAP%s:\n", suffix);
    ev.calcTNInfo(clips, status, CLIP_ALLELE_PASS_OVERLAP, site.main, triallelic, site.debugBits);
    if (dbg) std::fprintf(stderr, "Calculat TNInfo for CLIP_ALLELE_PASS_OVERLAP_LOWMQ%s:\n", suffix);
    ev.calcTNInfo(clips, status, CLIP_ALLELE_PASS_OVERLAP_LOWMQ, site.lowMq, triallelic, site.debugBits);
  };
  measure(false);

  // The normal LOD threshold.
  site.atRisk = false;
  site.normalLodThreshold = std::numeric_limits<double>::lowest();
  if (withNormal) {
    site.atRisk = ev.isGermlineAtRisk(site.p, site.debugBits);
    // A site at germline risk uses the dbSNP minimum for the normal LOD instead of the general
    // one.
    site.normalLodThreshold = site.atRisk ? static_cast<double>(param.min_dbsnp_normal_lod) : param.min_normal_lod;
    if (dbg) std::fprintf(stderr, "NORMAL_LOD_THRESHOLD %.6f\n", site.normalLodThreshold);
  }

  // The pass test; alts that fail are dropped from the site.
  auto passes = [&](size_t k) {
    if (site.givenMode) return true;
    const TNInfo& m = site.main;
    // The negated comparison also rejects a NaN, which a plain less-than test would let through.
    // An alt at -10 against REF at -16.5 has an initial LOD of 6.5 and passes a minimum of 6.5 or
    // lower.
    if (!(m.tumorGLs[k] - m.tumorGLs[0] >= static_cast<double>(param.min_init_tumor_lod))) return false;
    return !withNormal || m.normalGLs[0] - m.normalGLs[k] >= param.min_init_normal_lod;
  };
  site.called.assign(nAlt, false);
  int numPass = 0, callAltIdx = -1;
  for (size_t k = 1; k <= nAlt; ++k) {
    site.called[k - 1] = passes(k);
    if (!site.called[k - 1]) {
      // A length of 0 marks the alt as dropped but leaves it in the list, so the other alts keep
      // their indexes and still match the likelihood columns.
      siteAltAlleles[k - 1].len = 0;
      continue;
    }
    ++numPass;
    callAltIdx = static_cast<int>(k - 1);
  }
  if (dbg) std::fprintf(stderr, "numPass %d call_alt_idx %d\n", numPass, callAltIdx);
  if (numPass == 0) return;

  // More than one passing alt: every tumor read counts for its best allele
  // only, and the test is repeated among the alts still standing; an alt
  // the first test dropped is not counted again but may still be called.
  if (numPass > 1) {
    measure(true);
    numPass = 0;
    callAltIdx = -1;
    for (size_t k = 1; k <= nAlt; ++k) {
      site.called[k - 1] = passes(k);
      // The count leaves out alts that the first test dropped, even when they pass now. With one
      // surviving alt and one such latecomer, numPass is 1 and neither record is labelled
      // triallelic.
      if (!site.called[k - 1] || siteAltAlleles[k - 1].len == 0) {
        siteAltAlleles[k - 1].len = 0;
        continue;
      }
      ++numPass;
      callAltIdx = static_cast<int>(k - 1);
    }
    if (dbg) std::fprintf(stderr, "Recalc at triallelic sites, numPass %d call_alt_idx %d\n", numPass, callAltIdx);
  }
  site.numPass = numPass;
  if (dbg) printSiteReads(site);

  for (size_t k = 1; k <= nAlt; ++k)
    if (site.called[k - 1]) callAllele(site, static_cast<int>(k), calls);
}

// Lists the reads of a site for debugging: first those that overlap it but failed the base filter,
// then the annotation reads with their likelihood for each allele, normal sample before tumor.
void TNhaplotyperNovo::Engine::printSiteReads(const SiteState& site) const {
  const std::vector<ReadClip>& clips = *site.clips;
  const std::vector<int>& status = *site.clipstatus;
  auto line = [&](size_t i, bool newline) {
    const ReadClip& c = clips[i];
    std::fprintf(stderr, "%s\t%u\t%d\t%s\t%c", c.read->name, static_cast<unsigned>(c.sloc + 1), c.eoff - c.soff,
                 read_cigar_string(*c.read).c_str(), isTumor(c) ? 'T' : 'N');
    if (newline) std::fputc('\n', stderr);
  };
  std::fprintf(stderr, "recover filtered reads\n");
  for (size_t i = 0; i < clips.size(); ++i)
    if ((status[i] & CLIP_OVERLAPS_SITE) && !(status[i] & CLIP_PASS_BASE_FILTER)) line(i, true);
  std::fprintf(stderr, "annotation read likelihoods per allele\n");
  const size_t columns = siteAltAlleles.size() + 1;
  for (const bool tumor : {false, true})
    for (size_t i = 0; i < clips.size(); ++i) {
      if (isTumor(clips[i]) != tumor || !(status[i] & CLIP_FOR_ANNOTATION)) continue;
      line(i, false);
      // The row stride includes the REF column: with two alts, clip 4 starts at index 12.
      for (size_t a = 0; a < columns; ++a) std::fprintf(stderr, "\t%f", siteLikelihoods[i * columns + a]);
      std::fputc('\n', stderr);
    }
}

// Turns one called alt into a record and its CallStats. The record receives what is printed; the
// stats keep the numbers and filter names that finishRegion still needs for p-values, removal and
// the rule filters.
void TNhaplotyperNovo::Engine::callAllele(SiteState& site, int k, RegionCalls& calls) {
  std::vector<ReadClip>& clips = *site.clips;
  std::vector<int>& status = *site.clipstatus;
  const auto [dbg, withNormal, syn, synRules] = site.modes;
  const bool triallelic = site.numPass > 1;
  // Two indexes are in use from here on: k addresses columns and GLs, where REF is 0, and a
  // addresses the alt lists and counts.
  const size_t a = static_cast<size_t>(k - 1);
  TNSiteEvidence& ev = site.evidence;
  const TNInfo& main = site.main;
  const TNInfo& lowMq = site.lowMq;

  std::vector<int> hc, hcLow;
  if (dbg) std::fprintf(stderr, "calcAltRefCnt for CLIP_ALLELE_PASS_OVERLAP:\n");
  ev.calcAltRefCnt(clips, status, CLIP_ALLELE_PASS_OVERLAP, static_cast<int>(a), hc, site.debugBits, triallelic);
  if (synRules) {
    if (dbg) std::fprintf(stderr, "calcAltRefCnt for CLIP_ALLELE_PASS_OVERLAP_LOWMQ:\n");
    ev.calcAltRefCnt(clips, status, CLIP_ALLELE_PASS_OVERLAP_LOWMQ, static_cast<int>(a), hcLow, site.debugBits,
                     triallelic);
  } else {
    hcLow.assign(kAltRefCountsSize, 0);
  }
  // An alt without a counted read gives no record unless alleles were given. The return comes
  // before anything is added, so the records, their stats and the phaser's entries stay in step.
  if (main.refCount[a] + main.altCount[a] == 0 && !site.givenMode) return;

  // Records and stats grow together and share an index. The references taken below hold only until
  // the next element is added, so they must not be kept beyond this call.
  calls.records.emplace_back();
  calls.stats.emplace_back();
  VCFRecord& rec = calls.records.back();
  CallStats& st = calls.stats.back();
  rec.clear();
  rec.chrom = ctx->shard.contig;
  const std::string& tumorName = tn.tumor_sample;
  const std::string& normalName = tn.normal_sample;

  if (param.ann_entropy) {
    rec.addFormat(tumorName, "HENTROPY", "%0.3f", site.tumorArea->entropy);
    if (withNormal) rec.addFormat(normalName, "HENTROPY", "%0.3f", site.normalArea->entropy);
  }

  // The alleles: an ALT extended over the site's longest REF shows again
  // without the appended reference bases.
  const Allele& R = *siteAltEntries[a];
  const Allele& A = site.altAlleles[a];
  // Example: with REFs GA and GACC at one site, the longest has 4 bases. The alt G of GA was
  // extended by CC to GCC, with an extension of 2. The record then shows 4 - 2 = 2 REF bases, GA,
  // and 3 - 2 = 1 ALT base, G.
  const int32_t extension = static_cast<int32_t>(A.flags);
  rec.pos = static_cast<int32_t>(site.p);
  rec.end = static_cast<int32_t>(site.p) + R.len;
  // For a position before the window this difference wraps around; the condition below tests the
  // position first, so the wrapped value is not used.
  const size_t offset = static_cast<size_t>(site.p) - windowStart;
  if (extension > 0 && site.p >= windowStart && offset + static_cast<size_t>(site.maxRefLen - extension) <=
                                                     windowBases.size()) {
    rec.ref = Allele(windowBases.data() + offset, site.maxRefLen - extension);
    rec.alts.push_back(Allele(A.seq, A.len - extension));
  } else {
    rec.ref = R;
    rec.alts.push_back(A);
  }

  // The two LODs have opposite signs by design: TLOD is alt over REF in the tumor, NLOD is REF
  // over alt in the normal. High values of both speak for a somatic variant.
  st.tlod = main.tumorGLs[k] - main.tumorGLs[0];
  st.nlod = main.normalGLs[0] - main.normalGLs[k];
  st.nlodMargin = st.nlod - site.normalLodThreshold;
  if (withNormal && site.normalLodThreshold > st.nlod) st.filters.insert("germline_risk");
  if (triallelic) {
    st.filters.insert("triallelic_site");
    rec.filters.insert("triallelic_site");
  }
  rec.addFormat(tumorName, "GT", "%s", "0/1");
  // An alt without an entry in the haplotype lists reports 0 instead of reading past their end.
  rec.addInfoInt("HCNT", static_cast<int>(static_cast<size_t>(k) < site.alleleHaps.size() ? site.alleleHaps[k].size() : 0));

  st.nlodf = main.normalGLFs[0] - main.normalGLFs[k];
  rec.addInfoDouble("NLOD", st.nlod);
  rec.addInfoDouble("NLODF", st.nlodf);
  rec.addInfoDouble("TLOD", st.tlod);
  if (synRules) {
    st.tlodLowMq = lowMq.tumorGLs[k] - lowMq.tumorGLs[0];
    st.nlodLowMq = lowMq.normalGLs[0] - lowMq.normalGLs[k];
    st.nlodfLowMq = lowMq.normalGLFs[0] - lowMq.normalGLFs[k];
    rec.addInfoDouble("TLODLOWMQ", st.tlodLowMq);
    rec.addInfoDouble("NLODLOWMQ", st.nlodLowMq);
    rec.addInfoDouble("NLODFLOWMQ", st.nlodfLowMq);
  }

  // A sample's AF, AFDP, ALTHC and DPHC; the low-mapping-quality category of
  // the rule modes writes them under keys ending in LOWMQ.
  auto writeValues = [&](const std::string& sample, bool low, double af, int32_t depth, int32_t altHc,
                         int32_t depthHc) {
    const std::string suffix = low ? "LOWMQ" : "";
    if (low) rec.addFormat(sample, "AF" + suffix, "%0.3f", af);
    else rec.addFormat(sample, "AF", "%g", af);
    rec.addFormat(sample, "AFDP" + suffix, "%d", depth);
    rec.addFormat(sample, "ALTHC" + suffix, "%d", altHc);
    rec.addFormat(sample, "DPHC" + suffix, "%d", depthHc);
  };

  // Tumor values, of the main category and in the rule modes also of the
  // low-mapping-quality one.
  auto tumorValues = [&](const TNInfo& info, const std::vector<int>& counts, bool low, double& af, int32_t& depth,
                         int32_t& altHc) {
    af = info.af[a];
    // When info.count is 0 the depth falls back to the reads of REF and this alt: 30 and 10 give
    // 40.
    depth = info.count != 0 ? info.count : info.refCount[a] + info.altCount[a];
    altHc = counts[tumorAltHc];
    writeValues(tumorName, low, af, depth, altHc, counts[tumorDepthHc]);
  };
  tumorValues(main, hc, false, st.tumorAf, st.tumorDepth, st.tumorAltHc);
  if (synRules) tumorValues(lowMq, hcLow, true, st.tumorAfLowMq, st.tumorDepthLowMq, st.tumorAltHcLowMq);

  // The reads the annotators see for this allele.
  for (size_t i = 0; i < clips.size(); ++i) {
    // The bit is rebuilt for each allele. Overlapping reads that failed the base filter are let
    // back in for the annotators; those that passed it must also fit a haplotype well.
    status[i] &= ~CLIP_FOR_ANNOTATION;
    const int s = status[i];
    if ((s & CLIP_OVERLAPS_SITE) && (!(s & CLIP_PASS_BASE_FILTER) || (s & CLIP_WELL_MODELED)))
      status[i] |= CLIP_FOR_ANNOTATION;
  }

  // Normal values, likewise.
  if (withNormal) {
    auto normalValues = [&](const std::vector<int>& counts, bool low, double& af, int32_t& depth, int32_t& altHc) {
      // A normal without reads gets a fraction of 0 rather than a division by zero.
      af = counts[normalDepth] > 0 ? static_cast<double>(counts[normalAlt]) / counts[normalDepth] : 0.0;
      depth = counts[normalDepth];
      altHc = counts[normalAltHc];
      writeValues(normalName, low, af, depth, altHc, counts[normalDepthHc]);
    };
    st.germlineAtRisk = site.atRisk;
    rec.addFormat(normalName, "GT", "%s", "0/0");
    normalValues(hc, false, st.normalAf, st.normalDepth, st.normalAltHc);
    if (synRules) normalValues(hcLow, true, st.normalAfLowMq, st.normalDepthLowMq, st.normalAltHcLowMq);
    st.normalAlt = hc[normalAlt];
  }

  // The annotators see REF and this alt only. An alt the first pass test
  // dropped but the recount called shows its own allele, not an empty one.
  siteAltAlleles[a] = site.altAlleles[a];
  NovoAnnotationEngine engine;
  engine.contig = ctx->shard.contig;
  engine.windowStart = windowStart;
  engine.windowEnd = windowEnd;
  engine.windowBases = &windowBases;
  engine.samples = &tn.sampleNames;
  engine.sampleIds = &tn.sampleIds;
  engine.sampleIndex = &tn.sampleIndex;
  engine.tumorIndex = tumor_index;
  engine.normalIndex = normal_index;
  engine.annotators = &tn.annotators;
  std::vector<VarMapEntry> pairs(site.altAlleles.size());
  for (size_t i = 0; i < pairs.size(); ++i) {
    // Each alt is paired with its own REF, since the alts of one position can replace reference
    // stretches of different length.
    pairs[i].ref = *siteAltEntries[i];
    pairs[i].alt = site.altAlleles[i];
  }
  // This call both writes annotations into the record and returns the repeat and quality values
  // that the filters below test, so it has to run before them.
  const NovoAnnotations ann = annotateCall(engine, site.p, *site.refEntry, *site.reads, clips, siteLikelihoods,
                                           siteAltAlleles, status, static_cast<int>(a), pairs, rec);
  st.ru = ann.ru;
  st.ruLength = ann.ruLength;
  st.refRepeats = ann.refRepeats;
  st.altRepeats = ann.altRepeats;
  st.normalQss = ann.normalQss;

  st.tlodMargin = st.tlod - static_cast<double>(param.min_tumor_lod);
  // The stricter final minimum only adds a filter name; unlike the initial test in callSite, it
  // does not drop the alt.
  if (st.tlod < static_cast<double>(param.min_tumor_lod)) st.filters.insert("t_lod_fstar");
  if (param.filter_t_alt_frac > st.tumorAf) st.filters.insert("low_t_alt_frac");
  // When a panel of normals is being built, the panel, alt-in-normal and repeat filters are left
  // off.
  if (!param.detect_pon) {
    std::vector<const VCFCache::Event*> found;
    for (auto& pon : pon_caches) {
      found.clear();
      pon->fetch(site.p, site.p + 1, found);
      // Only events that start exactly at this position count; an event that begins earlier and
      // reaches over it does not.
      if (std::any_of(found.begin(), found.end(), [&](const VCFCache::Event* e) { return e->start == site.p; }))
        st.filters.insert("panel_of_normals");
    }
    // Either the alt count or the alt fraction in the normal is enough, but only together with a
    // base-quality sum above the limit, so a few poor bases do not filter a call.
    if (withNormal && (st.normalAlt >= param.max_normal_alt_cnt || st.normalAf >= param.max_normal_alt_frac) &&
        st.normalQss > param.max_normal_alt_qsum)
      st.filters.insert("alt_allele_in_normal");
    // Applies to the loss of exactly one repeat unit of two or more bases, for example CA repeated
    // 12 times in REF and 11 times in the alt.
    if (param.on(kFilterStrContraction) && st.ruLength >= 2 && st.refRepeats - st.altRepeats == 1)
      st.filters.insert("str_contraction");
  }
  ev.setDbsnpId(site.p, rec, *site.refEntry, site.altAlleles[a]);
  // The quality is built from the margins over the thresholds, so both must be set by now; the
  // normal's margin is meaningful only if there is a normal.
  rec.qual = somatic_calls::somatic_qual(st.tlodMargin, st.nlodMargin, withNormal);
  // The phaser gets one entry per record, added after the filters because it is told whether the
  // call carries germline_risk.
  if (site.phaser) site.phaser->add(siteAltAlleles, site.alleleHaps, st.filters.count("germline_risk") != 0);
}

// Completes the region in a fixed order: records are dropped or get p-values, the survivors are
// counted, and only then do the mode 4 rules run, which read both p-values and counts.
void TNhaplotyperNovo::Engine::finishRegion(RegionCalls& calls) {
  if (calls.records.empty()) return;
  const bool withNormal = normal_index >= 0;
  const int syn = novo_param.syn_mode;
  const bool givenMode = given != nullptr;
  auto pValues = [](CallStats& s, bool lowMqToo) {
    // The alt count is recovered from depth and fraction: 40 reads at 0.125 give 5. Rounding is
    // needed because the product may land just below the whole number. The second p-value uses the
    // ALTHC counts instead.
    s.pv = somatic_calls::depth_fisher_pv(s.tumorDepth, s.normalDepth, static_cast<int32_t>(std::lround(s.tumorDepth * s.tumorAf)),
                                          static_cast<int32_t>(std::lround(s.normalDepth * s.normalAf)));
    s.pv2 = somatic_calls::depth_fisher_pv(s.tumorDepth, s.normalDepth, s.tumorAltHc, s.normalAltHc);
    if (!lowMqToo) return;
    s.pvLowMq = somatic_calls::depth_fisher_pv(
        s.tumorDepthLowMq, s.normalDepthLowMq, static_cast<int32_t>(std::lround(s.tumorDepthLowMq * s.tumorAfLowMq)),
        static_cast<int32_t>(std::lround(s.normalDepthLowMq * s.normalAfLowMq)));
    s.pv2LowMq =
        somatic_calls::depth_fisher_pv(s.tumorDepthLowMq, s.normalDepthLowMq, s.tumorAltHcLowMq, s.normalAltHcLowMq);
  };

  if (syn >= 2 && syn <= 4) {
    // Weak and suspicious records leave the region before they are counted.
    size_t kept = 0;
    for (size_t i = 0; i < calls.records.size(); ++i) {
      CallStats& s = calls.stats[i];
      VCFRecord& rec = calls.records[i];
      // A record is weak only if both categories fall short on the same measure: TLODs of 3.5 and
      // 5 do not make it weak, fractions of 0.03 and 0.02 do.
      const bool weak = (s.tlod < 4.0 && s.tlodLowMq < 4.0) || (s.tumorAf < 0.04 && s.tumorAfLowMq < 0.04);
      bool keep, test = false;
      if (!withNormal) {
        keep = givenMode || !weak;
      } else {
        // One sign of the alt in the normal is enough to drop the record, unless alleles were
        // given.
        const bool suspicious = s.nlodf < 0.5 || s.nlodfLowMq < 0.5 || s.normalAltHc > 2 || s.normalAf > 0.05;
        if (suspicious && !givenMode) keep = false;
        else if (!givenMode && weak) keep = false;
        else keep = true;
        // Modes 3 and 4 add the p-value test, and only for records still kept and runs with a
        // normal.
        test = keep && syn >= 3;
      }
      if (test) {
        pValues(s, true);
        // Both main p-values must be at most 0.2. Given alleles stay whatever their values, and
        // show them.
        if ((s.pv <= 0.2 && s.pv2 <= 0.2) || givenMode) {
          rec.addInfoDouble("PV", s.pv);
          rec.addInfoDouble("PV2", s.pv2);
          rec.addInfoDouble("PVLOWMQ", s.pvLowMq);
          rec.addInfoDouble("PVLOWMQ2", s.pv2LowMq);
        } else {
          keep = false;
        }
      }
      if (!keep) continue;
      // Survivors move forward in place, which keeps their order and the match between records and
      // stats. If records 0 and 2 stay, record 2 moves to slot 1. The test avoids moving an
      // element onto itself.
      if (kept != i) {
        calls.records[kept] = std::move(rec);
        calls.stats[kept] = std::move(s);
      }
      ++kept;
    }
    calls.records.resize(kept);
    calls.stats.resize(kept);
  } else if (withNormal) {
    // Outside modes 2 to 4 nothing is removed, and only the p-values of the main category are
    // written.
    for (size_t i = 0; i < calls.records.size(); ++i) {
      CallStats& s = calls.stats[i];
      pValues(s, false);
      calls.records[i].addInfo("PV", "%.4f", s.pv);
      calls.records[i].addInfo("PV2", "%.4f", s.pv2);
    }
  }

  // Event counts.
  int32_t maxEd = 0;
  // Counting starts after the removal above, so dropped records neither raise the event count nor
  // shorten a distance. The minimum distance is per record, the maximum one value for the region.
  const std::vector<int32_t> minEd =
      somatic_calls::add_event_counts(calls.records, somatic_calls::MinEventDistance::Nearest, maxEd);
  const int32_t n = static_cast<int32_t>(calls.records.size());
  for (size_t i = 0; i < calls.records.size(); ++i) {
    calls.stats[i].ecnt = n;
    calls.stats[i].minEd = minEd[i];
    calls.stats[i].maxEd = maxEd;
  }

  // The rule mode's filters, FILTER, and the records written.
  for (size_t i = 0; i < calls.records.size(); ++i) {
    VCFRecord& rec = calls.records[i];
    CallStats& s = calls.stats[i];
    // Only mode 4 applies the table rules, and it adds at most one name to the filters that
    // callAllele collected.
    if (syn == 4) {
      // The threshold table depends on chromosome, REF and ALT; a record without an alt is looked
      // up with an empty text.
      const SynFamily family = syn_family_for(rec.chrom, text_of(rec.ref),
                                              rec.alts.empty() ? std::string_view() : text_of(rec.alts[0]));
      if (const char* name = syn_rule_filter(s, syn_table(family), withNormal)) s.filters.insert(name);
    }
    // FILTER is set from the complete collection just before writing, so a name inserted into the
    // stats later would not reach the output.
    somatic_calls::set_filters(rec, s.filters);
    writeRecord(rec, windowStart, windowEnd, &windowBases);
  }
}
