// The score-info store: lines parsed back into mate records and found by
// the mate's start, name and first-of-pair state; the 5' position and the
// score both passes compute alike.
#include "algo/dedup/score_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "reads/read.h"
#include "support/test_pool.h"
#include "vcf/vcf_event.h"

namespace {

// Parsed lines that live as long as the fixture.
struct Lines {
  // One buffer per line, because parse takes writable text; the buffers keep their addresses when
  // this vector grows.
  std::vector<std::unique_ptr<char[]>> texts;
  std::vector<VCFEvent> events;
  // Points into `events`, so no event may be added once this is filled.
  std::vector<const VCFEvent*> pointers;
  explicit Lines(const std::vector<std::string>& lines) {
    events.reserve(lines.size());
    for (const std::string& l : lines) {
      // The extra byte holds the terminating zero, which memcpy takes from c_str.
      texts.emplace_back(new char[l.size() + 1]);
      std::memcpy(texts.back().get(), l.c_str(), l.size() + 1);
      events.emplace_back();
      EXPECT_EQ(events.back().parse(texts.back().get()), 0) << l;
    }
    for (const VCFEvent& e : events) pointers.push_back(&e);
  }
};

// Sets just the three fields that identify a read to the store.
struct Probe {
  Read read;
  Probe(const char* name, Locus pos, uint16_t flag) {
    read.name = name;
    read.pos = pos;
    read.flag = flag;
  }
};

// The last column holds five integers and a name, which takes the rest of the text, semicolons
// included. The first integer is the 5' end, the fourth the flag and the fifth the ordinal. Flag
// 97 is 0x61 and has the READ1 bit 0x40, while 145 is 0x91 and lacks it; a read finds only a line
// of the opposite state. Column two is 1-based, so 101 matches a read at 100.
TEST(MateInfoByVcf, FindsTheLineTheMateWrote) {
  Lines lines({"chr1\t101\t*\t*\t*\t*\t*\t5;100;300;97;1;r1",
               "chr1\t101\t*\t*\t*\t*\t*\t-3;50;0;145;2;r2;with;semicolons",
               "chr1\t101\t*\t*\t*\t*\t*\t7;70;10;97;3;r1"});
  MateInfoByVcf store;
  store.load(lines.pointers, nullptr);
  struct Case {
    const char* name;
    const char* read;
    Locus pos;
    uint16_t flag;
    int32_t pos5;  // INT32_MIN: not found
  } cases[] = {
      {"mate without READ1 finds a READ1 line", "r1", 100, 0x80 | 0x1, 5},
      {"a READ1 read does not", "r1", 100, 0x40 | 0x1, INT32_MIN},
      {"another start does not", "r1", 101, 0x80 | 0x1, INT32_MIN},
      {"a negative 5' end and a name with ';'", "r2;with;semicolons", 100, 0x40 | 0x1, -3},
      {"a name prefix does not", "r2", 100, 0x40 | 0x1, INT32_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Probe p(c.read, c.pos, c.flag);
    const MateInfoValues* v = store.find(p.read);
    if (c.pos5 == INT32_MIN) {
      EXPECT_EQ(v, nullptr);
    } else {
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(v->pos5, c.pos5);
    }
  }
  // The first of two equal lines wins.
  Probe p("r1", 100, 0x81);
  EXPECT_EQ(store.find(p.read)->ordinal, 1);
  // Three lines leave two entries, since the first and third share start, name and READ1 state.
  EXPECT_EQ(store.size(), 2u);
}

TEST(MateInfoByVcf, ManyLinesParseInBlocksOnAPool) {
  std::vector<std::string> text;
  for (int i = 0; i < 45000; ++i)
    text.push_back("chr1\t" + std::to_string(i + 1) + "\t*\t*\t*\t*\t*\t1;2;3;65;" + std::to_string(i) + ";n" +
                   std::to_string(i));
  Lines lines(text);
  MateInfoByVcf store;
  {
    // The pool is gone before the lookups, so load must have finished all its work by the time it
    // returns.
    TestPool pool(3);
    store.load(lines.pointers, &pool.pool);
  }
  EXPECT_EQ(store.size(), 45000u);
  // The last line tells whether the final block was parsed and kept its own ordinal.
  Probe p("n44999", 44999, 0x81);
  ASSERT_NE(store.find(p.read), nullptr);
  EXPECT_EQ(store.find(p.read)->ordinal, 44999);
}

TEST(MateInfoByVcf, FourIntegersAreAFormatError) {
  // The second line stops after the flag; one such line fails the whole load, although the first
  // is well formed.
  Lines lines({"chr1\t101\t*\t*\t*\t*\t*\t5;100;300;97;1;r1", "chr1\t102\t*\t*\t*\t*\t*\t5;100;300;97"});
  MateInfoByVcf store;
  try {
    store.load(lines.pointers, nullptr);
    ADD_FAILURE() << "accepted";
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Dedup: score info fie is in incorrect format or corrupted");
  }
  MateInfoByVcf empty;
  // Loading nothing is valid and leaves a store in which lookups return null.
  empty.load({}, nullptr);
  Probe p("r1", 100, 0x81);
  EXPECT_EQ(empty.find(p.read), nullptr);
}

TEST(ScoreInfoValues, FivePrimeEndAndScore) {
  // 3S5M2S, then the same read stored without qualities.
  const uint32_t cigar[] = {3u << 4 | 4, 5u << 4 | 0, 2u << 4 | 4};
  uint8_t quals[10] = {30, 14, 15, 40, 2, 20, 20, 20, 20, 20};
  Read r;
  r.name = "x";
  r.pos = 100;
  r.end = 105;
  r.cigar = cigar;
  r.n_cigar = 3;
  r.len = 10;
  r.quals = quals;
  // Three clipped bases before 100 give 97; passing false leaves clips out.
  EXPECT_EQ(read_unclipped_5p(r), 97);
  EXPECT_EQ(read_unclipped_5p(r, false), 100);
  r.flag = 0x10;
  // On the reverse strand the 5' end is the last base: `end` is exclusive, so 104, plus two
  // clipped bases, is 106.
  EXPECT_EQ(read_unclipped_5p(r), 106);
  EXPECT_EQ(read_unclipped_5p(r, false), 104);
  // Qualities below 15 are left out, here 14 and 2, while soft-clipped bases do count.
  EXPECT_EQ(read_dup_score(r), 30 + 15 + 40 + 5 * 20);
  uint8_t none[10];
  // A quality string of 0xFF bytes is BAM's mark for absent qualities and must not be summed as
  // 255 each.
  std::memset(none, 0xFF, sizeof none);
  r.quals = none;
  EXPECT_EQ(read_dup_score(r), 0);
}

}  // namespace
