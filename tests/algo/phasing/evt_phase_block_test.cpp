// The working phase block on hand-built read event threads: the two read
// assignment rules and the costs they start from, the allele calls of the
// haplotypes, the growth of a trusted range, the final update, their debug
// lines, and a region of two planted haplotypes.
#include "algo/phasing/evt_phase_block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include "support/phaser_region_gen.h"

namespace {

using PHASER::AssignRule;
using PHASER::ReadEvtThread;
using PHASER::SNPEvent;

// Each letter of `alts` becomes one alternate, so "GG" gives two alternates with the same base.
// Allele numbers follow from that: 0 is `ref`, 1 the first alternate, 2 the second, and -1 in a
// haplotype row stands for no allele.
SNPEvent event(int pos, char ref = 'A', const std::string& alts = "G") {
  SNPEvent e;
  e.chr = "c1";
  e.pos = pos;
  e.ref = ref;
  e.alts.assign(alts.begin(), alts.end());
  e.flags = 2;
  return e;
}

// A region of A>G events, one every 100 bases from 1000 unless placed, and
// reads given by the letters they show from an event index on.
struct Region {
  std::deque<SNPEvent> events;
  // Threads keep bare pointers into these strings. A deque leaves its elements in place when it
  // grows at the end; in a vector a reallocation would leave the earlier names dangling.
  std::deque<std::string> names;
  std::vector<ReadEvtThread> threads;

  explicit Region(size_t n) {
    for (size_t k = 0; k < n; ++k) events.push_back(event(1000 + 100 * static_cast<int>(k)));
  }
  explicit Region(const std::vector<int>& positions) {
    for (int p : positions) events.push_back(event(p));
  }

  // `count` reads showing `letters` (quality 30) from event `first` on.
  void add(size_t first, const std::string& letters, int count = 1, int32_t len = 1000) {
    for (int c = 0; c < count; ++c) {
      ReadEvtThread t;
      names.push_back("r" + std::to_string(threads.size()));
      t.name = names.back().c_str();
      t.len = len;
      // The event span is half-open and `basequals` runs parallel to it: letter k belongs to event
      // first + k. "AAA" from event 1 covers events 1, 2 and 3, giving iEvt_s 1 and iEvt_e 4.
      t.iEvt_s = first;
      t.iEvt_e = first + letters.size();
      for (char b : letters) t.basequals.emplace_back(static_cast<uint8_t>(b), 30);
      threads.push_back(t);
    }
  }
};

// `count` reads showing `letters` from event `first` on.
struct ReadGroup {
  size_t first;
  std::string letters;
  int count;
};

// Haplotype rows over n events: REF on haplotype 0, ALT on haplotype 1.
std::vector<std::vector<int>> refAlt(size_t n) { return {std::vector<int>(n, 0), std::vector<int>(n, 1)}; }

// A block ready for extend(): the trusted seed [s, e) inside the limits [ext_s, ext_e), both
// half-open event indexes. The rest starts zeroed or empty, and extend() sets the working range
// hc_s, hc_e itself.
EvtPhaseBlock seeded(int s, int e, int ext_s, int ext_e) {
  EvtPhaseBlock b{};
  b.s = s;
  b.e = e;
  b.ext_s = ext_s;
  b.ext_e = ext_e;
  return b;
}

// Raises the library's global debug level for one scope. The destructor sets 0 rather than the
// earlier value, so scopes must not be nested, and it keeps a test from leaving its level to the
// next.
class DebugLevel {
 public:
  explicit DebugLevel(int level) { PHASER::debugLevel = level; }
  ~DebugLevel() { PHASER::debugLevel = 0; }
};

// Phase 1 stands for haplotype 0, phase 2 for haplotype 1 and phase 0 for no decision. The cases
// sit on both sides of each limit, because the rules differ in whether the limit itself counts: a
// cost of 10000 still passes under Range, but is poor under Final for the long read.
TEST(EvtPhaseBlockRules, AssignmentFromTheTwoCosts) {
  struct Case {
    const char* name;
    AssignRule rule;
    double c0, c1;
    int32_t len;
    size_t spanned;
    int phase;
    bool poor;
  } cases[] = {
      {"A: a margin of 999 decides nothing", AssignRule::Range, 0, 999, 150, 1, 0, false},
      {"A: a margin of 1000 picks haplotype 0", AssignRule::Range, 0, 1000, 150, 1, 1, false},
      {"A: the cheaper second haplotype", AssignRule::Range, 1000, 0, 150, 1, 2, false},
      {"A: 3 x 3000 above a margin of 6001", AssignRule::Range, 3000, 9001, 150, 3, 0, true},
      {"A: 3 x 3000 within a margin of 9000", AssignRule::Range, 3000, 12000, 150, 3, 1, false},
      {"A: above 10000 whatever the margin", AssignRule::Range, 10001, 40000, 150, 4, 0, true},
      {"A: 10000 itself is not too much", AssignRule::Range, 10000, 40000, 150, 4, 1, false},
      {"B: a margin of 100 picks haplotype 0", AssignRule::Final, 0, 100, 150, 1, 1, false},
      {"B: a margin of 99 decides nothing", AssignRule::Final, 0, 99, 150, 1, 0, false},
      {"B: len 150 over 2 events, 6000", AssignRule::Final, 6000, 20000, 150, 2, 0, true},
      {"B: len 150 over 2 events, 5999", AssignRule::Final, 5999, 20000, 150, 2, 1, false},
      {"B: len 5000 over 1 event, 10000", AssignRule::Final, 10000, 30000, 5000, 1, 0, true},
      {"B: len 5000 over 1 event, 9999", AssignRule::Final, 9999, 30000, 5000, 1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PHASER::ReadAssignment a = PHASER::assignRead(c.rule, c.c0, c.c1, c.len, c.spanned);
    EXPECT_EQ(a.phase, c.phase);
    EXPECT_EQ(a.poor, c.poor);
    // The weight is the plain cost margin even when no haplotype is picked: costs 0 and 999 give
    // phase 0 with weight 999. Callers must look at the phase, not at the weight, to see whether a
    // read was assigned.
    EXPECT_DOUBLE_EQ(a.weight, std::abs(c.c0 - c.c1));
  }
}

// A base costs 10^(q/10) against each haplotype whose letter it does not match: quality 20 gives
// 100, and from quality 40 on the cost stays at 10000. Qualities below 10 and the value 255 are
// left out. When just one haplotype lacks an allele, it is still compared, by the letter the case
// names.
TEST(EvtPhaseBlockRules, CostsByQualityAndByTheHaplotypesLetters) {
  // One event; the read shows C, which neither A nor G explains.
  struct Case {
    const char* name;
    int qual;
    int a0, a1;
    char base;
    double c0, c1;
  } cases[] = {
      {"quality 9 costs nothing", 9, 0, 1, 'C', 0, 0},
      {"quality 10 costs 10", 10, 0, 1, 'C', 10, 10},
      {"quality 20 costs 100", 20, 0, 1, 'C', 100, 100},
      {"quality 40 costs 10000", 40, 0, 1, 'C', 10000, 10000},
      {"quality 254 costs 10000", 254, 0, 1, 'C', 10000, 10000},
      {"quality 255 costs nothing", 255, 0, 1, 'C', 0, 0},
      {"a base of one haplotype costs the other", 30, 0, 1, 'G', 1000, 0},
      {"both haplotypes without an allele: skipped", 30, -1, -1, 'C', 0, 0},
      {"haplotype 0 without an allele shows ALT", 30, -1, 1, 'A', 1000, 1000},
      {"haplotype 1 without an allele shows REF", 30, 0, -1, 'G', 1000, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Region r(1);
    r.add(0, std::string(1, c.base));
    // add() gives each base quality 30, so the case's own quality is put in afterwards.
    r.threads[0].basequals[0].second = static_cast<uint8_t>(c.qual);
    EvtPhaseBlock b{};
    b.haps = {{c.a0}, {c.a1}};
    b.evt_tags = {0};
    // Starts at -1, which no case expects, so a cost of zero has to be written by the call and
    // cannot be a leftover.
    double c0 = -1, c1 = -1;
    b.mismatchCosts(r.events, r.threads[0], 0, 1, false, false, c0, c1);
    EXPECT_DOUBLE_EQ(c0, c.c0);
    EXPECT_DOUBLE_EQ(c1, c.c1);
  }
}

// Each haplotype takes the base of its largest weight and turns it into an allele number. The tags
// come from the weights as well: poor when more than a tenth of a haplotype's weight lies on other
// bases (11 of 100, not 10), biased when the lighter haplotype holds less than a fifth of both (19
// of 100, not 20).
TEST(EvtPhaseBlockRules, HaplotypeAlleleCalls) {
  // Weights by base code: A C G T other.
  using Row = std::vector<double>;
  struct Case {
    const char* name;
    char ref;
    std::string alts;
    Row w0, w1;
    int a0, a1;
    uint8_t tags;
  } cases[] = {
      {"clean heterozygous", 'A', "G", {100, 0, 0, 0, 0}, {0, 0, 100, 0, 0}, 0, 1, 0},
      {"equal weights pick the lower code", 'G', "A", {50, 0, 50, 0, 0}, {0, 0, 100, 0, 0}, 1, 0, kPhaseTagPoor},
      {"a base of no allele copies the other haplotype", 'A', "G", {0, 100, 0, 0, 0}, {0, 0, 100, 0, 0}, 1, 1, 0},
      {"no allele on either side gives REF/REF", 'A', "G", {0, 100, 0, 0, 0}, {0, 0, 0, 100, 0}, 0, 0, 0},
      {"a read N weighs in the fifth slot", 'A', "G", {0, 0, 0, 0, 100}, {100, 0, 0, 0, 0}, 0, 0, 0},
      {"a later alternate of one letter wins", 'A', "GG", {100, 0, 0, 0, 0}, {0, 0, 100, 0, 0}, 0, 2, 0},
      {"a tenth elsewhere is not poor", 'A', "G", {90, 10, 0, 0, 0}, {0, 0, 100, 0, 0}, 0, 1, 0},
      {"more than a tenth elsewhere is poor", 'A', "G", {89, 11, 0, 0, 0}, {0, 0, 100, 0, 0}, 0, 1, kPhaseTagPoor},
      {"the second haplotype poor", 'A', "G", {100, 0, 0, 0, 0}, {0, 0, 88, 0, 12}, 0, 1, kPhaseTagPoor},
      {"a fifth of the two is not biased", 'A', "G", {20, 0, 0, 0, 0}, {0, 0, 80, 0, 0}, 0, 1, 0},
      {"below a fifth is biased", 'A', "G", {19, 0, 0, 0, 0}, {0, 0, 81, 0, 0}, 0, 1, kPhaseTagBias},
      // An empty haplotype finds its largest weight in the first slot.
      {"a haplotype without reads is biased", 'A', "G", {0, 0, 0, 0, 0}, {0, 0, 80, 0, 0}, 0, 1, kPhaseTagBias},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SNPEvent ev = event(100, c.ref, c.alts);
    // The totals include the fifth slot. With 88 on G and 12 on other the share elsewhere is 12 of
    // 100, hence poor; without that slot it would be 0.
    const std::vector<double> tot = {c.w0[0] + c.w0[1] + c.w0[2] + c.w0[3] + c.w0[4],
                                     c.w1[0] + c.w1[1] + c.w1[2] + c.w1[3] + c.w1[4]};
    // No case expects -7, so an output the call leaves unwritten fails the comparison.
    int a0 = -7, a1 = -7;
    EXPECT_EQ(PHASER::callHapAlleles(ev, {c.w0, c.w1}, tot, a0, a1), c.tags);
    EXPECT_EQ(a0, c.a0);
    EXPECT_EQ(a1, c.a1);
  }
}

// An event needs two assigned reads before the range may grow over it. At the head the second read
// over event 1 makes the difference; at the tail event 4 is taken in, and event 5, which no read
// covers, stops the growth in both runs.
TEST(EvtPhaseBlockExtend, AnEventOfOneAssignedReadStopsTheGrowth) {
  for (bool secondRead : {false, true}) {
    SCOPED_TRACE(secondRead ? "two reads over event 1" : "one read over event 1");
    Region r(6);
    r.add(1, "AAA");  // the only read over event 1
    if (secondRead) r.add(1, "GGG");
    r.add(2, "AAA", 2);
    r.add(2, "GGG", 2);
    r.add(2, "GG", 2);
    EvtPhaseBlock b = seeded(2, 4, 0, 6);
    b.extend(r.events, r.threads, refAlt(6));
    EXPECT_EQ(b.hc_s, secondRead ? 1 : 2);
    EXPECT_EQ(b.hc_e, 5);  // event 4 has four reads; event 5 none
    // refAlt() offers alleles for all six events, yet event 1 stays at -1 when it has one read.
    // Growth trusts the given alleles inside the seed and calls the others from the reads.
    EXPECT_EQ(b.haps[0][1], secondRead ? 0 : -1);
    EXPECT_EQ(b.haps[1][1], secondRead ? 1 : -1);
    EXPECT_EQ(b.haps[0][5], -1);
    // The depth is kept even for the event that was turned down, so a recorded depth does not mean
    // that the event was called.
    EXPECT_EQ(b.evt_depth[1][0] + b.evt_depth[1][1], secondRead ? 2 : 1);
    EXPECT_EQ(b.evt_tags, std::vector<uint8_t>(6, 0));  // extension never tags
  }
}

// What event 3 does to the growth. Poor: one of the three haplotype-0 reads shows G, the event
// keeps -1/-1 and growth goes on. Biased: one read against five is below a fifth, and growth in
// that direction ends. Homozygous: 0/0 is stored, but the range moves only once a heterozygous
// event beyond it is reached.
TEST(EvtPhaseBlockExtend, PoorBiasedAndHomozygousEventsOnTheWayOut) {
  // Seed [4, 6) of six events; the head runs through event 3 towards 0.
  struct Case {
    const char* name;
    std::vector<ReadGroup> reads;
    int hc_s;
    int hap0At3, hap1At3;
    int hap0At1;
  } cases[] = {
      {"a poor event is passed over unchanged",
       {{0, "AAAAAA", 2}, {0, "AAAGAA", 1}, {0, "GGGGGG", 3}}, 0, -1, -1, 0},
      {"a biased event ends the direction", {{0, "AAAAAA", 1}, {0, "GGGGGG", 5}, {4, "AA", 4}}, 4, -1, -1, -1},
      {"a homozygous event is taken in by the heterozygous one beyond",
       {{0, "AAAAAA", 3}, {0, "GGGAGG", 3}}, 0, 0, 0, 0},
      {"a homozygous event alone leaves the range where it was", {{3, "AAA", 3}, {3, "AGG", 3}}, 4, 0, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Region r(6);
    for (const ReadGroup& rd : c.reads) r.add(rd.first, rd.letters, rd.count);
    EvtPhaseBlock b = seeded(4, 6, 0, 6);
    b.extend(r.events, r.threads, refAlt(6));
    EXPECT_EQ(b.hc_s, c.hc_s);
    EXPECT_EQ(b.hc_e, 6);
    EXPECT_EQ(b.haps[0][3], c.hap0At3);
    EXPECT_EQ(b.haps[1][3], c.hap1At3);
    EXPECT_EQ(b.haps[0][1], c.hap0At1);
  }
}

// The extension steps and moves of a debug trace, without the positions.
std::string stepsOf(const std::string& trace) {
  std::istringstream in(trace);
  std::string line, out;
  while (std::getline(in, line)) {
    // Keeps the step number and drops the rest: "Step 0 highconf evt ..." becomes "Step 0;". The
    // search starts at index 5, behind the blank that follows "Step".
    if (line.rfind("Step ", 0) == 0) out += line.substr(0, line.find(' ', 5)) + ";";
    if (line.rfind("ext_", 0) == 0) out += line + ";";
  }
  return out;
}

// Distance is measured from the range as it stood when the step began. In the first case F is
// 10000: 9900 is taken, then 5999 lies 4001 away and waits, as depth 4 is below 10. The next step
// measures from 9900, where the distance is 3901. The first event of a step is exempt, otherwise a
// wide gap would end the growth for good.
TEST(EvtPhaseBlockExtend, FarEventsNeedDepthTenOnceTheStepHasGrown) {
  struct Case {
    const char* name;
    std::vector<int> positions;
    int s, e;
    int perHap;
    std::string steps;
  } cases[] = {
      {"head: 4001 before F with depth 4 waits for the next step", {5000, 5999, 9900, 10000, 10100}, 3, 5, 2,
       "Step 0;ext_head to 2;Step 1;ext_head to 1;Step 2;ext_head to 0;Step 3;"},
      {"head: depth 10 goes on in the same step", {5000, 5999, 9900, 10000, 10100}, 3, 5, 5,
       "Step 0;ext_head to 2;ext_head to 1;ext_head to 0;Step 1;"},
      {"head: 4000 before F is not far", {5000, 6000, 9900, 10000, 10100}, 3, 5, 2,
       "Step 0;ext_head to 2;ext_head to 1;Step 1;ext_head to 0;Step 2;"},
      {"head: the first event of a step may lie far", {1000, 5000, 10000, 10100, 10200}, 2, 5, 2,
       "Step 0;ext_head to 1;Step 1;ext_head to 0;Step 2;"},
      {"tail: 4002 after L with depth 4 waits", {1000, 1100, 1200, 5102, 6000}, 0, 2, 2,
       "Step 0;ext_tail to 3;Step 1;ext_tail to 4;Step 2;ext_tail to 5;Step 3;"},
      {"tail: 4001 after L is not far", {1000, 1100, 1200, 5101, 6000}, 0, 2, 2,
       "Step 0;ext_tail to 3;ext_tail to 4;Step 1;ext_tail to 5;Step 2;"},
      {"tail: depth 10 goes on", {1000, 1100, 1200, 5102, 6000}, 0, 2, 5,
       "Step 0;ext_tail to 3;ext_tail to 4;ext_tail to 5;Step 1;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Region r(c.positions);
    // Both haplotypes get the same number of reads across all five events, so the depth is twice
    // `perHap`: 4 or 10. No event is poor or biased, which leaves distance and depth to decide the
    // steps.
    r.add(0, "AAAAA", c.perHap);
    r.add(0, "GGGGG", c.perHap);
    EvtPhaseBlock b = seeded(c.s, c.e, 0, 5);
    std::string trace;
    {
      DebugLevel level(4);
      testing::internal::CaptureStderr();
      b.extend(r.events, r.threads, refAlt(5));
      trace = testing::internal::GetCapturedStderr();
    }
    // The last step in each list has no move after it: a step that moves neither end finishes the
    // extension. The tail limit looks one base larger than the head limit because the end of the
    // range is the last event's position plus one: 1101 + 4000 = 5101.
    EXPECT_EQ(stepsOf(trace), c.steps);
    // Thin depth costs additional steps, not range: each case ends with all five events taken in.
    EXPECT_EQ(b.hc_s, 0);
    EXPECT_EQ(b.hc_e, 5);
  }
}

// A read whose events all lie inside the range gains nothing from further growth, so it is marked
// settled and not assigned again. The limits [1, 5) allow one round of growth: step 0 works on [2,
// 4), step 1 on [1, 5).
TEST(EvtPhaseBlockExtend, AReadInsideTheRangeIsSettledAndAssignedOnce) {
  Region r(6);
  r.add(2, "AA");    // R0: inside the seed
  r.add(2, "GG");    // R1
  r.add(1, "AAAA");  // R2: straddles the seed, inside the range of step 1
  r.add(1, "GGGG");  // R3
  r.add(0, "AAAAAA");  // R4: never inside
  EvtPhaseBlock b = seeded(2, 4, 1, 5);
  std::string trace;
  {
    DebugLevel level(4);
    testing::internal::CaptureStderr();
    b.extend(r.events, r.threads, refAlt(6));
    trace = testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(b.hc_s, 1);
  EXPECT_EQ(b.hc_e, 5);
  // Counts assignment lines such as " R0 r0 mismatch". The " r" after the index is the start of
  // the names that Region::add gives, which keeps the closing "R0 phase_ret" lines out of the
  // count; other read names would break the search.
  auto assignments = [&](const std::string& read) {
    size_t n = 0;
    for (size_t at = trace.find(" " + read + " r"); at != std::string::npos; at = trace.find(" " + read + " r", at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(assignments("R0"), 1u);
  // R2 covers events 1 to 4: it reaches beyond the seed in step 0 and is inside in step 1, so it
  // is assigned twice and then settled. R4 also covers events 0 and 5, outside the limits, and
  // never settles.
  EXPECT_EQ(assignments("R2"), 2u);
  EXPECT_EQ(assignments("R4"), 2u);
  EXPECT_EQ(b.read_flags, (std::vector<uint8_t>{kEvtReadSettled, kEvtReadSettled, kEvtReadSettled,
                                                kEvtReadSettled, 0}));
  EXPECT_EQ(b.phase_ret, (std::vector<int>{1, 2, 1, 2, 1}));
  // Two events at quality 30 cost the other haplotype 1000 each; R2 below has four.
  EXPECT_DOUBLE_EQ(b.read_wt[0], 2000);
  EXPECT_DOUBLE_EQ(b.read_wt[2], 4000);  // its last assignment saw the grown range
}

TEST(EvtPhaseBlockUpdate, CallsEveryEventAndTrimsTheRange) {
  // Seven events, range [1, 6). Event 2 is homozygous in the reads, event 5
  // shows one haplotype-0 read with the other letter (poor), event 6 has a
  // single read; event 0 comes with its alleles swapped.
  Region r(7);
  r.add(0, "AAAAAA", 2);
  r.add(0, "AAAAAG", 1);
  r.add(0, "GGAGGG", 3);
  r.add(6, "A", 1);
  EvtPhaseBlock b{};
  b.hc_s = 1;
  b.hc_e = 6;
  b.haps = refAlt(7);
  // The swapped start proves that event 0 is called again from the reads: it must come out as 0/1
  // although it lies outside the range.
  b.haps[0][0] = 1;
  b.haps[1][0] = 0;
  b.update(r.events, r.threads);
  EXPECT_EQ(b.evt_tags, (std::vector<uint8_t>{0, 0, 0, 0, 0, kPhaseTagPoor, kPhaseTagPoor | kPhaseTagLowDepth}));
  EXPECT_EQ(b.haps[0], (std::vector<int>{0, 0, 0, 0, 0, 0, -1}));
  EXPECT_EQ(b.haps[1], (std::vector<int>{1, 1, 0, 1, 1, 1, -1}));
  // Event 0 lies outside the range: called again, never taken in; event 5
  // is poor and event 6 too thin, so the range ends after event 4.
  EXPECT_EQ(b.hc_s, 1);
  EXPECT_EQ(b.hc_e, 5);
  // The final assignment counts the four usable heterozygous events of each
  // read, at 1000 each; the read of event 6 has none.
  EXPECT_EQ(b.phase_ret, (std::vector<int>{1, 1, 1, 2, 2, 2, 0}));
  // The four events are 0, 1, 3 and 4: event 2 is homozygous and event 5 poor. Event 0 counts here
  // although the range starts at 1, so the final assignment is not held to the range. The third
  // read's odd letter at event 5 costs it nothing for the same reason.
  EXPECT_DOUBLE_EQ(b.read_wt[0], 4000);
  EXPECT_DOUBLE_EQ(b.read_wt[2], 4000);
  EXPECT_DOUBLE_EQ(b.read_wt[3], 4000);
  EXPECT_DOUBLE_EQ(b.read_wt[6], 0);
  EXPECT_EQ(b.read_flags, std::vector<uint8_t>(7, 0));
}

// Each end moves inwards until it meets an event that is untagged and heterozygous. A homozygous
// event cannot tell the haplotypes apart, so it may lie within the range but not at its edge.
TEST(EvtPhaseBlockUpdate, TheRangeShrinksToUsableHeterozygousEvents) {
  struct Case {
    const char* name;
    size_t events;
    std::vector<ReadGroup> reads;
    int hc_s, hc_e;
    // With no usable event the start runs up to the event count and the end down to 0, here 3 and
    // 0. Code that takes the range must treat start >= end as empty and not subtract the two
    // blindly.
    int want_s, want_e;  // want_s >= want_e: empty
  } cases[] = {
      {"a homozygous first event", 5, {{0, "AAAAA", 3}, {0, "AGGGG", 3}}, 0, 5, 1, 5},
      {"a homozygous last event", 5, {{0, "AAAAA", 3}, {0, "GGGGA", 3}}, 0, 5, 0, 4},
      {"a poor first event", 5, {{0, "AAAAA", 3}, {0, "GGGGG", 2}, {0, "CGGGG", 1}}, 0, 5, 1, 5},
      {"every event biased: empty", 3, {{0, "AAA", 1}, {0, "GGG", 5}}, 1, 2, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Region r(c.events);
    for (const ReadGroup& rd : c.reads) r.add(rd.first, rd.letters, rd.count);
    EvtPhaseBlock b{};
    b.hc_s = c.hc_s;
    b.hc_e = c.hc_e;
    b.haps = refAlt(c.events);
    b.update(r.events, r.threads);
    EXPECT_EQ(b.hc_s, c.want_s);
    EXPECT_EQ(b.hc_e, c.want_e);
  }
}

// Two assigned reads are the minimum here as well. One read and no read give the same result: both
// tags set and the alleles passed in replaced by -1, so no unsupported allele survives the update.
TEST(EvtPhaseBlockUpdate, AnEventOfOneAssignedReadLosesItsAlleles) {
  Region r(3);
  r.add(0, "A", 2);
  r.add(0, "G", 2);
  r.add(1, "G", 1);  // event 1: one read; event 2: none
  EvtPhaseBlock b{};
  b.hc_s = 0;
  b.hc_e = 3;
  b.haps = refAlt(3);
  b.update(r.events, r.threads);
  EXPECT_EQ(b.evt_tags, (std::vector<uint8_t>{0, kPhaseTagPoor | kPhaseTagLowDepth, kPhaseTagPoor | kPhaseTagLowDepth}));
  EXPECT_EQ(b.haps[0], (std::vector<int>{0, -1, -1}));
  EXPECT_EQ(b.haps[1], (std::vector<int>{1, -1, -1}));
  // The single G read was assigned to haplotype 1 and counted; what it lacks is company, not a
  // phase.
  EXPECT_EQ(b.evt_depth[1][1], 1);
}

// Events at 100, 200 and 300; the seed is the middle one. Read e shows a
// letter neither haplotype has and is poor from the start; read c shows
// such a letter at event 2, which makes that event poor.
Region traceRegion() {
  Region r(std::vector<int>{100, 200, 300});
  const char* names[] = {"a", "b", "c", "d", "e"};
  r.add(0, "AAA");
  r.add(0, "GGG");
  r.add(1, "AC");
  r.add(1, "G");
  r.add(1, "C");
  // Replaces the generated names with literals, which outlive the region, so that the expected
  // traces can spell them out.
  for (size_t i = 0; i < r.threads.size(); ++i) r.threads[i].name = names[i];
  return r;
}

// Ranges read index/position, with the end one past the last event. Reads vote at an event with
// their own cost margin: in step 1 read a weighs 2000 and read c 1000, so E2 shows evidence 2000
// against an error of 1000 and is poor. Reads d (settled) and e (poor) are missing from step 1.
// The starred reads reach event 2, outside the final range.
const char kExtendTrace[] =
    "HighConfEvtRange 1/200-2/201 ext_range 0/100-3/301\n"
    "Step 0 highconf evt (1-2) range (200-201)\n"
    " R0 a mismatch 0.000000 1000.000000 phase_ret 1  \n"
    " R1 b mismatch 1000.000000 0.000000 phase_ret 2  \n"
    " R2 c mismatch 0.000000 1000.000000 phase_ret 1  \n"
    " R3 d mismatch 1000.000000 0.000000 phase_ret 2  \n"
    "%s R4 e mismatch 1000.000000 1000.000000 phase_ret 0 POOR_READ_POST \n"
    "E0 100 exp -1/-1 depth 2 evidence 1000.000000/1000.000000 err 0.000000/0.000000 tot_wt    called 0/1   \n"
    "ext_head to 0\n"
    "E2 300 exp -1/-1 depth 3 evidence 1000.000000/1000.000000 err 1000.000000/0.000000 tot_wt  P  "
    "called 0/1 POOR  \n"
    "Step 1 highconf evt (0-2) range (100-201)\n"
    " R0 a mismatch 0.000000 2000.000000 phase_ret 1  \n"
    " R1 b mismatch 2000.000000 0.000000 phase_ret 2  \n"
    " R2 c mismatch 0.000000 1000.000000 phase_ret 1  \n"
    "E2 300 exp -1/-1 depth 3 evidence 2000.000000/2000.000000 err 1000.000000/0.000000 tot_wt  P  "
    "called 0/1 POOR  \n"
    "Final highConf_evt (0-2) range (100-201)\n"
    "R0 phase_ret 1 wt 2000.000000 *\n"
    "R1 phase_ret 2 wt 2000.000000 *\n"
    "R2 phase_ret 1 wt 1000.000000 *\n"
    "R3 phase_ret 2 wt 1000.000000 \n";

// Three parts in order: assignment, event calls, final assignment. Read e has equal costs of 1000,
// which is poor under the first rule but merely undecided under the final one, so its last line
// has no poor mark. "exp" shows the alleles held before the call: 0/1 where the extension set
// them, -1/-1 at the poor event it passed over.
const char kUpdateTrace[] =
    " R0 a mismatch 0.000000 2000.000000 phase_ret 1  \n"
    " R1 b mismatch 2000.000000 0.000000 phase_ret 2  \n"
    " R2 c mismatch 0.000000 1000.000000 phase_ret 1  \n"
    " R3 d mismatch 1000.000000 0.000000 phase_ret 2  \n"
    "%s R4 e mismatch 1000.000000 1000.000000 phase_ret 0 POOR_READ_POST \n"
    "E0 100 exp 0/1 depth 2 evidence 2000.000000/2000.000000 err 0.000000/0.000000 tot_wt    called 0/1   \n"
    "E1 200 exp 0/1 depth 4 evidence 3000.000000/3000.000000 err 0.000000/0.000000 tot_wt    called 0/1   \n"
    "E2 300 exp -1/-1 depth 3 evidence 2000.000000/2000.000000 err 1000.000000/0.000000 tot_wt  P  "
    "called 0/1 POOR  \n"
    " R0 a mismatch 0.000000 2000.000000final phase_ret 1  \n"
    " R1 b mismatch 2000.000000 0.000000final phase_ret 2  \n"
    " R2 c mismatch 0.000000 1000.000000final phase_ret 1  \n"
    " R3 d mismatch 1000.000000 0.000000final phase_ret 2  \n"
    "%s R4 e mismatch 1000.000000 1000.000000final phase_ret 0  \n";

std::string withBases(const char* format, const std::string& bases) {
  std::string out = format;
  // Goes on behind the inserted text, so that text is never searched itself; an empty `bases` just
  // removes the marker.
  for (size_t at = out.find("%s"); at != std::string::npos; at = out.find("%s", at + bases.size()))
    out.replace(at, 2, bases);
  return out;
}

// The two traces are compared whole, so a change of wording, order or number format in the debug
// output fails here. Both levels must also reach the same range: printing may not change the
// result.
TEST(EvtPhaseBlockDebug, ExtendAndUpdateTracesAtLevelsFourAndEight) {
  for (int level : {4, 8}) {
    SCOPED_TRACE(level);
    // Level 8 adds each counted base that fits neither haplotype, before its read's line.
    const std::string bases = level > 7 ? "1/200 " : "";
    const Region r = traceRegion();
    EvtPhaseBlock b = seeded(1, 2, 0, 3);
    // Just the seed event carries alleles; the calls at events 0 and 2 have to come from the
    // reads.
    std::vector<std::vector<int>> seed = {{-1, 0, -1}, {-1, 1, -1}};
    std::string extendTrace, updateTrace;
    {
      DebugLevel on(level);
      testing::internal::CaptureStderr();
      b.extend(r.events, r.threads, seed);
      extendTrace = testing::internal::GetCapturedStderr();
      testing::internal::CaptureStderr();
      // Works on the block as extend() left it; the order matters, since the expected update trace
      // builds on the range and alleles found there.
      b.update(r.events, r.threads);
      updateTrace = testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(extendTrace, withBases(kExtendTrace, bases));
    EXPECT_EQ(updateTrace, withBases(kUpdateTrace, bases));
    EXPECT_EQ(b.hc_s, 0);
    EXPECT_EQ(b.hc_e, 2);
  }
}

// Level 3 lies directly below the first level that prints, so this fixes the lower limit of the
// traces.
TEST(EvtPhaseBlockDebug, SilentBelowLevelFour) {
  const Region r = traceRegion();
  EvtPhaseBlock b = seeded(1, 2, 0, 3);
  DebugLevel on(3);
  testing::internal::CaptureStderr();
  b.extend(r.events, r.threads, {{-1, 0, -1}, {-1, 1, -1}});
  b.update(r.events, r.threads);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
