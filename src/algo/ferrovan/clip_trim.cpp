/*
 * Shortens read clips in place, in two independent passes. clipStrErrors finds the long runs in
 * the reference window, picks for each clip the run it overlaps most, gathers the mismatches
 * beyond that run in sequencing order and moves one end of the clip to them. trimLargeInsertions
 * walks the cigar with a query offset and a reference position side by side, and cuts or splits
 * the clip at long soft clips and insertions. Both passes move query offsets and reference
 * positions together and keep each start at or before its end.
 */
#include "algo/ferrovan/clip_trim.h"

#include <algorithm>
#include <cctype>

#include "base/invariant.h"
#include "sam/bam_record.h"

namespace {

struct Run {
  Locus start, end;
};

// Runs come out ascending, disjoint and half-open. With refStart 1000, twelve equal bases at
// offset 5 give [1005, 1017); nine equal bases give nothing.
std::vector<Run> homopolymer_runs(const std::vector<unsigned char>& ref, Locus refStart) {
  std::vector<Run> runs;
  size_t i = 0;
  while (i < ref.size()) {
    size_t j = i + 1;
    while (j < ref.size() && ref[j] == ref[i]) ++j;
    if (j - i >= static_cast<size_t>(kMinHomopolymer)) {
      runs.push_back(Run{refStart + static_cast<Locus>(i), refStart + static_cast<Locus>(j)});
      i = j;
    } else {
      ++i;
    }
  }
  return runs;
}

// The run overlapping [s, e) the most; ties go to the later run when
// later is set. Null without an overlap.
const Run* best_run(const std::vector<Run>& runs, Locus s, Locus e, bool later, Locus& from, Locus& to) {
  const Run* best = nullptr;
  Locus bestLen = 0;
  for (const Run& r : runs) {
    const Locus a = std::max(r.start, s), b = std::min(r.end, e);
    if (a >= b) continue;
    // The runs ascend, so replacing on an equal length picks the later one. from and to get the
    // overlap, not the whole run, and stay untouched when nothing overlaps.
    if (!best || b - a > bestLen || (later && b - a == bestLen)) {
      best = &r;
      bestLen = b - a;
      from = a;
      to = b;
    }
  }
  return best;
}

struct Mismatch {
  int count = 0;
  int32_t first = -1, last = -1;  // query offsets
  Locus firstPos = 0, lastPos = 0;
};

// The read's aligned and soft-clipped bases (a soft-clipped base stands at
// the position it would have if aligned) over [lo, hi) that differ from the
// reference with a quality above minQual.
Mismatch mismatches(Read& read, Locus lo, Locus hi, int minQual, const std::vector<unsigned char>& ref,
                    Locus refStart) {
  Mismatch m;
  const uint8_t* bases = read.getBases();
  const uint8_t* quals = read.getQuals();
  auto visit = [&](int32_t q, int64_t p) {
    // The tests against refStart keep the index into ref inside the window, which a read can
    // overhang on either side.
    if (p < int64_t(lo) || p >= int64_t(hi) || p < int64_t(refStart) || p >= int64_t(refStart) + int64_t(ref.size()))
      return;
    if (quals[q] <= minQual) return;
    if (std::toupper(bases[q]) == std::toupper(ref[p - refStart])) return;
    if (m.count++ == 0) {
      m.first = q;
      m.firstPos = static_cast<Locus>(p);
    }
    m.last = q;
    m.lastPos = static_cast<Locus>(p);
  };
  int64_t refPos = read.pos;
  int32_t q = 0;
  bool aligned = false;
  for (int k = 0; k < read.n_cigar; ++k) {
    const uint32_t op = bam_cigar_op(read.cigar[k]), l = bam_cigar_oplen(read.cigar[k]);
    switch (op) {
      case BAM_CSOFT_CLIP:
        // Before anything is aligned the clip lies left of read.pos: five bases before position
        // 100 stand at 95 to 99. Near the contig start this can go below zero, hence the signed
        // 64-bit position.
        for (uint32_t j = 0; j < l; ++j) visit(q + int32_t(j), aligned ? refPos + j : refPos - int64_t(l - j));
        q += int32_t(l);
        break;
      case BAM_CMATCH:
      case BAM_CEQUAL:
      case BAM_CDIFF:
        for (uint32_t j = 0; j < l; ++j) visit(q + int32_t(j), refPos + j);
        refPos += l;
        q += int32_t(l);
        aligned = true;
        break;
      case BAM_CINS:
        // Inserted bases have no reference position to compare with, so they never count as
        // mismatches.
        q += int32_t(l);
        aligned = true;
        break;
      case BAM_CDEL:
      case BAM_CREF_SKIP:
        refPos += l;
        aligned = true;
        break;
      default:
        break;
    }
  }
  return m;
}

// A given allele at a position of [a, b].
bool given_between(const qm::VarMap* given, int64_t a, int64_t b) {
  if (!given || b < a) return false;
  // Without the clamp, an a of -1, from a clip starting at position 0, would start the search at
  // 4294967295.
  auto it = given->lower_bound(static_cast<uint32_t>(std::max<int64_t>(a, 0)));
  return it != given->end() && int64_t(it->first) <= b;
}

void check(const ReadClip& c) { QM_REQUIRE(c.sloc <= c.eloc && c.soff <= c.eoff); }

}  // namespace

void clipStrErrors(std::vector<ReadClip>& clips, int minErrors, int minQual, const std::vector<unsigned char>& ref,
                   Locus refStart, const qm::VarMap* given) {
  const std::vector<Run> runs = homopolymer_runs(ref, refStart);
  if (runs.empty()) return;
  bool startsMoved = false;
  for (ReadClip& c : clips) {
    const bool reverse = c.read->flag & 0x10;
    Locus from = 0, to = 0;
    // On a tie, both strands take the run that was sequenced last: the rightmost for a forward
    // read, the leftmost for a reverse one.
    if (!best_run(runs, c.sloc, c.eloc, !reverse, from, to)) continue;
    if (reverse) {
      // Sequenced from the end: the bases before the run were read after it.
      const Mismatch m = mismatches(*c.read, c.sloc, from, minQual, ref, refStart);
      // minErrors must be at least 1: without a mismatch the offsets are still -1 and must not
      // reach the clip.
      if (m.count < minErrors || given_between(given, int64_t(c.sloc) - 1, m.lastPos)) continue;
      c.soff = m.last;
      c.sloc = m.lastPos;
      startsMoved = true;
    } else {
      const Mismatch m = mismatches(*c.read, to, c.eloc, minQual, ref, refStart);
      if (m.count < minErrors || given_between(given, int64_t(m.firstPos) - 1, c.eloc)) continue;
      c.eoff = m.first;
      c.eloc = m.firstPos;
    }
    check(c);
  }
  if (startsMoved) std::stable_sort(clips.begin(), clips.end(), read_clip_less);
}

void trimLargeInsertions(std::vector<ReadClip>& clips, int half) {
  if (half < 0) return;
  const uint32_t h = static_cast<uint32_t>(half);
  std::vector<ReadClip> added;
  bool changed = false;
  for (ReadClip& c : clips) {
    const Read& read = *c.read;
    Locus refPos = read.pos;
    int32_t q = 0;
    bool aligned = false;
    for (int k = 0; k < read.n_cigar; ++k) {
      const uint32_t op = bam_cigar_op(read.cigar[k]), l = bam_cigar_oplen(read.cigar[k]);
      const int32_t qs = q, qe = q + int32_t(l);
      if (op == BAM_CSOFT_CLIP) {
        q = qe;
        if (l > h && qs < c.eoff && qe > c.soff) {
          if (!aligned) {
            // A leading clip: its reference end is where the alignment starts.
            c.soff = std::min(c.eoff, std::max(c.soff, qe - half));
            // With half 25, a 100-base leading clip before an alignment at 5000 moves soff from 0
            // to 75 and sloc up to 4975. The outer min keeps the start from passing the clip's
            // end.
            c.sloc = std::min(c.eloc, std::max<Locus>(c.sloc, refPos > h ? refPos - h : 0));
          } else {
            c.eoff = std::max(c.soff, std::min(c.eoff, qs + half));
            c.eloc = std::max(c.sloc, std::min<Locus>(c.eloc, refPos + h));
          }
          changed = true;
          check(c);
        }
        continue;
      }
      const uint32_t type = bam_cigar_type(op);
      if (type & 1) q = qe;
      if (type & 2) refPos += l;
      // A hard clip does not count as aligned, so a soft clip right after a leading hard clip is
      // still treated as leading.
      if (op == BAM_CHARD_CLIP) continue;
      aligned = true;
      if (op != BAM_CINS || l <= 2 * h) continue;
      // Only an insertion lying wholly inside the clip is split.
      if (refPos < c.sloc || refPos > c.eloc || qs < c.soff || qe > c.eoff) continue;
      // With half 25, an insertion at query offsets 100 to 180 leaves a head ending at 125 and a
      // tail starting at 155. c goes on as the tail, so a later insertion in the same read splits
      // it again.
      ReadClip head = c;
      head.eoff = qs + half;
      head.eloc = refPos;
      check(head);
      // Heads are collected apart because growing clips inside the loop would invalidate c.
      added.push_back(head);
      c.soff = qe - half;
      c.sloc = refPos;
      changed = true;
      check(c);
    }
  }
  if (!changed) return;
  clips.insert(clips.end(), added.begin(), added.end());
  std::stable_sort(clips.begin(), clips.end(), read_clip_less);
}
