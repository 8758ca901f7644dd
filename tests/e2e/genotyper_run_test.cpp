// `driver --algo Genotyper` end to end: its usage, the messages and status
// of bad set-ups, outputs that do not depend on threads or shard size and
// that bcftools and tabix accept, and given alleles in another contig order
// than the reference.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/contig_order_check.h"
#include "support/piece_sets.h"
#include "support/pileup_fixture.h"
#include "support/sam_run_fixture.h"
#include "support/vcf_faults.h"
#include "support/vcf_run_fixture.h"
#include "support/vcf_text_util.h"

namespace {

using pileup::ReadSpec;
using samrun::q;

constexpr int kLength = 3000;

// Reads tiled over two haplotypes of chr1: SNPs every 97 bases (every other
// one on both haplotypes), a 2-base deletion every 450 bases on the first
// and a 2-base insertion every 450 bases on the second.
std::string tiled_sam(const std::string& ref) {
  std::vector<ReadSpec> reads;
  int serial = 0;
  for (int start = 0; start + 60 <= kLength; start += 3) {
    const int hap = serial++ % 2;
    ReadSpec r;
    r.start = start;
    r.length = 60;
    r.name = "t" + std::to_string(start);
    r.qual = 25 + start % 11;
    r.flag = start % 2 ? 16 : 0;
    for (int p = start; p < start + 60; ++p) {
      if (p % 97 == 50 && (hap == 0 || p % 194 == 50)) r.subs[p] = ref[p] == 'A' ? 'G' : 'A';
      if (hap == 0 && p % 450 == 200 && p > start + 5 && p + 2 < start + 55) {
        r.delAt = p;
        r.delLen = 2;
      }
      if (hap == 1 && p % 450 == 400 && p > start + 5 && p < start + 55) {
        r.insAfter = p;
        r.ins = "TG";
      }
    }
    reads.push_back(r);
  }
  return pileup::sam_text(ref, reads);
}

class GenotyperDriver : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    ref = new std::string(samrun::bases(kLength, 5));
    ASSERT_TRUE(samrun::write_reference(dir->file("ref.fa"), {{"chr1", *ref}}));
    ASSERT_TRUE(samrun::write_bam(dir->file("in.bam"), tiled_sam(*ref)));
  }
  static void TearDownTestSuite() {
    delete dir;
    delete ref;
  }

  // driver DRIVER_WORDS [-r REF] [-i BAM] --algo Genotyper ALGO_WORDS
  static ProcessResult run(const std::vector<std::string>& driverWords, const std::vector<std::string>& algoWords,
                           bool withRef = true, bool withBam = true) {
    std::vector<std::string> argv{QM_DRIVER_PATH};
    argv.insert(argv.end(), driverWords.begin(), driverWords.end());
    if (withRef) argv.insert(argv.end(), {"-r", dir->file("ref.fa")});
    if (withBam) argv.insert(argv.end(), {"-i", dir->file("in.bam")});
    argv.insert(argv.end(), {"--algo", "Genotyper"});
    argv.insert(argv.end(), algoWords.begin(), algoWords.end());
    return run_process(argv);
  }

  static TempDir* dir;
  static std::string* ref;
};
TempDir* GenotyperDriver::dir = nullptr;
std::string* GenotyperDriver::ref = nullptr;

std::string shell_out(const std::string& cmd) {
  ProcessResult r = run_shell(cmd);
  EXPECT_EQ(r.status, 0) << cmd << "\n" << r.err;
  return r.out;
}

TEST_F(GenotyperDriver, HelpPrintsTheUsageAndTheVisibleOptions) {
  ProcessResult r = run_process({QM_DRIVER_PATH, "--help", "algo", "Genotyper"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Usage for Genotyper:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                       "         --algo Genotyper [algo_options] output.vcf[.gz]\n\nOptions for Genotyper:\n"),
            std::string::npos)
      << r.err;
  for (const char* shown : {"--annotation", "--dbsnp", "--var_type", "--call_conf", "--emit_conf", "--emit_mode",
                            "--genotype_model", "--min_base_qual", "--ploidy", "--given",
                            "Variant type to call: snp, indel or both (default: snp)"})
    EXPECT_NE(r.err.find(shown), std::string::npos) << shown;
  for (const char* hidden : {"--cap_base_qual", "--phmm_param", "--merge", "--read_flag_mask", "--sample"})
    EXPECT_EQ(r.err.find(hidden), std::string::npos) << hidden;
}

TEST_F(GenotyperDriver, BadSetUpsEndWithTheirMessageAndStatusOne) {
  const std::string out = dir->file("bad.vcf.gz");
  std::string badGiven = dir->file("other.vcf");
  write_file(badGiven, "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=99>\n"
                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n");
  ASSERT_EQ(run_shell("bgzip -f " + q(badGiven) + " && tabix -p vcf " + q(badGiven + ".gz")).status, 0);
  struct Case {
    std::vector<std::string> words;
    bool withRef, withBam;
    std::string message;
  };
  const Case cases[] = {
      {{"--var_type", "snps", out}, true, true, "Genotyper: unknown variant type snps\n"},
      {{"--emit_mode", "gvcf", out}, true, true, "Genotyper: unknown emit mode gvcf\n"},
      {{"--genotype_model", "exact", out}, true, true, "Genotyper: unknown genotype model exact\n"},
      {{"--min_base_qual", "256", out}, true, true, "Genotyper: invalid min_base_qual 256\n"},
      {{"--min_base_qual", "-1", out}, true, true, "Genotyper: invalid min_base_qual -1\n"},
      {{"--cap_base_qual", "2", out}, true, true, "Genotyper: invalid cap_base_qual 2\n"},
      {{"--ploidy", "0", out}, true, true, "Genotyper: invalid ploidy 0\n"},
      {{"--ploidy", "1000", out}, true, true, "Genotyper: invalid ploidy 1000\n"},
      {{"--phmm_param", "indelGOP", out}, true, true, "Genotyper: invalid phmm_param format indelGOP\n"},
      {{"--phmm_param", "indelGOP=", out}, true, true, "Genotyper: invalid phmm_param format indelGOP=\n"},
      {{"--phmm_param", "indelGOP=4x", out}, true, true, "Genotyper: invalid phmm_param format indelGOP=4x\n"},
      {{"--phmm_param", "indelGOP=300", out}, true, true, "Genotyper: invalid phmm_param settings indelGOP=300\n"},
      {{"--phmm_param", "gapPenalty=3", out}, true, true, "Genotyper: invalid phmm_param settings gapPenalty=3\n"},
      {{"--bogus", out}, true, true, "Genotyper: unknown option\n"},
      {{}, true, true, "Genotyper: missing output file\n"},
      {{out, out + "2"}, true, true, "Genotyper: extra argument after output\n"},
      {{"--merge", out}, false, false, "Genotyper: no partial files for merge\n"},
      {{"--merge", out, out + "2"}, true, true, "Genotyper: --merge must not have input reference or bam files\n"},
      {{out}, false, true, "Error: Genotyper: Missing reference\n"},
      {{out}, false, false, "Error: Genotyper: Missing reference and bam input\n"},
      {{out}, true, false, "Error: Genotyper: Missing bam input\n"},
      {{"--sample", "s0,s0", out}, true, true,
       "Genotyper: sample name s0 is already specified\nGenotyper: invalid sample list\n"},
      {{"--sample", "nobody", out}, true, true, "Genotyper: sample name nobody is not in input\nGenotyper: invalid sample list\n"},
      {{"--given", badGiven + ".gz", out}, true, true,
       "Genotyper: contigs in vcf " + badGiven + ".gz are not compatible with the reference\n"},
  };
  for (const Case& c : cases) {
    std::string words;
    for (const std::string& w : c.words) words += w + " ";
    SCOPED_TRACE(words);
    ProcessResult r = run({}, c.words, c.withRef, c.withBam);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

TEST_F(GenotyperDriver, KnownAndGivenSitesItCannotReadEndTheRunOrAreNamed) {
  const std::string out = dir->file("sites.vcf.gz");
  const std::string head = vcfrun::header({{"chr1", kLength}}, {});
  const char refBase = (*ref)[99];
  const std::string other(1, refBase == 'A' ? 'C' : 'A');
  const std::string site = "chr1\t100\t.\t" + std::string(1, refBase) + "\t" + other + "\t.\t.\t.\n";
  struct Case {
    const char* name;
    const char* option;
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"dbSNP column line with blanks", "--dbsnp", "##fileformat=VCFv4.2\n#CHROM POS ID REF ALT QUAL FILTER INFO\n" + site,
       "Error: Invalid header in vcf file " + dir->file("v.vcf.gz") + ": its #CHROM line does not name the columns"},
      {"given column line cut short", "--given", "##fileformat=VCFv4.2\n#CHROM\tPOS\n" + site,
       "Error: Invalid header in vcf file " + dir->file("v.vcf.gz") + ": its #CHROM line does not name the columns"},
      {"given GT allele above the ALTs", "--given",
       vcfrun::header({{"chr1", kLength}}, {"S"}) + site.substr(0, site.size() - 1) + "\tGT\t0/2\n",
       "Error: Corrupted vcf file " + dir->file("v.vcf.gz") +
           ", line 4: a GT allele index exceeds the number of ALT alleles\n"},
      {"given on a contig the reference lacks", "--given", head + site + "chr17\t5\t.\tA\tC\t.\t.\t.\n",
       "Error: The vcf file " + dir->file("v.vcf.gz") +
           " has records on contigs that are not in the reference: chr17 (1 in all)\n"},
      {"given REF other than the reference", "--given", head + "chr1\t100\t.\t" + other + "\tG\t.\t.\t.\n",
       "Error: Genotyper: the REF " + other + " of the given site chr1:100 does not match the reference\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(vcfrun::write_vcf(dir->file("v.vcf.gz"), c.text));
    ProcessResult r = run({}, {c.option, dir->file("v.vcf.gz"), out});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // Known sites on a contig the reference lacks only go unused: one warning.
  ASSERT_TRUE(vcfrun::write_vcf(dir->file("v.vcf.gz"), head + site + "17\t5\t.\tA\tC\t.\t.\t.\n"));
  ProcessResult r = run({}, {"--dbsnp", dir->file("v.vcf.gz"), out});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Warning: The vcf file " + dir->file("v.vcf.gz") +
                       " has records on contigs that are not in the reference, which are not read: 17 (1 in all)\n"),
            std::string::npos)
      << r.err;
}

// The known sites and given alleles go through the one strict reader: every
// fault of the table ends the run with the file, the line and the fault,
// but for those a known-sites reader skips or takes.
TEST_F(GenotyperDriver, EveryFaultOfTheVcfTableEndsTheRun) {
  const std::string out = dir->file("faults.vcf.gz"), in = dir->file("v.vcf.gz");
  auto site = [&](int pos) {
    const char refBase = (*ref)[pos - 1];
    return "chr1\t" + std::to_string(pos) + "\t.\t" + std::string(1, refBase) + "\t" + (refBase == 'A' ? "C" : "A");
  };
  const std::string given = vcfrun::header({{"chr1", kLength}}, {"S"}) + site(100) + "\t.\t.\t.\tGT\t0/1\n" +
                            site(900) + "\t5\tPASS\t.\tGT\t1/1\n";
  // The given alleles are read as loosely as every other caller reads them
  // (odd alleles are dropped one by one): the valid file runs.
  ASSERT_TRUE(vcfrun::write_vcf(in, given));
  ProcessResult sound = run({}, {"--given", in, out});
  ASSERT_EQ(sound.status, 0) << sound.err;
  // The known sites are two of the calls, with IDs. Their file is read for
  // its layout and the five columns a site lends, so what breaks the rules
  // in QUAL, FILTER, INFO or the sample columns (as the files other tools
  // ship do) is taken and the ID still lent, and a record no call can match
  // is skipped with a warning; the sample faults are planted into a file
  // with a sample column.
  ASSERT_EQ(run({}, {out}).status, 0);
  std::vector<std::string> calls;
  std::istringstream listed(
      shell_out("bcftools query -i 'TYPE=\"snp\" && N_ALT=1' -f 'chr1\\t%POS\\trs%POS\\t%REF\\t%ALT\\n' " + q(out)));
  for (std::string line; std::getline(listed, line) && calls.size() < 2;) calls.push_back(line);
  ASSERT_EQ(calls.size(), 2u);
  const std::string firstPos = vcffaults::detail::fields(calls[0])[1];
  const std::string sites = vcfrun::header({{"chr1", kLength}}, {}) + calls[0] + "\t.\t.\t.\n" + calls[1] +
                            "\t.\tPASS\tDB\n";
  const std::string withSample = vcfrun::header({{"chr1", kLength}}, {"K"}) + calls[0] + "\t.\t.\t.\tGT\t0/1\n" +
                                 calls[1] + "\t.\tPASS\tDB\tGT\t1/1\n";
  for (const std::string& valid : {sites, withSample}) {
    SCOPED_TRACE(vcffaults::hasSamples(valid) ? "--dbsnp with a sample" : "--dbsnp");
    ASSERT_TRUE(vcfrun::write_vcf(in, valid));
    ProcessResult ids = run({}, {"--dbsnp", in, out});
    ASSERT_EQ(ids.status, 0) << ids.err;
    auto lentBoth = [&](const ProcessResult&) {
      EXPECT_EQ(shell_out("bcftools query -i 'ID!=\".\"' -f '%ID\\n' " + q(out)),
                vcffaults::detail::fields(calls[0])[2] + "\n" + vcffaults::detail::fields(calls[1])[2] + "\n");
    };
    lentBoth(ids);
    auto lent = [&](const ProcessResult&) {
      EXPECT_EQ(shell_out("bcftools query -i 'POS=" + firstPos + "' -f '%ID\\n' " + q(out)), "rs" + firstPos + "\n");
    };
    vcffaults::expectEveryFaultRefused(
        valid, in, [&](const std::string& text) { ASSERT_TRUE(vcfrun::write_vcf(in, text)); },
        [&] { return run({}, {"--dbsnp", in, out}); }, true, lent);
    vcffaults::expectEveryToleratedRead(
        valid, in, [&](const std::string& text) { ASSERT_TRUE(vcfrun::write_vcf(in, text)); },
        [&] { return run({}, {"--dbsnp", in, out}); }, lentBoth);
  }
}

// Given alleles whose header lists the contigs in another order than the
// reference, and a reference in another order than their header.
TEST(GenotyperGiven, AHeaderOrAReferenceInAnotherContigOrderGivesTheSameCalls) {
  TempDir own;
  contigorder::expect_given_in_any_contig_order(own, "Genotyper");
}

TEST_F(GenotyperDriver, ThreadsAndShardsGiveTheSameCallsAndIndex) {
  std::string reference;
  for (const char* threads : {"1", "2", "8"}) {
    for (const char* shard : {"", "250", "1000000"}) {
      // 1000000 is the default shard size, met by the runs without the
      // option at every thread count: one run checks its spelled-out form.
      if (std::string(shard) == "1000000" && std::string(threads) != "8") continue;
      SCOPED_TRACE(std::string("-t ") + threads + " shard " + shard);
      std::string out = dir->file(std::string("run") + threads + (*shard ? shard : "d") + ".vcf.gz");
      std::vector<std::string> dw{"-t", threads};
      if (*shard) dw.insert(dw.end(), {"--traverse_param", shard});
      ProcessResult r = run(dw, {"--var_type", "both", out});
      ASSERT_EQ(r.status, 0) << r.err;
      std::string text = without_command_line(shell_out("bgzip -dc " + q(out)));
      if (reference.empty()) {
        reference = text;
        EXPECT_NE(text.find("\t0/1:"), std::string::npos);
        EXPECT_NE(text.find("\t1/1:"), std::string::npos);
      }
      EXPECT_EQ(text, reference);
      // Our index answers regions as tabix's own index of the same file.
      std::string copy = dir->file("copy.vcf.gz");
      shell_out("cp " + q(out) + " " + q(copy) + " && tabix -f -p vcf " + q(copy));
      for (const char* region : {"chr1:1-400", "chr1:1190-1260", "chr1:2500-3000"})
        EXPECT_EQ(shell_out("tabix " + q(out) + " " + region), shell_out("tabix " + q(copy) + " " + region)) << region;
    }
  }
  std::string out = dir->file("run1d.vcf.gz");
  shell_out("bcftools view " + q(out) + " > /dev/null");
  ProcessResult norm = run_shell("bcftools norm -c e -f " + q(dir->file("ref.fa")) + " " + q(out) + " > /dev/null");
  EXPECT_EQ(norm.status, 0) << norm.err;
  // Every planted change of the confident middle is called.
  std::string calls = shell_out("bcftools query -f '%POS %REF %ALT\\n' -i 'TYPE=\"snp\"' " + q(out));
  int snps = 0;
  for (int p = 0; p < kLength; ++p)
    if (p % 97 == 50) ++snps;
  int called = 0;
  for (size_t at = 0; (at = calls.find('\n', at)) != std::string::npos; ++at) ++called;
  EXPECT_EQ(called, snps) << calls;
  std::string indels = shell_out("bcftools query -f '%POS %REF %ALT\\n' -i 'TYPE=\"indel\"' " + q(out));
  EXPECT_NE(indels, "") << indels;
}

// Every kind of file the Genotyper writes of the bundled example, pieces,
// whole runs and merged files of either form (piecesets::valid_sets): each
// valid set of them merges to the one-process run, and every merge's output
// merged again alone gives itself.
TEST(GenotyperMerge, ValidSetsOfEveryKindOfFileMergeToTheOneProcessRun) {
  TempDir d;
  piecesets::expect_valid_sets_merge(d.file("valid_"), ".vcf.gz",
                                     piecesets::fai_contigs(piecesets::example_file("ref.fa.fai")),
                                     piecesets::example_call("Genotyper", {"--var_type", "both"}),
                                     piecesets::driver_merge("Genotyper"));
}

// A deletion that reaches over a shard border must not hide the calls the
// next shard makes inside its span: one shard writes both, and so must any
// shard layout.
TEST(GenotyperShardSeam, CallsInsideADeletionThatCrossesAShardBorderAreKept) {
  TempDir d;
  const int length = 2000;
  const std::string ref = samrun::bases(length, 9);
  std::vector<ReadSpec> reads;
  int serial = 0;
  for (int start = 0; start + 80 <= length; start += 2) {
    const int hap = serial++ % 2;
    ReadSpec r;
    r.start = start;
    r.length = 80;
    r.name = "s" + std::to_string(start);
    r.flag = start % 4 ? 0 : 16;
    r.qual = 35;
    // The first haplotype lacks 20 bases from 990, the second 5 from 1000.
    const int at = hap == 0 ? 990 : 1000, len = hap == 0 ? 20 : 5;
    if (at > start + 5 && at + len < start + 75) {
      r.delAt = at;
      r.delLen = len;
    }
    reads.push_back(r);
  }
  ASSERT_TRUE(samrun::write_reference(d.file("ref.fa"), {{"chr1", ref}}));
  ASSERT_TRUE(samrun::write_bam(d.file("in.bam"), pileup::sam_text(ref, reads)));
  std::string whole;
  // Borders before the long deletion, inside it before the short one, at the
  // short one and inside both.
  for (const char* shard : {"", "985", "995", "999", "1003"}) {
    SCOPED_TRACE(std::string("shard ") + shard);
    const std::string out = d.file(std::string("seam") + shard + ".vcf");
    std::vector<std::string> argv{QM_DRIVER_PATH, "-t", "4"};
    if (*shard) argv.insert(argv.end(), {"--traverse_param", shard});
    argv.insert(argv.end(), {"-r", d.file("ref.fa"), "-i", d.file("in.bam"), "--algo", "Genotyper", "--var_type",
                             "both", out});
    ProcessResult r = run_process(argv);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string calls = shell_out("bcftools query -f '%POS %REF %ALT\\n' " + q(out));
    if (whole.empty()) {
      whole = calls;
      ASSERT_NE(calls.find("990 " + ref.substr(989, 21) + " " + ref.substr(989, 1) + "\n"), std::string::npos) << calls;
      ASSERT_NE(calls.find("1000 " + ref.substr(999, 6) + " " + ref.substr(999, 1) + "\n"), std::string::npos)
          << calls;
    }
    EXPECT_EQ(calls, whole);
  }
}

}  // namespace
