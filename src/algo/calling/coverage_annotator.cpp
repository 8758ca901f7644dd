// Depth, mapping-quality and quality-by-depth summaries of a site, from a
// pileup, from read clips with likelihoods, or recombined from the raw
// values of joint-genotyping inputs.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "algo/calling/annotator_kinds.h"
#include "algo/calling/raw_data.h"
#include "reads/read.h"
#include "reads/read_clip.h"

// Must run before annotate, which looks at the enabled IDs that are exchanged here. With gvcf set
// and MQ enabled, MQ becomes RAW_MQ, and the base call then drops the header's MQ definition and
// adds the RAW_MQ one.
void CoverageAnnotator::addHeaderLines(VCFHeader& header) {
  auto swap = [this](const char* from, const char* to) {
    if (infoIds.erase(from)) infoIds.insert(to);
  };
  if (gvcf) {
    if (infoIds.count("DP")) formatIds.insert("MIN_DP");
    swap("MQ", "RAW_MQ");
    swap("AS_MQ", "AS_RAW_MQ");
  } else {
    if (formatIds.count("MIN_DP") && !infoIds.count("QD")) {
      formatIds.erase("MIN_DP");
      infoIds.insert("QD");
    }
    swap("RAW_MQ", "MQ");
    swap("AS_RAW_MQ", "AS_MQ");
  }
  // Comes last because the base method reads the sets changed above.
  Annotator::addHeaderLines(header);
}

namespace {

// Leading base-10 digits; anything unparsable reads as 0.
long lead_int(const std::string& s) { return std::strtol(s.c_str(), nullptr, 10); }

// Returns a pointer into the record, to be used before that key is erased. A missing sample, a
// missing key and an empty list all give null, so callers may read element 0 of a result.
const std::vector<std::string>* field_of(VCFRecord& record, const std::string& sample, const char* key) {
  auto si = record.format.find(sample);
  if (si == record.format.end()) return nullptr;
  auto ki = si->second.find(key);
  if (ki == si->second.end() || ki->second.empty()) return nullptr;
  return &ki->second;
}

const std::string* info_value(const VCFRecord& record, const char* key) {
  auto it = record.info.find(key);
  if (it == record.info.end() || it->second.empty()) return nullptr;
  return &it->second[0];
}

// Counts gathered by annotate and read by the two writers. The vectors follow two numberings: all
// and variant have AD's columns, which skip dropped ALTs, while alleleMq2 keeps a place for them.
// With three ALTs and the second dropped, the third is column 2 in AD but index 3 in alleleMq2. A
// negative mqN suppresses MQ.
struct CoverageTally {
  std::vector<int32_t> slots;  // d >= 0 a depth, -1 - n a count of n reads
  std::vector<int32_t> all, variant;
  int32_t variantDepth = 0;
  std::vector<int64_t> alleleMq2;
  int32_t dp = 0, udp = 0, mqN = 0;
  int64_t mq2 = 0;
};

void write_mapping_quality(const Annotator& a, VCFRecord& record, const AnnotationContext& ctx,
                           const CoverageTally& t) {
  const auto& alts = *ctx.alleles;
  if (a.gvcf) {
    a.setInfoDouble(record, "RAW_MQ", static_cast<double>(t.mq2));
    if (a.hasInfo("AS_RAW_MQ")) {
      std::string text;
      char buf[64];
      for (size_t j = 0; j <= alts.size(); ++j) {
        if (j > 0 && alts[j - 1].len == 0) continue;
        std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(t.alleleMq2[j]));
        if (!text.empty()) text += '|';
        text += buf;
      }
      a.setInfo(record, "AS_RAW_MQ", "%s", text.c_str());
    }
    return;
  }
  // Root mean square: the squares of 60 and 30 sum to 4500, and the root of 4500 / 2 is about
  // 47.4.
  if (t.mqN >= 0) a.setInfoDouble(record, "MQ", t.mqN ? std::sqrt(static_cast<double>(t.mq2) / t.mqN) : 0.0);
  if (t.all.empty() || !a.hasInfo("AS_MQ")) return;
  size_t r = 0;
  for (size_t j = 0; j < alts.size(); ++j) {
    if (alts[j].len == 0) continue;
    ++r;
    // The divisor is the allele's AD summed over samples, not the number of reads that entered
    // alleleMq2.
    int32_t n = r < t.all.size() ? t.all[r] : 0;
    record.addInfoDouble("AS_MQ", n ? std::sqrt(static_cast<double>(t.alleleMq2[j + 1]) / n) : 0.0);
  }
}

// QUAL over the depth of the samples that carry the variant; long indels
// spread their evidence, so the depth is scaled by a third of their length.
void write_qual_by_depth(const Annotator& a, VCFRecord& record, const AnnotationContext& ctx,
                         const CoverageTally& t) {
  // Without a carrier that has two non-reference reads, the depth comes from the slots, where -4
  // stands for 3 counted reads and -1 for none.
  int64_t depth = t.variantDepth;
  if (depth == 0)
    for (int32_t d : t.slots) depth += d >= 0 ? d : -1 - int64_t(d);
  if (depth <= 0 || ctx.variantType == 0) return;
  double f = 1;
  // Called copies weight each ALT's length difference, or its mismatches at equal length. One
  // 12-base deletion gives 12 / 3 = 4, so QUAL 400 at depth 20 yields 400 / 80 = 5; a 2-base one
  // stays at the floor of 1.
  if (ctx.variantType != 1 && ctx.pileup && ctx.readClips) {
    const Allele& ref = *ctx.ref;
    double sumC = 0, sumCU = 0;
    for (size_t j = 0; j < ctx.alleles->size(); ++j) {
      const Allele& alt = (*ctx.alleles)[j];
      if (alt.len == 0) continue;
      int u = std::abs(ref.len - alt.len);
      if (alt.len == ref.len)
        for (int i = 0; i < alt.len; ++i) u += alt.seq[i] != ref.seq[i];
      int c = 0;
      for (size_t s = 0; s < ctx.likelihoods->size() && s < ctx.genotypes.size(); ++s)
        if (!(*ctx.likelihoods)[s].likelihoods.empty() && j + 1 < ctx.genotypes[s].size())
          c += ctx.genotypes[s][j + 1];
      sumC += c;
      sumCU += double(c) * u;
    }
    if (sumC != 0) f = std::max(1.0, sumCU / sumC / 3);
  }
  a.setInfoDouble(record, "QD", ctx.qual / (static_cast<double>(depth) * f));
}

}  // namespace

// Needs the AD values and genotypes left by fillGenotypes. AD is tallied first, then reads come
// from the pileup, else from the clips, else from the record's merged raw values, and the two
// writers finish. The counts live in a local tally because threads share this object.
void CoverageAnnotator::annotate(VCFRecord& record, const AnnotationContext& ctx) {
  if (!ctx.alleles || !ctx.likelihoods || !ctx.samples) return;
  const auto& alts = *ctx.alleles;
  const size_t nS = ctx.likelihoods->size();
  auto present = [&](size_t k) { return !(*ctx.likelihoods)[k].likelihoods.empty(); };
  // Element 0 of a genotype counts REF copies, so at ploidy 2 {1, 1} carries the variant and {2,
  // 0} does not.
  auto nonRef = [&](size_t k) {
    return present(k) && k < ctx.genotypes.size() && !ctx.genotypes[k].empty() &&
           ctx.genotypes[k][0] != (*ctx.likelihoods)[k].ploidy;
  };
  CoverageTally t;
  t.slots.assign(nS, -1);
  t.alleleMq2.assign(alts.size() + 1, 0);

  for (size_t k = 0; k < nS; ++k) {
    if (!present(k)) continue;
    const std::vector<std::string>* ad = field_of(record, (*ctx.samples)[k], "AD");
    if (!ad) continue;
    std::vector<int32_t> v;
    for (const auto& x : *ad) v.push_back(static_cast<int32_t>(lead_int(x)));
    if (t.all.empty()) t.all.assign(v.size(), 0);
    for (size_t i = 0; i < v.size() && i < t.all.size(); ++i) t.all[i] += v[i];
    if (!nonRef(k)) continue;
    int32_t total = 0;
    for (int32_t x : v) total += x;
    if (total > v[0] + 1) {  // at least two non-reference reads
      if (t.variant.empty()) t.variant.assign(v.size(), 0);
      for (size_t i = 0; i < v.size() && i < t.variant.size(); ++i) t.variant[i] += v[i];
      t.variantDepth += total;
    }
    // A value of 0 or more also makes countRead leave this sample alone, as its depth is known
    // from AD.
    t.slots[k] = total;
  }

  if (!t.variant.empty() && !gvcf && ctx.acResult) {
    size_t r = 0;
    for (size_t j = 0; j < alts.size(); ++j) {
      if (alts[j].len == 0) continue;
      ++r;
      const auto& pz = ctx.acResult->log10PAlleleZero;
      // Takes the ALT's own log10 value when the vector has at least two, otherwise the site's. A
      // value of -30 with 20 reads of REF and this ALT gives 300 / 20 = 15.
      double p0 = pz.size() >= 2 && j < pz.size() ? pz[j] : ctx.acResult->log10PosteriorAC0;
      int32_t d = t.variant[0] + (r < t.variant.size() ? t.variant[r] : 0);
      if (hasInfo("AS_QD")) record.addInfoDouble("AS_QD", -10 * p0 / d);
    }
  }

  auto countRead = [&](const Read* read) {
    if (!read->rg || !ctx.sampleIndex) return;
    int sid = read->rg->sampleIndex;
    if (sid < 0 || static_cast<size_t>(sid) >= ctx.sampleIndex->size()) return;
    int k = (*ctx.sampleIndex)[sid];
    if (k < 0 || static_cast<size_t>(k) >= nS) return;
    if (nonRef(k) && t.slots[k] < 0) --t.slots[k];
  };
  auto addMq = [&](const Read* read) {
    if (read->mapq == 255) return false;  // 255: mapping quality unknown
    t.mq2 += int64_t(read->mapq) * read->mapq;
    ++t.mqN;
    return true;
  };

  bool recombined = false;
  if (ctx.pileup) {
    for (const Read* read : *ctx.pileup) {
      // Stopping here relies on the pileup being sorted by start position.
      if (read->pos > ctx.pos) break;
      if (ctx.pos >= read->end) continue;
      ++t.udp;
      unsigned s = read->pos, e = read->end;
      // UDP has counted the read already; DP takes it only if the position is still inside the
      // narrowed span.
      read->clipAdapterSpan(s, e);
      if (ctx.pos < s || ctx.pos >= e) continue;
      ++t.dp;
      addMq(read);
      countRead(read);
    }
    if (t.dp == 0) return;
  } else if (ctx.readClips) {
    const size_t cols = alts.size() + 1;
    for (size_t i = 0; i < ctx.readClips->size(); ++i) {
      const ReadClip& clip = (*ctx.readClips)[i];
      const Read* read = clip.read;
      if (read->pos <= ctx.pos && ctx.pos < read->end) ++t.udp;
      const double* row = ctx.readLikelihoods + i * cols;
      // The sign of the NaN matters: a positive one drops the read from depth and mapping quality,
      // a negative one only keeps it from being given to an allele.
      if (std::isnan(row[0]) && !std::signbit(row[0])) continue;
      if (std::isnan(row[0])) {
        addMq(read);
      } else if (addMq(read)) {
        size_t best = 0;
        double bestV = row[0], second = -INFINITY;
        for (size_t c = 1; c < cols; ++c) {
          if (row[c] > bestV) {
            second = bestV;
            bestV = row[c];
            best = c;
          } else {
            second = std::max(second, row[c]);
          }
        }
        // Row {-10, -3, -5} gives the read to allele 1 with a margin of 2; {-10, -3, -2.9} is
        // within 0.2, so no allele gets it, though MQ and DP still count it.
        if ((best == 0 || alts[best - 1].len != 0) && bestV - second > 0.2)
          t.alleleMq2[best] += int64_t(read->mapq) * read->mapq;
      }
      ++t.dp;
      countRead(read);
    }
  } else {
    recombined = true;
    const std::string* dp = info_value(record, "DP");
    const std::string* raw = info_value(record, "RAW_MQ");
    // DP stands in for the number of reads behind RAW_MQ. Both pointers lead into record.info, so
    // the values are read before the erase.
    if (!info_value(record, "MQ") && dp && raw) {
      t.mqN = static_cast<int32_t>(lead_int(*dp));
      t.mq2 = static_cast<int64_t>(std::strtod(raw->c_str(), nullptr));
    } else {
      t.mqN = -1;  // an MQ already present stays as it is
    }
    record.info.erase("RAW_MQ");
    const std::string* asRaw = info_value(record, "AS_RAW_MQ");
    if (hasInfo("AS_MQ") && asRaw) {
      ASSumRawData<double> sums("AS_RAW_MQ", 1);
      std::vector<int> identity(alts.size() + 1);
      for (size_t a = 0; a < identity.size(); ++a) identity[a] = static_cast<int>(a);
      // a malformed text keeps what it summed before the fault
      (void)sums.accumulate(identity, asRaw->data(), asRaw->size());
      for (size_t a = 0; a < sums.values.size() && a < t.alleleMq2.size(); ++a)
        t.alleleMq2[a] = std::llround(sums.values[a]);
    }
    record.info.erase("AS_RAW_MQ");
    for (size_t k = 0; k < nS; ++k) {
      const std::string& name = (*ctx.samples)[k];
      auto si = record.format.find(name);
      // A no-call sample's block MIN_DP goes too: the joint output's header
      // does not define it.
      if (!present(k)) {
        if (si != record.format.end()) si->second.erase("MIN_DP");
        continue;
      }
      const std::vector<std::string>* minDp = field_of(record, name, "MIN_DP");
      if (!nonRef(k)) {
        // A non-carrier's MIN_DP is taken out of the divisor: DP 50 with one such sample at 20
        // leaves 30 reads for MQ.
        if (minDp && t.mqN >= 0) t.mqN -= static_cast<int32_t>(lead_int((*minDp)[0]));
      } else if (t.slots[k] == -1) {
        // With no AD, the sample's DP is stored as if counted read by read: 12 becomes -13, which
        // reads back as 12.
        if (const std::vector<std::string>* d = field_of(record, name, "DP"))
          t.slots[k] = -1 - static_cast<int32_t>(lead_int((*d)[0]));
      }
      if (si != record.format.end()) si->second.erase("MIN_DP");
    }
  }

  // On the recombined path the tally's depths stay 0, while the record already holds any merged DP
  // and UDP.
  if (!recombined) {
    setInfoInt(record, "UDP", t.udp);
    setInfoInt(record, "DP", t.dp);
  }
  write_mapping_quality(*this, record, ctx, t);
  write_qual_by_depth(*this, record, ctx, t);
}
