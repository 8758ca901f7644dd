// Joint segments of the tumor-normal copy-number model: the copy-ratio and
// the SNP segmentation cut together, and the merging of pieces that cannot
// stand alone into a neighbour.
#include "algo/cnv/joint_segments.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "algo/cnv/allelic_fraction.h"
#include "base/errfmt.h"

namespace {

// Appends the start and end of every result of one segmentation; a start
// at the very position where the contig's last segment ended replaces that
// end. keys, when given, collects each segment's key.
void addBreakpoints(const Segments& segmentation, int32_t kind, std::vector<Breakpoint>& out,
                    std::unordered_set<std::string>* keys) {
  const std::string* previousContig = nullptr;
  for (const auto& q : segmentation.results) {
    if (q->count <= 0) continue;
    const uint32_t s = segmentation.targets[size_t(q->start)]->start;
    const uint32_t e = segmentation.targets[size_t(q->end - 1)]->end;
    if (previousContig && *previousContig == q->contig && out.back().position == s) {
      out.back().isStart = true;
      out.back().segment = q.get();
    } else {
      out.push_back({q->contig, s, kind, true, q.get()});
    }
    out.push_back({q->contig, e, kind, false, nullptr});
    if (keys) keys->insert(segmentKey(q->contig, s, e));
    previousContig = &q->contig;
  }
}

void listSegments(const char* title, const std::vector<Segment>& segments) {
  if (!tncnvDebugLevel) return;
  std::fputs(title, stderr);
  for (size_t k = 0; k < segments.size(); ++k)
    std::fprintf(stderr, QM_FMT("%zu: %s %u -> %u\n"), k + 1, segments[k].contig.c_str(), segments[k].start,
                 segments[k].end);
}

// Merges segment `at` into its left neighbour when the weights say so (a
// tie tossed), else into its right one; either way `at` is removed. True
// when it went left.
bool mergeMiddle(const AllelicFraction& model, std::vector<Segment>& segments, size_t at) {
  const auto [wL, wR] = model.middleMergeWeights(segments[at - 1], segments[at], segments[at + 1]);
  const bool left = wL > wR || (wL == wR && segmentMergeRandom.nextBoolean());
  if (left)
    segments[at - 1] = Segment(segments[at - 1], segments[at]);
  else
    segments[at + 1] = Segment(segments[at], segments[at + 1]);
  segments.erase(segments.begin() + std::ptrdiff_t(at));
  return left;
}

}  // namespace

std::string segmentKey(const std::string& contig, uint32_t start, uint32_t end) {
  return contig + ":" + std::to_string(start) + ":" + std::to_string(end);
}

bool breakpointLess(const Breakpoint& a, const Breakpoint& b) {
  const int c = a.contig.compare(b.contig);
  return c < 0 || (c == 0 && a.position < b.position);
}

std::vector<Segment> AllelicFraction::mergeSegmentations(const Segments& copyRatio) {
  std::vector<Breakpoint> points;
  std::unordered_set<std::string> wholeCopyRatio;
  addBreakpoints(copyRatio, 0, points, &wholeCopyRatio);
  if (snpSegments) addBreakpoints(*snpSegments, 1, points, nullptr);
  // Stable: at one position the copy-ratio points come first, run after run.
  std::stable_sort(points.begin(), points.end(), breakpointLess);

  std::vector<Segment> segments;
  const Subsegment* crSeg = nullptr;
  const Subsegment* snpSeg = nullptr;
  auto apply = [&](const Breakpoint& p) { (p.kind == 0 ? crSeg : snpSeg) = p.isStart ? p.segment : nullptr; };
  for (size_t R = 0; R + 1 < points.size();) {
    const Breakpoint& b = points[R];
    const Breakpoint& n = points[R + 1];
    if (n.contig != b.contig) {
      crSeg = snpSeg = nullptr;
      ++R;
      continue;
    }
    apply(b);
    if (n.position == b.position) {
      apply(n);
      ++R;
      continue;
    }
    if (!crSeg && !snpSeg) {
      ++R;
      continue;
    }
    Segment piece(b.contig, b.position, n.position, crSeg, snpSeg);
    if (piece.numTargets == 0 && piece.numSnps == 0) {
      ++R;
      continue;
    }
    if (!snpSeg && b.kind == 1 && n.kind == 0 && !n.isStart) {
      // The rest of a copy-ratio segment after its last SNP segment ended.
      if (!segments.empty() && segments.back().contig == piece.contig)
        segments.back() = Segment(segments.back(), piece);
      else
        segments.push_back(piece);
      ++R;
      continue;
    }
    if (!snpSeg && b.kind == 0 && n.kind == 1 && n.isStart && R + 2 < points.size() &&
        points[R + 2].contig == n.contig && points[R + 2].position != n.position) {
      // A piece without sites just before a SNP segment starts goes with
      // that segment's first piece.
      const Segment next(n.contig, n.position, points[R + 2].position, crSeg, n.segment);
      segments.push_back(Segment(piece, next));
      snpSeg = n.segment;
      R += 2;
      continue;
    }
    segments.push_back(piece);
    ++R;
  }
  listSegments(QM_FMT("Merged segments:"), segments);

  // A piece without sites that is not a whole copy-ratio segment is an
  // artefact of the cut: it joins a neighbour.
  for (size_t R = 1; R + 1 < segments.size();) {
    const Segment& M = segments[R];
    const bool oneContig = segments[R - 1].contig == M.contig && segments[R + 1].contig == M.contig;
    if (oneContig && M.numSnps == 0 && !wholeCopyRatio.count(segmentKey(M.contig, M.start, M.end))) {
      if (mergeMiddle(*this, segments, R)) R = std::max<size_t>(1, R - 1);
    } else {
      ++R;
    }
  }
  listSegments(QM_FMT("Merged segments after removing spurious middles:"), segments);
  return segments;
}

std::vector<Segment> AllelicFraction::mergeSmallSegments(std::vector<Segment> segments, int minWidth) {
  size_t f = 0;
  std::string previousContig;  // of the segment before f; none at a contig's start
  while (f < segments.size()) {
    const Segment& M = segments[f];
    const bool hasNext = f + 1 < segments.size() && segments[f + 1].contig == M.contig;
    if (M.numTargets >= minWidth) {
      previousContig = M.contig;
      ++f;
    } else if (previousContig == M.contig) {
      if (!hasNext) {
        segments[f - 1] = Segment(segments[f - 1], M);
        segments.erase(segments.begin() + std::ptrdiff_t(f));
      } else if (mergeMiddle(*this, segments, f)) {
        --f;
      }
    } else if (hasNext) {
      // The first segment of its contig joins the next and is looked at
      // again from the same place.
      segments[f + 1] = Segment(M, segments[f + 1]);
      segments.erase(segments.begin() + std::ptrdiff_t(f));
    } else {
      previousContig = M.contig;  // alone on its contig: it stays
      ++f;
    }
  }
  listSegments(QM_FMT("After merging small segments:"), segments);
  return segments;
}
