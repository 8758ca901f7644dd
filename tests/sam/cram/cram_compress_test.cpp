/*
 * Checks how CRAM blocks are compressed, how a method is chosen for a series of blocks, and how
 * stored blocks are decoded. Most tests fill a block, seal it, compress it with a set of allowed
 * methods and a level, then inspect its method, sizes, bytes and CRC, often after decoding it
 * again. Method statistics carry the choice from block to block, so tests that must not depend on
 * earlier blocks make new ones or pass null. The last test skips compression and feeds size totals
 * straight to the chooser.
 */
#include "sam/cram/cram_compress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "sam/cram/cram_io.h"

namespace {

// A write descriptor over no stream: what compression needs of it.
struct Descriptor {
  cram_descriptor fd;
  explicit Descriptor(int level = 5) {
    fd.mode = 'w';
    fd.level = level;
  }
};

// Appending moves the block's write position and sealing must follow it, before the block is
// compressed. The append is checked with EXPECT because gtest's ASSERT macros cannot be used in a
// function that returns a value.
cram_block_ptr raw_block(const std::vector<uint8_t>& data) {
  cram_block_ptr b = cram_block_new(EXTERNAL, 12);
  EXPECT_EQ(cram_block_append(b.get(), data.data(), (int64_t)data.size()), 0);
  cram_block_seal(b.get());
  return b;
}

// The fixed seed gives the same bytes on every call, so separate tests and loops see equal data.
// The order matters too: the RAW check takes entry 3, the 200000 random bytes. The others are the
// empty block, a single byte, one long run and a five-letter text.
std::vector<std::vector<uint8_t>> inputs() {
  std::mt19937 rng(3);
  std::vector<uint8_t> random(200000), text;
  for (auto& b : random) b = (uint8_t)rng();
  for (int i = 0; i < 5000; ++i) text.push_back((uint8_t)("ACGTN"[rng() % 5]));
  return {{}, {7}, std::vector<uint8_t>(4096, 'Z'), random, text};
}

TEST(CramCompress, EveryMethodRoundTrips) {
  struct Method {
    const char* name;
    int set;
    int stored;
  };
  // The set is a bit flag for the chooser, while the stored value is what the block's method field
  // shows afterwards. They are not one to one: both GZIP flags end as GZIP and both rANS orders as
  // RANS.
  const Method methods[] = {{"GZIP", kMethodGzip, GZIP},     {"GZIP_RLE", kMethodGzipRle, GZIP},
                            {"BZIP2", kMethodBzip2, BZIP2},  {"LZMA", kMethodLzma, LZMA},
                            {"RANS0", kMethodRans0, RANS},   {"RANS1", kMethodRans1, RANS}};
  for (const Method& m : methods) {
    for (const auto& input : inputs()) {
      SCOPED_TRACE(std::string(m.name) + " size " + std::to_string(input.size()));
      Descriptor d;
      // New statistics for each block keep the choice made for one input from steering the next.
      auto ms = cram_method_stats_new();
      cram_block_ptr b = raw_block(input);
      ASSERT_EQ(cram_block_compress(&d.fd, b.get(), ms.get(), m.set, 5), 0);
      // An empty block stays RAW under every method. Any other input must carry the requested
      // method, even a single byte or random data that cannot shrink.
      EXPECT_EQ(b->method, input.empty() ? RAW : m.stored);
      EXPECT_EQ(b->crc32, cram_block_crc(*b));
      ASSERT_EQ(cram_uncompress_block(b.get()), 0);
      EXPECT_EQ(b->method, RAW);
      // Only the first uncomp_size bytes count, as the buffer may be longer than its contents.
      EXPECT_EQ(std::vector<uint8_t>(b->data.begin(), b->data.begin() + b->uncomp_size), input);
    }
  }
  // RAW: level 0 leaves the block as it is, comp_size = uncomp_size.
  Descriptor d;
  cram_block_ptr b = raw_block(inputs()[3]);
  // The level argument decides here, not the descriptor's own level, which is still 5.
  ASSERT_EQ(cram_block_compress(&d.fd, b.get(), nullptr, kMethodGzip, 0), 0);
  EXPECT_EQ(b->method, RAW);
  EXPECT_EQ(b->comp_size, b->uncomp_size);
}

// GZIP blocks are deflated by libdeflate: every level the options allow
// (and levels past its range, which clamp) gives a gzip stream that zlib,
// as every other reader uses, inflates back.
TEST(CramCompress, GzipStreamsInflateWithZlibAtEveryLevel) {
  for (int level : {-1, 0, 1, 5, 9, 12, 20}) {
    for (const auto& input : inputs()) {
      SCOPED_TRACE("level " + std::to_string(level) + " size " + std::to_string(input.size()));
      ByteBuffer packed, back;
      ASSERT_TRUE(gzip_compress_buffer(input.data(), input.size(), level, &packed));
      // A gzip stream has at least a 10-byte header and an 8-byte trailer, even for empty input.
      ASSERT_GE(packed.size(), 18u);
      EXPECT_EQ(packed[0], 0x1f);
      EXPECT_EQ(packed[1], 0x8b);
      ASSERT_TRUE(zlib_inflate_buffer(packed.data(), packed.size(), (int64_t)input.size(), &back));
      EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.end()), input);
    }
  }
}

// Block and codec buffers grow without being cleared: whatever a reused
// buffer held before, past the bytes written, must never reach the stored
// block. A block refilled over other bytes compresses to the same stream
// as a fresh one, by every method, and decodes back.
TEST(CramCompress, ReusedBuffersLeaveNoTrace) {
  const int sets[] = {kMethodGzip, kMethodGzipRle, kMethodBzip2, kMethodLzma, kMethodRans0, kMethodRans1};
  for (int set : sets) {
    for (const auto& input : inputs()) {
      SCOPED_TRACE("set " + std::to_string(set) + " size " + std::to_string(input.size()));
      Descriptor d;
      cram_block_ptr fresh = raw_block(input);
      ASSERT_EQ(cram_block_compress(&d.fd, fresh.get(), cram_method_stats_new().get(), set, 5), 0);

      cram_block_ptr reused = cram_block_new(EXTERNAL, 12);
      // At least 300000 bytes longer than the input, so old bytes still lie behind the new ones
      // after the refill.
      const std::vector<uint8_t> dirt(input.size() + 300000, 0xA5);
      ASSERT_EQ(cram_block_append(reused.get(), dirt.data(), (int64_t)dirt.size()), 0);
      // Rewinds the write position without clearing, so the next append overwrites the front and
      // leaves the rest of the 0xA5 bytes in place.
      reused->byte = 0;
      ASSERT_EQ(cram_block_append(reused.get(), input.data(), (int64_t)input.size()), 0);
      cram_block_seal(reused.get());
      ASSERT_EQ(cram_block_compress(&d.fd, reused.get(), cram_method_stats_new().get(), set, 5), 0);

      ASSERT_EQ(reused->method, fresh->method);
      // Must hold before the bytes are compared, since the comparison below runs over fresh's
      // comp_size in both buffers.
      ASSERT_EQ(reused->comp_size, fresh->comp_size);
      EXPECT_TRUE(std::equal(fresh->data.begin(), fresh->data.begin() + fresh->comp_size, reused->data.begin()));
      EXPECT_EQ(reused->crc32, fresh->crc32);
      // Decoding into a room that held other bytes gives the input back.
      ByteBuffer room(dirt.begin(), dirt.end());
      ASSERT_EQ(cram_uncompress_block_into(reused.get(), &room), 0);
      EXPECT_EQ(std::vector<uint8_t>(reused->data.begin(), reused->data.begin() + reused->uncomp_size), input);
    }
  }
}

TEST(CramCompress, CompressedBlocksAreLeftAlone) {
  Descriptor d;
  cram_block_ptr b = raw_block(std::vector<uint8_t>(1000, 'x'));
  ASSERT_EQ(cram_block_compress(&d.fd, b.get(), nullptr, kMethodGzip, 5), 0);
  std::vector<uint8_t> once(b->data.begin(), b->data.begin() + b->comp_size);
  uint32_t crc = b->crc32;
  // The second call asks for another method yet reports success: a block that is no longer RAW is
  // passed over, not packed twice.
  ASSERT_EQ(cram_block_compress(&d.fd, b.get(), nullptr, kMethodLzma, 5), 0);
  EXPECT_EQ(b->method, GZIP);
  EXPECT_EQ(std::vector<uint8_t>(b->data.begin(), b->data.begin() + b->comp_size), once);
  EXPECT_EQ(b->crc32, crc);
}

TEST(CramCompress, DecompressionRefusesWrongSizesAndDamage) {
  std::vector<uint8_t> input(20000);
  // Repeats 0, 3, 6, 2, 5, 1, 4, so the data compress well.
  for (size_t i = 0; i < input.size(); ++i) input[i] = (uint8_t)(i * 31 % 7);
  for (int set : {kMethodGzip, kMethodBzip2, kMethodLzma, kMethodRans0, kMethodRans1}) {
    SCOPED_TRACE(set);
    Descriptor d;
    auto ms = cram_method_stats_new();
    cram_block_ptr good = raw_block(input);
    ASSERT_EQ(cram_block_compress(&d.fd, good.get(), ms.get(), set, 5), 0);

    // Each case damages its own copy of the good block, so only one field is wrong at a time.
    cram_block_rec bigger = *good;  // a stated size the data do not make
    bigger.uncomp_size += 1;
    EXPECT_EQ(cram_uncompress_block(&bigger), -1);
    cram_block_rec smaller = *good;
    smaller.uncomp_size -= 1;
    EXPECT_EQ(cram_uncompress_block(&smaller), -1);
    cram_block_rec cut = *good;  // the data end early
    // The buffer still holds the whole stream, so the decoder has to stop at comp_size and not at
    // the end of the buffer.
    cut.comp_size /= 2;
    EXPECT_EQ(cram_uncompress_block(&cut), -1);
    cram_block_rec lying = *good;  // more data claimed than held
    lying.comp_size = (int32_t)lying.data.size() + 10;
    EXPECT_EQ(cram_uncompress_block(&lying), -1);
  }
}

// The choice over time for one series: one block decides, 49 use the choice,
// the 51st opens a two-block cycle with halved aggregates.
TEST(CramCompress, TrialCyclesFollowTheBlockCount) {
  Descriptor d(5);
  auto ms = cram_method_stats_new();
  std::vector<uint8_t> input(3000);
  // i * i % 4 is 0 for even i and 1 for odd i, so the text is ACAC... Every block gets the same
  // bytes, which makes the aggregates comparable across blocks.
  for (size_t i = 0; i < input.size(); ++i) input[i] = (uint8_t)("ACGT"[i * i % 4]);
  int set = kMethodGzip | kMethodRans0;
  int32_t aggregate_after_first = 0;
  for (int block = 1; block <= 52; ++block) {
    SCOPED_TRACE(block);
    cram_block_ptr b = raw_block(input);
    int32_t gzip_before = ms->sz[cram_method_stats::kGzip];
    ASSERT_EQ(cram_block_compress(&d.fd, b.get(), ms.get(), set, 5), 0);
    if (block == 1) {
      EXPECT_EQ(ms->trials, 0);
      EXPECT_NE(ms->method, 0);
      // One trial is too little to cull a method, so the whole set is still allowed.
      EXPECT_EQ(ms->revised_method, set);
      aggregate_after_first = ms->sz[cram_method_stats::kGzip];
    } else if (block <= 50) {
      // No trial: the aggregates stay, the count runs down.
      EXPECT_EQ(ms->sz[cram_method_stats::kGzip], gzip_before);
      // Runs from 49 after block 2 down to 1 after block 50.
      EXPECT_EQ(ms->next_trial, 51 - block);
    } else if (block == 51) {
      // One of the cycle's two trial blocks is done and one is left; the countdown to the
      // following cycle is already set.
      EXPECT_EQ(ms->trials, 1);
      EXPECT_EQ(ms->next_trial, 50);
    } else {
      EXPECT_EQ(ms->trials, 0);
    }
  }
  // Halved once, then two blocks added: about 2.5 blocks' worth (weights aside).
  EXPECT_GT(ms->sz[cram_method_stats::kGzip], aggregate_after_first * 2);
}

TEST(CramCompress, ChoiceTable) {
  using MS = cram_method_stats;
  struct Case {
    const char* name;
    int set;
    int level;
    std::vector<std::pair<int, int32_t>> sizes;  // slot, aggregate
    // Given to the winner's slot as well, which must stay in the revised set all the same.
    int prior_losses;                            // of every slot before the choice
    double prior_extra;
    // Unlike a stored block's method, the choice keeps RANS0 and RANS1 apart.
    int method;
    int strat;  // 3 = Z_RLE, 1 = Z_FILTERED
    int revised;
  };
  // Weights multiply the aggregates before they are compared. At level 3, RANS1's 1000 becomes
  // 1020 and loses to 1015. At level 5, GZIP's 1040 becomes 1060 and loses to LZMA's 1050, while
  // 1030 becomes 1050.6, a tie only once the fraction is dropped. Culling needs both enough losses
  // and enough summed excess: 1100 against 1000 adds 0.1, so a prior 0.05 gives 0.15 and BZIP2
  // stays, while a prior 0.1 reaches 0.2 and it goes.
  const Case cases[] = {
      {"ties go to the earlier method", kMethodGzip | kMethodRans0, 7,
       {{MS::kGzip, 1000}, {MS::kRans0, 1000}}, 0, 0, GZIP, 1, kMethodGzip | kMethodRans0},
      {"level 3 weights RANS1 by 1.02", kMethodRans0 | kMethodRans1, 3,
       {{MS::kRans0, 1015}, {MS::kRans1, 1000}}, 0, 0, RANS0, 1, kMethodRans0 | kMethodRans1},
      {"level 9 leaves RANS1 unweighted", kMethodRans0 | kMethodRans1, 9,
       {{MS::kRans0, 1015}, {MS::kRans1, 1000}}, 0, 0, RANS1, 1, kMethodRans0 | kMethodRans1},
      {"level 5 weights LZMA by 1.05 and GZIP by 1.02", kMethodGzip | kMethodLzma, 5,
       {{MS::kGzip, 1040}, {MS::kLzma, 1000}}, 0, 0, LZMA, 1, kMethodGzip | kMethodLzma},
      {"weighted ties still go to the earlier", kMethodGzip | kMethodLzma, 5,
       {{MS::kGzip, 1030}, {MS::kLzma, 1000}}, 0, 0, GZIP, 1, kMethodGzip | kMethodLzma},
      {"level 1 weights LZMA by 1.10", kMethodGzip | kMethodLzma, 1,
       {{MS::kGzip, 1030}, {MS::kLzma, 1000}}, 0, 0, GZIP, 1, kMethodGzip | kMethodLzma},
      {"GZIP_RLE wins as GZIP with Z_RLE", kMethodGzipRle | kMethodGzip, 7,
       {{MS::kGzipRle, 500}, {MS::kGzip, 900}}, 0, 0, GZIP, 3, kMethodGzipRle | kMethodGzip},
      {"a fourth loss by 20% culls", kMethodGzip | kMethodBzip2, 9,
       {{MS::kGzip, 1000}, {MS::kBzip2, 1300}}, 3, 0, GZIP, 1, kMethodGzip},
      {"a third loss does not", kMethodGzip | kMethodBzip2, 9,
       {{MS::kGzip, 1000}, {MS::kBzip2, 1300}}, 2, 0, GZIP, 1, kMethodGzip | kMethodBzip2},
      {"a small excess accumulates", kMethodGzip | kMethodBzip2, 9,
       {{MS::kGzip, 1000}, {MS::kBzip2, 1100}}, 5, 0.05, GZIP, 1, kMethodGzip | kMethodBzip2},
      {"until it reaches 0.2", kMethodGzip | kMethodBzip2, 9,
       {{MS::kGzip, 1000}, {MS::kBzip2, 1100}}, 5, 0.1, GZIP, 1, kMethodGzip},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MS ms;
    for (int s = 0; s < MS::kSlots; ++s) {
      ms.losses[s] = c.prior_losses;
      ms.extra[s] = c.prior_extra;
    }
    for (auto [slot, size] : c.sizes) ms.sz[slot] = size;
    cram_method_choose(&ms, c.set, c.level);
    EXPECT_EQ(ms.method, c.method);
    EXPECT_EQ(ms.strat, c.strat);
    EXPECT_EQ(ms.revised_method, c.revised);
  }
}

}  // namespace
