#pragma once
// Allele-count models: from the genotype likelihoods of every sample at one
// site to the probability that no sample carries an ALT allele, the
// maximum-likelihood count of each ALT and the probability that each ALT is
// absent. Exact recursions for one ALT (diploid and any ploidy), a
// per-allele collapse for several ALTs, and an EM over allele frequencies
// for callers that work with pseudo-count priors. Pure functions apart from
// the process-wide log10 tables, which must cover 0..2N for N samples.
#include <cstddef>
#include <cstdint>
#include <vector>

// One sample's genotype likelihoods: log10 values in VCF genotype order; an
// empty vector means the sample has no data.
struct GenotypeLikelihoods {
  int32_t tag = 0;  // free for the caller; the models leave it alone
  int32_t ploidy = 2;
  std::vector<double> likelihoods;
};

struct AlleleCountResult {
  double log10LikelihoodAC0 = 0;      // normalised with the next
  double log10LikelihoodACgt0 = 0;
  double log10PriorAC0 = 0;           // not normalised
  double log10PriorACgt0 = 0;
  double log10PosteriorAC0 = 0;       // normalised with the next
  double log10PosteriorACgt0 = 0;
  std::vector<int32_t> mleCounts;       // per ALT
  std::vector<double> log10PAlleleZero;  // per ALT: log10 P(count of that ALT is 0)
};

// Enumerates the genotypes of one ploidy over the alleles of a site in VCF
// order; counts[a] copies of allele a (0 = REF).
class GenotypeIndex {
 public:
  explicit GenotypeIndex(size_t alleles = 2) : counts(alleles, 0) {}

  void reset(int ploidy);
  void next();
  // Sets one count; the index is recomputed on the next read of it.
  void set(size_t allele, int c);
  void recalc();
  int getIndex() {
    if (index < 0 && stale_) recalc();
    return index;
  }

  int32_t index = -1;
  int32_t ploidy = 0;
  std::vector<int32_t> counts;

 private:
  bool stale_ = false;
};

// Exact binomial coefficient in 64-bit integers.
uint64_t binomial_u64(int n, int k);

void biallelic_diploid_compute(const std::vector<GenotypeLikelihoods>& gls, const std::vector<double>& log10Priors,
                               AlleleCountResult& result, bool skipUninformative);
// Uninformative samples are always left out, whatever the flag.
void biallelic_omniploid_compute(const std::vector<GenotypeLikelihoods>& gls,
                                 const std::vector<double>& log10Priors, AlleleCountResult& result,
                                 bool skipUninformative);

struct BiAllelicDiploidACModel {
  static void compute(int alts, const std::vector<GenotypeLikelihoods>& gls, const std::vector<double>& log10Priors,
                      AlleleCountResult& result);
};
struct BiAllelicACModel {
  static void compute(int alts, const std::vector<GenotypeLikelihoods>& gls, const std::vector<double>& log10Priors,
                      AlleleCountResult& result);
};
struct MultiAllelicDiploidACModel {
  static void compute(int alts, const std::vector<GenotypeLikelihoods>& gls, const std::vector<double>& log10Priors,
                      AlleleCountResult& result);
};
struct MultiAllelicACModel {
  static void compute(int alts, const std::vector<GenotypeLikelihoods>& gls, const std::vector<double>& log10Priors,
                      AlleleCountResult& result);
};
struct FrequencyEMACModel {
  // pseudoCounts: alts + 1 entries, REF first.
  static void compute(int alts, const std::vector<GenotypeLikelihoods>& gls, const std::vector<double>& pseudoCounts,
                      AlleleCountResult& result);
};

// Normalised log10 posteriors of every genotype of `ploidy` under the
// multinomial prior of log10Freqs; gi's counts hold one entry per allele.
void genotype_log10_posteriors(double* out, const double* log10Freqs, const std::vector<double>& likelihoods,
                               int ploidy, GenotypeIndex& gi);
