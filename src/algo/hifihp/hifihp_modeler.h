#pragma once
// RepeatModel: how often reads misreport the length of homopolymers and
// short tandem repeats. Every step finds the repeats of the reference and,
// where the reads that span a repeat are clean, adds the copy counts they
// show to a table keyed by unit and reference count; shards' tables add up
// in the merge, and the run's end fits the repeat error model from it
// (repeat_model_fit.h) for the HiFi caller.
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/hifihp/repeat_evidence.h"
#include "algo/repeat/repeat_fit.h"

class VCFCache;

class HiFiHPModeler : public Algo {
 public:
  class Engine;
  class Result;
  using SimRead = RepeatStat::SimRead;
  using SimReadSet = RepeatStat::SimReadSet;

  HiFiHPModeler(AlgoContext* ctx, int argc, char** argv);
  ~HiFiHPModeler() override;

  void start() override;
  void finish() override;
  void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
  std::unique_ptr<Algo::Engine> newEngine(const AlgoContext& threadCtx, int algoIndex) override;

  const RepeatModelParam& param() const { return param_; }
  const RepeatModelStats& stats() const { return stats_; }

 private:
  void parseOptions(int argc, char** argv);
  // Writes through `write` to a file opened with mode "w", failing on an
  // open, a write or a close that did not work.
  template <class Write>
  void writeFile(const std::string& path, const char* what, Write write);

  RepeatModelParam param_;
  std::string outputPath_;
  std::string detailPath_;
  std::vector<std::string> knownSitesPaths_;
  std::vector<std::unique_ptr<VCFCache>> knownSites_;
  RepeatModelStats stats_;
};
