#pragma once
// TNfilter: filters the calls of a tumour-normal caller. It reads the
// caller's VCF three times in learning passes of its own (the filters and
// the clustering model learn, the last pass gathers the probabilities the
// threshold is chosen from), then the driver's shards read it a fourth
// time and write every record with its filter probabilities, per-allele
// status and FILTER column; the statistics file follows at the end.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/tnfilter/filter_stats.h"
#include "algo/tnfilter/somatic_clustering.h"
#include "algo/tnfilter/threshold_selector.h"
#include "algo/tnfilter/tn_filter.h"
#include "vcf/vcf_cache.h"
#include "vcf/vcf_header.h"
#include "vcf/vcf_writer.h"

class TNFilterAlgo : public Algo {
 public:
  class Engine;
  class Result;

  TNFilterAlgo(AlgoContext* ctx, int argc, char** argv);
  ~TNFilterAlgo() override;

  void start() override;
  void finish() override;
  void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
  std::unique_ptr<Algo::Engine> newEngine(const AlgoContext& threadCtx, int algoIndex) override;
  void report(std::map<std::string, std::vector<std::string>>& stats) override;

  bool debugProb = false;
  int32_t lastLearningPass = 2;
  std::string inputVcf;
  std::string output;
  VCFHeader header;
  std::unique_ptr<VCFCache> inputCache;
  std::unique_ptr<VCFWriter> writer;
  std::vector<Contig> contigs;
  std::map<std::string, int> contigIndex;
  std::vector<std::unique_ptr<TNFilter>> filters;  // enabled, by id
  std::string inputStats;
  std::map<std::string, std::string> inputStatsValues;
  double callable = 0;
  FilterStats stats;
  std::string tumorSample;
  std::string normalSample;
  std::unique_ptr<SomaticClustering> clustering;
  std::unique_ptr<ThresholdSelector> selector;
  int32_t strategy = ThresholdSelector::kFScore;
  double fScoreBeta = 1.0;
  double maxFpRate = 0.05;
  double threshold = 0.1;
  std::string outputStats;

 private:
  // The options; filter parameters go to `params`, one map per registered
  // filter in id order.
  void parseOptions(int argc, char** argv, std::vector<TNFilterParams>& params);
  void checkInputs();
  void readCallable();
  // The INFO keys the enabled filters judge by must be defined in the
  // input's header.
  void checkAnnotations(const std::vector<TNFilterParams>& params) const;
  void createFilters(const std::vector<TNFilterParams>& params);
  // One learning pass over every learning shard on the pool.
  void learningPass(const std::vector<Shard>& shards, std::vector<AlgoContext>& contexts);
  std::vector<Shard> learningShards() const;
  void completeHeader();

  std::string commandLine_;
  std::vector<std::string> registeredIds_;
  std::vector<std::string> enabled_;  // sorted ids, during construction
  std::vector<std::string> contigNames_;
};
