/*
 * Cuts the prepared values of each contig into segments of differing level by testing for change
 * points again and again. Options are set first, then prepare readies the values, contig table,
 * noise estimate and boundary, and segment fills the results through segmentSubsegment. A
 * Subsegment is a half-open index range into its owner's prepared values plus a working copy of
 * them, which the tests centre in place. All tests draw from one random stream, so the order in
 * which pieces are tested is part of the result.
 */
#include "algo/cnv/segments.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>
#include <utility>
#include <vector>

#include "algo/cnv/cnv_stats.h"
#include "algo/cnv/model_segment.h"
#include "algo/cnv/mt_random.h"
#include "algo/cnv/segment_boundary.h"
#include "base/errfmt.h"
#include "base/exception.h"

using SubsegmentList = std::vector<std::unique_ptr<Subsegment>>;

// ---- Subsegment: construction and ranges ----

Subsegment::Subsegment(const Segments* owner) : owner(owner) {
  // Copies the options part of the owner, so a piece reads alpha, nperm and the rest from itself;
  // options changed on the owner later do not reach it.
  if (owner) static_cast<SegmentOptions&>(*this) = *owner;
}

// Takes contig, options and owner from the other piece but reads the values afresh, since the
// other's may already be centred.
Subsegment::Subsegment(const Subsegment& other, int32_t start, int32_t end) : Subsegment(other) {
  statistic = -1;
  this->start = start;
  this->end = end;
  count = end - start;
  copyValues();
}

// A non-null vector is moved from and left for the caller to discard; with null the range is
// copied from the owner, which must then exist.
Subsegment::Subsegment(const std::string& contig, int32_t start, int32_t end, const Segments* owner,
                       std::vector<double>* values)
    : contig(contig), owner(owner), start(start), end(end), count(end - start) {
  if (owner) static_cast<SegmentOptions&>(*this) = *owner;
  if (values)
    this->values = std::move(*values);
  else
    copyValues();
}

void Subsegment::copyValues() {
  const std::vector<double>& prepared = owner->preparedValues;
  values.assign(prepared.begin() + start, prepared.begin() + end);
}

// A piece that only loses its tail keeps the values it holds, while a moved start or a later end
// forces a fresh copy: [10, 50) to [10, 30) is cut to 20 values, [10, 50) to [30, 50) is copied. A
// shift left by earlier centring does no harm to the next test, which centres again.
void Subsegment::setRange(int32_t newStart, int32_t newEnd) {
  const bool recopy = newStart != start || newEnd > end;
  start = newStart;
  end = newEnd;
  count = newEnd - newStart;
  if (recopy)
    copyValues();
  else
    values.resize(count);
}

// ---- Segments: construction, options, preparation ----

Segments::Segments(const std::vector<const NamedInterval*>& targets, const double* values)
    : count(static_cast<int32_t>(targets.size())), targets(targets), values(values) {
  if (values) preparedValues.assign(values, values + count);
}

void Segments::setParams(int minWidth, int nperm, int kmax, int nmin, const std::string& undoSplits, double alpha,
                         double eta, double trim, double undoPrune, double undoSD) {
  this->minWidth = minWidth;
  this->nperm = nperm;
  this->kmax = kmax;
  this->nmin = nmin;
  this->undoSplits = undoSplits;
  this->alpha = alpha;
  this->eta = eta;
  this->trim = trim;
  this->undoPrune = undoPrune;
  this->undoSD = static_cast<int32_t>(undoSD);
}

void Segments::logTransform() {
  std::vector<const NamedInterval*> keptTargets;
  std::vector<double> kept;
  for (int32_t i = 0; i < count; ++i) {
    // Negated so that NaN is dropped along with zero and negative values. Target and value go
    // together, which keeps index i naming the same target in both lists: 0, 2, 8 leave 1 and 3.
    if (!(preparedValues[i] > 0)) continue;
    keptTargets.push_back(targets[i]);
    kept.push_back(std::log2(preparedValues[i]));
  }
  targets.swap(keptTargets);
  preparedValues.swap(kept);
  count = static_cast<int32_t>(preparedValues.size());
}

void Segments::buildContigTable() {
  std::map<std::string, size_t> seen;
  for (int32_t i = 0; i < count; ++i) {
    const char* contig = targets[i]->contig;
    if (!contigs.empty() && contigs.back().name == contig) {
      ++contigs.back().count;
      continue;
    }
    // A contig met again after another one would be segmented once but
    // listed twice: its targets must come in one run.
    if (!seen.emplace(contig, contigs.size()).second)
      throw RuntimeError(
          ERRFMT("%s: targets of contig %s are not consecutive in the target list.\n", name.c_str(), contig));
    contigs.push_back({contig, 1});
  }
}

// The order matters: dropping targets changes the counts that the contig table records, smoothing
// needs that table to stay within a contig, and the trimmed deviation is measured on the smoothed
// values.
void Segments::prepare(bool smooth, bool logTransform) {
  if (logTransform) this->logTransform();
  buildContigTable();
  if (smooth) smoothOutliers();
  trimmedSDValue = trimmedSD(trim);
  if (!boundaryBuiltFor(nperm, alpha, eta)) computeBoundary();
}

void Segments::computeBoundary() const { buildSegmentationBoundary(nperm, alpha, eta); }

void Segments::setSegments(const std::vector<Segment>& segments) {
  results.clear();
  results.reserve(segments.size());
  for (const Segment& m : segments) {
    // A segment without sites keeps its empty range (-1, -1): no value to
    // copy.
    std::vector<double> none;
    // The pieces store this object's address as their owner, so it must stay in place while they
    // are used.
    results.push_back(
        std::make_unique<Subsegment>(m.contig, m.firstSnp, m.endSnp, this, m.numSnps ? nullptr : &none));
  }
}

// ---- Segmentation ----

void Segments::segment() {
  std::vector<size_t> order(contigs.size());
  std::vector<int32_t> first(contigs.size());
  // A contig's first index is the sum of the counts before it: counts 5, 3, 4 give 0, 5, 8.
  for (size_t c = 0, at = 0; c < contigs.size(); at += contigs[c].count, ++c) {
    order[c] = c;
    first[c] = static_cast<int32_t>(at);
  }
  // Contigs are tested in name order ("chr10" before "chr2"), which settles the draws each one
  // gets, while the results are listed in table order.
  std::sort(order.begin(), order.end(), [&](size_t x, size_t y) { return contigs[x].name < contigs[y].name; });

  segmentationRandom().setSeed(-1);
  std::vector<SubsegmentList> perContig(contigs.size());
  for (size_t c : order) {
    const Contig& contig = contigs[c];
    if (cnvDebugLevel) std::fprintf(stderr, QM_FMT("Perform segmentation on contig %s.\n"), contig.name.c_str());
    auto whole = std::make_unique<Subsegment>(contig.name, first[c], first[c] + contig.count, this);
    SubsegmentList list = segmentSubsegment(std::move(whole));
    if (undoSplits == "prune")
      prune(list);
    else if (undoSplits == "sdundo")
      undoBySD(list);
    if (cnvDebugLevel)
      std::fprintf(stderr, QM_FMT("Contig %s: number of segments: %lu.\n"), contig.name.c_str(),
                   static_cast<unsigned long>(list.size()));
    perContig[c] = std::move(list);
  }
  for (SubsegmentList& list : perContig)
    for (auto& s : list) results.push_back(std::move(s));
  for (auto& s : results) {
    // Summed from the prepared values because a piece's own copy may be centred. These are taken
    // as log2 values: 1 and 3 average 2 and give a mean of 4.
    const double total = std::accumulate(preparedValues.begin() + s->start, preparedValues.begin() + s->end, 0.0);
    s->mean = std::pow(2.0, total / s->count);
  }
  if (cnvDebugLevel)
    std::fprintf(stderr, QM_FMT("Total number of segments: %lu.\n"), static_cast<unsigned long>(results.size()));
}

namespace {

void printNewSegment(int from, int to) {
  if (cnvDebugLevel) std::fprintf(stderr, QM_FMT("Identified new segment: %d -> %d.\n"), from, to);
}

// The permutation test of an observed statistic T on the centred segment s:
// true when the change is significant. The early-stopping boundary ends the
// test once enough permutations stayed below T for the exceedances seen.
bool permutationSaysSplit(const Subsegment& s, double T) {
  // Lowered a little so that a permutation equal to the observed value up to rounding counts as an
  // exceedance.
  const double observed = 0.99999 * T;
  int K;
  if (s.hybrid) {
    // The analytic probability covers arcs longer than kmax and uses up part of alpha; the
    // permutations test the shorter arcs with the rest. With alpha 0.01, p1 0.00395 and nperm
    // 10000, K is 60.
    const double p1 = s.tailProbability(std::sqrt(T));
    if (p1 > s.alpha) return false;
    K = static_cast<int>((s.alpha - p1) * s.nperm);
  } else {
    K = static_cast<int>(s.nperm * s.alpha);
  }
  const char* rejected = s.hybrid ? QM_FMT("nrej reached %d with np = %d in Hybrid mode.\n")
                                  : QM_FMT("nrej reached %d with np = %d in Brute-force mode.\n");
  const char* stopped = s.hybrid ? QM_FMT("seg bdry reached %d with np = %d in Hybrid mode.\n")
                                 : QM_FMT("seg bdry reached %d with np = %d in Brute-force mode.\n");
  const std::vector<int32_t>& boundary = segmentationBoundary();
  Subsegment work(s);
  // Start of boundary row K + 1. Each exceedance moves one entry on: for K = 2 the entries are 3,
  // 4 and 5. The return on nrej > K comes before k advances, so k never leaves the row.
  size_t k = static_cast<size_t>(K) * (K + 1) / 2;
  int np = 0, nrej = 0;
  while (np < s.nperm) {
    // Starts again from the values of s, which stay in order for the edge tests that follow.
    work.permute(s.values.data());
    const double stat = s.hybrid ? work.hybridMaxTStatistic(s.kmax) : work.maxTValue();
    const int e = stat >= observed ? 1 : 0;
    nrej += e;
    if (nrej > K) {
      if (cnvDebugLevel == 2) std::fprintf(stderr, rejected, K, np);
      return false;
    }
    k += e;
    const int B = boundary[k];
    ++np;
    if (np >= B) {
      if (cnvDebugLevel == 2)
std::fprintf(stderr, stopped, B, np - 1);
      break;
    }
  }
  // Also reached when all nperm permutations ran with at most K exceedances.
  return true;
}

}  // namespace

SubsegmentList Segments::segmentSubsegment(std::unique_ptr<Subsegment> whole) {
  // A loop over a stack of pieces rather than a recursion, so that no
  // input can run the stack out. The rightmost piece is on top: each piece
  // is tested, and its own pieces done with, before the piece to its left,
  // which fixes the random numbers every test draws. Some splits name the
  // segments they leave only once the pieces to their right are done: those
  // lines wait with the piece they precede.
  struct Pending {
    std::unique_ptr<Subsegment> piece;
    std::vector<std::pair<int, int>> notes;
  };
  std::vector<Pending> pending;
  pending.push_back({std::move(whole), {}});
  SubsegmentList kept;  // rightmost first
  while (!pending.empty()) {
    std::unique_ptr<Subsegment> s = std::move(pending.back().piece);
    for (const auto& [from, to] : pending.back().notes) printNewSegment(from, to);
    pending.pop_back();
    const int a = s->start, z = s->end, n = z - a;
    if (cnvDebugLevel)
      std::fprintf(stderr, QM_FMT("Performing segmentation on segment from %d to %d (%d probes).\n"), a, z, n);
    // Too short to give two parts of minWidth: with minWidth 2, three values are kept whole and
    // four are tested.
    if (n < 2 * s->minWidth) {
      kept.push_back(std::move(s));
      continue;
    }
    // Must come first: the statistic needs the centred values and their sum of squares, and the
    // hybrid choice is made here.
    s->center();
    std::unique_ptr<Subsegment> arc = s->maxTStatistic();
    const double T = arc->statistic;
    const int i = arc->start, j = arc->end;
    // Values that are not numbers give no statistic and no arc inside the
    // segment: no split, and every piece below is shorter than its segment.
    if (!std::isfinite(T) || !(a < i && i < j && j <= z)) {
      kept.push_back(std::move(s));
      continue;
    }
    // A strong change with at least 10 values both inside and outside the arc is accepted without
    // permutations; an arc of 8 values is still permuted, however large T is.
    const bool clear = std::sqrt(T) >= 7 && std::min(j - i, n - (j - i)) >= 10;
    if (std::sqrt(T) <= 0.1 || (!clear && !permutationSaysSplit(*s, T))) {
      kept.push_back(std::move(s));
      continue;
    }

    // The arc runs to the segment's end, so i is the only change point and the test above has
    // already accepted it.
    if (j == z) {
      s->setRange(a, i);
      pending.push_back({std::move(s), {}});
      pending.push_back({std::move(arc), {}});
      continue;
    }
    // Each change point is tested against its two neighbouring parts only. With a = 100, i = 120,
    // j = 150 and z = 200, the left test takes 20 and 30 values from offset 0, the right one 30
    // and 50 from offset 20.
    const double pL = s->edgePValue(i - a, j - i, s->values.data());
    const double pR = s->edgePValue(j - i, z - j, s->values.data() + (i - a));
    const double alpha = s->alpha;
    if (pR <= alpha) {
      printNewSegment(j, z);
      auto right = std::make_unique<Subsegment>(*s, j, z);
      if (pL <= alpha) {
        s->setRange(a, i);
        pending.push_back({std::move(s), {}});
        pending.push_back({std::move(arc), {{a, i}, {i, j}}});
      } else {
        // Only the right change point holds, so the arc goes back to the part on its left.
        s->setRange(a, j);
        arc.reset();
        pending.push_back({std::move(s), {{a, j}}});
      }
      pending.push_back({std::move(right), {}});
      continue;
    }
    // Neither change point holds by itself: the segment stays whole.
    if (pL > alpha) {
      kept.push_back(std::move(s));
      continue;
    }
    printNewSegment(i, z);
    printNewSegment(a, i);
    // Only the left change point holds, so the arc grows to the segment's end; setRange then
    // copies afresh, as the arc has no values past j.
    arc->setRange(i, z);
    s->setRange(a, i);
    pending.push_back({std::move(s), {}});
    pending.push_back({std::move(arc), {}});
  }
  // Back to left-to-right order, in which prune and undoBySD join list neighbours.
  std::reverse(kept.begin(), kept.end());
  return kept;
}
