// `driver --algo TNModelApply` end to end: usage and set-up messages, every
// input record written once, in order, scored as the TN model scores its
// line, the summary on standard output, the same text for any thread count
// and shard size and for a header that lists the contigs in another order
// (the reference's order in the output), and the votes of forests trained
// by the forest library's own Python binding.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "algo/calling/model_file.h"
#include "algo/vmodel/tn_model.h"
#include "algo/vmodel/tn_model_test_util.h"
#include "support/contig_order_check.h"
#include "support/folder_snapshot.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"
#include "support/vcf_faults.h"
#include "support/vcf_text_util.h"
#include "vcf/vcf_header.h"
#include "vcf/vcf_record.h"

namespace {

using samrun::q;

const std::string kRef = std::string(QM_SOURCE_DIR) + "/examples/ref.fa";

const char kHeader[] =
    "##fileformat=VCFv4.2\n"
    "##FILTER=<ID=LowQual,Description=\"Low quality\">\n"
    "##FILTER=<ID=MLrejected,Description=\"An earlier model's verdict\">\n"
    "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
    "##INFO=<ID=SOMATIC,Number=0,Type=Flag,Description=\"Somatic\">\n"
    "##INFO=<ID=ML_PROB,Number=1,Type=Float,Description=\"An earlier model's score\">\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allele depths\">\n"
    "##FORMAT=<ID=AF,Number=A,Type=Float,Description=\"Allele fractions\">\n"
    "##contig=<ID=chr1,length=100000>\n"
    "##contig=<ID=chr2,length=60000>\n"
    "##contig=<ID=chr3,length=40000>\n"
    "##contig=<ID=chrM,length=16569>\n"
    "##contig=<ID=chrUn,length=5000>\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTUMOR\tNORMAL\n";

const std::vector<std::string> kSnpFeatures = {"DP", "AD<0>[1]", "AF<0>", "QUAL", "AD<0>[1]/DP"};
const std::vector<std::string> kIndelFeatures = {"DP", "AD<1>[1]", "AF<0>*100"};

std::string shell_out(const std::string& cmd) {
  ProcessResult r = run_shell(cmd);
  EXPECT_EQ(r.status, 0) << cmd << "\n" << r.err;
  return r.out;
}

std::string vcf_text(const std::string& path) { return shell_out("gzip -dcf " + q(path)); }

std::vector<std::string> lines_of(const std::string& text, bool data) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && (line[0] != '#') == data) out.push_back(line);
  return out;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Seeded tumor-normal calls over chr1 and chr2 (none on chr3), a few on
// chrUn, which the reference lacks: SNPs, multi-allelic sites, insertions,
// short deletions and long ones that reach over steps and shards, some at
// one position, with their own filters, an earlier MLrejected or ML_PROB.
std::string make_calls(uint32_t seed) {
  std::mt19937 gen(seed);
  auto pick = [&](int n) { return static_cast<int>(gen() % static_cast<uint32_t>(n)); };
  const char* bases = "ACGT";
  const char* filters[] = {".", ".", "PASS", "LowQual", "MLrejected", "LowQual;MLrejected"};
  std::string text = kHeader;
  auto add = [&](const std::string& contig, int pos, const std::string& ref, const std::string& alt) {
    const int dp = 5 + pick(80), alt0 = pick(dp + 1), normalAlt = pick(4);
    char af[16];
    std::snprintf(af, sizeof af, "%.3f", static_cast<double>(alt0) / dp);
    std::string info = "DP=" + std::to_string(dp);
    if (pick(4) == 0) info += ";SOMATIC";
    if (pick(6) == 0) info += ";ML_PROB=0.42";
    std::string tumor = "0/1:" + std::to_string(dp - alt0) + "," + std::to_string(alt0) + ":" + af;
    std::string normal = "0/0:" + std::to_string(30 - normalAlt) + "," + std::to_string(normalAlt) + ":0.0";
    if (alt.find(',') != std::string::npos) {
      tumor = "1/2:" + std::to_string(dp - alt0) + "," + std::to_string(alt0) + ",1:" + af + ",0.01";
      normal = "0/0:30,0,0:0.0,0.0";
    }
    text += contig + "\t" + std::to_string(pos) + "\t.\t" + ref + "\t" + alt + "\t" + std::to_string(10 + pick(190)) +
            "\t" + filters[pick(6)] + "\t" + info + "\tGT:AD:AF\t" + tumor + "\t" + normal + "\n";
  };
  auto call = [&](const std::string& contig, int length, int pos) {
    const std::string b(1, bases[pick(4)]);
    const std::string other(1, bases[(std::string(bases).find(b[0]) + 1 + static_cast<size_t>(pick(3))) % 4]);
    const int kind = pick(8);
    if (kind == 0) {
      add(contig, pos, b, b + "TG");
    } else if (kind == 1 && pos + 21 <= length) {
      add(contig, pos, b + std::string(static_cast<size_t>(1 + pick(20)), 'C'), b);
    } else if (kind == 2) {
      add(contig, pos, b, other + "," + b + "A");
    } else if (kind == 3 && pos + 1501 <= length) {
      add(contig, pos, b + std::string(1500, 'G'), b);
    } else {
      add(contig, pos, b, other);
    }
  };
  for (const auto& [contig, length, count] : {std::tuple<std::string, int, int>{"chr1", 100000, 420},
                                             std::tuple<std::string, int, int>{"chr2", 60000, 180}}) {
    std::vector<int> positions{1, 999, 1000, 9995, 10000, 10001, length - 1, length};
    for (int i = 0; i < count; ++i) positions.push_back(1 + pick(length));
    std::sort(positions.begin(), positions.end());
    for (int pos : positions) {
      call(contig, length, pos);
      // a deletion that reaches over a step and a shard of 10,000 bases
      if (pos == 9995) add(contig, pos, "A" + std::string(30, 'T'), "A");
    }
  }
  for (int pos : {5, 70, 4000}) call("chrUn", 5000, pos);
  return text;
}

class TNModelApplyRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    calls = make_calls(17);
    write_vcf("calls.vcf.gz", calls);
    // Two trained forests: scores spread over the whole range.
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> u(0, 1);
    auto forest = [&](const std::vector<std::string>& features, int trees) {
      std::vector<float> rows;
      std::vector<int> labels;
      const size_t n = features.size();
      for (int i = 0; i < 400; ++i) {
        for (size_t k = 0; k < n; ++k) rows.push_back(u(gen) * (k == 0 ? 90.0f : k == 3 ? 200.0f : 1.0f));
        const float* r = &rows[rows.size() - n];
        labels.push_back(r[1] + 0.01f * r[0] + 0.3f * u(gen) > 0.8f ? 1 : 0);
      }
      TNModel::TypeModel m;
      m.features = features;
      m.cutoff = 0.5f;
      m.modelType = "RF";
      m.forest.train(rows, static_cast<int>(n), labels, trees, 5);
      return m;
    };
    writeTNModelFile(dir->file("tn.model"), {forest(kSnpFeatures, 25), forest(kIndelFeatures, 15)});
  }
  static void TearDownTestSuite() { delete dir; }

  static void write_vcf(const std::string& name, const std::string& text) {
    write_file(dir->file(name + ".txt"), text);
    shell_out("bgzip -c " + q(dir->file(name + ".txt")) + " > " + q(dir->file(name)) + " && tabix -f -p vcf " +
              q(dir->file(name)));
  }

  static ProcessResult driver(const std::vector<std::string>& words) {
    std::vector<std::string> argv{QM_DRIVER_PATH};
    argv.insert(argv.end(), words.begin(), words.end());
    return run_process(argv);
  }

  static ProcessResult apply(const std::string& in, const std::string& out, const std::vector<std::string>& more = {},
                             const std::string& model = "tn.model", const std::string& reference = kRef) {
    std::vector<std::string> words{"-r", reference};
    words.insert(words.end(), more.begin(), more.end());
    words.insert(words.end(), {"--algo", "TNModelApply", "-v", in, "-m", dir->file(model), out});
    return driver(words);
  }

  // The data lines the model gives the input's lines on the reference's
  // contigs, each scored by the TN model in this process.
  static std::vector<std::string> expected_lines(const std::string& text, const std::string& model) {
    const VCFHeader header = vcf_header_of(text);
    std::vector<const VCFHeader*> inputs{&header};
    TNModel tn(&inputs);
    tn.load(dir->file(model));
    std::vector<std::string> out;
    for (const std::string& line : lines_of(text, true)) {
      if (line.rfind("chrUn\t", 0) == 0) continue;
      const ParsedLine parsed(line);
      VCFRecord rec;
      tn.predict(parsed.event, rec);
      std::string written;
      rec.write(written, header.getSamples());
      out.push_back(written.substr(0, written.size() - 1));
    }
    return out;
  }

  static TempDir* dir;
  static std::string calls;
};
TempDir* TNModelApplyRun::dir = nullptr;
std::string TNModelApplyRun::calls;

// Every fault of the table ends the run with the file, the line and the
// fault, instead of being copied into the output; what the format frowns on
// but other readers take is read with a warning.
TEST_F(TNModelApplyRun, EveryFaultOfTheVcfTableEndsTheRun) {
  const std::string valid = std::string(kHeader) +
                            "chr1\t100\t.\tA\tC\t50\tPASS\tDP=20;SOMATIC\tGT:AD:AF\t0/1:15,5:0.25\t0/0:30,0:0.0\n"
                            "chr1\t200\t.\tA\tG\t60\tPASS\tDP=30\tGT:AD:AF\t0/1:20,10:0.333\t0/0:30,0:0.0\n";
  const std::string in = dir->file("fault.vcf.gz"), out = dir->file("fault_out.vcf.gz");
  write_vcf("fault.vcf.gz", valid);
  ASSERT_EQ(apply(in, out).status, 0);
  vcffaults::expectEveryFaultRefused(
      valid, in, [](const std::string& text) { write_vcf("fault.vcf.gz", text); }, [&] { return apply(in, out); });
  vcffaults::expectEveryToleratedRead(
      valid, in, [](const std::string& text) { write_vcf("fault.vcf.gz", text); }, [&] { return apply(in, out); });
}

TEST_F(TNModelApplyRun, HelpPrintsTheUsageAndOpensNothing) {
  // The files named do not exist: help mode neither opens nor loads them.
  ProcessResult r = driver({"--help", "--algo", "TNModelApply", "-v", "/no/such.vcf.gz", "-m", "/no/such.model",
                            "/no/out.vcf"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Usage for TNModelApply: \n driver -r reference.fasta [driver_options] \\\n"
                       "        --algo TNModelApply [algo_options] --vcf/v input.vcf \\\n"
                       "        --model/-m model.file output.vcf \n\nOptions for TNModelApply:\n"
                       "  -m, --model           Model File\n"
                       "  -v, --vcf             Input VCF file for model prediction\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("Cannot access"), std::string::npos) << r.err;
  ProcessResult list = driver({"--help", "algo"});
  EXPECT_NE((list.out + list.err).find("TNModelApply"), std::string::npos);
}

TEST_F(TNModelApplyRun, SetUpErrorsAreExactAndInOrder) {
  const std::string model = dir->file("tn.model"), in = dir->file("calls.vcf.gz"), out = dir->file("bad.vcf");
  // A VCF whose chr1 is not the reference's.
  const std::string other = dir->file("other.vcf.gz");
  write_vcf("other.vcf.gz", "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=500>\n"
                            "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n");
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  const std::vector<std::string> ref{"-r", kRef, "--algo", "TNModelApply"};
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::string incompatible =
      "TNModelApply: Contigs in vcf " + other + " are not compatible with reference";
  const std::vector<Case> cases = {
      {with(ref, {"-m", dir->file("none.model"), "-v", in, out}), "TNModelApply: Cannot access the model file"},
      {with(ref, {"-m", model, "-v", other, out}), incompatible},
      // every --vcf is checked, whichever comes last
      {with(ref, {"-v", other, "-v", in, "-m", model, out}), incompatible},
      {with(ref, {"-v", in, "-v", other, "-m", model, out}), incompatible},
      {with(ref, {"-m", model, "--bogus", "1", "-v", in, out}), "TNModelApply: unkown option"},
      {with(ref, {"-m", model, "-v", in}), "TNModelApply:missing output file"},
      {{"--algo", "TNModelApply"}, "TNModelApply:missing output file"},
      {with(ref, {"-m", model, "-v", in, out, out + "2"}), "TNModelApply: extra argument after output"},
      {{"--algo", "TNModelApply", out}, "Error: TNModelApply: Missing reference"},
      {{"--algo", "TNModelApply", "-m", model, "-v", in, out}, "Error: TNModelApply: Missing reference"},
      {with(ref, {"-m", model, out}), "TNModelApply: no vcf file for analysis"},
      {with(ref, {out}), "TNModelApply: no vcf file for analysis"},
      {with(ref, {"-v", in, out}), "TNModelApply: no model file is provided"},
      {with(ref, {"-m", model, "-v", in, in}), "is the same file as the input VCF " + in},
      {with(ref, {"-m", model, "-v", in, in + ".tbi"}), "is the same file as the input VCF index " + in + ".tbi"},
      {with(ref, {"-m", model, "-v", in, model}), "is the same file as the model file " + model},
  };
  const std::string before = read_file(in);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    ProcessResult r = driver(c.words);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(access(out.c_str(), F_OK), -1);
  }
  EXPECT_EQ(read_file(in), before);
}

TEST_F(TNModelApplyRun, AModelThatCannotBeReadLeavesNoOutput) {
  TempDir own;
  write_file(own.file("junk.model"), "##not a model\n");
  write_file(own.file("noforest.model"), "");
  // A container whose forest is no forest.
  ASSERT_TRUE(write_model_file(own.file("bad_forest.model").c_str(), "##Created\n",
                               R"({"Models":{"INDEL":{"Features":"DP","ModelType":"RF","RF":"x","cutoff":0.5},)"
                               R"("SNP":{"Features":"DP","ModelType":"RF","RF":"x","cutoff":0.5}}})"));
  // A genotype model's container: its document has no Models, and a field
  // of the wrong kind would end the run in the JSON library's words.
  ASSERT_TRUE(write_model_file(own.file("genotype.model").c_str(), "##Created\n",
                               R"({"INDEL_model":"tree","SNP_model":"tree","algo_name":"Ferrovan","model_ID":""})"));
  ASSERT_TRUE(write_model_file(own.file("string_cutoff.model").c_str(), "##Created\n",
                               R"({"Models":{"INDEL":{"Features":"DP","RF":"x","cutoff":"0.5"},)"
                               R"("SNP":{"Features":"DP","RF":"x","cutoff":"0.5"}}})"));
  shell_out("cp " + q(dir->file("calls.vcf.gz")) + " " + q(own.file("in.vcf.gz")) + " && cp " +
            q(dir->file("calls.vcf.gz.tbi")) + " " + q(own.file("in.vcf.gz.tbi")));
  struct Case {
    const char* model;
    std::string detail;  // after "Failed to load the model file. PATH: "; empty: not checked
  } cases[] = {
      {"junk.model", ""},
      {"noforest.model", ""},
      {"bad_forest.model", ""},
      {"genotype.model", "it is no TN model file, it has no Models\n"},
      {"string_cutoff.model", "field Models.SNP.cutoff: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    const auto before = folder_snapshot(own.path());
    ProcessResult r = driver({"-r", kRef, "--algo", "TNModelApply", "-v", own.file("in.vcf.gz"), "-m",
                              own.file(c.model), own.file("out.vcf.gz")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Failed to load the model file."), std::string::npos) << r.err;
    if (!c.detail.empty()) {
      EXPECT_NE(r.err.find("Failed to load the model file. " + own.file(c.model) + ": " + c.detail), std::string::npos)
          << r.err;
    }
    EXPECT_EQ(folder_snapshot(own.path()), before);
  }
}

// Every record on the reference's contigs comes out once, in input order,
// as the model scores its line; the output reads in bcftools, and its index
// answers as tabix's own; the summary counts what was written.
TEST_F(TNModelApplyRun, EveryRecordIsWrittenOnceScoredAsTheModelScoresIt) {
  const std::string out = dir->file("scored.vcf.gz");
  ProcessResult r = apply(dir->file("calls.vcf.gz"), out, {"-t", "4"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = vcf_text(out);

  const std::vector<std::string> inHeader = lines_of(calls, false), outHeader = lines_of(text, false);
  std::vector<std::string> want(inHeader.begin(), inHeader.end() - 1);
  for (std::string& line : want)
    if (line.rfind("##INFO=<ID=ML_PROB,", 0) == 0)
      line = "##INFO=<ID=ML_PROB,Number=1,Type=Float,Description=\"Machine learning probability\">";
    else if (line.rfind("##FILTER=<ID=MLrejected,", 0) == 0)
      line = "##FILTER=<ID=MLrejected,Description=\"Rejected by machine learning model\">";
  for (const std::string& line : want) EXPECT_EQ(count_of(text, line + "\n"), 1u) << line;
  EXPECT_EQ(outHeader.back(), inHeader.back());
  EXPECT_EQ(count_of(text, "##QuillmarCommandLine.TNModelApply=<ID=TNModelApply,Version=\"quillmar-genomics-"
                           "202112.05\",Date=\""),
            1u);
  EXPECT_NE(text.find("CommandLine=\"" + std::string(QM_DRIVER_PATH)), std::string::npos);
  EXPECT_NE(text.find(" --algo TNModelApply -v " + dir->file("calls.vcf.gz") + " -m "), std::string::npos);

  const std::vector<std::string> records = lines_of(text, true);
  const std::vector<std::string> expected = expected_lines(calls, "tn.model");
  ASSERT_EQ(records.size(), expected.size());
  for (size_t i = 0; i < records.size(); ++i) ASSERT_EQ(records[i], expected[i]) << "record " << i;
  size_t kept = 0;
  for (const std::string& line : records) kept += line.find("MLrejected") == std::string::npos;
  // both verdicts occur
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, records.size());

  char rate[32];
  const float share = static_cast<float>(static_cast<double>(kept) / static_cast<double>(records.size()));
  std::snprintf(rate, sizeof rate, "%f", static_cast<double>(share));
  EXPECT_EQ(r.out, "Output File " + out + " is produced\nTotal predicted positive cases: " + std::to_string(kept) +
                       ", out of total " + std::to_string(records.size()) + " records. The rate is " + rate + "\n");
  // The records on chrUn are named once, with their count.
  EXPECT_EQ(count_of(r.err, "3 records on contig chrUn of " + dir->file("calls.vcf.gz") +
                                ", which the reference lacks, are not scored and not written\n"),
            1u)
      << r.err;

  EXPECT_EQ(shell_out("bcftools view -H " + q(out) + " | wc -l"), std::to_string(records.size()) + "\n");
  const std::string copy = dir->file("copy.vcf.gz");
  shell_out("cp " + q(out) + " " + q(copy) + " && tabix -f -p vcf " + q(copy));
  for (const char* region : {"chr1:1-1500", "chr1:9990-10010", "chr1:20000-35000", "chr2", "chr2:59990-60000", "chr3"})
    EXPECT_EQ(shell_out("tabix " + q(out) + " " + region), shell_out("tabix " + q(copy) + " " + region)) << region;
}

TEST_F(TNModelApplyRun, TheSameTextForAnyThreadCountAndShardSize) {
  // The calls with a header, and the reference, that list the contigs in
  // another order.
  const std::vector<std::string> kOther = {"chrM", "chr3", "chr2", "chr1"};
  ASSERT_TRUE(contigorder::write_reordered(dir->file("calls.vcf.gz"), dir->file("other.vcf.gz"),
                                           {"chrM", "chr3", "chr2", "chr1", "chrUn"}));
  const std::string otherRef = dir->file("ref_other.fa");
  ASSERT_TRUE(contigorder::write_reordered_reference(kRef, otherRef, kOther));
  struct Case {
    int threads;
    const char* param;
    const char* input = "calls.vcf.gz";
    bool otherRef = false;  // the same records in its order, listed in its order
    // An input without some contig lines: the text of the whole input but
    // for the contig lines, of which it lists these.
    std::optional<std::vector<std::string>> listed = std::nullopt;
  };
  // The calls without chr2's contig line, and without any: a VCF need not
  // list its contigs.
  ASSERT_EQ(contigorder::write_unlisted(dir->file("calls.vcf.gz"), "chr2").size(), 2u);
  std::vector<Case> cases;
  for (int t : {1, 4, 8})
    for (const char* param : {"100000", "10000", "10000/100"}) cases.push_back({t, param});
  cases.push_back({4, "10000", "other.vcf.gz"});
  cases.push_back({4, "10000", "calls.vcf.gz", true});
  cases.push_back({4, "10000", "other.vcf.gz", true});
  cases.push_back({4, "10000", "calls_no_chr2.vcf.gz", false, std::vector<std::string>{"chr1", "chr3", "chrM", "chrUn"}});
  cases.push_back({4, "10000", "calls_no_contigs.vcf.gz", false, std::vector<std::string>{}});
  std::string first, firstSummary, firstOut;
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.threads) + " " + c.param + " " + c.input + (c.otherRef ? " other reference" : ""));
    const std::string out = dir->file("same" + std::to_string(k++) + (c.threads == 4 ? ".vcf" : ".vcf.gz"));
    ProcessResult r = apply(dir->file(c.input), out, {"-t", std::to_string(c.threads), "--traverse_param", c.param},
                            "tn.model", c.otherRef ? otherRef : kRef);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = without_command_line(vcf_text(out));
    if (first.empty()) {
      first = text;
      firstOut = out;
    }
    const std::string summary = r.out.substr(r.out.find('\n') + 1);
    if (firstSummary.empty()) firstSummary = summary;
    EXPECT_EQ(summary, firstSummary);
    if (c.otherRef) {
      EXPECT_EQ(contigorder::sorted_records(out), contigorder::sorted_records(firstOut));
      contigorder::expect_listed_in_record_order(out, kOther);
      continue;
    }
    if (c.listed) {
      contigorder::expect_alike_but_unlisted(text, first, *c.listed);
      contigorder::expect_listed_in_record_order(out, *c.listed);
      continue;
    }
    EXPECT_TRUE(text == first);
    if (std::string(c.input) != "calls.vcf.gz") contigorder::expect_listed_in_record_order(out);
  }
  EXPECT_EQ(lines_of(first, true).size(), expected_lines(calls, "tn.model").size());
}

TEST_F(TNModelApplyRun, AnInputWithoutRecordsPrintsTheRateAsNaN) {
  write_vcf("empty.vcf.gz", kHeader);
  const std::string out = dir->file("empty_out.vcf.gz");
  ProcessResult r = apply(dir->file("empty.vcf.gz"), out, {"-t", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  const float nan = static_cast<float>(0.0 / [] { volatile double z = 0; return z; }());
  char rate[16];
  std::snprintf(rate, sizeof rate, "%f", static_cast<double>(nan));
  EXPECT_EQ(r.out, "Output File " + out + " is produced\nTotal predicted positive cases: 0, out of total 0 records. "
                                          "The rate is " + rate + "\n");
  EXPECT_TRUE(lines_of(vcf_text(out), true).empty());
  EXPECT_EQ(r.err.find("records on contig "), std::string::npos) << r.err;
  EXPECT_EQ(access((out + ".tbi").c_str(), F_OK), 0);
}

TEST_F(TNModelApplyRun, RecordsOutsideTheIntervalsStayOutSilently) {
  const std::string out = dir->file("interval.vcf");
  ProcessResult r = apply(dir->file("calls.vcf.gz"), out, {"--interval", "chr1:20001-50000"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> want;
  for (const std::string& line : expected_lines(calls, "tn.model")) {
    const int pos = std::stoi(line.substr(5));
    if (line.rfind("chr1\t", 0) == 0 && pos > 20000 && pos <= 50000) want.push_back(line);
  }
  EXPECT_FALSE(want.empty());
  EXPECT_EQ(lines_of(vcf_text(out), true), want);
  EXPECT_EQ(count_of(r.err, "records on contig "), 1u) << r.err;  // chrUn's only
}

// Forests trained by the forest library's own Python binding, in a model
// file of ours: every ML_PROB is the binding's vote fraction on the
// features of the call as bcftools reads it, and so is every verdict.
TEST_F(TNModelApplyRun, ScoresAreTheVotesOfTheForestLibrary) {
  const std::string script = std::string(QM_SOURCE_DIR) + "/tests/algo/vmodel/tn_model_apply_peer.py";
  ProcessResult trained = run_process({"/usr/bin/python3", script, "train", dir->path()});
  if (trained.status != 0 && trained.err.find("No module named") != std::string::npos)
    GTEST_SKIP() << "python3-opencv is missing (scripts/install-deps.sh): " << trained.err;
  ASSERT_EQ(trained.status, 0) << trained.err;
  auto join = [](const std::vector<std::string>& features) {
    std::string s;
    for (const std::string& f : features) s += (s.empty() ? "" : ",") + f;
    return s;
  };
  const nlohmann::json payload{
      {"Models",
       {{"SNP",
         {{"Features", join(kSnpFeatures)}, {"ModelType", "RF"}, {"RF", read_file(dir->file("snp.yml"))},
          {"cutoff", 0.5}}},
        {"INDEL",
         {{"Features", join(kIndelFeatures)},
          {"ModelType", "RF"},
          {"RF", read_file(dir->file("indel.yml"))},
          {"cutoff", 0.5}}}}}};
  std::tm today{};
  ASSERT_TRUE(write_model_file(dir->file("cv2.model").c_str(), tnModelFileHeader(today), payload.dump()));
  const std::string out = dir->file("cv2_scored.vcf.gz");
  ProcessResult r = apply(dir->file("calls.vcf.gz"), out, {"-t", "3"}, "cv2.model");
  ASSERT_EQ(r.status, 0) << r.err;
  ProcessResult check = run_process(
      {"/usr/bin/python3", script, "check", dir->path(), dir->file("calls.vcf.gz"), out, "0.5"});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_NE(check.out.find(" 0 mismatches"), std::string::npos) << check.out;
}

}  // namespace
