// DNAModelTrain's rows and data files through driver runs: golden rows of
// hand-written labelled and truth-labelled calls, the weight lines, the
// training/validation/test split, and the twelve files of a generated call
// set alike whatever the threads and shards, with nothing left behind in
// the temporary folder, on a full disk or when training fails.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "algo/calling/model_file.h"
#include "algo/vmodel/dna_model_train_fixture.h"
#include "support/contig_order_check.h"

namespace {

using trainrun::callsHeader;
using trainrun::kLabelLine;
using trainrun::kSetup;
using trainrun::q;

const char* const kSuffixes[] = {".SNP.train",   ".SNP.train.weight",   ".SNP.valid",   ".SNP.valid.weight",
                                 ".SNP.test",    ".SNP.test.weight",    ".INDEL.train", ".INDEL.train.weight",
                                 ".INDEL.valid", ".INDEL.valid.weight", ".INDEL.test",  ".INDEL.test.weight"};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class TrainRows : public trainrun::TrainRun {
 protected:
  void features(const std::string& list) {
    write_file(dir.file("features.json"), "{\"SNP_features\": [" + list + "], \"INDEL_features\": [" + list + "]}");
  }
  // The files no run of the fixture should leave in `folder`.
  std::string filesIn(const std::string& folder) const {
    return run_shell("cd " + q(dir.path()) + " && find " + q(folder) + " -type f | sort").out;
  }
};

TEST_F(TrainRows, LabelledRowsAndTheirWeights) {
  features("\"QUAL\", \"MQ\", \"FS\"");
  const std::string gt = "\tGT\t0/1\n";
  vcf("calls.vcf.gz", callsHeader(kLabelLine) +
                          "c1\t180\t.\tA\tG\t60\t.\tMQ=0.5;LABEL=1" + gt +  // position 179: training
                          "c1\t181\t.\tA\tG\t61\t.\tMQ=1;LABEL=2" + gt +    // 180: validation
                          "c1\t250\t.\tA\tG\t62\t.\tLABEL=1,0" + gt +       // the first value
                          "c1\t350\t.\tA\tG\t63\t.\tMQ=2" + gt +            // no label, no row
                          "c1\t450\t.\tA\tG\tinf\t.\tLABEL=0" + gt +
                          "c1\t550\t.\tA\tG\tnan\t.\tLABEL=0" + gt +
                          "c1\t750\t.\tAT\tA\t64\t.\tFS=1e-05;LABEL=2\tGT\t1/1\n"
                          "c2\t150\t.\tA\tG\t65\t.\tLABEL=1" + gt);
  vcf("more.vcf.gz", callsHeader(kLabelLine) + "c1\t850\t.\tA\tG\t66\t.\tLABEL=1" + gt);
  ProcessResult r = train(kSetup + " -p features.json --out_mat 1 -v calls.vcf.gz -v more.vcf.gz -w 1 -w 0.5 out");
  ASSERT_EQ(r.status, 0) << r.err;
  // Shards merge in genome order: the second input's c1 row comes before c2's.
  EXPECT_EQ(file("out.SNP.train"), "1,60,0.5,-999\n1,62,-999,-999\n0,inf,-999,-999\n0,nan,-999,-999\n1,66,-999,-999\n"
                                   "1,65,-999,-999\n");
  EXPECT_EQ(file("out.SNP.train.weight"), "1\n1\n1\n1\n0.5\n1\n");
  EXPECT_EQ(file("out.SNP.valid"), "2,61,1,-999\n");
  EXPECT_EQ(file("out.SNP.valid.weight"), "1\n");
  EXPECT_EQ(file("out.INDEL.train"), "2,64,-999,1e-05\n");
  EXPECT_EQ(file("out.SNP.test") + file("out.INDEL.test") + file("out.SNP.test.weight"), "");

  // The holdout contig's rows all go to the test files.
  ProcessResult held = train(kSetup + " -p features.json --out_mat 1 -v calls.vcf.gz --holdout c2 held");
  ASSERT_EQ(held.status, 0) << held.err;
  EXPECT_EQ(file("held.SNP.test"), "1,65,-999,-999\n");
  EXPECT_EQ(file("held.SNP.test.weight"), "1\n");
  EXPECT_EQ(file("held.SNP.train"), "1,60,0.5,-999\n1,62,-999,-999\n0,inf,-999,-999\n0,nan,-999,-999\n");
}

// A class with fewer training rows than a leaf needs is one the model
// cannot learn: the run says how many rows each type and class has, and
// warns for each such class (19 rows warn, 20 do not).
TEST_F(TrainRows, RowCountsByTypeAndClassWarnOfClassesTooThinToLearn) {
  std::string records;
  int pos = 101;  // 0-based 100 to 164: all training rows
  auto add = [&](int label, int n) {
    for (int i = 0; i < n; ++i, ++pos)
      records += "c1\t" + std::to_string(pos) + "\t.\tA\tG\t60\t.\tLABEL=" + std::to_string(label) + "\tGT\t0/1\n";
  };
  add(0, 19);
  add(1, 25);
  add(2, 20);
  add(7, 1);
  records += "c1\t181\t.\tA\tG\t60\t.\tLABEL=1\tGT\t0/1\n";  // 0-based 180: validation
  vcf("calls.vcf.gz", callsHeader(kLabelLine) + records);
  ProcessResult r = train(kSetup + " --out_mat 1 -v calls.vcf.gz out");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("DNAModelTrain: SNP rows by class (training/validation/test): 0/0 19/0/0, 0/1 25/1/0, "
                       "1/1 20/0/0, 1/2 0/0/0, other labels 1/0/0\n"
                       "DNAModelTrain: INDEL rows by class (training/validation/test): 0/0 0/0/0, 0/1 0/0/0, "
                       "1/1 0/0/0, 1/2 0/0/0\n"),
            std::string::npos)
      << r.err;
  const std::string tail = ": the model learns little or nothing of it and will seldom predict it\n";
  for (const char* thin : {"SNP class 0/0 has 19", "SNP class 1/2 has 0", "INDEL class 0/0 has 0",
                           "INDEL class 0/1 has 0", "INDEL class 1/1 has 0", "INDEL class 1/2 has 0"})
    EXPECT_NE(r.err.find(std::string("Warning: DNAModelTrain: ") + thin +
                         " training rows, fewer than min_data_in_leaf (20)" + tail),
              std::string::npos)
        << thin << "\n"
        << r.err;
  EXPECT_EQ(r.err.find("SNP class 0/1 has"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("SNP class 1/1 has"), std::string::npos) << r.err;
}

TEST_F(TrainRows, ALabelThatIsNoNumberEndsTheRunNamingTheLine) {
  vcf("bad.vcf.gz", callsHeader(kLabelLine) + "c1\t100\t.\tA\tG\t60\t.\tLABEL=1\tGT\t0/1\n"
                                              "c1\t130\t.\tA\tG\t60\t.\tLABEL=x\tGT\t0/1\n");
  ProcessResult r = train(kSetup + " --out_mat 1 -v bad.vcf.gz out");
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("DNAModelTrain: INFO/LABEL value \"x\" is not an integer in bad.vcf.gz at c1:130"),
            std::string::npos)
      << r.err;
  for (const char* suffix : kSuffixes) EXPECT_FALSE(exists(std::string("out") + suffix)) << suffix;
}

TEST_F(TrainRows, TruthDecisionsLabelTheCalls) {
  features("\"QUAL\", \"pos_dist_mean\"");
  const std::string h = callsHeader();
  // QUAL numbers the calls; the truth line of each follows it.
  struct Line {
    std::string call, truth;
  };
  const Line table[] = {
      {"c1\t1000\t.\tA\tG\t1\t.\t.\tGT\t0/1", "c1\t1000\t.\tA\tG\t.\t.\t.\tGT:BD\t.:.\t0/1:TP"},
      {"c1\t1100\t.\tA\tG\t2\t.\t.\tGT\t1/1", "c1\t1100\t.\tA\tG\t.\t.\t.\tGT:BD\t.:.\t1/1:TP"},
      {"c1\t1200\t.\tA\tG\t3\t.\t.\tGT\t0/1", "c1\t1200\t.\tA\tG\t.\t.\t.\tGT:BD\t./.:.\t0/1:FP"},
      {"c1\t1300\t.\tA\tG\t4\t.\t.\tGT\t0/1", "c1\t1300\t.\tA\tG\t.\t.\t.\tGT:BD\t1/1:.\t0/1:FP"},
      // An FP truth allele with copies that no call allele matches: no row.
      {"c1\t1400\t.\tA\tG\t5\t.\t.\tGT\t0/1", "c1\t1400\t.\tA\tC\t.\t.\t.\tGT:BD\t1/1:.\t0/1:FP"},
      // No truth line: no record, no neighbour.
      {"c1\t1500\t.\tA\tG\t6\t.\t.\tGT\t0/1", ""},
      // Neither TP nor FP: a neighbour without a row.
      {"c1\t1600\t.\tA\tG\t7\t.\t.\tGT\t0/1", "c1\t1600\t.\tA\tG\t.\t.\t.\tGT:BD\t./.:.\t0/1:."},
      // The SNP sorts before the truth deletion at its start: no record.
      {"c1\t1700\t.\tA\tG\t8\t.\t.\tGT\t0/1", "c1\t1700\t.\tAT\tA\t.\t.\t.\tGT:BD\t.:.\t0/1:TP"},
      // Two ALTs: the mirrored record follows its own.
      {"c1\t2000\t.\tA\tAC,ACC\t9\t.\t.\tGT\t1/2", "c1\t2000\t.\tA\tAC,ACC\t.\t.\t.\tGT:BD\t.:.\t1/2:TP"},
      {"c1\t2100\t.\tA\tAC,ACC\t10\t.\t.\tGT\t0/2", "c1\t2100\t.\tA\tAC,ACC\t.\t.\t.\tGT:BD\t.:.\t0/2:TP"},
      // A haploid two-ALT call counts both ALTs.
      {"c1\t2200\t.\tA\tC,G\t11\t.\t.\tGT\t2", "c1\t2200\t.\tA\tC,G\t.\t.\t.\tGT:BD\t.:.\t2:TP"},
      // FP lines that count more copies than the ploidy: no row.
      {"c1\t2300\t.\tA\tG\t12\t.\t.\tGT\t0/1",
       "c1\t2300\t.\tA\tG\t.\t.\t.\tGT:BD\t1/1:.\t0/1:FP\nc1\t2300\t.\tA\tG\t.\t.\t.\tGT:BD\t1/1:.\t0/1:FP"},
      // Window edges: a neighbour at exactly 1000 before a step's start counts.
      {"c1\t3001\t.\tA\tG\t13\t.\t.\tGT\t0/1", "c1\t3001\t.\tA\tG\t.\t.\t.\tGT:BD\t.:.\t0/1:TP"},
      {"c1\t4001\t.\tA\tG\t14\t.\t.\tGT\t0/1", "c1\t4001\t.\tA\tG\t.\t.\t.\tGT:BD\t.:.\t0/1:TP"},
  };
  std::string calls = h, truth = callsHeader("", {"TRUTH", "QUERY"});
  for (const Line& l : table) {
    calls += l.call + "\n";
    if (!l.truth.empty()) truth += l.truth + "\n";
  }
  vcf("calls.vcf.gz", calls);
  vcf("truth.vcf.gz", truth);
  ProcessResult r = train(kSetup + " -p features.json --out_mat 1 -v calls.vcf.gz -t truth.vcf.gz out");
  ASSERT_EQ(r.status, 0) << r.err;
  // Positions x99 validate. Distances: the records 100 apart see both
  // neighbours, a mirrored record is one at distance 0, and the lines at
  // 1499 and 1699 are no neighbours (1999 sees 1599, 400 before it).
  EXPECT_EQ(file("out.SNP.valid"), "1,1,-449.5\n2,2,100\n0,3,100\n2,4,100\n1,11,100\n");
  EXPECT_EQ(file("out.INDEL.valid"), "3,9,200\n3,9,50\n0,10,50\n1,10,50\n");
  // 3000 sees 2299 (701 before) and 4000; 4000 sees 3000, 1000 before its
  // step's start, in its step's window.
  EXPECT_EQ(file("out.SNP.train"), "1,13,850.5\n1,14,0.5\n");
  // The calls and the truth without c2's contig line, and without any (a
  // VCF need not list its contigs): the same rows.
  const std::vector<std::vector<std::string>> sets =
      contigorder::write_unlisted_sets({dir.file("calls.vcf.gz"), dir.file("truth.vcf.gz")}, "c2");
  ASSERT_EQ(sets.size(), 2u);
  for (const std::vector<std::string>& set : sets) {
    SCOPED_TRACE(set[0]);
    ProcessResult u = train(kSetup + " -p features.json --out_mat 1 -v " + q(set[0]) + " -t " + q(set[1]) + " bare");
    ASSERT_EQ(u.status, 0) << u.err;
    for (const char* suffix : kSuffixes) EXPECT_EQ(file(std::string("bare") + suffix), file(std::string("out") + suffix));
  }
}

TEST_F(TrainRows, ATruthGenotypeOutsideItsAllelesEndsTheRun) {
  vcf("calls.vcf.gz", callsHeader() + "c1\t100\t.\tA\tG\t1\t.\t.\tGT\t0/1\n");
  vcf("truth.vcf.gz",
      callsHeader("", {"TRUTH", "QUERY"}) + "c1\t100\t.\tA\tG\t.\t.\t.\tGT:BD\t1/3:.\t0/1:FP\n");
  ProcessResult r = train(kSetup + " --out_mat 1 -v calls.vcf.gz -t truth.vcf.gz out");
  // The reader refuses the line before labelling sees it.
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("Error: Corrupted vcf file truth.vcf.gz, line 5: a GT allele index exceeds the number of ALT "
                       "alleles"),
            std::string::npos)
      << r.err;
}

// A generated call set over three contigs, the last without calls.
class TrainFiles : public TrainRows {
 protected:
  void SetUp() override {
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"c1", samrun::bases(60000, 1)},
                                                             {"c2", samrun::bases(30000, 2)},
                                                             {"c3", samrun::bases(20000, 3)}}));
    write_model_doc(dir.file("stencil.model"), trainrun::stencilDoc());
    write_file(dir.file("hyper.json"), "{}\n");
    ASSERT_EQ(run_shell("cd " + q(dir.path()) + " && python3 " + q(std::string(QM_SOURCE_DIR) +
                                                                   "/scripts/synth_dnamodel_vcf.py") +
                        " . 5 3000 c1:60000 c2:30000 && for f in calls truth; do bgzip -f $f.vcf && "
                        "tabix -p vcf $f.vcf.gz; done")
                  .status,
              0);
  }
  std::string all(const std::string& prefix) const {
    std::string out;
    for (const char* s : kSuffixes) out += std::string(s) + "\n" + file(prefix + s);
    return out;
  }
};

TEST_F(TrainFiles, TheTwelveFilesAreAlikeWhateverTheThreadsAndShards) {
  ::mkdir(dir.file("tmp").c_str(), 0755);
  struct Case {
    std::string name, words;
  };
  const Case cases[] = {{"t1", "-t 1"},
                        {"t4", "-t 4"},
                        {"t8", "-t 8"},
                        {"s100k", "-t 4 --traverse_param 100000"},
                        {"s10k", "-t 4 --traverse_param 10000"}};
  std::string first;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r = train(kSetup + " --out_mat 1 -v calls.vcf.gz -t truth.vcf.gz " + c.name,
                            "-r ref.fa --temp_dir tmp " + c.words);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(exists(c.name));
    EXPECT_EQ(filesIn("tmp"), "");
    for (int i = 0; i < 12; i += 2) {
      const size_t rows = lines(file(c.name + kSuffixes[i])).size();
      EXPECT_EQ(rows, lines(file(c.name + kSuffixes[i + 1])).size()) << kSuffixes[i];
    }
    const std::string files = all(c.name);
    if (first.empty()) {
      first = files;
      EXPECT_GT(lines(file(c.name + ".SNP.train")).size(), 1000u);
      EXPECT_GT(lines(file(c.name + ".INDEL.valid")).size(), 10u);
    } else {
      EXPECT_EQ(files, first);
    }
  }
  // The holdout contig moves its rows, and only those, to the test files.
  ProcessResult held = train(kSetup + " --out_mat 1 -v calls.vcf.gz -t truth.vcf.gz --holdout c2 held",
                             "-r ref.fa --temp_dir tmp -t 4");
  ASSERT_EQ(held.status, 0) << held.err;
  std::vector<std::string> before, after;
  for (const char* s : {".SNP.train", ".SNP.valid", ".SNP.test"}) {
    for (const std::string& l : lines(file(std::string("t1") + s))) before.push_back(l);
    for (const std::string& l : lines(file(std::string("held") + s))) after.push_back(l);
  }
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(before, after);
  EXPECT_GT(lines(file("held.SNP.test")).size(), 300u);
  EXPECT_LT(lines(file("held.SNP.train")).size(), lines(file("t1.SNP.train")).size());
}

TEST_F(TrainFiles, AFullDiskEndsTheRunAndLeavesNoDataFiles) {
  ::mkdir(dir.file("tmp").c_str(), 0755);
  // Writes past 64 KiB fail as on a full file system.
  ProcessResult r = run_shell("cd " + q(dir.path()) + " && trap '' XFSZ && ulimit -f 64 && " + q(QM_DRIVER_PATH) +
                              " -r ref.fa --temp_dir tmp -t 2 --algo DNAModelTrain " + kSetup +
                              " --out_mat 1 -v calls.vcf.gz -t truth.vcf.gz out");
  EXPECT_EQ(r.status, 255) << r.err;
  EXPECT_NE(r.err.find("DNAModelTrain: Failed to write to file "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(": File too large"), std::string::npos) << r.err;
  for (const char* s : kSuffixes) EXPECT_FALSE(exists(std::string("out") + s)) << s;
  EXPECT_EQ(filesIn("tmp"), "");
}

TEST_F(TrainFiles, AShardFileThatCannotBeMadeEndsTheRunAtOnce) {
  ::mkdir(dir.file("tmp").c_str(), 0755);
  // Few file descriptors: somewhere between the limits, the shard files of
  // the engines can no longer be opened. Every run either passes or fails
  // whole, leaving nothing behind.
  bool shardRefused = false;
  for (int limit = 32; limit <= 64; limit += 4) {
    SCOPED_TRACE(limit);
    ProcessResult r = run_shell("cd " + q(dir.path()) + " && ulimit -n " + std::to_string(limit) + " && " +
                                q(QM_DRIVER_PATH) + " -r ref.fa --temp_dir tmp -t 4 --algo DNAModelTrain " + kSetup +
                                " --out_mat 1 -v calls.vcf.gz -t truth.vcf.gz out");
    EXPECT_EQ(filesIn("tmp"), "");
    if (r.status == 0) continue;
    EXPECT_EQ(r.status, 255) << r.err;
    for (const char* s : kSuffixes) EXPECT_FALSE(exists(std::string("out") + s)) << s;
    if (r.err.find("Error: DNAModelTrain: failed to create output file tmp/job") != std::string::npos &&
        r.err.find(": Too many open files") != std::string::npos)
      shardRefused = true;
  }
  EXPECT_TRUE(shardRefused);
}

TEST_F(TrainFiles, RunsTrainTheSameModelForEveryThreadCountAndKeepDataFilesWhenAsked) {
  ::mkdir(dir.file("tmp").c_str(), 0755);
  write_file(dir.file("hyper.json"), R"({"num_trees": 20, "early_stopping_round": 5})");
  // The sealed bytes differ by their random key; the documents must not.
  auto document = [&](const std::string& name) {
    std::string header, payload;
    EXPECT_TRUE(read_model_file(dir.file(name).c_str(), header, payload)) << name;
    return payload;
  };
  ProcessResult one = train(kSetup + " -v calls.vcf.gz model", "-r ref.fa --temp_dir tmp -t 1");
  ASSERT_EQ(one.status, 0) << one.err;
  for (const char* s : kSuffixes) EXPECT_FALSE(exists(std::string("model") + s)) << s;
  EXPECT_EQ(filesIn("tmp"), "");
  ProcessResult kept = train(kSetup + " --out_mat 2 -v calls.vcf.gz out", "-r ref.fa --temp_dir tmp -t 8");
  ASSERT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(document("out"), document("model"));
  EXPECT_GT(lines(file("out.SNP.train")).size(), 1000u);
  EXPECT_EQ(lines(file("out.SNP.train")).size(), lines(file("out.SNP.train.weight")).size());
  // Without any input there are no rows: training fails, and its data
  // files stay where they were written.
  ProcessResult none = train(kSetup + " none", "-r ref.fa --temp_dir tmp -t 4");
  EXPECT_EQ(none.status, 255);
  EXPECT_NE(none.err.find("Model Training: Import training data."), std::string::npos) << none.err;
  EXPECT_FALSE(exists("none"));
  EXPECT_NE(filesIn("tmp").find(".SNP.train.weight"), std::string::npos);
}

}  // namespace
