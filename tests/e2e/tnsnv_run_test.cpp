// `driver --algo TNsnv` end to end: its usage, the messages and status of bad
// set-ups and option values, the outputs it makes (and only those), and the
// merge of partial outputs of separate runs.
#include <gtest/gtest.h>

#include <dirent.h>

#include <set>
#include <string>
#include <vector>

#include "support/pileup_fixture.h"
#include "support/sam_run_fixture.h"
#include "support/vcf_text_util.h"

namespace {

using samrun::q;

// Read positions 300, 1200 and 2100, the interval split at 1300/1301 and the literal `length=2500`
// in the header check all rest on this value, so they must change together.
constexpr int kLength = 2500;

// Reads of samples s0, s1, ... (read groups rg0, rg1, ...) over chr1.
std::string reads_sam(const std::string& ref, int samples) {
  // Reads are gathered sample by sample, so with two samples the positions run 300, 1200, 2100,
  // 300, 1200, 2100. Sample number s is tied to read group "rg" + s.
  std::vector<pileup::ReadSpec> reads;
  for (int s = 0; s < samples; ++s)
    for (int pos : {300, 1200, 2100}) pileup::append(reads, pileup::covering(pos, 6, 0, 30, "rg" + std::to_string(s)));
  return pileup::sam_text(ref, reads, samples);
}

// Gives the names as a set, because readdir promises no order. A folder that can't be opened gives
// an empty set, which then fails the comparison with the expected names.
std::set<std::string> folder_names(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

// Keeps the newline, so "ab\ncd" gives "ab\n". Without a newline, find returns npos, npos + 1
// wraps to 0 and the result is empty, so an empty or unterminated file can't match an expected
// line.
std::string first_line(const std::string& path) {
  std::string text = read_file(path);
  return text.substr(0, text.find('\n') + 1);
}

// The reference and BAM files are built once and shared by the tests. Tests that compare a whole
// folder listing use a TempDir of their own, since this one also holds the inputs and other tests'
// outputs.
class TNsnvDriver : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    // The same bases go into the reference file and into the reads of all three BAM files, so the
    // reads belong to the reference they are run against.
    const std::string ref = samrun::bases(kLength, 11);
    ASSERT_TRUE(samrun::write_reference(dir->file("ref.fa"), {{"chr1", ref}}));
    // pair.bam: s0 (tumour) and s1 (normal); one.bam: s0 only; three.bam: s0, s1, s2.
    ASSERT_TRUE(samrun::write_bam(dir->file("pair.bam"), reads_sam(ref, 2)));
    ASSERT_TRUE(samrun::write_bam(dir->file("one.bam"), reads_sam(ref, 1)));
    ASSERT_TRUE(samrun::write_bam(dir->file("three.bam"), reads_sam(ref, 3)));
  }
  static void TearDownTestSuite() { delete dir; }

  // driver DRIVER_WORDS [-r REF] [-i BAM] --algo TNsnv ALGO_WORDS
  static ProcessResult run(const std::vector<std::string>& algoWords, const std::string& bam = "pair.bam",
                           bool withRef = true, const std::vector<std::string>& driverWords = {}) {
    // An empty string stands for an input that is left out. The empty BAM name is therefore passed
    // on as it is and not through dir->file, which would turn it into a path.
    return samrun::algo_run("TNsnv", algoWords, withRef ? dir->file("ref.fa") : "", bam.empty() ? "" : dir->file(bam),
                            driverWords);
  }

  static TempDir* dir;
};
// Null until SetUpTestSuite has run, so run() and dir->file() may be used inside tests but not in
// static initialisers.
TempDir* TNsnvDriver::dir = nullptr;

TEST_F(TNsnvDriver, HelpPrintsTheUsageAndOnlyTheVisibleOptions) {
  // Called directly and not through run(), as help needs no reference, BAM or output. The text is
  // expected on stderr although the status is 0.
  ProcessResult r = run_process({QM_DRIVER_PATH, "--help", "algo", "TNsnv"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Usage for TNsnv:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                       "         --algo TNsnv [algo_options] output.vcf[.gz]\n\nOptions for TNsnv:\n"),
            std::string::npos)
      << r.err;
  // These are substring searches. The entry that ends in a newline also pins that no "(default:
  // ...)" note follows that description.
  for (const char* shown :
       {"--dbsnp", "--normal_sample", "--tumor_sample", "--cosmic", "--pon", "--call_stats_out", "--stdcov_out",
        "--q20cov_out", "--power_out", "--tumor_depth_out", "--normal_depth_out", "--detect_pon",
        "--min_init_tumor_lod", "--min_tumor_lod", "--contamination_frac", "--min_cell_mutation_frac",
        "--min_normal_lod", "--min_strand_bias_lod", "--min_strand_bias_power", "--min_dbsnp_normal_lod",
        "--min_normal_allele_frac", "--min_tumor_allele_frac", "--min_base_qual", "--max_indel",
        "--max_read_clip_frac", "--max_mapq0_frac", "--min_pir_median", "--min_pir_mad", "--max_alt_mapq",
        "--max_normal_alt_cnt", "--max_normal_alt_qsum", "--max_normal_alt_frac", "--power_allele_frac",
        "Minimum tumor LOD (default: 6.3)", "Minimum tumor max mapqual of alt allele reads\n",
        "Allele frac used in power calc (default: 0.3)"})
    EXPECT_NE(r.err.find(shown), std::string::npos) << shown;
  // Hidden options may still work: the merge tests below use --merge. As the search is for
  // substrings, its absence here also rules out --merge_txt in the help.
  for (const char* hidden : {"--pon_sample", "--out_only_pass", "--out_all_locus", "--out_all_allele",
                             "--verbose_wiggle_file", "--more_info_in_vcf", "--merge", "--read_flag_mask"})
    EXPECT_EQ(r.err.find(hidden), std::string::npos) << hidden;
}

TEST_F(TNsnvDriver, BadSetUpsEndWithTheirMessageAndStatusOne) {
  const std::string out = dir->file("bad.vcf.gz");
  // One set-up: the algo words, the BAM name (empty for none), whether -r is given, and the text
  // that stderr must contain.
  struct Case {
    std::vector<std::string> words;
    std::string bam;
    bool withRef;
    std::string message;
  };
  // Several rows differ in one input, which shows which check answers. With the same words,
  // dropping the reference, the BAM or both gives three different messages. Sample names must
  // match the BAM both ways: a named sample has to be present, and a present sample has to be
  // used, so s0 alone is refused on pair.bam. --detect_pon names no sample and can't choose
  // between two.
  const Case cases[] = {
      {{"--bogus", out}, "pair.bam", true, "TNsnv: unknown option \n"},
      {{"--tumor_sample", "s0"}, "pair.bam", true, "TNsnv: missing output file\n"},
      {{"--tumor_sample", "s0", out, out + "2"}, "pair.bam", true, "TNsnv: extra argument after output\n"},
      {{"--merge", out, out + "2"}, "pair.bam", true, "TNsnv: --merge must not have input reference or bam files\n"},
      {{"--merge", out}, "", false, "TNsnv: no partial files for merge\n"},
      {{"--tumor_sample", "s0", out}, "pair.bam", false, "Error: TNsnv: Missing reference\n"},
      {{"--tumor_sample", "s0", out}, "", false, "Error: TNsnv: Missing reference and bam input\n"},
      {{"--tumor_sample", "s0", out}, "", true, "Error: TNsnv: Missing bam input\n"},
      {{"--normal_sample", "s1", out}, "pair.bam", true,
       "TNsnv: tumor sample SM tag \"\" is not present in the bam file\n"},
      {{"--tumor_sample", "tumour", out}, "pair.bam", true,
       "TNsnv: tumor sample SM tag \"tumour\" is not present in the bam file\n"},
      {{"--tumor_sample", "s0", "--normal_sample", "normal", out}, "pair.bam", true,
       "TNsnv: normal sample SM tag \"normal\" is not present in the bam file\n"},
      {{"--tumor_sample", "s0", "--normal_sample", "s1", out}, "three.bam", true,
       "TNsnv: the input bam file has SM tags that are not being used\n"},
      {{"--tumor_sample", "s0", out}, "pair.bam", true,
       "TNsnv: the input bam file has SM tags that are not being used\n"},
      {{"--detect_pon", out}, "pair.bam", true, "TNsnv: multiple tumor sample id\n"},
  };
  for (const Case& c : cases) {
    // Rebuilds the set-up as text for the failure trace, since the rows have no names of their
    // own.
    std::string words = c.bam + (c.withRef ? " -r" : "") + ":";
    for (const std::string& w : c.words) words += " " + w;
    SCOPED_TRACE(words);
    ProcessResult r = run(c.words, c.bam, c.withRef);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// A typo in a number must end the run, not run it with 0 or with the number
// it starts with; byte-wide settings must not wrap.
TEST_F(TNsnvDriver, NumbersAreReadWholeAndWithinTheirRange) {
  const std::string out = dir->file("numbers.vcf.gz");
  struct Case {
    const char* option;
    const char* value;
    bool accepted;
  };
  // The refused byte values would look valid if they wrapped: 256 would become 0, 300 would become
  // 44 and -1 would become 255. The value 1e39 is well formed but above the largest float, about
  // 3.4e38. The accepted rows hold both ends of the byte range, 0 and 255, and a negative number
  // with an exponent.
  const Case cases[] = {
      {"--min_tumor_lod", "6,3x", false},      {"--min_tumor_lod", "abc", false},
      {"--min_tumor_lod", "", false},          {"--min_tumor_lod", "1e39", false},
      {"--min_normal_lod", "2.2.", false},     {"--power_allele_frac", "0.3 ", false},
      {"--max_alt_mapq", "300", false},        {"--max_alt_mapq", "-1", false},
      {"--min_base_qual", "256", false},       {"--min_base_qual", "5x", false},
      {"--max_indel", "3.5", false},           {"--max_normal_alt_cnt", "0x10g", false},
      {"--contamination_frac", "nan", false},  {"--min_pir_mad", "inf", false},
      {"--min_tumor_lod", "6.3", true},        {"--max_alt_mapq", "255", true},
      {"--min_base_qual", "0", true},          {"--min_normal_lod", "-1e3", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " '" + c.value + "'");
    // Both samples of pair.bam are named, so the set-up is valid and a failure can come only from
    // the number under test.
    ProcessResult r = run({"--tumor_sample", "s0", "--normal_sample", "s1", c.option, c.value, out});
    if (c.accepted) {
      EXPECT_EQ(r.status, 0) << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 1) << r.err;
    // An empty value is expected in the message as two quotes, so that it stays visible; other
    // values are shown bare.
    const std::string shown = *c.value ? c.value : "''";
    // Adding 2 to the pointer skips the dashes, so "--max_indel" is reported as "max_indel".
    EXPECT_NE(r.err.find("TNsnv: invalid " + std::string(c.option + 2) + " " + shown + "\n"), std::string::npos)
        << r.err;
    // A successful run prints this text, as the next test requires, so its absence shows that the
    // run stopped before finishing an output.
    EXPECT_EQ(r.err.find("output file size"), std::string::npos) << r.err;
  }
}

TEST_F(TNsnvDriver, WritesTheRequestedOutputsWithTheirHeaders) {
  TempDir outDir;
  const std::string vcf = outDir.file("calls.vcf.gz");
  std::vector<std::string> words{"--tumor_sample", "s0", "--normal_sample", "s1"};
  const char* const wiggles[] = {"stdcov_out", "q20cov_out", "power_out", "tumor_depth_out", "normal_depth_out"};
  // Adds an option and its path for each wiggle, such as --power_out with power_out.wig. The VCF
  // path has to come after all options, as it is the positional output.
  for (const char* w : wiggles) words.insert(words.end(), {std::string("--") + w, outDir.file(std::string(w) + ".wig")});
  words.insert(words.end(), {"--call_stats_out", outDir.file("stats.txt"), vcf});
  ProcessResult r = run(words, "pair.bam", true, {"-t", "4", "--traverse_param", "1000"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("output file size: "), std::string::npos) << r.err;
  // bcftools reads the file back, so the compressed output is also checked by a separate parser.
  ProcessResult view = run_shell("bcftools view " + q(vcf));
  ASSERT_EQ(view.status, 0) << view.err;
  EXPECT_NE(view.out.find("\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts0\ts1\n"), std::string::npos)
      << view.out;
  EXPECT_NE(view.out.find("##contig=<ID=chr1,length=2500"), std::string::npos) << view.out;
  EXPECT_NE(view.out.find("##reference=file://" + dir->file("ref.fa") + "\n"), std::string::npos) << view.out;
  // The expected text stops at the opening quote of Date because the value changes from run to
  // run.
  EXPECT_NE(view.out.find("##QuillmarCommandLine.TNsnv=<ID=TNsnv,Version=\"quillmar-genomics-202112.05\",Date=\""),
            std::string::npos)
      << view.out;
  // Options appear in the order given on the command line. The match ends after --stdcov_out,
  // since a temporary path follows.
  EXPECT_NE(view.out.find(" --algo TNsnv --tumor_sample s0 --normal_sample s1 --stdcov_out "), std::string::npos)
      << view.out;
  for (const char* w : wiggles)
    EXPECT_EQ(first_line(outDir.file(std::string(w) + ".wig")), "track type=wiggle_0 name=SomaticCoverage\n") << w;
  EXPECT_EQ(first_line(outDir.file("stats.txt")), "##quilmar TNsnv\n");
  // Nothing else is left: no temporary piece of any shard.
  std::set<std::string> want{"calls.vcf.gz", "calls.vcf.gz.tbi", "stats.txt"};
  // The whole listing is compared, so a missing output fails the test just as a leftover one does.
  // The .tbi index comes with the compressed VCF without being asked for.
  for (const char* w : wiggles) want.insert(std::string(w) + ".wig");
  EXPECT_EQ(folder_names(outDir.path()), want);
}

TEST_F(TNsnvDriver, OnlyTheVcfIsMadeWhenOnlyItIsAskedFor) {
  TempDir outDir;
  ProcessResult r = run({"--tumor_sample", "s0", "--normal_sample", "s1", outDir.file("calls.vcf")}, "pair.bam", true,
                        {"-t", "3", "--traverse_param", "500"});
  ASSERT_EQ(r.status, 0) << r.err;
  // An uncompressed VCF gets an .idx index, where the compressed one above gets .tbi.
  EXPECT_EQ(folder_names(outDir.path()), (std::set<std::string>{"calls.vcf", "calls.vcf.idx"}));
  // The column line is the last header line, so tail picks it out. The pipeline's status is that
  // of tail, so a bcftools failure shows up as empty output in the comparison.
  ProcessResult view = run_shell("bcftools view -h " + q(outDir.file("calls.vcf")) + " | tail -n 1");
  EXPECT_EQ(view.out, "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts0\ts1\n") << view.err;
}

TEST_F(TNsnvDriver, PanelModeTakesTheOneSampleAsTheTumour) {
  const std::string out = dir->file("pon.vcf.gz");
  // Needs one.bam: the same words on pair.bam end with "multiple tumor sample id".
  ProcessResult r = run({"--detect_pon", out}, "one.bam");
  ASSERT_EQ(r.status, 0) << r.err;
  ProcessResult view = run_shell("bcftools view -h " + q(out) + " | tail -n 1");
  EXPECT_EQ(view.out, "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts0\n") << view.err;
  // Without a normal only the tumour column is written.
  const std::string alone = dir->file("alone.vcf.gz");
  r = run({"--tumor_sample", "s0", alone}, "one.bam");
  ASSERT_EQ(r.status, 0) << r.err;
  view = run_shell("bcftools view -h " + q(alone) + " | tail -n 1");
  EXPECT_EQ(view.out, "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts0\n") << view.err;
}

TEST_F(TNsnvDriver, AnOutputInAMissingFolderEndsTheRunWithStatus255) {
  // The call-stats table and the VCF itself: both name the path with the
  // system's reason, then the caller's own line.
  for (const bool vcf : {false, true}) {
    SCOPED_TRACE(vcf ? "vcf" : "call stats");
    TempDir outDir;
    // The parent folders "no/such" are never created, so opening the file fails. In the call-stats
    // round the VCF path is good, which leaves the table as the one output that can't be opened.
    const std::string missing = outDir.file(vcf ? "no/such/calls.vcf.gz" : "no/such/stats.txt");
    ProcessResult r = vcf ? run({"--tumor_sample", "s0", "--normal_sample", "s1", missing})
                          : run({"--tumor_sample", "s0", "--normal_sample", "s1", "--call_stats_out", missing,
                                 outDir.file("calls.vcf.gz")});
    // Bad set-ups and option values end with 1; a file that can't be opened ends with 255, here
    // and in the text merge below.
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_NE(r.err.find(missing + ": No such file or directory\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("TNsnv: failed to open output file\n"), std::string::npos) << r.err;
  }
}

TEST_F(TNsnvDriver, TextMergeKeepsTheFirstTableWholeAndDropsTheOthersHeaders) {
  TempDir d;
  write_file(d.file("a.txt"), "##quilmar TNsnv\ncontig\tposition\nchr1\t10\nchr1\t20\n");
  write_file(d.file("b.txt"), "##quilmar TNsnv\ncontig\tposition\nchr1\t30\n");
  // A part with headers but no rows must add nothing to the merged table.
  write_file(d.file("c.txt"), "##quilmar TNsnv\ncontig\tposition\n");
  // The output is the value of --merge_txt, so all the positional paths are parts. In a VCF merge
  // the first positional path is the output instead.
  ProcessResult r = run({"--merge", "--merge_txt", d.file("all.txt"), d.file("a.txt"), d.file("b.txt"),
                         d.file("c.txt")},
                        "", false);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(d.file("all.txt")), "##quilmar TNsnv\ncontig\tposition\nchr1\t10\nchr1\t20\nchr1\t30\n");
  // The first part is readable and the second was never written, so the failure has to be noticed
  // at a later part too.
  r = run({"--merge", "--merge_txt", d.file("again.txt"), d.file("a.txt"), d.file("none.txt")}, "", false);
  EXPECT_EQ(r.status, 255) << r.err;
  EXPECT_NE(r.err.find("TNsnv: Failed to open file " + d.file("none.txt") + ", No such file or directory"),
            std::string::npos)
      << r.err;
}

TEST_F(TNsnvDriver, VcfMergeOfTwoIntervalRunsIsTheWholeRun) {
  TempDir d;
  const std::vector<std::string> samples{"--tumor_sample", "s0", "--normal_sample", "s1"};
  // Copies the sample words before adding the output, so each of the three runs starts from the
  // same list.
  auto words = [&](const std::string& out) {
    std::vector<std::string> w = samples;
    w.push_back(out);
    return w;
  };
  ProcessResult r = run(words(d.file("whole.vcf.gz")));
  ASSERT_EQ(r.status, 0) << r.err;
  // The two intervals, 1-1300 and 1301-2500, meet without gap or overlap and cover the contig. A
  // gap could lose records and an overlap could repeat them.
  r = run(words(d.file("a.vcf.gz")), "pair.bam", true, {"--interval", "chr1:1-1300"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run(words(d.file("b.vcf.gz")), "pair.bam", true, {"--interval", "chr1:1301-2500"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Parts are given in position order, and without reference or BAM, which --merge refuses.
  r = run({"--merge", d.file("merged.vcf.gz"), d.file("a.vcf.gz"), d.file("b.vcf.gz")}, "", false);
  ASSERT_EQ(r.status, 0) << r.err;
  ProcessResult merged = run_shell("bcftools view " + q(d.file("merged.vcf.gz")));
  ProcessResult whole = run_shell("bcftools view " + q(d.file("whole.vcf.gz")));
  // Two failed views would both give empty output and compare as equal, so both must succeed
  // before the records are compared.
  ASSERT_EQ(merged.status, 0) << merged.err;
  ASSERT_EQ(whole.status, 0) << whole.err;
  // -H leaves out the headers, which hold differing command lines and dates, and compares the
  // records alone.
  EXPECT_EQ(run_shell("bcftools view -H " + q(d.file("merged.vcf.gz"))).out,
            run_shell("bcftools view -H " + q(d.file("whole.vcf.gz"))).out);
  // The header of the first part, its samples included.
  EXPECT_NE(merged.out.find("\tFORMAT\ts0\ts1\n"), std::string::npos) << merged.out;
  // Here r still holds the result of the merge, as the bcftools results went into other variables.
  EXPECT_NE(r.err.find("output file size: "), std::string::npos) << r.err;
}

}  // namespace
