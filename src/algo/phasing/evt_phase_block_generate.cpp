// The updated working block of a region as an output block: its ranges in
// reference positions, its variants with their alleles and tags, the BED
// status of every position it covers, and the read scores that later link
// it to its neighbours.
#include <algorithm>
#include <limits>

#include "algo/phasing/evt_phase_block.h"
#include "base/invariant.h"

using PHASER::ReadEvtThread;
using PHASER::SNPEvent;

namespace {

// Positions whose depths are counted at a time.
constexpr Locus kDepthStretch = 16384;

// Per-position read depths over [p0, p1) of the poor reads and of the reads
// of each haplotype. Blocks are added as steps at their ends and summed once,
// so long reads cost their number of blocks, not their length.
struct HapDepths {
  Locus p0 = 0, p1 = 0;
  std::vector<int32_t> poor, hap0, hap1;  // steps until sum(), then depths
  std::vector<PHASER::RefBlock> scratch;  // the blocks of a thread that carries its read

  void reset(Locus first, size_t span) {
    p0 = first;
    p1 = first + static_cast<Locus>(span);
    poor.assign(span + 1, 0);
    hap0.assign(span + 1, 0);
    hap1.assign(span + 1, 0);
  }

  void count(const ReadEvtThread& t, bool isPoor, int phase, int32_t ignoreDelLen) {
    std::vector<int32_t>* row = isPoor ? &poor : phase == 1 ? &hap0 : phase == 2 ? &hap1 : nullptr;
    if (!row || t.end <= p0 || t.pos >= p1) return;  // an unphased read supports neither haplotype
    const std::vector<PHASER::RefBlock>* blocks = t.blocks;
    if (!blocks) {
      QM_REQUIRE(t.read != nullptr);
      PHASER::readRefBlocks(*t.read, scratch);
      blocks = &scratch;
    }
    // The whole read is walked: a deletion is judged by its full length
    // even where it crosses the window.
    for (const PHASER::RefBlock& k : *blocks) {
      // A long deletion is a structural event, not coverage of the bases it skips.
      if (k.del && ignoreDelLen >= 0 && k.end - k.start > static_cast<uint32_t>(ignoreDelLen)) continue;
      const Locus b = std::max<Locus>(k.start, p0), e = std::min<Locus>(k.end, p1);
      if (b >= e) continue;
      ++(*row)[b - p0];
      --(*row)[e - p0];
    }
  }

  void sum() {
    for (std::vector<int32_t>* row : {&poor, &hap0, &hap1})
      for (size_t i = 1; i < row->size(); ++i) (*row)[i] += (*row)[i - 1];
  }

  void at(Locus p, uint32_t& d1, uint32_t& d2, uint32_t& q) const {
    d1 = d2 = q = 0;
    if (p < p0 || p >= p1) return;
    d1 = static_cast<uint32_t>(hap0[p - p0]);
    d2 = static_cast<uint32_t>(hap1[p - p0]);
    q = static_cast<uint32_t>(poor[p - p0]);
  }
};

uint8_t positionStatus(const VariantPhaser::Param& param, const PHASER::ReadVariantTracker& tracker, Locus p,
                       uint32_t d1, uint32_t d2, uint32_t q) {
  uint8_t status = 0;
  if (d1 + d2 > 0) status |= kRegionPhased;
  const double r1 = d1, r2 = d2;
  if (r2 * param.min_phase_relative_ratio > r1 || r1 * param.min_phase_relative_ratio > r2)
    status |= kRegionPhaseBias;
  if (p < tracker.getStart() || p >= tracker.getEnd()) return status | kRegionExtLowCov;
  const double D = tracker.depth[p - tracker.getStart()];
  if (r1 < param.min_phase_depth_ratio * D || r2 < param.min_phase_depth_ratio * D ||
      static_cast<int64_t>(std::min(d1, d2)) < param.min_phase_depth)
    status |= kRegionLowCov;
  if (q > param.max_poor_depth_ratio * D) status |= kRegionPoor;
  return status;
}

}  // namespace

void EvtPhaseBlock::generatePhaseBlock(const VariantPhaser::Param& param, const char* contig,
                                       const std::deque<SNPEvent>& events, const std::vector<ReadEvtThread>& threads,
                                       const PHASER::ReadVariantTracker& tracker, VariantPhaser::PhaseBlock& pb,
                                       std::deque<VariantPhaser::PhaseRegion>& regions) const {
  regions.clear();
  const size_t n = events.size();
  QM_REQUIRE(hc_s < hc_e && static_cast<size_t>(hc_e) <= n);
  QM_REQUIRE(phase_ret.size() == threads.size() && read_flags.size() == threads.size());
  auto isPoor = [&](size_t j) { return (read_flags[j] & kEvtReadPoor) != 0; };

  // The reads that are not poor, phased or not, bound what the block claims.
  Locus rs = std::numeric_limits<Locus>::max(), re = 0;
  size_t gmin = std::numeric_limits<size_t>::max(), imax = 0;
  bool anyRead = false;
  for (size_t j = 0; j < threads.size(); ++j) {
    if (isPoor(j)) continue;
    anyRead = true;
    const ReadEvtThread& t = threads[j];
    rs = std::min(rs, t.pos);
    re = std::max(re, t.end);
    gmin = std::min(gmin, t.iEvt_s);
    imax = std::max(imax, t.iEvt_e);
  }
  if (!anyRead) return;  // no read can phase anything

  pb.chr = contig;
  pb.s = static_cast<Locus>(events[static_cast<size_t>(hc_s)].pos);
  pb.e = static_cast<Locus>(events[static_cast<size_t>(hc_e) - 1].pos) + 1;

  size_t g = gmin;
  while (g < n && !usable(g)) ++g;
  size_t i = std::min(imax, n);
  while (i > 0 && !usable(i - 1)) --i;

  pb.rs = rs;
  pb.re = re;
  pb.ext_s = g > 0 ? static_cast<Locus>(events[g - 1].pos) + 1 : rs;
  pb.ext_s = std::max(pb.ext_s, rs);
  pb.ext_e = i == n ? re : std::min(static_cast<Locus>(events[i].pos), re);
  pb.s = std::max(pb.s, pb.ext_s);
  pb.e = std::min(pb.e, pb.ext_e);

  for (size_t j = 0; j < threads.size(); ++j) {
    const int phase = phase_ret[j];
    if (!isPoor(j)) QM_REQUIRE((phase>=0)&&(phase<3));
  }

  // Only the positions of the extended range get a status, so the depths
  // are kept there alone (a region's reads may reach far beyond it), and a
  // stretch at a time: a block may span a whole shard, and depth rows over
  // all of it would be memory every worker thread touches afresh.
  HapDepths depths;
  PhaseRegion run;
  bool open = false;
  for (Locus from = pb.ext_s; from < pb.ext_e;) {
    const Locus to = pb.ext_e - from > kDepthStretch ? from + kDepthStretch : pb.ext_e;
    depths.reset(from, to - from);
    for (size_t j = 0; j < threads.size(); ++j)
      depths.count(threads[j], isPoor(j), phase_ret[j], param.ignore_del_len);
    depths.sum();
    // Statuses in runs: the same regions as appending one position at a time.
    for (Locus p = from; p < to; ++p) {
      uint32_t d1, d2, q;
      depths.at(p, d1, d2, q);
      const uint8_t status = positionStatus(param, tracker, p, d1, d2, q);
      if (open && status == run.status) {
        run.end = p + 2;
        continue;
      }
      if (open) appendPhaseRegion(regions, run);
      run = PhaseRegion{contig, p + 1, p + 2, status};
      open = true;
    }
    from = to;
  }
  if (open) appendPhaseRegion(regions, run);

  pb.variants.clear();
  pb.variant_tags.clear();
  pb.haps.assign(2, {});
  for (size_t k = g; k < i; ++k) {
    pb.variants.push_back(events[k]);
    pb.variants.back().flags |= evt_tags[k];
    pb.haps[0].push_back(haps[0][k]);
    pb.haps[1].push_back(haps[1][k]);
    pb.variant_tags.push_back(evt_tags[k]);
  }

  for (size_t j = 0; j < threads.size(); ++j) {
    if (isPoor(j)) continue;
    const ReadEvtThread& t = threads[j];
    ReadScore& score = pb.readScores[t.name ? t.name : ""];
    score.start = t.pos;
    score.end = t.end;
    score.scores.resize(2, 0.0);
    for (size_t k = t.iEvt_s; k < t.iEvt_e; ++k) {
      if (!usable(k)) continue;
      char l0, l1;
      PHASER::hapLetters(events[k], haps[0][k], haps[1][k], l0, l1);
      const auto [base, qual] = t.basequals[k - t.iEvt_s];
      if (qual < PHASER::kMinPhasingQual) continue;
      if (base != static_cast<uint8_t>(l0)) score.scores[0] -= 1;
      if (base != static_cast<uint8_t>(l1)) score.scores[1] -= 1;
    }
  }
}
