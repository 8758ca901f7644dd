// The SV evidence stage's frame: the windows of its steps, which read
// groups are the tumour and the normal, the close of a shard's pieces, and
// the same lines whether a step's read comparison runs on the pool or not.
#include "algo/sv/tnsv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "algo/sv/sv_evidence.h"
#include "base/exception.h"
#include "reads/read.h"
#include "sam/read_group.h"
#include "support/process.h"
#include "support/record_builder.h"
#include "support/test_pool.h"

namespace {

TEST(TNsvStepWindow, StepsReportTheShardOnceAndFetchAroundIt) {
  struct Case {
    Locus S, E, L;
  };
  for (const Case& c : {Case{0, 5000, 5000}, Case{2000, 7300, 10000}, Case{100, 900, 3000}, Case{1000, 1700, 1750},
                        Case{4000, 5000, 5000}}) {
    SCOPED_TRACE(std::to_string(c.S) + "-" + std::to_string(c.E) + " of " + std::to_string(c.L));
    Locus reportedTo = c.S;
    int steps = 0;
    for (Locus b = c.S; b < c.E; b += 1000, ++steps) {
      const Locus e = std::min<Locus>(b + 1000, c.E);
      TNsvStepWindow w = tnsv_step_window(c.S, c.E, c.L, b, e);
      EXPECT_EQ(w.coreStart, reportedTo) << "gap or overlap at step " << b;
      EXPECT_LE(w.coreStart, w.coreEnd);
      if (b != c.S) {
        EXPECT_EQ(w.coreStart, b - 150);
      }
      if (e != c.E) {
        EXPECT_EQ(w.coreEnd, e - 150);
      }
      EXPECT_EQ(w.fetchStart, w.coreStart > 150 ? w.coreStart - 150 : 0);
      EXPECT_EQ(w.fetchEnd, e == c.E ? std::min<Locus>(c.L, c.E + 150) : e);
      EXPECT_EQ(w.nextBegin, e > 300 ? e - 300 : 0);
      reportedTo = w.coreEnd;
    }
    EXPECT_EQ(reportedTo, c.E);
    if (steps == 1) {
      TNsvStepWindow w = tnsv_step_window(c.S, c.E, c.L, c.S, c.E);
      EXPECT_EQ(w.fetchStart, c.S > 150 ? c.S - 150 : 0);
      EXPECT_EQ(w.fetchEnd, std::min(c.L, c.E + 150));
    }
  }
}

// Read groups in header order with their samples; the index is the order
// of first appearance unless a case gives another.
struct Groups {
  Groups(std::vector<std::string> sampleNames, std::vector<int> indexes) : names(std::move(sampleNames)) {
    for (size_t i = 0; i < names.size(); ++i) {
      ReadGroupInfo rg;
      rg.sample = names[i].c_str();
      rg.sampleIndex = indexes[i];
      groups.push_back(rg);
    }
  }
  std::vector<std::string> names;
  std::vector<ReadGroupInfo> groups;
};

TEST(TNsvSamples, EveryGroupMustBeTheTumourOrTheNormal) {
  struct Case {
    const char* name;
    std::vector<std::string> samples;
    std::vector<int> indexes;
    std::string tumor, normal;
    std::string message;  // empty: accepted
    int tumorIndex = -1, normalIndex = -1;
  };
  const std::vector<Case> cases = {
      {"a pair", {"N", "T"}, {0, 1}, "T", "N", "", 1, 0},
      {"several groups of one sample", {"T", "T", "N"}, {0, 0, 1}, "T", "N", "", 0, 1},
      {"tumour only", {"T", "T"}, {0, 0}, "T", "", "", 0, -1},
      {"the tumour under a second index", {"T", "T"}, {0, 1}, "T", "", "TNsv: multiple tumor sample id"},
      {"the normal under a second index", {"T", "N", "N"}, {0, 1, 2}, "T", "N", "TNsv: multiple normal sample id"},
      {"a third sample", {"T", "N", "O"}, {0, 1, 2}, "T", "N",
       "TNsv: the input bam file has SM tag \"O\", which is neither the tumor sample \"T\" nor the normal sample "
       "\"N\""},
      {"a normal group without a normal name", {"T", "N"}, {0, 1}, "T", "",
       "TNsv: the input bam file has SM tag \"N\", which is not the tumor sample \"T\" (no normal sample is named)"},
      {"no tumour group", {"N"}, {0}, "T", "N", "TNsv: tumor sample SM tag \"T\" is not present in the bam file"},
      {"no normal group", {"T"}, {0}, "T", "N", "TNsv: normal sample SM tag \"N\" is not present in the bam file"},
      // The misspelt name is told, not the groups it leaves over.
      {"a misspelt tumour", {"T", "N"}, {0, 1}, "X", "N",
       "TNsv: tumor sample SM tag \"X\" is not present in the bam file"},
      {"a misspelt normal", {"T", "N"}, {0, 1}, "T", "M",
       "TNsv: normal sample SM tag \"M\" is not present in the bam file"},
      {"one sample named both ways", {"T", "N"}, {0, 1}, "T", "T",
       "TNsv: the tumor and normal samples must differ, but both are named \"T\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Groups g(c.samples, c.indexes);
    int32_t t = 7, n = 7;
    if (c.message.empty()) {
      tnsv_find_samples("TNsv", g.groups, c.tumor, c.normal, t, n);
      EXPECT_EQ(t, c.tumorIndex);
      EXPECT_EQ(n, c.normalIndex);
      continue;
    }
    try {
      tnsv_find_samples("TNsv", g.groups, c.tumor, c.normal, t, n);
      ADD_FAILURE() << "accepted";
    } catch (const InvalidArgument& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // A group without SM, or with an empty one, is named by its ID; one with
  // an empty SM as the other tumour/normal callers name it, even when the
  // tumour sample is named empty too.
  struct Unnamed {
    bool withTag;
    std::string tumor;
    std::string message;
  } unnamed[] = {
      {false, "T",
       "TNsv: the input bam file has read group \"rg2\" without an SM tag, which is not the tumor sample \"T\" (no "
       "normal sample is named)"},
      {true, "T", "TNsv: read group \"rg2\" has an empty SM tag: its reads belong to no sample"},
      {true, "", "TNsv: read group \"rg2\" has an empty SM tag: its reads belong to no sample"},
  };
  for (const Unnamed& u : unnamed) {
    SCOPED_TRACE(u.message);
    Groups g({"T", ""}, {0, 1});
    if (!u.withTag) g.groups[1].sample = nullptr;
    g.groups[1].id = "rg2";
    int32_t t = 7, n = 7;
    try {
      tnsv_find_samples("TNsv", g.groups, u.tumor, "", t, n);
      ADD_FAILURE() << "accepted";
    } catch (const InvalidArgument& e) {
      EXPECT_EQ(std::string(e.what()), u.message);
    }
  }
}

// A write that failed leaves the stream's error flag set while the close
// itself succeeds: the piece is still refused.
TEST(TNsvPieces, AWriteErrorBeforeTheCloseFailsIt) {
  TempDir d;
  const std::string path = d.file("piece");
  write_file(path, "");
  FILE* f = std::fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::fputs("a line\n", f);
  (void)std::fflush(f);
  ASSERT_NE(std::ferror(f), 0);
  try {
    tnsv_close_piece("TNsv", path, f);
    ADD_FAILURE() << "accepted";
  } catch (const RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find("TNsv: Failed to close file " + path + ": "), std::string::npos) << e.what();
  }
  FILE* good = std::fopen(path.c_str(), "w");
  std::fputs("a line\n", good);
  EXPECT_NO_THROW(tnsv_close_piece("TNsv", path, good));
}

std::string lcg_bases(int n, uint32_t seed) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    s += "ACGT"[(seed >> 16) & 3];
  }
  return s;
}

std::string collect_text(const SvStep& step, const std::list<Read*>& reads, std::string& mate) {
  FILE* data = std::tmpfile();
  FILE* mates = std::tmpfile();
  collect_sv_evidence(step, reads, data, mates);
  auto slurp = [](FILE* f) {
    std::string s;
    std::rewind(f);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
  };
  mate = slurp(mates);
  return slurp(data);
}

// 120 side-R junctions in one step, each of two tumour reads; normal and
// tumour reads through some of them match part of their clips.
TEST(TNsvEvidence, ManyJunctionsGiveTheSameLinesWithAndWithoutThePool) {
  const std::string ref = lcg_bases(3000, 5);
  ReadGroupInfo tumor, normal;
  tumor.sampleIndex = 0;
  normal.sampleIndex = 1;
  std::vector<std::unique_ptr<BAMRead>> owned;
  auto add = [&](const std::string& name, int pos, const std::string& cigar, const std::string& seq,
                 ReadGroupInfo* rg) {
    testrec::Spec s;
    s.name = name;
    s.pos = pos;
    s.cigar = cigar;
    s.seq = seq;
    testrec::RecordPtr b = testrec::make(s);
    owned.push_back(std::make_unique<BAMRead>(b.get(), rg, 0));
  };
  for (int k = 0; k < 120; ++k) {
    const int p = 200 + 6 * k;
    const std::string clip = lcg_bases(20, 1000 + k);
    for (int r = 0; r < 2; ++r)
      add("t" + std::to_string(k) + "_" + std::to_string(r), p - 40 - r, std::to_string(40 + r) + "M20S",
          ref.substr(p - 40 - r, 40 + r) + clip, &tumor);
    if (k % 3 == 0)  // five clip bases, then the reference: a partial match
      add("n" + std::to_string(k), p - 30, "60M", ref.substr(p - 30, 30) + clip.substr(0, 5) + ref.substr(p + 5, 25),
          &normal);
    if (k % 4 == 0)  // a tumour read through the junction carrying the whole clip
      add("s" + std::to_string(k), p - 30, "50M", ref.substr(p - 30, 30) + clip, &tumor);
  }
  std::list<Read*> reads;
  for (auto& r : owned) reads.push_back(r.get());
  TNsv::OncoSVAlgoParam param;
  SvStep step;
  step.contig = "chr1";
  step.contigEnd = 3000;
  step.coreStart = 0;
  step.coreEnd = 1000;
  step.fetchStart = 0;
  step.fetchEnd = 1150;
  step.param = &param;
  step.tumorIndex = 0;
  std::string mateAlone, matePool;
  const std::string alone = collect_text(step, reads, mateAlone);
  TestPool pool(3);
  step.pool = &pool.pool;
  const std::string pooled = collect_text(step, reads, matePool);
  EXPECT_EQ(pooled, alone);
  EXPECT_EQ(matePool, mateAlone);
  int lines = 0, supported = 0;
  for (size_t at = 0; (at = alone.find('\n', at)) != std::string::npos; ++at) ++lines;
  for (size_t at = 0; (at = alone.find("rct=3;", at)) != std::string::npos; ++at) ++supported;
  EXPECT_GT(lines, 100);
  EXPECT_EQ(supported, 30);  // the reads through every fourth junction add their support
}

}  // namespace
