// TNfilter through whole driver runs: its help, every refusal of its set-up,
// the options, the passes over the input, the output and its statistics
// file, the same output for any thread count and shard size and for a
// header that lists the contigs in another order, the reference's order in
// the output, and the filters judged on a labelled call set.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/contig_order_check.h"
#include "support/vcf_run_fixture.h"

namespace {

using samrun::q;

const std::vector<std::pair<std::string, int>> kContigs{{"c1", 3000}, {"c2", 2000}};

// The nineteen filters, in id order.
const char* const kFilterIds[] = {"base_qual",    "clustered_events", "contamination",    "duplicate",
                                  "fragment",     "germline",         "haplotype",        "low_allele_frac",
                                  "map_qual",     "multiallelic",     "n_ratio",          "normal_artifact",
                                  "orientation",  "panel_of_normals", "position",         "slippage",
                                  "strand_bias",  "strict_strand",    "weak_evidence"};

const char* kDefs =
    "##INFO=<ID=TLOD,Number=A,Type=Float,Description=\"tumour LOD\">\n"
    "##INFO=<ID=NALOD,Number=A,Type=Float,Description=\"normal artifact LOD\">\n"
    "##INFO=<ID=NLOD,Number=A,Type=Float,Description=\"normal LOD\">\n"
    "##INFO=<ID=POPAF,Number=A,Type=Float,Description=\"population allele frequency, -log10\">\n"
    "##INFO=<ID=MBQ,Number=R,Type=Integer,Description=\"median base quality\">\n"
    "##INFO=<ID=MMQ,Number=R,Type=Integer,Description=\"median mapping quality\">\n"
    "##INFO=<ID=ECNT,Number=1,Type=Integer,Description=\"events\">\n"
    "##INFO=<ID=PON,Number=0,Type=Flag,Description=\"panel of normals\">\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allelic depths\">\n";

// A call with tumour and normal read counts.
std::string call(const std::string& chrom, int pos, const std::string& ref, const std::string& alt,
                 const std::string& info, const std::string& tumorAd, const std::string& normalAd) {
  return chrom + "\t" + std::to_string(pos) + "\t.\t" + ref + "\t" + alt + "\t.\t.\t" + info + "\tGT:AD\t0/1:" +
         tumorAd + "\t0/0:" + normalAd + "\n";
}

std::string header(const std::vector<std::pair<std::string, int>>& contigs = kContigs,
                   const std::vector<std::string>& samples = {"TUMOR", "NORMAL"}) {
  std::string h = vcfrun::header(contigs, samples);
  return h.insert(h.find('\n') + 1, kDefs);
}

class TNfilterRun : public ::testing::Test {
 protected:
  void SetUp() override {
    c1 = samrun::bases(3000, 11);
    c2 = samrun::bases(2000, 12);
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"c1", c1}, {"c2", c2}}));
    std::string calls;
    // One deletion spans the step boundary at 1000; one call sits in the
    // last step of c1.
    calls += call("c1", 200, c1.substr(199, 1), "T", "TLOD=30;NALOD=2;MBQ=30,30;MMQ=60,60;ECNT=1", "40,20", "30,0");
    calls += call("c1", 995, c1.substr(994, 10), c1.substr(994, 1), "TLOD=25;NALOD=2;MBQ=30,30;MMQ=60,60;ECNT=1",
                  "40,15", "30,0");
    calls += call("c1", 1500, c1.substr(1499, 1), "G", "TLOD=12;NALOD=2;MBQ=30,10;MMQ=60,60;ECNT=1", "50,8", "30,0");
    calls += call("c1", 2990, c1.substr(2989, 1), "C", "TLOD=20;NALOD=2;MBQ=30,30;MMQ=60,60;ECNT=1;PON", "45,15",
                  "30,0");
    calls += call("c2", 100, c2.substr(99, 1), "A,G", "TLOD=20,18;NALOD=2,2;MBQ=30,30,30;MMQ=60,60,60;ECNT=1",
                  "40,12,10", "30,0,0");
    calls += call("c2", 1200, c2.substr(1199, 1), "T", "TLOD=15;NALOD=-2;MBQ=30,30;MMQ=60,60;ECNT=1", "60,12",
                  "30,6");
    input = header() + calls;
    ASSERT_TRUE(vcfrun::write_vcf(dir.file("in.vcf.gz"), input));
    write_file(dir.file("in.vcf.gz.stats"), "statistic\tvalue\ncallable\t5000\n");
  }

  // driver WORDS --algo TNfilter ALGO (in the fixture's folder).
  ProcessResult driver(const std::string& algo, const std::string& words = "-r ref.fa") {
    return run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) + " " + words + " --algo TNfilter " + algo);
  }
  // The data lines of a VCF (bgzip or plain), less the command-line header.
  std::string body(const std::string& path) {
    return run_shell("cd " + q(dir.path()) + " && gzip -dcf " + q(path) + " | grep -v '^##QuillmarCommandLine'").out;
  }

  TempDir dir;
  std::string c1, c2, input;
};

TEST_F(TNfilterRun, HelpShowsTheUsageAndTheFilters) {
  ProcessResult r = run_shell(q(QM_DRIVER_PATH) + " --help --algo TNfilter");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("Usage for TNfilter:\n  driver -r reference.fasta [driver_options] \\\n"
                       "         --algo TNfilter -v input.vcf[.gz] [algo_options] output.vcf[.gz]\n\n"
                       "Options for TNfilter:\n"
                       "  -v, --vcf             Input vcf file\n"
                       "      --tumor_sample    Tumor sample name\n"
                       "      --normal_sample   Normal sample name. \n"),
            std::string::npos)
      << r.err;
  for (const char* shown : {"--threshold_strategy", "--f_score_beta", "--max_fp_rate", "--threshold "})
    EXPECT_NE(r.err.find(shown), std::string::npos) << shown;
  for (const char* hidden : {"--enable_filter", "--disable_filter", "--input_stats", "--output_stats", "--debug_prob"})
    EXPECT_EQ(r.err.find(hidden), std::string::npos) << hidden;
  const size_t list = r.err.find("\nAvailable filters:\n  base_qual             Median Base Quality Filter\n");
  ASSERT_NE(list, std::string::npos) << r.err;
  EXPECT_LT(list, r.err.find("  haplotype             Haplotype Filter\n      --max_haplotype_distance\n"));
  EXPECT_LT(r.err.find("  haplotype "), r.err.find("  normal_artifact       Normal Artifact Filter\n"));
  // Every filter once, in id order.
  size_t at = list;
  for (const char* id : kFilterIds) {
    const size_t next = r.err.find("\n  " + std::string(id) + " ", list);
    ASSERT_NE(next, std::string::npos) << id;
    EXPECT_GT(next, at) << id;
    at = next;
  }
}

TEST_F(TNfilterRun, ConstructionRefusalsEndWithStatusOne) {
  write_file(dir.file("nocallable.stats"), "statistic\tvalue\nother\t3\n");
  write_file(dir.file("badcallable.stats"), "statistic\tvalue\ncallable\tmany\n");
  ASSERT_TRUE(vcfrun::write_vcf(dir.file("long.vcf.gz"), header({{"c1", 3100}, {"c2", 2000}})));
  const std::string base = "--tumor_sample TUMOR -v in.vcf.gz ";
  struct Case {
    std::string algo;
    std::string words;  // empty: the reference
    std::string message;
  };
  const Case cases[] = {
      {base + "--bogus 1 out.vcf", "", "TNfilter: unknown option"},
      {base + "--enable_filter x out.vcf", "", "TNfilter: unknown filter x\n"},
      {base + "--enable_filter base_qual,,position out.vcf", "", "TNfilter: unknown filter \n"},
      {base + "--threshold_strategy median out.vcf", "",
       "TNfilter: unknown threshold strategy (f_score, precision, or constant)."},
      {base + "--f_score_beta -1 out.vcf", "", "TNfilter: fscore_beta has to be non-negative."},
      {base + "--f_score_beta nan out.vcf", "", "TNfilter: invalid f_score_beta nan"},
      {base + "--f_score_beta inf out.vcf", "", "TNfilter: invalid f_score_beta inf"},
      {base + "--max_fp_rate abc out.vcf", "", "Error: TNfilter: Invalid max_fp_rate value abc."},
      {base + "--threshold 1.01 out.vcf", "", "Error: TNfilter: threshold value 1.01 is out of range [0.000000, 1.000000]."},
      {base, "", "TNfilter: missing output file"},
      {base + "out.vcf more.vcf", "", "TNfilter: extra argument after output"},
      {base + "out.vcf", "-t 1", "Error: TNfilter: Missing reference"},
      {"-v in.vcf.gz out.vcf", "", "TNfilter: Missing tumor sample name"},
      {"--tumor_sample TUMOR out.vcf", "", "TNfilter: Missing input VCF"},
      {"--tumor_sample TUMOR -v long.vcf.gz out.vcf", "",
       "contigs in input vcf long.vcf.gz are not compatible with the reference"},
      {"--tumor_sample T2 -v in.vcf.gz out.vcf", "", "Tumor sample T2 does not exist in the input vcf in.vcf.gz"},
      {base + "--normal_sample N2 out.vcf", "", "Normal sample N2 does not exist in the input vcf in.vcf.gz"},
      {base + "--input_stats nocallable.stats out.vcf", "",
       "TNfilter: Callable statistic is not found in Mutect2 stats file nocallable.stats"},
      {base + "--input_stats badcallable.stats out.vcf", "",
       "TNfilter: badcallable.stats line 2: callable 'many' is not a number"},
      {base + "--input_stats none.stats out.vcf", "", "TNfilter: cannot open file none.stats, "},
      {base + "--normal_p_value 2 out.vcf", "", "TNfilter: normal_p_value 2 is out of range [0, 1]."},
      {base + "--max_haplotype_distance x out.vcf", "", "TNfilter: invalid max_haplotype_distance x"},
      // Outputs over the inputs.
      {base + "in.vcf.gz", "", "in.vcf.gz"},
      {base + "--output_stats in.vcf.gz.tbi out.vcf", "", "in.vcf.gz.tbi"},
      {base + "--output_stats in.vcf.gz.stats out.vcf", "", "in.vcf.gz.stats"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.algo + " / " + c.words);
    ProcessResult r = driver(c.algo, c.words.empty() ? "-r ref.fa" : c.words);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.vcf")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.vcf.stats")));
  }
  EXPECT_EQ(read_file(dir.file("in.vcf.gz.stats")), "statistic\tvalue\ncallable\t5000\n");
}

// The rows of a prior table: every context beside its reverse complement,
// each followed by `values`.
std::string everyContextRow(const std::string& values) {
  const std::string bases = "ACGT";
  auto complement = [&](char b) { return bases[3 - bases.find(b)]; };
  std::string rows;
  for (char a : bases)
    for (char b : bases)
      for (char c : bases) rows += std::string{a, b, c} + "\t" + std::string{complement(c), complement(b), complement(a)} + values;
  return rows;
}

// Side tables and inputs that cannot say what the run asked them for: each
// ends the run naming the file, the line and the field, or the missing
// annotation, before an output is opened. Read as a default, a number's
// prefix or "no opinion", they changed the verdicts without a word.
TEST_F(TNfilterRun, DamagedSideTablesAndMissingAnnotationsAreRefused) {
  const std::string contamination = "sample\tcontamination\terror\n";
  const std::string segments = "#<METADATA>SAMPLE=TUMOR\ncontig\tstart\tend\tminor_allele_fraction\n";
  const std::string priors =
      "#<METADATA>SAMPLE=TUMOR\ncontext\trev_comp\tf1r2_a\tf1r2_c\tf1r2_g\tf1r2_t\tf2r1_a\tf2r1_c\tf2r1_g\t"
      "f2r1_t\thom_ref\tgermline_het\tsomatic_het\thom_var\tnum_examples\tnum_alt_examples\n";
  const std::string priorRow = "ACG\tCGT\t0.01\t0\t0.02\t0.03\t0.04\t0\t0.05\t0.06\t0.7\t0.05\t0.02\t0.02";
  const std::string allPriors = priors + everyContextRow("\t0.01\t0\t0.02\t0.03\t0.04\t0\t0.05\t0.06\t0.7\t0.05\t0.02\t0.02\t1000\t40\n");
  auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
  };
  // The input without one INFO definition (its records keep their values).
  auto without = [&](const std::string& key, const std::string& name) {
    std::string text = input;
    const size_t at = text.find("##INFO=<ID=" + key + ",");
    text.erase(at, text.find('\n', at) + 1 - at);
    ASSERT_TRUE(vcfrun::write_vcf(dir.file(name), text));
    write_file(dir.file(name + ".stats"), "statistic\tvalue\ncallable\t5000\n");
  };
  without("TLOD", "notlod.vcf.gz");
  without("POPAF", "nopopaf.vcf.gz");
  without("NLOD", "nonlod.vcf.gz");
  struct Case {
    const char* file;  // written with `text`, given as `option`
    std::string text;
    std::string option;
    std::string message;
  };
  const Case cases[] = {
      {"c.tsv", contamination + "TUMOR\tabc\t0.001\n", "--contamination", "c.tsv line 2: contamination 'abc'"},
      {"c.tsv", contamination + "TUMOR\t-0.3\t0.001\n", "--contamination", "c.tsv line 2: contamination '-0.3'"},
      {"c.tsv", contamination + "TUMOR\t7\t0.001\n", "--contamination", "c.tsv line 2: contamination '7'"},
      {"c.tsv", contamination + "NORMAL\t0.01\t0\nTUMOR\t0.05\n", "--contamination",
       "c.tsv line 3: a row of sample, contamination and error expected"},
      {"c.tsv", contamination + "OTHER\t0.05\t0.001\n", "--contamination",
       "contamination file c.tsv has no row for tumor sample TUMOR"},
      {"s.tsv", segments + "c1\t5x\t100\t0.3\n", "--tumor_segments", "s.tsv line 3: start '5x'"},
      {"s.tsv", segments + "c1\t1\t100\tnan\n", "--tumor_segments", "s.tsv line 3: minor_allele_fraction 'nan'"},
      {"s.tsv", segments + "c1\t1\t100\tabc\n", "--tumor_segments", "s.tsv line 3: minor_allele_fraction 'abc'"},
      {"s.tsv", segments + "c1\t1\t100\t1e999\n", "--tumor_segments",
       "s.tsv line 3: minor_allele_fraction '1e999'"},
      {"s.tsv", segments + "c1\t1\t100\t0.3\nc2\t1\t100\t-0.5\n", "--tumor_segments",
       "s.tsv line 4: minor_allele_fraction '-0.5'"},
      {"s.tsv", segments + "chr9\t1\t100\t0.3\n", "--tumor_segments", "s.tsv line 3: contig 'chr9' is not in the reference"},
      {"s.tsv", segments + "c2\t1\t2001\t0.3\n", "--tumor_segments", "s.tsv line 3: end '2001'"},
      {"s.tsv", segments + "c2\t-1\t100\t0.3\n", "--tumor_segments", "s.tsv line 3: start '-1'"},
      {"p.tsv", priors + priorRow + "\tmany\t40\n", "--orientation_priors",
       "p.tsv line 3: num_examples is not a count of sites"},
      {"p.tsv", priors + priorRow + "\t1000\t4x\n", "--orientation_priors",
       "p.tsv line 3: num_alt_examples is not a count of sites"},
      // The model writes every context, each beside its reverse complement,
      // once; and another sample's table is not the tumour's.
      {"p.tsv", priors, "--orientation_priors", "p.tsv: no row for context AAA (0 of the 64 contexts given)"},
      {"p.tsv", priors + priorRow + "\t1000\t40\n", "--orientation_priors",
       "p.tsv: no row for context AAA (1 of the 64 contexts given)"},
      {"p.tsv", allPriors.substr(0, allPriors.rfind("TTT\t")), "--orientation_priors",
       "p.tsv: no row for context TTT (63 of the 64 contexts given)"},
      {"p.tsv", priors + "ZZZ" + priorRow.substr(3) + "\t1000\t40\n", "--orientation_priors",
       "\"ZZZ\" in orientation bias prior table file p.tsv line 3: context is not one of the 64 contexts"},
      {"p.tsv", priors + "ACG\tTGC" + priorRow.substr(7) + "\t1000\t40\n", "--orientation_priors",
       "\"TGC\" in orientation bias prior table file p.tsv line 3: rev_comp is not the reverse complement of ACG, CGT"},
      {"p.tsv", allPriors + priorRow + "\t1000\t40\n", "--orientation_priors",
       "Repeated context \"ACG\" in orientation bias prior table file p.tsv line 67: line 9 holds its priors already"},
      {"p.tsv", replaced(allPriors, "SAMPLE=TUMOR", "SAMPLE=NORMAL"), "--orientation_priors",
       "Sample name in orientation bias prior table file p.tsv does not match tumor sample name. Line 1 names sample "
       "'NORMAL', not the tumor sample 'TUMOR'\n"},
      {"s.tsv", replaced(segments, "SAMPLE=TUMOR", "SAMPLE=NORMAL") + "c1\t1\t100\t0.3\n", "--tumor_segments",
       "sample name in segmentation table file s.tsv does not match tumor sample name. Line 1 names sample 'NORMAL', "
       "not the tumor sample 'TUMOR'\n"},
      // A minor allele fraction is at most one half.
      {"s.tsv", segments + "c1\t1\t100\t0.7\n", "--tumor_segments",
       "s.tsv line 3: minor_allele_fraction '0.7' is not a number from 0 to 0.5"},
      // The error is a number, and one row per sample under the column names.
      {"c.tsv", contamination + "TUMOR\t0.05\txyz\n", "--contamination",
       "c.tsv line 2: error 'xyz' is not a number of at least 0"},
      {"c.tsv", contamination + "TUMOR\t0.05\t-1\n", "--contamination", "c.tsv line 2: error '-1'"},
      {"c.tsv", contamination + "TUMOR\t0.05\t0.001\nTUMOR\t0.2\t0.001\n", "--contamination",
       "c.tsv line 3: sample 'TUMOR' has a row already, on line 2"},
      {"c.tsv", "TUMOR\t0.05\t0.001\n", "--contamination",
       "c.tsv line 1: the column names sample, contamination and error expected, found 'TUMOR\t0.05\t0.001'"},
      {"in.stats", "statistic\tvalue\ncallable\t5000x\n", "--input_stats", "in.stats line 2: callable '5000x'"},
      {"in.stats", "statistic\tvalue\nother\t1\ncallable\t-3\n", "--input_stats", "in.stats line 3: callable '-3'"},
      {nullptr, "", "-v notlod.vcf.gz", "input vcf notlod.vcf.gz does not define INFO/TLOD"},
      {nullptr, "", "-v nopopaf.vcf.gz", "input vcf nopopaf.vcf.gz does not define INFO/POPAF"},
      {nullptr, "", "-v nonlod.vcf.gz --normal_sample NORMAL", "input vcf nonlod.vcf.gz does not define INFO/NLOD"},
      {nullptr, "", "-v nopopaf.vcf.gz --disable_filter germline --contamination c0.tsv",
       "input vcf nopopaf.vcf.gz does not define INFO/POPAF, needed by the contamination filter"},
  };
  write_file(dir.file("c0.tsv"), contamination + "TUMOR\t0.05\t0.001\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option + " " + c.text);
    std::string words = "--tumor_sample TUMOR ";
    if (c.file) {
      write_file(dir.file(c.file), c.text);
      words += "-v in.vcf.gz " + c.option + " " + c.file;
    } else {
      words += c.option;
    }
    ProcessResult r = driver(words + " out.vcf");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.vcf")));
  }

  // What stays accepted: tables as their writers make them, and a run
  // without a normal sample needs no NLOD. A contamination table changes
  // the verdicts only through the contamination filter.
  write_file(dir.file("s.tsv"), segments + "c1\t1\t3000\t0.3\ncontig_x\t1\t10\t0.5\n");
  ProcessResult unknown = driver("--tumor_sample TUMOR -v in.vcf.gz --tumor_segments s.tsv out.vcf");
  EXPECT_NE(unknown.err.find("s.tsv line 4: contig 'contig_x' is not in the reference"), std::string::npos)
      << unknown.err;
  write_file(dir.file("s.tsv"), segments + "c1\t1\t3000\t0.3\nc2\t1\t2000\t0.5\n");
  write_file(dir.file("p.tsv"), allPriors);
  for (const char* words : {"-v in.vcf.gz --contamination c0.tsv --tumor_segments s.tsv --orientation_priors p.tsv",
                            "-v nonlod.vcf.gz"}) {
    SCOPED_TRACE(words);
    ProcessResult ok = driver(std::string("--tumor_sample TUMOR ") + words + " ok.vcf");
    EXPECT_EQ(ok.status, 0) << ok.err;
  }
}

// A record value that is not the number a filter reads ('.' included: a
// value given as missing is no number to judge by) ends the run with the
// file, the record's place, the field and its text, before any output is
// kept. It ended in a bare "stod" that named none of them.
TEST_F(TNfilterRun, RecordValuesThatAreNotNumbersNameTheFileRecordAndField) {
  struct Case {
    std::string from, to;  // the first record's text `from` becomes `to`
    std::string message;
  };
  const std::string first = "TLOD=30;NALOD=2;MBQ=30,30;MMQ=60,60;ECNT=1";
  const Case cases[] = {
      {"TLOD=30", "TLOD=.", "INFO/TLOD value '.' is not a number"},
      {"TLOD=30", "TLOD=abc", "INFO/TLOD value 'abc' is not a number"},
      {"TLOD=30", "TLOD=1e999", "INFO/TLOD value '1e999' is out of range"},
      {"NALOD=2", "NALOD=.", "INFO/NALOD value '.' is not a number"},
      {"ECNT=1", "ECNT=1.5", "INFO/ECNT value '1.5' is not a whole number"},
      {"MMQ=60,60", "MMQ=60,x", "INFO/MMQ value 'x' is not a number"},
      {"ECNT=1", "ECNT=1;POPAF=.", "INFO/POPAF value '.' is not a number"},
      {"ECNT=1", "ECNT=1;AS_SB_TABLE=20,20|x,10", "INFO/AS_SB_TABLE value 'x' is not a whole number"},
      {"0/1:40,20", "0/1:40,2x", "FORMAT/AD of sample TUMOR value '2x' is not a whole number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    std::string text = input;
    const size_t at = text.find(c.from, text.find("\nc1\t200\t"));
    ASSERT_NE(at, std::string::npos);
    text.replace(at, c.from.size(), c.to);
    ASSERT_TRUE(vcfrun::write_vcf(dir.file("bad.vcf.gz"), text));
    write_file(dir.file("bad.vcf.gz.stats"), "statistic\tvalue\ncallable\t5000\n");
    const ProcessResult r = driver("--tumor_sample TUMOR --normal_sample NORMAL -v bad.vcf.gz out.vcf");
    EXPECT_NE(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("TNfilter: input vcf bad.vcf.gz, record c1:200: " + c.message + "\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("stod"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.vcf")));
  }
}

// Everything but FILTER and the INFO keys the filter adds, as bcftools
// prints it.
std::string keptColumns(const std::string& path) {
  return run_shell("bcftools query -f '%CHROM\\t%POS\\t%REF\\t%ALT\\t%QUAL\\t%INFO/TLOD\\t%INFO/NALOD\\t%INFO/MBQ\\t"
                   "%INFO/MMQ\\t%INFO/ECNT\\t%INFO/PON[\\t%GT\\t%AD]\\n' " +
                   q(path))
      .out;
}

TEST_F(TNfilterRun, WritesEveryRecordOnceWithItsFilterAndStatus) {
  if (!have_tool("bcftools")) GTEST_SKIP() << "bcftools not installed";
  ProcessResult r = driver("--tumor_sample TUMOR --normal_sample NORMAL -v in.vcf.gz out.vcf.gz", "-t 2 -r ref.fa");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string out = body(dir.file("out.vcf.gz"));
  for (const char* line :
       {"##FILTER=<ID=PASS,Description=\"Site contains at least one allele that passes filters\">\n",
        "##FILTER=<ID=FAIL,Description=\"Fail the site if all alleles fail but for different reasons.\">\n",
        "##INFO=<ID=AS_FilterStatus,Number=1,Type=String,Description=\"Filter status for each allele, as assessed by "
        "ApplyRecalibration. Note that the VCF filter field will reflect the most lenient/sensitive status across all "
        "alleles.\">\n",
        "##FILTER=<ID=normal_artifact,Description=\"artifact_in_normal\">\n",
        "##FILTER=<ID=haplotype,Description=\"Variant near filtered variant on same haplotype.\">\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line;
  const std::string full = run_shell("gzip -dc " + q(dir.file("out.vcf.gz"))).out;
  EXPECT_NE(full.find("##QuillmarCommandLine.TNfilter=<ID=TNfilter,"), std::string::npos);
  EXPECT_EQ(keptColumns(dir.file("out.vcf.gz")), keptColumns(dir.file("in.vcf.gz")));
  const std::string filters =
      run_shell("bcftools query -f '%CHROM:%POS\\t%FILTER\\t%INFO/AS_FilterStatus\\n' " + q(dir.file("out.vcf.gz"))).out;
  EXPECT_NE(filters.find("c1:200\tPASS\tSITE\n"), std::string::npos) << filters;
  // A threshold chosen from six records sits at its floor, where the weak
  // evidence of this call (8 alt reads) fails it too.
  EXPECT_NE(filters.find("c1:1500\tbase_qual;weak_evidence\tbase_qual,weak_evidence\n"), std::string::npos)
      << filters;
  EXPECT_NE(filters.find("c1:2990\tpanel_of_normals\t"), std::string::npos) << filters;
  EXPECT_NE(filters.find("c2:100\tmultiallelic\t"), std::string::npos) << filters;
  EXPECT_NE(filters.find("c2:1200\tnormal_artifact\t"), std::string::npos) << filters;
  // Region queries through the index.
  ProcessResult region = run_shell("tabix " + q(dir.file("out.vcf.gz")) + " c1:990-1600");
  EXPECT_EQ(region.status, 0);
  EXPECT_EQ(std::count(region.out.begin(), region.out.end(), '\n'), 2) << region.out;
  // The statistics file: the model's lines, the threshold, the table.
  const std::string stats = read_file(dir.file("out.vcf.gz.stats"));
  EXPECT_EQ(stats.rfind("#<METADATA>Ln prior of deletion of length -10=", 0), 0u) << stats;
  EXPECT_NE(stats.find("#<METADATA>threshold="), std::string::npos) << stats;
  EXPECT_NE(stats.find("filter\tFP\tFDR\tFN\tFNR\n"), std::string::npos) << stats;

  // A plain output gets its linear index.
  ProcessResult plain = driver("--tumor_sample TUMOR -v in.vcf.gz plain.vcf");
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_TRUE(std::filesystem::exists(dir.file("plain.vcf.idx")));
  EXPECT_EQ(run_shell("bcftools view -H " + q(dir.file("plain.vcf")) + " | wc -l").out, "6\n");
}

TEST_F(TNfilterRun, OptionsAndDefaultPaths) {
  // Positional input, statistics beside the input and the output.
  ProcessResult r = driver("--tumor_sample TUMOR out.vcf in.vcf.gz");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(dir.file("out.vcf.stats")));
  // The later of disable and enable wins.
  auto headerHas = [&](const std::string& path, const std::string& id) {
    return body(dir.file(path)).find("##FILTER=<ID=" + id + ",") != std::string::npos;
  };
  ASSERT_EQ(driver("--tumor_sample TUMOR -v in.vcf.gz --disable_filter haplotype --enable_filter haplotype on.vcf")
                .status,
            0);
  EXPECT_TRUE(headerHas("on.vcf", "haplotype"));
  ASSERT_EQ(driver("--tumor_sample TUMOR -v in.vcf.gz --enable_filter haplotype --disable_filter haplotype,position "
                   "off.vcf")
                .status,
            0);
  EXPECT_FALSE(headerHas("off.vcf", "haplotype"));
  EXPECT_FALSE(headerHas("off.vcf", "position"));
  // Accepted edges; a constant threshold shows in the statistics.
  for (const char* words : {"--threshold_strategy PRECISION --max_fp_rate 1", "--f_score_beta 0",
                            "--threshold_strategy constant --threshold 0.3 --output_stats c.stats"}) {
    SCOPED_TRACE(words);
    ProcessResult ok = driver(std::string("--tumor_sample TUMOR -v in.vcf.gz ") + words + " edge.vcf");
    EXPECT_EQ(ok.status, 0) << ok.err;
  }
  EXPECT_NE(read_file(dir.file("c.stats")).find("#<METADATA>threshold=0.300\n"), std::string::npos);
  // A statistics file that cannot be written ends the run with an error.
  ProcessResult full = driver("--tumor_sample TUMOR -v in.vcf.gz --output_stats /dev/full full.vcf");
  EXPECT_NE(full.status, 0);
  EXPECT_NE(full.err.find("/dev/full: No space left on device"), std::string::npos) << full.err;
  // A parameter given twice keeps its first value: 2 tolerates the second ALT.
  ASSERT_EQ(driver("--tumor_sample TUMOR -v in.vcf.gz --max_alt_count 2 --max_alt_count 1 twice.vcf").status, 0);
  EXPECT_EQ(body(dir.file("twice.vcf")).find("\tmultiallelic\t"), std::string::npos);
}

TEST_F(TNfilterRun, PassesSeeEachRecordOnce) {
  ProcessResult r = driver("--tumor_sample TUMOR -v in.vcf.gz --debug_prob 1 out.vcf", "-t 3 -r ref.fa");
  ASSERT_EQ(r.status, 0) << r.err;
  // Three learning passes print each ALT allele's line once each.
  std::map<std::string, int> lines;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Contig,", 0) != 0) ++lines[line.substr(0, line.find(',', line.find(',') + 1))];
  const std::map<std::string, int> want = {{"c1,199", 3},  {"c1,994", 3},  {"c1,1499", 3},
                                           {"c1,2989", 3}, {"c2,99", 6}, {"c2,1199", 3}};
  EXPECT_EQ(lines, want) << r.out;
  EXPECT_NE(r.out.find("Contig,Position,base_qual,"), std::string::npos);
  EXPECT_NE(r.out.find(",NonSomatic,Artifact\n"), std::string::npos);
  // Predicted once: the deletion across the step boundary at 1000 is written once.
  EXPECT_EQ(run_shell("grep -v '^#' " + q(dir.file("out.vcf")) + " | cut -f1,2").out,
            "c1\t200\nc1\t995\nc1\t1500\nc1\t2990\nc2\t100\nc2\t1200\n");

  // Records starting outside the intervals are neither learned nor written.
  ProcessResult part =
      driver("--tumor_sample TUMOR -v in.vcf.gz --debug_prob 1 part.vcf", "-r ref.fa --interval c1:1-1000,c2:50-150");
  ASSERT_EQ(part.status, 0) << part.err;
  EXPECT_EQ(part.out.find("c1,1499"), std::string::npos);
  EXPECT_EQ(part.out.find("c2,1199"), std::string::npos);
  const std::string written = run_shell("grep -v '^#' " + q(dir.file("part.vcf")) + " | cut -f1,2").out;
  EXPECT_EQ(written, "c1\t200\nc1\t995\nc2\t100\n");
}

TEST_F(TNfilterRun, InputWithoutRecordsWritesTheHeaderAndTheDefaultThreshold) {
  ASSERT_TRUE(vcfrun::write_vcf(dir.file("empty.vcf.gz"), header()));
  write_file(dir.file("empty.vcf.gz.stats"), "statistic\tvalue\ncallable\t5000\n");
  ProcessResult r = driver("--tumor_sample TUMOR -v empty.vcf.gz out.vcf.gz");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(run_shell("gzip -dc " + q(dir.file("out.vcf.gz")) + " | grep -vc '^#'").out, "0\n");
  const std::string stats = read_file(dir.file("out.vcf.gz.stats"));
  EXPECT_NE(stats.find("#<METADATA>threshold=0.100\n#<METADATA>fdr=0.000\n#<METADATA>sensitivity=0.000\n"
                       "filter\tFP\tFDR\tFN\tFNR\n"),
            std::string::npos)
      << stats;
}

TEST_F(TNfilterRun, ReferenceShorterThanItsIndexEndsTheRun) {
  // The index promises 3000 bases of c1; the file holds 1200.
  write_file(dir.file("short.fa"), ">c1\n" + c1.substr(0, 1200) + "\n>c2\n");
  write_file(dir.file("short.fa.fai"), "c1\t3000\t4\t3000\t3001\nc2\t2000\t3010\t2000\t2001\n");
  ProcessResult r = driver("--tumor_sample TUMOR -v in.vcf.gz out.vcf", "-r short.fa");
  EXPECT_NE(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("TNfilter: failed to read the reference at c1:"), std::string::npos) << r.err;
}

// The labelled call set of scripts/synth_tn_vcf.py, in DIR/syn.
// The side tables as OrientationBias and ContaminationModel write them,
// from reads of both samples over the fixture's contigs, are taken whole.
TEST_F(TNfilterRun, TablesTheModelsWriteAreAccepted) {
  std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:3000\n@SQ\tSN:c2\tLN:2000\n"
                    "@RG\tID:t\tSM:TUMOR\n@RG\tID:n\tSM:NORMAL\n";
  for (int pos = 1; pos + 100 <= 3000; pos += 20)
    for (const char* rg : {"t", "n"})
      sam += "r" + std::to_string(pos) + rg + "\t0\tc1\t" + std::to_string(pos) + "\t60\t100M\t*\t0\t0\t" +
             c1.substr(size_t(pos - 1), 100) + "\t" + std::string(100, 'I') + "\tRG:Z:" + rg + "\n";
  ASSERT_TRUE(samrun::write_bam(dir.file("pair.bam"), sam));
  std::string population =
      "##fileformat=VCFv4.2\n##INFO=<ID=AF,Number=A,Type=Float,Description=\"Allele frequency\">\n"
      "##contig=<ID=c1,length=3000>\n##contig=<ID=c2,length=2000>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
  for (int pos = 300; pos < 2800; pos += 300) {
    const char ref = c1[size_t(pos - 1)];
    population += "c1\t" + std::to_string(pos) + "\t.\t" + ref + "\t" + (ref == 'A' ? "C" : "A") + "\t.\t.\tAF=0.1\n";
  }
  ASSERT_TRUE(vcfrun::write_vcf(dir.file("pop.vcf.gz"), population));
  ProcessResult models = run_shell(
      "cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) +
      " -r ref.fa -i pair.bam --algo OrientationBias --tumor_sample TUMOR priors.tsv --algo ContaminationModel -v "
      "pop.vcf.gz --tumor_sample TUMOR --normal_sample NORMAL --tumor_segments segments.tsv contamination.tsv");
  ASSERT_EQ(models.status, 0) << models.err;
  ProcessResult r = driver("--tumor_sample TUMOR --normal_sample NORMAL -v in.vcf.gz --orientation_priors priors.tsv "
                           "--contamination contamination.tsv --tumor_segments segments.tsv out.vcf");
  EXPECT_EQ(r.status, 0) << r.err;
}

bool writeSynthetic(const std::string& dir, int seed, int records) {
  return run_shell("cd " + q(dir) + " && python3 " + q(std::string(QM_SOURCE_DIR) + "/scripts/synth_tn_vcf.py") +
                   " " + std::to_string(seed) + " " + std::to_string(records) +
                   " syn && bgzip syn/calls.vcf && tabix -p vcf syn/calls.vcf.gz && "
                   "mv syn/calls.vcf.stats syn/calls.vcf.gz.stats")
             .status == 0;
}

TEST_F(TNfilterRun, OutputDoesNotDependOnThreadsOrShards) {
  ASSERT_TRUE(writeSynthetic(dir.path(), 5, 300));
  // The calls with a header that lists c2 first, and the reference with c2 first.
  ASSERT_TRUE(contigorder::write_reordered(dir.file("syn/calls.vcf.gz"), dir.file("syn/calls21.vcf.gz"), {"c2", "c1"}));
  ASSERT_TRUE(contigorder::write_reordered_reference(dir.file("syn/ref.fa"), dir.file("syn/ref21.fa"), {"c2", "c1"}));
  // The calls without c2's contig line, and without any: a VCF need not list its contigs.
  ASSERT_EQ(contigorder::write_unlisted(dir.file("syn/calls.vcf.gz"), "c2").size(), 2u);
  ASSERT_EQ(run_shell("cd " + q(dir.path()) + " && for c in calls21 calls_no_c2 calls_no_contigs; do cp "
                      "syn/calls.vcf.gz.stats syn/$c.vcf.gz.stats || exit 1; done")
                .status,
            0);
  struct Case {
    const char* words;
    const char* input = "syn/calls.vcf.gz";
    const char* reference = "syn/ref.fa";
    std::vector<std::string> listed = {"c1", "c2"};  // the output's contig lines, as the input's
  };
  const Case cases[] = {
      {"-t 1"},
      {"-t 4"},
      {"-t 8"},
      {"-t 4 --traverse_param 10000"},
      {"-t 4 --traverse_param 1000"},
      // The same output, header included, from a header in another order.
      {"-t 4", "syn/calls21.vcf.gz"},
      // The same output but for the contig lines the input lacks.
      {"-t 4", "syn/calls_no_c2.vcf.gz", "syn/ref.fa", {"c1"}},
      {"-t 4", "syn/calls_no_contigs.vcf.gz", "syn/ref.fa", {}},
  };
  std::string first, firstStats;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.words) + " " + c.input);
    ProcessResult r = driver(std::string("--tumor_sample TUMOR --normal_sample NORMAL -v ") + c.input + " out.vcf.gz",
                             std::string(c.words) + " -r " + c.reference);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = body(dir.file("out.vcf.gz")), stats = read_file(dir.file("out.vcf.gz.stats"));
    contigorder::expect_listed_in_record_order(dir.file("out.vcf.gz"), c.listed);
    if (first.empty()) {
      first = text;
      firstStats = stats;
      continue;
    }
    if (c.listed.size() == 2) {
      EXPECT_EQ(text, first);
    } else {
      contigorder::expect_alike_but_unlisted(text, first, c.listed);
    }
    EXPECT_EQ(stats, firstStats);
  }
  // A reference with c2 first: its records first, and listed first. The
  // model learns the calls in that order, which moves a few verdicts: the
  // calls themselves are the same.
  for (const char* input : {"syn/calls.vcf.gz", "syn/calls21.vcf.gz"}) {
    SCOPED_TRACE(input);
    ProcessResult r = driver(std::string("--tumor_sample TUMOR --normal_sample NORMAL -v ") + input + " out21.vcf.gz",
                             "-t 4 -r syn/ref21.fa");
    ASSERT_EQ(r.status, 0) << r.err;
    contigorder::expect_listed_in_record_order(dir.file("out21.vcf.gz"), {"c2", "c1"});
    const std::string calls = "bcftools query -f '%CHROM\\t%POS\\t%REF\\t%ALT\\n' ";
    EXPECT_EQ(run_shell(calls + q(dir.file("out21.vcf.gz")) + " | sort").out,
              run_shell(calls + q(dir.file("out.vcf.gz")) + " | sort").out);
  }
}

// Every record's class from the generator against the FILTER it got, with
// the generator's contamination, segmentation and orientation prior tables.
TEST_F(TNfilterRun, LabelledCallsAreFilteredByTheirClass) {
  ASSERT_TRUE(writeSynthetic(dir.path(), 3, 1000));
  ProcessResult r = driver("--tumor_sample TUMOR --normal_sample NORMAL --contamination syn/contamination.table "
                           "--tumor_segments syn/segments.table --orientation_priors syn/orientation_priors.table "
                           "-v syn/calls.vcf.gz out.vcf.gz",
                           "-t 4 -r syn/ref.fa");
  ASSERT_EQ(r.status, 0) << r.err;
  // A default run has every filter, in id order.
  std::vector<std::string> ids, want(std::begin(kFilterIds), std::end(kFilterIds));
  {
    std::istringstream head(run_shell("gzip -dc " + q(dir.file("out.vcf.gz")) +
                                      " | grep '^##FILTER=<ID=' | cut -d= -f3 | cut -d, -f1").out);
    for (std::string id; std::getline(head, id);)
      if (id != "PASS" && id != "FAIL") ids.push_back(id);
  }
  EXPECT_EQ(ids, want);
  std::map<std::string, std::string> klass;
  {
    std::istringstream in(read_file(dir.file("syn/classes.tsv")));
    std::string line;
    while (std::getline(in, line)) {
      auto f = vcfrun::split(line);
      klass[f[0] + ":" + f[1]] = f[2];
    }
  }
  const std::set<std::string> deterministic = {"base_qual", "map_qual", "position", "clustered_events",
                                               "panel_of_normals", "multiallelic", "normal_artifact"};
  std::istringstream in(run_shell("gzip -dc " + q(dir.file("out.vcf.gz")) + " | grep -v '^#' | cut -f1,2,7").out);
  std::string line;
  int somatic = 0, somaticPass = 0, pass = 0, passSomatic = 0;
  std::map<std::string, int> missed;
  // The model-based filters need not catch every member of their class.
  const std::set<std::string> modelled = {"strand_bias", "germline",    "weak_evidence",
                                          "contamination", "orientation", "slippage"};
  std::map<std::string, std::pair<int, int>> caught;  // class -> (with its FILTER, members)
  while (std::getline(in, line)) {
    auto f = vcfrun::split(line);
    const std::string& k = klass.at(f[0] + ":" + f[1]);
    std::set<std::string> filters;
    std::istringstream fs(f[2]);
    for (std::string x; std::getline(fs, x, ';');) filters.insert(x);
    const bool passed = f[2] == "PASS";
    if (k == "somatic") {
      ++somatic;
      somaticPass += passed;
    }
    if (passed) {
      ++pass;
      passSomatic += k == "somatic";
    }
    if (deterministic.count(k) && !filters.count(k)) ++missed[k];
    if (modelled.count(k)) {
      caught[k].first += filters.count(k) ? 1 : 0;
      ++caught[k].second;
    }
  }
  for (const std::string& k : modelled) {
    const auto [hit, members] = caught[k];
    EXPECT_GE(members, 10) << k;
    EXPECT_GE(hit, 0.9 * members) << k << ": " << hit << " of " << members;
  }
  EXPECT_EQ(klass.size(), 1000u);
  EXPECT_GE(somaticPass, 0.95 * somatic) << somaticPass << " of " << somatic;
  EXPECT_TRUE(missed.empty()) << missed.size();
  for (const auto& [k, n] : missed) ADD_FAILURE() << k << ": " << n << " without their FILTER";
  EXPECT_GE(passSomatic, 0.95 * pass) << passSomatic << " of " << pass;
}

}  // namespace
