// VarCal's site collection through its engine on hand-written VCF text: the
// site classes, the FILTER and INFO rules, the labels and priors the
// resources give, records that cross steps, aggregate sites; and the option
// values the constructor accepts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "algo/vqsr/var_cal.h"
#include "base/exception.h"
#include "genome/fasta.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"
#include "support/vcf_run_fixture.h"

namespace {

const std::vector<std::pair<std::string, int>> kContigs{{"c1", 5000}, {"c2", 3000}};

// Candidates: each record shows one rule (comment: what it makes).
const char* kCalls =
    "c1\t100\t.\tA\tG\t50\tPASS\tFS=;MQ=60.00\n"            // SNP, transition, FS missing
    "c1\t200\t.\tA\tG,T\t50\tPASS\tFS=1.5;MQ=50\n"          // SNP class, not biallelic
    "c1\t300\t.\tA\tGT\t50\tPASS\tFS=2\n"                   // INDEL class
    "c1\t400\t.\tAC\tGT\t50\tPASS\tFS=3\n"                  // MNP: SNP class
    "c1\t500\t.\tA\tA\t50\tPASS\tFS=4\n"                    // ALT = REF: dropped
    "c1\t600\t.\tA\t,\t50\tPASS\tFS=5\n"                    // empty ALTs: dropped
    "c1\t700\t.\tA\t.\t50\tPASS\tFS=6\n"                    // "." against one base: SNP
    "c1\t800\t.\tC\tT\t50\tLowQual;PASS\tFS=7\n"            // refused unless LowQual is ignored
    "c1\t900\t.\tC\tT\t50\tpass\tFS=8\n"                    // pass in any case
    "c1\t1000\t.\tG\tA\t50\t.\tFS=abc;MQ=1,2\n"             // FS unreadable, MQ's first number
    "c1\t1100\t.\tT\tC\t50\tPASS\tFS=9\n"                   // filtered training record, bad record
    "c1\t1200\t.\tG\tT\t50\tPASS\tFS=10\n"                  // two training sets, priors 12 and 15
    "c1\t1300\t.\tA\tC\t50\tPASS\tFS=11\n"                  // no resource: prior 2
    "c1\t1400\t.\tA\tC\t50\tPASS\tFS=12\n"                  // resource of the other class
    "c1\t1998\t.\tACGTACGTACGT\tA\t50\tPASS\tFS=13\n"       // deletion over the step edge at 2000
    "c2\t10\t.\tC\tG\t50\tq10\tFS=14\n";                    // refused

const char* kAggregate =
    "c1\t1500\t.\tC\tT\t50\tPASS\tFS=20;MQ=40\n"
    "c2\t20\t.\tT\tTA\t50\tPASS\tFS=21\n";

const char* kTrainingA =
    "c1\t1100\t.\tT\tC\t.\tLowQual\t.\n"
    "c1\t1200\t.\tG\tT\t.\t.\t.\n"
    "c1\t1400\t.\tA\tAC\t.\tPASS\t.\n";
const char* kTrainingB =
    "c1\t1200\t.\tG\tC\t.\tPASS\t.\n"
    "c1\t1500\t.\tC\tT\t.\tPASS\t.\n";
const char* kBad = "c1\t1100\t.\tTTT\t.\t.\tLowQual\t.\n";

// The prior of a Phred-scaled value as the shards hand it over.
double log_odds(double phred) {
  const double p = std::pow(10.0, -phred / 10.0);
  return std::log10(1 - p) - std::log10(1 - (1 - p));
}

class VarCalCollect : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"),
                                        {{"c1", samrun::bases(5000, 3)}, {"c2", samrun::bases(3000, 4)}}));
    const std::string h = vcfrun::header(kContigs, {});
    ASSERT_TRUE(vcfrun::write_vcf(dir.file("calls.vcf.gz"), h + kCalls));
    ASSERT_TRUE(vcfrun::write_vcf(dir.file("agg.vcf.gz"), h + kAggregate));
    ASSERT_TRUE(vcfrun::write_vcf(dir.file("ta.vcf.gz"), h + kTrainingA));
    ASSERT_TRUE(vcfrun::write_vcf(dir.file("tb.vcf.gz"), h + kTrainingB));
    ASSERT_TRUE(vcfrun::write_vcf(dir.file("bad.vcf.gz"), h + kBad));
    reference = std::make_unique<FAHandle>(dir.file("ref.fa").c_str());
  }

  // VarCal on the fixture's files with `extra` words before the output.
  std::unique_ptr<VarCal> make(const std::vector<std::string>& extra) {
    std::vector<std::string> words{"VarCal",
                                   "--vcf", dir.file("calls.vcf.gz"),
                                   "--resource", dir.file("ta.vcf.gz"),
                                   "--resource_param", "a,training=true,prior=12",
                                   "--resource", dir.file("tb.vcf.gz"),
                                   "--resource_param", "b,training=true,truth=true,known=true,prior=15",
                                   "--resource", dir.file("bad.vcf.gz"),
                                   "--resource_param", "bad,bad=true,prior=30",
                                   "--aggregate_data", dir.file("agg.vcf.gz"),
                                   "--annotation", "FS",
                                   "--annotation", "MQ",
                                   "--tranches_file", dir.file("t.txt")};
    words.insert(words.end(), extra.begin(), extra.end());
    words.push_back(dir.file("recal.vcf"));
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    ctx = std::make_unique<AlgoContext>();
    ctx->reference = reference.get();
    ctx->commandLine = "driver -r ref.fa";
    auto vc = std::make_unique<VarCal>(ctx.get(), static_cast<int>(argv.size()), argv.data());
    return vc;
  }

  // Starts `vc` and walks every contig in shards and steps of the given
  // sizes through one engine, as a walker does.
  void collect(VarCal& vc, Locus shardSize, Locus step) {
    vc.start();
    AlgoContext walker = *ctx;
    std::unique_ptr<Algo::Engine> engine = vc.newEngine(walker, 0);
    for (const Contig& c : vc.contigs) {
      for (Locus s = 0; s < c.end; s += shardSize) {
        walker.contig = &c;
        walker.shard.contig = c.name;
        walker.shard.start = s;
        walker.shard.end = std::min(c.end, s + shardSize);
        engine->prepare();
        for (Locus p = s; p < walker.shard.end; p += step) engine->exec(p, std::min(walker.shard.end, p + step));
        vc.merge(walker.shard, engine->done());
      }
    }
    vc.deleteEngine(std::move(engine));
    vc.gatherSites();
  }

  const VariantDatum* site(const VarCal& vc, int contig, uint32_t pos1) {
    for (const VariantDatum& d : vc.data)
      if (d.contig == contig && d.pos + 1 == pos1) return &d;
    return nullptr;
  }

  // The annotation values of a site of vc.data.
  const double* valuesOf(const VarCal& vc, const VariantDatum* d) {
    return vc.row(static_cast<size_t>(d - vc.data.data()));
  }

  std::vector<uint32_t> positions(const VarCal& vc) {
    std::vector<uint32_t> out;
    for (const VariantDatum& d : vc.data) out.push_back(d.pos + 1);
    return out;
  }

  TempDir dir;
  std::unique_ptr<FAHandle> reference;
  std::unique_ptr<AlgoContext> ctx;
};

TEST_F(VarCalCollect, EachVariantTypeCollectsItsClass) {
  struct Case {
    const char* varType;
    std::vector<uint32_t> positions;
  };
  const Case cases[] = {
      {"SNP", {100, 200, 400, 700, 900, 1000, 1100, 1200, 1300, 1400, 1500}},
      {"indel", {300, 1998, 20}},
      // Aggregate sites take their place by position.
      {"BOTH", {100, 200, 300, 400, 700, 900, 1000, 1100, 1200, 1300, 1400, 1500, 1998, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.varType);
    auto vc = make({"--var_type", c.varType});
    collect(*vc, 1000000, 1000);
    EXPECT_EQ(positions(*vc), c.positions);
  }
}

TEST_F(VarCalCollect, SitesCarryTypesFlagsAndValues) {
  auto vc = make({"--var_type", "BOTH", "--ignore_input_filters", ".,LowQual,,", "--debug", "10"});
  testing::internal::CaptureStderr();
  collect(*vc, 1000000, 1000);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid FS=abc\n");
  const double nan = std::nan("");
  struct Case {
    uint32_t pos;
    int16_t type, nAlleles;
    bool snp, ti, aggre;
    std::vector<double> x;
  };
  const Case cases[] = {
      {100, kVarSnp, 1, true, true, false, {nan, 60}},
      {200, kVarSnp, 2, false, false, false, {1.5, 50}},
      {300, kVarIndel, 1, false, false, false, {2, nan}},
      {400, kVarMnp, 1, false, false, false, {3, nan}},
      {700, kVarSnp, 1, true, false, false, {6, nan}},
      {800, kVarSnp, 1, true, true, false, {7, nan}},  // LowQual ignored
      {1000, kVarSnp, 1, true, true, false, {nan, 1}},
      {1500, kVarSnp, 1, true, true, true, {20, 40}},
      {1998, kVarIndel, 1, false, false, false, {13, nan}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pos);
    const VariantDatum* d = site(*vc, 0, c.pos);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->type, c.type);
    EXPECT_EQ(d->nAlleles, c.nAlleles);
    EXPECT_EQ(d->snp, c.snp);
    EXPECT_EQ(d->ti, c.ti);
    EXPECT_EQ(d->aggre, c.aggre);
    ASSERT_EQ(vc->values.size(), vc->data.size() * 2);
    const double* x = valuesOf(*vc, d);
    for (size_t k = 0; k < 2; ++k) {
      if (std::isnan(c.x[k])) {
        EXPECT_TRUE(std::isnan(x[k])) << k;
      } else {
        EXPECT_EQ(x[k], c.x[k]) << k;
      }
    }
  }
  EXPECT_EQ(*vc->ignoreFilters, (FilterSet{"", "LowQual"}));
  // q10 is not ignored.
  EXPECT_EQ(site(*vc, 1, 10), nullptr);
}

TEST_F(VarCalCollect, ResourcesLabelSitesAtTheirStart) {
  auto vc = make({"--var_type", "BOTH"});
  collect(*vc, 1000000, 1000);
  struct Case {
    uint32_t pos;
    bool training, truth, known, bad;
    double phred;
  };
  const Case cases[] = {
      // The training record is filtered; the bad set marks whatever it holds.
      {1100, false, false, false, true, 2},
      // Both training sets match (b with other alleles of the same class).
      {1200, true, true, true, false, 15},
      {1300, false, false, false, false, 2},
      // An indel record does not label a SNP site.
      {1400, false, false, false, false, 2},
      // Aggregate sites are labelled as well.
      {1500, true, true, true, false, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pos);
    const VariantDatum* d = site(*vc, 0, c.pos);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->training, c.training);
    EXPECT_EQ(d->truth, c.truth);
    EXPECT_EQ(d->known, c.known);
    EXPECT_EQ(d->bad, c.bad);
    EXPECT_DOUBLE_EQ(d->prior, log_odds(c.phred));
  }
  // Folded at compile time or not, the two may differ in the last bit.
  EXPECT_DOUBLE_EQ(log_odds(2), std::log10(1 - std::pow(10, -0.2)) - std::log10(std::pow(10, -0.2)));
}

TEST_F(VarCalCollect, SitesAreTheSameForAnyShardAndStep) {
  auto base = make({"--var_type", "BOTH"});
  collect(*base, 1000000, 1000);
  const std::vector<uint32_t> want = positions(*base);
  const Locus sizes[][2] = {{1000, 1000}, {1999, 1}, {700, 50}, {10000, 3}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(std::to_string(s[0]) + "/" + std::to_string(s[1]));
    auto vc = make({"--var_type", "BOTH"});
    collect(*vc, s[0], s[1]);
    EXPECT_EQ(positions(*vc), want);
    ASSERT_EQ(vc->data.size(), base->data.size());
    ASSERT_EQ(vc->values.size(), base->values.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(vc->data[i].prior, base->data[i].prior) << want[i];
      EXPECT_EQ(vc->data[i].bad, base->data[i].bad) << want[i];
      // Each site's values stay with it wherever a step ends.
      for (size_t k = 0; k < vc->annotations.size(); ++k) {
        const double a = vc->row(i)[k], b = base->row(i)[k];
        EXPECT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << want[i] << " " << k;
      }
    }
  }
}

TEST_F(VarCalCollect, OptionValuesAreWholeDecimalNumbers) {
  testing::internal::CaptureStderr();
  struct Case {
    std::vector<std::string> words;
    int32_t maxIter, maxGaussians;
  };
  const Case cases[] = {
      {{"--max_iter", "16"}, 16, 8},
      {{"--max_iter", "010", "--var_type", "indel"}, 10, 4},
      {{"--var_type", "BOTH", "--max_gaussians", "3"}, 150, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[1]);
    auto vc = make(c.words);
    EXPECT_EQ(vc->param.max_iter, c.maxIter);
    EXPECT_EQ(vc->param.max_gaussians, c.maxGaussians);
  }
  // A number that the text only starts with, or one in another base, once
  // ran as that number.
  struct Refused {
    std::vector<std::string> words;
    std::string message;
  };
  const Refused refused[] = {
      {{"--max_iter", "0x10"}, "VarCal: Invalid max_iter value 0x10"},
      {{"--max_iter", "12abc"}, "VarCal: Invalid max_iter value 12abc"},
      {{"--max_gaussians", "1.5"}, "VarCal: Invalid max_gaussians value 1.5"},
      {{"--max_neg_gaussians", " 2"}, "VarCal: Invalid max_neg_gaussians value  2"},
      {{"--srand", "5x"}, "VarCal: Invalid srand value 5x"},
      {{"--srand", "99999999999999999999"}, "VarCal: srand val 99999999999999999999 is out of range"},
      {{"--max_iter", "0"}, "VarCal: max_iter val 0 is not an integer >= 1"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.words[1]);
    try {
      make(c.words);
      ADD_FAILURE() << "accepted";
    } catch (const InvalidArgument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  testing::internal::GetCapturedStderr();
  auto vc = make({"--srand", "16", "--tranche", "99.5", "--tranche", "90", "--consistent", "--all_poly", "TRUE"});
  EXPECT_EQ(vc->seed, 16);
  EXPECT_EQ(vc->tranches, (std::vector<double>{99.5, 90}));
  EXPECT_EQ(vc->param.consistent, 1);
  EXPECT_TRUE(vc->allPoly);
  EXPECT_EQ(vc->outputPath, dir.file("recal.vcf"));
  ASSERT_EQ(vc->resourceArgs.size(), 3u);
  EXPECT_EQ(vc->resourceArgs[1].second, "b,training=true,truth=true,known=true,prior=15");
  EXPECT_EQ(vc->commandLine.front(), '"');
  EXPECT_EQ(vc->commandLine.substr(0, 32), "\"driver -r ref.fa --algo VarCal ");
  EXPECT_EQ(vc->commandLine.back(), '"');
  ASSERT_EQ(vc->contigs.size(), 2u);
  EXPECT_EQ(vc->contigIndex.at("c2"), 1);
}

TEST_F(VarCalCollect, ResourceParametersSetTheLabels) {
  auto vc = make({});
  vc->start();
  ASSERT_EQ(vc->resources.size(), 3u);
  const VarCal::Resource& b = *vc->resources[1];
  EXPECT_EQ(b.name, "b");
  EXPECT_TRUE(b.training && b.truth && b.known);
  EXPECT_FALSE(b.bad || b.consensus);
  EXPECT_EQ(b.prior, 15);
  EXPECT_TRUE(vc->resources[2]->bad);
  EXPECT_EQ(vc->resources[2]->prior, 30);
}

}  // namespace
