// The split writer: RECID numbering, site columns and per-group sample files.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "io/iohandle.h"
#include "support/process.h"
#include "support/vcf_index_test_util.h"
#include "vcf/vcf_header.h"
#include "vcf/vcf_split_writer.h"

namespace {

// S1 to S4 are samples 0 to 3, counted from zero after FORMAT; the groups passed to the split
// writer pick samples by these numbers.
const char* kHeader =
    "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=100000>\n##contig=<ID=chr2,length=100000>\n"
    "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
    "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End\">\n"
    "##INFO=<ID=RECID,Number=1,Type=Integer,Description=\"ID to link records split by sample\">\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2\tS3\tS4\n";

// Writes `pieces` (contig, lines) through clones and splits them into out
// and the groups g1 = {S1, S3}, g2 = {S2}; S4 belongs to none.
std::string split(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& pieces) {
  VCFHeader header;
  size_t pos = 0;
  header.read(std::string(kHeader), pos);
  VCFSplitWriter w("split", GenomeIndex::Param{"vcf", false, false, false});
  try {
    // {0, 2} keeps S1 and S3 in g1.vcf and {1} keeps S2 in g2.vcf. No group lists 3, so S4's
    // genotypes reach no output.
    w.open(dir.file("site.vcf").c_str(), {{dir.file("g1.vcf"), {0, 2}}, {dir.file("g2.vcf"), {1}}});
    w.writeHeader(header);
    int k = 0;
    for (const auto& [contig, text] : pieces) {
      std::unique_ptr<VCFWriter> c(w.clone());
      std::string path = dir.file("piece" + std::to_string(k++) + ".vcf");
      c->open(path.c_str());
      c->beginContig(contig.c_str());
      for (const std::string& l : vidx_test::splitLines(text)) {
        std::string chrom;
        uint32_t s = 0, e = 0;
        // The extent is zero-based and half-open: chr1 POS 10 with a one-base REF gives 9 to 10.
        // The result of the call is not checked, so a malformed line still goes into the piece as
        // it stands.
        vidx_test::lineExtent(l, chrom, s, e);
        std::string line = l + "\n";
        EXPECT_EQ(c->handle()->write(line.data(), line.size()), static_cast<ssize_t>(line.size()));
        c->asyncCache.add(s, e);
      }
      GVCFWriter::Result r;
      c->endContig(&r);
      c->close();
      // The clone is closed first, so the piece is complete on disk when it is merged by path.
      // Pieces are merged in list order, and the expected RECIDs follow that order.
      w.mergeTempFile(&r, path.c_str());
    }
    w.close();
  } catch (const RuntimeError& e) {
    // An error thrown by open, a merge or the final close ends up here, so a test can compare the
    // message; an empty string means the split succeeded.
    return e.what();
  }
  return "";
}

std::string body(const std::string& path) {
  std::string out;
  for (const std::string& l : vidx_test::splitLines(read_file(path)))
    if (l[0] != '#') out += l + "\n";
  return out;
}

TEST(VCFSplitWriterTest, RecordIdsAndGroups) {
  TempDir dir;
  // END comes after more than 70,000 bytes of INFO, so both the copied site column and the
  // record's extent depend on handling a very long line.
  std::string longInfo = "DP=7;" + std::string(70000, 'X') + "=1;END=400";
  ASSERT_EQ(split(dir, {{"chr1", "chr1\t10\trs1\tA\tC\t50\tPASS\t.\tGT\t0/1\t1/1\t0/0\t./.\n"
                                  "chr1\t20\t.\tAC\tA\t40\tPASS\tDP=5\tGT\t0/0\t0/1\t1/1\t0/1\n"},
                         {"chr1", "chr1\t300\t.\tG\t<DEL>\t30\tPASS\t" + longInfo + "\tGT\t0/1\t0/0\t0/1\t1/1\n"},
                         {"chr2", "chr2\t5\t.\tT\tG\t20\tq10\tDP=1\tGT\t1/1\t1/1\t0/1\t0/0\n"}}),
            "");
  // RECID goes in front of the existing INFO and replaces a lone "."; it runs on from 1 to 2
  // across the two chr1 pieces and to 3 on chr2 without restarting.
  EXPECT_EQ(body(dir.file("site.vcf")),
            "chr1\t10\trs1\tA\tC\t50\tPASS\tRECID=0\n"
            "chr1\t20\t.\tAC\tA\t40\tPASS\tRECID=1;DP=5\n"
            "chr1\t300\t.\tG\t<DEL>\t30\tPASS\tRECID=2;" + longInfo + "\n"
            "chr2\t5\t.\tT\tG\t20\tq10\tRECID=3;DP=1\n");
  EXPECT_EQ(body(dir.file("g1.vcf")),
            "chr1\t10\t.\t.\t.\t.\t.\tRECID=0\tGT\t0/1\t0/0\n"
            "chr1\t20\t.\t.\t.\t.\t.\tRECID=1\tGT\t0/0\t1/1\n"
            "chr1\t300\t.\t.\t.\t.\t.\tRECID=2\tGT\t0/1\t0/1\n"
            "chr2\t5\t.\t.\t.\t.\t.\tRECID=3\tGT\t1/1\t0/1\n");
  // A record stays in a group even when its samples are all 0/0, as at chr1:300, so every RECID of
  // the site file has a partner here.
  EXPECT_EQ(body(dir.file("g2.vcf")),
            "chr1\t10\t.\t.\t.\t.\t.\tRECID=0\tGT\t1/1\n"
            "chr1\t20\t.\t.\t.\t.\t.\tRECID=1\tGT\t0/1\n"
            "chr1\t300\t.\t.\t.\t.\t.\tRECID=2\tGT\t0/0\n"
            "chr2\t5\t.\t.\t.\t.\t.\tRECID=3\tGT\t1/1\n");
  std::string g1 = read_file(dir.file("g1.vcf"));
  EXPECT_NE(g1.find("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS3\n"), std::string::npos);
  // INFO directly before the newline shows that the site file's column line has neither FORMAT nor
  // samples.
  EXPECT_NE(read_file(dir.file("site.vcf")).find("\tINFO\n"), std::string::npos);
  // Each output carries its own index; the END of the long record is found.
  for (const char* f : {"site.vcf", "g1.vcf", "g2.vcf"}) {
    SCOPED_TRACE(f);
    std::string path = dir.file(f);
    std::unique_ptr<GenomeIndex> idx(GenomeIndex::create(path.c_str(), GenomeIndex::Param{"vcf", false, false, false}));
    ASSERT_TRUE(idx->load(path.c_str()));
    GenomeIndex::ContigIndex* ci = idx->getContigIndex("chr1");
    ASSERT_NE(ci, nullptr);
    std::vector<IndexChunk> chunks;
    // POS 300 with END=400 covers 299 to 400. The group files' own INFO holds just RECID, so their
    // text alone does not give this extent.
    EXPECT_TRUE(ci->query(350, 360, chunks)) << "a window inside the deletion";
    idx->releaseContigIndex(ci);
    EXPECT_EQ(vidx_test::indexQuery(path, *idx, {"chr2", 0, 10}).size(), 1u);
  }
  if (have_tool("bcftools")) {
    for (const char* f : {"site.vcf", "g1.vcf", "g2.vcf"})
      EXPECT_EQ(run_shell(std::string("bcftools view -H ") + dir.file(f) + " | wc -l").out, "4\n") << f;
  }
}

// The first record is valid and the second has the non-numeric POS 99x.
TEST(VCFSplitWriterTest, CorruptedPiece) {
  TempDir dir;
  EXPECT_EQ(split(dir, {{"chr1", "chr1\t10\t.\tA\tC\t50\tPASS\t.\tGT\t0/1\t1/1\t0/0\t./.\n"
                                  "chr1\t99x\t.\tA\tC\t50\tPASS\t.\tGT\t0/1\t1/1\t0/0\t./.\n"}}),
            "Error: split: Error splitting output");
}

}  // namespace
