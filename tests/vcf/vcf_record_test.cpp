/*
 * Checks the exact text written for VCF records and GQ blocks, and that block lines read back to
 * the same fields. One table of filled records and expected lines drives both the golden
 * comparison and a run of bcftools over the well-formed entries. A GQ block has two routes to a
 * VCF line, through a VCFRecord or straight into a string, and both must agree byte for byte.
 * Turning a block into a record can reorder its depths, so the tests build separate blocks where
 * the order matters. The "#FGQB" lines are read from strings with a moving position, then through
 * file handles and a pipe.
 */
#include "vcf/vcf_record.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "io/bgzf/bgzf_handle.h"
#include "io/file_handle.h"
#include "io/iohandle_open.h"
#include "support/process.h"
#include "vcf/gq_block_line.h"
#include "vcf/vcf_header.h"

namespace {

using Strings = std::vector<std::string>;

// The length comes from strlen, so the terminator is not counted and text("") has length 0, which
// compares equal to Allele::none.
Allele text(const char* s) { return Allele(s, static_cast<int32_t>(strlen(s))); }

// Record::write appends to its target, so starting from an empty string yields exactly one line,
// its newline included.
std::string line(const VCFRecord& r, const Strings& samples) {
  std::string out;
  r.write(out, samples);
  return out;
}

// One record and its golden line. fill is applied to a newly constructed record, so a case sets
// only what differs from the defaults. samples picks the columns for the golden comparison only;
// the bcftools check writes its records with the single column S1 instead.
struct LineCase {
  const char* name;
  std::function<void(VCFRecord&)> fill;
  Strings samples;
  std::string expected;
  bool wellFormed;  // GT first, declared keys, finite QUAL: the peer must take it
};

// Shared by the golden table and the peer check.
std::vector<LineCase> lineCases() {
  return {
      {"all missing, no samples",
       [](VCFRecord& r) {
         // Positions are held 0-based and printed 1-based: pos 99 becomes POS 100.
         r.chrom = "chr1";
         r.pos = 99;
         r.ref = text("A");
       },
       {}, "chr1\t100\t.\tA\t.\t.\t.\t.\n", true},
      {"empty chrom and samples without values",
       [](VCFRecord& r) { r.ref = text("C"); },
       {"S1", "S2"}, ".\t1\t.\tC\t.\t.\t.\t.\tGT\t./.\t./.\n", false},
      {"site fields and GT first",
       [](VCFRecord& r) {
         // Insertion order must not show in the line, apart from the values within one key.
         // Filters come out in byte order (LowQual before q10, capitals first), INFO keys by name,
         // and GT leads the FORMAT keys although PL was added before it. Repeated adds to one key
         // build a list, so AC gets 1 and then 0 and prints AC=1,0.
         r.chrom = "chr1";
         r.pos = 9;
         r.id = "rs1";
         r.ref = text("acgtn");
         r.alts = {text("A"), text("AT")};
         r.qual = 3.456;
         r.filters = {"q10", "LowQual"};
         r.addInfoInt("DP", 14);
         r.addInfoInt("AC", 1);
         r.addInfoInt("AC", 0);
         r.addInfoDouble("AF", 0.5);
         r.setInfoFlag("DB", true);
         r.addFormatInt("S1", "PL", 10);
         r.addFormatInt("S1", "PL", 0);
         r.addFormatInt("S1", "PL", 100);
         r.addFormatInt("S1", "PL", 20);
         r.addFormatInt("S1", "PL", 30);
         r.addFormatInt("S1", "PL", 40);
         r.addFormat("S1", "GT", "0/1");
         r.addFormatSize("S1", "DP", 14);
         r.addFormatLong("S1", "AD", 7L);
         r.addFormatLong("S1", "AD", 7L);
         r.addFormatLong("S1", "AD", 0L);
       },
       {"S1"},
       "chr1\t10\trs1\tACGTN\tA,AT\t3.46\tLowQual;q10\tAC=1,0;AF=0.50;DB;DP=14\t"
       "GT:AD:DP:PL\t0/1:7,7,0:14:10,0,100,20,30,40\n",
       true},
      {"missing first key prints ./., later ones .",
       [](VCFRecord& r) {
         // The FORMAT keys are the union over the record's samples, sorted, with AD first as there
         // is no GT. S1 has no AD, so its column starts with ./. and goes on with 12 and a dot. S3
         // has no values at all and prints a bare ./. without trailing dots.
         r.chrom = "chr1";
         r.pos = 0;
         r.ref = text("ACRT");
         r.alts = {text("A")};
         r.qual = 1234.5;
         r.addFormatInt("S1", "DP", 12);
         r.addFormatInt("S2", "AD", 5);
         r.addFormatInt("S2", "AD", 6);
         r.addFormatInt("HIDDEN", "GQ", 3);  // keys count, no column
       },
       {"S1", "S2", "S3"},
       "chr1\t1\t.\tACNT\tA\t1234.50\t.\t.\tAD:DP:GQ\t./.:12:.\t5,6:.:.\t./.\n", false},
      {"symbolic alleles and infinite QUAL",
       [](VCFRecord& r) {
         r.chrom = "chr2";
         r.pos = 4;
         r.ref = text("G");
         // The two constructors meet here: a symbolic allele is a one-byte code of length 1, while
         // text() holds plain bases. The infinite QUAL is expected with a leading space, which
         // makes it as wide as a value like 0.00.
         r.alts = {Allele(encodeSymbolicAllele("<*:DEL>", 7), 1), text("T"), Allele::nonRef,
                   Allele::star};
         r.qual = INFINITY;
         r.addFormat("S1", "GT", "1/2");
       },
       {"S1"}, "chr2\t5\t.\tG\t<*:DEL>,T,<NON_REF>,*\t inf\t.\t.\tGT\t1/2\n", false},
      {"ambiguity codes in ALT bases are N; names of symbolic alleles and mates are kept",
       [](VCFRecord& r) {
         // REF and ALT are treated differently. REF is upper-cased and M becomes N, so Macg prints
         // NACG; ALT keeps its case, so acgtn stays as it is. In breakend alleles only the bases
         // outside the brackets change: Y]chrUn_KI270302v1:100] gets an N in front, but the
         // letters of the contig name are left alone.
         r.chrom = "chr1";
         r.pos = 2;
         r.ref = text("Macg");
         r.alts = {text("SGA"), text("k"), text("acgtn"), text("Y]chrUn_KI270302v1:100]"), text("[chrM:5[w"),
                   text(".R"), text("<INS:ME:ALU>"), Allele::star};
       },
       {}, "chr1\t3\t.\tNACG\tNGA,N,acgtn,N]chrUn_KI270302v1:100],[chrM:5[N,.N,<INS:ME:ALU>,*\t.\t.\t.\n", false},
      {"flag switched off and long values",
       [](VCFRecord& r) {
         r.chrom = "chr1";
         r.pos = 1;
         r.ref = text("T");
         r.alts = {text("C")};
         r.qual = 50;
         // Setting the flag and then clearing it must remove the key altogether, so INFO holds
         // LONG alone.
         r.setInfoFlag("DB", true);
         r.setInfoFlag("DB", false);
         r.addInfo("LONG", "%s", std::string(100, 'x').c_str());
       },
       {}, "chr1\t2\t.\tT\tC\t50.00\t.\tLONG=" + std::string(100, 'x') + "\n", true},
  };
}

// Each case starts from a new record, so no field can leak from one golden line into the next.
TEST(VcfRecordText, GoldenLines) {
  for (const LineCase& c : lineCases()) {
    SCOPED_TRACE(c.name);
    VCFRecord r;
    c.fill(r);
    EXPECT_EQ(line(r, c.samples), c.expected);
  }
}

// A zero prints as "0" in the precision asked for, whatever its sign; every
// other value keeps its sign, and a '-' inside a word or an exponent stays.
TEST(VcfRecordText, ZeroPrintsWithoutSign) {
  struct Case {
    const char* name;
    std::string text;
    const char* expected;
  };
  // Formats a number through addInfo and returns the stored text, so the sign must already be gone
  // when the value is added, not only when the line is written.
  auto f = [](const char* fmt, double v) {
    VCFRecord r;
    r.addInfo("X", fmt, v);
    return r.info["X"][0];
  };
  // Passes finished text through "%s". The sign rule therefore has to work on the formatted
  // characters, as there is no number left to test.
  auto s = [](const char* value) {
    VCFRecord r;
    r.addInfo("X", "%s", value);
    return r.info["X"][0];
  };
  // Rounding decides first: -0.0001 at three decimals becomes a zero and loses its sign, while
  // -0.0005001 rounds to -0.001 and keeps it. The sign is removed, not replaced by a blank, so
  // %6.2f of -0.0 gives five characters instead of six. In a list each value is judged alone,
  // between commas or bars, and must be a zero as a whole: -00.10 and -0x0 stay unchanged.
  const Case cases[] = {
      {"negative zero", f("%.3f", -0.0), "0.000"},
      {"positive zero", f("%.3f", 0.0), "0.000"},
      {"tiny negative rounds to zero", f("%.3f", -0.0001), "0.000"},
      {"tiny negative at four decimals", f("%.4f", -0.00004), "0.0000"},
      {"negative zero, shortest form", f("%g", -0.0), "0"},
      {"negative zero, exponent form", f("%.1e", -0.0), "0.0e+00"},
      {"negative zero, padded", f("%6.2f", -0.0), " 0.00"},
      {"small negative keeps its sign", f("%.3f", -0.0005001), "-0.001"},
      {"negative keeps its sign", f("%.3f", -1.5), "-1.500"},
      {"tiny negative in exponent form keeps its sign", f("%.1e", -1e-9), "-1.0e-09"},
      {"a zero in a list of values", s("1.000,-0.000|-0.000,-2"), "1.000,0.000|0.000,-2"},
      {"a '-' inside a word stays", s("a-0,x-0.0"), "a-0,x-0.0"},
      {"a negative with a zero head stays", s("-0.01,-00.10,-0x0"), "-0.01,-00.10,-0x0"},
      {"a lone '-' stays", s("-,-.,-e0"), "-,-.,-e0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text, c.expected);
  }

  // FORMAT values and QUAL print the same way.
  VCFRecord r;
  r.chrom = "c";
  r.ref = text("A");
  r.qual = -0.0;
  r.addFormat("S", "Z", "%.2f", -0.001);
  EXPECT_EQ(line(r, {"S"}), "c\t1\t.\tA\t.\t0.00\t.\t.\tZ\t0.00\n");
}

// A record that is reused after clear() still carries the old REF, so a caller has to set ref
// again for the next site. The end field is checked on its own because the expected line does not
// show it.
TEST(VcfRecordText, ClearKeepsRef) {
  VCFRecord r;
  r.ref = text("G");
  r.chrom = "x";
  r.pos = 5;
  r.end = 6;
  r.qual = 3;
  r.alts = {text("A")};
  r.addInfoInt("DP", 1);
  r.addFormatInt("S", "DP", 1);
  r.filters.insert("f");
  r.clear();
  EXPECT_EQ(line(r, {}), ".\t1\t.\tG\t.\t.\t.\t.\n");
  EXPECT_EQ(r.end, 0);
}

// The encoder yields a pointer to a code byte, and 0 marks a name it does not know. The length has
// to cover the closing bracket: "<NON_REF>" matches with 9 characters, but with 8 it gives 0.
TEST(VcfAlleles, SymbolicCodes) {
  EXPECT_EQ(*encodeSymbolicAllele("<NON_REF>", 9), 14);
  EXPECT_EQ(*encodeSymbolicAllele("<NON_REF>", 8), 0);
  EXPECT_EQ(*encodeSymbolicAllele("<*:DEL>", 7), 4);
  EXPECT_EQ(*encodeSymbolicAllele("<DUP>", 5), 0);
  EXPECT_EQ(Allele(encodeSymbolicAllele("<NON_REF>", 9), 1, 7), Allele::nonRef);
  EXPECT_EQ(Allele::nonRef.toString(), "<NON_REF>");
  EXPECT_EQ(Allele::star.toString(), "*");
  EXPECT_EQ(Allele::none.len, 0);
  EXPECT_EQ(text(""), Allele::none);
  EXPECT_NE(text("A"), Allele::star);
  EXPECT_EQ(text("ACGT").toString(), "ACGT");
  // An unknown symbolic allele keeps the line a valid VCF line.
  EXPECT_EQ(Allele(encodeSymbolicAllele("<DUP>", 5), 1).toString(), "<UNKNOWN>");
}

// Covers the half-open, 0-based range 999 to 1003, so ref, dp and gq hold one entry for each of
// its four positions. Returned by value, so a test can change or sort its copy without affecting
// another.
GQBlock exampleBlock() {
  GQBlock b;
  b.gqLow = 20;
  b.gqHigh = 30;
  b.start = 999;
  b.end = 1003;
  b.ref = {'A', 'A', 'A', 'C'};
  b.dp = {30, 30, 31, 31};
  b.gq = {25, 25, 25, 27};
  b.pl = {0, 60, 900};
  return b;
}

// The depths 30,30,31,31 give DP 31, the upper median, and MIN_DP 30. GQ is the gap between the
// two lowest likelihoods, 60 - 0 = 60, and does not come from the gq list, whose values are 25 and
// 27. POS is start + 1 = 1000, while END prints the exclusive end 1003 unchanged.
TEST(GQBlockRecord, WorkedExample) {
  const std::string record =
      "chr1\t1000\t.\tA\t<NON_REF>\t.\t.\tEND=1003\tGT:DP:GQ:MIN_DP:PL\t"
      "0/0:31:60:30:0,60,900\n";
  GQBlock b = exampleBlock();
  VCFRecord r = VCFRecord::fromGQBlock(b, "chr1", "samples");
  EXPECT_EQ(line(r, {"samples"}), record);
  EXPECT_EQ(r.end, 1003);
  // Depths in any order give the same minimum and upper median.
  GQBlock shuffled = exampleBlock();
  // Same depths in another order. The conversion takes the block by reference and leaves dp
  // sorted, so a caller that still needs depths by position must dump the block or copy it first.
  shuffled.dp = {31, 30, 31, 30};
  EXPECT_EQ(line(VCFRecord::fromGQBlock(shuffled, "chr1", "samples"), {"samples"}), record);
  EXPECT_EQ(shuffled.dp, (std::vector<int32_t>{30, 30, 31, 31}));  // sorted in place
  std::string dumped;
  // The dump keeps position order in run-length form. In A2C the 2 means two more copies of the
  // base before it, giving AAAC. In the number lists 30x2 is a value and its count, and a single
  // value such as 27 has no count.
  exampleBlock().dump(dumped, "chr1");
  EXPECT_EQ(dumped, "#FGQB\t4\t20\t30\tchr1\t1000\tA2C\t30x2+31x2\t25x3+27\t0,60,900\n");
}

// GQ is the second lowest likelihood minus the lowest, capped at 99: 0,200,300 gives 99 and 0,15
// gives 15. The number of likelihoods sets the genotype: three print 0/0, two print 0, and one or
// none leave it empty. A single likelihood counts as quality 99, an empty list as 0, and the empty
// list also drops the PL column.
TEST(GQBlockRecord, GenotypeQualityFromPL) {
  struct Case {
    std::vector<int32_t> pl;
    std::string sample;  // the sample column
  };
  const Case cases[] = {
      {{0, 0, 10}, "0/0:30:0:30:0,0,10"},
      {{0, 200, 300}, "0/0:30:99:30:0,200,300"},
      {{0, 15}, "0:30:15:30:0,15"},
      {{5}, ":30:99:30:5"},
      {{}, ":30:0:30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.pl));
    GQBlock b;
    b.start = 0;
    b.end = 1;
    b.ref = {'G'};
    b.dp = {30};
    b.gq = {10};
    b.pl = c.pl;
    std::string out = line(VCFRecord::fromGQBlock(b, "c", "s"), {"s"});
    // Keeps what follows the last tab, the sample column with its newline.
    EXPECT_EQ(out.substr(out.rfind('\t') + 1), c.sample + "\n");
  }
}

// The median is the element at index n/2 of the sorted depths, so it is always a depth that occurs
// and nothing is averaged. For 8,1,6,2 the sorted list is 1,2,6,8 and index 2 gives 6. With 0 and
// 2147483647 the larger one is returned, with no sum that could overflow.
TEST(GQBlockRecord, DepthSummaryIsTheLeastAndTheUpperMedian) {
  const struct {
    std::vector<int32_t> dp;
    int32_t least, median;
  } cases[] = {
      {{5}, 5, 5},           {{31, 9}, 9, 31},       {{9, 31}, 9, 31},     {{12, 12}, 12, 12},
      {{7, 40, 3}, 3, 7},    {{8, 1, 6, 2}, 1, 6},   {{0, 2147483647}, 0, 2147483647},
      // The longest list sorted in place and the shortest that is not,
      // with repeats and the extremes.
      {{9, 3, 3, 14, 0, 2147483647, 8, 8, 1, 30, 2, 7, 7, 5, 12, 6}, 0, 7},
      {{9, 3, 3, 14, 0, 2147483647, 8, 8, 1, 30, 2, 7, 7, 5, 12, 6, 4}, 0, 7},
      {{5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}, 5, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.dp));
    GQBlock b;
    b.dp = c.dp;
    const GQBlockSummary s = summarise_gq_block(b);
    EXPECT_TRUE(s.depths);
    EXPECT_EQ(s.least, c.least);
    EXPECT_EQ(s.median, c.median);
  }
  // Without depths only the flag is checked; least and median have no meaning then.
  GQBlock none;
  EXPECT_FALSE(summarise_gq_block(none).depths);
}

TEST(GQBlockRecord, LineWrittenDirectlyIsTheRecordsLine) {
  // The line a gVCF writes per block without the record must be the
  // record's own, whatever the block holds and whichever samples the file
  // has columns for.
  struct Case {
    const char* name;
    std::function<void(GQBlock&)> change;
  };
  // Several entries sit on a limit. Likelihoods 7 and 106 differ by exactly 99, the cap, while 0
  // and 100 go one past it. In 40,0,3 the lowest is not the first, so the quality must come from
  // the two smallest values wherever they stand. Sixteen and seventeen depths fall on both sides
  // of the size where sorting in place stops.
  const Case cases[] = {
      {"worked example", [](GQBlock&) {}},
      {"depths in any order, odd count", [](GQBlock& b) { b.dp = {44, 7, 31, 12, 7}; }},
      {"one depth", [](GQBlock& b) { b.dp = {5}; }},
      {"no depths", [](GQBlock& b) { b.dp.clear(); }},
      {"no likelihoods", [](GQBlock& b) { b.pl.clear(); }},
      {"neither", [](GQBlock& b) { b.dp.clear(), b.pl.clear(); }},
      {"haploid", [](GQBlock& b) { b.pl = {0, 15}; }},
      {"one likelihood", [](GQBlock& b) { b.pl = {5}; }},
      {"triploid, lowest not first", [](GQBlock& b) { b.pl = {40, 0, 3, 2147483647}; }},
      {"negative likelihoods", [](GQBlock& b) { b.pl = {-3, -2147483647 - 1, 7}; }},
      {"soft-masked reference", [](GQBlock& b) { b.ref = {'g', 'a'}; }},
      {"ambiguous reference", [](GQBlock& b) { b.ref = {'R'}; }},
      {"no reference", [](GQBlock& b) { b.ref.clear(); }},
      {"first position", [](GQBlock& b) { b.start = 0, b.end = 1; }},
      {"zero depths", [](GQBlock& b) { b.dp = {0, 0, 0}; }},
      {"large depths and positions",
       [](GQBlock& b) { b.start = 2147483000, b.end = 2147483647, b.dp = {2147483647, 99999, 2147483647, 0}; }},
      {"quality past the cap", [](GQBlock& b) { b.pl = {0, 100, 4000}; }},
      {"quality at the cap", [](GQBlock& b) { b.pl = {7, 106, 2000000000}; }},
      {"many genotypes, wide likelihoods",
       [](GQBlock& b) {
         b.pl = {1999999999, 0, 1000000000, 9, 10, 99, 100, 999, 1000, 9999, 10000, 99999, 100000, 2147483647};
       }},
      {"every digit count",
       [](GQBlock& b) {
         // The likelihoods step over each change of length from one to ten digits. Start 999999
         // prints as 1000000, so adding one also lengthens the position.
         b.start = 999999, b.end = 1000000;
         b.pl = {0, 9, 10, 99, 100, 999, 1000, 9999, 10000, 99999, 100000, 999999, 1000000, 9999999, 10000000,
                 99999999, 100000000, 999999999, 1000000000};
       }},
      {"sixteen and seventeen depths", [](GQBlock& b) { b.dp.assign(16, 3), b.dp.push_back(1); }},
      {"two depths, larger first", [](GQBlock& b) { b.dp = {31, 9}; }},
      {"two depths, larger last", [](GQBlock& b) { b.dp = {9, 31}; }},
      {"two equal depths", [](GQBlock& b) { b.dp = {12, 12}; }},
  };
  // Covers the block's sample as the only column, with no columns at all, as one of two so that
  // the other is missing, as a name listed twice, and as an empty name on an empty contig.
  const struct {
    std::string chrom, sample;
    Strings samples;
  } files[] = {
      {"chr1", "S1", {"S1"}}, {"chr1", "S1", {}}, {"chr1", "S1", {"S1", "S2"}}, {"c", "S2", {"S1", "S2", "S2"}},
      {"", "", {""}},
  };
  for (const Case& c : cases) {
    for (const auto& f : files) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << f.samples.size() << " samples, chrom '" << f.chrom << "'");
      // Two equal blocks, because making the record may sort the depths of the first; a shared
      // block would hand the second route input that is already in order.
      GQBlock forRecord = exampleBlock(), forLine = exampleBlock();
      c.change(forRecord);
      c.change(forLine);
      const std::string want = line(VCFRecord::fromGQBlock(forRecord, f.chrom, f.sample), f.samples);
      // The prefix shows that the line is appended and that text already in the string survives.
      std::string got = "kept|";
      append_gq_block_line(got, forLine, f.chrom, f.sample, f.samples);
      EXPECT_EQ(got, "kept|" + want);
    }
  }
}

// Dumps blocks one after another into a single string and reads them back in order. The line
// stores start and length, from which end is rebuilt. The end base is an additional last column
// that appears only when it is set.
TEST(GQBlockLine, RoundTrips) {
  std::vector<GQBlock> blocks;
  blocks.push_back(exampleBlock());
  GQBlock empties;  // empty dp/gq/ref lists and no pl
  empties.gqLow = 0;
  empties.gqHigh = 5;
  empties.start = 10;
  empties.end = 10;
  blocks.push_back(empties);
  GQBlock longRun;
  longRun.gqLow = 99;
  longRun.gqHigh = 100;
  longRun.start = 0;
  longRun.end = 25;
  longRun.ref.assign(25, 'T');
  longRun.ref[24] = 'G';
  longRun.dp.assign(25, 7);
  longRun.gq.assign(25, 99);
  // A negative quality has to survive the run-length form, where it prints as -1+99x24.
  longRun.gq[0] = -1;
  longRun.pl = {0, 99};
  blocks.push_back(longRun);
  // The empty block where a deletion reaching past a piece's end ends, and
  // a block, carrying the reference base at their ends.
  GQBlock afterDeletion;
  afterDeletion.start = afterDeletion.end = 46044;
  afterDeletion.endBase = 'G';
  blocks.push_back(afterDeletion);
  GQBlock withBase = exampleBlock();
  withBase.endBase = 'c';
  blocks.push_back(withBase);

  std::string text;
  for (const GQBlock& b : blocks) b.dump(text, "contig_x");
  EXPECT_NE(text.find("#FGQB\t0\t0\t5\tcontig_x\t11\t\t\t\t\n"), std::string::npos);
  EXPECT_NE(text.find("\tT23G\t7x25\t-1+99x24\t0,99\n"), std::string::npos);
  EXPECT_NE(text.find("#FGQB\t0\t-1\t-1\tcontig_x\t46045\t\t\t\t\tG\n"), std::string::npos);
  EXPECT_NE(text.find("\t25x3+27\t0,60,900\tc\n"), std::string::npos);
  text += "chr1\t5\t.\tA\t.\t.\t.\t.\n";

  // Each successful read of a block line moves pos past its newline, so the next call starts at
  // the following block.
  size_t pos = 0;
  char contig[64];
  for (const GQBlock& want : blocks) {
    GQBlock got;
    ASSERT_TRUE(got.read(text, pos, contig, sizeof contig));
    EXPECT_STREQ(contig, "contig_x");
    EXPECT_EQ(got.gqLow, want.gqLow);
    EXPECT_EQ(got.gqHigh, want.gqHigh);
    EXPECT_EQ(got.start, want.start);
    EXPECT_EQ(got.end, want.end);
    EXPECT_EQ(got.ref, want.ref);
    EXPECT_EQ(got.dp, want.dp);
    EXPECT_EQ(got.gq, want.gq);
    EXPECT_EQ(got.pl, want.pl);
    EXPECT_EQ(got.endBase, want.endBase);
  }
  // A data line is not consumed and reads as an empty block.
  size_t before = pos;
  // Filled beforehand to show that reading a non-block line resets the old contents. The call
  // still returns true, so a caller recognises this case by gqLow being -1 and pos not having
  // moved.
  GQBlock got = exampleBlock();
  ASSERT_TRUE(got.read(text, pos, contig, sizeof contig));
  EXPECT_EQ(pos, before);
  EXPECT_EQ(got.gqLow, -1);
  EXPECT_EQ(got.start, got.end);
  EXPECT_TRUE(got.pl.empty() && got.ref.empty());
  EXPECT_STREQ(contig, "");
}

TEST(GQBlockLine, MalformedLinesAreRejected) {
  // Most entries break one rule of an otherwise valid line. Length 4 needs four bases, so A2
  // (three) and A4 (five) both fail, and the depth runs must add up to 4 as well. In 1x2,1x2 the
  // sum is right and only the comma is wrong.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"no tab after length", "#FGQB\t4 20\t30\tc\t1\tA3\t1x4\t1x4\t0\n"},
      {"no tab after high", "#FGQB\t4\t20\t30,c\t1\tA3\t1x4\t1x4\t0\n"},
      {"no tab after start", "#FGQB\t4\t20\t30\tc\t1,A3\t1x4\t1x4\t0\n"},
      {"bases short", "#FGQB\t4\t20\t30\tc\t1\tA2\t1x4\t1x4\t0\n"},
      {"bases long", "#FGQB\t4\t20\t30\tc\t1\tA4\t1x4\t1x4\t0\n"},
      {"depth short", "#FGQB\t4\t20\t30\tc\t1\tA3\t1x3\t1x4\t0\n"},
      {"depth long", "#FGQB\t4\t20\t30\tc\t1\tA3\t1x3+2x2\t1x4\t0\n"},
      {"bad separator", "#FGQB\t4\t20\t30\tc\t1\tA3\t1x2,1x2\t1x4\t0\n"},
      {"pl without newline", "#FGQB\t4\t20\t30\tc\t1\tA3\t1x4\t1x4\t0,5"},
      {"pl bad separator", "#FGQB\t4\t20\t30\tc\t1\tA3\t1x4\t1x4\t0;5\n"},
      {"truncated", "#FGQB\t4\t20\t30\tc"},
      {"negative length", "#FGQB\t-4\t20\t30\tc\t1\t\t\t\t0\n"},
      {"contig too long", "#FGQB\t4\t20\t30\tcontig_name_of_sixteen\t1\tA3\t1x4\t1x4\t0\n"},
      {"contig fills buffer", "#FGQB\t4\t20\t30\tcontig_name_15c\t1\tA3\t1x4\t1x4\t0\n"},
      {"end base not a base", "#FGQB\t0\t-1\t-1\tc\t5\t\t\t\t\t.\n"},
      {"end base missing", "#FGQB\t0\t-1\t-1\tc\t5\t\t\t\t\t\n"},
      {"two end bases", "#FGQB\t4\t20\t30\tc\t1\tA3\t1x4\t1x4\t0\tGA\n"},
      {"end base without newline", "#FGQB\t4\t20\t30\tc\t1\tA3\t1x4\t1x4\t0\tG"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GQBlock b;
    size_t pos = 0;
    // With 16 bytes the longest contig name accepted has 14 characters: contig_name_15c has 15 and
    // is rejected, contig_name_14 is read.
    char contig[16];
    EXPECT_FALSE(b.read(c.text, pos, contig, sizeof contig));
  }
  // The well-formed line of the same shape reads.
  GQBlock b;
  size_t pos = 0;
  char contig[16];
  std::string good = "#FGQB\t4\t20\t30\tcontig_name_14\t1\tA3\t1x4\t1x4\t0\n";
  EXPECT_TRUE(b.read(good, pos, contig, sizeof contig));
  EXPECT_EQ(pos, good.size());
}

// A line without the end base, as pieces written before it was carried
// have, reads as it always did: into a block that carries none.
TEST(GQBlockLine, LinesWithoutTheEndBaseStillRead) {
  const std::string old =
      "#FGQB\t0\t-1\t-1\tchr1\t46045\t\t\t\t\n"
      "#FGQB\t4\t20\t30\tchr1\t1000\tA2C\t30x2+31x2\t25x3+27\t0,60,900\n";
  size_t pos = 0;
  char contig[16];
  GQBlock b;
  // Set before each read so that the later check for 0 proves that read() clears the field and
  // does not merely leave it alone.
  b.endBase = 'G';
  ASSERT_TRUE(b.read(old, pos, contig, sizeof contig));
  EXPECT_EQ(b.start, 46044);
  EXPECT_EQ(b.end, 46044);
  EXPECT_EQ(b.endBase, 0);
  b.endBase = 'G';
  ASSERT_TRUE(b.read(old, pos, contig, sizeof contig));
  EXPECT_EQ(pos, old.size());
  EXPECT_EQ(b.endBase, 0);
  EXPECT_EQ(b.pl, (std::vector<int32_t>{0, 60, 900}));
}

// bcftools reads the well-formed lines and the block record without a word.
TEST(VcfRecordText, PeerReadsRecords) {
  if (!have_tool("bcftools")) GTEST_SKIP() << "bcftools not installed";
  // The header has to declare each contig, key and filter that the well-formed cases use, since
  // bcftools warns on stderr about undeclared ones and the test requires stderr to be empty. A new
  // well-formed case with a new key needs its definition here.
  VCFHeader h;
  h.setContigs({{"chr1", 0, 5000}, {"chr2", 0, 5000}}, nullptr);
  for (const char* id : {"GT", "AD", "DP", "GQ", "PL"}) h.addStdFormat(id);
  h.addFormat("MIN_DP", "1", "Integer", "\"Minimum DP observed within the GVCF block\"");
  h.addInfo("DP", "1", "Integer", "\"Depth\"");
  h.addInfo("AC", "A", "Integer", "\"Allele count\"");
  h.addInfo("AF", "1", "Float", "\"Frequency\"");
  h.addInfo("DB", "0", "Flag", "\"dbSNP\"");
  h.addInfo("LONG", "1", "String", "\"Long text\"");
  h.addInfo("END", "1", "Integer", "\"Stop position of the interval\"");
  h.addDef("FILTER", "q10", "Description", "\"Quality below 10\"", nullptr);
  h.addDef("FILTER", "LowQual", "Description", "\"Low quality\"", nullptr);
  h.addDef("ALT", "NON_REF", "Description", "\"Any other allele\"", nullptr);
  h.addSample("S1");
  std::string vcf = h.text();
  size_t records = 0;
  for (const LineCase& c : lineCases()) {
    if (!c.wellFormed) continue;
    VCFRecord r;
    c.fill(r);
    // Written for S1 whatever samples the case lists, because the number of columns has to match
    // the header's single sample.
    r.write(vcf, {"S1"});
    ++records;
  }
  GQBlock b = exampleBlock();
  VCFRecord::fromGQBlock(b, "chr1", "S1").write(vcf, {"S1"});
  ++records;

  TempDir dir;
  write_file(dir.file("r.vcf"), vcf);
  ProcessResult r = run_process({"bcftools", "view", "-H", dir.file("r.vcf")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // With -H the output has no header lines, so its newlines count records and a dropped record
  // would show.
  EXPECT_EQ(static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n')), records);
  // The doubled backslash hands bcftools a literal \n, which it expands itself. Fields the record
  // lacks print as a dot, as END and GQ do for the site at 10.
  ProcessResult q = run_process(
      {"bcftools", "query", "-f", "%POS %REF %ALT %INFO/END [%GT %DP %GQ %PL]\\n", dir.file("r.vcf")});
  ASSERT_EQ(q.status, 0) << q.err;
  EXPECT_NE(q.out.find("10 ACGTN A,AT . 0/1 14 . 10,0,100,20,30,40\n"), std::string::npos)
      << q.out;
  EXPECT_NE(q.out.find("1000 A <NON_REF> 1003 0/0 31 60 0,60,900\n"), std::string::npos) << q.out;
}

}  // namespace

namespace {

// Writes two blocks and a data line, then reads them through one handle, once for a plain name and
// once for a .gz name. The data line must remain fully readable after the block reader has looked
// at it.
TEST(GQBlockHandle, DumpAndReadThroughHandles) {
  TempDir dir;
  const std::string data = "chr1\t5\t.\tA\tC\t.\t.\t.\n";
  for (const char* file : {"b.txt", "b.txt.gz"}) {
    SCOPED_TRACE(file);
    GQBlock big;
    big.gqLow = 0;
    big.gqHigh = 1;
    big.start = 0;
    big.end = 3000;
    for (int i = 0; i < 3000; ++i) {
      // Neighbouring bases and depths all differ, so run-length coding cannot shorten the line,
      // and the reader has to put it together from more than one small buffer's worth of text.
      big.ref.push_back("ACGT"[i % 4]);  // no runs: a line longer than 4 KiB
      big.dp.push_back(i);
      big.gq.push_back(i % 2);
    }
    std::unique_ptr<IOHandle> out(open_iohandle_gz(dir.file(file).c_str(), "w"));
    EXPECT_TRUE(exampleBlock().dump(out.get(), "chr1"));
    EXPECT_TRUE(big.dump(out.get(), "chr1"));
    VCFRecord r;
    r.chrom = "chr1";
    r.pos = 4;
    r.ref = text("A");
    r.alts = {text("C")};
    r.write(out.get(), {});
    // Closed and checked before the file is opened again, as buffered output may reach the file
    // only on close.
    ASSERT_EQ(out->close(), 0);

    std::unique_ptr<IOHandle> in(open_iohandle_gz(dir.file(file).c_str(), "r"));
    char contig[32];
    GQBlock got;
    ASSERT_TRUE(got.read(in.get(), contig, sizeof contig));
    EXPECT_EQ(got.dp, exampleBlock().dp);
    ASSERT_TRUE(got.read(in.get(), contig, sizeof contig));
    EXPECT_EQ(got.dp, big.dp);
    EXPECT_EQ(got.ref, big.ref);
    ASSERT_TRUE(got.read(in.get(), contig, sizeof contig));
    EXPECT_EQ(got.gqLow, -1);  // not a block line: left for the next reader
    char rest[64];
    // The remaining line is 19 bytes, so 64 are enough to reveal extra text as well. The test on n
    // below keeps a failed read from being used as a length.
    ssize_t n = in->read(rest, sizeof rest);
    EXPECT_EQ(std::string(rest, n > 0 ? n : 0), data);
  }
}

// A stream that cannot go back cannot leave a non-block line for the next
// reader: that is a failure, not an empty block with the line's start gone.
TEST(GQBlockHandle, LineThatCannotBeLeftOnAPipeFails) {
  const std::string data = "chr1\t5\t.\tA\tC\t.\t.\t.\n";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The few bytes fit into the pipe's buffer, so this write does not block although nothing is
  // reading yet.
  ASSERT_EQ(write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
  // With the write end closed, a reader that wants more than the one line gets end of file instead
  // of waiting forever.
  close(fds[1]);
  POSIXIOHandle in(fds[0], false);
  char contig[32];
  GQBlock got;
  EXPECT_FALSE(got.read(&in, contig, sizeof contig));
}

}  // namespace
