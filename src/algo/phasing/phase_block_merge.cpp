// The shard merge of the phaser: blocks that run across a shard border
// arrive in two pieces, the last block of one shard and the first of the
// next. The merge holds the last block back until the next shard's first
// block has been tried against it, joins the two when the reads they share
// decide how their haplotypes line up, and writes every block and every
// stretch between blocks as soon as nothing later can change it.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "algo/phasing/phasing_engine.h"
#include "algo/phasing/variant_phaser.h"
#include "base/invariant.h"
#include "base/math/log_math.h"

namespace {

void debugBlockRange(const PhaseBlock* pb) {
  if (pb)
    std::fprintf(stderr, "%s:%d-%d", pb->chr, static_cast<int>(pb->s), static_cast<int>(pb->e));
  else
    std::fputs("NULL", stderr);
}

}  // namespace

void VariantPhaser::recordShardRange(const Shard& shard) {
  std::deque<Interval>& stretches = output.unphasedRegions;
  if (!stretches.empty() && std::strcmp(stretches.back().contig, shard.contig) == 0) {
    Interval& last = stretches.back();
    if (shard.start <= last.end)
      last.end = shard.end;
    else
      stretches.push_back({shard.contig, shard.start, shard.end});
    return;
  }
  if (!stretches.empty()) {
    // A new contig: nothing of the previous one can change any more.
    if (currTailBlock) writeHeldBlock();
    for (const Interval& r : stretches) {
      if (!r.contig || r.start >= r.end) continue;
      output.setOutputContig(r.contig);
      output.writeOutUnphasedRange(vcfWriter.get(), vcfcache.get(), r.contig, r.start, r.end);
    }
    stretches.clear();
  }
  stretches.push_back({shard.contig, shard.start, shard.end});
}

void VariantPhaser::writeHeldBlock() {
  output.setOutputContig(currTailBlock->chr);
  QM_REQUIRE(!output.unphasedRegions.empty());
  const Interval& firstRegion = output.unphasedRegions.front();
  QM_REQUIRE(std::strcmp(firstRegion.contig, currTailBlock->chr) == 0);
  output.writeOutPhaseBlock(vcfWriter.get(), extWriter.get(), vcfcache.get(), *currTailBlock);
  currTailBlock.reset();
}

void VariantPhaser::releaseRegions(const Shard& shard) {
  // Regions near the shard's end may still be trimmed by the next shard's
  // head block; the unsigned difference releases everything of a shard that
  // ends within the margin of its contig's start.
  const uint32_t holdFrom = shard.end - static_cast<uint32_t>(param.window_margin);
  while (!pendingRegions.empty()) {
    const PhaseRegion& f = pendingRegions.front();
    if (std::strcmp(f.chr, shard.contig) == 0 && f.end > holdFrom) break;
    if (output.bedFile && (param.output_bed_tag || f.status == kRegionPhased)) output.writeBedLine(f);
    pendingRegions.pop_front();
  }
}

void VariantPhaser::merge(const Shard& shard, std::unique_ptr<Algo::Result> base) {
  recordShardRange(shard);
  if (!base) return;
  auto* r = dynamic_cast<VariantPhaser::Result*>(base.get());
  QM_REQUIRE(r != nullptr);
  if (PHASER::debugLevel > 1) {
    std::fprintf(stderr, "Merge shard %s:%d-%d, currTailBlock ", shard.contig, static_cast<int>(shard.start),
                 static_cast<int>(shard.end));
    debugBlockRange(currTailBlock.get());
    std::fputs(" r->headBlock ", stderr);
    debugBlockRange(r->headBlock.get());
    std::fputs(" r->tailBlock ", stderr);
    debugBlockRange(r->tailBlock.get());
    std::fprintf(stderr, " unphased %d : ", static_cast<int>(output.unphasedRegions.size()));
    for (const Interval& i : output.unphasedRegions)
      std::fprintf(stderr, "%s:%d-%d ", i.contig, static_cast<int>(i.start), static_cast<int>(i.end));
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
  if (r->headBlock) {
    if (!currTailBlock) {
      currTailBlock = std::move(r->headBlock);
    } else if (mergePhaseBlocks(*currTailBlock, *r->headBlock, true, false)) {
      r->headBlock.reset();
    } else {
      trimPhaseRegions(*currTailBlock, *r->headBlock, pendingRegions, r->regions);
      writeHeldBlock();
      currTailBlock = std::move(r->headBlock);
    }
  }
  // Further blocks of this shard follow the held one: it can grow no more.
  if (r->tailBlock && currTailBlock) writeHeldBlock();
  if (!r->blocks.empty()) {
    output.setOutputContig(r->blocks.front().chr);
    for (PhaseBlock& pb : r->blocks) output.writeOutPhaseBlock(vcfWriter.get(), extWriter.get(), vcfcache.get(), pb);
  }
  if (r->tailBlock) currTailBlock = std::move(r->tailBlock);
  for (const PhaseRegion& region : r->regions) appendPhaseRegion(pendingRegions, region);
  releaseRegions(shard);
}

bool VariantPhaser::mergePhaseBlocks(PhaseBlock& pb0, PhaseBlock& pb1, bool diploid, bool keepLeading) const {
  const int level = PHASER::debugLevel;
  if (level > 1) {
    std::fputs("pb0 : ", stderr);
    PHASER::debugoutPhaseBlock(pb0, level);
    std::fputs("pb1 : ", stderr);
    PHASER::debugoutPhaseBlock(pb1, level);
  }
  if (std::strcmp(pb0.chr, pb1.chr) != 0) return false;
  if (pb1.s >= pb0.re) {
    // No read of pb0 reaches pb1's core: nothing can tell how they line up.
    fixPhaseBlockExt(pb0, pb1);
    return false;
  }
  fixPhaseBlockExt(pb0, pb1);
  // Only diploid regions make blocks; no other join is needed.
  if (!diploid) return false;
  QM_REQUIRE((pb0.haps.size() == 2) && (pb1.haps.size() == 2));

  // Log10 likelihoods of the shared reads with pb1's rows continuing pb0's
  // in order (same) and crossed (flip).
  double same = 0, flip = 0;
  for (const auto& [readName, a] : pb0.readScores) {
    auto it = pb1.readScores.find(readName);
    if (it == pb1.readScores.end()) continue;
    const std::vector<double>& x = a.scores;
    const std::vector<double>& y = it->second.scores;
    same += log10_sum_log10(x[0] + y[0], x[1] + y[1]);
    flip += log10_sum_log10(x[0] + y[1], x[1] + y[0]);
  }
  if (level > 1) std::fprintf(stderr, "conf : %f %f\n", same, flip);
  // The margin is compared in phred units.
  if (param.call_conf > 10 * std::fabs(same - flip)) return false;
  const bool crossed = flip > same;
  const size_t row0 = crossed ? 1 : 0, row1 = crossed ? 0 : 1;

  PhaseBlock combinedPhaseBlock;
  PhaseBlock& j = combinedPhaseBlock;
  j.chr = pb0.chr;
  j.s = pb0.s;
  j.e = pb1.e;
  j.rs = pb0.rs;
  j.re = pb1.re;
  j.ext_s = pb0.ext_s;
  j.ext_e = pb1.ext_e;
  j.variants = pb0.variants;
  j.variants.insert(j.variants.end(), pb1.variants.begin(), pb1.variants.end());
  j.variant_tags = pb0.variant_tags;
  j.variant_tags.insert(j.variant_tags.end(), pb1.variant_tags.begin(), pb1.variant_tags.end());
  j.haps = {pb0.haps[0], pb0.haps[1]};
  j.haps[0].insert(j.haps[0].end(), pb1.haps[row0].begin(), pb1.haps[row0].end());
  j.haps[1].insert(j.haps[1].end(), pb1.haps[row1].begin(), pb1.haps[row1].end());
  QM_REQUIRE(combinedPhaseBlock.variants.size() == combinedPhaseBlock.haps[0].size());
  QM_REQUIRE(combinedPhaseBlock.variants.size() == combinedPhaseBlock.haps[1].size());
  QM_REQUIRE(combinedPhaseBlock.variants.size() == combinedPhaseBlock.variant_tags.size());

  // Only reads that may still link the joined block to a later one stay:
  // those ending past its core (and, when asked, those starting before it).
  auto keep = [&](const std::string& readName, const ReadScore& score) {
    if (score.end > j.e || (keepLeading && score.start < j.s)) j.readScores.emplace(readName, score);
  };
  for (const auto& [readName, a] : pb0.readScores) {
    ReadScore score{a.start, a.end, {a.scores[0], a.scores[1]}};
    auto it = pb1.readScores.find(readName);
    if (it != pb1.readScores.end()) {
      const ReadScore& b = it->second;
      score.start = b.start;
      score.end = b.end;
      score.scores[0] += b.scores[row0];
      score.scores[1] += b.scores[row1];
    }
    keep(readName, score);
  }
  for (const auto& [readName, b] : pb1.readScores) {
    if (pb0.readScores.count(readName)) continue;
    keep(readName, ReadScore{b.start, b.end, {b.scores[row0], b.scores[row1]}});
  }
  if (level > 1) {
    std::fputs("CombinedPb : ", stderr);
    PHASER::debugoutPhaseBlock(j, level);
  }
  pb0.swap(j);
  return true;
}
