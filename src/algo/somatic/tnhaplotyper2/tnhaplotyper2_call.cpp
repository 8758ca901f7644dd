// TNhaplotyper2's somatic genotyping of a called region: per event position
// the read x allele likelihoods (thinned for contamination) give each ALT
// a tumour log10 odds (TLOD), a normal likelihood ratio (NLOD) and a normal
// artifact odds (NALOD); the ALTs that pass become one record with their
// allele fractions, panel and population values and the somatic
// annotations. Once the region is done its records are phased, counted
// (ECNT) and written in position order.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "algo/haplotyper_support/phaser.h"
#include "algo/somatic/tnhaplotyper2/somatic_annotators.h"
#include "algo/somatic/tnhaplotyper2/somatic_likelihood_model.h"
#include "algo/somatic/tnhaplotyper2/tnhaplotyper2.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/math/log_math.h"
#include "vcf/vcf_event.h"

namespace {

constexpr int kAlleleDebug = 0x100;
constexpr double kLn10 = 2.302585092994046;
constexpr double kLog10Two = 0.3010299956639812;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A length of zero or less counts as equal, so memcmp is not reached for an empty range.
bool same_bytes(const char* a, const char* b, int n) { return n <= 0 || std::memcmp(a, b, static_cast<size_t>(n)) == 0; }

// A VCF allele text as the callers hold it: a symbolic "<...>" as its code.
Allele vcf_allele(const char* text, int len) {
  // The length test leaves a bare "<>" as plain text. A symbolic allele gets length 1 whatever its
  // text, so the length arithmetic of germlineAllelesMatch treats it like a single base.
  if (len > 2 && text[0] == '<' && text[len - 1] == '>') return Allele(encodeSymbolicAllele(text, len), 1);
  return Allele(text, len);
}

}  // namespace

// Tells whether two REF/ALT pairs describe the same change when one carries extra trailing bases.
// The longer pair must add the same suffix to REF and ALT: A>G matches AT>GT, since both sides
// gain T, but not AT>GC.
bool germlineAllelesMatch(const Allele& refA, const Allele& altA, const Allele& refB, const Allele& altB) {
  const bool aShorter = refA.len <= refB.len;
  const Allele& r1 = aShorter ? refA : refB;
  const Allele& a1 = aShorter ? altA : altB;
  const Allele& r2 = aShorter ? refB : refA;
  const Allele& a2 = aShorter ? altB : altA;
  if (r1.len == r2.len) return r1 == r2 && a1 == a2;
  const int extra = r2.len - r1.len;
  // The length test comes first because it proves that a2 holds a1.len + extra bytes, which keeps
  // the comparisons after it in range.
  return a2.len - a1.len == extra && same_bytes(r1.seq, r2.seq, r1.len) && same_bytes(a1.seq, a2.seq, a1.len) &&
         same_bytes(r2.seq + r1.len, a2.seq + a1.len, extra);
}

// A panel record that only spans pos does not count; it has to start there. Alleles are not
// compared, so a record with a different ALT also sets the flag.
bool TNhaplotyper2::Engine::inPanelOfNormals(Locus pos) {
  std::vector<const VCFCache::Event*> found;
  for (auto& c : pon_caches) c->fetch(pos, pos + 1, found);
  for (const VCFCache::Event* ev : found)
    if (ev->start == pos) return true;
  return false;
}

// Writes one POPAF per selected ALT, in the order of the record's ALTs. Frequencies start at the
// default and are replaced by the AF of a matching germline allele; if several match, the last one
// read stays.
void TNhaplotyper2::Engine::addPopulationAF(Locus pos, const std::vector<int>& selected, VCFRecord& record) {
  std::vector<double> freq(alleles.size(), tn.normal_index >= 0 ? param.default_af : param.default_af_tumor_only);
  if (germline_cache) {
    std::vector<const VCFCache::Event*> found;
    germline_cache->fetch(pos, pos + 1, found);
    for (const VCFCache::Event* ev : found) {
      if (!(ev->start <= pos && pos < ev->end)) continue;
      const Allele ref = vcf_allele(ev->column(1), static_cast<int>(ev->columnLength(1)));
      const char* af = nullptr;
      int afLen = 0;
      VCFFieldIterator it;
      for (it.init(ev, -1); it.index >= 0; it.next())
        if (it.keyLen == 2 && std::memcmp(it.key, "AF", 2) == 0) {
          af = it.value;
          afLen = it.value ? it.valueLen : 0;
          break;
        }
      if (!af) continue;
      const char* alt = ev->column(2);
      const char* altEnd = alt + ev->columnLength(2);
      const char* afEnd = af + afLen;
      // Walks ALT and AF in step: ALT G,T with AF 0.1,0.02 pairs G with 0.1 and T with 0.02. Both
      // lists must end in the same round, otherwise the pairing has no meaning and the call
      // throws.
      while (true) {
        const char* altStop = std::find(alt, altEnd, ',');
        const char* afStop = std::find(af, afEnd, ',');
        const std::string number(af, afStop);
        const double value = std::strtod(number.c_str(), nullptr);
        const Allele germline = vcf_allele(alt, static_cast<int>(altStop - alt));
        // callVariants has set the length of dropped alleles to 0 by now, so they are passed over
        // here.
        for (size_t i = 0; i < alleles.size(); ++i)
          if (alleles[i].len > 0 && germlineAllelesMatch(record.ref, alleles[i], ref, germline)) freq[i] = value;
        const bool altDone = altStop == altEnd, afDone = afStop == afEnd;
        if (altDone && afDone) break;
        if (altDone != afDone)
          throw RuntimeError(ERRFMT("%s: for variant at %s@%d in germline vcf %s, the size of AF doesn't match that "
                                    "of ALT\n",
                                    tn.name.c_str(), ev->line, static_cast<int>(ev->start + 1),
                                    tn.germline_vcf.c_str()));
        alt = altStop + 1;
        af = afStop + 1;
      }
    }
  }
  for (int i : selected) record.addInfo("POPAF", "%.3g", -std::log10(freq[static_cast<size_t>(i)]));
}

// Estimates allele fractions for one side, tumour or not, from REF and the selected ALTs alone.
// The alpha values are divided by their sum: 8 for REF and 2 for the ALT give AF 0.2. REF takes
// its share but gets no value written.
void TNhaplotyper2::Engine::addAlleleFractions(const std::vector<double>& table, const std::vector<ReadClip>& clips,
                                               bool tumor,
                                               const std::vector<int>& selected, const std::string& sample,
                                               VCFRecord& record) const {
  const size_t nA = alleles.size() + 1, nSel = selected.size() + 1;
  std::vector<double> rows;
  for (size_t j = 0; j * nA < table.size(); ++j) {
    const double* row = table.data() + j * nA;
    // A NaN in the REF column marks a row as left out, a convention shared with callVariants and
    // annotate.
    if (std::isnan(row[0]) || isTumor(*clips[j].read) != tumor) continue;
    rows.push_back(row[0]);
    for (int a : selected) rows.push_back(row[a + 1]);
  }
  const size_t n = rows.size() / nSel;
  std::vector<double> linear, alpha;
  SomaticLikelihoodModel::rowScaledLikelihoods(n, nSel, rows, linear);
  SomaticLikelihoodModel::getAlleleFractionsPosterior(n, nSel, linear, std::vector<double>(nSel, 1.0), alpha);
  double sum = 0;
  for (double v : alpha) sum += v;
  // Written this way the test also catches a NaN sum; the sample then gets no AF.
  if (!(sum > 0)) return;
  for (size_t i = 1; i < nSel; ++i) record.addFormat(sample, "AF", "%.3g", alpha[i] / sum);
}

// Takes the event positions of the calling interval in order and collects a record for those with
// a passing ALT. Writing waits until the loop is over, because phasing and ECNT need the records
// of the whole region.
void TNhaplotyper2::Engine::callVariants(const Interval& calling, const Haplotype&, const std::list<Read*>& reads,
                                         std::vector<ReadClip>& clips, const std::vector<Allele>& haplotypes, int debug,
                                         std::vector<double>& likelihoods, VarMap& vars, const VarMap& given,
                                         std::vector<int>& clipstatus, int& phased) {
  phased = 0;
  const auto first = vars.lower_bound(calling.start), last = vars.lower_bound(calling.end);
  // Every rewritten allele takes at most its ALT and the position's longest REF.
  size_t room = 1;
  // An upper bound for the rewritten alleles: with a longest REF of 3 and ALTs of 1 and 2 bases,
  // the position adds 4 + 5 bytes.
  for (auto it = first; it != last; ++it) {
    int longest = 0;
    for (const HapVariant& r : it->second) longest = std::max(longest, r.ref.len);
    for (const HapVariant& r : it->second) room += static_cast<size_t>(r.alt.len + longest);
  }
  // Sized once, ahead of the loop, since cursor points into the buffer and a later resize could
  // move it under the alleles already written.
  alleleBuffer.resize(room);
  char* cursor = alleleBuffer.data();

  std::vector<VCFRecord> records;
  std::unique_ptr<BuggyPhaser> phaser;
  if (param.phasing) {
    int refHap = -1;
    for (size_t h = 0; h < haplotypes.size() && refHap < 0; ++h)
      if (haplotypes[h].flags != 0) refHap = static_cast<int>(h);
    phaser = std::make_unique<BuggyPhaser>(static_cast<int>(haplotypes.size()), refHap, &records, 2, true);
  }
  const bool withNormal = tn.normal_index >= 0;
  if (debug & kAlleleDebug) {
    int counts[2] = {0, 0};
    for (size_t j = 0; j < clips.size(); ++j)
      if ((clipstatus[j] & (CLIP_PASS_BASE_FILTER | CLIP_WELL_MODELED)) == (CLIP_PASS_BASE_FILTER | CLIP_WELL_MODELED))
        ++counts[isTumor(*clips[j].read) ? 0 : 1];
    std::fprintf(stderr, "Total tumor reads: %d, normal reads: %d\n", counts[0], counts[1]);
  }
  Fragments fragments;
  if (!param.independent_mates) joinFragments(clips, likelihoods, haplotypes.size(), fragments);

  for (auto it = first; it != last; ++it) {
    const Locus pos = it->first;
    const auto g = given.find(pos);
    const Allele longestRef = computeAlleleLikelihoods(pos, clips, haplotypes, it->second,
                                                       g == given.end() ? nullptr : &g->second, debug, cursor,
                                                       likelihoods, param.independent_mates ? nullptr : &fragments,
                                                       clipstatus);
    if (longestRef.len == 0) continue;
    // This only sets CLIP_PASS_CONTAMINATION bits. The odds and fractions below still read their
    // table as computed; the marks take effect in the loop ahead of annotate.
    filterContamination(clips, sortedAlleles, debug, clipstatus);
    const std::vector<double>& table = fragmentLikelihoods.empty() ? readLikelihoods : fragmentLikelihoods;
    const size_t nA = alleles.size() + 1, nAlt = alleles.size();
    std::vector<double> tumorRows, normalRows;
    for (size_t j = 0; j < clips.size(); ++j) {
      const double* row = table.data() + j * nA;
      if (std::isnan(row[0])) continue;
      std::vector<double>& rows = isTumor(*clips[j].read) ? tumorRows : normalRows;
      rows.insert(rows.end(), row, row + nA);
    }
    std::vector<double> tumorLod, normalLod(nAlt, 0.0), artifactLod;
    SomaticLikelihoodModel::log10OddsPerAllele(tumorRows.size() / nA, nA, tumorRows, tumorLod);
    if (withNormal) {
      std::vector<double> acc(nA, 0.0);
      // For each ALT, compares REF alone with an even mix of REF and ALT, log10((10^ref + 10^alt)
      // / 2) per row. A row with REF 0 and ALT -5 adds about 0.301 to the normal odds, so 20 such
      // rows give about 6.02; rows that favour the ALT lower it.
      for (size_t r = 0; r < normalRows.size(); r += nA) {
        acc[0] += normalRows[r];
        for (size_t k = 1; k < nA; ++k) acc[k] += log10_sum_log10(normalRows[r + k], normalRows[r]) - kLog10Two;
      }
      for (size_t k = 1; k < nA; ++k) normalLod[k - 1] = acc[0] - acc[k];
    }
    // The tumour test run on the normal's rows: high odds here mean that the normal shows the ALT
    // too. NALOD reports the value negated.
    SomaticLikelihoodModel::log10OddsPerAllele(normalRows.size() / nA, nA, normalRows, artifactLod);
    if (debug & kAlleleDebug) {
      const std::pair<const char*, const std::vector<double>*> lines[] = {
          {"Calculated tumor LOD :", &tumorLod},
          {"Calculated normal LOD :", &normalLod},
          {"Calculated normal artifact LOD :", &artifactLod}};
      for (const auto& [label, values] : lines) {
        std::fputs(label, stderr);
        for (size_t k = 0; k < nAlt; ++k)
          if (alleles[k].len > 0) std::fprintf(stderr, "\t%.2f", (*values)[k] * kLn10);
        std::fputc('\n', stderr);
      }
    }

    const double minNormal = static_cast<double>(param.min_normal_lod);
    // A gate for the whole position: one ALT that is forced, or that passes both the normal and
    // the tumour threshold, is enough. The selection below looks at forcing and tumour odds alone,
    // so an ALT under the normal threshold can come along with one that passes.
    if (withNormal && !param.call_germline_sites) {
      bool pass = false;
      for (size_t k = 0; k < nAlt && !pass; ++k)
        pass = alleles[k].len > 0 &&
               (forced[k] || (normalLod[k] >= minNormal && tumorLod[k] >= param.min_tumor_lod));
      if (!pass) continue;
    }
    std::vector<int> selected;
    for (size_t k = 0; k < nAlt; ++k)
      if (alleles[k].len > 0 && (forced[k] || tumorLod[k] >= param.min_tumor_lod)) selected.push_back(static_cast<int>(k));
    if (selected.empty()) continue;

    // The REF suffix that only a dropped allele needed goes.
    int trim = longestRef.len - 1;
    // Here flags holds the number of trailing bases an ALT can lose, and the smallest one applies
    // to all selected ALTs. With REF ATT and a lone ALT GTT whose flags is 2, the record reads
    // A>G. Starting from the REF length less one keeps at least one REF base.
    for (int k : selected)
      if (!(alleles[k] == Allele::nonRef)) trim = std::min(trim, static_cast<int>(alleles[k].flags));
    std::vector<bool> keep(nAlt, false);
    for (int k : selected) keep[k] = true;
    for (size_t k = 0; k < nAlt; ++k) {
      if (keep[k]) {
        if (!(alleles[k] == Allele::nonRef)) alleles[k].len -= trim;
      } else {
        // Dropped alleles stay in the vector with length 0, so that indices still line up with the
        // likelihood columns.
        alleles[k].len = 0;
      }
      alleles[k].flags = 0;
    }
    records.emplace_back();
    VCFRecord& rec = records.back();
    rec.clear();
    rec.ref = Allele(regionRefAt(pos), longestRef.len - trim);
    for (int k : selected) rec.alts.push_back(alleles[k]);
    rec.chrom = ctx->shard.contig;
    rec.pos = static_cast<int32_t>(pos);
    rec.end = rec.pos + rec.ref.len;
    rec.qual = kNaN;
    for (int k : selected) rec.addInfo("TLOD", "%.3g", tumorLod[k]);
    if (withNormal) {
      for (int k : selected) rec.addInfo("NLOD", "%.3g", normalLod[k]);
      for (int k : selected) rec.addInfo("NALOD", "%.3g", -artifactLod[k]);
    }
    std::string gt = "0";
    for (size_t i = 1; i <= selected.size(); ++i) gt += "/" + std::to_string(i);
    const std::string normalName = tn.normal_sample.empty() ? "NORMAL" : tn.normal_sample;
    rec.addFormat(tn.tumor_sample, "GT", "%s", gt.c_str());
    rec.addFormat(normalName, "GT", "%s", "0/0");
    // The fractions must be taken before the loop below puts NaN into readLikelihoods, since table
    // may be that same vector.
    addAlleleFractions(table, clips, true, selected, tn.tumor_sample, rec);
    if (withNormal) addAlleleFractions(table, clips, false, selected, normalName, rec);
    if (inPanelOfNormals(pos)) rec.setInfoFlag("PON", true);
    addPopulationAF(pos, selected, rec);

    for (size_t j = 0; j < clips.size(); ++j) {
      constexpr int kAnnotated = CLIP_OVERLAPS_EVENT | CLIP_PASS_CONTAMINATION;
      // Reads that miss the event or lack the contamination mark are hidden from annotate by a NaN
      // in the REF column; the rest of the row stays.
      if ((clipstatus[j] & kAnnotated) == kAnnotated)
        clipstatus[j] |= CLIP_USED_FOR_ANNOTATION;
      else
        readLikelihoods[j * nA] = kNaN;
    }
    annotate(rec, pos, reads, clips);
    // One add per record created, so the phaser's entries stay in step with records.
    if (phaser) phaser->add(alleles, hapLists);
  }
  if (records.empty()) return;

  if (phaser) {
    if (tn.tumor_index >= 0) phaser->phase(tn.tumor_sample.c_str());
    if (withNormal) phaser->phase((tn.normal_sample.empty() ? std::string("NORMAL") : tn.normal_sample).c_str());
    phased += phaser->phasedSpan;
  }
  for (VCFRecord& rec : records) {
    rec.addInfoInt("ECNT", static_cast<int>(records.size()));
    // Both shards around a seam call a region across it; the record's POS
    // decides which one writes it.
    if (!ownsPosition(static_cast<Locus>(rec.pos))) continue;
    writeRecord(rec, static_cast<uint32_t>(regionRefStart_), static_cast<uint32_t>(regionRefEnd_), &regionRef_);
  }
}

// Gathers what the annotators need into one context and runs them in list order. The context
// points at the record and at engine members, so it serves this call only.
void TNhaplotyper2::Engine::annotate(VCFRecord& rec, Locus pos, const std::list<Read*>& reads,
                                     const std::vector<ReadClip>& clips) {
  const size_t nA = alleles.size() + 1;
  SomaticAnnotationContext c;
  c.chrom = ctx->shard.contig;
  c.pos = static_cast<uint32_t>(pos);
  c.ref = &rec.ref;
  c.alleles = &alleles;
  c.qual = kNaN;
  c.variantType = variant_type(rec.ref, alleles);
  c.pileup = &reads;
  c.readClips = &clips;
  c.readLikelihoods = readLikelihoods.data();
  c.windowStart = static_cast<uint32_t>(regionRefStart_);
  c.windowEnd = static_cast<uint32_t>(regionRefEnd_);
  c.windowBases = &regionRef_;
  c.samples = &tn.sampleNames;
  c.sampleIds = &tn.sampleIds;
  c.sampleIndex = &tn.sampleIndex;
  c.tumorIndex = tn.tumor_index;
  c.normalIndex = tn.normal_index;
  c.supported.assign(clips.size(), -1);
  c.readPosition.assign(clips.size(), SomaticAnnotationContext::kNotCovered);
  c.supportCount.assign(nA, 0);
  for (size_t j = 0; j < clips.size(); ++j) {
    const double* row = readLikelihoods.data() + j * nA;
    const Read& r = *clips[j].read;
    // Besides hidden rows, mapping qualities 0 and 255 are left out; in SAM 255 means that no
    // quality is available.
    if (std::isnan(row[0]) || r.mapq < 1 || r.mapq > 254) continue;
    const auto [a, margin] = supportedAllele(row, alleles);
    if (a >= 0 && margin > kSupportMargin) {
      c.supported[j] = a;
      ++c.supportCount[static_cast<size_t>(a)];
    }
    c.readPosition[j] = siteReadPosition(r, pos);
  }
  for (const auto& annotator : tn.annotators) annotator->annotate(rec, c);
}

// Gives the offset in the read that aligns to pos, negated when a deletion covers pos: offset 37
// inside a deletion returns -37. A read that does not reach pos returns kNotCovered.
int TNhaplotyper2::Engine::siteReadPosition(const Read& r, Locus pos) {
  int q = 0, qe = 0;
  if (pos < r.pos || pos >= r.end || !r.getAlignment(pos, pos + 1, q, qe)) return SomaticAnnotationContext::kNotCovered;
  Read::BlockIter it;
  r.initBlockIter(it, r.pos, r.end, Read::SNP | Read::INS | Read::DEL | Read::CLIP);
  while (r.nextBlock(it)) {
    if (it.end <= it.start || it.end <= pos) continue;
    // The search relies on blocks coming in reference order: the first one past pos ends it.
    if (it.start > pos) break;
    return it.type == Read::DEL ? -q : q;
  }
  return q;
}
