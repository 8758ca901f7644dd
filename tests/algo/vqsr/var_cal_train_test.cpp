// The training driver of VarCal: whole driver runs over generated call sets
// whose good and bad sites differ in known annotations (separation, culprit,
// thread counts, the training sets, the messages and failures), and the
// normalisation's annotation order on hand-made sites.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "algo/vqsr/var_cal.h"
#include "genome/fasta.h"
#include "support/driver_in_child.h"
#include "support/process.h"

namespace {

// VarCal that writes every site's labels, score and culprit to its output
// path once the training is over.
class VarCalScoreDump : public VarCal {
 public:
  VarCalScoreDump(AlgoContext* ctx, int argc, char** argv) : VarCal(ctx, argc, argv) {}
  void finish() override {
    // The base step has to run first, because the loop below prints scores, culprits and outlier
    // flags that the training sets.
    VarCal::finish();
    FILE* f = std::fopen(outputPath.c_str(), "w");
    // A path that cannot be opened ends the step without a message. Since train() removes any
    // earlier out.txt, the test then finds no file rather than old results.
    if (!f) return;
    // Positions are held from 0 and printed from 1. Seventeen significant digits let a double
    // survive the trip through text, so equal dumps mean equal scores. A site without a culprit
    // prints "-", which keeps six fields on every line for readSites.
    for (const VariantDatum& d : data)
      std::fprintf(f, "%u\t%d\t%d\t%d\t%.17g\t%s\n", d.pos + 1, d.aggre, d.outlier, d.training, d.lod,
                   d.culprit < 0 ? "-" : annotations[static_cast<size_t>(d.culprit)].c_str());
    std::fclose(f);
  }
};

// The name given here has to match the word that train() puts after --algo.
TemplateAlgoBuilder<VarCalScoreDump> g_scoreDumpBuilder("VarCalScoreDump", false);

// One line of the score dump read back, with the culprit as an annotation name, or "-" for a site
// that has none.
struct Site {
  unsigned pos;
  bool aggre, outlier, training;
  double lod;
  std::string culprit;
};

// The fields are read in the order finish() prints them. Reading stops at the first field that
// does not parse, so the result may be shorter than the dump; the exact site counts in the
// separation test depend on every line being read.
std::vector<Site> readSites(const std::string& text) {
  std::vector<Site> out;
  std::istringstream in(text);
  Site s;
  int a, o, t;
  while (in >> s.pos >> a >> o >> t >> s.lod >> s.culprit) {
    s.aggre = a;
    s.outlier = o;
    s.training = t;
    out.push_back(s);
  }
  return out;
}

// Makes a data set with synth_varcal_separation.py in its own folder.
std::string makeData(const TempDir& dir, const std::string& name, const std::string& options) {
  const std::string out = dir.file(name);
  // The script writes plain files. samtools adds the FASTA index, bgzip turns each .vcf into the
  // .vcf.gz that train() names, and tabix indexes that compressed file, so the order of the steps
  // matters.
  const ProcessResult r = run_shell("python3 " + std::string(QM_SOURCE_DIR) + "/scripts/synth_varcal_separation.py " +
                                    out + " " + options + " && cd " + out +
                                    " && samtools faidx ref.fa && for f in calls truth aggregate; do bgzip -f $f.vcf "
                                    "&& tabix -p vcf $f.vcf.gz; done");
  // EXPECT is used because the fatal ASSERT macros do not compile in a function that returns a
  // value.
  EXPECT_EQ(r.status, 0) << r.err;
  return out;
}

// One driver run of the dump algo on a data folder.
ProcessResult train(const std::string& data, const std::vector<std::string>& driverWords,
                    const std::vector<std::string>& algoWords, bool aggregate = false) {
  // The word order matters: driver options come before --algo, the options of the algo after it,
  // and the output path last.
  std::vector<std::string> argv{"driver", "-r", data + "/ref.fa"};
  argv.insert(argv.end(), driverWords.begin(), driverWords.end());
  argv.insert(argv.end(), {"--algo", "VarCalScoreDump", "--vcf", data + "/calls.vcf.gz", "--resource",
                           data + "/truth.vcf.gz", "--resource_param", "truth,training=true,truth=true,prior=15",
                           "--tranches_file", data + "/out.tranches"});
  if (aggregate) argv.insert(argv.end(), {"--aggregate_data", data + "/aggregate.vcf.gz"});
  for (const char* a : {"QD", "FS", "SOR", "MQ", "ReadPosRankSum", "MQRankSum"})
    argv.insert(argv.end(), {"--annotation", a});
  argv.insert(argv.end(), algoWords.begin(), algoWords.end());
  argv.push_back(data + "/out.txt");
  // Removing the old dump means that a file found after the run was written by that run. The
  // failure test relies on this when it checks that out.txt does not exist.
  std::remove((data + "/out.txt").c_str());
  return driver_in_child(argv);
}

bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The match may be anywhere in the text, not only at the start of a line. If no newline follows,
// substr stops at the end of the text.
std::string lineStarting(const std::string& text, const std::string& start) {
  const size_t at = text.find(start);
  if (at == std::string::npos) return "<none>";
  return text.substr(at, text.find('\n', at) - at);
}

// Area under the ROC curve of the scores of `pos` against `neg`.
double auc(std::vector<double> pos, std::vector<double> neg) {
  // The binary searches below need `neg` in ascending order; `pos` may come in any order.
  std::sort(neg.begin(), neg.end());
  double wins = 0;
  for (double p : pos) {
    const auto lo = std::lower_bound(neg.begin(), neg.end(), p);
    const auto hi = std::upper_bound(neg.begin(), neg.end(), p);
    // Each lower negative counts 1 and each equal one counts one half. With pos {2, 3} and neg {1,
    // 2}, the 2 earns 1 + 0.5 and the 3 earns 2, so the area is 3.5 / 4 = 0.875.
    wins += static_cast<double>(lo - neg.begin()) + 0.5 * static_cast<double>(hi - lo);
  }
  // An empty list on either side gives 0 / 0, a NaN, which fails the EXPECT_GE of the caller.
  return wins / (static_cast<double>(pos.size()) * static_cast<double>(neg.size()));
}

// One temporary folder serves all tests of a suite, so each test gives its data set a name of its
// own. VarCalNormalize inherits the set-up and gets a fresh folder through the same pointer.
class VarCalTrain : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dir = new TempDir(); }
  static void TearDownTestSuite() { delete dir; }
  static TempDir* dir;
};
TempDir* VarCalTrain::dir = nullptr;

TEST_F(VarCalTrain, SeparatesGoodFromBadWithShiftedCulpritsOnAnyThreadCount) {
  const std::string data = makeData(*dir, "sep", "--good 20000 --bad 2000 --aggregate 50 --outliers 2");
  // Fifty iterations are enough to separate; they keep the two runs quick.
  const ProcessResult one = train(data, {"-t", "1"}, {"--debug", "1", "--max_iter", "50"}, true);
  ASSERT_EQ(one.status, 0) << one.err;
  // The dump has to be read before the second run, which deletes and rewrites the same out.txt.
  const std::string dumpOne = read_file(data + "/out.txt");
  const ProcessResult eight = train(data, {"-t", "8"}, {"--debug", "1", "--max_iter", "50"}, true);
  ASSERT_EQ(eight.status, 0) << eight.err;
  EXPECT_EQ(read_file(data + "/out.txt"), dumpOne);
  const std::string srand = lineStarting(one.err, "srand ");
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test. The size is 20000 good sites plus 50 aggregate ones.
  EXPECT_EQ(srand.rfind("srand 47382911 training size 20050/", 0), 0u) << srand;
  EXPECT_EQ(lineStarting(eight.err, "srand "), srand);
  // Aggregate training sites train; the two outliers do not.
  EXPECT_NE(one.err.find("\npositive training data size 20050\n"), std::string::npos) << one.err;
  EXPECT_NE(one.err.find("\nnegative training data size "), std::string::npos);
  EXPECT_NE(one.err.find("\nan[0] "), std::string::npos);
  EXPECT_NE(one.err.find("\nreorder annotations by order of "), std::string::npos);

  // MQRankSum is requested as well but is not shifted in the bad sites, so a bad site that blames
  // it fails the test.
  const std::set<std::string> shifted{"QD", "FS", "SOR", "MQ", "ReadPosRankSum"};
  std::vector<double> good, bad;
  int aggregates = 0, outliers = 0;
  for (const Site& s : readSites(dumpOne)) {
    if (s.aggre) {
      ++aggregates;
      EXPECT_EQ(s.culprit, "-") << s.pos;  // not scored
      continue;
    }
    EXPECT_NE(s.culprit, "-") << s.pos;
    if (s.outlier) {
      // The flag adds 0 or 1, so only outliers with a training label are counted, which should be
      // the two that were asked for.
      outliers += s.training;  // bad sites far out may be outliers too
      continue;
    }
    // Only the good sites are in the truth resource, so the training label tells the two groups
    // apart here.
    if (s.training) {
      good.push_back(s.lod);
    } else {
      bad.push_back(s.lod);
      EXPECT_TRUE(shifted.count(s.culprit)) << s.pos << " " << s.culprit;
    }
  }
  EXPECT_EQ(aggregates, 50);
  EXPECT_EQ(outliers, 2);
  EXPECT_EQ(good.size(), 20000u);
  // Up to ten of the 2000 bad sites may have been skipped above as outliers.
  EXPECT_GE(bad.size(), 1990u);
  EXPECT_GE(auc(good, bad), 0.95);
}

TEST_F(VarCalTrain, MessagesOfSmallAndEmptyRuns) {
  const std::string few = makeData(*dir, "few", "--good 900 --bad 200");
  const ProcessResult r = train(few, {}, {});
  EXPECT_EQ(r.status, 0) << r.err;
  // The newlines at both ends pin the whole line, so the warning must follow the count directly.
  EXPECT_NE(r.err.find("\npositive training data size 900 (Warning: too few training variant sites!)\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("\nan[0]"), std::string::npos);  // debug lines only with --debug
  EXPECT_EQ(r.err.find("srand "), std::string::npos);

  const std::string empty = makeData(*dir, "empty", "--empty");
  // Having nothing to train on is a skipped step and not a failure, hence status 0.
  const ProcessResult e = train(empty, {}, {});
  EXPECT_EQ(e.status, 0) << e.err;
  EXPECT_NE(e.err.find("\ncould not find training data. Skip the recalibration.\n"), std::string::npos) << e.err;
}

TEST_F(VarCalTrain, AnnotationsThatCannotTrainFailPlainly) {
  struct Case {
    const char* name;
    const char* option;
    const char* varType;
    const char* message;
  } cases[] = {
      {"only at non-training sites", "--only-nontraining XA", "snp",
       "There is no training data for annotation XA for var_type snp. Please remove XA from annotations\n"},
      {"constant over the training sites", "--constant XC", "SNP",
       "Training data is constant for annotation XC for var_tpe SNP. Please remove XC from annotations\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Character 2 is the first letter after the dashes, so the cases use the folders "anno" and
    // "annc".
    const std::string data = makeData(*dir, std::string("ann") + c.option[2], std::string("--good 300 --bad 50 ") + c.option);
    // The last word of the option is the annotation name, for example "XC" from "--constant XC".
    // It is requested on top of the six that train() always passes.
    const std::string extra = std::string(c.option).substr(std::string(c.option).rfind(' ') + 1);
    // The type is given in lower case once and in upper case once, and the message has to repeat
    // it as typed.
    const ProcessResult r = train(data, {}, {"--var_type", c.varType, "--annotation", extra});
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_NE(r.err.find("\n" + std::string(c.message)), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Error: "), std::string::npos) << r.err;
  }
}

TEST_F(VarCalTrain, FailuresEndWithStatus255) {
  const std::string data = makeData(*dir, "fail", "--good 1200 --bad 200");
  // An unwritable plot path fails before any training.
  const ProcessResult plot = train(data, {}, {"--plot_file", data + "/no/such/folder/plot.txt"});
  EXPECT_EQ(plot.status, 255);
  EXPECT_NE(plot.err.find("cannot open file " + data + "/no/such/folder/plot.txt, No such file or directory"),
            std::string::npos)
      << plot.err;
  // The missing size line shows that the run stopped before it reached the training.
  EXPECT_EQ(plot.err.find("positive training data size"), std::string::npos);

  // No draws for the missing MQRankSum values: the good model cannot score
  // them, which is a failed run, and the plot file it opened goes.
  const ProcessResult failed = train(data, {}, {"--iter_for_marginal", "0", "--plot_file", data + "/plot.txt"});
  EXPECT_EQ(failed.status, 255) << failed.err;
  EXPECT_NE(failed.err.find("\nVarCal failed\n"), std::string::npos) << failed.err;
  EXPECT_EQ(failed.err.find("Error: "), std::string::npos);
  EXPECT_FALSE(file_exists(data + "/plot.txt"));
  // The dump is written only after the base finish() returns, so no file means that the failure
  // came earlier.
  EXPECT_FALSE(file_exists(data + "/out.txt"));
}

// normalizeData over hand-made sites, on a VarCal built over small files.
class VarCalNormalize : public VarCalTrain {
 protected:
  std::unique_ptr<VarCal> make(const std::vector<std::string>& annotations) {
    // The folder is made by the first call and reused by later ones, as `data` is static.
    if (data.empty()) data = makeData(*dir, "norm", "--good 5 --bad 5");
    reference = std::make_unique<FAHandle>((data + "/ref.fa").c_str());
    std::vector<std::string> words{"VarCal", "--vcf", data + "/calls.vcf.gz", "--resource", data + "/truth.vcf.gz",
                                   "--resource_param", "t,training=true", "--tranches_file", data + "/t.txt",
                                   "--debug", "1"};
    for (const std::string& a : annotations) words.insert(words.end(), {"--annotation", a});
    words.push_back(data + "/out.vcf");
    // The pointers are taken only after the last word is added, since a growing vector moves its
    // strings.
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    ctx = std::make_unique<AlgoContext>();
    ctx->reference = reference.get();
    // Construction messages are swallowed. This capture has to end before the test starts its own,
    // because GoogleTest allows one stderr capture at a time.
    testing::internal::CaptureStderr();
    auto vc = std::make_unique<VarCal>(ctx.get(), static_cast<int>(argv.size()), argv.data());
    testing::internal::GetCapturedStderr();
    return vc;
  }

  // Two training sites at -1 and 1 (mean 0, sigma 1) and two others at
  // `other` (NaN: missing) for every annotation.
  static void fill(VarCal& vc, const std::vector<double>& other) {
    // Values are laid out site by site, one per annotation, with `missing` in step. Since the
    // training values already have mean 0 and sigma 1, normalising leaves every number as it was.
    for (int i = 0; i < 4; ++i) {
      VariantDatum d;
      d.training = i < 2;
      for (double o : other) {
        vc.values.push_back(i < 2 ? (i ? 1.0 : -1.0) : o);
        vc.missing.push_back(std::isnan(vc.values.back()));
      }
      vc.data.push_back(d);
    }
  }

  static std::string data;
  std::unique_ptr<FAHandle> reference;
  std::unique_ptr<AlgoContext> ctx;
};

std::string VarCalNormalize::data;

TEST_F(VarCalNormalize, OrdersByDistanceThenIndexWithNaNKeysLast) {
  // In the second case -0.5 ties with 0.5, so the sign does not count. In the third, C leads with
  // 2.0, B and D tie and keep their order, and A goes last although it was first.
  struct Case {
    const char* name;
    std::vector<double> other;  // the non-training value of each annotation
    std::string order;
  } cases[] = {
      {"2.0 before 0.5", {0.5, 2.0}, "B A "},
      {"equal keys keep their order", {0.5, 0.5, -0.5}, "A B C "},
      {"a NaN key after every number", {NAN, 0.5, 2.0, 0.5}, "C B D A "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> names;
    for (size_t k = 0; k < c.other.size(); ++k) names.push_back(std::string(1, static_cast<char>('A' + k)));
    auto vc = make(names);
    fill(*vc, c.other);
    testing::internal::CaptureStderr();
    vc->normalizeData();
    const std::string err = testing::internal::GetCapturedStderr();
    std::string order;
    for (const std::string& a : vc->annotations) order += a + " ";
    EXPECT_EQ(order, c.order);
    // The statistics are listed in the order before sorting, so A is an[0] even where it ends up
    // last.
    EXPECT_NE(err.find("an[0] A: mean = 0.000000 sigma = 1.000000\n"), std::string::npos) << err;
    EXPECT_NE(err.find("reorder annotations by order of " + std::string(1, c.order[0]) + "(1.000000) "),
              std::string::npos)
        << err;
    // Every site's values follow their annotation.
    for (size_t k = 0; k < names.size(); ++k) {
      // The one-letter names give back the original index: 'C' - 'A' is 2.
      const size_t from = static_cast<size_t>(vc->annotations[k][0] - 'A');
      EXPECT_EQ(vc->row(1)[k], 1.0);
      // Site 2 is the first non-training one. In the NaN case A ends at k = 3, so its flag is at 2
      // * 4 + 3 = 11.
      EXPECT_EQ(vc->missing[2 * names.size() + k], std::isnan(c.other[from]));
      if (!std::isnan(c.other[from])) {
        EXPECT_EQ(vc->row(2)[k], c.other[from]);
      }
    }
  }
}

}  // namespace
