// `driver --algo TNhaplotyper2` end to end: its usage, the messages and
// status of bad set-ups and option values, the VCF header and sample
// columns, the merge of partial outputs, the ".stats" callable count (held
// against samtools depth), its failures, the dbgloc lines of the locus scan
// and outputs that do not depend on threads or shard size.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/pileup_fixture.h"
#include "support/sam_run_fixture.h"

namespace {

using samrun::q;

// Three steps of 1000 bases. The read places in reads_sam, the intervals that end at 3000 and the
// callable count at depth 0 are tied to this length, so they change together.
constexpr int kLength = 3000;
constexpr int kSite = 1500;  // 0-based; the tumour shows T there in pair.bam

// Tests call this again to get REF bases for the records they write, so it has to return the same
// string as the one SetUpTestSuite wrote to ref.fa. The base at kSite is forced to C so that the T
// reads are a mismatch there and a record with REF C fits the site.
std::string reference() {
  std::string ref = samrun::bases(kLength, 31);
  ref[kSite] = 'C';
  return ref;
}

// Reads of s0 and s1 over chr1 at four places (each 1000-base step has
// some; the one at kSite deeper), and
// in variant.bam three of the tumour's reads at kSite showing T.
std::string reads_sam(const std::string& ref, int samples, bool variant) {
  std::vector<pileup::ReadSpec> reads;
  // Sample s0 gets read group rg0, s1 gets rg1 and so on. The samples get equal reads here; what
  // tells the tumour from the normal is added after the loop.
  for (int s = 0; s < samples; ++s) {
    const std::string rg = "rg" + std::to_string(s);
    for (int pos : {400, 2400, 2950}) pileup::append(reads, pileup::covering(pos, 6, 0, 30, rg));
    // Twelve reads for each sample, none with a changed base. With two samples that makes 24 at
    // kSite, and the three T reads bring pair.bam to 27, of which 15 belong to s0.
    pileup::append(reads, pileup::covering(kSite, 12, 0, 30, rg));
  }
  // Tied to rg0, so the variant is in s0 whatever the number of samples. A test that names s1 as
  // the tumour therefore has the T reads in its normal.
  if (variant) pileup::append(reads, pileup::covering(kSite, 3, 'T', 30, "rg0"));
  return pileup::sam_text(ref, reads, samples);
}

// Drops the whole header line with its newline. That line differs between runs whose output path,
// thread count or shard size differ, and would hide whether the rest is equal.
std::string without_command_line(const std::string& text) {
  return std::regex_replace(text, std::regex("##QuillmarCommandLine[^\n]*\n"), "");
}

std::string vcf_text(const std::string& vcf) { return run_shell("bgzip -dc " + q(vcf)).out; }

// Positions whose depth over the inputs (deletions counted, mapping
// quality 20 and length 30 up) is at least minDepth, by samtools depth.
long samtools_callable(const std::string& bam, int minDepth) {
  // With -a positions of depth 0 are listed too, and -J counts a read's deletions towards the
  // depth. The mapping quality and length limits have to stay equal to what the caller counts, or
  // the two numbers drift apart.
  ProcessResult r = run_shell("samtools depth -a -J -Q 20 -l 30 " + q(bam));
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not compile
  // in a function that returns one. The count is still returned after a failure.
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream in(r.out);
  std::string contig;
  long pos, depth, count = 0;
  // Reads one contig, position and depth at a time until the text ends. The test for depth above 0
  // matters at minDepth 0, where the zero rows that -a prints would otherwise be counted.
  while (in >> contig >> pos >> depth)
    if (depth >= minDepth && depth > 0) ++count;
  return count;
}

// The inputs are built once and shared by the tests, which only read them. Outputs go to a TempDir
// of the test's own, or to the shared folder under a name that no other test uses, so the tests
// can run in any order.
class TNhaplotyper2Driver : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    // One reference string feeds both ref.fa and the BAMs, which is what makes the unchanged reads
    // match the reference.
    const std::string ref = reference();
    ASSERT_TRUE(samrun::write_reference(dir->file("ref.fa"), {{"chr1", ref}}));
    ASSERT_TRUE(samrun::write_bam(dir->file("pair.bam"), reads_sam(ref, 2, true)));
    ASSERT_TRUE(samrun::write_bam(dir->file("plain.bam"), reads_sam(ref, 2, false)));
    // Holds s0 alone, for the run without a normal.
    ASSERT_TRUE(samrun::write_bam(dir->file("one.bam"), reads_sam(ref, 1, true)));
    // Its third sample, s2, is named by neither option of pairWords and so sets off the message
    // about unused SM tags.
    ASSERT_TRUE(samrun::write_bam(dir->file("three.bam"), reads_sam(ref, 3, false)));
    // The contig has the right name but length 100 in place of 3000, which makes this VCF
    // incompatible with the reference for --germline_vcf and --given.
    write_file(dir->file("other.vcf"),
               "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=100>\n"
               "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nchr1\t10\t.\tA\tC\t.\t.\t.\n");
    // bgzip replaces other.vcf with other.vcf.gz, and tabix can index only the compressed file,
    // hence the order.
    for (const char* name : {"other.vcf"})
      ASSERT_EQ(run_shell("bgzip -f " + q(dir->file(name)) + " && tabix -p vcf " + q(dir->file(name) + ".gz")).status,
                0);
  }
  static void TearDownTestSuite() { delete dir; }

  // Puts driverWords, -r and -i ahead of --algo and algoWords after it. An empty bam leaves out -i
  // and withRef false leaves out -r: run({"--merge", out, p1, p2}, "", false) starts the driver
  // with --algo TNhaplotyper2 --merge out p1 p2. The caller checks the status, since many tests
  // want a failure.
  static ProcessResult run(const std::vector<std::string>& algoWords, const std::string& bam = "pair.bam",
                           bool withRef = true, const std::vector<std::string>& driverWords = {},
                           const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> argv{QM_DRIVER_PATH};
    argv.insert(argv.end(), driverWords.begin(), driverWords.end());
    if (withRef) argv.insert(argv.end(), {"-r", dir->file("ref.fa")});
    if (!bam.empty()) argv.insert(argv.end(), {"-i", dir->file(bam)});
    argv.insert(argv.end(), {"--algo", "TNhaplotyper2"});
    argv.insert(argv.end(), algoWords.begin(), algoWords.end());
    return run_process(argv, env);
  }
  // Names s0, the sample with the T reads, as the tumour and s1 as the normal, then adds the words
  // of the test. The output path has to be the last of them; with an empty list the run has no
  // output and ends with "missing output file".
  static std::vector<std::string> pairWords(std::vector<std::string> more) {
    std::vector<std::string> w{"--tumor_sample", "s0", "--normal_sample", "s1"};
    w.insert(w.end(), more.begin(), more.end());
    return w;
  }
  // A bgzipped, indexed VCF of chr1 with these records.
  static std::string vcf(const TempDir& d, const std::string& name, const std::string& records) {
    // The contig line carries kLength so that the VCF passes the check against the reference.
    // Records need tabs, a newline at the end of each and ascending positions, since tabix refuses
    // unsorted input. The path returned is that of the compressed file; bgzip removes the plain
    // one.
    const std::string path = d.file(name);
    write_file(path, "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=" + std::to_string(kLength) +
                         ">\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n" + records);
    EXPECT_EQ(run_shell("bgzip -f " + q(path) + " && tabix -p vcf " + q(path + ".gz")).status, 0);
    return path + ".gz";
  }

  // Static because SetUpTestSuite and the static helpers use it without a test object. It is null
  // until the suite is set up, and the fixture owns it until TearDownTestSuite.
  static TempDir* dir;
};
TempDir* TNhaplotyper2Driver::dir = nullptr;

TEST_F(TNhaplotyper2Driver, HelpPrintsTheUsageAndOnlyTheShownOptions) {
  ProcessResult r = run_process({QM_DRIVER_PATH, "--help", "algo", "TNhaplotyper2"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The usage comes on stderr and is compared byte for byte, so any change to an option's help
  // text needs the same change in usage.txt.
  EXPECT_EQ(r.err, read_file(std::string(QM_TEST_DATA_DIR) + "/tnhaplotyper2/usage.txt"));
  // Both streams are joined, so the list of algorithms may be printed on either.
  ProcessResult list = run_process({QM_DRIVER_PATH, "--help", "algo"});
  EXPECT_NE((list.out + list.err).find("TNhaplotyper2"), std::string::npos) << list.out << list.err;
}

TEST_F(TNhaplotyper2Driver, BadSetUpsEndWithTheirMessageAndStatusOne) {
  const std::string out = dir->file("bad.vcf.gz");
  // One command line and the text its stderr must contain. An empty bam and a false withRef leave
  // out the matching driver option, as in run.
  struct Case {
    std::vector<std::string> words;
    std::string bam;
    bool withRef;
    std::string message;
  };
  // A path that nothing creates, so the value is neither the name of a model nor a file that could
  // be loaded.
  const std::string model = dir->file("no-such-model");
  const std::string other = dir->file("other.vcf.gz");
  // The newline at the end of each message pins where the echoed value stops: "+10,,25" has to
  // come back as "10,,25", without its plus sign. The two VCF options word their complaint
  // differently, in the capital of "Contigs" and in "the reference", so their texts can't be
  // shared.
  const Case cases[] = {
      {{"--bogus", out}, "pair.bam", true, "TNhaplotyper2: unknown option \n"},
      {pairWords({"--min_base_qual", "256", out}), "pair.bam", true, "TNhaplotyper2: invalid min_base_qual 256\n"},
      {pairWords({"--min_base_qual", "-1", out}), "pair.bam", true, "TNhaplotyper2: invalid min_base_qual -1\n"},
      {pairWords({"--fg_min_base_qual", "256", out}), "pair.bam", true,
       "TNhaplotyper2: invalid fg_min_base_qual 256\n"},
      {pairWords({"--pcr_indel_model", "foo", out}), "pair.bam", true, "TNhaplotyper2: invalid PCR indel model foo\n"},
      {pairWords({"--pcr_indel_model", model, out}), "pair.bam", true,
       "TNhaplotyper2: invalid PCR indel model " + model + "\n"},
      {pairWords({"--kmer_sizes", "1x", out}), "pair.bam", true, "TNhaplotyper2: kmer size list 1x\n"},
      {pairWords({"--kmer_sizes", "", out}), "pair.bam", true, "TNhaplotyper2: kmer size list \n"},
      {pairWords({"--kmer_sizes", "+10,,25", out}), "pair.bam", true, "TNhaplotyper2: kmer size list 10,,25\n"},
      {pairWords({"--kmer_sizes", "10,0", out}), "pair.bam", true, "TNhaplotyper2: kmer size list 10,0\n"},
      {pairWords({"--resample_read_len", "0", out}), "pair.bam", true, "TNhaplotyper2: invalid resample_read_len 0\n"},
      {pairWords({}), "pair.bam", true, "TNhaplotyper2: missing output file\n"},
      {pairWords({out, out + "2"}), "pair.bam", true, "TNhaplotyper2: extra argument after output\n"},
      {{"--merge", out}, "", false, "TNhaplotyper2: no partial files for merge\n"},
      {{"--merge", out, out + "2"}, "pair.bam", true,
       "TNhaplotyper2: --merge must not have input reference or bam files\n"},
      {{"--merge", "--bam_output", dir->file("m.bam"), out, out + "2"}, "", false,
       "TNhaplotyper2: --bam_output cannot be used with --merge\n"},
      {pairWords({"--germline_vcf", other, out}), "pair.bam", true,
       "TNhaplotyper2: Contigs in vcf " + other + " are not compatible with reference\n"},
      {pairWords({"--given", other, out}), "pair.bam", true,
       "TNhaplotyper2: contigs in vcf " + other + " are not compatible with the reference\n"},
      {pairWords({out}), "pair.bam", false, "Error: TNhaplotyper2: Missing reference\n"},
      {pairWords({out}), "", false, "Error: TNhaplotyper2: Missing reference and bam input\n"},
      {pairWords({out}), "", true, "Error: TNhaplotyper2: Missing bam input\n"},
      {{"--detect_pon", out}, "pair.bam", true, "TNhaplotyper2: multiple tumor sample id\n"},
      {{"--normal_sample", "s1", out}, "pair.bam", true,
       "TNhaplotyper2: tumor sample SM tag \"\" is not present in the bam file\n"},
      {{"--tumor_sample", "s0", "--normal_sample", "normal", out}, "pair.bam", true,
       "TNhaplotyper2: normal sample SM tag \"normal\" is not present in the bam file\n"},
      {pairWords({out}), "three.bam", true, "TNhaplotyper2: the input bam file has SM tags that are not being used\n"},
      {pairWords({"--phmm_param", "a=1,b", out}), "pair.bam", true, "TNhaplotyper2: invalid phmm_param format a=1,b\n"},
      {pairWords({"--phmm_param", "a=1x", out}), "pair.bam", true, "TNhaplotyper2: invalid phmm_param format a=1x\n"},
      {pairWords({"--phmm_param", "foo=1", out}), "pair.bam", true,
       "TNhaplotyper2: invalid phmm_param settings foo=1\n"},
  };
  // Each case is a process of its own. The trace holds the BAM, -r and the words, so a failure
  // shows which command line caused it.
  for (const Case& c : cases) {
    std::string words = c.bam + (c.withRef ? " -r" : "") + ":";
    for (const std::string& w : c.words) words += " " + w;
    SCOPED_TRACE(words);
    ProcessResult r = run(c.words, c.bam, c.withRef);
    EXPECT_EQ(r.status, 1) << r.err;
    // A search and not a comparison, because stderr may hold other lines, and some messages follow
    // an "Error: " prefix that others lack.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// A typo in a number must end the run, not run it with 0 or with the number
// it starts with.
TEST_F(TNhaplotyper2Driver, NumbersAreReadWhole) {
  const std::string out = dir->file("numbers.vcf.gz");
  // A null value stands for an option given without one, as with --output_original_names.
  struct Case {
    const char* option;
    const char* value;
    bool accepted;
  };
  // "3,0", "10x", "2x" and "1 " start with a good number and are refused for what follows it. 1e39
  // fits a double but not a 32-bit float, whose largest value is about 3.4e38. A negative number
  // is refused for --callable_depth and --min_map_qual but accepted for --max_mnp_distance.
  const Case cases[] = {
      {"--min_tumor_lod", "abc", false},      {"--min_tumor_lod", "3,0", false},
      {"--min_init_tumor_lod", "1e39", false}, {"--callable_depth", "-1", false},
      {"--callable_depth", "10x", false},     {"--max_germline_af", "", false},
      {"--prune_factor", "2x", false},        {"--min_map_qual", "-5", false},
      {"--default_af", "nan", false},         {"--phasing", "1 ", false},
      {"--min_tumor_lod", "3.5", true},       {"--callable_depth", "0", true},
      {"--max_mnp_distance", "-3", true},     {"--output_original_names", nullptr, true},
      {"--filter_t_alt_frac", "0.1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " '" + (c.value ? c.value : "") + "'");
    std::vector<std::string> words{c.option};
    if (c.value) words.push_back(c.value);
    words.push_back(out);
    ProcessResult r = run(pairWords(words));
    // An accepted value has no message to look for. Leaving here also keeps a null value from the
    // dereference below, so a case with a null value has to be an accepted one.
    if (c.accepted) {
      EXPECT_EQ(r.status, 0) << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 1) << r.err;
    // An empty value is shown as two quotes, so that the message does not end in a bare space.
    const std::string shown = *c.value ? c.value : "''";
    // Adding 2 to the option skips its dashes: "--min_tumor_lod" with "3,0" gives "TNhaplotyper2:
    // invalid min_tumor_lod 3,0".
    EXPECT_NE(r.err.find("TNhaplotyper2: invalid " + std::string(c.option + 2) + " " + shown + "\n"),
              std::string::npos)
        << r.err;
  }
}

TEST_F(TNhaplotyper2Driver, HeaderLinesAndSampleColumns) {
  TempDir d;
  // This local name hides the fixture's vcf(), which can't be called by its plain name in this
  // test.
  const std::string vcf = d.file("calls.vcf.gz");
  ProcessResult r = run(pairWords({vcf}));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = vcf_text(vcf);
  // Each line is searched for by itself, so their order in the header is free. The newline at the
  // end makes sure that nothing follows the closing bracket.
  for (const char* line : {
           "##FORMAT=<ID=AF,Number=A,Type=Float,Description=\"Allele fractions of alternate alleles in the tumor\">\n",
           "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n",
           "##FORMAT=<ID=PS,Number=1,Type=Integer,Description=\"Phasing set (typically the position of the first "
           "variant in the set)\">\n",
           "##INFO=<ID=ECNT,Number=1,Type=Integer,Description=\"Number of events in this haplotype\">\n",
           "##INFO=<ID=NALOD,Number=A,Type=Float,Description=\"Negative log 10 odds of artifact in normal with same "
           "allele fraction as tumor\">\n",
           "##INFO=<ID=NLOD,Number=A,Type=Float,Description=\"Normal log 10 likelihood ratio of diploid het or hom alt "
           "genotypes\">\n",
           "##INFO=<ID=PON,Number=0,Type=Flag,Description=\"site found in panel of normals\">\n",
           "##INFO=<ID=POPAF,Number=A,Type=Float,Description=\"negative log 10 population allele frequencies of alt "
           "alleles\">\n",
           "##INFO=<ID=TLOD,Number=A,Type=Float,Description=\"Log 10 likelihood ratio score of variant existing versus "
           "not existing\">\n",
           "##tumor_sample=s0\n", "##normal_sample=s1\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  // s0 sorts first: the tumour's column leads.
  EXPECT_NE(text.find("\tFORMAT\ts0\ts1\n"), std::string::npos) << text;
  // A second reader has to accept the header as VCF, which the text searches above can't show.
  ProcessResult view = run_shell("bcftools view -h " + q(vcf));
  EXPECT_EQ(view.status, 0) << view.err;
  EXPECT_NE(view.out.find("##INFO=<ID=TLOD,"), std::string::npos);

  // A normal whose name sorts first takes the first column.
  const std::string swapped = d.file("swapped.vcf.gz");
  // Written out because pairWords fixes s0 as the tumour. The columns keep the order s0, s1 while
  // the two header lines swap their names, so a reader has to take the roles from those lines and
  // not from the column order.
  r = run({"--tumor_sample", "s1", "--normal_sample", "s0", swapped});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string swappedText = vcf_text(swapped);
  EXPECT_NE(swappedText.find("\tFORMAT\ts0\ts1\n"), std::string::npos) << swappedText;
  EXPECT_NE(swappedText.find("##tumor_sample=s1\n##normal_sample=s0\n"), std::string::npos) << swappedText;
  // Tumour only: one column and no normal_sample line.
  const std::string alone = d.file("alone.vcf.gz");
  // one.bam and not pair.bam: a sample in the BAM that neither option names ends the run, as the
  // three.bam case shows.
  r = run({"--tumor_sample", "s0", alone}, "one.bam");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string aloneText = vcf_text(alone);
  EXPECT_NE(aloneText.find("\tFORMAT\ts0\n"), std::string::npos) << aloneText;
  EXPECT_NE(aloneText.find("##tumor_sample=s0\n"), std::string::npos);
  // The search text stops before the equals sign, so a normal_sample line with an empty name would
  // be found as well.
  EXPECT_EQ(aloneText.find("##normal_sample"), std::string::npos);
}

// The INFO and FORMAT IDs of a header, in header order.
std::vector<std::string> field_ids(const std::string& text) {
  std::vector<std::string> ids;
  // The ID runs up to the first comma. "##INFO=<ID=TLOD,Number=A,..." gives INFO and TLOD, stored
  // as "INFO/TLOD". The prefix is needed because DP is both an INFO and a FORMAT field.
  const std::regex line("^##(INFO|FORMAT)=<ID=([^,]+),");
  std::istringstream in(text);
  // Line by line, so that the anchor in the expression stands for the start of a header line and
  // not of the whole text.
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_search(l, m, line)) ids.push_back(std::string(m[1]) + "/" + std::string(m[2]));
  }
  return ids;
}

TEST_F(TNhaplotyper2Driver, TheDefaultAnnotationsAreTheHeadersFields) {
  // Exactly these fields, whatever else the general annotators could serve:
  // the rank sums, QD, MQ, FS/SOR, AC/AF/AN and the strand-artifact FORMAT
  // fields stay out; PGT and PID only with phasing (the caller declares PS
  // itself either way).
  const std::vector<std::string> common{
      "INFO/AS_SB_TABLE", "INFO/DP",  "INFO/ECNT",   "INFO/MBQ",   "INFO/MFRL",   "INFO/MMQ",  "INFO/MPOS",
      "INFO/NALOD",       "INFO/NLOD", "INFO/PON",   "INFO/POPAF", "INFO/RPA",    "INFO/RU",   "INFO/STR",
      "INFO/TLOD",        "FORMAT/AD", "FORMAT/AF",  "FORMAT/DP",  "FORMAT/F1R2", "FORMAT/F2R1", "FORMAT/GT",
      "FORMAT/PS",        "FORMAT/SB"};
  TempDir d;
  for (bool phasing : {true, false}) {
    SCOPED_TRACE(phasing);
    const std::string vcf = d.file(phasing ? "phased.vcf.gz" : "unphased.vcf.gz");
    std::vector<std::string> words{vcf};
    // Options go in front, as the output path has to stay last.
    if (!phasing) words.insert(words.begin(), {"--phasing", "0"});
    ProcessResult r = run(pairWords(words));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = run_shell("bcftools view -h " + q(vcf)).out;
    std::vector<std::string> want = common;
    if (phasing) want.insert(want.end(), {"FORMAT/PGT", "FORMAT/PID"});
    std::vector<std::string> got = field_ids(text);
    // Header order is not under test, so both lists are sorted. Comparing them whole finds a
    // missing field and an extra one alike: 23 fields without phasing, 25 with it.
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << text;
  }
  // The caller's own annotators describe their fields thus.
  const std::string text = vcf_text(d.file("phased.vcf.gz"));
  // Searched in the text as the driver wrote it, unpacked by bgzip, and not in the header that
  // bcftools prints.
  for (const char* line : {
           "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Approximate read depth; some reads may have been "
           "filtered\">\n",
           "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Approximate read depth (reads with MQ=255 or with bad "
           "mates are filtered)\">\n",
           "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allelic depths for the ref and alt alleles in the "
           "order listed\">\n",
           "##FORMAT=<ID=F1R2,Number=R,Type=Integer,Description=\"Count of reads in F1R2 pair orientation supporting "
           "each allele\">\n",
           "##FORMAT=<ID=F2R1,Number=R,Type=Integer,Description=\"Count of reads in F2R1 pair orientation supporting "
           "each allele\">\n",
           "##INFO=<ID=MBQ,Number=R,Type=Integer,Description=\"median base quality\">\n",
           "##INFO=<ID=MPOS,Number=A,Type=Integer,Description=\"median distance from end of read\">\n",
           "##INFO=<ID=MFRL,Number=R,Type=Integer,Description=\"median fragment length\">\n",
           "##INFO=<ID=MMQ,Number=R,Type=Integer,Description=\"median mapping quality\">\n",
           "##INFO=<ID=AS_SB_TABLE,Number=1,Type=String,Description=\"Allele-specific forward/reverse read counts for "
           "strand bias tests. Includes the reference and alleles separated by |.\">\n",
           "##FORMAT=<ID=SB,Number=4,Type=Integer,Description=\"Per-sample component statistics which comprise the "
           "Fisher's Exact Test to detect strand bias.\">\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST_F(TNhaplotyper2Driver, MergeJoinsPartialFilesInOrderAndCountsNothing) {
  TempDir d;
  const std::string p1 = vcf(d, "p1.vcf", "chr1\t10\t.\tA\tC\t.\tPASS\t.\n");
  const std::string p2 = vcf(d, "p2.vcf", "chr1\t20\t.\tG\tT\t.\tPASS\t.\n");
  const std::string out = d.file("out.vcf.gz");
  // The first path is the output and the rest are the partial files, in the order of their
  // positions. Neither a reference nor a BAM is given, since --merge refuses them.
  ProcessResult r = run({"--merge", out, p1, p2}, "", false);
  ASSERT_EQ(r.status, 0) << r.err;
  // The header is cut away, so this compares the two records byte for byte and in order.
  EXPECT_EQ(run_shell("bgzip -dc " + q(out) + " | grep -v '^#'").out,
            "chr1\t10\t.\tA\tC\t.\tPASS\t.\nchr1\t20\t.\tG\tT\t.\tPASS\t.\n");
  // The count comes from scanning reads, which a merge does not do, so the file is still written
  // but with 0.
  EXPECT_EQ(read_file(out + ".stats"), "statistic\tvalue\ncallable\t0\n");
  // Plain partial VCFs of two interval runs into a plain VCF.
  for (const char* part : {"a", "b"}) {
    // The two intervals meet between 1500 and 1501 without sharing a position, so together they
    // cover chr1 once.
    r = run(pairWords({d.file(std::string(part) + ".vcf")}), "pair.bam", true,
            {"--interval", *part == 'a' ? "chr1:1-1500" : "chr1:1501-3000"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const std::string plain = d.file("plain.vcf");
  r = run({"--merge", plain, d.file("a.vcf"), d.file("b.vcf")}, "", false);
  ASSERT_EQ(r.status, 0) << r.err;
  // The partial runs wrote counts of their own, and the merge does not add them up.
  EXPECT_EQ(read_file(plain + ".stats"), "statistic\tvalue\ncallable\t0\n");
  // p1 and p2 have no sample columns, so it is this merge that shows the columns of the partial
  // files being kept.
  EXPECT_NE(read_file(plain).find("\tFORMAT\ts0\ts1\n"), std::string::npos);
}

TEST_F(TNhaplotyper2Driver, CallableCountMatchesSamtoolsDepth) {
  TempDir d;
  struct Case {
    const char* bam;
    int depth;
    long active;  // active positions of the tumour, counted whatever their depth
  };
  // plain.bam has no variant: the count is samtools' exactly; pair.bam's
  // one active locus has depth 27 (counted at 10 anyway, at 100 only for
  // being active).
  const Case cases[] = {{"plain.bam", 10, 0}, {"plain.bam", 20, 0}, {"plain.bam", 1, 0}, {"pair.bam", 10, 0},
                        {"pair.bam", 100, 1}};
  int n = 0;
  // plain.bam is built with 12 reads over 400, 2400 and 2950 and 24 over kSite, both samples taken
  // together. Depth 10 thus takes in all four places and depth 20 only kSite.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.bam) + " at " + std::to_string(c.depth));
    const std::string out = d.file("c" + std::to_string(n++) + ".vcf.gz");
    ProcessResult r = run(pairWords({"--callable_depth", std::to_string(c.depth), out}), c.bam);
    ASSERT_EQ(r.status, 0) << r.err;
    // For pair.bam at depth 100, samtools finds no position, the deepest being 27, and the active
    // locus makes the count 0 + 1 = 1.
    const long want = samtools_callable(dir->file(c.bam), c.depth) + c.active;
    EXPECT_EQ(read_file(out + ".stats"), "statistic\tvalue\ncallable\t" + std::to_string(want) + "\n");
  }
  // Depth 0 counts every position of every step that has reads: the steps
  // here all do (reads at 400, 1500 and 2400 reach every 1000-base step).
  const std::string zero = d.file("zero.vcf.gz");
  // Compared with kLength and not with samtools_callable, which leaves out positions of depth 0.
  ProcessResult r = run(pairWords({"--callable_depth", "0", zero}), "plain.bam");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(zero + ".stats"), "statistic\tvalue\ncallable\t" + std::to_string(kLength) + "\n");
  // A shard without reads adds nothing, even at a given site.
  // (The window of chr1:601-700 reaches from 500 to 1400, between the reads.)
  const std::string given = vcf(d, "given.vcf", "chr1\t650\t.\t" + reference().substr(649, 1) + "\tA\t.\tPASS\t.\n");
  const std::string empty = d.file("empty.vcf.gz");
  // The given site 650 lies inside the interval, so the 0 expected below can't come from the site
  // being out of range.
  r = run(pairWords({"--callable_depth", "0", "--given", given, empty}), "plain.bam", true,
          {"--interval", "chr1:601-700"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(empty + ".stats"), "statistic\tvalue\ncallable\t0\n");
}

// With a callable depth no position reaches, the count is the active
// positions of the interval: the tumour's locus, and a given site where
// its record takes part (FILTER PASS or ".", or any with
// --given_include_all).
TEST_F(TNhaplotyper2Driver, GivenSitesAreActive) {
  TempDir d;
  // Index 1550 of the string is position 1551 of the VCF record, which counts from 1. REF has to
  // be the reference's own base there.
  const std::string base = reference().substr(1550, 1);
  struct Case {
    const char* name;
    std::string filter;
    std::vector<std::string> more;
    int callable;
  };
  // The 1 in each count is the tumour's locus at 1501; a given site that takes part adds 1551 and
  // makes 2.
  const Case cases[] = {
      {"no given site", "", {}, 1},
      {"PASS", "PASS", {}, 2},
      {"no filter", ".", {}, 2},
      {"LowQual", "LowQual", {}, 1},
      {"LowQual, all taken", "LowQual", {"--given_include_all", "1"}, 2},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Far above the depth of 27 at kSite, so nothing is counted for its depth.
    std::vector<std::string> words{"--callable_depth", "1000"};
    // An empty filter means that no --given is passed at all, which differs from ".", a record
    // without a filter.
    if (!c.filter.empty()) {
      words.push_back("--given");
      const std::string record = "chr1\t1551\t.\t" + base + "\tA\t.\t" + c.filter + "\t.\n";
      words.push_back(vcf(d, "given" + std::to_string(n) + ".vcf", record));
    }
    words.insert(words.end(), c.more.begin(), c.more.end());
    // n goes up here and not earlier, so the given VCF and the output of one case share a number
    // and no case overwrites another's files.
    const std::string out = d.file("g" + std::to_string(n++) + ".vcf.gz");
    words.push_back(out);
    // The interval holds both 1501 and 1551.
    ProcessResult r = run(pairWords(words), "pair.bam", true, {"--interval", "chr1:1401-1600"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out + ".stats"), "statistic\tvalue\ncallable\t" + std::to_string(c.callable) + "\n");
  }
}

TEST_F(TNhaplotyper2Driver, AStatsFileThatCannotBeWrittenFailsTheRun) {
  TempDir d;
  // A folder in the way.
  const std::string out = d.file("calls.vcf.gz");
  // The name is the output path with ".stats" added, the same one the driver writes to. A folder
  // of that name can't be opened for writing.
  ASSERT_EQ(mkdir((out + ".stats").c_str(), 0700), 0);
  ProcessResult r = run(pairWords({out}));
  EXPECT_NE(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(out + ".stats"), std::string::npos) << r.err;
  // A full disk shows only when the row goes out.
  const std::string full = d.file("full.vcf.gz");
  // /dev/full opens like any file and fails each write with ENOSPC. The driver therefore has to
  // check the write or the close as well, since checking the open would let this run pass.
  ASSERT_EQ(symlink("/dev/full", (full + ".stats").c_str()), 0);
  r = run(pairWords({full}));
  EXPECT_NE(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(full + ".stats: No space left on device"), std::string::npos) << r.err;
}

TEST_F(TNhaplotyper2Driver, DbglocPrintsTheScanLinesOfItsLoci) {
  // kSite counts from 0 and the locus from 1, so this is 1501 and dbgloc covers 1501 and 1502.
  const std::string locus = std::to_string(kSite + 1);
  const std::map<std::string, std::string> env{{"dbgloc", "chr1:" + locus + "-" + std::to_string(kSite + 2)}};
  TempDir d;
  ProcessResult r = run(pairWords({d.file("a.vcf.gz")}), "pair.bam", true, {}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  // 3 T among 15 tumour reads; the normal (12 reads) shows nothing.
  const std::string first = "At locus " + locus + " tumorAltCount=3 tumorRefCount=12 tumorQualSum=105 tumorLOD=";
  const size_t at = r.err.find(first);
  ASSERT_NE(at, std::string::npos) << r.err;
  std::smatch m;
  // Cut so that the anchor in the expression below sits on the line just found. It is a named
  // string because the match results point into it and have to stay valid.
  const std::string rest = r.err.substr(at);
  // The LOD is read back and not fixed in the test; it has to be a number without a sign.
  ASSERT_TRUE(std::regex_search(rest, m, std::regex("^At locus [0-9]+ [^\n]*tumorLOD=([0-9.]+)\n")));
  const std::string lod = m[1];
  // Puts the line together again from its known start and the number. This rules out extra text
  // before the LOD that the loose middle of the expression would let through.
  EXPECT_EQ(rest.substr(0, m.length(0)), first + lod + "\n");
  const std::string next = std::to_string(kSite + 2);
  // One search for both lines, so the verdict has to follow directly on the counts of the normal.
  EXPECT_NE(r.err.find("At locus " + locus + " normalAltCount=0 normalQualSum=0\nLocus " + locus + " is active\n"),
            std::string::npos)
      << r.err;
  // One base further on, the same 15 tumour reads all show the reference, so the LOD is 0 and the
  // locus falls below the limit.
  EXPECT_NE(r.err.find("At locus " + next + " tumorAltCount=0 tumorRefCount=15 tumorQualSum=0 tumorLOD=0.000000\n"
                       "Locus " + next + " is not active due to tumorLod(0.000000) < 4.605170\n"),
            std::string::npos)
      << r.err;
  // 1500 and 1503, the neighbours on either side of the range, must print nothing.
  EXPECT_EQ(r.err.find("At locus " + std::to_string(kSite)), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("At locus " + std::to_string(kSite + 3)), std::string::npos) << r.err;

  // Either of two panels listing the site keeps it inactive.
  const std::string listed = vcf(d, "listed.vcf", "chr1\t" + locus + "\t.\tC\tT\t.\t.\t.\n");
  // A panel without the site. Its REF is taken from the reference, index 9 being position 10.
  const std::string other = vcf(d, "unlisted.vcf", "chr1\t10\t.\t" + reference().substr(9, 1) + "\tT\t.\t.\t.\n");
  // Both orders, so that a panel can't be lost by reading just the first or just the last --pon.
  for (const auto& panels : {std::vector<std::string>{listed, other}, std::vector<std::string>{other, listed}}) {
    r = run(pairWords({"--pon", panels[0], "--pon", panels[1], d.file("pon.vcf.gz")}), "pair.bam", true, {}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Locus " + locus + " is not active due to pon\n"), std::string::npos) << r.err;
    // The same panels with --call_pon_sites: the site is still listed but no longer held back.
    r = run(pairWords({"--pon", panels[0], "--pon", panels[1], "--call_pon_sites", d.file("pon.vcf.gz")}), "pair.bam",
            true, {}, env);
    EXPECT_NE(r.err.find("Locus " + locus + " is active\n"), std::string::npos) << r.err;
  }
}

TEST_F(TNhaplotyper2Driver, DbglocLevel0x80PrintsThePileupOfItsLocus) {
  const std::string locus = std::to_string(kSite + 1);
  TempDir d;
  // The number after # is the level in decimal: 128 is 0x80, and 64 further down is 0x40.
  ProcessResult r = run(pairWords({d.file("a.vcf.gz")}), "pair.bam", true, {},
                        {{"dbgloc", "chr1:" + locus + "-" + locus + "#128"}});
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t tumour = r.err.find("S Tumor pileup :\n");
  const size_t normal = r.err.find("S Normal pileup :\n");
  ASSERT_NE(tumour, std::string::npos) << r.err;
  ASSERT_NE(normal, std::string::npos) << r.err;
  // The slices below rely on this order. With the normal first, normal - tumour would wrap around,
  // as both are unsigned.
  ASSERT_LT(tumour, normal);
  EXPECT_EQ(r.err.find("S Tumor pileup :\n", tumour + 1), std::string::npos) << "one pileup per locus";
  // 3 T among 15 tumour reads, 12 reference reads in the normal.
  auto count = [](const std::string& text, const std::regex& re) {
    // Counts matches that do not overlap. The expressions look ahead to the closing newline
    // without consuming it, because the next match starts with that newline; if it were consumed,
    // three lines in a row would count as 2.
    return std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator());
  };
  const std::string tumourLines = r.err.substr(tumour, normal - tumour);
  const std::string normalLines = r.err.substr(normal);
  // The T reads end in N and the reads that agree with the reference end in R; 30 is the base
  // quality given in reads_sam. 3 and 12 make up the tumour's 15 reads.
  EXPECT_EQ(count(tumourLines, std::regex("\n\\S+ 60 T 30 N(?=\n)")), 3) << tumourLines;
  EXPECT_EQ(count(tumourLines, std::regex("\n\\S+ 60 [ACGT] 30 R(?=\n)")), 12) << tumourLines;
  EXPECT_EQ(count(normalLines, std::regex("\n\\S+ 60 [ACGT] 30 R(?=\n)")), 12) << normalLines;
  // The scan lines that a dbgloc without a level prints are absent at this level.
  EXPECT_EQ(r.err.find("At locus"), std::string::npos);
  // Bit 0x40 marks the locus without printing it.
  r = run(pairWords({d.file("b.vcf.gz")}), "pair.bam", true, {}, {{"dbgloc", "chr1:" + locus + "-" + locus + "#64"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("pileup :"), std::string::npos) << r.err;
}

TEST_F(TNhaplotyper2Driver, OutputsDoNotDependOnThreadsOrShards) {
  TempDir d;
  // Set by the first run, with one thread, and held against each later one.
  std::string wantVcf, wantStats;
  struct Run {
    const char* threads;
    const char* shard;
  };
  int n = 0;
  // The loop variable ends in an underscore so that it does not hide run(), which the body calls.
  // A shard of 10000 is longer than the whole contig, while 1000 cuts it into three.
  for (const Run& run_ : {Run{"1", "10000"}, Run{"4", "1000"}, Run{"8", "1000"}, Run{"8", "10000"}}) {
    SCOPED_TRACE(std::string("-t ") + run_.threads + " --traverse_param " + run_.shard);
    const std::string out = d.file("t" + std::to_string(n++) + ".vcf.gz");
    ProcessResult r = run(pairWords({"--bam_output", out + ".bam", out}), "pair.bam", true,
                          {"-t", run_.threads, "--traverse_param", run_.shard});
    ASSERT_EQ(r.status, 0) << r.err;
    // The output name, -t and --traverse_param change from run to run, so the command line has to
    // go before the texts are compared.
    const std::string text = without_command_line(vcf_text(out));
    const std::string stats = read_file(out + ".stats");
    // Makes sure there is a count to compare, as two empty files would be equal too.
    EXPECT_NE(stats.find("callable\t"), std::string::npos);
    // The BAM is checked for being complete and is not compared between runs.
    ProcessResult check = run_shell("samtools quickcheck " + q(out + ".bam"));
    EXPECT_EQ(check.status, 0) << check.err;
    // Still empty on the first pass only, since a VCF has at least its header lines.
    if (wantVcf.empty()) {
      wantVcf = text;
      wantStats = stats;
      continue;
    }
    EXPECT_EQ(text, wantVcf);
    EXPECT_EQ(stats, wantStats);
  }
}

}  // namespace
