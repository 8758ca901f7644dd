#pragma once
// CollectVCMetrics: counts, Ti/Tv, insertion/deletion ratios and the dbSNP
// rate of a genotyped call set, for the whole set and per sample, in one
// sharded pass over the call-set VCF and a dbSNP VCF. Writes
// PREFIX.variant_calling_summary_metrics and
// PREFIX.variant_calling_detail_metrics.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"

class VCFCache;

class CollectVCMetrics : public Algo {
 public:
  class Engine;
  class Result;

  struct Param {
    std::string vcf;
    std::string dbsnp;
    std::string prefix;
  };

  // Counters of the call set or of one sample. The multi-allelic and
  // complex-indel counts are whole numbers and kept as such, so that they
  // print in full however large they grow.
  struct Counts {
    int64_t totalSnps = 0, knownSnps = 0, filteredSnps = 0;
    int64_t totalIndels = 0, filteredIndels = 0, knownIndels = 0;
    int64_t multiallelicSnps = 0, knownMultiallelicSnps = 0;
    int64_t complexIndels = 0, knownComplexIndels = 0;
    int64_t singletons = 0;
    int64_t novelSnps = 0;
    float pctDbsnp = 0;
    double dbsnpTitv = 0, novelTitv = 0;
    int64_t novelIndels = 0;
    float pctDbsnpIndels = 0;
    double dbsnpInsDelRatio = 0, novelInsDelRatio = 0, snpReferenceBias = 0;
    int64_t refDepth = 0, altDepth = 0;
    int64_t novelDeletions = 0, novelInsertions = 0, novelTransitions = 0, novelTransversions = 0;
    int64_t knownDeletions = 0, knownInsertions = 0, knownTransitions = 0, knownTransversions = 0;

    // Sums the counters; the ratios are derived at the end and not summed.
    void add(const Counts& o);
    // Derives the ratios from the counters.
    void finalize();
    // The 20 output values, tab-separated, in title order.
    std::string line() const;
  };

  struct SampleCounts : Counts {
    double hetHomvarRatio = 0;
    int64_t hets = 0, homvars = 0;
  };

  CollectVCMetrics(AlgoContext* ctx, int argc, char** argv);
  ~CollectVCMetrics() override;

  void start() override;
  void finish() override;
  void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
  std::unique_ptr<Algo::Engine> newEngine(const AlgoContext& threadCtx, int algoIndex) override;

  const Param& param() const { return param_; }
  size_t sampleCount() const { return samples_.size(); }

 private:
  // Closes one output; a failed write or close throws.
  void closeOutput(FILE*& file, const std::string& path);

  Param param_;
  Counts totals_;
  std::unique_ptr<VCFCache> vcf_;
  std::unique_ptr<VCFCache> dbsnp_;
  std::vector<SampleCounts> sampleTotals_;
  std::vector<std::string> samples_;
  std::string summaryPath_, detailPath_;
  FILE* summary_ = nullptr;
  FILE* detail_ = nullptr;

  friend class Engine;
};

// Variant type bits of one record's ALT alleles.
enum VcVariantType : unsigned { kVcSnp = 1, kVcIndel = 2, kVcMnp = 4, kVcOther = 8 };

// The OR of the type bits of the ALT alleles (those whose bit is set in
// `mask`, or all when mask is null): "." and an allele equal to REF add
// nothing; <...>, .X. and breakends with both brackets are OTHER; otherwise
// same length as REF is SNP (one base) or MNP, a different length INDEL.
struct VcAllele {
  const char* text;
  int len;
};
unsigned classifyAlleles(VcAllele ref, const std::vector<VcAllele>& alts, const std::vector<bool>* mask);
