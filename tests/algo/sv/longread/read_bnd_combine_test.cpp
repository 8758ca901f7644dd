// Boundaries of a read's records gathered onto its main record and merged
// per read name.
#include "algo/sv/longread/read_bnd_combine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/sam_reads.h"

namespace {

samtext::SamReads readsOf(const std::string& rows) { return samtext::SamReads("@SQ\tSN:chr1\tLN:100000\n" + rows); }

std::string row(const std::string& name, int flag, const std::string& cigar, int len = 100) {
  return name + "\t" + std::to_string(flag) + "\tchr1\t1001\t60\t" + cigar + "\t*\t0\t0\t" + std::string(len, 'A') +
         "\t*\n";
}

// Which sides a pair has: "LR", "L-", "-R", "--".
ReadBndPair sides(Read* r, const char* which, int base) {
  ReadBndPair p;
  if (which[0] == 'L') p.bnds[0] = {r, false, 1000, base};
  if (which[1] == 'R') p.bnds[1] = {r, false, 2000, base + 5};
  return p;
}

struct MergeCase {
  const char* x;
  const char* e;
  int leftOffset, rightOffset;  // -1: absent; 10/15 from X, 30/35 from E
  const char* flags;
};

// Every row of the merge table: X is the name's pair so far (from the
// primary record), E the next one (from its supplementary record).
const MergeCase kMerges[] = {
    {"LR", "LR", 10, 15, "f,f"}, {"L-", "LR", 30, 35, "t,t"}, {"L-", "-R", 10, 35, "f,t"}, {"L-", "L-", 10, -1, "f,f"},
    {"L-", "--", 10, -1, "f,f"}, {"-R", "LR", 30, 35, "t,t"}, {"--", "LR", 30, 35, "t,t"}, {"-R", "L-", 30, 15, "t,f"},
    {"--", "L-", 30, -1, "t,f"}, {"--", "-R", -1, 35, "f,t"}, {"-R", "-R", -1, 15, "f,f"}, {"-R", "--", -1, 15, "f,f"},
    {"--", "--", -1, -1, "f,f"},
};

TEST(CombineReadBnds, MergeTable) {
  samtext::SamReads r = readsOf(row("q", 0, "100M") + row("q", 2048, "100M"));
  Read* primary = r.reads[0].get();
  Read* supplementary = r.reads[1].get();
  for (const MergeCase& c : kMerges) {
    SCOPED_TRACE(std::string(c.x) + " + " + c.e);
    testing::internal::CaptureStderr();
    CombinedReadBnds out =
        combineReadBnds({primary, supplementary}, {sides(primary, c.x, 10), sides(supplementary, c.e, 30)}, true);
    const std::string trace = testing::internal::GetCapturedStderr();
    ASSERT_EQ(out.pairs.size(), 1u);
    const ReadBndPair& p = out.pairs.at("q");
    EXPECT_EQ(p.bnds[0].read ? p.bnds[0].offset : -1, c.leftOffset);
    EXPECT_EQ(p.bnds[1].read ? p.bnds[1].offset : -1, c.rightOffset);
    for (const ReadBnd& b : p.bnds)
      if (b.read) {
        EXPECT_EQ(b.read, primary);
      }
    const std::string flags = std::string("replace(") + c.flags + ") combined clip ";
    EXPECT_NE(trace.find(flags), std::string::npos) << trace;
    EXPECT_NE(trace.find("Combine with "), std::string::npos);
  }
}

TEST(CombineReadBnds, SupplementaryOnTheSameStrandJoinsThePrimary) {
  samtext::SamReads r = readsOf(row("q", 2048, "50S50M") + row("q", 0, "50M50S"));
  Read* supplementary = r.reads[0].get();
  Read* primary = r.reads[1].get();
  // The supplementary record comes first; the primary is still the main one.
  CombinedReadBnds out =
      combineReadBnds({supplementary, primary}, {sides(supplementary, "-R", 60), sides(primary, "L-", 40)}, false);
  const ReadBndPair& p = out.pairs.at("q");
  EXPECT_EQ(p.bnds[0].read, primary);
  EXPECT_EQ(p.bnds[1].read, primary);
  EXPECT_EQ(p.bnds[0].offset, 40);
  EXPECT_EQ(p.bnds[1].offset, 65);
  EXPECT_FALSE(p.bnds[0].reversed || p.bnds[1].reversed);
}

TEST(CombineReadBnds, OppositeStrandsMirrorTheOffset) {
  samtext::SamReads r = readsOf(row("q", 0, "60M40S") + row("q", 2048 | 16, "30S70M"));
  Read* primary = r.reads[0].get();
  Read* supplementary = r.reads[1].get();
  CombinedReadBnds out =
      combineReadBnds({primary, supplementary}, {sides(primary, "L-", 60), sides(supplementary, "-R", 25)}, false);
  const ReadBndPair& p = out.pairs.at("q");
  EXPECT_EQ(p.bnds[0].offset, 60);
  EXPECT_FALSE(p.bnds[0].reversed);
  EXPECT_EQ(p.bnds[1].read, primary);
  EXPECT_TRUE(p.bnds[1].reversed);
  EXPECT_EQ(p.bnds[1].offset, 100 - 30);
}

TEST(CombineReadBnds, NamesWithoutAMainRecordAreSkipped) {
  // A supplementary record with hard clips never becomes the main record;
  // a primary record with hard clips is left out and counted.
  samtext::SamReads r = readsOf(row("s", 2048, "20H80M", 80) + row("h", 0, "10H90M", 90) + row("k", 256, "100M"));
  std::vector<Read*> reads = {r.reads[0].get(), r.reads[1].get(), r.reads[2].get()};
  testing::internal::CaptureStderr();
  CombinedReadBnds out =
      combineReadBnds(reads, {sides(reads[0], "LR", 30), sides(reads[1], "LR", 30), sides(reads[2], "L-", 30)}, true);
  const std::string trace = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.pairs.size(), 1u);
  EXPECT_EQ(out.pairs.count("k"), 1u);
  EXPECT_EQ(out.skipped, 1);
  EXPECT_NE(trace.find("Can't find main read, skip\n"), std::string::npos);
  EXPECT_NE(trace.find("Left out 1 primary records with hard clips\n"), std::string::npos);
}

}  // namespace
