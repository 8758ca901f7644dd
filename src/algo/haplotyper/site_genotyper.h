#pragma once
// Site calling of one genotyped region: for every position of the site map
// inside the trimmed region, the alleles of the site (padded to a common
// reference length), the read-by-allele likelihoods taken from the
// read-by-haplotype matrix, the limit on ALT alleles, every sample's
// genotype likelihoods, QUAL and the emit decision of the calling core, the
// trimming of a common reference tail, and the record.
#include <cmath>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "algo/calling/allele_count.h"
#include "algo/calling/variant_call_algo.h"
#include "algo/haplotyper/haplotyper_types.h"
#include "algo/haplotyper_support/phaser.h"
#include "assembly/haplotype.h"
#include "genome/locus.h"
#include "reads/read_clip.h"
#include "vcf/vcf_record.h"

// An output sample: its name and the input sample index that the read
// groups of its reads carry.
struct GenotypingSample {
  std::string name;
  int id = -1;
};

// What gVCF output needs of the engine: its reference-model buffers, which
// hold per-position depths and the first sample's genotype sums from the
// region start, and its record holding, under which emitted records are
// kept back (in the held list) until the region's phasing is done.
class GvcfSupport {
 public:
  virtual ~GvcfSupport() = default;
  virtual void resetActivityBuffers(Locus positions) = 0;
  virtual void calcRefModel(Locus start, Locus end, Locus refStart, Locus refEnd, std::vector<ReadClip>& clips,
                            int minQual, int maxIndel) = 0;
  virtual const int* refDepths() const = 0;
  virtual const double* refLikelihoods() const = 0;  // ploidy + 1 per position
  virtual void setHolding(bool on) = 0;
  virtual std::vector<VCFRecord>& heldRecords() = 0;
  // Once holding stops: writes what was held through `to`, in the order it
  // came, and forgets it.
  virtual void releaseHeld(VariantCallAlgo::Engine& to) {
    for (VCFRecord& rec : heldRecords()) to.emit(rec);
    heldRecords().clear();
  }
  // Narrows [from, to) to the positions whose blocks this engine writes.
  virtual void clipBlocks(Locus& from, Locus& to) {
    (void)from;
    (void)to;
  }
};

struct SiteGenotyperSetup {
  int maxAltAlleles = 0;  // 0: no limit
  int ploidy = 2;
  bool givenAlleles = false;
  std::vector<GenotypingSample> samples;
  int phasing = 0;
  int minBaseQual = 10;
  unsigned clipFlags = 2;
  int regionExtension = 100;
  GvcfSupport* gvcf = nullptr;  // required in gVCF mode and for phasing
};

// The reads of a region besides the realigned ones, for gVCF reference
// confidence: the region clips (clipped to the trimmed extended region) and
// the task's own clips and reads, which are re-clipped for the stretches
// beside the trimmed region.
struct RegionReads {
  Interval trimmedExtended;
  std::vector<ReadClip>* regionClips = nullptr;
  std::vector<ReadClip>* taskClips = nullptr;
  const std::list<Read*>* taskReads = nullptr;
  Locus contigLength = 0;
  int refHaplotype = -1;  // index of the reference haplotype, for phasing
  // The region's haplotypes, for the breakend haplotype annotation.
  const std::vector<const Haplotype*>* haplotypes = nullptr;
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

// The haplotype of a breakend allele's list (column `allele` of the
// read-by-allele rows, `width` cells each) that the reads favouring the
// allele support most: the largest sum of their haplotype likelihoods
// (rows of nHaps cells), the first on ties; -1 for an empty list.
int pick_breakend_haplotype(size_t allele, size_t width, size_t clips, size_t nHaps,
                            const std::vector<int>& haplotypes, const double* haplotypeLikelihoods,
                            const double* readAlleles);
// A breakend's haplotype as "BASES|CIGAR": the haplotype's bases on the
// reference side of the clip (the anchor base on), then its whole CIGAR.
std::string breakend_haplotype_text(const Allele& alt, const Haplotype& haplotype);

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
  // per clip of realigned, NaN marks in the first cell. In gVCF mode reads
  // is required: the rest of the region becomes reference blocks.
  void callRegion(const Interval& region, const Interval& trimmed, qm::VarMap& vars, size_t nHaps,
                  const std::vector<double>& matrix, const std::vector<ReadClip>& realigned,
                  const RegionReads* reads = nullptr);
  // gVCF reference blocks over a region none of whose reads can be used.
  void refConfidenceOnly(const Interval& region, std::vector<ReadClip>& taskClips, Locus contigLength);

  const SiteGenotyperSetup& setup() const { return setup_; }
  // What the last site was called with: its ALT alleles, the read-by-allele
  // table (one row of alleles + 1 cells per clip) and the per-sample
  // genotype likelihoods.
  const std::vector<Allele>& siteAlleles() const { return siteAlleles_; }
  const std::vector<double>& readAlleleTable() const { return readAlleles_; }
  const std::vector<GenotypeLikelihoods>& sampleLikelihoods() const { return sampleLikelihoods_; }
  // REF's haplotypes, then each ALT's (none for <NON_REF>).
  const std::vector<std::vector<int>>& haplotypeLists() const { return haplotypeLists_; }

 private:
  void sizeAlleleBuffer(const Interval& trimmed, const qm::VarMap& vars);
  // Builds the site's alleles and haplotype lists from its records; returns
  // the site's reference length m.
  int buildAlleles(Locus pos, std::vector<qm::VarRecord>& records, size_t nHaps, bool& isSnp);
  void fillReadAlleleTable(Locus pos, int m, size_t nHaps, const std::vector<double>& matrix,
                           const std::vector<ReadClip>& realigned);
  void limitAlleles();
  // INFO BNDHAP of a site with breakend ALTs: one value per written ALT,
  // empty for those that are not breakends.
  void addBreakendHaplotypes(size_t nHaps, const std::vector<double>& matrix);
  void fillSampleLikelihoods(const std::vector<ReadClip>& realigned);
  void callSite(Locus pos, std::vector<qm::VarRecord>& records, size_t nHaps, const std::vector<double>& matrix,
                const std::vector<ReadClip>& realigned);
  // gVCF: reference blocks of [lastEnd_, pos), the region's reference model
  // computed first when nothing was written yet.
  void refConfidenceBefore(Locus pos);
  void computeRegionModel();
  void addBlocks(Locus from, Locus to);
  // [start, end) widened by the region extension within the contig.
  std::pair<Locus, Locus> padded(Locus start, Locus end, Locus contigLength) const;
  void reclipTask(Locus start, Locus end);

  VariantCallAlgo::Engine& engine_;
  SiteGenotyperSetup setup_;
  const char* refBases_ = nullptr;
  Locus refStart_ = 0;
  Locus refEnd_ = 0;
  // The position after the last record written for the region.
  Locus lastEnd_ = 0;
  // The region being called and its reads (gVCF), and its phaser.
  Interval region_{}, trimmed_{};
  const RegionReads* reads_ = nullptr;
  std::unique_ptr<Phaser> phaser_;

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
