#pragma once
// The small-variant caller built in-process over hand-written reads of a
// tumour (s0, read group rg0) and a normal (s1, rg1) on chr1, with one
// engine per shard as the walker would build it. Every construction sets
// dbgloc (empty unless asked), so no debug setting outlives its test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "algo/somatic/kelsomir/tnhaplotyper_novo.h"
#include "genome/fasta.h"
#include "support/caller_engine_fixture.h"
#include "support/pileup_fixture.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"
#include "support/vcf_run_fixture.h"

namespace novotest {

using pileup::ReadSpec;

// Sets an environment variable for one scope, restoring what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

inline std::string captured(const std::function<void()>& f) {
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

class NovoEngineTest : public testing::Test {
 public:
  static constexpr Locus kLength = 4000;
  TempDir dir;
  std::string chr = samrun::clean_bases(static_cast<int>(kLength), 11);
  Contig contig{"chr1", 0, kLength};
  std::unique_ptr<FAHandle> reference;
  CallerEngineRun run_;
  AlgoContext& ctx = run_.ctx;
  TNhaplotyperNovo::Param param;
  KelsomirFileParams files = pair_files();
  std::unique_ptr<TNhaplotyperNovo> algo;

  static KelsomirFileParams pair_files() {
    KelsomirFileParams f;
    f.normal_sample = "s1";
    return f;
  }
  // The reference as chr, with an N at nAt when it is not negative.
  void writeReference(int nAt = -1) {
    std::string bases = chr;
    if (nAt >= 0) bases[static_cast<size_t>(nAt)] = 'N';
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"chr1", bases}}));
    reference = std::make_unique<FAHandle>(dir.file("ref.fa").c_str());
    run_.prepare(dir, reference.get());
  }
  // A given-alleles file of these records ("POS\tREF\tALT\tFILTER" each).
  void writeGiven(const std::vector<std::string>& records) {
    std::string text = vcfrun::header({{"chr1", static_cast<int>(kLength)}}, {});
    for (const std::string& r : records) {
      std::vector<std::string> f = vcfrun::split(r);
      text += "chr1\t" + f[0] + "\t.\t" + f[1] + "\t" + f[2] + "\t50\t" + f[3] + "\t.\n";
    }
    ASSERT_TRUE(vcfrun::write_vcf(dir.file("given.vcf.gz"), text));
    files.given = dir.file("given.vcf.gz");
  }
  // The reads as the run's input, then the started caller, with dbgloc set
  // to debug during its construction.
  void start(const std::vector<ReadSpec>& specs, const std::string& debug = "") {
    startSam(pileup::sam_text(chr, specs, 2), debug);
  }
  // The same from SAM text; without a normal name its reads must be the
  // tumour's alone.
  void startSam(const std::string& sam, const std::string& debug = "") {
    if (algo) {
      algo->finish();
      algo.reset();
    }
    if (!reference) writeReference();
    run_.open(dir, sam, {"Kelsomir"});
    files.tumor_sample = "s0";
    files.output = run_.words.back() + ".gz";
    ScopedEnv env("dbgloc", debug.c_str());
    algo = std::make_unique<TNhaplotyperNovo>(&ctx, "Kelsomir", param, files);
    algo->start();
  }
  // A prepared engine for the shard [start, end) of the run region region
  // (entry index of the list; the whole contig when null).
  std::unique_ptr<TNhaplotyperNovo::Engine> engine(Locus start, Locus end, const Contig* region = nullptr,
                                                   int index = 0) {
    auto e = std::make_unique<TNhaplotyperNovo::Engine>(run_.shard(start, end, &contig, region, index), *algo);
    e->prepare();
    return e;
  }
  void TearDown() override {
    if (algo) algo->finish();
  }

  // n reads of sample rg over pos, with base there (0: the reference's).
  std::vector<ReadSpec> at(int pos, int n, char base, const std::string& rg) const {
    return pileup::covering(pos, n, base, 30, rg);
  }
  char alt(int pos) const { return pileup::other_base(chr[static_cast<size_t>(pos)]); }
};

}  // namespace novotest
