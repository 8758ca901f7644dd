// DNAModelTrain's set-up through driver runs: its usage, every refusal of
// its options and files with the exact message, the input checks that list
// every problem before one refusal, the layering of hyper-parameters, and
// the model files its packing mode writes, read back by the predictor, as
// a stencil and as a Ferrovan model bundle.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/calling/model_file.h"
#include "algo/vmodel/dna_model_apply.h"
#include "algo/vmodel/dna_model_train_fixture.h"
#include "vcf/vcf_header.h"

namespace {

using trainrun::callsHeader;
using trainrun::kLabelLine;
using trainrun::kSetup;
using trainrun::q;
using nlohmann::json;

class TrainSetup : public trainrun::TrainRun {
 protected:
  void SetUp() override {
    TrainRun::SetUp();
    // One diploid SNP whose header has neither a LABEL line nor a model ID. Plain runs accept it;
    // the tests that demand a model ID rely on its being refused.
    vcf("calls.vcf.gz", callsHeader() + "c1\t100\t.\tA\tG\t50\t.\t.\tGT\t0/1\n");
  }
};

// Counts occurrences, so a test can require that a message is printed exactly once and not merely
// somewhere.
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(TrainSetup, UsageHidesParamAndOutMatAndTheAlgoIsNotListed) {
  ProcessResult r = run_process({QM_DRIVER_PATH, "--help", "--algo", "DNAModelTrain"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("Usage for DNAModelTrain:\n  driver -r reference.fasta [driver_options] \\\n"
                       "         --algo DNAModelTrain [algo_options] output_model\n\n"
                       "Options for DNAModelTrain:\n"
                       "  -t, --truth           Truth File\n"
                       "  -v, --vcf             Input VCF file for model prediction\n"
                       "  -m, --model           Model Stencil\n"
                       "  -w, --weight          Sample weights\n"
                       "  -h, --hyper_param     Model hyperparameters\n"
                       "      --holdout         The holdout chromosome for testing\n"),
            std::string::npos)
      << r.err;
  // Both options are accepted when given, as other tests here show, but the usage must not mention
  // them.
  EXPECT_EQ(r.err.find("--param"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("out_mat"), std::string::npos) << r.err;
  ProcessResult list = run_process({QM_DRIVER_PATH, "--help", "algo"});
  EXPECT_EQ(list.err.find("DNAModelTrain"), std::string::npos) << list.err;
  // Unlisted, it still runs by name.
  ProcessResult run = train(kSetup + " --out_mat 1 -v calls.vcf.gz out");
  EXPECT_EQ(run.status, 0) << run.err;
}

TEST_F(TrainSetup, ConstructorRefusalsEndWithStatusOne) {
  // Names SNP features but no INDEL features, and is still refused as having no features
  // information.
  write_file(dir.file("nofeatures.json"), "{\"SNP_features\": [\"QUAL\"]}");
  write_file(dir.file("broken.json"), "{\"num_trees\": ");
  // One above 20220301, the version the plain stencil carries, to test the upper bound right at
  // its edge.
  write_model_doc(dir.file("newer.model"), [] {
    json d = trainrun::stencilDoc();
    d["model_version"] = 20220302;
    return d;
  }());
  // Has the other keys but no version, and is refused as too old, not as incomplete.
  write_model_doc(dir.file("unversioned.model"), [] {
    json d = trainrun::stencilDoc();
    d.erase("model_version");
    return d;
  }());
  // Lacks algo_param as well as the version. It is reported as missing parameters, so that check
  // comes before the version check.
  write_model_doc(dir.file("keyless.model"), json{{"model_ID", ""}, {"algo_name", "Ferrovan"}});
  // A valid container around a payload that is not JSON, against a file that is no container at
  // all: the first is reported as corrupted, the second as failing to load.
  ASSERT_TRUE(write_model_file(dir.file("corrupt.model").c_str(), "##h\n", "not json"));
  write_file(dir.file("plain.model"), "no container\n");
  struct Case {
    std::string words;
    std::string message;
  };
  // The words pass through a shell, so the quotes are the shell's: ' 1' arrives with its blank,
  // which gives two spaces in the message, while an empty value is printed as ''. The --out_mat
  // and -w value rows name no stencil, so refusing those values does not depend on one. 1e999
  // overflows a double, while 1e39 fits one and still exceeds the 3.4e38 limit. Messages ending in
  // a colon and blank are matched up to there, because the parser's own text follows.
  const Case cases[] = {
      {"--out_mat 3 out", "Error: DNAModelTrain: Invalid out_mat value 3\n"},
      {"--out_mat -1 out", "Error: DNAModelTrain: Invalid out_mat value -1\n"},
      {"--out_mat 1x out", "Error: DNAModelTrain: Invalid out_mat value 1x\n"},
      {"--out_mat ' 1' out", "Error: DNAModelTrain: Invalid out_mat value  1\n"},
      {"--out_mat '' out", "Error: DNAModelTrain: Invalid out_mat value ''\n"},
      {"-w 0 out", "Error: DNAModelTrain: Invalid weights input 0, weight must be positive\n"},
      {"-w -1 out", "Error: DNAModelTrain: Invalid weights input -1, weight must be positive\n"},
      {"-w 0.5x out", "Error: DNAModelTrain: Invalid weights input 0.5x, only numbers are allowed\n"},
      // Infinite weights, and numbers after blanks, were taken.
      {"-w inf out", "Error: DNAModelTrain: Invalid weights input inf, weight must be at most 3.4e38\n"},
      {"-w 1e999 out", "Error: DNAModelTrain: Invalid weights input 1e999, weight must be at most 3.4e38\n"},
      {"-w 1e39 out", "Error: DNAModelTrain: Invalid weights input 1e39, weight must be at most 3.4e38\n"},
      {"-w ' 1' out", "Error: DNAModelTrain: Invalid weights input  1, only numbers are allowed\n"},
      {"-w '' out", "Error: DNAModelTrain: Invalid weights input '', only numbers are allowed\n"},
      // A holdout the reference lacks once left the test files empty.
      {kSetup + " --holdout chrX out", "Error: DNAModelTrain: invalid holdout chrX: no such contig in the reference\n"},
      {"--bogus 1 out", "Error: DNAModelTrain: Unkown option\n"},
      {kSetup, "Error: DNAModelTrain: Missing output file\n"},
      {kSetup + " a b", "Error: DNAModelTrain: Extra argument after output\n"},
      {kSetup + " -p nofeatures.json out", "Error: DNAModelTrain: The parameter file does not contain features "
                                           "information.\n"},
      {kSetup + " -p missing.json out", "Error: DNAModelTrain: Missing parameter file missing.json\n"},
      {"-m stencil.model out", "Error: DNAModelTrain: Hyper parameter file  is not readable\n"},
      {"-m stencil.model -h broken.json out", "Error: DNAModelTrain: Failed to parse hyper parameter file broken.json: "},
      {"-h hyper.json -m plain.model out", "Error: DNAModelTrain: Failed to load model file plain.model\n"},
      {"-h hyper.json -m corrupt.model out", "Error: DNAModelTrain: The model file corrupt.model is corrupted: "},
      {"-h hyper.json -m keyless.model out",
       "Error: DNAModelTrain: The model file keyless.model is invalid, some required parameters are missing\n"},
      {"-h hyper.json -m newer.model out",
       "Error: DNAModelTrain: The model file newer.model version 20220302 is not supported\n"},
      {"-h hyper.json -m unversioned.model out",
       "Error: DNAModelTrain: Model with version older than 20220301 is no longer supported\n"},
      {kSetup + " -v calls.vcf.gz -w 1 -w 1 out",
       "Error: DNAModelTrain: Number of weights does not match number of training VCF files.\n"},
      {kSetup + " -v calls.vcf.gz -t calls.vcf.gz -t calls.vcf.gz out",
       "Error: DNAModelTrain: Number of truth VCF files does not match number of training VCF files.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    ProcessResult r = train(c.words);
    // Status 1 marks a refusal before any training; a training that starts and fails ends with
    // 255.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // Reads without a reference: the traversal, which needs one.
  ProcessResult noRef = train(kSetup + " out", "-i " + q(std::string(QM_SOURCE_DIR) + "/examples/reads.bam"));
  // The second argument of train replaces the default "-r ref.fa", so this run has reads but no
  // reference.
  EXPECT_EQ(noRef.status, 1);
  EXPECT_NE(noRef.err.find("Error: DNAModelTrain: Missing reference\n"), std::string::npos) << noRef.err;
}

TEST_F(TrainSetup, OptionValuesThatAreTaken) {
  // TRUE keeps the data files and trains nothing; false and 2 train, here
  // on too few rows, so training fails and the data files stay (a failed
  // run's only files it leaves, on purpose and saying so).
  struct Case {
    std::string value;
    bool dataKept;
    int status;
  };
  // Status tells the modes apart: 0 when the run stops after the data files, 255 when training
  // starts and fails on the single record of calls.vcf.gz. The data files are expected in every
  // row.
  const Case cases[] = {{"TRUE", true, 0}, {"false", true, 255}, {"2", true, 255}, {"1", true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Each value gets its own output name, so files kept by one run cannot satisfy the next run's
    // checks.
    const std::string out = "out_" + c.value;
    ProcessResult r = train(kSetup + " -w 1e-3 -v calls.vcf.gz --out_mat " + c.value + " " + out);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status != 0) {
      EXPECT_NE(r.err.find("Error: Model Training: "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("DNAModelTrain: the training data files are kept as "), std::string::npos) << r.err;
    }
    EXPECT_EQ(exists(out + ".SNP.train.weight"), c.dataKept);
    // No model may appear under the output name, whether training was skipped or failed.
    EXPECT_FALSE(exists(out));
  }
}

TEST_F(TrainSetup, HyperParameterChecksListEveryBadValueThenRefuse) {
  struct Case {
    std::string name, json;
    std::vector<std::string> lines;  // each once; empty: the set-up passes
  };
  // A variant type's own map overrides the shared values, and the SNP result is checked before the
  // INDEL one. In "indel" the SNP map replaces the shared 0 with 800 and passes, while INDEL
  // inherits the 0 and is refused for it. In "negative" and "shared" the bad value reaches both
  // types but is reported once, since the SNP refusal ends the run. A learning rate of 1 is taken,
  // 0 and 1.5 are not. An unusable seed, as in "taken", brings no complaint.
  const Case cases[] = {
      // The SNP map is checked first and refused alone; its 800 replaces
      // the shared 0, and 12.5 counts as 12.
      {"snp", "{\"num_trees\": 0, \"bagging_freq\": 0, \"num_leaves\": 12.5, \"learning_rate\": 0.05,"
              " \"SNP\": {\"num_trees\": 800, \"learning_rate\": 1, \"early_stopping_round\": \"500\","
              " \"num_leaves\": -5}}",
       {"DNAModelTrain: Invalid early_stopping_round value \"500\"\n", "DNAModelTrain: Invalid num_leaves value -5\n"}},
      {"indel", "{\"num_trees\": 0, \"SNP\": {\"num_trees\": 800},"
                " \"INDEL\": {\"learning_rate\": 0, \"bagging_fraction\": 0.05, \"feature_fraction\": \"x\"}}",
       {"DNAModelTrain: Invalid num_trees value 0\n", "DNAModelTrain: Invalid learning_rate value 0\n",
        "DNAModelTrain: Invalid feature_fraction value \"x\"\n"}},
      {"negative", "{\"num_trees\": -5}", {"DNAModelTrain: Invalid num_trees value -5\n"}},
      {"shared", "{\"learning_rate\": 1.5, \"num_trees\": 500, \"SNP\": {\"num_trees\": 800}}",
       {"DNAModelTrain: Invalid learning_rate value 1.5\n"}},
      {"taken", "{\"num_trees\": 500, \"learning_rate\": 1, \"bagging_freq\": 0, \"num_leaves\": 12.5,"
                " \"seed\": \"x\", \"SNP\": {\"num_trees\": 800}, \"INDEL\": {}}",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir.file(c.name + ".json"), c.json);
    // With --out_mat 1 the run ends after the data files, so a row that passes the checks ends
    // with 0 and needs no successful training.
    ProcessResult r = train("-m stencil.model -h " + c.name + ".json --out_mat 1 -v calls.vcf.gz out_" + c.name);
    if (c.lines.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 1);
    for (const std::string& line : c.lines) EXPECT_EQ(count(r.err, line), 1u) << line << r.err;
    // The total must match too, so a complaint about a value the row does not list, such as the
    // bagging_freq of 0, fails the test.
    EXPECT_EQ(count(r.err, ": Invalid "), c.lines.size()) << r.err;
    EXPECT_EQ(count(r.err, "Error: DNAModelTrain: Please double check the hyperparameters defined in json file\n"),
              1u)
        << r.err;
  }
}

TEST_F(TrainSetup, InputChecksListEveryProblemThenRefuse) {
  const std::string gtLess = callsHeader() + "c1\t100\t.\tA\tG\t50\t.\t.\tGQ\t30\n";
  // The header gives c1 9999 bases where the reference has 6000, and that alone makes the contigs
  // incompatible.
  vcf("long.vcf.gz", vcfrun::header({{"c1", 9999}, {"c2", 3000}}, {"s1"}) + "c1\t100\t.\tA\tG\t50\t.\t.\tGT\t0/1\n");
  vcf("nogt.vcf.gz", gtLess);
  vcf("triploid.vcf.gz", callsHeader() + "c1\t100\t.\tA\tG\t50\t.\t.\tGT\t0/1/1\n");
  vcf("haploid.vcf.gz", callsHeader() + "c1\t100\t.\tA\tG\t50\t.\t.\tGT\t1\n");
  // The same haploid record as before plus a LABEL, which is what ploidy 1 requires in place of a
  // truth file.
  vcf("haploid_label.vcf.gz", callsHeader(kLabelLine) + "c1\t100\t.\tA\tG\t50\t.\tLABEL=1\tGT\t1\n");
  // The truth files have one, two and three samples and no records, so they differ only in what
  // the sample count check looks at.
  vcf("truth1.vcf.gz", callsHeader("", {"TRUTH"}));
  vcf("truth2.vcf.gz", callsHeader("", {"TRUTH", "QUERY"}));
  vcf("truth3.vcf.gz", callsHeader("", {"A", "B", "C"}));
  // A header without data lines: there is no genotype to read a ploidy from, and the file is
  // accepted.
  vcf("empty.vcf.gz", callsHeader());
  vcf("id_m1.vcf.gz", callsHeader("##QuillmarModelID=m1\n") + "c1\t100\t.\tA\tG\t50\t.\t.\tGT\t0/1\n");
  vcf("id_m2.vcf.gz", callsHeader("##QuillmarModelID=m2\n") + "c1\t100\t.\tA\tG\t50\t.\t.\tGT\t0/1\n");
  write_model_doc(dir.file("m1.model"), trainrun::stencilDoc("m1"));
  const std::string contigs = "DNAModelTrain: Contigs in vcf long.vcf.gz are not compatible with reference\n";
  const std::string noId =
      " does not contain a model ID. Please include the model file when running Ferrovan.\n";
  struct Case {
    std::string words;
    std::vector<std::string> lines;  // empty: the run passes
  };
  // The first row has three faulty files and expects a line for each, so the checks go on past the
  // first problem. The first input sets the ploidy for the rest: after haploid_label.vcf.gz,
  // calls.vcf.gz with ploidy 2 is called inconsistent, though it passes alone. The row with two
  // bad truth files also gives two inputs, because unequal numbers are refused with another
  // message.
  const Case cases[] = {
      {"-v long.vcf.gz -v nogt.vcf.gz -v triploid.vcf.gz",
       {contigs, "DNAModelTrain: missing GT annotation in vcf nogt.vcf.gz\n",
        "DNAModelTrain: unsupported ploidy 3 in vcf triploid.vcf.gz\n"}},
      {"-v haploid.vcf.gz", {"DNAModelTrain: annotation INFO/LABEL is required for vcf haploid.vcf.gz with ploidy 1\n"}},
      {"-v haploid_label.vcf.gz", {}},
      {"-v calls.vcf.gz", {}},
      {"-v haploid_label.vcf.gz -v calls.vcf.gz", {"DNAModelTrain: inconsistent ploidy 2 in vcf calls.vcf.gz\n"}},
      {"-v haploid_label.vcf.gz -t truth2.vcf.gz", {"DNAModelTrain: truth files not supported for ploidy 1\n"}},
      {"-v calls.vcf.gz -v calls.vcf.gz -t truth1.vcf.gz -t truth3.vcf.gz",
       {"DNAModelTrain: Truth vcf truth1.vcf.gz has other than 2 samples\n",
        "DNAModelTrain: Truth vcf truth3.vcf.gz has other than 2 samples\n"}},
      {"-v calls.vcf.gz -t truth2.vcf.gz", {}},
      {"-v empty.vcf.gz", {}},
      {"", {}},  // no input: empty data files
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    ProcessResult r = train(kSetup + " --out_mat 1 " + c.words + " out");
    if (c.lines.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      // The INDEL test file is expected even though no row supplies an INDEL, so a data file is
      // written when it has no rows.
      EXPECT_TRUE(exists("out.INDEL.test.weight"));
      continue;
    }
    EXPECT_EQ(r.status, 1);
    // Looks only for the listed lines; unlike the hyper-parameter test, it does not count for
    // extra ones.
    for (const std::string& line : c.lines) EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
    EXPECT_NE(r.err.find("Error: DNAModelTrain: Invalid input files\n"), std::string::npos) << r.err;
  }
  // The stencil's model ID, also against an input without data lines.
  ProcessResult ids = train("-m m1.model -h hyper.json --out_mat 1 -v id_m1.vcf.gz -v id_m2.vcf.gz -v calls.vcf.gz "
                            "-v empty.vcf.gz out");
  EXPECT_EQ(ids.status, 1);
  // id_m1.vcf.gz carries the stencil's ID and must not be blamed. The two searches cover both
  // message forms, the mismatch and the missing ID.
  EXPECT_EQ(ids.err.find("input. id_m1.vcf.gz"), std::string::npos) << ids.err;
  EXPECT_EQ(ids.err.find("VCF id_m1.vcf.gz"), std::string::npos) << ids.err;
  // The ID is read from the header, which is why empty.vcf.gz is named although it has no data
  // lines.
  for (const std::string& line :
       {std::string("DNAModelTrain: The Model ID does not match. Please check your VCF input. id_m2.vcf.gz\n"),
        "DNAModelTrain: The Ferrovan output VCF calls.vcf.gz" + noId,
        "DNAModelTrain: The Ferrovan output VCF empty.vcf.gz" + noId})
    EXPECT_NE(ids.err.find(line), std::string::npos) << line << ids.err;
  EXPECT_EQ(train("-m m1.model -h hyper.json --out_mat 1 -v id_m1.vcf.gz out").status, 0);
}

TEST_F(TrainSetup, PackingWritesAModelThatEveryReaderTakes) {
  // The first argument, 2 here and 1 for INDEL, agrees with the number of names in SNP_features
  // and INDEL_features below.
  const std::string snp = class_model_text(2, 0, 50, {0.1, 0.2, 0.3, 0.4}, {0.4, 0.3, 0.2, 0.1});
  const std::string indel = class_model_text(1, -1, 0, {0.25, 0.25, 0.25, 0.25});
  write_file(dir.file("snp.txt"), snp);
  write_file(dir.file("indel.txt"), indel);
  // The two model entries are paths, which packing replaces with the files' text. No model_version
  // is given, since packing adds it. The 300 in algo_param is a value Ferrovan refuses, used
  // further down to show that the packed words reach its option parser.
  json params{{"model_ID", "m1"},
              {"algo_name", "Ferrovan"},
              {"algo_param", "--min_base_qual 300"},
              {"model_params", {{"mirror", "2"}}},
              {"SNP_features", {"QUAL", "GQ"}},
              {"INDEL_features", {"QUAL"}},
              {"SNP_model", dir.file("snp.txt")},
              {"INDEL_model", dir.file("indel.txt")}};
  write_file(dir.file("params.json"), params.dump());
  // No reference, no reads: the packing mode, which reads no VCF.
  ProcessResult r = train("-p params.json -v never.vcf.gz packed.model", "");
  // never.vcf.gz does not exist, so success also shows that packing leaves the -v files unopened.
  ASSERT_EQ(r.status, 0) << r.err;
  std::string header, payload;
  ASSERT_TRUE(read_model_file(dir.file("packed.model").c_str(), header, payload));
  // Only the start of the line is compared, as what follows it is not fixed.
  EXPECT_EQ(header.rfind("##Created on ", 0), 0u) << header;
  const json doc = json::parse(payload);
  // The payload holds the model text itself, so the packed file no longer depends on snp.txt.
  EXPECT_EQ(doc["SNP_model"], snp);
  EXPECT_EQ(doc["model_version"], 20220301);

  // The packed model has the ID m1, so the predictor is given a header that carries the same ID.
  VCFHeader withId;
  size_t pos = 0;
  ASSERT_TRUE(withId.read("##fileformat=VCFv4.2\n##QuillmarModelID=m1\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO"
                          "\tFORMAT\ts1\n",
                          pos));
  DNAModelApply::Model model;
  model.load(dir.file("packed.model"), withId, "DNAModelApply");
  EXPECT_EQ(model.model_ID, "m1");
  EXPECT_EQ(model.data.snpColumns.size(), 2u);
  EXPECT_EQ(model.data.mirror, 2);

  // As a stencil: its model ID is required of the inputs.
  vcf("id_m1.vcf.gz", callsHeader("##QuillmarModelID=m1\n") + "c1\t100\t.\tA\tG\t50\t.\t.\tGT\t0/1\n");
  EXPECT_EQ(train("-m packed.model -h hyper.json --out_mat 1 -v id_m1.vcf.gz out").status, 0);
  // calls.vcf.gz has no model ID, so the same stencil that accepted id_m1.vcf.gz refuses it.
  EXPECT_EQ(train("-m packed.model -h hyper.json --out_mat 1 -v calls.vcf.gz out").status, 1);

  // As a Ferrovan model bundle: its parameter words join the caller's options.
  const std::string ex = std::string(QM_SOURCE_DIR) + "/examples/";
  ProcessResult bundle = run_process({QM_DRIVER_PATH, "-r", ex + "ref.fa", "-i", ex + "reads.bam", "--algo",
                                      "Ferrovan", "--model", dir.file("packed.model"), dir.file("f.vcf.gz")});
  EXPECT_EQ(bundle.status, 1);
  // The command line never mentions min_base_qual; the name can only come from the words packed in
  // the model.
  EXPECT_NE(bundle.err.find("min_base_qual"), std::string::npos) << bundle.err;
  // With 12 in place of 300 the option is accepted. The model must be packed again, because the
  // earlier file keeps its own copy of the words.
  params["algo_param"] = "--min_base_qual 12";
  write_file(dir.file("params.json"), params.dump());
  ASSERT_EQ(train("-p params.json packed2.model", "").status, 0);
  ProcessResult called = run_process({QM_DRIVER_PATH, "-r", ex + "ref.fa", "-i", ex + "reads.bam", "--interval",
                                      "chr1:1-2000", "--algo", "Ferrovan", "--model", dir.file("packed2.model"),
                                      dir.file("f.vcf.gz")});
  ASSERT_EQ(called.status, 0) << called.err;
  // The caller writes the packed ID into its output header, the line that training with this model
  // as stencil asks of its inputs.
  EXPECT_NE(run_shell("zcat " + q(dir.file("f.vcf.gz"))).out.find("##QuillmarModelID=m1\n"), std::string::npos);
}

TEST_F(TrainSetup, PackingRefusesAMissingParameterFile) {
  // The empty string stands for leaving out -p altogether. Without a reference or reads the run is
  // still in packing mode, so it gives the same refusal with an empty file name.
  for (const std::string& words : {std::string("missing.json"), std::string("")}) {
    SCOPED_TRACE(words);
    ProcessResult r = train((words.empty() ? "" : "-p " + words) + " packed.model", "");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: DNAModelTrain: Missing parameter file " + words + "\n"), std::string::npos) << r.err;
    // A refused packing must not leave an output that could be taken for a model.
    EXPECT_FALSE(exists("packed.model"));
  }
}

}  // namespace
