#pragma once
// Read-versus-haplotype likelihoods with the pair hidden Markov model.
//
// A caller builds one PairHMM with its likelihood model, sets its parameters
// once, then asks from any number of threads for the log10 likelihood of
// every read clip of a range against every haplotype. Each thread computes
// with its own engines (pairhmm_registry.h), so calls take no lock.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "reads/read_clip.h"
#include "vcf/vcf_record.h"

// Read-by-haplotype cells (read bases times haplotype bases) scored by every
// PairHMM of the process so far. Benchmarks divide it by the "pairhmm"
// timer's CPU seconds: the timer alone cannot tell a slower kernel from a
// caller that asks for more work.
uint64_t pairhmm_cells_scored();
// The cells the engines actually evaluated: a haplotype reuses the columns
// of the prefix and the suffix it shares with the one scored before it for
// the same read, so a region with many similar haplotypes evaluates far
// fewer cells than it scores. Double-precision rescoring of underflowed
// values counts in full. Scored over evaluated cells tells how much of a
// rate difference comes from that sharing rather than from the kernels.
uint64_t pairhmm_cells_computed();

class PairHMM {
 public:
  class Model;
  class Engine;

  // The pileup indel model's penalties; a type of their own, as two ints
  // already name the tumor-normal constructor.
  struct IndelPenalties {
    int gop;  // gap open
    int gcp;  // gap continuation
  };

  // IndelModel with gap-open penalty gop and gap-continuation penalty gcp.
  explicit PairHMM(IndelPenalties penalties);
  // HaploModel; pcrIndelModel 0 none, 1 hostile, 2 aggressive, 3 conservative.
  explicit PairHMM(int pcrIndelModel);
  // HaploModel with caps from a PCR indel model file.
  explicit PairHMM(const char* pcrIndelModelFile);
  // TumorNormalModel whose normal sample is normalSample.
  PairHMM(const char* pcrIndelModelFile, int normalSample);
  PairHMM(int pcrIndelModel, int normalSample);
  virtual ~PairHMM();
  PairHMM(const PairHMM&) = delete;
  PairHMM& operator=(const PairHMM&) = delete;

  // Applies named model parameters; false (after one message per problem on
  // standard error) when a value is invalid or a name is unknown. The valid
  // ones are applied either way. Call before the first computation.
  bool setParams(const std::map<std::string, double>& params);

  // Fills rows [begin, end) of out (row r at out + r * haplotypes.size(), in
  // the caller's haplotype order) with log10 likelihoods. A row whose first
  // cell is NaN is skipped; the model marks a rejected read the same way.
  // debug: 0 none, < 0 everything, d > 0 the one cell d - 1 = r * H + h.
  void computeLikelihoods(const std::vector<ReadClip>& reads, const std::vector<Allele>& haplotypes,
                          double* out, unsigned begin, unsigned end, int debug) const;

  const Model& model() const { return *model_; }

 private:
  std::unique_ptr<Model> model_;
};

// The PCR indel model levels of the callers' pcr_indel_model option.
enum PcrIndelLevel { kPcrNone = 0, kPcrHostile = 1, kPcrAggressive = 2, kPcrConservative = 3 };
