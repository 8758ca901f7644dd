// Strand bias of the reads supporting the ALTs: Fisher's exact test and the
// symmetric odds ratio of the ref/alt by forward/reverse table, per site and
// per ALT, with the raw tables gVCFs keep for joint genotyping.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "algo/calling/annotator_kinds.h"
#include "algo/calling/raw_data.h"
#include "algo/calling/read_support.h"
#include "base/math/fisher_exact.h"
#include "reads/read.h"
#include "reads/read_clip.h"

// Swaps the requested ids to suit the output: gVCFs carry the raw tables, other output the
// finished statistics. The swap precedes the base call so that it works on the changed sets, and
// annotate later consults them as well.
void StrandBiasAnnotator::addHeaderLines(VCFHeader& header) {
  if (gvcf) {
    // The plus sign makes both erasures run; a logical or would stop after the first success and
    // leave SOR requested.
    if (infoIds.erase("FS") + infoIds.erase("SOR")) formatIds.insert("SB");
    if (infoIds.erase("AS_FS") + infoIds.erase("AS_SOR")) infoIds.insert("AS_SB_TABLE");
  } else {
    if (formatIds.erase("SB")) infoIds.insert({"FS", "SOR"});
    if (infoIds.erase("AS_SB_TABLE")) infoIds.insert({"AS_FS", "AS_SOR"});
  }
  Annotator::addHeaderLines(header);
}

namespace {

// Cells are ref forward, ref reverse, alt forward, alt reverse. A feeds SOR, while B, with C in
// the pileup case, feeds FS. The reads counter only tells whether there was evidence at all; when
// finished SB fields are combined it counts samples instead.
struct SiteTables {
  int32_t A[4] = {0, 0, 0, 0};  // every sample with reads
  int32_t B[4] = {0, 0, 0, 0};  // samples with more than 2 reads
  int32_t C[4] = {0, 0, 0, 0};  // pileup: quality-filtered, samples with at least 3
  int64_t reads = 0;
};

int64_t sum4(const int32_t* t) { return int64_t(t[0]) + t[1] + t[2] + t[3]; }
void add4(int32_t* to, const int32_t* t) {
  for (int i = 0; i < 4; ++i) to[i] += t[i];
}

// A read without a read group belongs to no sample.
bool read_of_sample(const Read* r, int sid) { return r->rg && r->rg->sampleIndex == sid; }

// Fills the tables from single bases instead of likelihoods, comparing the read's base at the site
// with the first base of each allele.
void pileup_way(const AnnotationContext& ctx, SiteTables& st) {
  const auto& alts = *ctx.alleles;
  for (size_t i = 0; i < ctx.sampleIds->size(); ++i) {
    const int sid = (*ctx.sampleIds)[i];
    int32_t t1[4] = {0, 0, 0, 0}, t2[4] = {0, 0, 0, 0};
    for (Read* r : *ctx.pileup) {
      // This early stop needs the pileup sorted by start position.
      if (r->pos > ctx.pos) break;
      if (ctx.pos >= r->end || !read_of_sample(r, sid)) continue;
      // Counted before the filters, so a site whose reads are all filtered out still gets FS and
      // SOR, from empty tables.
      ++st.reads;
      if (r->mapq == 0 || r->mapq == 255) continue;
      const int q = fragment_offset_at(*r, ctx.pos, 1);
      if (q < 0) continue;
      const uint8_t* bases = r->getBases();
      const uint8_t* quals = r->getQuals();
      if (!bases || !quals || quals[q] <= 5) continue;
      int row = -1;
      if (bases[q] == static_cast<uint8_t>(ctx.ref->seq[0])) {
        row = 0;
      } else {
        for (const Allele& a : alts)
          if (a.len != 0 && bases[q] == static_cast<uint8_t>(a.seq[0])) row = 1;
      }
      // A base matching neither the reference nor a retained ALT is left out rather than counted
      // as reference.
      if (row < 0) continue;
      // Flag bit 0x10 marks a reverse-strand read, so a reverse read with an ALT base lands in
      // cell 2 * 1 + 1 = 3.
      const int cell = 2 * row + ((r->flag & 0x10) ? 1 : 0);
      ++t1[cell];
      if (std::min(quals[q], r->mapq) > 16) ++t2[cell];
    }
    // The thresholds apply per sample, before pooling: a sample with two usable reads enters A but
    // not B.
    if (sum4(t1) > 0) add4(st.A, t1);
    if (sum4(t1) > 2) add4(st.B, t1);
    if (sum4(t2) >= 3) add4(st.C, t2);
  }
}

}  // namespace

// Takes its evidence from the pileup, from read likelihoods, or from tables already in the record,
// in that order of choice. All three ways leave p and st.A for the two site values written at the
// end.
void StrandBiasAnnotator::annotate(VCFRecord& record, const AnnotationContext& ctx) {
  if (!ctx.alleles || !ctx.sampleIds || !ctx.samples) return;
  const auto& alts = *ctx.alleles;
  const size_t nAll = alts.size() + 1;
  SiteTables st;
  double p = 1;
  auto perAlt = [&](const std::vector<int32_t>& as) {
    for (size_t j = 1; j < nAll; ++j) {
      if (alts[j - 1].len == 0) continue;
      // Each ALT is tested against the reference alone: from {10,8,1,5,0,3} the second ALT gets
      // {10,8,0,3}.
      int32_t t[4] = {as[0], as[1], as[2 * j], as[2 * j + 1]};
      setInfo(record, "AS_SOR", "%.3f", symmetricOddsRatio(t));
      setInfo(record, "AS_FS", "%.3f", std::max(0.0, -10 * std::log10(fisherExactTest(tableCap, t, false))));
    }
  };
  if (ctx.variantType == 1 && ctx.pileup) {
    pileup_way(ctx, st);
    if (st.reads == 0) return;
    int32_t b[4] = {st.B[0], st.B[1], st.B[2], st.B[3]};
    // The larger p-value wins, so both tables must show bias before FS gets high.
    p = std::max(fisherExactTest(tableCap, st.C, false), fisherExactTest(tableCap, b, false));
  } else if (ctx.readClips) {
    std::vector<int32_t> as(2 * nAll, 0);
    for (size_t i = 0; i < ctx.sampleIds->size(); ++i) {
      const int sid = (*ctx.sampleIds)[i];
      std::vector<int32_t> p1(2 * nAll, 0), p2(2 * nAll, 0);
      int32_t t[4] = {0, 0, 0, 0};
      for (size_t c = 0; c < ctx.readClips->size(); ++c) {
        const Read* r = (*ctx.readClips)[c].read;
        if (!read_of_sample(r, sid)) continue;
        ++st.reads;
        // Likelihood rows lie in the order of readClips, one column per allele with dropped ALTs
        // included.
        const double* row = ctx.readLikelihoods + c * nAll;
        if (std::isnan(row[0])) continue;
        const int strand = (r->flag & 0x10) ? 1 : 0;
        double gap = 0;
        // Dropped ALTs are ignored here, so their reads go to the best remaining allele. For ref
        // -5, a retained ALT -2 and a dropped ALT -1, SAC counts the read for the retained ALT.
        int j = best_allele_column(row, nAll, alts, true, gap);
        if (j >= 0 && gap > 0.2) ++p1[2 * j + strand];
        // Now dropped ALTs compete, and a read that prefers one is discarded: the same row picks
        // the dropped column and adds nothing to t or p2.
        j = best_allele_column(row, nAll, alts, false, gap);
        if (gap > 0.2 && (j == 0 || alts[j - 1].len != 0)) {
          ++t[2 * (j > 0 ? 1 : 0) + strand];
          ++p2[2 * j + strand];
        }
      }
      const std::string& name = (*ctx.samples)[i];
      if (formatIds.count("SAC"))
        for (size_t j = 0; j < nAll; ++j) {
          if (j > 0 && alts[j - 1].len == 0) continue;
          record.addFormatInt(name, "SAC", p1[2 * j]);
          record.addFormatInt(name, "SAC", p1[2 * j + 1]);
        }
      if (formatIds.count("SB"))
        for (int k = 0; k < 4; ++k) record.addFormatInt(name, "SB", t[k]);
      if (sum4(t) > 0) add4(st.A, t);
      if (sum4(t) > 2) add4(st.B, t);
      int64_t n2 = 0;
      for (int32_t v : p2) n2 += v;
      // p2 and t count the same reads, so this admits exactly the samples that entered B.
      if (n2 > 2)
        for (size_t k = 0; k < as.size(); ++k) as[k] += p2[k];
    }
    // By now SAC and SB may already be written for the samples; only the INFO values are withheld.
    if (st.reads == 0) return;
    p = fisherExactTest(tableCap, st.B, false);
    if (!gvcf && (hasInfo("AS_FS") || hasInfo("AS_SOR"))) perAlt(as);
    if (gvcf && hasInfo("AS_SB_TABLE")) {
      std::string text;
      char buf[32];
      for (size_t j = 0; j < nAll; ++j) {
        // Dropped ALTs get no entry, so the table lines up with the retained alleles:
        // {10,8,1,5,0,3} with the first ALT dropped gives "10,8|0,3".
        if (j > 0 && alts[j - 1].len == 0) continue;
        std::snprintf(buf, sizeof buf, "%s%ld,%ld", j ? "|" : "", long(as[2 * j]), long(as[2 * j + 1]));
        text += buf;
      }
      setInfo(record, "AS_SB_TABLE", "%s", text.c_str());
    }
  } else {
    auto it = record.info.find("AS_SB_TABLE");
    if ((hasInfo("AS_FS") || hasInfo("AS_SOR")) && it != record.info.end() && !it->second.empty()) {
      ASSumRawData<int> sums("AS_SB_TABLE", 2);
      // The record's table already follows this allele order, so each allele maps to itself.
      std::vector<int> identity(nAll);
      for (size_t a = 0; a < nAll; ++a) identity[a] = static_cast<int>(a);
      // a malformed input table keeps the cells read before the fault
      (void)sums.accumulate(identity, it->second[0].data(), it->second[0].size());
      // Incoming values are removed first so that they do not remain beside the recomputed ones.
      record.info.erase("AS_FS");
      record.info.erase("AS_SOR");
      std::vector<int32_t> as(sums.values.begin(), sums.values.end());
      // A table refused before its first cell leaves sums.values empty; the padding gives perAlt
      // its two cells per allele.
      as.resize(2 * nAll, 0);
      perAlt(as);
    }
    record.info.erase("AS_SB_TABLE");
    for (size_t i = 0; i < ctx.samples->size(); ++i) {
      auto si = record.format.find((*ctx.samples)[i]);
      if (si == record.format.end()) continue;
      auto sb = si->second.find("SB");
      if (sb == si->second.end()) continue;
      // A sample without likelihoods contributes nothing, yet its SB field is erased below all the
      // same.
      bool present = ctx.likelihoods && i < ctx.likelihoods->size() && !(*ctx.likelihoods)[i].likelihoods.empty();
      if (present && !sb->second.empty()) {
        // the four cells arrive either as one "a,b,c,d" text or as a list
        std::string joined;
        for (size_t k = 0; k < sb->second.size(); ++k) joined += (k ? "," : "") + sb->second[k];
        int32_t t[4] = {0, 0, 0, 0};
        const char* c = joined.c_str();
        for (int k = 0; k < 4 && *c; ++k) {
          // strtol stops at the comma, so each pass reads one cell; a text with fewer than four
          // numbers leaves the rest 0.
          t[k] = static_cast<int32_t>(std::strtol(c, nullptr, 10));
          const char* comma = std::strchr(c, ',');
          if (!comma) break;
          c = comma + 1;
        }
        if (sum4(t) > 0) add4(st.A, t);
        if (sum4(t) > 2) add4(st.B, t);
        ++st.reads;
      }
      si->second.erase(sb);
    }
    // With no usable SB the incoming FS and SOR stay in the record, as they are erased only after
    // this check.
    if (st.reads == 0) return;
    record.info.erase("FS");
    record.info.erase("SOR");
    p = fisherExactTest(tableCap, st.B, false);
  }
  // A p of 0.001 gives 30.000. With p = 1 the product is negative zero, and max returns its first
  // argument, which avoids "-0.000".
  setInfo(record, "FS", "%.3f", std::max(0.0, -10 * std::log10(p)));
  setInfo(record, "SOR", "%.3f", symmetricOddsRatio(st.A));
}
