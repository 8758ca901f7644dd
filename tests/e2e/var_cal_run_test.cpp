// VarCal through whole driver runs: its help, every refusal of its options
// with the exact message and status, the refusals of its resource
// parameters when the run starts, the lines it writes to standard error,
// and the number of sites it collects from a generated call set against
// the count bcftools gives for the same filters and variant classes, also
// from inputs whose headers, or a reference, list the contigs in another
// order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/contig_order_check.h"
#include "support/vcf_run_fixture.h"

namespace {

using samrun::q;

const std::vector<std::pair<std::string, int>> kContigs{{"c1", 2000}, {"c2", 1500}};

const char* kCalls =
    "c1\t100\t.\tA\tG\t50\tPASS\tQD=10;MQ=60\n"
    "c1\t200\t.\tA\tAT\t50\tPASS\tQD=12;MQ=61\n"
    "c1\t300\t.\tC\tT\t50\tLowQual\tQD=3;MQ=20\n"
    "c2\t50\t.\tG\tA\t50\t.\tQD=8;MQ=59.5\n";

class VarCalCli : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"),
                                        {{"c1", samrun::bases(2000, 5)}, {"c2", samrun::bases(1500, 6)}}));
    ASSERT_TRUE(vcfrun::write_vcf(dir.file("calls.vcf.gz"), vcfrun::header(kContigs, {}) + kCalls));
    ASSERT_TRUE(vcfrun::write_vcf(dir.file("res.vcf.gz"), vcfrun::header(kContigs, {}) + "c1\t100\t.\tA\tG\t.\t.\t.\n"));
    ASSERT_TRUE(vcfrun::write_vcf(dir.file("long.vcf.gz"), vcfrun::header({{"c1", 2100}, {"c2", 1500}}, {})));
  }

  // driver WORDS --algo VarCal ALGO (in the fixture's folder).
  ProcessResult driver(const std::string& algo, const std::string& words = "-r ref.fa") {
    return run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) + " " + words + " --algo VarCal " + algo);
  }

  TempDir dir;
};

const std::string kResource = "--resource res.vcf.gz --resource_param hapmap,training=true,truth=true,prior=15";
const std::string kRequired = "--vcf calls.vcf.gz " + kResource + " --annotation QD --tranches_file t.txt";

TEST_F(VarCalCli, HelpShowsTheUsageAndTheDocumentedOptions) {
  ProcessResult r = run_shell(q(QM_DRIVER_PATH) + " --help --algo VarCal");
  EXPECT_EQ(r.status, 0);
  const std::string b24(24, ' ');
  EXPECT_NE(r.err.find("Usage for VarCal:\n  driver -r reference.fasta [driver_options] \\\n"
                       "         --algo VarCal --vcf input.vcf --var_type SNP \\\n"
                       "         --resource resource.vcf --resource_param resource_params \\\n"
                       "         --annotation AN1 --annotation AN2 --plot_file plot_data_output \\\n"
                       "         --tranches_file tranches_file [algo_options] recal.vcf\n\n"
                       "Options for VarCal:\n"
                       "  -v, --vcf             VCF file\n"
                       "      --var_type        Variant type: SNP, INDEL, or BOTH (default: SNP)\n"
                       "      --resource        Resource VCF file name\n"
                       "      --resource_param  Resource params, must be paired with --resource\n"
                       "      --aggregate_data  Aggregate VCF file\n"
                       "      --annotation      Annotation\n"
                       "      --tranche         truth sensitivity level (default: [90,99,99.9,100])\n"
                       "      --max_gaussians   Maximum of gaussians for the positive model\n" +
                           b24 + "(default: 8/SNP, 4/INDEL)\n" + "      --max_neg_gaussians\n" + b24 +
                           "Maximum of gaussians for the negative model (default: 2)\n"
                           "      --srand           random seed\n"
                           "      --max_mq          Maximum MQ\n"
                           "      --max_iter        Maximum of VBEM iterations (default: 150)\n"
                           "      --tranches_file   Tranches output file\n"
                           "      --plot_file       Plot data output file\n"),
            std::string::npos)
      << r.err;
  // Hidden options stay hidden.
  EXPECT_EQ(r.err.find("--partsize"), std::string::npos);
  ProcessResult list = run_shell(q(QM_DRIVER_PATH) + " --help algo");
  EXPECT_NE(list.err.find("\n  VarCal\n"), std::string::npos) << list.err;
}

TEST_F(VarCalCli, ConstructionRefusalsEndWithStatusOne) {
  std::string twenty;
  for (int i = 0; i < 19; ++i) twenty += " --annotation A" + std::to_string(i);
  struct Case {
    std::string algo;
    std::string message;
  };
  const Case cases[] = {
      {kRequired + " --var_type foo out.vcf", "Error: VarCal: Invalid var_type value foo\n"},
      {kRequired + " --max_gaussians 0 out.vcf", "Error: VarCal: max_gaussians val 0 is not an integer >= 1\n"},
      {kRequired + " --max_neg_gaussians abc out.vcf", "Error: VarCal: Invalid max_neg_gaussians value abc\n"},
      {kRequired + " --tranche 100.5 out.vcf",
       "Error: VarCal: tranche val 100.5 is out of range [0.000000, 100.000000]\n"},
      {kRequired + " --std_thresh -1 out.vcf", "Error: VarCal: std_thresh val -1 is not a double >= 0.000000\n"},
      {kRequired + " --kmeans_iter 99999999999 out.vcf", "Error: VarCal: kmeans_iter val 99999999999 is out of range\n"},
      {kRequired + " --shrinkage 1e999 out.vcf", "Error: VarCal: shrinkage val 1e999 is out of range\n"},
      {kRequired + " --srand x out.vcf", "Error: VarCal: Invalid srand value x\n"},
      {kRequired + " --srand 99999999999999999999 out.vcf",
       "Error: VarCal: srand val 99999999999999999999 is out of range\n"},
      {kRequired + " --all_poly yes out.vcf", "Error: VarCal: Invalid all_poly value yes\n"},
      {kRequired + " --max_iter 0 out.vcf", "Error: VarCal: max_iter val 0 is not an integer >= 1\n"},
      {kRequired + " --plot_sample_size 0 --plot_file p.txt out.vcf",
       "Error: VarCal: plot_sample_size val 0 is not an integer >= 1\n"},
      {kRequired + twenty + " out.vcf",
       "Error: VarCal: prior_counts 20 must be bigger than number of annotations 20. Please increase prior_counts.\n"},
      {kRequired + " --bogus out.vcf", "VarCal: unknown option\n"},
      {kRequired + " out.vcf --annotation", "VarCal: unknown option\n"},
      {"--vcf long.vcf.gz out.vcf", "VarCal: Contigs in vcf long.vcf.gz are not compatible with reference\n"},
      {"--resource long.vcf.gz out.vcf", "VarCal: Contigs in vcf long.vcf.gz are not compatible with reference\n"},
      {kRequired + " --annotation QD out.vcf", "VarCal: --annotation QD duplicated\n"},
      {"--resource res.vcf.gz --resource res.vcf.gz out.vcf", "VarCal: --resource_param need follow --resource\n"},
      {"--resource_param hapmap,training=true " + kRequired + " out.vcf",
       "VarCal: --resource_param need follow --resource\n"},
      {kRequired + " --resource res.vcf.gz out.vcf", "VarCal: --resource_param need follow --resource\n"},
      {kRequired, "VarCal: missing output file\n"},
      {kRequired + " a.vcf b.vcf", "VarCal: extra argument after output\n"},
      {kResource + " --annotation QD --tranches_file t.txt out.vcf", "VarCal: missing input vcf file\n"},
      {"--vcf calls.vcf.gz --annotation QD --tranches_file t.txt out.vcf",
       "VarCal: missing options --resource and --resource_param\n"},
      {"--vcf calls.vcf.gz " + kResource + " --annotation QD out.vcf", "VarCal: missing option --tranches_file\n"},
      {"--vcf calls.vcf.gz " + kResource + " --tranches_file t.txt out.vcf", "VarCal: missing option --annotation\n"},
      {kRequired + " calls.vcf.gz", "VarCal: output calls.vcf.gz is the same file as the input VCF calls.vcf.gz\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.algo);
    ProcessResult r = driver(c.algo);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  ProcessResult noRef = driver(kRequired + " out.vcf", "");
  EXPECT_EQ(noRef.status, 1);
  EXPECT_NE(noRef.err.find("Error: VarCal: Missing reference"), std::string::npos) << noRef.err;
}

TEST_F(VarCalCli, ResourceParametersAreRefusedWhenTheRunStarts) {
  struct Case {
    const char* param;
    const char* message;
  };
  const Case cases[] = {
      {"hapmap", "Error: ValCal: Failed to parse training data source hapmap\n"},
      {"hapmap,training=yes", "Error: resource_param: Invalid training value yes\n"},
      {"hapmap,prior=high", "Error: resource_param: Invalid prior value high\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.param);
    ProcessResult r = driver(std::string("--vcf calls.vcf.gz --resource res.vcf.gz --resource_param ") + c.param +
                             " --annotation QD --tranches_file t.txt out.vcf");
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

TEST_F(VarCalCli, StandardErrorLines) {
  struct Case {
    std::string algo;
    std::vector<std::string> lines;
    std::vector<std::string> absent;
  };
  const std::string mqWarning = "maximum values of MQ in the vcf files is ";
  const Case cases[] = {
      {kRequired + " --annotation MQ out.vcf", {"maxGaussians = 8\n", "data size = 2\n"}, {mqWarning}},
      {kRequired + " --var_type indel out.vcf", {"maxGaussians = 4\n", "data size = 1\n"}, {}},
      {kRequired + " --var_type BOTH --ignore_input_filters LowQual out.vcf",
       {"maxGaussians = 8\n", "data size = 4\n"}, {}},
      {kRequired + " --var_type BOTH --annotation MQ --max_mq 60 out.vcf",
       {mqWarning + "61.000000, bigger than --max_mq 60.000000\n"}, {}},
      {kRequired + " --var_type SNP --annotation MQ --max_mq 60 out.vcf", {"data size = 2\n"}, {mqWarning}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.algo);
    ProcessResult r = driver(c.algo);
    // A handful of sites, one of them training at most: the training that
    // follows the collection refuses QD, after the collection's lines.
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_NE(r.err.find(" Please remove QD from annotations\n"), std::string::npos) << r.err;
    for (const std::string& line : c.lines) EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
    for (const std::string& line : c.absent) EXPECT_EQ(r.err.find(line), std::string::npos) << line << r.err;
  }
}

// The generated call set has every allele kind but symbolic ones and the
// filters PASS, ".", LowQual and q10;LowQual, so bcftools' filters and
// classes say which records are sites.
// Inputs whose headers list c2 first, and a reference with c2 first, give
// the same sites; the recal file lists its contigs in the reference's order.
// So do inputs whose headers lack c2's contig line, or every contig line.
TEST(VarCalPeer, SiteCountsAgreeWithBcftools) {
  TempDir dir;
  ASSERT_TRUE(vcfrun::write_varcal_inputs(dir.path(), 5, 4000, "c1:50000 c2:30000"));
  for (const char* f : {"calls", "hapmap", "aggregate"}) {
    ASSERT_TRUE(contigorder::write_reordered(dir.file(std::string(f) + ".vcf.gz"), dir.file(std::string(f) + "21.vcf.gz"),
                                             {"c2", "c1"}));
    ASSERT_EQ(contigorder::write_unlisted(dir.file(std::string(f) + ".vcf.gz"), "c2").size(), 2u);
  }
  ASSERT_TRUE(contigorder::write_reordered_reference(dir.file("ref.fa"), dir.file("ref21.fa"), {"c2", "c1"}));
  struct Case {
    const char* type;
    const char* out;
    // "21": the inputs whose headers list c2 first; "_no_c2", "_no_contigs":
    // without c2's contig line, without any
    const char* inputs = "";
    const char* reference = "ref.fa";
  };
  const Case cases[] = {
      {"SNP", "out.vcf"},
      {"INDEL", "indel.vcf"},
      {"SNP", "h21.vcf", "21"},
      {"SNP", "r21.vcf", "", "ref21.fa"},
      {"SNP", "hr21.vcf", "21", "ref21.fa"},
      {"SNP", "u2.vcf", "_no_c2"},
      {"SNP", "u0.vcf", "_no_contigs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.out);
    const std::string type = c.type, in = c.inputs;
    const std::string select = type == "SNP" ? "-V indels" : "-v indels";
    ProcessResult peer = run_shell("cd " + q(dir.path()) + " && for f in calls aggregate; do bcftools view -H -f PASS,. " +
                                   select + " $f.vcf.gz; done | wc -l");
    ASSERT_EQ(peer.status, 0);
    const std::string count = peer.out.substr(0, peer.out.find('\n'));
    ASSERT_GT(std::stoi(count), 100);
    ProcessResult r = run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) + " -t 4 -r " + c.reference +
                                " --algo VarCal --vcf calls" + in + ".vcf.gz --var_type " + type + " --resource hapmap" +
                                in + ".vcf.gz --resource_param hapmap,training=true,prior=15 --aggregate_data aggregate" +
                                in + ".vcf.gz --annotation QD --annotation FS --bad_lod_thresh -2 --tranches_file t.txt " +
                                c.out);
    // The training set holds SNPs only: indels have no training data once
    // the sites are collected. The good model scores every SNP above the
    // default -5: a higher threshold leaves the bad model sites to train on.
    if (type == "SNP") {
      ASSERT_EQ(r.status, 0) << r.err;
    } else {
      ASSERT_EQ(r.status, 255) << r.err;
      EXPECT_NE(r.err.find("There is no training data for annotation QD for var_type INDEL."), std::string::npos)
          << r.err;
    }
    EXPECT_NE(r.err.find("data size = " + count + "\n"), std::string::npos) << count << "\n" << r.err;
    if (type != "SNP" || std::string(c.out) == "out.vcf") continue;
    const bool otherRef = std::string(c.reference) != "ref.fa";
    contigorder::expect_listed_in_record_order(dir.file(c.out), otherRef ? std::vector<std::string>{"c2", "c1"}
                                                                         : std::vector<std::string>{"c1", "c2"});
    const std::string sites = "bcftools query -f '%CHROM\\t%POS\\t%INFO/END\\n' ";
    EXPECT_EQ(run_shell("cd " + q(dir.path()) + " && " + sites + c.out + " | sort").out,
              run_shell("cd " + q(dir.path()) + " && " + sites + "out.vcf | sort").out);
  }
}

// Every VQSLOD of the recal file NAME.vcf.gz in `dir`, then the minVQSLod
// of each tranche of NAME.tranches.
std::vector<double> writtenLods(const std::string& dir, const std::string& name) {
  const ProcessResult r = run_shell("cd " + q(dir) + " && bcftools query -f '%VQSLOD\\n' " + name +
                                    ".vcf.gz && grep -v '^#' " + name + ".tranches | tail -n +2 | cut -d, -f6");
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<double> lods;
  std::istringstream in(r.out);
  for (std::string text; std::getline(in, text);) lods.push_back(std::strtod(text.c_str(), nullptr));
  return lods;
}

// A small indel call set whose good model leaves a handful of negative
// training sites over six annotations, a quarter of the sites missing one
// of them: with 9 the bad model is degenerate (it gave infinite log odds
// wherever a missing annotation was drawn), with 4 (a stricter
// --bad_lod_thresh) no covariance can be estimated at all.
TEST(VarCalPeer, FewNegativeSitesGiveFiniteLogOddsOrARefusalWithTheCounts) {
  TempDir dir;
  ASSERT_TRUE(vcfrun::write_varcal_inputs(dir.path(), 11, 600, "c1:60000 c2:40000"));
  const std::string run = "cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) +
                          " -t 2 -r ref.fa --algo VarCal --vcf calls.vcf.gz --var_type INDEL --resource dbsnp.vcf.gz"
                          " --resource_param dbsnp,known=true,training=true,truth=true,prior=10 --annotation QD"
                          " --annotation FS --annotation MQ --annotation SOR --annotation ReadPosRankSum"
                          " --annotation MQRankSum ";
  const ProcessResult refused = run_shell(run + "--bad_lod_thresh -6 --tranches_file four.tranches four.vcf.gz");
  EXPECT_EQ(refused.status, 255) << refused.err;
  EXPECT_NE(refused.err.find("\nnegative training data size 4\nError: VarCal: The negative training set has 4 "
                             "sites, too few for a Gaussian over 6 annotations, which needs 7 (raise "
                             "--bad_lod_thresh or give fewer annotations)\n"),
            std::string::npos)
      << refused.err;
  EXPECT_FALSE(std::ifstream(dir.file("four.vcf.gz")).good());
  EXPECT_FALSE(std::ifstream(dir.file("four.tranches")).good());

  const ProcessResult nine = run_shell(run + "--tranches_file nine.tranches nine.vcf.gz");
  ASSERT_EQ(nine.status, 0) << nine.err;
  EXPECT_NE(nine.err.find("\nnegative training data size 9\n"), std::string::npos) << nine.err;
  const std::vector<double> lods = writtenLods(dir.path(), "nine");
  for (double lod : lods) EXPECT_TRUE(std::isfinite(lod)) << lod;
  EXPECT_EQ(lods.size(), 116u + 4);  // every scored site, then the four tranches
}

// VarCal over synth_varcal_separation.py's call set made with `args` (its
// truth the training and truth resource) with `words`, the annotations and
// options: every VQSLOD and tranche cut written (see writtenLods), and the
// run's standard error in `err`; none, and a failure, when a step fails.
std::vector<double> separationLods(const std::string& args, const std::string& words, std::string& err) {
  TempDir dir;
  const std::string data = dir.file("sep");
  const ProcessResult made = run_shell(
      "python3 " + q(std::string(QM_SOURCE_DIR) + "/scripts/synth_varcal_separation.py") + " " + q(data) + " " + args +
      " && cd " + q(data) +
      " && samtools faidx ref.fa && for f in calls truth; do bgzip -f $f.vcf && tabix -p vcf $f.vcf.gz; done");
  if (made.status != 0) {
    ADD_FAILURE() << made.err;
    return {};
  }
  const ProcessResult r = run_shell("cd " + q(data) + " && timeout 300 " + q(QM_DRIVER_PATH) +
                                    " -t 2 -r ref.fa --algo VarCal --vcf calls.vcf.gz --var_type SNP"
                                    " --resource truth.vcf.gz --resource_param"
                                    " truth,known=true,training=true,truth=true,prior=12 " +
                                    words + " --tranches_file out.tranches out.vcf.gz");
  err = r.err;
  if (r.status != 0) {
    ADD_FAILURE() << "status " << r.status << "\n" << r.err;
    return {};
  }
  return writtenLods(data, "out");
}

// Ten negative Gaussians asked for 13 negative training sites over five
// annotations: most are fitted on one to three sites. One of them, whose
// singular scatter rounding let factorise, gave densities near 1e15 and
// VQSLODs down to -1.2e15, which the 100% tranche then cut at. No component
// of too few sites is denser than one of the floor covariance, so the log
// odds stay near the default run's (lowest -50.8 with two Gaussians).
TEST(VarCalPeer, ManyNegativeGaussiansOnFewSitesKeepTheLogOddsBounded) {
  std::string err;
  const std::vector<double> lods = separationLods("--good 600 --bad 8 --seed 22",
                                                  "--annotation QD --annotation FS --annotation SOR --annotation MQ"
                                                  " --annotation ReadPosRankSum --max_neg_gaussians 10",
                                                  err);
  EXPECT_NE(err.find("\nnegative training data size 13\n"), std::string::npos) << err;
  EXPECT_EQ(lods.size(), 608u + 4);  // every site, then the four tranches
  ASSERT_FALSE(lods.empty());
  EXPECT_GT(*std::min_element(lods.begin(), lods.end()), -100);
}

// MQRankSum is 0 at nine sites in ten, as a rank-sum test is wherever every
// read has the same mapping quality. The good model's Gaussian of the 355
// sites at 0 had a variance of rounding noise there: it was so dense at
// them that only 7 sites fell below the bad-LOD threshold, and the bad
// model's two Gaussians, fitted on 4 and 3 of them, fell off so steeply
// beside them that the VQSLODs reached 41,224. No Gaussian is narrower than
// the floor in any direction, so 22 sites train the bad model and the log
// odds stay within a few dozen.
TEST(VarCalPeer, ManySitesSharingOneValueOfAnAnnotationKeepTheLogOddsBounded) {
  std::string err;
  const std::vector<double> lods = separationLods("--good 400 --bad 20 --seed 5 --discrete MQRankSum",
                                                  "--annotation QD --annotation FS --annotation SOR"
                                                  " --annotation MQRankSum --annotation ReadPosRankSum",
                                                  err);
  EXPECT_EQ(lods.size(), 420u + 4);  // every site, then the four tranches
  double farthest = 0;
  for (double lod : lods)
    if (!(std::fabs(lod) <= farthest)) farthest = std::fabs(lod);  // a NaN sticks
  EXPECT_LE(farthest, 1000);
}

}  // namespace
