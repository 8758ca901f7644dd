/*
 * Compares aligned reads with two sets of intervals, baits and targets, and derives capture
 * metrics from the tallies. handleRead() adds each read to the counters, using collect_overlaps()
 * to find nearby intervals, and merge() joins the counters of several metrics. finalize() then
 * turns them into ratios, coverage and dropout, and HsMetric adds library size and penalties
 * before getTextOutputs() prints all of it. Reads of a contig must arrive in order of position,
 * because the interval search only moves forward. Depth is stored by interval address, so metrics
 * to be merged must share one setup.
 */
#include "algo/metrics/hs_metric.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "base/errfmt.h"
#include "base/exception.h"
#include "reads/read.h"

namespace {

// The largest value an int16_t depth entry can hold.
constexpr int kDepthMax = 32767;
// One entry for every value a quality byte can take.
constexpr int kQualEntries = 256;
// Coverage goals in the order of penalty_ and of the HS_PENALTY columns.
constexpr int kGoals[6] = {10, 20, 30, 40, 50, 100};
// Depth limits in the order of pctTargetBases and its columns.
constexpr int kThresholds[8] = {1, 2, 10, 20, 30, 40, 50, 100};

// The sum is formed as an int and capped before it is narrowed, so a very deep position stays at
// 32767 instead of turning negative: 32760 + 10 gives 32767.
void add_saturated(int16_t& entry, int add) { entry = int16_t(std::min(kDepthMax, int(entry) + add)); }

}  // namespace

// Collects the intervals that overlap [start, end) once widened by pad on both sides. With pad
// 250, [1000, 1200) becomes [750, 1450) and is hit by a read at [1440, 1540). Intervals must be
// sorted by start, and start must not decrease while the same cursor is used, since intervals
// passed by it are not looked at again. The results point into intervals.
void collect_overlaps(int32_t start, int32_t end, const std::vector<NamedInterval>& intervals, int32_t& cursor,
                      int32_t pad, std::vector<const NamedInterval*>& out) {
  out.clear();
  const int32_t n = int32_t(intervals.size());
  while (cursor < n && int32_t(intervals[cursor].end) + pad < start) ++cursor;
  // Scans with its own index and leaves the cursor in place, because the next read may overlap the
  // same intervals.
  for (int32_t j = cursor; j < n; ++j) {
    const int32_t lo = std::max(int32_t(intervals[j].start) - pad, start);
    const int32_t hi = std::min(int32_t(intervals[j].end) + pad, end);
    if (lo < hi)
      out.push_back(&intervals[j]);
    else if (int32_t(intervals[j].start) - pad > end)
      break;
  }
}

// Counts the bases of this read that its mate also covers, taking the mate to cover everything
// from its start on. A read at [100, 200) with its mate at 160 gives 40. Only one read of a pair
// gets a count, so shared bases are not removed twice.
int32_t count_mate_overlap(const Read& read) {
  const uint16_t f = read.flag;
  if (!(f & 0x1) || (f & 0x8)) return 0;
  if (int64_t(read.pos) > int64_t(read.mpos)) return 0;
  // When both start at the same place, the first read of the pair gives 0 and the other one
  // carries the overlap.
  if (int64_t(read.pos) == int64_t(read.mpos) && (f & 0x40)) return 0;
  const int64_t mate = read.mpos;
  int32_t sum = 0;
  Read::BlockIter it;
  read.initBlockIter(it, read.pos, read.end, Read::SNP | Read::INS | Read::DEL);
  while (read.nextBlock(it)) {
    if (int64_t(it.end) < mate) continue;
    // An aligned block may begin before the mate, so only its part from the mate's start on
    // counts.
    if (it.type == Read::SNP)
      sum += int32_t(int64_t(it.end) - std::max<int64_t>(it.start, mate));
    else
      sum += int32_t(it.end - it.start);
  }
  if (sum < 0) std::fputs("Error in counting overlapping bases!\n", stderr);
  return sum;
}

// Solves unique / X = 1 - exp(-pairs / X) for the number X of distinct molecules, with X written
// as x times the unique pairs. For 2,000,000 pairs of which 1,000,000 are unique, x is about
// 1.255, which gives some 1.255 million.
int64_t estimate_library_size(int64_t pairs, int64_t uniquePairs) {
  // Without duplicates the equation has no finite solution, and the search for an upper bound
  // below would not end properly; 0 stands for no estimate.
  if (pairs - uniquePairs <= 0 || pairs <= 0) return 0;
  if (uniquePairs == 0) return 0;
  const double p = double(pairs), u = double(uniquePairs);
  auto f = [&](double x) { return u / (x * u) - 1 + std::exp(-p / (x * u)); };
  // The library holds at least the unique pairs seen, so x starts at 1, where f is positive. The
  // upper bound grows tenfold until f turns negative, which encloses the root.
  double lo = 1, hi = 100;
  while (f(hi) >= 0) hi *= 10;
  // Forty halvings shrink the first range of 99 to about 1e-10.
  for (int i = 0; i < 40; ++i) {
    const double mid = (lo + hi) / 2;
    const double r = f(mid);
    if (r == 0) break;
    if (r > 0)
      lo = mid;
    else if (r < 0)
      hi = mid;
  }
  return int64_t(u * (lo + hi) / 2);
}

// Estimates how much must be sequenced, relative to the target size, to reach the goal depth. It
// looks for the factor x on the selected pairs that multiplies the unique pairs by m. Gives 0
// without a library size and -1 when no usable answer is found, for instance when the library has
// too few molecules.
double calculate_hs_penalty(int64_t librarySize, const BaitSetInfo& info, const TargetCounters& c, int goal) {
  if (librarySize <= 0) return 0;
  const double mean = info.targetTerritory > 0 ? double(c.onTargetFromPairs) / double(info.targetTerritory) : 0;
  const double onTarget = c.pfUqBasesAligned > 0 ? double(c.onTargetBases) / double(c.pfUqBasesAligned) : 0;
  const double fold80 = c.fold80;
  // The needed growth in unique pairs: for goal 50, mean coverage 25 and fold80 of 2 it is 50 / 25
  // * 2 = 4.
  const double m = mean > 0 ? goal / mean * fold80 : 0;
  bool up = mean > 0 && m >= 1;
  double step = 1, x = m;
  const double L = double(librarySize), P = double(c.selectedPairs), U = double(c.selectedUniquePairs);
  for (int i = 0; i < 10000; ++i) {
    // Unique pairs expected after sequencing x times as many pairs, relative to those seen now. It
    // levels off at L / U, so a larger m can never be met.
    const double est = L * (1 - std::exp(-(P * x) / L)) / U;
    if (std::fabs(est - m) <= 0.001 * m) {
      // With no mean coverage or no fold80, m and x are 0 and the match comes at once; this test
      // then leads to -1 instead of a division by zero.
      if (P * x > 0) {
        // The share of the sequenced pairs that would be unique; its inverse is the cost of
        // duplicates.
        const double r = m * U / (P * x);
        if (r > 0 && onTarget > 0) return (1 / r) * fold80 * (1 / onTarget);
      }
      return -1;
    }
    if (est > m) {
      // The step is halved only when the direction changes, so x walks evenly towards the solution
      // and then closes in on it.
      if (up) {
        step /= 2;
        up = false;
      }
      x -= step;
    } else if (est < m) {
      if (!up) {
        step /= 2;
        up = true;
      }
      x += step;
    } else {
      x += up ? step : -step;
    }
  }
  return -1;
}

// Clearing bits 0x20 and 0x04 maps 'C', 'c', 'G' and 'g' all to 'C', so one comparison covers both
// letters in either case. An empty sequence counts as balanced, and N stays in the divisor.
double gc_fraction(const std::string& bases) {
  if (bases.empty()) return 0.5;
  int64_t gc = 0;
  for (char b : bases)
    if ((b & ~0x24) == 'C') ++gc;
  return double(gc) / double(bases.size());
}

std::string bait_set_name(const std::string& path) {
  // The folder goes first: a dot in a folder name is no extension.
  std::string name = path;
  const size_t slash = name.rfind('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  // Only the last extension goes: "panel.v2.bed" becomes "panel.v2".
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name = name.substr(0, dot);
  return name;
}

// ---- TargetCounters ----

void TargetCounters::merge(const TargetCounters& o) {
  // Only raw tallies are added. The exc fields are still base counts at this point, and ratios and
  // coverageHist are left out because finalize() works them out from the merged values.
  totalReads += o.totalReads;
  pfReads += o.pfReads;
  pfBases += o.pfBases;
  pfUniqueReads += o.pfUniqueReads;
  selectedPairs += o.selectedPairs;
  selectedUniquePairs += o.selectedUniquePairs;
  pfUqReadsAligned += o.pfUqReadsAligned;
  pfUqBasesAligned += o.pfUqBasesAligned;
  onBaitBases += o.onBaitBases;
  nearBaitBases += o.nearBaitBases;
  offBaitBases += o.offBaitBases;
  onTargetBases += o.onTargetBases;
  onTargetFromPairs += o.onTargetFromPairs;
  pfBasesAligned += o.pfBasesAligned;
  excDupe += o.excDupe;
  excMapq += o.excMapq;
  excBaseq += o.excBaseq;
  excOverlap += o.excOverlap;
  excOffTarget += o.excOffTarget;
  // Keys are interval addresses, so both sides must point into the same setup. A target known only
  // to the other side starts from zeros of the same length.
  for (const auto& [target, other] : o.depth) {
    auto& mine = depth.try_emplace(target, other.size(), int16_t(0)).first->second;
    if (mine.size() != other.size()) throw RuntimeError(ERRTXT("depth_ref.size() != size"));
    for (size_t i = 0; i < mine.size(); ++i) add_saturated(mine[i], other[i]);
  }
  for (size_t i = 0; i < baseQualHist.size() && i < o.baseQualHist.size(); ++i) baseQualHist[i] += o.baseQualHist[i];
}

// ---- TargetMetric ----

TargetMetric::TargetMetric(const HsMetricSetup& setup) : setup_(setup) {
  // At least 256 entries let any quality byte be an index, and a larger coverage cap widens the
  // histogram to match the rows printed beside it.
  c_.baseQualHist.assign(std::max(kQualEntries, setup.params.coverage_cap + 1), 0);
  // The last entry, at the cap itself, collects all greater depths too.
  c_.coverageHist.assign(setup.params.coverage_cap + 1, 0);
}

// Restores the sizes the constructor chose, as a default TargetCounters alone would not have them,
// and sends the interval search back to the beginning.
void TargetMetric::reset() {
  c_ = TargetCounters();
  c_.baseQualHist.assign(std::max(kQualEntries, setup_.params.coverage_cap + 1), 0);
  c_.coverageHist.assign(setup_.params.coverage_cap + 1, 0);
  cursorContig_ = nullptr;
  targetCursor_ = baitCursor_ = 0;
}

void TargetMetric::merge(const ReadMetrics& other) { c_.merge(dynamic_cast<const TargetMetric&>(other).c_); }

// Counts the read, finds its baits and targets, sorts its aligned bases by their distance from
// baits, and finally adds to the target depth. The filters run in the order duplicate, mapping
// quality, mate overlap, base quality, off target, and bases removed by one do not reach the next.
void TargetMetric::handleRead(Read& read, const std::string& ref, Locus refStart) {
  (void)ref;
  (void)refStart;
  const uint16_t f = read.flag;
  if (f & 0x100) return;
  const bool supplementary = f & 0x800, duplicate = f & 0x400;
  // The supplementary part of a read is not counted as another read, though its aligned bases are
  // counted below.
  if (!supplementary) {
    c_.totalReads += 1;
    if (!(f & 0x200)) {
      c_.pfReads += 1;
      c_.pfBases += read.len;
      if (!duplicate) c_.pfUniqueReads += 1;
    }
  }
  if (f & (0x4 | 0x200)) return;

  const char* contig = read.getContigName();
  // The cursors are positions in the interval lists of one contig and mean nothing in another, so
  // they restart when the name changes.
  if (!cursorContig_ || !contig || std::strcmp(contig, cursorContig_) != 0) {
    cursorContig_ = contig;
    targetCursor_ = baitCursor_ = 0;
  }
  targetHits_.clear();
  nearBaits_.clear();
  const int32_t start = int32_t(read.pos), end = int32_t(read.end);
  if (contig) {
    auto t = setup_.targets.find(contig);
    if (t != setup_.targets.end()) collect_overlaps(start, end, t->second, targetCursor_, 0, targetHits_);
    auto b = setup_.baits.find(contig);
    if (b != setup_.baits.end())
      collect_overlaps(start, end, b->second, baitCursor_, setup_.params.near_distance, nearBaits_);
  }
  // True for the first read of a pair with both reads mapped: 0x4D selects the bits paired,
  // unmapped, mate unmapped and first. The pair is thus counted once, by whether its first read
  // lies near a bait.
  if (!supplementary && (f & 0x4D) == 0x41 && !nearBaits_.empty()) {
    c_.selectedPairs += 1;
    if (!duplicate) c_.selectedUniquePairs += 1;
  }

  int64_t aligned = 0, onBait = 0;
  Read::BlockIter it;
  read.initBlockIter(it, read.pos, read.end, Read::SNP);
  while (read.nextBlock(it)) {
    const int64_t n = int64_t(it.end) - it.start;
    aligned += n;
    for (const NamedInterval* bait : nearBaits_) {
      // nearBaits_ was gathered with padding, so some entries may not touch the read at all; the
      // break relies on their order by start.
      if (int32_t(bait->end) <= start) continue;
      if (int32_t(bait->start) >= end) break;
      const int64_t lo = std::max<int64_t>(bait->start, it.start), hi = std::min<int64_t>(bait->end, it.end);
      if (lo < hi) onBait += hi - lo;
    }
  }
  // Taken before the duplicate and quality filters, because finalize() uses it as the divisor of
  // all exclusion fractions.
  c_.pfBasesAligned += aligned;
  if (duplicate)
    c_.excDupe += double(aligned);
  else
    c_.pfUqBasesAligned += aligned;
  if (nearBaits_.empty()) {
    c_.offBaitBases += aligned;
  } else {
    // With a bait in reach, the bases not on it count as near: 100 aligned bases with 60 on a bait
    // give 60 on and 40 near.
    c_.onBaitBases += onBait;
    c_.nearBaitBases += aligned - onBait;
  }

  if (duplicate) return;
  if (!supplementary) c_.pfUqReadsAligned += 1;
  if (int(read.mapq) < setup_.params.min_map_qual) {
    c_.excMapq += double(aligned);
    return;
  }
  int64_t effectiveEnd = read.end;
  if (setup_.params.clip_overlapping_reads) {
    const int32_t ov = count_mate_overlap(read);
    c_.excOverlap += ov;
    // Cuts the depth count short of the shared part: for [100, 200) with the mate at 160, only
    // bases up to 159 go on and the mate supplies the others.
    if (ov > 0 && int64_t(read.mpos) > int64_t(read.pos)) effectiveEnd = int64_t(read.end) - ov;
  }
  if (effectiveEnd <= int64_t(read.pos)) return;

  // A record stored without qualities has none: every base fails the tests.
  const uint8_t* quals = read.getQuals();
  const bool haveQuals = quals && read.len > 0 && quals[0] != 0xFF;
  const bool pairedWithMate = (f & 0x9) == 0x1;
  read.initBlockIter(it, read.pos, read.end, Read::SNP);
  while (read.nextBlock(it)) {
    for (Locus i = it.start; i < it.end && int64_t(i) < effectiveEnd; ++i) {
      // The offset within the block leads from the reference position to the matching base of the
      // read.
      const int q = haveQuals ? quals[it.qstart + (i - it.start)] : 0;
      if (q <= 2) {
        c_.excBaseq += 1;
        continue;
      }
      // A base below the minimum quality is excluded for its quality
      // wherever it lies; only good bases outside every target are off
      // target, so each excluded base has one reason.
      const bool lowQual = q < setup_.params.min_base_qual;
      bool inTarget = false;
      for (const NamedInterval* t : targetHits_) {
        // targetHits_ holds targets overlapping the read, not necessarily this base. A base within
        // two overlapping targets counts for both.
        if (i < t->start || i >= t->end) continue;
        inTarget = true;
        if (!lowQual) {
          c_.onTargetBases += 1;
          if (pairedWithMate) c_.onTargetFromPairs += 1;
          auto& d = c_.depth[t];
          // The depth array is made at the first good base, so a target never covered has no
          // entry; the later steps read that as zero depth.
          if (d.empty()) d.assign(t->end - t->start, 0);
          add_saturated(d[i - t->start], 1);
        }
        // Outside the quality test, so the histogram also holds target bases below the minimum
        // quality.
        c_.baseQualHist[q] += 1;
      }
      if (lowQual)
        c_.excBaseq += 1;
      else if (!inTarget)
        c_.excOffTarget += 1;
    }
  }
}

void TargetMetric::debugDump() const {
  for (const auto& [contig, targets] : setup_.targets) {
    for (const NamedInterval& t : targets) {
      auto d = c_.depth.find(&t);
      if (d == c_.depth.end() || d->second.empty()) continue;
      int64_t sum = 0;
      for (int16_t v : d->second) sum += v;
      if (sum <= 0) continue;
      // Intervals are zero-based with an open end, so adding 1 to the start prints a one-based
      // range that includes its end.
      std::string line =
          contig + ":" + std::to_string(t.start + 1) + "-" + std::to_string(t.end) + ":" + std::to_string(sum) + ":";
      for (size_t i = 0; i < d->second.size(); ++i) {
        if (i) line += ", ";
        line += std::to_string(d->second[i]);
      }
      std::fprintf(stderr, "%s\n", line.c_str());
    }
  }
}

// Fills two histograms of depth: exact, without the cap, serves fold80, and coverageHist, with it,
// is printed.
void TargetMetric::computeTargetCoverage() {
  const int cap = setup_.params.coverage_cap;
  int32_t targets = 0, zeroTargets = 0;
  int64_t targetBases = 0, covered = 0, depthSum = 0;
  int64_t above[8] = {};
  std::vector<int64_t> exact(1024, 0);
  for (const auto& [contig, list] : setup_.targets) {
    for (const NamedInterval& t : list) {
      ++targets;
      const int64_t length = int64_t(t.end) - t.start;
      targetBases += length;
      auto d = c_.depth.find(&t);
      const bool anyDepth =
          d != c_.depth.end() && std::any_of(d->second.begin(), d->second.end(), [](int16_t v) { return v > 0; });
      // A target without depth enters coverageHist but not exact, so fold80 is judged only on
      // targets with some coverage. Its length still counts in targetBases.
      if (!anyDepth) {
        ++zeroTargets;
        c_.coverageHist[0] += length;
        continue;
      }
      for (int16_t v : d->second) {
        ++covered;
        depthSum += v;
        if (size_t(v) >= exact.size()) exact.resize(size_t(v) + 1, 0);
        exact[v] += 1;
        c_.coverageHist[std::min<int>(v, cap)] += 1;
        // The counts are cumulative: a base of depth 25 adds to the limits 1, 2, 10 and 20.
        for (int k = 0; k < 8; ++k)
          if (v >= kThresholds[k]) above[k] += 1;
      }
    }
  }
  if (covered > 0) c_.meanTargetCoverage = double(depthSum) / double(setup_.info.targetTerritory);
  int64_t counted = 0;
  for (int64_t n : exact) counted += n;
  // Finds the depth at which a fifth of the bases is reached. With 100 bases, 5 at depth 0, 20 at
  // 10 and 75 at 40, the cut is 20, the running sum reaches 25 at depth 10, and a mean of 32 gives
  // fold80 = 3.2.
  const int64_t cut = std::max<int64_t>(0, int64_t(std::floor(0.2 * double(counted))));
  // If depth 0 alone reaches the cut, the divisor would be 0, so fold80 keeps its initial value.
  if (exact[0] < cut) {
    int64_t running = exact[0];
    size_t k = 1;
    for (; k < exact.size(); ++k) {
      running += exact[k];
      if (running >= cut) break;
    }
    c_.fold80 = c_.meanTargetCoverage / double(k);
  }
  if (setup_.targetCount > 0 && targets > 0) c_.zeroCvgTargetsPct = double(zeroTargets) / double(targets);
  if (targetBases != 0)
    for (int k = 0; k < 8; ++k) c_.pctTargetBases[k] = double(above[k]) / double(targetBases);
}

// Groups targets by GC percentage and compares each group's share of the territory with its share
// of the coverage. A bin with 20% of the territory but 15% of the coverage at GC 30 adds 5 to the
// AT dropout.
void TargetMetric::computeDropout() {
  int64_t territory[101] = {}, coverage[101] = {};
  for (const auto& [contig, list] : setup_.targets) {
    auto gc = setup_.info.gcFractions.find(contig);
    for (size_t i = 0; i < list.size(); ++i) {
      const NamedInterval& t = list[i];
      // gcFractions runs parallel to the target list by index; a target without an entry is
      // treated as half GC.
      const double g = gc != setup_.info.gcFractions.end() && i < gc->second.size() ? gc->second[i] : 0.5;
      const int bin = std::clamp(int(std::round(100 * g)), 0, 100);
      territory[bin] += t.end > t.start ? int64_t(t.end) - t.start : 0;
      auto d = c_.depth.find(&t);
      if (d != c_.depth.end())
        for (int16_t v : d->second) coverage[bin] += v;
    }
  }
  int64_t st = 0, sc = 0;
  for (int b = 0; b <= 100; ++b) {
    st += territory[b];
    sc += coverage[b];
  }
  if (st == 0 || sc == 0) return;
  for (int b = 0; b <= 100; ++b) {
    const double d = (double(coverage[b]) / double(sc) - double(territory[b]) / double(st)) * 100;
    if (d >= 0) continue;
    // Bin 50 adds to both dropouts.
    if (b <= 50) c_.atDropout += -d;
    if (b >= 50) c_.gcDropout += -d;
  }
}

// Needs the fully merged counters. With no reads it returns early, leaving the derived values as
// they were.
void TargetMetric::finalize() {
  if (c_.totalReads == 0) return;
  const BaitSetInfo& info = setup_.info;
  c_.pctPfReads = double(c_.pfReads) / double(c_.totalReads);
  c_.pctPfUqReads = double(c_.pfUniqueReads) / double(c_.totalReads);
  if (c_.pfUniqueReads > 0) c_.pctPfUqReadsAligned = double(c_.pfUqReadsAligned) / double(c_.pfUniqueReads);
  const int64_t selected = c_.onBaitBases + c_.nearBaitBases, total = selected + c_.offBaitBases;
  if (total > 0) {
    c_.pctSelectedBases = double(selected) / double(total);
    c_.pctOffBait = double(c_.offBaitBases) / double(total);
  }
  if (selected > 0) c_.onBaitVsSelected = double(c_.onBaitBases) / double(selected);
  if (info.baitTerritory > 0) {
    c_.meanBaitCoverage = double(c_.onBaitBases) / double(info.baitTerritory);
    // Compares the share of aligned bases on baits with the baits' share of the genome: half of
    // the bases on baits that make up 1% of the genome is a 50-fold enrichment.
    if (info.genomeSize > 0 && total > 0)
      c_.foldEnrichment =
          (double(c_.onBaitBases) / double(total)) / (double(info.baitTerritory) / double(info.genomeSize));
  }
  if (std::getenv("debugDump")) debugDump();
  if (c_.pfBasesAligned > 0) {
    const double n = double(c_.pfBasesAligned);
    // The exc fields change here from base counts to fractions in place, so nothing may be merged
    // into them afterwards.
    c_.excDupe /= n;
    c_.excMapq /= n;
    c_.excBaseq /= n;
    c_.excOverlap /= n;
    c_.excOffTarget /= n;
  }
  computeTargetCoverage();
  computeDropout();
}

// ---- HsMetric ----

void HsMetric::finalize() {
  // Has to come first, because the penalties below use the fold80 set there.
  TargetMetric::finalize();
  const BaitSetInfo& info = setup_.info;
  if (info.baitTerritory > 0) baitDesignEfficiency_ = double(info.targetTerritory) / double(info.baitTerritory);
  if (c_.pfBases > 0) {
    // Divided by all bases of the passing reads, aligned or not, so unmapped reads lower the
    // value.
    pctUsableOnBait_ = double(c_.onBaitBases) / double(c_.pfBases);
    pctUsableOnTarget_ = double(c_.onTargetBases) / double(c_.pfBases);
  }
  librarySize_ = estimate_library_size(c_.selectedPairs, c_.selectedUniquePairs);
  for (int i = 0; i < 6; ++i) penalty_[i] = calculate_hs_penalty(librarySize_, info, c_, kGoals[i]);
}

void HsMetric::getTitles(std::vector<std::string>& titles) const {
  // The names of the first table must stay in the order of the put() calls in getTextOutputs(). It
  // ends with a tab because put() writes one after every value.
  titles = {
      "BAIT_SET\tGENOME_SIZE\tBAIT_TERRITORY\tTARGET_TERRITORY\tBAIT_DESIGN_EFFICIENCY\tTOTAL_READS\tPF_READS\t"
      "PF_UNIQUE_READS\tPCT_PF_READS\tPCT_PF_UQ_READS\tPF_UQ_READS_ALIGNED\tPCT_PF_UQ_READS_ALIGNED\t"
      "PF_BASES_ALIGNED\tPF_UQ_BASES_ALIGNED\tON_BAIT_BASES\tNEAR_BAIT_BASES\tOFF_BAIT_BASES\tON_TARGET_BASES\t"
      "PCT_SELECTED_BASES\tPCT_OFF_BAIT\tON_BAIT_VS_SELECTED\tMEAN_BAIT_COVERAGE\tMEAN_TARGET_COVERAGE\t"
      "PCT_USABLE_BASES_ON_BAIT\tPCT_USABLE_BASES_ON_TARGET\tFOLD_ENRICHMENT\tZERO_CVG_TARGETS_PCT\tPCT_EXC_DUPE\t"
      "PCT_EXC_MAPQ\tPCT_EXC_BASEQ\tPCT_EXC_OVERLAP\tPCT_EXC_OFF_TARGET\tFOLD_80_BASE_PENALTY\t"
      "PCT_TARGET_BASES_1X\tPCT_TARGET_BASES_2X\tPCT_TARGET_BASES_10X\tPCT_TARGET_BASES_20X\t"
      "PCT_TARGET_BASES_30X\tPCT_TARGET_BASES_40X\tPCT_TARGET_BASES_50X\tPCT_TARGET_BASES_100X\tHS_LIBRARY_SIZE\t"
      "HS_PENALTY_10X\tHS_PENALTY_20X\tHS_PENALTY_30X\tHS_PENALTY_40X\tHS_PENALTY_50X\tHS_PENALTY_100X\t"
      "AT_DROPOUT\tGC_DROPOUT\t",
      "coverage\tcount\tbaseq_count"};
}

void HsMetric::getTextOutputs(std::vector<std::vector<std::string>>& lines) const {
  const BaitSetInfo& info = setup_.info;
  std::ostringstream row;
  auto put = [&row](const auto& v) { row << v << '\t'; };
  put(info.name);
  put(info.genomeSize);
  put(info.baitTerritory);
  put(info.targetTerritory);
  put(baitDesignEfficiency_);
  put(c_.totalReads);
  put(c_.pfReads);
  put(c_.pfUniqueReads);
  put(c_.pctPfReads);
  put(c_.pctPfUqReads);
  put(c_.pfUqReadsAligned);
  put(c_.pctPfUqReadsAligned);
  put(c_.pfBasesAligned);
  put(c_.pfUqBasesAligned);
  put(c_.onBaitBases);
  put(c_.nearBaitBases);
  put(c_.offBaitBases);
  put(c_.onTargetBases);
  put(c_.pctSelectedBases);
  put(c_.pctOffBait);
  put(c_.onBaitVsSelected);
  put(c_.meanBaitCoverage);
  put(c_.meanTargetCoverage);
  put(pctUsableOnBait_);
  put(pctUsableOnTarget_);
  put(c_.foldEnrichment);
  put(c_.zeroCvgTargetsPct);
  put(c_.excDupe);
  put(c_.excMapq);
  put(c_.excBaseq);
  put(c_.excOverlap);
  put(c_.excOffTarget);
  put(c_.fold80);
  for (double v : c_.pctTargetBases) put(v);
  put(librarySize_);
  for (double v : penalty_) put(v);
  put(c_.atDropout);
  put(c_.gcDropout);
  lines.assign(2, {});
  lines[0].push_back(row.str());
  // One row per depth up to the cap. Row k pairs the target bases of depth k with those of quality
  // k; the two columns share only the index.
  const size_t rows = std::min(size_t(setup_.params.coverage_cap) + 1, c_.coverageHist.size());
  for (size_t k = 0; k < rows; ++k) {
    const int64_t bq = k < c_.baseQualHist.size() ? c_.baseQualHist[k] : 0;
    lines[1].push_back(std::to_string(k) + "\t" + std::to_string(c_.coverageHist[k]) + "\t" + std::to_string(bq));
  }
}
