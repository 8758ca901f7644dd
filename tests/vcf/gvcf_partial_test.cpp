// Partial gVCF outputs ("#FGQB" edge blocks) merged whole equal the output
// written in one go; inputs out of order and malformed blocks are refused.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "io/iohandle.h"
#include "support/gq_block_test_util.h"
#include "support/process.h"
#include "support/vcf_index_test_util.h"
#include "vcf/gvcf_writer.h"
#include "vcf/vcf_header.h"

namespace {

const std::string kHeader = test_gvcf_header({{"chr1", 1000}, {"chr2", 1000}});

GQBlock block(int32_t s, int32_t e, int band, std::vector<int32_t> pl = {0, 21, 300}) {
  return test_gq_block(s, e, band, pl);
}

struct Piece {
  std::string contig;
  GQBlock head, tail;
  std::string lines;  // records between the two blocks
};

std::vector<Piece> shards() {
  return {
      {"chr1", block(100, 150, 20), block(200, 250, 20),
       "chr1\t151\t.\tA\tC\t50\tPASS\t.\tGT:DP:GQ:PL\t0/1:9:50:50,0,80\n"
       "chr1\t152\t.\tA\t<NON_REF>\t.\t.\tEND=200\tGT:DP:GQ:MIN_DP:PL\t0/0:12:41:12:0,41,300\n"},
      {"chr1", block(250, 300, 20), block(301, 500, 20), "chr1\t301\t.\tA\tG\t50\tPASS\t.\tGT:DP:GQ:PL\t1/1:9:50:80,50,0\n"},
      {"chr1", block(500, 600, 20), block(600, 750, 20), ""},
      {"chr1", block(750, 800, 20), block(801, 1000, 30), "chr1\t801\t.\tA\tT\t50\tPASS\t.\tGT:DP:GQ:PL\t0/1:9:50:50,0,80\n"},
      {"chr2", block(0, 10, 20), block(20, 30, 20), "chr2\t15\t.\tA\tT\t50\tPASS\t.\tGT:DP:GQ:PL\t0/1:9:50:50,0,80\n"},
  };
}

// Writes pieces [from, to) of `all` through clones of a writer on `out`.
void writePieces(const TempDir& dir, const std::string& out, bool partial, std::vector<Piece> all, size_t from,
                 size_t to) {
  VCFHeader header;
  size_t pos = 0;
  header.read(kHeader, pos);
  GVCFWriter w("gvcf", GenomeIndex::Param{"vcf", partial, false, false});
  w.open(out.c_str());
  w.writeHeader(header);
  for (size_t i = from; i < to; ++i) {
    Piece& p = all[i];
    std::unique_ptr<VCFWriter> c(w.clone());
    std::string path = dir.file("piece.vcf.gz");
    c->open(path.c_str());
    c->beginContig(p.contig.c_str());
    for (const std::string& l : vidx_test::splitLines(p.lines)) {
      std::string chrom, line = l + "\n";
      uint32_t s = 0, e = 0;
      vidx_test::lineExtent(l, chrom, s, e);
      ASSERT_EQ(c->handle()->write(line.data(), line.size()), static_cast<ssize_t>(line.size()));
      c->asyncCache.add(s, e);
    }
    GVCFWriter::Result r;
    c->endContig(&r);
    c->close();
    r.head = p.head;
    r.tail = p.tail;
    w.mergeTempFile(&r, path.c_str());
  }
  w.close();
}

// Writes pieces [from, to) of `all` to the file `name` of `dir`; its path.
std::string piecesFile(const TempDir& dir, const std::string& name, bool partial, const std::vector<Piece>& all,
                       size_t from, size_t to) {
  const std::string path = dir.file(name);
  writePieces(dir, path, partial, all, from, to);
  return path;
}

// chr1's first piece ends in a deletion over 495-504, past the second
// piece's start at 501, whose first block starts under it; the piece's last
// block is the empty one where the deletion ends.
std::vector<Piece> deletionPieces() {
  GQBlock afterDeletion;
  afterDeletion.start = afterDeletion.end = 504;
  return {
      {"chr1", block(100, 150, 20), afterDeletion,
       "chr1\t151\t.\tA\tC\t50\tPASS\t.\tGT:DP:GQ:PL\t0/1:9:50:50,0,80\n"
       "chr1\t152\t.\tA\t<NON_REF>\t.\t.\tEND=494\tGT:DP:GQ:MIN_DP:PL\t0/0:12:41:12:0,41,300\n"
       "chr1\t495\t.\tAAAAAAAAAA\tA\t50\tPASS\t.\tGT:DP:GQ:PL\t0/1:9:50:50,0,80\n"},
      {"chr1", block(500, 600, 20), block(601, 1000, 20), "chr1\t601\t.\tA\tT\t50\tPASS\t.\tGT:DP:GQ:PL\t0/1:9:50:50,0,80\n"},
  };
}

std::string mergeWhole(const std::string& out, const std::vector<std::string>& inputs) {
  try {
    GVCFWriter w("gvcf", GenomeIndex::Param{"vcf", false, false, false});
    w.open(out.c_str());
    for (const std::string& in : inputs) w.merge(in.c_str());
    w.close();
  } catch (const RuntimeError& e) {
    return e.what();
  }
  return "";
}

TEST(GVCFPartialTest, MergedPartialsEqualOneWrite) {
  if (!(have_tool("bcftools") && have_tool("tabix"))) GTEST_SKIP();
  TempDir dir;
  std::string whole = dir.file("whole.vcf.gz"), p1 = dir.file("p1.vcf.gz"), p2 = dir.file("p2.vcf.gz"),
              merged = dir.file("merged.vcf.gz");
  writePieces(dir, whole, false, shards(), 0, 5);
  writePieces(dir, p1, true, shards(), 0, 2);
  writePieces(dir, p2, true, shards(), 2, 5);
  ASSERT_EQ(mergeWhole(merged, {p1, p2}), "");
  std::string want = run_shell("bcftools query -f '%CHROM:%POS-%INFO/END %ALT [%PL]\\n' " + whole).out;
  EXPECT_EQ(want,
            "chr1:101-150 <NON_REF> 0,21,300\nchr1:151-. C 50,0,80\nchr1:152-200 <NON_REF> 0,41,300\n"
            "chr1:201-300 <NON_REF> 0,21,300\nchr1:301-. G 80,50,0\nchr1:302-800 <NON_REF> 0,21,300\n"
            "chr1:801-. T 50,0,80\nchr1:802-1000 <NON_REF> 0,21,300\nchr2:1-10 <NON_REF> 0,21,300\n"
            "chr2:15-. T 50,0,80\nchr2:21-30 <NON_REF> 0,21,300\n");
  EXPECT_EQ(run_shell("bcftools view -H " + merged).out, run_shell("bcftools view -H " + whole).out);
  EXPECT_EQ(run_shell("bgzip -t " + merged).status, 0);
  EXPECT_EQ(run_shell("tabix " + merged + " chr1:500-500").out,
            run_shell("tabix " + whole + " chr1:500-500").out);
  std::string raw = run_shell("bgzip -dc " + p1 + " | grep -c '^#FGQB'").out;
  EXPECT_EQ(raw, "2\n");  // the contig's first block before its records, its last after them

  // A partial file whose only content is one block (a stretch without calls)
  // carries it raw and still joins its neighbours.
  std::string q1 = dir.file("q1.vcf.gz"), q2 = dir.file("q2.vcf.gz"), q3 = dir.file("q3.vcf.gz"),
              merged2 = dir.file("merged2.vcf.gz");
  writePieces(dir, q1, true, shards(), 0, 2);
  writePieces(dir, q2, true, shards(), 2, 3);
  writePieces(dir, q3, true, shards(), 3, 5);
  EXPECT_EQ(run_shell("bgzip -dc " + q2 + " | grep -v '^##' | grep -vc '^#CHROM'").out, "1\n");
  ASSERT_EQ(mergeWhole(merged2, {q1, q2, q3}), "");
  EXPECT_EQ(run_shell("bcftools view -H " + merged2).out, run_shell("bcftools view -H " + whole).out);

  // One holding two blocks of two bands and no record carries both raw, and
  // the merge writes both: the second was lost when the piece came last on
  // its contig.
  std::vector<Piece> twoBands = shards();
  twoBands[2].tail = block(600, 750, 30);
  const std::string twoWhole = dir.file("two_whole.vcf.gz"), t1 = dir.file("t1.vcf.gz"), t2 = dir.file("t2.vcf.gz"),
                    t3 = dir.file("t3.vcf.gz"), merged3 = dir.file("merged3.vcf.gz");
  writePieces(dir, twoWhole, false, twoBands, 0, 5);
  writePieces(dir, t1, true, twoBands, 0, 2);
  writePieces(dir, t2, true, twoBands, 2, 3);
  writePieces(dir, t3, true, twoBands, 3, 5);
  EXPECT_EQ(run_shell("bgzip -dc " + t2 + " | grep -c '^#FGQB'").out, "2\n");
  ASSERT_EQ(mergeWhole(merged3, {t1, t2, t3}), "");
  EXPECT_EQ(run_shell("bcftools view -H " + merged3).out, run_shell("bcftools view -H " + twoWhole).out);
}

// A piece whose first records lie under the block carried from the previous
// piece: a record wholly before that block is dropped, a variant inside it
// cuts it.
TEST(GVCFPartialTest, LeadingRecordsUnderPendingBlock) {
  if (!have_tool("bcftools")) GTEST_SKIP();
  TempDir dir;
  std::vector<Piece> pieces = {
      {"chr1", block(300, 350, 20), block(350, 500, 20), ""},
      {"chr1", block(400, 450, 20), block(460, 600, 20),
       "chr1\t280\t.\tA\t<NON_REF>\t.\t.\tEND=290\tGT:DP:GQ:MIN_DP:PL\t0/0:12:21:12:0,21,300\n"
       "chr1\t460\t.\tA\tC\t50\tPASS\t.\tGT:DP:GQ:PL\t0/1:9:50:50,0,80\n"},
  };
  std::string out = dir.file("g.vcf.gz");
  writePieces(dir, out, false, pieces, 0, 2);
  EXPECT_EQ(run_shell("bcftools query -f '%CHROM:%POS-%INFO/END %ALT\\n' " + out).out,
            "chr1:301-459 <NON_REF>\nchr1:460-. C\nchr1:461-600 <NON_REF>\n");
}

// A file without edge blocks (a whole run's output, or one merged before)
// that ends inside a contig, followed by a file that goes on with that
// contig: every record of the next file is kept, a block or a deletion
// reaching past the seam trims what starts under it, and only the block
// that the seam cuts stays cut there.
TEST(GVCFPartialTest, FilesWithoutEdgeBlocksEndWhereTheirRecordsEnd) {
  if (!have_tool("bcftools")) GTEST_SKIP();
  TempDir dir;
  const std::vector<Piece> deletion = deletionPieces();
  const std::string whole = piecesFile(dir, "whole.vcf.gz", false, shards(), 0, 5),
                    wholeHead = piecesFile(dir, "whole_head.vcf.gz", false, shards(), 0, 2),
                    wholeTail = piecesFile(dir, "whole_tail.vcf.gz", false, shards(), 2, 5),
                    pieceHead = piecesFile(dir, "piece_head.vcf.gz", true, shards(), 0, 2),
                    pieceTail = piecesFile(dir, "piece_tail.vcf.gz", true, shards(), 2, 5),
                    deletionWhole = piecesFile(dir, "deletion_whole.vcf.gz", false, deletion, 0, 2),
                    deletionHead = piecesFile(dir, "deletion_head.vcf.gz", false, deletion, 0, 1),
                    deletionTail = piecesFile(dir, "deletion_tail.vcf.gz", true, deletion, 1, 2);
  const std::string query = "bcftools query -f '%CHROM:%POS-%INFO/END %ALT\\n' ";
  // The one write but for the block over chr1:302-800, which the seam at
  // chr1:500 cuts: the file without edge blocks wrote its part as a record.
  std::string cut = run_shell(query + whole).out;
  const std::string joined = "chr1:302-800 <NON_REF>\n";
  ASSERT_NE(cut.find(joined), std::string::npos) << cut;
  cut.replace(cut.find(joined), joined.size(), "chr1:302-500 <NON_REF>\nchr1:501-800 <NON_REF>\n");
  struct Case {
    const char* what;
    std::vector<std::string> inputs;
    std::string records;  // as the query prints them
  } cases[] = {
      {"a whole file, then pieces", {wholeHead, pieceTail}, cut},
      {"two whole files", {wholeHead, wholeTail}, cut},
      {"pieces, then a whole file", {pieceHead, wholeTail}, cut},
      {"a deletion reaching past the seam", {deletionHead, deletionTail}, run_shell(query + deletionWhole).out},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = dir.file("out.vcf.gz");
    ASSERT_EQ(mergeWhole(out, c.inputs), "");
    EXPECT_EQ(run_shell(query + out).out, c.records);
  }
  EXPECT_NE(run_shell(query + deletionWhole).out.find("chr1:495-. A\nchr1:505-600 <NON_REF>\n"), std::string::npos);
}

// Whole files merged by the writer alone, without the set check before it:
// a file that starts inside the last reference block of the one before it
// is refused, never trimmed away; the blocks a deletion reaches over are
// joined away however many they are, and every record after them is kept
// (a contig index read from a file counts its chunks, not its records).
TEST(GVCFPartialTest, NoInputRecordIsLeftBehindAtASeam) {
  if (!have_tool("bcftools")) GTEST_SKIP();
  TempDir dir;
  auto file = [&](const std::string& name, const std::vector<Piece>& all) {
    return piecesFile(dir, name, false, all, 0, all.size());
  };
  GQBlock afterDeletion;
  afterDeletion.start = afterDeletion.end = 504;
  const std::string untilBlock = file("until_block.vcf.gz", {{"chr1", block(100, 150, 20), block(600, 800, 20),
                                                              "chr1\t151\t.\tA\tC\t50\tPASS\t.\tGT:DP:GQ:PL\t0/1:9:50:50,0,80\n"
                                                              "chr1\t152\t.\tA\t<NON_REF>\t.\t.\tEND=600\tGT:DP:GQ:MIN_DP:PL\t0/0:12:41:12:0,41,300\n"}}),
                    insideBlock = file("inside_block.vcf.gz", {{"chr1", block(700, 750, 20), block(751, 1000, 20),
                                                                "chr1\t751\t.\tA\tT\t50\tPASS\t.\tGT:DP:GQ:PL\t0/1:9:50:50,0,80\n"}}),
                    untilDeletion = file("until_deletion.vcf.gz", {{"chr1", block(100, 150, 20), afterDeletion,
                                                                    "chr1\t151\t.\tA\tC\t50\tPASS\t.\tGT:DP:GQ:PL\t0/1:9:50:50,0,80\n"
                                                                    "chr1\t495\t.\tAAAAAAAAAA\tA\t50\tPASS\t.\tGT:DP:GQ:PL\t0/1:9:50:50,0,80\n"}});
  // Four one-base blocks under the deletion, then blocks and a call.
  std::string under;
  for (int pos = 501; pos <= 504; ++pos)
    under += "chr1\t" + std::to_string(pos) + "\t.\tA\t<NON_REF>\t.\t.\tEND=" + std::to_string(pos) +
             "\tGT:DP:GQ:MIN_DP:PL\t0/0:12:41:12:0,41,300\n";
  under += "chr1\t505\t.\tA\t<NON_REF>\t.\t.\tEND=600\tGT:DP:GQ:MIN_DP:PL\t0/0:12:21:12:0,21,300\n"
           "chr1\t601\t.\tA\tT\t50\tPASS\t.\tGT:DP:GQ:PL\t0/1:9:50:50,0,80\n";
  const std::string afterDeletionStart = file("after_deletion.vcf.gz", {{"chr1", block(0, 0, -1), block(601, 1000, 20), under}});
  const std::string query = "bcftools query -f '%CHROM:%POS-%INFO/END %ALT\\n' ";
  const std::string out = dir.file("out.vcf.gz");
  EXPECT_EQ(mergeWhole(out, {untilBlock, insideBlock}),
            "Error: gvcf: Input file " + insideBlock + " overlaps " + untilBlock + ": it starts at chr1:701, inside "
            "the reference block of " + untilBlock + " that reaches chr1:800, so that the records there would be "
            "written twice\n");
  ASSERT_EQ(mergeWhole(out, {untilDeletion, afterDeletionStart}), "");
  EXPECT_EQ(run_shell(query + out).out,
            "chr1:101-150 <NON_REF>\nchr1:151-. C\nchr1:495-. A\nchr1:505-600 <NON_REF>\nchr1:601-. T\n"
            "chr1:602-1000 <NON_REF>\n");
}

// A piece whose shard ends inside a deletion, followed by a file without
// edge blocks whose first block starts under the deletion: the merge starts
// that block where the deletion ends with the base the piece's last block
// carries, as the one write takes it from the next piece's first block.
// Where neither file gives that base (a file without edge blocks before,
// or a piece whose last block carries none), the merge is refused.
TEST(GVCFPartialTest, BlockAfterADeletionTakesTheBaseThePieceCarries) {
  if (!have_tool("bcftools")) GTEST_SKIP();
  TempDir dir;
  // The base at 505, where the deletion ends, is G.
  std::vector<Piece> deletion = deletionPieces();
  deletion[1].head.ref[504 - 500] = 'G';
  std::vector<Piece> withoutBase = deletion;
  deletion[0].tail.endBase = 'G';
  // A piece whose last block lies where none of its records ends.
  std::vector<Piece> bare = withoutBase;
  bare[0].lines.erase(bare[0].lines.find("chr1\t495\t"));
  const std::string oneWrite = piecesFile(dir, "one_write.vcf.gz", false, deletion, 0, 2),
                    piece = piecesFile(dir, "deletion_piece.vcf.gz", true, deletion, 0, 1),
                    oldPiece = piecesFile(dir, "old_piece.vcf.gz", true, withoutBase, 0, 1),
                    bareTail = piecesFile(dir, "bare_tail.vcf.gz", true, bare, 0, 1),
                    before = piecesFile(dir, "before.vcf.gz", false, deletion, 0, 1),
                    after = piecesFile(dir, "after.vcf.gz", false, deletion, 1, 2);
  const std::string query = "bcftools query -f '%CHROM:%POS-%INFO/END %REF %ALT\\n' ";
  const std::string want = run_shell(query + oneWrite).out;
  ASSERT_NE(want.find("chr1:495-. AAAAAAAAAA A\nchr1:505-600 G <NON_REF>\n"), std::string::npos) << want;
  const std::string out = dir.file("out.vcf.gz");
  ASSERT_EQ(mergeWhole(out, {piece, after}), "");
  EXPECT_EQ(run_shell(query + out).out, want);
  const std::string unknown = " starts, and neither file gives the reference base at chr1:505 that the reference "
                              "block after it starts with; merge pieces made with --shard there by this driver\n";
  struct Case {
    const char* what;
    std::string first;
    std::string message;
  } cases[] = {
      {"a file without edge blocks before", before,
       "the variant at chr1:495 of " + before + " reaches past where " + after + unknown},
      {"a piece carrying no base", oldPiece,
       "the variant at chr1:495 of " + oldPiece + " reaches past where " + after + unknown},
      {"a piece whose last block no record ends at", bareTail,
       "a variant of " + bareTail + " reaches past where " + after + unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(mergeWhole(out, {c.first, after}),
              "Error: gvcf: cannot merge " + after + " after " + c.first + ": " + c.message);
  }
}

TEST(GVCFWriterBlocks, MergeTable) {
  struct Case {
    const char* what;
    GQBlock b1, b2;
    int32_t s1, e1, s2, e2;  // spans afterwards
  } cases[] = {
      {"same band touching: joined", block(100, 150, 20), block(150, 200, 20), 200, 200, 100, 200},
      {"other band touching", block(100, 150, 20), block(150, 200, 30), 100, 150, 150, 200},
      {"other band overlapping: b2 trimmed", block(100, 160, 20), block(150, 200, 30), 100, 160, 160, 200},
      {"gap", block(100, 150, 20), block(170, 200, 20), 100, 150, 170, 200},
      {"b2 before b1: dropped", block(100, 150, 20), block(50, 90, 20), 90, 90, 100, 150},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(GVCFWriter::mergeGQBlock(c.b1, c.b2));
    EXPECT_EQ(c.b1.start, c.s1);
    EXPECT_EQ(c.b1.end, c.e1);
    EXPECT_EQ(c.b2.start, c.s2);
    EXPECT_EQ(c.b2.end, c.e2);
    EXPECT_EQ(c.b2.gq.size(), static_cast<size_t>(c.e2 - c.s2));
    EXPECT_EQ(c.b1.gq.size(), static_cast<size_t>(c.e1 - c.s1));
  }
  GQBlock a = block(100, 150, 20, {0, 30, 300}), b = block(150, 200, 20, {0, 20, 400});
  ASSERT_TRUE(GVCFWriter::mergeGQBlock(a, b));
  EXPECT_EQ(b.pl, (std::vector<int32_t>{0, 20, 300}));
  GQBlock x = block(100, 150, 20, {0, 30, 300}), y = block(150, 200, 20, {0, 20});
  EXPECT_FALSE(GVCFWriter::mergeGQBlock(x, y));
}

TEST(GVCFPartialTest, RefusedInputs) {
  if (!have_tool("tabix")) GTEST_SKIP();
  TempDir dir;
  std::string p1 = dir.file("p1.vcf.gz"), p2 = dir.file("p2.vcf.gz"), p3 = dir.file("p3.vcf.gz");
  writePieces(dir, p1, true, shards(), 0, 2);
  writePieces(dir, p2, true, shards(), 4, 5);  // chr2
  std::vector<Piece> other = shards();
  // PL of another length than the block before them in p1.
  other[2].head = block(500, 600, 20, {0, 21});
  other[2].tail = block(600, 750, 20, {0, 21});
  writePieces(dir, p3, true, other, 2, 3);
  struct Case {
    const char* what;
    std::vector<std::string> inputs;
    std::string message;
  } cases[] = {
      {"contig again after another", {p1, p2, p1}, "Error: gvcf: Input file " + p1 + " out of order\n"},
      {"blocks that cannot join", {p1, p3}, "Error: gvcf: Invalid partial gVCF record in file " + p3 + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(mergeWhole(dir.file("out.vcf.gz"), c.inputs), c.message);
  }
}

}  // namespace
