/*
 * Phases reads by alternating two steps: each read goes to the haplotype with the smaller
 * quality-weighted mismatch cost, then each haplotype's allele at an event is called from the
 * summed weights of its reads. Growing a range repeats the pair, since newly accepted heterozygous
 * events bring more reads into play, while updating runs it once over the region and then assigns
 * the reads again with a looser margin. The per-read vectors and per-event sums are shared state.
 * The sums must be rebuilt after reads are assigned and before events are called, or the calls
 * rest on the previous assignment.
 */
#include "algo/phasing/evt_phase_block.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/invariant.h"

namespace PHASER {

namespace {

// Reads must beat the other haplotype by this much to be assigned.
constexpr double kRangeMargin = 1000;
constexpr double kFinalMargin = 100;
// A read over a trusted range is poor above this smaller cost.
constexpr double kRangeMaxCost = 10000;

// Alleles count from 1 in `alts` because 0 is the reference. A missing allele (-1) fails the
// check, so callers must fill it in first, as hapLetters does.
char alleleLetter(const SNPEvent& ev, int a) {
  if (a == 0) return ev.ref;
  QM_REQUIRE(a > 0 && static_cast<size_t>(a) <= ev.alts.size());
  return ev.alts[static_cast<size_t>(a - 1)];
}

}  // namespace

// The weight is the cost difference and later serves as the read's vote. Under the range rule,
// costs 500 and 2500 give weight 2000 and phase 1, and 3 * 500 stays below 2000, so the read is
// kept. Costs 1000 and 3000 have the same margin, but 3000 exceeds 2000 and the read is poor.
ReadAssignment assignRead(AssignRule rule, double c0, double c1, int32_t len, size_t spanned) {
  ReadAssignment out;
  out.weight = std::fabs(c0 - c1);
  const double m = std::min(c0, c1);
  const double margin = rule == AssignRule::Range ? kRangeMargin : kFinalMargin;
  out.phase = out.weight < margin ? 0 : (c0 < c1 ? 1 : 2);
  if (rule == AssignRule::Range) {
    // The second test means the larger cost must be at least four times the smaller. Two zero
    // costs are not poor, merely unassigned for lack of margin.
    out.poor = m > kRangeMaxCost || 3 * m > out.weight;
  } else {
    // Poor only when the read is poor both for its length and for the
    // events it spans: about 30 % of its spanned events against it at top
    // quality.
    out.poor = static_cast<int64_t>(m) >= 2 * static_cast<int64_t>(len) &&
               m >= static_cast<double>(spanned) * qualWeight[40] * 0.3;
  }
  // Poor overrides a sufficient margin. The weight stays set, but sumEvents skips phase 0, so it
  // casts no vote.
  if (out.poor) out.phase = 0;
  return out;
}

bool hapLetters(const SNPEvent& event, int a0, int a1, char& l0, char& l1) {
  if (a0 < 0 && a1 < 0) {
    l0 = l1 = event.ref;
    return false;
  }
  // At most one allele is missing here. Both haplotypes then show the same letter, so the event
  // can raise both costs equally and make a read poor, but cannot sway it to either side.
  if (a0 < 0) a0 = a1;
  if (a1 < 0) a1 = a0;
  l0 = alleleLetter(event, a0);
  l1 = alleleLetter(event, a1);
  return true;
}

uint8_t callHapAlleles(const SNPEvent& event, const std::vector<std::vector<double>>& baseWt,
                       const std::vector<double>& hapWt, int& a0, int& a1) {
  // Maps a base code to its allele number at this event; codes of bases that are neither REF nor a
  // listed ALT stay -1.
  int alleleOf[5] = {-1, -1, -1, -1, -1};
  alleleOf[baseCode[static_cast<uint8_t>(event.ref)]] = 0;
  for (size_t k = 1; k <= event.alts.size(); ++k)
    alleleOf[baseCode[static_cast<uint8_t>(event.alts[k - 1])]] = static_cast<int>(k);
  double best[2];
  int called[2];
  for (int h = 0; h < 2; ++h) {
    size_t slot = 0;
    // The comparison is strict, so a tie goes to the lower base code, and a haplotype with no
    // weight ends on slot 0 with a best of 0. If the other haplotype has weight, the bias test
    // below then tags the event.
    for (size_t j = 1; j < 5; ++j)
      if (baseWt[h][j] > baseWt[h][slot]) slot = j;
    best[h] = baseWt[h][slot];
    called[h] = alleleOf[slot];
  }
  a0 = called[0];
  a1 = called[1];
  // The call never leaves an allele missing. A winning base that is no known allele takes the
  // other haplotype's allele, or REF when both are unknown, so it yields a homozygous call and
  // cannot extend a range.
  if (a0 < 0 && a1 < 0) {
    a0 = a1 = 0;
  } else if (a0 < 0) {
    a0 = a1;
  } else if (a1 < 0) {
    a1 = a0;
  }
  uint8_t tags = 0;
  // With a total of 1000 and a best of 880, the other 120 exceeds the allowed 100 and the call is
  // poor. Best weights of 900 and 200 give a limit of 220, so the second haplotype is too light
  // and the call is biased.
  if (hapWt[0] - best[0] > 0.1 * hapWt[0] || hapWt[1] - best[1] > 0.1 * hapWt[1]) tags |= kPhaseTagPoor;
  const double both = best[0] + best[1];
  if (best[0] < 0.2 * both || best[1] < 0.2 * both) tags |= kPhaseTagBias;
  if (debugLevel > 3)
    std::fprintf(stderr, "evidence %f/%f err %f/%f tot_wt  %s %s ", best[0], best[1], hapWt[0] - best[0],
                 hapWt[1] - best[1], (tags & kPhaseTagPoor) ? "P" : "", (tags & kPhaseTagBias) ? "B" : "");
  return tags;
}

}  // namespace PHASER

using PHASER::ReadEvtThread;
using PHASER::SNPEvent;

// [a, b) must lie within the thread's own span, because `basequals` is indexed from iEvt_s. A base
// matching neither haplotype adds to both costs: it leaves the margin unchanged but pushes the
// read towards poor.
void EvtPhaseBlock::mismatchCosts(const std::deque<SNPEvent>& events, const ReadEvtThread& t, size_t a, size_t b,
                                  bool usableOnly, bool trace, double& c0, double& c1) const {
  c0 = c1 = 0;
  for (size_t k = a; k < b; ++k) {
    if (usableOnly && !usable(k)) continue;
    char l0, l1;
    if (!PHASER::hapLetters(events[k], haps[0][k], haps[1][k], l0, l1)) continue;
    const auto [base, qual] = t.basequals[k - t.iEvt_s];
    if (qual < PHASER::kMinPhasingQual) continue;
    const double w = PHASER::qualWeight[qual];
    const bool off0 = base != static_cast<uint8_t>(l0);
    const bool off1 = base != static_cast<uint8_t>(l1);
    if (off0) c0 += w;
    if (off1) c1 += w;
    if (trace && off0 && off1) std::fprintf(stderr, "%d/%d ", static_cast<int>(k), events[k].pos);
  }
}

void EvtPhaseBlock::sumEvents(size_t numEvents, const std::vector<ReadEvtThread>& threads) {
  // An extension rebuilds the sums at each step with the same event count, so the nested vectors
  // are zeroed in place instead of being allocated again.
  if (evt_depth.size() != numEvents) {
    evt_depth.assign(numEvents, std::vector<int>(2, 0));
    evt_wt.assign(numEvents, std::vector<double>(2, 0));
    evt_base_wt.assign(numEvents, std::vector<std::vector<double>>(2, std::vector<double>(5, 0)));
  } else {
    for (size_t k = 0; k < numEvents; ++k) {
      std::fill(evt_depth[k].begin(), evt_depth[k].end(), 0);
      std::fill(evt_wt[k].begin(), evt_wt[k].end(), 0.0);
      for (std::vector<double>& row : evt_base_wt[k]) std::fill(row.begin(), row.end(), 0.0);
    }
  }
  for (size_t r = 0; r < threads.size(); ++r) {
    const int h = phase_ret[r];
    if (h == 0) continue;
    const ReadEvtThread& t = threads[r];
    const double w = read_wt[r];
    // The read votes over its whole span, not just the events it was judged on. This is what gives
    // events outside the trusted range their evidence: a read assigned with weight 2000 adds 2000
    // to its haplotype at every event it spans.
    for (size_t k = t.iEvt_s; k < t.iEvt_e; ++k) {
      evt_base_wt[k][h - 1][PHASER::baseCode[t.basequals[k - t.iEvt_s].first]] += w;
      evt_wt[k][h - 1] += w;
      evt_depth[k][h - 1] += 1;
    }
  }
}

void EvtPhaseBlock::resetReads(size_t numReads) {
  phase_ret.assign(numReads, 0);
  read_flags.assign(numReads, 0);
  read_wt.assign(numReads, 0.0);
}

// The poor bit is only ever set here, so a fresh judgement of all reads must start with
// resetReads.
void EvtPhaseBlock::store(size_t r, const PHASER::ReadAssignment& a) {
  phase_ret[r] = a.phase;
  read_wt[r] = a.weight;
  if (a.poor) read_flags[r] |= kEvtReadPoor;
}

// Callers must pass only reads that share an event with [hc_s, hc_e); an empty overlap fails the
// check.
void EvtPhaseBlock::assignOverRange(const std::deque<SNPEvent>& events, const ReadEvtThread& t, size_t r) {
  const size_t r_hc_evts = std::max(static_cast<size_t>(hc_s), t.iEvt_s);
  const size_t r_hc_evte = std::min(static_cast<size_t>(hc_e), t.iEvt_e);
  QM_REQUIRE(r_hc_evts < r_hc_evte);
  double c0, c1;
  mismatchCosts(events, t, r_hc_evts, r_hc_evte, false, PHASER::debugLevel > 7, c0, c1);
  const PHASER::ReadAssignment a =
      PHASER::assignRead(PHASER::AssignRule::Range, c0, c1, t.len, t.iEvt_e - t.iEvt_s);
  store(r, a);
  if (PHASER::debugLevel > 3) {
    std::fprintf(stderr, " R%d %s mismatch %f %f", static_cast<int>(r), t.name ? t.name : "", c0, c1);
    std::fprintf(stderr, " phase_ret %d %s \n", a.phase, a.poor ? "POOR_READ_POST" : "");
  }
}

// Leaves `haps` untouched, so the debug line can compare the new call with the earlier one and the
// caller decides whether to store it.
uint8_t EvtPhaseBlock::callEvent(const std::deque<SNPEvent>& events, size_t k, int& a0, int& a1) const {
  const bool trace = PHASER::debugLevel > 3;
  if (trace)
    std::fprintf(stderr, "E%d %d exp %d/%d depth %d ", static_cast<int>(k), events[k].pos, haps[0][k], haps[1][k],
                 evt_depth[k][0] + evt_depth[k][1]);
  const uint8_t tags = PHASER::callHapAlleles(events[k], evt_base_wt[k], evt_wt[k], a0, a1);
  if (trace) {
    const bool mismatch = (haps[0][k] != -1 && haps[0][k] != a0) || (haps[1][k] != -1 && haps[1][k] != a1);
    std::fprintf(stderr, "called %d/%d %s %s %s\n", a0, a1, (tags & kPhaseTagPoor) ? "POOR" : "",
                 (tags & kPhaseTagBias) ? "BIAS" : "", mismatch ? "MISMATCH" : "");
  }
  return tags;
}

bool EvtPhaseBlock::callForExtension(const std::deque<SNPEvent>& events, size_t k, bool& het) {
  het = false;
  int a0, a1;
  const uint8_t tags = callEvent(events, k, a0, a1);
  // A poor call says nothing about the haplotypes here, but reads further
  // out may still; a biased one means the reads no longer split cleanly.
  if (tags & kPhaseTagPoor) return true;
  // A call that is both poor and biased has already returned true, so only a biased call that is
  // not poor stops the extension.
  if (tags & kPhaseTagBias) return false;
  // Homozygous calls are stored too, even if the range never reaches them. Codes outside [hc_s,
  // hc_e) are therefore provisional until a later step, update or clearOutsideHighConf replaces
  // them.
  haps[0][k] = a0;
  haps[1][k] = a1;
  het = a0 != a1;
  return true;
}

namespace {

// Once a step has grown the range, events this far beyond where the step
// began need the depth of a solid call.
constexpr int32_t kHeadReach = 4000;
constexpr int32_t kTailReach = 4001;
constexpr int kFarMinDepth = 10;

}  // namespace

// The edge moves only onto heterozygous events. Homozygous and poor events are walked over and
// join the range only if a heterozygous one lies beyond them.
bool EvtPhaseBlock::extendHead(const std::deque<SNPEvent>& events, int32_t F) {
  bool grew = false;
  for (int k = hc_s - 1; k >= ext_s; --k) {
    const int depth = evt_depth[k][0] + evt_depth[k][1];
    // With F at 10000 and the range already grown in this step, an event at 5999 needs depth 10,
    // while one at 6000 still passes with 2.
    const bool far = grew && events[k].pos + kHeadReach < F;
    if (far ? depth < kFarMinDepth : depth <= 1) break;
    bool het;
    if (!callForExtension(events, static_cast<size_t>(k), het)) break;
    if (het) {
      hc_s = k;
      grew = true;
      if (PHASER::debugLevel > 3) std::fprintf(stderr, "ext_head to %d\n", hc_s);
    }
  }
  return grew;
}

bool EvtPhaseBlock::extendTail(const std::deque<SNPEvent>& events, int32_t L) {
  bool grew = false;
  for (int k = hc_e; k < ext_e; ++k) {
    const int depth = evt_depth[k][0] + evt_depth[k][1];
    // With L at 10000, the stricter depth applies from position 14002 on, and again only after
    // this step has moved the tail.
    const bool far = grew && events[k].pos > L + kTailReach;
    if (far ? depth < kFarMinDepth : depth <= 1) break;
    bool het;
    if (!callForExtension(events, static_cast<size_t>(k), het)) break;
    if (het) {
      // hc_e is exclusive, so it goes one past the accepted event.
      hc_e = k + 1;
      grew = true;
      if (PHASER::debugLevel > 3) std::fprintf(stderr, "ext_tail to %d\n", hc_e);
    }
  }
  return grew;
}

void EvtPhaseBlock::extend(const std::deque<SNPEvent>& events, const std::vector<ReadEvtThread>& threads,
                           const std::vector<std::vector<int>>& seedHaps) {
  const int n = static_cast<int>(events.size());
  QM_REQUIRE(0 <= ext_s && ext_s <= s && s < e && e <= ext_e && ext_e <= n);
  QM_REQUIRE(seedHaps.size() == 2 && seedHaps[0].size() >= static_cast<size_t>(e) &&
             seedHaps[1].size() >= static_cast<size_t>(e));
  haps.assign(2, std::vector<int>(static_cast<size_t>(n), -1));
  for (int h = 0; h < 2; ++h) std::copy(seedHaps[h].begin() + s, seedHaps[h].begin() + e, haps[h].begin() + s);
  evt_tags.assign(static_cast<size_t>(n), 0);
  hc_s = s;
  hc_e = e;
  resetReads(threads.size());
  const bool trace = PHASER::debugLevel > 3;
  if (trace) {
    std::fprintf(stderr, "HighConfEvtRange %d/%d-%d/%d ext_range ", s, events[s].pos, e, events[e - 1].pos + 1);
    std::fprintf(stderr, "%d/%d-%d/%d\n", ext_s, events[ext_s].pos, ext_e, events[ext_e - 1].pos + 1);
  }
  // Each further round needs a range that grew, and growth is bounded by ext_s and ext_e, so the
  // loop ends.
  for (int step = 0;; ++step) {
    const int32_t F = events[hc_s].pos;
    const int32_t L = events[hc_e - 1].pos;
    if (trace) std::fprintf(stderr, "Step %d highconf evt (%d-%d) range (%d-%d)\n", step, hc_s, hc_e, F, L + 1);
    const size_t lo = static_cast<size_t>(hc_s), hi = static_cast<size_t>(hc_e);
    for (size_t r = 0; r < threads.size(); ++r) {
      const ReadEvtThread& t = threads[r];
      // Skips reads with no event in the range, including those whose span is empty, as
      // assignOverRange requires.
      if (t.iEvt_s >= hi || std::max(lo, t.iEvt_s) >= t.iEvt_e) continue;
      if (read_flags[r] & (kEvtReadPoor | kEvtReadSettled)) continue;
      // Extension calls only events outside the range, so the alleles inside do not change and a
      // read wholly inside would get the same result again. For range [10, 20), a read over [12,
      // 18) is settled, while one over [8, 13) is judged on events 10 to 12 and again in the next
      // step.
      if (t.iEvt_s >= lo && t.iEvt_e <= hi) read_flags[r] |= kEvtReadSettled;
      assignOverRange(events, t, r);
    }
    sumEvents(events.size(), threads);
    // Both directions use the same sums and both are tried in each step, whether or not the head
    // moved.
    const bool head = extendHead(events, F);
    const bool tail = extendTail(events, L);
    if (!head && !tail) break;
  }
  if (trace) {
    std::fprintf(stderr, "Final highConf_evt (%d-%d) range (%d-%d)\n", hc_s, hc_e, events[hc_s].pos,
                 events[hc_e - 1].pos + 1);
    for (size_t r = 0; r < threads.size(); ++r)
      if (phase_ret[r] != 0)
        std::fprintf(stderr, "R%d phase_ret %d wt %f %s\n", static_cast<int>(r), phase_ret[r], read_wt[r],
                     (read_flags[r] & kEvtReadSettled) ? "" : "*");
  }
}

void EvtPhaseBlock::update(const std::deque<SNPEvent>& events, const std::vector<ReadEvtThread>& threads) {
  const size_t n = events.size();
  QM_REQUIRE(haps.size() == 2 && haps[0].size() == n && haps[1].size() == n);
  resetReads(threads.size());
  evt_tags.assign(n, 0);
  const bool trace = PHASER::debugLevel > 3;
  // An empty range at the start assigns no read, and every event then falls to the low-depth case
  // below.
  const size_t lo = static_cast<size_t>(std::max(hc_s, 0)), hi = static_cast<size_t>(std::max(hc_e, 0));
  for (size_t r = 0; r < threads.size(); ++r) {
    const ReadEvtThread& t = threads[r];
    if (t.iEvt_s < hi && std::max(lo, t.iEvt_s) < t.iEvt_e) assignOverRange(events, t, r);
  }
  sumEvents(n, threads);
  for (size_t k = 0; k < n; ++k) {
    // Without two assigned reads the old alleles are dropped, so the event neither costs a read
    // anything nor counts as usable.
    if (evt_depth[k][0] + evt_depth[k][1] < 2) {
      evt_tags[k] = kPhaseTagPoor | kPhaseTagLowDepth;
      haps[0][k] = haps[1][k] = -1;
      continue;
    }
    int a0, a1;
    // Unlike during extension, poor and biased calls are stored as well; their tags keep them out
    // of the final vote.
    evt_tags[k] |= callEvent(events, k, a0, a1);
    haps[0][k] = a0;
    haps[1][k] = a1;
  }
  // Every read now votes over its whole span, but only where the calls can
  // be trusted.
  resetReads(threads.size());
  // Reads that missed the trusted range get their first chance here. The event sums are not
  // rebuilt afterwards, so they still describe the assignment over the range.
  for (size_t r = 0; r < threads.size(); ++r) {
    const ReadEvtThread& t = threads[r];
    if (t.iEvt_s >= t.iEvt_e) continue;
    double c0, c1;
    mismatchCosts(events, t, t.iEvt_s, t.iEvt_e, true, PHASER::debugLevel > 7, c0, c1);
    const PHASER::ReadAssignment a =
        PHASER::assignRead(PHASER::AssignRule::Final, c0, c1, t.len, t.iEvt_e - t.iEvt_s);
    store(r, a);
    if (trace) {
      std::fprintf(stderr, " R%d %s mismatch %f %f", static_cast<int>(r), t.name ? t.name : "", c0, c1);
      std::fprintf(stderr, "final phase_ret %d %s \n", a.phase, a.poor ? "POOR_READ_POST" : "");
    }
  }
  // Only the ends are trimmed; homozygous or unusable events between two phasable ones stay
  // inside. If none in the range qualifies, the two limits cross, so emptiness must be tested as
  // hc_s >= hc_e rather than by equality.
  auto phasable = [&](int k) { return usable(static_cast<size_t>(k)) && haps[0][k] != haps[1][k]; };
  while (hc_s < static_cast<int>(n) && !phasable(hc_s)) ++hc_s;
  while (hc_e > 0 && !phasable(hc_e - 1)) --hc_e;
}

// Only the alleles are cleared, the tags stay. An empty range clears every event.
void EvtPhaseBlock::clearOutsideHighConf() {
  for (std::vector<int>& row : haps)
    for (size_t k = 0; k < row.size(); ++k)
      if (static_cast<int>(k) < hc_s || static_cast<int>(k) >= hc_e) row[k] = -1;
}

void EvtPhaseBlock::printEvtPhaseBlock(FILE* out) const {
  std::fprintf(out, "PhaseBlock %d-%d ext %d-%d hc %d-%d\n", s, e, ext_s, ext_e, hc_s, hc_e);
  std::fputs("Evts: ", out);
  // The size checks let a block be printed before it has been extended or updated, when `haps` and
  // `evt_tags` may still be empty.
  for (int k = std::max(hc_s, 0); k < hc_e && haps.size() == 2 && static_cast<size_t>(k) < haps[0].size(); ++k) {
    const uint8_t tag = static_cast<size_t>(k) < evt_tags.size() ? evt_tags[static_cast<size_t>(k)] : 0;
    std::fprintf(out, "%d:%d/%d%s%s ", k, haps[0][static_cast<size_t>(k)], haps[1][static_cast<size_t>(k)],
                 (tag & kPhaseTagPoor) ? "P" : "", (tag & kPhaseTagBias) ? "B" : "");
  }
  std::fputs("\nReads: ", out);
  for (size_t r = 0; r < phase_ret.size(); ++r)
    if (phase_ret[r] != 0) std::fprintf(out, "%d:%d ", static_cast<int>(r), phase_ret[r]);
  std::fputc('\n', out);
}
