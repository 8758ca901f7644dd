// A CRAM reader on a pool decodes slices ahead of its user: records, their
// offsets, the reader's counts, errors and every message come out as
// without, through regions read on in order, jumps back and whole-file
// reading, for an intact file, a flipped byte in a middle slice and a
// reference that disagrees with a slice, for pools of every size.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/exception.h"
#include "genome/fasta.h"
#include "reads/alignment_open.h"
#include "sam/bam_handle.h"
#include "sam/cram/cram_handle.h"
#include "support/cram_fixture.h"
#include "support/process.h"
#include "support/test_pool.h"

namespace {

struct Trace {
  std::vector<std::string> lines;
  std::string err;
};

// Regions of contig 0 read window by window in file order, each asked as the
// driver asks (reading on from the last one), then a jump back.
void read_windows(BAMHandle& h, Trace& t) {
  std::unique_ptr<BAMHandle::FetchState> fs(h.newFetchState());
  fs->setHorizon(0, 14000);
  auto take = [&](int start, int end, int minStart) {
    fs->fetch(0, start, end, minStart);
    for (; fs->cur; fs->next()) t.lines.push_back(std::string(bam_get_qname(fs->cur)) + " " + std::to_string(h.tell()));
    t.lines.push_back("window " + std::to_string(start));
  };
  for (int w = 0; w < 14000; w += 700) take(w, w + 700, w);
  take(3000, 3500, 3000);
  take(9000, 20000, 9000);
}

// Every record in file order with the offset after it.
void read_all(BAMHandle& h, Trace& t) {
  bam1_t* b = nullptr;
  int r;
  while ((r = h.bam_read1(b)) > 0) t.lines.push_back(std::string(bam_get_qname(b)) + " " + std::to_string(h.tell()));
  t.lines.push_back("stop " + std::to_string(r) + " " + (r < 0 ? h.errorString() : ""));
  bam_record_free(b);
}

Trace run(const std::string& cram, const std::string& ref, thread_coop* pool,
          const std::function<void(BAMHandle&, Trace&)>& script) {
  Trace t;
  FAHandle fa(ref.c_str());
  testing::internal::CaptureStderr();
  try {
    std::unique_ptr<BAMHandle> h(BAMHandle::open(cram.c_str(), &fa, true));
    if (pool) h->setAsync(pool, nullptr, nullptr, nullptr);
    if (!h->header()) t.lines.push_back(h->errorString());
    try {
      script(*h, t);
    } catch (const RuntimeError& e) {
      t.lines.push_back(std::string("thrown ") + e.what());
    }
    const cram_descriptor* fd = static_cast<CRAMImpl*>(h.get())->descriptor();
    t.lines.push_back(std::string("ahead ") + (fd->ahead ? "yes" : "no"));
    t.lines.push_back(cram_stat_line(fd));
  } catch (const RuntimeError& e) {
    t.lines.push_back(std::string("open thrown ") + e.what());
  }
  t.err = testing::internal::GetCapturedStderr();
  // Its reference cache goes with the FASTA handle it serves.
  CramRef::release(&fa);
  return t;
}

TEST(CramSliceAhead, SameRecordsCountsErrorsAndMessagesAsReadingWithout) {
  if (!have_tool("samtools")) GTEST_SKIP() << "samtools missing";
  TempDir dir;
  const cramfix::DataSet ds = cramfix::make_data_set(dir, 3000);
  const std::string cram = cramfix::make_cram(dir, ds, "many.cram", "version=3.0,seqs_per_slice=40");
  ASSERT_FALSE(cram.empty());
  ASSERT_EQ(run_shell("samtools index " + cram).status, 0);
  const std::vector<std::vector<int64_t>> slices = cramfix::crai_slices(cram, 0);
  ASSERT_GT(slices.size(), 40u);
  const std::string bad = dir.file("bad.cram");
  cramfix::write_flipped_copy(cram, slices[slices.size() / 2], bad);
  const std::string wrong = dir.file("wrong.fa");
  // A base under reads in the middle of chr1.
  ASSERT_TRUE(cramfix::write_changed_reference(ds.ref_path, 6 + 61 * 150 + 5, wrong));
  ASSERT_EQ(run_shell("samtools faidx " + ds.ref_path).status, 0);

  struct Case {
    const char* what;
    std::string cram, ref, message;  // message: what the plain reader prints
  } cases[] = {
      {"intact", cram, ds.ref_path, ""},
      {"a flipped byte in a middle slice", bad, ds.ref_path, "Block CRC32 failure"},
      {"a reference base off", cram, wrong, "md5sum reference mismatch"},
  };
  const std::function<void(BAMHandle&, Trace&)> scripts[] = {read_windows, read_all};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& script : scripts) {
      SCOPED_TRACE(&script == &scripts[0] ? "windows" : "whole file");
      const Trace want = run(c.cram, c.ref, nullptr, script);
      ASSERT_GT(want.lines.size(), 500u) << want.lines.back() << want.err;
      EXPECT_NE(want.err.find(c.message), std::string::npos) << want.err;
      EXPECT_EQ(want.lines[want.lines.size() - 2], "ahead no");
      for (int workers : {1, 2, 4, 8}) {
        SCOPED_TRACE(workers);
        TestPool pool(workers);
        Trace got = run(c.cram, c.ref, &pool.pool, script);
        // Only a pool of two or more workers reads ahead.
        EXPECT_EQ(got.lines[got.lines.size() - 2], workers >= 2 ? "ahead yes" : "ahead no");
        got.lines[got.lines.size() - 2] = "ahead no";
        EXPECT_EQ(got.lines, want.lines);
        EXPECT_EQ(got.err, want.err);
      }
    }
  }
}

}  // namespace
