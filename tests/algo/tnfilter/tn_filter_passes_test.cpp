// What the learning passes hand on: a filter that only records when it
// learns, is merged and is finished, and what the clustering model holds
// when the predicting pass begins. Run through the driver in a child, where
// the recording filter is registered, so the registry of this test program
// keeps only the real filters.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "algo/tnfilter/somatic_clustering.h"
#include "algo/tnfilter/tn_filter_registry.h"
#include "driver/driver_main.h"
#include "support/run_in_child.h"
#include "support/vcf_run_fixture.h"

namespace {

const OptionDef kNoParams[] = {{nullptr, 0, 0, nullptr}};

// Each learning engine learns on its own clone; the run's filter counts
// what the clones hand it and notes that count whenever it is finished.
// Its first prediction of the predicting pass prints the record.
class PassRecorder final : public TNFilter {
 public:
  PassRecorder(const TNFilterParams&, const TNFilterContext& context, const std::string& id)
      : id_(id), clustering_(context.clustering) {}

  std::unique_ptr<TNFilter> clone() const override {
    auto c = std::make_unique<PassRecorder>(TNFilterParams{}, TNFilterContext{}, id_);
    c->clone_ = true;
    return c;
  }
  void mergeLearned(const TNFilter& learned) override { merged_ += static_cast<const PassRecorder&>(learned).learned_; }
  void learn(const VariantGetter&, const std::vector<double>&, const TypeMaxima&, const RecordFilterProbs&) override {
    ++learned_;
  }
  void finishLearning() override { finishedAt_.push_back(merged_); }
  std::vector<double> predict(const VariantGetter&, const std::vector<unsigned char>&, Locus) const override {
    if (!clone_)
      std::call_once(*printed_, [this] {
        size_t datums = 0;
        for (const auto& [contig, positions] : clustering_->data)
          for (const auto& [pos, list] : positions) datums += list.size();
        std::string text = "recorder: merged " + std::to_string(merged_) + "; finished at";
        for (int f : finishedAt_) text += " " + std::to_string(f);
        text += "; clustering holds " + std::to_string(datums) + "\n";
        std::fputs(text.c_str(), stderr);
      });
    return {};
  }
  std::map<std::string, double> siteFilters(const std::vector<double>&, double) const override { return {}; }
  int type() const override { return kTNArtifact; }
  const std::string& name() const override { return id_; }

 private:
  std::string id_;
  SomaticClustering* clustering_;
  bool clone_ = false;
  int learned_ = 0;
  int merged_ = 0;
  std::vector<int> finishedAt_;
  std::shared_ptr<std::once_flag> printed_ = std::make_shared<std::once_flag>();
};

// Pass 0 and pass 1 end with every learner finished and the model fitted
// (which empties it); pass 2 only chooses the threshold: what it learned is
// merged but neither finished nor fitted, so the predicting pass meets the
// last pass's datums still in the model and the filter finished twice.
TEST(TNFilterPasses, LastLearningPassIsMergedButNeitherFinishedNorFitted) {
  TempDir dir;
  const std::string c1 = samrun::bases(6000, 21);
  ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"c1", c1}}));
  std::string text = vcfrun::header({{"c1", 6000}}, {"TUMOR", "NORMAL"});
  text.insert(text.find('\n') + 1,
              "##INFO=<ID=TLOD,Number=A,Type=Float,Description=\"tumour LOD\">\n"
              "##INFO=<ID=NLOD,Number=A,Type=Float,Description=\"normal LOD\">\n"
              "##INFO=<ID=POPAF,Number=A,Type=Float,Description=\"population allele frequency, -log10\">\n"
              "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
              "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allelic depths\">\n");
  const int records = 40;
  for (int i = 0; i < records; ++i) {
    // Spread over the contig, so that several learning shards and engines
    // take part when they are small enough.
    const int pos = 100 + i * 145;
    const char alt = c1[static_cast<size_t>(pos - 1)] == 'A' ? 'C' : 'A';
    text += "c1\t" + std::to_string(pos) + "\t.\t" + c1.substr(static_cast<size_t>(pos - 1), 1) + "\t" + alt +
            "\t.\t.\tTLOD=" + std::to_string(20 + i % 7) + "\tGT:AD\t0/1:" + std::to_string(40 + i % 5) + "," +
            std::to_string(10 + i % 9) + "\t0/0:30,0\n";
  }
  ASSERT_TRUE(vcfrun::write_vcf(dir.file("in.vcf.gz"), text));
  write_file(dir.file("in.vcf.gz.stats"), "statistic\tvalue\ncallable\t6000\n");

  for (const char* threads : {"1", "3"}) {
    SCOPED_TRACE(threads);
    const std::vector<std::string> words = {"driver", "-t", threads, "-r", dir.file("ref.fa"), "--algo", "TNfilter",
                                            "--tumor_sample", "TUMOR", "--normal_sample", "NORMAL", "-v",
                                            dir.file("in.vcf.gz"), "--enable_filter", "pass_recorder",
                                            dir.file(std::string("out") + threads + ".vcf")};
    ProcessResult r = run_in_child([&words] {
      static TemplateTNFilterBuilder<PassRecorder> builder("pass_recorder", "Pass Recorder", kNoParams);
      std::vector<std::string> w = words;
      std::vector<char*> argv;
      for (std::string& s : w) argv.push_back(s.data());
      argv.push_back(nullptr);
      return driver_main(static_cast<int>(w.size()), argv.data());
    });
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string want = "recorder: merged " + std::to_string(3 * records) + "; finished at " +
                             std::to_string(records) + " " + std::to_string(2 * records) + "; clustering holds " +
                             std::to_string(records) + "\n";
    EXPECT_NE(r.err.find(want), std::string::npos) << r.err;
  }
}

}  // namespace
