// Region fetch through the BAI loader, the BAI builder (while reading, while
// writing, and merged from part files) judged against samtools and its own
// index, and damaged index files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "base/exception.h"
#include "io/bgzf/bgzf_handle.h"
#include "io/iohandle_open.h"
#include "reads/alignment_open.h"
#include "support/bam_test_util.h"
#include "support/record_builder.h"

using namespace bamtest;

namespace {

class BamIndexTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!have_tool("samtools")) return;
    dir_ = new TempDir();
    bam_ = dir_->file("in.bam");
    ASSERT_TRUE(sam_to_bam(make_sam(), bam_, true));
    // Every file of these tests holds the same records, so samtools' answers
    // over the fixture and its own index judge them all.
    for (const std::string& text : region_table()) want_[text] = samtools_region(bam_, text);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!dir_) GTEST_SKIP() << "samtools not available";
  }

  // Every region of the table through our handle equals samtools' answer.
  static void expect_regions_match(const std::string& bam) {
    std::unique_ptr<BAMHandle> h(BAMHandle::open(bam.c_str(), nullptr, true));
    std::unique_ptr<BAMHandle::FetchState> fs(h->newFetchState());
    for (const std::string& text : region_table()) {
      SCOPED_TRACE(text);
      const std::string& want = want_[text];
      EXPECT_EQ(fetch_region(*fs, parse_region(text)), want);
      // A fresh cursor gives the same as one reused over the whole table.
      std::unique_ptr<BAMHandle::FetchState> fresh(h->newFetchState());
      EXPECT_EQ(fetch_region(*fresh, parse_region(text)), want);
    }
  }

  // Copies the records of src into dst through our writer, indexing them as
  // they are written.
  static void rewrite_with_index(const std::string& src, const std::string& dst) {
    std::unique_ptr<BAMHandle> in(BAMHandle::open(src.c_str(), nullptr, false));
    ASSERT_NE(in->header(), nullptr);
    BAMImpl out(dst.c_str());
    ASSERT_EQ(out.openFile("w6"), 0);
    out.setHeader(in->header());
    ASSERT_EQ(out.writeHeader(), 0);
    BamIndex index(dst + ".bai", 0);
    index.reset(in->header()->n_targets);
    {
      BamIndexHelper builder(&index, uint64_t(out.tell()), true);
      bam1_t* b = nullptr;
      while (in->bam_read1(b) > 0) {
        out.reserve(b->data_len + 36);
        uint64_t at = uint64_t(out.tell());
        ASSERT_GE(builder.bi_add(b->core.tid, b->core.pos, int(bam_record_end(b)), b->core.flag, at,
                                 bam_get_qname(b)), -1);
        ASSERT_GT(out.writeRecord(b), 0);
      }
      EXPECT_EQ(in->error(), 0);
      bam_record_free(b);
      builder.finishChunk(uint64_t(out.tell()), false);
    }
    ASSERT_EQ(out.close(), 0);
    index.setBuilt(dst + ".bai");
    index.save();
  }

  // samtools reads our index of `bam` as it reads its own.
  static void expect_samtools_agrees(const std::string& bam) {
    for (const std::string& text : region_table()) {
      SCOPED_TRACE(text);
      EXPECT_EQ(samtools_region(bam, text), want_[text]);
    }
  }

  // Our index of `bam` against samtools' index of a copy named `theirs`:
  // equal counts, and both readers agree over the region table.
  static void expect_index_like_samtools(const std::string& bam, const std::string& theirs_name) {
    const std::string theirs = dir_->file(theirs_name);
    write_file(theirs, read_file(bam));
    ASSERT_EQ(run_process({"samtools", "index", theirs}).status, 0);
    EXPECT_EQ(run_process({"samtools", "idxstats", bam}).out, run_process({"samtools", "idxstats", theirs}).out);
    expect_samtools_agrees(bam);
    expect_regions_match(bam);
  }

  static TempDir* dir_;
  static std::string bam_;
  static std::map<std::string, std::string> want_;
};
std::map<std::string, std::string> BamIndexTest::want_;

TempDir* BamIndexTest::dir_ = nullptr;
std::string BamIndexTest::bam_;

TEST_F(BamIndexTest, RegionsThroughSamtoolsIndexMatchSamtools) { expect_regions_match(bam_); }

TEST_F(BamIndexTest, IndexBuiltFromFileAnswersLikeSamtools) {
  std::string copy = dir_->file("built.bam");
  write_file(copy, read_file(bam_));
  BamIndex index(copy, 2);
  ASSERT_EQ(index.load(copy.c_str()), 0);
  const std::string sam = make_sam();
  EXPECT_EQ(index.countReads(), std::count(sam.begin(), sam.end(), '\n') - 6);
  // samtools reads our index, and we read our index, the same as samtools' own.
  EXPECT_EQ(run_process({"samtools", "idxstats", copy}).out, run_process({"samtools", "idxstats", bam_}).out);
  expect_samtools_agrees(copy);
  expect_regions_match(copy);
}

TEST_F(BamIndexTest, WrittenFileAndItsIndexMatchSamtools) {
  std::string out = dir_->file("written.bam");
  rewrite_with_index(bam_, out);
  EXPECT_EQ(run_process({"samtools", "quickcheck", "-v", out}).status, 0);
  EXPECT_EQ(run_process({"samtools", "view", "--no-PG", "-h", out}).out,
            run_process({"samtools", "view", "--no-PG", "-h", bam_}).out);
  expect_index_like_samtools(out, "written_theirs.bam");
}

// Records split at a seam inside chr1 (and inside one bin) are written as two
// part files with their own builders, appended after the header, and their
// indexes merged with the parts' shifts.
TEST_F(BamIndexTest, MergedPartIndexesMatchSamtools) {
  std::unique_ptr<BAMHandle> in(BAMHandle::open(bam_.c_str(), nullptr, false));
  ASSERT_NE(in->header(), nullptr);
  std::vector<testrec::RecordPtr> recs;
  for (;;) {
    bam1_t* b = nullptr;
    bool more = in->bam_read1(b) > 0;
    recs.emplace_back(b);
    if (!more) break;
  }
  recs.pop_back();
  // Seams: inside chr1 (a 16 kb window that holds reads on both sides), at
  // the start of chr3, at the records without coordinates.
  std::vector<size_t> seams = {0};
  for (size_t i = 1; i < recs.size(); ++i) {
    const bam1_core_t& p = recs[i - 1]->core;
    const bam1_core_t& c = recs[i]->core;
    if ((c.tid == 0 && p.pos < 70000 && c.pos >= 70000) || (c.tid != p.tid)) seams.push_back(i);
  }
  seams.push_back(recs.size());
  std::string out = dir_->file("parts.bam");
  BAMImpl head(out.c_str());
  ASSERT_EQ(head.openFile("w"), 0);
  head.setHeader(in->header());
  ASSERT_EQ(head.writeHeader(), 0);
  ASSERT_EQ(head.close(), 0);
  // Our header file ends with the EOF block: drop it before appending.
  std::string data = read_file(out);
  data.resize(data.size() - 28);
  BamIndex index(out + ".bai", 0);
  index.reset(in->header()->n_targets);
  {
    BamIndexHelper merged(&index, uint64_t(data.size()) << 16, true);
    for (size_t s = 0; s + 1 < seams.size(); ++s) {
      std::string part = dir_->file("part" + std::to_string(s));
      BAMImpl w(part.c_str());
      ASSERT_EQ(w.openFile("w"), 0);
      const bam1_t* first = recs[seams[s]].get();
      std::unique_ptr<BamIndexHelper> builder = BamIndexHelper::forPart(first->core.tid, first->core.pos, 0);
      for (size_t i = seams[s]; i < seams[s + 1]; ++i) {
        const bam1_t* b = recs[i].get();
        w.reserve(b->data_len + 36);
        ASSERT_GE(builder->bi_add(b->core.tid, b->core.pos, int(bam_record_end(b)), b->core.flag,
                                  uint64_t(w.tell()), bam_get_qname(b)), -1);
        ASSERT_GT(w.writeRecord(b), 0);
      }
      builder->finishChunk(uint64_t(w.tell()), true);
      ASSERT_EQ(w.close(), 0);
      std::string bytes = read_file(part);
      bytes.resize(bytes.size() - 28);
      uint64_t shift = uint64_t(data.size()) << 16;
      merged.merge_one(builder.get(), first->core.tid, shift, true);
      data += bytes;
    }
    merged.finishChunk(uint64_t(data.size()) << 16, false);
  }
  data.append(reinterpret_cast<const char*>(BGZFHandle::kEofMarker), 28);
  write_file(out, data);
  index.setBuilt(out + ".bai");
  index.save();
  EXPECT_EQ(run_process({"samtools", "quickcheck", "-v", out}).status, 0);
  expect_index_like_samtools(out, "parts_theirs.bam");
}

// Consecutive windows read on sequentially: no index query, no seek, and
// with minStart each record comes once.
TEST_F(BamIndexTest, AdjacentWindowsContinueWithoutSeeking) {
  std::unique_ptr<BAMHandle> h(BAMHandle::open(bam_.c_str(), nullptr, true));
  std::unique_ptr<BAMHandle::FetchState> fs(h->newFetchState());
  std::string got;
  int64_t seeks_after_first = -1;
  for (int s = 0; s < 60000; s += 1000) {
    fs->fetch(0, s, s + 1000, s);
    for (; fs->cur; fs->next()) got += record_key(fs->cur);
    if (s == 0) seeks_after_first = h->stat(BAMHandle::kSeeks);
  }
  EXPECT_EQ(h->stat(BAMHandle::kSeeks), seeks_after_first);
  EXPECT_EQ(h->stat(BAMHandle::kFills), 60);
  EXPECT_EQ(got, samtools_region(bam_, "chr1:1-60000"));
}

// The records without coordinates come in batches that continue each other.
TEST_F(BamIndexTest, UnplacedRecordsContinueAcrossFetches) {
  std::unique_ptr<BAMHandle> h(BAMHandle::open(bam_.c_str(), nullptr, true));
  std::unique_ptr<BAMHandle::FetchState> fs(h->newFetchState());
  fs->fetch(3, 0, 1000, -1);
  std::string got;
  for (int batch = 0; batch < 4; ++batch) {
    fs->fetch(-1, 0, 0, 0);
    for (int k = 0; k < 100 && fs->cur; ++k) {
      got += record_key(fs->cur);
      if (k < 99) fs->next();
    }
    if (fs->cur) fs->next();  // the cache would keep it for the next batch; here it was taken
  }
  EXPECT_EQ(got, samtools_region(bam_, "*"));
}

// Without pseudo-bins the start of the unplaced records is found by
// scanning on from the end of the last contig's chunks.
TEST_F(BamIndexTest, UnplacedRecordsFoundWithoutPseudoBins) {
  std::unique_ptr<BAMHandle> h(BAMHandle::open(bam_.c_str(), nullptr, false));
  std::unique_ptr<BamIndex> index(new BamIndex(bam_, 0));
  ASSERT_EQ(index->load(bam_.c_str()), 0);
  for (BamBinMap& m : index->bins) m.erase(kBamPseudoBin);
  EXPECT_FALSE(index->noCoorOffset(false).second);
  h->setIndex(index.release());
  std::unique_ptr<BAMHandle::FetchState> fs(h->newFetchState());
  EXPECT_EQ(fetch_region(*fs, parse_region("*")), want_["*"]);
}

// compare: the same index with every offset moved by one shift matches; a
// chunk moved by anything else is reported.
TEST_F(BamIndexTest, CompareAllowsOneShiftAndPrintIsSwitched) {
  BamIndex a(bam_, 0);
  ASSERT_EQ(a.load(bam_.c_str()), 0);
  BamIndex b = a;
  const uint64_t shift = uint64_t(1234) << 16;
  for (BamBinMap& m : b.bins)
    for (auto& [bin, list] : m)
      if (bin != kBamPseudoBin)
        for (BamChunk& k : list) k = {k.first + shift, k.second + shift};
  for (BamLinear& lin : b.linear)
    for (uint64_t& v : lin)
      if (v) v += shift;
  TempDir dir;
  std::string report = dir.file("cmp.txt");
  FILE* out = std::fopen(report.c_str(), "w");
  EXPECT_TRUE(b.compare(a, out));
  BamChunk& moved = b.bins[0].begin()->second.front();
  moved.second += 1;
  EXPECT_FALSE(b.compare(a, out));
  std::fclose(out);
  EXPECT_NE(read_file(report).find("< imap[0]["), std::string::npos) << read_file(report);

  std::string printed = dir.file("print.txt");
  out = std::fopen(printed.c_str(), "w");
  a.print(out);  // switched off: nothing
  setenv("bam_index_print", "1", 1);
  a.print(out);
  unsetenv("bam_index_print");
  std::fclose(out);
  std::string text = read_file(printed);
  EXPECT_EQ(text.substr(0, 20), "n = 4\ni = 0\n    imap");
  EXPECT_NE(text.find("    lmap[3].size() = 1\n"), std::string::npos);
}

TEST_F(BamIndexTest, OpenOnAStream) {
  std::unique_ptr<BAMHandle> h(
      BAMHandle::open(open_iohandle(bam_.c_str(), "r"), bam_.c_str(), "BAM", nullptr, true));
  std::unique_ptr<BAMHandle::FetchState> fs(h->newFetchState());
  EXPECT_EQ(fetch_region(*fs, parse_region("chr4")), want_["chr4"]);
  EXPECT_THROW(BAMHandle::open(open_iohandle(bam_.c_str(), "r"), bam_.c_str(), "cram", nullptr, true),
               InvalidArgument);
}

TEST_F(BamIndexTest, IndexFileNamesAndMissingIndex) {
  std::string base = dir_->file("named");
  write_file(base + ".bam", read_file(bam_));
  // Only x.bai.
  write_file(base + ".bai", read_file(bam_ + ".bai"));
  BamIndex a(base + ".bam", 0);
  EXPECT_EQ(a.load((base + ".bam").c_str()), 0);
  EXPECT_EQ(a.n_ref, 4);
  // x.bam.bai wins when both exist: a damaged x.bai is not read.
  write_file(base + ".bam.bai", read_file(bam_ + ".bai"));
  write_file(base + ".bai", "junk");
  BamIndex b(base + ".bam", 0);
  EXPECT_EQ(b.load((base + ".bam").c_str()), 0);
  // Mode 1 builds a missing index, says so, and writes it where it looked last.
  std::string nobai = dir_->file("nobai.bam");
  write_file(nobai, read_file(bam_));
  BamIndex c(nobai, 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(c.load(nobai.c_str()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Fail to load index file " + dir_->file("nobai.bai") + ". Build the index file automatically\n");
  EXPECT_EQ(run_process({"samtools", "idxstats", nobai}).out, run_process({"samtools", "idxstats", bam_}).out);
  // No index for a name that does not end in .bam: the one candidate is named.
  std::string other = dir_->file("reads.data");
  write_file(other, read_file(bam_));
  try {
    std::unique_ptr<BAMHandle> h(BAMHandle::open(other.c_str(), nullptr, true));
    ADD_FAILURE() << "opened without an index";
  } catch (const InvalidArgument& e) {
    EXPECT_EQ(std::string(e.what()), "Error: Failed to load index file " + other + ".bai, No such file or directory");
  }
}

TEST_F(BamIndexTest, DamagedIndexFilesFailWithTheirOffset) {
  const std::string good = read_file(bam_ + ".bai");
  auto le32 = [](int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  // Offsets inside samtools' index of the fixture: n_ref at 4, chr1's n_bin at 8.
  struct Case {
    const char* what;
    std::string data;
    std::string expect;  // substring of the message
  };
  std::vector<Case> cases = {
      {"empty file", "", "corrupted/truncated file at offset 0"},
      {"short magic", "BA", "corrupted/truncated file at offset 2"},
      {"wrong magic", "BAM\1" + good.substr(4), "Incorrect bam index file format"},
      {"negative n_ref", good.substr(0, 4) + le32(-1) + good.substr(8), "corrupted/truncated file at offset 8"},
      {"n_ref beyond the file", good.substr(0, 4) + le32(1 << 30) + good.substr(8), "corrupted/truncated file at offset"},
      {"n_bin beyond the file", good.substr(0, 8) + le32(0x7fffffff) + good.substr(12), "corrupted/truncated"},
      {"bin outside the scheme", good.substr(0, 12) + le32(40000) + good.substr(16), "corrupted/truncated"},
      {"n_chunk beyond the file", good.substr(0, 16) + le32(1 << 28) + good.substr(20), "corrupted/truncated"},
      {"cut in the first chunk", good.substr(0, 30), "corrupted/truncated file at offset 30"},
      {"cut in the middle", good.substr(0, good.size() / 2),
       "corrupted/truncated file at offset " + std::to_string(good.size() / 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir_->file("damaged.bam");
    write_file(path, "");
    write_file(path + ".bai", c.data);
    BamIndex index(path, 0);
    try {
      (void)index.load(path.c_str());  // throws
      ADD_FAILURE() << "damaged index loaded";
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(path + ".bai"), std::string::npos) << e.what();
    }
  }
  // Without the trailing count the index loads with no unplaced records.
  std::string path = dir_->file("notail.bam");
  write_file(path + ".bai", good.substr(0, good.size() - 8));
  BamIndex index(path, 0);
  EXPECT_EQ(index.load(path.c_str()), 0);
  EXPECT_EQ(index.n_no_coor, 0u);
}

TEST(BamIndexQuery, EdgeCases) {
  BamIndex index("x", 0);
  index.reset(1);
  index.bins[0][4681].emplace_back(100 << 16, 200 << 16);
  index.bins[0][4682].emplace_back(300 << 16, 400 << 16);
  index.bins[0][4683].emplace_back(500 << 16, 600 << 16);
  index.bins[0][0].emplace_back(50 << 16, 60 << 16);  // older than the linear minimum
  index.linear[0] = {0, 300 << 16};
  BamChunkList chunks;
  EXPECT_EQ(index.queryChunks(0, 10, 10, chunks), 0);
  EXPECT_TRUE(chunks.empty());
  EXPECT_EQ(index.queryChunks(0, 10, 5, chunks), 1);
  EXPECT_EQ(index.queryChunks(-1, 0, 5, chunks), 1);
  EXPECT_EQ(index.queryChunks(1, 0, 5, chunks), 0);
  EXPECT_TRUE(chunks.empty());
  // Window 0 of the linear table is 0: walks back to nothing, keeps all.
  EXPECT_EQ(index.queryChunks(0, 0, 20000, chunks), 0);
  EXPECT_EQ(chunks, (BamChunkList{{50 << 16, 60 << 16}, {100 << 16, 200 << 16}, {300 << 16, 400 << 16}}));
  // Beyond the table: its last entry bounds the chunks; the end is clamped.
  chunks.clear();
  EXPECT_EQ(index.queryChunks(0, 40000, 0xFFFFFFFFu, chunks), 0);
  EXPECT_EQ(chunks, (BamChunkList{{500 << 16, 600 << 16}}));
}

TEST(BamIndexContigs, LongestIndexableContig) {
  bam_header h{};
  char n1[] = "ok", n2[] = "big";
  char* names[] = {n1, n2};
  uint32_t lens[] = {536870911u, 536870912u};
  h.n_targets = 1;
  h.target_name = names;
  h.target_len = lens;
  EXPECT_TRUE(BamIndex::checkContigLength(&h));
  EXPECT_TRUE(BamIndex::checkContigLength(nullptr));
  h.n_targets = 2;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(BamIndex::checkContigLength(&h));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Contig big length 536870912 is out of range for bam index\n");
}

TEST(BamIndexContigs, BuildingRefusesLongContigs) {
  if (!have_tool("samtools")) GTEST_SKIP();
  TempDir dir;
  std::string bam = dir.file("big.bam");
  ASSERT_TRUE(sam_to_bam("@SQ\tSN:big\tLN:536870912\nr1\t0\tbig\t5\t60\t4M\t*\t0\t0\tACGT\tIIII\n", bam, false));
  BamIndex index(bam, 1);
  testing::internal::CaptureStderr();
  try {
    (void)index.load(bam.c_str());  // throws
    ADD_FAILURE() << "indexed a contig beyond the BAI range";
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Error: Failed to create bam index, contig length out of range\n");
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Contig big length 536870912 is out of range for bam index\n"), std::string::npos) << err;
  // An opened input with that header refuses an index too.
  std::unique_ptr<BAMHandle> h(BAMHandle::open(bam.c_str(), nullptr, false));
  ASSERT_NE(h->header(), nullptr);
  testing::internal::CaptureStderr();
  EXPECT_THROW(h->setIndex(new BamIndex(bam, 0)), RuntimeError);
  testing::internal::GetCapturedStderr();
}

TEST(BamIndexBuilder, ChunksLinearTableAndCounts) {
  BamIndex index("x.bai", 0);
  index.reset(2);
  {
    BamIndexHelper b(&index, 10 << 16, true);
    // Same offset, different bins: the chunk between them ends at offset + 1.
    EXPECT_EQ(b.bi_add(0, 100, 200, 0, 10 << 16, "a"), 0);
    EXPECT_EQ(b.bi_add(0, 16380, 16390, 0, 10 << 16, "b"), 0);
    // A placed unmapped record counts as unmapped and still fills windows.
    EXPECT_EQ(b.bi_add(0, 50000, 50001, 4, 11 << 16, "c"), 0);
    EXPECT_THROW(b.bi_add(0, 40000, 40100, 0, 12 << 16, "d"), RuntimeError);
    EXPECT_EQ(b.bi_add(1, 0, 10, 0, 12 << 16, "e"), 0);
    EXPECT_THROW(b.bi_add(0, 0, 10, 0, 13 << 16, "f"), RuntimeError);
    EXPECT_EQ(b.bi_add(-1, -1, 0, 4, 13 << 16, "g"), -1);
    EXPECT_EQ(b.bi_add(-1, -1, 0, 4, 14 << 16, "h"), 0);
    b.finishChunk(15 << 16, false);
  }
  EXPECT_EQ(index.n_no_coor, 2u);
  EXPECT_EQ(index.bins[0][4681], (BamChunkList{{10 << 16, (10 << 16) + 1}}));
  EXPECT_EQ(index.bins[0][kBamPseudoBin], (BamChunkList{{10 << 16, 12 << 16}, {2, 1}}));
  EXPECT_EQ(index.bins[1][kBamPseudoBin], (BamChunkList{{12 << 16, 13 << 16}, {1, 0}}));
  // Windows 0, 1 set; 2 was a hole and takes window 1's offset; 3 is the unmapped record.
  EXPECT_EQ(index.linear[0], (BamLinear{10 << 16, 10 << 16, 10 << 16, 11 << 16}));
  EXPECT_EQ(index.countReads(), 6);
  EXPECT_EQ(index.noCoorOffset(false), std::make_pair(uint64_t(13) << 16, true));
  testing::internal::CaptureStderr();
  BamIndex far("y.bai", 0);
  far.reset(1);
  BamIndexHelper f(&far, 0, false);
  EXPECT_EQ(f.bi_add(0, 1 << 29, (1 << 29) + 5, 0, 0, "far"), -2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Read far with refID 0 alignments (536870913, 536870917) are out of range for bam index\n");
}

}  // namespace
