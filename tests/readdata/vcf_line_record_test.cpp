/*
 * Tests how one VCF text line becomes a sortable record and how much reference it covers.
 * decodeVcfLineKeys reads the contig name, POS and covered length from the text, while the caller
 * supplies the contig index that the order follows. The extent is checked against worked values
 * first and then against the lines tabix returns.
 */
#include "readdata/vcf_line_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

// The record borrows the buffer of text, so the string must stay alive and unchanged while the
// record is used. The non-const reference keeps a temporary from being passed.
VcfLineRecord rec(int32_t contig, int32_t pos, std::string& text) {
  VcfLineRecord r;
  r.contig = contig;
  r.pos = pos;
  r.len = static_cast<int32_t>(text.size());
  r.line = text.data();
  return r;
}

TEST(VcfLineRecordOrder, ContigThenPosThenBytes) {
  std::vector<std::string> texts = {
      "2\t5\t.\tA\tC\n", "1\t10\t.\tA\tC\n", "1\t9\t.\tA\tG\n", "1\t9\t.\tA\tC\n",
      "1\t9\t.\tA\tC\n", "10\t1\t.\tA\tC\n"};
  // Contig indices do not follow the names: "10" comes first here.
  const int32_t contigs[] = {2, 1, 1, 1, 1, 0};
  std::vector<VcfLineRecord> recs;
  for (size_t i = 0; i < texts.size(); ++i) {
    VcfLineKeys k;
    ASSERT_TRUE(decodeVcfLineKeys(texts[i], k));
    recs.push_back(rec(contigs[i], k.pos, texts[i]));
  }
  std::mt19937 rng(7);
  std::shuffle(recs.begin(), recs.end(), rng);
  std::sort(recs.begin(), recs.end());
  std::vector<std::string> got;
  for (const VcfLineRecord& r : recs) got.emplace_back(r.line);
  EXPECT_EQ(got, (std::vector<std::string>{"10\t1\t.\tA\tC\n", "1\t9\t.\tA\tC\n",
                                           "1\t9\t.\tA\tC\n", "1\t9\t.\tA\tG\n",
                                           "1\t10\t.\tA\tC\n", "2\t5\t.\tA\tC\n"}));
  // Identical lines are equal, and negative keys compare as signed.
  EXPECT_FALSE(recs[1] < recs[2]);
  // Index 0 holds the line of contig 0, so 1 and 2 are the two equal lines at contig 1, POS 9.
  EXPECT_FALSE(recs[2] < recs[1]);
  std::string a = "x", b = "x";
  // Compared as unsigned, -1 would become 4294967295 and sort after 0.
  EXPECT_TRUE(rec(-1, 5, a) < rec(0, 1, b));
  EXPECT_TRUE(rec(0, -5, a) < rec(0, 1, b));
}

TEST(VcfLineRecordLimit, MaxLenValues) {
  // Suffixes are powers of 1024: 2M is 2 * 1048576 = 2097152. 4G would be 4294967296, above the
  // int32_t maximum of 2147483647, so it gives 1048576, as do null, zero, negative and unreadable
  // values.
  const struct {
    const char* value;
    int32_t limit;
  } cases[] = {
      {nullptr, 1048576}, {"2M", 2097152}, {"64k", 65536}, {"64K", 65536}, {"1g", 1073741824},
      {"10x", 1048576},   {"0", 1048576},  {"-5", 1048576}, {"abc", 1048576}, {"5000", 5000},
      {"4G", 1048576},  // does not fit a positive 32-bit value
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    EXPECT_EQ(parseVcfMaxLen(c.value), c.limit);
  }
}

TEST(VcfLineRecordKeys, ExtentFollowsInfoEnd) {
  const struct {
    const char* line;
    // With a usable END the length is END - POS + 1, here 600 - 100 + 1 = 501; otherwise it is the
    // length of REF, 4 for ACGT.
    int32_t pos, refLen;
  } cases[] = {
      {"chr1\t100\t.\tACGT\tA\t.\t.\t.\n", 100, 4},
      {"chr1\t100\t.\tA\t<DEL>\t.\t.\tSVTYPE=DEL;END=600\n", 100, 501},
      {"chr1\t100\t.\tA\t<NON_REF>\t.\t.\tEND=100\tGT\t0/0\n", 100, 1},
      {"chr1\t100\t.\tA\t<DEL>\t.\t.\tSVEND=900;XEND=5\n", 100, 1},   // not the END key
      {"chr1\t100\t.\tAC\t<DEL>\t.\t.\tEND=50\n", 100, 2},            // END before POS: REF rules
      {"chr1\t100\t.\tAC\t<DEL>\t.\t.\tEND=5x\n", 100, 2},            // not a number
      {"chr1\t100\t.\tAC\t<DEL>\t.\t.\tEND=300\r\n", 100, 201},
      {"chr1\t7\t.\tTTT\n", 7, 3},                                    // no INFO
      {"chr1\t7\t.\tTT", 7, 2},                                       // no newline
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    VcfLineKeys k;
    ASSERT_TRUE(decodeVcfLineKeys(c.line, k));
    EXPECT_EQ(k.chrom, "chr1");
    EXPECT_EQ(k.pos, c.pos);
    EXPECT_EQ(k.refLen, c.refLen);
  }
  // The line must reach REF through tabs: the first has spaces instead, the other two stop before
  // REF.
  for (const char* bad : {"chr1 100 . A\n", "chr1\t100\n", "chr1\t100\t.\n"}) {
    SCOPED_TRACE(bad);
    VcfLineKeys k;
    EXPECT_FALSE(decodeVcfLineKeys(bad, k));
  }
}

// tabix is the judge of which records a region query must return: every
// record whose extent by our rule overlaps the region, no other.
TEST(VcfLineRecordKeys, ExtentAgreesWithTabix) {
  if (!have_tool("tabix") || !have_tool("bgzip")) GTEST_SKIP() << "tabix not installed";
  const std::vector<std::string> lines = {
      "chr1\t100\t.\tA\t<DEL>\t.\t.\tSVTYPE=DEL;END=5000\n",
      "chr1\t200\t.\tACGT\tA\t.\t.\t.\n",
      "chr1\t1000\t.\tA\t<NON_REF>\t.\t.\tEND=2999\tGT\t0/0\n",
      "chr1\t3000\t.\tC\tT\t.\t.\tDP=5\tGT\t0/1\n",
      "chr1\t4000\t.\tG\t<DUP>\t.\t.\tSVEND=9000\n",
  };
  std::string vcf =
      "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=10000>\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS\n";
  for (const std::string& l : lines) vcf += l;
  TempDir dir;
  write_file(dir.file("a.vcf"), vcf);
  ProcessResult z = run_shell("cd " + dir.path() + " && bgzip a.vcf && tabix -p vcf a.vcf.gz");
  ASSERT_EQ(z.status, 0) << z.err;
  // The bounds sit on record edges: ACGT at 200 covers 200 to 203, so 203-203 must return it and
  // 204-500 must not.
  const std::pair<int, int> regions[] = {{150, 180}, {203, 203}, {204, 500},  {2500, 2999},
                                         {3000, 3000}, {3001, 3900}, {4001, 4100}, {4900, 5000}};
  for (auto [from, to] : regions) {
    std::string region = "chr1:" + std::to_string(from) + "-" + std::to_string(to);
    SCOPED_TRACE(region);
    ProcessResult q = run_process({"tabix", dir.file("a.vcf.gz"), region});
    ASSERT_EQ(q.status, 0) << q.err;
    std::string expected;
    for (const std::string& l : lines) {
      VcfLineKeys k;
      ASSERT_TRUE(decodeVcfLineKeys(l, k));
      // Both sides become 0-based and half-open. For POS 200 and length 4 that is [199, 203);
      // region 204-500 is [203, 500), and 203 > 203 fails.
      int64_t start = k.pos - 1, end = start + k.refLen;
      if (start < to && end > from - 1) expected += l;
    }
    EXPECT_EQ(q.out, expected);
  }
}

}  // namespace
