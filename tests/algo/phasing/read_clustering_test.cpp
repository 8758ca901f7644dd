// Read clustering of event windows from hand-built read event threads:
// how events are cut into windows, the allele codes, nearest centers and
// their ties, center updates, the growing and pruning of centers, the
// window status, the read scores, and the debug lines of one window.
#include "algo/phasing/read_clustering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "algo/phasing/variant_phaser.h"
#include "base/timer.h"
#include "support/test_pool.h"

namespace {

using PHASER::AlleleVector;
using PHASER::ReadEvtThread;
using PHASER::SNPEvent;

// Each letter of alts becomes one alternate, and their order fixes the allele codes the tests
// expect: 0 is ref, 1 the first alternate, 2 the second. The flags come back as the window's
// variant_tags.
SNPEvent event(int pos, char ref, const std::string& alts, uint8_t flags = 2) {
  SNPEvent e;
  e.chr = "c1";
  e.pos = pos;
  e.ref = ref;
  e.alts.assign(alts.begin(), alts.end());
  e.flags = flags;
  return e;
}

// A read over [pos, end) showing these (base, quality) pairs from event
// index s on.
ReadEvtThread thread(const char* name, uint32_t pos, uint32_t end, size_t s,
                     std::vector<std::pair<uint8_t, uint8_t>> pairs) {
  ReadEvtThread t;
  // The thread keeps a pointer and not a copy, so the caller's string has to outlive it. Literals
  // do; the pool test holds its built names in a vector for this reason.
  t.name = name;
  t.pos = pos;
  t.end = end;
  t.iEvt_s = s;
  // The index range is half open with one pair per event: two pairs from index 2 give 2 to 4. The
  // size must be read before the next line moves the pairs away.
  t.iEvt_e = s + pairs.size();
  t.basequals = std::move(pairs);
  return t;
}

// Read vectors: n copies of each code vector, in order.
std::vector<AlleleVector> reads(const std::vector<std::pair<int, AlleleVector>>& groups) {
  std::vector<AlleleVector> out;
  // Groups are appended in turn, so a read's index follows from the counts: with {3, a}, {3, b},
  // reads 0 to 2 are a and 3 to 5 are b. The expected assignments depend on this.
  for (const auto& [n, v] : groups) out.insert(out.end(), static_cast<size_t>(n), v);
  return out;
}

// A code is 0 for the reference base, k for the k-th alternate and -1 for unknown. The cases pin
// the quality limit from both sides (9 is unknown, 10 counts), a base that is neither allele, and
// the fourth alternate, which gets -1 instead of 4.
TEST(ReadClustering, AlleleCodes) {
  const SNPEvent snp = event(100, 'A', "G");
  const SNPEvent overN = event(100, 'N', "ACGT");  // a candidate over a reference N
  struct Case {
    const SNPEvent* ev;
    char base;
    int qual;
    int code;
  } cases[] = {
      {&snp, 'G', 9, -1}, {&snp, 'G', 10, 1}, {&snp, 'A', 30, 0},  {&snp, 'C', 30, -1},
      {&overN, 'A', 30, 1}, {&overN, 'G', 30, 3}, {&overN, 'T', 30, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.base) + " q" + std::to_string(c.qual) + " over " + c.ev->ref);
    EXPECT_EQ(PHASER::alleleCode(*c.ev, static_cast<uint8_t>(c.base), static_cast<uint8_t>(c.qual)), c.code);
  }
}

TEST(ReadClustering, FourLettersOverAReferenceNLeaveTheFourthUnknown) {
  // A pileup candidate over N has all four letters as alternates; the
  // centers count three, so reads of the fourth show no allele.
  const std::deque<SNPEvent> events = {event(100, 'N', "ACGT", 1)};
  std::vector<ReadEvtThread> threads;
  for (const char* base : {"A", "C", "G", "T"})
    for (int i = 0; i < 4; ++i) threads.push_back(thread(base, 50, 200, 0, {{static_cast<uint8_t>(base[0]), 30}}));
  std::deque<PhaseBlock> windows;
  std::vector<uint8_t> status;
  // The sixteen reads enter as codes 1, 2, 3 and -1, four of each. The -1 reads match every
  // center, so they add none of their own and three centers remain.
  PHASER::clusterWindows(events, threads, "c1", windows, status);
  EXPECT_EQ(status, std::vector<uint8_t>{PHASER::kWindowCenters});
  EXPECT_EQ(windows[0].haps, (std::vector<std::vector<int>>{{1}, {2}, {3}}));
  // A score is minus the number of known codes that differ from a center, one entry per center. T
  // has no known code, so nothing counts against it.
  EXPECT_EQ(windows[0].readScores.at("T").scores, (std::vector<double>{0, 0, 0}));
  // C has code 2, which differs from centers 1 and 3 and equals the middle one, hence -1, 0, -1.
  EXPECT_EQ(windows[0].readScores.at("C").scores, (std::vector<double>{-1, 0, -1}));
}

TEST(ReadClustering, NearestCenterTiesAndUnknownCodes) {
  // The third center shares half its codes with each of the others, which makes ties easy to
  // build: {1, 0, 0, 0} is 1 away from the first and third, and 3 from the second.
  const std::vector<AlleleVector> centers = {{0, 0, 0, 0}, {1, 1, 1, 1}, {1, 1, 0, 0}};
  struct Case {
    AlleleVector read;
    // An assignment of -1 means that several centers share the smallest distance; mismatches still
    // holds that distance.
    int assignment, mismatches;
  } cases[] = {
      {{0, 0, 0, 1}, 0, 1},
      {{0, 1, 0, 1}, -1, 2},  // two from each
      {{1, 1, 1, 1}, 1, 0},
      {{-1, 1, 1, 1}, 1, 0},  // unknown codes never count
      {{-1, -1, 1, 0}, -1, 1},
      {{1, 0, 0, 0}, -1, 1},
  };
  for (const Case& c : cases) {
    // Both outputs start at 7, a value no case expects, so a result that is left unwritten on a
    // tie shows up as a failure.
    int32_t a = 7, m = 7;
    PHASER::nearestCenter(c.read, centers, a, m);
    EXPECT_EQ(a, c.assignment);
    EXPECT_EQ(m, c.mismatches);
  }
  // A strictly nearer center after a tie still wins.
  int32_t a = 0, m = 0;
  // The distances are 2, 2 and 0: the first two centers tie, and the third must clear that tie
  // instead of leaving the assignment at -1.
  PHASER::nearestCenter({1, 1, 0, 0}, {{0, 0, 0, 0}, {1, 1, 1, 1}, {1, 1, 0, 0}}, a, m);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(m, 0);
}

// In the pruning case, the center for {1, 1, 1, 0} holds 1 read of 20 and goes. That read is then
// 1 away from {1, 1, 1, 1} and 3 from {0, 0, 0, 0}, so it ends in center 1. The order of the
// expected centers matters, as the vectors are compared element by element.
TEST(ReadClustering, CentersGrowRefineAndArePruned) {
  struct Case {
    const char* name;
    std::vector<AlleleVector> reads;
    std::vector<AlleleVector> centers;
    std::vector<int32_t> assignment;  // empty: not checked
  };
  const Case cases[] = {
      {"all agree: one center", reads({{5, {1, 1}}}), {{1, 1}}, {0, 0, 0, 0, 0}},
      {"two haplotypes", reads({{3, {0, 0, 1}}, {3, {1, 1, 0}}}), {{0, 0, 1}, {1, 1, 0}}, {0, 0, 0, 1, 1, 1}},
      {"a center copied from a read with unknown codes gets 0 where its reads know nothing",
       reads({{5, {0, 0, 0}}, {5, {1, 1, -1}}}),
       {{0, 0, 0}, {1, 1, 0}},
       {}},
      {"of 20 assigned reads, a one-read center is dropped and its read reassigned",
       reads({{10, {0, 0, 0, 0}}, {9, {1, 1, 1, 1}}, {1, {1, 1, 1, 0}}}),
       {{0, 0, 0, 0}, {1, 1, 1, 1}},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"four groups: four centers",
       reads({{3, {0, 0, 0, 0}}, {3, {1, 1, 1, 1}}, {3, {0, 0, 1, 1}}, {3, {1, 1, 0, 0}}}),
       {{0, 0, 0, 0}, {1, 1, 1, 1}, {0, 0, 1, 1}, {1, 1, 0, 0}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The stale center {9} must not survive the call: clusterReads replaces what the vector holds.
    std::vector<AlleleVector> centers = {{9}};
    std::vector<int32_t> assignment, mismatches;
    PHASER::clusterReads({}, c.reads, centers, assignment, mismatches);
    EXPECT_EQ(centers, c.centers);
    if (!c.assignment.empty()) {
      EXPECT_EQ(assignment, c.assignment);
    }
    // Mismatches holds one entry per read, which is checked even where the assignment is not.
    ASSERT_EQ(mismatches.size(), c.reads.size());
  }
}

// The cut is measured from a window's first event, not from the previous one: 3000 is 2000 after
// 1000 and stays, while 3001 is 2001 after it and opens a new window, though it lies just 1 past
// 3000.
TEST(ReadClustering, WindowsAndTheirStatus) {
  // Events at p, p + 2000 and p + 2001: two windows. Reads cover only the
  // first; the second has none.
  const std::deque<SNPEvent> events = {event(1000, 'A', "G"), event(3000, 'C', "T", 3), event(3001, 'G', "A")};
  std::vector<ReadEvtThread> threads;
  // Each read carries one pair, for event 0, so its code at the window's second event, 3000, is
  // unknown.
  for (const char* name : {"a", "b", "c"}) threads.push_back(thread(name, 900, 2900, 0, {{'G', 30}}));
  std::deque<PhaseBlock> windows;
  std::vector<uint8_t> status;
  PHASER::clusterWindows(events, threads, "c1", windows, status);
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(status, (std::vector<uint8_t>{PHASER::kWindowSingle, PHASER::kWindowPoor}));
  EXPECT_EQ(windows[0].s, 1000u);
  // The end is one past the last event's position: 3000 + 1.
  EXPECT_EQ(windows[0].e, 3001u);
  EXPECT_EQ(windows[0].variants.size(), 2u);
  EXPECT_EQ(windows[0].variant_tags, (std::vector<uint8_t>{2, 3}));
  // The reads all agree: one center, and every read scores 0 against it.
  EXPECT_EQ(windows[0].haps, (std::vector<std::vector<int>>{{1, 0}}));
  ASSERT_EQ(windows[0].readScores.size(), 3u);
  for (const auto& [name, score] : windows[0].readScores) {
    EXPECT_EQ(score.scores, std::vector<double>{0});
    EXPECT_EQ(score.start, 0u);
    EXPECT_EQ(score.end, 0u);
  }
  EXPECT_STREQ(windows[1].chr, "c1");
  EXPECT_EQ(windows[1].s, 3001u);
  EXPECT_EQ(windows[1].e, 3002u);
  // A window without reads still gets one center, filled with -1, so haps has a row as long as the
  // window's variants.
  EXPECT_EQ(windows[1].haps, (std::vector<std::vector<int>>{{-1}}));
  EXPECT_TRUE(windows[1].readScores.empty());
}

TEST(ReadClustering, PoorWindowsAndScoresOfMates) {
  const std::deque<SNPEvent> events = {event(100, 'A', "G"), event(110, 'A', "G"), event(120, 'A', "G"),
                                       event(130, 'A', "G")};
  // Turns a string of codes into pairs for these A>G events: '1' gives G, other characters give A.
  // With quality 9, the codes come out unknown whatever the letters say.
  auto codes = [](const std::string& alleles, int qual = 30) {
    std::vector<std::pair<uint8_t, uint8_t>> p;
    for (char c : alleles) p.emplace_back(c == '1' ? 'G' : 'A', qual);
    return p;
  };
  {
    SCOPED_TRACE("four centers make the window poor");
    std::vector<ReadEvtThread> threads;
    for (const char* h : {"0000", "1111", "0011", "1100"})
      for (int i = 0; i < 3; ++i) threads.push_back(thread(h, 50, 200, 0, codes(h)));
    std::deque<PhaseBlock> windows;
    std::vector<uint8_t> status;
    PHASER::clusterWindows(events, threads, "c1", windows, status);
    EXPECT_EQ(status, std::vector<uint8_t>{PHASER::kWindowPoor});
    // The four centers found are thrown away: a poor window reports a single row of unknown codes,
    // and each read then has one score, 0, since nothing can differ from -1.
    EXPECT_EQ(windows[0].haps, (std::vector<std::vector<int>>{{-1, -1, -1, -1}}));
    for (const auto& [name, score] : windows[0].readScores) EXPECT_EQ(score.scores, std::vector<double>{0});
  }
  {
    SCOPED_TRACE("two haplotypes; the later mate's scores stand; quality 9 is unknown");
    std::vector<ReadEvtThread> threads;
    for (int i = 0; i < 4; ++i) threads.push_back(thread("ref", 50, 200, 0, codes("0000")));
    for (int i = 0; i < 4; ++i) threads.push_back(thread("alt", 50, 200, 0, codes("1111")));
    // This mate covers events 0 to 2, so alone it would score -3 and 0 against the two centers.
    threads.push_back(thread("pair", 50, 125, 0, codes("111")));
    // This mate starts at 115, past the events at 100 and 110, so its first event index is 2. Its
    // codes 0 0 score 0 and -2.
    threads.push_back(thread("pair", 115, 200, 2, codes("00")));
    threads.push_back(thread("lowq", 50, 200, 0, codes("1111", 9)));
    std::deque<PhaseBlock> windows;
    std::vector<uint8_t> status;
    PHASER::clusterWindows(events, threads, "c1", windows, status);
    EXPECT_EQ(status, std::vector<uint8_t>{PHASER::kWindowCenters});
    EXPECT_EQ(windows[0].haps, (std::vector<std::vector<int>>{{0, 0, 0, 0}, {1, 1, 1, 1}}));
    // Both mates share one entry under their name. The second replaces the first; a sum would give
    // -3 and -2.
    EXPECT_EQ(windows[0].readScores.at("pair").scores, (std::vector<double>{0, -2}));
    EXPECT_EQ(windows[0].readScores.at("alt").scores, (std::vector<double>{-4, 0}));
    EXPECT_EQ(windows[0].readScores.at("lowq").scores, (std::vector<double>{0, 0}));
  }
}

// One poor read among 21 is counted but does not make the window poor, and the read keeps its
// scores against both centers.
TEST(ReadClustering, ATiedReadFarFromBothCentersCountsAsPoor) {
  // Ten reads of each haplotype and one halfway: its own center holds too
  // few reads and goes, and the read is then as far from both (3) as can be.
  std::deque<SNPEvent> events;
  for (int k = 0; k < 6; ++k) events.push_back(event(100 + 10 * k, 'A', "G"));
  auto codes = [](const std::string& alleles) {
    std::vector<std::pair<uint8_t, uint8_t>> p;
    for (char c : alleles) p.emplace_back(c == '1' ? 'G' : 'A', 30);
    return p;
  };
  std::vector<ReadEvtThread> threads;
  for (int i = 0; i < 10; ++i) threads.push_back(thread("ref", 50, 200, 0, codes("000000")));
  for (int i = 0; i < 10; ++i) threads.push_back(thread("alt", 50, 200, 0, codes("111111")));
  threads.push_back(thread("mid", 50, 200, 0, codes("000111")));
  std::deque<PhaseBlock> windows;
  std::vector<uint8_t> status;
  // The debug level is global. It is raised just for this call and put back before the checks, so
  // a failing check cannot leave it on for later tests.
  PHASER::debugLevel = 4;
  testing::internal::CaptureStderr();
  PHASER::clusterWindows(events, threads, "c1", windows, status);
  const std::string err = testing::internal::GetCapturedStderr();
  PHASER::debugLevel = 0;
  // The fields are the read's index (20, after ten of each haplotype), its assignment (-1 for the
  // tie), its mismatches (3) and its codes.
  EXPECT_NE(err.find("R20 -1 3 : 0 0 0 1 1 1\n"), std::string::npos) << err;
  EXPECT_NE(err.find("nCenter 2, nPoorRead 1, totRead 21, \n"), std::string::npos) << err;
  EXPECT_EQ(status, std::vector<uint8_t>{PHASER::kWindowCenters});
  EXPECT_EQ(windows[0].readScores.at("mid").scores, (std::vector<double>{-3, -3}));
}

TEST(ReadClustering, WindowsClusteredOnAPoolAreTheSerialOnes) {
  // Forty windows of three events, by window number mod 4: reads of one
  // haplotype (one center), no reads (poor), and two haplotypes; a few
  // errors and unknown bases, mates in one window, and reads of unknown
  // bases over two windows.
  std::deque<SNPEvent> events;
  // Windows start 2500 apart and span 20, so the next start always lies beyond the 2000 limit and
  // each group of three events becomes one window.
  for (int w = 0; w < 40; ++w)
    for (int k = 0; k < 3; ++k) events.push_back(event(10000 + 2500 * w + 10 * k, 'A', "G"));
  // Filled completely before any c_str() is taken, since the threads keep those pointers and
  // growing the vector could invalidate them. With 400 names for indices up to 479, the last
  // windows reuse names from the first ones.
  std::vector<std::string> names;
  for (int r = 0; r < 400; ++r) names.push_back("r" + std::to_string(r));
  std::vector<ReadEvtThread> threads;
  for (size_t w = 0; w < 40; ++w) {
    const size_t type = w % 4, first = 3 * w;
    if (type == 1) continue;
    for (size_t i = 0; i < 12; ++i) {
      const bool alt = type != 0 && i % 2 == 1;
      std::vector<std::pair<uint8_t, uint8_t>> pairs;
      for (size_t k = 0; k < 3; ++k) {
        // An error flips one base of a read. In window 2, read 3 gives 3 * 7 + 2 = 23, so at k = 0
        // this alternate read shows A instead of G.
        const bool error = (i * 7 + w) % 23 == 0 && k == i % 3;
        pairs.emplace_back(alt != error ? 'G' : 'A', (i + w) % 11 == 0 && k == 0 ? 9 : 30);
      }
      // In the windows of two haplotypes the last read is the mate of the one before.
      const size_t r = type >= 2 && i == 11 ? 12 * w + 10 : 12 * w + i;
      threads.push_back(thread(names[r % names.size()].c_str(), static_cast<uint32_t>(events[first].pos - 5),
                               static_cast<uint32_t>(events[first + 2].pos + 5), first, std::move(pairs)));
    }
    // These reads carry six pairs, for this window and the next. The last window is of type 3, so
    // a type 2 window always has a successor and first + 5 stays within the events.
    if (type == 2)
      threads.push_back(thread(names[(5 * w) % names.size()].c_str(), static_cast<uint32_t>(events[first].pos - 5),
                               static_cast<uint32_t>(events[first + 5].pos + 5), first,
                               std::vector<std::pair<uint8_t, uint8_t>>(6, {'G', 9})));
  }
  // The sort is stable so that mates at the same position keep their order, which decides whose
  // scores stand.
  std::stable_sort(threads.begin(), threads.end(),
                   [](const ReadEvtThread& x, const ReadEvtThread& y) { return x.pos < y.pos; });

  struct Clustered {
    std::deque<PhaseBlock> windows;
    std::vector<uint8_t> status;
    std::string trace;
  };
  // Runs the same input into fresh outputs, serially when pool is null, and captures what is
  // written to stderr at the given level.
  auto cluster = [&](thread_coop* pool, int debug) {
    Clustered out;
    PHASER::debugLevel = debug;
    testing::internal::CaptureStderr();
    PHASER::clusterWindows(events, threads, "c1", out.windows, out.status, pool);
    out.trace = testing::internal::GetCapturedStderr();
    PHASER::debugLevel = 0;
    return out;
  };
  const Clustered serial = cluster(nullptr, 0);
  ASSERT_EQ(serial.windows.size(), 40u);
  // Checks the first of each window type, so that the comparison below is known to cover single,
  // poor and multi-center windows.
  for (size_t w = 0; w < 4; ++w)
    EXPECT_EQ(serial.status[w], w == 0 ? PHASER::kWindowSingle : w == 1 ? PHASER::kWindowPoor : PHASER::kWindowCenters)
        << w;
  for (int workers : {2, 8}) {
    for (int debug : {0, 12}) {
      SCOPED_TRACE("workers " + std::to_string(workers) + " debug " + std::to_string(debug));
      TestPool pool(workers);
      const Clustered pooled = cluster(&pool.pool, debug);
      EXPECT_EQ(pooled.status, serial.status);
      ASSERT_EQ(pooled.windows.size(), serial.windows.size());
      for (size_t w = 0; w < serial.windows.size(); ++w) {
        const PhaseBlock &a = pooled.windows[w], &b = serial.windows[w];
        EXPECT_EQ(a.s, b.s);
        EXPECT_EQ(a.e, b.e);
        EXPECT_STREQ(a.chr, b.chr);
        EXPECT_EQ(a.variant_tags, b.variant_tags);
        EXPECT_EQ(a.variants.size(), b.variants.size());
        EXPECT_EQ(a.haps, b.haps);
        ASSERT_EQ(a.readScores.size(), b.readScores.size()) << w;
        // With equal sizes, finding each serial name in the pooled map means that the two hold the
        // same reads; at() throws if a name is absent.
        for (const auto& [name, score] : b.readScores) EXPECT_EQ(a.readScores.at(name).scores, score.scores) << w;
      }
      if (debug != 0) {
        // The serial run is repeated at this level because the one above ran at level 0 and has no
        // matching trace.
        EXPECT_EQ(pooled.trace, cluster(nullptr, debug).trace);  // the lines keep their order
      }
    }
  }
}

TEST(ReadClustering, StagesAreTimed) {
  const std::deque<SNPEvent> events = {event(100, 'A', "G")};
  const std::vector<ReadEvtThread> threads = {thread("r0", 50, 200, 0, {{'G', 30}})};
  std::deque<PhaseBlock> windows;
  std::vector<uint8_t> status;
  // Clustering runs first so that the stages have been timed even when this test is run alone.
  PHASER::clusterWindows(events, threads, "c1", windows, status);
  std::ostringstream report;
  print_timers(report, false);
  std::set<std::string> timed;
  std::istringstream lines(report.str());
  // Keeps the text before the first ": " as the timer's name; a line without it goes in whole.
  // Just the presence of the names is checked, as the times vary.
  for (std::string line; std::getline(lines, line);) timed.insert(line.substr(0, line.find(": ")));
  for (const char* name : {"clustering", "cluster_prepare", "cluster_clustering", "cluster_after"})
    EXPECT_TRUE(timed.count(name)) << name << " missing from\n" << report.str();
}

// The three reads have codes 1 1, 0 0 and -1 1. The third knows one event and agrees there with
// the first center, so that center holds two reads (x2) and the other holds one (x1).
TEST(ReadClustering, DebugLinesOfAWindow) {
  const std::deque<SNPEvent> events = {event(100, 'A', "G", 2), event(150, 'C', "T", 3)};
  const std::vector<ReadEvtThread> threads = {thread("r0", 50, 200, 0, {{'G', 30}, {'T', 30}}),
                                              thread("r1", 60, 210, 0, {{'A', 30}, {'C', 30}}),
                                              thread("r2", 120, 220, 1, {{'T', 30}})};
  std::deque<PhaseBlock> windows;
  std::vector<uint8_t> status;
  PHASER::debugLevel = 12;
  testing::internal::CaptureStderr();
  PHASER::clusterWindows(events, threads, "c1", windows, status);
  const std::string err = testing::internal::GetCapturedStderr();
  PHASER::debugLevel = 0;
  const std::string head =
      "Region 100-151, total reads 3, valid reads 3 :  0 1 2\n"
      "Features 2 : 100 150 \n"
      "Centers for 100-151: 2\n"
      "1 1  x2\n"
      "0 0  x1\n"
      "Reads : 3\n"
      "R0 0 0 : 1 1\n"
      "R1 1 0 : 0 0\n"
      "R2 0 0 : -1 1\n"
      "\n"
      "nCenter 2, nPoorRead 0, totRead 3, \n"
      "PhaseBlock for clustered evts 100-151\n"
      ":PhaseBlock c1:100-151(0) ext(0-0), V2 H2 R3\n"
      "100/1/0\t150/1/0\t\n";
  // This has to stop the test on failure, because the parsing below starts at the length of head.
  ASSERT_EQ(err.substr(0, head.size()), head) << err;
  // Then one line per read, in the map's order, and the closing newline.
  std::set<std::string> lines;
  size_t from = head.size();
  // Each pass takes the text up to a newline and moves just past it. The closing empty line
  // becomes the "" entry in the set.
  for (size_t nl; (nl = err.find('\n', from)) != std::string::npos; from = nl + 1) lines.insert(err.substr(from, nl - from));
  EXPECT_EQ(lines, (std::set<std::string>{"r0\t0-0\t0.000000 -2.000000 ", "r1\t0-0\t-2.000000 0.000000 ",
                                          "r2\t0-0\t0.000000 -1.000000 ", ""}));
  // Holds only if the trace ends in a newline, with no unfinished text after the last line.
  EXPECT_EQ(from, err.size());
}

}  // namespace
