// `driver --algo TNhaplotyper` end to end: its usage, the messages and
// status of bad set-ups and option values, its VCF header, the outputs it
// makes (and only those), and the merge of partial outputs of separate runs.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/pileup_fixture.h"
#include "support/sam_run_fixture.h"

namespace {

using samrun::q;

constexpr int kLength = 2500;

// Reads of samples s0, s1, ... (read groups rg0, rg1, ...) over chr1.
std::string reads_sam(const std::string& ref, int samples) {
  std::vector<pileup::ReadSpec> reads;
  for (int s = 0; s < samples; ++s)
    for (int pos : {300, 1200, 2100}) pileup::append(reads, pileup::covering(pos, 6, 0, 30, "rg" + std::to_string(s)));
  return pileup::sam_text(ref, reads, samples);
}

std::set<std::string> folder_names(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

// The VCF's text with the command line's date masked.
std::string masked_text(const std::string& vcf) {
  ProcessResult r = run_shell("bgzip -dc " + q(vcf));
  return std::regex_replace(r.out, std::regex("Date=\"[^\"]*\""), "Date=\"DATE\"");
}

class TNhaplotyperDriver : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    const std::string ref = samrun::bases(kLength, 11);
    ASSERT_TRUE(samrun::write_reference(dir->file("ref.fa"), {{"chr1", ref}}));
    // pair.bam: s0 and s1; one.bam: s0 only; three.bam: s0, s1, s2.
    ASSERT_TRUE(samrun::write_bam(dir->file("pair.bam"), reads_sam(ref, 2)));
    ASSERT_TRUE(samrun::write_bam(dir->file("one.bam"), reads_sam(ref, 1)));
    ASSERT_TRUE(samrun::write_bam(dir->file("three.bam"), reads_sam(ref, 3)));
    // A dbSNP whose chr1 is not the reference's.
    write_file(dir->file("other.vcf"),
               "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=100>\n"
               "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nchr1\t10\t.\tA\tC\t.\t.\t.\n");
    ASSERT_EQ(run_shell("bgzip -f " + q(dir->file("other.vcf")) + " && tabix -p vcf " + q(dir->file("other.vcf.gz")))
                  .status,
              0);
  }
  static void TearDownTestSuite() { delete dir; }

  // driver DRIVER_WORDS [-r REF] [-i BAM] --algo TNhaplotyper ALGO_WORDS
  static ProcessResult run(const std::vector<std::string>& algoWords, const std::string& bam = "pair.bam",
                           bool withRef = true, const std::vector<std::string>& driverWords = {}) {
    std::vector<std::string> argv{QM_DRIVER_PATH};
    argv.insert(argv.end(), driverWords.begin(), driverWords.end());
    if (withRef) argv.insert(argv.end(), {"-r", dir->file("ref.fa")});
    if (!bam.empty()) argv.insert(argv.end(), {"-i", dir->file(bam)});
    argv.insert(argv.end(), {"--algo", "TNhaplotyper"});
    argv.insert(argv.end(), algoWords.begin(), algoWords.end());
    return run_process(argv);
  }
  static std::vector<std::string> pairWords(std::vector<std::string> more) {
    std::vector<std::string> w{"--tumor_sample", "s0", "--normal_sample", "s1"};
    w.insert(w.end(), more.begin(), more.end());
    return w;
  }

  static TempDir* dir;
};
TempDir* TNhaplotyperDriver::dir = nullptr;

TEST_F(TNhaplotyperDriver, HelpPrintsTheUsageAndOnlyTheVisibleOptions) {
  ProcessResult r = run_process({QM_DRIVER_PATH, "--help", "algo", "TNhaplotyper"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, read_file(std::string(QM_TEST_DATA_DIR) + "/tnhaplotyper/usage.txt"));
  ProcessResult list = run_process({QM_DRIVER_PATH, "--help", "algo"});
  EXPECT_NE((list.out + list.err).find("TNhaplotyper"), std::string::npos) << list.out << list.err;
}

TEST_F(TNhaplotyperDriver, BadSetUpsEndWithTheirMessageAndStatusOne) {
  const std::string out = dir->file("bad.vcf.gz");
  struct Case {
    std::vector<std::string> words;
    std::string bam;
    bool withRef;
    std::string message;
  };
  const std::string model = dir->file("no-such-model");
  const Case cases[] = {
      {{"--bogus", out}, "pair.bam", true, "TNhaplotyper: unknown option \n"},
      {{"--output_original_names", out}, "pair.bam", true, "TNhaplotyper: unknown option\n"},
      {pairWords({"--min_base_qual", "256", out}), "pair.bam", true, "TNhaplotyper: invalid min_base_qual 256\n"},
      {pairWords({"--min_base_qual", "-1", out}), "pair.bam", true, "TNhaplotyper: invalid min_base_qual -1\n"},
      {pairWords({"--fg_min_base_qual", "256", out}), "pair.bam", true,
       "TNhaplotyper: invalid fg_min_base_qual 256\n"},
      {pairWords({"--pcr_indel_model", "foo", out}), "pair.bam", true, "TNhaplotyper: invalid PCR indel model foo\n"},
      {pairWords({"--pcr_indel_model", model, out}), "pair.bam", true,
       "TNhaplotyper: invalid PCR indel model " + model + "\n"},
      {pairWords({"--dbsnp", dir->file("other.vcf.gz"), out}), "pair.bam", true,
       "TNhaplotyper: Contigs in vcf " + dir->file("other.vcf.gz") + " are not compatible with reference\n"},
      {pairWords({"--kmer_sizes", "1x", out}), "pair.bam", true, "TNhaplotyper: kmer size list 1x\n"},
      {pairWords({"--kmer_sizes", "", out}), "pair.bam", true, "TNhaplotyper: kmer size list \n"},
      {pairWords({"--resample_read_len", "0", out}), "pair.bam", true,
       "TNhaplotyper: invalid resample_read_len 0\n"},
      {pairWords({"--phmm_param", "a=1,b", out}), "pair.bam", true, "TNhaplotyper: invalid phmm_param format a=1,b\n"},
      {pairWords({"--phmm_param", "a=", out}), "pair.bam", true, "TNhaplotyper: invalid phmm_param format a=\n"},
      {pairWords({"--phmm_param", "foo=1", out}), "pair.bam", true,
       "TNhaplotyper: invalid phmm_param settings foo=1\n"},
      {pairWords({}), "pair.bam", true, "TNhaplotyper: missing output file\n"},
      {pairWords({out, out + "2"}), "pair.bam", true, "TNhaplotyper: extra argument after output\n"},
      {{"--merge", out, out + "2"}, "pair.bam", true,
       "TNhaplotyper: --merge must not have input reference or bam files\n"},
      {{"--merge", out}, "", false, "TNhaplotyper: no partial files for merge\n"},
      {pairWords({out}), "pair.bam", false, "Error: TNhaplotyper: Missing reference\n"},
      {pairWords({out}), "", false, "Error: TNhaplotyper: Missing reference and bam input\n"},
      {pairWords({out}), "", true, "Error: TNhaplotyper: Missing bam input\n"},
      {{"--detect_pon", out}, "pair.bam", true, "TNhaplotyper: multiple tumor sample id\n"},
      {{"--normal_sample", "s1", out}, "pair.bam", true,
       "TNhaplotyper: tumor sample SM tag \"\" is not present in the bam file\n"},
      {{"--tumor_sample", "s0", "--normal_sample", "normal", out}, "pair.bam", true,
       "TNhaplotyper: normal sample SM tag \"normal\" is not present in the bam file\n"},
      {pairWords({out}), "three.bam", true, "TNhaplotyper: the input bam file has SM tags that are not being used\n"},
      {pairWords({"--area_info", dir->file("no/such/area.txt"), out}), "pair.bam", true,
       "TNhaplotyper: failed to create area info file.\n"},
  };
  for (const Case& c : cases) {
    std::string words = c.bam + (c.withRef ? " -r" : "") + ":";
    for (const std::string& w : c.words) words += " " + w;
    SCOPED_TRACE(words);
    ProcessResult r = run(c.words, c.bam, c.withRef);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// A typo in a number must end the run, not run it with 0 or with the number
// it starts with.
TEST_F(TNhaplotyperDriver, NumbersAreReadWhole) {
  const std::string out = dir->file("numbers.vcf.gz");
  struct Case {
    const char* option;
    const char* value;
    bool accepted;
  };
  const Case cases[] = {
      {"--min_tumor_lod", "6,3", false},     {"--min_tumor_lod", "abc", false},
      {"--min_tumor_lod", "1e39", false},    {"--min_normal_lod", "2.2.", false},
      {"--prune_factor", "2x", false},       {"--phmm_chunk_size", "", false},
      {"--max_normal_alt_cnt", "1.5", false}, {"--tumor_contamination_frac", "nan", false},
      {"--filter_strand_bias", "yes", false}, {"--phasing", "1 ", false},
      {"--min_map_qual", "0x", false},       {"--fg_min_indel_ratio", "inf", false},
      {"--min_tumor_lod", "6.3", true},      {"--prune_factor", "3", true},
      {"--filter_strand_bias", "1", true},   {"--min_normal_lod", "-1e3", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " '" + c.value + "'");
    ProcessResult r = run(pairWords({c.option, c.value, out}));
    if (c.accepted) {
      EXPECT_EQ(r.status, 0) << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string shown = *c.value ? c.value : "''";
    EXPECT_NE(r.err.find("TNhaplotyper: invalid " + std::string(c.option + 2) + " " + shown + "\n"),
              std::string::npos)
        << r.err;
  }
}

TEST_F(TNhaplotyperDriver, TheHeaderHoldsTheCallersLinesAndTheTumourFirst) {
  TempDir d;
  const std::string vcf = d.file("calls.vcf.gz");
  ProcessResult r = run(pairWords({vcf}));
  ASSERT_EQ(r.status, 0) << r.err;
  std::string want = read_file(std::string(QM_TEST_DATA_DIR) + "/tnhaplotyper/header.vcf");
  auto fill = [&](const std::string& key, const std::string& value) {
    for (size_t at; (at = want.find(key)) != std::string::npos;) want.replace(at, key.size(), value);
  };
  fill("@REF@", dir->file("ref.fa"));
  fill("@BAM@", dir->file("pair.bam"));
  fill("@OUT@", vcf);
  fill("@DRIVER@", QM_DRIVER_PATH);
  EXPECT_EQ(masked_text(vcf), want);
  ProcessResult view = run_shell("bcftools view " + q(vcf));
  EXPECT_EQ(view.status, 0) << view.err;

  // The normal first in the header: still the second column.
  const std::string swapped = d.file("swapped.vcf.gz");
  r = run({"--tumor_sample", "s1", "--normal_sample", "s0", swapped});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(masked_text(swapped).find("\tFORMAT\ts1\ts0\n"), std::string::npos);
  // Without a normal, one column; a panel run takes the one sample.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"--tumor_sample", "s0"}, std::vector<std::string>{"--detect_pon"}}) {
    const std::string alone = d.file("alone" + std::to_string(words.size()) + ".vcf.gz");
    std::vector<std::string> w = words;
    w.push_back(alone);
    r = run(w, "one.bam");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(masked_text(alone).find("\tFORMAT\ts0\n"), std::string::npos) << words[0];
  }
}

TEST_F(TNhaplotyperDriver, FilterSwitchesAddTheirHeaderLines) {
  const std::string strand = "##FILTER=<ID=strand_artifact,Description=\"Evidence for alt allele comes from one read "
                             "direction only\">\n";
  const std::string clustered = "##FILTER=<ID=clustered_read_position,Description=\"Evidence for somatic variant "
                                "clusters near the ends of reads\">\n";
  const std::vector<std::string> strandInfo = {
      "##INFO=<ID=TLOD_FWD,Number=1,Type=Float,Description=\"TLOD from forward reads only\">\n",
      "##INFO=<ID=TLOD_REV,Number=1,Type=Float,Description=\"TLOD from reverse reads only\">\n",
      "##INFO=<ID=TUMOR_SB_POWER_FWD,Number=1,Type=Float,Description=\"Strand bias power for forward reads\">\n",
      "##INFO=<ID=TUMOR_SB_POWER_REV,Number=1,Type=Float,Description=\"Strand bias power for reverse reads\">\n"};
  struct Case {
    std::vector<std::string> words;
    bool strand, clustered;
  };
  const Case cases[] = {
      {{}, false, false},
      {{"--filter_strand_bias", "1"}, true, false},
      {{"--filter_clustered_read_position", "1"}, false, true},
      {{"--filter_strand_bias", "1", "--filter_clustered_read_position", "1"}, true, true},
      {{"--filter_strand_bias", "0"}, false, false},
  };
  TempDir d;
  int n = 0;
  for (const Case& c : cases) {
    const std::string vcf = d.file("calls" + std::to_string(n++) + ".vcf.gz");
    std::vector<std::string> words = c.words;
    words.push_back(vcf);
    ProcessResult r = run(pairWords(words));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = masked_text(vcf);
    SCOPED_TRACE(text);
    EXPECT_EQ(text.find(strand) != std::string::npos, c.strand);
    for (const std::string& line : strandInfo) EXPECT_EQ(text.find(line) != std::string::npos, c.strand) << line;
    EXPECT_EQ(text.find(clustered) != std::string::npos, c.clustered);
    EXPECT_EQ(run_shell("bcftools view -h " + q(vcf)).status, 0);
  }
}

TEST_F(TNhaplotyperDriver, WritesTheVcfTheHaplotypeBamAndTheAreaTableAndNothingElse) {
  TempDir outDir;
  const std::string vcf = outDir.file("calls.vcf.gz");
  ProcessResult r = run(pairWords({"--bam_output", outDir.file("haps.bam"), "--area_info", outDir.file("area.txt"), vcf}),
                        "pair.bam", true, {"-t", "4", "--traverse_param", "1000"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("output file size: "), std::string::npos) << r.err;
  // Reads without any tumour alternate: a header and no record.
  EXPECT_EQ(run_shell("bcftools view -H " + q(vcf)).out, "");
  EXPECT_EQ(run_shell("tabix -l " + q(vcf)).status, 0);
  ProcessResult check = run_shell("samtools quickcheck " + q(outDir.file("haps.bam")));
  EXPECT_EQ(check.status, 0) << check.err;
  ProcessResult header = run_shell("samtools view -H " + q(outDir.file("haps.bam")) + " | grep '^@PG'");
  EXPECT_NE(header.out.find("@PG\tID:quillmar-TNhaplotyper\tCL:"), std::string::npos) << header.out;
  EXPECT_NE(header.out.find("\tPN:quillmar-TNhaplotyper\t"), std::string::npos) << header.out;
  EXPECT_NE(header.out.find(" --algo TNhaplotyper --tumor_sample s0 --normal_sample s1 --bam_output "),
            std::string::npos)
      << header.out;
  EXPECT_EQ(run_shell("samtools view -c " + q(outDir.file("haps.bam"))).out, "0\n");
  // Empty pieces add nothing to the table.
  EXPECT_EQ(read_file(outDir.file("area.txt")),
            "#chr\tstart\tend\ttot_read_cnt\tdiploid_read_cnt\tpoor_read_cnt\tdiploid_read_ratio\tpoor_read_ratio"
            "\tentropy\thap_cnt\tphase_span\n");
  // No temporary piece of any shard is left beside the outputs.
  EXPECT_EQ(folder_names(outDir.path()),
            (std::set<std::string>{"calls.vcf.gz", "calls.vcf.gz.tbi", "haps.bam", "haps.bam.bai", "area.txt"}));
}

TEST_F(TNhaplotyperDriver, EveryPanelFileGivenIsRead) {
  TempDir d;
  auto panel = [&](const std::string& name, const std::string& contig) {
    const std::string path = d.file(name);
    write_file(path, "##fileformat=VCFv4.2\n##contig=<ID=" + contig +
                         ",length=2500>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n");
    EXPECT_EQ(run_shell("bgzip -f " + q(path) + " && tabix -p vcf " + q(path + ".gz")).status, 0);
    return path + ".gz";
  };
  const std::string good = panel("good.vcf", "chr1");
  ProcessResult r = run(pairWords({"--pon", good, "--pon", good + "-missing", d.file("out.vcf.gz")}));
  // The first panel alone would run; the second, missing, must not be dropped.
  EXPECT_NE(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(good + "-missing"), std::string::npos) << r.err;
  r = run(pairWords({"--pon", good + "-missing", "--pon", good, d.file("out2.vcf.gz")}));
  EXPECT_NE(r.status, 0) << r.err;
  r = run(pairWords({"--pon", good, "--pon", panel("good2.vcf", "chr1"), d.file("out3.vcf.gz")}));
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(TNhaplotyperDriver, AnAreaTableThatCannotBeClosedWholeFailsTheRun) {
  TempDir d;
  // The table's pieces go to the temp folder: none is made beside the device.
  ProcessResult r = run(pairWords({"--area_info", "/dev/full", d.file("calls.vcf.gz")}), "pair.bam", true,
                        {"--temp_dir", d.path()});
  EXPECT_EQ(r.status, 255) << r.err;
  EXPECT_NE(r.err.find("Error: TNhaplotyper: Failed to close file /dev/full: No space left on device"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("output file size"), std::string::npos) << r.err;
  r = run(pairWords({"--area_info", "/dev/full", d.file("again.vcf.gz")}));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("TNhaplotyper: part files of output /dev/full would be made beside the device"),
            std::string::npos)
      << r.err;
}

TEST_F(TNhaplotyperDriver, MergeOfTwoIntervalRunsIsTheWholeRun) {
  TempDir d;
  ProcessResult r = run(pairWords({d.file("whole.vcf.gz")}));
  ASSERT_EQ(r.status, 0) << r.err;
  r = run(pairWords({d.file("a.vcf.gz")}), "pair.bam", true, {"--interval", "chr1:1-1300"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run(pairWords({d.file("b.vcf.gz")}), "pair.bam", true, {"--interval", "chr1:1301-2500"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run({"--merge", d.file("merged.vcf.gz"), d.file("a.vcf.gz"), d.file("b.vcf.gz")}, "", false);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("output file size: "), std::string::npos) << r.err;
  // The same text but for the command line, which names the interval.
  auto without_command_line = [](const std::string& text) {
    return std::regex_replace(text, std::regex("##QuillmarCommandLine[^\n]*\n"), "");
  };
  const std::string merged = masked_text(d.file("merged.vcf.gz"));
  EXPECT_EQ(without_command_line(merged), without_command_line(masked_text(d.file("whole.vcf.gz"))));
  EXPECT_NE(merged.find("\tFORMAT\ts0\ts1\n"), std::string::npos) << merged;
  EXPECT_EQ(run_shell("tabix -l " + q(d.file("merged.vcf.gz"))).out, run_shell("tabix -l " + q(d.file("whole.vcf.gz"))).out);
}

// Somatic SNVs at 400, 1000, 1600 and 2200 in s0, none in s1: the region
// lines of a debug run, per "@" line the lines that follow it up to the next.
std::vector<std::string> region_blocks(const std::string& err) {
  std::vector<std::string> blocks;
  size_t at = 0;
  while (at < err.size()) {
    size_t end = err.find('\n', at);
    if (end == std::string::npos) end = err.size();
    const std::string line = err.substr(at, end - at + 1);
    if (line[0] == '@')
      blocks.push_back(line);
    else if (!blocks.empty())
      blocks.back() += line;
    at = end + 1;
  }
  return blocks;
}

// Tumour reads of s0 with SNVs at 1000 and 1003 (0-based) and one at 1800,
// beside reference reads of both samples.
std::string somatic_sam(const std::string& ref) {
  std::vector<pileup::ReadSpec> reads;
  for (int k = 0; k < 16; ++k) {
    pileup::ReadSpec r;
    r.start = 950 + k * 3;
    r.length = 80;
    r.subs = {{1000, pileup::other_base(ref[1000])}, {1003, pileup::other_base(ref[1003])}};
    reads.push_back(r);
    r.start = 1760 + k * 3;
    r.subs = {{1800, pileup::other_base(ref[1800])}};
    reads.push_back(r);
  }
  for (int pos : {1000, 1800}) {
    pileup::append(reads, pileup::covering(pos, 16, 0, 30, "rg0"));
    pileup::append(reads, pileup::covering(pos, 20, 0, 30, "rg1"));
  }
  return pileup::sam_text(ref, reads, 2);
}

// The data lines of a VCF.
std::vector<std::string> records(const std::string& vcf) {
  std::vector<std::string> out;
  const std::string text = run_shell("bgzip -dc " + q(vcf) + " | grep -v '^#'").out;
  size_t from = 0;
  while (from < text.size()) {
    const size_t to = text.find('\n', from);
    out.push_back(text.substr(from, to - from));
    from = to + 1;
  }
  return out;
}

TEST_F(TNhaplotyperDriver, ACallInARegionAcrossAShardSeamIsWrittenOnceAndInOrder) {
  const std::string ref = samrun::bases(kLength, 11);
  TempDir d;
  ASSERT_TRUE(samrun::write_bam(d.file("somatic.bam"), somatic_sam(ref)));
  auto call = [&](const std::string& out, const std::vector<std::string>& driverWords) {
    std::vector<std::string> argv{QM_DRIVER_PATH};
    argv.insert(argv.end(), driverWords.begin(), driverWords.end());
    argv.insert(argv.end(), {"-r", dir->file("ref.fa"), "-i", d.file("somatic.bam"), "--algo", "TNhaplotyper"});
    for (const std::string& w : pairWords({d.file(out)})) argv.push_back(w);
    ProcessResult r = run_process(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return records(d.file(out));
  };
  const std::vector<std::string> whole = call("whole.vcf.gz", {"-t", "1"});
  ASSERT_EQ(whole.size(), 3u) << testing::PrintToString(whole);
  EXPECT_EQ(whole[0].substr(0, 10), "chr1\t1001\t");
  EXPECT_EQ(whole[1].substr(0, 10), "chr1\t1004\t");
  EXPECT_EQ(whole[2].substr(0, 10), "chr1\t1801\t");
  // Seams between the two calls of one region, and just before them; the
  // same text for any thread count.
  for (const char* shard : {"1002", "1001", "999"})
    for (const char* threads : {"1", "4", "8"}) {
      SCOPED_TRACE(std::string(shard) + " " + threads);
      EXPECT_EQ(call(std::string("s") + shard + "t" + threads + ".vcf.gz",
                     {"-t", threads, "--traverse_param", std::string(shard) + "/100"}),
                whole);
    }
}

TEST_F(TNhaplotyperDriver, RegionDebugLinesStandTogetherAndAreTheSameForAnyThreadCount) {
  const std::string ref = samrun::bases(kLength, 11);
  std::vector<pileup::ReadSpec> reads;
  for (int pos : {400, 1000, 1600, 2200}) {
    pileup::append(reads, pileup::covering(pos, 10, pileup::other_base(ref[pos]), 30, "rg0"));
    pileup::append(reads, pileup::covering(pos, 10, 0, 30, "rg0"));
    pileup::append(reads, pileup::covering(pos, 12, 0, 30, "rg1"));
  }
  TempDir d;
  ASSERT_TRUE(samrun::write_bam(d.file("somatic.bam"), pileup::sam_text(ref, reads, 2)));
  std::vector<std::string> seen;
  for (const char* threads : {"1", "4", "8"}) {
    SCOPED_TRACE(threads);
    std::vector<std::string> argv{QM_DRIVER_PATH, "-t", threads, "--traverse_param", "500", "-r", dir->file("ref.fa"),
                                  "-i", d.file("somatic.bam"), "--algo", "TNhaplotyper"};
    for (const std::string& w : pairWords({d.file(std::string("t") + threads + ".vcf.gz")})) argv.push_back(w);
    ProcessResult r = run_process(argv, {{"dbgloc", "*#5"}});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> blocks = region_blocks(r.err);
    ASSERT_GE(blocks.size(), 4u) << r.err;
    std::vector<std::string> summary;
    for (const std::string& b : blocks) {
      // "@chr1:S-E chr1:PS-PE": the assembly of that padded region, whole.
      const std::string padded = b.substr(b.find(' ') + 1, b.find('\n') - b.find(' ') - 1);
      EXPECT_NE(b.find("extened active region " + padded + "\n"), std::string::npos) << b;
      const size_t h = b.find("haplotype after assembleReads:");
      ASSERT_NE(h, std::string::npos) << b;
      EXPECT_EQ(b.find("haplotype after assembleReads:", h + 1), std::string::npos) << b;
      EXPECT_EQ(b.find("extened active region", b.find("extened active region") + 1), std::string::npos) << b;
      summary.push_back(b.substr(0, b.find('\n')) + " " + b.substr(h, b.find('\n', h) - h));
    }
    std::sort(summary.begin(), summary.end());
    std::string joined;
    for (const std::string& line : summary) joined += line + "\n";
    for (int pos : {400, 1000, 1600, 2200}) {
      bool covered = false;
      for (const std::string& line : summary) {
        unsigned s = 0, e = 0;
        if (std::sscanf(line.c_str(), "@chr1:%u-%u", &s, &e) == 2) covered = covered || (s <= unsigned(pos) + 1 && unsigned(pos) + 1 <= e);
      }
      EXPECT_TRUE(covered) << pos << "\n" << joined;
    }
    seen.push_back(joined);
  }
  EXPECT_EQ(seen[1], seen[0]);
  EXPECT_EQ(seen[2], seen[0]);
}

}  // namespace
