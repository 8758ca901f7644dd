/*
 * Joins opposite soft clips of a contig into deletion and duplication records, and turns
 * realignment results into further ones. joinTexts lays two full texts over each other at their
 * junctions, retires both breakends, and either writes a record or, when a side is poorly mapped,
 * leaves a candidate in state. The functions for single clips skip breakends that are no longer
 * active, so a joined one is not used again. The coverage functions change only the candidate and
 * write no record.
 */
#include "algo/sv/del_dup_candidates.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "algo/sv/clip_overlap.h"
#include "algo/sv/packed_seq.h"
#include "algo/sv/pair_checks.h"
#include "algo/sv/sv_records.h"

namespace {

// Below this mean mapping quality a side's place is left to the realignment.
constexpr double kWellMapped = 5.0;
// Opposite clips may share up to this many bases beyond the junction.
constexpr int kMaxJoinShift = 10;

// The cast keeps the fraction: a sum of 49 over a support of 10 is 4.9, below kWellMapped.
double mapqMean(const PointMtStruct& b) { return static_cast<double>(b.mapqSum) / b.support; }

// Letters of agreeing junction texts per read error they may differ by.
constexpr int kLettersPerError = 16;

// The shift n in 0 .. -10 at which fR and fL agree, or 1 when none does.
int joinShift(const std::string& fR, const std::string& fL, int base) {
  // base puts the two junctions on top of each other, and each step moves fL one letter further
  // left. Shifts nearest to 0 go first, so the fewest shared letters win.
  for (int n = 0; n >= -kMaxJoinShift; --n)
    if (nearlyAgreesAtShift(fR, fL, base + n, kLettersPerError)) return n;
  return 1;
}

// True means that the pair was joined and used up, not that a record was written: a pair outside
// the size window gives true as well.
bool joinTexts(PointMtStruct& r, PointMtStruct& l, const std::string& fR, const std::string& fL,
               const std::string& contig, const std::string& mateContig, SvCallState& state) {
  if (!breakend_active(r, state.groups) || !breakend_active(l, state.groups) || r.side != 'R' || l.side != 'L')
    return false;
  const int n = joinShift(fR, fL, static_cast<int>(r.lenAfter) - static_cast<int>(l.lenBefore));
  if (n > 0) return false;
  breakend_retire(r, state.groups);
  breakend_retire(l, state.groups);
  const std::string rR = fR.substr(0, r.lenAfter);
  const std::string rL = fL.substr(l.lenBefore);
  state.reported.emplace_back(rR + rL, r.lenAfter);
  const char c = rL.empty() ? 'N' : rL[0];
  const double mR = mapqMean(r), mL = mapqMean(l);
  if (mR < kWellMapped || mL < kWellMapped) {
    SVCandidate e;
    e.offsetA = n;
    e.mapqA = mR;
    e.mapqB = mL;
    e.name = contig;
    e.support = groupSupport(state.groups, state.table, r);
    e.refBase = c;
    // With mR = 12 and mL = 3, direction is 1, posA is r's position and probe1 is l's text, the
    // side still to be placed. Direction -1 arises only when l alone is well mapped; with both
    // poor, the two texts become probe1 and probe2.
    const bool rightWell = mR >= kWellMapped, leftWell = mL >= kWellMapped;
    e.direction = rightWell || !leftWell ? 1 : -1;
    e.probe1 = rightWell ? rL : rR;
    e.posA = static_cast<int32_t>(e.direction == 1 ? r.pos : l.pos);
    e.posB = static_cast<int32_t>(e.direction == 1 ? l.pos : r.pos);
    if (!rightWell && !leftWell) {
      e.probe2 = rL;
      state.DD.push_back(std::move(e));
    } else {
      state.DS.push_back(std::move(e));
    }
    return true;
  }
  // Letters shared by both sides are taken off l's end. With r.pos = 100, l.pos = 200 and n = -3,
  // h is 204 and the record spans 100 to 203.
  const int64_t h = int64_t(l.pos) + 1 - n, k = r.pos;
  const int64_t lo = std::min(h, k), hi = std::max(h, k) - 1;
  if (mateContig == "=" || mateContig == contig) {
    if (!state.inSize(std::llabs(h - k))) return true;
    writeImpreciseRecord(state.out, k < l.pos ? "DEL" : "DUP", contig, static_cast<int>(lo), static_cast<int>(hi),
                         state.counter, c);
  } else {
    writeImpreciseRecord(state.out, "FUS", contig, static_cast<int>(lo), static_cast<int>(hi), state.counter, c);
  }
  return true;
}

}  // namespace

bool joinClipPair(PointMtStruct& r, PointMtStruct& l, const std::string& contig, const std::string& mateContig,
                  SvCallState& state) {
  return joinTexts(r, l, fullSequence(r).text, fullSequence(l).text, contig, mateContig, state);
}

void joinOppositeClips(SvCallState& state) {
  for (auto& [contig, list] : state.table) {
    if (list.size() < 2) continue;
    // Reference-orientation texts: ref+alt for 'R', alt+ref for 'L'.
    std::vector<std::string> texts(list.size());
    for (size_t i = 0; i < list.size(); ++i) texts[i] = fullSequence(list[i]).text;
    // True when r is done: joined, or no longer active.
    auto attempt = [&](size_t i, size_t j) {
      // An inactive r ends its search; an inactive l is turned down in joinTexts, and the next
      // partner is tried.
      if (!breakend_active(list[i], state.groups)) return true;
      return list[j].side == 'L' && joinTexts(list[i], list[j], texts[i], texts[j], contig, contig, state);
    };
    auto tryPartners = [&](size_t i, bool later) {
      if (list[i].side != 'R') return;
      if (later) {
        for (size_t j = i + 1; j < list.size(); ++j)
          if (attempt(i, j)) return;
      } else {
        for (size_t j = i; j-- > 0;)
          if (attempt(i, j)) return;
      }
    };
    // The whole list tries its later partners before any earlier one, so an 'R' clip that fits on
    // both sides goes to the later partner.
    for (size_t i = 0; i < list.size(); ++i) tryPartners(i, true);
    for (size_t i = 1; i < list.size(); ++i) tryPartners(i, false);
  }
}

void writeListImprecise(const std::vector<SVCandidate>& list, const char* type, SvCallState& state) {
  for (const SVCandidate& e : list) {
    const int32_t lo = std::min(e.posA, e.posB), hi = std::max(e.posA, e.posB);
    // Both ends are included: 100 to 199 has size 100.
    if (state.inSize(int64_t(hi) - lo + 1)) writeImpreciseRecord(state.out, type, e.name, lo, hi, state.counter, e.refBase);
  }
}

void writeJoinedImprecise(const std::vector<SVCandidate>& list, SvCallState& state) {
  for (const SVCandidate& e : list) {
    int64_t c = e.posA, d = e.posB;
    if (e.direction != 1) std::swap(c, d);
    // The same end as h in joinTexts, whose n is kept in offsetA. The swap makes c the 'R' end and
    // d the 'L' end, whichever of them was posA.
    const int64_t end = d - e.offsetA + 1;
    if (!state.inSize(std::llabs(end - c))) continue;
    writeImpreciseRecord(state.out, c < d ? "DEL" : "DUP", e.name, static_cast<int>(std::min(c, end)),
                         static_cast<int>(std::max(c, end) - 1), state.counter, e.refBase);
  }
}

void emitRealignedClips(const RealignMap& realign, RealignHitMap& hits, bool fus, SvCallState& state) {
  for (const auto& [contig, breakends] : realign) {
    auto found = hits.find(contig);
    if (found == hits.end()) {
      std::fprintf(stderr, "Unable to find hit record for %s\n", contig.c_str());
      continue;
    }
    const std::vector<RealignHit>& slots = found->second;
    for (size_t i = 0; i < breakends.size() && i < slots.size(); ++i) {
      PointMtStruct& s = *breakends[i];
      const RealignHit& hit = slots[i];
      // Without a hit the breakend stays active and unreported.
      if (!breakend_active(s, state.groups) || hit.pos == RealignHit::kNone) continue;
      const bool own = hit.contig == contig || hit.contig == "=";
      // On its own contig, an 'R' clip at 100 placed at 300 gives q = 100 and w = 300. An 'L' clip
      // at 300 with 20 letters placed at 80 gives the same two, as its far end is 80 + 20. Both
      // become a DEL from 100 to 299.
      int64_t w = hit.pos, q = s.pos;
      const int64_t t = s.lenBefore;
      if (own) {
        if (s.side == 'L') {
          q = w + t;
          w = s.pos;
        }
      } else {
        q = s.side == 'R' ? int64_t(s.pos) + t : int64_t(s.pos);
      }
      const std::string alt = altSequence(s);
      const char base = alt.empty() ? 'N' : alt[0];
      const int lo = static_cast<int>(std::min(w, q)), hi = static_cast<int>(std::max(w, q) - 1);
      if (own) {
        if (state.inSize(std::llabs(w - q)))
          writeImpreciseRecord(state.out, q < w - 1 ? "DEL" : "DUP", contig, lo, hi, state.counter, base);
      } else if (fus) {
        writeImpreciseRecord(state.out, "FUS", contig, lo, hi, state.counter, base);
      }
      // Reported and retired whether or not a record was written.
      state.reported.emplace_back(refSequence(s) + alt, s.lenAfter);
      breakend_retire(s, state.groups);
    }
  }
}

void writeSingleClipReads(const std::vector<PointMtStruct*>& breakends, const std::string& contig,
                          std::vector<RealignHit>& hits, FILE* fastq, const ClipReadRule& rule,
                          const SvCallState& state) {
  // Skipped breakends keep a default slot without a position, so slot, breakend and the number in
  // the read name stay in step, and emitRealignedClips passes over the slot.
  hits.assign(breakends.size(), RealignHit());
  for (size_t i = 0; i < breakends.size(); ++i) {
    const PointMtStruct& b = *breakends[i];
    if (!breakend_active(b, state.groups)) continue;
    const double m = mapqMean(b);
    const int s = groupSupport(state.groups, state.table, b);
    const bool later = b.lenBefore > rule.minMutLen && s >= static_cast<int64_t>(rule.minReadSupport);
    const bool initial = s >= static_cast<int64_t>(rule.initMinReadSupport) && b.lenBefore > rule.initMinMutLen;
    // Written as a negation so that a NaN mean is skipped too.
    if (!(m >= kWellMapped) || !(later || initial)) continue;
    writeCandidateRecord(fastq, candidateReadName("RS", contig, static_cast<int>(i)), altSequence(b));
    hits[i].support = s;
    hits[i].meanMapq = m;
  }
}

void chooseCoverageEnd(SVCandidate& e, const StrandPositions& lists, int32_t c, int strand,
                       CoverageSources& coverage, const std::string& contig) {
  auto found = lists.find(contig);
  if (found == lists.end()) return;
  // Starts at the present span and shrinks with each end taken, so only strictly nearer ends get
  // as far as the coverage read.
  int64_t best = std::llabs(int64_t(e.posB) - e.posA);
  for (int32_t f : found->second[strand]) {
    const int32_t g = strand == 1 ? f : c, h = strand == 1 ? c : f;
    const int64_t dist = std::llabs(int64_t(f) - c);
    if (dist >= best) continue;
    if (coverage.paired()) {
      const float x = CoverageSources::ratio(sampleCoverages(coverage.files, coverage.prefixes, g, h, contig, contig));
      // The order g < h is a deletion and needs a ratio of at most 1, the reverse order at least
      // 1; exactly 1 fits both.
      if ((g < h && x > 1) || (h < g && x < 1)) continue;
    }
    e.posA = g;
    e.posB = h;
    e.name = contig;
    best = dist;
  }
}

void choosePartnerByCoverage(SVCandidate& e, const StrandPartners& partners, float& best,
                             const std::vector<float>& own, int32_t a, int strand, const std::string& contig) {
  const float c = CoverageSources::ratio(own);
  if (!(c < e.ratioB)) return;
  auto found = partners.find(contig);
  if (found == partners.end()) return;
  const CoveragePartner& p = found->second[strand];
  // The partner has to lie above a for strand 0 and below it for strand 1: with a = 500 and strand
  // 1, 300 can be taken and 700 cannot.
  if (p.pos == RealignHit::kNone || (strand == 0 && p.pos <= a) || (strand == 1 && p.pos >= a)) return;
  const float f = CoverageSources::ratio(p.coverages);
  if (!(c + f < best)) return;
  // Lowered in the caller's variable, so a later call with the same one has to beat this sum.
  best = c + f;
  e.posA = p.pos;
  e.direction = strand;
  e.posB = a;
  e.name = contig;
  e.coverageA = p.coverages;
  e.coverageB = own;
}
