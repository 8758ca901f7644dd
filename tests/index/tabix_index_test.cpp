// The tabix contig index (binning, linear windows, queries, pieces, bin
// folding) and the ".tbi" file, judged against htslib's tabix.
#include "index/tabix_index.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <thread>

#include "io/bgzf/bgzf_handle.h"
#include "support/process.h"
#include "support/tbi_file.h"
#include "support/vcf_index_test_util.h"
#include "vcf/vcf_indexer.h"

namespace {
using vidx_test::Region;

TEST(TabixBinning, BinOfRecord) {
  struct Case {
    uint32_t s, e, bin;
  } cases[] = {
      {100, 200, 4681},      {16000, 17000, 585},  {0, 600000000, 0}, {16384, 16385, 4682},
      {0, 16384, 4681},      {0, 16385, 585},      {131071, 131072, 4681 + 7},
      {(1u << 29) - 1, 1u << 29, 4681 + 32767},
  };
  for (const Case& c : cases) EXPECT_EQ(Tabix::binOf(c.s, c.e), c.bin) << c.s << "-" << c.e;
}

TEST(TabixIndex, LinearWindowsAndChunks) {
  Tabix::Index ci("c");
  ci.begin(1000);
  ci.add(50000, 70000, 1100);
  EXPECT_EQ(ci.firstWindow, 3);
  EXPECT_EQ(ci.linear, (std::vector<int64_t>{1000, 1000}));

  Tabix::Index b("c");
  b.begin(0);
  // bins 4681, 4681, 4682, 4681
  b.add(10, 20, 10);
  b.add(30, 40, 20);
  b.add(16400, 16410, 30);
  b.add(16500, 16510, 40);
  EXPECT_EQ(b.bins[4681], (std::vector<IndexChunk>{{0, 20}}));
  EXPECT_EQ(b.bins[4682], (std::vector<IndexChunk>{{20, 40}}));
  Tabix::Index c("c");
  c.begin(0);
  c.add(10, 20, 10);
  c.add(30, 40, 20);
  c.add(16400, 16410, 30);
  c.add(16400, 16401, 40);
  c.add(16400, 40000, 50);  // bin 585, then back to 4682
  c.add(16400, 16401, 60);
  EXPECT_EQ(c.bins[4682], (std::vector<IndexChunk>{{20, 40}, {50, 60}}));
  EXPECT_EQ(c.count, 6);
}

TEST(TabixIndex, QueryUsesLinearLowerBound) {
  Tabix::Index ci("c");
  ci.firstWindow = 0;
  ci.linear = {5000};
  ci.bins[0] = {{1000, 4000}, {1000, 6000}};
  std::vector<IndexChunk> chunks;
  ASSERT_TRUE(ci.query(100, 200, chunks));
  EXPECT_EQ(chunks, (std::vector<IndexChunk>{{1000, 6000}}));
  // A window past every position the scheme can bin stays in the top bins.
  ci.bins[37450] = {{0, 1 << 30}};
  chunks.clear();
  ASSERT_TRUE(ci.query(0, 0xFFFFFFFFu, chunks));
  EXPECT_EQ(chunks, (std::vector<IndexChunk>{{1000, 6000}}));
}

TEST(TabixIndex, TrimFrontClipsChunksAndLinear) {
  Tabix::Index ci("c");
  ci.count = 5;
  ci.linear = {1000, 2500, 4000};
  ci.bins[4681] = {{1000, 2000}, {2500, 4000}};
  ci.bins[4682] = {{500, 900}};
  ci.trimFront(2, 3000);
  EXPECT_EQ(ci.bins[4681], (std::vector<IndexChunk>{{3000, 4000}}));
  EXPECT_TRUE(ci.bins.count(4682) && ci.bins[4682].empty());
  EXPECT_EQ(ci.linear, (std::vector<int64_t>{3000, 3000, 4000}));
  EXPECT_EQ(ci.count, 3);
  EXPECT_EQ(ci.startOffset, 3000);
  // A loaded index counts chunks: trimming more records than that leaves a
  // count of 1 while data remains, and 0 once none does.
  Tabix::Index loaded("c");
  loaded.count = 1;
  loaded.startOffset = 1000;
  loaded.endOffset = 4000;
  loaded.bins[4681] = {{1000, 4000}};
  loaded.trimFront(3, 3000);
  EXPECT_EQ(loaded.count, 1);
  loaded.trimFront(2, 4000);
  EXPECT_EQ(loaded.count, 0);
}

// Cutting a contig's data short of lines that are no record (what another
// program's index takes in after a piece's last record): no chunk, window
// or end reaches past the cut, and the last window's first record is where
// reading for the contig's last record may begin.
TEST(TabixIndex, TrimBackClipsChunksAndLinear) {
  Tabix::Index ci("c");
  ci.startOffset = 1000;
  ci.endOffset = 6000;
  ci.linear = {1000, 2500, 5500};
  ci.bins[4681] = {{1000, 2000}, {2500, 4000}};
  ci.bins[4682] = {{4000, 6000}};
  ci.bins[4683] = {{5800, 6000}};
  EXPECT_EQ(ci.lastWindowOffset(), 5500);
  ci.trimBack(5000);
  EXPECT_EQ(ci.bins[4681], (std::vector<IndexChunk>{{1000, 2000}, {2500, 4000}}));
  EXPECT_EQ(ci.bins[4682], (std::vector<IndexChunk>{{4000, 5000}}));
  EXPECT_TRUE(ci.bins[4683].empty());
  EXPECT_EQ(ci.linear, (std::vector<int64_t>{1000, 2500, 5000}));
  EXPECT_EQ(ci.endOffset, 5000);
  EXPECT_EQ(ci.lastWindowOffset(), 5000);
  std::vector<IndexChunk> chunks;
  ASSERT_TRUE(ci.query(0, 1 << 20, chunks));
  EXPECT_EQ(chunks.back().end, 5000);
}

TEST(TabixIndex, CompressBinsFoldsSmallBins) {
  struct Case {
    int64_t endBlock;
    bool folded;
  } cases[] = {{0x8000, true}, {0x20000, false}};
  for (const Case& c : cases) {
    Tabix::Index ci("c");
    ci.bins[4681] = {{0, c.endBlock << 16}};
    ci.bins[585] = {{int64_t(0x30000) << 16, int64_t(0x50000) << 16}};
    ci.compressBins(65536, true);
    EXPECT_EQ(ci.bins.count(4681) == 0, c.folded);
    if (c.folded) {
      // Folded into its parent and merged there by compressed block.
      EXPECT_EQ(ci.bins[585], (std::vector<IndexChunk>{{0, c.endBlock << 16},
                                                       {int64_t(0x30000) << 16, int64_t(0x50000) << 16}}));
    }
  }
}

TEST(TabixIndex, AppendedPiecesKeepTheirWindows) {
  Tabix::Index piece("c");
  piece.begin(0);
  piece.add(40000, 40010, 100);  // window 2
  piece.add(60000, 60010, 200);  // window 3
  Tabix::Index whole("c");
  whole.begin(1000);
  whole.add(*static_cast<const GenomeIndex::ContigIndex*>(&piece), BlockMap{{0, 1000}});
  EXPECT_EQ(whole.firstWindow, 0);
  // Windows before the piece's first repeat its first offset.
  EXPECT_EQ(whole.linear, (std::vector<int64_t>{1000, 1000, 1000, 1100}));
  EXPECT_EQ(whole.endOffset, 1200);
  EXPECT_EQ(whole.count, 2);
  Tabix::Index empty("c");
  whole.add(empty, BlockMap());
  EXPECT_EQ(whole.count, 2);
}

struct Fixture {
  TempDir dir;
  std::string vcf;   // the text
  std::string ours;  // .vcf.gz indexed by the system
  std::string peer;  // the same data indexed by tabix -p vcf
};

// chr1 with many records over several BGZF blocks and long deletions, chr2
// with a few, a contig listed in the header without records.
void makeFixture(Fixture& f, int n1 = 6000) {
  using namespace vidx_test;
  f.vcf = vcfHeader({{"chr2", 5000000}, {"chr1", 50000000}, {"chrEmpty", 1000}}) +
          vcfBody("chr1", n1, 3000, 1) + vcfBody("chr2", 40, 100000, 2);
  std::string plain = f.dir.file("in.vcf");
  write_file(plain, f.vcf);
  f.ours = f.dir.file("ours.vcf.gz");
  f.peer = f.dir.file("peer.vcf.gz");
  VCFIndexer("test").indexFile(plain.c_str(), f.ours.c_str());
  ProcessResult r = run_shell("bgzip -c " + plain + " > " + f.peer + " && tabix -p vcf " + f.peer);
  ASSERT_EQ(r.status, 0) << r.err;
}

std::vector<Region> regionTable() {
  return {
      {"chr1", 0, 100},          {"chr1", 999, 1000},      {"chr1", 100000, 200000},
      {"chr1", 3000000, 3000001}, {"chr1", 0, 50000000},    {"chr1", 8000000, 9000000},
      {"chr1", 17999999, 50000000}, {"chr2", 0, 5000000},  {"chr2", 1500000, 1600000},
      {"chrEmpty", 0, 1000},     {"chrX", 0, 100},
  };
}

// Windows inside each long deletion of the data, where only the deletion
// (found through its END) overlaps.
std::vector<Region> deletionWindows(const std::string& vcf) {
  std::vector<Region> out;
  for (const std::string& line : vidx_test::splitLines(vcf)) {
    std::string chrom;
    uint32_t s, e;
    if (line[0] != '#' && line.find("END=") != std::string::npos && vidx_test::lineExtent(line, chrom, s, e)) {
      out.push_back({chrom, e - 3, e - 2});
      if (out.size() == 12) break;
    }
  }
  return out;
}

TEST(TabixFile, AcceptedByTabixAndAnswersLikeIt) {
  if (!have_tool("tabix") || !have_tool("bgzip")) GTEST_SKIP() << "tabix not installed";
  Fixture f;
  makeFixture(f);
  ProcessResult list = run_shell("tabix -l " + f.ours);
  ASSERT_EQ(list.status, 0) << list.err;
  // Our index order: the header's contig order, contigs with records only.
  EXPECT_EQ(list.out, "chr2\nchr1\n");
  ProcessResult check = run_shell("bgzip -t " + f.ours);
  EXPECT_EQ(check.status, 0) << check.err;

  Tabix loaded{GenomeIndex::Param()};
  ASSERT_TRUE(loaded.load(f.ours.c_str()));
  Tabix peer{GenomeIndex::Param()};
  ASSERT_TRUE(peer.load(f.peer.c_str()));
  std::vector<Region> regions = regionTable();
  std::vector<Region> dels = deletionWindows(f.vcf);
  ASSERT_GE(dels.size(), 5u);
  regions.insert(regions.end(), dels.begin(), dels.end());
  for (const Region& r : regions) {
    SCOPED_TRACE(r.text());
    std::vector<std::string> want = vidx_test::overlapFilter(f.vcf, r);
    ProcessResult a = run_shell("tabix " + f.ours + " " + r.text());
    ProcessResult b = run_shell("tabix " + f.peer + " " + r.text());
    EXPECT_EQ(vidx_test::splitLines(a.out), want);
    EXPECT_EQ(vidx_test::splitLines(b.out), want);
    // Our loader on both indexes.
    EXPECT_EQ(vidx_test::indexQuery(f.ours, loaded, r), want);
    EXPECT_EQ(vidx_test::indexQuery(f.peer, peer, r), want);
  }
  EXPECT_EQ(peer.noCoor(), 0u);
}

TEST(TabixFile, SaveChoosesPresetFromName) {
  struct Case {
    std::string name;
    std::string preset;
    int32_t format, col_end;
  } cases[] = {
      {"sample.bed.gz", "", 0x10000, 3}, {"calls", "", 2, 2}, {"x.vcf.gz", "VCF", 2, 2},
      {"r.sam.gz", "", 1, 4},            {"a.gff", "", 0, 5}, {"odd.txt.gz", "", 0, 0},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GenomeIndex::Param p;
    p.preset = c.preset;
    Tabix t(p);
    GenomeIndex::ContigIndex* ci = t.newContigIndex("c");
    ci->add(1, 2, 10);
    t.addContigIndex(ci);
    std::string path = dir.file(c.name);
    ASSERT_TRUE(t.save(path.c_str()));
    Tabix back{GenomeIndex::Param()};
    ASSERT_TRUE(back.load(path.c_str()));
    EXPECT_EQ(back.header().format, c.format);
    EXPECT_EQ(back.header().col_end, c.col_end);
    EXPECT_EQ(back.header().n_ref, 1);
  }
}

TEST(TabixFile, DamagedFilesFailWithTheirMessage) {
  TempDir dir;
  std::string data = dir.file("d.vcf.gz");
  std::string tbi = data + ".tbi";
  auto bgzf = [&](const std::string& bytes) {
    write_file(dir.file("raw"), bytes);
    ASSERT_EQ(run_shell("bgzip -c " + dir.file("raw") + " > " + tbi).status, 0);
  };
  IndexEncoder head;
  for (int32_t v : {static_cast<int32_t>(Tabix::kMagic), 2, 2, 1, 2, 2, int32_t('#'), 0, 10}) head.i32(v);
  struct Case {
    std::string bytes;
    std::string message;
    bool ok;
  } cases[] = {
      {"NOTATABIXFILE", "File " + tbi + " is not a tabix file\n", false},
      {head.bytes().substr(0, 20), "Failed to load header from tabix file " + tbi + ": file truncated\n", false},
      {head.bytes() + std::string("chr1\0chr2", 9), "Failed to load indices from tabix file " + tbi + ": file truncated\n", false},
      {head.bytes() + std::string("chr1\0chr2\0", 10) + std::string(8, '\0'),
       "Failed to load indices from tabix file " + tbi + ": file truncated\n", false},
      // No trailer: accepted.
      {head.bytes() + std::string("chr1\0chr2\0", 10) + std::string(16, '\0'), "", true},
  };
  if (!have_tool("bgzip")) GTEST_SKIP();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    bgzf(c.bytes);
    testing::internal::CaptureStderr();
    Tabix t{GenomeIndex::Param()};
    EXPECT_EQ(t.load(data.c_str()), c.ok);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
}

// 3000 contigs of 3 records each, bgzipped and indexed by tabix into
// dir/many.vcf.gz, whose .tbi is large enough to load lazily; the text.
std::string makeManyContigs(const TempDir& dir) {
  std::vector<std::pair<std::string, uint32_t>> contigs;
  std::string body;
  for (int i = 0; i < 3000; ++i) {
    std::string name = "ctg" + std::to_string(i);
    contigs.push_back({name, 10000000});
    body += vidx_test::vcfBody(name, 3, 2000000, i);
  }
  std::string vcf = vidx_test::vcfHeader(contigs) + body;
  std::string plain = dir.file("many.vcf");
  std::string gz = dir.file("many.vcf.gz");
  write_file(plain, vcf);
  EXPECT_EQ(run_shell("bgzip -c " + plain + " > " + gz + " && tabix -p vcf " + gz).status, 0);
  EXPECT_GT(iohandle_file_size((gz + ".tbi").c_str()), Tabix::kLazyThreshold);
  return vcf;
}

// A .tbi larger than 16384 bytes loads lazily: contig indexes are read when a
// reader first asks and freed when the last one lets go, on several threads.
TEST(TabixFile, LazyLoadOfLargeIndex) {
  if (!have_tool("tabix") || !have_tool("bgzip")) GTEST_SKIP() << "tabix not installed";
  TempDir dir;
  const std::string vcf = makeManyContigs(dir), gz = dir.file("many.vcf.gz");
  ASSERT_FALSE(testing::Test::HasFailure());

  GenomeIndex::Param lazyParam;
  lazyParam.lazyLoad = true;
  Tabix lazy(lazyParam);
  ASSERT_TRUE(lazy.load(gz.c_str()));
  ASSERT_TRUE(lazy.param().lazyLoad);
  auto* ci = static_cast<Tabix::Index*>(lazy.indexes().at("ctg7"));
  EXPECT_EQ(ci->firstWindow, -1);
  EXPECT_TRUE(ci->bins.empty());
  EXPECT_GT(lazy.count(), 0);

  GenomeIndex::ContigIndex* first = lazy.getContigIndex("ctg7");
  ASSERT_EQ(first, ci);
  EXPECT_GE(ci->firstWindow, 0);
  GenomeIndex::ContigIndex* second = lazy.getContigIndex("ctg7");
  EXPECT_EQ(ci->refcnt, 2);
  lazy.releaseContigIndex(first);
  EXPECT_FALSE(ci->bins.empty());
  lazy.releaseContigIndex(second);
  EXPECT_TRUE(ci->bins.empty());
  EXPECT_EQ(ci->firstWindow, -1);

  // Readers on several threads answer like the brute-force filter.
  std::vector<std::thread> threads;
  std::vector<int> bad(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = t; i < 3000; i += 97) {
        Region r{"ctg" + std::to_string(i), 0, 10000000};
        if (vidx_test::indexQuery(gz, lazy, r) != vidx_test::overlapFilter(vcf, r)) ++bad[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad, std::vector<int>(4, 0));

  // Coarse: bins folded on load, answers unchanged.
  GenomeIndex::Param coarse = lazyParam;
  coarse.coarse = true;
  Tabix folded(coarse);
  ASSERT_TRUE(folded.load(gz.c_str()));
  for (int i = 0; i < 3000; i += 301) {
    Region r{"ctg" + std::to_string(i), 1000000, 9000000};
    EXPECT_EQ(vidx_test::indexQuery(gz, folded, r), vidx_test::overlapFilter(vcf, r)) << r.text();
  }

  // A small index loads whole even when asked to load lazily.
  Fixture f;
  makeFixture(f, 50);
  Tabix small(lazyParam);
  ASSERT_TRUE(small.load(f.peer.c_str()));
  EXPECT_FALSE(small.param().lazyLoad);
}

}  // namespace

namespace {

// The shard merge as the writers run it: each piece is written and indexed on
// its own, then copied block-wise into the final file, its contig index
// appended with the copy's BlockMap (a record straddling a seam is consumed
// from the second piece with trimFront). tabix must answer like the filter.
TEST(TabixFile, PiecesAppendedThroughBlockCopies) {
  if (!have_tool("tabix")) GTEST_SKIP() << "tabix not installed";
  TempDir dir;
  std::string header = vidx_test::vcfHeader({{"chr1", 50000000}, {"chr2", 5000000}});
  std::vector<std::string> lines = vidx_test::splitLines(vidx_test::vcfBody("chr1", 5000, 3000, 9));
  // Three pieces; the first record of the second one straddles the seam.
  std::vector<std::pair<size_t, size_t>> cuts = {{0, 1700}, {1700, 3100}, {3100, 5000}};
  struct Piece {
    std::string path;
    std::unique_ptr<GenomeIndex::ContigIndex> ci;
  };
  Tabix proto{GenomeIndex::Param()};
  std::vector<Piece> pieces;
  for (size_t k = 0; k < cuts.size(); ++k) {
    Piece p{dir.file("piece" + std::to_string(k) + ".gz"), nullptr};
    std::unique_ptr<IOHandle> w(open_iohandle_gz(p.path.c_str(), "w"));
    p.ci.reset(proto.newContigIndex("chr1"));
    p.ci->begin(w->seek(0, SEEK_CUR));
    for (size_t i = cuts[k].first; i < cuts[k].second; ++i) {
      std::string line = lines[i] + "\n";
      ASSERT_EQ(w->write(line.data(), line.size()), static_cast<ssize_t>(line.size()));
      std::string chrom;
      uint32_t s, e;
      ASSERT_TRUE(vidx_test::lineExtent(lines[i], chrom, s, e));
      p.ci->add(s, e, w->seek(0, SEEK_CUR));
    }
    p.ci->finish();
    ASSERT_EQ(w->close(), 0);
    pieces.push_back(std::move(p));
  }
  // The writer already emitted the second piece's first record at the seam.
  std::string final = dir.file("final.vcf.gz");
  std::unique_ptr<IOHandle> out(open_iohandle_gz(final.c_str(), "w"));
  ASSERT_EQ(out->write(header.data(), header.size()), static_cast<ssize_t>(header.size()));
  Tabix index{GenomeIndex::Param()};
  std::unique_ptr<GenomeIndex::ContigIndex> ci(index.newContigIndex("chr1"));
  ci->begin(out->seek(0, SEEK_CUR));
  for (size_t k = 0; k < pieces.size(); ++k) {
    std::unique_ptr<IOHandle> src(open_iohandle_gz(pieces[k].path.c_str(), "r"));
    GenomeIndex::ContigIndex& pci = *pieces[k].ci;
    if (k == 1) {
      // Skip the first record: read it and trim the piece's index there.
      ASSERT_GE(src->seek(pci.startOffset, SEEK_SET), 0);
      char buf[4096];
      ASSERT_GT(src->read_until(buf, sizeof buf, '\n'), 0);
      std::string seamLine = lines[cuts[1].first] + "\n";
      ASSERT_EQ(out->write(seamLine.data(), seamLine.size()), static_cast<ssize_t>(seamLine.size()));
      std::string chrom;
      uint32_t s, e;
      vidx_test::lineExtent(lines[cuts[1].first], chrom, s, e);
      ci->add(s, e, out->seek(0, SEEK_CUR));
      pci.trimFront(1, src->seek(0, SEEK_CUR));
    }
    BlockMap map;
    ASSERT_EQ(out->copy(src.get(), pci.startOffset, pci.endOffset, &map), 0);
    ci->add(pci, map);
  }
  ci->finish();
  EXPECT_EQ(ci->count, 5000);
  index.addContigIndex(ci.release());
  ASSERT_EQ(out->close(), 0);
  ASSERT_TRUE(index.save(final.c_str()));

  std::string vcf = header;
  for (const std::string& l : lines) vcf += l + "\n";
  EXPECT_EQ(run_shell("bgzip -dc " + final).out, vcf);
  EXPECT_EQ(run_shell("bgzip -t " + final).status, 0);
  for (Region r : {Region{"chr1", 0, 50000000}, Region{"chr1", 2000000, 3000000}, Region{"chr1", 5000000, 5100000}, Region{"chr1", 4400000, 4900000},
                   Region{"chr1", 7400000, 7600000}, Region{"chr2", 0, 100}}) {
    SCOPED_TRACE(r.text());
    std::vector<std::string> want = vidx_test::overlapFilter(vcf, r);
    EXPECT_EQ(vidx_test::splitLines(run_shell("tabix " + final + " " + r.text()).out), want);
  }
}

}  // namespace

// The counts pseudo-bin, decoded here without the system's index code and
// held beside what tabix writes for the same data file.
namespace {

using tbi_test::Counts;

// Every contig's counts in the index of `data`, by name: the index lists
// its contigs in the header's order, tabix in the file's.
std::map<std::string, Counts> countsOf(const std::string& data) {
  tbi_test::File f = tbi_test::read(data + ".tbi");
  EXPECT_TRUE(f.ok) << data;
  std::map<std::string, Counts> out;
  for (const tbi_test::Contig& c : f.contigs) out[c.name] = tbi_test::counts(c);
  return out;
}

// A copy of `data` indexed by tabix -p vcf: its counts.
std::map<std::string, Counts> peerCountsOf(const std::string& data) {
  const std::string copy = data + ".peer.vcf.gz";
  ProcessResult r = run_process({"cp", data, copy});
  EXPECT_EQ(r.status, 0) << r.err;
  r = run_process({"tabix", "-f", "-p", "vcf", copy});
  EXPECT_EQ(r.status, 0) << r.err;
  return countsOf(copy);
}

// The records per contig of a bgzipped file's text.
std::vector<std::pair<std::string, uint64_t>> recordsOf(const std::string& data) {
  return tbi_test::records_per_contig(run_process({"bgzip", "-dc", data}).out);
}

void expectCountsLikeTabix(const std::string& data) {
  auto ours = countsOf(data);
  const auto peer = peerCountsOf(data);
  EXPECT_EQ(ours, peer);
  const auto records = recordsOf(data);
  ASSERT_EQ(ours.size(), records.size());
  for (const auto& [contig, n] : records) {
    EXPECT_TRUE(ours[contig].present) << contig;
    EXPECT_EQ(ours[contig].records, n) << contig;
  }
}

TEST(TabixCounts, WrittenIndexCountsLikeTabix) {
  if (!have_tool("tabix") || !have_tool("bgzip")) GTEST_SKIP() << "tabix not installed";
  Fixture f;
  makeFixture(f);
  expectCountsLikeTabix(f.ours);
  // Loaded, the counts are no bin of the contig.
  Tabix loaded{GenomeIndex::Param()};
  ASSERT_TRUE(loaded.load(f.ours.c_str()));
  for (const auto& kv : loaded.indexes()) {
    if (!kv.second) continue;
    EXPECT_EQ(static_cast<Tabix::Index*>(kv.second)->bins.count(tbi_test::kCountsBin), 0u) << kv.first;
  }
}

// A loaded index saved again for its own file, with and without counts in
// it, trimmed as a merge settles an input's index on its records: the
// counts are tabix's, counted in the file where the index had none.
TEST(TabixCounts, LoadedIndexSavedAgainCounts) {
  if (!have_tool("tabix") || !have_tool("bgzip")) GTEST_SKIP() << "tabix not installed";
  Fixture f;
  makeFixture(f, 3000);
  for (bool counted : {true, false}) {
    for (bool trimmed : {false, true}) {
      SCOPED_TRACE(std::string(counted ? "with counts" : "without counts") + (trimmed ? ", trimmed" : ""));
      const std::string data = f.dir.file(std::string("again") + (counted ? "c" : "n") + (trimmed ? "t" : "") + ".vcf.gz");
      ASSERT_EQ(run_process({"cp", f.peer, data}).status, 0);
      ASSERT_EQ(run_process({"cp", f.peer + ".tbi", data + ".tbi"}).status, 0);
      if (!counted) tbi_test::drop_counts(data + ".tbi");
      GenomeIndex::Param partial;
      partial.partial = true;
      Tabix index(partial);
      ASSERT_TRUE(index.load(data.c_str()));
      if (trimmed) {
        // Cut at where each contig's data already starts and ends: no record goes.
        for (const auto& kv : index.indexes()) {
          if (!kv.second) continue;
          kv.second->trimFront(0, kv.second->startOffset);
          kv.second->trimBack(kv.second->endOffset);
        }
      }
      ASSERT_TRUE(index.save(data.c_str()));
      expectCountsLikeTabix(data);
    }
  }
}

// A lazily loaded contig index read again from the file counts as it did.
TEST(TabixCounts, LazyReloadKeepsCounts) {
  if (!have_tool("tabix") || !have_tool("bgzip")) GTEST_SKIP() << "tabix not installed";
  TempDir dir;
  makeManyContigs(dir);
  ASSERT_FALSE(testing::Test::HasFailure());
  const std::string gz = dir.file("many.vcf.gz");
  GenomeIndex::Param lazyParam;
  lazyParam.lazyLoad = true;
  Tabix lazy(lazyParam);
  ASSERT_TRUE(lazy.load(gz.c_str()));
  ASSERT_TRUE(lazy.param().lazyLoad);
  Tabix out{GenomeIndex::Param()};
  for (const char* name : {"ctg7", "ctg8"}) {
    for (int round = 0; round < 2; ++round) lazy.releaseContigIndex(lazy.getContigIndex(name));
    GenomeIndex::ContigIndex* ci = lazy.getContigIndex(name);
    std::unique_ptr<GenomeIndex::ContigIndex> copy(out.newContigIndex(name));
    copy->begin(ci->startOffset);
    copy->add(*ci, BlockMap());
    lazy.releaseContigIndex(ci);
    out.addContigIndex(copy.release());
  }
  const std::string saved = dir.file("out.vcf.gz");
  ASSERT_TRUE(out.save(saved.c_str()));
  auto counts = countsOf(saved);
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts["ctg7"].records, 3u);
  EXPECT_EQ(counts["ctg8"].records, 3u);
}

// The merge as the writers run it, on two input files indexed by tabix,
// with or without counts: file A holds the first records of chr1, file B the
// rest of chr1 and chr2, then maybe a comment line that tabix's index takes
// in with chr2's records and the merge cuts off (trimBack). Each contig's
// pieces are copied by their blocks and their indexes appended; the first
// records of B's chr1 may be written line by line first and B's index
// trimmed past them (trimFront), as the gVCF merge joins blocks at a seam.
TEST(TabixCounts, AppendedPiecesCountLikeTabix) {
  if (!have_tool("tabix") || !have_tool("bgzip")) GTEST_SKIP() << "tabix not installed";
  struct Case {
    std::string name;
    bool countedA, countedB;
    int rewritten;  // B's first chr1 records written line by line
    bool comment;   // a comment line after B's last record
  } cases[] = {
      {"both with counts", true, true, 0, false},
      {"neither with counts", false, false, 0, false},
      {"the first with counts", true, false, 0, false},
      {"the second with counts", false, true, 0, false},
      {"records rewritten before a piece with counts", true, true, 3, false},
      {"records rewritten before a piece without counts", true, false, 3, false},
      {"a comment cut off a piece with counts", true, true, 0, true},
      {"a comment cut off a piece without counts", false, false, 2, true},
  };
  TempDir dir;
  const std::string header = vidx_test::vcfHeader({{"chr1", 50000000}, {"chr2", 5000000}});
  const std::vector<std::string> chr1 = vidx_test::splitLines(vidx_test::vcfBody("chr1", 3000, 3000, 4));
  const std::vector<std::string> chr2 = vidx_test::splitLines(vidx_test::vcfBody("chr2", 40, 100000, 5));
  const size_t cut = 1700;
  auto join = [](std::vector<std::string>::const_iterator a, std::vector<std::string>::const_iterator b) {
    std::string s;
    for (; a != b; ++a) s += *a + "\n";
    return s;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string a = dir.file("a.vcf.gz"), b = dir.file("b.vcf.gz"), final = dir.file("final.vcf.gz");
    write_file(dir.file("a.vcf"), header + join(chr1.begin(), chr1.begin() + cut));
    write_file(dir.file("b.vcf"), header + join(chr1.begin() + cut, chr1.end()) + join(chr2.begin(), chr2.end()) +
                                      (c.comment ? "#a comment\n" : ""));
    for (const std::string& in : {a, b}) {
      const std::string plain = in.substr(0, in.size() - 3);
      ASSERT_EQ(run_shell("bgzip -c " + plain + " > " + in + " && tabix -f -p vcf " + in).status, 0);
    }
    if (!c.countedA) tbi_test::drop_counts(a + ".tbi");
    if (!c.countedB) tbi_test::drop_counts(b + ".tbi");
    Tabix inA{GenomeIndex::Param()}, inB{GenomeIndex::Param()};
    ASSERT_TRUE(inA.load(a.c_str()));
    ASSERT_TRUE(inB.load(b.c_str()));
    std::unique_ptr<IOHandle> srcA(open_iohandle_gz(a.c_str(), "r")), srcB(open_iohandle_gz(b.c_str(), "r"));
    std::unique_ptr<IOHandle> out(open_iohandle_gz(final.c_str(), "w"));
    ASSERT_EQ(out->write(header.data(), header.size()), static_cast<ssize_t>(header.size()));
    Tabix index{GenomeIndex::Param()};
    auto copyPiece = [&](GenomeIndex::ContigIndex& ci, IOHandle* src, GenomeIndex::ContigIndex& piece) {
      BlockMap map;
      ASSERT_EQ(out->copy(src, piece.startOffset, piece.endOffset, &map), 0);
      ci.add(piece, map);
    };
    std::unique_ptr<GenomeIndex::ContigIndex> ci(index.newContigIndex("chr1"));
    ci->begin(out->seek(0, SEEK_CUR));
    copyPiece(*ci, srcA.get(), *inA.getContigIndex("chr1"));
    GenomeIndex::ContigIndex& b1 = *inB.getContigIndex("chr1");
    if (c.rewritten > 0) {
      ASSERT_GE(srcB->seek(b1.startOffset, SEEK_SET), 0);
      char buf[4096];
      for (int i = 0; i < c.rewritten; ++i) {
        const ssize_t n = srcB->read_until(buf, sizeof buf, '\n');
        ASSERT_GT(n, 0);
        ASSERT_EQ(out->write(buf, static_cast<size_t>(n)), n);
        std::string chrom;
        uint32_t s, e;
        ASSERT_TRUE(vidx_test::lineExtent(std::string(buf, static_cast<size_t>(n) - 1), chrom, s, e));
        ci->add(s, e, out->seek(0, SEEK_CUR));
      }
      b1.trimFront(c.rewritten, srcB->seek(0, SEEK_CUR));
    }
    copyPiece(*ci, srcB.get(), b1);
    ci->finish();
    index.addContigIndex(ci.release());
    GenomeIndex::ContigIndex& b2 = *inB.getContigIndex("chr2");
    if (c.comment) {
      // The end of chr2's last record, read here: the comment follows it.
      ASSERT_GE(srcB->seek(b2.startOffset, SEEK_SET), 0);
      char buf[4096];
      int64_t recordsEnd = -1;
      for (ssize_t n; (n = srcB->read_until(buf, sizeof buf, '\n')) > 0 && buf[0] != '#';)
        recordsEnd = srcB->seek(0, SEEK_CUR);
      ASSERT_LT(recordsEnd, b2.endOffset);
      b2.trimBack(recordsEnd);
    }
    ci.reset(index.newContigIndex("chr2"));
    ci->begin(out->seek(0, SEEK_CUR));
    copyPiece(*ci, srcB.get(), b2);
    ci->finish();
    index.addContigIndex(ci.release());
    ASSERT_EQ(out->close(), 0);
    ASSERT_TRUE(index.save(final.c_str()));

    const std::string text = header + join(chr1.begin(), chr1.end()) + join(chr2.begin(), chr2.end());
    ASSERT_EQ(run_process({"bgzip", "-dc", final}).out, text);
    expectCountsLikeTabix(final);
    for (const char* contig : {"chr1", "chr2"}) {
      const vidx_test::Region all{contig, 0, 50000000};
      EXPECT_EQ(vidx_test::splitLines(run_process({"tabix", final, contig}).out), vidx_test::overlapFilter(text, all));
    }
  }
}

// The records of a merged contig index trimmed from its front: those left,
// whether the trimmed records lay in a piece without counts or reached past
// it into one with counts.
TEST(TabixCounts, TrimmedMergedIndexCountsWhatIsLeft) {
  if (!have_tool("tabix") || !have_tool("bgzip")) GTEST_SKIP() << "tabix not installed";
  TempDir dir;
  const std::string header = vidx_test::vcfHeader({{"chr1", 50000000}});
  const std::vector<std::string> lines = vidx_test::splitLines(vidx_test::vcfBody("chr1", 400, 3000, 6));
  std::string first, second;
  for (size_t i = 0; i < lines.size(); ++i) (i < 100 ? first : second) += lines[i] + "\n";
  const std::string a = dir.file("a.vcf.gz"), b = dir.file("b.vcf.gz");
  write_file(dir.file("a.vcf"), header + first);
  write_file(dir.file("b.vcf"), header + second);
  ASSERT_EQ(run_shell("cd " + dir.path() + " && bgzip a.vcf && bgzip b.vcf && tabix -p vcf a.vcf.gz && tabix -p vcf b.vcf.gz").status, 0);
  tbi_test::drop_counts(a + ".tbi");
  for (int trimmed : {30, 150}) {
    SCOPED_TRACE(trimmed);
    const std::string merged = dir.file("m" + std::to_string(trimmed) + ".vcf.gz");
    std::unique_ptr<IOHandle> out(open_iohandle_gz(merged.c_str(), "w"));
    ASSERT_EQ(out->write(header.data(), header.size()), static_cast<ssize_t>(header.size()));
    Tabix index{GenomeIndex::Param()};
    std::unique_ptr<GenomeIndex::ContigIndex> ci(index.newContigIndex("chr1"));
    ci->begin(out->seek(0, SEEK_CUR));
    for (const std::string& in : {a, b}) {
      Tabix loaded{GenomeIndex::Param()};
      ASSERT_TRUE(loaded.load(in.c_str()));
      std::unique_ptr<IOHandle> src(open_iohandle_gz(in.c_str(), "r"));
      GenomeIndex::ContigIndex* piece = loaded.getContigIndex("chr1");
      BlockMap map;
      ASSERT_EQ(out->copy(src.get(), piece->startOffset, piece->endOffset, &map), 0);
      ci->add(*piece, map);
    }
    ASSERT_EQ(out->close(), 0);
    // Where the first `trimmed` records end in the merged file.
    std::unique_ptr<IOHandle> back(open_iohandle_gz(merged.c_str(), "r"));
    ASSERT_GE(back->seek(ci->startOffset, SEEK_SET), 0);
    char buf[4096];
    for (int i = 0; i < trimmed; ++i) ASSERT_GT(back->read_until(buf, sizeof buf, '\n'), 0);
    ci->trimFront(trimmed, back->seek(0, SEEK_CUR));
    index.addContigIndex(ci.release());
    ASSERT_TRUE(index.save(merged.c_str()));
    auto counts = countsOf(merged);
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts["chr1"].records, lines.size() - static_cast<size_t>(trimmed));
  }
}

// Records an index cannot count without the data file, and a data file
// that cannot be read: save fails naming both and leaves no index.
TEST(TabixCounts, UnreadableDataFailsTheSave) {
  if (!have_tool("tabix") || !have_tool("bgzip")) GTEST_SKIP() << "tabix not installed";
  Fixture f;
  makeFixture(f, 50);
  tbi_test::drop_counts(f.peer + ".tbi");
  Tabix loaded{GenomeIndex::Param()};
  ASSERT_TRUE(loaded.load(f.peer.c_str()));
  Tabix out{GenomeIndex::Param()};
  std::unique_ptr<GenomeIndex::ContigIndex> ci(out.newContigIndex("chr1"));
  GenomeIndex::ContigIndex* piece = loaded.getContigIndex("chr1");
  ci->begin(piece->startOffset);
  ci->add(*piece, BlockMap());
  out.addContigIndex(ci.release());
  const std::string missing = f.dir.file("missing.vcf.gz");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(out.save(missing.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed to count the records of " + missing + " for tabix file " + missing + ".tbi: No such file or directory\n");
  EXPECT_FALSE(std::ifstream(missing + ".tbi").good());
}

}  // namespace
