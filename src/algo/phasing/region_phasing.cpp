/*
 * Phases one region from end to end and adds at most one phase block, with its list of regions, to
 * the engine's results. Events and held reads go through window clustering and a graph over the
 * window centers, from which two haplotypes are called. Runs of windows where the two can be told
 * apart become blocks, which are extended, linked from left to right by the reads they share and
 * merged into one. Code rows cover all events of the region, so an event index means the same at
 * every stage. phaseBlocks and blockRegions grow and shrink together.
 */
#include "algo/phasing/region_phasing.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include "algo/phasing/phasing_engine.h"
#include "algo/phasing/read_clustering.h"
#include "base/invariant.h"
#include "base/sysinfo.h"
#include "base/timer.h"

namespace PHASER {

std::vector<EvtRange> highConfidenceCodes(const std::deque<PhaseBlock>& windows, const std::vector<uint8_t>& status,
                                          const std::vector<std::vector<Feature>>& haps,
                                          std::vector<std::vector<int>>& codes) {
  QM_REQUIRE(haps.size() == 2);
  QM_REQUIRE(haps[0].size() == haps[1].size());
  QM_REQUIRE(haps[0].size() == windows.size() && status.size() == windows.size());
  codes.assign(2, {});
  std::vector<EvtRange> ranges;
  int32_t open = -1;
  for (size_t w = 0; w < windows.size(); ++w) {
    const PhaseBlock& win = windows[w];
    // The codes written so far equal the events of the windows passed, so this is the event index
    // at which window w begins.
    const int32_t at = static_cast<int32_t>(codes[0].size());
    // A window where the haplotypes share a vertex cannot tell them apart: it closes the open
    // range and fills its events with -1 so that later indexes still line up. Windows of 3, 2 and
    // 4 events with the middle one shared give ranges (0, 3) and (5, 9) and rows of 9 codes.
    if (status[w] & kWindowSameVertex) {
      if (open >= 0) ranges.emplace_back(open, at);
      open = -1;
      for (std::vector<int>& row : codes) row.insert(row.end(), win.variants.size(), -1);
      continue;
    }
    if (open < 0) open = at;
    for (size_t h = 0; h < 2; ++h) {
      const int32_t c = haps[h][w].center;
      // The programme's choice is a center index within its own window, so it has to be valid for
      // that window's haplotypes.
      QM_REQUIRE(c >= 0 && static_cast<size_t>(c) < win.haps.size());
      const std::vector<int32_t>& center = win.haps[static_cast<size_t>(c)];
      codes[h].insert(codes[h].end(), center.begin(), center.end());
    }
  }
  // Closes a range that runs to the last window, which no shared window has ended.
  if (open >= 0) ranges.emplace_back(open, static_cast<int32_t>(codes[0].size()));
  return ranges;
}

std::vector<EvtPhaseBlock> rangeBlocks(const std::vector<EvtRange>& ranges, int32_t numEvents) {
  std::vector<EvtPhaseBlock> blocks(ranges.size());
  for (size_t i = 0; i < ranges.size(); ++i) {
    EvtPhaseBlock& b = blocks[i];
    b.s = ranges[i].first;
    b.e = ranges[i].second;
    // A block may extend over the gaps on both sides up to the neighbouring ranges. Ranges (0, 3)
    // and (5, 9) of 9 events get extents [0, 5) and [3, 9), so both blocks cover the gap [3, 5).
    b.ext_s = i == 0 ? 0 : ranges[i - 1].second;
    b.ext_e = i + 1 == ranges.size() ? numEvents : ranges[i + 1].first;
  }
  return blocks;
}

// A link is poor when the losing side has at least a twentieth of the winner's weight: 100 against
// 6 is poor, 100 against 4 is not. With no shared read both sides are 0 and the link is poor as
// well.
bool BlockLink::poor() const { return std::min(keep, flip) >= 0.05 * std::max(keep, flip); }

BlockLink weighLink(const EvtPhaseBlock& m, const EvtPhaseBlock& b) {
  BlockLink link;
  // Position r means the same read in both blocks, which is what makes the labels comparable.
  const size_t n = std::min(m.phase_ret.size(), b.phase_ret.size());
  for (size_t r = 0; r < n; ++r) {
    // A read votes only if both blocks gave it a haplotype, and with the smaller of its two
    // weights. Label 1 with weight 3 here and label 2 with weight 8 there add 3 to flip.
    if (m.phase_ret[r] == 0 || b.phase_ret[r] == 0) continue;
    const double w = std::min(m.read_wt[r], b.read_wt[r]);
    (m.phase_ret[r] == b.phase_ret[r] ? link.keep : link.flip) += w;
  }
  return link;
}

namespace {

void clearOutside(std::vector<std::vector<int>>& haps, int from, int to) {
  for (std::vector<int>& row : haps)
    for (size_t k = 0; k < row.size(); ++k)
      if (static_cast<int>(k) < from || static_cast<int>(k) >= to) row[k] = -1;
}

}  // namespace

void linkBlock(EvtPhaseBlock& m, EvtPhaseBlock& b, const BlockLink& link) {
  QM_REQUIRE(m.haps.size() == 2 && b.haps.size() == 2 && m.haps[0].size() == b.haps[0].size());
  // The merged block is relabelled to suit the new one, not the other way round. Codes and read
  // labels must be swapped together, or reads would point at the wrong row; label 0 stays 0.
  if (link.flipped()) {
    std::swap(m.haps[0], m.haps[1]);
    for (int& p : m.phase_ret) p = p == 1 ? 2 : p == 2 ? 1 : p;
  }
  // Across a poor link neither side keeps its extension into the gap between them: the merged
  // block is cut back to the end of its last range and the new one to the start of its own. The
  // trimmed codes are cleared before merging, so they cannot fill or contradict anything.
  if (link.poor()) {
    m.hc_e = m.e;
    clearOutside(m.haps, m.hc_s, m.hc_e);
    b.hc_s = b.s;
    clearOutside(b.haps, b.hc_s, b.hc_e);
  }
  for (int k = std::max(b.hc_s, 0); k < b.hc_e; ++k) {
    const size_t i = static_cast<size_t>(k);
    if (b.haps[0][i] == -1) continue;
    // The first row stands for the pair when testing for an unknown code, and both rows are always
    // written together.
    if (m.haps[0][i] == -1) {
      m.haps[0][i] = b.haps[0][i];
      // Where both blocks know the event and differ in either row, for example 0/1 against 1/0,
      // the event becomes unknown in both haplotypes.
      m.haps[1][i] = b.haps[1][i];
    } else if (b.haps[0][i] != m.haps[0][i] || b.haps[1][i] != m.haps[1][i]) {
      m.haps[0][i] = m.haps[1][i] = -1;
    }
  }
  // A read labelled by one block takes that label and weight, and one labelled alike by both keeps
  // the larger weight. Contradicting labels reset it to 0, which bars it from voting in the next
  // link unless a later block labels it again.
  for (size_t r = 0; r < b.phase_ret.size() && r < m.phase_ret.size(); ++r) {
    if (b.phase_ret[r] == 0) continue;
    if (m.phase_ret[r] == 0) {
      m.phase_ret[r] = b.phase_ret[r];
      m.read_wt[r] = b.read_wt[r];
    } else if (m.phase_ret[r] == b.phase_ret[r]) {
      m.read_wt[r] = std::max(m.read_wt[r], b.read_wt[r]);
    } else {
      m.phase_ret[r] = 0;
    }
  }
  // Only the right-hand bounds move, so the merged block always reaches from the first block to
  // the latest one. The next poor link relies on m.e being the end of the range just merged.
  m.e = b.e;
  m.ext_e = b.ext_e;
  m.hc_e = b.hc_e;
}

EvtPhaseBlock combineBlocks(std::vector<EvtPhaseBlock>& blocks) {
  if (blocks.empty()) return {};
  EvtPhaseBlock m = blocks[0];
  // Later blocks need no such clearing, because linkBlock takes over only their codes within
  // [hc_s, hc_e).
  m.clearOutsideHighConf();
  const bool trace = debugLevel > 1;
  if (trace) {
    std::fputs("Init combinedBlock:\n", stderr);
    m.printEvtPhaseBlock();
  }
  // Each block is weighed against everything merged so far, not just its left neighbour, so reads
  // reaching back over several blocks count too. linkBlock may trim b in place, which is why the
  // list is not const.
  for (size_t j = 1; j < blocks.size(); ++j) {
    EvtPhaseBlock& b = blocks[j];
    if (trace) {
      std::fprintf(stderr, "Link %d Block:\n", static_cast<int>(j));
      b.printEvtPhaseBlock();
    }
    const BlockLink link = weighLink(m, b);
    if (trace)
      std::fprintf(stderr, "Link block %d k_wt %f f_wt %f %s %s\n", static_cast<int>(j), link.keep, link.flip,
                   link.flipped() ? "FLIP" : "KEEP", link.poor() ? "POOR" : "");
    linkBlock(m, b, link);
    if (trace) {
      std::fprintf(stderr, "CombinedBlock %d:\n", static_cast<int>(j));
      m.printEvtPhaseBlock();
    }
  }
  return m;
}

bool keepClampedBlock(std::deque<PhaseBlock>& blocks, std::deque<std::deque<PhaseRegion>>& regions, uint32_t p0,
                      uint32_t p1) {
  QM_REQUIRE(!blocks.empty() && blocks.size() == regions.size());
  PhaseBlock& pb = blocks.back();
  pb.s = std::max(pb.s, p0);
  pb.e = std::min(pb.e, p1);
  // Clamped to [150, 180), a block 100-200 becomes 150-180, while 100-140 turns into 150-140 and
  // is dropped.
  if (pb.s < pb.e) {
    pb.check();
    return true;
  }
  if (debugLevel != 0) std::fputs("Invalid block\n", stderr);
  // Both lists lose their last entry together to stay in step. References the caller holds to
  // these entries are invalid once false is returned.
  blocks.pop_back();
  regions.pop_back();
  return false;
}

}  // namespace PHASER

namespace {

using PHASER::debugLevel;

// The read thread trace: the read's span in events and, at every spanned
// event the pileup did not see, a base that differs from the reference.
void traceReadThread(size_t i, const PHASER::ReadEvtThread& t, const std::deque<PHASER::SNPEvent>& events) {
  std::fprintf(stderr, "R%d %s (%d,%d) ", static_cast<int>(i), t.name, static_cast<int>(t.iEvt_s),
               static_cast<int>(t.iEvt_e));
  double mismatch = 0;
  for (size_t k = t.iEvt_s; k < t.iEvt_e; ++k) {
    const PHASER::SNPEvent& ev = events[k];
    const auto [base, qual] = t.basequals[k - t.iEvt_s];
    if (ev.flags != 0 || static_cast<uint8_t>(ev.ref) == base) continue;
    std::fprintf(stderr, " %d/%d/%d/%c/%c", static_cast<int>(k), ev.pos, qual, ev.ref, base);
    mismatch += PHASER::qualWeight[qual];
  }
  std::fprintf(stderr, " mismatch %f readlen %d mask %d\n", mismatch, t.len, mismatch > 2.0 * t.len ? 1 : 0);
}

void traceFeatures(const std::vector<PHASER::Feature>& features, const std::vector<PHASER::FeatureThread>& threads) {
  std::fprintf(stderr, "Features : %d\n", static_cast<int>(features.size()));
  for (const PHASER::Feature& f : features) std::fprintf(stderr, "%d_%d ", static_cast<int>(f.locus), f.center);
  std::fprintf(stderr, "\nReadThreds : %d\n", static_cast<int>(threads.size()));
  for (size_t i = 0; i < threads.size(); ++i) {
    std::fprintf(stderr, "R%d %s :", static_cast<int>(i), threads[i].name.c_str());
    for (const PHASER::Feature& f : threads[i].features)
      std::fprintf(stderr, " %d/%d", static_cast<int>(f.locus), f.center);
    std::fputc('\n', stderr);
  }
}

// One mark per window: the programme's flag, "P" for a poor window, "#" for
// one of several centers, "*" where the haplotypes take different centers.
void traceWindows(const std::vector<uint8_t>& flags, const std::vector<uint8_t>& status,
                  const std::vector<std::vector<PHASER::Feature>>& haps) {
  // Poor is 3, single is 2 and several centers is 0, so the lowest bit alone marks a poor window
  // and a clear second bit means several centers.
  for (size_t w = 0; w < status.size(); ++w)
    std::fprintf(stderr, "%d%s%s%s ", w < flags.size() ? flags[w] : 0, (status[w] & 1) ? "P" : "",
                 (status[w] & 2) ? "" : "#", haps[0][w].center != haps[1][w].center ? "*" : "");
  std::fputc('\n', stderr);
}

void traceBeds(const std::deque<PhaseRegion>& regions) {
  std::fprintf(stderr, "PhaseBlock beds %d:\n", static_cast<int>(regions.size()));
  for (const PhaseRegion& r : regions)
    std::fprintf(stderr, "%s:%d-%d %s %s %s %s\n", r.chr, static_cast<int>(r.start), static_cast<int>(r.end),
                 (r.status & kRegionPhased) ? "Phased" : "", (r.status & kRegionLowCov) ? "Lowcov" : "",
                 (r.status & kRegionPhaseBias) ? "Bias" : "", (r.status & kRegionPoor) ? "Poor" : "");
}

}  // namespace

void VariantPhaser::Engine::execRegion(std::vector<PHASER::SNPEvent>& events, Locus rs, Locus re) {
  static TimerStat* timer = get_timer("execRegionByClustering");
  if (debugLevel != 0 && !events.empty())
    std::fprintf(stderr, "Region %s:%d-%d (%d-%d), buffer(%d-%d), VcfEvts %d, peakmem=%d\n", ctx->shard.contig,
                 events.front().pos, events.back().pos + 1, static_cast<int>(rs), static_cast<int>(re),
                 static_cast<int>(readVariantTracker.getStart()), static_cast<int>(readVariantTracker.getEnd()),
                 static_cast<int>(events.size()), static_cast<int>(peak_rss_bytes() >> 20));
  TimerScope scope(timer);
  execRegionByClustering(events, rs, re);
}

void VariantPhaser::Engine::execRegionByClustering(std::vector<PHASER::SNPEvent>& phaseEvts, Locus start,
                                                   Locus end) {
  static TimerStat* threadTimer = get_timer("get_read_thead");
  static TimerStat* graphTimer = get_timer("graph_split");
  static TimerStat* dpTimer = get_timer("callDipoldyByDP");
  QM_REQUIRE(!phaseEvts.empty());
  // The option parser refuses every other ploidy: the programme below calls
  // exactly two haplotypes.
  QM_REQUIRE(param->ploidy == 2);
  const Locus p0 = static_cast<Locus>(phaseEvts.front().pos);
  // One past the last event, since [p0, p1) is the half-open span used to pick the reads and to
  // clamp the final block.
  const Locus p1 = static_cast<Locus>(phaseEvts.back().pos) + 1;
  const char* contig = ctx->shard.contig;

  std::deque<PHASER::SNPEvent> events;
  std::vector<Locus> totLocus;
  // Kept in step with events[0]: if the tracker's first number is 500 and three events lie before
  // start, the local list begins at number 503.
  uint64_t firstEvent = readVariantTracker.firstEvent;
  for (const PHASER::SNPEvent& ev : readVariantTracker.events) {
    if (static_cast<Locus>(ev.pos) < start) {
      ++firstEvent;
      continue;
    }
    // Leaving at the first event past the end relies on the tracker's events being sorted by
    // position.
    if (static_cast<Locus>(ev.pos) >= end) break;
    events.push_back(ev);
    totLocus.push_back(static_cast<Locus>(ev.pos));
  }

  std::vector<PHASER::ReadEvtThread> threads;
  heldReads.threads(p0, p1, totLocus, firstEvent, threads);
  if (debugLevel > 2)
    for (size_t i = 0; i < threads.size(); ++i) traceReadThread(i, threads[i], events);

  std::deque<PhaseBlock> windows;
  std::vector<uint8_t> status;
  PHASER::clusterWindows(events, threads, contig, windows, status, ctx->pool);
  const std::vector<PHASER::Feature> features = PHASER::windowFeatures(windows);

  std::vector<PHASER::FeatureThread> featureThreads;
  {
    TimerScope scope(threadTimer);
    featureThreads.reserve(threads.size());
    // One feature thread per read thread, in the same order, so index i names the same read in
    // both lists.
    for (const PHASER::ReadEvtThread& t : threads)
      featureThreads.push_back(PHASER::readFeatureThread(windows, t.name, t.pos, t.end));
    if (debugLevel & 4) traceFeatures(features, featureThreads);
  }

  char tag[256];
  std::snprintf(tag, sizeof tag, "A%d_%d", static_cast<int>(p0), static_cast<int>(p1));
  // Both vectors are passed by address, so they have to outlive split and are left unchanged while
  // it works.
  PHASER::FeatureThreadGraphSplit split(&features, &featureThreads, param->prune_factor, param->prune_ratio,
                                        (debugLevel & 4) != 0, tag);
  {
    TimerScope scope(graphTimer);
    split.initFtGraph();
    split.indexFeatureOccurrences();
    split.dumpDot(std::string("split_") + tag + "_init.dot");
    split.pruneGraph();
    split.dumpDot(std::string("split_") + tag + "_prune.dot");
    split.splitByReadThread();
    split.dumpDot(std::string("split_") + tag + "_done.dot");
  }

  std::vector<std::vector<PHASER::Feature>> haps;
  std::vector<uint8_t> sameVertex;
  std::vector<std::set<int>> threadSets;
  bool called;
  {
    TimerScope scope(dpTimer);
    called = split.callDipoldyByDP(haps, sameVertex, threadSets);
  }
  for (size_t w = 0; w < sameVertex.size() && w < status.size(); ++w)
    if (sameVertex[w] != 0) status[w] |= PHASER::kWindowSameVertex;
  // When no pair of haplotypes is called, the region ends here and adds nothing to the results.
  if (!called) return;
  QM_REQUIRE(haps.size() == 2);
  QM_REQUIRE(haps[0].size() == haps[1].size());
  if (debugLevel != 0) traceWindows(sameVertex, status, haps);

  std::vector<std::vector<int>> codes;
  const std::vector<PHASER::EvtRange> ranges = PHASER::highConfidenceCodes(windows, status, haps, codes);
  if (debugLevel > 1)
    std::fprintf(stderr, "TotEvts %d HighConfEvtRanges %d :\n", static_cast<int>(events.size()),
                 static_cast<int>(ranges.size()));
  std::vector<EvtPhaseBlock> blocks = PHASER::rangeBlocks(ranges, static_cast<int32_t>(events.size()));
  for (EvtPhaseBlock& b : blocks) b.extend(events, threads, codes);

  EvtPhaseBlock combined = PHASER::combineBlocks(blocks);
  // An empty high-confidence range leaves nothing to report. The test is repeated after the
  // update, and both come before the entries are appended, so neither list gains an empty one.
  if (combined.hc_s >= combined.hc_e) return;
  combined.update(events, threads);
  if (debugLevel > 1) {
    std::fputs("CombinedBlock after final update:\n", stderr);
    combined.printEvtPhaseBlock();
  }
  if (combined.hc_s >= combined.hc_e) return;

  // Both lists gain an entry at once, as keepClampedBlock requires them to have equal size.
  PhaseBlock& pb = phaseBlocks.emplace_back();
  std::deque<PhaseRegion>& regions = blockRegions.emplace_back();
  combined.generatePhaseBlock(*param, contig, events, threads, readVariantTracker, pb, regions);
  // Clamped here so that the trace prints the final bounds; keepClampedBlock clamps once more,
  // which changes nothing, and then decides whether the block stays.
  pb.s = std::max(pb.s, p0);
  pb.e = std::min(pb.e, p1);
  if (debugLevel != 0) {
    std::fprintf(stderr, "PhaseBlock for %d-%d  \n", static_cast<int>(p0), static_cast<int>(p1));
    PHASER::debugoutPhaseBlock(pb, debugLevel);
    if (debugLevel > 1) traceBeds(regions);
  }
  // This comes last because it may remove the entries that pb and regions refer to.
  PHASER::keepClampedBlock(phaseBlocks, blockRegions, p0, p1);
}
