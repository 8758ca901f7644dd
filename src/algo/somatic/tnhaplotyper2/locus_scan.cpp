/*
 * Gathers per-position evidence of alternate alleles from aligned reads and decides which
 * positions of a step deserve calling. The calls have to come in order: reset sizes the arrays,
 * addReads walks each read's CIGAR and files entries through addEntry, summarise turns those
 * entries into one allele and its log-odds terms, and checkActive writes the reasons for
 * inactivity into flags. All arrays are indexed by position minus start, so an entry must lie
 * inside the step. dump_pileup_for_read repeats the same walk for a single locus and prints
 * instead of counting.
 */
#include "algo/somatic/tnhaplotyper2/locus_scan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "algo/somatic/tnhaplotyper2/somatic_likelihood_model.h"
#include "base/exception.h"
#include "genome/debug_locations.h"
#include "reads/read.h"
#include "sam/bam_record.h"

namespace {

// Natural log of 10: turns a phred quality into an error probability and log10 odds into the
// natural-log odds of the debug lines.
constexpr double kLn10 = 2.302585092994046;

// CIGAR operations reduced to what the walks distinguish; kNone also stands for "no neighbouring
// block" at either end of a read.
enum BlockKind { kNone, kAligned, kInsertion, kDeletion, kSoftClip, kSkip };

// M, = and X are treated alike because the walks compare the bases with the reference themselves.
BlockKind kind_of(uint32_t op) {
  switch (op) {
    case BAM_CMATCH:
    case BAM_CEQUAL:
    case BAM_CDIFF:
      return kAligned;
    case BAM_CINS:
      return kInsertion;
    case BAM_CDEL:
      return kDeletion;
    case BAM_CSOFT_CLIP:
      return kSoftClip;
    case BAM_CREF_SKIP:
      return kSkip;
    default:
      return kNone;  // hard clips and padding take no part
  }
}

// The result indexes rows of kNumAlleleCodes; kIndelCode is never returned, so a base cannot be
// mistaken for indel or clip evidence.
int allele_code(uint8_t base) {
  switch (base) {
    case 'A': case 'a': return 0;
    case 'C': case 'c': return 1;
    case 'G': case 'g': return 2;
    case 'T': case 't': return 3;
    default: return 4;
  }
}

// An ASCII letter's upper case without the locale lookup of std::toupper,
// which took a fifth of the scan's time: every aligned base is compared.
inline unsigned upper(unsigned c) { return c - 'a' < 26u ? c - 32 : c; }

// One base gives 30, five give 70, and from eleven on the cap of 127 holds. A CIGAR length has 28
// bits, so ten times it still fits 32 bits.
int indel_quality(uint32_t length) { return static_cast<int>(std::min<uint32_t>(10 * length + 20, 127)); }

// The debug level of one position: the level everywhere when no location is
// listed, else only at the listed ones.
int debug_level(const DebugLocations* debug, const char* contig, Locus p) {
  if (!debug || debug->level == 0) return 0;
  if (debug->locations.empty()) return debug->level;
  return debug->match(Interval{contig, p, p + 1}) ? debug->level : 0;
}

// The first value of the INFO key AF, read up to its first character that
// is no part of a number; 0 without the key.
double info_af(const VCFCache::Event& e) {
  // The field is matched from its start up to the equals sign, so keys that merely contain AF do
  // not match. "DP=9;AF=0.02,0.3" yields 0.02, as strtod stops at the comma.
  std::string_view info(e.column(5), e.columnLength(5));
  size_t at = 0;
  while (at < info.size()) {
    size_t end = info.find(';', at);
    // The last field has no semicolon after it.
    if (end == std::string_view::npos) end = info.size();
    std::string_view field = info.substr(at, end - at);
    if (field.size() > 3 && field.substr(0, 3) == "AF=") {
      // strtod needs a terminated string, which a view into the column is not.
      std::string value(field.substr(3));
      return std::strtod(value.c_str(), nullptr);
    }
    at = end + 1;
  }
  return 0.0;
}

}  // namespace

// Must run before the reads of a new step are added, since everything later accumulates into these
// arrays.
void LocusScan::reset(Locus s, int n) {
  start = s;
  size = n;
  tumor.assign(n, LocusEvidence{});
  normal.assign(n, LocusEvidence{});
  flags.assign(n, 0);
  // The outer vector only grows, and its inner vectors are cleared rather than freed, so their
  // storage is reused by the next step.
  if (tumorEntries_.size() < static_cast<size_t>(n)) tumorEntries_.resize(n);
  for (int i = 0; i < n; ++i) tumorEntries_[i].clear();
  normalCounts_.assign(size_t(n) * kNumAlleleCodes, 0);
  normalSums_.assign(size_t(n) * kNumAlleleCodes, 0);
}

// A read without a read group counts for the normal.
void LocusScan::addReads(const std::list<Read*>& reads, int32_t tumorIndex, const char* ref) {
  for (Read* read : reads) addRead(*read, read->rg && read->rg->sampleIndex == tumorIndex, ref);
}

// The tumour keeps each entry, as summarise needs the single qualities; the normal needs only
// counts and sums. Code 2 with quality 35 is stored as 0x20023, so a quality must be non-negative
// and fit 16 bits.
void LocusScan::addEntry(bool isTumor, Locus p, int code, int qual) {
  const size_t i = p - start;
  if (isTumor) {
    tumorEntries_[i].push_back(uint32_t(code) << 16 | uint32_t(qual));
  } else {
    ++normalCounts_[i * kNumAlleleCodes + code];
    normalSums_[i * kNumAlleleCodes + code] += qual;
  }
}

// Walks the CIGAR with refPos as the next reference position and q as the next read base. Soft
// clips and insertions advance only q, deletions and skips only refPos, aligned blocks both. A
// low-quality base still adds to the depth even when it leaves no entry.
void LocusScan::addRead(const Read& read, bool isTumor, const char* ref) {
  // Positions outside [lo, hi) are walked through but not counted: the
  // step, cut to the read's insert when its end reads into adapter.
  unsigned lo = 0, hi = ~0u;
  read.clipAdapterSpan(lo, hi);
  lo = std::max<unsigned>(lo, start);
  hi = std::min<unsigned>(hi, start + size);
  if (lo >= hi) return;
  const uint8_t* bases = const_cast<Read&>(read).getBases();
  const uint8_t* quals = const_cast<Read&>(read).getQuals();
  std::vector<LocusEvidence>& group = isTumor ? tumor : normal;
  const bool mateMapped = (read.flag & 0x1) && !(read.flag & 0x8);
  // The mate's end is estimated with this read's own length.
  const int64_t mateStart = read.mpos, mateEnd = int64_t(read.mpos) + read.len;
  auto inside = [&](int64_t p) { return p >= int64_t(lo) && p < int64_t(hi); };

  const int n = read.n_cigar;
  // Looks past hard clips and padding, so a block followed only by a hard clip has kNone as its
  // neighbour.
  auto next_kind = [&](int k) {
    for (int j = k + 1; j < n; ++j)
      if (BlockKind b = kind_of(bam_cigar_op(read.cigar[j])); b != kNone) return b;
    return kNone;
  };
  // Where the mate's estimated span covers the position, quality is capped before the bonus.
  // Quality 37 becomes 42 normally, 25 in the overlap and 20 for a base that is not A, C, G or T.
  auto base_evidence = [&](Locus p, uint8_t b, int q) {
    const int code = allele_code(b);
    int qual;
    if (code == 4) qual = std::min(q, 20);
    else if (mateMapped && int64_t(p) >= mateStart && int64_t(p) < mateEnd) qual = std::min(q, 20) + 5;
    else qual = q + 5;
    addEntry(isTumor, p, code, qual);
  };
  auto differs = [&](uint8_t b, Locus p) {
    return upper(b) != upper(static_cast<unsigned char>(ref[p - start]));
  };

  Locus refPos = read.pos;
  uint32_t q = 0;
  BlockKind prev = kNone;
  for (int k = 0; k < n; ++k) {
    const uint32_t op = bam_cigar_op(read.cigar[k]), len = bam_cigar_oplen(read.cigar[k]);
    const BlockKind kind = kind_of(op);
    if (kind == kNone) continue;
    if (kind == kSoftClip || kind == kInsertion) {
      // An insertion is filed at the aligned base before it; one that directly follows a clip or a
      // deletion leaves no entry. The test refPos > 0 keeps refPos - 1 from stepping before the
      // contig.
      if (kind == kInsertion && prev == kAligned && refPos > 0 && inside(refPos - 1))
        addEntry(isTumor, refPos - 1, kIndelCode, indel_quality(len));
      q += len;
      prev = kind;
      continue;
    }
    // Reference-consuming blocks: those wholly before the step are passed,
    // the walk ends at the first one beyond it.
    if (refPos > start + size) break;
    const Locus blockEnd = refPos + len;
    if (blockEnd <= start && kind != kDeletion) {
      if (kind == kAligned) q += len;
      refPos = blockEnd;
      prev = kind;
      continue;
    }
    if (kind == kDeletion) {
      const int dq = indel_quality(len);
      // A deletion that starts exactly at the step's end still marks the last position here, which
      // is why the walk stops only when refPos is beyond start + size.
      if (prev == kAligned && refPos > 0 && inside(refPos - 1)) addEntry(isTumor, refPos - 1, kIndelCode, dq);
      // A three-base deletion at 100 files quality 50 at 99 to 102 but adds depth only at 100 to
      // 102, because the aligned block has already counted 99.
      for (Locus p = refPos; p < blockEnd; ++p)
        if (inside(p)) {
          ++group[p - start].depth;
          addEntry(isTumor, p, kIndelCode, dq);
        }
    } else if (kind == kAligned) {
      const BlockKind next = next_kind(k);
      const Locus from = std::max<Locus>(refPos, lo), to = std::min<Locus>(blockEnd, hi);
      if (from < to) {
        for (Locus p = from; p < to; ++p) ++group[p - start].depth;
        // The first and last bases of a block border other operations and
        // have rules of their own; those between count only as mismatches.
        auto edge = [&](Locus p) {
          const uint32_t j = p - refPos;
          const uint8_t b = bases[q + j];
          const int bq = quals[q + j];
          if (j + 1 == len) {
            // The indel files its own entry at this position; a mismatch here as well would give
            // the read two.
            if (next == kInsertion || next == kDeletion) return;
            // The clip counts only if the bases on both sides of its border have quality above 6;
            // otherwise the base falls through to the ordinary mismatch test.
            if (next == kSoftClip && bq > 6 && quals[q + len] > 6) {
              addEntry(isTumor, p, kIndelCode, 30);
              return;
            }
          }
          if (j == 0 && prev == kSoftClip) {
            if (bq <= 6) return;
            // quals[q - 1] is the last clipped base. If it is poor, the aligned base can still
            // count as a mismatch.
            if (quals[q - 1] > 6) addEntry(isTumor, p, kIndelCode, 30);
            else if (differs(b, p)) base_evidence(p, b, bq);
            return;
          }
          if (bq > 6 && differs(b, p)) base_evidence(p, b, bq);
        };
        Locus a = from, e = to;
        if (a == refPos) edge(a++);
        // e > a keeps a one-base block, already handled as its first base, from being visited
        // twice.
        if (e == blockEnd && e > a) edge(--e);
        // Each position takes at most one entry of a read, so the order in
        // which the positions are visited changes nothing.
        const uint8_t* rb = reinterpret_cast<const uint8_t*>(ref) + (a - start);
        const uint8_t* sb = bases + q + (a - refPos);
        const uint8_t* sq = quals + q + (a - refPos);
        for (Locus i = 0, m = e > a ? e - a : 0; i < m; ++i)
          if (sq[i] > 6 && upper(sb[i]) != upper(rb[i])) base_evidence(a + i, sb[i], sq[i]);
      }
      q += len;
    }
    refPos = blockEnd;
    prev = kind;
  }
}

// Sets bits above the low byte only, so marking a position does not change whether it is active.
int LocusScan::markDebugLoci(const DebugLocations* debug, const char* contig) {
  if (!debug || !(debug->level & (kDebugMarkLevel | kDebugPileupLevel))) return -1;
  int first = -1;
  for (int i = 0; i < size; ++i) {
    const int level = debug_level(debug, contig, start + i);
    if (level & kDebugMarkLevel) flags[i] |= kDebugMark;
    if (level & kDebugPileupLevel) flags[i] |= kDebugPileupMark;
    if (first < 0 && (level & (kDebugMarkLevel | kDebugPileupLevel))) first = i;
  }
  return first;
}

// Follows addRead's walk, so a change to the block rules there has to be matched here. Unlike the
// scan it applies no quality cutoff: a base of quality 2 is printed too.
void dump_pileup_for_read(FILE* out, const char* ref, Locus s, Locus t, const Read& read, Locus locus) {
  unsigned lo = 0, hi = ~0u;
  read.clipAdapterSpan(lo, hi);
  lo = std::max<unsigned>(lo, s);
  hi = std::min<unsigned>(hi, t);
  // Every event is reported at the locus, so a read that does not count
  // there has none.
  if (locus < lo || locus >= hi) return;
  const uint8_t* bases = const_cast<Read&>(read).getBases();
  const uint8_t* quals = const_cast<Read&>(read).getQuals();
  auto line = [&](char base, int qual, char mark) {
    std::fprintf(out, "%s %d %c %d %c\n", read.name, static_cast<int>(read.mapq), base, qual, mark);
  };
  const int n = read.n_cigar;
  auto next_kind = [&](int k) {
    for (int j = k + 1; j < n; ++j)
      if (BlockKind b = kind_of(bam_cigar_op(read.cigar[j])); b != kNone) return b;
    return kNone;
  };
  Locus refPos = read.pos;
  uint32_t q = 0;
  BlockKind prev = kNone;
  for (int k = 0; k < n; ++k) {
    const uint32_t op = bam_cigar_op(read.cigar[k]), len = bam_cigar_oplen(read.cigar[k]);
    const BlockKind kind = kind_of(op);
    if (kind == kNone) continue;
    if (kind == kSoftClip || kind == kInsertion) {
      if (kind == kInsertion && prev == kAligned && refPos == locus + 1) line(bases[q - 1], quals[q - 1], 'N');
      q += len;
      prev = kind;
      continue;
    }
    // A deletion right after the locus is its last event.
    if (refPos > locus + 1) break;
    const Locus blockEnd = refPos + len;
    if (kind == kDeletion) {
      if (prev == kAligned && refPos == locus + 1) line(bases[q - 1], quals[q - 1], 'N');
      else if (locus >= refPos && locus < blockEnd) line('D', 16, 'N');
    } else if (kind == kAligned) {
      if (locus >= refPos && locus < blockEnd) {
        const uint32_t j = locus - refPos;
        const uint8_t b = bases[q + j];
        const BlockKind next = next_kind(k);
        const bool last = j + 1 == len;
        // A base before an indel is left to the indel's own branch, which prints it as N.
        if (!(last && (next == kInsertion || next == kDeletion))) {
          const bool clipEdge = (last && next == kSoftClip) || (j == 0 && prev == kSoftClip);
          const bool differs = upper(b) != upper(static_cast<unsigned char>(ref[locus - s]));
          line(static_cast<char>(b), quals[q + j], clipEdge || differs ? 'N' : 'R');
        }
      }
      q += len;
    }
    refPos = blockEnd;
    prev = kind;
  }
}

// Needs all reads added first. A position without tumour entries keeps zero log-odds terms, and
// its normal is not summarised either.
void LocusScan::summarise() {
  for (int i = 0; i < size; ++i) {
    int32_t counts[kNumAlleleCodes] = {}, sums[kNumAlleleCodes] = {};
    for (uint32_t e : tumorEntries_[i]) {
      ++counts[e >> 16];
      sums[e >> 16] += static_cast<int32_t>(e & 0xFFFF);
    }
    LocusEvidence& t = tumor[i];
    // The largest quality sum wins, not the largest count: two T of 40 (80) beat three A of 25
    // (75). A tie goes to the lowest code.
    const int sel = static_cast<int>(std::max_element(sums, sums + kNumAlleleCodes) - sums);
    t.altAllele = sel;
    t.altCount = counts[sel];
    if (t.altCount == 0 || t.depth == 0) continue;
    const int a = t.altCount;
    // One pseudo-count is added on each side: depth 50 with 5 alternate reads gives a + 1 = 6 and
    // r = 46.
    const int r = std::max(1, t.depth - a + 1);
    const double rho = std::exp(SomaticLikelihoodModel::digamma(r) - SomaticLikelihoodModel::digamma(a + 1));
    t.logBeta = SomaticLikelihoodModel::lnGamma(a + 1) + SomaticLikelihoodModel::lnGamma(r) -
                SomaticLikelihoodModel::lnGamma(a + 1 + r);
    for (uint32_t e : tumorEntries_[i]) {
      if (static_cast<int>(e >> 16) != sel) continue;
      const int qual = static_cast<int>(e & 0xFFFF);
      // Quality 30 gives 0.001. Base entries need a raw quality above 6, so err stays below 1 and
      // the logarithms below are finite.
      const double err = std::exp(-qual * kLn10 * 0.1);
      // Equals (1 - err) / ((1 - err) + rho * err), the weight of the read being a true alternate.
      // With rho 8.26 and err 0.001 it is about 0.992.
      const double gamma = (1 - err) / (1 - (1 - rho) * err);
      const double g = gamma * (1 - gamma);
      // A rational approximation of the binary entropy of gamma: at gamma 0.5 it gives 0.6875
      // where ln 2 is 0.6931.
      t.entropySum += (33 * g + 11) * g / (20 * g + 2);
      t.oddsSum += gamma * (std::log1p(-err) - std::log(err));
      t.altQualSum += qual;
    }
    LocusEvidence& nm = normal[i];
    const int32_t* ns = normalSums_.data() + size_t(i) * kNumAlleleCodes;
    // The normal's best allele is chosen independently; checkActive compares it with the tumour's.
    const int nsel = static_cast<int>(std::max_element(ns, ns + kNumAlleleCodes) - ns);
    nm.altAllele = nsel;
    nm.altQualSum = ns[nsel];
    nm.altCount = normalCounts_[size_t(i) * kNumAlleleCodes + nsel];
  }
}

// Valid only after summarise; the factor converts the natural-log sum to log10.
double LocusScan::tumorLod(int i) const {
  const LocusEvidence& t = tumor[i];
  return (t.entropySum + t.logBeta + t.oddsSum) * SomaticLikelihoodModel::kLog10E;
}

// The rules run in a fixed order and the first that applies ends the position, so at most one
// reason bit is set per call. Flags are only added to, which makes reset necessary between steps.
void LocusScan::checkActive(const LocusScanRules& rules, VCFCache* germline, const std::vector<VCFCache*>& pons,
                            const DebugLocations* debug, const char* contig) {
  const double minLod = static_cast<double>(rules.min_init_tumor_lod);
  for (int i = 0; i < size; ++i) {
    const Locus p = start + i;
    // Debug lines print 1-based positions.
    const int locus = static_cast<int>(p + 1);
    const LocusEvidence& t = tumor[i];
    if (t.depth == 0) {
      flags[i] |= kNoTumorRead;
      continue;
    }
    const bool dbg = debug_level(debug, contig, p) & 1;
    const double lod = tumorLod(i);
    if (dbg)
      std::fprintf(stderr, "At locus %d tumorAltCount=%d tumorRefCount=%d tumorQualSum=%d tumorLOD=%.6f\n", locus,
                   t.altCount, t.depth - t.altCount, t.altQualSum, lod * kLn10);
    // Odds equal to the threshold stay active. The comparison is in log10, while the debug lines
    // print natural logs.
    if (minLod > lod) {
      flags[i] |= kLowTumorLod;
      if (dbg)
        std::fprintf(stderr, "Locus %d is not active due to tumorLod(%.6f) < %.6f\n", locus, lod * kLn10,
                     minLod * kLn10);
      continue;
    }
    if (rules.tumor_normal && !rules.call_germline_sites) {
      const LocusEvidence& nm = normal[i];
      if (dbg)
        std::fprintf(stderr, "At locus %d normalAltCount=%d normalQualSum=%d\n", locus, nm.altCount, nm.altQualSum);
      const double share = 0.3 * nm.depth;
      // All three conditions must hold, the last two strictly. At normal depth 10, three matching
      // reads are not enough; four of quality 30 (sum 120) are. Indels of different lengths share
      // one code and therefore match.
      if (nm.altAllele == t.altAllele && nm.altCount > share && nm.altQualSum > 100) {
        flags[i] |= kNormalEvidence;
        if (dbg)
          std::fprintf(stderr, "Locus %d is not active due to normalAltCount(%d) > %.6f && normalQualSum %d > %d\n",
                       locus, nm.altCount, share, nm.altQualSum, 100);
        continue;
      }
    }
    if (!rules.tumor_normal && !rules.call_germline_sites && germline) {
      // events_ is scratch space shared with the panel lookup, so it is emptied before each fetch.
      events_.clear();
      germline->fetch(p, p + 1, events_);
      bool common = false;
      for (const VCFCache::Event* e : events_) {
        // Only events that really cover p count, whatever else the fetch returned.
        if (e->start > p || e->end <= p) continue;
        const double af = info_af(*e);
        if (af > rules.max_germline_af) {
          flags[i] |= kGermlineSite;
          if (dbg)
            std::fprintf(stderr, "Locus %d is not active due to germline af %.6f > %.6f \n", locus, af,
                         rules.max_germline_af);
          common = true;
          break;
        }
      }
      if (common) continue;
    }
    // Any event from any panel is enough; neither its alleles nor its frequency are looked at.
    if (!rules.call_pon_sites) {
      bool listed = false;
      for (VCFCache* pon : pons) {
        events_.clear();
        pon->fetch(p, p + 1, events_);
        if (!events_.empty()) {
          listed = true;
          break;
        }
      }
      if (listed) {
        flags[i] |= kPonSite;
        if (dbg) std::fprintf(stderr, "Locus %d is not active due to pon\n", locus);
        continue;
      }
    }
    if (dbg) std::fprintf(stderr, "Locus %d is active\n", locus);
  }
}
