/*
 * Tests the search for short tandem repeats in a reference window, the measuring of reads against
 * them and the decision whether an anchor's evidence counts. Table-driven tests feed literal
 * sequences or counts to one function at a time and compare exact results. The read tests go
 * further: they build SAM rows from CIGARs over one small contig, parse them into reads, and check
 * a faster route against a plain one, namely the resumed walk against a fresh walk and
 * span-limited error counting against whole-window counting. There the expected values come from
 * the plain route, so these tests show agreement between the two, not absolute correctness.
 */
#include "algo/hifihp/repeat_evidence.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "reads/read.h"
#include "support/sam_reads.h"

namespace {

// The slots of a step as "anchor:unit x count" words.
std::string scan(const std::string& ref, Locus W, Locus d, Locus e, int maxUnit = 2, bool windowCut = false,
                 int minCount = 4) {
  RepeatModelParam p;
  p.max_repeat_unit_size = maxUnit;
  p.min_repeat_count = minCount;
  std::vector<RepeatStat::RepeatSite> slots;
  // The window handed over covers exactly the bases of ref, from W up to W plus its length, while
  // d and e bound the anchors that get a slot. The window can therefore reach beyond the step on
  // both sides.
  find_anchor_repeats(ref.data(), W, W + Locus(ref.size()), d, e, windowCut, p, slots);
  // Slot i belongs to anchor d + i, so there must be one slot per position of [d, e). A slot with
  // unitLength 0 is empty and is left out of the text.
  EXPECT_EQ(slots.size(), size_t(e - d));
  std::string out;
  for (size_t i = 0; i < slots.size(); ++i)
    if (slots[i].unitLength)
      out += std::to_string(d + i) + ":" + ref.substr(d + i + 1 - W, slots[i].unitLength) + "x" +
             std::to_string(slots[i].count) + " ";
  return out;
}

// An anchor is the base just before a repeat, and it must lie in [d, e). In GTCAAAAAGTC the run
// begins at base 3, so its anchor is 2: with d = 3 it falls to the step before, with e = 3 it
// still belongs to this one. A run that starts at base 0 has no base before it and so yields
// nothing.
TEST(RepeatModelScan, FindsRepeatsAtTheirAnchors) {
  struct Case {
    const char* name;
    std::string ref;
    Locus W, d, e;
    int maxUnit;
    bool windowCut;
    std::string slots;
  };
  // The run covers bases 3 to 12, hence the expected anchor 2. Anchors 3 and up lie inside it and
  // must not report shorter runs of their own.
  const std::string tenA = "GCT" + std::string(10, 'A') + "CGTCAG";
  const std::string hp300 = "GT" + std::string(300, 'A') + "CGT";
  const Case cases[] = {
      {"ten A's: one entry at the anchor, none inside", tenA, 0, 0, Locus(tenA.size()), 2, false, "2:Ax10 "},
      {"AC four times", "GTACACACACGTC", 0, 0, 13, 2, false, "1:ACx4 "},
      {"AC four times is no repeat of unit 1", "GTACACACACGTC", 0, 0, 13, 1, false, ""},
      {"a repeat starting at d is the previous step's", "GTCAAAAAGTC", 0, 3, 11, 2, false, ""},
      {"one starting at e is this step's", "GTCAAAAAGTC", 0, 0, 3, 2, false, "2:Ax5 "},
      {"a step within the repeat records nothing", "GTCAAAAAAAGTC", 2, 5, 8, 2, false, ""},
      {"a repeat at the contig's first base has no anchor", "AAAAAGTCTC", 0, 0, 10, 2, false, ""},
      {"a run of 'N' is no repeat", "GTCNNNNNNGTC", 0, 0, 12, 2, false, ""},
      {"the shortest unit wins", "GTCAAAAAAAAGTC", 0, 0, 14, 2, false, "2:Ax8 "},
      {"a repeat beginning on a homopolymer's last base", "GTTTTCTCTCTCAG", 0, 0, 14, 2, false, "0:Tx4 3:TCx4 "},
      {"one beginning on the last copy of a dinucleotide repeat", "GACACACACGACGACGACGT", 0, 0, 20, 3, false,
       "0:ACx4 6:ACGx4 "},
      {"300 copies have no key", hp300, 0, 0, Locus(hp300.size()), 2, false, ""},
      {"a repeat running into a cut window has no count", "GTCAAAAAA", 0, 0, 9, 2, true, ""},
      {"one running to the contig's end has", "GTCAAAAAA", 0, 0, 9, 2, false, "2:Ax6 "},
      {"one ending before the cut has", "GTCAAAAAAG", 0, 0, 9, 2, true, "2:Ax6 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scan(c.ref, c.W, c.d, c.e, c.maxUnit, c.windowCut), c.slots);
  }
}

// Turns pairs of (observed count, number of reads) into evidence by adding one read at a time; the
// rejected total is set directly.
AnchorEvidence evidence(const std::vector<std::pair<uint32_t, int>>& counts, uint32_t rejected) {
  AnchorEvidence ev;
  for (const auto& [k, n] : counts)
    for (int i = 0; i < n; ++i) ev.add(k);
  ev.rejected = rejected;
  return ev;
}

TEST(RepeatModelDecision, TakesCleanRepeatsAtTheirReferenceCount) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, int>> counts;
    uint32_t rejected;
    bool phased;
    double minDecay;
    bool accepted;
  };
  // The reference count c is 10 throughout. With 3 reads at 10 and 1 at 11 the ratio is 3, above
  // the decay of 1.5; with 2 and 2 it is 1, which passes only once min_decay is lowered to 1.0.
  // For rejections, 10 against 1 just meets the tenfold rule and 9 against 1 misses it. Phasing
  // leaves only the twofold rule, which 3 against 2 fails because 4 would be needed.
  const Case cases[] = {
      {"3 at c, 1 at c+1", {{10, 3}, {11, 1}}, 0, false, 1.5, true},
      {"2 at c, 2 at c+1: the tie keeps c, short of the decay", {{10, 2}, {11, 2}}, 0, false, 1.5, false},
      {"2 at c, 2 at c+1 pass without decay", {{10, 2}, {11, 2}}, 0, false, 1.0, true},
      {"c and c+2 are too far apart", {{10, 3}, {12, 1}}, 0, false, 1.5, false},
      {"every read at another count", {{11, 5}}, 0, false, 1.5, false},
      {"every read at c", {{10, 5}}, 0, false, 1.5, true},
      {"most reads at c-1", {{9, 4}, {10, 2}}, 0, false, 1.5, false},
      {"10 accepted to 1 rejected", {{10, 10}}, 1, false, 1.5, true},
      {"9 accepted to 1 rejected", {{10, 9}}, 1, false, 1.5, false},
      {"phased: the tenfold rule is dropped", {{10, 9}}, 1, true, 1.5, true},
      {"phased: still twice the rejected", {{10, 3}}, 2, true, 1.5, false},
      {"no accepted read", {}, 0, false, 1.5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RepeatModelParam p;
    p.phased = c.phased;
    p.min_decay = c.minDecay;
    EXPECT_EQ(accept_anchor(evidence(c.counts, c.rejected), 10, p), c.accepted);
  }
}

TEST(RepeatModelStats, CountsAddUnderTheirKeyAndMergeByKey) {
  RepeatModelStats shard;
  add_anchor_counts(shard, 0x10A, 1, 10, evidence({{10, 3}, {11, 1}, {40, 2}}, 0));
  // An ASSERT, because the lines below index into this vector and would read out of bounds if it
  // were shorter.
  ASSERT_EQ(shard.at(0x10A).size(), 30u);  // 3 x 1 x 10; count 40 lies beyond
  add_anchor_counts(shard, 0x10A, 1, 10, evidence({{10, 2}}, 0));
  EXPECT_EQ(shard.at(0x10A)[10], 5u);
  EXPECT_EQ(shard.at(0x10A)[11], 1u);
  RepeatModelStats run;
  add_anchor_counts(run, 0x10A, 1, 10, evidence({{9, 1}}, 0));
  // The copy has to be taken before shard is moved from. Merging both then adds the same counts
  // twice, which is why count 10 ends at 5 + 5 = 10 while count 9 keeps the 1 that run already
  // had.
  RepeatModelStats other = shard;
  merge_repeat_model_stats(run, std::move(shard));
  add_anchor_counts(other, 0x420A, 2, 10, evidence({{10, 1}}, 0));
  merge_repeat_model_stats(run, std::move(other));
  EXPECT_EQ(run.at(0x10A)[9], 1u);
  EXPECT_EQ(run.at(0x10A)[10], 10u);
  // This key was absent from run before the second merge, so it must arrive whole, with 3 x 2 x 10
  // = 60 counters.
  EXPECT_EQ(run.at(0x420A).size(), 60u);
  EXPECT_EQ(run.at(0x420A)[10], 1u);
}

// A contig with homopolymers and dinucleotide repeats, and reads over it
// whose bases follow their CIGAR: an insertion repeats the reference bases
// at its place (so it spells the unit there), a soft clip reads 'G', and the
// listed 0-based positions read the next letter of ACGT.
const std::string kContig =
    "GATTACAAAAAGTCTCTCTGACCCCGTATATATGGCAAAATTGCAGTCAGTTTTTTACGAGAGAGCTAGCTAGGCATCAGG";

struct CigarRead {
  const char* name;
  int pos;  // 0-based
  const char* cigar;
  // Positions on the contig, not in the read. They take effect only under M, = or X; one that
  // falls in a deletion or skip changes nothing.
  std::set<int> mismatches;
};

// x walks the contig and is moved on only by operations that consume reference. Hard clips match
// no branch, so they stay in the CIGAR but add no base, as SAM requires. The read must stay within
// the contig, since kContig is indexed by x without a check.
std::string sam_row(const CigarRead& r) {
  std::string seq;
  int x = r.pos;
  const char* c = r.cigar;
  while (*c) {
    char* next;
    const int len = int(std::strtol(c, &next, 10));
    const char op = *next;
    c = next + 1;
    for (int i = 0; i < len; ++i) {
      if (op == 'M' || op == '=' || op == 'X') {
        char b = kContig[size_t(x)];
        // Maps A to C, C to G, G to T and T to A, so the base always differs from the reference.
        // The T at position 30, for instance, is read as A.
        if (r.mismatches.count(x)) b = "CGTA"[std::string("ACGT").find(b)];
        seq += b;
        ++x;
      } else if (op == 'I') {
        // x stays put during an insertion, so the following reference bases appear twice. With
        // 7M2I from position 5, x is 12 and the read gains an extra TC in front of the TC repeat
        // there.
        seq += kContig[size_t(x + i)];
      } else if (op == 'S') {
        seq += 'G';
      } else if (op == 'D' || op == 'N') {
        ++x;
      }
    }
  }
  return std::string(r.name) + "\t0\tc\t" + std::to_string(r.pos + 1) + "\t60\t" + r.cigar + "\t*\t0\t0\t" + seq +
         "\t*\n";
}

// The span is written out only for an accepted read. Two rejected results thus compare equal
// whatever their spans hold.
std::string describe(RepeatReadVerdict v, const RepeatReadSpan& s) {
  if (v == RepeatReadVerdict::kRejected) return "rejected";
  if (v == RepeatReadVerdict::kNoBases) return "no bases";
  return std::to_string(s.delta) + " [" + std::to_string(s.qfirst) + "," + std::to_string(s.qend) + ")";
}

// A read meets many repeats of a step in order of their first base, and its
// walk goes on from where the last repeat left it. Whatever the CIGAR, every
// measure must be the one the walk from the read's start gives: repeats of
// unit 1 to 3 and 2 to 5 copies at every first base over the read, several
// at one base, inside and across deletions, insertions, reference skips and
// clips; counts of other reads' disagreements bring in the rejections.
TEST(RepeatModelReadWalk, ResumedWalkMeasuresLikeTheWalkFromTheStart) {
  const CigarRead cases[] = {
      {"plain match", 2, "60M", {}},
      {"soft clips at both ends", 4, "3S50M4S", {20, 30}},
      {"hard and soft clips", 4, "5H2S40M3S6H", {}},
      {"insertion at a homopolymer's first base", 1, "6M2I30M", {}},
      {"insertion inside a homopolymer", 1, "8M1I30M", {}},
      {"insertion of a dinucleotide unit", 5, "7M2I20M", {}},
      {"deletion over a whole homopolymer", 0, "6M5D40M", {12}},
      {"deletion inside a dinucleotide repeat", 3, "10M2D12M3D20M", {}},
      {"deletions next to each other", 1, "9M2D1D30M", {}},
      {"insertion right after a deletion", 2, "10M3D2I25M", {}},
      {"reference skip across repeats", 0, "8M20N30M", {}},
      {"insertion at the read's start", 7, "2I40M", {}},
      {"insertion at the read's end", 10, "20M3I2S", {}},
      {"deletion and insertion at the end", 20, "30M2I4D5M", {}},
      {"mismatches another read shares", 0, "70M", {12, 20, 30, 52}},
      {"the other read with those mismatches", 0, "70M", {12, 20, 30, 52, 53}},
  };
  std::string sam = "@SQ\tSN:c\tLN:" + std::to_string(kContig.size()) + "\n";
  for (const CigarRead& c : cases) sam += sam_row(c);
  samtext::SamReads reads(sam);
  const Locus W = 0, E = Locus(kContig.size());
  // Filled from all reads before the first one is measured, because a measurement also depends on
  // where other reads disagree with the reference.
  std::vector<uint32_t> err(kContig.size(), 0);
  for (auto& r : reads.reads) add_read_errors(*r, kContig.data(), W, E, err.data());
  // Three of the reads list a mismatch at 30. Without a disagreement shared by several reads, the
  // comparison below would not exercise the error counts.
  ASSERT_GT(err[30], 1u);

  for (size_t i = 0; i < reads.reads.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    Read& read = *reads.reads[i];
    // One cursor serves all repeats of a read and is reset only here. Carrying its state from call
    // to call is what the test is about.
    RepeatReadCursor cursor;
    cursor.reset(read);
    int measured = 0;
    // Starts up to two bases before the read and runs past its end, so repeats that the read
    // covers only partly or not at all are included. P never decreases, which is the order the
    // resumed walk relies on.
    for (Locus P = read.pos > 2 ? read.pos - 2 : 0; P < read.end + 2; ++P)
      for (uint32_t v = 1; v <= 3; ++v)
        for (uint32_t c = 2; c <= 5; ++c) {
          // At one P the repeat's end does not grow steadily: 1 x 5 ends at P + 5, and the next
          // one, 2 x 2, at P + 4. The cursor has to cope with that step back.
          const uint32_t S = v * c;
          if (P + S > E) continue;
          SCOPED_TRACE("P " + std::to_string(P) + " unit " + std::to_string(v) + " x " + std::to_string(c));
          const char* unit = kContig.data() + P;
          RepeatReadSpan fresh, resumed;
          const RepeatReadVerdict vf = measure_repeat_read(read, kContig.data(), W, err.data(), P, unit, v, S, fresh);
          const RepeatReadVerdict vr =
              measure_repeat_read(read, kContig.data(), W, err.data(), P, unit, v, S, resumed, cursor);
          ASSERT_EQ(describe(vr, resumed), describe(vf, fresh));
          measured += vf == RepeatReadVerdict::kAccepted;
        }
    // Guards against an empty success in which both walks agree merely because they accept
    // nothing.
    EXPECT_GT(measured, 0);
  }
}

// Counting disagreements only where repeats lie gives there what counting
// over the whole window gives, and leaves every other counter alone.
TEST(RepeatModelReadWalk, ErrorsCountedInsideRepeatsMatchTheWholeCount) {
  const CigarRead cases[] = {
      {"a", 0, "6M5D40M", {12, 30}},       {"b", 3, "10M2D12M3D20M", {30}}, {"c", 1, "6M2I30M", {24}},
      {"d", 4, "3S50M4S", {20, 30, 52}},   {"e", 2, "10M3D2I25M", {}},      {"f", 0, "8M20N30M", {}},
      {"g", 7, "2I40M", {}},               {"h", 20, "30M2I4D5M", {52}},    {"i", 5, "7M2I20M", {}},
      {"j", 10, "20M3I2S", {}},            {"k", 60, "4S3I12M", {}},
  };
  std::string sam = "@SQ\tSN:c\tLN:" + std::to_string(kContig.size()) + "\n";
  for (const CigarRead& c : cases) sam += sam_row(c);
  samtext::SamReads reads(sam);
  // The window is narrower than the contig, so reads a, c and f begin before it. Both ref and the
  // counters are indexed by x - W from here on.
  const Locus W = 2, E = Locus(kContig.size()) - 3;
  const char* ref = kContig.data() + W;
  std::vector<uint32_t> whole(E - W, 0);
  for (auto& r : reads.reads) add_read_errors(*r, ref, W, E, whole.data());

  struct SpanCase {
    const char* name;
    LocusSpans spans;
  };
  // Spans are half-open, sorted and disjoint. Several end or begin right at an insertion: the 20M
  // of read j covers 10 to 29, so its 3I sits at the start of the span {30, 33}. Read k starts at
  // 60 with an insertion, just where {57, 60} stops.
  const SpanCase spanCases[] = {
      {"every position", {{W, E}}},
      {"single bases", {{5, 6}, {9, 10}, {24, 25}, {30, 31}}},
      {"repeats of the contig", {{6, 11}, {11, 19}, {21, 25}, {26, 33}, {50, 56}, {58, 65}}},
      {"a span ending where an insertion sits", {{3, 8}, {33, 36}}},
      {"a span from where reads end with an insertion", {{30, 33}}},
      {"a span up to where a read starts with one", {{57, 60}}},
      {"a span past every read", {{E - 1, E}}},
      {"none", {}},
  };
  for (const SpanCase& sc : spanCases) {
    SCOPED_TRACE(sc.name);
    // Fresh reads, whose bases nothing has decoded yet.
    samtext::SamReads fresh(sam);
    // Starting from 7 instead of 0 shows that the call adds to the counters rather than setting
    // them, and makes a stray write outside the spans visible.
    std::vector<uint32_t> some(E - W, 7);
    for (auto& r : fresh.reads) add_read_errors(*r, ref, W, E, sc.spans, some.data());
    for (Locus x = W; x < E; ++x) {
      bool inside = false;
      for (const auto& [a, b] : sc.spans) inside |= a <= x && x < b;
      EXPECT_EQ(some[x - W], inside ? whole[x - W] + 7 : 7u) << "at " << x;
    }
  }
}

TEST(RepeatModelReadWalk, RepeatSpansJoinOverlappingRepeats) {
  // With the step starting at 10, slot i has its first base at 11 + i and ends unit x count bases
  // later. Slot 3 thus gives [14, 22), which joins [11, 15) to form [11, 22). Base 22 lies in no
  // repeat, so [23, 28) stays separate. The last slot's span keeps its full length although the
  // step ends at 30.
  std::vector<RepeatStat::RepeatSite> slots(20);
  slots[0] = {1, 4};   // [11, 15)
  slots[3] = {2, 4};   // [14, 22): overlaps the homopolymer's last base
  slots[12] = {1, 5};  // [23, 28)
  slots[19] = {2, 6};  // [30, 42), past the step
  LocusSpans spans;
  repeat_spans(slots, 10, spans);
  EXPECT_EQ(spans, (LocusSpans{{11, 22}, {23, 28}, {30, 42}}));
}

}  // namespace
