// BAM output through the single writer and through part files assembled by
// the parallel writer, judged by samtools: the file must pass quickcheck,
// hold exactly the records written, end with one end-of-file block, and its
// .bai must answer every region like the index samtools builds.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "io/bgzf/bgzf_handle.h"
#include "reads/cram_writer.h"
#include "reads/parallel_read_writer.h"
#include "reads/read_writer.h"
#include "sam/bam/bam_file.h"
#include "support/process.h"
#include "support/test_pool.h"

namespace {

constexpr uint32_t kChr1Len = 120000;
constexpr uint32_t kChr2Len = 40000;
constexpr uint32_t kBigLen = 536870911;  // the longest contig a .bai can describe

// Sorted SAM text: many reads on chr1 (crossing 16 kb windows), a few at the
// edges of chr2, reads ending exactly at 2^29 - 1 on chrBig, placed
// unmapped reads without CIGAR, and reads without coordinates at the end.
std::string make_sam() {
  std::string sam = "@HD\tVN:1.5\tSO:coordinate\n@SQ\tSN:chr1\tLN:" + std::to_string(kChr1Len) +
                    "\n@SQ\tSN:chr2\tLN:" + std::to_string(kChr2Len) + "\n@SQ\tSN:chrBig\tLN:" +
                    std::to_string(kBigLen) + "\n@RG\tID:g\tSM:s\n";
  std::string seq(100, 'A'), qual(100, 'I');
  for (int i = 0; i < 100; ++i) seq[i] = "ACGT"[(i * 7 + i / 3) % 4];
  uint32_t state = 12345;
  auto line = [&](const std::string& name, int flag, const char* contig, uint32_t pos, const char* cigar) {
    sam += name + "\t" + std::to_string(flag) + "\t" + contig + "\t" + std::to_string(pos) + "\t" +
           (flag & 4 ? "0" : "60") + "\t" + cigar + "\t*\t0\t0\t" + seq + "\t" + qual + "\tRG:Z:g\n";
  };
  uint32_t pos = 1;
  for (int i = 0; pos < kChr1Len - 200; ++i) {
    state = state * 1103515245u + 12345u;
    pos += (state >> 16) % 80;
    const char* cigar = i % 17 == 0 ? "40M300D60M" : "100M";
    line("r1_" + std::to_string(i), i % 23 == 0 ? 4 : 0, "chr1", pos, i % 23 == 0 ? "*" : cigar);
  }
  line("r2_a", 0, "chr2", 1, "100M");
  line("r2_b", 0, "chr2", 16285, "100M");
  line("r2_c", 0, "chr2", kChr2Len - 99, "100M");
  line("rb_a", 0, "chrBig", 1000, "100M");
  line("rb_b", 0, "chrBig", kBigLen - 199, "100M");
  line("rb_c", 0, "chrBig", kBigLen - 99, "100M");
  for (int i = 0; i < 30; ++i) line("u_" + std::to_string(i), 4, "*", 0, "*");
  return sam;
}

// The records and header of a BAM, read back with our reader.
struct Records {
  std::unique_ptr<bam_header, void (*)(bam_header*)> header{nullptr, bam_header_destroy};
  std::vector<std::unique_ptr<bam1_t, void (*)(bam1_t*)>> reads;
};

Records load(const std::string& path) {
  Records r;
  BAMImpl in(path.c_str());
  EXPECT_EQ(in.openFile("r"), 0);
  EXPECT_EQ(in.readHeader(), 0);
  r.header.reset(bam_header_dup(in.currentHeader()));
  bam1_t* b = bam_record_new();
  while (in.bam_read1(b) > 0) r.reads.emplace_back(bam_record_dup(b), bam_record_free);
  bam_record_free(b);
  EXPECT_EQ(in.close(), 0);
  return r;
}

bool has_one_eof_block(const std::string& data) {
  const char* eof = reinterpret_cast<const char*>(BGZFHandle::kEofMarker);
  if (data.size() < 56 || data.compare(data.size() - 28, 28, eof, 28) != 0) return false;
  return data.compare(data.size() - 56, 28, eof, 28) != 0;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

class ReadWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_tool("samtools")) GTEST_SKIP() << "samtools missing";
    write_file(dir.file("in.sam"), make_sam());
    ASSERT_EQ(run_shell("samtools view --no-PG -b -o " + dir.file("in.bam") + " " + dir.file("in.sam")).status, 0);
    input = load(dir.file("in.bam"));
    ASSERT_GT(input.reads.size(), 1000u);
  }

  // Parts cut at contig changes and inside chr1 at a 16 kb window edge and
  // mid-window, with an empty part in between: (first record, end) ranges.
  // With crossContigs, the only cut is inside chr1: the second part runs
  // over the rest of chr1, chr2, chrBig and the records without coordinates.
  std::vector<std::pair<size_t, size_t>> parts(bool crossContigs = false) const {
    std::vector<std::pair<size_t, size_t>> out;
    size_t begin = 0;
    for (size_t i = 1; i <= input.reads.size(); ++i) {
      bool cut = i == input.reads.size();
      if (!cut) {
        const bam1_core_t& a = input.reads[i - 1]->core;
        const bam1_core_t& b = input.reads[i]->core;
        bool window = b.tid == 0 && a.pos < 16384 && b.pos >= 16384;
        bool middle = b.tid == 0 && a.pos < 50000 && b.pos >= 50000;
        cut = crossContigs ? middle : a.tid != b.tid || window || middle;
      }
      if (cut) {
        out.emplace_back(begin, i);
        if (begin == 0) out.emplace_back(i, i);  // an empty shard
        begin = i;
      }
    }
    return out;
  }

  // Writes the input through part files and the parallel writer; the
  // writer of the parts is reused across parts, as one worker's is.
  void writeParallel(const std::string& out, int workers, int level,
                     std::map<std::string, std::string> options = {}, bool crossContigs = false) {
    if (level >= 0) options["bam_compression"] = std::to_string(level);
    std::unique_ptr<TestPool> pool(workers > 0 ? new TestPool(workers) : nullptr);
    std::unique_ptr<ParallelReadWriter> pw(ParallelReadWriter::create(out, nullptr, options, "bam"));
    pw->open(input.header.get());
    std::unique_ptr<ReadWriter> w(ReadWriter::create(out, nullptr, options, "BAM"));
    int k = 0;
    for (auto [b, e] : parts(crossContigs)) {
      std::string part = out + "_" + std::to_string(k++) + ".part";
      w->open(part.c_str(), input.header.get(), 0, 1);
      if (pool) w->setThreadPool(&pool->pool);
      for (size_t i = b; i < e; ++i) ASSERT_EQ(w->write(input.reads[i].get()), 0);
      ASSERT_EQ(w->doneBam(), 0) << w->errorString();
      pw->merge(std::make_unique<ParallelReadWriter::Result>(w->outputPath(), w->takeData()));
      EXPECT_FALSE(exists(part));
    }
    pw->close();
    pw->close();  // a second close does nothing
  }

  void writeWhole(const std::string& out, int workers, std::map<std::string, std::string> options = {}) {
    std::unique_ptr<TestPool> pool(workers > 0 ? new TestPool(workers) : nullptr);
    std::unique_ptr<ReadWriter> w(ReadWriter::create(out, nullptr, options, "bam"));
    w->open(nullptr, input.header.get(), 1, 1);
    if (pool) w->setThreadPool(&pool->pool);
    for (auto& r : input.reads) ASSERT_EQ(w->write(r.get()), 0);
    ASSERT_EQ(w->doneBam(), 0) << w->errorString();
  }

  // The file holds exactly the input's records and passes samtools' checks;
  // our index answers like the one samtools builds.
  void expectSound(const std::string& bam, const std::string& bai) {
    EXPECT_EQ(run_shell("samtools quickcheck -v " + bam).status, 0);
    EXPECT_TRUE(has_one_eof_block(read_file(bam)));
    ProcessResult want = run_shell("samtools view " + dir.file("in.bam"));
    ProcessResult got = run_shell("samtools view " + bam);
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, want.out);

    // Both copies of the file, one with our index and one with samtools'.
    std::string mine = bam + ".ours.bam", ref = bam + ".ref.bam";
    ASSERT_EQ(run_shell("cp " + bam + " " + mine + " && cp " + bai + " " + mine + ".bai && cp " + bam + " " + ref +
                        " && samtools index " + ref)
                  .status,
              0);
    ProcessResult ours = run_shell("samtools idxstats " + mine);
    ProcessResult theirs = run_shell("samtools idxstats " + ref);
    ASSERT_EQ(ours.status, 0) << ours.err;
    EXPECT_EQ(ours.out, theirs.out);

    const char* regions[] = {
        "chr1", "chr1:1-1", "chr1:16384-16384", "chr1:16385-16385", "chr1:16300-16400", "chr1:32768-32769",
        "chr1:49990-50010", "chr1:50001-50001", "chr1:119990-120000", "chr2", "chr2:1-1", "chr2:16384-16385",
        "chr2:39999-40000", "chrBig:1-1000", "chrBig:536870811-536870811", "chrBig:536870911-536870911",
        "chrBig:536870000-536870911", "*"};
    // One shell per side: every region's reads, each after a line naming it.
    std::string loop = "for r in";
    for (const char* region : regions) loop += std::string(" '") + region + "'";
    loop += "; do echo \"== $r\"; samtools view ";
    ProcessResult a = run_shell(loop + mine + " \"$r\" || echo failed; done");
    ProcessResult b = run_shell(loop + ref + " \"$r\" || echo failed; done");
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.out.find("failed"), std::string::npos) << a.err;
    EXPECT_NE(a.out.find("== chr1:16300-16400\nr1_"), std::string::npos);
  }

  TempDir dir;
  Records input;
};

TEST_F(ReadWriterTest, WholeFileIsSoundAndIndependentOfPool) {
  std::string sync = dir.file("sync.bam"), async = dir.file("async.bam");
  writeWhole(sync, 0);
  writeWhole(async, 3);
  expectSound(sync, sync + ".bai");
  EXPECT_TRUE(read_file(sync) == read_file(async));
  EXPECT_TRUE(read_file(sync + ".bai") == read_file(async + ".bai"));
}

TEST_F(ReadWriterTest, PartFilesAssembleIntoSoundFile) {
  for (bool crossContigs : {false, true}) {
    SCOPED_TRACE(crossContigs ? "parts over several contigs" : "parts within one contig");
    std::string out = dir.file(crossContigs ? "cross.bam" : "par.bam");
    writeParallel(out, 2, -1, {}, crossContigs);
    expectSound(out, out + ".bai");
    EXPECT_FALSE(exists(out + "_-1"));
  }
}

TEST_F(ReadWriterTest, OutputIndexFileOptionPlacesTheIndex) {
  std::string whole = dir.file("w.bam"), par = dir.file("p.bam");
  writeWhole(whole, 0, {{"output_index_file", dir.file("w.index")}});
  writeParallel(par, 0, -1, {{"output_index_file", dir.file("p.index")}});
  EXPECT_FALSE(exists(whole + ".bai"));
  EXPECT_FALSE(exists(par + ".bai"));
  // The same index as without the option, only elsewhere.
  writeWhole(dir.file("w2.bam"), 0);
  writeParallel(dir.file("p2.bam"), 0, -1);
  EXPECT_TRUE(read_file(dir.file("w.index")) == read_file(dir.file("w2.bam.bai")));
  EXPECT_TRUE(read_file(dir.file("p.index")) == read_file(dir.file("p2.bam.bai")));
}

// "-" writes the BAM to standard output, which stays usable afterwards.
TEST_F(ReadWriterTest, DashWritesToStandardOutput) {
  std::string captured = dir.file("stdout.bam"), index = dir.file("stdout.bai");
  std::fflush(stdout);
  int saved = ::dup(1);
  int fd = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ::dup2(fd, 1);
  ::close(fd);
  writeWhole("-", 2, {{"output_index_file", index}});
  bool stillOpen = ::write(1, "", 0) == 0;
  ::dup2(saved, 1);
  ::close(saved);
  EXPECT_TRUE(stillOpen);
  writeWhole(dir.file("file.bam"), 0);
  EXPECT_TRUE(read_file(captured) == read_file(dir.file("file.bam")));
  EXPECT_TRUE(read_file(index) == read_file(dir.file("file.bam.bai")));
}

// The same records give the same bytes whatever the pool does.
TEST_F(ReadWriterTest, OutputIsIndependentOfPoolWorkers) {
  for (int level : {0, 6, 9}) {
    std::string first, firstIndex;
    for (int workers : {0, 1, 2, 8}) {
      SCOPED_TRACE(testing::Message() << "level " << level << " workers " << workers);
      std::string out = dir.file("d" + std::to_string(level) + "_" + std::to_string(workers) + ".bam");
      writeParallel(out, workers, level);
      std::string bytes = read_file(out), index = read_file(out + ".bai");
      if (first.empty()) {
        first = bytes;
        firstIndex = index;
      } else {
        EXPECT_TRUE(bytes == first);
        EXPECT_TRUE(index == firstIndex);
      }
    }
  }
}

// A run that fails part way drops its writers without doneBam, while
// compressed blocks are still being reported back: that must not crash, for
// a part file or a whole file, with or without workers.
TEST_F(ReadWriterTest, WriterDroppedBeforeDoneBamLeavesQuietly) {
  for (int workers : {0, 4}) {
    for (int whole : {0, 1}) {
      SCOPED_TRACE(std::to_string(workers) + " workers, whole " + std::to_string(whole));
      std::unique_ptr<TestPool> pool(workers > 0 ? new TestPool(workers) : nullptr);
      const std::string out = dir.file("dropped" + std::to_string(workers) + std::to_string(whole) + ".bam");
      std::unique_ptr<ReadWriter> w(ReadWriter::create(out, nullptr, {}, "bam"));
      w->open(nullptr, input.header.get(), whole, 1);
      if (pool) w->setThreadPool(&pool->pool);
      for (auto& r : input.reads) ASSERT_EQ(w->write(r.get()), 0);
      w.reset();
    }
  }
}

// A record that comes before the one written last is refused as it is
// written, naming the read, in a whole file and in a part, with or without
// workers (whose index entries reach the builder later, without the reads).
TEST_F(ReadWriterTest, RecordOutOfOrderIsRefusedNamingTheRead) {
  struct Case {
    const char* label;
    int32_t tid0, pos0, tid1, pos1;
    const char* message;
  };
  const Case cases[] = {
      {"position goes back", 0, 200, 0, 100, "Error: Read late is not sorted: 200 > 100 on refID 0\n"},
      {"contig goes back", 1, 100, 0, 500, "Error: Read late is not sorted: refID 1 > refID 0\n"},
      {"placed after unplaced", -1, -1, 0, 5, "Error: Read late is not sorted: refID -1 > refID 0\n"},
  };
  for (const Case& c : cases) {
    for (int workers : {0, 3}) {
      for (int whole : {0, 1}) {
        SCOPED_TRACE(std::string(c.label) + ", " + std::to_string(workers) + " workers, whole " +
                     std::to_string(whole));
        std::unique_ptr<TestPool> pool(workers > 0 ? new TestPool(workers) : nullptr);
        std::unique_ptr<ReadWriter> w(ReadWriter::create(dir.file("order.bam"), nullptr, {}, "bam"));
        w->open(nullptr, input.header.get(), whole, 1);
        if (pool) w->setThreadPool(&pool->pool);
        bam1_t* b = bam_record_new();
        auto write = [&](const char* name, int32_t tid, int32_t pos) {
          const uint32_t cigar = 10u << 4;
          EXPECT_GE(bam_record_set(b, name, int(std::strlen(name)), tid < 0 ? 4 : 0, tid, pos, 0, 0, tid < 0 ? 0 : 1,
                                   &cigar, -1, -1, 0, 0, nullptr, nullptr, 0, nullptr),
                    0);
          return w->write(b);
        };
        EXPECT_EQ(write("early", c.tid0, c.pos0), 0);
        try {
          (void)write("late", c.tid1, c.pos1);
          ADD_FAILURE() << "the record out of order was taken";
        } catch (const RuntimeError& e) {
          EXPECT_EQ(std::string(e.what()), c.message);
        }
        bam_record_free(b);
      }
    }
  }
}

TEST_F(ReadWriterTest, NoPartsGiveHeaderOnlyFileAndEmptyIndex) {
  std::string out = dir.file("empty.bam");
  std::unique_ptr<ParallelReadWriter> pw(ParallelReadWriter::create(out, nullptr, {}, "bam"));
  pw->open(input.header.get());
  pw->close();
  EXPECT_EQ(run_shell("samtools quickcheck -v " + out).status, 0);
  EXPECT_TRUE(has_one_eof_block(read_file(out)));
  EXPECT_EQ(run_shell("samtools view -c " + out).out, "0\n");
  ProcessResult stats = run_shell("samtools idxstats " + out);
  EXPECT_EQ(stats.status, 0) << stats.err;
  EXPECT_EQ(stats.out, "chr1\t120000\t0\t0\nchr2\t40000\t0\t0\nchrBig\t536870911\t0\t0\n*\t0\t0\t0\n");
}

// A damaged part stops the merge instead of producing a file with holes.
TEST_F(ReadWriterTest, DamagedPartFailsWithCorruptedFile) {
  struct Case {
    const char* name;
    size_t keep;  // bytes of the part kept; 0: cut in the middle
  } cases[] = {{"shorter than an end-of-file block", 20}, {"cut in the middle", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = dir.file("bad.bam"), part = dir.file("bad.part");
    std::unique_ptr<ReadWriter> w(ReadWriter::create(out, nullptr, {}, "bam"));
    w->open(part.c_str(), input.header.get(), 0, 1);
    for (size_t i = 0; i < 2000; ++i) ASSERT_EQ(w->write(input.reads[i].get()), 0);
    ASSERT_EQ(w->doneBam(), 0);
    std::string bytes = read_file(part);
    write_file(part, bytes.substr(0, c.keep ? c.keep : bytes.size() / 2));
    std::unique_ptr<ParallelReadWriter> pw(ParallelReadWriter::create(out, nullptr, {}, "bam"));
    pw->open(input.header.get());
    try {
      pw->merge(std::make_unique<ParallelReadWriter::Result>(part, w->takeData()));
      ADD_FAILURE() << "merge accepted a damaged part";
    } catch (const RuntimeError& e) {
      EXPECT_NE(std::string(e.what()).find("Corrupted file " + part), std::string::npos) << e.what();
    }
    pw.reset();  // never closed: the output must not look complete
    EXPECT_FALSE(has_one_eof_block(read_file(out)));
    EXPECT_FALSE(exists(out + ".bai"));
  }
}

// A final file that cannot take the bytes fails the run instead of leaving
// a short file behind as if it were complete.
TEST_F(ReadWriterTest, FullDiskFailsTheAssembly) {
  std::string out = dir.file("full.bam");
  ASSERT_EQ(::symlink("/dev/full", out.c_str()), 0);
  std::unique_ptr<ParallelReadWriter> pw(ParallelReadWriter::create(out, nullptr, {}, "bam"));
  std::unique_ptr<ReadWriter> w(ReadWriter::create(out, nullptr, {}, "bam"));
  bool failed = false;
  try {
    pw->open(input.header.get());
    for (auto [b, e] : parts()) {
      std::string part = dir.file("full.part");
      w->open(part.c_str(), input.header.get(), 0, 1);
      for (size_t i = b; i < e; ++i) ASSERT_EQ(w->write(input.reads[i].get()), 0);
      ASSERT_EQ(w->doneBam(), 0);
      pw->merge(std::make_unique<ParallelReadWriter::Result>(part, w->takeData()));
    }
    pw->close();
  } catch (const Exception& e) {
    failed = true;
    EXPECT_NE(std::string(e.what()).find(out), std::string::npos) << e.what();
  }
  EXPECT_TRUE(failed);
  EXPECT_FALSE(exists(out + ".bai"));
}

TEST_F(ReadWriterTest, ContigTooLongForIndexFailsAtOpen) {
  bam_header* h = input.header.get();
  uint32_t saved = h->target_len[2];
  h->target_len[2] = kBigLen + 1;
  std::string out = dir.file("long.bam");
  std::unique_ptr<ReadWriter> w(ReadWriter::create(out, nullptr, {}, "bam"));
  std::unique_ptr<ParallelReadWriter> pw(ParallelReadWriter::create(out, nullptr, {}, "bam"));
  testing::internal::CaptureStderr();
  EXPECT_THROW(w->open(nullptr, h, 1, 1), RuntimeError);
  try {
    pw->open(h);
    ADD_FAILURE() << "open accepted a contig longer than 2^29 - 1";
  } catch (const RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find("Failed to create bam index, contig length out of range"),
              std::string::npos);
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Contig chrBig length 536870912 is out of range for bam index"), std::string::npos) << err;
  EXPECT_FALSE(exists(out + "_-1"));
  h->target_len[2] = saved;
}

void testrec_write_one(ReadWriter& w) {
  bam1_t* b = bam_record_new();
  ASSERT_GE(bam_record_set(b, "r", 1, 4, -1, -1, 0, 0, 0, nullptr, -1, -1, 0, 0, nullptr, nullptr, 0, nullptr), 0);
  EXPECT_EQ(w.write(b), 0);
  bam_record_free(b);
}

// The pool's memory budget comes from "async_pool_mem"; a value that is not
// a number is refused when the pool is attached.
TEST(ReadWriterOptions, PoolMemoryBudgetMustBeANumber) {
  TempDir dir;
  TestPool pool(2);
  for (const char* value : {"1048576", "abc"}) {
    SCOPED_TRACE(value);
    std::unique_ptr<ReadWriter> w(ReadWriter::create(dir.file("o.bam"), nullptr, {{"async_pool_mem", value}}, "bam"));
    w->open(dir.file("o.part").c_str(), nullptr, 0, 1);
    if (std::strcmp(value, "abc") == 0)
      EXPECT_THROW(w->setThreadPool(&pool.pool), std::invalid_argument);
    else
      w->setThreadPool(&pool.pool);
    // Either way the writer goes on with consistent index entries.
    testrec_write_one(*w);
    EXPECT_EQ(w->doneBam(), 0);
  }
}

TEST(ReadWriterFormat, BamForBamAnyOtherFormatIsCram) {
  TempDir dir;
  for (const char* format : {"cram", "CRAM", ""}) {
    SCOPED_TRACE(format);
    EXPECT_TRUE(dynamic_cast<CramWriter*>(ReadWriter::create(dir.file("o"), nullptr, {}, format).get()));
    EXPECT_TRUE(dynamic_cast<ParallelCramWriter*>(ParallelReadWriter::create(dir.file("o"), nullptr, {}, format).get()));
  }
  for (const char* format : {"bam", "BAM", "Bam"}) EXPECT_TRUE(dynamic_cast<BamWriter*>(ReadWriter::create(dir.file("o"), nullptr, {}, format).get()));
}

}  // namespace
