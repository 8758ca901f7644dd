// The phaser's outputs from a hand-written VCF and hand-built blocks: the
// phased records (genotypes, PS, the records written unphased and why),
// the extension records, the BED lines, and the indexes of the .gz
// outputs, which must answer region queries as tabix's own index does.
#include "algo/phasing/phased_output.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "support/process.h"
#include "support/vcf_run_fixture.h"
#include "vcf/vcf_header.h"
#include "vcf/vcf_writer.h"

namespace {

using samrun::q;

const char kHeader[] =
    "##fileformat=VCFv4.2\n"
    "##contig=<ID=chr1,length=100000>\n"
    "##contig=<ID=chr2,length=5000>\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allelic depths\">\n"
    "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
    "##FORMAT=<ID=PS,Number=1,Type=Integer,Description=\"Phase set\">\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n";

// Input records, and what the phased output makes of each with the block
// below (core 1000-1901, extended range [1000, 2000), phase set 1001).
struct Line {
  const char* input;
  const char* output;
  const char* why;
};
const Line kLines[] = {
    {"chr1\t500\trs1\tA\tG\t50\tPASS\tDP=10\tGT:AD:DP\t0|1:5,5:10", "chr1\t500\trs1\tA\tG\t50\tPASS\tDP=10\tGT:AD:DP\t0/1:5,5:10",
     "outside every block: unphased, '|' becomes '/'"},
    {"chr1\t990\t.\tATTTTTTTTTTTTTT\tA\t40\tPASS\t.\tGT:DP\t0/1:9", "chr1\t990\t.\tATTTTTTTTTTTTTT\tA\t40\tPASS\t.\tGT:DP\t0/1:9",
     "starts before ext_s and reaches into it: written once, by the stretch before"},
    {"chr1\t1001\t.\tA\tG\t50\tPASS\t.\tGT:AD:DP\t0/1:3,4:7", "chr1\t1001\t.\tA\tG\t50\tPASS\t.\tGT:AD:DP:PS\t1|0:3,4:7:1001",
     "phased: PS appended"},
    {"chr1\t1101\t.\tC\tT\t50\tPASS\t.\tGT:PS:DP\t0/1:77:8", "chr1\t1101\t.\tC\tT\t50\tPASS\t.\tGT:PS:DP\t0|1:1001:8",
     "phased: the input PS replaced in place"},
    {"chr1\t1201\t.\tG\tA\t50\tPASS\t.\tGT:PS:DP\t0|1:77:8", "chr1\t1201\t.\tG\tA\t50\tPASS\t.\tGT:DP\t0/1:8",
     "alleles 1 and 1: unphased, PS dropped"},
    {"chr1\t1301\t.\tT\tC\t50\tPASS\t.\tGT:AD:DP\t0/1:2,2:4", "chr1\t1301\t.\tT\tC\t50\tPASS\t.\tGT:AD:DP\t0/1:2,2:4",
     "variant tagged poor: unphased"},
    {"chr1\t1401\t.\tTA\tT\t50\tPASS\t.\tGT:DP\t0/1:9", "chr1\t1401\t.\tTA\tT\t50\tPASS\t.\tGT:DP\t0/1:9",
     "an indel at the variant's position: unphased"},
    {"chr1\t1401\t.\tT\tC\t50\tPASS\t.\tGT:DP\t0/1:10", "chr1\t1401\t.\tT\tC\t50\tPASS\t.\tGT:DP:PS\t0|1:10:1001",
     "the SNP after the indel at one position pairs with the variant"},
    {"chr1\t1501\t.\tA\tC,T\t50\tPASS\t.\tGT\t1/2", "chr1\t1501\t.\tA\tC,T\t50\tPASS\t.\tGT\t1/2",
     "other alternates than the variant's: unphased"},
    {"chr1\t1551\t.\tA\tG\t50\tPASS\t.\tGT:AD:DP\t1/1:0,9:9", "chr1\t1551\t.\tA\tG\t50\tPASS\t.\tGT:AD:DP\t1/1:0,9:9",
     "a 1/1 the block holds as 0 and 1: its call kept"},
    {"chr1\t1651\t.\tA\tG,T\t50\tPASS\t.\tGT:DP\t1|2:9", "chr1\t1651\t.\tA\tG,T\t50\tPASS\t.\tGT:DP\t1/2:9",
     "a 1/2 the block holds as 1 and 0: its call kept"},
    {"chr1\t1661\t.\tA\tG,T\t50\tPASS\t.\tGT:DP\t1/2:9", "chr1\t1661\t.\tA\tG,T\t50\tPASS\t.\tGT:DP:PS\t2|1:9:1001",
     "a 1/2 the block holds as 2 and 1: phased"},
    {"chr1\t1671\t.\tA\tG\t50\tPASS\t.\tGT:DP\t./1:9", "chr1\t1671\t.\tA\tG\t50\tPASS\t.\tGT:DP\t./1:9",
     "a missing allele is not the block's reference: its call kept"},
    {"chr1\t1701\t.\tG\tT\t50\tPASS\t.\tGT:AD:DP\t0|1", "chr1\t1701\t.\tG\tT\t50\tPASS\t.\tGT:AD:DP\t0/1",
     "a sample that drops trailing fields: unphased, as it stands"},
    {"chr1\t1801\t.\tC\tA\t50\tPASS\t.\tPS:DP\t55:7", "chr1\t1801\t.\tC\tA\t50\tPASS\t.\tDP\t7",
     "no GT: unphased, PS dropped"},
    {"chr1\t1901\t.\tA\tG\t50\tPASS\t.\tGT:DP\t1/0:6", "chr1\t1901\t.\tA\tG\t50\tPASS\t.\tGT:DP:PS\t0|1:6:1001",
     "phased: the block's alleles, not the input's"},
    {"chr1\t2101\t.\tA\tG\t50\tPASS\tEND=2101\tGT\t1|1", "chr1\t2101\t.\tA\tG\t50\tPASS\tEND=2101\tGT\t1/1",
     "after the block: unphased"},
    {"chr2\t101\t.\tA\tG\t50\tPASS\t.\tGT:DP\t0|1:5", "chr2\t101\t.\tA\tG\t50\tPASS\t.\tGT:DP\t0/1:5",
     "another contig: unphased"},
};

// Variants of the block: 0-based position, alternates, alleles on the two
// haplotypes, tag; and the extension line each gives (empty: none).
struct Variant {
  int pos;
  const char* alts;
  int a, b;
  uint8_t tag;
  const char* ext;
};
const Variant kVariants[] = {
    {1000, "G", 1, 0, 0, "chr1\t1001\t.\tA\tG\t.\t.\t.\tGT:PS\t1|0:1001"},
    {1100, "T", 0, 1, 0, "chr1\t1101\t.\tA\tT\t.\t.\t.\tGT:PS\t0|1:1001"},
    {1200, "A", 1, 1, 0, "chr1\t1201\t.\tA\tA\t.\t.\t.\tGT:PS\t1/1:1001"},
    {1300, "C", 1, 0, kPhaseTagPoor, ""},
    {1400, "C", 0, 1, 0, "chr1\t1401\t.\tA\tC\t.\t.\t.\tGT:PS\t0|1:1001"},
    {1500, "C", 1, 0, 0, "chr1\t1501\t.\tA\tC\t.\t.\t.\tGT:PS\t1|0:1001"},
    {1550, "G", 0, 1, 0, "chr1\t1551\t.\tA\tG\t.\t.\t.\tGT:PS\t0|1:1001"},
    {1600, "", 0, -1, 0, "chr1\t1601\t.\tA\tA\t.\t.\t.\tGT:PS\t0/0:1001"},
    {1650, "GT", 1, 0, 0, "chr1\t1651\t.\tA\tG,T\t.\t.\t.\tGT:PS\t1|0:1001"},
    {1660, "GT", 2, 1, 0, "chr1\t1661\t.\tA\tG,T\t.\t.\t.\tGT:PS\t2|1:1001"},
    {1670, "G", 0, 1, 0, "chr1\t1671\t.\tA\tG\t.\t.\t.\tGT:PS\t0|1:1001"},
    {1700, "T", 1, 0, 0, "chr1\t1701\t.\tA\tT\t.\t.\t.\tGT:PS\t1|0:1001"},
    {1800, "A", -1, -1, 0, "chr1\t1801\t.\tA\tA\t.\t.\t.\tGT:PS\t0/0:1001"},
    {1900, "G", 0, 1, 0, "chr1\t1901\t.\tA\tG\t.\t.\t.\tGT:PS\t0|1:1001"},
};

const char kChr1[] = "chr1";
const char kChr2[] = "chr2";

PhaseBlock the_block() {
  PhaseBlock pb;
  pb.chr = kChr1;
  pb.s = 1000;
  pb.e = 1901;
  pb.rs = 900;
  pb.re = 2100;
  pb.ext_s = 1000;
  pb.ext_e = 2000;
  pb.haps.resize(2);
  for (const Variant& v : kVariants) {
    PHASER::SNPEvent ev;
    ev.chr = "chr1";
    ev.pos = v.pos;
    ev.ref = 'A';
    for (const char* c = v.alts; *c; ++c) ev.alts.push_back(*c);
    pb.variants.push_back(ev);
    pb.variant_tags.push_back(v.tag);
    pb.haps[0].push_back(v.a);
    pb.haps[1].push_back(v.b);
  }
  return pb;
}

std::string join(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

class PhasedOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_tool("bgzip") || !have_tool("tabix")) GTEST_SKIP() << "bgzip and tabix are needed";
    std::string text = kHeader;
    for (const Line& l : kLines) text += std::string(l.input) + "\n";
    ASSERT_TRUE(vcfrun::write_vcf(dir.file("in.vcf.gz"), text));
  }

  // Writes the block and every stretch around it through the outputs.
  void writeAll(const std::string& out, const std::string& ext) {
    VCFCache cache(dir.file("in.vcf.gz").c_str(), GenomeIndex::Param{});
    VCFHeader header;
    cache.readHeader(header);
    const auto groups = header.getContigMap();
    VCFWriter main("VariantPhaser", GenomeIndex::Param{"vcf"});
    VCFWriter extension("VariantPhaser", GenomeIndex::Param{"vcf"});
    for (auto [w, path] : {std::pair{&main, out}, std::pair{&extension, ext}}) {
      w->open(path.c_str());
      w->setContigs(groups.begin()->second);
      w->writeHeader(header);
    }
    PhasedOutput output("VariantPhaser");
    output.vcfWriter = &main;
    output.extWriter = &extension;
    output.unphasedRegions = {{kChr1, 0, 100000}};
    PhaseBlock pb = the_block();
    output.setOutputContig(pb.chr);
    output.writeOutPhaseBlock(&main, &extension, &cache, pb);
    ASSERT_EQ(output.unphasedRegions.size(), 1u);
    EXPECT_EQ(output.unphasedRegions.front().start, 2000u);
    output.writeOutUnphasedRange(&main, &cache, kChr1, 2000, 100000);
    output.writeOutUnphasedRange(&main, &cache, kChr2, 0, 5000);
    main.close();
    extension.close();
  }

  std::string body(const std::string& path) {
    ProcessResult r = run_shell("bgzip -dc " + q(path) + " | grep -v '^#'");
    return r.out;
  }

  TempDir dir;
};

TEST_F(PhasedOutputTest, EveryRecordComesBackOnceWithGTAndPSRewritten) {
  writeAll(dir.file("out.vcf.gz"), dir.file("ext.vcf.gz"));
  std::vector<std::string> expected;
  for (const Line& l : kLines) expected.push_back(l.output);
  const std::vector<std::string> got = vcfrun::split(body(dir.file("out.vcf.gz")), '\n');
  ASSERT_EQ(got.size(), expected.size()) << body(dir.file("out.vcf.gz"));
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(kLines[i].why);
    EXPECT_EQ(got[i], expected[i]);
  }
}

TEST_F(PhasedOutputTest, ExtensionListsTheBlockVariantsButThePoorOne) {
  writeAll(dir.file("out.vcf.gz"), dir.file("ext.vcf.gz"));
  std::vector<std::string> expected;
  for (const Variant& v : kVariants)
    if (*v.ext) expected.push_back(v.ext);
  EXPECT_EQ(body(dir.file("ext.vcf.gz")), join(expected));
}

TEST_F(PhasedOutputTest, BothOutputsAreValidAndIndexedAsTabixWouldIndexThem) {
  if (!have_tool("bcftools")) GTEST_SKIP() << "bcftools is needed";
  writeAll(dir.file("out.vcf.gz"), dir.file("ext.vcf.gz"));
  const char* regions[] = {"chr1",           "chr1:1-999",  "chr1:1000-1005", "chr1:1401",
                           "chr1:1500-2200", "chr1:2101",   "chr1:5000-6000", "chr2",
                           "chr2:50-200",    "chr1:1801-1901"};
  for (const char* name : {"out.vcf.gz", "ext.vcf.gz"}) {
    SCOPED_TRACE(name);
    const std::string ours = dir.file(name), theirs = dir.file(std::string("tabix_") + name);
    EXPECT_EQ(run_shell("bcftools view " + q(ours) + " > /dev/null").status, 0);
    ASSERT_EQ(run_shell("cp " + q(ours) + " " + q(theirs) + " && tabix -p vcf " + q(theirs)).status, 0);
    for (const char* region : regions) {
      SCOPED_TRACE(region);
      ProcessResult a = run_shell("tabix " + q(ours) + " " + region);
      ProcessResult b = run_shell("tabix " + q(theirs) + " " + region);
      EXPECT_EQ(a.status, 0) << a.err;
      EXPECT_EQ(a.out, b.out);
    }
  }
  // The queries above did find records where there are some.
  EXPECT_NE(run_shell("tabix " + q(dir.file("out.vcf.gz")) + " chr1:1000-1005").out, "");
}

TEST(WriteOutExtRecord, MissingAllelesTakeTheOthersOrReference) {
  struct Case {
    int a, b;
    const char* ps;
    bool force;
    const char* sample;  // null: nothing written
  };
  const Case cases[] = {
      {0, -1, "1001", false, "GT:PS\t0/0:1001"}, {-1, -1, "1001", false, "GT:PS\t0/0:1001"},
      {1, 0, "1001", false, "GT:PS\t1|0:1001"},  {-1, 1, "7", false, "GT:PS\t1/1:7"},
      {1, 0, "", true, "GT\t1/0"},               {1, 0, "", false, nullptr},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + "," + std::to_string(c.b) + " ps '" + c.ps + "'");
    const std::string path = dir.file("ext.vcf");
    {
      VCFWriter w("VariantPhaser", GenomeIndex::Param{"vcf"});
      w.open(path.c_str());
      PHASER::SNPEvent v;
      v.chr = "chr1";
      v.pos = 41;
      v.ref = 'C';
      v.alts = {'T', 'G'};
      PhasedOutput::writeOutExtRecord(&w, v, c.ps, {c.a, c.b}, c.force);
      w.close();
    }
    const std::string expected = c.sample ? std::string("chr1\t42\t.\tC\tT,G\t.\t.\t.\t") + c.sample + "\n" : "";
    EXPECT_EQ(read_file(path), expected);
  }
}

TEST(PhaseBedFile, LinesAreZeroBasedWithTheStatusWordsWhenTagged) {
  TempDir dir;
  const std::string path = dir.file("out.bed");
  PhaseBedFile bed("VariantPhaser", path);
  bed.write(PhaseRegion{kChr1, 101, 251, kRegionPhased}, false);
  bed.write(PhaseRegion{kChr1, 101, 251, kRegionPhased | kRegionLowCov | kRegionPoor}, true);
  bed.write(PhaseRegion{kChr1, 251, 300, 0}, true);
  bed.write(PhaseRegion{kChr2, 1, 2, 0x1F}, true);
  bed.close();
  EXPECT_EQ(read_file(path),
            "chr1\t100\t250\n"
            "chr1\t100\t250\tPHASED,LOWCOV,POOR\n"
            "chr1\t250\t299\tUNPHASED\n"
            "chr2\t0\t1\tPHASED,LOWCOV,PHASEBIAS,POOR,EXT_LOWCOV\n");
}

TEST(PhaseBedFile, FailuresNameTheFileAndTheSystemError) {
  try {
    PhaseBedFile bed("VariantPhaser", "/nonexistent-dir/out.bed");
    ADD_FAILURE() << "opened";
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "VariantPhaser: fail to open out_bed file /nonexistent-dir/out.bed");
  }
  PhaseBedFile full("VariantPhaser", "/dev/full");
  full.write(PhaseRegion{kChr1, 101, 251, kRegionPhased}, false);
  try {
    full.close();
    ADD_FAILURE() << "a write to a full device passed";
  } catch (const RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find("VariantPhaser: fail to write out_bed file /dev/full: No space left"),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
