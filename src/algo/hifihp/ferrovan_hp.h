#pragma once
// FerrovanHP: a germline caller for long, accurate reads that calls length
// variants of homopolymers and short tandem repeats. Each step finds the
// repeats of the reference, measures the repeat length every clean spanning
// read shows, scores each candidate length with the repeat error model
// (repeat_model_table.h) or, where the model has nothing, a Poisson model,
// and writes the calls through the variant-calling base. The model arrives
// as a RepeatModel text (--repeat_model) or inside a model bundle
// (--model); --model_param packs such a bundle without reads.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "algo/calling/variant_call_algo.h"
#include "algo/hifihp/repeat_evidence.h"
#include "algo/hifihp/repeat_model_table.h"

class Read;

class HiFiHPCaller : public VariantCallAlgo {
 public:
  class Engine;

  struct Param {
    int32_t ploidy = 2;
    // Reads with any of these flag (low 16 bits) or defect bits are not fetched.
    int32_t read_flag_mask = 0x370704;
    // Bits of the mask that --read_flag_mask cannot change.
    int32_t read_flag_fixed = 0x360204;
    int32_t max_repeat_unit_size = 2;
    int32_t min_repeat_count = 4;
    // Bounds each step's reference look-ahead to unit size x this count.
    int32_t max_repeat_count = 100;
    int32_t min_map_qual = 20;
    // Poisson rate of repeat-length errors per repeat unit.
    double lambda = 0.01;
    // log10 bonus of every homozygous genotype.
    double beta = 0.0;
  };

  HiFiHPCaller(AlgoContext* ctx, int argc, char** argv);
  ~HiFiHPCaller() override;

  void start() override;
  void finish() override;
  void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
  std::unique_ptr<Algo::Engine> newEngine(const AlgoContext& threadCtx, int algoIndex) override;
  bool loadModelFile(const std::string& modelText) override;
  // Packs the parameter file's JSON object, with "repeat_model" set to the
  // model text, into a model file.
  void writeModelBundle(const std::string& paramPath, const std::string& outputPath);

  Param param;
  std::vector<std::string> knownSitesPaths;
  std::vector<std::unique_ptr<VCFCache>> knownSiteReaders;
  std::string repeatStatPath;
  FILE* repeatStatFile = nullptr;
  std::string modelText;
  RepeatModelTable repeatModel;

 private:
  void loadModelText(const std::string& path);
};

// The Poisson entry of a read showing `observed` copies against an allele
// of `copies` copies: with error probability e of the read's base quality,
// (1 - e) ln Pr + e ln(1 - Pr) in log10 units, Pr the Poisson probability
// of |observed - copies| slips at mean copies x lambda, kept strictly
// inside (0, 1) so that no allele makes every read infinitely unlikely.
double poisson_repeat_entry(uint32_t copies, uint32_t observed, double lambda, int quality);
