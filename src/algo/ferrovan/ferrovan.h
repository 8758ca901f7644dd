#pragma once
// The branded germline caller. It runs the Haplotyper's engine (activity,
// active regions, assembly on the pool) with its own options and defaults:
// the multi-k assembler, no read trimming unless asked, phasing in every
// emit mode, chimeric reads kept when breakends are called, and trimming of
// read clips past homopolymers and of long insertions, for the assembly and
// again for genotyping. Regions are genotyped by the Haplotyper's region
// calling; with bnd among the variant types, the soft clips the haplotypes
// carry are called as single breakends (INFO/BNDHAP), which SVSolver pairs.
#include <memory>
#include <string>

#include "algo/haplotyper/haplotyper.h"

class Ferrovan : public Haplotyper {
 public:
  class ModelApply;  // model_channel.h

  Ferrovan(AlgoContext* ctx, int argc, char** argv);
  ~Ferrovan() override;

  // With --apply, the model stage runs beside the caller from start to
  // finish: finish completes the caller's output first, then the second.
  void start() override;
  void finish() override;
  // With --apply, each merged piece reaches the file at once, for the model
  // stage that follows it, instead of when the output's buffer fills.
  void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;

  std::unique_ptr<Algo::Engine> newEngine(const AlgoContext& threadCtx, int algoIndex) override;

  // Above 0: clips past a homopolymer are cut at their repeat errors.
  int trimStrErrors = 0;
  // Above 0: insertions and soft clips longer than this are shortened.
  int trimLargeInsert = 0;
  // The model-applied output (--apply); empty without it.
  std::string applyPath;
  std::unique_ptr<ModelApply> modelApply;

 private:
  void setUpPhasing();
};

// The variant-type bits of a "snp,indel,bnd" or "all" list, case ignored;
// false on any other word, which is left in badWord.
bool parse_variant_types(const char* text, int& bits, std::string& badWord);
