// The tabix contig index (binning, linear windows, queries, pieces, bin
// folding) and the ".tbi" file, judged against htslib's tabix.
#include "index/tabix_index.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "io/bgzf/bgzf_handle.h"
#include "support/process.h"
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

// A .tbi larger than 16384 bytes loads lazily: contig indexes are read when a
// reader first asks and freed when the last one lets go, on several threads.
TEST(TabixFile, LazyLoadOfLargeIndex) {
  if (!have_tool("tabix") || !have_tool("bgzip")) GTEST_SKIP() << "tabix not installed";
  TempDir dir;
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
  ASSERT_EQ(run_shell("bgzip -c " + plain + " > " + gz + " && tabix -p vcf " + gz).status, 0);
  ASSERT_GT(iohandle_file_size((gz + ".tbi").c_str()), Tabix::kLazyThreshold);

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
