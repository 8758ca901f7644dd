// The read-pair building blocks: the classifier of abnormal-pair reads
// against the mate file's records, the pairing of insertion ends, the two
// range queries, group support and the field splitter.
#include "algo/sv/pair_checks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "algo/sv/sv_seq_test_util.h"
#include "reads/read.h"
#include "sam/read_group.h"
#include "support/record_builder.h"

namespace {

// Mate lines parsed in place, as the mate file's cache holds them.
class MateLines {
 public:
  // A gtest ASSERT returns only from this method, not from the test, so a line that fails to parse
  // is reported and its event is not filed under the name. Adding twice under one name appends,
  // which is how a row gets two mate records.
  void add(const std::string& name, const std::string& line) {
    texts_.push_back(std::make_unique<std::string>(line));
    events_.push_back(std::make_unique<VCFEvent>());
    ASSERT_EQ(events_.back()->parse(texts_.back()->data()), 0) << line;
    map[name].push_back(events_.back().get());
  }
  // Holds raw pointers to the objects owned by events_, so the map can be used only while this
  // object lives.
  MateRecordMap map;

 private:
  // Each text has its own allocation because its event was parsed from that buffer. In a plain
  // vector of strings, growth would move the string objects, and a short string keeps its
  // characters inside the object, so the buffer's address would change.
  std::vector<std::unique_ptr<std::string>> texts_;
  std::vector<std::unique_ptr<VCFEvent>> events_;
};

// pos1 is one-based: a read at zero-based position 1000 is matched by a line that says 1001. The
// flag column need not equal the read's flag, as the reverse-read row is accepted with 0x11 on the
// read and 1 here.
std::string mateLine(const std::string& chrom, unsigned pos1, int flag, const std::string& info) {
  return chrom + "\t" + std::to_string(pos1) + "\tp1\t*\t*\t" + std::to_string(flag) + "\t*\t" + info;
}

// Agrees with the default row below: aprpos equals mpos as it stands, without the shift by one
// that the position column has, and aprend is the mateEnd that accepted rows with a mapped mate
// expect.
const std::string kInfo = "AR=1;TN=1;OR=1;aprrname=chr1;aprpos=5000;aprmapq=60;aprend=5100";

// The defaults describe a pair that is accepted, so a row states only what it changes and a
// rejection can be traced to that change.
struct PairCase {
  const char* name;
  int flag = 1;  // paired, both forward: a same-strand pair
  int mapq = 60;
  int pos = 1000;
  int mpos = 5000;
  int sample = 0;
  bool filtered = false;
  // A row that moves the read must replace this line too, since it matches only position 1000 on
  // chr1. An empty list is accepted only in the row whose mate is unmapped.
  std::vector<std::string> mates{mateLine("chr1", 1001, 1, kInfo)};
  bool accepted = true;
  // Expected results, compared only for accepted rows. kind is 1 for a same-strand pair, 0 for
  // opposite strands and 2 for an unmapped mate; caseClass is 1 for sample 0 and 0 for sample 1;
  // dir is 1 for a forward read and 0 for a reverse one.
  int kind = 1, caseClass = 1, dir = 1;
  std::string mateContig = "chr1";
};

TEST(SvCheckPairedRead, Table) {
  // Takes the row by value and returns the changed copy, so the rows can be built inside the const
  // array's initializer without affecting one another.
  auto with = [](PairCase c, auto f) {
    f(c);
    return c;
  };
  // Differs from kInfo only in the mate's contig. The record keeps mtid 0 in this row as well, so
  // the expected chr2 has to come from the mate line and not from the read.
  const std::string other = mateLine("chr1", 1001, 1, "AR=1;TN=1;OR=1;aprrname=chr2;aprpos=5000;aprmapq=60;aprend=5100");
  // The limits come from the call below: 949 is one under the window's 950, 2000 equals its
  // exclusive end, and 19 and 20 lie on either side of the minimum MAPQ. Flags add up from paired
  // (1), unmapped (4), mate unmapped (8), reverse (0x10), secondary (0x100) and supplementary
  // (0x800). For example, 9 is a paired read with an unmapped mate, and 0x11 is a reverse read
  // with a forward mate.
  const PairCase cases[] = {
      with(PairCase{"accepted"}, [](PairCase&) {}),
      with(PairCase{"MAPQ 255 above the minimum"}, [](PairCase& c) { c.mapq = 255, c.accepted = false; }),
      with(PairCase{"MAPQ below the minimum"}, [](PairCase& c) { c.mapq = 19, c.accepted = false; }),
      with(PairCase{"MAPQ at the minimum"}, [](PairCase& c) { c.mapq = 20; }),
      with(PairCase{"not paired"}, [](PairCase& c) { c.flag = 0, c.accepted = false; }),
      with(PairCase{"unmapped"}, [](PairCase& c) { c.flag = 5, c.accepted = false; }),
      with(PairCase{"before the window"}, [](PairCase& c) { c.pos = 949, c.accepted = false; }),
      with(PairCase{"at the window end"}, [](PairCase& c) { c.pos = 2000, c.accepted = false; }),
      with(PairCase{"secondary"}, [](PairCase& c) { c.flag = 0x101, c.accepted = false; }),
      with(PairCase{"supplementary"}, [](PairCase& c) { c.flag = 0x801, c.accepted = false; }),
      // The filtered name rejects before the mate-unmapped acceptance.
      with(PairCase{"name filtered"}, [](PairCase& c) { c.flag = 9, c.filtered = true, c.accepted = false; }),
      with(PairCase{"mate unmapped"}, [](PairCase& c) { c.flag = 9, c.mates.clear(), c.kind = 2, c.mateContig = ""; }),
      with(PairCase{"two matching mate records"},
           [](PairCase& c) { c.mates.push_back(c.mates[0]), c.accepted = false; }),
      with(PairCase{"no mate record here"},
           [](PairCase& c) { c.mates = {mateLine("chr1", 1002, 1, kInfo), mateLine("chr2", 1001, 1, kInfo)},
                             c.accepted = false; }),
      with(PairCase{"reverse read, forward mate"},
           [](PairCase& c) { c.flag = 0x11, c.mates = {mateLine("chr1", 1001, 1, "AR=0;TN=1;aprrname=chr1;aprpos=5000;aprmapq=3;aprend=5100")},
                             c.kind = 0, c.dir = 0; }),
      with(PairCase{"group disagrees"},
           [](PairCase& c) { c.flag = 0x11, c.accepted = false; }),
      with(PairCase{"normal read"},
           [](PairCase& c) { c.sample = 1, c.mates = {mateLine("chr1", 1001, 1, "AR=1;TN=0;aprrname=chr1;aprpos=5000;aprmapq=0;aprend=5100")},
                             c.caseClass = 0; }),
      with(PairCase{"sample disagrees"}, [](PairCase& c) { c.sample = 1, c.accepted = false; }),
      with(PairCase{"no mapping quality"},
           [](PairCase& c) { c.mates = {mateLine("chr1", 1001, 1, "AR=1;TN=1;aprrname=chr1;aprpos=5000;aprend=5100")},
                             c.accepted = false; }),
      with(PairCase{"no mate end"},
           [](PairCase& c) { c.mates = {mateLine("chr1", 1001, 1, "AR=1;TN=1;aprrname=chr1;aprpos=5000;aprmapq=9")},
                             c.accepted = false; }),
      with(PairCase{"mate position disagrees"},
           [](PairCase& c) { c.mates = {mateLine("chr1", 1001, 1, "AR=1;TN=1;aprrname=chr1;aprpos=5001;aprmapq=9;aprend=5100")},
                             c.accepted = false; }),
      with(PairCase{"mate on a later contig"}, [&](PairCase& c) { c.mates = {other}, c.mateContig = "chr2"; }),
      with(PairCase{"mate on an earlier contig"},
           [](PairCase& c) { c.mates = {mateLine("chr1", 1001, 1, "AR=1;TN=1;aprrname=chr0;aprpos=5000;aprmapq=9;aprend=5100")},
                             c.accepted = false; }),
      with(PairCase{"mate earlier on the contig"},
           [](PairCase& c) {
             // The line agrees with the read in position (1501 is 1500 + 1) and in mate position,
             // so the mate's place before the read is what rejects this row.
             c.pos = 1500, c.mpos = 1200,
             c.mates = {mateLine("chr1", 1501, 1, "AR=1;TN=1;aprrname=chr1;aprpos=1200;aprmapq=9;aprend=1300")},
             c.accepted = false;
           }),
      with(PairCase{"mate later on the contig"},
           [](PairCase& c) {
             // The mate at 1800 is still inside the window, which shows that it only has to come
             // after the read, not after the window. aprend stays 5100 because the loop compares
             // mateEnd with that constant.
             c.pos = 1500, c.mpos = 1800,
             c.mates = {mateLine("chr1", 1501, 1, "AR=1;TN=1;aprrname=chr1;aprpos=1800;aprmapq=9;aprend=5100")};
           }),
  };
  // Declared outside the loop because the reads are given pointers to these entries. Sample 0 goes
  // with TN=1 in the mate line and sample 1 with TN=0; the row that crosses them is rejected.
  ReadGroupInfo groups[2];
  groups[0].sampleIndex = 0;
  groups[1].sampleIndex = 1;
  for (const PairCase& c : cases) {
    SCOPED_TRACE(c.name);
    testrec::Spec s;
    s.name = "p1";
    s.flag = c.flag;
    s.mapq = c.mapq;
    s.pos = c.pos;
    // 100 aligned bases without gaps make the expected end pos + 100.
    s.cigar = "100M";
    s.mtid = 0;
    s.mpos = c.mpos;
    testrec::RecordPtr rec = testrec::make(s);
    BAMRead read(rec.get(), &groups[c.sample], 0);
    MateLines mates;
    for (const std::string& m : c.mates) mates.add("p1", m);
    // The map holds another read's name even in unfiltered rows, so a filter that merely tested
    // for a non-empty map would fail here. Indexing with p1 inserts an empty entry: the key's
    // presence rejects the read, whatever its value.
    FilteredReadMap flags{{"q9", {}}};
    if (c.filtered) flags["p1"];
    PairedRead out;
    const char* name = checkPairedRead(read, PairWindow{900, 950, 2000}, "chr1", flags, mates.map, 0, 20, out);
    // A mismatch ends the whole test, so later rows do not run. The null check after it skips the
    // field comparisons for rows that were rejected as expected.
    ASSERT_EQ(name != nullptr, c.accepted);
    if (!name) continue;
    EXPECT_STREQ(name, "p1");
    EXPECT_EQ(out.pairKind, c.kind);
    EXPECT_EQ(out.caseClass, c.caseClass);
    EXPECT_EQ(out.dir, c.dir);
    EXPECT_EQ(out.position, Locus(c.pos));
    EXPECT_EQ(out.end, Locus(c.pos + 100));
    EXPECT_EQ(out.mateContig, c.mateContig);
    // With an unmapped mate there is no mate line to supply a position or an end, so neither is
    // compared.
    if (c.kind != 2) {
      EXPECT_EQ(out.matePos, c.mpos);
      EXPECT_EQ(out.mateEnd, 5100);
    }
  }
}

// The return value and the map are checked separately because they can differ: a pair that is too
// far apart returns 1 yet adds nothing.
TEST(SvInsertionEnds, PairingRules) {
  WordPool pool;
  PointMtStruct a = svtest::breakend('R', 100, std::string(25, 'A'), "CC", pool);
  PointMtStruct b = svtest::breakend('L', 100, std::string(22, 'G'), "TT", pool);
  PointMtStruct c = svtest::breakend('L', 130, std::string(22, 'G'), "TT", pool);
  PointMtStruct shortClip = svtest::breakend('L', 130, std::string(19, 'G'), "TT", pool);
  // Builds a candidate with one end filled in. The pairing joins two of these, and the second
  // one's leftExt and pairCount1 become the rightExt and pairCount2 of the joined record when the
  // flag is off.
  auto cand = [](PointMtStruct* p, uint32_t cases, uint32_t others) {
    BNDIndex x;
    x.bnd1 = p;
    x.leftExt = cases;
    x.pairCount1 = others;
    return x;
  };
  struct Case {
    const char* name;
    BNDIndex r, s;
    bool flag;
    int answer;
    bool added;
  };
  // Ends a and c lie 30 apart, and a and b share position 100. The 19-base clip is refused where
  // those of 22 and 25 bases pass, and 2 case reads fall short of the 3 passed in below.
  const Case cases[] = {
      {"B before A", cand(&c, 5, 0), cand(&a, 5, 0), false, 0, false},
      {"B at A with the flag", cand(&a, 5, 0), cand(&b, 5, 0), true, 0, false},
      {"B at A", cand(&a, 5, 0), cand(&b, 5, 0), false, 1, true},
      {"too far", cand(&a, 5, 0), cand(&c, 5, 0), false, 1, false},
      {"short clip", cand(&a, 5, 0), cand(&shortClip, 5, 0), false, 0, false},
      {"other sample pairs", cand(&a, 5, 1), cand(&c, 5, 1), false, 0, false},
      {"too few case reads", cand(&a, 5, 0), cand(&c, 2, 0), false, 0, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::map<unsigned, std::vector<BNDIndex>> ins;
    // The limit of 29 is one less than the 30 between the ends; the other rows get 40, so distance
    // does not decide them.
    EXPECT_EQ(pairInsertionEnds(k.r, k.s, 7, std::string(k.name) == "too far" ? 29 : 40, 3, ins, k.flag), k.answer);
    EXPECT_EQ(!ins.empty(), k.added);
  }
  // What the record holds, both ways round.
  std::map<unsigned, std::vector<BNDIndex>> ins;
  // Without the flag the record is filed under 99, one below A's position 100, and A is its first
  // end.
  ASSERT_EQ(pairInsertionEnds(cand(&a, 5, 1), cand(&c, 4, 0), 7, 40, 3, ins, false), 1);
  ASSERT_EQ(ins.count(99), 1u);
  const BNDIndex& x = ins[99][0];
  EXPECT_EQ(x.bnd1, &a);
  EXPECT_EQ(x.bnd2, &c);
  EXPECT_EQ(x.leftExt, 5u);
  EXPECT_EQ(x.rightExt, 4);
  EXPECT_EQ(x.pairCount1, 1u);
  EXPECT_EQ(x.pairCount2, 0u);
  EXPECT_EQ(x.contig1, 7u);
  EXPECT_EQ(x.contig2, 0u);
  EXPECT_TRUE(x.insSeq1.empty() && x.insSeq2.empty());
  // Clearing leaves x dangling, so the checks that follow index the map again.
  ins.clear();
  // The flag swaps the ends: C with its 4 reads and no other pairs comes first, and A's 5 and 1
  // move to the second fields.
  ASSERT_EQ(pairInsertionEnds(cand(&a, 5, 1), cand(&c, 4, 0), 7, 40, 3, ins, true), 1);
  ASSERT_EQ(ins.count(100), 1u);  // min(A.pos, B.pos - 1)
  EXPECT_EQ(ins[100][0].bnd1, &c);
  EXPECT_EQ(ins[100][0].leftExt, 4u);
  EXPECT_EQ(ins[100][0].rightExt, 5);
  EXPECT_EQ(ins[100][0].pairCount1, 0u);
  EXPECT_EQ(ins[100][0].pairCount2, 1u);
}

// A key counts if it is above p, at most p + reach, not below lo and below hi. From p 9, reach 1
// finds 10 and reach 0 does not; from p 5, hi 10 shuts out key 10 and hi 11 lets it in.
TEST(SvRangeQueries, Bounds) {
  const std::set<unsigned> keys{10, 20, 30};
  struct Case {
    int64_t p, lo, hi, reach;
    bool want;
  };
  for (const Case& c : {Case{5, 0, 100, 10, true}, Case{5, 0, 100, 4, false}, Case{9, 0, 100, 1, true}, Case{9, 0, 100, 0, false},
                        Case{10, 0, 100, 10, true}, Case{20, 0, 100, 9, false}, Case{20, 0, 100, 10, true},
                        Case{30, 0, 100, 10, false}, Case{5, 11, 100, 10, false}, Case{5, 0, 10, 10, false},
                        Case{5, 0, 11, 10, true}, Case{5, 0, 6, 10, false}, Case{0, 0, 100, 5, false}}) {
    SCOPED_TRACE(std::to_string(c.p) + " " + std::to_string(c.lo) + " " + std::to_string(c.hi) + " " +
                 std::to_string(c.reach));
    // The call moves first to the key it found, so it is dereferenced only when a hit is expected;
    // otherwise it might still be the end iterator.
    std::set<unsigned>::const_iterator first = keys.end(), last = keys.end();
    EXPECT_EQ(hasKeyInRange(keys, first, last, c.p, c.lo, c.hi, c.reach), c.want);
    if (c.want) {
      EXPECT_GE(*first, c.p + 1);
    }
  }
  // Here the upper bound is exclusive: from q 45, reach 6 finds key 50 but reach 5 does not, as 45
  // + 5 is exactly 50. The key must also be above p, so p 50 misses it even with reach 60.
  RangeTable table(2, std::vector<std::set<unsigned>>(2));
  table[1][0] = {50};
  table[0][0] = {45};
  struct Entry {
    int64_t p, q, lo, hi, reach1;
    size_t row;
    bool want;
  };
  for (const Entry& e : {Entry{40, 45, 0, 100, 6, 1, true}, Entry{40, 45, 0, 100, 5, 1, false},
                         Entry{40, 45, 0, 50, 6, 1, false}, Entry{40, 45, 51, 100, 6, 1, false},
                         Entry{50, 45, 0, 100, 60, 1, false}, Entry{40, 45, 0, 100, 6, 0, false}}) {
    SCOPED_TRACE(std::to_string(e.p) + " " + std::to_string(e.reach1) + " row " + std::to_string(e.row));
    EXPECT_EQ(hasEntryInRange(table, e.p, e.q, e.lo, e.hi, {0, e.reach1}, e.row, 0), e.want);
  }
}

// The group's support is 3 + 4 + 6 = 13 across two contigs. Passing two of its members adds 13
// once, and the ungrouped 5 makes 18.
TEST(SvGroupSupport, EachGroupCountedOnce) {
  WordPool pool;
  BreakendTable table;
  for (int s : {3, 4, 5}) table["chr1"].push_back(svtest::breakend('L', 10, "A", "C", pool, s));
  table["chr2"].push_back(svtest::breakend('L', 10, "A", "C", pool, 6));
  GroupTable groups(1);
  // Members are named by contig and index, so the order within each table vector matters. The link
  // is stored on both sides, and the next line sets the breakends' half.
  groups[0].members = {{"chr1", 0}, {"chr1", 1}, {"chr2", 0}};
  table["chr1"][0].group = table["chr1"][1].group = table["chr2"][0].group = 0;
  // Taken after the last push_back, because a growing vector would invalidate the references.
  const PointMtStruct &b0 = table["chr1"][0], &b1 = table["chr1"][1], &b2 = table["chr1"][2];
  EXPECT_EQ(groupSupport(groups, table, b0), 13);
  EXPECT_EQ(groupSupport(groups, table, b2), 5);
  EXPECT_EQ(groupSupportSum(groups, table, {&b0, &b1, &b2}), 18);
  // Only groups are counted once: an ungrouped breakend passed twice adds its 5 twice.
  EXPECT_EQ(groupSupportSum(groups, table, {&b2, &b2}), 10);
  EXPECT_EQ(groupSupportSum(groups, table, {}), 0);
}

TEST(SvSplitFields, KeepsEveryField) {
  // An array and not a literal, because the fields are pointers into the text and the splitter
  // must end each one in place. The doubled tab and the trailing tab both yield empty fields.
  char text[] = "a\tb\t\tc\t";
  std::vector<char*> f = splitFields(text, '\t');
  ASSERT_EQ(f.size(), 5u);
  EXPECT_STREQ(f[0], "a");
  EXPECT_STREQ(f[1], "b");
  EXPECT_STREQ(f[2], "");
  EXPECT_STREQ(f[3], "c");
  EXPECT_STREQ(f[4], "");
  char empty[] = "";
  // Empty text still gives one empty field, not an empty list.
  EXPECT_EQ(splitFields(empty, '\t').size(), 1u);
}

}  // namespace
