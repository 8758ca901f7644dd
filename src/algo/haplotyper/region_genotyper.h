#pragma once
// Genotyping of one assembled active region: the differences between the
// candidate haplotypes and the reference become the region's site map, the
// region's reads are clipped and scored against every haplotype (the
// likelihood matrix, cut into pool jobs), realigned to their best haplotype,
// and every site inside the trimmed region is genotyped and written through
// the variant-calling engine.
//
// One RegionGenotyper belongs to one Haplotyper engine and runs on that
// engine's thread; only its likelihood and realignment jobs run on other
// pool threads. The work vectors it keeps between regions (site alleles,
// allele buffer, read-allele table, sample likelihoods) are reused.
#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "algo/calling/variant_call_algo.h"
#include "algo/haplotyper/haplotyper_types.h"
#include "algo/haplotyper/site_genotyper.h"
#include "assembly/haplotype.h"
#include "base/coop/run_chunked.h"
#include "genome/locus.h"
#include "reads/read.h"
#include "reads/read_clip.h"
#include "vcf/vcf_record.h"

class PairHMM;
class HapBamWriter;
class thread_coop;

// Everything region genotyping reads besides the engine it writes through.
// Emit mode, call and emit confidence and the genotype model come from that
// engine.
struct RegionGenotyperSetup {
  using Sample = GenotypingSample;

  int minBaseQual = 10;
  int minMapQual = 20;
  // Target number of read-haplotype cells per likelihood job; below 1 the
  // whole matrix is one call on the engine's thread.
  int phmmChunkSize = 1000;
  // Reads whose flag word (defects << 16 | flag) shares a bit with this mask
  // are not genotyped (0x10000: mate on another contig).
  uint32_t regionReadExcludeFlags = 0x10000;
  unsigned clipFlags = 2;
  bool outputAssembleMetric = false;
  int maxAltAlleles = 0;  // 0: no limit
  int ploidy = 2;
  int phasing = 0;
  int regionExtension = 100;
  // Only the given alleles are genotyped (the engine has a given-alleles
  // reader): haplotype events count only where a given allele lies.
  bool givenAlleles = false;
  // The kinds of haplotype event genotyped (kVarSnp: substitutions,
  // kVarIndel: insertions and deletions, kVarBnd: soft clips as breakends).
  int variantTypes = kVarSnp | kVarIndel;
  // When set, changes the genotyping clips before their mates are paired
  // (callers built on this engine trim them further); vars holds the given
  // and haplotype alleles, ref the reference window from refStart.
  std::function<void(std::vector<ReadClip>& clips, const qm::VarMap& vars, const char* ref, Locus refStart,
                     Locus refEnd)>
      adjustClips;

  const PairHMM* pairhmm = nullptr;   // shared, read-only
  thread_coop* pool = nullptr;        // may be null: everything on the calling thread
  qm::AssemblyHistograms* histograms = nullptr;  // the engine's; counted with outputAssembleMetric
  HapBamWriter* bamWriter = nullptr;  // the engine's clone; null without haplotype output
  // The engine's reference model and record holding: needed in gVCF mode
  // and for phasing, which is otherwise off.
  GvcfSupport* gvcf = nullptr;

  // Debug locations: a region overlapping one (contig "*" matches every
  // region) is genotyped with debugLevel. Contig names must outlive the
  // genotyper.
  std::vector<Interval> debugLocations;
  int debugLevel = 0;

  std::vector<Sample> samples;
};

// One likelihood job: rows [begin, end) of matrix, timed under "pairhmm".
void computePairHMMChunk(const PairHMM* pairhmm, const std::vector<ReadClip>& clips,
                         const std::vector<Allele>& haplotypes, double* matrix, unsigned begin, unsigned end,
                         int debug);

// Reads per likelihood job for a target of chunkSize cells per job, or 0
// when the matrix is computed in one call on the calling thread (no pool, a
// chunk size below 1, or a matrix no larger than one chunk).
unsigned likelihood_job_reads(int chunkSize, size_t reads, size_t haplotypes, bool havePool);


// Haplotype alleles in list order, the events of every haplotype against the
// reference haplotype added to vars ("build_variants"). Given-alleles mode
// keeps only events at positions vars already holds. Returns the reference
// haplotype (the first with the reference flag).
// Events of a kind variantTypes leaves out are not added. reference, when
// given, is the haplotype events are taken against (and is returned); with
// plainClips a soft clip is an entry like an indel (flagged, joined with an
// event of the same start) instead of a breakend. mnpDistance joins
// substitutions that close into one event. With spanning, every position a
// multi-base event covers after its first gets a spanning record of its
// haplotype (one REF base, empty ALT), except the last one where the same
// haplotype's insertion starts.
const Haplotype* build_variants(const std::vector<const Haplotype*>& haplotypes, bool givenAlleles,
                                qm::VarMap& vars, std::vector<Allele>& haplotypeAlleles,
                                int variantTypes = kVarSnp | kVarIndel, const Haplotype* reference = nullptr,
                                bool plainClips = false, int mnpDistance = 0, bool spanning = false);

class RegionGenotyper {
 public:
  RegionGenotyper(VariantCallAlgo::Engine& engine, RegionGenotyperSetup setup);
  ~RegionGenotyper();
  RegionGenotyper(const RegionGenotyper&) = delete;
  RegionGenotyper& operator=(const RegionGenotyper&) = delete;

  // The contig being genotyped and the reference window the REF alleles are
  // taken from: the bases of position p at bases[p - windowStart], valid
  // until the next call. Set before every calcRegion whose window moved.
  void setReference(const char* contig, Locus contigLength, const char* bases, Locus windowStart,
                    Locus windowEnd);

  // Genotypes one region. region: the active-region piece; trimmed: the part
  // around its variation, where sites are called; trimmedExtended: trimmed
  // padded for reads. haplotypes: at least one with the reference flag.
  // clips and reads: the task's clips and reads of the extended piece. vars:
  // pre-filled with the given alleles; haplotype events are added and the
  // called records rewritten.
  void calcRegion(const Interval& region, const Interval& trimmed, const Interval& trimmedExtended,
                  const std::vector<const Haplotype*>& haplotypes, std::vector<ReadClip>& clips,
                  const std::list<Read*>& reads, qm::VarMap& vars);

  const RegionGenotyperSetup& setup() const { return setup_; }

 private:
  // The debug level of a region (0 unless a debug location overlaps it).
  int debugLevelFor(const Interval& trimmed) const;
  void countMetrics(const std::vector<double>& matrix, size_t haplotypes);
  void dumpRegion(const std::vector<const Haplotype*>& haplotypes, const std::vector<ReadClip>& realigned,
                  const std::vector<double>& matrix, size_t nHaps) const;

  VariantCallAlgo::Engine& engine_;
  RegionGenotyperSetup setup_;
  SiteGenotyper sites_;
  const char* contig_ = nullptr;
  Locus contigLength_ = 0;
  const char* refBases_ = nullptr;
  Locus refStart_ = 0, refEnd_ = 0;

  // Work vectors of one region, storage kept from region to region.
  std::vector<Allele> haplotypeAlleles_;
  std::vector<ReadClip> regionClips_;
  std::vector<double> matrix_;
  std::vector<ReadClip> realigned_;
};
