/*
 * Tests how reads are cut to a reference window, how the clips of one fragment are linked so that
 * they cap each other's qualities, and how mates are moved between lists. Each test builds its
 * reads through Reads, which must outlive the clips and lists because they hold plain pointers.
 * Results are compared as Span, with half-open query and reference ranges. The pairing tests first
 * clip the reads and then link the clips by address, so a vector must not be resized or reordered
 * once its clips are linked.
 */
#include "reads/read_clip.h"

#include <gtest/gtest.h>

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/record_builder.h"

using testrec::RecordPtr;
using testrec::Spec;

namespace {

// Owns the reads of one test.
struct Reads {
  ReadHeader header;
  ReadGroupInfo rg;
  // Held through unique_ptr, so the pointers that add() returns stay valid when the vector grows.
  std::vector<std::unique_ptr<BAMRead>> owned;
  Reads() {
    header.contigs = {{"chr1", 0, 1u << 20}};
    // rg points into this same object, so a Reads that is copied or moved would carry a pointer to
    // the old header.
    rg.header = &header;
  }
  BAMRead* add(const Spec& s) {
    RecordPtr rec = testrec::make(s);
    owned.push_back(std::make_unique<BAMRead>(rec.get(), &rg, 0));
    return owned.back().get();
  }
  BAMRead* add(const char* name, int pos, const char* cigar, int flag = 0, int mpos = -1) {
    Spec s;
    s.name = name;
    s.pos = pos;
    s.cigar = cigar;
    s.flag = flag;
    s.mpos = mpos;
    // Leaving out mpos also means no mate contig: -1 gives mtid -1, while 0 or more puts the mate
    // on contig 0.
    s.mtid = mpos >= 0 ? 0 : -1;
    return add(s);
  }
};

struct Span {
  int soff, eoff;
  Locus sloc, eloc;
  bool operator==(const Span&) const = default;
};
// Lets a failed EXPECT_EQ print both ranges in readable form.
std::ostream& operator<<(std::ostream& o, const Span& s) {
  return o << "q[" << s.soff << "," << s.eoff << ") r[" << s.sloc << "," << s.eloc << ")";
}
Span span(const ReadClip& c) { return {c.soff, c.eoff, c.sloc, c.eloc}; }

// The read has bases 0 to 10 on 100 to 110, a deletion over 110 to 115, and bases 10 to 20 on 115
// to 125. A window edge inside the deletion has no base to land on, so it must move to a
// neighbouring one.
TEST(QueryRange, DeletionsAtTheWindowEdges) {
  Reads rs;
  BAMRead* r = rs.add("d", 100, "10M5D10M");
  struct Case {
    Locus from, to;
    Span expected;
  } cases[] = {
      {112, 200, {10, 20, 115, 125}},  // starts inside the deletion: after it
      {100, 112, {0, 10, 100, 110}},   // ends inside the deletion: at its start
      {100, 115, {0, 10, 100, 110}},   // ends right after it: moved back over it
      {103, 108, {3, 8, 103, 108}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + "-" + std::to_string(c.to));
    ReadClip clip;
    ASSERT_TRUE(r->getQueryRange(c.from, c.to, &clip));
    EXPECT_EQ(span(clip), c.expected);
    // astart and aend describe the whole alignment, 100 + 10 + 5 + 10 = 125, whatever the window
    // is.
    EXPECT_EQ(clip.astart, 100u);
    EXPECT_EQ(clip.aend, 125u);
    EXPECT_EQ(clip.agree_qual, 20);
    EXPECT_EQ(clip.gap_qual, 255);
  }
  ReadClip clip;
  EXPECT_FALSE(r->getQueryRange(111, 115, &clip)) << "a window inside the deletion is empty";
  // The alignment's end is exclusive, so a window that starts at 125 misses the read.
  EXPECT_FALSE(r->getQueryRange(125, 300, &clip));
}

TEST(MakeReadClip, SoftClipsQualitiesAndAdapters) {
  Reads rs;
  struct Case {
    const char* what;
    Spec spec;
    // Option bits for makeReadClip, not the read's own flag. In the rows below, 1 leaves out soft
    // clips, 2 cuts the adapter overhang and 4 stops the shift up to pos.
    unsigned flags;
    uint8_t min_qual;
    bool ok;
    Span expected;
  };
  Spec soft;
  soft.pos = 1000;
  soft.cigar = "10S40M";
  Spec near_zero;
  near_zero.pos = 10;
  near_zero.cigar = "30S20M";
  Spec low;
  low.cigar = "10M";
  low.qual.assign(10, 5);
  // Only bases 0 to 5 pass, and all of them are soft clipped. Laid out from 1000 - 20 = 980 they
  // cover 980 to 985; the shift moves them to 995 to 1000, right before the first aligned base.
  Spec good_in_clip;
  good_in_clip.pos = 1000;
  good_in_clip.cigar = "20S10M";
  good_in_clip.qual.assign(30, 2);
  for (int i = 0; i < 5; ++i) good_in_clip.qual[i] = 30;
  // The read has 210 bases but an insert size of 150, so the last 60 go. The count runs from the
  // start of the soft clip: 990 + 150 = 1140.
  Spec inward;
  inward.pos = 1000;
  inward.cigar = "10S200M";
  inward.flag = 0x1 | 0x20;
  inward.mtid = 0;
  inward.mpos = 1100;
  inward.isize = 150;
  Spec trimmed;
  trimmed.pos = 500;
  trimmed.cigar = "10M";
  trimmed.qual = {2, 2, 30, 30, 30, 30, 30, 30, 2, 2};
  const Case cases[] = {
      {"soft clip kept", soft, 0, 0, true, {0, 50, 990, 1040}},
      {"soft clip never used", soft, 1, 0, true, {10, 50, 1000, 1040}},
      {"bases before position 0 dropped", near_zero, 0, 0, true, {20, 50, 10, 30}},
      {"all qualities low", low, 0, 20, false, {}},
      {"good bases laid out to end at pos", good_in_clip, 0, 20, true, {0, 5, 995, 1000}},
      {"never shifted", good_in_clip, 4, 20, true, {0, 5, 980, 985}},
      {"adapter overhang cut", inward, 2, 0, true, {0, 150, 990, 1140}},
      {"quality trim sets both ends", trimmed, 0, 20, true, {2, 8, 502, 508}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BAMRead* r = rs.add(c.spec);
    ReadClip clip;
    ASSERT_EQ(r->makeReadClip(0, 100000, c.min_qual, &clip, c.flags), c.ok);
    // A rejected read has no range to compare, so expected stays empty in that row.
    if (c.ok) {
      EXPECT_EQ(span(clip), c.expected);
    }
  }
  std::list<Read*> reads{rs.add(low)};
  // Starts with three entries to show that old contents are dropped and that a rejected read
  // leaves no entry.
  std::vector<ReadClip> out(3);
  make_read_clips(0, 100000, 20, reads, out, 0);
  EXPECT_TRUE(out.empty());
}

TEST(ClipToRegion, SoftClipsOnlyNextToTheSite) {
  Reads rs;
  BAMRead* r = rs.add("s", 100, "5S10M");
  ReadClip clip;
  clip.astart = 7;
  // With the site at 99 the five clipped bases count, and the 2 widens the reference range on both
  // sides: 100 - 5 - 2 = 93 and 110 + 2 = 112. With the site at 150 they are left out, so the
  // range starts at 100 - 2 = 98.
  ASSERT_TRUE(r->clipToRegion(0, 1000, 99, 2, 20, &clip));
  EXPECT_EQ(span(clip), (Span{0, 15, 93, 112}));
  EXPECT_EQ(clip.astart, 7u) << "left as the caller had it";
  ASSERT_TRUE(r->clipToRegion(0, 1000, 150, 2, 20, &clip));
  EXPECT_EQ(span(clip), (Span{5, 15, 98, 112}));
  BAMRead* plain = rs.add("p", 100, "10M");
  ASSERT_TRUE(plain->clipToRegion(0, 1000, 105, 2, 20, &clip));
  EXPECT_EQ(span(clip), (Span{0, 10, 98, 112}));
}

// Two ten-base reads of one fragment, at 100 and 105, which share positions 105 to 110. The clips
// are left unlinked, so each test can choose how to link them.
struct MatePair : ::testing::Test {
  Reads rs;
  BAMRead *a, *b;
  std::vector<ReadClip> clips;
  void SetUp() override {
    Spec sa;
    sa.name = "frag";
    sa.pos = 100;
    sa.seq = "ACGTACGTAC";
    sa.flag = 0x1;
    sa.mtid = 0;
    sa.mpos = 104;
    Spec sb = sa;
    sb.pos = 105;
    // The mismatch is at position 108, which is offset 8 in a and offset 3 in b.
    sb.seq = "CGTTCGGGGG";  // agrees with a's last five bases except the fourth
    sb.mpos = 99;
    sb.flag = 0x1 | 0x10;
    a = rs.add(sa);
    b = rs.add(sb);
    clip_reads_to_region(0, 1000, {a, b}, clips);
    ASSERT_EQ(clips.size(), 2u);
  }
};

TEST_F(MatePair, LinkedOverlapCapsQualities) {
  // The three numbers are the cap where the bases agree, the cap where they differ, and the cap
  // for gap qualities.
  pair_clip_mates(clips, 20, 0, 10);
  ReadClip &ca = clips[0], &cb = clips[1];
  ASSERT_EQ(ca.mate, &cb);
  ASSERT_EQ(cb.mate, &ca);
  EXPECT_EQ(ca.ovl_off, 5);
  EXPECT_EQ(cb.ovl_off, 0);
  EXPECT_EQ(ca.ovl_len, 5);
  uint8_t buf[16];
  const uint8_t* qa = ca.getQuals(buf);
  EXPECT_EQ(std::vector<uint8_t>(qa, qa + 10), (std::vector<uint8_t>{30, 30, 30, 30, 30, 20, 20, 20, 0, 20}));
  // Reuses buf, so the values behind qa must have been checked before this call.
  const uint8_t* qb = cb.getQuals(buf);
  EXPECT_EQ(std::vector<uint8_t>(qb, qb + 10), (std::vector<uint8_t>{20, 20, 20, 0, 20, 30, 30, 30, 30, 30}));
  // Single lookups must match the array: offset 8 is the mismatch, and offset 4 is the last base
  // before the overlap.
  EXPECT_EQ(ca.getQualAt(8), 0);
  EXPECT_EQ(ca.getQualAt(4), 30);
  char gaps[16];
  const char* ga = ca.getInsertionQuals(gaps);
  // The characters are qualities plus 33: '+' is 10 and 'N' is 45.
  EXPECT_EQ(std::string(ga, 10), "NNNNN+++++") << "gap qualities capped at 10 in the overlap";
  ca.gap_qual = 255;
  ga = ca.getDeletionQuals(gaps);
  EXPECT_EQ(std::string(ga, 10), "NNNNNNNNNN") << "255 leaves them uncapped";
}

TEST_F(MatePair, UnlinkedClipsKeepTheirQualities) {
  // Works on a copy, so the fixture's clips stay as they were. The new read covers 300 to 310 and
  // shares no position with a, so no link is made in spite of the equal name.
  ReadClip far = clips[0];
  BAMRead* c = rs.add("frag", 300, "10M");
  ReadClip cc;
  ASSERT_TRUE(c->getQueryRange(0, 1000, &cc));
  EXPECT_FALSE(far.setMateOverlap(cc, 20, 0, 10));
  EXPECT_EQ(far.mate, nullptr);
  uint8_t buf[16];
  EXPECT_EQ(far.getQuals(buf), a->quals) << "no copy without a mate";
}

TEST_F(MatePair, MergedClipsLinkThroughAlignments) {
  std::vector<ReadClip> only_a{clips[0]};
  std::vector<ReadClip> out;
  // a already has its clip in only_a, so out gains just b. The link then runs between the two
  // vectors, and both must stay in place while it is used.
  merge_read_clips(only_a, {b, a}, out, 25, 1, 10);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].read, b);
  EXPECT_EQ(out[0].eoff, 10);
  EXPECT_EQ(only_a[0].mate, &out[0]);
  EXPECT_EQ(only_a[0].ovl_off, 5);
  EXPECT_EQ(out[0].ovl_off, 0);
  EXPECT_EQ(out[0].ovl_len, 5);
  EXPECT_EQ(out[0].agree_qual, 25);
}

TEST_F(MatePair, MateIndicesByName) {
  BAMRead* lone = rs.add("lone", 200, "10M");
  std::vector<int> mates;
  clip_reads_with_mates(0, 1000, {lone, b, a}, clips, mates);
  // clips already held two entries from the fixture; a size of 3 shows that they are replaced, not
  // added to.
  ASSERT_EQ(clips.size(), 3u);
  EXPECT_EQ(clips[0].read, a) << "sorted by start";
  // Each entry is an index into the sorted clips, with -1 for a read without a mate.
  EXPECT_EQ(mates, (std::vector<int>{1, 0, -1}));
}

TEST(PairClipMates, LinksTheClipsOfANameTwoByTwoInClipOrder) {
  Reads rs;
  std::list<Read*> reads;
  std::map<const Read*, const Read*> want;  // a read's linked mate, or none
  // Enough fragments that the table of names grows past its first size.
  for (int f = 0; f < 60; ++f) {
    const std::string name = "frag" + std::to_string(f);
    // A step of 7 makes neighbouring fragments overlap too, so a wrong match by position alone
    // would show up.
    const int pos = 100 + 7 * f;
    BAMRead* a = rs.add(name.c_str(), pos, "10M", 0x1, pos + 5);
    BAMRead* b = rs.add(name.c_str(), pos + 5, "10M", 0x1 | 0x10, pos);
    reads.insert(reads.end(), {b, a});
    want[a] = b;
    want[b] = a;
  }
  // Three clips of one name: the first two pair, the third waits alone.
  BAMRead* t1 = rs.add("trio", 50, "10M", 0x1, 50);
  BAMRead* t2 = rs.add("trio", 52, "10M", 0x1, 50);
  BAMRead* t3 = rs.add("trio", 54, "10M", 0x1, 50);
  want[t1] = t2;
  want[t2] = t1;
  want[t3] = nullptr;
  // A mate from the clip's end on, or on no contig, is not looked for.
  for (BAMRead* r : {rs.add("late", 900, "10M", 0x1, 910), rs.add("late", 905, "10M", 0x1, 900),
                     rs.add("nomate", 950, "10M", 0x1), rs.add("nomate", 952, "10M", 0x1, 950)}) {
    // The second read of each name does look for a mate, at 900 or 950, but the first one never
    // waited for it.
    reads.push_back(r);
    want[r] = nullptr;
  }
  // Added out of order on purpose: the clips are sorted by start, so t1 at 50 and t2 at 52 still
  // meet first.
  reads.insert(reads.end(), {t3, t1, t2});
  std::vector<ReadClip> clips;
  clip_reads_to_region(0, 100000, reads, clips);
  // Must come before the lookups below, since want[] inserts a null for an unknown read.
  ASSERT_EQ(clips.size(), want.size());
  pair_clip_mates(clips, 20, 0, 10);
  for (const ReadClip& c : clips) {
    SCOPED_TRACE(testing::Message() << c.read->name << " at " << c.read->pos);
    const Read* mate = c.mate ? c.mate->read : nullptr;
    EXPECT_EQ(mate, want[c.read]);
    if (c.mate) {
      EXPECT_EQ(c.mate->mate, &c);
    }
  }
}

TEST(PairClipMates, ATableKeptFromALargerVectorPairsOnlyTheNamesOfTheNextOne) {
  // One thread pairs vector after vector with the same table of names. The
  // names differ only in their last byte, at and around the eight-byte steps
  // the names are read in; a name of an earlier vector, met once in a later
  // one, must find no mate waiting from before.
  Reads rs;
  const char* const stems[] = {"", "r", "read:12", "read:123", "read:1234", "read:123:4567890", "read:123:45678901"};
  std::vector<std::string> names;
  // Gives 14 names, a and b side by side, with lengths 1, 2, 8, 9, 10, 17 and 18.
  for (const char* stem : stems)
    for (char last : {'a', 'b'}) names.push_back(stem + std::string(1, last));
  struct Round {
    const char* what;
    size_t from, to;  // the names of the vector's pairs
    size_t single;    // a name given one read only; past the names: none
  };
  // Index 3 is paired in the second round, alone in the third and paired again in the fourth, so
  // an entry left waiting would link to a read of an earlier vector.
  const Round rounds[] = {
      {"all names, the table grows", 0, names.size(), names.size()},
      {"a few names, in the grown table", 2, 6, 0},
      {"the names of a later vector met alone", 6, 8, 3},
      {"the next vector after a single", 0, 4, 9},
  };
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.what);
    std::list<Read*> reads;
    std::map<const Read*, const Read*> want;
    for (size_t i = round.from; i < round.to; ++i) {
      const int pos = 100 + 3 * static_cast<int>(i);
      BAMRead* a = rs.add(names[i].c_str(), pos, "10M", 0x1, pos + 2);
      BAMRead* b = rs.add(names[i].c_str(), pos + 2, "10M", 0x1 | 0x10, pos);
      reads.insert(reads.end(), {a, b});
      want[a] = b;
      want[b] = a;
    }
    if (round.single < names.size()) {
      // It starts before the round's other reads, and its mate position 80 lies before its own
      // end, so it does ask the table.
      BAMRead* alone = rs.add(names[round.single].c_str(), 90, "10M", 0x1, 80);
      reads.push_back(alone);
      want[alone] = nullptr;
    }
    std::vector<ReadClip> clips;
    clip_reads_to_region(0, 100000, reads, clips);
    ASSERT_EQ(clips.size(), want.size());
    pair_clip_mates(clips, 20, 0, 10);
    for (const ReadClip& c : clips) {
      SCOPED_TRACE(testing::Message() << '"' << c.read->name << "\" at " << c.read->pos);
      EXPECT_EQ(c.mate ? c.mate->read : nullptr, want[c.read]);
    }
  }
}

TEST(ClipOrder, StartThenStrandThenName) {
  Reads rs;
  std::vector<ReadClip> clips;
  clip_reads_to_region(0, 1000,
                       {rs.add("b", 100, "10M", 0x10), rs.add("z", 100, "10M"), rs.add("a", 100, "10M"),
                        rs.add("c", 90, "20M")},
                       clips);
  std::string order;
  for (const ReadClip& c : clips) order += c.read->name;
  // c starts first. Of the three at 100, the reverse read b comes last although its name sorts
  // before z, so strand outranks name.
  EXPECT_EQ(order, "cazb");
}

std::string names(const std::list<Read*>& l) {
  std::string s;
  // A read without 0x80 prints as 1, so an unpaired read does too.
  for (const Read* r : l) s += std::string(r->name) + (r->flag & 0x80 ? "2" : "1") + " ";
  return s;
}

TEST(ReadLists, ExtractPairs) {
  Reads rs;
  // Builds new reads on each call, because the functions under test move entries out of the list.
  // Mates are not next to each other, so they must be found by name.
  auto make_list = [&] {
    return std::list<Read*>{
        rs.add("p1", 100, "10M", 0x1 | 0x40, 110),  rs.add("p2", 200, "10M", 0x1 | 0x40, 205),
        rs.add("p1", 110, "10M", 0x1 | 0x80, 100),  rs.add("p2", 205, "10M", 0x1 | 0x80 | 0x400, 200),
        rs.add("solo", 300, "10M"),
    };
  };
  std::list<Read*> in = make_list(), out;
  extract_overlapping_pairs(in, out);
  EXPECT_EQ(names(out), "p21 p22 ");
  EXPECT_EQ(names(in), "p11 p12 solo1 ") << "a mate starting at the first read's end stays";

  in = make_list();
  out.clear();
  // Only the second read of p2 carries 0x400, yet both stay behind: one excluded read holds back
  // the whole pair.
  extract_mate_pairs(in, out, 0x400);
  EXPECT_EQ(names(out), "p11 p12 ");
  EXPECT_EQ(names(in), "p21 p22 solo1 ");

  in = make_list();
  out.clear();
  extract_overlapping_mates(in, out);
  EXPECT_EQ(names(out), "p21 p22 ") << "p1's first read has its mate at its end";
}

}  // namespace
