// The wiggle tracks of the pileup somatic caller: the value lines of each
// track, the "fixedStep" lines inside a shard, and the rule that decides
// where the merged data needs a new block.
#include "algo/somatic/tnsnv_wiggle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Five in-memory track files.
struct Tracks {
  // open_memstream keeps the addresses of text[i] and size[i] and updates them on flush or close,
  // so a Tracks object must stay where it was built while its files are open.
  Tracks() {
    for (int i = 0; i < kNumWiggleTracks; ++i) files[i] = open_memstream(&text[i], &size[i]);
  }
  // The files are closed before the buffers are freed, since closing flushes and may still
  // reallocate a buffer. The buffers belong to the caller once the stream is closed, and free
  // accepts the null of one that was never set.
  ~Tracks() {
    close();
    for (char* t : text) std::free(t);
  }
  // Tests call this before reading a track, and the destructor calls it again. Setting each entry
  // to null through the reference makes the second call do nothing instead of closing a file
  // twice.
  void close() {
    for (FILE*& f : files)
      if (f) {
        std::fclose(f);
        f = nullptr;
      }
  }
  // Call only after close(): until the stream is flushed, text and size need not show what was
  // written.
  std::string track(int i) const { return text[i] ? std::string(text[i], size[i]) : ""; }

  FILE* files[kNumWiggleTracks] = {};
  char* text[kNumWiggleTracks] = {};
  size_t size[kNumWiggleTracks] = {};
};

// Built on first use and then shared by the tests as a constant, so the tables are computed once.
// A max_depth of 64 puts depths such as 100, 300 and 500 outside the tables.
const TNsnvCache& cache() {
  static const TNsnvCache c([] {
    TNsnvCacheSettings s;
    s.max_depth = 64;
    return s;
  }());
  return c;
}

// The Q20 counts are set equal to the depths, so the expected values of track 1 follow from the
// two depths passed in.
TNsnvSite site(int position, uint64_t tumorDepth, uint64_t normalDepth, uint8_t flags = TNsnvSite::kCovered) {
  TNsnvSite s;
  s.position = position;
  s.tumor_depth = tumorDepth;
  s.normal_depth = normalDepth;
  s.t_q20_count = tumorDepth;
  s.n_q20_count = normalDepth;
  s.flags = flags;
  return s;
}

// Formats the expected power with six decimals, so the comparison is made on the printed text and
// not on the double.
std::string power_line(double p) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f\n", p);
  return buf;
}

// Positions 9 and 10 are adjacent and need no line between them. Position 14 is not the expected
// 11, so each track gets a fixedStep line with the one-based start 15. Nothing precedes the first
// value: that header is decided when shards are merged.
TEST(TNsnvWiggle, ValueLinesRunOnAndABlockStartsAfterAGap) {
  Tracks t;
  TNsnvWiggle w(cache(), true, false);
  w.reset("chr2", t.files);
  w.write(site(9, 30, 25));
  // Flags of 0 make this site uncovered: track 0 shows 0, yet its power and depths are still
  // written.
  w.write(site(10, 12, 21, 0));
  w.write(site(14, 100, 8, TNsnvSite::kCovered | TNsnvSite::kInDbsnp));
  t.close();
  const TNsnvCache& c = cache();
  const std::string block = "fixedStep chrom=chr2 start=15 step=1\n";
  EXPECT_EQ(t.track(0), "1\n0\n" + block + "1\n");
  EXPECT_EQ(t.track(1), "1\n0\n" + block + "0\n");
  EXPECT_EQ(t.track(2), power_line(c.tumor_power_table.getPower(30) * c.normal_power_table.get(25)) +
                            power_line(c.tumor_power_table.getPower(12) * c.normal_power_table.get(21)) + block +
                            power_line(c.tumor_power_table.getPower(100) * c.dbsnp_normal_power_table.get(8)));
  EXPECT_EQ(t.track(3), "30\n12\n" + block + "100\n");
  EXPECT_EQ(t.track(4), "25\n21\n" + block + "8\n");
  EXPECT_FALSE(w.no_wiggle_data);
  EXPECT_EQ(w.first_pos, 9);
  // One past the last zero-based position, 14 + 1; a following shard that begins there continues
  // the data.
  EXPECT_EQ(w.next_pos, 15);
  EXPECT_EQ(w.first_contig, "chr2");
  EXPECT_EQ(w.last_contig, "chr2");
}

TEST(TNsnvWiggle, PowerTakesTheNormalTableOfTheSite) {
  const TNsnvCache& c = cache();
  TNsnvWiggle w(c, true, false);
  const double tumor = c.tumor_power_table.getPower(40);
  EXPECT_EQ(w.power(site(0, 40, 12)), tumor * c.normal_power_table.get(12));
  EXPECT_EQ(w.power(site(0, 40, 12, TNsnvSite::kInDbsnp)), tumor * c.dbsnp_normal_power_table.get(12));
  // The COSMIC flag outweighs the dbSNP one: with both set the ordinary normal table is used
  // again.
  EXPECT_EQ(w.power(site(0, 40, 12, TNsnvSite::kInDbsnp | TNsnvSite::kInCosmic)),
            tumor * c.normal_power_table.get(12));
  EXPECT_EQ(w.power(site(0, 40, 12, TNsnvSite::kInCosmic)), tumor * c.normal_power_table.get(12));
  // Beyond the tables the same functions give the value on demand.
  EXPECT_EQ(w.power(site(0, 500, 300)), c.tumor_power_table.getPower(500) * c.normal_power_table.get(300));
  // Shows that the two tables differ at depth 12; if they were equal, the expectations above could
  // not tell which one was used.
  EXPECT_LT(c.dbsnp_normal_power_table.get(12), c.normal_power_table.get(12));
}

// The second site carries the dbSNP flag to show that without a normal no normal table enters the
// power, whatever the flags.
TEST(TNsnvWiggle, WithoutANormalPowerIsTheTumoursAndQ20IsZero) {
  Tracks t;
  TNsnvWiggle w(cache(), false, false);
  w.reset("chr1", t.files);
  w.write(site(0, 50, 0));
  w.write(site(1, 20, 0, TNsnvSite::kCovered | TNsnvSite::kInDbsnp));
  t.close();
  EXPECT_EQ(t.track(1), "0\n0\n");
  EXPECT_EQ(t.track(2), power_line(cache().tumor_power_table.getPower(50)) +
                            power_line(cache().tumor_power_table.getPower(20)));
}

TEST(TNsnvWiggle, VerboseStartsABlockBeforeEveryLineButTheShardsFirst) {
  Tracks t;
  TNsnvWiggle w(cache(), true, true);
  w.reset("chr1", t.files);
  // A null entry stands for a track that is not wanted. The second reset replaces the full set of
  // files, so only track 3 may receive text.
  FILE* only[kNumWiggleTracks] = {nullptr, nullptr, nullptr, t.files[3], nullptr};
  w.reset("chr1", only);
  for (int p : {5, 6, 7}) w.write(site(p, static_cast<uint64_t>(p), 0));
  t.close();
  EXPECT_EQ(t.track(3), "5\nfixedStep chrom=chr1 start=7 step=1\n6\nfixedStep chrom=chr1 start=8 step=1\n7\n");
  for (int i : {0, 1, 2, 4}) EXPECT_EQ(t.track(i), "") << i;
}

TEST(TNsnvWiggle, AShardWithoutDataSaysSo) {
  Tracks t;
  TNsnvWiggle w(cache(), true, false);
  // Written before the reset so that there is earlier state to clear; otherwise no_wiggle_data
  // would be true merely from a fresh object.
  w.write(site(3, 1, 1));
  w.reset("chr3", t.files);
  EXPECT_TRUE(w.no_wiggle_data);
  EXPECT_EQ(w.first_contig, "chr3");
  EXPECT_EQ(w.last_contig, "chr3");
}

TEST(WiggleSeam, ANewBlockStartsWhereTheDataDoesNotContinue) {
  struct Shard {
    const char* name;
    std::string firstContig;
    int firstPos;
    int nextPos;
    bool verbose;
    bool needed;
  };
  // Shards in merge order; those without data are never offered.
  const Shard shards[] = {
      {"the first shard", "chr1", 0, 1000, false, true},
      {"the next shard continues it", "chr1", 1000, 2000, false, false},
      {"a position skipped at the seam", "chr1", 2001, 3000, false, true},
      {"contiguous again", "chr1", 3000, 3500, false, false},
      {"a new contig at the position the last one stopped", "chr2", 3500, 4000, false, true},
      {"verbose always", "chr2", 4000, 4100, true, true},
      {"and the seam still moved", "chr2", 4100, 4200, false, false},
  };
  // One seam serves all the shards, so the cases depend on their order: each is judged against the
  // contig and next position left by the one before. After 2000, a start at 2001 needs a header;
  // after 3500 on chr1, a start at 3500 on chr2 does too.
  WiggleSeam seam;
  for (const Shard& s : shards) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(seam.needsHeader(s.firstContig, s.firstPos, s.firstContig, s.nextPos, s.verbose), s.needed);
    // The seam must move on every call, also when no header is needed or verbose forces one, or
    // the next shard would be compared with a stale end.
    EXPECT_EQ(seam.merged_contig, s.firstContig);
    EXPECT_EQ(seam.merged_next_pos, s.nextPos);
  }
}

TEST(WiggleSeam, FixedStepLineIsOneBased) {
  char buf[128] = {};
  // The stream writes into buf, which is zeroed first and holds the text only after fclose has
  // flushed it.
  FILE* f = fmemopen(buf, sizeof buf, "w");
  ASSERT_NE(f, nullptr);
  print_fixed_step(f, "chr7", 999);
  std::fclose(f);
  EXPECT_STREQ(buf, "fixedStep chrom=chr7 start=1000 step=1\n");
}

}  // namespace
