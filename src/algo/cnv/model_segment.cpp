#include "algo/cnv/model_segment.h"

#include <algorithm>

#include "algo/cnv/segments.h"
#include "base/exception.h"

namespace {

// The entries of piece's range in its owner's list that [start, end)
// covers: first and end index, both -1 when none. An entry is passed over
// while it lies before start (by its end, or its position for a site) and
// stops the walk once it begins at or after end.
void coveredRange(const Subsegment* piece, uint32_t start, uint32_t end, bool bySite, int32_t& first,
                  int32_t& last) {
  first = last = -1;
  if (!piece) return;
  const std::vector<const NamedInterval*>& list = piece->owner->targets;
  for (int32_t i = piece->start; i < piece->end; ++i) {
    const NamedInterval& t = *list[size_t(i)];
    if (bySite ? t.start < start : t.end <= start) continue;
    if (t.start >= end) break;
    if (first < 0) first = i;
    last = i + 1;
  }
}

// The index range of two neighbours joined: from the left one's first to the
// right one's end when both have entries, else the one that has some.
void joinRanges(int32_t leftCount, int32_t leftFirst, int32_t leftEnd, int32_t rightCount, int32_t rightFirst,
                int32_t rightEnd, int32_t& count, int32_t& first, int32_t& end) {
  if (leftCount == 0) {
    count = rightCount;
    first = rightFirst;
    end = rightEnd;
  } else if (rightCount > 0) {
    first = leftFirst;
    end = rightEnd;
    count = end - first;
  } else {
    count = leftCount;
    first = leftFirst;
    end = leftEnd;
  }
}

}  // namespace

Segment::Segment(const std::string& contig, uint32_t start, uint32_t end, const Subsegment* copyRatio,
                 const Subsegment* snp)
    : contig(contig), start(start), end(end), length(int32_t(end - start)) {
  if (copyRatio) targets = copyRatio->owner;
  if (snp) snps = snp->owner;
  coveredRange(copyRatio, start, end, false, firstTarget, endTarget);
  coveredRange(snp, start, end, true, firstSnp, endSnp);
  numTargets = firstTarget < 0 ? 0 : endTarget - firstTarget;
  numSnps = firstSnp < 0 ? 0 : endSnp - firstSnp;
}

Segment::Segment(const Segment& left, const Segment& right) {
  if (left.contig != right.contig) throw RuntimeError("Cannot merge two segements on two contigs.");
  contig = left.contig;
  start = left.start;
  end = right.end;
  length = int32_t(right.end - left.start);
  snps = left.snps ? left.snps : right.snps;
  targets = left.targets ? left.targets : right.targets;
  joinRanges(left.numTargets, left.firstTarget, left.endTarget, right.numTargets, right.firstTarget,
             right.endTarget, numTargets, firstTarget, endTarget);
  joinRanges(left.numSnps, left.firstSnp, left.endSnp, right.numSnps, right.firstSnp, right.endSnp, numSnps,
             firstSnp, endSnp);
}

void Segment::updateBounds() {
  if (numTargets == 0 && numSnps == 0) return;
  const NamedInterval* firstSite = numSnps ? snps->targets[size_t(firstSnp)] : nullptr;
  const NamedInterval* lastSite = numSnps ? snps->targets[size_t(endSnp - 1)] : nullptr;
  if (numTargets == 0) {
    start = firstSite->start;
    end = lastSite->end;
    return;
  }
  start = std::max(start, targets->targets[size_t(firstTarget)]->start);
  end = std::min(end, targets->targets[size_t(endTarget - 1)]->end);
  if (numSnps) {
    start = std::min(start, firstSite->start);
    end = std::max(end, lastSite->end);
  }
}
