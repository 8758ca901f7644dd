// Loading one window of a shard from hand-written reads and VCF lines:
// which pileup sites are candidates and with which alternates, which input
// records are loaded (and the debug line each gives), how the two lists
// merge, the read links of a loaded variant, the depths, the read spans,
// and the tracker's move; the reads held for region phasing against the
// reads themselves.
#include "algo/phasing/variant_loading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "algo/phasing/variant_phaser.h"
#include "base/exception.h"
#include "support/pileup_fixture.h"
#include "support/sam_reads.h"

namespace {

using PHASER::LinkedSNPEvent;
using PHASER::ReadVariantTracker;

constexpr int kSite = 100;

// 300 bases of a repeating pattern with C at the site.
std::string reference(char atSite = 'C') {
  std::string ref;
  for (int i = 0; i < 300; ++i) ref += "ACGTTGCA"[i % 8];
  ref[kSite] = atSite;
  return ref;
}

// A parsed VCF line; the text lives as long as the holder.
struct Record {
  explicit Record(const std::string& line) : text(line.begin(), line.end()) {
    text.push_back('\0');
    EXPECT_EQ(ev.parse(text.data()), 0) << line;
  }
  std::vector<char> text;
  VCFCache::Event ev;
};

std::string vcfLine(int pos0, const std::string& alt, const std::string& sample, const std::string& filter = "PASS",
                    const std::string& format = "GT", const std::string& ref = "A") {
  std::string line = "chr1\t" + std::to_string(pos0 + 1) + "\t.\t" + ref + "\t" + alt + "\t50\t" + filter + "\t.";
  if (!format.empty()) line += "\t" + format + "\t" + sample;
  return line;
}

// One window [b, d) of a shard [0, 300) over the reads and records.
struct Window {
  Window(const std::string& ref, std::vector<pileup::ReadSpec> specs, const std::vector<std::string>& lines,
         PHASER::LoadWindow w = {"chr1", 0, 300, 0, 300})
      : ref(ref), sam(pileup::sam_text(ref, std::move(specs))), window(w) {
    for (const auto& r : sam.reads) reads.push_back(r.get());
    for (const std::string& l : lines) records.push_back(std::make_unique<Record>(l));
  }

  void load() {
    std::vector<const VCFCache::Event*> evs;
    for (const auto& r : records) evs.push_back(&r->ev);
    PHASER::loadWindow(window, reads, ref.data() + window.b, evs, tracker, loaded);
  }

  std::string ref;
  samtext::SamReads sam;
  PHASER::LoadWindow window;
  std::list<Read*> reads;
  std::vector<std::unique_ptr<Record>> records;
  ReadVariantTracker tracker;
  std::deque<LinkedSNPEvent> loaded;
};

// n reads over the site with `base` there; a 0 base keeps the reference.
std::vector<pileup::ReadSpec> with(int n, char base, int qual = 30) { return pileup::covering(kSite, n, base, qual); }

std::vector<pileup::ReadSpec> deleting(int n) {
  std::vector<pileup::ReadSpec> out;
  for (int i = 0; i < n; ++i) {
    pileup::ReadSpec r;
    r.start = kSite - 20 - i;
    r.delAt = kSite;
    r.delLen = 1;
    out.push_back(r);
  }
  return out;
}

std::string alts(const PHASER::SNPEvent& ev) { return std::string(ev.alts.begin(), ev.alts.end()); }

TEST(VariantLoading, PileupCandidatesAtTheThresholds) {
  struct Case {
    const char* name;
    char refAtSite;
    std::vector<std::vector<pileup::ReadSpec>> reads;
    const char* alts;  // null: no candidate
  };
  const Case cases[] = {
      {"9 good bases, low-quality ones beside them", 'C', {with(5, 'A'), with(4, 'G'), with(8, 'T', 9)}, nullptr},
      {"10 good bases", 'C', {with(6, 'A'), with(4, 'G')}, "AG"},
      {"20 good, 3 mismatches and 3 deletions", 'N', {with(17, 'N'), with(3, 'A'), deleting(3)}, "A"},
      {"20 good, 2 mismatches", 'N', {with(18, 'N'), with(2, 'A')}, nullptr},
      {"20 good, 4 deletions", 'C', {with(8, 'A'), with(6, 0), with(3, 'G'), with(3, 'T'), deleting(4)}, nullptr},
      {"17 of the reference letter", 'C', {with(17, 0), with(3, 'A')}, nullptr},
      {"17 of another letter", 'C', {with(17, 'A'), with(3, 0)}, nullptr},
      {"16 of one letter", 'C', {with(16, 'A'), with(4, 0)}, "A"},
      {"23 good: 3 is below 15 %", 'C', {with(10, 'A'), with(10, 0), with(3, 'T')}, "A"},
      {"A 8, C 6, G 3, T 3", 'C', {with(8, 'A'), with(6, 0), with(3, 'G'), with(3, 'T')}, "AGT"},
      {"A 8, C 9, T 3", 'C', {with(8, 'A'), with(9, 0), with(3, 'T')}, "AT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<pileup::ReadSpec> specs;
    for (const auto& part : c.reads) pileup::append(specs, part);
    Window w(reference(c.refAtSite), specs, {});
    w.load();
    if (!c.alts) {
      EXPECT_TRUE(w.tracker.events.empty());
      continue;
    }
    ASSERT_EQ(w.tracker.events.size(), 1u);
    const PHASER::SNPEvent& ev = w.tracker.events.front();
    EXPECT_EQ(ev.pos, kSite);
    EXPECT_EQ(ev.chr, "chr1");
    EXPECT_EQ(ev.ref, c.refAtSite);
    EXPECT_EQ(ev.flags, 1);
    EXPECT_EQ(alts(ev), c.alts);
  }
}

TEST(VariantLoading, InputRecordsLoadedOrSkippedWithTheirDebugLines) {
  struct Case {
    std::string line;
    const char* debug;  // after "Check variant 100 "
    const char* alts;   // null: not loaded
  };
  const char* added = "Add variant 100/100-101/0\n";
  const Case cases[] = {
      {vcfLine(kSite, "G", "0/1"), added, "G"},
      {vcfLine(kSite, "G", "1/0"), added, "G"},
      {vcfLine(kSite, "G", "./1"), added, "G"},
      {vcfLine(kSite, "G", "0|1"), added, "G"},
      {vcfLine(kSite, "G,T", "1/2"), added, "GT"},
      {vcfLine(kSite, "G", "1/1"), "Skip due to GT\n", nullptr},
      {vcfLine(kSite, "G", "0/0"), "Skip due to GT\n", nullptr},
      {vcfLine(kSite, "G", "./."), "Skip due to GT\n", nullptr},
      {vcfLine(kSite, "G", "12", "PASS", "DP"), "Skip due to GT\n", nullptr},
      {vcfLine(kSite, "G,T,C", "1/2"), "Skip due to GT\n", nullptr},
      {vcfLine(kSite, "G,TC", "0/1"), "Skip due to ev assign\n", nullptr},
      {vcfLine(kSite, "G", "0/1", "PASS", "GT", "AC"), "Skip due to ev assign\n", nullptr},
      {vcfLine(kSite, "G", "0/1", "."), added, "G"},
      {vcfLine(kSite, "G", "0/1", "PASSx"), "Skip due to filter\n", nullptr},
      {vcfLine(kSite, "G", "0/1", "q10"), "Skip due to filter\n", nullptr},
  };
  PHASER::debugLevel = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Window w(reference(), {}, {c.line});
    testing::internal::CaptureStderr();
    w.load();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("Check variant 100 ") + c.debug);
    if (!c.alts) {
      EXPECT_TRUE(w.loaded.empty());
      EXPECT_TRUE(w.tracker.events.empty());
      continue;
    }
    ASSERT_EQ(w.loaded.size(), 1u);
    const LinkedSNPEvent& ev = w.loaded.front();
    EXPECT_EQ(ev.flags, 0);
    EXPECT_EQ(alts(ev), c.alts);
    EXPECT_EQ(ev.ref, 'A');
    ASSERT_EQ(w.tracker.events.size(), 1u);
    EXPECT_EQ(w.tracker.events.front().flags, 2);
  }
  PHASER::debugLevel = 0;
}

TEST(VariantLoading, OnlyRecordsStartingInTheWindowAndTheShardAreChecked) {
  // Shard [50, 150), window [0, 120): the records at 20 (before the shard),
  // 130 (after the window) and one starting at 40 that overlaps the window
  // give no line at all.
  const std::vector<std::string> lines = {vcfLine(20, "G", "0/1"), vcfLine(40, "G", "0/1", "PASS", "GT", "ACGTACGTACGT"),
                                          vcfLine(60, "G", "0/1"), vcfLine(130, "G", "0/1")};
  Window w(reference(), {}, lines, {"chr1", 0, 120, 50, 150});
  PHASER::debugLevel = 2;
  testing::internal::CaptureStderr();
  w.load();
  PHASER::debugLevel = 0;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Check variant 60 Add variant 60/60-61/0\n");
  ASSERT_EQ(w.loaded.size(), 1u);
  // Debug off: not a byte on standard error.
  Window quiet(reference(), {}, lines, {"chr1", 0, 120, 50, 150});
  testing::internal::CaptureStderr();
  quiet.load();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(VariantLoading, ARecordWithoutSamplesInTheShardStopsTheRun) {
  // Refused before its other faults are looked at; outside the shard it is
  // never looked at.
  const std::string noSample = vcfLine(60, "G", "", "PASS", "", "AC");
  Window outside(reference(), {}, {noSample}, {"chr1", 0, 120, 70, 150});
  EXPECT_NO_THROW(outside.load());
  Window inside(reference(), {}, {noSample}, {"chr1", 0, 120, 50, 150});
  try {
    inside.load();
    ADD_FAILURE() << "loaded";
  } catch (const InvalidArgument& e) {
    EXPECT_STREQ(e.what(), "Missing samples in the vcf file.");
  }
  Window formatOnly(reference(), {}, {vcfLine(60, "G", "", "PASS", "") + "\tGT"}, {"chr1", 0, 120, 50, 150});
  EXPECT_THROW(formatOnly.load(), InvalidArgument);
}

TEST(VariantLoading, InputVariantsAndCandidatesMergeInPositionOrder) {
  // Candidates at 100 (also an input variant) and at 140; an input variant
  // at 120 that the reads do not show.
  std::string ref = reference();
  ref[140] = 'C';
  std::vector<pileup::ReadSpec> specs = with(10, 'A');
  pileup::append(specs, with(6, 0));
  pileup::append(specs, pileup::covering(140, 10, 'G'));
  pileup::append(specs, pileup::covering(140, 6, 0));
  Window w(ref, specs, {vcfLine(kSite, "T", "0/1"), vcfLine(120, "G", "0/1")});
  w.load();
  ASSERT_EQ(w.tracker.events.size(), 3u);
  const struct {
    int pos;
    int flags;
    const char* alts;
  } expected[] = {{100, 3, "T"}, {120, 2, "G"}, {140, 1, "G"}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(w.tracker.events[i].pos, expected[i].pos);
    EXPECT_EQ(w.tracker.events[i].flags, expected[i].flags);
    // The input variant's alternates win over what the reads show.
    EXPECT_EQ(alts(w.tracker.events[i]), expected[i].alts);
  }
  EXPECT_EQ(w.loaded.size(), 2u);
}

pileup::ReadSpec span(int start, int length) {
  pileup::ReadSpec r;
  r.start = start;
  r.length = length;
  return r;
}

TEST(VariantLoading, ReadLinksOfLoadedVariants) {
  // 80: the first variant, no links whatever covers it. 100: covered by a
  // read that ends just at it (exclusive end 100, starting before 80: a
  // link), one starting after 80, and one starting at 80 (a link).
  // 250: covered by nothing.
  Window w(reference(), {span(50, 50), span(80, 30), span(90, 50)},
           {vcfLine(80, "G", "0/1"), vcfLine(kSite, "G", "0/1"), vcfLine(250, "G", "0/1")});
  w.load();
  ASSERT_EQ(w.loaded.size(), 3u);
  const struct {
    int pos, rs, re, nlinks;
  } expected[] = {{80, 50, 110, 0}, {100, 50, 140, 2}, {250, 250, 251, 0}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(w.loaded[i].pos, expected[i].pos);
    EXPECT_EQ(w.loaded[i].rs, expected[i].rs);
    EXPECT_EQ(w.loaded[i].re, expected[i].re);
    EXPECT_EQ(w.loaded[i].nlinks, expected[i].nlinks);
  }
}

TEST(VariantLoading, LinksReachBackToTheVariantOfAnEarlierWindow) {
  const std::string ref = reference();
  Window first(ref, {span(60, 80)}, {vcfLine(70, "G", "0/1"), vcfLine(kSite, "G", "0/1")}, {"chr1", 0, 100, 0, 300});
  first.load();
  ASSERT_EQ(first.loaded.size(), 1u);
  // The second window sees the same tracker and list.
  Window second(ref, {span(60, 80)}, {vcfLine(kSite, "G", "0/1")}, {"chr1", 100, 200, 0, 300});
  second.tracker = first.tracker;
  second.loaded = first.loaded;
  second.load();
  ASSERT_EQ(second.loaded.size(), 2u);
  EXPECT_EQ(second.loaded[1].nlinks, 1);
  EXPECT_EQ(second.loaded[1].rs, 60);
  // The read that started in the first window was recorded once.
  ASSERT_EQ(second.tracker.reads.size(), 1u);
  EXPECT_EQ(second.tracker.reads.front().start, 60);
  EXPECT_EQ(second.tracker.reads.front().end, 140);
  EXPECT_EQ(second.tracker.reads.front().len, 80);
}

TEST(VariantLoading, DepthsAndTheTrackerMove) {
  // Depth counts every read over a position, its deleted bases included.
  pileup::ReadSpec del = span(20, 30);
  del.delAt = 30;
  del.delLen = 5;
  Window w(reference(), {span(10, 20), span(15, 10), del}, {}, {"chr1", 0, 100, 0, 300});
  w.tracker.reset(0);
  w.load();
  ASSERT_EQ(w.tracker.getEnd(), 100u);
  const struct {
    int pos, depth;
  } expected[] = {{9, 0}, {10, 1}, {15, 2}, {24, 3}, {25, 2}, {32, 1}, {49, 1}, {50, 0}};
  for (const auto& e : expected) EXPECT_EQ(w.tracker.depth[e.pos], e.depth) << e.pos;
  ASSERT_EQ(w.tracker.reads.size(), 3u);

  w.tracker.moveTo(28);
  EXPECT_EQ(w.tracker.getStart(), 28u);
  EXPECT_EQ(w.tracker.depth.front(), 2);
  EXPECT_EQ(w.tracker.getEnd(), 100u);
  // Spans ending at or before the new start go from the front, up to the
  // first that reaches past it: [15, 25) stays behind [10, 30).
  ASSERT_EQ(w.tracker.reads.size(), 3u);
  w.tracker.moveTo(35);
  ASSERT_EQ(w.tracker.reads.size(), 1u);
  EXPECT_EQ(w.tracker.reads.front().start, 20);
  w.tracker.moveTo(20);  // backwards: nothing
  EXPECT_EQ(w.tracker.getStart(), 35u);
  w.tracker.moveTo(500);  // past the end: everything goes
  EXPECT_EQ(w.tracker.getStart(), 500u);
  EXPECT_TRUE(w.tracker.depth.empty());
  EXPECT_TRUE(w.tracker.reads.empty());
}

// Held reads, loaded window by window as the read cache serves them, give
// the same threads as the reads themselves: reads crossing several windows,
// clips, insertions, deletions and skips at events, two events at one
// position, a window without events, and events numbered from an offset.
TEST(HeldReads, ThreadsMatchTheReadsAcrossWindows) {
  struct Row {
    const char* name;
    int pos1;
    const char* cigar;
    int qlen;
  };
  const Row rows[] = {
      {"a", 11, "3S20M", 23},         {"b", 12, "15M2I10M3D8M", 35}, {"c", 19, "5M4D6M", 11},
      {"d", 21, "2H12M5S", 17},       {"e", 30, "10M50N10M", 20},    {"f", 35, "40M", 40},
      {"g", 48, "1M", 1},             {"h", 51, "20M3I20M", 43},     {"i", 90, "30M", 30},
  };
  std::string text = "@SQ\tSN:chr1\tLN:1000\n";
  int serial = 0;
  for (const Row& r : rows) {
    std::string seq, qual;
    for (int i = 0; i < r.qlen; ++i, ++serial) {
      seq += "ACGT"[(serial * 7 + i) % 4];
      qual += static_cast<char>(33 + 5 + serial % 37);
    }
    text += std::string(r.name) + "\t0\tchr1\t" + std::to_string(r.pos1) + "\t60\t" + r.cigar + "\t*\t0\t0\t" + seq +
            "\t" + qual + "\n";
  }
  samtext::SamReads sam(text);
  const std::vector<Locus> events = {10, 20, 21, 24, 29, 33, 36, 40, 47, 50, 50, 64, 80, 95, 110};
  constexpr uint64_t kOffset = 5;  // events dropped before these
  auto coverEnd = [](const Read* r) { return r->end == r->pos ? r->pos + 1 : r->end; };
  // What the cache serves for [s, e), in its order.
  auto served = [&](Locus s, Locus e) {
    std::list<Read*> out;
    for (const auto& r : sam.reads)
      if (r->pos < e && coverEnd(r.get()) > s) out.push_back(r.get());
    return out;
  };

  PHASER::HeldReads held;
  held.clear();
  const Locus cuts[] = {0, 17, 40, 41, 70, 130};
  size_t next = 0;
  for (size_t w = 0; w + 1 < std::size(cuts); ++w) {
    std::vector<Locus> positions;
    const size_t first = next;
    while (next < events.size() && events[next] < cuts[w + 1]) positions.push_back(events[next++]);
    held.addWindow(cuts[w], served(cuts[w], cuts[w + 1]), positions, kOffset + first);
  }
  ASSERT_EQ(held.size(), std::size(rows));

  // Each region: its events [rs, re) and the range [p0, p1) of its reads.
  auto check = [&](Locus rs, Locus re, Locus p0, Locus p1, const std::vector<std::string>& dropped) {
    SCOPED_TRACE(std::to_string(p0) + "-" + std::to_string(p1));
    std::vector<Locus> totLocus;
    uint64_t first = kOffset;
    for (Locus p : events) {
      if (p < rs) ++first;
      else if (p < re) totLocus.push_back(p);
    }
    std::vector<PHASER::ReadEvtThread> got;
    held.threads(p0, p1, totLocus, first, got);
    size_t k = 0;
    std::vector<PHASER::RefBlock> blocks;
    for (Read* r : served(p0, p1)) {
      if (std::find(dropped.begin(), dropped.end(), r->name) != dropped.end()) continue;
      SCOPED_TRACE(r->name);
      ASSERT_LT(k, got.size());
      const PHASER::ReadEvtThread& t = got[k++];
      PHASER::ReadEvtThread want;
      PHASER::getReadEvtThread(r, totLocus, want);
      EXPECT_STREQ(t.name, r->name);
      EXPECT_EQ(t.read, nullptr);
      EXPECT_EQ(t.pos, want.pos);
      EXPECT_EQ(t.end, want.end);
      EXPECT_EQ(t.len, want.len);
      EXPECT_EQ(t.iEvt_s, want.iEvt_s);
      EXPECT_EQ(t.iEvt_e, want.iEvt_e);
      EXPECT_EQ(t.basequals, want.basequals);
      PHASER::readRefBlocks(*r, blocks);
      ASSERT_NE(t.blocks, nullptr);
      EXPECT_EQ(*t.blocks, blocks);
    }
    EXPECT_EQ(k, got.size());
  };
  check(0, 130, 10, 111, {});
  check(18, 74, 24, 51, {});
  check(47, 48, 47, 48, {});
  check(60, 100, 64, 81, {});
  check(29, 45, 30, 40, {});
  // Only the leading reads that end by the point go: b reaches past it and
  // keeps c behind it.
  held.dropBefore(33);
  EXPECT_EQ(held.size(), std::size(rows) - 1);
  check(0, 130, 10, 111, {"a"});
  held.dropBefore(200);
  EXPECT_EQ(held.size(), 0u);
}

}  // namespace
