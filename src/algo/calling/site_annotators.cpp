// Site-level counts that need no read evidence beyond the pileup or the
// read clips: allele counts, GQ statistics, MAPQ-0 reads, GC content and
// tandem repeats.
#include <cmath>
#include <string>

#include "algo/calling/annotator_kinds.h"
#include "reads/read.h"
#include "reads/read_clip.h"

namespace {

bool has_data(const AnnotationContext& ctx, size_t s) { return !(*ctx.likelihoods)[s].likelihoods.empty(); }

}  // namespace

void AlleleCountAnnotator::annotate(VCFRecord& record, const AnnotationContext& ctx) {
  if (!ctx.alleles || ctx.alleles->empty() || !ctx.likelihoods || ctx.likelihoods->empty()) return;
  const size_t n = ctx.likelihoods->size();
  int an = 0;
  for (size_t s = 0; s < n; ++s)
    if (has_data(ctx, s)) an += (*ctx.likelihoods)[s].ploidy;
  if (an == 0) return;
  for (size_t i = 0; i < ctx.alleles->size(); ++i) {
    if ((*ctx.alleles)[i].len == 0) continue;
    int ac = 0;
    for (size_t s = 0; s < n && s < ctx.genotypes.size(); ++s)
      if (has_data(ctx, s) && i + 1 < ctx.genotypes[s].size()) ac += ctx.genotypes[s][i + 1];
    setInfoInt(record, "AC", ac);
    setInfo(record, "AF", "%.3g", static_cast<double>(ac) / an);
    int mle = ctx.acResult && i < ctx.acResult->mleCounts.size() ? ctx.acResult->mleCounts[i] : 0;
    setInfoInt(record, "MLEAC", mle);
    setInfo(record, "MLEAF", "%.3g", std::min(1.0, static_cast<double>(mle) / an));
  }
  setInfoInt(record, "AN", an);
}

void GQStatAnnotator::annotate(VCFRecord& record, const AnnotationContext& ctx) {
  int ncc = 0;
  if (ctx.likelihoods)
    for (size_t s = 0; s < ctx.likelihoods->size(); ++s)
      if (!has_data(ctx, s)) ++ncc;
  setInfoInt(record, "NCC", ncc);
  if (!std::isnan(ctx.gqMean)) setInfoDouble(record, "GQ_MEAN", ctx.gqMean);
  if (!std::isnan(ctx.gqStddev)) setInfoDouble(record, "GQ_STDDEV", ctx.gqStddev);
}

void MQZeroAnnotator::annotate(VCFRecord& record, const AnnotationContext& ctx) {
  int depth = 0, mq0 = 0;
  if ((ctx.variantType == 0 || ctx.variantType == 1) && ctx.pileup) {
    for (const Read* r : *ctx.pileup) {
      if (r->pos > ctx.pos) break;
      if (ctx.pos >= r->end) continue;
      // a position inside a deletion of the read still counts
      unsigned start = r->pos, end = r->end;
      r->clipAdapterSpan(start, end);
      if (ctx.pos < start || ctx.pos >= end) continue;
      ++depth;
      if (r->mapq == 0) ++mq0;
    }
  } else if (ctx.readClips && !ctx.readClips->empty()) {
    const size_t cols = ctx.alleles->size() + 1;
    for (size_t i = 0; i < ctx.readClips->size(); ++i) {
      double v = ctx.readLikelihoods ? ctx.readLikelihoods[i * cols] : 0;
      // a sign-clear NaN marks a read left out of the site; a sign-set one
      // is still a read that covers it
      if (std::isnan(v) && !std::signbit(v)) continue;
      ++depth;
      if ((*ctx.readClips)[i].read->mapq == 0) ++mq0;
    }
  }
  if (depth == 0) return;
  setInfoInt(record, "MQ0", mq0);
}

void GCContentAnnotator::annotate(VCFRecord& record, const AnnotationContext& ctx) {
  if (!ctx.windowBases) return;
  int at = 0, gc = 0;
  for (char b : *ctx.windowBases) {
    if (b == 'A' || b == 'T') ++at;
    if (b == 'C' || b == 'G') ++gc;
  }
  setInfoDouble(record, "GC", gc == 0 ? 0.0 : 100.0 * gc / (gc + at));
}

namespace {

// Leading bases of [s, s+n) that continue the unit from phase `from`.
int match_unit(const char* s, size_t n, const std::string& unit, int from) {
  const int u = static_cast<int>(unit.size());
  int k = 0;
  while (static_cast<size_t>(k) < n && s[k] == unit[(from + k) % u]) ++k;
  return k;
}

// The shortest unit whose repeats make up seq exactly, else seq itself.
std::string repeat_unit(const std::string& seq) {
  const size_t L = seq.size();
  for (size_t u = 1; u <= L / 2; ++u) {
    if (L % u) continue;
    bool ok = true;
    for (size_t k = 0; k + u < L && ok; ++k) ok = seq[k] == seq[k + u];
    if (ok) return seq.substr(0, u);
  }
  return seq;
}

}  // namespace

void TandemRepeatAnnotator::annotate(VCFRecord& record, const AnnotationContext& ctx) {
  if (!ctx.alleles || !ctx.ref || !ctx.windowBases) return;
  const Allele& ref = *ctx.ref;
  std::string unit;
  int refCount = 0;
  std::vector<int> counts;
  // The reference after the anchor base; for a deletion it repeats the
  // deleted bases.
  const char* T = nullptr;
  size_t tLen = 0;
  if (ctx.pos + 1 >= ctx.windowStart && ctx.pos + 1 < ctx.windowEnd) {
    size_t off = ctx.pos + 1 - ctx.windowStart;
    if (off < ctx.windowBases->size()) {
      T = ctx.windowBases->data() + off;
      tLen = std::min<size_t>(ctx.windowEnd - ctx.windowStart, ctx.windowBases->size()) - off;
    }
  }
  for (const Allele& alt : *ctx.alleles) {
    if (alt.len == 0) continue;
    if (alt.len == ref.len || ref.len < 1) return;
    const Allele& longer = alt.len > ref.len ? alt : ref;
    std::string seq(longer.seq + 1, longer.len - 1);
    unit = repeat_unit(seq);
    const int u = static_cast<int>(unit.size());
    int refMatch = match_unit(ref.seq + 1, ref.len - 1, unit, 0);
    int altMatch = match_unit(alt.seq + 1, alt.len - 1, unit, 0);
    if (refMatch < ref.len - 1) return;
    int refTotal = refMatch + (T ? match_unit(T, tLen, unit, refMatch) : 0);
    refCount = refTotal / u - refMatch / u;
    int altTotal = altMatch;
    if (altMatch >= alt.len - 1 && T) altTotal += match_unit(T, tLen, unit, altMatch);
    int count = altTotal / u - refMatch / u;
    if (count == 0 || refCount == 0) return;
    counts.push_back(count);
  }
  // A site without a retained ALT has no repeat to describe: an empty unit
  // would be written as a bare key and the flag would mark a non-variant.
  if (counts.empty()) return;
  setInfo(record, "RU", "%s", unit.c_str());
  if (hasInfo("STR")) record.setInfoFlag("STR", true);
  setInfoInt(record, "RPA", refCount);
  for (int c : counts) setInfoInt(record, "RPA", c);
}
