// The shared part of both index kinds: choice by file name, contig registry,
// chunk merging and the translation of a copied piece's offsets.
#include "index/genome_index.h"

#include <gtest/gtest.h>

#include <memory>

#include "index/linear_index.h"
#include "index/tabix_index.h"
#include "support/process.h"

namespace {

// Index files beside the data decide first, and ".idx" wins over ".tbi". Without either, only a
// path ending in exactly ".gz" gives a Tabix: "calls.GZ", "calls.vcf.gzip" and a directory called
// "run.gz" do not.
TEST(GenomeIndexCreate, KindFollowsIndexFilesThenName) {
  TempDir dir;
  std::string both = dir.file("both.vcf.gz");
  write_file(both + ".idx", "x");
  write_file(both + ".tbi", "x");
  // The plain name alone would choose the linear index; the ".tbi" beside it overrides that.
  std::string tbiOnly = dir.file("tbi.vcf");
  write_file(tbiOnly + ".tbi", "x");
  struct Case {
    std::string path;
    bool tabix;
  } cases[] = {
      {dir.file("calls.vcf.gz"), true},   {dir.file("calls.vcf"), false},
      {dir.file("calls.GZ"), false},      {dir.file("run.gz/calls.vcf"), false},
      {dir.file("calls.vcf.gzip"), false}, {both, false},
      {tbiOnly, true},                    {"s3://bucket/calls.vcf.gz", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::unique_ptr<GenomeIndex> idx(GenomeIndex::create(c.path.c_str(), GenomeIndex::Param()));
    EXPECT_EQ(dynamic_cast<Tabix*>(idx.get()) != nullptr, c.tabix);
    EXPECT_EQ(dynamic_cast<LinearIndex*>(idx.get()) != nullptr, !c.tabix);
  }
}

// Chunks are sorted by begin and joined when the next begin, shifted right, is no greater than the
// current end shifted the same way. With shift 16, 0x20005 and 0x20010 both become 2 and join,
// while 0x30000 becomes 3 and stays apart. With shift 0, 20 joins 20 but 21 does not, and a chunk
// inside another leaves the larger end in place.
TEST(GenomeIndexMergeChunks, Table) {
  using V = std::vector<IndexChunk>;
  struct Case {
    V in;
    int shift;
    V want;
  } cases[] = {
      {{{10, 20}, {20, 30}, {5, 8}}, 0, {{5, 8}, {10, 30}}},
      {{{10, 20}, {12, 15}}, 0, {{10, 20}}},
      {{}, 0, {}},
      {{{7, 9}}, 0, {{7, 9}}},
      {{{0x10000, 0x20005}, {0x20010, 0x30000}}, 16, {{0x10000, 0x30000}}},
      {{{0x10000, 0x20005}, {0x30000, 0x40000}}, 16, {{0x10000, 0x20005}, {0x30000, 0x40000}}},
      {{{10, 20}, {21, 30}}, 0, {{10, 20}, {21, 30}}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.in.size());
    GenomeIndex::mergeChunks(c.in, c.shift);
    EXPECT_EQ(c.in, c.want);
  }
}

TEST(GenomeIndexRegistry, ContigsKeepOrderAndIndexes) {
  Tabix index{GenomeIndex::Param()};
  std::vector<Contig> list = {{"chr2", 0, 200}, {"chr1", 0, 100}};
  // chr2 comes before chr1 here; the later list starts with chr1, so the order checked below must
  // come from the new list.
  index.setContigs(list);
  GenomeIndex::ContigIndex* ci = index.newContigIndex("chr1");
  ci->add(10, 20, 100);
  ci->add(30, 40, 200);
  index.addContigIndex(ci);
  GenomeIndex::ContigIndex* extra = index.newContigIndex("chrX");
  extra->add(1, 2, 300);
  index.addContigIndex(extra);
  // A new list keeps the contig indexes of names it repeats.
  std::string name = "chr1";
  // Contig holds a bare character pointer. Changing name after the call shows that the registry
  // keeps its own copy of the text.
  index.setContigs({{name.c_str(), 0, 100}, {"chr3", 0, 5}});
  name = "changed";
  ASSERT_EQ(index.contigs().size(), 2u);
  EXPECT_STREQ(index.contigs()[0].name, "chr1");
  EXPECT_EQ(index.getContigIndex("chr1"), ci);
  // chrX is in neither list, yet its index stays reachable and its record is counted.
  EXPECT_EQ(index.getContigIndex("chrX"), extra);
  EXPECT_EQ(index.getContigIndex("chr3"), nullptr);
  EXPECT_EQ(index.getContigIndex("nope"), nullptr);
  EXPECT_EQ(index.count(), 3);
}

// The first entry wins: chr1 keeps the end 100, and the later 999 is ignored.
TEST(GenomeIndexRegistry, RepeatedNameIsListedOnce) {
  Tabix index{GenomeIndex::Param()};
  index.setContigs({{"chr1", 0, 100}, {"chr2", 0, 5}, {"chr1", 0, 999}});
  ASSERT_EQ(index.contigs().size(), 2u);
  EXPECT_EQ(index.contigs()[0].end, 100u);
}

// Adding an index for a name not in the list extends the list; the end is 0 because no length was
// given for it.
TEST(GenomeIndexRegistry, UnknownContigIsAppended) {
  LinearIndex index{GenomeIndex::Param()};
  index.setContigs({{"chr1", 0, 100}});
  GenomeIndex::ContigIndex* ci = index.newContigIndex("chr9");
  ci->add(0, 5, 10);
  index.addContigIndex(ci);
  ASSERT_EQ(index.contigs().size(), 2u);
  EXPECT_STREQ(index.contigs()[1].name, "chr9");
  EXPECT_EQ(index.contigs()[1].end, 0u);
}

// The expected text is the condition of the failed check, which finds the contig's slot already
// filled.
TEST(GenomeIndexRegistryDeathTest, SecondIndexForAContigIsFatal) {
  EXPECT_DEATH(
      {
        Tabix index{GenomeIndex::Param()};
        index.addContigIndex(index.newContigIndex("chr1"));
        index.addContigIndex(index.newContigIndex("chr1"));
      },
      "!pib.first->second");
}

TEST(OffsetTranslation, MapEntriesAndEmptyMap) {
  // Each entry pairs an offset in the piece with its place in the target. The last entry at or
  // below x applies: 4999 gives 1000 + (4999 - 100) = 5899, and 5000 moves on to the next entry
  // and gives 9000.
  BlockMap map = {{100, 1000}, {5000, 9000}};
  OffsetTranslator tr(map, 0);
  std::pair<int64_t, int64_t> cases[] = {{100, 1000}, {4999, 5899}, {5000, 9000}, {6000, 10000}, {150, 1050}};
  for (auto [x, want] : cases) EXPECT_EQ(tr(x), want) << x;
  BlockMap empty;
  // Without entries the second argument is a plain shift: 500 + 700 = 1200.
  OffsetTranslator shift(empty, 700);
  EXPECT_EQ(shift(500), 1200);
}

// A piece appended without a map lands right after the data indexed so far,
// for every contig index kind.
TEST(OffsetTranslation, EmptyMapPlacesPieceAfterData) {
  std::unique_ptr<GenomeIndex> kinds[] = {std::make_unique<Tabix>(GenomeIndex::Param()),
                                          std::make_unique<LinearIndex>(GenomeIndex::Param())};
  for (auto& index : kinds) {
    std::unique_ptr<GenomeIndex::ContigIndex> piece(index->newContigIndex("c"));
    piece->begin(0);
    piece->add(10, 20, 200);
    piece->add(30, 40, 500);
    piece->finish();
    std::unique_ptr<GenomeIndex::ContigIndex> whole(index->newContigIndex("c"));
    whole->begin(0);
    whole->add(1, 2, 1200);
    // The whole ends at 1200, so the piece's end of 500 becomes 1700 and its last record, at 200
    // to 500, moves to 1400 to 1700.
    whole->add(*piece, BlockMap());
    EXPECT_EQ(whole->endOffset, 1700);
    EXPECT_EQ(whole->count, 3);
    whole->finish();
    std::vector<IndexChunk> chunks;
    ASSERT_TRUE(whole->query(30, 31, chunks));
    // A query may start before the record, as bins or intervals can hold earlier ones, but must
    // not start after it.
    EXPECT_LE(chunks.front().begin, 1400);
    EXPECT_EQ(chunks.back().end, 1700);
  }
}

}  // namespace
