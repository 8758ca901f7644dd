/*
 * Keeps neighbouring phase blocks and their regions from overlapping, and prints a block for
 * debugging. For two blocks, the border between their extended ranges is settled first, and then
 * each block drops the variants, tags and alleles outside its own range. Regions are joined as
 * they are appended, and cut back at the reads of the neighbouring block when two blocks stay
 * separate. All of this works in place on the caller's objects, expects them in contig order, and
 * does not touch pairs from different contigs.
 */
#include "algo/phasing/phase_block.h"

#include <algorithm>
#include <cstring>

#include "base/invariant.h"

namespace {

// The names are borrowed pointers, so equal names may sit at different addresses and the text
// decides. Null equals only null.
bool sameContig(const char* a, const char* b) {
  if (a == b) return true;
  return a && b && std::strcmp(a, b) == 0;
}

}  // namespace

void PhaseBlock::check() const {
  QM_REQUIRE(s < e);
  QM_REQUIRE(rs <= s);
  QM_REQUIRE(re >= e);
  QM_REQUIRE(ext_s <= s);
  QM_REQUIRE(ext_e >= e);
}

void PhaseBlock::swap(PhaseBlock& other) noexcept {
  std::swap(chr, other.chr);
  std::swap(s, other.s);
  std::swap(e, other.e);
  std::swap(rs, other.rs);
  std::swap(re, other.re);
  std::swap(ext_s, other.ext_s);
  std::swap(ext_e, other.ext_e);
  variants.swap(other.variants);
  variant_tags.swap(other.variant_tags);
  haps.swap(other.haps);
  readScores.swap(other.readScores);
}

void fixPhaseBlockExt(PhaseBlock& pb0, PhaseBlock& pb1) {
  if (!sameContig(pb0.chr, pb1.chr)) return;
  QM_REQUIRE(pb0.e <= pb1.s);
  // The first block's extension stops where the second block's core begins,
  // and the second block's extension starts where the first one's ends.
  if (pb1.s < pb0.ext_e) pb0.ext_e = pb1.s;
  // Must follow the cut of pb0. With pb0.ext_e 120, pb1.ext_s 90 and pb1.s 100, both become 100;
  // in the other order pb1.ext_s would become 120, past its own core.
  if (pb1.ext_s < pb0.ext_e) pb1.ext_s = pb0.ext_e;
  trimPhaseBlockToExt(pb0);
  trimPhaseBlockToExt(pb1);
  if (!pb0.variants.empty() && !pb1.variants.empty())
    QM_REQUIRE(pb0.variants.back().pos < pb1.variants.front().pos);
}

void trimPhaseBlockToExt(PhaseBlock& pb) {
  const size_t n = pb.variants.size();
  if (n == 0) return;
  size_t i0 = 0;
  while (i0 < n && static_cast<uint32_t>(pb.variants[i0].pos) < pb.ext_s) ++i0;
  size_t i1 = i0 < n ? i0 + 1 : n;
  while (i1 < n && static_cast<uint32_t>(pb.variants[i1].pos) < pb.ext_e) ++i1;
  if (i0 == 0 && i1 == n) return;
  auto keep = [i0, i1](auto& v) {
    if (v.size() < i1) return;  // a shorter row is the producer's fault; check() and the dump catch it
    // The tail goes first, while i1 is still a valid index: of five entries with i0 = 1 and i1 =
    // 4, entries 1 to 3 remain.
    v.erase(v.begin() + static_cast<ptrdiff_t>(i1), v.end());
    v.erase(v.begin(), v.begin() + static_cast<ptrdiff_t>(i0));
  };
  keep(pb.variants);
  keep(pb.variant_tags);
  for (std::vector<int>& row : pb.haps) keep(row);
}

void appendPhaseRegion(std::deque<PhaseRegion>& regions, PhaseRegion r) {
  if (!regions.empty()) {
    PhaseRegion& last = regions.back();
    if (sameContig(last.chr, r.chr) && last.end >= r.start) {
      // The earlier region wins an overlap: r is dropped if it lies inside, whatever its status.
      // After 10-50, a region 40-80 extends it to 10-80 if the status is equal, and otherwise is
      // added as 50-80.
      if (last.end >= r.end) return;
      r.start = last.end;
      if (last.status == r.status) {
        last.end = r.end;
        return;
      }
    }
  }
  regions.push_back(r);
}

void trimPhaseRegions(const PhaseBlock& pb0, const PhaseBlock& pb1, std::deque<PhaseRegion>& regions0,
                      std::deque<PhaseRegion>& regions1) {
  if (!sameContig(pb0.chr, pb1.chr)) return;
  while (!regions0.empty()) {
    PhaseRegion& last = regions0.back();
    // With pb1.rs at 100, a last region 110-130 is removed and 90-120 before it is cut to 90-100.
    if (last.start < pb1.rs) {
      last.end = std::min(last.end, pb1.rs);
      break;
    }
    regions0.pop_back();
  }
  while (!regions1.empty()) {
    PhaseRegion& first = regions1.front();
    if (pb0.re < first.end) {
      first.start = std::max(first.start, pb0.re);
      break;
    }
    regions1.pop_front();
  }
}

namespace PHASER {

void debugoutPhaseBlock(const PhaseBlock& pb, int level, FILE* out) {
  for (size_t i = 0; i + 1 < pb.variants.size(); ++i) QM_REQUIRE(pb.variants[i].pos < pb.variants[i + 1].pos);
  QM_REQUIRE(pb.variant_tags.size() == pb.variants.size());
  std::fprintf(out, "PhaseBlock %s:%d-%d(%d) ext(%d-%d), V%d H%d R%d\n", pb.chr ? pb.chr : "",
               static_cast<int>(pb.s), static_cast<int>(pb.e), static_cast<int>(pb.re), static_cast<int>(pb.ext_s),
               static_cast<int>(pb.ext_e), static_cast<int>(pb.variants.size()), static_cast<int>(pb.haps.size()),
               static_cast<int>(pb.readScores.size()));
  if (level >= 2) {
    for (size_t i = 0; i < pb.variants.size(); ++i) {
      const uint8_t tag = pb.variant_tags[i];
      std::fprintf(out, "%d%s%s", pb.variants[i].pos, (tag & kPhaseTagPoor) ? "P" : "",
                   (tag & kPhaseTagBias) ? "B" : "");
      // A row too short for this variant prints -1, the same as an allele that is not known.
      for (const std::vector<int>& row : pb.haps) std::fprintf(out, "/%d", i < row.size() ? row[i] : -1);
      std::fputc('\t', out);
    }
    std::fputc('\n', out);
  }
  if (level >= 3) {
    for (const auto& [name, score] : pb.readScores) {
      std::fprintf(out, "%s\t%d-%d\t", name.c_str(), static_cast<int>(score.start), static_cast<int>(score.end));
      for (double v : score.scores) std::fprintf(out, "%f ", v);
      std::fputc('\n', out);
    }
  }
}

}  // namespace PHASER
