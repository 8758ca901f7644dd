// Every algo in the registry claims its outputs against every file the run
// reads: the driver's inputs and the algo's own (VCFs, lists, tables,
// partial files) with their indexes. An output that is one of them, or whose
// index is, is refused before anything is written, and so is an output or
// output prefix that names a device or a folder. A new algo needs a row
// here, or the walk over the registry fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/option_parser.h"
#include "algo/option_row_watcher.h"
#include "support/driver_in_child.h"
#include "support/folder_snapshot.h"
#include "support/run_in_child.h"
#include "support/sam_run_fixture.h"

namespace {

using samrun::q;

// One refused run: `words` follow the driver's name, with {out} where the
// output goes; `input` is a file the run reads, given as that output, and
// `refused` what the message says it is.
struct Case {
  const char* algo;
  std::string words;
  std::string input;
  std::string refused;
  bool prefix = false;  // {out} is a prefix the algo appends suffixes to
};

const char kRun[] = "-r ref.fa -i in.bam ";

std::vector<Case> cases() {
  const std::string run = kRun;
  return {
      {"AlignmentStat", run + "--algo AlignmentStat {out}", "in.bam", "input in.bam"},
      {"ApplyVarCal", "-r ref.fa --algo ApplyVarCal --vcf calls.vcf.gz --recal known.vcf.gz --tranches_file "
       "score.txt {out}",
       "known.vcf.gz.tbi", "recalibration VCF index known.vcf.gz.tbi"},
      {"ApplyVarCal", "-r ref.fa --algo ApplyVarCal --vcf calls.vcf.gz --recal known.vcf.gz --tranches_file "
       "score.txt {out}",
       "score.txt", "tranches file score.txt"},
      {"BaseDistributionByCycle", run + "--algo BaseDistributionByCycle {out}", "in.bam.bai",
       "input index in.bam.bai"},
      {"CNV", run + "--algo CNV --target targets.bed --create_coverage {out}", "targets.bed",
       "target file targets.bed"},
      {"CNV", run + "--algo CNV --coverage table.txt --create_coverage {out}", "table.txt",
       "coverage file table.txt"},
      // A calling run: its segment file and the tangent table beside it.
      {"CNV", run + "--algo CNV --pon pon.h5 {out}", "pon.h5", "panel of normals pon.h5"},
      {"CNV", run + "--algo CNV --pon pon.h5 {out}", "in.bam", "input in.bam"},
      {"CNV", "-r ref.fa --algo CNV --coverage cov.tn.tsv --pon pon.h5 {out}", "cov",
       "output cov.tn.tsv is the same file as the coverage file cov.tn.tsv"},
      {"CollectVCMetrics", "-r ref.fa --algo CollectVCMetrics -v calls.vcf.gz -d known.vcf.gz {out}", "pre",
       "output pre.variant_calling_summary_metrics is the same file as the input VCF calls.vcf.gz", true},
      {"ContaminationModel", run + "--algo ContaminationModel --tumor_sample s1 -v calls.vcf.gz {out}",
       "calls.vcf.gz", "population VCF calls.vcf.gz"},
      {"ContaminationModel",
       run + "--algo ContaminationModel --tumor_sample s1 -v calls.vcf.gz --tumor_pileup {out} c.tsv", "in.bam",
       "input in.bam"},
      {"ContaminationAssessment",
       run + "--algo ContaminationAssessment --pop_vcf calls.vcf.gz --genotype_vcf known.vcf.gz {out}",
       "calls.vcf.gz", "population VCF calls.vcf.gz"},
      {"ContaminationAssessment",
       run + "--algo ContaminationAssessment --pop_vcf calls.vcf.gz --genotype_vcf known.vcf.gz --base_report {out} "
       "o.txt",
       "known.vcf.gz.tbi", "genotype VCF index known.vcf.gz.tbi"},
      {"CoverageMetrics", run + "--algo CoverageMetrics --gene_list genes.txt {out}", "genes.txt",
       "gene list genes.txt"},
      {"DNAModelApply", "-r ref.fa --algo DNAModelApply -m score.txt -v calls.vcf.gz {out}", "calls.vcf.gz.tbi",
       "input VCF index calls.vcf.gz.tbi"},
      {"DNAModelApply", "--algo DNAModelApply -m score.txt -v calls.vcf.gz {out}", "score.txt", "model file score.txt"},
      {"DNAModelTrain", "-r ref.fa --algo DNAModelTrain -v calls.vcf.gz {out}", "calls.vcf.gz",
       "input VCF calls.vcf.gz"},
      {"DNAModelTrain", "-r ref.fa --algo DNAModelTrain -t known.vcf.gz --out_mat 1 {out}", "tm",
       "output tm.SNP.train is the same file as the truth VCF known.vcf.gz", true},
      {"Dedup", run + "--algo Dedup --score_info score.txt {out}", "score.txt", "score info file score.txt"},
      {"Dedup", run + "--algo Dedup --dup_read_name names.txt {out}", "names.txt",
       "duplicate read name file names.txt"},
      {"Dedup", "--algo Dedup --merge {out} part.txt", "part.txt", "partial file part.txt"},
      {"GCBias", run + "--algo GCBias --summary sum.txt {out}", "ref.fa", "reference ref.fa"},
      {"GCBias", run + "--algo GCBias --summary sum.txt {out}", "sum.txt",
       "output sum.txt is the same file as the output sum.txt"},
      {"GVCFtyper", "-r ref.fa --algo GVCFtyper -v a.g.vcf.gz -v b.g.vcf.gz {out}", "a.g.vcf.gz",
       "input gVCF a.g.vcf.gz"},
      {"GVCFtyper", "-r ref.fa --algo GVCFtyper {out} a.g.vcf.gz b.g.vcf.gz", "b.g.vcf.gz.tbi",
       "input gVCF index b.g.vcf.gz.tbi"},
      {"GVCFtyper", "-r ref.fa --algo GVCFtyper -v a.g.vcf.gz {out}", "alias.vcf.gz",
       "output alias.vcf.gz.tbi is the same file as the input gVCF index a.g.vcf.gz.tbi"},
      {"GVCFtyper", "-r ref.fa --algo GVCFtyper -d known.vcf.gz -v a.g.vcf.gz {out}", "known.vcf.gz",
       "dbSNP file known.vcf.gz"},
      {"GVCFtyper", "--algo GVCFtyper --merge {out} part.txt", "part.txt", "partial file part.txt"},
      {"Genotyper", run + "--algo Genotyper -d known.vcf.gz {out}", "known.vcf.gz", "dbSNP file known.vcf.gz"},
      {"Genotyper", run + "--algo Genotyper --given known.vcf.gz {out}", "known.vcf.gz",
       "given-alleles file known.vcf.gz"},
      {"Genotyper", "--algo Genotyper --merge {out} part.txt", "part.txt", "partial file part.txt"},
      {"Ferrovan", run + "--algo Ferrovan -d known.vcf.gz {out}", "known.vcf.gz", "dbSNP file known.vcf.gz"},
      {"Ferrovan", run + "--algo Ferrovan --bam_output {out} f.vcf.gz", "in.bam", "input in.bam"},
      {"Ferrovan", run + "--algo Ferrovan --pcr_indel_model score.txt {out}", "score.txt",
       "PCR indel model file score.txt"},
      {"Haplotyper", run + "--algo Haplotyper --given known.vcf.gz {out}", "known.vcf.gz",
       "given-alleles file known.vcf.gz"},
      {"Haplotyper", run + "--algo Haplotyper --bam_output {out} h.vcf.gz", "in.bam", "input in.bam"},
      {"HsMetricAlgo", run + "--algo HsMetricAlgo --targets_list targets.bed --baits_list baits.bed {out}",
       "baits.bed", "baits list baits.bed"},
      {"InsertSizeMetricAlgo", run + "--algo InsertSizeMetricAlgo {out}", "ref.fa.fai", "reference index ref.fa.fai"},
      {"LocusCollector", run + "--algo LocusCollector {out}", "in.bam", "input in.bam"},
      {"MeanQualityByCycle", run + "--algo MeanQualityByCycle {out}", "in.bam", "input in.bam"},
      {"OrientationBias", run + "--algo OrientationBias --tumor_sample s1 {out}", "in.bam", "input in.bam"},
      {"OrientationBias", run + "--algo OrientationBias --tumor_sample s1 --f1r2_stats {out} o.tsv", "ob",
       "output ob.alt_table is the same file as the input in.bam", true},
      {"QualCal", run + "--algo QualCal -k known.vcf.gz {out}", "known.vcf.gz.tbi",
       "known sites file index known.vcf.gz.tbi"},
      {"QualCal", "--algo QualCal --plot --before table.txt {out}", "table.txt", "calibration table table.txt"},
      {"QualCal", "--algo QualCal --merge {out} part.txt", "part.txt", "partial file part.txt"},
      {"QualDistribution", run + "--algo QualDistribution {out}", "in.bam", "input in.bam"},
      {"QualityYield", run + "--algo QualityYield {out}", "in.bam", "input in.bam"},
      {"RNASplitReadsAtJunction", run + "--algo RNASplitReadsAtJunction {out}", "in.bam", "input in.bam"},
      {"ReadWriter", run + "--algo ReadWriter {out}", "in.bam", "input in.bam"},
      {"Realigner", run + "--algo Realigner -k known.vcf.gz {out}", "known.vcf.gz", "known sites file known.vcf.gz"},
      {"Realigner", run + "--algo Realigner --interval_list targets.bed {out}", "targets.bed",
       "interval list targets.bed"},
      {"RepeatModel", run + "--algo RepeatModel {out}", "in.bam", "input in.bam"},
      {"RepeatModel", run + "--algo RepeatModel -k known.vcf.gz --detail {out} m.txt", "known.vcf.gz",
       "known sites file known.vcf.gz"},
      {"RepeatStat", run + "--algo RepeatStat {out}", "in.bam", "input in.bam"},
      {"FerrovanHP", run + "--algo FerrovanHP {out}", "in.bam", "input in.bam"},
      {"FerrovanHP", run + "--algo FerrovanHP --repeat_model score.txt {out}", "score.txt", "model file score.txt"},
      {"FerrovanHP", run + "--algo FerrovanHP -k known.vcf.gz {out}", "known.vcf.gz", "known sites file known.vcf.gz"},
      {"FerrovanHP", run + "--algo FerrovanHP -d known.vcf.gz --repeat_stat {out} o.vcf.gz", "known.vcf.gz.tbi",
       "dbSNP file index known.vcf.gz.tbi"},
      {"FerrovanHP", "--algo FerrovanHP --model_param genes.txt --repeat_model score.txt {out}", "genes.txt",
       "parameter file genes.txt"},
      {"SequenceArtifactMetricsAlgo", run + "--algo SequenceArtifactMetricsAlgo --dbsnp known.vcf.gz {out}", "sa",
       "output sa.pre_adapter_detail_metrics is the same file as the dbSNP file known.vcf.gz", true},
      {"LongReadSV", run + "--algo LongReadSV {out}", "in.bam", "input in.bam"},
      {"LongReadSV", run + "--algo LongReadSV --stage 0 --signature {out} o.vcf", "in.bam", "input in.bam"},
      {"LongReadSV", run + "--algo LongReadSV --stage 1 --signature score.txt --candidate {out} o.vcf", "score.txt",
       "signature file score.txt"},
      {"TNsv", run + "--algo TNsv --tumor_sample s1 --data_tmp_output {out} ev", "in.bam", "input in.bam"},
      {"TNsv", run + "--algo TNsv --tumor_sample s1 {out}", "tn",
       "output tn.data.vcf.gz is the same file as the input in.bam", true},
      {"TNcnv", run + "--algo TNcnv --tumor_sample s1 --normal_sample s1 --cnv score.txt {out}", "hs",
       "output hs_normal.het is the same file as the input in.bam", true},
      {"TNsnv", run + "--algo TNsnv --tumor_sample s1 {out}", "in.bam", "input in.bam"},
      {"TNsnv", run + "--algo TNsnv --tumor_sample s1 -d known.vcf.gz {out}", "known.vcf.gz",
       "dbSNP file known.vcf.gz"},
      {"TNsnv", run + "--algo TNsnv --tumor_sample s1 --pon known.vcf.gz --call_stats_out {out} c.vcf",
       "known.vcf.gz.tbi", "panel-of-normals file index known.vcf.gz.tbi"},
      {"TNsnv", "--algo TNsnv --merge --merge_txt {out} part.txt", "part.txt", "partial file part.txt"},
      {"TNhaplotyper", run + "--algo TNhaplotyper --tumor_sample s1 {out}", "in.bam", "input in.bam"},
      {"TNhaplotyper", run + "--algo TNhaplotyper --tumor_sample s1 --cosmic known.vcf.gz --area_info {out} t.vcf.gz",
       "known.vcf.gz.tbi", "COSMIC file index known.vcf.gz.tbi"},
      {"TNhaplotyper", run + "--algo TNhaplotyper --tumor_sample s1 --bam_output {out} t.vcf.gz", "in.bam",
       "input in.bam"},
      {"TNhaplotyper", "--algo TNhaplotyper --merge {out} part.txt", "part.txt", "partial file part.txt"},
      {"TNhaplotyper2", run + "--algo TNhaplotyper2 --tumor_sample s1 {out}", "in.bam", "input in.bam"},
      {"TNhaplotyper2", run + "--algo TNhaplotyper2 --tumor_sample s1 --pon known.vcf.gz --bam_output {out} t.vcf.gz",
       "known.vcf.gz.tbi", "panel-of-normals file index known.vcf.gz.tbi"},
      {"TNhaplotyper2", run + "--algo TNhaplotyper2 --tumor_sample s1 --germline_vcf calls.vcf.gz {out}",
       "calls.vcf.gz", "germline VCF file calls.vcf.gz"},
      {"TNhaplotyper2", "--algo TNhaplotyper2 --merge {out} part.txt", "part.txt", "partial file part.txt"},
      {"Kelsomir", run + "--algo Kelsomir --tumor_sample s1 {out}", "in.bam", "input in.bam"},
      {"Kelsomir", run + "--algo Kelsomir --tumor_sample s1 --trim_primer amp.bed {out}", "amp.bed",
       "primer table amp.bed"},
      {"Kelsomir", run + "--algo Kelsomir --tumor_sample s1 --pre_output p.vcf.gz {out}", "p.vcf.gz",
       "output p.vcf.gz is the same file as the output p.vcf.gz"},
      {"Kelsomir",
       run + "--algo Kelsomir --tumor_sample s1 --disable_detector sv --dbsnp known.vcf.gz --area_info {out} o.vcf.gz",
       "known.vcf.gz", "dbSNP file known.vcf.gz"},
      {"Kelsomir",
       run + "--algo Kelsomir --tumor_sample s1 --pre_output p.vcf.gz --sv_mate_tmp_output m.vcf.gz "
             "--sv_data_tmp_output {out} o.vcf.gz",
       "in.bam", "input in.bam"},
      {"TNModelApply", "-r ref.fa --algo TNModelApply -m score.txt -v calls.vcf.gz {out}", "calls.vcf.gz.tbi",
       "input VCF index calls.vcf.gz.tbi"},
      {"TNModelApply", "-r ref.fa --algo TNModelApply -m score.txt -v calls.vcf.gz {out}", "score.txt",
       "model file score.txt"},
      // The model path is in the parameter file: train_X.json names X.
      {"TNModelTrain", "-r ref.fa --algo TNModelTrain -p train_{out}.json", "calls.vcf.gz", "input VCF calls.vcf.gz"},
      {"VarCal",
       "-r ref.fa --algo VarCal --vcf calls.vcf.gz --resource known.vcf.gz --resource_param "
       "known,known=false,training=true,truth=true,prior=15 --annotation QD --tranches_file t.txt {out}",
       "known.vcf.gz.tbi", "resource VCF index known.vcf.gz.tbi"},
      {"SVSolver", "-r ref.fa --algo SVSolver -v calls.vcf.gz {out}", "calls.vcf.gz", "input VCF calls.vcf.gz"},
      {"SVSolver", "-r ref.fa --algo SVSolver -v calls.vcf.gz {out}", "calls.vcf.gz.tbi",
       "input VCF index calls.vcf.gz.tbi"},
      {"TNfilter", run + "--algo TNfilter --tumor_sample s1 -v calls.vcf.gz {out}", "calls.vcf.gz",
       "input VCF calls.vcf.gz"},
      {"TNfilter", run + "--algo TNfilter --tumor_sample s1 -v calls.vcf.gz --output_stats {out} o.vcf.gz",
       "calls.vcf.gz.tbi", "input VCF index calls.vcf.gz.tbi"},
      {"VariantEvaluator", "-r ref.fa --algo VariantEvaluator --eval calls.vcf.gz {out}", "calls.vcf.gz",
       "evaluation file calls.vcf.gz"},
      {"VariantEvaluator", "-r ref.fa --algo VariantEvaluator --eval calls.vcf.gz --comp known.vcf.gz {out}",
       "known.vcf.gz", "comparison file known.vcf.gz"},
      {"VariantPhaser", run + "--algo VariantPhaser -v calls.vcf.gz {out}", "calls.vcf.gz", "input VCF calls.vcf.gz"},
      {"VariantPhaser", run + "--algo VariantPhaser -v calls.vcf.gz --out_bed {out} o.vcf.gz", "calls.vcf.gz.tbi",
       "input VCF index calls.vcf.gz.tbi"},
      {"VariantPhaser", run + "--algo VariantPhaser -v calls.vcf.gz --out_ext {out} o.vcf.gz", "in.bam",
       "input in.bam"},
      {"WgsMetricsAlgo", run + "--algo WgsMetricsAlgo {out}", "in.bam", "input in.bam"},
  };
}

std::string with_output(std::string words, const std::string& out) {
  return words.replace(words.find("{out}"), 5, out);
}

class OutputClaim : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string chr1 = samrun::bases(2000, 3);
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"chr1", chr1}}));
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:2000\n@RG\tID:g\tSM:s1\tLB:lib\n";
    for (int i = 0; i < 4; ++i)
      sam += "r" + std::to_string(i) + "\t0\tchr1\t" + std::to_string(100 * i + 1) + "\t60\t50M\t*\t0\t0\t" +
             chr1.substr(100 * i, 50) + "\t*\tRG:Z:g\n";
    ASSERT_TRUE(samrun::write_bam(dir.file("in.bam"), sam));
    std::filesystem::remove(dir.file("in.bam.sam"));
    const std::string vcf = "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=2000>\n"
                            "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                            "chr1\t120\trs1\t" + chr1.substr(119, 1) + "\t" + (chr1[119] == 'A' ? "C" : "A") +
                            "\t.\t.\t.\n";
    for (const char* name : {"known.vcf", "calls.vcf", "a.g.vcf", "b.g.vcf"}) {
      write_file(dir.file(name), vcf);
      ASSERT_EQ(run_shell("bgzip " + q(dir.file(name)) + " && tabix -p vcf " + q(dir.file(name) + ".gz")).status, 0);
    }
    // Names that reach an input another way: an output's index, and the
    // first file of a prefix.
    ASSERT_EQ(symlink("a.g.vcf.gz.tbi", dir.file("alias.vcf.gz.tbi").c_str()), 0);
    ASSERT_EQ(symlink("calls.vcf.gz", dir.file("pre.variant_calling_summary_metrics").c_str()), 0);
    ASSERT_EQ(symlink("known.vcf.gz", dir.file("sa.pre_adapter_detail_metrics").c_str()), 0);
    ASSERT_EQ(symlink("in.bam", dir.file("tn.data.vcf.gz").c_str()), 0);
    ASSERT_EQ(symlink("known.vcf.gz", dir.file("tm.SNP.train").c_str()), 0);
    ASSERT_EQ(symlink("in.bam", dir.file("ob.alt_table").c_str()), 0);
    ASSERT_EQ(symlink("in.bam", dir.file("hs_normal.het").c_str()), 0);
    write_file(dir.file("genes.txt"), "0\tNM_1\tchr1\t+\t100\t300\t100\t300\t1\t100,\t300,\t0\tG1\tcmpl\tcmpl\t0,\n");
    write_file(dir.file("targets.bed"), "chr1\t0\t1000\tt1\n");
    write_file(dir.file("baits.bed"), "chr1\t0\t1000\n");
    write_file(dir.file("amp.bed"), "chr1\t100\t300\tamp0\t.\t+\t120\t280\n");
    for (const char* name : {"score.txt", "names.txt", "part.txt", "table.txt"}) write_file(dir.file(name), name);
    for (const char* model : {"calls.vcf.gz", "folder"})
      write_file(dir.file("train_" + std::string(model) + ".json"),
                 "{\"TruthVCF\": \"known.vcf.gz\", \"InputVCF\": \"calls.vcf.gz\", \"Model_Params_File\": \"" +
                     std::string(model) + "\"}\n");
    std::filesystem::create_directory(dir.file("folder"));
    // A panel of normals made from a count table of four normals over twelve
    // targets, and a table of one sample over the same targets.
    auto table = [](int samples) {
      std::string text = "##fileFormat  = tsv\n##title= Read counts per target and sample\ncontig\tstart\tstop\tname";
      for (int s = 0; s < samples; ++s) text += "\ts" + std::to_string(s + 1);
      text += "\n";
      for (int i = 0; i < 12; ++i) {
        text += "chr1\t" + std::to_string(150 * i) + "\t" + std::to_string(150 * i + 100) + "\tT" + std::to_string(i);
        for (int s = 0; s < samples; ++s) text += "\t" + std::to_string(90 + (7 * i + 5 * s) % 21);
        text += "\n";
      }
      return text;
    };
    write_file(dir.file("normals.tsv"), table(4));
    write_file(dir.file("cov.tn.tsv"), table(1));
    ProcessResult pon = driver("-r ref.fa --algo CNV --coverage normals.tsv --create_pon pon.h5");
    ASSERT_EQ(pon.status, 0) << pon.err;
    std::filesystem::remove(dir.file("pon.h5.targetWeights"));
    std::filesystem::remove(dir.file("normals.tsv"));
  }

  ProcessResult driver(const std::string& words) {
    return run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) + " -t 1 " + words);
  }

  // The driver's main on `words` (split at blanks) in a forked child of this
  // program, in the test's folder. The sweeps over every row and option run
  // their hundreds of runs so: a fork costs a small part of starting the
  // driver program, whose loading of its shared libraries is most of a
  // refused run. The folder and device cases run the program itself.
  ProcessResult driverInChild(const std::string& words) {
    std::vector<std::string> argv = {"driver", "-t", "1"};
    std::istringstream split(words);
    for (std::string w; split >> w;) argv.push_back(w);
    return driver_in_child(argv, dir.path());
  }

  // Runs `words` and expects status 1, `message` after "Error: ALGO: ",
  // and the folder as it was.
  void expectRefused(const std::string& algo, const std::string& words, const std::string& message,
                     bool inChild = false) {
    SCOPED_TRACE(words);
    const std::map<std::string, std::string> before = folder_snapshot(dir.path());
    ProcessResult r = inChild ? driverInChild(words) : driver(words);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Error: " + algo + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(message + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(folder_snapshot(dir.path()), before);
  }

  TempDir dir;
};

// The algos this test program registers for its own tests.
bool registered_by_tests(const std::string& name) { return name.rfind("Drv", 0) == 0; }

TEST_F(OutputClaim, EveryRegisteredAlgoHasCases) {
  std::set<std::string> covered;
  for (const Case& c : cases()) covered.insert(c.algo);
  for (const auto& [name, builder] : algo_registry()) {
    if (registered_by_tests(name)) continue;
    EXPECT_TRUE(covered.count(name)) << name << " has no output-claim case";
  }
  for (const std::string& name : covered) EXPECT_TRUE(algo_registry().count(name)) << name;
}

// Every option that takes a value, of every algo in the registry, as the
// algo's own parsers take them (in help mode and when it reads its words),
// hidden ones included: "ALGO OPTION" lines from a child.
std::string g_watchedAlgo;
std::string g_watchedRows;

std::map<std::string, std::set<std::string>> options_with_values() {
  const ProcessResult r = run_in_child([] {
    option_row_watcher = [](const OptionDef& row) {
      if (row.has_arg != no_argument) g_watchedRows += g_watchedAlgo + " " + row.name + "\n";
    };
    TempDir dir;
    for (const auto& [name, builder] : algo_registry()) {
      if (registered_by_tests(name)) continue;
      g_watchedAlgo = name;
      for (int mode : {int(kModeHelp), int(kModeTraversal)}) {
        AlgoContext ctx;
        ctx.mode = mode;
        std::string algo = name, out = dir.file("out.txt");
        char* argv[] = {algo.data(), out.data(), nullptr};
        try {
          builder->create(&ctx, 2, argv);
        } catch (const Exception&) {
        }
      }
    }
    std::fputs(g_watchedRows.c_str(), stdout);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::set<std::string>> out;
  std::istringstream lines(r.out);
  std::string algo, option;
  while (lines >> algo >> option) out[algo].insert(option);
  return out;
}

// Options whose values are no file the run reads or writes, given with the
// words of the algo's row: words, lists and switches, numbers read by their
// leading digits (and the thresholds of Kelsomir's detectors, named
// "...:syn_..."), a prefix the algo's files are named from, and files of
// another stage or mode than the row's.
const std::map<std::string, std::set<std::string>> kNotFiles = {
    {"AlignmentStat", {"adapter_seq"}},
    {"ContaminationAssessment", {"population"}},
    {"ContaminationModel", {"normal_pileup"}},  // written only with a normal sample
    {"Kelsomir", {"InitMinMutLen", "InitMinReadSupport", "MinMutLen", "MinReadPairSupport", "MinReadSupport",
                  "MinSVMatchedLen", "gaptolinit", "isize_margin", "sv_map_cmd", "svtype"}},
    {"LocusCollector", {"block_size"}},
    {"LongReadSV", {"candidate", "signature"}},  // files of stages 0 and 1
    {"OrientationBias", {"f1r2_stats"}},         // a prefix
    {"QualCal", {"after", "before", "qcal"}},    // plot mode only
    {"RNASplitReadsAtJunction", {"cram_write_options"}},
    {"ReadWriter", {"cram_write_options"}},
    {"Realigner", {"cram_write_options"}},
    {"RepeatModel", {"phased"}},
    {"TNhaplotyper2", {"filter_t_alt_frac"}},
    // Files TNsv writes itself, named as its output prefix names them.
    {"TNsv", {"bam_tmp_output", "data_tmp_output", "mate_tmp_output"}},
    {"VariantEvaluator", {"known", "name"}},  // track names
};

bool not_a_file(const std::string& algo, const std::string& option) {
  if (algo == "Kelsomir" && option.find("syn_") != std::string::npos) return true;
  auto it = kNotFiles.find(algo);
  return it != kNotFiles.end() && it->second.count(option);
}

// Every option that takes a value, of every algo in the registry (hidden
// ones and hidden options included), given the name of the run's output:
// whether the option reads a file, writes one or takes a word or a number,
// the run is refused and the file stays as it was, unless the option takes
// no file (kNotFiles). Each algo runs with the words of a row above whose
// output is a file, the option last.
TEST_F(OutputClaim, EveryOptionGivenTheOutputsNameIsRefused) {
  auto last = [](const std::string& words) {
    return words.size() > 6 && words.compare(words.size() - 6, 6, " {out}") == 0;
  };
  // The row an algo runs with: the first whose output is given last, a file
  // rather than a prefix if it has one, else its first row.
  std::map<std::string, Case> base;
  for (const Case& c : cases()) {
    auto it = base.find(c.algo);
    if (it == base.end()) {
      base.emplace(c.algo, c);
      continue;
    }
    const Case& b = it->second;
    const bool better = last(c.words) && (!last(b.words) || (b.prefix && !c.prefix));
    if (better) it->second = c;
  }
  const std::map<std::string, std::set<std::string>> all = options_with_values();
  EXPECT_GE(all.size(), 40u);
  // TNModelTrain's output is named in its parameter file.
  write_file(dir.file("train_given.txt.json"), "{\"TruthVCF\": \"known.vcf.gz\", \"InputVCF\": \"calls.vcf.gz\", "
                                               "\"Model_Params_File\": \"given.txt\"}\n");
  for (const auto& [algo, options] : all) {
    ASSERT_TRUE(base.count(algo)) << algo << " has no row";
    const Case& row = base.at(algo);
    // The file the run writes first: the output, or for a prefix the
    // first file named from it (the row's message names it).
    std::string out = "given.txt", file = out;
    if (row.prefix) {
      out = "given";
      const size_t from = 7 + row.input.size();
      file = out + row.refused.substr(from, row.refused.find(' ', from) - from);
    }
    for (const std::string& option : options) {
      if (not_a_file(algo, option)) continue;
      SCOPED_TRACE(algo + " --" + option);
      write_file(dir.file(file), "a file the run is given\n");
      const std::map<std::string, std::string> before = folder_snapshot(dir.path());
      // Last of the options, so that it wins over the row's own.
      const std::string given = "--" + option + "=" + file;
      ProcessResult r = driverInChild(last(row.words) ? with_output(row.words, given + " " + out)
                                                      : with_output(row.words, out) + " " + given);
      EXPECT_NE(r.status, 0) << r.err;
      EXPECT_FALSE(r.status > 128 && r.status < 128 + 64) << "ended by signal " << r.status - 128 << "\n" << r.err;
      EXPECT_EQ(folder_snapshot(dir.path()), before);
    }
  }
}

TEST_F(OutputClaim, OutputThatIsAFileTheRunReadsIsRefused) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.algo);
    const std::string message =
        c.refused.rfind("output ", 0) == 0 ? c.refused : "output " + c.input + " is the same file as the " + c.refused;
    expectRefused(c.algo, with_output(c.words, c.input), message, true);
  }
}

TEST_F(OutputClaim, OutputThatIsAFolderIsRefused) {
  // One run per algo: the check is the claim's own, whatever the output.
  std::set<std::string> done;
  for (const Case& c : cases()) {
    if (!done.insert(c.algo).second) continue;
    SCOPED_TRACE(c.algo);
    expectRefused(c.algo, with_output(c.words, "folder"),
                  std::string(c.prefix ? "output prefix" : "output") + " folder is not a regular file");
  }
}

TEST_F(OutputClaim, NothingIsMadeBesideADevice) {
  // A device may take a whole output as a stream; a prefix, an index or a
  // part beside it would be a new file in the device's folder.
  const std::string run = kRun;
  struct Device {
    const char* algo;
    std::string words;
    std::string refused;  // empty: the run goes through
  };
  const Device cases[] = {
      {"CollectVCMetrics", "-r ref.fa --algo CollectVCMetrics -v calls.vcf.gz /dev/full",
       "output prefix /dev/full is not a regular file"},
      {"SequenceArtifactMetricsAlgo", run + "--algo SequenceArtifactMetricsAlgo /dev/null",
       "output prefix /dev/null is not a regular file"},
      {"ReadWriter", run + "--algo ReadWriter /dev/null", "output /dev/null.bai would be made beside the device /dev/null"},
      {"GVCFtyper", "-r ref.fa --algo GVCFtyper -v a.g.vcf.gz /dev/null",
       "output /dev/null.tbi would be made beside the device /dev/null"},
      {"WgsMetricsAlgo", run + "--algo WgsMetricsAlgo ''", "empty output file name"},
      {"WgsMetricsAlgo", run + "--algo WgsMetricsAlgo /dev/null", ""},
      // Its temporary alt table goes to the system's temporary folder.
      {"OrientationBias", run + "--algo OrientationBias --tumor_sample s1 /dev/null", ""},
  };
  for (const Device& c : cases) {
    if (!c.refused.empty()) {
      expectRefused(c.algo, c.words, c.refused);
      continue;
    }
    SCOPED_TRACE(c.words);
    ProcessResult r = driver(c.words);
    EXPECT_EQ(r.status, 0) << r.err;
  }
  for (const char* made : {"/dev/full.variant_calling_summary_metrics", "/dev/null.pre_adapter_detail_metrics",
                           "/dev/null.bai", "/dev/null.tbi", "/dev/.null.lock"})
    EXPECT_FALSE(std::filesystem::exists(made)) << made;
}

}  // namespace
