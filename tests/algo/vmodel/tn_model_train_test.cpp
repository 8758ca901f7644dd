// TNModelTrain in this process: the parameter file as the constructor reads
// it, and the labelled rows its real engines collect from hand-written truth
// and input VCFs over shard layouts of our choosing, one engine or several.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <random>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/algo.h"
#include "algo/calling/model_file.h"
#include "algo/vmodel/tn_model.h"
#include "algo/vmodel/tn_model_test_util.h"
#include "algo/vmodel/random_forest.h"
#include "algo/vmodel/tn_model_train_algo.h"
#include "base/exception.h"
#include "genome/fasta.h"
#include "support/process.h"
#include "support/vcf_run_fixture.h"
#include "vcf/vcf_header.h"

#include <nlohmann/json.hpp>

namespace {

// The contigs that collect walks come from this FASTA. The VCF headers built below must agree with
// it, because the constructor refuses a VCF whose contigs do not.
const std::string kRef = std::string(QM_SOURCE_DIR) + "/examples/ref.fa";

// Shared by the truth and input files, so both pass the constructor's contig check. The error test
// writes its own header with chr1 at length 500 to fail that check.
std::string vcf_head() {
  return vcfrun::header({{"chr1", 100000}, {"chr2", 60000}, {"chr3", 40000}, {"chrM", 16569}}, {});
}

// A data line of chromosome, POS, REF, ALT and QUAL (the one feature the
// rows carry, so that each row names its record).
std::string rec(const std::string& chr, int pos, const std::string& ref, const std::string& alt, int qual = 50) {
  // Nothing here sorts records. Callers must concatenate them in the order the file should have,
  // by contig and then by position.
  return chr + "\t" + std::to_string(pos) + "\t.\t" + ref + "\t" + alt + "\t" + std::to_string(qual) + "\tPASS\t.\n";
}

// One collected training row. Tests that compare rows give each input record its own QUAL, so qual
// tells which record a row came from, and label is 1 when that record was found in the truth.
struct Row {
  int qual;
  int label;
  bool operator==(const Row& o) const { return qual == o.qual && label == o.label; }
  // Orders by qual and then by label, so that rows gathered in different merge orders can be
  // sorted into one comparable form.
  bool operator<(const Row& o) const { return qual != o.qual ? qual < o.qual : label < o.label; }
};
// gtest picks this up to print rows when a comparison of row vectors fails.
std::ostream& operator<<(std::ostream& out, const Row& r) { return out << "{" << r.qual << "," << r.label << "}"; }

class TNModelTrainRows : public ::testing::Test {
 protected:
  // ctx holds only a borrowed pointer and the fixture owns the handle. Every algo built in a test
  // shares this ctx, so a change to it lasts until the end of that test.
  void SetUp() override {
    reference = std::make_unique<FAHandle>(kRef.c_str());
    ctx.reference = reference.get();
  }

  // EXPECT is used here because gtest's ASSERT macros return without a value and so cannot stand
  // in a function that returns a string. A failed write is recorded and the path is still
  // returned.
  std::string vcf(const std::string& name, const std::string& body) {
    const std::string path = dir.file(name);
    EXPECT_TRUE(vcfrun::write_vcf(path, vcf_head() + body));
    return path;
  }

  // The counter gives each call a new file, so a path handed out earlier keeps its contents while
  // further parameter files are written in the same test.
  std::string params(const std::string& json) {
    const std::string path = dir.file("param" + std::to_string(++nParams) + ".json");
    write_file(path, json);
    return path;
  }

  // Builds the algo as a command line would. The strings and the argv array are locals that die on
  // return, so whatever the algo keeps beyond construction has to be a copy.
  std::unique_ptr<TNModelTrainAlgo> make(const std::string& paramPath, const std::vector<std::string>& more = {}) {
    std::vector<std::string> words{"TNModelTrain", "-p", paramPath};
    words.insert(words.end(), more.begin(), more.end());
    // The pointers are taken only after words is complete, since another insertion could move the
    // strings. The closing null matches what main receives.
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // getopt keeps its position in a global. With glibc a value of 0 restarts the scan completely,
    // which is needed because one test parses many command lines in the same process.
    optind = 0;
    // ctx outlives each algo, so files listed by an earlier construction would otherwise still be
    // there for the next one.
    ctx.readFiles.clear();
    ctx.outputFiles.clear();
    return std::make_unique<TNModelTrainAlgo>(&ctx, static_cast<int>(words.size()), argv.data());
  }

  // The error text of a construction that must fail.
  std::string failure(const std::string& paramPath, const std::vector<std::string>& more = {}) {
    try {
      make(paramPath, more);
    } catch (const std::exception& e) {
      return e.what();
    }
    // A construction that succeeds yields this text, which matches no expected message, so the
    // caller's check fails visibly.
    return "(no error)";
  }

  // truth and input may be comma-separated lists, in which the first truth file belongs to the
  // first input file and so on. rest goes in just before the closing brace and must begin with its
  // own comma. Paths are inserted without JSON escaping.
  std::string pairsJson(const std::string& truth, const std::string& input, const std::string& rest = "",
                        const std::string& features = "QUAL") {
    return R"({"TruthVCF":")" + truth + R"(","InputVCF":")" + input + R"(","Model_Params_File":")" +
           dir.file("out.model") + R"(","Features":")" + features + "\"" + rest + "}";
  }

  // Runs the algo over every reference contig as the walker does: shards of
  // `shard` bases in genome order, shard i on engine i % engines, steps of
  // `step` bases; the results are merged in genome order.
  void collect(TNModelTrainAlgo& algo, Locus shard, Locus step, int engines) {
    // start comes before any engine is created, and the shards are merged only after that.
    algo.start();
    std::vector<Contig> contigs;
    std::map<std::string, int> ids;
    reference->getContigs(contigs, ids);
    // Each engine has its own copy of the context, because shard and contig are rewritten for
    // every shard. The vector gets its full size here, so the elements passed to newEngine stay at
    // the same address.
    std::vector<AlgoContext> ctxs(static_cast<size_t>(engines), ctx);
    std::vector<std::unique_ptr<Algo::Engine>> es;
    for (int i = 0; i < engines; ++i) es.push_back(algo.newEngine(ctxs[static_cast<size_t>(i)], 0));
    // Counts shards over all contigs and is not reset between them. A first contig of 5000 bases
    // with shards of 2000 uses numbers 0 to 2, so the second contig starts at number 3, which is
    // engine 1 of 2.
    int n = 0;
    for (const Contig& c : contigs) {
      for (Locus s = 0; s < c.end; s += shard, ++n) {
        AlgoContext& tc = ctxs[static_cast<size_t>(n % engines)];
        // Half-open and clipped to the contig end: 5000 bases in shards of 2000 give [0,2000),
        // [2000,4000) and [4000,5000).
        tc.shard = Shard{c.name, s, std::min(c.end, s + shard)};
        // Points into the local contigs vector, which is not changed during the walk.
        tc.contig = &c;
        Algo::Engine& e = *es[static_cast<size_t>(n % engines)];
        e.prepare();
        // An engine sees prepare, then steps in rising order, then done. The last step is clipped
        // to the shard, so no step crosses a shard border. The merge follows at once, which keeps
        // the results in genome order even with several engines.
        for (Locus b = tc.shard.start; b < tc.shard.end; b += step) e.exec(b, std::min(tc.shard.end, b + step));
        algo.merge(tc.shard, e.done());
      }
    }
  }

  // Type 0 holds the SNP rows and type 1 the indel rows. Only column 0 is read, so QUAL must be
  // the first feature for a row to name its record.
  static std::vector<Row> rows_of(const TNModelTrainAlgo& algo, int type) {
    const TrainingRows& t = algo.model->rows()[static_cast<size_t>(type)];
    std::vector<Row> out;
    for (size_t j = 0; j < t.labels.size(); ++j)
      out.push_back({static_cast<int>(t.row(j)[0]), static_cast<int>(t.labels[j])});
    return out;
  }

  TempDir dir;
  std::unique_ptr<FAHandle> reference;
  AlgoContext ctx;
  int nParams = 0;
};

// The labelling rules on hand-written pairs, golden rows in the order of
// the merge, and the same rows (one per input record) for every layout.
TEST_F(TNModelTrainRows, LabelsFollowTheTruthOfTheirOwnPair) {
  // REF alleles of 20 and 22 bases. At position 995 the first reaches to 1014 and so crosses 1000,
  // and at 1990 the second reaches to 2011 and so crosses 2000.
  const std::string del20 = "A" + std::string(19, 'T');
  const std::string del22 = "A" + std::string(21, 'C');
  const std::string truth0 = vcf("truth0.vcf.gz",
                                 rec("chr1", 100, "A", "G") + rec("chr1", 200, "A", "G,T") + rec("chr1", 300, "AGGGGG", "A") +
                                     // same start, growing ends: the longer is handed over last
                                     rec("chr1", 400, "A", "C") + rec("chr1", 400, "ACG", "A") +
                                     // one site split into lines
                                     rec("chr1", 500, "A", "G") + rec("chr1", 500, "A", "T") +
                                     // a deletion over a step border
                                     rec("chr1", 995, del20, "A") +
                                     // a deletion reaching over a shard border of 2000
                                     rec("chr1", 1990, del22, "A") + rec("chr1", 5000, "A", "G"));
  // QUAL numbers the records. Record 1 has no truth at its place, 3 and 4 share a position with
  // the truth but not its allele, 6 is a SNP inside the truth deletion at 300, and 12 is a
  // deletion starting at 2001 that overlaps the truth deletion begun at 1990.
  const std::string input0 = vcf("input0.vcf.gz",
                                 rec("chr1", 10, "C", "T", 1) + rec("chr1", 100, "A", "G", 2) +
                                     rec("chr1", 100, "A", "T", 3) + rec("chr1", 100, "A", "C", 4) +
                                     rec("chr1", 200, "A", "G,T", 5) + rec("chr1", 303, "G", "T", 6) +
                                     rec("chr1", 400, "A", "C", 7) + rec("chr1", 400, "ACG", "A", 8) +
                                     rec("chr1", 500, "A", "G", 9) + rec("chr1", 500, "A", "T", 10) +
                                     rec("chr1", 995, del20, "A", 11) + rec("chr1", 2001, del22, "A", 12) +
                                     rec("chr2", 1999, "ACGTACGT", "A", 14) + rec("chr2", 5000, "A", "G", 13));
  // The second pair reverses the first at position 100: here the truth is A to C, there A to G.
  // Record 20 is therefore 0 although the first truth has its allele, and record 4 is 0 although
  // this one has it.
  const std::string truth1 = vcf("truth1.vcf.gz", rec("chr1", 100, "A", "C"));
  const std::string input1 = vcf("input1.vcf.gz", rec("chr1", 100, "A", "G", 20) + rec("chr1", 100, "A", "C", 21));
  const std::string p = params(pairsJson(truth0 + "," + truth1, input0 + "," + input1));

  // Rows 20 and 21 at position 100 follow row 10 at position 500, because within a stretch of the
  // walk the first pair's rows come before the second's. Row 13 is last since chr2 is merged after
  // chr1.
  const std::vector<Row> snp = {{1, 0}, {2, 1}, {3, 0}, {4, 0}, {6, 0}, {7, 1}, {9, 1}, {10, 1},
                                {20, 0}, {21, 1}, {13, 0}};
  // Record 5 is listed here although its alleles are single bases: a site with two ALT alleles
  // goes with the indels. Record 12 gets label 1 by overlapping a truth deletion that starts 11
  // bases earlier, whereas SNP record 6 gets 0 inside one.
  const std::vector<Row> indel = {{5, 1}, {8, 1}, {11, 1}, {12, 1}, {14, 0}};
  {
    auto algo = make(p);
    // This layout alone is checked for exact order, as the order between the two pairs depends on
    // where the genome is cut.
    collect(*algo, 2000, 1000, 1);
    EXPECT_EQ(rows_of(*algo, 0), snp);
    EXPECT_EQ(rows_of(*algo, 1), indel);
  }
  struct Layout {
    Locus shard, step;
    int engines;
  };
  // The last layout steps by 13 bases, so deletions of 20 and 22 bases cross at least one step
  // border wherever they lie. With shards of 97 bases, row 20 at position 100 is merged before row
  // 6 at 303, the reverse of the golden order, hence the sorting below.
  for (const Layout& l : {Layout{1000000, 1000, 1}, Layout{2000, 500, 3}, Layout{1500, 100, 4}, Layout{97, 13, 2}}) {
    SCOPED_TRACE(std::to_string(l.shard) + "/" + std::to_string(l.step) + " x" + std::to_string(l.engines));
    auto algo = make(p);
    collect(*algo, l.shard, l.step, l.engines);
    for (int type : {0, 1}) {
      // want is a copy, so sorting it leaves the golden rows intact for the next layout.
      std::vector<Row> got = rows_of(*algo, type), want = type ? indel : snp;
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want) << "type " << type;
    }
  }
}

// With one pair the rows come in genome order whatever the steps.
TEST_F(TNModelTrainRows, OnePairGivesGenomeOrderForAnyLayout) {
  std::string truth, input;
  int qual = 0;
  // The remainders of the position mix the cases. Position 50 is even, so its truth is A to T and
  // the input's A to G differs; it also divides by 5 and gets a second record. Position 223 is odd
  // and agrees with its truth, and 396 divides by 3 and gets the long REF.
  for (int pos = 50; pos < 9000; pos += 173) {
    truth += rec("chr1", pos, "A", pos % 2 ? "G" : "T");
    // QUAL goes up by one with each input record, so rising QUAL is the same as file order, and
    // the final value is the number of records.
    input += rec("chr1", pos, pos % 3 ? "A" : "AGGGGGGGGGGGGG", "G", ++qual);
    if (pos % 5 == 0) input += rec("chr1", pos, "A", "G", ++qual);
  }
  const std::string p = params(pairsJson(vcf("t.vcf.gz", truth), vcf("i.vcf.gz", input)));
  std::vector<std::vector<Row>> first;
  // The first layout sets the reference result and the others must repeat it exactly, without
  // sorting. The last one has steps of 7 bases, shorter than the long REF alleles.
  for (auto [shard, step] : std::vector<std::pair<Locus, Locus>>{{1000000, 1000}, {100000, 500}, {3000, 7}}) {
    auto algo = make(p);
    collect(*algo, shard, step, 2);
    if (first.empty()) {
      first = {rows_of(*algo, 0), rows_of(*algo, 1)};
      // The two types together hold as many rows as there are input records, so a record lost or
      // collected twice at a border would show up here.
      EXPECT_EQ(first[0].size() + first[1].size(), static_cast<size_t>(qual));
      for (const auto& rows : first)
        EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(), [](Row a, Row b) { return a.qual < b.qual; }));
    }
    EXPECT_EQ(rows_of(*algo, 0), first[0]);
    EXPECT_EQ(rows_of(*algo, 1), first[1]);
  }
}

TEST_F(TNModelTrainRows, ConstructionErrorsAreExact) {
  const std::string t = vcf("t.vcf.gz", rec("chr1", 100, "A", "G"));
  const std::string i = vcf("i.vcf.gz", rec("chr1", 100, "A", "G", 5));
  const std::string bad = dir.file("bad.vcf.gz");
  // A header that is well formed but gives chr1 a length of 500, with no records, so the contig
  // check is the one thing it can fail.
  ASSERT_TRUE(vcfrun::write_vcf(bad, "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=500>\n"
                                     "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"));
  const std::string model = dir.file("m.model");
  // Truth, input and model path are all valid here, so a case built with this fails only through
  // what it adds in rest or on the command line.
  auto with = [&](const std::string& rest) {
    return R"({"TruthVCF":")" + t + R"(","InputVCF":")" + i + R"(","Model_Params_File":")" + model + "\"" + rest + "}";
  };
  // One construction that must fail: the parameter file's text, further command-line words, and a
  // piece of the expected message.
  struct Case {
    std::string json;
    std::vector<std::string> more;
    std::string message;
  };
  // Several cases also pin the order of the checks. The contig cases name no model file or
  // features and still report the contigs, so that check comes first. The large numbers sit just
  // out of range: 4294967297 is 2^32 + 1 and would become 1 if cut to 32 bits, and 1e39 exceeds
  // the largest single-precision value, about 3.4e38. 1e3 is refused for a count because JSON
  // reads it as a real.
  const std::vector<Case> cases = {
      {with(R"(,"Features":"QUAL")"), {"--bogus"}, "TNModelTrain: unkown option"},
      {with(R"(,"Features":"QUAL")"), {"-s"}, "TNModelTrain: unkown option"},
      {with(R"(,"Features":"QUAL")"), {"word"}, "TNModelTrain: extra argument"},
      {with(R"(,"Features":"QUAL")"), {"-s", "abc"}, "TNModelTrain: invalid seed abc\n"},
      {with(R"(,"Features":"QUAL")"), {"-s", "12x"}, "TNModelTrain: invalid seed 12x\n"},
      {R"({"InputVCF":")" + i + "\"}", {}, "Missing required inputs in Model Parameters File."},
      {R"([1,2])", {}, "Missing required inputs in Model Parameters File."},
      {R"({"TruthVCF":")" + t + "," + t + R"(","InputVCF":")" + i + "\"}",
       {},
       "TNModelTrain: Number of thruth VCF files do not match number of training VCF files."},
      {R"({"TruthVCF":")" + bad + R"(","InputVCF":")" + i + "\"}",
       {},
       "TNModelTrain: Contigs in vcf " + bad + " are not compatible with reference"},
      {R"({"TruthVCF":")" + t + R"(","InputVCF":")" + bad + "\"}",
       {},
       "TNModelTrain: Contigs in vcf " + bad + " are not compatible with reference"},
      {R"({"TruthVCF":")" + t + R"(","InputVCF":")" + i + R"(","Features":"QUAL"})",
       {},
       "TNModelTrain: Please provide a path to output model file by adding Model_Params_File."},
      {with(""), {}, "TNModelTrain: Features should be specified in Model Parameters File."},
      {with(R"(,"FeaturesSNP":"QUAL")"), {}, "TNModelTrain: Features should be specified in Model Parameters File."},
      {with(R"(,"Features":"")"), {}, "TNModelTrain: Features should be specified in Model Parameters File."},
      {with(R"(,"Features":"QUAL,NOPE")"), {}, ". Please use Quillmar Kelsomir tumor/normal vcf as input."},
      {with(R"(,"Features":"QUAL","Tuning_Info":")" + dir.file("no/such/dir/t.txt") + "\""),
       {},
       "Failed to open the tuning info file to write."},
      {with(R"(,"Features":"QUAL","Preset_Params":{"max_depth":"7"})"),
       {},
       "TNModelTrain: [json.exception.type_error.302] type must be number, but is string"},
      {with(R"(,"Features":"QUAL","Preset_Params":{"use_surrogates":1})"),
       {},
       "TNModelTrain: [json.exception.type_error.302] type must be boolean, but is number"},
      {with(R"(,"Features":"QUAL","Preset_Params":{"max_depth":true})"),
       {},
       "TNModelTrain: [json.exception.type_error.302] type must be number, but is boolean"},
      {with(R"(,"Features":"QUAL","Preset_Params":{"max_depth":0})"), {}, "TNModelTrain: invalid max_depth 0"},
      {with(R"(,"Features":"QUAL","Preset_Params":{"min_sample_count":-2})"),
       {},
       "TNModelTrain: invalid min_sample_count -2"},
      {with(R"(,"Features":"QUAL","Preset_Params":{"max_num_of_tree_in_the_forest":0})"),
       {},
       "TNModelTrain: invalid max_num_of_tree_in_the_forest 0"},
      {with(R"(,"Features":"QUAL","Preset_Params":{"Training_Percentage":0})"),
       {},
       "TNModelTrain: invalid Training_Percentage 0"},
      {with(R"(,"Features":"QUAL","Preset_Params":{"Training_Percentage":-0.5})"),
       {},
       "TNModelTrain: invalid Training_Percentage -0.5"},
      // A count is a whole number in range; a real is finite and not negative.
      {with(R"(,"Features":"QUAL","Preset_Params":{"max_depth":2.5})"), {}, "TNModelTrain: invalid max_depth 2.5"},
      {with(R"(,"Features":"QUAL","Preset_Params":{"max_depth":4294967297})"),
       {},
       "TNModelTrain: invalid max_depth 4294967297"},
      {with(R"(,"Features":"QUAL","Preset_Params":{"nactive_vars":-5})"), {}, "TNModelTrain: invalid nactive_vars -5"},
      {with(R"(,"Features":"QUAL","Preset_Params":{"max_categories":1e3})"),
       {},
       "TNModelTrain: invalid max_categories 1000.0"},
      {with(R"(,"Features":"QUAL","Preset_Params":{"forest_accuracy":-1})"),
       {},
       "TNModelTrain: invalid forest_accuracy -1"},
      {with(R"(,"Features":"QUAL","Preset_Params":{"Training_Percentage":1e39})"),
       {},
       "TNModelTrain: invalid Training_Percentage 1e+39"},
      {"{not json", {}, "TNModelTrain: [json.exception.parse_error.101]"},
      // the model would overwrite an input
      {R"({"TruthVCF":")" + t + R"(","InputVCF":")" + i + R"(","Model_Params_File":")" + i + R"(","Features":"QUAL"})",
       {},
       "TNModelTrain: output " + i + " is the same file as the input VCF " + i},
      {with(R"(,"Features":"QUAL","Tuning_Info":")" + t + ".tbi\""),
       {},
       "TNModelTrain: output " + t + ".tbi is the same file as the truth VCF index " + t + ".tbi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const std::string text = failure(params(c.json), c.more);
    // Searches for a part of the text, since some messages go on with details from the JSON
    // library or carry a prefix.
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
  }
  // This file is never created, so the message ends with the system's own error text. From here on
  // the whole text is compared.
  const std::string none = dir.file("none.json");
  EXPECT_EQ(failure(none), "TNModelTrain: cannot open param file " + none + ": No such file or directory");
  EXPECT_EQ(failure(""), "TNModelTrain: no param file available");
  // Kept for the end because the shared ctx has no reference from here on, and every later
  // construction in this test would fail the same way.
  ctx.reference = nullptr;
  EXPECT_EQ(failure(params(with(R"(,"Features":"QUAL")"))), "Error: TNModelTrain: Missing reference");
}

TEST_F(TNModelTrainRows, ParameterFileRules) {
  const std::string t = vcf("t.vcf.gz", rec("chr1", 100, "A", "G"));
  const std::string i = vcf("i.vcf.gz", rec("chr1", 100, "A", "G", 5));
  // Both path lists end in a comma inside the quotes. The JSON object is left open, so each use
  // adds its own keys and the closing brace.
  const std::string base = R"({"TruthVCF":")" + t + R"(,","InputVCF":")" + i + R"(,","Model_Params_File":")" +
                           dir.file("m.model") + "\"";
  {
    // Features wins over the per-type lists; a trailing comma adds nothing.
    auto algo = make(params(base + R"(,"Features":"QUAL,QUAL*2","FeaturesSNP":"X","FeaturesINDEL":"Y"})"));
    EXPECT_EQ(algo->param.truthVcfs, std::vector<std::string>{t});
    EXPECT_EQ(algo->param.inputVcfs, std::vector<std::string>{i});
    EXPECT_EQ(algo->param.snpFeatures, (std::vector<std::string>{"QUAL", "QUAL*2"}));
    EXPECT_EQ(algo->param.indelFeatures, (std::vector<std::string>{"QUAL", "QUAL*2"}));
    EXPECT_FALSE(algo->param.tuningInfo);
  }
  {
    // Without Features, each type takes its own list, and both must be present: the error test
    // shows that FeaturesSNP alone is refused.
    auto algo = make(params(base + R"(,"FeaturesSNP":"QUAL","FeaturesINDEL":"QUAL*2,QUAL+1"})"));
    EXPECT_EQ(algo->param.snpFeatures, (std::vector<std::string>{"QUAL"}));
    EXPECT_EQ(algo->param.indelFeatures, (std::vector<std::string>{"QUAL*2", "QUAL+1"}));
  }
  const ForestParams defaults;
  // Compares field by field with exact equality. A field added to ForestParams has to be added
  // here too, or a difference in it would go unnoticed.
  auto same = [](const ForestParams& a, const ForestParams& b) {
    return a.maxDepth == b.maxDepth && a.minSampleCount == b.minSampleCount &&
           a.regressionAccuracy == b.regressionAccuracy && a.useSurrogates == b.useSurrogates &&
           a.maxCategories == b.maxCategories && a.calcVarImportance == b.calcVarImportance &&
           a.nactiveVars == b.nactiveVars && a.maxTrees == b.maxTrees && a.forestAccuracy == b.forestAccuracy &&
           a.trainingPercentage == b.trainingPercentage;
  };
  // A Preset_Params that is missing or is not an object leaves the defaults in place and raises no
  // error.
  for (const char* preset : {"", R"(,"Preset_Params":null)", R"(,"Preset_Params":[1])", R"(,"Preset_Params":3)"}) {
    SCOPED_TRACE(preset);
    auto algo = make(params(base + R"(,"Features":"QUAL")" + preset + "}"));
    EXPECT_TRUE(same(algo->param.forest, defaults));
    EXPECT_EQ(algo->treeSeeds.size(), 200u);
  }
  {
    auto algo = make(params(base + R"(,"Features":"QUAL","Preset_Params":{"max_depth":4,"use_surrogates":false,)"
                                   R"("max_num_of_tree_in_the_forest":7,"Training_Percentage":0.6,"other":1}})"));
    ForestParams want = defaults;
    // Only the four keys given in the file change. The unknown key "other" is ignored, and every
    // field not set here must still equal its default.
    want.maxDepth = 4;
    want.useSurrogates = false;
    want.maxTrees = 7;
    // Written as a float because 0.6 has no exact binary form, and the double 0.6 would not
    // compare equal to the single-precision value.
    want.trainingPercentage = 0.6f;
    EXPECT_TRUE(same(algo->param.forest, want));
    // Two seeds for each unit of the tree count, as there are two forests: 7 trees give 14, and
    // the 200 seeds above correspond to 100 trees.
    EXPECT_EQ(algo->treeSeeds.size(), 14u);
  }
  // An empty element between two commas is a path, refused at the contig check.
  EXPECT_EQ(failure(params(R"({"TruthVCF":")" + t + ",," + t + R"(","InputVCF":")" + i + "," + i + "," + i +
                           R"(","Features":"QUAL"})")),
            "Error: Failed to open vcf file : No such file or directory\n");
}

TEST_F(TNModelTrainRows, TheSeedAloneFixesTheTreeSeeds) {
  const std::string t = vcf("t.vcf.gz", rec("chr1", 100, "A", "G"));
  const std::string i = vcf("i.vcf.gz", rec("chr1", 100, "A", "G", 5));
  const std::string p = params(pairsJson(t, i));
  // The algo is a temporary that is gone at the end of this statement, so the seeds are copied out
  // of it.
  const std::vector<int32_t> byDefault = make(p)->treeSeeds;
  EXPECT_EQ(byDefault, RandomForest::drawSeeds(2046, 200));
  EXPECT_EQ(make(p, {"-s", "2046"})->treeSeeds, byDefault);
  // The long and short options agree, and a word starting with a minus sign is accepted as the
  // seed's value.
  EXPECT_EQ(make(p, {"--seed", "-7"})->treeSeeds, make(p, {"-s", "-7"})->treeSeeds);
  EXPECT_NE(make(p, {"-s", "2047"})->treeSeeds, byDefault);
  // 0 is the generator's default state
  EXPECT_EQ(make(p, {"-s", "0"})->treeSeeds, RandomForest::drawSeeds(0xffffffffu, 200));
  const std::vector<int32_t> seeds = byDefault;
  // 200 draws may contain a few repeats, so the check asks for more than 190 distinct values.
  EXPECT_GT(std::set<int32_t>(seeds.begin(), seeds.end()).size(), 190u);
}

// The document of the model file: types in key order, each with its four
// keys in order, the cutoff widened from single precision, the features
// joined; and the header of a given day.
TEST_F(TNModelTrainRows, TheModelDocumentLayout) {
  const std::string t = vcf("t.vcf.gz", rec("chr1", 100, "A", "G"));
  const std::string i = vcf("i.vcf.gz", rec("chr1", 100, "A", "G", 5));
  auto algo = make(params(pairsJson(t, i)));
  // The features and forests are put in by hand and writeModel is called directly, so the layout
  // is tested without any training.
  algo->param.snpFeatures = {"a", "b", "c"};
  algo->param.indelFeatures = {"QUAL"};
  algo->forests[0].forest.readText(leaf_forest_text(3, {1, 0, 1}));
  // The float nearest 0.46 is slightly larger, and widened to double it prints as
  // 0.46000000834465, which the last check on the payload expects.
  algo->forests[0].cutoff = 0.46f;
  algo->forests[1].forest.readText(leaf_forest_text(1, {0, 1}));
  algo->forests[1].cutoff = 0;
  for (ForestModel& f : algo->forests) f.modelType = "RF";
  algo->writeModel();
  std::string header, payload;
  ASSERT_TRUE(read_model_file(dir.file("out.model").c_str(), header, payload));
  // INDEL stands before SNP in the document although SNP is forest 0, because the keys are sorted
  // by name.
  const std::string head = R"({"Models":{"INDEL":{"Features":"QUAL","ModelType":"RF","RF":")";
  EXPECT_EQ(payload.substr(0, head.size()), head);
  const size_t snp = payload.find(R"(},"SNP":{"Features":"a,b,c","ModelType":"RF","RF":")");
  ASSERT_NE(snp, std::string::npos);
  EXPECT_NE(payload.find(R"(","cutoff":0},"SNP")"), std::string::npos);
  // The last 30 characters run from the quote that closes the forest text to the three braces that
  // close SNP, Models and the document.
  EXPECT_EQ(payload.substr(payload.size() - 30), R"(","cutoff":0.46000000834465}}})");
  const nlohmann::json doc = nlohmann::json::parse(payload);
  // Parsing undoes the JSON escaping, so the stored string must equal the forest's own text
  // exactly.
  EXPECT_EQ(doc["Models"]["SNP"]["RF"].get<std::string>(), algo->forests[0].forest.writeText());

  // std::tm counts years from 1900 and months from 0, so 121 and 11 must print as 2021 and 12. The
  // day 5 is printed without a leading zero.
  std::tm day{};
  day.tm_year = 121;
  day.tm_mon = 11;
  day.tm_mday = 5;
  EXPECT_EQ(tnModelFileHeader(day), "##Created on 2021-12-5 by Quillmar Inc \n");
}

// A real training: the model file's forests, read back by the model reader,
// give every row the vote fraction the trained forests gave it.
TEST_F(TNModelTrainRows, TheModelReaderGivesTheTrainedVotes) {
  // The seed is fixed and the standard defines the output of mt19937, so each run trains on the
  // same records.
  std::mt19937 gen(11);
  std::string truth, input;
  // 600 positions, about a third of them indels, which leaves both types well above the 50 rows
  // asked for below.
  for (int pos = 100; pos < 90000; pos += 150) {
    const bool real = gen() % 2 == 0;
    const bool indel = gen() % 3 == 0;
    const std::string ref = indel ? "AC" : "A", alt = indel ? "A" : "G";
    if (real) truth += rec("chr1", pos, ref, alt);
    // True records get a QUAL of 40 to 99 and false ones 5 to 64. The overlap from 40 to 64 keeps
    // QUAL from separating the labels perfectly, so the trees can disagree.
    input += rec("chr1", pos, ref, alt, static_cast<int>(real ? 40 + gen() % 60 : 5 + gen() % 60));
  }
  const std::string t = vcf("t.vcf.gz", truth), i = vcf("i.vcf.gz", input);
  auto algo = make(params(
      pairsJson(t, i, R"(,"Preset_Params":{"max_num_of_tree_in_the_forest":12,"max_depth":5})", "QUAL,QUAL%7")));
  collect(*algo, 1000000, 1000, 1);
  // Trains on the rows that collect merged and writes out.model, so it has to come after the whole
  // walk and before the load below.
  algo->finish();
  // The loaded model is given the address of headers, which in turn points to this header, so both
  // are declared before it and outlive it.
  VCFHeader header = vcf_header_of(vcf_head());
  std::vector<const VCFHeader*> headers{&header};
  TNModel loaded(&headers);
  ASSERT_TRUE(loaded.load(dir.file("out.model")));
  for (int type : {0, 1}) {
    const TrainingRows& rows = algo->model->rows()[static_cast<size_t>(type)];
    ASSERT_GT(rows.labels.size(), 50u);
    // Exact equality: the cutoff has to survive the trip through decimal text unchanged.
    EXPECT_EQ(loaded.typeModels[static_cast<size_t>(type)].cutoff, algo->forests[static_cast<size_t>(type)].cutoff);
    EXPECT_EQ(loaded.typeModels[static_cast<size_t>(type)].forest.treeCount(), 12);
    std::set<float> distinct;
    for (size_t j = 0; j < rows.size(); ++j) {
      // row(j) points to width consecutive floats, one for each feature, and the copy is scored by
      // both the trained and the loaded forest.
      const std::vector<float> row(rows.row(j), rows.row(j) + rows.width);
      const float want = algo->forests[static_cast<size_t>(type)].forest.positiveFraction(row.data(), 2);
      EXPECT_EQ(loaded.typeModels[static_cast<size_t>(type)].forest.positiveFraction(row.data(), 2), want);
      distinct.insert(want);
    }
    // If the forests gave every row the same fraction, the equality above would prove little, so
    // more than two different values are required.
    EXPECT_GT(distinct.size(), 2u);
  }
}

}  // namespace
