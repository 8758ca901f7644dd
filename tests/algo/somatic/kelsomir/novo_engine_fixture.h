/*
 * Drives the region calculation and records its results instead of genotyping them. SetUp writes
 * the reference and prepares the run; a test then calls start(), which builds the caller from
 * command-line words, and engine(), which wraps that caller in a CalcEngine over the whole contig.
 * The accessors and engine() dereference algo, so start() must come first.
 */
#pragma once
// The small-variant caller inside Kelsomir built in-process over
// hand-written reads of chr1 (tumor s0 in rg0, normal s1 in rg1), with an
// engine whose genotyping step only keeps what the region calculation
// handed it.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo_read_cache.h"
#include "algo/somatic/kelsomir/kelsomir.h"
#include "genome/fasta.h"
#include "reads/read_cache.h"
#include "support/caller_engine_fixture.h"
#include "support/pileup_fixture.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"

namespace novofix {

constexpr Locus kLength = 3000;

class CalcEngine : public TNhaplotyperNovo::Engine {
 public:
  using TNhaplotyperNovo::Engine::Engine;
  // The vectors, sizes and areas describe the latest call alone, while calls keeps adding up.
  // Everything is copied out, so tests can inspect it after the call's own arguments are gone.
  void callVariants(const Interval&, const Haplotype&, const std::list<Read*>&, std::vector<ReadClip>& clips,
                    const std::vector<Allele>& alleles, const TNhaplotyperNovoBase::AreaInfo& tumor,
                    const TNhaplotyperNovoBase::AreaInfo& normal, int,
                    std::vector<int>& m, std::vector<double>& lk, TNhaplotyperNovoBase::VarMap& vars, std::vector<int>& st,
                    int32_t& phaseSpan) override {
    ++calls;
    names.clear();
    mateIndex.clear();
    caps.clear();
    for (const ReadClip& c : clips) {
      names.push_back(c.read->name);
      // Turns the mate pointer into a position in clips, which stays meaningful after the call: a
      // mate at clips.data() + 2 gives 2, and no mate gives -1. The subtraction needs the mate to
      // lie in this same vector.
      mateIndex.push_back(c.mate ? static_cast<int>(c.mate - clips.data()) : -1);
      caps.push_back({c.agree_qual, c.disagree_qual, c.gap_qual});
    }
    mates = m;
    status = st;
    likelihoods = lk;
    haplotypes = alleles.size();
    variants = vars.size();
    tumorArea = tumor;
    normalArea = normal;
    phaseSpan = 3;
  }
  int calls = 0;
  std::vector<std::string> names;
  std::vector<int> mates, mateIndex, status;
  std::vector<std::array<int, 3>> caps;
  std::vector<double> likelihoods;
  size_t haplotypes = 0, variants = 0;
  TNhaplotyperNovoBase::AreaInfo tumorArea, normalArea;
};

class NovoEngineTest : public testing::Test {
 public:
  // Members are destroyed in reverse order, so algo goes before the run_ context it was given a
  // pointer to, and dir goes after both.
  TempDir dir;
  std::string chr = samrun::bases(static_cast<int>(kLength), 7);
  const Contig contig{"chr1", 0, kLength};
  std::unique_ptr<FAHandle> reference;
  CallerEngineRun run_;
  std::unique_ptr<Kelsomir> algo;
  // Owns what group() hands out; the unique_ptr keeps each address fixed while the vector grows.
  std::vector<std::unique_ptr<ReadGroupInfo>> groups;

  void SetUp() override {
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"chr1", chr}}));
    reference = std::make_unique<FAHandle>(dir.file("ref.fa").c_str());
    run_.prepare(dir, reference.get());
  }
  void TearDown() override {
    if (algo) algo->finish();
  }
  // Kelsomir without its structural-variant stage, over the reads of specs.
  void start(const std::vector<pileup::ReadSpec>& specs, std::vector<std::string> more = {}) {
    std::vector<std::string> words{"Kelsomir", "--tumor_sample", "s0", "--normal_sample", "s1",
                                   "--disable_detector", "sv"};
    words.insert(words.end(), more.begin(), more.end());
    run_.open(dir, pileup::sam_text(chr, specs, 2), words);
    run_.words.back() += ".gz";
    // Appending the suffix can move the string's buffer, so the argv slot of the last word, one
    // before the end of argv, is pointed at it again.
    run_.argv[run_.argv.size() - 2] = run_.words.back().data();
    algo = std::make_unique<Kelsomir>(&run_.ctx, run_.argc(), run_.argv.data());
    algo->start();
  }
  TNhaplotyperNovo& novo() { return *algo->snv_indel; }
  std::unique_ptr<CalcEngine> engine(thread_coop* pool = nullptr) {
    AlgoContext* shard = run_.shard(0, kLength, &contig, nullptr, 0);
    // Set before the engine is constructed from this shard; the default is no pool.
    shard->pool = pool;
    auto e = std::make_unique<CalcEngine>(shard, novo());
    e->prepare();
    return e;
  }
  ReadGroupInfo* group(int32_t sample) {
    groups.push_back(std::make_unique<ReadGroupInfo>());
    groups.back()->sampleIndex = sample;
    return groups.back().get();
  }
  ReadGroupInfo* tumour() { return group(novo().tumor_index); }
  ReadGroupInfo* normal() { return group(novo().normal_index); }
};

// Calls must not nest, since gtest allows one stderr capture at a time.
inline std::string captured(const std::function<void()>& f) {
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

}  // namespace novofix
