// The one check of every VCF read through the cache: each line the format
// forbids (its layout, the text of a column, an INFO or sample value against
// the header's definition) ends the read with its file and line number, each
// header the format forbids (a column line missing or misspelt, a sample
// named twice, a definition without its Number or Type) ends the open with
// the file, and valid but unusual lines still read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/exception.h"
#include "support/process.h"
#include "support/vcf_faults.h"
#include "vcf/vcf_cache.h"
#include "vcf/vcf_event.h"
#include "vcf/vcf_header.h"

namespace {

const std::string kMeta =
    "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=1000>\n"
    "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End\">\n";
const std::string kColumns = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO";
const std::string kTwoSamples = kColumns + "\tFORMAT\tS1\tS2\n";
const std::string kFirst = "chr1\t100\t.\tA\tC\t50\tPASS\t.\tGT:DP\t0/1:5\t0/0:6\n";  // line 5
const std::string kSitesFirst = "chr1\t100\t.\tA\tC\t50\tPASS\t.\n";

// Writes PATH.vcf.gz with its index, indexed over `indexed` and then
// replaced by `text`, which differ in their last line only (tabix itself
// refuses some of the lines under test). The index must fit the file's
// layout: the indexed last line is made as long as the text's, keeping its
// CHROM and POS, and both are stored uncompressed.
std::string writeVcf(TempDir& dir, const std::string& name, const std::string& indexed, const std::string& text) {
  const std::string plain = dir.file(name + ".vcf"), gz = plain + ".gz", model = dir.file("model.vcf");
  const size_t textLast = text.rfind('\n', text.size() - 2) + 1;
  const size_t modelLast = indexed.rfind('\n', indexed.size() - 2) + 1;
  const size_t pos = indexed.find('\t', indexed.find('\t', modelLast) + 1);
  const std::string kept = indexed.substr(modelLast, pos - modelLast) + "\t";
  const size_t length = text.size() - textLast;
  EXPECT_GE(length, kept.size() + 6) << "a last line too short to stand for";
  const std::string stand = kept + std::string(length - kept.size() - 5, 'x') + "\tA\tC\n";
  write_file(plain, text);
  write_file(model, indexed.substr(0, modelLast) + stand);
  EXPECT_EQ(run_shell("bgzip -l 0 -f " + model + " && bgzip -l 0 -f " + plain + " && tabix -f -p vcf " + model +
                      ".gz && mv " + model + ".gz.tbi " + gz + ".tbi")
                .status,
            0);
  return gz;
}

// How a reader holds the records it reads.
enum class Held {
  kLayout,      // the layout checks alone
  kCopied,      // to what the header defines, as the readers that copy records into their outputs do
  kKnownSites,  // as a caller's dbSNP: the layout and CHROM, ID, REF and ALT; records no call can match skipped
};

// Reads every record of chr1 through the cache; the error text, or "" with
// the count of records read. A known-sites reader reads them again through
// a copy, as a second thread would.
std::string readAll(const std::string& gz, size_t& records, Held held = Held::kCopied) {
  records = 0;
  try {
    VCFCache cache(gz.c_str(), GenomeIndex::Param{"vcf", false, false, false});
    if (held == Held::kCopied) cache.holdRecordsToHeader();
    if (held == Held::kKnownSites) cache.holdRecordsToHeader(VcfRecordRules::Use::kKnownSites);
    std::vector<char> buf;
    VCFHeader header;
    (void)cache.getFirstRecord(header, buf);
    auto read = [&](VCFCache& c) {
      c.setContig("chr1");
      c.advance(0, 2000);
      std::vector<const VCFEvent*> got;
      c.fetch(0, 2000, got);
      records = got.size();
    };
    read(cache);
    if (held == Held::kKnownSites) {
      VCFCache copy(cache);
      read(copy);
    }
  } catch (const RuntimeError& e) {
    return e.what();
  }
  return "";
}

TEST(VcfRecordCheck, ForbiddenLinesNameFileAndLine) {
  if (!(have_tool("bgzip") && have_tool("tabix"))) GTEST_SKIP();
  struct Case {
    const char* what;
    std::string columns;  // the column line
    std::string line;     // the second record, line 6
    const char* fault;    // null: reads
  } cases[] = {
      {"five columns", kTwoSamples, "chr1\t200\t.\tA\tC\n", "the line has fewer columns than the #CHROM line"},
      {"a sample column short", kTwoSamples, "chr1\t200\t.\tA\tC\t50\tPASS\t.\tGT\t0/1\n",
       "the line has fewer columns than the #CHROM line"},
      {"a column more", kTwoSamples, "chr1\t200\t.\tA\tC\t50\tPASS\t.\tGT\t0/1\t0/1\t1/1\n",
       "the line has more columns than the #CHROM line"},
      {"samples in a sites-only file", kColumns + "\n", "chr1\t200\t.\tA\tC\t50\tPASS\t.\tGT\t0/1\n",
       "the line has more columns than the #CHROM line"},
      {"POS '.'", kTwoSamples, "chr1\t.\t.\tA\tC\t50\tPASS\t.\tGT\t0/1\t0/0\n",
       "POS is not a number from 0 to 2147483647"},
      {"GT allele above the ALT count", kTwoSamples, "chr1\t200\t.\tA\tC\t50\tPASS\t.\tGT\t0/1\t0/2\n",
       "a GT allele index exceeds the number of ALT alleles"},
      {"GT allele of a '.' ALT", kTwoSamples, "chr1\t200\t.\tA\t.\t50\tPASS\t.\tGT\t0/1\t0/0\n",
       "a GT allele index exceeds the number of ALT alleles"},
      {"GT not second key", kTwoSamples, "chr1\t200\t.\tA\tC\t50\tPASS\t.\tDP:GT\t5:0/1\t6:3/0\n",
       "a GT allele index exceeds the number of ALT alleles"},
      {"GT a|b", kTwoSamples, "chr1\t200\t.\tA\tC\t50\tPASS\t.\tGT\ta|b\t0/0\n",
       "a GT value is not alleles separated by / or |"},
      {"GT empty", kTwoSamples, "chr1\t200\t.\tA\tC\t50\tPASS\t.\tGT:DP\t:4\t0/0\n",
       "a GT value is not alleles separated by / or |"},
      {"GT 0/", kTwoSamples, "chr1\t200\t.\tA\tC\t50\tPASS\t.\tGT\t0/\t0/0\n",
       "a GT value is not alleles separated by / or |"},
      {"empty ALT", kTwoSamples, "chr1\t200\t.\tA\t\t50\tPASS\t.\tGT\t0/0\t0/0\n", "ALT is empty"},
      {"empty REF", kTwoSamples, "chr1\t200\t.\t\tC\t50\tPASS\t.\tGT\t0/0\t0/0\n", "REF is empty"},
      {"POS past the contig end", kTwoSamples, "chr1\t1002\t.\tA\tC\t50\tPASS\t.\tGT\t0/1\t0/0\n",
       "POS lies past the end of the contig"},
      {"END before POS", kTwoSamples, "chr1\t200\t.\tA\t<DEL>\t50\tPASS\tEND=150\tGT\t0/1\t0/0\n",
       "INFO END lies before POS"},
      // Valid, if unusual.
      {"no samples", kColumns + "\n", "chr1\t200\t.\tA\tC\t50\tPASS\t.\n", nullptr},
      {"FORMAT without samples", kColumns + "\tFORMAT\n", "chr1\t200\t.\tA\tC\t50\tPASS\t.\tGT\n", nullptr},
      {"symbolic ALTs", kTwoSamples, "chr1\t200\t.\tA\t<DEL>,<NON_REF>\t50\tPASS\tEND=300\tGT\t0/1\t1/2\n", nullptr},
      {"'*' allele", kTwoSamples, "chr1\t200\t.\tA\tC,*\t50\tPASS\t.\tGT\t1|2\t0/0\n", nullptr},
      {"'.' ALT", kTwoSamples, "chr1\t200\t.\tA\t.\t50\tPASS\t.\tGT\t0/0\t0\n", nullptr},
      {"missing genotypes", kTwoSamples, "chr1\t200\t.\tA\tC\t.\t.\t.\tGT:DP\t./.\t.\n", nullptr},
      {"trailing fields dropped", kTwoSamples, "chr1\t200\t.\tA\tC\t.\t.\t.\tDP:GT\t4\t.:0|1\n", nullptr},
      {"no GT key", kTwoSamples, "chr1\t200\t.\tA\tC\t.\t.\t.\tDP\t4\t5\n", nullptr},
      {"POS at the telomere past the end", kTwoSamples, "chr1\t1001\t.\tN\t.\t.\t.\t.\tGT\t0\t0\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string first = c.columns == kTwoSamples ? kFirst : c.columns == kColumns + "\n" ? kSitesFirst
                                                                  : "chr1\t100\t.\tA\tC\t50\tPASS\t.\tGT\n";
    const std::string head = kMeta + c.columns + first;
    const std::string gz = writeVcf(dir, "t", head + first.substr(0, 5) + "200" + first.substr(8), head + c.line);
    size_t records = 0;
    std::string message = readAll(gz, records);
    if (!c.fault) {
      EXPECT_EQ(message, "");
      EXPECT_EQ(records, 2u);
      continue;
    }
    EXPECT_EQ(message, "Error: Corrupted vcf file " + gz + ", line 6: " + c.fault + "\n");
  }
}

TEST(VcfRecordCheck, FirstRecordIsCheckedToo) {
  if (!(have_tool("bgzip") && have_tool("tabix"))) GTEST_SKIP();
  TempDir dir;
  const std::string head = kMeta + kTwoSamples;
  const std::string gz = writeVcf(dir, "t", head + kFirst, head + "chr1\t100\t.\tA\tC\t50\tPASS\t.\tGT\t0/1\n");
  VCFCache cache(gz.c_str(), GenomeIndex::Param{"vcf", false, false, false});
  std::vector<char> buf;
  VCFHeader header;
  try {
    (void)cache.getFirstRecord(header, buf);
    ADD_FAILURE() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Error: Corrupted vcf file " + gz + ", line 5: the line has fewer columns than the #CHROM line\n");
  }
}

// A valid VCF with two samples, definitions of the fields it uses and a
// biallelic last record.
const std::string kDefined = "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=1000>\n"
                             "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
                             "##INFO=<ID=AF,Number=A,Type=Float,Description=\"Allele frequency\">\n"
                             "##INFO=<ID=DB,Number=0,Type=Flag,Description=\"dbSNP\">\n"
                             "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                             "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allele depths\">\n"
                             "##FORMAT=<ID=PL,Number=G,Type=Integer,Description=\"Likelihoods\">\n"
                             "##FORMAT=<ID=FT,Number=1,Type=Character,Description=\"A letter\">\n" +
                             kTwoSamples;
const std::string kDefinedFirst = "chr1\t100\trs1\tA\tC,G\t50\tPASS\tDP=9;AF=0.5,0.1;DB\tGT:AD:PL\t1/2:3,4,2:9,8,7,6,5,4\t"
                                  "0/0:9,0,0:0,9,9,9,9,9\n";
const std::string kDefinedLast = "chr1\t200\t.\tA\tC\t50\tPASS\tDP=9;AF=0.5\tGT:AD:PL\t0/1:3,4:9,0,9\t0/0:7,0:0,9,9\n";

TEST(VcfRecordCheck, EveryFaultOfTheTableNamesFileAndLine) {
  if (!(have_tool("bgzip") && have_tool("tabix"))) GTEST_SKIP();
  const std::string valid = kDefined + kDefinedFirst + kDefinedLast;
  for (const vcffaults::Fault& f : vcffaults::faults()) {
    SCOPED_TRACE(f.name);
    TempDir dir;
    const std::string text = f.plant(valid);
    ASSERT_NE(text, valid);
    const std::string gz = writeVcf(dir, "t", text, text);
    size_t records = 0;
    const std::string message = readAll(gz, records);
    EXPECT_EQ(message, "Error: " + vcffaults::refusal(f, gz, text) + "\n");
  }
  TempDir dir;
  size_t records = 0;
  EXPECT_EQ(readAll(writeVcf(dir, "t", valid, valid), records), "");
  EXPECT_EQ(records, 2u);
}

// Readers that only look records up (evidence files of our own with '*'
// columns, given alleles) keep to the layout checks: a line the header's
// definitions refuse still reads there, while a broken layout is refused by
// both. A known-sites reader holds a record to its layout and to the five
// columns it lends, skipping one whose REF or ALT no call can match and
// saying so once when it goes (however often the record was read); QUAL,
// FILTER, INFO and the sample columns, GT against ALT included, are never
// read there.
TEST(VcfRecordCheck, OnlyHeldReadersHoldRecordsToTheHeader) {
  if (!(have_tool("bgzip") && have_tool("tabix"))) GTEST_SKIP();
  enum Known { kRefused, kSkipped, kTaken };
  struct Case {
    const char* what;
    std::string line;    // the last record
    const char* fault;   // the message of a held reader
    bool layout;         // refused without holding too
    Known known;         // what a known-sites reader does
  } cases[] = {
      {"an evidence line of '*' columns", "chr1\t200\t*\t*\t*\t*\t*\tDP=9\tGT\t0/1\t0/0\n",
       "REF holds a character other than A, C, G, T and N", false, kSkipped},
      {"a value of the wrong Type", "chr1\t200\t.\tA\tC\t5\tPASS\tDP=x\tGT\t0/1\t0/0\n",
       "INFO DP value x is not of Type Integer", false, kTaken},
      {"a GT allele past the ALTs", "chr1\t200\t.\tA\tC\t5\tPASS\tDP=1\tGT\t0/2\t0/0\n",
       "a GT allele index exceeds the number of ALT alleles", true, kTaken},
      // The files other tools ship: a conformance file's GT on ALT '.', a
      // Flag given a value, GATK's allele-specific values, bcftools' AC=0
      // on ALT '.' and counts off by the allele count.
      {"a GT 0|1 on ALT '.'", "chr1\t200\trs9\tA\t.\t.\t.\t.\tGT\t0|1\t0|0\n",
       "a GT allele index exceeds the number of ALT alleles", true, kTaken},
      {"a Flag written DB=0", "chr1\t200\t.\tA\tC\t5\tPASS\tDB=0\tGT\t0/1\t0/0\n",
       "INFO DB is a Flag and takes no value", false, kTaken},
      {"a value per allele under Number=1", "chr1\t200\t.\tA\tC,G\t5\tPASS\tDP=1,2\tGT\t1/2\t0/0\n",
       "INFO DP has 2 values where Number=1 asks for 1", false, kTaken},
      {"AF=0 on ALT '.', as bcftools writes AC=0", "chr1\t200\t.\tA\t.\t.\t.\tAF=0\tGT\t0/0\t0/0\n",
       "INFO AF has 1 value where Number=A asks for 0", false, kTaken},
      {"a PL short of the genotypes", "chr1\t200\t.\tA\tC\t5\tPASS\t.\tGT:PL\t0/1:0,10\t0/0:0,10,100\n",
       "FORMAT PL of sample 1 has 2 values where Number=G asks for 3", false, kTaken},
      {"an empty sample column", "chr1\t200\t.\tA\tC\t5\tPASS\t.\tGT\t\t0/0\n", "a sample column is empty", true,
       kTaken},
      {"a blank in FILTER", "chr1\t200\t.\tA\tC\t5\tPASS q10\t.\tGT\t0/1\t0/0\n",
       "FILTER is empty, or holds a blank or an empty entry", false, kTaken},
      // What the line's layout and the lent columns ask stays asked.
      {"a sample column short", "chr1\t200\t.\tA\tC\t5\tPASS\t.\tGT\t0/1\n",
       "the line has fewer columns than the #CHROM line", true, kRefused},
      {"POS past the contig end", "chr1\t1002\t.\tA\tC\t5\tPASS\t.\tGT\t0/1\t0/0\n",
       "POS lies past the end of the contig", true, kRefused},
      {"a blank in ID", "chr1\t200\trs1 rs2\tA\tC\t5\tPASS\t.\tGT\t0/1\t0/0\n",
       "ID is empty, or holds a blank or an empty entry", false, kRefused},
      {"a carriage return", "chr1\t200\t.\tA\tC\t5\tPASS\t.\tFT\tX\tY\r\n", "the line ends in a carriage return", false,
       kRefused},
      {"an ambiguity code as REF", "chr1\t200\t.\tM\tA\t5\tPASS\tDP=1\tGT\t0/1\t0/0\n",
       "REF holds a character other than A, C, G, T and N", false, kSkipped},
      {"an ambiguity code among the ALTs", "chr1\t200\t.\tA\tC,Y\t5\tPASS\tDP=1\tGT\t0/1\t0/0\n",
       "an ALT allele is empty or none of bases (A, C, G, T, N), '*', a <symbolic> allele and a breakend", false,
       kSkipped},
      {"a negative QUAL", "chr1\t200\t.\tA\tC\t-3.5\tPASS\tDP=1\tGT\t0/1\t0/0\n",
       "QUAL is neither '.' nor a number of at least 0", false, kTaken},
      {"a QUAL that is no number", "chr1\t200\t.\tA\tC\tq5\tPASS\tDP=1\tGT\t0/1\t0/0\n",
       "QUAL is neither '.' nor a number of at least 0", false, kTaken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string text = kDefined + kDefinedFirst + c.line;
    const std::string gz = writeVcf(dir, "t", text, text);
    size_t records = 0;
    const std::string want = "Error: Corrupted vcf file " + gz + ", line 12: " + c.fault + "\n";
    EXPECT_EQ(readAll(gz, records, Held::kCopied), want);
    const std::string loose = readAll(gz, records, Held::kLayout);
    if (c.layout) {
      EXPECT_EQ(loose, want);
    } else {
      EXPECT_EQ(loose, "");
      EXPECT_EQ(records, 2u);
    }
    ::testing::internal::CaptureStderr();
    const std::string known = readAll(gz, records, Held::kKnownSites);
    const std::string warned = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(known, c.known == kRefused ? want : "");
    if (c.known == kRefused) continue;
    EXPECT_EQ(records, c.known == kSkipped ? 1u : 2u);
    EXPECT_EQ(warned, c.known == kTaken ? ""
                                        : "Warning: Skipped 1 record of the vcf file " + gz +
                                              " whose REF or ALT no call can match; the first is chr1:200 (" +
                                              c.fault + ")\n");
  }
  // The first skipped is the first in the file, and each is counted once.
  TempDir dir;
  const std::string codes = kDefined + "chr1\t100\t.\tR\tA\t5\tPASS\t.\tGT\t0/1\t0/0\n" +
                            "chr1\t150\t.\tA\tC\t5\tPASS\t.\tGT\t0/1\t0/0\n" +
                            "chr1\t200\t.\tA\tM\t5\tPASS\t.\tGT\t0/1\t0/0\n";
  size_t records = 0;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(readAll(writeVcf(dir, "codes", codes, codes), records, Held::kKnownSites), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Warning: Skipped 2 records of the vcf file " + dir.file("codes.vcf.gz") +
                " whose REF or ALT no call can match; the first is chr1:100 (REF holds a character other than A, C, "
                "G, T and N)\n");
  EXPECT_EQ(records, 1u);
  // A header whose definitions are unsound is refused only by a held reader.
  const std::string twice = kDefined.substr(0, kDefined.rfind("\tS1")) + "\tS1\tS1\n";
  const std::string gz = writeVcf(dir, "t", twice + kDefinedLast, twice + kDefinedLast);
  EXPECT_NE(readAll(gz, records, Held::kCopied).find("Invalid header in vcf file"), std::string::npos);
  EXPECT_NE(readAll(gz, records, Held::kKnownSites).find("Invalid header in vcf file"), std::string::npos);
  EXPECT_EQ(readAll(gz, records, Held::kLayout), "");
}

TEST(VcfRecordCheck, ValuesTheDefinitionsAllowStillRead) {
  if (!(have_tool("bgzip") && have_tool("tabix"))) GTEST_SKIP();
  struct Case {
    const char* what;
    std::string line;  // the second record, line 12
    const char* fault;  // null: reads
    const char* version = "VCFv4.2";  // the file's fileformat
  } cases[] = {
      {"missing values", "chr1\t200\t.\tA\tC,G\t.\t.\tDP=.;AF=.,0.2\tGT:AD:PL\t./.:.:.\t0/0:3,.,1:\n", nullptr},
      {"haploid and triploid genotype counts",
       "chr1\t200\t.\tA\tC\t5\tq10;s50\tDP=1\tGT:PL\t1:9,0\t0/0/1:9,0,9,9\n", nullptr},
      {"trailing values dropped", "chr1\t200\t.\tA\tC\t5\tPASS\tDP=1\tGT:AD:PL\t0/1\t0/0:3,1\n", nullptr},
      {"keys the header lacks, taken as they are",
       "chr1\t200\t.\tA\tC\t1e3\tPASS\tXX=a,b,c;YY\tGT:ZZ\t0/1:x,y\t0/0:1\n", nullptr},
      {"a Character", "chr1\t200\t.\tA\tC\t2.5\tPASS\t.\tGT:FT\t0/1:X\t0/0:.\n", nullptr},
      {"breakends, symbolic and spanning alleles, lower-case bases",
       "chr1\t200\t.\tn\tG]chr1:300],[chr1:300[t,.A,a.,<DUP:TANDEM>,<*>,*,acgtN,C[<ctg1>:7[\t5\tPASS\t.\tGT\t0/9\t0/0\n",
       nullptr},
      // A rounded -0.0 prints as -0.00; NaN is no negative number.
      {"QUAL of a negative zero", "chr1\t200\t.\tA\tC\t-0.00\tPASS\t.\tGT\t0/1\t0/0\n", nullptr},
      {"QUAL NaN", "chr1\t200\t.\tA\tC\tnan\tPASS\t.\tGT\t0/1\t0/0\n", nullptr},
      {"QUAL of a tiny negative", "chr1\t200\t.\tA\tC\t-1e-9\tPASS\t.\tGT\t0/1\t0/0\n",
       "QUAL is neither '.' nor a number of at least 0"},
      {"QUAL -inf", "chr1\t200\t.\tA\tC\t-inf\tPASS\t.\tGT\t0/1\t0/0\n",
       "QUAL is neither '.' nor a number of at least 0"},
      {"keys of '_', '.' and digits, and INFO 1000G", "chr1\t200\t.\tA\tC\t5\tPASS\t_Q.1=2;1000G;DP=3\tGT:_x.2\t0/1:1\t0/0:2\n",
       nullptr},
      // Keys became names with VCFv4.3; the files of older versions that
      // population and annotation databases ship name them freely.
      {"keys with '-', '+' and leading digits in a VCFv4.2 file",
       "chr1\t200\t.\tA\tC\t5\tPASS\tAF-afr=0.1;AC-non_neuro-nfe-XX=3;GERP++_RS=1.5;1000Gp3_AF=0.2;1kg=2\t"
       "GT:AD-F:.D\t0/1:3,1:1\t0/0:2,0:2\n",
       nullptr},
      {"keys with '-' in a VCFv4.1 file", "chr1\t200\t.\tA\tC\t5\tPASS\tAF-afr=0.1\tGT:AD-F\t0/1:3,1\t0/0:2,0\n",
       nullptr, "VCFv4.1"},
      {"an INFO key with '-' in a VCFv4.3 file", "chr1\t200\t.\tA\tC\t5\tPASS\tAF-afr=0.1\tGT\t0/1\t0/0\n",
       "INFO key AF-afr is not a letter or '_' followed by letters, digits, '_' and '.', as VCFv4.3 asks", "VCFv4.3"},
      {"an INFO key led by a digit in a VCFv4.3 file", "chr1\t200\t.\tA\tC\t5\tPASS\t1kg=2\tGT\t0/1\t0/0\n",
       "INFO key 1kg is not a letter or '_' followed by letters, digits, '_' and '.', as VCFv4.3 asks", "VCFv4.3"},
      {"a FORMAT key led by '.' in a VCFv4.4 file", "chr1\t200\t.\tA\tC\t5\tPASS\t.\tGT:.D\t0/1:1\t0/0:2\n",
       "FORMAT key .D is not a letter or '_' followed by letters, digits, '_' and '.', as VCFv4.4 asks", "VCFv4.4"},
      {"names with '_', '.' and digits in a VCFv4.3 file",
       "chr1\t200\t.\tA\tC\t5\tPASS\t_Q.1=2;1000G;DP=3\tGT:_x.2\t0/1:1\t0/0:2\n", nullptr, "VCFv4.3"},
      {"an INFO key with a ',' in a VCFv4.2 file", "chr1\t200\t.\tA\tC\t5\tPASS\tA,B=1\tGT\t0/1\t0/0\n",
       "INFO key A,B holds a ','"},
      // What a writer leaves once the last FORMAT field is removed.
      {"FORMAT '.' with '.' samples", "chr1\t200\t.\tA\tC\t5\tPASS\t.\t.\t.\t.\n", nullptr},
      {"FORMAT '.' with '.' samples in a VCFv4.3 file", "chr1\t200\t.\tA\tC\t5\tPASS\t.\t.\t.\t.\n", nullptr,
       "VCFv4.3"},
      {"FORMAT '.' with a value", "chr1\t200\t.\tA\tC\t5\tPASS\t.\t.\t.\t0/1\n",
       "a sample has more values than FORMAT has keys"},
      {"'.' among FORMAT keys", "chr1\t200\t.\tA\tC\t5\tPASS\t.\tGT:.\t0/1:.\t0/0:.\n",
       "FORMAT key . stands for no keys, so only as the whole FORMAT"},
      {"a lower-case ambiguity code in REF", "chr1\t200\t.\tAr\tA\t5\tPASS\t.\tGT\t0/1\t0/0\n",
       "REF holds a character other than A, C, G, T and N"},
      {"an ambiguity code in a breakend", "chr1\t200\t.\tA\tM]chr1:300]\t5\tPASS\t.\tGT\t0/1\t0/0\n",
       "an ALT allele is empty or none of bases (A, C, G, T, N), '*', a <symbolic> allele and a breakend"},
      {"a Character of two letters", "chr1\t200\t.\tA\tC\t5\tPASS\t.\tGT:FT\t0/1:XY\t0/0:X\n",
       "FORMAT FT of sample 1 value XY is not of Type Character"},
      {"a genotype count against a diploid GT", "chr1\t200\t.\tA\tC\t5\tPASS\t.\tGT:PL\t0/1:9,0\t0/0:0,9,9\n",
       "FORMAT PL of sample 1 has 2 values where Number=G asks for 3"},
      {"a second sample's count", "chr1\t200\t.\tA\tC\t5\tPASS\t.\tGT:AD\t0/1:1,2\t0/0:1\n",
       "FORMAT AD of sample 2 has 1 value where Number=R asks for 2"},
      {"Number=A against a '.' ALT", "chr1\t200\t.\tA\t.\t5\tPASS\tAF=0.5\tGT\t0/0\t0/0\n",
       "INFO AF has 1 value where Number=A asks for 0"},
      {"a blank in a FORMAT key", "chr1\t200\t.\tA\tC\t5\tPASS\t.\tGT \t0/1\t0/0\n", "FORMAT key GT  holds a blank"},
      {"a breakend without its mate position", "chr1\t200\t.\tA\tA[[\t5\tPASS\t.\tGT\t0/1\t0/0\n",
       "an ALT allele is empty or none of bases (A, C, G, T, N), '*', a <symbolic> allele and a breakend"},
      {"'.' among the ALT alleles", "chr1\t200\t.\tA\tC,.\t5\tPASS\t.\tGT\t0/1\t0/0\n",
       "an ALT allele is empty or none of bases (A, C, G, T, N), '*', a <symbolic> allele and a breakend"},
      {"an empty FILTER entry", "chr1\t200\t.\tA\tC\t5\tq10;\t.\tGT\t0/1\t0/0\n",
       "FILTER is empty, or holds a blank or an empty entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string text = vcffaults::detail::asVersion(kDefined + kDefinedFirst + c.line, c.version);
    const std::string gz = writeVcf(dir, "t", text, text);
    size_t records = 0;
    const std::string message = readAll(gz, records);
    if (!c.fault) {
      EXPECT_EQ(message, "");
      EXPECT_EQ(records, 2u);
      continue;
    }
    EXPECT_EQ(message, "Error: Corrupted vcf file " + gz + ", line 12: " + c.fault + "\n");
  }
}

// VCFv4.5 counts over a sample's local alleles, the ALT alleles its LAA
// value names: a FORMAT field of Number LA, LR or LG holds as many values as
// that sample's LAA asks, which no header gives, so it reads with any count,
// as under '.', while its Type still holds. INFO has no local alleles, and a
// Number that is none of the words names those FORMAT takes.
TEST(VcfHeaderCheck, LocalAlleleNumbersReadAnyCountOfTheirType) {
  if (!(have_tool("bgzip") && have_tool("tabix"))) GTEST_SKIP();
  const std::string head = "##fileformat=VCFv4.5\n##contig=<ID=chr1,length=1000>\n"
                           "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                           "##FORMAT=<ID=LAA,Number=.,Type=Integer,Description=\"Local alleles\">\n"
                           "##FORMAT=<ID=LEC,Number=LA,Type=Integer,Description=\"Local counts\">\n"
                           "##FORMAT=<ID=LAD,Number=LR,Type=Integer,Description=\"Local depths\">\n"
                           "##FORMAT=<ID=LPL,Number=LG,Type=Integer,Description=\"Local likelihoods\">\n";
  const std::string first = "chr1\t100\trs1\tA\tC,G,T\t50\tPASS\t.\tGT:LAA:LEC:LAD:LPL\t0/2:2:4:3,4:0,9,9\t"
                            "1/3:1,3:1,2:1,2,3:9,9,9,9,9,9\n";
  const std::string format = "chr1\t200\t.\tA\tC,G,T\t50\tPASS\t.\tGT:LAA:LEC:LAD:LPL\t";
  struct Case {
    const char* what;
    std::string def;   // a header line more, before the column line
    std::string line;  // the second record, after FORMAT; empty: as the first
    std::string fault;  // empty: reads
  } cases[] = {
      {"the counts each sample's LAA asks", "", "", ""},
      {"no local ALT allele: LAA '.' and empty", "", "0/0:.:.:7:0\t0/0::.:5:0", ""},
      {"a haploid and a triploid sample", "", "2:2:5:3,1:9,0\t0/0/3:3:.:1,2:0,1,2,3", ""},
      {"counts none of the ALT alleles ask", "", "0/1:1:1,2,3,4:1:0,1\t0/0:1,2,3:.:9,9,9,9,9:.", ""},
      {"a value not of the Type", "", "0/1:1:1:3,x:0,1,2\t0/0:.:.:.:.",
       "Error: Corrupted vcf file GZ, line 10: FORMAT LAD of sample 1 value x is not of Type Integer\n"},
      {"an INFO line of Number LR", "##INFO=<ID=QR,Number=LR,Type=Integer,Description=\"r\">\n", "",
       "Error: Invalid header in vcf file GZ: the INFO line of QR has Number=LR, which only FORMAT lines may have\n"},
      {"an INFO line of Number LG", "##INFO=<ID=QG,Number=LG,Type=Float,Description=\"g\">\n", "",
       "Error: Invalid header in vcf file GZ: the INFO line of QG has Number=LG, which only FORMAT lines may have\n"},
      {"an INFO line of Number x", "##INFO=<ID=QX,Number=x,Type=Float,Description=\"x\">\n", "",
       "Error: Invalid header in vcf file GZ: the INFO line of QX has Number=x, which is neither a count nor one of "
       "A, R, G and .\n"},
      {"a FORMAT line of Number la", "##FORMAT=<ID=QL,Number=la,Type=Integer,Description=\"l\">\n", "",
       "Error: Invalid header in vcf file GZ: the FORMAT line of QL has Number=la, which is neither a count nor one "
       "of A, R, G, LA, LR, LG and .\n"},
      {"a FORMAT line of Number LAA", "##FORMAT=<ID=QL,Number=LAA,Type=Integer,Description=\"l\">\n", "",
       "Error: Invalid header in vcf file GZ: the FORMAT line of QL has Number=LAA, which is neither a count nor "
       "one of A, R, G, LA, LR, LG and .\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string text =
        head + c.def + kTwoSamples + first + (c.line.empty() ? format + first.substr(first.find("0/2")) : format + c.line + "\n");
    const std::string gz = writeVcf(dir, "t", text, text);
    std::string want = c.fault;
    if (size_t at = want.find("GZ"); at != std::string::npos) want.replace(at, 2, gz);
    size_t records = 0;
    EXPECT_EQ(readAll(gz, records), want);
    if (want.empty()) {
      EXPECT_EQ(records, 2u);
    }
    // A known-sites reader never reads the sample columns, but holds the
    // header to the same rules.
    if (c.def.empty()) continue;
    EXPECT_EQ(readAll(gz, records, Held::kKnownSites), want);
  }
}

TEST(VcfHeaderCheck, ColumnLineMissingOrMisspeltNamesTheFile) {
  if (!(have_tool("bgzip") && have_tool("tabix"))) GTEST_SKIP();
  const std::string spelt =
      "its #CHROM line does not name the columns #CHROM POS ID REF ALT QUAL FILTER INFO [FORMAT samples] separated "
      "by tabs";
  struct Case {
    const char* what;
    std::string columns;
    std::string fault;  // empty: opens
  } cases[] = {
      {"missing", "", "it has no #CHROM line before its records"},
      {"blanks for tabs", "#CHROM POS ID REF ALT QUAL FILTER INFO FORMAT S1\n", spelt},
      {"cut short", "#CHROM\tPOS\tID\n", spelt},
      {"misnamed column", "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFOS\n", spelt},
      {"sample column without FORMAT", "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tS1\n", spelt},
      {"empty sample name", kColumns + "\tFORMAT\tS1\t\tS2\n", spelt},
      {"tab after the last sample", kColumns + "\tFORMAT\tS1\t\n", spelt},
      {"samples", kColumns + "\tFORMAT\tS1\n", ""},
      {"sites only", kColumns + "\n", ""},
      {"sites only with a trailing tab", kColumns + "\t\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string text = kMeta + c.columns + kSitesFirst;
    const std::string gz = writeVcf(dir, "h", text, text);
    std::string message;
    try {
      VCFCache cache(gz.c_str(), GenomeIndex::Param{"vcf", false, false, false});
    } catch (const RuntimeError& e) {
      message = e.what();
    }
    EXPECT_EQ(message, c.fault.empty() ? "" : "Error: Invalid header in vcf file " + gz + ": " + c.fault + "\n");
  }
}

}  // namespace
