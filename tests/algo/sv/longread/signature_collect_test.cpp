// Signature collection over hand-written alignment records: which pieces
// and pairs become signatures, and the align file's listing of the records.
#include "algo/sv/longread/signature_collect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::vector<Contig> kContigs = {{"chr1", 0, 1000000}, {"chr2", 0, 1000000}};

// One SAM record as collect needs it.
struct Rec {
  const char* name;
  int32_t tid;
  int32_t pos;  // 0-based
  bool reverse;
  const char* cigar;
};

struct CollectCase {
  const char* name;
  std::vector<Rec> records;
  std::string signatures;  // the signature file
  std::string align;       // the align file
};

const CollectCase kCases[] = {
    {"clips_of_min_sv_size", {{"r1", 0, 1000, false, "25S100M25S"}},
     "chr1\t1000\t-\tchr1\t1100\t+\t100\tR\tr1\n", "r1\t0\t0:1000-1100:25-125 \n"},
    {"leading_clip_one_less", {{"r1", 0, 1000, false, "24S100M25S"}}, "", "r1\t0\t0:1000-1100:24-124 \n"},
    {"trailing_clip_one_less", {{"r1", 0, 1000, false, "25S100M24S"}}, "", "r1\t0\t0:1000-1100:25-125 \n"},
    // The middle piece unconditionally, and two inner links; the first
    // segment is listed widened to the record's span.
    {"three_pieces", {{"r1", 0, 1000, false, "100M100D100M100D100M"}},
     "chr1\t1200\t-\tchr1\t1300\t+\t100\tR\tr1\n"
     "chr1\t1100\t+\tchr1\t1200\t-\t0\tS\tr1\n"
     "chr1\t1300\t+\tchr1\t1400\t-\t0\tS\tr1\n",
     "r1\t0\t0:1000-1500:0-300 \t0:1200-1300:100-200 \t0:1400-1500:200-300 \n"},
    {"deletion_forward", {{"r1", 0, 1000, false, "100M100D100M"}}, "chr1\t1100\t+\tchr1\t1200\t-\t0\tS\tr1\n",
     "r1\t0\t0:1000-1300:0-200 \t0:1200-1300:100-200 \n"},
    {"deletion_reverse", {{"r1", 0, 1000, true, "100M100D100M"}}, "chr1\t1100\t+\tchr1\t1200\t-\t0\tS\tr1\n",
     "r1\t0\t0:1300-1000:0-200 \t0:1100-1000:100-200 \n"},
    {"split_at_max_bnd_off_dist", {{"s1", 0, 1000, false, "100M6000S"}, {"s1", 0, 20000, false, "5100S1000M"}},
     "chr1\t1100\t+\tchr1\t20000\t-\t5000\tS\ts1\n",
     "s1\t0\t0:1000-1100:0-100 \ns1\t1\t0:20000-21000:5100-6100 \n"},
    {"split_one_more", {{"s1", 0, 1000, false, "100M6001S"}, {"s1", 0, 20000, false, "5101S1000M"}}, "",
     "s1\t0\t0:1000-1100:0-100 \ns1\t1\t0:20000-21000:5101-6101 \n"},
    // Overlapping on the read by more than the distance: not linked however
    // close on the reference.
    {"overlap_too_large", {{"s1", 0, 1000, false, "7000M"}, {"s1", 0, 8000, false, "1000S6000M"}}, "",
     "s1\t0\t0:1000-8000:0-7000 \ns1\t1\t0:8000-14000:1000-7000 \n"},
    // A split across contigs, the second record reverse.
    {"split_between_contigs", {{"t1", 0, 500, false, "300M200S"}, {"t1", 1, 900, true, "200M300S"}},
     "chr1\t800\t+\tchr2\t1100\t+\t0\tS\tt1\n",
     "t1\t0\t0:500-800:0-300 \nt1\t1\t1:1100-900:300-500 \n"},
    {"two_reads_never_mixed", {{"a", 0, 1000, false, "100M5000S"}, {"b", 0, 3000, false, "5000S100M"}}, "",
     "a\t0\t0:1000-1100:0-100 \nb\t0\t0:3000-3100:5000-5100 \n"},
    // Sorted by name, keeping the input order within a name; the index
    // restarts for every name.
    {"align_index_restarts",
     {{"b", 0, 100, false, "50M"}, {"a", 0, 200, false, "50M"}, {"b", 0, 300, false, "60M"},
      {"a", 0, 400, false, "70M"}},
     // Records of one read overlapping on the read within the distance
     // are linked too.
     "chr1\t250\t+\tchr1\t400\t-\t-50\tS\ta\nchr1\t150\t+\tchr1\t300\t-\t-50\tS\tb\n",
     "a\t0\t0:200-250:0-50 \na\t1\t0:400-470:0-70 \nb\t0\t0:100-150:0-50 \nb\t1\t0:300-360:0-60 \n"},
};

class Collect : public ::testing::TestWithParam<CollectCase> {};

TEST_P(Collect, GivesTheGoldenFiles) {
  const CollectCase& c = GetParam();
  std::deque<ReadAlignment> records;
  for (const Rec& r : c.records) {
    ReadAlignment a;
    ASSERT_TRUE(parse_read_alignment(r.cigar, r.name, r.tid, r.pos, r.reverse, 25, a));
    records.push_back(a);
  }
  std::deque<SvEdgeSignature> sigs;
  collect_signatures(records, CollectSettings{25, 5000}, sigs);
  std::string got;
  for (const SvEdgeSignature& s : sigs) got += signature_line(s, kContigs);
  EXPECT_EQ(got, c.signatures);
  std::string align;
  int index = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    index = i > 0 && records[i].readName == records[i - 1].readName ? index + 1 : 0;
    align += align_line(records[i], index);
  }
  EXPECT_EQ(align, c.align);
}

INSTANTIATE_TEST_SUITE_P(EdgeCases, Collect, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CollectCase>& info) { return info.param.name; });

TEST(CollectEnds, LowerEndFirst) {
  SvHead h;
  h.bnds[0] = {1, 5, true};
  h.bnds[1] = {0, 9, false};
  order_sv_ends(h);
  EXPECT_EQ(h.bnds[0].tid, 0);
  // At one position a forward end first, as the head order has it.
  h.bnds[0] = {0, 9, false};
  h.bnds[1] = {0, 9, true};
  order_sv_ends(h);
  EXPECT_TRUE(h.bnds[0].forward);
  h.bnds[0] = {0, 0x80000000u, true};
  h.bnds[1] = {0, 5, true};
  order_sv_ends(h);
  EXPECT_EQ(h.bnds[0].pos, 5u);
}

}  // namespace
