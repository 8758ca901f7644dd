/*
 * Pairs breakends on one contig into inversions by checking that the sequence at one junction
 * continues, reverse complemented, at the other. The walk proposes list positions, pairInversion
 * sorts them into four roles by side and place and has the two joined sequences J1 and J2 built,
 * and on success retires the breakends and either writes an INV record or queues a candidate with
 * probes. The shared SvCallState carries the retirement from one pass to the next, so the order of
 * the passes decides which pairing a breakend ends up in. Sequence texts are worked out once per
 * breakend and reused while the contig is searched.
 */
#include "algo/sv/inversion.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "algo/sv/clip_overlap.h"
#include "algo/sv/packed_seq.h"
#include "algo/sv/pair_checks.h"
#include "algo/sv/sv_records.h"

namespace {

constexpr double kWellMapped = 5.0;
// Junctions wider than this are assembled from their clip texts alone.
constexpr uint32_t kNarrowJunction = 10;
constexpr uint32_t kSingleWidth = 10;

// s[from, to) clamped to the text.
std::string cut(const std::string& s, int64_t from, int64_t to) {
  // Since to is held between from and n, a reversed range gives an empty text: on ACGT, cut(-2, 2)
  // is AC and cut(3, 1) is empty.
  const int64_t n = static_cast<int64_t>(s.size());
  from = std::clamp<int64_t>(from, 0, n);
  to = std::clamp<int64_t>(to, from, n);
  return s.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
}
std::string cut(const std::string& s, int64_t from) { return cut(s, from, static_cast<int64_t>(s.size())); }

int anchorLength(const PointMtStruct* b) { return b ? b->lenAfter : 0; }
int clipLength(const PointMtStruct* b) { return b ? b->lenBefore : 0; }
// An absent breakend yields 0, which is below kWellMapped, so a junction with one side is judged
// by the side it has.
double meanOrZero(const PointMtStruct* b) { return b ? static_cast<double>(b->mapqSum) / b->support : 0.0; }

constexpr int kLettersPerError = 16;

// x laid with its letter 0 under letter `shift` of y agrees wherever they
// overlap, up to the read errors of the texts.
bool agrees(const std::string& y, const std::string& x, int64_t shift) {
  return nearlyAgreesAtShift(y, x, static_cast<int>(shift), kLettersPerError);
}

void assignRole(InversionRoles& r, PointMtStruct* b, bool first) {
  // The side alone picks the slot, so two breakends of the same side at one junction would
  // overwrite each other; callers pass neighbours of opposite sides.
  PointMtStruct*& slot = b->side == 'L' ? (first ? r.firstL : r.secondL) : (first ? r.firstR : r.secondR);
  slot = b;
}

// Both junctions narrow, so all four breakends are present.
bool narrowJunctions(const InversionRoles& r, int32_t g1, int32_t g2, InversionJunctions& out, BreakendTexts& t) {
  const std::string& aFL = t.anchor(r.firstL);
  const std::string& aFR = t.anchor(r.firstR);
  const std::string& aSL = t.anchor(r.secondL);
  const std::string& aSR = t.anchor(r.secondR);
  // Lengths of the R anchors once the g bases past the L breakend are taken off: lenAfter 50 with
  // g1 3 leaves 47.
  const int64_t a1 = int64_t(r.firstR->lenAfter) - g1, a2 = int64_t(r.secondR->lenAfter) - g2;
  const std::string& rcFR = t.clipReversed(r.firstR);
  const std::string& rcSR = t.clipReversed(r.secondR);
  if (!agrees(aSL, t.clipReversed(r.firstL), g2)) return false;
  // The shift makes the reversed clip end where the trimmed anchor ends: with a2 47 and a clip of
  // 20 letters it is 27, so the last letter falls on index 46. A clip longer than a2 gives a
  // negative shift.
  if (!agrees(aSR, rcFR, a2 - static_cast<int64_t>(rcFR.size()))) return false;
  if (!agrees(aFL, t.clipReversed(r.secondL), g1)) return false;
  if (!agrees(aFR, rcSR, a1 - static_cast<int64_t>(rcSR.size()))) return false;
  // J1 runs from the left anchor into the inverted far end, J2 from the inverted near start into
  // the right anchor; o1 and o2 are the index of the first letter after each join.
  const std::string left = cut(aFR, 0, a1);
  out.j1 = left + reverseComplement(cut(aSR, 0, a2));
  out.o1 = static_cast<int>(left.size());
  const std::string inverted = reverseComplement(cut(aFL, g1));
  out.j2 = inverted + cut(aSL, g2);
  out.o2 = static_cast<int>(inverted.size());
  return true;
}

}  // namespace

BreakendTexts::Entry& BreakendTexts::entry(const PointMtStruct* b) {
  // The entry is found by the breakend's offset in the list, so b must point into that same list,
  // and the list must not be reallocated or reordered while the texts are in use.
  Entry& e = entries_[static_cast<size_t>(b - list_.data())];
  if (!e.filled) {
    e.anchor = refSequence(*b);
    e.clip = altSequence(*b);
    e.clipReversed = reverseComplement(e.clip);
    e.full = b->side == 'L' ? e.clip + e.anchor : e.anchor + e.clip;
    e.fullReversed = reverseComplement(e.full);
    e.filled = true;
  }
  return e;
}

bool inversionJunctions(const InversionRoles& r, int32_t g1, int32_t g2, bool singleFirst, bool singleSecond,
                        InversionJunctions& out, BreakendTexts& t) {
  // The cast makes a negative gap huge, so a missing side (-1) or an R breakend lying before its L
  // one counts as wide. Narrow therefore means 0 to 10 with both sides present, which
  // narrowJunctions relies on when it dereferences all four.
  const bool wide1 = static_cast<uint32_t>(g1) > kNarrowJunction;
  const bool wide2 = static_cast<uint32_t>(g2) > kNarrowJunction;
  if (!wide1 && !wide2) return narrowJunctions(r, g1, g2, out, t);
  if (wide1 && wide2 && !singleFirst && !singleSecond) return false;
  // firstR and secondR are side 'R', so their whole texts are anchor then
  // clip; the L ones clip then anchor.
  const std::string& h1 = t.full(r.firstR);
  const std::string& h2 = t.full(r.firstL);
  const std::string& h3 = t.full(r.secondR);
  const std::string& h4 = t.full(r.secondL);
  // Either order yields J1 = left anchor + inverted end, J2 = inverted
  // start + right anchor; the texts of a junction that may lack a side go
  // where an empty text is allowed.
  if (wide1)
    return joinInvertedClips(h3, h4, h1, h2, anchorLength(r.secondR), clipLength(r.secondL), anchorLength(r.firstR),
                             clipLength(r.firstL), out.j1, out.j2, out.o1, out.o2, 0, &t.fullReversed(r.secondR),
                             &t.fullReversed(r.secondL));
  return joinInvertedClips(h1, h2, h3, h4, anchorLength(r.firstR), clipLength(r.firstL), anchorLength(r.secondR),
                           clipLength(r.secondL), out.j1, out.j2, out.o1, out.o2, 1, &t.fullReversed(r.firstR),
                           &t.fullReversed(r.firstL));
}

// Every false return comes before state is touched, so a rejected pair stays active and can be
// tried with another partner. A true return means that its breakends are retired, even when the
// size filter keeps the record from being written.
bool pairInversion(std::vector<PointMtStruct>& list, size_t i, size_t j, const std::string& contig,
                   SvCallState& state, bool singleFirst, bool singleSecond, int32_t maxWidth,
                   BreakendTexts* texts) {
  InversionRoles r;
  if (singleFirst && singleSecond) {
    if (list[i].side != list[j].side) return false;
    assignRole(r, &list[i], true);
    assignRole(r, &list[j], false);
  } else {
    assignRole(r, &list[i], true);
    if (!singleFirst) assignRole(r, &list[i + 1], true);
    assignRole(r, &list[j], false);
    if (!singleSecond) assignRole(r, &list[j + 1], false);
  }
  // The unsigned difference is cast back to a signed one: R at 100 and L at 103 give -3. The -1
  // for a missing side passes the width test below for any maxWidth of at least 1.
  const int32_t g1 = r.firstL && r.firstR ? int32_t(r.firstR->pos - r.firstL->pos) : -1;
  const int32_t g2 = r.secondL && r.secondR ? int32_t(r.secondR->pos - r.secondL->pos) : -1;
  if (g1 < -maxWidth || g1 > maxWidth || g2 < -maxWidth || g2 > maxWidth) return false;
  InversionJunctions J;
  std::unique_ptr<BreakendTexts> own;
  if (!texts) {
    own = std::make_unique<BreakendTexts>(list);
    texts = own.get();
  }
  if (!inversionJunctions(r, g1, g2, singleFirst, singleSecond, J, *texts)) return false;
  state.reported.emplace_back(J.j1, J.o1);
  state.reported.emplace_back(J.j2, J.o2);

  const int64_t left = r.firstL ? r.firstL->pos : r.firstR->pos;
  const int64_t right = (r.secondL ? int64_t(r.secondL->endPos) : int64_t(r.secondR->endPos)) - 1;
  const double m[4] = {meanOrZero(r.firstL), meanOrZero(r.firstR), meanOrZero(r.secondL), meanOrZero(r.secondR)};
  // A junction counts as poorly mapped only when both of its sides average below 5; one side at 5
  // or more is enough to clear it.
  const bool lowFirst = m[0] < kWellMapped && m[1] < kWellMapped;
  const bool lowSecond = m[2] < kWellMapped && m[3] < kWellMapped;
  std::vector<const PointMtStruct*> present;
  for (PointMtStruct* b : {r.firstL, r.firstR, r.secondL, r.secondR})
    if (b) {
      breakend_retire(*b, state.groups);
      present.push_back(b);
    }
  const int support = groupSupportSum(state.groups, state.table, present);
  std::vector<float> covLeft = state.coverage.around(left, contig);
  std::vector<float> covRight = state.coverage.around(right, contig);
  char refBase = 'N';
  if (r.firstL) {
    const std::string& a = texts->anchor(r.firstL);
    if (!a.empty()) refBase = a[0];
  } else if (r.secondL && r.secondL->lenBefore > 0) {
    // The reversed clip of secondL reads into the first junction, so the complement of its last
    // letter stands in for the missing firstL anchor: a clip ending in G gives C. The lenBefore
    // test keeps back() off an empty clip.
    refBase = complementBase(texts->clip(r.secondL).back());
  }

  if (lowFirst || lowSecond) {
    SVCandidate e;
    e.name = contig;
    e.support = support;
    e.mapqA = m[0];
    e.mapqB = m[1];
    e.mapqC = m[2];
    e.mapqD = m[3];
    e.coverageA = covLeft;
    e.coverageB = covRight;
    e.refBase = refBase;
    // Turning the inverted halves back gives the sequence across each junction as it reads without
    // the inversion. With J1 100 letters long and o1 60, the join lies at 60 in leftProbe and at
    // 40 in rightProbe.
    const std::string leftProbe = cut(J.j1, 0, J.o1) + reverseComplement(cut(J.j2, 0, J.o2));
    const std::string rightProbe = reverseComplement(cut(J.j1, J.o1)) + cut(J.j2, J.o2);
    const int rightOffset = static_cast<int>(J.j1.size()) - J.o1;
    if (lowFirst && lowSecond) {
      e.probe1 = leftProbe;
      e.probe2 = rightProbe;
      e.posA = static_cast<int32_t>(left);
      e.posB = static_cast<int32_t>(right);
      e.offsetA = J.o1;
      e.offsetB = rightOffset;
      e.direction = 0;
      e.ratioA = CoverageSources::ratio(covLeft);
      e.ratioB = CoverageSources::ratio(covRight);
      state.ID.push_back(std::move(e));
    } else if (lowSecond) {
      // A one-sided candidate puts the poorly mapped junction in posA, probe1 and ratioA, and
      // direction tells which it was: 1 for the second, -1 for the first. The mapq and coverage
      // fields keep the first-then-second order.
      e.probe1 = rightProbe;
      e.posA = static_cast<int32_t>(right);
      e.posB = static_cast<int32_t>(left);
      e.offsetA = rightOffset;
      e.direction = 1;
      e.ratioA = CoverageSources::ratio(covRight);
      state.IS.push_back(std::move(e));
    } else {
      e.probe1 = leftProbe;
      e.posA = static_cast<int32_t>(left);
      e.posB = static_cast<int32_t>(right);
      e.offsetA = J.o1;
      e.direction = -1;
      e.ratioA = CoverageSources::ratio(covLeft);
      state.IS.push_back(std::move(e));
    }
    return true;
  }
  // Both ends count towards the size, so 100 to 199 is 100 bases. The absolute value, like the min
  // and max below, allows for left lying after right.
  if (state.inSize(std::llabs(right - left + 1)))
    writeImpreciseRecord(state.out, "INV", contig, static_cast<int>(std::min(left, right)),
                         static_cast<int>(std::max(left, right)), state.counter, refBase);
  return true;
}

// Pairs with two opposite-side neighbours at both junctions are taken first over the whole contig,
// then a single breakend before a full junction, then one after it. Running the single passes
// earlier would let them retire breakends that could have formed a fuller pair.
void pairInversions(SvCallState& state, uint32_t gaptolinit) {
  for (auto& [contig, list] : state.table) {
    const size_t n = list.size();
    BreakendTexts texts(list);
    auto opposite = [&](size_t k, uint32_t d) { return adjacentOppositeClips(list, k, state.groups, d); };
    if (n > 3)
      for (size_t i = 0; i + 4 <= n; ++i) {
        if (!opposite(i, gaptolinit)) continue;
        // Starts past i + 1, which belongs to the first junction. The nearest partner that
        // succeeds ends the search, since breakend i is then retired.
        for (size_t j = i + 2; j + 2 <= n; ++j)
          if (opposite(j, gaptolinit) &&
              pairInversion(list, i, j, contig, state, false, false, static_cast<int32_t>(gaptolinit), &texts))
            break;
      }
    if (n <= 2) continue;
    for (size_t i = 0; i + 3 <= n; ++i) {
      if (!breakend_active(list[i], state.groups)) continue;
      // The first junction uses only breakend i here, so the full one may begin right at i + 1.
      for (size_t j = i + 1; j + 2 <= n; ++j)
        if (opposite(j, kSingleWidth) && pairInversion(list, i, j, contig, state, true, false, kSingleWidth, &texts))
          break;
    }
    for (size_t i = 0; i + 3 <= n; ++i) {
      if (!opposite(i, kSingleWidth)) continue;
      // A retired breakend is never reported again, single or not.
      for (size_t j = i + 2; j < n; ++j)
        if (breakend_active(list[j], state.groups) &&
            pairInversion(list, i, j, contig, state, false, true, kSingleWidth, &texts))
          break;
    }
  }
}
