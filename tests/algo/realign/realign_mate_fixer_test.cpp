// The realigner's mate fixer: mate fields of pairs with a realigned mate,
// unmapped mates, the shard filter, mate fixing turned off, and the written
// frontier: no read is lost or written out of order, also through the forced
// flush of a full buffer.
#include "algo/realign/realign_mate_fixer.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "base/exception.h"
#include "reads/read_writer.h"
#include "support/record_builder.h"

namespace {

// Feeds hand-built reads through RealignMateFixer and checks the records that come out at the
// writer. CaptureWriter takes the place of the BAM writer and copies each record into a Written,
// so a test can look at the fields whatever happens to the read afterwards. Fixture ties together
// a context with shard bounds, the writer and the fixer, and buffered makes the reads. A test adds
// reads with addRead, calls flushAtShardEnd to push out what is still held, and then compares the
// captured records.
struct Written {
  std::string name;
  int flag, pos, mpos, isize;
  std::string cigar, mc;
  // -1 stands for a record without an MQ tag, and an empty mc for one without MC, so a test can
  // expect a tag to be absent.
  int mq = -1;
  bool pg = false;
};

class CaptureWriter : public ReadWriter {
 public:
  CaptureWriter() : ReadWriter("capture.bam", {}) {}
  int doneBam() override { return 0; }
  int write(bam1_t* r) override {
    // failAt is the index of the write that fails, counted by the records captured so far. Its
    // default of -1 equals no size, so writes then succeed.
    if (failAt == static_cast<int>(records.size())) {
      errorText = "disk full";
      return -1;
    }
    Written w{bam_get_qname(r), r->core.flag, r->core.pos, r->core.mpos, r->core.isize,
              cigarText(r->core.n_cigar, bam_get_cigar(r)), "", -1, bam_aux_find(r, "PG") != nullptr};
    if (const uint8_t* v = bam_aux_find(r, "MC")) w.mc = bam_aux_value_string(v);
    if (const uint8_t* v = bam_aux_find(r, "MQ")) w.mq = bam_aux_value_int(v);
    // A read that was moved or got another CIGAR needs its index bin computed anew. Checking it
    // here covers the captured records of all tests, not just those that look at positions.
    EXPECT_EQ(r->core.bin, bam_reg2bin(r->core.pos, bam_record_end(r))) << w.name;
    records.push_back(w);
    return 0;
  }
  void setThreadPool(thread_coop*) override {}

  std::vector<Written> records;
  int failAt = -1;
};

// A read with a record of its own, as a realigned read has.
BufferedRead* buffered(const std::string& name, int flag, int pos, const std::string& cigar, int mpos, int isize,
                       int mapq = 60, bool modified = false, const std::string& aux = "") {
  testrec::Spec s;
  s.name = name;
  s.flag = flag;
  s.tid = 0;
  s.pos = pos;
  s.mapq = mapq;
  s.cigar = cigar;
  s.mtid = 0;
  s.mpos = mpos;
  s.isize = isize;
  // aux is one string tag in SAM form: the first two characters are the tag and the text from
  // offset 5 is the value, so "PG:Z:bwa" gives tag PG with value bwa.
  if (!aux.empty()) s.aux = testrec::aux_z(aux.substr(0, 2).c_str(), aux.substr(5));
  auto* b = new BufferedRead;
  // release() hands the record over to the BufferedRead, and ownsRecord marks it as the read's
  // own. No test deletes a read it has passed to addRead.
  b->bam = testrec::make(s).release();
  b->ownsRecord = 1;
  b->isModified = modified;
  // The read carries its own copy of these fields beside the record. They start out equal, so a
  // changed value in the output comes from the fixer.
  b->pos = b->bam->core.pos;
  b->mpos = b->bam->core.mpos;
  b->isize = b->bam->core.isize;
  b->bin = b->bam->core.bin;
  return b;
}

// The fixer gets the addresses of ctx and writer, so it is declared after them: members are
// destroyed in reverse order, and both still exist while the fixer goes away.
struct Fixture {
  AlgoContext ctx;
  CaptureWriter writer;
  std::unique_ptr<RealignMateFixer> fixer;

  // A maxIsize of 0 turns mate fixing off. The shard is wide by default, so the filter matters
  // only to tests that narrow it, and threshold is the buffer size that forces a flush.
  explicit Fixture(int maxIsize, uint32_t shardStart = 0, uint32_t shardEnd = 1000000, int threshold = 150000) {
    ctx.shard.contig = "c1";
    ctx.shard.start = shardStart;
    ctx.shard.end = shardEnd;
    fixer = std::make_unique<RealignMateFixer>(&ctx, &writer, maxIsize, 200, threshold);
    fixer->reset(shardStart);
  }
  // Mates share a name, so the flag is needed to tell them apart. A record that is absent, or was
  // written with another flag, gives the "<missing>" placeholder, and the expectations then fail
  // with readable values.
  const Written& find(const std::string& name, int flag) {
    for (const Written& w : writer.records)
      if (w.name == name && w.flag == flag) return w;
    static Written none{"<missing>", 0, 0, 0, 0, "", "", -1, false};
    return none;
  }
};

TEST(RealignMateFixerTest, PairWithARealignedMateGetsEachOthersFields) {
  Fixture f(3000);
  // Mate 1 forward at 1000; mate 2 was realigned from 1200 to 1190 with a
  // deletion and MAPQ 70.
  f.fixer->addRead(buffered("p", 0x63, 1000, "100M", 1200, 300), true);
  f.fixer->addRead(buffered("p", 0x93, 1190, "60M2D40M", 1000, -300, 70, true, "PG:Z:bwa"), false);
  f.fixer->flushAtShardEnd();
  ASSERT_EQ(f.writer.records.size(), 2u);
  const Written& a = f.find("p", 0x63);
  const Written& b = f.find("p", 0x93);
  EXPECT_EQ(a.mpos, 1190);
  EXPECT_EQ(a.mc, "60M2D40M");
  EXPECT_EQ(a.mq, 70);
  EXPECT_EQ(b.mpos, 1000);
  EXPECT_EQ(b.mc, "100M");
  EXPECT_EQ(b.mq, 60);
  // 5' ends: 1000 and 1190 + 102 - 1.
  EXPECT_EQ(a.isize, 1291 - 1000 + 1);
  EXPECT_EQ(b.isize, -a.isize);
  // The realigned read came in with a PG tag and has to leave without it.
  EXPECT_FALSE(b.pg);
}

TEST(RealignMateFixerTest, MappedReadMovesItsBufferedUnmappedMate) {
  Fixture f(3000);
  // The unmapped mate waits at its old place; its mate was realigned to 480.
  f.fixer->addRead(buffered("u", 0x85, 500, "", 500, 0), true);
  f.fixer->addRead(buffered("u", 0x49, 480, "100M", 500, 0, 50, true), false);
  f.fixer->flushAtShardEnd();
  ASSERT_EQ(f.writer.records.size(), 2u);
  const Written& m = f.find("u", 0x85);
  const Written& e = f.find("u", 0x49);
  EXPECT_EQ(m.flag & 0x4, 0x4);
  EXPECT_EQ(m.pos, 480);
  EXPECT_EQ(m.mpos, 480);
  EXPECT_EQ(m.mc, "100M");
  EXPECT_EQ(m.mq, 50);
  EXPECT_EQ(m.isize, 0);
  EXPECT_EQ(e.pos, 480);
  EXPECT_EQ(e.mpos, 480);
  // MC and MQ go one way only: the mapped read gets neither, because its mate has no alignment to
  // describe.
  EXPECT_EQ(e.mc, "");
  EXPECT_EQ(e.mq, -1);
  EXPECT_EQ(e.isize, 0);
}

TEST(RealignMateFixerTest, WhatIsWrittenAndWhatIsNot) {
  struct Case {
    const char* name;
    int maxIsize;
    uint32_t shardStart, shardEnd;
    std::vector<std::tuple<std::string, int, int>> reads;  // name, flag, pos
    std::vector<std::string> written;                      // names in output order
    bool fixed;
  } cases[] = {
      {"mate fixing off: written in read order, fields kept", 0, 0, 1000000,
       {{"b", 0x63, 300}, {"a", 0x93, 200}, {"c", 0x0, 250}}, {"a", "c", "b"}, false},
      {"only reads inside the shard", 3000, 250, 320, {{"x", 0, 200}, {"y", 0, 260}, {"z", 0, 320}}, {"y"}, false},
      {"secondary reads are not matched", 3000, 0, 1000000, {{"s", 0x163, 100}, {"s", 0x93, 150}}, {"s", "s"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.maxIsize, c.shardStart, c.shardEnd);
    // A shard starting past 100 is reset 100 bases early. For the shard 250 to 320 that is 150, so
    // x at 200 is taken as a margin read but must not be written. z at 320 shows that the end is
    // exclusive.
    f.fixer->reset(c.shardStart > 100 ? c.shardStart - 100 : 0);
    for (const auto& [name, flag, pos] : c.reads)
      f.fixer->addRead(buffered(name, flag, pos, "50M", 999, 77, 60, true), true);
    f.fixer->flushAtShardEnd();
    std::vector<std::string> names;
    for (const Written& w : f.writer.records) {
      names.push_back(w.name);
      // The reads carry made-up mate fields, 999 and 77, and no MC. In each case they must come
      // out as they went in, since no pair was matched.
      EXPECT_EQ(w.mpos, 999);
      EXPECT_EQ(w.isize, 77);
      EXPECT_EQ(w.mc, "");
    }
    EXPECT_EQ(names, c.written);
  }
}

TEST(RealignMateFixerTest, EmissionHoldsReadsWithin400OfTheNewest) {
  Fixture f(3000);
  // 999 unpaired reads at 100, then the 1000th read triggers emission.
  for (int i = 0; i < 999; i++) f.fixer->addRead(buffered("a" + std::to_string(i), 0, 100, "50M", -1, 0), true);
  f.fixer->addRead(buffered("last", 0, 500, "50M", -1, 0), true);
  EXPECT_EQ(f.writer.records.size(), 0u) << "500 <= 100 + 400: held";
  for (int i = 0; i < 999; i++) f.fixer->addRead(buffered("b" + std::to_string(i), 0, 500, "50M", -1, 0), true);
  // This is the 2000th read. After it 1001 reads stay behind: "last", the 999 b reads and "next",
  // which only the flush at the shard end writes.
  f.fixer->addRead(buffered("next", 0, 501, "50M", -1, 0), true);
  EXPECT_EQ(f.writer.records.size(), 999u) << "501 > 100 + 400: the reads at 100 go";
  EXPECT_EQ(f.fixer->lastMateFixLoc, 100u);
  f.fixer->flushAtShardEnd();
  EXPECT_EQ(f.writer.records.size(), 2000u);
}

TEST(RealignMateFixerTest, ALateReadOfTheShardFailsTheRunNamingIt) {
  Fixture f(3000, 1000, 5000);
  f.fixer->reset(500);
  // A margin read before the window start belongs to the shard before.
  f.fixer->addRead(buffered("margin", 0, 400, "50M", -1, 0), true);
  for (int i = 0; i < 1000; i++) f.fixer->addRead(buffered("r" + std::to_string(i), 0, 1100, "50M", -1, 0), true);
  // The last of these takes the newest position to 1600, past 1100 + 400, so the reads at 1100 are
  // written and the frontier moves up to 1100.
  for (int i = 0; i < 1000; i++) f.fixer->addRead(buffered("s" + std::to_string(i), 0, 1600, "50M", -1, 0), true);
  ASSERT_EQ(f.fixer->lastMateFixLoc, 1100u);
  try {
    // 1050 lies inside the shard but before the frontier at 1100, so writing it would break the
    // coordinate order. The message gives the position 1-based, as 1051.
    f.fixer->addRead(buffered("late", 0, 1050, "50M", -1, 0), false);
    FAIL() << "a read behind the written ones was taken";
  } catch (const RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find("read late at c1:1051"), std::string::npos) << e.what();
  }
}

TEST(RealignMateFixerTest, WriteFailureNamesTheAlgoAndTheWriterError) {
  Fixture f(3000);
  // The very first write fails. One read alone stays in the buffer, so the error comes up in
  // flushAtShardEnd and not in addRead.
  f.writer.failAt = 0;
  f.fixer->addRead(buffered("a", 0, 100, "50M", -1, 0), true);
  try {
    f.fixer->flushAtShardEnd();
    FAIL() << "the failed write went unnoticed";
  } catch (const RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find("Realigner: Failed to write to"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("disk full"), std::string::npos) << e.what();
  }
}

// 150,000 and more reads over one locus force a flush of the buffer while
// pairs wait for their mates and realigned reads arrive around the locus:
// every read comes out once, in coordinate order.
TEST(RealignMateFixerTest, ForcedFlushLosesNothingAndKeepsTheOrder) {
  Fixture f(3000);
  int in = 0;
  auto add = [&](BufferedRead* b, bool canFlush) {
    in++;
    f.fixer->addRead(b, canFlush);
  };
  // Pairs before the locus, their mates after it, realigned.
  for (int i = 0; i < 500; i++) add(buffered("pair" + std::to_string(i), 0x63, 9800 + i % 150, "100M", 10300, 600), true);
  // All of these start at 10000 and the oldest pair at 9800, which is within 400, so the normal
  // emission releases nothing. The buffer grows past the threshold of 150000 and only a forced
  // flush can empty it.
  for (int i = 0; i < 160000; i++) {
    add(buffered("deep" + std::to_string(i), (i & 1) ? 0x10 : 0, 10000, "100M", -1, 0), true);
    // Reached at i = 39999, 79999, 119999 and 159999. The last time more than 150000 reads have
    // gone in, so these realigned reads arrive after the forced flush and must still fit behind
    // what was written.
    if (i % 40000 == 39999) {
      // A cleaned target's reads, sorted, near the locus: realigned ones
      // moved a little either way.
      add(buffered("tgt" + std::to_string(i) + "a", 0, 10000, "40M2D60M", -1, 0, 70, true), false);
      add(buffered("tgt" + std::to_string(i) + "b", 0, 10003, "40M2D60M", -1, 0, 70, true), false);
    }
  }
  for (int i = 0; i < 500; i++)
    add(buffered("pair" + std::to_string(i), 0x93, 10290 + i % 20, "50M1D50M", 9800 + i % 150, -600, 70, true),
        false);
  for (int i = 0; i < 10; i++) add(buffered("tail" + std::to_string(i), 0, 10400 + i, "100M", -1, 0), true);
  f.fixer->flushAtShardEnd();
  // Without a forced flush the checks below would pass without testing what they are meant for.
  EXPECT_NE(f.fixer->lastForcedFlushPos, -1) << "the flush never happened";
  ASSERT_EQ(static_cast<int>(f.writer.records.size()), in);
  std::map<std::string, int> seen;
  int last = -1;
  for (const Written& w : f.writer.records) {
    EXPECT_GE(w.pos, last) << w.name;
    last = w.pos;
    // The key adds the first/second bits of the flag, so the mates of pair7 count as "pair7/64"
    // and "pair7/128". As many keys as reads put in, together with the equal record count above,
    // means none was lost or written twice.
    seen[w.name + "/" + std::to_string(w.flag & 0xC0)]++;
  }
  EXPECT_EQ(static_cast<int>(seen.size()), in);
}

}  // namespace
