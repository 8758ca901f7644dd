/*
 * Cuts a region's sorted events into windows and, in each window, groups the reads by the allele
 * codes they show. A window passes through prepareWindow, which turns reads into code vectors,
 * then clusterReads, which turns vectors into centers, and then a quality verdict that keeps the
 * centers as haplotypes or replaces them with one unknown center. clusterWindows drives this
 * serially or on the pool; tasks share only inputs they do not change, and each task has its own
 * scratch buffers. Within a window the vectors of valid reads, codes, assignments and mismatches
 * run in parallel, so one index means one read in all four.
 */
#include "algo/phasing/read_clustering.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <numeric>

#include "algo/phasing/variant_phaser.h"
#include "base/coop/run_chunked.h"
#include "base/coop/thread_coop.h"
#include "base/timer.h"

namespace PHASER {

namespace {

// Events further than this from a window's first event start the next one.
constexpr uint32_t kWindowSpan = 2000;
// Codes the center tables count: the reference and three alternates.
constexpr int32_t kMaxCode = 3;
// Base qualities at or below this give no allele.
constexpr uint8_t kMaxUnknownQual = 9;

bool hasUnknown(const AlleleVector& v) { return std::find(v.begin(), v.end(), -1) != v.end(); }

int32_t total(const std::vector<int32_t>& v) { return std::accumulate(v.begin(), v.end(), 0); }

// On a tie the lowest index wins, so the read picked as a new center depends on read order and is
// repeatable. An empty vector would give 0, which is no valid index there.
size_t firstMaxIndex(const std::vector<int32_t>& v) {
  return static_cast<size_t>(std::max_element(v.begin(), v.end()) - v.begin());
}

// Leaves every center fully known: older centers were completed by an earlier call, and
// updateCenters writes a code from 0 to 3 at each position, so testing the newest one is enough.
// The second assignment is needed because the update may move the older centers as well.
void reassignAfterNewCenter(const std::vector<AlleleVector>& reads, std::vector<AlleleVector>& centers,
                            std::vector<int32_t>& assignment, std::vector<int32_t>& mismatches) {
  assignReadsToCenters(reads, centers, assignment, mismatches);
  // A center copied from a read with unknown codes is completed from the
  // reads it drew.
  if (hasUnknown(centers.back())) {
    updateCenters(reads, centers, assignment);
    assignReadsToCenters(reads, centers, assignment, mismatches);
  }
}

struct Window {
  size_t a = 0, b = 0;  // events [a, b)
  // The reference span of the window's events: the first event's position and one past the last
  // event's, which is usually narrower than the full window width.
  uint32_t ws = 0, we = 0;
};

// The reads that overlap the window and their allele vectors.
void prepareWindow(const Window& w, const std::deque<SNPEvent>& events, const std::vector<ReadEvtThread>& threads,
                   std::vector<size_t>& valid, std::vector<AlleleVector>& vectors) {
  valid.clear();
  vectors.clear();
  for (size_t t = 0; t < threads.size(); ++t) {
    const ReadEvtThread& r = threads[t];
    // Both spans are half-open, so a read that only touches the window is left out. A read lying
    // between two events still overlaps and is kept, with all its codes unknown.
    if (r.pos >= w.we || w.ws >= r.end) continue;
    valid.push_back(t);
    AlleleVector v(w.b - w.a, -1);
    for (size_t k = w.a; k < w.b; ++k) {
      // The read's bases are stored from its own first event on, so two offsets are in play. For
      // window events [10, 14) and read events [12, 20), v[0] and v[1] stay -1 and basequals[0]
      // lands in v[2].
      if (k < r.iEvt_s || k >= r.iEvt_e) continue;
      const auto [base, qual] = r.basequals[k - r.iEvt_s];
      v[k - w.a] = alleleCode(events[k], base, qual);
    }
    vectors.push_back(std::move(v));
  }
}

void debugWindowStart(const Window& w, const std::deque<SNPEvent>& events, size_t nThreads,
                      const std::vector<size_t>& valid) {
  std::fprintf(stderr, "Region %d-%d, total reads %d, valid reads %d : ", static_cast<int>(w.ws),
               static_cast<int>(w.we), static_cast<int>(nThreads), static_cast<int>(valid.size()));
  for (size_t t : valid) std::fprintf(stderr, " %d", static_cast<int>(t));
  std::fputc('\n', stderr);
  std::fprintf(stderr, "Features %d : ", static_cast<int>(w.b - w.a));
  for (size_t k = w.a; k < w.b; ++k) std::fprintf(stderr, "%d ", events[k].pos);
  std::fputc('\n', stderr);
}

void debugClusters(const Window& w, const std::vector<AlleleVector>& centers, const std::vector<size_t>& valid,
                   const std::vector<AlleleVector>& vectors, const std::vector<int32_t>& assignment,
                   const std::vector<int32_t>& mismatches) {
  std::fprintf(stderr, "Centers for %d-%d: %d\n", static_cast<int>(w.ws), static_cast<int>(w.we),
               static_cast<int>(centers.size()));
  for (size_t c = 0; c < centers.size(); ++c) {
    for (int32_t code : centers[c]) std::fprintf(stderr, "%d ", code);
    std::fprintf(stderr, " x%d\n", static_cast<int>(std::count(assignment.begin(), assignment.end(),
                                                              static_cast<int32_t>(c))));
  }
  std::fprintf(stderr, "Reads : %d\n", static_cast<int>(valid.size()));
  for (size_t i = 0; i < valid.size(); ++i) {
    std::fprintf(stderr, "R%d %d %d :", static_cast<int>(valid[i]), assignment[i], mismatches[i]);
    for (int32_t code : vectors[i]) std::fprintf(stderr, " %d", code);
    std::fputc('\n', stderr);
  }
  std::fputc('\n', stderr);
}

}  // namespace

int32_t alleleCode(const SNPEvent& ev, uint8_t base, uint8_t qual) {
  if (qual <= kMaxUnknownQual) return -1;
  // Alternates are tried before the reference, so a letter found in both counts as the alternate.
  // Index 0 gives code 1 and index 2 gives code 3; index 3 would give 4, past the center tables,
  // and becomes -1.
  for (size_t k = 0; k < ev.alts.size(); ++k)
    if (static_cast<uint8_t>(ev.alts[k]) == base) return k + 1 <= kMaxCode ? static_cast<int32_t>(k + 1) : -1;
  return static_cast<uint8_t>(ev.ref) == base ? 0 : -1;
}

// An unknown code on either side costs nothing, so a center made only of unknown codes is at
// distance 0 from every read. The center must be at least as long as the read's vector.
int32_t centerDistance(const AlleleVector& read, const AlleleVector& center) {
  int32_t d = 0;
  for (size_t k = 0; k < read.size(); ++k)
    if (read[k] != -1 && center[k] != -1 && read[k] != center[k]) ++d;
  return d;
}

void nearestCenter(const AlleleVector& read, const std::vector<AlleleVector>& centers, int32_t& assignment,
                   int32_t& mismatches) {
  // Distances 2, 1, 1 end as assignment -1 with 1 mismatch, while 1, 1, 0 end as center 2, because
  // a strictly nearer center cancels an earlier tie. Without centers neither output is written.
  for (size_t c = 0; c < centers.size(); ++c) {
    const int32_t d = centerDistance(read, centers[c]);
    if (c == 0 || d < mismatches) {
      assignment = static_cast<int32_t>(c);
      mismatches = d;
    } else if (d == mismatches) {
      assignment = -1;
    }
  }
}

void assignReadsToCenters(const std::vector<AlleleVector>& reads, const std::vector<AlleleVector>& centers,
                          std::vector<int32_t>& assignment, std::vector<int32_t>& mismatches) {
  // These presets are what stands for each read when there are no centers.
  assignment.assign(reads.size(), -1);
  mismatches.assign(reads.size(), 0);
  for (size_t i = 0; i < reads.size(); ++i) nearestCenter(reads[i], centers, assignment[i], mismatches[i]);
}

void updateCenters(const std::vector<AlleleVector>& reads, std::vector<AlleleVector>& centers,
                   const std::vector<int32_t>& assignment) {
  for (size_t c = 0; c < centers.size(); ++c) {
    const size_t n = centers[c].size();
    std::vector<std::array<int32_t, kMaxCode + 1>> counts(n, {0, 0, 0, 0});
    for (size_t i = 0; i < reads.size(); ++i) {
      // Reads tied between centers carry -1 and so vote for none of them.
      if (assignment[i] != static_cast<int32_t>(c)) continue;
      for (size_t k = 0; k < n; ++k)
        if (reads[i][k] >= 0 && reads[i][k] <= kMaxCode) ++counts[k][static_cast<size_t>(reads[i][k])];
    }
    // On equal counts the lowest code wins: {2, 2, 0, 0} gives 0. A center that drew no reads has
    // all counts zero and turns into the reference at every position.
    for (size_t k = 0; k < n; ++k)
      centers[c][k] = static_cast<int32_t>(std::max_element(counts[k].begin(), counts[k].end()) - counts[k].begin());
  }
}

void clusterReads(const ReadClusterParam& limits, const std::vector<AlleleVector>& reads,
                  std::vector<AlleleVector>& centers, std::vector<int32_t>& assignment,
                  std::vector<int32_t>& mismatches) {
  centers.clear();
  // The first center is the read that knows the most positions, which leaves the fewest gaps to
  // complete from other reads.
  std::vector<int32_t> known(reads.size());
  for (size_t i = 0; i < reads.size(); ++i)
    known[i] = static_cast<int32_t>(std::count_if(reads[i].begin(), reads[i].end(), [](int32_t c) { return c >= 0; }));
  centers.push_back(reads[firstMaxIndex(known)]);
  reassignAfterNewCenter(reads, centers, assignment, mismatches);

  // Stops once every read fits its nearest center without a mismatch, or the limit is reached.
  // With the default limit of 4, at most three centers are added to the first.
  while (*std::max_element(mismatches.begin(), mismatches.end()) > 0 &&
         centers.size() < static_cast<size_t>(limits.maxCenters)) {
    centers.push_back(reads[firstMaxIndex(mismatches)]);
    reassignAfterNewCenter(reads, centers, assignment, mismatches);
    const int32_t t0 = total(mismatches);
    // A total of zero means no read has a mismatch, so the loop condition ends the growth.
    if (t0 <= 0) continue;
    // The sum is compared with t0, the total before refining, and not with the previous round.
    // From t0 = 10, sums of 8 and then 9 go on, while 10 stops. The centers and assignments of the
    // stopping round are the ones that stay.
    for (int32_t round = 0; round < limits.maxRounds; ++round) {
      updateCenters(reads, centers, assignment);
      assignReadsToCenters(reads, centers, assignment, mismatches);
      const int32_t sum = total(mismatches);
      if (sum >= t0 || sum == 0) break;
    }
  }

  // Centers that hold too few of the assigned reads are noise: drop them.
  const int32_t assigned =
      static_cast<int32_t>(std::count_if(assignment.begin(), assignment.end(), [](int32_t a) { return a >= 0; }));
  std::vector<AlleleVector> kept;
  for (size_t c = 0; c < centers.size(); ++c) {
    const auto n = std::count(assignment.begin(), assignment.end(), static_cast<int32_t>(c));
    // With 30 assigned reads a center needs 3 to stay. Among at most four centers one holds at
    // least a quarter of the assigned reads, so with the default limits something is always kept;
    // if every read is tied, the threshold is 0 and all centers stay.
    if (static_cast<double>(n) >= 0.1 * assigned) kept.push_back(std::move(centers[c]));
  }
  centers.swap(kept);
  // Dropping a center shifts the indexes of those after it and frees its reads, so the old
  // assignments no longer apply.
  assignReadsToCenters(reads, centers, assignment, mismatches);
}

namespace {

// The buffers of one window's clustering, kept from window to window.
struct WindowScratch {
  std::vector<size_t> valid;
  std::vector<AlleleVector> vectors, centers;
  std::vector<int32_t> assignment, mismatches;
};

// Clusters the reads of window `w` into its phase block `pb` and status.
void clusterWindow(const Window& w, const std::deque<SNPEvent>& events, const std::vector<ReadEvtThread>& threads,
                   const char* contig, WindowScratch& s, PhaseBlock& pb, uint8_t& windowStatus) {
  static TimerStat* prepareTimer = get_timer("cluster_prepare");
  static TimerStat* clusterTimer = get_timer("cluster_clustering");
  static TimerStat* afterTimer = get_timer("cluster_after");
  const bool traceClusters = debugLevel & 4;
  const bool traceBlocks = debugLevel & 8;
  const ReadClusterParam limits;
  std::vector<size_t>& valid = s.valid;
  std::vector<AlleleVector>& vectors = s.vectors;
  std::vector<AlleleVector>& centers = s.centers;
  std::vector<int32_t>& assignment = s.assignment;
  std::vector<int32_t>& mismatches = s.mismatches;
  const size_t n = w.b - w.a;
  {
    TimerScope t(prepareTimer);
    prepareWindow(w, events, threads, valid, vectors);
  }
  if (traceClusters) debugWindowStart(w, events, threads.size(), valid);
  {
    TimerScope t(clusterTimer);
    if (!vectors.empty()) {
      clusterReads(limits, vectors, centers, assignment, mismatches);
    } else {
      // No read covers the window. The single unknown center keeps the block's shape, and the poor
      // test below becomes 0 >= 0, which marks the window poor.
      centers.assign(1, AlleleVector(n, -1));
      assignment.clear();
      mismatches.clear();
    }
  }
  {
    TimerScope t(afterTimer);
    if (traceClusters) debugClusters(w, centers, valid, vectors, assignment, mismatches);
    const size_t nCenter = centers.size();
    const size_t totRead = valid.size();
    // One mismatch is tolerated; from two on a read counts as poor. Among 30 reads, 3 poor ones
    // condemn the window and 2 do not.
    const size_t nPoorRead =
        static_cast<size_t>(std::count_if(mismatches.begin(), mismatches.end(), [](int32_t m) { return m > 1; }));
    const bool poorReads = static_cast<double>(nPoorRead) >= 0.1 * static_cast<double>(totRead);
    if (traceClusters)
      std::fprintf(stderr, "nCenter %d, nPoorRead %d, totRead %d, %s\n", static_cast<int>(nCenter),
                   static_cast<int>(nPoorRead), static_cast<int>(totRead), poorReads ? "PoorRegion" : "");
    if (nCenter > 3 || poorReads) {
      // Replacing the centers before they are stored and scored matters: every read is at distance
      // 0 from an unknown center, so a poor window gives each read one score of 0 and favours no
      // haplotype.
      centers.assign(1, AlleleVector(n, -1));
      windowStatus = kWindowPoor;
    } else {
      windowStatus = nCenter == 1 ? kWindowSingle : kWindowCenters;
    }
  }
  pb.chr = contig;
  pb.s = w.ws;
  pb.e = w.we;
  for (size_t k = w.a; k < w.b; ++k) {
    pb.variants.push_back(events[k]);
    pb.variant_tags.push_back(events[k].flags);
  }
  // The scores filled below follow the order of these haplotypes: scores[c] belongs to haps[c].
  pb.haps = centers;
  // Keyed by name: of two mates in one window the later one's scores stand.
  for (size_t i = 0; i < valid.size(); ++i) {
    ReadScore& score = pb.readScores[threads[valid[i]].name];
    score.scores.clear();
    // Negated as an integer: a perfect fit scores 0, not -0.
    for (const AlleleVector& c : centers) score.scores.push_back(static_cast<double>(-centerDistance(vectors[i], c)));
  }
  if (traceBlocks) {
    std::fprintf(stderr, "PhaseBlock for clustered evts %d-%d\n:", static_cast<int>(w.ws), static_cast<int>(w.we));
    debugoutPhaseBlock(pb, debugLevel);
    std::fputc('\n', stderr);
  }
}

}  // namespace

void clusterWindows(const std::deque<SNPEvent>& events, const std::vector<ReadEvtThread>& threads,
                    const char* contig, std::deque<PhaseBlock>& windows, std::vector<uint8_t>& status,
                    thread_coop* pool) {
  static TimerStat* clusteringTimer = get_timer("clustering");
  TimerScope scope(clusteringTimer);
  std::vector<Window> cuts;
  for (Window w; w.a < events.size(); w.a = w.b) {
    const uint32_t p0 = static_cast<uint32_t>(events[w.a].pos);
    // The first event always passes this test, so a window is never empty, w.b - 1 is a valid
    // index and the outer loop advances. Positions 100, 1500, 2100 and 2101 give one window of the
    // first three, with span [100, 2101), and a second starting at 2101.
    for (w.b = w.a; w.b < events.size() && static_cast<uint32_t>(events[w.b].pos) <= p0 + kWindowSpan; ++w.b) {
    }
    w.ws = p0;
    w.we = static_cast<uint32_t>(events[w.b - 1].pos) + 1;
    cuts.push_back(w);
  }
  if (!pool || pool->thread_count() <= 1 || debugLevel != 0 || cuts.size() < 2) {
    WindowScratch scratch;
    for (const Window& w : cuts) {
      uint8_t windowStatus = kWindowPoor;
      // The block is appended first and filled in place; growing a deque at its end does not move
      // the blocks already there.
      clusterWindow(w, events, threads, contig, scratch, windows.emplace_back(), windowStatus);
      status.push_back(windowStatus);
    }
    return;
  }
  // Both vectors get their full size up front, so each task writes only to the slots of its own
  // windows and nothing is reallocated under another task.
  std::vector<PhaseBlock> built(cuts.size());
  std::vector<uint8_t> statuses(cuts.size(), kWindowPoor);
  // A few windows per task: each scans the region's reads once.
  constexpr size_t kWindowsPerTask = 4;
  run_chunked(pool, cuts.size(), kWindowsPerTask, [&](unsigned from, unsigned to) {
    WindowScratch scratch;
    for (unsigned k = from; k < to; ++k)
      clusterWindow(cuts[k], events, threads, contig, scratch, built[k], statuses[k]);
  });
  // Results are appended by window index, whatever order the tasks finished in. Swapping hands
  // over each block's contents without copying them.
  for (size_t k = 0; k < cuts.size(); ++k) {
    windows.emplace_back().swap(built[k]);
    status.push_back(statuses[k]);
  }
}

}  // namespace PHASER
