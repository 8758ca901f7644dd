// BGZF writers compressing on the cooperative pool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <vector>

#include "base/coop/thread_coop.h"
#include "io/memory_handle.h"
#include "support/bgzf_test_util.h"
#include "support/process.h"
#include "support/test_pool.h"

using namespace bgzf_test;

namespace {

// What block_done reported, keyed by block number.
struct Offsets {
  std::map<uint64_t, std::pair<uint64_t, uint64_t>> by_block;
  uint64_t last_block = 0;
  bool in_order = true;
  static void done(void* user, uint64_t pseudo, uint64_t real) {
    auto* self = static_cast<Offsets*>(user);
    uint64_t block = pseudo >> 16;
    if (!self->by_block.empty() && block < self->last_block) self->in_order = false;
    self->last_block = block;
    self->by_block[block] = {pseudo, real};
  }
  int64_t translate(int64_t pseudo) const {
    auto it = by_block.find(static_cast<uint64_t>(pseudo) >> 16);
    if (it == by_block.end()) return -1;
    return static_cast<int64_t>(it->second.second + (static_cast<uint64_t>(pseudo) - it->second.first));
  }
};

// Writes data in records of up to 300 bytes, noting each record's pseudo offset.
std::string write_records(BGZFHandle& w, const std::string& data, std::vector<int64_t>* pseudo) {
  for (size_t pos = 0; pos < data.size(); pos += 300) {
    size_t n = std::min<size_t>(300, data.size() - pos);
    EXPECT_EQ(w.reserve(n), 0);
    if (pseudo) pseudo->push_back(w.virtualOffset());
    EXPECT_EQ(w.write(data.data() + pos, n), static_cast<ssize_t>(n));
  }
  return {};
}

std::string sync_bytes(const std::string& data, int level) {
  auto* sink = new MallocIOHandle;
  BGZFHandle w(sink, level);
  write_records(w, data, nullptr);
  EXPECT_EQ(w.flush(), 0);
  std::string out(sink->data(), static_cast<size_t>(sink->length()));
  EXPECT_EQ(w.close(), 0);
  return out + std::string(reinterpret_cast<const char*>(BGZFHandle::kEofMarker), 28);
}

}  // namespace

TEST(BGZFAsync, ByteIdenticalToSynchronousAndOffsetsTranslate) {
  std::string data = payload(700000, 11);
  TempDir dir;
  for (int workers : {0, 1, 2, 8}) {  // 0: a pool without workers; compresses on the writer thread
    TestPool pool(workers);
    for (int level : {0, 1, 6, 9}) {
      SCOPED_TRACE("workers " + std::to_string(workers) + " level " + std::to_string(level));
      std::string path = dir.file("a.gz");
      Offsets offs;
      std::vector<int64_t> pseudo;
      {
        auto w = open_bgzf(path, "w", level);
        ASSERT_EQ(w->setAsync(&pool.pool, &Offsets::done, &offs, nullptr), 1);
        write_records(*w, data, &pseudo);
        ASSERT_EQ(w->close(), 0) << w->errorString();
      }
      std::string bytes = read_file(path);
      ASSERT_TRUE(bytes == sync_bytes(data, level));
      EXPECT_TRUE(offs.in_order);
      if (have_tool("bgzip")) {
        EXPECT_EQ(run_process({"bgzip", "-t", path}).status, 0);
        EXPECT_TRUE(run_process({"bgzip", "-dc", path}).out == data);
      }
      auto r = open_bgzf(path, "r");
      for (size_t k = 0; k < pseudo.size(); k += 37) {
        int64_t real = offs.translate(pseudo[k]);
        ASSERT_GE(real, 0) << k;
        ASSERT_EQ(r->seek(real, SEEK_SET), real);
        char buf[300];
        size_t n = std::min<size_t>(300, data.size() - k * 300);
        ASSERT_EQ(r->read(buf, n), static_cast<ssize_t>(n));
        ASSERT_EQ(std::string(buf, n), data.substr(k * 300, n)) << k;
      }
    }
  }
}

// Compressors are kept per thread and level, not per writer: writers at
// different levels open side by side on the same threads each keep their
// own level, and give the bytes they give alone.
TEST(BGZFAsync, WritersAtDifferentLevelsInterleaved) {
  const std::string data = payload(400000, 5);
  const int levels[] = {0, 9, 1, 6};
  auto written = [](MallocIOHandle* sink) {
    return std::string(sink->data(), static_cast<size_t>(sink->length())) +
           std::string(reinterpret_cast<const char*>(BGZFHandle::kEofMarker), 28);
  };
  std::map<int, std::string> alone;
  for (int level : levels) {
    auto* sink = new MallocIOHandle;
    BGZFHandle w(sink, level);
    for (size_t pos = 0; pos < data.size(); pos += 5000)
      ASSERT_EQ(w.write(data.data() + pos, std::min<size_t>(5000, data.size() - pos)),
                static_cast<ssize_t>(std::min<size_t>(5000, data.size() - pos)));
    ASSERT_EQ(w.flush(), 0);
    alone[level] = written(sink);
    ASSERT_EQ(w.close(), 0);
  }
  EXPECT_GT(alone[0].size(), alone[1].size());
  EXPECT_GT(alone[1].size(), alone[9].size());
  for (bool async : {false, true}) {
    SCOPED_TRACE(async ? "on the pool" : "on the writing thread");
    TestPool pool(3);
    std::vector<MallocIOHandle*> sinks;
    std::vector<std::unique_ptr<BGZFHandle>> writers;
    for (int level : levels) {
      sinks.push_back(new MallocIOHandle);
      writers.push_back(std::make_unique<BGZFHandle>(sinks.back(), level));
      if (async) {
        ASSERT_EQ(writers.back()->setAsync(&pool.pool, nullptr, nullptr, nullptr), 1);
      }
    }
    for (size_t pos = 0; pos < data.size(); pos += 5000) {
      for (auto& w : writers) {
        const size_t n = std::min<size_t>(5000, data.size() - pos);
        ASSERT_EQ(w->write(data.data() + pos, n), static_cast<ssize_t>(n));
      }
    }
    for (size_t i = 0; i < writers.size(); ++i) {
      SCOPED_TRACE("level " + std::to_string(levels[i]));
      ASSERT_EQ(writers[i]->setAsync(nullptr, nullptr, nullptr, nullptr), 1);
      ASSERT_EQ(writers[i]->flush(), 0);
      EXPECT_TRUE(written(sinks[i]) == alone[levels[i]]);
      ASSERT_EQ(writers[i]->close(), 0);
    }
  }
}

TEST(BGZFAsync, TellDrainsTheQueueAndMatchesTheReportedOffset) {
  TestPool pool(2);
  Offsets offs;
  auto* sink = new MallocIOHandle;
  BGZFHandle w(sink, 6);
  ASSERT_EQ(w.setAsync(&pool.pool, &Offsets::done, &offs, nullptr), 1);
  // Nothing written yet: one report for the current position.
  EXPECT_EQ(w.sync(), 0);
  ASSERT_EQ(offs.by_block.size(), 1u);
  EXPECT_EQ(offs.by_block[0], std::make_pair(uint64_t{0}, uint64_t{0}));
  std::string data = payload(500000, 4);
  ASSERT_EQ(w.write(data.data(), data.size()), static_cast<ssize_t>(data.size()));
  int64_t pseudo = w.virtualOffset();
  int64_t tell = w.seek(0, SEEK_CUR);
  EXPECT_EQ(offs.translate(pseudo), tell);
  EXPECT_EQ(tell >> 16, sink->length());  // every full block is out
  ASSERT_EQ(w.close(), 0);
}

TEST(BGZFAsync, WriterRunningInsideAPoolTaskHelpsCompress) {
  // With one worker busy running the writer, the writer itself must run the
  // compression tasks it queued while it waits.
  TestPool pool(1);
  std::string data = payload(600000, 8);
  auto* sink = new MallocIOHandle;
  BGZFHandle w(sink, 1);
  std::string got;
  thread_coop::task_type task([&] {
    ASSERT_EQ(w.setAsync(&pool.pool, nullptr, nullptr, nullptr), 1);
    write_records(w, data, nullptr);
    ASSERT_EQ(w.setAsync(nullptr, nullptr, nullptr, nullptr), 1);  // back to synchronous
    ASSERT_EQ(w.flush(), 0);
    got.assign(sink->data(), static_cast<size_t>(sink->length()));
  });
  auto done = task.get_future();
  pool.pool.enqueue(std::move(task));
  done.get();
  EXPECT_TRUE(got + std::string(reinterpret_cast<const char*>(BGZFHandle::kEofMarker), 28) == sync_bytes(data, 1));
}

TEST(BGZFAsync, FailingOutputIsReportedWithItsText) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  TestPool pool(2);
  auto w = open_bgzf("/dev/full", "w", 1);
  ASSERT_TRUE(w);
  ASSERT_EQ(w->setAsync(&pool.pool, nullptr, nullptr, nullptr), 1);
  std::string data = payload(2000000, 2);
  bool failed = false;
  for (size_t pos = 0; pos < data.size() && !failed; pos += 10000)
    failed = w->write(data.data() + pos, 10000) < 0;
  failed = w->close() < 0 || failed;
  EXPECT_TRUE(failed);
  EXPECT_STREQ(w->errorString(), strerror(ENOSPC));
}

TEST(BGZFAsync, CopyIntoAnAsynchronousWriter) {
  TestPool pool(2);
  TempDir dir;
  std::string data = payload(400000, 12);
  std::vector<int64_t> voffs;
  {
    auto w = open_bgzf(dir.file("src.gz"), "w", 6);
    for (size_t pos = 0; pos < data.size(); pos += 1000) {
      voffs.push_back(w->seek(0, SEEK_CUR));
      ASSERT_EQ(w->write(data.data() + pos, 1000), 1000);
    }
    ASSERT_EQ(w->close(), 0);
  }
  Offsets offs;
  std::map<int64_t, int64_t> copied;
  auto out = open_bgzf(dir.file("out.gz"), "w", 6);
  ASSERT_EQ(out->setAsync(&pool.pool, &Offsets::done, &offs, nullptr), 1);
  std::string head = payload(150000, 13);
  ASSERT_EQ(out->write(head.data(), head.size()), static_cast<ssize_t>(head.size()));
  ASSERT_EQ(out->copy(open_bgzf(dir.file("src.gz"), "r").get(), voffs[5], voffs[390], &copied), 0);
  ASSERT_EQ(out->write(head.data(), head.size()), static_cast<ssize_t>(head.size()));
  ASSERT_EQ(out->close(), 0);
  auto r = open_bgzf(dir.file("out.gz"), "r");
  EXPECT_TRUE(read_all(r.get()) == head + data.substr(5000, 385000) + head);
}

// A reader following a growing file sees every complete block once they are
// pushed, while the open block stays open: the finished file is the one
// written without pushing, compressed on the pool or not.
TEST(BGZFAsync, PushedBlocksReachTheFileAndLeaveItsBytesAlone) {
  // Text that compresses well, so that the blocks would all wait in the
  // file's buffer without the push.
  std::string data;
  for (int i = 0; data.size() < 400000; ++i) data += "chr1\t" + std::to_string(1000 + i * 7) + "\t.\tA\tC\t50\tPASS\t.\n";
  const size_t half = 200000;  // three full blocks and an open one
  TempDir dir;
  const std::string plain = dir.file("plain.gz");
  {
    auto u = open_bgzf(plain, "w", 6);
    write_records(*u, data.substr(0, half), nullptr);
    write_records(*u, data.substr(half), nullptr);
    ASSERT_EQ(u->close(), 0);
  }
  for (int workers : {-1, 2}) {  // -1: no pool at all
    SCOPED_TRACE(workers);
    TestPool pool(std::max(workers, 0));
    const std::string path = dir.file("pushed.gz");
    auto w = open_bgzf(path, "w", 6);
    if (workers >= 0) {
      ASSERT_EQ(w->setAsync(&pool.pool, nullptr, nullptr, nullptr), 1);
    }
    write_records(*w, data.substr(0, half), nullptr);
    ASSERT_EQ(w->pushBlocks(), 0) << w->errorString();
    const std::string early = read_file(path);
    BGZFHandle r(new MemoryIOHandle(early.data(), static_cast<int64_t>(early.size())), -1);
    const std::string seen = read_all(&r);
    // Every complete block, and nothing of the open one.
    EXPECT_GT(seen.size(), half - BGZFHandle::kMaxBlockData);
    EXPECT_LT(seen.size(), half);
    EXPECT_TRUE(seen == data.substr(0, seen.size()));
    write_records(*w, data.substr(half), nullptr);
    ASSERT_EQ(w->close(), 0) << w->errorString();
    EXPECT_TRUE(read_file(path) == read_file(plain));
  }
}

// Writers running inside pool tasks, as the walkers' part writers do, more of
// them than workers: each gives the bytes it gives alone, with offsets that
// translate, and holds no more blocks than the pool has workers.
TEST(BGZFAsync, ManyWritersInsidePoolTasksGiveTheirOwnBytes) {
  const std::string data = payload(900000, 21);
  const int levels[] = {1, 6, 0, 9, 6, 1};
  constexpr int kWriters = 6;
  std::map<int, std::string> alone;
  for (int level : levels)
    if (!alone.count(level)) alone[level] = sync_bytes(data, level);
  struct Case {
    int workers;
    int tasks;  // writers run in tasks of their own; the rest from this thread
  } cases[] = {{4, kWriters}, {4, 4}, {8, 2}, {2, kWriters}};
  for (const Case& c : cases) {
    SCOPED_TRACE("workers " + std::to_string(c.workers) + " tasks " + std::to_string(c.tasks));
    TestPool pool(c.workers);
    std::vector<MallocIOHandle*> sinks;
    std::vector<std::unique_ptr<BGZFHandle>> writers;
    std::vector<Offsets> offs(kWriters);
    std::vector<std::vector<int64_t>> pseudo(kWriters);
    std::vector<int> made(kWriters, 0);
    for (int i = 0; i < kWriters; ++i) {
      sinks.push_back(new MallocIOHandle);
      writers.push_back(std::make_unique<BGZFHandle>(sinks.back(), levels[i]));
      ASSERT_EQ(writers.back()->setAsync(&pool.pool, &Offsets::done, &offs[i], nullptr), 1);
    }
    auto run = [&](int i) {
      write_records(*writers[i], data, &pseudo[i]);
      made[i] = writers[i]->asyncBlocks();
      // Back to compressing on this thread, once every queued block is out.
      EXPECT_EQ(writers[i]->setAsync(nullptr, nullptr, nullptr, nullptr), 1);
    };
    std::vector<std::future<void>> done;
    for (int i = 0; i < c.tasks; ++i) {
      thread_coop::task_type task([&run, i] { run(i); });
      done.push_back(task.get_future());
      pool.pool.enqueue(std::move(task));
    }
    for (int i = c.tasks; i < kWriters; ++i) run(i);
    for (auto& f : done) f.get();
    for (int i = 0; i < kWriters; ++i) {
      SCOPED_TRACE("writer " + std::to_string(i));
      EXPECT_GE(made[i], 1);
      EXPECT_LE(made[i], c.workers);
      ASSERT_EQ(writers[i]->flush(), 0);
      EXPECT_TRUE(offs[i].in_order);
      std::string bytes(sinks[i]->data(), static_cast<size_t>(sinks[i]->length()));
      bytes += std::string(reinterpret_cast<const char*>(BGZFHandle::kEofMarker), 28);
      ASSERT_TRUE(bytes == alone[levels[i]]);
      BGZFHandle r(new MemoryIOHandle(bytes.data(), static_cast<int64_t>(bytes.size())), -1);
      for (size_t k = 0; k < pseudo[i].size(); k += 53) {
        const int64_t real = offs[i].translate(pseudo[i][k]);
        ASSERT_GE(real, 0) << k;
        ASSERT_EQ(r.seek(real, SEEK_SET), real);
        char buf[300];
        const size_t n = std::min<size_t>(300, data.size() - k * 300);
        ASSERT_EQ(r.read(buf, n), static_cast<ssize_t>(n));
        ASSERT_EQ(std::string(buf, n), data.substr(k * 300, n)) << k;
      }
      ASSERT_EQ(writers[i]->close(), 0);
    }
  }
}

// When every other worker is taken by work that does not help, nobody but
// the writer itself starts its blocks: it compresses them in turn with a
// few blocks instead of making one per worker that nobody would start.
TEST(BGZFAsync, WriterWithNoFreeWorkerHoldsFewBlocks) {
  constexpr int kWorkers = 8;
  const std::string data = payload(900000, 22);
  TestPool pool(kWorkers);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (int i = 0; i < kWorkers - 1; ++i) pool.pool.enqueue(thread_coop::task_type([released] { released.wait(); }));
  auto* sink = new MallocIOHandle;
  BGZFHandle w(sink, 6);
  int made = 0;
  thread_coop::task_type task([&] {
    ASSERT_EQ(w.setAsync(&pool.pool, nullptr, nullptr, nullptr), 1);
    write_records(w, data, nullptr);
    made = w.asyncBlocks();
    EXPECT_EQ(w.setAsync(nullptr, nullptr, nullptr, nullptr), 1);
  });
  auto done = task.get_future();
  pool.pool.enqueue(std::move(task));
  done.get();
  release.set_value();
  EXPECT_GE(made, 1);
  EXPECT_LE(made, 3);
  ASSERT_EQ(w.flush(), 0);
  const std::string bytes = std::string(sink->data(), static_cast<size_t>(sink->length())) +
                            std::string(reinterpret_cast<const char*>(BGZFHandle::kEofMarker), 28);
  EXPECT_TRUE(bytes == sync_bytes(data, 6));
  ASSERT_EQ(w.close(), 0);
}
