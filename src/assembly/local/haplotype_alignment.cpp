/*
 * Turns candidate sequences from graph paths into haplotypes with a CIGAR and a location on the
 * reference, and puts them in the result set. computeCigar works against the reference alone and
 * hands full-length sequences to add_aligned_candidates as one batch; computeCigarIterative makes
 * the haplotype placed in one round the alignment target of the next. Dangling candidates are
 * first aligned locally to find their range, and realignMiddle can then redo the unclipped middle
 * end to end over it. The iterative route finishes with normalizeHapCigar, because a composed
 * CIGAR need not be in its simplest form.
 */
#include "assembly/local/haplotype_alignment.h"

#include <cstdio>
#include <memory>

#include "align/sw/sw_engine.h"
#include "assembly/cigar_utils.h"
#include "assembly/local/hc_local_assembler.h"
#include "base/invariant.h"

namespace {

using SMITHWATERMAN::OVERHANG_LEADING_GAP;
using SMITHWATERMAN::OVERHANG_LOCAL;
using SMITHWATERMAN::Parameters;

// Dangling candidates are placed locally with plain scores; complete ones
// and realignments with the weights of the haplotype CIGARs.
const Parameters kDanglingParameters(1, -4, -6, -1);
const Parameters kSwParameters(200, -150, -260, -11);
constexpr int kMinAlignedLength = 30;
// Taken off a dangling candidate's local score so that it ranks below complete ones: 400 becomes
// -999600, while a complete candidate reaches the comparison only with a score of 0 or more.
constexpr int kDanglingPenalty = 1000000;

struct Alignment {
  Cigar cigar;
  // Stays -1 when there is no placement; callers test start < 0 before they use the range.
  int start = -1;
  int score = 0;
};

Alignment align(const char* target, size_t targetLen, const char* alt, size_t altLen, bool local) {
  Alignment a;
  SMITHWATERMAN::SWPairwiseAlignmentResult r(&a.cigar);
  SMITHWATERMAN::SWPairwiseAlignment aligner(local ? OVERHANG_LOCAL : OVERHANG_LEADING_GAP);
  aligner.align(r, reinterpret_cast<const uint8_t*>(target), static_cast<int32_t>(targetLen),
                reinterpret_cast<const uint8_t*>(alt), static_cast<int32_t>(altLen),
                local ? kDanglingParameters : kSwParameters);
  a.start = r.offset;
  a.score = r.score;
  return a;
}

uint32_t leadingClip(const Cigar& c) {
  return !c.empty() && bam_cigar_op(c.front()) == BAM_CSOFT_CLIP ? bam_cigar_oplen(c.front()) : 0;
}
// A CIGAR that is one single soft clip counts as leading only. Counting it here too would subtract
// the same bases twice and make the unsigned length in realignMiddle wrap around.
uint32_t trailingClip(const Cigar& c) {
  return c.size() > 1 && bam_cigar_op(c.back()) == BAM_CSOFT_CLIP ? bam_cigar_oplen(c.back()) : 0;
}
void appendAll(Cigar& out, const Cigar& in) {
  for (uint32_t w : in) cigar_append(out, bam_cigar_op(w), bam_cigar_oplen(w));
}

// The candidate's middle (clips removed) realigned end to end against
// target[from, to); empty CIGAR when it does not span exactly that range.
Alignment realignMiddle(const std::string& bases, uint32_t lead, uint32_t trail, const char* target, int from,
                        int to) {
  size_t n = bases.size() - lead - trail;
  Alignment a = align(target + from, static_cast<size_t>(to - from), bases.data() + lead, n, false);
  // The start is relative to `from`, so an exact fit means offset 0 and to - from reference bases:
  // for [50, 200), start 0 and 150 bases.
  if (a.start != 0 || cigar_ref_length(a.cigar) != to - from) a.cigar.clear();
  return a;
}

}  // namespace

// Changes the candidates in place: a dangling one that is dropped, or added on its own with clips,
// is left with empty bases, and a completed one with its full-length sequence.
void computeCigar(std::vector<HaplotypeInfo>& candidates, AssemblyResultSet& resultSet, const Haplotype& refHaplotype,
                  int debugFlags, bool realignDanglingEnds, int kmerSize) {
  const bool trace = debugFlags & 4;
  const char* R = refHaplotype.bases;
  const int n = static_cast<int>(refHaplotype.len);
  std::vector<HaplotypeInfo> alternates;
  for (HaplotypeInfo& c : candidates) {
    if (c.isRef) {
      // A reference path needs no alignment and goes in at once, ahead of the batch whatever its
      // place in the list.
      add_aligned_candidates({c}, refHaplotype, resultSet, false, kmerSize);
      continue;
    }
    if (c.complete()) {
      alternates.push_back(c);
      continue;
    }
    Alignment a = align(R, refHaplotype.len, c.bases.data(), c.bases.size(), true);
    if (trace)
      fprintf(stderr, "DanglingHap %s align to ref at %d, cigar %s, matching score (%d)\n", c.bases.c_str(), a.start,
              CigarUtils::toString(a.cigar).c_str(), a.score);
    if (a.start < 0 || a.cigar.empty()) {
      if (trace) fprintf(stderr, "DanglingHap %s failed to aligned to ref has negtive start (%d)\n", c.bases.c_str(), a.start);
      c.bases.clear();
      continue;
    }
    const int s = a.start;
    const int g = s + static_cast<int>(cigar_ref_length(a.cigar));
    // n - g is cast to an unsigned length further down; a range ending past the reference would
    // make it huge.
    if (g > n) {
      c.bases.clear();
      continue;
    }
    const uint32_t l = leadingClip(a.cigar), tr = trailingClip(a.cigar);
    bool misplaced = false;
    for (size_t i = 0; i < a.cigar.size(); i++) {
      if (bam_cigar_op(a.cigar[i]) != BAM_CSOFT_CLIP) continue;
      // A clip is acceptable only where the reference itself ends. With n = 300, a 10-base leading
      // clip at s = 50 is misplaced, because 50 reference bases lie unused beside it.
      bool ok = (i == 0 && s == 0) || (i + 1 == a.cigar.size() && i > 0 && g == n);
      misplaced = misplaced || !ok;
    }
    if (misplaced && realignDanglingEnds) {
      Alignment m = realignMiddle(c.bases, l, tr, R, s, g);
      if (m.cigar.empty()) {
        if (trace)
          fprintf(stderr, "DanglingHap %s failed to re-align to ref expected range(%d,%d), got range (%d,%d)\n",
                  c.bases.c_str(), s, g, m.start, m.start + static_cast<int>(cigar_ref_length(m.cigar)));
        c.bases.clear();
        continue;
      }
      if (trace)
        fprintf(stderr, "DanglingHap %s realign to ref at range (%d, %d) and got %s\n", c.bases.c_str(), s, g,
                CigarUtils::toString(m.cigar).c_str());
      std::string bases;
      Haplotype h;
      // A clipped side keeps the candidate's own bases and gets no flank; an unclipped side gets
      // the reference flank as a match. With n = 300, s = 50, g = 200, l = 10 and tr = 0, the
      // bases are the candidate plus R[200, 300) and the CIGAR is 10S, the middle, 100M.
      if (l == 0 && s > 0) bases.assign(R, static_cast<size_t>(s));
      bases += c.bases;
      if (tr == 0 && g < n) bases.append(R + g, static_cast<size_t>(n - g));
      if (l > 0)
        cigar_append(h.cigar, BAM_CSOFT_CLIP, l);
      else
        cigar_append(h.cigar, BAM_CMATCH, static_cast<uint32_t>(s));
      appendAll(h.cigar, m.cigar);
      if (tr > 0)
        cigar_append(h.cigar, BAM_CSOFT_CLIP, tr);
      else
        cigar_append(h.cigar, BAM_CMATCH, static_cast<uint32_t>(n - g));
      h.bases = bases.data();
      h.len = bases.size();
      h.genomeLoc = refHaplotype.genomeLoc;
      // A soft clip consumes no reference, so the location shrinks to the aligned part on that
      // side. In the example above a window starting at 1000 gives a start of 1050.
      if (l > 0) h.genomeLoc.start = refHaplotype.genomeLoc.start + s;
      if (tr > 0) h.genomeLoc.stop = refHaplotype.genomeLoc.start + g;
      h.score = c.score;
      resultSet.add(&h);
      c.bases.clear();
      continue;
    }
    // Reached when no clip is misplaced or realignment is off. Clipped bases are dropped and both
    // flanks come from the reference, which makes the sequence full length and fit for the batch.
    std::string middle = c.bases.substr(l, c.bases.size() - l - tr);
    c.bases.assign(R, static_cast<size_t>(s));
    c.bases += middle;
    c.bases.append(R + g, static_cast<size_t>(n - g));
    alternates.push_back(c);
  }
  add_aligned_candidates(alternates, refHaplotype, resultSet, trace, kmerSize);
}

void computeCigarIterative(std::vector<HaplotypeInfo>& candidates, AssemblyResultSet& resultSet,
                           const Haplotype& refHaplotype, int debugFlags) {
  QM_REQUIRE(resultSet.haplotypes.size() == 1);
  const bool trace = debugFlags & 4;
  const Haplotype* reference = resultSet.haplotypes[0];
  struct State {
    bool done = false;
    // The haplotype that `best` was aligned to, null until an alignment has passed the checks. It
    // can be older than the current target, as a later target replaces it only with a higher
    // score.
    const Haplotype* target = nullptr;
    Alignment best;
  };
  std::vector<State> state(candidates.size());
  for (size_t i = 0; i < candidates.size(); i++) state[i].done = candidates[i].isRef;
  // Keeps placed haplotypes alive until return, since State::target points at them. Growth of the
  // vector moves the unique_ptrs, not the haplotypes.
  std::vector<std::unique_ptr<Haplotype>> placed;
  const Haplotype* target = reference;
  for (;;) {
    if (trace) {
      fputs("Align to hap :", stderr);
      target->dumpEvents(stderr, *reference, true);
      fputc('\n', stderr);
    }
    int chosen = -1;
    for (size_t i = 0; i < candidates.size(); i++) {
      State& st = state[i];
      if (st.done) continue;
      const HaplotypeInfo& c = candidates[i];
      const bool dangling = !c.complete();
      Alignment a = align(target->bases, target->len, c.bases.data(), c.bases.size(), dangling);
      if (trace)
        fprintf(stderr, "%s %lu %s align at %d, cigar %s, matching score (%d)\n", dangling ? "Dangling Hap" : "Hap",
                static_cast<unsigned long>(i), c.bases.c_str(), a.start, CigarUtils::toString(a.cigar).c_str(), a.score);
      if (a.start < 0 || a.score < 0) {
        if (trace)
          fprintf(stderr, "Hap_%lu %s failed to aligned due to negtive start (%d) or bad matching score(%d)\n",
                  static_cast<unsigned long>(i), c.bases.c_str(), a.start, a.score);
        continue;
      }
      if (a.cigar.empty()) continue;
      int64_t refLen = cigar_ref_length(a.cigar);
      if (refLen < kMinAlignedLength) {
        if (trace)
          fprintf(stderr, "Hap_%lu %s failed to align ue to cigar %s has too small aligned region %d\n",
                  static_cast<unsigned long>(i), c.bases.c_str(), CigarUtils::toString(a.cigar).c_str(),
                  static_cast<int>(refLen));
        continue;
      }
      // Must follow the score < 0 test, which would otherwise throw out dangling candidates. The
      // lowered score serves the ranking only.
      if (dangling) a.score -= kDanglingPenalty;
      if (!st.target || a.score > st.best.score) {
        st.target = target;
        st.best = std::move(a);
      }
      // Compares remembered bests, possibly from different targets; on a tie the candidate earlier
      // in the list wins.
      if (chosen < 0 || st.best.score > state[static_cast<size_t>(chosen)].best.score) chosen = static_cast<int>(i);
    }
    // A round that gets past this line marks one candidate done, so the loop ends after at most
    // candidates.size() such rounds.
    if (chosen < 0) break;
    State& st = state[static_cast<size_t>(chosen)];
    const HaplotypeInfo& c = candidates[static_cast<size_t>(chosen)];
    const Haplotype& T = *st.target;
    const int m = static_cast<int>(T.len);
    const int s = st.best.start;
    Cigar W = st.best.cigar;
    int score = st.best.score;
    uint32_t d = 0, e = 0;
    if (!c.complete()) {
      d = leadingClip(W);
      e = trailingClip(W);
      int r = static_cast<int>(cigar_ref_length(W));
      Alignment re = realignMiddle(c.bases, d, e, T.bases, s, s + r);
      if (re.cigar.empty()) {
        if (trace)
          fprintf(stderr,
                  "DanglingHap %d %s failed to realign to hap %s:%d-%d %s expected range(%d,%d), got range (%d,%d)\n",
                  chosen, c.bases.c_str(), T.genomeLoc.contigName ? T.genomeLoc.contigName : "", T.genomeLoc.start,
                  T.genomeLoc.stop, CigarUtils::toString(T.cigar).c_str(), s, s + r, re.start,
                  re.start + static_cast<int>(cigar_ref_length(re.cigar)));
        // The target has not changed, so without this mark the next round would choose the same
        // candidate again and the loop would not end.
        st.done = true;
        continue;
      }
      if (trace)
        fprintf(stderr, "DanglingHap %d %s realign to hap %s:%d-%d %s at range (%d, %d) and got %s, sc_s=%d sc_e=%d\n",
                chosen, c.bases.c_str(), T.genomeLoc.contigName ? T.genomeLoc.contigName : "", T.genomeLoc.start,
                T.genomeLoc.stop, CigarUtils::toString(T.cigar).c_str(), s, s + r,
                CigarUtils::toString(re.cigar).c_str(), d, e);
      W = std::move(re.cigar);
      // Replaces the penalised local score, so the penalty does not reach the haplotype.
      score = re.score;
    }
    const int p = s + static_cast<int>(cigar_ref_length(W));
    std::string bases;
    // Flanks come from T, not from the reference, so the new haplotype inherits T's differences
    // outside the aligned range.
    if (d == 0 && s > 0) bases.assign(T.bases, static_cast<size_t>(s));
    bases += c.bases;
    if (e == 0 && p < m) bases.append(T.bases + p, static_cast<size_t>(m - p));
    Cigar onT;
    if (d > 0)
      cigar_append(onT, BAM_CSOFT_CLIP, d);
    else
      cigar_append(onT, BAM_CMATCH, static_cast<uint32_t>(s));
    appendAll(onT, W);
    if (e > 0)
      cigar_append(onT, BAM_CSOFT_CLIP, e);
    else if (p < m)
      cigar_append(onT, BAM_CMATCH, static_cast<uint32_t>(m - p));
    // Position on T where onT begins to consume bases. With 5 clipped bases at s = 40 it is 40;
    // without a clip T's first 40 bases are part of the haplotype as 40M, so it is 0.
    const int o = d > 0 ? s : 0;
    auto h = std::make_unique<Haplotype>();
    // The haplotype serves as a target after the local string is gone, so it needs its own buffer.
    h->bases = copy_haplotype_bases(bases.data(), bases.size());
    h->ownsBases = true;
    h->len = bases.size();
    h->genomeLoc.contigName = refHaplotype.genomeLoc.contigName;
    if (&T == reference) {
      h->cigar = std::move(onT);
      h->genomeLoc.start = reference->genomeLoc.start + o;
    } else {
      // onT relates the haplotype to T, and T.cigar relates T to the reference. Composing them
      // relates the haplotype to the reference directly, so one composition is enough however long
      // the chain of targets is.
      int offset = CigarUtils::composeCigars(onT, T.cigar, h->cigar, o);
      h->genomeLoc.start = T.genomeLoc.start + offset;
    }
    h->genomeLoc.stop = h->genomeLoc.start + static_cast<int32_t>(cigar_ref_length(h->cigar));
    h->score = score * 0.001;
    // Done before the haplotype becomes a target, because later compositions read its CIGAR and
    // start.
    normalizeHapCigar(*reference, *h);
    resultSet.add(h.get());
    st.done = true;
    if (trace) {
      fprintf(stderr, "Add haplotype %d : ", chosen);
      h->dumpEvents(stderr, *reference, true);
      fputc('\n', stderr);
    }
    target = h.get();
    placed.push_back(std::move(h));
  }
}

void normalizeHapCigar(const Haplotype& ref, Haplotype& hap) {
  Cigar out;
  int h = 0;
  int r = hap.genomeLoc.start - ref.genomeLoc.start;
  int run = 0;
  int regionR = -1, regionH = -1;  // open difference region, -1 when none
  int32_t newStart = hap.genomeLoc.start;
  auto flushRun = [&]() {
    cigar_append(out, BAM_CMATCH, static_cast<uint32_t>(run));
    run = 0;
  };
  auto open = [&]() {
    // An open region keeps its start, so adjacent mismatches, insertions and deletions merge into
    // one difference.
    if (regionH >= 0) return;
    flushRun();
    regionR = r;
    regionH = h;
  };
  auto writeRegion = [&]() {
    int a = r - regionR, b = h - regionH;
    // A region that begins at haplotype base 0 becomes a clip. An input of 5S followed by two
    // mismatches, starting at 1000, turns into 7S with a start of 1002.
    if (regionH == 0) {
      cigar_append(out, BAM_CSOFT_CLIP, static_cast<uint32_t>(h));
      newStart = ref.genomeLoc.start + r;
    } else if (a == b) {
      cigar_append(out, BAM_CMATCH, static_cast<uint32_t>(a));
    } else if (b < a) {
      cigar_append(out, BAM_CMATCH, static_cast<uint32_t>(b));
      cigar_append(out, BAM_CDEL, static_cast<uint32_t>(a - b));
    } else {
      // Here a region of 1 reference and 3 haplotype bases gives 1M2I; the branch above turns 4
      // reference and 1 haplotype base into 1M3D.
      cigar_append(out, BAM_CMATCH, static_cast<uint32_t>(a));
      cigar_append(out, BAM_CINS, static_cast<uint32_t>(b - a));
    }
    regionR = regionH = -1;
  };
  for (uint32_t w : hap.cigar) {
    const uint32_t op = bam_cigar_op(w);
    const int len = static_cast<int>(bam_cigar_oplen(w));
    if (cigar_is_aligned(op)) {
      for (int i = 0; i < len; i++, h++, r++) {
        // Positions outside either sequence count as mismatches, and the bounds are tested before
        // the bases are read.
        bool match = h < static_cast<int>(hap.len) && r >= 0 && r < static_cast<int>(ref.len) &&
                     hap.bases[h] == ref.bases[r];
        if (match && regionH < 0) {
          run++;
        } else if (match) {
          // The region goes out before the new run starts, which keeps the operations in order;
          // the run starts at 1 because this base already matches.
          writeRegion();
          run = 1;
        } else {
          open();
        }
      }
      // A region still open here stays open: it closes at the next exact
      // match, or ends the CIGAR as a trailing clip.
      if (regionH < 0) flushRun();
    } else if (op == BAM_CINS || op == BAM_CSOFT_CLIP) {
      open();
      h += len;
    } else if (op == BAM_CDEL) {
      open();
      r += len;
    } else {
      fprintf(stderr, "invalid orgCigar op %d in haplotype\n", static_cast<int>(op));
      QM_REQUIRE(false);
    }
  }
  flushRun();
  // Only the region's haplotype bases are written. Its reference bases fall out of the CIGAR, so
  // the stop computed below moves back by that amount.
  if (regionH >= 0) cigar_append(out, BAM_CSOFT_CLIP, static_cast<uint32_t>(h - regionH));
  hap.cigar = std::move(out);
  hap.genomeLoc.start = newStart;
  hap.genomeLoc.stop = newStart + static_cast<int32_t>(cigar_ref_length(hap.cigar));
}
