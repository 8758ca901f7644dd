/*
 * Screens a window of loci in up to three walks over the reads, each followed by a test that drops
 * loci. Tumour reads are first counted, then scored where enough of them are non-reference; the
 * other reads are scored where the tumour LOD passed. locus_status carries the verdict between
 * stages: 0 means still in play, anything else is out. Both tumour tests leave a sorted candidate
 * list and prefix counts that let the next walk skip reads. resetLoci comes first, then
 * markDebugLoci, whose levels live in the flags that resetLoci clears, then screen, and last
 * activity and printLocusLines.
 */
#include "algo/somatic/locus_pass.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/math/fisher_exact.h"
#include "base/math/log_math.h"
#include "genome/debug_locations.h"
#include "reads/read.h"

namespace {

constexpr int kScoredQual = 30;
constexpr uint32_t kEventTypes = Read::INS | Read::DEL | Read::CLIP;
// The debug level sits in bits 1 to 16 of a locus's flags, so bit 0 stays clear of it.
constexpr uint32_t kLevelShift = 1;
constexpr uint32_t kLevelMask = 0xFFFF;
// The Fisher test's table is scaled down to this many reads.
constexpr int32_t kFisherCap = 2000;

int base_index(char c) {
  switch (c) {
    case 'A': return 0;
    case 'C': return 1;
    case 'G': return 2;
    case 'T': return 3;
    default: return 4;
  }
}

int level_of(uint32_t flags) { return static_cast<int>((flags >> kLevelShift) & kLevelMask); }

// What one base of a read says about its locus.
enum class Evidence { kNone, kRef, kNonRef };

// Walks the evidence of a read over [start, end): f(pos, evidence, base,
// qual) for every aligned or deleted position of the read's blocks cut to
// its fragment; base is 'D' and qual 30 for a deletion. Bases at or below
// minQual, and deletions when minQual is 30 or more, give kNone.
template <class F>
void walk_read(const Read& read, Locus start, Locus end, const char* ref, int minQual, F&& f) {
  Read::BlockIter it;
  read.initBlockIter(it, start, end, Read::SNP | Read::DEL);
  unsigned b = start, e = end;
  read.clipAdapterSpan(b, e);
  // The iterator was set up with the uncut span, so the cut one has to be written back before the
  // first nextBlock.
  it.rstart = b;
  it.rend = e;
  if (b >= e) return;
  const uint8_t* bases = nullptr;
  const uint8_t* quals = read.quals;
  while (read.nextBlock(it)) {
    if (it.type == Read::DEL) {
      const Evidence ev = minQual < kScoredQual ? Evidence::kNonRef : Evidence::kNone;
      for (Locus p = it.start; p < it.end; ++p) f(p, ev, 'D', kScoredQual);
      continue;
    }
    if (it.type != Read::SNP) continue;
    // Fetched at the first aligned block, so a read that has none in the span skips the call.
    if (!bases) bases = const_cast<Read&>(read).getBases();
    for (Locus p = it.start; p < it.end; ++p) {
      const uint32_t o = it.qstart + (p - it.start);
      const int q = quals[o];
      const char c = static_cast<char>(bases[o]);
      if (q <= minQual) {
        f(p, Evidence::kNone, c, q);
        continue;
      }
      // A base that matches the reference still counts as non-reference when it touches an
      // insertion, deletion or clip, since the read departs from the reference right beside it.
      const bool nextToEvent =
          (p == it.start && (it.prev_type & kEventTypes)) || (p + 1 == it.end && (it.next_type & kEventTypes));
      // ref[0] is the base at start, so a caller that narrows the span must move ref by the same
      // amount.
      f(p, (c != ref[p - start] || nextToEvent) ? Evidence::kNonRef : Evidence::kRef, c, q);
    }
  }
}

// A read without a read group belongs to no sample: the tumour walks skip it and the third walk
// takes it.
bool is_sample(const Read* r, int32_t index) { return r->rg && r->rg->sampleIndex == index; }

// Calls f(x, y) with the read's span cut to [start, end) when the prefix
// counts show a candidate in it.
template <class F>
void for_read_candidates(const Read& read, Locus start, Locus end, const std::vector<int32_t>& prefix, F&& f) {
  const Locus x = std::max(read.pos, start), y = std::min(end, read.end);
  // prefix[y] - prefix[x] is the number of candidates in [x, y). Statuses 0, 4, 0 give the prefix
  // 0, 1, 1, 2, so a read covering just the middle locus sees 1 and 1 and is skipped.
  if (x >= y || prefix[x - start] == prefix[y - start]) return;
  f(x, y);
}

void fill_prefix(const std::vector<int32_t>& status, std::vector<int32_t>& prefix) {
  for (size_t i = 0; i < status.size(); ++i) prefix[i + 1] = prefix[i] + (status[i] == 0);
}

}  // namespace

void locus_qual_row(int q, double row[7], bool exactSum) {
  // Entries 0, 1, 2 and 6 are log10 values to be added up; 3, 4 and 5 are plain probabilities that
  // the tumour score mixes by allele fraction before taking the log. For q = 30 entry 0 is about
  // -0.0004, entry 1 -0.301, entry 2 -3.477 and entry 6 -0.177.
  const double e = std::pow(10.0, -q / 10.0);
  row[0] = std::log10(1 - e);
  const double halves[2] = {std::log10(1 - e) - std::log10(2.0), std::log10(e / 3) - std::log10(2.0)};
  row[1] = exactSum ? log10_sum_exp(halves, halves + 2) : log10_sum_log10(halves[0], halves[1]);
  row[2] = -q / 10.0 - std::log10(3.0);
  row[3] = 1 - e;
  row[4] = (1 - e) / 3;
  row[5] = e / 3;
  row[6] = std::log10(2 * (1 - e) / 3);
}

void SomaticLocusPass::resetLoci(size_t n) {
  locus_stats.assign(n, LocusStats());
  locus_status.assign(n, 0);
  // One entry longer than the loci, so that a span ending at the window's end can be looked up;
  // entry 0 must be 0 for fill_prefix.
  af_prefix.assign(n + 1, 0);
  lod_prefix.assign(n + 1, 0);
  af_candidates.clear();
  lod_candidates.clear();
}

void SomaticLocusPass::markDebugLoci(const DebugLocations& debug, const char* contig, Locus start, Locus stop) {
  const Interval window{contig, start, stop};
  if (!debug.match(window) || !(debug.level & (kLocusDebug | kReadDebug))) return;
  const uint32_t level = (static_cast<uint32_t>(debug.level) & kLevelMask) << kLevelShift;
  for (const Interval& d : debug.locations) {
    const bool all = !std::strcmp(d.contig, "*");
    if (!all && std::strcmp(d.contig, contig) != 0) continue;
    // A location outside the window gives a >= b and marks nothing.
    const Locus a = all ? start : std::max(d.start, start), b = all ? stop : std::min(d.end, stop);
    for (Locus p = a; p < b; ++p) locus_stats[p - start].flags |= level;
  }
}

void SomaticLocusPass::screen(Locus start, Locus end, const char* ref, const std::list<Read*>& reads,
                              const LocusPassSettings& s, bool normalPass) {
  lociCalcSingleRead1(start, end, ref, reads, s);
  selectTumorCandidates(start, end, ref, s);
  lociCalcSingleRead2(start, end, ref, reads, s);
  testTumorLOD(start, end, s);
  // Loci that passed the tumour LOD then keep status 0 and count as active.
  if (!normalPass) return;
  lociCalcSingleRead3(start, end, ref, reads, s);
  testNormal(start, s);
}

void SomaticLocusPass::lociCalcSingleRead1(Locus start, Locus end, const char* ref, const std::list<Read*>& reads,
                                           const LocusPassSettings& s) {
  for (const Read* read : reads) {
    if (!is_sample(read, s.tumor_index) || read->mapq < s.min_map_qual) continue;
    walk_read(*read, start, end, ref, s.min_base_qual, [&](Locus p, Evidence ev, char base, int q) {
      LocusStats& st = locus_stats[p - start];
      // Counted ahead of the evidence test, so low-quality bases and deletions add to the depth
      // although they may not add to the counts.
      ++st.depth;
      if (ev == Evidence::kNone) return;
      (ev == Evidence::kRef ? st.tumorRefCnt : st.tumorAltCnt) += 1;
      if (level_of(st.flags) & kReadDebug)
        std::fprintf(stderr, "lociCalcSingleRead1 %s %d %c %d %c\n", read->name, read->mapq, base, q,
                     ev == Evidence::kRef ? 'R' : 'N');
    });
  }
}

void SomaticLocusPass::selectTumorCandidates(Locus start, Locus end, const char* ref, const LocusPassSettings& s) {
  const double minFrac = s.min_tumor_allele_frac;
  for (Locus p = start; p < end; ++p) {
    const size_t i = p - start;
    LocusStats& st = locus_stats[i];
    if (base_index(ref[i]) >= 4) {
      locus_status[i] |= kRefNotAcgt;
      continue;
    }
    const int32_t n = st.tumorRefCnt + st.tumorAltCnt;
    if (n == 0) {
      locus_status[i] |= kNoTumorEvidence;
      continue;
    }
    // 18 reference and 2 non-reference bases give 0.1; a fraction equal to the minimum passes.
    st.tumorf = static_cast<double>(st.tumorAltCnt) / n;
    if (st.tumorf < minFrac)
      locus_status[i] |= kLowTumorFraction;
    else
      af_candidates.push_back(p);
  }
  // The end is a sentinel: walked positions stay below it, so the cursor loops stop without a
  // bounds check.
  af_candidates.push_back(end);
  fill_prefix(locus_status, af_prefix);
}

void SomaticLocusPass::lociCalcSingleRead2(Locus start, Locus end, const char* ref, const std::list<Read*>& reads,
                                           const LocusPassSettings& s) {
  const double* R = s.row;
  for (const Read* read : reads) {
    if (!is_sample(read, s.tumor_index) || read->mapq < s.min_map_qual) continue;
    for_read_candidates(*read, start, end, af_prefix, [&](Locus x, Locus y) {
      auto cursor = std::lower_bound(af_candidates.begin(), af_candidates.end(), x);
      walk_read(*read, x, y, ref + (x - start), s.min_base_qual, [&](Locus p, Evidence ev, char base, int q) {
        while (*cursor < p) ++cursor;
        if (*cursor != p || ev == Evidence::kNone) return;
        LocusStats& st = locus_stats[p - start];
        const double f = st.tumorf;
        if (ev == Evidence::kRef) {
          // Each base is scored from the one row, whatever its own quality, which served just for
          // the cut in walk_read. With the row of quality 30 and f = 0.1, a reference base moves
          // the LOD by about -0.046 and a non-reference one by +3.08, so 18 and 2 of them give
          // about 5.33.
          st.tumorAltLik += std::log10((1 - f) * R[3] + f * R[5]);
          st.tumorRefLik += R[0];
          return;
        }
        st.tumorAltLik += std::log10((1 - f) * R[4] + f * R[3]);
        st.tumorRefLik += R[2];
        if (level_of(st.flags) & kReadDebug)
          std::fprintf(stderr, "lociCalcSingleRead2 %s %d %c %d N\n", read->name, read->mapq, base, q);
      });
    });
  }
}

void SomaticLocusPass::testTumorLOD(Locus start, Locus end, const LocusPassSettings& s) {
  const double minLod = s.min_init_tumor_lod;
  for (Locus p : af_candidates) {
    if (p >= end) break;
    const size_t i = p - start;
    if (locus_status[i] != 0) continue;
    LocusStats& st = locus_stats[i];
    st.tumorLOD = st.tumorAltLik - st.tumorRefLik;
    // Written as a negation so that a NaN fails too; a LOD equal to the limit also fails.
    if (!(st.tumorLOD > minLod))
      locus_status[i] = kLowTumorLod;
    else
      lod_candidates.push_back(p);
  }
  lod_candidates.push_back(end);
  // Counts again after the LOD test, so the third walk passes over reads that cover no surviving
  // locus.
  fill_prefix(locus_status, lod_prefix);
}

void SomaticLocusPass::lociCalcSingleRead3(Locus start, Locus end, const char* ref, const std::list<Read*>& reads,
                                           const LocusPassSettings& s) {
  const double* R = s.row;
  for (const Read* read : reads) {
    // Every read outside the tumour sample is taken, with no mapping quality test in this walk.
    if (is_sample(read, s.tumor_index)) continue;
    for_read_candidates(*read, start, end, lod_prefix, [&](Locus x, Locus y) {
      auto cursor = std::lower_bound(lod_candidates.begin(), lod_candidates.end(), x);
      walk_read(*read, x, y, ref + (x - start), s.min_base_qual, [&](Locus p, Evidence ev, char base, int q) {
        while (*cursor < p) ++cursor;
        if (*cursor != p) return;
        LocusStats& st = locus_stats[p - start];
        // Other samples add depth at LOD candidates alone; elsewhere the depth stays that of the
        // tumour reads.
        ++st.depth;
        // Set before the evidence test, so a low-quality base is enough to make the locus covered.
        st.flags |= kNormalCovered;
        if (ev == Evidence::kNone) return;
        if (ev == Evidence::kRef) {
          // With the row of quality 30 a reference base raises the normal LOD by about 0.30 and a
          // non-reference one lowers it by about 3.30, so one of the latter cancels about eleven
          // of the former.
          st.normalHetLik += R[1];
          st.normalRefLik += R[0];
          ++st.normalRefCnt;
          return;
        }
        st.normalHetLik += R[6];
        st.normalRefLik += R[2];
        ++st.normalAltCnt;
        if (level_of(st.flags) & kReadDebug)
          std::fprintf(stderr, "lociCalcSingleRead3 %s %d %c %d N\n", read->name, read->mapq, base, q);
      });
    });
  }
}

void SomaticLocusPass::testNormal(Locus start, const LocusPassSettings& s) {
  const bool fisher = s.max_fisher_pv > 0 && s.max_fisher_pv < 1;
  for (Locus p : lod_candidates) {
    const size_t i = p - start;
    // Stops at the sentinel, whose index equals the number of loci.
    if (i >= locus_status.size()) break;
    if (locus_status[i] != 0) continue;
    LocusStats& st = locus_stats[i];
    st.normalLOD = st.normalRefLik - st.normalHetLik;
    // With no normal evidence to weigh, the locus stays active; its LOD is set beforehand because
    // printLocusLines shows it.
    if (!s.with_normal || !(st.flags & kNormalCovered)) continue;
    bool manyAlts = st.normalAltCnt >= s.max_normal_alt;
    if (manyAlts && fisher) {
      int32_t table[4] = {st.tumorRefCnt, st.tumorAltCnt, st.normalRefCnt, st.normalAltCnt};
      // A small p-value says that tumour and normal differ in their allele counts, which excuses
      // the normal's non-reference reads. With a limit of 0.05, a p-value of 0.01 clears manyAlts
      // and one of 0.2 keeps it.
      manyAlts = fisherExactTest(kFisherCap, table, false) >= s.max_fisher_pv;
    } else if (manyAlts) {
      // A p-value of 0 reaches a limit of 0 and never one of 1 or more.
      manyAlts = s.max_fisher_pv <= 0;
    }
    if (st.normalLOD <= s.min_normal_lod || manyAlts) locus_status[i] |= kNormalEvidence;
  }
}

void SomaticLocusPass::activity(Locus start, const std::vector<Interval>& pieces, std::vector<uint8_t>& mask,
                                std::vector<double>& probs, std::vector<int32_t>& depths) const {
  const size_t n = locus_stats.size();
  mask.assign(n, 0);
  for (const Interval& piece : pieces)
    std::fill(mask.begin() + (piece.start - start), mask.begin() + (piece.end - start), 1);
  for (size_t i = 0; i < n; ++i) {
    // Probabilities outside the pieces keep the caller's values, so probs must come in filled and,
    // like depths, sized to the loci. Status is 0 right after resetLoci, so calling this without a
    // screen would make every masked locus active.
    if (mask[i]) probs[i] = locus_status[i] == 0 ? 1.0 : 0.0;
    depths[i] = locus_stats[i].depth;
  }
}

void SomaticLocusPass::printLocusLines(FILE* f, const char* contig, Locus start, const std::vector<uint8_t>& mask,
                                       bool levelBit) const {
  for (size_t i = 0; i < locus_stats.size(); ++i) {
    const LocusStats& s = locus_stats[i];
    const int32_t st = locus_status[i];
    const int level = level_of(s.flags);
    // levelBit asks for the locus bit itself; otherwise any level numerically at or above
    // kLocusDebug will do. Loci dropped before the LOD test print nothing.
    if ((levelBit ? !(level & kLocusDebug) : level < kLocusDebug) || !mask[i] || (st & (kRefNotAcgt | kLowTumorFraction | kNoTumorEvidence)))
      continue;
    const unsigned long p = static_cast<unsigned long>(start + i) + 1;
    std::fprintf(f, "At locus %s:%lu tumorRefCnt=%d tumorAltCnt=%d tumorf=%.6f tumorLOD=%.6f - %.6f=%.6f\n", contig,
                 p, s.tumorRefCnt, s.tumorAltCnt, s.tumorf, s.tumorAltLik, s.tumorRefLik, s.tumorLOD);
    // The lines follow the stages, so a locus's output ends at the test that dropped it.
    if (st & kLowTumorLod) continue;
    std::fprintf(f, "At locus %s:%lu normalRefCnt=%d normalAltCnt=%d normalLOD=%.6f - %.6f=%.6f\n", contig, p,
                 s.normalRefCnt, s.normalAltCnt, s.normalRefLik, s.normalHetLik, s.normalLOD);
    if (st & kNormalEvidence) continue;
    std::fprintf(f, (s.flags & kNormalCovered) ? "Locus %s:%lu is active after check normal.\n"
                                               : "Locus %s:%lu is active without normal.\n",
                 contig, p);
  }
}
