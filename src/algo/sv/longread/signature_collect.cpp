/*
 * Turns the alignment records of each read into breakend signatures, first from the pieces inside
 * each record, then from pairs of records of the same read. The order matters: the second step
 * overwrites each record's first segment with the record's whole span, which would spoil the
 * first. Both steps build signatures through make_signature, which puts the two ends in a fixed
 * order whichever way the read ran.
 */
#include "algo/sv/longread/signature_collect.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "base/invariant.h"

namespace {

SvEdgeSignature make_signature(const SvBreakend& a, const SvBreakend& b, int32_t readSpan, bool isLink,
                               const std::string& name) {
  SvEdgeSignature sig;
  sig.bnds[0] = a;
  sig.bnds[1] = b;
  sig.readSpan = readSpan;
  sig.isLink = isLink;
  sig.readName = name;
  order_sv_ends(sig);
  return sig;
}

// The end where a piece stops (the piece lies left of it when forward).
SvBreakend tail_end(const ReadSegment& s) {
  // A piece running from 100 to 200 ends at 200 and is forward; one running from 200 to 100 ends
  // at 100 and is not.
  return {s.tid, uint32_t(s.refEnd), s.refStart < s.refEnd};
}
// The end where a piece starts.
SvBreakend head_end(const ReadSegment& s) { return {s.tid, uint32_t(s.refStart), s.isRefNeg()}; }

void record_signatures(const ReadAlignment& rec, const CollectSettings& settings, std::deque<SvEdgeSignature>& out) {
  const size_t n = rec.segments.size();
  for (size_t j = 0; j < n; ++j) {
    const ReadSegment& s = rec.segments[j];
    // A neighbouring piece bounds this side, and so does enough unaligned read: with minSvSize 25,
    // a first piece starting at read base 30 is bounded, one starting at 10 is not.
    const bool leftBounded = j > 0 || s.readStart >= settings.minSvSize;
    const bool rightBounded = j + 1 < n || s.readEnd <= rec.readLength - settings.minSvSize;
    if (leftBounded && rightBounded)
      out.push_back(make_signature(head_end(s), tail_end(s), s.readEnd - s.readStart, false, rec.readName));
  }
  for (size_t k = 0; k + 1 < n; ++k) {
    const ReadSegment& prev = rec.segments[k];
    const ReadSegment& next = rec.segments[k + 1];
    QM_REQUIRE(prev.tid == next.tid);
    QM_REQUIRE(prev.isRefNeg() == next.isRefNeg());
    // The span is negative when the pieces overlap on the read: an end at 500 and a next start at
    // 480 give -20.
    out.push_back(make_signature(tail_end(prev), head_end(next), next.readStart - prev.readEnd, true, rec.readName));
  }
}

// Links the records of one read whose spans meet on the read.
void span_signatures(std::deque<ReadAlignment>::iterator from, std::deque<ReadAlignment>::iterator to,
                     const CollectSettings& settings, std::deque<SvEdgeSignature>& out) {
  std::vector<ReadSegment> spans;
  for (auto it = from; it != to; ++it) {
    // A reference, not a copy, so the widening stays in the caller's record. Each record needs at
    // least one segment.
    ReadSegment& first = it->segments.front();
    const ReadSegment& last = it->segments.back();
    first.refEnd = last.refEnd;
    first.readEnd = last.readEnd;
    // Read and reference ends swap together to keep the pairing: read 900 to 100 on reference 5000
    // to 6000 becomes read 100 to 900 on reference 6000 to 5000.
    if (first.readEnd < first.readStart) {
      std::swap(first.readStart, first.readEnd);
      std::swap(first.refStart, first.refEnd);
    }
    spans.push_back(first);
  }
  std::sort(spans.begin(), spans.end(), read_segment_less);
  // Pairs need not be neighbours. A gap and an overlap are treated alike: an end at 4000 and a
  // start at 8500 are 4500 apart and link under the default limit of 5000.
  for (size_t i = 0; i < spans.size(); ++i)
    for (size_t j = i + 1; j < spans.size(); ++j)
      if (std::abs(int64_t(spans[i].readEnd) - spans[j].readStart) <= settings.maxBndOffDist)
        out.push_back(make_signature(tail_end(spans[i]), head_end(spans[j]), spans[j].readStart - spans[i].readEnd,
                                     true, from->readName));
}

}  // namespace

void order_sv_ends(SvHead& h) {
  SvBreakend& a = h.bnds[0];
  SvBreakend& b = h.bnds[1];
  // Identical ends stay in place, so ordering a second time changes nothing.
  bool swap = false;
  if (a.tid != b.tid) swap = b.tid < a.tid;
  else if (a.pos != b.pos) swap = b.pos < a.pos;
  else swap = b.forward && !a.forward;
  if (swap) std::swap(a, b);
}

void collect_signatures(std::deque<ReadAlignment>& alignments, const CollectSettings& settings,
                        std::deque<SvEdgeSignature>& out) {
  // Sorting makes records of one read adjacent, which the run scan below relies on.
  std::stable_sort(alignments.begin(), alignments.end(),
                   [](const ReadAlignment& a, const ReadAlignment& b) { return a.readName < b.readName; });
  for (auto run = alignments.begin(); run != alignments.end();) {
    auto end = run;
    while (end != alignments.end() && end->readName == run->readName) ++end;
    for (auto it = run; it != end; ++it) record_signatures(*it, settings, out);
    span_signatures(run, end, settings, out);
    run = end;
  }
}
