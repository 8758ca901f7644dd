// BGZF streams, judged against htslib's bgzip where it can.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "io/memory_handle.h"
#include "support/bgzf_test_util.h"
#include "support/process.h"

using namespace bgzf_test;

namespace {

std::string write_bgzf(const std::string& path, const std::string& data, int level) {
  auto w = open_bgzf(path, "w", level);
  EXPECT_TRUE(w);
  EXPECT_EQ(w->write(data.data(), data.size()), static_cast<ssize_t>(data.size()));
  EXPECT_EQ(w->close(), 0) << w->errorString();
  return read_file(path);
}

// Reads the whole file and returns the error text ("" when none): from
// memory, or from a file (whose buffered reader lends the blocks in place).
std::string read_error(const std::string& bytes, const TempDir* dir = nullptr) {
  IOHandle* inner;
  if (dir) {
    write_file(dir->file("damaged.gz"), bytes);
    inner = open_iohandle(dir->file("damaged.gz").c_str(), "r");
  } else {
    inner = new MemoryIOHandle(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  BGZFHandle r(inner, -1);
  char buf[65536];
  ssize_t n;
  while ((n = r.read(buf, sizeof buf)) > 0) {
  }
  return n < 0 ? r.errorString() : "";
}

}  // namespace

TEST(BGZFHandle, OurFilesPassBgzipAtEveryLevel) {
  if (!have_tool("bgzip")) GTEST_SKIP() << "bgzip not installed";
  TempDir dir;
  std::string data = payload(300000);
  for (int level : {0, 1, 6, 9, -1}) {
    SCOPED_TRACE(level);
    std::string path = dir.file("l" + std::to_string(level) + ".gz");
    write_bgzf(path, data, level);
    EXPECT_EQ(run_process({"bgzip", "-t", path}).status, 0);
    ProcessResult out = run_process({"bgzip", "-dc", path});
    EXPECT_EQ(out.status, 0);
    EXPECT_TRUE(out.out == data);
    auto r = open_bgzf(path, "r");
    EXPECT_TRUE(r->checkEOF());
    EXPECT_TRUE(read_all(r.get()) == data);
  }
}

TEST(BGZFHandle, ReadsBgzipFilesWithAndWithoutTheEofBlock) {
  if (!have_tool("bgzip")) GTEST_SKIP() << "bgzip not installed";
  TempDir dir;
  std::string data = payload(200000, 7);
  write_file(dir.file("in.txt"), data);
  ASSERT_EQ(run_shell("bgzip -c " + dir.file("in.txt") + " > " + dir.file("in.txt.gz")).status, 0);
  std::string whole = read_file(dir.file("in.txt.gz"));
  ASSERT_EQ(whole.substr(whole.size() - 28), std::string(reinterpret_cast<const char*>(BGZFHandle::kEofMarker), 28));
  write_file(dir.file("noeof.gz"), whole.substr(0, whole.size() - 28));
  write_file(dir.file("onlyeof.gz"), whole.substr(whole.size() - 28));
  struct Case {
    const char* name;
    std::string expect;
    bool eof;
  } cases[] = {{"in.txt.gz", data, true}, {"noeof.gz", data, false}, {"onlyeof.gz", "", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<IOHandle> r(open_iohandle_gz(dir.file(c.name).c_str(), "r"));
    ASSERT_TRUE(r);
    EXPECT_EQ(static_cast<BGZFHandle*>(r.get())->checkEOF(), c.eof);
    EXPECT_TRUE(read_all(r.get()) == c.expect);
    EXPECT_EQ(r->close(), 0);
  }
}

TEST(BGZFHandle, VirtualOffsetsFromTheWriterSeekInTheReader) {
  TempDir dir;
  std::string path = dir.file("v.gz");
  std::vector<std::pair<int64_t, std::string>> records;
  {
    auto w = open_bgzf(path, "w", 1);
    std::string data = payload(400000, 3);
    size_t pos = 0;
    while (pos < data.size()) {
      size_t end = std::min(data.find('\n', pos), data.size() - 1);
      std::string rec = data.substr(pos, end - pos + 1);
      ASSERT_EQ(w->reserve(rec.size()), 0);
      int64_t voff = w->seek(0, SEEK_CUR);
      ASSERT_GE(voff, 0);
      records.emplace_back(voff, rec);
      ASSERT_EQ(w->write(rec.data(), rec.size()), static_cast<ssize_t>(rec.size()));
      pos = end + 1;
    }
    ASSERT_EQ(w->close(), 0);
  }
  auto r = open_bgzf(path, "r");
  std::string line(1000, '\0');
  for (size_t i = 0; i < records.size(); i += 97) {
    size_t k = records.size() - 1 - i;  // backwards, so every seek moves
    SCOPED_TRACE(k);
    ASSERT_EQ(r->seek(records[k].first, SEEK_SET), records[k].first);
    ssize_t n = r->read_until(line.data(), line.size(), '\n');
    ASSERT_EQ(std::string(line.data(), static_cast<size_t>(n > 0 ? n : 0)), records[k].second);
  }
  // Sequential reading reports the same offsets.
  ASSERT_EQ(r->seek(0, SEEK_SET), 0);
  for (size_t k = 0; k < records.size(); ++k) {
    ASSERT_EQ(r->seek(0, SEEK_CUR), records[k].first) << k;
    ASSERT_GT(r->read_until(line.data(), line.size(), '\n'), 0);
  }
}

TEST(BGZFHandle, BlockBoundariesAndReserve) {
  struct Case {
    size_t bytes;
    size_t reserve;
    int64_t voff;  // pseudo offset after writing and reserving
  } cases[] = {{65280, 0, 1 << 16},
               {65281, 0, (1 << 16) | 1},
               {65200, 100, 1 << 16},
               {65180, 100, 65180}};
  std::string data = payload(70000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    auto* sink = new MallocIOHandle;
    BGZFHandle w(sink, 6);
    ASSERT_EQ(w.write(data.data(), c.bytes), static_cast<ssize_t>(c.bytes));
    ASSERT_EQ(w.reserve(c.reserve), 0);
    EXPECT_EQ(w.virtualOffset(), c.voff);
    EXPECT_EQ(sink->length() > 0, (c.voff >> 16) == 1);
  }
}

TEST(BGZFHandle, TextWrittenInPlaceMakesTheBlocksWriteMakes) {
  // Lines written at writeSpace's place (write where it has none) must
  // give the bytes and block boundaries of writing them all with write:
  // near a block's end the place is refused, a line that fills the block
  // exactly sends it, and a bound above the line is only a bound.
  std::string data = payload(200000, 7);
  data.insert(0, std::string(BGZFHandle::kMaxBlockData - 100, 'x') + "\n");
  data.insert(BGZFHandle::kMaxBlockData - 99, std::string(98, 'y') + "\n");  // ends at the block's end
  for (size_t slack : {0, 1, 57}) {
    SCOPED_TRACE(slack);
    auto* plainSink = new MallocIOHandle;
    auto* placedSink = new MallocIOHandle;
    BGZFHandle plain(plainSink, 6), placed(placedSink, 6);
    int inPlace = 0, fullBlocks = 0;
    for (size_t at = 0; at < data.size();) {
      const size_t nl = data.find('\n', at);
      const size_t n = (nl == std::string::npos ? data.size() : nl + 1) - at;
      ASSERT_EQ(plain.write(data.data() + at, n), static_cast<ssize_t>(n));
      if (char* p = placed.writeSpace(n + slack)) {
        std::memcpy(p, data.data() + at, n);
        const int64_t before = placed.virtualOffset() >> 16;
        ASSERT_EQ(placed.commitSpace(n), static_cast<ssize_t>(n));
        ++inPlace;
        fullBlocks += (placed.virtualOffset() >> 16) != before;
      } else {
        EXPECT_GT(n + slack, static_cast<size_t>(BGZFHandle::kMaxBlockData - (placed.virtualOffset() & 0xffff)));
        ASSERT_EQ(placed.write(data.data() + at, n), static_cast<ssize_t>(n));
      }
      EXPECT_EQ(placed.virtualOffset(), plain.virtualOffset());
      at += n;
    }
    EXPECT_GT(inPlace, 1000);
    if (slack == 0) {
      EXPECT_GE(fullBlocks, 1);
    }
    ASSERT_EQ(plain.flush(), 0);
    ASSERT_EQ(placed.flush(), 0);
    ASSERT_EQ(placedSink->length(), plainSink->length());
    EXPECT_EQ(std::memcmp(placedSink->data(), plainSink->data(), static_cast<size_t>(plainSink->length())), 0);
    EXPECT_EQ(placed.close(), 0);
    EXPECT_EQ(plain.close(), 0);
  }
  // A reader has no place to write, and taking more than the block holds is
  // a usage error.
  auto* sink = new MallocIOHandle;
  BGZFHandle w(sink, 6);
  ASSERT_NE(w.writeSpace(10), nullptr);
  EXPECT_EQ(w.writeSpace(BGZFHandle::kMaxBlockData + 1), nullptr);
  EXPECT_EQ(w.commitSpace(BGZFHandle::kMaxBlockData + 1), -1);
  EXPECT_EQ(w.error(), BGZFHandle::kUsageError);
  BGZFHandle r(new MemoryIOHandle(BGZFHandle::kEofMarker, sizeof BGZFHandle::kEofMarker), -1);
  EXPECT_EQ(r.writeSpace(1), nullptr);
}

TEST(BGZFHandle, SeekEdgesWithinAndBetweenBlocks) {
  TempDir dir;
  std::string path = dir.file("s.gz");
  std::string data = payload(65280 * 2 + 10);
  write_bgzf(path, data, 6);
  std::string bytes = read_file(path);
  int64_t second = static_cast<uint8_t>(bytes[16]) + 256 * static_cast<uint8_t>(bytes[17]) + 1;
  auto r = open_bgzf(path, "r");
  std::string buf(65280, '\0');
  // Reading exactly to the end of a block reports the next block's start.
  ASSERT_EQ(r->read(buf.data(), 65280), 65280);
  EXPECT_EQ(r->seek(0, SEEK_CUR), second << 16);
  // An offset equal to the block's length continues with the next block.
  ASSERT_EQ(r->seek(65280, SEEK_SET), 65280);
  ASSERT_EQ(r->read(buf.data(), 5), 5);
  EXPECT_EQ(buf.substr(0, 5), data.substr(65280, 5));
  // A usage error is not sticky.
  EXPECT_EQ(r->seek(0, SEEK_END), -1);
  EXPECT_STREQ(r->errorString(), "usage error");
  ASSERT_EQ(r->seek((second << 16) | 7, SEEK_SET), (second << 16) | 7);
  ASSERT_EQ(r->read(buf.data(), 3), 3);
  EXPECT_EQ(buf.substr(0, 3), data.substr(65280 + 7, 3));
  // Past the end of a block's data addresses nothing: refused, never a wild copy.
  int64_t last = static_cast<int64_t>(bytes.size()) - 28;  // the end-of-file block
  ASSERT_EQ(r->seek((last << 16) | 5, SEEK_SET), (last << 16) | 5);
  EXPECT_EQ(r->read(buf.data(), 10), -1);
  // Writers only tell.
  auto w = open_bgzf(dir.file("w.gz"), "w");
  EXPECT_EQ(w->seek(0, SEEK_SET), -1);
  EXPECT_STREQ(w->errorString(), "usage error");
  EXPECT_EQ(w->read(buf.data(), 1), -1);
  EXPECT_EQ(w->error(), BGZFHandle::kUsageError);
  EXPECT_EQ(w->write("x", 1), 1);
  EXPECT_EQ(w->error(), 0);
}

// The end of a block and the start of the block after it are one place in
// the file: an index may spell a stretch's end either way, and whoever
// compares offsets must see them as equal. Empty blocks (the end-of-file
// block of one stream among two joined by cat) lie at that place too.
TEST(BGZFHandle, PlacesOfOffsetsAtTheEdgesOfBlocks) {
  TempDir dir;
  const std::string a = dir.file("a.gz"), b = dir.file("b.gz");
  write_bgzf(a, "abc", 6);
  write_bgzf(b, "de", 6);
  const std::string first = read_file(a), joined = first + read_file(b);
  write_file(dir.file("ab.gz"), joined);
  const int64_t eofBlock = static_cast<int64_t>(first.size()) - 28, second = static_cast<int64_t>(first.size());
  const int64_t end = static_cast<int64_t>(joined.size());
  auto r = open_bgzf(dir.file("ab.gz"), "r");
  struct Case {
    const char* name;
    int64_t offset;
    int64_t place;
    const char* next;  // what a read from there gives
  } cases[] = {
      {"inside a block", 1, 1, "bcde"},
      {"a block's start", 0, 0, "abcde"},
      {"the end of a block", 3, second << 16, "de"},
      {"an empty block", eofBlock << 16, second << 16, "de"},
      {"inside the next block", (second << 16) | 1, (second << 16) | 1, "e"},
      {"the end of the data", (second << 16) | 2, end << 16, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(r->seekPlace(c.offset), c.place);
    std::string buf(8, '\0');
    const ssize_t n = r->read(buf.data(), buf.size());
    ASSERT_GE(n, 0);
    EXPECT_EQ(buf.substr(0, static_cast<size_t>(n)), c.next);
  }
  // Past the end of its block an offset names no place.
  EXPECT_EQ(r->seekPlace(4), -1);
  // The rest of each block in place, the empty one passed over, to the end.
  ASSERT_EQ(r->seekPlace(1), 1);
  std::vector<std::string> blocks;
  const uint8_t* data = nullptr;
  for (ssize_t n; (n = r->nextInBlock(&data)) > 0;)
    blocks.emplace_back(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
  EXPECT_EQ(blocks, (std::vector<std::string>{"bc", "de"}));
  EXPECT_EQ(r->seek(0, SEEK_CUR), end << 16);
}

TEST(BGZFHandle, DamagedInputGivesItsError) {
  std::string data = payload(100000);
  auto* sink = new MallocIOHandle;
  std::string good;
  {
    BGZFHandle w(sink, 6);
    ASSERT_EQ(w.write(data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ASSERT_EQ(w.flush(), 0);
    std::unique_ptr<IOHandle> view(sink->dup());
    good = read_all(view.get());
  }
  size_t bsize = static_cast<uint8_t>(good[16]) + 256u * static_cast<uint8_t>(good[17]) + 1;
  auto with = [&](size_t at, char byte) {
    std::string s = good;
    s[at] = byte;
    return s;
  };
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"intact", good, ""},
      {"cut inside block data", good.substr(0, 1000), "truncated file"},
      {"cut inside second block's data", good.substr(0, bsize + 40), "truncated file"},
      {"cut inside a header", good.substr(0, bsize + 10), "corrupted or invalid header"},
      {"bad magic", with(0, 0x1e), "corrupted or invalid header"},
      {"no BC subfield", with(12, 'X'), "corrupted or invalid header"},
      {"BSIZE below 25", with(17, 0).replace(16, 1, 1, 20), "corrupted or invalid header"},
      {"CRC32 differs", with(bsize - 8, static_cast<char>(good[bsize - 8] ^ 1)), "CRC32 mismatch"},
      {"ISIZE differs", with(bsize - 4, static_cast<char>(good[bsize - 4] ^ 1)), "zlib error"},
      {"plain gzip", std::string("\x1f\x8b\x08\x00\0\0\0\0\0\x03\x03\0\0\0\0\0\0\0\0\0", 20),
       "corrupted or invalid header"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read_error(c.bytes), c.error);
    EXPECT_EQ(read_error(c.bytes, &dir), c.error) << "from a file";
  }
}

// Incompressible data makes blocks of nearly 64 KiB, so that many of them
// run past the end of the file reader's buffer and take the copying path,
// while the others are inflated where the buffer holds them.
TEST(BGZFHandle, BlocksInsideAndAcrossTheFileBufferReadAlike) {
  TempDir dir;
  std::string data(3 * BGZFHandle::kReadBufferSize + 12345, '\0');
  uint64_t x = 88172645463325252ull;
  for (char& c : data) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x >> 32);
  }
  write_bgzf(dir.file("noise.gz"), data, 1);
  auto r = open_bgzf(dir.file("noise.gz"), "r");
  EXPECT_TRUE(read_all(r.get()) == data);
  // Every block start from the writer's offsets, in backward order.
  auto s = open_bgzf(dir.file("noise.gz"), "r");
  std::vector<int64_t> starts;
  char byte;
  for (;;) {
    int64_t at = s->seek(0, SEEK_CUR);
    if ((at & 0xffff) == 0) starts.push_back(at);
    std::string skip(BGZFHandle::kMaxBlockData, '\0');
    if (s->read(skip.data(), skip.size()) <= 0) break;
  }
  ASSERT_GT(starts.size(), 10u);
  for (size_t k = starts.size(); k-- > 0;) {
    SCOPED_TRACE(k);
    ASSERT_EQ(s->seek(starts[k], SEEK_SET), starts[k]);
    ssize_t got = s->read(&byte, 1);
    if (k * BGZFHandle::kMaxBlockData < data.size()) {
      ASSERT_EQ(got, 1);
      EXPECT_EQ(byte, data[k * BGZFHandle::kMaxBlockData]);
    }
  }
}

TEST(BGZFHandle, ErrorsAreStickyAndCloseReportsThem) {
  std::string bytes = payload(10);
  BGZFHandle r(new MemoryIOHandle(bytes.data(), static_cast<int64_t>(bytes.size())), -1);
  char c;
  EXPECT_EQ(r.read(&c, 1), -1);
  EXPECT_EQ(r.error(), BGZFHandle::kHeaderError);
  EXPECT_EQ(r.read(&c, 1), -1);
  EXPECT_EQ(r.close(), -1);
}

TEST(BGZFHandle, DuplicatesReadIndependently) {
  TempDir dir;
  std::string data = payload(200000, 5);
  write_bgzf(dir.file("d.gz"), data, 6);
  auto r = open_bgzf(dir.file("d.gz"), "r");
  std::string buf(100, '\0');
  ASSERT_EQ(r->read(buf.data(), 100), 100);
  std::unique_ptr<IOHandle> d(r->dup());
  ASSERT_TRUE(d);
  EXPECT_TRUE(read_all(d.get()) == data);
  ASSERT_EQ(r->read(buf.data(), 100), 100);
  EXPECT_EQ(buf, data.substr(100, 100));
  auto w = open_bgzf(dir.file("w.gz"), "w");
  EXPECT_EQ(w->dup(), nullptr);
}

TEST(BGZFHandle, CopyMovesWholeBlocksAndMapsOffsets) {
  if (!have_tool("bgzip")) GTEST_SKIP() << "bgzip not installed";
  TempDir dir;
  std::string data = payload(300000, 9);
  std::string src_path = dir.file("src.gz");
  std::vector<int64_t> voffs;  // real offset of every 1000th byte
  {
    auto w = open_bgzf(src_path, "w", 6);
    for (size_t pos = 0; pos < data.size(); pos += 1000) {
      voffs.push_back(w->seek(0, SEEK_CUR));
      ASSERT_EQ(w->write(data.data() + pos, std::min<size_t>(1000, data.size() - pos)), 
                static_cast<ssize_t>(std::min<size_t>(1000, data.size() - pos)));
    }
    ASSERT_EQ(w->close(), 0);
  }
  struct Case {
    size_t from, to;  // indexes into voffs (byte positions / 1000)
  } cases[] = {{3, 7}, {3, 250}, {0, 299}, {65, 131}, {131, 133}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + ".." + std::to_string(c.to));
    std::string out_path = dir.file("out.gz");
    std::map<int64_t, int64_t> offsets;
    auto src = open_bgzf(src_path, "r");
    auto out = open_bgzf(out_path, "w", 6);
    ASSERT_EQ(out->write("head", 4), 4);
    ASSERT_EQ(out->copy(src.get(), voffs[c.from], voffs[c.to], &offsets), 0);
    ASSERT_EQ(out->write("tail", 4), 4);
    ASSERT_EQ(out->close(), 0);
    ASSERT_FALSE(offsets.empty());
    EXPECT_EQ(offsets.begin()->first, voffs[c.from]);
    EXPECT_EQ(run_process({"bgzip", "-t", out_path}).status, 0);
    std::string expect = "head" + data.substr(c.from * 1000, (c.to - c.from) * 1000) + "tail";
    auto back = open_bgzf(out_path, "r");
    ASSERT_TRUE(read_all(back.get()) == expect);
    // Every copied position lands at value + (p - key) for the greatest key <= p.
    for (size_t k = c.from; k < c.to; ++k) {
      auto it = offsets.upper_bound(voffs[k]);
      ASSERT_NE(it, offsets.begin());
      --it;
      int64_t landed = it->second + (voffs[k] - it->first);
      ASSERT_EQ(back->seek(landed, SEEK_SET), landed);
      char buf[1000];
      ASSERT_EQ(back->read(buf, 1000), 1000);
      ASSERT_EQ(std::string(buf, 1000), data.substr(k * 1000, 1000)) << k;
    }
  }
  MemoryIOHandle plain("abc", 3);
  auto out = open_bgzf(dir.file("x.gz"), "w");
  EXPECT_EQ(out->copy(&plain, 0, 3, nullptr), -1);
  // A start past the end of its block's data cannot give a byte count: refused.
  auto src = open_bgzf(src_path, "r");
  EXPECT_EQ(out->copy(src.get(), 0xffff, voffs[200], nullptr), -2);
  EXPECT_EQ(out->copy(src.get(), voffs[9], voffs[9] - 1, nullptr), 0);  // empty range
  EXPECT_EQ(out->virtualOffset(), 0);
}

TEST(BGZFHandle, ModeLevel) {
  struct Case {
    const char* mode;
    int level;
  } cases[] = {{"w", -1}, {"w1", 1}, {"wu", 0}, {"w9u", 0}, {"r", -1}, {"wb7", 7}};
  for (const Case& c : cases) EXPECT_EQ(bgzf_mode_level(c.mode), c.level) << c.mode;
}

TEST(BGZFHandle, OneBlockCacheServesSeeksBackAndForth) {
  TempDir dir;
  std::string path = dir.file("c.gz");
  std::string data = payload(400000, 21);
  const std::vector<std::pair<int64_t, size_t>> marks = write_marked(path, data, 777, 1);
  ASSERT_FALSE(marks.empty());
  auto r = open_bgzf(path, "r");
  r->setCache(true);
  std::unique_ptr<IOHandle> d(r->dup());
  // Alternate between two neighbouring places so that one of them is always cached.
  uint64_t x = 7;
  for (int step = 0; step < 400; ++step) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    size_t k = (x >> 33) % (marks.size() - 200) + (step % 2 ? 100 : 0);
    for (IOHandle* h : {static_cast<IOHandle*>(r.get()), d.get()}) {
      ASSERT_EQ(h->seek(marks[k].first, SEEK_SET), marks[k].first);
      char buf[2000];
      ASSERT_EQ(h->read(buf, sizeof buf), 2000);
      ASSERT_EQ(std::string(buf, 2000), data.substr(marks[k].second, 2000)) << step;
    }
  }
  ASSERT_EQ(r->seek(0, SEEK_SET), 0);
  EXPECT_TRUE(read_all(r.get()) == data);
}
