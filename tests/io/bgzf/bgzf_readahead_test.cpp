// A BGZF reader that inflates ahead on a pool reads exactly what one without
// reads: the same bytes through seeks back and ahead, the same error at the
// same byte for a damaged block it needs, nothing at all for damage it never
// reaches, and never more blocks in flight than its bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "io/memory_handle.h"
#include "support/bgzf_test_util.h"
#include "support/process.h"
#include "support/test_pool.h"

using namespace bgzf_test;

namespace {

constexpr size_t kBlock = BGZFHandle::kMaxBlockData;

// Writes data as BGZF; the virtual offset where each full block's data starts.
std::vector<int64_t> write_blocks(const std::string& path, const std::string& data, int level) {
  std::vector<int64_t> starts;
  auto w = open_bgzf(path, "w", level);
  for (size_t at = 0; at < data.size(); at += kBlock) {
    starts.push_back(w->seek(0, SEEK_CUR));
    size_t n = std::min(kBlock, data.size() - at);
    EXPECT_EQ(w->write(data.data() + at, n), static_cast<ssize_t>(n));
  }
  EXPECT_EQ(w->close(), 0) << w->errorString();
  return starts;
}

// A reader over path's bytes: from a file (blocks lent from its buffer) or
// from memory (every block copied).
struct Reader {
  std::string bytes;
  std::unique_ptr<BGZFHandle> h;
  Reader(const std::string& path, bool file) : bytes(read_file(path)) {
    IOHandle* inner = file ? open_iohandle(path.c_str(), "r")
                           : new MemoryIOHandle(bytes.data(), static_cast<int64_t>(bytes.size()));
    h = std::make_unique<BGZFHandle>(inner, -1);
  }
};

// Reads until n bytes came or reading failed, in reads of at most piece
// bytes: the bytes, and the error text ("" when none). A read that fails
// gives nothing, so the bytes before an error are counted in pieces.
std::pair<std::string, std::string> read_some(BGZFHandle* h, size_t n, size_t piece = 100000) {
  std::string out;
  std::string buf(std::max<size_t>(1, std::min(n, piece)), '\0');
  while (out.size() < n) {
    ssize_t got = h->read(buf.data(), std::min(buf.size(), n - out.size()));
    if (got < 0) return {out, h->errorString()};
    if (got == 0) break;
    out.append(buf.data(), static_cast<size_t>(got));
  }
  return {out, ""};
}

struct ReaderShape {
  const char* name;
  int workers;  // -1: no pool
  bool file;
  bool cache;
};
const ReaderShape kSetups[] = {
    {"no pool", -1, true, false},          {"one worker", 1, true, false},
    {"two workers", 2, true, false},       {"four workers", 4, true, false},
    {"four workers, memory", 4, false, false}, {"three workers, block cache", 3, true, true},
    {"eight workers", 8, false, true},
};

int depth_for(int workers) { return workers < 2 ? 0 : std::clamp(2 * workers, 4, BGZFHandle::kMaxAheadBlocks); }

}  // namespace

// Reads of many sizes, within and across blocks, in order and after jumps
// back, a little ahead (into what is queued) and far ahead.
TEST(BGZFReadAhead, SameBytesAsWithoutThroughSeeksBackAndAhead) {
  TempDir dir;
  const std::string path = dir.file("r.gz");
  const std::string data = payload(60 * kBlock + 3210, 5);
  const std::vector<std::pair<int64_t, size_t>> marks = write_marked(path, data, 1111, 1);
  ASSERT_FALSE(marks.empty());
  for (const ReaderShape& s : kSetups) {
    SCOPED_TRACE(s.name);
    std::unique_ptr<TestPool> pool(s.workers >= 0 ? new TestPool(s.workers) : nullptr);
    Reader r(path, s.file);
    r.h->setCache(s.cache);
    EXPECT_EQ(r.h->setAsync(pool ? &pool->pool : nullptr, nullptr, nullptr, nullptr), depth_for(s.workers) ? 1 : 0);
    // The whole stream in order, in pieces of odd sizes, some larger than a block.
    {
      std::string got;
      const size_t sizes[] = {1, 4000, 65280, 70001, 333, 130000};
      for (size_t k = 0; got.size() < data.size(); ++k) {
        auto [bytes, err] = read_some(r.h.get(), sizes[k % 6]);
        ASSERT_EQ(err, "");
        if (bytes.empty()) break;
        got += bytes;
      }
      ASSERT_TRUE(got == data);
      EXPECT_EQ(read_some(r.h.get(), 10).first, "");
    }
    // An even walk through the file fills the read-ahead to its bound.
    EXPECT_EQ(r.h->aheadPeak(), depth_for(s.workers));
    uint64_t x = 99;
    size_t k = 0;
    for (int step = 0; step < 300; ++step) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      const uint64_t y = x >> 33;
      switch (step % 4) {
        case 0:  // back a little or a lot
          k = k > 0 ? k - 1 - y % std::min<size_t>(k, 400) : 0;
          break;
        case 1:  // ahead into what is likely queued
          k = std::min(marks.size() - 1, k + 1 + y % 200);
          break;
        case 2:  // far ahead
          k = std::min(marks.size() - 1, k + 500 + y % 1500);
          break;
        default:  // anywhere
          k = y % marks.size();
      }
      SCOPED_TRACE(step);
      ASSERT_EQ(r.h->seek(marks[k].first, SEEK_SET), marks[k].first);
      const size_t n = 1 + y % 150000;
      auto [bytes, err] = read_some(r.h.get(), n);
      ASSERT_EQ(err, "");
      ASSERT_TRUE(bytes == data.substr(marks[k].second, n)) << "at byte " << marks[k].second << ", " << n;
    }
    EXPECT_LE(r.h->aheadPeak(), BGZFHandle::kMaxAheadBlocks);
    EXPECT_EQ(r.h->error(), 0);
    // The reader goes before the pool, with tasks for it possibly queued.
  }
}

// A damaged block: the reader that needs it fails at the same byte with the
// same error and bits as one without read-ahead; one that stops short of it,
// or jumps over it, never sees it, though it lay inside the read-ahead.
TEST(BGZFReadAhead, DamageFailsOnlyTheReadThatNeedsIt) {
  TempDir dir;
  const std::string clean = dir.file("clean.gz");
  const std::string data = payload(40 * kBlock, 8);
  const std::vector<int64_t> starts = write_blocks(clean, data, 6);
  const std::string good = read_file(clean);
  auto at = [&](size_t block) { return static_cast<size_t>(starts[block] >> 16); };
  const size_t bad = 20;  // the damaged block
  const size_t piece = kBlock / 68;  // block ends fall between reads
  auto flip = [&](size_t byte) {
    std::string s = good;
    s[byte] = static_cast<char>(s[byte] ^ 0x55);
    return s;
  };
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;
  };
  const Case cases[] = {
      {"CRC32 differs", flip(at(bad + 1) - 8), "CRC32 mismatch"},
      {"ISIZE differs", flip(at(bad + 1) - 4), "zlib error"},
      {"deflate data damaged", flip(at(bad) + 30), "zlib error"},
      {"bad magic", flip(at(bad)), "corrupted or invalid header"},
      {"cut inside the block", good.substr(0, at(bad) + 500), "truncated file"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file("bad.gz");
    write_file(path, c.bytes);
    // Where a reader without read-ahead fails.
    Reader plain(path, true);
    auto [plainBytes, plainErr] = read_some(plain.h.get(), data.size(), piece);
    ASSERT_EQ(plainErr, c.error) << c.what;
    ASSERT_EQ(plainBytes.size(), bad * kBlock) << c.what;
    for (const ReaderShape& s : kSetups) {
      SCOPED_TRACE(std::string(c.what) + ", " + s.name);
      std::unique_ptr<TestPool> pool(s.workers >= 0 ? new TestPool(s.workers) : nullptr);
      Reader r(path, s.file);
      r.h->setCache(s.cache);
      (void)r.h->setAsync(pool ? &pool->pool : nullptr, nullptr, nullptr, nullptr);
      // Up to a few blocks short of the damage: the read-ahead reaches it.
      auto [head, err] = read_some(r.h.get(), (bad - 3) * kBlock + 17, piece);
      EXPECT_EQ(err, "");
      EXPECT_TRUE(head == data.substr(0, head.size()));
      EXPECT_EQ(head.size(), (bad - 3) * kBlock + 17);
      EXPECT_EQ(r.h->error(), 0);
      // Back to the start, then over the damaged block to the ones after it.
      ASSERT_EQ(r.h->seek(0, SEEK_SET), 0);
      EXPECT_TRUE(read_some(r.h.get(), 3 * kBlock).first == data.substr(0, 3 * kBlock));
      if (c.bytes.size() == good.size()) {
        ASSERT_EQ(r.h->seek(starts[bad - 1], SEEK_SET), starts[bad - 1]);
        EXPECT_TRUE(read_some(r.h.get(), kBlock).first == data.substr((bad - 1) * kBlock, kBlock));
        ASSERT_EQ(r.h->seek(starts[bad + 1], SEEK_SET), starts[bad + 1]);
        auto [tail, tailErr] = read_some(r.h.get(), data.size());
        EXPECT_EQ(tailErr, "");
        EXPECT_TRUE(tail == data.substr((bad + 1) * kBlock));
      }
      EXPECT_EQ(r.h->error(), 0);
      // Reading through it fails where the plain reader did, for good.
      ASSERT_EQ(r.h->seek(starts[bad - 5], SEEK_SET), starts[bad - 5]);
      auto [through, throughErr] = read_some(r.h.get(), data.size(), piece);
      EXPECT_EQ(throughErr, c.error);
      EXPECT_EQ(through.size(), 5 * kBlock);
      EXPECT_EQ(r.h->error(), plain.h->error());
      EXPECT_EQ(r.h->seek(0, SEEK_CUR), plain.h->seek(0, SEEK_CUR));
      char byte;
      EXPECT_EQ(r.h->read(&byte, 1), -1);
      EXPECT_EQ(r.h->close(), -1);
    }
  }
}

// A reader sent to read a stretch that ends at a block queues nothing past
// that block: after reading to the end of the stretch and jumping away, no
// block inflated ahead was dropped unused. Reading on past the limit still
// gives the same bytes, and without a limit the same reading drops blocks.
TEST(BGZFReadAhead, ReadLimitStopsInflatingPastTheStretch) {
  TempDir dir;
  const std::string path = dir.file("limit.gz");
  std::string data;
  for (size_t i = 0; data.size() < 30 * kBlock; ++i) data += std::to_string(i * 2654435761u % 1000003) + ",";
  const std::vector<int64_t> starts = write_blocks(path, data, 6);
  ASSERT_GE(starts.size(), 30u);
  TestPool pool(4);
  struct Case {
    const char* what;
    int limitBlock;   // -1: none
    size_t readTo;    // bytes read from block 4 on
    bool wasteless;   // nothing dropped by the jump back
  };
  const Case cases[] = {
      {"no limit", -1, 6 * kBlock, false},
      {"limit at the stretch's last block", 9, 6 * kBlock, true},
      {"limit at the first block", 4, kBlock, true},
      {"reading on past the limit", 6, 9 * kBlock, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reader r(path, true);
    ASSERT_EQ(r.h->setAsync(&pool.pool, nullptr, nullptr, nullptr), 1);
    if (c.limitBlock >= 0) r.h->setReadLimit(starts[size_t(c.limitBlock)] >> 16);
    ASSERT_EQ(r.h->seek(starts[4], SEEK_SET), starts[4]);
    const auto [bytes, error] = read_some(r.h.get(), c.readTo);
    EXPECT_EQ(error, "");
    EXPECT_EQ(bytes, data.substr(4 * kBlock, c.readTo));
    ASSERT_EQ(r.h->seek(starts[0], SEEK_SET), starts[0]);
    EXPECT_EQ(read_some(r.h.get(), 100).first, data.substr(0, 100));
    if (c.wasteless) {
      EXPECT_EQ(r.h->aheadWasted(), 0);
    } else {
      EXPECT_GT(r.h->aheadWasted(), 0);
    }
  }
}
