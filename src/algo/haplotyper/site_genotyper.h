#pragma once
// Site calling of one genotyped region: for every position of the site map
// inside the trimmed region, the alleles of the site (padded to a common
// reference length), the read-by-allele likelihoods taken from the
// read-by-haplotype matrix, the limit on ALT alleles, every sample's
// genotype likelihoods, QUAL and the emit decision of the calling core, the
// trimming of a common reference tail, and the record.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "algo/calling/allele_count.h"
#include "algo/calling/variant_call_algo.h"
#include "algo/haplotyper/haplotyper_types.h"
#include "genome/locus.h"
#include "reads/read_clip.h"
#include "vcf/vcf_record.h"

// An output sample: its name and the input sample index that the read
// groups of its reads carry.
struct GenotypingSample {
  std::string name;
  int id = -1;
};

struct SiteGenotyperSetup {
  int maxAltAlleles = 0;  // 0: no limit
  int ploidy = 2;
  bool givenAlleles = false;
  std::vector<GenotypingSample> samples;
};

// The NaN that marks a read excluded before the likelihood step (sign set),
// and the one that marks a read the likelihood model rejected or that takes
// no part in a site (sign clear).
double excluded_read_mark();
double rejected_read_mark();
inline bool is_excluded_mark(double v) { return v != v && std::signbit(v); }

// The reference span of the whole read behind a clip: the clip's span
// widened by the read bases outside the clip.
inline Locus clip_read_start(const ReadClip& c) { return c.sloc - static_cast<Locus>(c.soff); }
inline Locus clip_read_end(const ReadClip& c) { return c.eloc + static_cast<Locus>(c.read->len - c.eoff); }

// Keeps at most `limit` ALT alleles by score (scores[0] is REF): those above
// the limit-th best ALT score, then those equal to it in allele order; NaN
// scores never survive. Returns the indexes (1-based, as in scores) of the
// survivors in allele order; every ALT when limit is 0 or not exceeded.
std::vector<int> surviving_alleles(const std::vector<double>& scores, int limit);

// Log10 genotype likelihoods of one sample in VCF genotype order, from the
// read-by-allele rows (width alleles + 1 columns, REF first) of its reads,
// normalised so the best is 0 and rounded to tenths.
void sample_genotype_likelihoods(const std::vector<const double*>& rows, int alleles, int ploidy,
                                 std::vector<double>& out);

// Allele-count vectors of ploidy over alleles + 1 alleles, in the order the
// genotype likelihoods come in.
std::vector<std::vector<int>> genotype_counts(int alleles, int ploidy);

class SiteGenotyper {
 public:
  SiteGenotyper(VariantCallAlgo::Engine& engine, SiteGenotyperSetup setup);

  // REF alleles point into bases (position p at bases[p - windowStart]).
  void setReference(const char* bases, Locus windowStart, Locus windowEnd);

  // Calls every site of vars inside trimmed. matrix: one row of nHaps cells
  // per clip of realigned, NaN marks in the first cell.
  void callRegion(const Interval& region, const Interval& trimmed, qm::VarMap& vars, size_t nHaps,
                  const std::vector<double>& matrix, const std::vector<ReadClip>& realigned);

  const SiteGenotyperSetup& setup() const { return setup_; }
  // What the last site was called with: its ALT alleles, the read-by-allele
  // table (one row of alleles + 1 cells per clip) and the per-sample
  // genotype likelihoods.
  const std::vector<Allele>& siteAlleles() const { return siteAlleles_; }
  const std::vector<double>& readAlleleTable() const { return readAlleles_; }
  const std::vector<GenotypeLikelihoods>& sampleLikelihoods() const { return sampleLikelihoods_; }

 private:
  void sizeAlleleBuffer(const Interval& trimmed, const qm::VarMap& vars);
  // Builds the site's alleles and haplotype lists from its records; returns
  // the site's reference length m.
  int buildAlleles(Locus pos, std::vector<qm::VarRecord>& records, size_t nHaps, bool& isSnp);
  void fillReadAlleleTable(Locus pos, int m, size_t nHaps, const std::vector<double>& matrix,
                           const std::vector<ReadClip>& realigned);
  void limitAlleles();
  void fillSampleLikelihoods(const std::vector<ReadClip>& realigned);
  void callSite(Locus pos, std::vector<qm::VarRecord>& records, size_t nHaps, const std::vector<double>& matrix,
                const std::vector<ReadClip>& realigned);

  VariantCallAlgo::Engine& engine_;
  SiteGenotyperSetup setup_;
  const char* refBases_ = nullptr;
  Locus refStart_ = 0;
  Locus refEnd_ = 0;
  // The position after the last record written for the region.
  Locus lastEnd_ = 0;

  // Kept from site to site and region to region.
  std::vector<Allele> siteAlleles_;
  std::vector<char> alleleBuffer_;
  size_t alleleBufferUsed_ = 0;
  std::vector<double> readAlleles_;  // one row of siteAlleles_.size() + 1 cells per clip
  std::vector<GenotypeLikelihoods> sampleLikelihoods_;
  std::vector<std::vector<int>> haplotypeLists_;
  std::vector<bool> marks_;
  std::vector<double> scores_;
  std::vector<const double*> sampleRows_;
};
