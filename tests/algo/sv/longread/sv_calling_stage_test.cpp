// The calling stage: VCF records of called candidates, the order records
// are saved in, the dispatch of single candidates with breakends from a
// breakend VCF, and the stage run by the driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "algo/sv/longread/sv_caller.h"
#include "genome/fasta.h"
#include "reads/read_cache.h"
#include "support/bam_fixture.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"
#include "vcf/vcf_cache.h"
#include "vcf/vcf_header.h"
#include "vcf/vcf_writer.h"

namespace {

// Builds called candidates by hand, passes them to SvCaller or its Engine, and compares the VCF
// text, the output deque and the bits of callStatus with fixed values. Each candidate starts from
// a head made here, whose bounds collapse to its two points; a test then adds consensuses, depths
// or a read span. The CallingStage fixture gives the caller the address of one parameter set, so a
// test can change parameters after the caller exists. The last tests run the stage as a process of
// its own and check its files, exit status and standard error.
SVCalledCandidate link(int32_t t0, uint32_t p0, bool f0, int32_t t1, uint32_t p1, bool f1) {
  SVCalledCandidate c;
  c.bnds[0] = {t0, p0, f0};
  c.bnds[1] = {t1, p1, f1};
  c.isLink = true;
  c.pos1Min = c.pos1Max = int32_t(p0);
  c.pos2Min = c.pos2Max = int32_t(p1);
  return c;
}

// chr1 of 40000 and chr2 of 10000 pseudo-random bases, with an empty BAM
// over them, and a caller without a pool.
class CallingStage : public ::testing::Test {
 protected:
  void SetUp() override {
    chr1 = samrun::bases(40000, 5);
    chr2 = samrun::bases(10000, 6);
    refPath = dir.file("ref.fa");
    ASSERT_TRUE(samrun::write_reference(refPath, {{"chr1", chr1}, {"chr2", chr2}}));
    fasta = std::make_unique<FAHandle>(refPath.c_str());
    fasta->getContigs(contigs, ids);
    const std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:40000\n@SQ\tSN:chr2\tLN:10000\n"
                            "@RG\tID:g\tSM:s\n";
    bamPath = bamfix::make_bam(dir, "reads", sam);
    in.open(bamPath);
    source = std::make_unique<ReadCache>(in.handles);
    makeCaller(nullptr);
  }

  // Destroys the previous caller, so a test that wants a breakend VCF calls this before it builds
  // an Engine on *caller. The VCFCache stays owned by the test; null means that there is no
  // breakend VCF.
  void makeCaller(VCFCache* vcf) {
    caller = std::make_unique<SvCaller>(&param, fasta.get(), source.get(), vcf, contigs);
  }

  // The data lines saveRecord writes for the candidates, in order.
  std::string saved(const std::vector<SVCalledCandidate>& recs, const std::string& name = "out.vcf") {
    const std::string path = dir.file(name);
    {
      // The writer lives in its own block, closed and destroyed before the tools below open the
      // file. Contigs and the completed header go in before the first record.
      VCFWriter writer("SvCaller", GenomeIndex::Param{"vcf"});
      writer.open(path.c_str());
      writer.setContigs(contigs);
      VCFHeader header;
      caller->completeHeader(header);
      writer.writeHeader(header);
      for (const SVCalledCandidate& r : recs) caller->saveRecord(writer, r);
      writer.close();
    }
    // This run only proves that bcftools can parse the file; its output is not compared.
    ProcessResult check = run_shell("bcftools view -H " + samrun::q(path));
    EXPECT_EQ(check.status, 0) << check.err;
    // The text as written: bcftools would reformat the AF values.
    ProcessResult r = run_shell("gzip -dcf " + samrun::q(path) + " | grep -v '^#' || true");
    // gzip -dcf passes plain text through unchanged, so the same command reads out.vcf and
    // out.vcf.gz. grep exits with 1 when no data line is left, which is the expected result for a
    // dropped candidate, hence the "|| true".
    return r.out;
  }

  // A breakend VCF over the two contigs, bgzipped and indexed.
  std::string bndVcf(const std::string& body) {
    const std::string path = dir.file("bnd.vcf");
    write_file(path, "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=40000>\n##contig=<ID=chr2,length=10000>\n"
                     "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n" + body);
    // tabix needs the body's records sorted by position within each contig. The file name is fixed
    // and bgzip -f overwrites, so a second call in one test replaces the first VCF.
    ProcessResult r = run_shell("bgzip -f " + samrun::q(path) + " && tabix -p vcf " + samrun::q(path + ".gz"));
    EXPECT_EQ(r.status, 0) << r.err;
    return path + ".gz";
  }

  // Members are destroyed in reverse order: the caller goes before the source, the parameters and
  // the FASTA handle it points to, and the directory goes last, after everything that has files
  // open in it.
  TempDir dir;
  std::string chr1, chr2, refPath, bamPath;
  std::unique_ptr<FAHandle> fasta;
  std::vector<Contig> contigs;
  std::map<std::string, int> ids;
  LongReadSvParam param;
  bamfix::Inputs in;
  std::unique_ptr<ReadCache> source;
  std::unique_ptr<SvCaller> caller;
};

// ---- saveRecord ----

struct RecordCase {
  const char* name;
  // A plain function pointer is enough because the lambdas in the table capture nothing. Each call
  // builds a fresh candidate.
  SVCalledCandidate (*make)();
  // The expected line with R for the REF text, A for the anchor base at
  // POS (the reference letter at 0-based `at`); empty for no record.
  const char* line;
};

std::string cons(size_t n) { return std::string(n, 'C'); }

// The two ends enclose 1000 reference bases that the consensus replaces, so SVLEN is len - 1000:
// 40 gives -960 and 1030 gives +30. The depths hold the reference first and then one entry per
// consensus; {6, 4} gives AF 4 / 10 = 0.400.
SVCalledCandidate del1000(size_t len, std::vector<int32_t> depths) {
  SVCalledCandidate c = link(0, 1000, true, 0, 2000, false);
  c.consensuses = {cons(len)};
  c.alleleDepths = std::move(depths);
  return c;
}

const RecordCase kRecords[] = {
    {"deletion", [] { return del1000(40, {6, 4}); },
     "chr1\t1001\t.\tR\tC40\t60\t.\tSVTYPE=DEL;SVLEN=-960;AF=0.400;END=2001\tGT:AD\t0/1:6,4"},
    {"insertion", [] { return del1000(1030, {6, 4}); },
     "chr1\t1001\t.\tR\tC1030\t60\t.\tSVTYPE=INS;SVLEN=30;AF=0.400;END=2001\tGT:AD\t0/1:6,4"},
    {"below_min_sv_size", [] { return del1000(1010, {6, 4}); }, ""},
    {"wide_stays_breakend",
     [] {
       // The ends are 30000 apart instead of 1000, and the expected record changes from replaced
       // REF text to a bracketed breakend. SVLEN then counts the consensus without one base: 100 -
       // 1 = 99.
       SVCalledCandidate c = link(0, 1000, true, 0, 31000, false);
       c.consensuses = {cons(100)};
       c.alleleDepths = {6, 4};
       return c;
     },
     "chr1\t1001\t.\tA\tAC100[chr1:31000[\t60\t.\tSVTYPE=BND;SVLEN=99;AF=0.400;END=1002\tGT:AD\t0/1:6,4"},
    {"not_a_link",
     [] {
       // Differs from the deletion case in this flag alone, so the flag is what suppresses the
       // record.
       SVCalledCandidate c = del1000(40, {6, 4});
       c.isLink = false;
       return c;
     },
     ""},
    {"no_alternate_reads", [] { return del1000(40, {10, 0}); }, ""},
    {"homozygous", [] { return del1000(40, {0, 10}); },
     "chr1\t1001\t.\tR\tC40\t60\t.\tSVTYPE=DEL;SVLEN=-960;AF=1.000;END=2001\tGT:AD\t1/1:0,10"},
    {"three_alleles_take_the_two_smallest",
     [] {
       // A second alternate needs both a third depth and a second consensus. The depths add up to
       // 12, so the AF values are 4 / 12 = 0.333 and 3 / 12 = 0.250, and the 50-base consensus
       // gives SVLEN 50 - 1000 = -950.
       SVCalledCandidate c = del1000(40, {5, 4, 3});
       c.consensuses.push_back(cons(50));
       return c;
     },
     "chr1\t1001\t.\tR\tC40,C50\t60\t.\tSVTYPE=DEL;SVLEN=-960,-950;AF=0.333,0.250;END=2001\tGT:AD\t1/2:5,4,3"},
    {"below_min_dp", [] { return del1000(40, {0, 1}); }, ""},
    // REF is the base at POS, not the one before it.
    {"forward_breakend_to_another_contig",
     [] {
       // The 0-based position 999 becomes POS 1000. ALT is the anchor base followed by the whole
       // consensus, and SVLEN is 3 - 1 = 2.
       SVCalledCandidate c = link(0, 999, true, 1, 5000, false);
       c.consensuses = {"ACG"};
       c.alleleDepths = {6, 4};
       return c;
     },
     "chr1\t1000\t.\tA\tAACG[chr2:5000[\t60\t.\tSVTYPE=BND;SVLEN=2;AF=0.400;END=1001\tGT:AD\t0/1:6,4"},
    {"phased_pair",
     [] {
       SVCalledCandidate c = del1000(40, {6, 4});
       c.haplotypeCount = 2;
       // The reference allele sits on haplotype 1 and the alternate on haplotype 0. PGT lists the
       // allele of each haplotype in turn, which gives 1|0, while GT stays 0/1.
       c.alleleHaplotypes = {{1}, {0}};
       c.phaseId = "P1";
       return c;
     },
     "chr1\t1001\t.\tR\tC40\t60\t.\tSVTYPE=DEL;SVLEN=-960;AF=0.400;END=2001\tGT:AD:PID:PGT\t0/1:6,4:P1:1|0"},
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

// CallingStage already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class SaveRecord : public CallingStage, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(SaveRecord, WritesTheGoldenLine) {
  const RecordCase& c = GetParam();
  const SVCalledCandidate rec = c.make();
  std::string want = c.line;
  // An empty expectation stands for no record at all, so it gets neither substitutions nor a
  // closing newline.
  if (!want.empty()) {
    const std::string& contig = chr1;
    // Replaces the first match only and does nothing when the key is absent, so every case can go
    // through the same list of keys.
    auto put = [&](const std::string& key, const std::string& value) {
      const size_t at = want.find(key);
      if (at != std::string::npos) want.replace(at, key.size(), value);
    };
    // The tabs on both sides restrict the match to the REF column. This goes before the consensus
    // keys, which contain digits and therefore cannot match inside inserted bases. The substring
    // is computed for breakend cases too, where the key is missing, so positions must lie within
    // chr1 there as well.
    put("\tR\t", "\t" + contig.substr(rec.bnds[0].pos, rec.bnds[1].pos - rec.bnds[0].pos) + "\t");
    const std::string anchor(1, contig[rec.bnds[0].pos]);
    put("\tA\tA", "\t" + anchor + "\t" + anchor);
    put("C1030", cons(1030));
    put("C100", cons(100));
    put("C40", cons(40));
    put("C50", cons(50));
    want += "\n";
  }
  EXPECT_EQ(saved({rec}), want);
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Records, SaveRecord, ::testing::ValuesIn(kRecords),
                         [](const ::testing::TestParamInfo<RecordCase>& info) { return info.param.name; });

TEST_F(CallingStage, OutputIsAValidIndexedVcfOverTwoContigs) {
  // Must be set before saved() runs, since both the header and the records are written there. The
  // golden lines, written without this setting, carry no CID or RID.
  param.debug = 1;
  SVCalledCandidate a = del1000(40, {6, 4});
  a.clusterId = 0;
  a.regionId = 0;
  // The first end decides where a record is filed: this one lands on chr2 at POS 1000, inside the
  // window queried below, although its mate is on chr1. It is saved after the chr1 record to keep
  // the contig order an index needs.
  SVCalledCandidate b = link(1, 999, true, 0, 5000, false);
  b.consensuses = {"ACG"};
  b.alleleDepths = {6, 4};
  b.clusterId = 30007;
  b.regionId = 2;
  const std::string lines = saved({a, b}, "out.vcf.gz");
  const std::string path = dir.file("out.vcf.gz");
  EXPECT_NE(lines.find("CID=30007;RID=2"), std::string::npos) << lines;
  ProcessResult header = run_shell("bcftools view -h " + samrun::q(path));
  EXPECT_NE(header.out.find("##INFO=<ID=CID"), std::string::npos);
  EXPECT_NE(header.out.find("##FORMAT=<ID=PGT"), std::string::npos);
  EXPECT_NE(header.out.find("\tFORMAT\tSAMPLE\n"), std::string::npos) << header.out;
  // bcftools norm refuses breakend alleles that carry inserted bases; their
  // REF is checked by the golden lines.
  ProcessResult norm = run_shell("bcftools view -e 'INFO/SVTYPE=\"BND\"' " + samrun::q(path) +
                                 " | bcftools norm --check-ref e -f " + samrun::q(refPath) + " -");
  // The status is that of bcftools norm, the last command in the pipe, which stops with an error
  // if a REF differs from the reference. Only the deletion gets that far.
  EXPECT_EQ(norm.status, 0) << norm.err;
  // The first contig's index ends before the second begins.
  ProcessResult q1 = run_shell("tabix " + samrun::q(path) + " chr1 | wc -l");
  ProcessResult q2 = run_shell("tabix " + samrun::q(path) + " chr2:900-1100 | wc -l");
  EXPECT_EQ(q1.out, "1\n");
  EXPECT_EQ(q2.out, "1\n");
}

// ---- save order and region-type test ----

TEST(CalledRecordOrder, EqualHeadsGoByClusterThenRegion) {
  SVCalledCandidate a = link(0, 100, true, 0, 200, false), b = a, c = a;
  a.clusterId = 2;
  a.regionId = 0;
  b.clusterId = 1;
  b.regionId = 5;
  c.clusterId = 1;
  c.regionId = 3;
  EXPECT_TRUE(calledRecordLess(c, b));
  // b has the larger region number (5 against 0) but the smaller cluster number, so the cluster is
  // compared first.
  EXPECT_TRUE(calledRecordLess(b, a));
  EXPECT_FALSE(calledRecordLess(a, a));
  // Cluster 9 is the largest here, yet position 99 puts this record first: the ids only break ties
  // between equal heads.
  SVCalledCandidate earlier = link(0, 99, true, 0, 200, false);
  earlier.clusterId = 9;
  EXPECT_TRUE(calledRecordLess(earlier, c));
}

TEST(RegionType, PiecesAndNearFacingLinks) {
  LongReadSvParam p;
  SVCalledCandidate piece = link(0, 100, true, 1, 200, true);
  piece.isLink = false;
  EXPECT_TRUE(isRegionType(piece, p));
  // Ends 19999 apart pass and ends 20000 apart do not, so the limit itself is excluded.
  EXPECT_TRUE(isRegionType(link(0, 100, true, 0, 20099, false), p));
  EXPECT_FALSE(isRegionType(link(0, 100, true, 0, 20100, false), p));
  SVCalledCandidate longSpan = link(0, 100, true, 0, 30100, false);
  // By distance alone 30000 would be too long; against a read span of 40000 the size is only
  // 10000.
  longSpan.readSpan = 40000;
  EXPECT_TRUE(isRegionType(longSpan, p));
  EXPECT_FALSE(isRegionType(link(0, 100, true, 0, 200, true), p));
  EXPECT_FALSE(isRegionType(link(0, 100, true, 1, 200, false), p));
}

// ---- dispatch ----

TEST_F(CallingStage, SkippedCandidatesYieldNothingAndKeepTheirStatus) {
  SvCaller::Engine engine(*caller);
  // The deque starts with a leftover element, so finding it empty proves that callCandidate clears
  // old output and does not merely add nothing.
  std::deque<SVCalledCandidate> out{SVCalledCandidate()};
  SVCalledCandidate twoContigs = link(0, 1000, true, 1, 5000, false);
  // 99 is a marker value: if it survives, the call returned without writing a status.
  twoContigs.callStatus = 99;
  engine.callCandidate(twoContigs, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(twoContigs.callStatus, 99);

  param.indel_ignore_bnd = false;
  SVCalledCandidate narrow = link(0, 1000, true, 0, 1100, false);
  narrow.isLink = false;
  narrow.pos1Max = 1025;
  narrow.callStatus = 99;
  out.emplace_back();
  engine.callCandidate(narrow, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(narrow.callStatus, 99);

  // Region calling without reads gives too few spanning reads: nothing.
  param.indel_ignore_bnd = true;
  SVCalledCandidate lone = link(0, 1000, true, 0, 1100, false);
  lone.callStatus = 99;
  out.emplace_back();
  engine.callCandidate(lone, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(lone.callStatus, 99);
}

TEST_F(CallingStage, FetchesSingleBreakendsFacingTheWantedSide) {
  VCFCache vcf(bndVcf("chr1\t1001\t.\tG\tG.\t.\tPASS\tBNDHAP=ACGT|x;DP=30\n"
                      "chr1\t1051\t.\tG\t.G\t.\tPASS\tBNDHAP=TTT|y\n"
                      "chr1\t1101\t.\tG\tG.\t.\tPASS\tDP=40\n"
                      "chr1\t1151\t.\tG\tG.\t.\tLowQual\tBNDHAP=A|z;DP=50\n")
                   .c_str(),
               GenomeIndex::Param{});
  makeCaller(&vcf);
  SvCaller::Engine engine(*caller);
  std::vector<IndelBndVar> got;
  int32_t depth = -1;
  // All four records lie in the range. The second faces the other way, the third has no BNDHAP and
  // the fourth is not PASS, so one is left. Its POS 1001 comes back as 1000, and its BNDHAP is cut
  // at the bar.
  engine.fetchBreakends("chr1", 900, 1200, true, got, depth);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].pos, 1000);
  EXPECT_EQ(got[0].alt, "G.");
  EXPECT_EQ(got[0].bndhap, "ACGT");
  EXPECT_EQ(depth, 50);  // records of any FILTER count
  got.clear();
  engine.fetchBreakends("chr1", 900, 1200, false, got, depth);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].pos, 1050);
  EXPECT_EQ(got[0].bndhap, "TTT");
}

TEST_F(CallingStage, TwoBreakendsOnASideFallBackToTheCandidatesEnd) {
  VCFCache vcf(bndVcf("chr1\t1001\t.\tG\tG.\t.\tPASS\tBNDHAP=AC|x\n"
                      "chr1\t1011\t.\tG\tG.\t.\tPASS\tBNDHAP=AG|x\n"
                      "chr1\t3001\t.\tG\tG.\t.\tPASS\tBNDHAP=AT|x\n")
                   .c_str(),
               GenomeIndex::Param{});
  makeCaller(&vcf);
  param.ignore_bnd = false;
  SvCaller::Engine engine(*caller);
  std::deque<SVCalledCandidate> out;
  // Two records lie near the first end and one at the second. Bit 2 stays clear for the ambiguous
  // first end, while bit 4 is set for the second end with its single match.
  SVCalledCandidate inv = link(0, 1000, true, 0, 3000, true);
  engine.callCandidate(inv, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(inv.callStatus & 2, 0);
  EXPECT_EQ(inv.callStatus & 4, 4);
}

struct IndelCheckCase {
  const char* name;
  // The expected indel length is the distance of the ends less this span: 100 - 100 = 0, or 100 -
  // 0 = 100.
  int32_t readSpan;
  const char* vcfBody;  // null: no breakend VCF
  bool matched;
};

// Each REF is one anchor base plus the deleted bases. Together the deletions remove 80 bases in
// the matching case and 70 in the other, against an expected 100, so the tolerance lies between
// the two.
const IndelCheckCase kIndelChecks[] = {
    {"expected_length_zero_without_vcf", 100, nullptr, true},
    {"expected_length_100_without_vcf", 0, nullptr, false},
    {"deletions_30_and_50_match_100", 0,
     "chr1\t1011\t.\tA" "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\tA\t.\tPASS\t.\n"
     "chr1\t1031\t.\tA" "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\tA\t.\tPASS\t.\n",
     true},
    {"deletions_30_and_40_do_not", 0,
     "chr1\t1011\t.\tA" "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\tA\t.\tPASS\t.\n"
     "chr1\t1031\t.\tA" "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\tA\t.\tPASS\t.\n",
     false},
};

void PrintTo(const IndelCheckCase& c, std::ostream* os) { *os << c.name; }

class IndelCheck : public CallingStage, public ::testing::WithParamInterface<IndelCheckCase> {};

TEST_P(IndelCheck, MatchesCalledIndels) {
  const IndelCheckCase& c = GetParam();
  std::unique_ptr<VCFCache> vcf;
  if (c.vcfBody) vcf = std::make_unique<VCFCache>(bndVcf(c.vcfBody).c_str(), GenomeIndex::Param{});
  makeCaller(vcf.get());
  // Past region calling, which finds no reads here.
  param.region_back_overlap = -1;
  SvCaller::Engine engine(*caller);
  std::deque<SVCalledCandidate> out;
  SVCalledCandidate cand = link(0, 1000, true, 0, 1100, false);
  cand.readSpan = c.readSpan;
  engine.callCandidate(cand, out);
  // Only bit 1 reports the indel match; other status bits are left out of the comparison.
  EXPECT_EQ((cand.callStatus & 1) != 0, c.matched);
}

INSTANTIATE_TEST_SUITE_P(Cases, IndelCheck, ::testing::ValuesIn(kIndelChecks),
                         [](const ::testing::TestParamInfo<IndelCheckCase>& info) { return info.param.name; });

// ---- the stage run by the driver ----

class CallStageRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ref = dir.file("ref.fa");
    ASSERT_TRUE(samrun::write_reference(
        ref, {{"chr1", samrun::bases(20000, 1)}, {"chrUn_KI270742v1", samrun::bases(5000, 2)},
              {"HLA-A*01:01:01:01", samrun::bases(5000, 3)}}));
    bam = bamfix::make_bam(dir, "reads",
                           "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:20000\n@SQ\tSN:chrUn_KI270742v1\tLN:5000\n"
                           "@SQ\tSN:HLA-A*01:01:01:01\tLN:5000\n@RG\tID:g\tSM:s\n");
  }
  ProcessResult run(const std::string& candidates, const std::vector<std::string>& driverWords = {}) {
    std::vector<std::string> words{"--stage", "2", "--candidate", candidates, out};
    return samrun::algo_run("LongReadSV", words, ref, bam, driverWords);
  }
  TempDir dir;
  // The initializer of out calls dir.file, so dir must stay declared above it.
  std::string ref, bam, out = dir.file("out.vcf");
};

// The one sample column is named after the reads' sample.
TEST_F(CallStageRun, EmptyCandidatesGiveAHeaderOnlyVcfAndAnEmptyCallFile) {
  const std::string cand = dir.file("cand.txt");
  write_file(cand, "");
  ProcessResult r = run(cand, {"-t", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Total 0 Clusters shards"), std::string::npos) << r.err;
  EXPECT_EQ(run_shell("bcftools view -H " + samrun::q(out) + " | wc -l").out, "0\n");
  // The column is called s after the SM tag of the read group, unlike the SAMPLE column of the
  // records saved directly through the fixture above.
  EXPECT_EQ(run_shell("bcftools view -h " + samrun::q(out) + " | tail -1").out,
            "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts\n");
  EXPECT_EQ(read_file(cand + ".call"), "");
}

TEST_F(CallStageRun, CandidatesOnlyOnLongNamedContigsAreDroppedWithAWarning) {
  std::vector<Contig> contigs;
  std::map<std::string, int> ids;
  FAHandle fa(ref.c_str());
  fa.getContigs(contigs, ids);
  SVCandidateWithReads kept, dropped;
  // The cast assigns only the head part that both record types share, so support has to be set
  // separately. One end on chr1 is enough to keep this candidate; the other one has both ends on
  // the HLA contig.
  static_cast<SvClusterHead&>(kept) = link(0, 1000, true, 1, 2000, false);
  kept.support = 5;
  static_cast<SvClusterHead&>(dropped) = link(2, 1000, true, 2, 3000, true);
  dropped.support = 5;
  const std::string cand = dir.file("cand.txt");
  write_file(cand, candidate_line(kept, contigs) + candidate_line(dropped, contigs));
  ProcessResult r = run(cand);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("warning: 1 candidates"), std::string::npos) << r.err;
  const std::string calls = read_file(cand + ".call");
  ASSERT_EQ(std::count(calls.begin(), calls.end(), '\n'), 1) << calls;
  // rfind with start 0 can match only at the beginning, which makes this a prefix test.
  EXPECT_EQ(calls.rfind("chr1\t", 0), 0u) << calls;
  // A breakend left alone by default: status digit 0 and no letters.
  EXPECT_EQ(calls.substr(calls.size() - 3), "\t0\n") << calls;
}

TEST_F(CallStageRun, MissingCandidateFileFails) {
  ProcessResult r = run(dir.file("absent.txt"));
  EXPECT_NE(r.status, 0);
}

}  // namespace
