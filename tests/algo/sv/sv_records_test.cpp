// The SV VCF lines and candidate FASTQ records: the sv_type parser, both
// header texts, every record kind against golden lines, the FILTER rule,
// the QUAL model against a Python re-implementation of its tables, and the
// two passes that write clustered pairs and insertions.
#include "algo/sv/sv_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>

#include "algo/sv/packed_seq.h"
#include "algo/sv/sv_qual_oracle.h"
#include "algo/sv/sv_seq_test_util.h"
#include "support/printed_test_util.h"
#include "support/process.h"

namespace {

// What fn wrote through an SvVcfOut with the given normal-column switch.
template <class Fn>
std::string written(bool normalColumn, Fn fn) {
  // A fresh SvVcfOut is built for each call and passed by reference, so a writer that changes the
  // struct, as writeSvHeader does with normalColumn, affects only its own run. A caller that wants
  // the changed value must copy it out inside fn.
  return printed([&](FILE* f) {
    SvVcfOut out;
    out.file = f;
    out.normalColumn = normalColumn;
    fn(out);
  });
}

// The literal masks pin the bit values as well as the parsing: "del,dup" must give 5 (DEL 1, DUP
// 4), and "ALL,-FUS" must give 7, the three other types.
TEST(SvTypeList, NamesSignsAndDefaults) {
  struct Case {
    const char* text;
    int syn;
    uint32_t want;
    const char* error;  // expected on standard error, or ""
  };
  // An empty list takes its default from the second argument: DEL, INV and DUP for 1, FUS for 0. A
  // minus sign counts only together with ALL, in either order, so "DEL,-DEL" still gives 1. Case
  // is ignored, and the error shows the name in capitals. An unknown name adds no bit but keeps
  // those already read, so "dup,foo" returns DUP and still prints the error.
  const Case cases[] = {
      {"", 1, kSvDel | kSvInv | kSvDup, ""},
      {"", 0, kSvFus, ""},
      {"del,dup", 0, 5, ""},
      {"ALL,-DEL", 0, kSvAll & ~1u, ""},
      {"DEL,-DEL", 0, 1, ""},
      {"ALL,-DEL,DUP", 1, kSvAll & ~1u, ""},
      {"-DEL,all", 1, kSvAll & ~1u, ""},
      {"ALL,-FUS", 0, 7, ""},
      {"Inv,fus", 1, kSvInv | kSvFus, ""},
      {"FOO", 0, 0, "Error: unrecognized SV Type: FOO\n"},
      {"dup,foo", 0, kSvDup, "Error: unrecognized SV Type: FOO\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Capture starts and ends within each turn of the loop, so an error line is held against the
    // case that caused it. gtest allows one stderr capture at a time, so the matching
    // GetCapturedStderr must run before the next turn.
    testing::internal::CaptureStderr();
    EXPECT_EQ(parseSvTypeList(c.text, c.syn), c.want);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error);
  }
  // Names come out in a fixed order, each followed by a space, hence the blank before the newline
  // even when the mask is 0.
  EXPECT_EQ(svTypeLine(kSvDel | kSvInv | kSvDup), "SV detections with DEL INV DUP \n");
  EXPECT_EQ(svTypeLine(kSvFus), "SV detections with FUS \n");
  EXPECT_EQ(svTypeLine(0), "SV detections with \n");
}

// Holds what the two header modes share; they differ only in the ALT lines the test appends.
// Adjacent literals join without a break, so the AD entry is one header line although it spans two
// literals here.
const char kCommonHeader[] =
    "##fileformat=VCFv4.1\n"
    "##INFO=<ID=CIPOS,Number=2,Type=Integer,Description=\"Confidence interval around POS for imprecise variants\">\n"
    "##INFO=<ID=CIEND,Number=2,Type=Integer,Description=\"Confidence interval around END for imprecise variants\">\n"
    "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End position of the variant described in this record\">\n"
    "##INFO=<ID=IMPRECISE,Number=0,Type=Flag,Description=\"Imprecise structural variation\">\n"
    "##INFO=<ID=SVTYPE,Number=1,Type=String,Description=\"Type of structural variant\">\n"
    "##INFO=<ID=SVLEN,Number=.,Type=Integer,Description=\"Difference in length between REF and ALT alleles\">\n"
    "##INFO=<ID=SOMATIC,Number=0,Type=Flag,Description=\"Somatic mutation in primary\">\n"
    "##INFO=<ID=VAF,Number=1,Type=Float,Description=\"Variant Allele Frequency\">\n"
    "##INFO=<ID=DPR,Number=1,Type=Float,Description=\"Avg Depth in Region (+/- 1bp)\">\n"
    "##INFO=<ID=MATEID,Number=1,Type=String,Description=\"Breakend mate\">\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allelic depths for the ref and alt alleles in the order "
    "listed\">\n";

// svHeaderText stops after FORMAT with no newline. writeSvHeader adds the sample names and ends
// the line, which is why the written texts are compared with a suffix.
TEST(SvHeader, BothTextsWithTheirSampleColumns) {
  const std::string columns = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
  const std::string plain = std::string(kCommonHeader) + "##ALT=<ID=BND,Description=\"Breakend\">\n" +
                            "##ALT=<ID=INS,Description=\"Insertion\">\n" + columns;
  const std::string syn = std::string(kCommonHeader) + "##ALT=<ID=INV,Description=\"Inversion\">\n" +
                          "##ALT=<ID=DUP,Description=\"Duplication\">\n" +
                          "##ALT=<ID=DEL,Description=\"Deletion\">\n" + "##ALT=<ID=INS,Description=\"Insertion\">\n" +
                          columns;
  EXPECT_EQ(svHeaderText(0), plain);
  EXPECT_EQ(svHeaderText(1), syn);
  // Each call starts with normalColumn set to the opposite of what is expected afterwards: true
  // with an empty normal name must become false, and false with "N1" must become true. A
  // writeSvHeader that left the switch alone would fail both checks.
  bool column = true;
  EXPECT_EQ(written(true, [&](SvVcfOut& o) { writeSvHeader(o, 0, "T1", ""); column = o.normalColumn; }),
            plain + "\tT1\n");
  EXPECT_FALSE(column);
  EXPECT_EQ(written(false, [&](SvVcfOut& o) { writeSvHeader(o, 1, "T1", "N1"); column = o.normalColumn; }),
            syn + "\tT1\tN1\n");
  EXPECT_TRUE(column);
}

// The three counters are captured by reference and run on from case to case, so the IDs in the
// golden lines depend on the order of the table. Adding, removing or moving a case shifts the
// later IDs and the totals checked at the end.
TEST(SvRecords, GoldenLines) {
  struct Case {
    const char* name;
    bool normal;
    std::function<void(SvVcfOut&)> write;
    std::string want;
  };
  int32_t ins = 7;
  uint32_t bnd = 4, imp = 2;
  // QUAL is printed rounded: 41.6 gives 42, and 29.49 gives 29 with q30. The first imprecise case
  // passes its positions as 1500, 1000 and expects them put in order: POS 1000, END 1500 + 1 =
  // 1501, SVLEN 1501 - 1000 = 501.
  const Case cases[] = {
      {"insertion", false,
       [&](SvVcfOut& o) { writeInsertionRecord(o, "chr1", 1234, 'G', 41.6, 30.0, 9, 6, ins); },
       "chr1\t1234\tins_7\tG\t<INS>\t42\tPASS\tSVTYPE=INS;SOMATIC\tGT:AD\t./.:9,6\n"},
      {"insertion with normal, below pass", true,
       [&](SvVcfOut& o) { writeInsertionRecord(o, "chr1", 5, 'A', 29.49, 30.0, 0, 3, ins); },
       "chr1\t5\tins_8\tA\t<INS>\t29\tq30\tSVTYPE=INS;SOMATIC\tGT:AD\t./.:0,3\t./.:.\n"},
      {"breakend pair L/R", false,
       [&](SvVcfOut& o) {
         // The first flag says that breakend one is an L, the second that breakend two is an R.
         // The insert goes between bracket and base: "ACG" before T gives ]chr2:500]ACGT, and
         // "CGT" after C gives CCGT[chr1:100[. The numbers 8, 5, 3, 10 are support and depth per
         // side. The ref count is depth minus support, floored at 0, so AD is 0,8 and then 10 - 3
         // = 7, giving 7,3.
         writeBreakendPair(o, true, true, "ACG", "CGT", "chr1", 29.5, 30.0, "chr2", 100, 500, 'T', 'C', 8, 5, 3, 10,
                           bnd);
       },
       "chr1\t100\tbnd_4\tT\t]chr2:500]ACGT\t30\tPASS\tSVTYPE=BND;MATEID=bnd_5;SOMATIC\tGT:AD\t./.:0,8\n"
       "chr2\t500\tbnd_5\tC\tCCGT[chr1:100[\t30\tPASS\tSVTYPE=BND;MATEID=bnd_4;SOMATIC\tGT:AD\t./.:7,3\n"},
      {"breakend pair L/L with normal", true,
       [&](SvVcfOut& o) {
         // Both sides are L, so both ALT fields open with a [ bracket. The empty second insert
         // leaves the bare base T after it.
         writeBreakendPair(o, true, false, "A", "", "c1", 10.0, 30.0, "c2", 7, 9, 'G', 'T', 2, 4, 2, 4, bnd);
       },
       "c1\t7\tbnd_6\tG\t[c2:9[AG\t10\tq30\tSVTYPE=BND;MATEID=bnd_7;SOMATIC\tGT:AD\t./.:2,2\t./.:.\n"
       "c2\t9\tbnd_7\tT\t[c1:7[T\t10\tq30\tSVTYPE=BND;MATEID=bnd_6;SOMATIC\tGT:AD\t./.:2,2\t./.:.\n"},
      {"breakend pair R/L", false,
       [&](SvVcfOut& o) {
         // With R first the base leads and the bracket follows. Its L mate is written the other
         // way round, base last. Depth 6 less support 5 leaves a ref count of 1.
         writeBreakendPair(o, false, false, "AC", "GT", "c1", 50.0, 30.0, "c1", 70, 90, 'G', 'T', 5, 6, 5, 6, bnd);
       },
       "c1\t70\tbnd_8\tG\tGAC[c1:90[\t50\tPASS\tSVTYPE=BND;MATEID=bnd_9;SOMATIC\tGT:AD\t./.:1,5\n"
       "c1\t90\tbnd_9\tT\t]c1:70]GTT\t50\tPASS\tSVTYPE=BND;MATEID=bnd_8;SOMATIC\tGT:AD\t./.:1,5\n"},
      {"breakend pair R/R", false,
       [&](SvVcfOut& o) {
         // Two R sides both put the base first and use ] brackets. Here it is the first insert
         // that is empty, so G is followed directly by the bracket.
         writeBreakendPair(o, false, true, "", "A", "c1", 50.0, 30.0, "c3", 70, 90, 'G', 'T', 5, 6, 5, 6, bnd);
       },
       "c1\t70\tbnd_10\tG\tG]c3:90]\t50\tPASS\tSVTYPE=BND;MATEID=bnd_11;SOMATIC\tGT:AD\t./.:1,5\n"
       "c3\t90\tbnd_11\tT\tTA]c1:70]\t50\tPASS\tSVTYPE=BND;MATEID=bnd_10;SOMATIC\tGT:AD\t./.:1,5\n"},
      {"imprecise", false, [&](SvVcfOut& o) { writeImpreciseRecord(o, "DEL", "chr5", 1500, 1000, imp, 'N'); },
       "chr5\t1000\t.\tN\t<DEL>\t100\tPASS\tCIPOS=-100,100;IMPRECISE;SVTYPE=DEL;SVLEN=501;SOMATIC;CIEND=-100,100;"
       "END=1501\tGT\t./.\n"},
      {"imprecise with normal", true,
       [&](SvVcfOut& o) { writeImpreciseRecord(o, "INV", "chr5", 1000, 1500, imp, 'A'); },
       "chr5\t1000\t.\tA\t<INV>\t100\tPASS\tCIPOS=-100,100;IMPRECISE;SVTYPE=INV;SVLEN=501;SOMATIC;CIEND=-100,100;"
       "END=1501\tGT\t./.\t./.\n"},
  };
  // The writers run here, not when the table is built, so this loop is what advances the counters.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(written(c.normal, c.write), c.want);
  }
  // Two insertions take ins from 7 to 9, and four pairs with two IDs each take bnd from 4 to 12.
  // Imprecise records print "." as their ID but still count, from 2 to 4.
  EXPECT_EQ(ins, 9);
  EXPECT_EQ(bnd, 12u);
  EXPECT_EQ(imp, 4u);
  // The limit is held against the rounded quality: 29.4999 rounds to 29 and fails, while 29.5
  // rounds to 30 and passes. QUAL and FILTER on a line therefore agree.
  EXPECT_EQ(svFilterText(29.4999, 30.0), "q30");
  EXPECT_EQ(svFilterText(29.5, 30.0), "PASS");
}

// The number in a read name is the index in the list passed in. The same candidate is 7 in the
// full list and 0 in the one-element copy. Candidates without a name or probe are still written,
// as empty records, which keeps the indices in step. The length check at the end is 3 for "RS_",
// 1500 for the contig and 2 for "_3".
TEST(SvRecords, CandidateFastqNames) {
  std::vector<SVCandidate> list(8);
  list[7].name = "chr3";
  list[7].probe1 = "ACGT";
  list[7].probe2 = "TTGA";
  std::vector<SVCandidate> last(list.end() - 1, list.end());
  const std::string text = printed([&](FILE* f) {
    writeCandidateReads(f, list, "IS");
    writeCandidateReadPairs(f, last, "ID");
    writeCandidateRecord(f, candidateReadName("RS", "chrX", 12), "GGA");
  });
  EXPECT_NE(text.find("@IS_chr3_7\nACGT\n+\nACGT\n"), std::string::npos);
  EXPECT_NE(text.find("@IS__0\n\n+\n\n"), std::string::npos);
  EXPECT_NE(text.find("@ID_L_0\nACGT\n+\nACGT\n@ID_R_0\nTTGA\n+\nTTGA\n"), std::string::npos);
  EXPECT_NE(text.find("@RS_chrX_12\nGGA\n+\nGGA\n"), std::string::npos);
  // Names are not cut: a long contig name stays whole.
  EXPECT_EQ(candidateReadName("RS", std::string(1500, 'c'), 3).size(), 1505u);
}

// A long inserted sequence keeps the bracket syntax, and a VCF reader
// takes the record and its AD as declared.
TEST(SvRecords, LongInsertedSequenceReadBack) {
  if (!have_tool("bcftools")) GTEST_SKIP() << "bcftools missing";
  TempDir dir;
  std::mt19937 rng(5);
  const std::string seq = svtest::randomText(rng, 1500);
  std::string text = written(false, [&](SvVcfOut& o) {
    writeSvHeader(o, 0, "tumor", "");
    uint32_t n = 0;
    writeBreakendPair(o, true, true, seq, seq, "c1", 40, 30, "c2", 100, 500, 'T', 'C', 8, 5, 3, 10, n);
  });
  // The header text declares no contigs, so they are added for the reader. They go in after the
  // first newline because VCF requires the fileformat line to come first.
  text.insert(text.find('\n') + 1, "##contig=<ID=c1,length=1000>\n##contig=<ID=c2,length=1000>\n");
  const std::string path = dir.file("sv.vcf");
  write_file(path, text);
  // The doubled backslashes leave \t and \n for bcftools to expand, and the square brackets make
  // it loop over the samples.
  const ProcessResult alt = run_shell("bcftools query -f '%ALT\\t[%AD]\\n' '" + path + "'");
  ASSERT_EQ(alt.status, 0) << alt.err;
  EXPECT_EQ(alt.out, "]c2:500]" + seq + "T\t0,8\n" + "C" + seq + "[c1:100[\t7,3\n");
  // A successful exit is not enough: bcftools may only warn about a field that does not fit its
  // declaration, so its error text must not mention AD either.
  EXPECT_EQ(alt.err.find("AD"), std::string::npos) << alt.err;
}

// The mapq sum stays below 61 times the support, so the mean is under 61. Every field takes one
// draw, so adding or reordering a draw changes all later cases of the seeded run.
PointMtStruct ramped(std::mt19937& rng) {
  PointMtStruct b;
  b.support = 1 + static_cast<int>(rng() % 15);
  b.mapqSum = static_cast<uint32_t>(rng() % (61 * b.support));
  b.lenAfter = static_cast<uint16_t>(rng() % 80);
  b.lenBefore = static_cast<uint16_t>(rng() % 80);
  b.pos = static_cast<uint32_t>(rng() % 5000);
  return b;
}

// Both QUAL formulas over random inputs against the Python tables.
TEST(SvQual, MatchesIndependentImplementation) {
  std::mt19937 rng(11);
  std::ostringstream cases;
  std::vector<double> ours;
  std::vector<PointMtStruct> keep(2);
  const QualScore q;
  // Even turns test the pair formula and odd ones the insertion formula, 200 of each. Every turn
  // adds one value to ours and one line to cases; the comparison goes by position, so the two must
  // stay in step.
  for (int i = 0; i < 400; ++i) {
    PointMtStruct b1 = ramped(rng), b2 = ramped(rng);
    BNDIndex p;
    p.bnd1 = &b1;
    p.bnd2 = &b2;
    p.leftExt = rng() % 30;
    p.rightExt = static_cast<int32_t>(rng() % 40) - 5;
    const bool pairCase = i % 2 == 0;
    if (pairCase) {
      p.contig1 = rng() % 2;
      p.contig2 = rng() % 2;
      p.pos1 = rng() % 3000;
      p.pos2 = static_cast<int32_t>(rng() % 3000);
      p.offset = static_cast<int32_t>(rng() % 40) - 10;
      // Only even turns get here, so the largest 32-bit value is used on every multiple of 14, and
      // all other distances are below 800.
      const int64_t d = i % 7 == 0 ? 2147483647 : static_cast<int64_t>(rng() % 800);
      const int resolve = static_cast<int>(rng() % 2);
      ours.push_back(breakendPairQual(p, d, q, resolve));
      // The order of the fields is the contract with the Python script, and so is the leading P or
      // I. All fields are integers, so the stream's default formatting loses no precision.
      cases << "P " << b1.mapqSum << ' ' << b1.support << ' ' << b2.mapqSum << ' ' << b2.support << ' '
            << b1.lenAfter << ' ' << b2.lenAfter << ' ' << p.leftExt << ' ' << p.rightExt << ' ' << d << ' '
            << (p.contig1 == p.contig2) << ' ' << p.pos1 << ' ' << p.pos2 << ' ' << p.offset << ' ' << resolve
            << "\n";
    } else {
      // The two distances reach the largest 32-bit value independently, and on turns such as 15
      // and 45 both do at once.
      const int64_t dB = i % 5 == 0 ? 2147483647 : static_cast<int64_t>(rng() % 800);
      const int64_t dF = i % 3 == 0 ? 2147483647 : static_cast<int64_t>(rng() % 800);
      ours.push_back(insertionQual(p, dB, dF, q));
      cases << "I " << b1.mapqSum << ' ' << b1.support << ' ' << b2.mapqSum << ' ' << b2.support << ' '
            << b1.lenAfter << ' ' << b2.lenAfter << ' ' << b1.lenBefore << ' ' << b2.lenBefore << ' ' << b1.pos
            << ' ' << b2.pos << ' ' << p.leftExt << ' ' << p.rightExt << ' ' << dB << ' ' << dF << "\n";
    }
  }
  // More than a quarter of the values must be above 0, here at least 101 of 400. Changing the
  // ranges drawn above so that most totals hit the floor would fail the test.
  svtest::expectOracleQuals(cases.str(), ours);
}

// The checks build on each other, with p changed between them, so their order matters: the totals
// are 0, then 14 - 1.5 = 12.5, then 12.5 + 8 = 20.5.
TEST(SvQual, SpanAndOffsetTerms) {
  const QualScore q;
  PointMtStruct b;
  b.support = 1;
  b.mapqSum = 0;
  BNDIndex p;
  p.bnd1 = p.bnd2 = &b;
  p.contig1 = 0;
  p.contig2 = 1;
  p.pos1 = 100;
  p.pos2 = 100;
  p.offset = 10;
  const int64_t far = 2147483647;
  // On two contigs the span ramp adds nothing; the offset penalty of -15
  // is a tenth of itself with resolveMode 0, and the total is floored at 0.
  EXPECT_EQ(breakendPairQual(p, far, q, 1), 0.0);
  p.leftExt = p.rightExt = 20;  // ramp 2 gives 14
  EXPECT_DOUBLE_EQ(breakendPairQual(p, far, q, 0), 14 - 1.5);
  p.contig2 = 0;
  p.pos2 = 700;  // span -600: ramp 6 gives 8
  EXPECT_DOUBLE_EQ(breakendPairQual(p, far, q, 0), 14 - 1.5 + 8);
}

// Hand-built pair and insertion maps through the two passes.
class SvEmit : public testing::Test {
 protected:
  // All breakends share the same clip and anchor text and a mean mapq of 40, so tests differ only
  // in side, position, support and depth.
  PointMtStruct make(char side, uint32_t pos, int support, uint32_t depth) {
    PointMtStruct b = svtest::breakend(side, pos, "ACGTACGTAC", "GGCATTACGA", pool, support, 40u * support);
    b.depth = depth;
    return b;
  }
  WordPool pool;
  GroupTable groups;
  const Contig c1{"chr1", 0, 10000}, c2{"chr2", 0, 10000};
  // The position in this list is the contig number used in BNDIndex: 0 is chr1 and 1 is chr2. It
  // has to match the names used as keys in the pair and called maps.
  std::vector<const Contig*> contigs{&c1, &c2};
  // The first index is the side of the call, 0 for L and 1 for R. A breakend is backed by calls of
  // the opposite side.
  CalledPositions called = CalledPositions(2);
  const QualScore q;
};

// With a margin of 300, pairs a and b are written, each through one near call. Pair c lies exactly
// 300 from the call at 3300 and is left out, so the distance must be below the margin. Pairs d and
// e start 50 and 30 from the call at 1100 and are held back only by pairCount1 and the retired
// breakend.
TEST_F(SvEmit, BreakendPairsNearCalls) {
  called[1]["chr1"][1100] = 1;  // R-side calls
  called[1]["chr1"][3300] = 1;
  called[0]["chr1"][400] = 1;  // L-side calls
  // The vector must be complete before any pair is made, because the pairs keep pointers to its
  // elements and growth would invalidate them.
  std::vector<PointMtStruct> b = {make('L', 1000, 6, 9), make('R', 1500, 5, 3),   // a: d1 = 100
                                  make('L', 2000, 6, 9), make('R', 450, 7, 9),    // b: d1 none, d2 = 50
                                  make('L', 3000, 6, 9), make('R', 5000, 7, 9),   // c: d1 = margin, d2 none
                                  make('L', 1050, 6, 9), make('R', 1060, 7, 9),   // d: pairCount1 set
                                  make('L', 1070, 6, 9), make('R', 1080, 7, 9)};  // e: bnd1 retired
  b[8].active = 0;
  auto pair = [&](int i, int32_t pos2, uint32_t contig2 = 0) {
    auto* p = new BNDIndex;
    p->bnd1 = &b[i];
    p->bnd2 = &b[i + 1];
    p->contig1 = 0;
    p->contig2 = contig2;
    p->pos1 = b[i].pos;
    p->pos2 = pos2;
    p->insSeq1 = "AA";
    p->leftExt = p->rightExt = 15;
    return p;
  };
  BreakendPairMap pairs;
  std::vector<BNDIndex*> made = {pair(0, 1500), pair(2, 450), pair(4, 5000), pair(6, 1060), pair(8, 1080)};
  made[3]->pairCount1 = 1;
  for (BNDIndex* p : made) pairs["chr1"][p->pos1].push_back(p);
  // Both qualities are taken before the pass, which clears the pairs out of the map; made must not
  // be read after it. Mode 1 is the same as in the call below.
  const double qa = breakendPairQual(*made[0], 100, q, 1);
  const double qb = breakendPairQual(*made[1], 50, q, 1);
  uint32_t counter = 10;
  const std::string text = written(false, [&](SvVcfOut& o) {
    emitBreakendPairs(pairs, called, o, 300, groups, q, 30.0, 1, nullptr, contigs, counter);
  });
  // Two pairs written, two IDs each: 10 + 4 = 14.
  EXPECT_EQ(counter, 14u);
  std::istringstream lines(text);
  std::string line;
  std::vector<std::string> got;
  while (std::getline(lines, line)) got.push_back(line);
  ASSERT_EQ(got.size(), 4u) << text;
  EXPECT_EQ(got[0].substr(0, got[0].find("\tSVTYPE")),
            "chr1\t1000\tbnd_10\t" + std::string(1, junctionBase(b[0])) + "\t]chr1:1500]AA" + junctionBase(b[0]) +
                "\t" + std::to_string(roundedQual(qa)) + "\t" + svFilterText(qa, 30.0));
  EXPECT_EQ(got[2].substr(0, got[2].find("\tSVTYPE")),
            "chr1\t2000\tbnd_12\t" + std::string(1, junctionBase(b[2])) + "\t]chr1:450]AA" + junctionBase(b[2]) +
                "\t" + std::to_string(roundedQual(qb)) + "\t" + svFilterText(qb, 30.0));
  EXPECT_NE(qa, qb);  // the two distances give different terms
  // Writing a pair retires both of its breakends, while skipped pairs keep theirs. Breakend 8 was
  // inactive from the start, and its partner 9 must stay active.
  const bool retired[] = {true, true, true, true, false, false, false, false, false, false};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(breakend_active(b[i], groups), !retired[i] && i != 8) << i;
  for (auto& [contig, byPos] : pairs)
    for (auto& [pos, list] : byPos)
      for (BNDIndex* p : list) EXPECT_EQ(p, nullptr);
}

TEST_F(SvEmit, GroupedBreakendsRetireTheirGroup) {
  groups.resize(1);
  std::vector<PointMtStruct> b = {make('R', 1000, 6, 9), make('L', 1200, 6, 9)};
  b[0].group = 0;
  // An L-side call 10 bases from the R breakend at 1000, which is enough to get the pair written.
  called[0]["chr2"][990] = 1;
  BreakendPairMap pairs;
  auto* p = new BNDIndex;
  p->bnd1 = &b[0];
  p->bnd2 = &b[1];
  p->contig1 = p->contig2 = 1;
  p->pos1 = 1000;
  p->pos2 = 1200;
  pairs["chr2"][1000].push_back(p);
  uint32_t counter = 0;
  const std::string text = written(true, [&](SvVcfOut& o) {
    emitBreakendPairs(pairs, called, o, 300, groups, q, 30.0, 0, nullptr, contigs, counter);
  });
  EXPECT_EQ(counter, 2u);
  EXPECT_EQ(groups[0].active, 0);
  EXPECT_EQ(b[0].active, 1);  // the group's flag is the one that counts
  EXPECT_FALSE(breakend_active(b[1], groups));
  EXPECT_NE(text.find("\t./.:.\n"), std::string::npos);
}

// Measured from position 1000, the L-side call at 900 is 100 away, inside the margin of 150, and
// the R-side call at 1200 is 200 away, outside it. The right side therefore depends on rightExt
// against the minimum of 10: 12 passes for x, 5 fails for y. For z the extension would do, but one
// breakend is retired.
TEST_F(SvEmit, InsertionsBackedByPairsOrCalls) {
  called[0]["chr1"][900] = 1;
  called[1]["chr1"][1200] = 1;
  std::vector<PointMtStruct> b = {make('L', 1000, 6, 4), make('R', 1001, 5, 3),   // x: right side backed
                                  make('L', 1000, 6, 9), make('R', 1001, 5, 3),   // y: right side not
                                  make('L', 1000, 6, 9), make('R', 1001, 5, 3)};  // z: retired
  b[5].active = 0;
  InsertionMap ins;
  // Records are stored by value under the index i rather than their position, so the three stay in
  // separate lists although all sit at 1000.
  auto add = [&](int i, int32_t rightExt) {
    BNDIndex r;
    r.bnd1 = &b[i];
    r.bnd2 = &b[i + 1];
    r.contig1 = 0;
    r.pos1 = 1000;
    r.leftExt = 0;
    r.rightExt = rightExt;
    ins["chr1"][static_cast<unsigned>(i)].push_back(r);
  };
  add(0, 12);
  add(2, 5);
  add(4, 12);
  const double qx = insertionQual(ins["chr1"][0][0], 100, 200, q);
  int32_t counter = 3;
  const std::string text = written(false, [&](SvVcfOut& o) {
    emitInsertions(ins, called, o, 150, groups, q, 30.0, counter, 10, nullptr, contigs);
  });
  EXPECT_EQ(counter, 4);
  // Depths 4 + 3 under supports 6 + 5: the ref count floors at 0.
  EXPECT_EQ(text, "chr1\t1000\tins_3\t" + std::string(1, insertionFallbackBase(b[0])) + "\t<INS>\t" +
                      std::to_string(roundedQual(qx)) + "\t" + svFilterText(qx, 30.0) +
                      "\tSVTYPE=INS;SOMATIC\tGT:AD\t./.:0,11\n");
  // Only the written insertion retires its breakends. The active half of z is left as it was.
  EXPECT_FALSE(breakend_active(b[0], groups));
  EXPECT_TRUE(breakend_active(b[2], groups));
  EXPECT_TRUE(breakend_active(b[4], groups));
}

TEST(SvRecords, RefBaseFallbacks) {
  WordPool pool;
  // 'R' stores the reverse complement: its last stored base is the
  // complement of the anchor's first letter.
  PointMtStruct r = svtest::breakend('R', 10, "AAAA", "GTTT", pool);
  PointMtStruct l = svtest::breakend('L', 10, "AAAA", "GTTT", pool);
  EXPECT_EQ(insertionFallbackBase(l), junctionBase(l));
  // For an R the fallback is the far end of the anchor, not the base beside the clip. GTTT
  // followed by AAAA is stored as TTTTAAAC; its last base C, complemented, gives back G.
  EXPECT_EQ(insertionFallbackBase(r), complementBase(decodePacked(r.seq, r.totalLength() - 1, 1)[0]));
  // With no reference loaded the caller's fallback comes back unchanged. Q is no nucleotide, so it
  // can only have come from the argument.
  EXPECT_EQ(svRefBase(nullptr, "chr1", 5, 'Q'), 'Q');
}

}  // namespace
