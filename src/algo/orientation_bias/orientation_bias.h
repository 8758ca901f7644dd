#pragma once
// OrientationBias: learns, for one tumor sample, how likely each
// read-orientation artifact is in each trinucleotide reference context, and
// writes the orientation prior table that the somatic filter reads back.
// Engines count the tumor's bases per reference position shard by shard;
// reference-only and one-alt-read sites become depth-histogram counts, sites
// with two or more alt reads are streamed to the alt table as the shards
// are merged, and finish learns the priors from both.
#include <array>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/algo_read_cache.h"
#include "algo/orientation/depth_histogram.h"
#include "algo/orientation/site_counts.h"
#include "io/stdio_file.h"
#include "reads/read.h"

// What an engine needs of the algo's options.
struct OrientationBiasSettings {
  int32_t minBaseQual = 20;
  int32_t minMedianMapQual = 50;
  float maxIndelRatio = 0.01f;
  std::string tumorSample;
};

// Site counts of one shard by depth: one map (depth -> sites) per context
// (index of all_contexts) and per alt key (index of all_alt_keys).
using DepthCounts = std::map<int32_t, int32_t>;
constexpr int kOrientationContexts = 64;
constexpr int kOrientationAltKeys = 384;

// The index of a context in all_contexts, -1 unless all three bases are A,
// C, G or T; of an alt key in all_alt_keys (alt differs from the middle base).
int orientation_context_index(const char* context);
int orientation_alt_key_index(int contextIndex, char alt, bool f1r2);

class OrientationBias : public Algo {
 public:
  class Engine;
  class Result;

  OrientationBias(AlgoContext* ctx, int argc, char** argv);
  ~OrientationBias() override;

  void start() override;
  void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
  std::unique_ptr<Algo::Engine> newEngine(const AlgoContext& threadCtx, int algoIndex) override;
  void finish() override;

  const OrientationBiasSettings& settings() const { return settings_; }

 private:
  void parseOptions(int argc, char** argv);
  void readInt(const char* option, const char* arg, int min, int max, int32_t& out) const;
  void checkInputs() const;
  void buildReadCache();

  std::string output_;
  std::string refHistogramPath_, altHistogramPath_, altTablePath_;
  std::string f1r2Prefix_;
  std::unique_ptr<AlgoReadCache> reads_;
  FilePtr altTable_;
  bool altTableIsTemp_ = false;
  int32_t readFlagMask_ = 0x360704;
  static constexpr int32_t kFixedFlagBits = 0x360204;
  int32_t minMapQual_ = 20;
  int32_t maxDepth_ = 200;
  int32_t trimItrErrors_ = 1;
  OrientationBiasSettings settings_;
  std::unique_ptr<orientation::DepthBins> bins_;
  orientation::DepthHistogramSet refSet_, altSet_;
};

class OrientationBias::Result : public Algo::Result {
 public:
  std::deque<orientation::SiteCounts> altSites;
  std::vector<DepthCounts> refCounts = std::vector<DepthCounts>(kOrientationContexts);
  std::vector<DepthCounts> altCounts = std::vector<DepthCounts>(kOrientationAltKeys);
};

class OrientationBias::Engine : public Algo::Engine {
 public:
  Engine(const AlgoContext* ctx, OrientationBias& owner);
  ~Engine() override;

  void prepare() override;
  void exec(Locus start, Locus end) override;
  std::unique_ptr<Algo::Result> done() override;

 private:
  bool isTumor(const Read* read);
  void countReads(Locus start, Locus readEnd);
  void countBlock(Read* read, const Read::BlockIter& block, bool f1r2);
  // The record of reference position p, or null.
  orientation::SiteCounts* site(Locus p);
  void fileSites();

  const OrientationBiasSettings& settings_;
  std::unique_ptr<AlgoReadCache> reads_;
  std::unique_ptr<Result> result_;
  std::vector<char> ref_;
  std::vector<orientation::SiteCounts> sites_;  // of the step; reused
  size_t siteCount_ = 0;
  Locus firstSite_ = 0;
  std::list<Read*> stepReads_;
  const ReadGroupInfo* lastGroup_ = nullptr;
  bool lastGroupIsTumor_ = false;
};
