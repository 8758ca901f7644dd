#pragma once
// The two strand filters, on the per-allele forward and reverse read counts
// of INFO AS_SB_TABLE ("REF_F,REF_R|ALT1_F,ALT1_R|..."):
// - strand_bias, a learned model: three states (artifact on the forward
//   strand, on the reverse strand, none) from beta-binomial likelihoods and
//   a prior; every learning pass refits the prior and the artifact strand's
//   allele-fraction distribution by one EM step. An ALT's value is its
//   posterior of being a strand artifact.
// - strict_strand, a hard rule: an ALT with no read on one strand fails.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/orientation/orientation_model.h"
#include "algo/tnfilter/tn_filter_base.h"

// The groups of a strand table, one per allele, REF first. "[" and "]" are
// dropped; numbers gathered after the last "|" of a text ending in "," or
// "|" are dropped; empty groups are not kept. A field that is not a whole
// number in int range throws RecordValueError naming it.
std::vector<std::vector<int>> parseStrandBiasTable(const std::string& text);

// The strand table text of a record (values joined with ","); empty when absent.
std::string strandBiasText(const VariantGetter& record);

class StrandBiasTNFilter : public TNFilterBase {
 public:
  struct VarRecord {
    // Where the allele was seen, so that the fit visits the records in one
    // order whatever order the learning engines were merged in.
    std::string contig;
    int32_t pos = 0;
    int32_t allele = 0;
    int32_t forwardDepth = 0;
    int32_t reverseDepth = 0;
    int32_t forwardAlt = 0;
    int32_t reverseAlt = 0;
    double forwardArtifact = 0;
    double reverseArtifact = 0;
  };

  StrandBiasTNFilter(const TNFilterParams& params, const TNFilterContext& context, const std::string& id);

  std::unique_ptr<TNFilter> clone() const override;
  void mergeLearned(const TNFilter& learned) override;
  void learn(const VariantGetter& record, const std::vector<double>& combined, const TypeMaxima& maxima,
             const RecordFilterProbs& probs) override;
  // One EM step on the records gathered since the last call; empties them.
  void finishLearning() override;
  std::vector<double> predict(const VariantGetter& record, const std::vector<unsigned char>& ref,
                              Locus refStart) const override;

  // One entry per ALT allele (all zero for symbolic ones); empty when the
  // record has no strand table of two groups or only symbolic ALTs.
  std::vector<VarRecord> makeVarRecords(const VariantGetter& record) const;
  // The fit's objective: the candidates' artifact-strand log likelihood
  // with alpha `a` and beta tied to the mean fraction `mean`.
  double alphaLogLikelihood(const std::vector<VarRecord>& candidates, double mean, double a) const;
  void setArtifactDistribution(double a, double b);

  std::string tumorSample;
  std::vector<VarRecord> records;
  std::vector<orientation::BetaBinomial> components;
  int32_t maxArtifactLengthDiff = 4;
  int32_t longIndelLengthDiff = 3;
  double artifactPrior = 0.001;
  double alpha = 1.0;
  double beta = 20.0;
  double candidateThreshold = 0.1;
  double priorArtifactPseudoCount = 1.0;
  double priorNonArtifactPseudoCount = 1000.0;
  double initialAlpha = 1.0;
  double initialBeta = 20.0;
};

class StrictStrandBiasTNFilter : public TNFilterBase {
 public:
  StrictStrandBiasTNFilter(const TNFilterParams& params, const TNFilterContext& context, const std::string& id);

  std::unique_ptr<TNFilter> clone() const override;
  // Off (no opinion) at 0; any other value fails an ALT with a strand count
  // below 1.
  std::vector<double> predict(const VariantGetter& record, const std::vector<unsigned char>& ref,
                              Locus refStart) const override;

  int32_t minAltReadsPerStrand;
};
