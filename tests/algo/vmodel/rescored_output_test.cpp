/*
 * Checks what ends up in the output VCF once predictions are applied: the header declarations, and
 * the FILTER, INFO and sample columns of the rewritten records. Most tests build predictions by
 * hand with entry(), pass them with the matching lines to rewrite(), and compare the data lines
 * read back from a temporary file. Plain VCF output carries a reject probability and a filter,
 * while gVCF output carries genotype probabilities in the sample column. The last test runs real
 * scoring and feeds its output back in as input.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "algo/vmodel/dna_model_apply.h"
#include "algo/vmodel/vmodel_model_util.h"
#include "algo/vmodel/vmodel_test_util.h"
#include "support/process.h"
#include "support/temp_file_test_util.h"
#include "vcf/vcf_writer.h"

using nlohmann::json;
using testing::HasSubstr;

namespace {

const std::string kGvcfItems =
    "##ALT=<ID=NON_REF,Description=\"any\">\n##GVCFBlock0-20=minGQ=0(inclusive),maxGQ=20(exclusive)\n";

DNAModelApply::Prediction entry(int index, int count, int cls, int first, int second, std::array<double, 6> prob) {
  DNAModelApply::Prediction e;
  e.index = index;
  e.count = static_cast<int16_t>(count);
  e.cls = static_cast<int16_t>(cls);
  // Packs both allele numbers into one integer, the first in the upper part: 1 and 2 give 65538.
  // The second must therefore stay below 65536.
  e.row = first * 65536 + second;
  std::copy(prob.begin(), prob.end(), e.prob);
  return e;
}

std::vector<std::string> dataLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') out.push_back(line);
  return out;
}

class RescoredOutput : public TempFileTest {
 protected:
  // Writes the lines' records as rewritten by `entries` (one per line, in
  // order); returns the data lines written.
  std::vector<std::string> rewrite(const VCFHeader& header, const DNAModelApply::Model& model,
                                   const std::vector<std::string>& lines,
                                   const std::vector<DNAModelApply::Prediction>& entries) {
    ParsedLines parsed;
    for (const std::string& l : lines) parsed.add(l);
    // Numbered so that repeated calls within one test do not write to the same file.
    const std::string path = dir_.file("out" + std::to_string(++files_) + ".vcf");
    {
      VCFWriter writer("test", GenomeIndex::Param{"vcf", false, false, false});
      writer.open(path.c_str());
      writer.beginContig("chr1");
      const std::string name = "DNAModelApply";
      DNAModelApply::Predictor predictor(&name, &header, &model);
      predictor.writeRecords(writer, parsed.views(), entries);
      // Closing has to come before the file is read back below, so that the output is complete.
      writer.close();
    }
    return dataLines(read_file(path));
  }
  int files_ = 0;
};

TEST_F(RescoredOutput, HeaderLinesDeclareTheFieldsOfEachForm) {
  DNAModelApply::Model model;
  VCFHeader plain = vmodel_header();
  DNAModelApply::addHeaderLines(plain, model, "DNAModelApply", "\"driver --algo DNAModelApply out.vcf\"");
  const std::string text = plain.text();
  const size_t filter = text.find(
      "##FILTER=<ID=MLrejected,Description=\"Rejected by machine learning model\">\n");
  const size_t info =
      text.find("##INFO=<ID=ML_PROB,Number=1,Type=Float,Description=\"Machine learning reject probability\">\n");
  ASSERT_NE(filter, std::string::npos) << text;
  ASSERT_NE(info, std::string::npos) << text;
  EXPECT_LT(filter, info);
  // The date changes with each run, so the line is matched by pattern. The quotes around the
  // command line come from the argument passed in.
  EXPECT_TRUE(std::regex_search(
      text, std::regex("##QuillmarCommandLine\\.DNAModelApply=<ID=DNAModelApply,Version=\"quillmar-genomics-202112\\.05\","
                       "Date=\"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z\",CommandLine=\"driver --algo "
                       "DNAModelApply out.vcf\">\n")))
      << text;
  EXPECT_EQ(text.find("##FORMAT=<ID=ML,"), std::string::npos);

  // In gVCF form the ML format field takes the place of ML_PROB, and the empty command line passed
  // below produces no command line entry.
  model.gvcf = true;
  VCFHeader gvcf = vmodel_header("\tFORMAT\ts1", kGvcfItems);
  DNAModelApply::addHeaderLines(gvcf, model, "Stream", "");
  const std::string g = gvcf.text();
  EXPECT_THAT(g, HasSubstr("##FORMAT=<ID=ML,Number=G,Type=Float,Description=\"Machine learned genotype probabilities\">\n"));
  EXPECT_EQ(g.find("QuillmarCommandLine"), std::string::npos);
  EXPECT_EQ(g.find("ML_PROB"), std::string::npos);
}

TEST_F(RescoredOutput, PlainVcfRecordsGetTheRejectProbability) {
  DNAModelApply::Model model;
  model.ploidy = 2;
  const VCFHeader header = vmodel_header();
  const std::string head = "chr1\t100\t.\tA\t";
  struct Case {
    const char* name;
    std::string alt, sample;
    DNAModelApply::Prediction e;
    std::string filter, info, sampleOut;
  } cases[] = {
      {"het, two predictions", "G,T", "0/1", entry(0, 2, 4, 1, 2, {0.2, 0, 0, 0.1, 0.6, 0.1}), ".", "ML_PROB=0.20", "0/1"},
      {"1/2, one prediction of slot 1", "G,T", "1/2", entry(0, 1, 1, 1, 2, {0.3, 0.4, 0.2, 0, 0.1, 0}), ".",
       "ML_PROB=0.30", "1/2"},
      {"1/2, one prediction of slot 0", "G,T", "1/2", entry(0, 1, 0, 1, 2, {0.5, 0.4, 0, 0, 0.1, 0}), "MLrejected",
       "ML_PROB=0.50", "1/2"},
      {"1/2, both reference", "G,T", "1/2", entry(0, 2, 0, 1, 2, {1, 0, 0, 0, 0, 0}), "MLrejected", "ML_PROB=1.00",
       "1/2"},
      {"biallelic slot 4 keeps GT", "G", "0/1", entry(0, 1, 4, 1, 2, {0.1, 0.2, 0.1, 0, 0.6, 0}), ".", "ML_PROB=0.10",
       "0/1"},
      {"confident hom", "G", "0/1", entry(0, 1, 2, 1, 2, {0.1, 0.2, 0.7, 0, 0, 0}), ".", "ML_PROB=0.10", "1/1"},
      {"unscored", "G", "0/1", entry(0, 0, 0, 2, 2, {}), ".", "ML_PROB=0.00", "0/1"},
  };
  // ML_PROB is slot 0 with two decimals. Class 0 brings MLrejected when there is at least one
  // prediction, but leaves GT alone; the unscored row, also class 0 with count 0, is not rejected.
  // The confident hom row is the one whose GT changes. Slot 4 would need allele 2, which a record
  // with one ALT does not have, so GT stays 0/1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = rewrite(header, model, {head + c.alt + "\t50\t.\tDP=10\tGT\t" + c.sample}, {c.e});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], head + c.alt + "\t50.00\t" + c.filter + "\tDP=10;" + c.info + "\tGT\t" + c.sampleOut);
  }
}

TEST_F(RescoredOutput, HaploidSlotWithoutAnAlleleKeepsItsGenotype) {
  DNAModelApply::Model model;
  model.ploidy = 1;
  const VCFHeader header = vmodel_header();
  const std::string line = "chr1\t100\t.\tA\tG,T\t50\t.\t.\tGT\t1";
  // For a haploid sample slots 1 and 2 mean the first and second allele, giving GT 1 and 2. Slot 4
  // has no haploid counterpart, so the original GT is kept.
  for (auto [cls, gt] : {std::pair{4, "1"}, std::pair{2, "2"}, std::pair{1, "1"}}) {
    SCOPED_TRACE(cls);
    const auto out = rewrite(header, model, {line}, {entry(0, 1, cls, 1, 2, {0.1, 0.1, 0.1, 0, 0.7, 0})});
    EXPECT_EQ(out.at(0), "chr1\t100\t.\tA\tG,T\t50.00\t.\tML_PROB=0.10\tGT\t" + std::string(gt));
  }
}

TEST_F(RescoredOutput, GvcfRecordsGetGenotypeProbabilities) {
  DNAModelApply::Model model;
  model.ploidy = 2;
  model.gvcf = true;
  const VCFHeader header = vmodel_header("\tFORMAT\ts1", kGvcfItems);
  // Three alleles make six genotypes for ML, ordered 0/0, 0/1, 1/1, 0/2, 1/2, 2/2; the last three
  // involve <NON_REF> and are written as 0.
  const std::string head = "chr1\t100\t.\tA\tG,<NON_REF>\t50\t.\t.\tGT:ML\t";
  struct Case {
    const char* name;
    std::string sample;
    DNAModelApply::Prediction e;
    std::string sampleOut;
  } cases[] = {
      {"het kept, values rounded", "0/1:0.5", entry(0, 1, 1, 1, 3, {0.0004, 0.99962, 0.1236, 0.3, 0.3, 0.3}),
       "0/1:0,1,0.124,0,0,0"},
      {"hom from the model", "0/1", entry(0, 1, 2, 1, 3, {0.1, 0.2, 0.7, 0, 0, 0}), "1/1:0.1,0.2,0.7,0,0,0"},
      {"class 0", "0/1", entry(0, 1, 0, 1, 3, {0.8, 0.2, 0, 0, 0, 0}), "0/0:0.8,0.2,0,0,0,0"},
      {"no candidate", "0/1", entry(0, 1, 1, 3, 3, {0.2, 0.8, 0, 0, 0, 0}), "0/0:0.2,0,0,0,0,0"},
      {"unscored", "0/1:0.5", entry(0, 0, 0, 3, 3, {}), "0/1:0.5"},
  };
  // Values are rounded to three decimals, so 0.0004 becomes 0 and 0.1236 becomes 0.124. A first
  // allele of 3 equals the allele count and means no candidate: GT becomes 0/0 and just slot 0 is
  // kept, even with class 1. An unscored record keeps its old GT and ML.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = rewrite(header, model, {head + c.sample}, {c.e});
    EXPECT_EQ(out.at(0), "chr1\t100\t.\tA\tG,<NON_REF>\t50.00\t.\t.\tGT:ML\t" + c.sampleOut);
  }
}

// Scored twice (with a rejecting model, then an accepting one), a record
// carries only the second verdict.
TEST_F(RescoredOutput, ScoringTwiceReplacesTheEarlierVerdict) {
  const VCFHeader header = vmodel_header();
  std::vector<std::string> lines = {"chr1\t100\t.\tA\tG\t50\t.\tDP=10\tGT:GQ\t0/1:40"};
  const std::string name = "DNAModelApply";
  // Rejecting, accepting and rejecting again shows that the filter is both cleared and set anew,
  // and that ML_PROB is replaced, not appended.
  for (auto [p0, filter, info] : {std::tuple{0.7, "MLrejected", "ML_PROB=0.70"}, std::tuple{0.25, ".", "ML_PROB=0.25"},
                                   std::tuple{0.75, "MLrejected", "ML_PROB=0.75"}}) {
    SCOPED_TRACE(info);
    // An empty model_ID lets the plain header pass, which declares none.
    json doc{{"model_ID", ""}, {"algo_name", "Ferrovan"}, {"algo_param", ""}};
    // The rest is split into a half and two quarters so that the sum is 1. For p0 = 0.25 this
    // gives 0.375 for class 1, which beats 0.25 and makes the call heterozygous.
    const std::array<double, 4> probs = {p0, (1 - p0) / 2, (1 - p0) / 4, (1 - p0) / 4};
    doc["SNP_model"] = class_model_text(static_cast<int>(DNAModelData::defaultSnpFeatures().size()), -1, 0, probs);
    doc["INDEL_model"] = class_model_text(static_cast<int>(DNAModelData::defaultIndelFeatures().size()), -1, 0, probs);
    const std::string path = dir_.file("model.model");
    write_model_doc(path, doc);
    DNAModelApply::Model model;
    model.load(path, header, name);
    model.ploidy = 2;
    ParsedLines parsed;
    parsed.add(lines[0]);
    DNAModelApply::Predictor predictor(&name, &header, &model);
    std::vector<DNAModelApply::Prediction> out;
    predictor.predict("chr1", 0, 1000, parsed.views(), out);
    // The written line becomes the input of the next round, earlier verdict included.
    lines = rewrite(header, model, lines, out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "chr1\t100\t.\tA\tG\t50.00\t" + std::string(filter) + "\tDP=10;" + info + "\tGT:GQ\t0/1:40");
  }
}

}  // namespace
