// The linear ".idx" index: bins, queries, optimisation, the file layout and
// the checks made when it is loaded.
#include "index/linear_index.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "index/interval_tree_index.h"
#include "support/process.h"
#include "support/vcf_index_test_util.h"
#include "vcf/vcf_indexer.h"

namespace {

// Returns the bin offsets as they lie in a written contig record: the name with its closing zero
// byte, 20 bytes of fixed fields whose second int32 is the bin count, then one int64 per bin plus
// the end offset. memcpy is used because the name's length can leave the numbers unaligned.
std::vector<int64_t> savedOffsets(const LinearChrIndex& ci) {
  IndexEncoder enc;
  ci.write(enc);
  const std::string& b = enc.bytes();
  size_t at = ci.name.size() + 1;
  int32_t nBins;
  memcpy(&nBins, b.data() + at + 4, 4);
  std::vector<int64_t> out(nBins + 1);
  memcpy(out.data(), b.data() + at + 20, out.size() * 8);
  return out;
}

TEST(LinearChrIndex, LeadingEmptyBinsRepeatTheFirstOffset) {
  // A record begins where the one before it ended, so these lie at 100-350 and 350-700. In memory
  // only bins from firstBin on are held, here 2 and 3 plus the end. The written form counts from
  // bin 0, so bins 0 and 1 are filled with the first offset, 100.
  LinearChrIndex ci("chr1", 8000);
  ci.begin(100);
  ci.add(20000, 20001, 350);  // bin 2
  ci.add(24000, 24001, 700);  // bin 3
  ci.finish();
  EXPECT_EQ(ci.firstBin, 2);
  EXPECT_EQ(ci.positions, (std::vector<int64_t>{100, 350, 700}));
  EXPECT_EQ(savedOffsets(ci), (std::vector<int64_t>{100, 100, 100, 350, 700}));
}

// The search starts at bin (start - longestFeature) / binWidth, since a record of the longest
// length beginning there could still reach the window. The chunk runs to the end offset whatever
// the window's end. For start 100 the difference is negative and bin 0 is used.
TEST(LinearChrIndex, QueryStartsAtTheFirstBinALongRecordCouldReach) {
  LinearChrIndex ci("c", 8000);
  ci.firstBin = 0;
  ci.longestFeature = 500;
  ci.positions = {10, 20, 30, 40};  // bins 0..2 and the end offset
  struct Case {
    Locus start;
    bool found;
    IndexChunk chunk;
  } cases[] = {
      {8300, true, {10, 40}},     // 7800 / 8000 = bin 0
      {9000, true, {20, 40}},     // bin 1
      {24400, true, {30, 40}},    // 23900: bin 2
      {24600, true, {40, 40}},    // lands on the end slot: an empty chunk
      {40000, false, {0, 0}},     // past it
      {100, true, {10, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    std::vector<IndexChunk> chunks;
    EXPECT_EQ(ci.query(c.start, c.start + 10, chunks), c.found);
    if (c.found) {
      EXPECT_EQ(chunks, std::vector<IndexChunk>{c.chunk});
    }
  }
}

// 40 records in 4 bins are 10 a bin, so a target of 100 makes bins ten times as wide: 80000, with
// all the data in one. 400 records already give 100 a bin and nothing changes.
TEST(LinearChrIndex, OptimizeWidensSparseBins) {
  struct Case {
    int32_t count;
    std::vector<int64_t> want;
    int32_t width;
  } cases[] = {{40, {0, 400}, 80000}, {400, {0, 100, 200, 300, 400}, 8000}};
  for (const Case& c : cases) {
    LinearChrIndex ci("c", 8000);
    ci.positions = {0, 100, 200, 300, 400};
    ci.count = c.count;
    ci.optimize(100);
    EXPECT_EQ(ci.positions, c.want);
    EXPECT_EQ(ci.binWidth, c.width);
    // An argument of 0 leaves the bins as they are.
    ci.optimize(0);
    EXPECT_EQ(ci.positions, c.want);
  }
}

// A query after optimisation still starts no later than any record that
// overlaps the window.
TEST(LinearChrIndex, OptimizedQueryStillCoversRecords) {
  LinearChrIndex ci("c", 8000);
  ci.begin(0);
  std::vector<std::pair<uint32_t, int64_t>> recs;
  int64_t off = 0;
  // Starts lie 37000 apart, more than four bins of 8000, so many bins are empty and the index is
  // sparse enough to be widened.
  for (uint32_t s = 5; s < 2000000; s += 37000) {
    off += 50;
    ci.add(s, s + 10, off);
    // Keeps where the record begins; add() was given where it ends.
    recs.push_back({s, off - 50});
  }
  ci.finish();
  ci.optimize(100);
  // Without this the checks below could pass on an index that was never widened.
  ASSERT_GT(ci.binWidth, 8000);
  for (auto [s, begin] : recs) {
    std::vector<IndexChunk> chunks;
    ASSERT_TRUE(ci.query(s, s + 1, chunks));
    // A wide bin may start at an earlier record, so the chunk can begin before the record but not
    // after it.
    EXPECT_LE(chunks[0].begin, begin) << s;
  }
}

TEST(LinearChrIndex, AppendedPiecesAndTrim) {
  LinearChrIndex piece("c", 8000);
  piece.begin(0);
  piece.add(17000, 17010, 40);  // bin 2
  piece.add(25000, 25010, 90);  // bin 3
  piece.finish();
  LinearChrIndex whole("c", 8000);
  whole.begin(1000);
  whole.add(100, 110, 1030);  // bin 0
  // The map moves piece offset 0 to 1030, where the whole's own record ends. The piece's 40 and 90
  // thus become 1070 and 1120.
  whole.add(piece, BlockMap{{0, 1030}});
  whole.finish();
  // bins 0 (own), 1 and 2 (the piece's first offset), 3, then the end
  EXPECT_EQ(whole.positions, (std::vector<int64_t>{1000, 1030, 1030, 1070, 1120}));
  EXPECT_EQ(whole.count, 3);
  // Takes one record off the count and makes 1050 the new start. Offsets before it are raised to
  // it, so bins 0 to 2 all read 1050 while 1070 and the end stay. The bins themselves are kept, so
  // positions still map to the same slots.
  whole.trimFront(1, 1050);
  EXPECT_EQ(whole.positions, (std::vector<int64_t>{1050, 1050, 1050, 1070, 1120}));
  EXPECT_EQ(whole.count, 2);
  EXPECT_EQ(whole.startOffset, 1050);
  // The last bin's first record, then the data cut before a line after it.
  EXPECT_EQ(whole.lastWindowOffset(), 1070);
  // Only the end slot lies past 1100, so it alone is lowered.
  whole.trimBack(1100);
  EXPECT_EQ(whole.positions, (std::vector<int64_t>{1050, 1050, 1050, 1070, 1100}));
  EXPECT_EQ(whole.endOffset, 1100);
  // A piece of another bin width is taken only by an index without records
  // yet, which takes its width.
  LinearChrIndex wide("c", 128000), empty("c", 128000);
  // Here whole has records in bins of 8000, so a piece with bins of 128000 is refused.
  EXPECT_FALSE(whole.canAppend(wide));
  EXPECT_TRUE(empty.canAppend(piece));
  EXPECT_TRUE(whole.canAppend(piece));
}

TEST(LinearChrIndexDeathTest, PiecesOfAnotherBinWidthAreFatal) {
  LinearChrIndex piece("c", 128000);
  piece.add(0, 1, 10);
  piece.finish();
  // The whole gets a record of its own first, because an index without records would take the
  // piece's width instead of failing.
  EXPECT_DEATH(
      {
        LinearChrIndex whole("c", 8000);
        whole.add(0, 1, 5);
        whole.add(piece, BlockMap());
      },
      "binWidth == ci.binWidth");
  // Records must come in order of start: 99 after 100 stops the process. Equal starts satisfy the
  // check.
  EXPECT_DEATH(
      {
        LinearChrIndex ci("c", 8000);
        ci.add(100, 101, 5);
        ci.add(99, 101, 6);
      },
      "s >= pos");
}

// Runs in two roles. The parent starts this same test again through the shell for each setting;
// QM_CHILD_INDEX_TYPE marks the child and carries the record type it must see.
TEST(LinearIndexType, EnvironmentChoosesRecordType) {
  // The type is read once per process, so each value runs in a child.
  if (getenv("QM_CHILD_INDEX_TYPE")) {
    LinearIndex index{GenomeIndex::Param()};
    std::unique_ptr<GenomeIndex::ContigIndex> ci(index.newContigIndex("c"));
    int want = atoi(getenv("QM_CHILD_INDEX_TYPE"));
    EXPECT_EQ(index.header().type, want);
    EXPECT_EQ(dynamic_cast<IntervalTreeChrIndex*>(ci.get()) != nullptr, want == 2);
    // The indexer writes records of that type, and windows inside long
    // deletions (found only through INFO END) still find them.
    TempDir dir;
    std::string vcf = vidx_test::vcfHeader({{"chr1", 50000000}}) + vidx_test::vcfBody("chr1", 4000, 3000, 5);
    std::string data = dir.file("t.vcf");
    write_file(data, vcf);
    VCFIndexer("idx").indexFile(data.c_str(), nullptr);
    std::string idx = read_file(data + ".idx");
    int32_t type;
    // The type is the second field of the file, right after the 4-byte magic.
    memcpy(&type, idx.data() + 4, 4);
    EXPECT_EQ(type, want);
    LinearIndex loaded{GenomeIndex::Param()};
    ASSERT_TRUE(loaded.load(data.c_str()));
    int deletions = 0;
    for (const std::string& line : vidx_test::splitLines(vcf)) {
      std::string chrom;
      uint32_t s, e;
      // Skips header lines, records without END= and lines whose extent cannot be read.
      if (line[0] == '#' || line.find("END=") == std::string::npos || !vidx_test::lineExtent(line, chrom, s, e))
        continue;
      ++deletions;
      // Asks for a spot near the deletion's end, far from its start, so the index finds it only if
      // it took the end from INFO.
      vidx_test::Region r{chrom, e - 2, e - 1};
      // The answer through the index must equal a plain filter over the whole text.
      EXPECT_EQ(vidx_test::indexQuery(data, loaded, r), vidx_test::overlapFilter(vcf, r)) << r.text();
    }
    // Makes sure the loop really tested deletions rather than skipping every line.
    EXPECT_GT(deletions, 10);
    // The child stops here; going on would make it start children of its own.
    return;
  }
  // Pairs a setting with the expected type. Only "2" selects the interval tree; other numbers,
  // text, an empty value and no setting at all give type 1.
  std::pair<const char*, const char*> cases[] = {{"2", "2"}, {"1", "1"}, {"3", "1"}, {"x", "1"}, {"", "1"}, {nullptr, "1"}};
  for (auto [value, want] : cases) {
    SCOPED_TRACE(value ? value : "(unset)");
    std::string self(4096, '\0');
    // readlink() writes no closing zero byte and returns the length, so the string is cut to that.
    self.resize(readlink("/proc/self/exe", self.data(), self.size()));
    // The unset keeps a value in the parent's own environment from reaching the child.
    std::string script = std::string(value ? "VCF_INDEX_TYPE='" + std::string(value) + "' " : "unset VCF_INDEX_TYPE; ") +
                         "QM_CHILD_INDEX_TYPE=" + want + " " + self +
                         " --gtest_filter=LinearIndexType.EnvironmentChoosesRecordType";
    ProcessResult r = run_shell(script);
    // A failed expectation in the child makes its exit status nonzero; its output is shown to tell
    // which.
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
}

// Builds a two-contig index for a data file (one record each, a contig
// without records in the list) and saves it.
std::unique_ptr<LinearIndex> buildAndSave(const std::string& data, GenomeIndex::Param param = {}) {
  // The records are 20 bytes each and follow one another: chr1 at 10-30 and chr2 at 30-50. The
  // last one ends at the size of the 50-byte data files the tests write.
  auto index = std::make_unique<LinearIndex>(param);
  index->setContigs({{"chr1", 0, 1000}, {"chrEmpty", 0, 77}, {"chr2", 0, 2000}});
  const char* names[] = {"chr1", "chr2"};
  int64_t off = 10;
  for (const char* n : names) {
    GenomeIndex::ContigIndex* ci = index->newContigIndex(n);
    ci->begin(off);
    ci->add(5, 9, off + 20);
    off += 20;
    ci->finish();
    index->addContigIndex(ci);
  }
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
  // function returns the index.
  EXPECT_TRUE(index->save(data.c_str()));
  return index;
}

TEST(LinearIndexFile, LayoutOfTheSavedFile) {
  TempDir dir;
  std::string data = dir.file("calls.vcf");
  // The data file must exist before saving, as its size goes into the header.
  write_file(data, std::string(50, 'x'));
  buildAndSave(data);
  std::string b = read_file(data + ".idx");
  IndexDecoder in(b.data(), b.size());
  uint32_t magic;
  int32_t type, version, flags, nProps, nContigs;
  std::string file, md5, key, value;
  int64_t size, ts;
  // The && chain reads the fields in file order and stops at the first one that fails; the decoder
  // moves on with each read, so the order must match the layout.
  ASSERT_TRUE(in.u32(magic) && in.i32(type) && in.i32(version) && in.str(file) && in.i64(size) &&
              in.i64(ts) && in.str(md5) && in.i32(flags) && in.i32(nProps));
  EXPECT_EQ(b.substr(0, 4), "TIDX");
  EXPECT_EQ(type, 1);
  EXPECT_EQ(version, 3);
  EXPECT_EQ(file, data);
  EXPECT_EQ(size, 50);
  EXPECT_GT(ts, 0);
  EXPECT_EQ(ts % 1000, 0);
  EXPECT_EQ(md5, "");
  EXPECT_EQ(flags, 0);
  ASSERT_EQ(nProps, 3);
  std::vector<std::string> props;
  for (int i = 0; i < nProps; ++i) {
    ASSERT_TRUE(in.str(key) && in.str(value));
    props.push_back(key + "=" + value);
  }
  // The contig list is stored as properties, with chrEmpty in its place though it has no records.
  EXPECT_EQ(props, (std::vector<std::string>{"DICT:chr1=1000", "DICT:chrEmpty=77", "DICT:chr2=2000"}));
  ASSERT_TRUE(in.i32(nContigs));
  // Only contigs with an index get a record, so there are two here against three properties.
  EXPECT_EQ(nContigs, 2);
  LinearChrIndex ci("", 8000);
  ASSERT_TRUE(ci.read(in));
  EXPECT_EQ(ci.name, "chr1");
  EXPECT_EQ(ci.positions, (std::vector<int64_t>{10, 30}));
  EXPECT_EQ(ci.count, 1);
  // Reads into the same object again, so read() has to replace the earlier contig's name.
  ASSERT_TRUE(ci.read(in));
  EXPECT_EQ(ci.name, "chr2");
  char extra;
  // No byte may follow the last contig record.
  EXPECT_FALSE(in.raw(&extra, 1));
}

TEST(LinearIndexFile, LoadsWhatWasSaved) {
  TempDir dir;
  std::string data = dir.file("calls.vcf");
  write_file(data, std::string(50, 'x'));
  buildAndSave(data);
  LinearIndex back{GenomeIndex::Param()};
  ASSERT_TRUE(back.load(data.c_str()));
  ASSERT_EQ(back.contigs().size(), 3u);
  EXPECT_STREQ(back.contigs()[1].name, "chrEmpty");
  // The name and place of chrEmpty come back from the properties, but its end is 0 although 77 was
  // saved.
  EXPECT_EQ(back.contigs()[1].end, 0u);
  EXPECT_EQ(back.getContigIndex("chrEmpty"), nullptr);
  EXPECT_EQ(back.count(), 2);
  std::vector<IndexChunk> chunks;
  ASSERT_TRUE(back.getContigIndex("chr2")->query(0, 100, chunks));
  // chr2's data starts at 30, where chr1's ends, not at the start of the file.
  EXPECT_EQ(chunks, (std::vector<IndexChunk>{{30, 50}}));
}

TEST(LinearIndexFile, DataFileChangedAfterIndexing) {
  TempDir dir;
  std::string data = dir.file("calls.vcf");
  write_file(data, std::string(50, 'x'));
  buildAndSave(data);
  {
    // Size change: not the file's own index, which the reader says naming
    // the data file.
    write_file(data, std::string(51, 'x'));
    testing::internal::CaptureStderr();
    LinearIndex back{GenomeIndex::Param()};
    EXPECT_FALSE(back.load(data.c_str()));
    // A size mismatch prints nothing: load() only returns false, and the reason is left in
    // notOwn() for the caller to report.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(back.notOwn(), data + ".idx was made for a file of 50 bytes, the file has 51: it is the index of "
                                    "another file or of an older version of this one");
  }
  {
    // Same size, index newer than the data: only a warning.
    write_file(data, std::string(50, 'x'));
    struct timespec old[2] = {{1000, 0}, {1000, 0}};
    // Sets both file times to 1000 seconds after the epoch, which differs from the time recorded
    // at saving while the size matches again.
    ASSERT_EQ(utimensat(AT_FDCWD, data.c_str(), old, 0), 0);
    testing::internal::CaptureStderr();
    LinearIndex back{GenomeIndex::Param()};
    EXPECT_TRUE(back.load(data.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: outdated index file " + data + ".idx\n");
    EXPECT_EQ(back.notOwn(), "");
  }
}

TEST(LinearIndexFile, DamagedFilesFailWithTheirMessage) {
  TempDir dir;
  std::string data = dir.file("calls.vcf");
  write_file(data, std::string(50, 'x'));
  buildAndSave(data);
  std::string good = read_file(data + ".idx");
  std::string idx = data + ".idx";
  // The damage comes in file order: a wrong magic, an unknown type, a cut inside the data file's
  // name, which starts at byte 12, and a cut inside the last contig's final offset. The explicit
  // length of 4 keeps the zero bytes of the type, which a plain C string would lose.
  struct Case {
    std::string bytes;
    std::string message;
  } cases[] = {
      {"XXXX" + good.substr(4), "File " + idx + " is not an index file\n"},
      {good.substr(0, 4) + std::string("\x07\0\0\0", 4) + good.substr(8), "File " + idx + " is not an index file\n"},
      {good.substr(0, 20), "Failed to load header from index file " + idx + ": file truncated\n"},
      {good.substr(0, good.size() - 3), "Failed to load indices from index file " + idx + ": file truncated\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    write_file(idx, c.bytes);
    testing::internal::CaptureStderr();
    LinearIndex back{GenomeIndex::Param()};
    EXPECT_FALSE(back.load(data.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
  // With the file gone, the message must name the failed open and not a truncated file.
  unlink(idx.c_str());
  testing::internal::CaptureStderr();
  LinearIndex missing{GenomeIndex::Param()};
  EXPECT_FALSE(missing.load(data.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed to open index file " + idx + ": No such file or directory\n");
}

// In version 1 the contig names and lengths follow the flags as name and int32 pairs, with no
// property strings. Loading turns them into the DICT: properties of the current form and reports
// version 3 and flags 0.
TEST(LinearIndexFile, OldVersionDictionaryBecomesProperties) {
  TempDir dir;
  std::string data = dir.file("old.vcf");
  IndexEncoder enc;
  enc.raw("TIDX", 4);
  enc.i32(1);
  enc.i32(1);  // version 1
  enc.str(data);
  // Size and time are marked unknown. No data file is written in this test, so the load must
  // succeed without comparing against one.
  enc.i64(LinearIndex::kUnknown);
  enc.i64(LinearIndex::kUnknown);
  enc.str("");
  enc.i32(0x8000);
  enc.i32(2);
  enc.str("chrA");
  enc.i32(123);
  enc.str("chrB");
  enc.i32(456);
  // One contig record follows, for chrB only; chrA is in the dictionary without an index.
  enc.i32(1);
  LinearChrIndex ci("chrB", 8000);
  ci.begin(0);
  ci.add(10, 20, 99);
  ci.finish();
  ci.write(enc);
  write_file(data + ".idx", enc.bytes());
  LinearIndex back{GenomeIndex::Param()};
  ASSERT_TRUE(back.load(data.c_str()));
  EXPECT_EQ(back.header().version, 3);
  EXPECT_EQ(back.header().flags, 0);
  using P = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(back.header().properties, (P{{"DICT:chrA", "123"}, {"DICT:chrB", "456"}}));
  ASSERT_EQ(back.contigs().size(), 2u);
  EXPECT_STREQ(back.contigs()[0].name, "chrA");
  EXPECT_NE(back.getContigIndex("chrB"), nullptr);
}

TEST(LinearIndexFile, PartialIndexIsSavedUnoptimized) {
  TempDir dir;
  std::string data = dir.file("piece.vcf");
  write_file(data, "");
  for (bool partial : {false, true}) {
    GenomeIndex::Param p;
    p.partial = partial;
    LinearIndex index(p);
    GenomeIndex::ContigIndex* ci = index.newContigIndex("c");
    ci->begin(0);
    ci->add(10, 20, 100);
    // 45000 / 8000 puts this record in bin 5, so two records are spread thinly over six bins.
    ci->add(45000, 45010, 200);
    ci->finish();
    index.addContigIndex(ci);
    ASSERT_TRUE(index.save(data.c_str()));
    // Saving widens the bins of the contig index in memory too, here a hundredfold. A partial
    // index keeps 8000, so that its pieces still share one width and can be appended to each
    // other.
    EXPECT_EQ(static_cast<LinearChrIndex*>(ci)->binWidth, partial ? 8000 : 800000) << partial;
  }
}

}  // namespace
