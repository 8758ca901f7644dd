// Whole driver runs of VarCal over a generated call set, with the collected
// sites written out by a test-only subclass after the run's last step: the
// same sites, labels, priors and values for any thread count, shard and
// step size; the same jitter for one seed; another with a seed from the
// system's random device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "algo/vqsr/var_cal.h"
#include "support/driver_in_child.h"
#include "support/process.h"
#include "support/vcf_run_fixture.h"

namespace {

// VarCal that writes every collected site, one line each, to its output
// path once finish has applied the jitter and the MQ transform.
class VarCalSiteDump : public VarCal {
 public:
  VarCalSiteDump(AlgoContext* ctx, int argc, char** argv) : VarCal(ctx, argc, argv) {}
  void finish() override {
    VarCal::finish();
    FILE* f = std::fopen(outputPath.c_str(), "w");
    if (!f) return;
    for (size_t i = 0; i < data.size(); ++i) {
      const VariantDatum& d = data[i];
      std::fprintf(f, "%d\t%u\t%d%d%d%d%d%d%d\t%d\t%d\t%.17g", d.contig, d.pos, d.known, d.truth, d.training, d.bad,
                   d.snp, d.ti, d.aggre, d.type, d.nAlleles, d.prior);
      for (size_t k = 0; k < annotations.size(); ++k) std::fprintf(f, "\t%.17g", row(i)[k]);
      std::fputc('\n', f);
    }
    std::fclose(f);
  }
};

TemplateAlgoBuilder<VarCalSiteDump> g_dumpBuilder("VarCalSiteDump", false);

class VarCalRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    ok = vcfrun::write_varcal_inputs(dir->path(), 11, 2500, "c1:40000 c2:25000 c3:9000");
  }
  static void TearDownTestSuite() { delete dir; }

  // The dump of one run, after the driver words `words` and the algo words `algo`.
  static std::string dump(const std::string& words, const std::string& algo, const std::string& out) {
    std::vector<std::string> argv{"driver", "-r", dir->file("ref.fa")};
    for (const std::string& w : split(words)) argv.push_back(w);
    argv.insert(argv.end(), {"--algo", "VarCalSiteDump", "--vcf", dir->file("calls.vcf.gz"), "--var_type", "BOTH",
                             "--resource", dir->file("hapmap.vcf.gz"), "--resource_param",
                             "hapmap,known=false,training=true,truth=true,prior=15.0", "--resource",
                             dir->file("omni.vcf.gz"), "--resource_param", "omni,training=true,prior=12",
                             "--resource", dir->file("dbsnp.vcf.gz"), "--resource_param", "dbsnp,known=true,prior=2",
                             "--aggregate_data", dir->file("aggregate.vcf.gz"), "--tranches_file",
                             dir->file(out + ".tranches")});
    for (const char* a : {"QD", "MQ", "FS", "SOR", "ReadPosRankSum", "MQRankSum"})
      argv.insert(argv.end(), {"--annotation", a});
    for (const std::string& w : split(algo)) argv.push_back(w);
    argv.push_back(dir->file(out));
    ProcessResult r = driver_in_child(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(dir->file(out));
  }

  static std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
      size_t j = s.find(' ', i);
      if (j == std::string::npos) j = s.size();
      if (j > i) out.push_back(s.substr(i, j - i));
      i = j + 1;
    }
    return out;
  }

  static TempDir* dir;
  static bool ok;
};

TempDir* VarCalRun::dir = nullptr;
bool VarCalRun::ok = false;

TEST_F(VarCalRun, SameSitesForAnyThreadsShardsAndSteps) {
  ASSERT_TRUE(ok);
  const std::string base = dump("-t 1", "--max_mq 60", "base");
  // Every kind of site is there: aggregate, labelled, bad-free, SNP and INDEL.
  EXPECT_GT(std::count(base.begin(), base.end(), '\n'), 1500);
  const char* runs[][2] = {{"-t 4", "t4"},
                           {"-t 8", "t8"},
                           {"-t 8 --traverse_param 10000/1000", "s10000"},
                           {"-t 4 --traverse_param 2500/77", "s2500"},
                           {"-t 3 --traverse_param 1000/1", "s1000"}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run[0]);
    EXPECT_EQ(dump(run[0], "--max_mq 60", run[1]), base);
  }
}

TEST_F(VarCalRun, OneSeedOneJitterAndSeedZeroTakesARandomOne) {
  ASSERT_TRUE(ok);
  const std::string a = dump("-t 2", "--srand 5", "a");
  EXPECT_EQ(dump("-t 5", "--srand 5", "b"), a);
  // FS is often exactly 0, so the jitter shows in every run.
  EXPECT_NE(dump("-t 2", "--srand 6", "c"), a);
  EXPECT_NE(dump("-t 2", "--srand 0", "d"), dump("-t 2", "--srand 0", "e"));
}

}  // namespace
