// Between-breakend base calling on BAMs made here from hand-written SAM
// text over a small reference, and the read-offset mapping it rests on.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "algo/sv/longread/sv_caller.h"
#include "genome/fasta.h"
#include "reads/read.h"
#include "reads/read_cache.h"
#include "support/bam_fixture.h"
#include "support/sam_reads.h"
#include "support/sam_run_fixture.h"

namespace {

using Names = std::set<std::string>;

// ---- readOffsetAt on hand-written CIGARs ----

struct OffsetCase {
  const char* name;
  int pos;  // 0-based start of the record
  const char* cigar;
  // 0-based like pos. It need not lie on an aligned base: the leading soft clip case asks for 95
  // in a record that starts at 100.
  uint32_t refPos;
  // Chooses the side that a position between aligned bases is counted from: true counts on from
  // the match before it, false counts back from the match after it.
  bool forward;
  bool ok;
  // Compared only when ok is true; the 0 in the refused rows is a filler.
  int32_t offset;
};

// In 10M5D10M at 100 the deletion covers 110 to 114. For 112, forward gives 10 + 2 = 12 and
// reverse counts back from 115, which is read offset 10, giving 10 - 3 = 7. Clips work the same
// way: 115 in 10M20S is 10 + 5 = 15, and 95 in 20S10M is 20 - 5 = 15. Hard-clipped bases count
// too, although SEQ lacks them: 5 + 3 = 8.
const OffsetCase kOffsets[] = {
    {"match_forward", 100, "10M", 105, true, true, 5},
    {"match_reverse", 100, "10M", 105, false, true, 5},
    {"deletion_forward_counts_from_its_start", 100, "10M5D10M", 112, true, true, 12},
    {"deletion_reverse_counts_from_its_end", 100, "10M5D10M", 112, false, true, 7},
    {"insertion_forward_maps_into_it", 100, "10M5I10M", 110, true, true, 10},
    {"insertion_reverse_takes_the_match_after", 100, "10M5I10M", 110, false, true, 15},
    {"trailing_soft_clip_forward", 100, "10M20S", 115, true, true, 15},
    {"leading_soft_clip_reverse", 100, "20S10M", 95, false, true, 15},
    {"leading_soft_clip_forward_is_refused", 100, "20S10M", 105, true, false, 0},
    {"trailing_soft_clip_reverse_is_refused", 100, "10M20S", 105, false, false, 0},
    {"hard_clip_counts", 100, "5H10M", 103, true, true, 8},
    {"offset_zero_is_refused", 100, "10M", 100, true, false, 0},
    {"outside_the_read", 100, "10M", 300, true, false, 0},
    // Within 200 bases of the contig start the window starts at 0.
    {"near_the_contig_start", 0, "30M", 5, true, true, 5},
    {"near_the_contig_start_reverse", 0, "30M", 150, false, false, 0},
    {"near_the_contig_start_in_range", 0, "300M", 150, false, true, 150},
};

// gtest finds this by overload and prints the case name on a failure in place of the raw bytes of
// the struct.
void PrintTo(const OffsetCase& c, std::ostream* os) { *os << c.name; }

class ReadOffset : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(ReadOffset, MapsTheReferencePosition) {
  const OffsetCase& c = GetParam();
  int32_t len = 0;
  std::string sam = "@SQ\tSN:chr1\tLN:100000\n";
  std::string cigar = c.cigar;
  // Query length: the digits before M, I, S.
  int32_t n = 0;
  // Sums the operations that have bases in SEQ, since SAM requires the two lengths to agree. D and
  // H only clear the number: 10M5D10M gives 20 and 5H10M gives 10.
  for (char ch : cigar) {
    if (ch >= '0' && ch <= '9') {
      n = n * 10 + (ch - '0');
      continue;
    }
    if (ch == 'M' || ch == 'I' || ch == 'S') len += n;
    n = 0;
  }
  // SAM positions are 1-based, hence the + 1. The bases are all A because only the CIGAR and the
  // start matter to the mapping.
  sam += std::string("r\t0\tchr1\t") + std::to_string(c.pos + 1) + "\t60\t" + cigar + "\t*\t0\t0\t" +
         std::string(size_t(len), 'A') + "\t*\n";
  samtext::SamReads reads(sam);
  int32_t offset = 0;
  EXPECT_EQ(readOffsetAt(*reads.reads[0], c.refPos, c.forward, offset), c.ok);
  if (c.ok) {
    EXPECT_EQ(offset, c.offset);
  }
}

// The case names become parts of test names, so each has to be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cigars, ReadOffset, ::testing::ValuesIn(kOffsets),
                         [](const ::testing::TestParamInfo<OffsetCase>& info) { return info.param.name; });

// ---- callBasesBetweenBnds ----

// chr1 of 6000 pseudo-random bases; the test adds reads, then opens them
// as an indexed BAM and calls through engines of one caller.
class BndCalling : public ::testing::Test {
 protected:
  // The contig and the insert come from different seeds, so inserted bases are not a copy of the
  // flanking reference. The length 6000 is repeated in the header written by open(), and the two
  // must stay equal.
  void SetUp() override {
    ref = samrun::bases(6000, 17);
    const std::string path = dir.file("ref.fa");
    ASSERT_TRUE(samrun::write_reference(path, {{"chr1", ref}}));
    fasta = std::make_unique<FAHandle>(path.c_str());
    fasta->getContigs(contigs, ids);
    insert = samrun::bases(1200, 99);
  }

  // 0-based and half-open: refAt(1999, 2000) is the single base before position 2000.
  std::string refAt(uint32_t from, uint32_t to) const { return ref.substr(from, to - from); }

  // Takes a 0-based position, keeps it as the sort key and writes it 1-based into the line. The
  // read group g must match the @RG line in open().
  void add(const std::string& name, int flag, uint32_t pos, const std::string& cigar, const std::string& seq) {
    rows.emplace_back(pos, name + "\t" + std::to_string(flag) + "\tchr1\t" + std::to_string(pos + 1) + "\t60\t" +
                               cigar + "\t*\t0\t0\t" + seq + "\t*\tRG:Z:g\n");
  }
  // A read split across the deletion [2000, 4000): the primary record
  // ends at 2000, the supplementary one starts at 4000.
  void addSplit(const std::string& name) {
    // The primary record is soft-clipped and carries all 2000 bases. The supplementary one (flag
    // 2048) is hard-clipped, so its SEQ holds just the 1000 aligned bases.
    const std::string seq = refAt(1000, 2000) + refAt(4000, 5000);
    add(name, 0, 1000, "1000M1000S", seq);
    add(name, 2048, 4000, "1000H1000M", refAt(4000, 5000));
  }
  // A reference read over both ends of the deletion.
  void addSpanning(const std::string& name) { add(name, 0, 1500, "3000M", refAt(1500, 4500)); }
  // A read with an insertion of `n` bases at 1000.
  void addInsertion(const std::string& name, int n) {
    // Reads of different n share the start of the same insert, so the shorter insertion is a
    // prefix of the longer one. With n = 0 the CIGAR becomes a plain 600M rather than one holding
    // a 0I operation.
    const std::string seq = refAt(700, 1000) + insert.substr(0, size_t(n)) + refAt(1000, 1300);
    add(name, 0, 700, n ? "300M" + std::to_string(n) + "I300M" : "600M", seq);
  }

  // Opens the reads added since the last open as a new BAM.
  void open() {
    // Torn down from user to used: the caller holds a raw pointer to the cache, and the cache was
    // built on the handles in the inputs.
    caller.reset();
    source.reset();
    in = bamfix::Inputs();
    // The header declares coordinate order and the index depends on it. The stable sort keeps
    // reads of equal position in the order they were added, which the seeding test uses.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:6000\n@RG\tID:g\tSM:s\n";
    for (const auto& r : rows) sam += r.second;
    rows.clear();
    // The serial gives each open() in a test its own file name, so a later BAM does not overwrite
    // an earlier one.
    in.open(bamfix::make_bam(dir, "reads" + std::to_string(serial++), sam));
    source = std::make_unique<ReadCache>(in.handles);
    // The caller gets the address of param, so a test may change a limit after open() and have the
    // next call use it.
    caller = std::make_unique<SvCaller>(&param, fasta.get(), source.get(), nullptr, contigs);
  }

  static SVCalledCandidate candidate(uint32_t lo, bool loForward, uint32_t hi, bool hiForward, int32_t span) {
    SVCalledCandidate c;
    c.bnds[0] = {0, lo, loForward};
    c.bnds[1] = {0, hi, hiForward};
    c.readSpan = span;
    c.isLink = true;
    return c;
  }
  // The left breakend reads forward into the junction and the right one backward out of it. Span
  // is the expected number of read bases between them, 0 for a plain deletion.
  static SVCalledCandidate deletion(int32_t span = 0) { return candidate(2000, true, 4000, false, span); }
  // Both ends share one reference position, so the whole expected distance is inserted sequence.
  static SVCalledCandidate insertionAt1000(int32_t span) { return candidate(1000, true, 1000, false, span); }

  // The candidate's own ends as breakends.
  IndelBndVar made(const SVCalledCandidate& c, int end) const {
    IndelBndVar v;
    v.contig = contigs[0].name;
    v.pos = int32_t(c.bnds[end].pos);
    v.forward = c.bnds[end].forward;
    return v;
  }

  // The short forms fill in the candidate's own ends and then a new engine. Tests that move a
  // breakend or reuse an engine enter at the longer forms.
  std::deque<SVCalledCandidate> call(SVCalledCandidate cand) { return call(cand, made(cand, 0), made(cand, 1)); }
  std::deque<SVCalledCandidate> call(SVCalledCandidate cand, const IndelBndVar& l, const IndelBndVar& r) {
    SvCaller::Engine engine(*caller);
    return call(engine, cand, l, r);
  }
  std::deque<SVCalledCandidate> call(SvCaller::Engine& engine, SVCalledCandidate cand, const IndelBndVar& l,
                                     const IndelBndVar& r) {
    std::deque<SVCalledCandidate> out;
    engine.callBasesBetweenBnds(cand, l, r, out);
    return out;
  }

  // Members are destroyed in reverse order, so the caller goes before the cache, inputs, param and
  // fasta it was given, and the directory holding the files goes last. Keep that order when adding
  // members.
  TempDir dir;
  std::string ref, insert;
  std::unique_ptr<FAHandle> fasta;
  std::vector<Contig> contigs;
  std::map<std::string, int> ids;
  // The 0-based start and the finished SAM line of each read waiting for open().
  std::vector<std::pair<uint32_t, std::string>> rows;
  int serial = 0;
  LongReadSvParam param;
  bamfix::Inputs in;
  std::unique_ptr<ReadCache> source;
  std::unique_ptr<SvCaller> caller;
};

Names numbered(const std::string& prefix, int n) {
  Names out;
  for (int i = 0; i < n; ++i) out.insert(prefix + std::to_string(i));
  return out;
}

TEST_F(BndCalling, SplitReadsAcrossADeletionGiveTheAnchoredCall) {
  for (int i = 0; i < 10; ++i) {
    addSplit("s" + std::to_string(i));
    addSpanning("r" + std::to_string(i));
  }
  open();
  std::deque<SVCalledCandidate> out = call(deletion());
  ASSERT_EQ(out.size(), 1u);
  const SVCalledCandidate& rec = out[0];
  // The reference count stands first and the split reads second. Each spanning read runs from 1500
  // to 4500 and so covers both ends.
  EXPECT_EQ(rec.alleleDepths, (std::vector<int32_t>{10, 10}));
  EXPECT_EQ(rec.pairCounts, (std::vector<int32_t>{10, 10}));
  // Nothing is inserted, so the consensus is just the anchor base before the event. The left
  // position moves from 2000 to 1999 to take it in, while readSpan leaves it out and stays 0.
  EXPECT_EQ(rec.consensuses, (std::vector<std::string>{refAt(1999, 2000)}));
  EXPECT_EQ(rec.bnds[0].pos, 1999u);
  EXPECT_EQ(rec.bnds[1].pos, 4000u);
  EXPECT_EQ(rec.readSpan, 0);
  ASSERT_EQ(rec.pairReadNames.size(), 1u);
  EXPECT_EQ(rec.pairReadNames[0], numbered("s", 10));
}

TEST_F(BndCalling, CountsPairsAndOneSidedReadsAndTakesTheSmallerSide) {
  for (int i = 0; i < 4; ++i) addSplit("s" + std::to_string(i));
  addSpanning("r0");
  // Reads ending in the deletion junction at the left end only ...
  for (int i = 0; i < 3; ++i)
    add("lm" + std::to_string(i), 0, 1000, "1000M1000S", refAt(1000, 2000) + refAt(4000, 5000));
  // ... reference reads there ...
  for (int i = 0; i < 2; ++i) add("lu" + std::to_string(i), 0, 1700, "600M", refAt(1700, 2300));
  // ... and one read starting at the right end with the junction in its clip.
  add("rm0", 0, 4000, "100S500M", refAt(1900, 2000) + refAt(4000, 4500));
  open();
  std::deque<SVCalledCandidate> out = call(deletion());
  ASSERT_EQ(out.size(), 1u);
  const SVCalledCandidate& rec = out[0];
  // Reads seen at both ends, then those seen at one. The left end sums to 1 + 4 + 2 + 3 = 10 and
  // the right to 1 + 4 + 0 + 1 = 6, so the depths below are 1 + 0 and 4 + 1.
  EXPECT_EQ(rec.pairCounts, (std::vector<int32_t>{1, 4}));
  EXPECT_EQ(rec.leftOnlyCounts, (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(rec.rightOnlyCounts, (std::vector<int32_t>{0, 1}));
  // Left 10 reads, right 6: the right side's depths.
  EXPECT_EQ(rec.alleleDepths, (std::vector<int32_t>{1, 5}));
  EXPECT_EQ(rec.pairReadNames, (std::vector<Names>{numbered("s", 4)}));
  EXPECT_EQ(rec.leftOnlyReadNames, (std::vector<Names>{numbered("lm", 3)}));
  EXPECT_EQ(rec.rightOnlyReadNames, (std::vector<Names>{Names{"rm0"}}));
}

TEST_F(BndCalling, ABadExpectedDistanceStopsOnlyWithAReadSpan) {
  for (int i = 0; i < 3; ++i) addSplit("s" + std::to_string(i));
  open();
  // The trace on stderr is what tells the two paths apart, because the records are checked just
  // for span 0.
  param.debug = 2;
  for (int32_t span : {0, -1}) {
    SCOPED_TRACE(span);
    SVCalledCandidate cand = deletion(span);
    // Only the breakend moves; the candidate still ends at 4000. The expected distance becomes -1
    // for span 0, which stops, and -2 for span -1, which goes on to the clip step.
    IndelBndVar r = made(cand, 1);
    // The right breakend moved one base left: exp = span - 1.
    r.pos = 3999;
    r.ref = "A";
    testing::internal::CaptureStderr();
    std::deque<SVCalledCandidate> out = call(cand, made(cand, 0), r);
    const std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_EQ(trace.find("Skip due to bad matched bnd\n") != std::string::npos, span == 0) << trace;
    EXPECT_EQ(trace.find("Clip left bnd : mem=") != std::string::npos, span == -1);
    if (span == 0) {
      EXPECT_TRUE(out.empty());
    }
  }
}

TEST_F(BndCalling, DepthLimitNeedsOneSideWithinIt) {
  for (int i = 0; i < 3; ++i) addSplit("s" + std::to_string(i));
  // Each filler read covers 2000 but not 4000, so the left end has 3 + 498 = 501 reads and the
  // right end 3. The right end alone keeps the call going.
  for (int i = 0; i < 498; ++i) add("f" + std::to_string(i), 0, 1990, "20M", refAt(1990, 2010));
  open();
  std::deque<SVCalledCandidate> out = call(deletion());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].pairCounts, (std::vector<int32_t>{0, 3}));
  // With a limit of -1 even the 3 reads at the right end are too many, so both sides exceed it.
  param.max_depth = -1;
  EXPECT_TRUE(call(deletion()).empty());
}

TEST_F(BndCalling, DepthLimitOnBothSidesStops) {
  for (int i = 0; i < 3; ++i) addSplit("s" + std::to_string(i));
  for (int i = 0; i < 498; ++i) {
    add("f" + std::to_string(i), 0, 1990, "20M", refAt(1990, 2010));
    add("g" + std::to_string(i), 0, 3990, "20M", refAt(3990, 4010));
  }
  open();
  EXPECT_TRUE(call(deletion()).empty());
  // Both ends hold 501 reads, so a limit equal to the depth still lets the call through.
  param.max_depth = 501;
  EXPECT_EQ(call(deletion()).size(), 1u);
}

TEST_F(BndCalling, DistanceToleranceIsATenthOfTheExpectedOr200) {
  // The lengths sit in pairs on either side of each bound. For 150 the tolerance is a tenth of
  // 200, that is 20: 131 and 169 differ by 19 and match, 130 and 170 differ by 20 and do not. For
  // 1000 it is 100, so 901 and 1099 match while 900 and 1100 fail.
  for (int n : {130, 131, 169, 170, 900, 901, 1099, 1100}) addInsertion("d" + std::to_string(n), n);
  open();
  const struct {
    int32_t exp;
    Names matched;
  } cases[] = {{150, {"d131", "d169"}}, {1000, {"d901", "d1099"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exp);
    std::deque<SVCalledCandidate> out = call(insertionAt1000(c.exp));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].pairReadNames, (std::vector<Names>{c.matched}));
    // The six reads outside the tolerance fall into the first count, though each of them carries
    // an insertion.
    EXPECT_EQ(out[0].pairCounts, (std::vector<int32_t>{6, 2}));
  }
}

TEST_F(BndCalling, TheConsensusIsSeededFromTheFirstReadByNameWhenTheUpperMedianIsPositive) {
  const struct {
    const char* name;
    std::vector<std::pair<const char*, int>> reads;  // name, insertion length
    int32_t span;
    size_t seed;  // insertion bases of the seeding read
  } cases[] = {
      // Distances 10 and 30: the upper median 30; a10 seeds, and b30's
      // alignment agrees with it.
      {"seed_from_the_first_name", {{"b30", 30}, {"a10", 10}}, 20, 10},
      // Distances 0 and 30: the upper median 30 keeps a consensus.
      {"upper_median", {{"a30", 30}, {"b0", 0}}, 15, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reads are added in the listed order and start at the same position, so b30 precedes a10
    // in the BAM. A seed taken in file order would give 30 bases instead of 10.
    for (const auto& [name, n] : c.reads) addInsertion(name, n);
    open();
    std::deque<SVCalledCandidate> out = call(insertionAt1000(c.span));
    ASSERT_EQ(out.size(), 1u);
    // The anchor base at 999 comes first, followed by the seed's inserted bases: 11 or 31
    // characters for a readSpan of 10 or 30.
    EXPECT_EQ(out[0].consensuses, (std::vector<std::string>{refAt(999, 1000) + insert.substr(0, c.seed)}));
    EXPECT_EQ(out[0].bnds[0].pos, 999u);
    EXPECT_EQ(out[0].bnds[1].pos, 1000u);
    EXPECT_EQ(out[0].readSpan, int32_t(c.seed));
  }
}

TEST_F(BndCalling, AtTheContigStartTheBaseAfterTheEventAnchorsIt) {
  // Reads across a junction from 3000 back to 0: the supplementary record
  // starts at the contig's first base.
  const std::string seq = refAt(2700, 3000) + refAt(0, 300);
  for (int i = 0; i < 3; ++i) {
    add("t" + std::to_string(i), 0, 2700, "300M300S", seq);
    add("t" + std::to_string(i), 2048, 0, "300S300M", seq);
  }
  open();
  std::deque<SVCalledCandidate> out;
  // The left end is at 0 and has no base before it. The anchor is therefore the base at 3000, and
  // the right position moves to 3001 while the left stays at 0.
  ASSERT_NO_THROW(out = call(candidate(0, false, 3000, true, 0)));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bnds[0].pos, 0u);
  EXPECT_EQ(out[0].bnds[1].pos, 3001u);
  EXPECT_EQ(out[0].consensuses, (std::vector<std::string>{refAt(3000, 3001)}));
  EXPECT_EQ(out[0].readSpan, 0);
  EXPECT_EQ(out[0].alleleDepths, (std::vector<int32_t>{0, 3}));
}

// A record as text, for comparing runs.
std::string describe(const std::deque<SVCalledCandidate>& out) {
  // Only what is written here takes part in the thread comparison, so a new result field must be
  // added to be covered. No records give an empty string.
  std::string s;
  for (const SVCalledCandidate& r : out) {
    s += std::to_string(r.bnds[0].pos) + "-" + std::to_string(r.bnds[1].pos) + " " + std::to_string(r.readSpan);
    for (const std::string& c : r.consensuses) s += " " + c;
    for (int32_t d : r.alleleDepths) s += " " + std::to_string(d);
    for (const auto* v : {&r.pairCounts, &r.leftOnlyCounts, &r.rightOnlyCounts})
      for (int32_t d : *v) s += " " + std::to_string(d);
    for (const auto* v : {&r.pairReadNames, &r.leftOnlyReadNames, &r.rightOnlyReadNames})
      for (const Names& names : *v)
        for (const std::string& n : names) s += " " + n;
    s += "\n";
  }
  return s;
}

TEST_F(BndCalling, TwoEnginesOnTwoThreadsGiveTheSerialResults) {
  for (int i = 0; i < 4; ++i) addSplit("s" + std::to_string(i));
  addSpanning("r0");
  for (int n : {131, 169}) addInsertion("d" + std::to_string(n), n);
  open();
  // Each candidate appears twice, so an engine meets a locus again after working on another; state
  // left over from an earlier call would change the text.
  const SVCalledCandidate cands[] = {deletion(), insertionAt1000(150), deletion(), insertionAt1000(150)};
  std::string serial;
  // The serial side makes a new engine for each call, whereas each thread keeps one engine for all
  // four.
  for (const SVCalledCandidate& c : cands) serial += describe(call(c));
  // Guards the comparison: if nothing were called, empty strings would agree and the test would
  // prove nothing.
  ASSERT_NE(serial.find(refAt(1999, 2000)), std::string::npos);
  std::string got[2];
  // The threads share the caller, its cache and the reference, but each has its own engine and its
  // own slot of got, so the test needs no lock.
  auto work = [&](int t) {
    SvCaller::Engine engine(*caller);
    for (const SVCalledCandidate& c : cands) got[t] += describe(call(engine, c, made(c, 0), made(c, 1)));
  };
  std::thread a(work, 0), b(work, 1);
  // Both joins must come before got is read, and they keep the assertions on the main thread.
  a.join();
  b.join();
  EXPECT_EQ(got[0], serial);
  EXPECT_EQ(got[1], serial);
}

}  // namespace
