/*
 * Writes CRAM files from one set of reads and lets samtools judge the result. Reads go through a
 * CramWriter into part files, which a ParallelCramWriter merges into one output with a .crai
 * index; records and index are then compared with those of samtools. Other tests cover a file
 * without records, errors on open, merge and close, and the CramMethodSeed that hands one writer's
 * compression statistics to the others.
 */
#include "reads/cram_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "genome/fasta.h"
#include "reads/alignment_open.h"
#include "sam/bam_handle.h"
#include "sam/cram/cram_crai.h"
#include "support/cram_fixture.h"
#include "support/process.h"
#include "support/sam_compare.h"
#include "support/test_pool.h"

namespace {

// Quotes a path for the shell; the path itself must not contain a single quote.
std::string q(const std::string& s) { return "'" + s + "'"; }

// The odd-case reads as a BAM, read back into memory.
struct Records {
  // Members are destroyed in reverse order, so the directory goes last, after the handle that
  // reads a file in it.
  TempDir dir;
  std::string ref, bam;
  std::unique_ptr<BAMHandle> in;
  std::vector<bam1_t*> reads;
  Records() {
    std::string sam = cramfix::make_odd_cases(dir);
    ref = dir.file("ref.fa");
    bam = dir.file("odd.bam");
    // calmd fills in the MD and NM tags from the reference. The check is an EXPECT because a fatal
    // gtest assertion cannot be used in a constructor.
    EXPECT_EQ(run_shell("samtools faidx " + q(ref) + " && samtools calmd -b " + q(sam) + " " + q(ref) + " > " + q(bam) +
                        " 2>/dev/null")
                  .status,
              0);
    in = BAMHandle::open(bam.c_str(), nullptr, false);
    EXPECT_NE(in->header(), nullptr);
    bam1_t* b = bam_record_new();
    // Each record that was read is kept in reads, which owns it until the destructor, and a new
    // one is allocated for the next read. The last one is never filled and is freed after the
    // loop.
    while (in->bam_read1(b) > 0) {
      reads.push_back(b);
      b = bam_record_new();
    }
    bam_record_free(b);
    EXPECT_GT(reads.size(), 800u);
  }
  ~Records() {
    for (bam1_t* b : reads) bam_record_free(b);
  }
  bam_header* header() { return in->header(); }
};

// Error output is mixed into the result, so a complaint from samtools shows up as a difference in
// the comparison.
std::string view(const std::string& args) { return run_shell("samtools view " + args + " 2>&1").out; }

TEST(CramWriter, PartsMergedInOrderGiveTheRecordsAndAnIndexLikeSamtools) {
  if (!have_tool("samtools")) GTEST_SKIP() << "samtools missing";
  Records r;
  ReferenceHandle fa(new FAHandle(r.ref.c_str()));
  TestPool pool(4);
  for (int threads : {0, 1}) {
    SCOPED_TRACE(threads ? "encoding on a pool" : "encoding on the writer's thread");
    const std::string out = r.dir.file("merged.cram");
    std::map<std::string, std::string> options = {{"reads_per_slice", "100"}};
    ParallelCramWriter merged(out, fa.get(), options);
    merged.open(r.header());
    CramWriter part(out, fa.get(), options);
    // Three parts cut at arbitrary records, each with its own file.
    const size_t cuts[] = {0, r.reads.size() / 3, r.reads.size() * 2 / 3, r.reads.size()};
    // Part p takes the reads from cuts[p] up to but not including cuts[p + 1], so each read is
    // written once; 801 reads would be cut at 267 and 534. One writer object is opened again for
    // each part.
    for (int p = 0; p < 3; ++p) {
      std::string path = r.dir.file("part" + std::to_string(p));
      part.open(path.c_str(), r.header(), 0, 1);
      if (threads) part.setThreadPool(&pool.pool);
      for (size_t i = cuts[p]; i < cuts[p + 1]; ++i) ASSERT_EQ(part.write(r.reads[i]), 0) << part.errorString();
      ASSERT_EQ(part.doneBam(), 0) << part.errorString();
      // The part's path and index data are handed over together. Merging in the order of the parts
      // keeps the reads in their input order, and the part file must be gone afterwards.
      merged.merge(std::make_unique<ParallelReadWriter::Result>(part.outputPath(), part.takeData()));
      EXPECT_NE(run_shell("test -e " + q(path)).status, 0) << "part file left behind";
    }
    merged.close();
    EXPECT_EQ(run_shell("samtools quickcheck " + q(out)).status, 0);
    EXPECT_TRUE(samcmp::same_records(view("-T " + q(r.ref) + " " + q(out)), view(q(r.bam))));
    // Our .crai against the one samtools builds for the same file.
    crai_index ours, theirs;
    ASSERT_EQ(cram_index_read_crai(&ours, out.c_str()), 0);
    // samtools indexes a copy in another directory, so that its index does not replace the one
    // being tested. With -p, mkdir also accepts the directory left by the first round.
    ASSERT_EQ(run_shell("mkdir -p " + q(r.dir.file("s")) + " && cp " + q(out) + " " + q(r.dir.file("s/m.cram")) +
                        " && samtools index " + q(r.dir.file("s/m.cram")))
                  .status,
              0);
    ASSERT_EQ(cram_index_read_crai(&theirs, r.dir.file("s/m.cram").c_str()), 0);
    EXPECT_EQ(cram_index_compare(ours, theirs, r.header()->n_targets, stderr), 0);
  }
}

TEST(CramWriter, WholeFileWithoutRecordsHasHeaderEndAndAnEmptyIndex) {
  if (!have_tool("samtools")) GTEST_SKIP() << "samtools missing";
  Records r;
  ReferenceHandle fa(new FAHandle(r.ref.c_str()));
  const std::string out = r.dir.file("empty.cram");
  CramWriter w(out, fa.get(), {});
  // With a null path the writer writes straight to the output named in its constructor, without a
  // part or a merge.
  w.open(nullptr, r.header(), 1, 1);
  ASSERT_EQ(w.doneBam(), 0);
  EXPECT_EQ(run_shell("samtools quickcheck " + q(out)).status, 0);
  EXPECT_EQ(view("-c -T " + q(r.ref) + " " + q(out)), "0\n");
  EXPECT_EQ(run_shell("zcat " + q(out + ".crai") + " | wc -c").out, "0\n");
}

TEST(CramWriter, FailuresOfTheParallelOutput) {
  if (!have_tool("samtools")) GTEST_SKIP() << "samtools missing";
  Records r;
  ReferenceHandle fa(new FAHandle(r.ref.c_str()));
  {
    // The constructor stands outside the try, so it has to accept a null reference; the refusal is
    // expected from open.
    ParallelCramWriter w(r.dir.file("noref.cram"), nullptr, {});
    try {
      w.open(r.header());
      ADD_FAILURE() << "opened without a reference";
    } catch (const InvalidArgument& e) {
      EXPECT_NE(std::string(e.what()).find("CramWriter: cram output requires reference"), std::string::npos);
    }
  }
  ParallelCramWriter w(r.dir.file("o.cram"), fa.get(), {});
  w.open(r.header());
  std::string missing = r.dir.file("gone_part");
  try {
    w.merge(std::make_unique<ParallelReadWriter::Result>(missing, std::make_unique<CramData>()));
    ADD_FAILURE() << "merged a missing part";
  } catch (const InvalidArgument& e) {
    EXPECT_NE(std::string(e.what()).find("Failed to open file " + missing), std::string::npos) << e.what();
  }
  // A file that cannot be completed is reported by close, not dropped.
  ASSERT_EQ(run_shell("rm -f " + q(r.dir.file("o.cram"))).status, 0);
  // The setting turns off the index, so the error comes from the CRAM itself. It holds for the
  // whole process and is therefore unset at the end.
  setenv("CRAM_INDEX_OUTPUT_FORMAT", "none", 1);
  try {
    // On Linux, /dev/full can be opened, but writes to it fail as if the disk were full.
    ParallelCramWriter full("/dev/full", fa.get(), {});
    full.open(r.header());
    full.close();
    ADD_FAILURE() << "a full device reported success";
  } catch (const RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find("Failed to write to /dev/full"), std::string::npos) << e.what();
  }
  unsetenv("CRAM_INDEX_OUTPUT_FORMAT");
}

}  // namespace

// The shards' writers wait for the first shard's compression statistics:
// the waiter gets a copy of what was published first, and while it waits
// it runs queued pool work, so that it cannot hold up the job it waits for.
TEST(CramMethodSeed, WaitersGetTheFirstPublishedStatisticsAndHelpThePoolMeanwhile) {
  CramMethodSeed::Stats published;
  for (int i = 0; i < 3; ++i) {
    published.push_back(cram_method_stats_new());
    published.back()->method = 10 + i;
    published.back()->trials = 0;
  }
  CramMethodSeed seed;
  CramMethodSeed::Stats got;
  bool have = false;
  thread_coop pool(8);
  // The pool's only worker runs the waiter, so the publishing job queued
  // behind it runs only if the wait helps.
  auto root = pool.submit([&] {
    auto publisher = pool.submit([&] { seed.publish(&published); });
    have = seed.await(&pool, &got);
    publisher.get();
  });
  // The worker starts only after root is queued, so it picks up the waiter before the publishing
  // job exists.
  pool.start_worker([] {});
  // have and got are written on the worker, so they are read only after this wait.
  root.get();
  pool.shutdown();
  ASSERT_TRUE(have);
  ASSERT_EQ(got.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(got[(size_t)i]->method, 10 + i);

  // Later publications change nothing, and the copy is the waiter's own.
  published[0]->method = 99;
  // A null publication after a real one must not clear it, and the later change to 99 must not
  // reach the stored copy, so await still gives 10.
  seed.publish(nullptr);
  seed.publish(&published);
  CramMethodSeed::Stats again;
  ASSERT_TRUE(seed.await(nullptr, &again));
  EXPECT_EQ(again[0]->method, 10);
  EXPECT_EQ(got[0]->method, 10);
}

TEST(CramMethodSeed, NothingPublishedLeavesEveryWriterToItsOwnTrials) {
  CramMethodSeed seed;
  seed.publish(nullptr);
  CramMethodSeed::Stats to;
  to.push_back(cram_method_stats_new());
  to[0]->method = 7;
  // The null publication ends the wait with false and leaves the caller's statistics as they were,
  // here method 7.
  EXPECT_FALSE(seed.await(nullptr, &to));
  ASSERT_EQ(to.size(), 1u);
  EXPECT_EQ(to[0]->method, 7);
}
