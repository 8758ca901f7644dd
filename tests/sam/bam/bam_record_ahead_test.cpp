// A BAM reader on a pool reads and checks records ahead of its user: every
// record, offset, error, message and warning comes out as without, through
// reads in order, seeks back and forth and read limits, for pools of every size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "io/bgzf/bgzf_handle.h"
#include "reads/alignment_open.h"
#include "sam/bam_handle.h"
#include "support/bgzf_test_util.h"
#include "support/process.h"
#include "support/record_builder.h"
#include "support/test_pool.h"

namespace {

constexpr int kRecords = 6000;

// Raw BAM bytes of kRecords 150-base reads on two contigs, and where each
// record starts, so that cases can damage one.
struct ManyReads {
  std::vector<uint8_t> bytes;
  std::vector<size_t> at;

  ManyReads() {
    bytes = testrec::OwnedHeader("@HD\tVN:1.6\tSO:coordinate\n", {{"c1", 100000}, {"c2", 100000}}).bytes();
    testrec::Spec s;
    s.cigar = "150M";
    s.aux = testrec::aux_z("RG", "g1");
    for (int i = 0; i < kRecords; ++i) {
      s.name = "r" + std::to_string(i);
      s.tid = i < kRecords / 2 ? 0 : 1;
      s.pos = (i % (kRecords / 2)) * 20;
      at.push_back(bytes.size());
      bam_record_encode(testrec::make(s).get(), bytes);
    }
  }
  void put32(size_t off, int32_t v) { std::memcpy(&bytes[off], &v, 4); }
};

void write_bgzf(const std::string& path, const std::vector<uint8_t>& raw) { bgzf_test::write_bytes(path, raw); }

// What a reader gives through a script of reads and seeks: per record its
// name and the offset after it, then how reading stopped, and what went to
// standard error.
struct Trace {
  std::vector<std::string> lines;
  std::string err;
};

// Reads up to n records (n < 0: to the end or a failure).
void read_on(BAMHandle& h, bam1_t*& b, int n, Trace& t) {
  for (int k = 0; n < 0 || k < n; ++k) {
    const int r = h.bam_read1(b);
    if (r <= 0) {
      t.lines.push_back("stop " + std::to_string(r) + " " + (r < 0 ? h.errorString() : ""));
      return;
    }
    t.lines.push_back(std::string(bam_get_qname(b)) + " " + std::to_string(h.tell()));
  }
}

Trace run(const std::string& path, thread_coop* pool, const std::function<void(BAMHandle&, bam1_t*&, Trace&)>& script) {
  Trace t;
  std::unique_ptr<BAMHandle> h(BAMHandle::open(path.c_str(), nullptr, false));
  if (pool) h->setAsync(pool, nullptr, nullptr, nullptr);
  if (!h->header()) {
    t.lines.push_back(h->errorString());
    return t;
  }
  bam1_t* b = nullptr;
  testing::internal::CaptureStderr();
  script(*h, b, t);
  t.err = testing::internal::GetCapturedStderr();
  bam_record_free(b);
  return t;
}

TEST(BamRecordAhead, SameRecordsOffsetsAndErrorsAsReadingWithout) {
  TempDir dir;
  const ManyReads good;
  struct Case {
    const char* what;
    std::function<void(ManyReads&)> damage;
    std::string last;  // how reading to the end stops
  };
  const std::vector<Case> cases = {
      {"intact", [](ManyReads&) {}, "stop 0 "},
      {"CIGAR and bases differ deep in the file",
       [](ManyReads& r) { r.put32(r.at[4500] + 36 + 6, 149 << 4 | BAM_CMATCH); },
       "stop -1 corrupted record r4500: CIGAR and query sequence lengths differ"},
      {"out of bound tid", [](ManyReads& r) { r.put32(r.at[3100] + 4, 7); }, "stop -1 out of bound tid"},
      {"unknown aux type", [](ManyReads& r) { r.bytes[r.at[2000] - 4] = 'Q'; }, "stop -1 corrupted or truncated"},
      {"cut inside a record", [](ManyReads& r) { r.bytes.resize(r.at[5000] + 50); }, "stop -1 corrupted or truncated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ManyReads raw = good;
    c.damage(raw);
    const std::string path = dir.file("many.bam");
    write_bgzf(path, raw.bytes);

    // Every offset a plain reader reports, to seek to below.
    Trace whole = run(path, nullptr, [](BAMHandle& h, bam1_t*& b, Trace& t) { read_on(h, b, -1, t); });
    ASSERT_GT(whole.lines.size(), 1000u);
    EXPECT_EQ(whole.lines.back(), c.last);
    std::vector<int64_t> offsets;
    for (size_t k = 0; k + 1 < whole.lines.size(); ++k)
      offsets.push_back(std::stoll(whole.lines[k].substr(whole.lines[k].find(' ') + 1)));
    auto offset = [&](size_t k) { return offsets[std::min(k, offsets.size() - 1)]; };

    auto script = [&](BAMHandle& h, bam1_t*& b, Trace& t) {
      read_on(h, b, 700, t);
      // Back, ahead within what was read ahead, far ahead, onto the
      // current place, and back to the start.
      for (size_t k : {10u, 650u, 700u, 740u, 3000u, 3001u, 3500u, 1200u, 1200u, 5990u, 0u}) {
        t.lines.push_back("seek " + std::to_string(k) +
                          (h.seek(offset(k)) == 0 ? "" : std::string(" failed ") + h.errorString()));
        read_on(h, b, 90, t);
      }
      // Reading to an index chunk's end, then on past it.
      h.setReadLimit(uint64_t(offset(2300)));
      for (int k = 0; k < kRecords && h.tell() < offset(2300); ++k) read_on(h, b, 1, t);
      t.lines.push_back("at limit " + std::to_string(h.tell()));
      read_on(h, b, 20, t);
      h.setReadLimit(UINT64_MAX);
      read_on(h, b, -1, t);
    };
    const Trace want = run(path, nullptr, script);
    EXPECT_NE(std::find(want.lines.begin(), want.lines.end(), c.last), want.lines.end());
    for (int workers : {1, 2, 4, 8}) {
      SCOPED_TRACE(workers);
      TestPool pool(workers);
      EXPECT_EQ(run(path, &pool.pool, [](BAMHandle& h, bam1_t*& b, Trace& t) { read_on(h, b, -1, t); }).lines,
                whole.lines);
      const Trace got = run(path, &pool.pool, script);
      EXPECT_EQ(got.lines, want.lines);
      EXPECT_EQ(got.err, want.err);
    }
  }
}

// A reader that read ahead can go back to its header and read on: the
// stream is its own again.
TEST(BamRecordAhead, HeaderReadAgainAfterReadingAhead) {
  TempDir dir;
  const std::string path = dir.file("many.bam");
  write_bgzf(path, ManyReads().bytes);
  TestPool pool(4);
  std::unique_ptr<BAMHandle> h(BAMHandle::open(path.c_str(), nullptr, false));
  h->setAsync(&pool.pool, nullptr, nullptr, nullptr);
  ASSERT_TRUE(h->header());
  bam1_t* b = nullptr;
  for (int k = 0; k < 1500; ++k) ASSERT_GT(h->bam_read1(b), 0);
  EXPECT_STREQ(bam_get_qname(b), "r1499");
  ASSERT_EQ(h->skipHeader(), 0);
  ASSERT_GT(h->bam_read1(b), 0);
  EXPECT_STREQ(bam_get_qname(b), "r0");
  bam_record_free(b);
}

}  // namespace
