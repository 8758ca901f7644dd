// Wilcoxon rank-sum tests of ALT-supporting against REF-supporting reads over
// base quality, clipped bases, mapping quality and distance from the read
// end, pooled over all samples; with the per-allele histograms gVCFs keep so
// that joint genotyping can redo the allele-specific tests.
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "algo/calling/annotator_kinds.h"
#include "algo/calling/raw_data.h"
#include "algo/calling/read_support.h"
#include "base/math/rank_sum.h"
#include "reads/read.h"
#include "reads/read_clip.h"

double rankSumTest(int32_t continuityMode, const std::vector<int32_t>& first, const std::vector<int32_t>& second) {
  std::map<int32_t, std::pair<uint32_t, uint32_t>> byValue;
  for (int32_t v : first) ++byValue[v].first;
  for (int32_t v : second) ++byValue[v].second;
  RankSumCounts counts;
  counts.reserve(byValue.size());
  for (const auto& [v, c] : byValue) counts.push_back(c);
  return rank_sum_zscore(RankSumTest{continuityMode}, static_cast<int>(first.size()),
                         static_cast<int>(second.size()), counts);
}

namespace {

// Raw values in the order they are filled and written.
enum Property { kMQ, kReadPos, kBaseQ, kProperties };
const char* const kRawIds[kProperties] = {"AS_RAW_MQRankSum", "AS_RAW_ReadPosRankSum", "AS_RAW_BaseQRankSum"};
const char* const kAlleleIds[kProperties] = {"AS_MQRankSum", "AS_ReadPosRankSum", "AS_BaseQRankSum"};

struct Groups {
  std::vector<int32_t> ref, alt;
  void add(bool isAlt, int32_t v) { (isAlt ? alt : ref).push_back(v); }
};

struct RankTally {
  Groups bq, clip, mq, pos;
  int64_t posCount = 0, posSum = 0;
  int64_t nbqCount = 0, nbqSum = 0;
  std::unique_ptr<ASKVRawData> raw[kProperties];

  void addRaw(Property p, int slot, int32_t v) {
    if (raw[p]) ++raw[p]->values[static_cast<size_t>(slot)][v];
  }
  // The site position of one read: its distance from the nearer read end,
  // and for an ALT read the qualities of up to 5 bases either side.
  template <class QualAt>
  void addSiteBase(bool isAlt, int slot, int q, int len, uint8_t b, QualAt qualAt) {
    const int p = q < len / 2 ? q : len - 1 - q;
    bq.add(isAlt, b);
    pos.add(isAlt, p);
    addRaw(kBaseQ, slot, b);
    addRaw(kReadPos, slot, p);
    if (isAlt)
      for (int o = std::max(0, q - 5); o <= std::min(len - 1, q + 5); ++o) {
        nbqSum += qualAt(o);
        ++nbqCount;
      }
    ++posCount;
    posSum += p;
  }
};

bool usable_mapq(const Read& r) { return r.mapq >= 1 && r.mapq <= 254; }

void likelihood_way(const AnnotationContext& ctx, const std::vector<int>& retained, RankTally& t) {
  const auto& alts = *ctx.alleles;
  const size_t cols = alts.size() + 1;
  if (!ctx.readLikelihoods) return;
  for (size_t i = 0; i < ctx.readClips->size(); ++i) {
    const ReadClip& clip = (*ctx.readClips)[i];
    Read* r = clip.read;
    const double* row = ctx.readLikelihoods + i * cols;
    if (!usable_mapq(*r) || std::isnan(row[0])) continue;
    double gap = 0;
    const int best = best_allele_column(row, cols, alts, false, gap);
    if (!(gap > 0.2) || (best > 0 && alts[best - 1].len == 0)) continue;
    const bool isAlt = best > 0;
    const int slot = retained[best];
    const int q = fragment_offset_at(*r, ctx.pos, 1 | 4);
    if (q >= 0 && q < r->len && r->getQuals()) {
      // inside a mate overlap the qualities are capped: one fragment, not two reads
      t.addSiteBase(isAlt, slot, q, r->len, clip.getQualAt(q), [&](int o) { return clip.getQualAt(o); });
    }
    if (!ctx.pileup) t.clip.add(isAlt, r->len - (clip.eoff - clip.soff));
    t.mq.add(isAlt, r->mapq);
    t.addRaw(kMQ, slot, r->mapq);
  }
}

void pileup_way(const AnnotationContext& ctx, RankTally& t) {
  const auto& alts = *ctx.alleles;
  for (Read* r : *ctx.pileup) {
    if (r->pos > ctx.pos) break;
    if (ctx.pos >= r->end || !usable_mapq(*r)) continue;
    const int q = fragment_offset_at(*r, ctx.pos, 1);
    if (q < 0 || q >= r->len) continue;
    const uint8_t* bases = r->getBases();
    const uint8_t* quals = r->getQuals();
    if (!bases || !quals || quals[q] < 6) continue;
    bool isAlt = false;
    if (bases[q] != static_cast<uint8_t>(ctx.ref->seq[0])) {
      isAlt = std::any_of(alts.begin(), alts.end(), [&](const Allele& a) {
        return a.len == 1 && static_cast<uint8_t>(a.seq[0]) == bases[q];
      });
      if (!isAlt) continue;
    }
    t.addSiteBase(isAlt, 0, q, r->len, quals[q], [&](int o) { return quals[o]; });
    t.mq.add(isAlt, r->mapq);
  }
}

// Joint genotyping: the inputs' histograms, re-indexed to the retained alleles.
void recombination_way(VCFRecord& record, const std::vector<int>& alleleMap, RankTally& t) {
  for (int p = 0; p < kProperties; ++p) {
    if (!t.raw[p]) continue;
    auto it = record.info.find(kRawIds[p]);
    if (it == record.info.end()) continue;
    if (!it->second.empty()) {
      // a malformed text keeps what was read before the fault
      (void)t.raw[p]->accumulate(alleleMap, it->second[0].data(), it->second[0].size());
    }
    record.info.erase(it);
  }
}

}  // namespace

void RankSumAnnotator::addHeaderLines(VCFHeader& header) {
  for (int p = 0; p < kProperties; ++p) {
    const char* from = gvcf ? kAlleleIds[p] : kRawIds[p];
    const char* to = gvcf ? kRawIds[p] : kAlleleIds[p];
    if (infoIds.erase(from)) infoIds.insert(to);
  }
  Annotator::addHeaderLines(header);
}

void RankSumAnnotator::annotate(VCFRecord& record, const AnnotationContext& ctx) {
  if (!ctx.alleles || !ctx.ref) return;
  const auto& alts = *ctx.alleles;
  if (ctx.variantType == 0) {
    if (ctx.readClips || ctx.pileup) return;
    for (const char* k : {"BaseQRankSum", "ClippingRankSum", "MQRankSum", "ReadPosRankSum", "AS_RAW_BaseQRankSum",
                          "AS_RAW_MQRankSum", "AS_RAW_ReadPosRankSum", "ReadPosEndDist"})
      record.info.erase(k);
    return;
  }
  // retained[j]: the slot of allele j among REF and the ALTs that are written
  std::vector<int> alleleMap, retained(alts.size() + 1, -1);
  for (size_t j = 0; j <= alts.size(); ++j)
    if (j == 0 || alts[j - 1].len != 0) {
      retained[j] = static_cast<int>(alleleMap.size());
      alleleMap.push_back(static_cast<int>(j));
    }
  RankTally t;
  // A pileup gives no per-allele assignment, so it fills no histogram and
  // has no allele-specific values to write.
  if (ctx.readClips || !ctx.pileup)
    for (int p = 0; p < kProperties; ++p)
      if (hasInfo(kAlleleIds[p]) || hasInfo(kRawIds[p])) {
        // one slot per written allele, so the text lines up with the ALT column
        t.raw[p] = std::make_unique<ASKVRawData>(kRawIds[p]);
        t.raw[p]->values.resize(alleleMap.size());
      }
  if (ctx.readClips)
    likelihood_way(ctx, retained, t);
  else if (ctx.pileup)
    pileup_way(ctx, t);
  else
    recombination_way(record, alleleMap, t);

  auto site = [&](const char* id, const Groups& g) {
    const double z = rankSumTest(continuityMode, g.alt, g.ref);
    if (!std::isnan(z)) setInfo(record, id, "%.3f", z);
  };
  site("BaseQRankSum", t.bq);
  site("ClippingRankSum", t.clip);
  site("MQRankSum", t.mq);
  site("ReadPosRankSum", t.pos);
  if (t.posCount) setInfo(record, "ReadPosEndDist", "%.3f", static_cast<double>(t.posSum) / t.posCount);
  if (t.nbqCount) setInfo(record, "NBQ", "%.3f", static_cast<double>(t.nbqSum) / t.nbqCount);

  Groups* groups[kProperties] = {&t.mq, &t.pos, &t.bq};
  for (int p = 0; p < kProperties; ++p) {
    ASKVRawData* raw = t.raw[p].get();
    if (!raw || raw->values.empty()) continue;
    if (gvcf) {
      std::string key, value;
      if (raw->output(key, value)) setInfo(record, key.c_str(), "%s", value.c_str());
      continue;
    }
    Groups& g = *groups[p];
    for (size_t k = 0; k < raw->values.size(); ++k) {
      std::vector<int32_t>& into = k == 0 ? g.ref : g.alt;
      into.clear();
      for (const auto& [v, c] : raw->values[k]) into.insert(into.end(), static_cast<size_t>(std::max(c, 0)), v);
      // an ALT without reads still takes its place in the list, as nan
      if (k > 0) setInfo(record, kAlleleIds[p], "%.3f", rankSumTest(continuityMode, g.alt, g.ref));
    }
  }
}
