/*
 * Scores paired breakends and writes them as records, first come first served. The resolvers walk
 * their maps in order, and a written pair retires both its breakends, so a later pair sharing one
 * is skipped even if it would score higher. Scoring only reads the pair, while writing changes the
 * breakend state and called positions that successive passes share, so the order of the passes
 * matters.
 */
#include "algo/sv/bnd_resolve.h"

#include <algorithm>
#include <cstdlib>

#include "algo/sv/packed_seq.h"

namespace {

// Support is the divisor and must be above 0. The cast keeps the fraction: a sum of 125 over a
// support of 2 gives 62.5.
double mapqMean(const PointMtStruct& b) { return static_cast<double>(b.mapqSum) / b.support; }

void mark(CalledPositions& called, const PointMtStruct& b, const std::string& contig, unsigned pos) {
  called[b.side == 'L' ? 0 : 1][contig][pos] += 1;
}

}  // namespace

double bndPairScore(const BNDIndex& p, double pairCount1, double pairCount2, bool sameContig, int resolveMode,
                    const QualScore& q) {
  const PointMtStruct& b1 = *p.bnd1;
  const PointMtStruct& b2 = *p.bnd2;
  // The distance enters negated: positions 1000 and 5000 give -4000, and different contigs give
  // the far end. Widening pos1 to 64 bits keeps the subtraction from wrapping when pos2 is larger.
  const double span =
      sameContig ? -static_cast<double>(std::llabs(static_cast<int64_t>(p.pos1) - p.pos2)) : -kSvFarAway;
  const double offsetTerm = q.ramp[8].at(p.offset) / (resolveMode != 0 ? 1 : 10);
  // Ramp 5 is read at a constant, so it adds the same amount to each pair. Ramp 4 takes pairCount1
  // here, but insertionPairScore uses it for extensions, so changing that ramp shifts both scores.
  const double sum = offsetTerm + q.ramp[0].at(std::min(mapqMean(b1), mapqMean(b2))) +
                     q.ramp[1].at(std::min(b1.lenAfter, b2.lenAfter)) +
                     q.ramp[2].at(std::min<int64_t>(p.leftExt, p.rightExt)) + q.ramp[3].at(pairCount2) +
                     q.ramp[4].at(pairCount1) + q.ramp[5].at(-kSvFarAway) + q.ramp[6].at(span) +
                     q.ramp[7].at(std::min(b1.support, b2.support));
  return std::max(0.0, sum);
}

double insertionPairScore(const BNDIndex& p, double pairCount1, double pairCount2, double extLeft, double extRight,
                          const QualScore& q) {
  const PointMtStruct& b1 = *p.bnd1;
  const PointMtStruct& b2 = *p.bnd2;
  const double far = q.ramp[5].at(-kSvFarAway);
  // The floor applies to each side before the minimum: with a floor of 2 and terms 1 and 6 the
  // result is 2, so a long extension cannot make up for a short one.
  const double ext = std::min(std::max(far, q.ramp[4].at(extLeft)), std::max(far, q.ramp[4].at(extRight)));
  const double sum = q.ramp[0].at(std::min(mapqMean(b1), mapqMean(b2))) +
                     q.ramp[1].at(std::min(b1.lenAfter, b2.lenAfter)) +
                     q.ramp[9].at(std::min(b1.lenBefore, b2.lenBefore)) + q.ramp[3].at(pairCount2) +
                     q.ramp[3].at(pairCount1) + ext + q.ramp[7].at(std::min(b1.support, b2.support)) +
                     q.ramp[8].at(static_cast<double>(std::llabs(static_cast<int64_t>(b1.pos) - b2.pos))) / 10;
  return std::max(0.0, sum);
}

bool insertionLikePair(const BNDIndex& p, const std::string& name1, const std::string& name2, int MinGap, int MaxGap,
                       int isizeMargin) {
  if (name1 != name2 || p.bnd1->side == p.bnd2->side) return false;
  const PointMtStruct& l = p.bnd1->side == 'L' ? *p.bnd1 : *p.bnd2;
  const PointMtStruct& r = p.bnd1->side == 'L' ? *p.bnd2 : *p.bnd1;
  // The unsigned difference wraps when L lies before R, and the cast turns it negative again: L
  // 100 and R 105 give -5. With MinGap -10 and margin 3 that passes, as -5 >= -13. Equal positions
  // take the MaxGap branch with d = 0.
  const int32_t d = static_cast<int32_t>(l.pos - r.pos);
  return l.pos < r.pos ? d >= MinGap - isizeMargin : d <= MaxGap + isizeMargin;
}

void writeResolvedPair(const BNDIndex& p, double score, GroupTable& groups, double markScore, double passScore,
                       CalledPositions* called, SvVcfOut& out, FAHandle* reference, const std::string& name1,
                       const std::string& name2, uint32_t& counter) {
  PointMtStruct& b1 = *p.bnd1;
  PointMtStruct& b2 = *p.bnd2;
  breakend_retire(b1, groups);
  breakend_retire(b2, groups);
  // Both scores are rounded first, so one just under markScore still marks when the two round to
  // the same quality.
  if (called && roundedQual(markScore) <= roundedQual(score)) {
    mark(*called, b1, name1, p.pos1);
    mark(*called, b2, name2, static_cast<unsigned>(p.pos2));
  }
  writeBreakendPair(out, b1.side == 'L', b2.side == 'R', p.insSeq1, p.insSeq2, name1, score, passScore, name2,
                    static_cast<int>(p.pos1), p.pos2, svRefBase(reference, name1, p.pos1, junctionBase(b1)),
                    svRefBase(reference, name2, p.pos2, junctionBase(b2)), b1.support, static_cast<int>(b1.depth),
                    b2.support, static_cast<int>(b2.depth), counter);
}

void writeResolvedInsertion(const BNDIndex& p, double score, GroupTable& groups, bool markCalls, double markScore,
                            double passScore, CalledPositions& called, SvVcfOut& out, FAHandle* reference,
                            const std::string& contig, bool fallbackLast, int32_t& counter) {
  PointMtStruct& b1 = *p.bnd1;
  PointMtStruct& b2 = *p.bnd2;
  breakend_retire(b1, groups);
  breakend_retire(b2, groups);
  const int qual = roundedQual(score);
  if (markCalls && qual >= roundedQual(markScore)) {
    // The record has a single position, so b2 is marked at pos1 too, not at pos2.
    mark(called, b1, contig, p.pos1);
    mark(called, b2, contig, p.pos1);
  }
  const char fallback = fallbackLast ? insertionFallbackBase(b1) : junctionBase(b1);
  // Depths 30 and 28 with supports 6 and 5 leave 47. If the supports exceed the depths, the
  // negative result becomes 0.
  const int64_t refCount = std::max<int64_t>(0, int64_t(b1.depth) + b2.depth - b1.support - b2.support);
  writeInsertionRecord(out, contig, static_cast<int>(p.pos1), svRefBase(reference, contig, p.pos1, fallback), score,
                       passScore, static_cast<int>(refCount), b1.support + b2.support, counter);
}

void ResolveBNDPairs(BreakendPairMap& pairs, GroupTable& groups, int MinGap, int MaxGap, int isize_margin,
                     int resolveMode, double markScore, double passScore, const QualScore& qualScore,
                     CalledPositions* calledPositions, SvVcfOut& out, FAHandle* reference,
                     const std::vector<const Contig*>& contigs, uint32_t& counter, bool checkPairs) {
  for (auto& [key, byIndex] : pairs)
    for (auto& [index, list] : byIndex)
      for (BNDIndex* p : list) {
        // Tested for each pair because an earlier one in this walk may have retired a breakend:
        // once A-B is written, A-C is skipped and C stays free for another pair.
        if (!p || !breakend_active(*p->bnd1, groups) || !breakend_active(*p->bnd2, groups)) continue;
        const std::string name1 = contigs[p->contig1]->name;
        const std::string name2 = contigs[p->contig2]->name;
        const bool insertionLike = insertionLikePair(*p, name1, name2, MinGap, MaxGap, isize_margin);
        // A pair skipped here is not retired, so its breakends stay available to a later pass.
        if (checkPairs && !insertionLike && p->pairCount1 == 0) continue;
        const double score = bndPairScore(*p, p->pairCount1, p->pairCount2, name1 == name2, resolveMode, qualScore);
        // Without checkPairs nothing is marked, even when calledPositions is given.
        CalledPositions* called = checkPairs && !insertionLike ? calledPositions : nullptr;
        writeResolvedPair(*p, score, groups, markScore, passScore, called, out, reference, name1, name2, counter);
      }
}

void ResolveINSPairs(InsertionMap& pairs, SvVcfOut& out, GroupTable& groups, CalledPositions& calledPositions,
                     const QualScore& qualScore, double passScore, double markScore, int32_t& counter, unsigned minExt,
                     FAHandle* reference, const std::vector<const Contig*>& contigs, bool checkSupport) {
  for (auto& [key, byIndex] : pairs)
    for (auto& [index, list] : byIndex)
      for (BNDIndex& p : list) {
        if (!breakend_active(*p.bnd1, groups) || !breakend_active(*p.bnd2, groups)) continue;
        // With minExt 10, counts 1 and 0 with extensions 12 and 10 are taken; counts 1 and 1, or
        // an extension of 9, are passed over and the breakends stay active.
        if (checkSupport && (p.pairCount1 + p.pairCount2 >= 2 || p.leftExt < minExt ||
                             p.rightExt < static_cast<int64_t>(minExt)))
          continue;
        const double score =
            insertionPairScore(p, p.pairCount1, p.pairCount2, p.leftExt / 10, p.rightExt / 10, qualScore);
        writeResolvedInsertion(p, score, groups, true, markScore, passScore, calledPositions, out, reference,
                               contigs[p.contig1]->name, true, counter);
      }
}
