// Thinning read clips to a target depth.
#include "assembly/read_clip_downsample.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <random>
#include <vector>

namespace {

// Reads with given starts and lengths; each clip's soff is its input index,
// so that outputs can be read back as index lists.
struct Clips {
  std::vector<std::unique_ptr<Read>> reads;
  std::vector<ReadClip> clips;

  void add(Locus start, int len) {
    reads.push_back(std::make_unique<Read>());
    reads.back()->pos = start;
    reads.back()->len = len;
    ReadClip c;
    c.read = reads.back().get();
    c.soff = int32_t(clips.size());
    clips.push_back(c);
  }
};

std::vector<int> indexes(const std::vector<ReadClip>& out) {
  std::vector<int> v;
  for (const ReadClip& c : out) v.push_back(c.soff);
  return v;
}

std::vector<int> run(const Clips& in, int regionLength, int depth) {
  std::vector<ReadClip> out(3);  // emptied on entry
  downsampleReadClips(in.clips, out, regionLength, depth);
  return indexes(out);
}

TEST(ReadClipDownsample, OverFullStartKeepsTheShuffledShare) {
  Clips in;
  for (int i = 0; i < 10; ++i) in.add(500, 2);
  // B = 2 + 2 = 4 buckets, T = 2 * 4 / 2 = 4 clips, all from one bucket.
  EXPECT_EQ(run(in, 2, 2), (std::vector<int>{4, 6, 1, 7}));
  // The generator restarts with every call.
  EXPECT_EQ(run(in, 2, 2), (std::vector<int>{4, 6, 1, 7}));
}

TEST(ReadClipDownsample, EdgeCases) {
  struct Case {
    const char* name;
    std::vector<std::pair<Locus, int>> reads;
    int regionLength, depth;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {"empty input", {}, 100, 10, {}},
      {"reads without bases", {{10, 0}, {12, 0}}, 100, 10, {}},
      {"under target: all in input order", {{30, 5}, {10, 5}, {20, 5}}, 10, 2, {0, 1, 2}},
      {"target below the bucket count", {{0, 100}, {0, 100}, {1, 100}, {2, 100}}, 100, 1, {}},
      // The far read shares the last bucket with the read at offset 3 and
      // keeps its input order there.
      {"far starts go to the last bucket",
       {{0, 2}, {0, 2}, {0, 2}, {100, 2}, {0, 2}, {0, 2}, {3, 2}, {0, 2}}, 2, 3, {}},
      // A depth whose product with B overflows 32 bits.
      {"large target depth", {{0, 100}, {5, 100}, {9, 100}}, 1000, INT_MAX, {0, 1, 2}},
      {"negative target depth", {{0, 100}, {5, 100}, {9, 100}}, 1000, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clips in;
    for (auto [start, len] : c.reads) in.add(start, len);
    const std::vector<int> got = run(in, c.regionLength, c.depth);
    if (c.name == std::string("far starts go to the last bucket")) {
      ASSERT_EQ(got.size(), 6u);
      EXPECT_EQ(got[4], 3);
      EXPECT_EQ(got[5], 6);
      continue;
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST(ReadClipDownsample, RandomInputsKeepTheBudget) {
  std::mt19937 rng(8);
  for (int t = 0; t < 500; ++t) {
    Clips in;
    const int n = int(rng() % 200), maxLen = 1 + int(rng() % 150);
    for (int i = 0; i < n; ++i) in.add(Locus(1000 + rng() % 400), 1 + int(rng() % maxLen));
    const int regionLength = 1 + int(rng() % 500), depth = int(rng() % 60);
    SCOPED_TRACE(std::to_string(n) + " clips, region " + std::to_string(regionLength) + ", depth " +
                 std::to_string(depth));
    int64_t L = 0;
    for (const auto& r : in.reads) L = std::max<int64_t>(L, r->len);
    const int64_t T = L ? int64_t(depth) * (regionLength + L) / L : 0;
    const std::vector<int> got = run(in, regionLength, depth);
    EXPECT_EQ(got, run(in, regionLength, depth));
    if (T >= n) {
      std::vector<int> all(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) all[size_t(i)] = i;
      EXPECT_EQ(got, all);
      continue;
    }
    EXPECT_LE(int64_t(got.size()), T);
    // Each clip at most once, in bucket order (starts B or more past the
    // first share the last bucket).
    Locus h = in.reads[0]->pos;
    for (const auto& r : in.reads) h = std::min(h, r->pos);
    std::vector<bool> seen(size_t(n), false);
    int64_t last = 0;
    for (int i : got) {
      EXPECT_FALSE(seen[size_t(i)]);
      seen[size_t(i)] = true;
      const int64_t bucket = std::min<int64_t>(in.reads[size_t(i)]->pos - h, regionLength + L - 1);
      EXPECT_GE(bucket, last);
      last = bucket;
    }
  }
}

}  // namespace
