#pragma once
// Whole driver runs of DNAModelTrain over hand-written VCFs: a two-contig
// reference, a model stencil with an empty model ID, an empty
// hyper-parameter file, and the run's output files read back.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "algo/vmodel/vmodel_model_util.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"
#include "support/vcf_run_fixture.h"

namespace trainrun {

using samrun::q;

inline const std::vector<std::pair<std::string, int>>& contigs() {
  static const std::vector<std::pair<std::string, int>> kContigs{{"c1", 6000}, {"c2", 3000}};
  return kContigs;
}

inline nlohmann::json stencilDoc(const std::string& id = "") {
  return nlohmann::json{{"model_ID", id}, {"algo_name", "Ferrovan"}, {"algo_param", ""}, {"model_version", 20220301}};
}

// A one-sample header (sample "s1") with INFO lines for the given keys (and
// `extra` header lines), over the fixture's contigs.
inline std::string callsHeader(const std::string& extra = "", const std::vector<std::string>& samples = {"s1"}) {
  std::string h = vcfrun::header(contigs(), samples);
  const size_t at = h.find("#CHROM");
  return h.substr(0, at) + extra + h.substr(at);
}

inline const char* kLabelLine = "##INFO=<ID=LABEL,Number=1,Type=Integer,Description=\"label\">\n";

class TrainRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"),
                                        {{"c1", samrun::bases(6000, 1)}, {"c2", samrun::bases(3000, 2)}}));
    write_model_doc(dir.file("stencil.model"), stencilDoc());
    write_file(dir.file("hyper.json"), "{}\n");
  }

  void vcf(const std::string& name, const std::string& text) {
    ASSERT_TRUE(vcfrun::write_vcf(dir.file(name), text)) << name;
  }

  // driver DRIVER_WORDS --algo DNAModelTrain WORDS, in the fixture's folder.
  ProcessResult train(const std::string& words, const std::string& driverWords = "-r ref.fa") const {
    return run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) + " " + driverWords +
                     " --algo DNAModelTrain " + words);
  }

  std::string file(const std::string& name) const { return read_file(dir.file(name)); }
  bool exists(const std::string& name) const { return access(dir.file(name).c_str(), F_OK) == 0; }

  TempDir dir;
};

inline const std::string kSetup = "-m stencil.model -h hyper.json";

}  // namespace trainrun
