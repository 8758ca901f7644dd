#pragma once
// The small-variant (SNV and indel) tumor-normal caller that Kelsomir runs
// inside itself; it has no algo name of its own. This header holds the algo
// around its engines: the parameter record Kelsomir fills, the set-up of
// its samples, likelihood model, debug switches and process-wide tables,
// the VCF header, the output writers (VCF, haplotype BAM, area-information
// table) and the shard merge that appends every shard's pieces in genome
// order.
#include <array>
#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "algo/calling/variant_call_algo.h"
#include "algo/haplotyper/active_region.h"
#include "algo/haplotyper/haplotyper_types.h"
#include "algo/haplotyper_support/activity_profile.h"
#include "algo/somatic/locus_pass.h"
#include "algo/somatic/power.h"
#include "algo/somatic/shard_pieces.h"
#include "algo/somatic/somatic_header.h"
#include "assembly/feature/feature_set.h"
#include "assembly/trimmer.h"
#include "genome/debug_locations.h"
#include "vcf/vcf_cache.h"

class AlgoReadCache;
class AssemblyResultSet;
class Haplotype;
class HapBamWriter;
class PairHMM;
class Read;
struct ReadClip;

// The files and names Kelsomir hands to the caller with its parameters.
struct KelsomirFileParams {
  std::string normal_sample;
  std::string tumor_sample;
  std::string dbsnp;
  std::string area_info;
  std::string output;  // the caller's own VCF (empty: a temporary one named from pre_name)
  std::string bam_output;
  std::vector<std::string> cosmic;
  std::vector<std::string> pon;
  std::string command_line;  // quoted, for the command-line header line
  std::string given;
  std::string pre_name;  // "<output>_pre.vcf.gz" when the caller writes a temporary VCF
};

// The quality row of base quality q (0..256) the locus evidence uses, with
// e = 10^(-q/10): log10(1 - e), the heterozygous log10 likelihood, log10(e/3),
// 1 - e, (1 - e)/3, e/3, log10(2(1 - e)/3).
const std::array<double, 7>& novo_base_qual_row(int q);
// 'A' 0, 'C' 1, 'G' 2, 'T' 3, every other byte 4.
int novo_base_index(unsigned char base);
// The debug intervals and level the caller's engines print for ("dbgloc").
const DebugLocations& novo_debug_locations();

class TNhaplotyperNovo;

class TNhaplotyperNovoBase : public VariantCallAlgo {
 public:
  class Engine;
  class Result;

  // Bits of Param::filter_switches.
  using FilterSwitch = SomaticFilterSwitch;
  using enum SomaticFilterSwitch;

  // The candidate alleles of a region by position: the haplotype carrying
  // each (negative for a given allele), its reference part and its
  // alternate part (alt flag bit 31: not a substitution).
  using VarMapEntry = qm::VarRecord;
  using VarMap = qm::VarMap;

  // A region's read support, for the area-information table and the calls.
  struct AreaInfo {
    int32_t tot_read_cnt = 0;
    int32_t poor_read_cnt = 0;
    int32_t diploid_read_cnt = 0;
    int32_t hap_cnt = 0;
    int32_t phase_span = 0;
    double entropy = 0;
    bool valid = false;
  };

  // Bits of a read clip's status word.
  enum ClipStatus : int32_t {
    CLIP_PASS_BASE_FILTER = 0x1,
    CLIP_WELL_MODELED = 0x2,
    CLIP_OVERLAPS_SITE = 0x4,
    CLIP_PASS_DOWNSAMPLE = 0x8,
    CLIP_ALLELE_PASS_OVERLAP_LOWMQ = 0x10,
    CLIP_ALLELE_PASS_OVERLAP = 0x40,
    CLIP_FOR_ANNOTATION = 0x80,
    CLIP_PAIR_MERGED = 0x100,
  };

  // Every setting the engines read; the values are Kelsomir's defaults,
  // which its options then change. Thresholds the options take in single
  // precision stay float, so a comparison sees exactly the value given.
  struct Param {
    // The feature-graph assembler's settings; its minMapQual is the first of
    // the three mapping-quality settings of min_map_qual.
    FeatureGraphParam fg;
    bool detect_pon = false;
    // Further switches and limits of the feature-graph stage.
    std::array<uint8_t, 6> fg_switches{0, 1, 0, 0, 0, 20};
    std::array<int32_t, 2> fg_limits{5, 13};
    float min_tumor_allele_frac = 0.03f;
    float min_init_tumor_lod = 4.0f;
    // Candidate-selection fractions and counts of the genotyping step.
    std::array<float, 2> init_fractions{0.02f, 0.0f};
    std::array<int32_t, 2> init_counts{100, 3};
    float min_tumor_lod = 6.3f;
    float tumor_lod_margin = 0.0f;
    float min_dbsnp_normal_lod = 5.5f;
    double min_normal_lod = static_cast<double>(2.2f);
    double min_pir_median = 10.0;
    double min_pir_mad = 3.0;
    std::array<float, 2> region_fractions{0.3f, 0.5f};
    float min_strand_bias_lod = 2.0f;
    float min_strand_bias_power = 0.9f;
    double error_rate = static_cast<double>(0.001f);  // of the strand-bias power
    double power_fraction = static_cast<double>(0.3f);
    int32_t max_normal_alt_cnt = 1;
    double max_normal_alt_frac = 0.03;
    int32_t max_normal_alt_qsum = 20;
    int32_t max_depth = 1024;  // depths the strand-bias power is tabulated for
    // Reads with any of these flag or defect bits stay out of the read
    // cache; read_flag_mask can change only the bits outside the fixed ones.
    int32_t read_flag_mask = 0x360704;
    int32_t read_flag_fixed = 0x360204;
    double min_init_normal_lod = 0.5;
    double tumor_contamination_frac = 0.0;
    double normal_contamination_frac = 0.0;
    int32_t contamination_downsample_mode = 1;
    int32_t active_min_map_qual = 20;  // tumor reads counted for locus activity
    double min_normalLOD_active = 1.0;
    int32_t max_normalAlt_active = 4;
    double max_fisher_pv_active = 0.0;
    uint8_t filter_switches = 0;
    int32_t prune_factor = 2;
    double prune_init_err = 0.001;
    double prune_min_lod = 1.0;
    double prune_min_seed_lod = 4.0;
    int32_t prune_max_variants = 100;
    int32_t min_base_qual = 15;
    int32_t min_base_qual_asm = 20;
    int32_t min_map_qual = 20;  // read selection
    int32_t min_clip_len = 10;
    int32_t phmm_chunk_size = 1000;
    int32_t pcr_indel_model = 3;       // none, hostile, aggressive, conservative
    std::string pcr_indel_model_file;  // when set, the model read from it
    std::string phmm_param;
    std::array<int64_t, 2> region_words{0, 0};
    std::vector<int> kmer_sizes{10, 25};
    int32_t assemble_mode = 1;
    int32_t resample_depth = 10000;
    int32_t resample_read_len = 100;  // also the region depth estimate's window
    double max_error_per_read = 2.0;
    double filter_t_alt_frac = 0.015;
    bool clip_by_minbq = true;
    bool rank_sum_per_sample = true;
    bool phasing = true;
    bool ann_entropy = false;
    std::string read_flag_mask_text;
    int32_t trim_flags = 2;  // bit 0: soft clips trimmed off; bit 1: adaptors trimmed
    std::string trim_primer;
    int32_t keep_overlap = 1;

    bool on(FilterSwitch s) const { return (filter_switches & s) != 0; }
  };

  TNhaplotyperNovoBase(AlgoContext* ctx, const char* name, const Param& param, const KelsomirFileParams& files);
  ~TNhaplotyperNovoBase() override;

  void start() override;
  void finish() override;
  void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
  // The caller's FILTER, FORMAT and INFO lines, its annotation requests and
  // its sample columns (tumor first).
  virtual void addHeaderLines();

  Trimmer trimmer;
  Param param;
  std::unique_ptr<PairHMM> pair_hmm;
  std::unique_ptr<AlgoReadCache> read_cache;
  // log10 allele-count priors for 2 and 4 chromosomes.
  std::vector<std::vector<double>> snp_priors, indel_priors;
  PowerCalculator strand_power;
  std::string tumor_sample, normal_sample;
  int32_t tumor_index = -1;
  int32_t normal_index = -1;
  std::vector<std::string> cosmic, pon;
  std::vector<std::unique_ptr<VCFCache>> cosmic_caches, pon_caches;
  std::string area_info;
  FILE* area_info_file = nullptr;
  std::string bam_output;
  std::unique_ptr<HapBamWriter> bam_writer;

 private:
  void init();
  void findSamples();
  void setUpPairHMM();
};

class TNhaplotyperNovo : public TNhaplotyperNovoBase {
 public:
  class Engine;
  // The base record and what only this caller reads: the scale of the
  // high-confidence threshold, the lowest tumor fraction of the tumor
  // genotype likelihoods and the lowest fraction of the normal ones, and the
  // rule mode (0 off, 1 to 4).
  struct Param : TNhaplotyperNovoBase::Param {
    double hc_threshold_scale = 0.5;
    double tumor_min_fraction = 0.0;
    double normal_min_fraction = 0.2;
    int32_t syn_mode = 0;
  };

  TNhaplotyperNovo(AlgoContext* ctx, const char* name, const Param& param, const KelsomirFileParams& files);
  ~TNhaplotyperNovo() override;

  // Names the temporary VCF when asked to, then the base start.
  void start() override;
  std::unique_ptr<Algo::Engine> newEngine(const AlgoContext& threadCtx, int algoIndex) override;
  void addHeaderLines() override;

  std::string pre_name;
  Param novo_param;
};

// One shard's pieces; each is appended by the merge and removed.
class TNhaplotyperNovoBase::Result : public SomaticShardResult {};

class TNhaplotyperNovoBase::Engine : public VariantCallAlgo::Engine {
 public:
  Engine(const AlgoContext* ctx, TNhaplotyperNovoBase& algo);
  ~Engine() override;

  // The shard's window (widened for the activity kernel and the regions'
  // padding) and its pieces opened.
  void prepare() override;
  void exec(Locus stepBegin, Locus stepEnd) override;
  // Closes the pieces and hands them over with the VCF piece.
  std::unique_ptr<Algo::Result> done() override;

  // Active regions: pops the regions the profile has finished and calls
  // each piece of at most 300 bases inside the run's intervals.
  void processActiveRegions();
  void processRegion(const Interval& region);
  void fetchRegion(const Interval& window, std::list<Read*>& reads);
  void trimRegion(const Interval& region, AssemblyResultSet& result, Interval& trimmed, Interval& trimmedPadded,
                  std::vector<const Haplotype*>& haplotypes);
  int32_t debugLevel(const Interval& region) const;

  // Candidate haplotypes of an active region's padded window from its clips.
  void assembleActiveRegion(const Interval& region, const Haplotype& refHap, const std::vector<ReadClip>& clips,
                            AssemblyResultSet& result, int depth, const VarMap& vars);
  // Moves each scored clip onto its most likely haplotype.
  void realign(const Haplotype& refHap, const std::vector<const Haplotype*>& haps,
               const std::vector<Allele>& alleles, const std::vector<double>& likelihoods, int debugBits,
               std::vector<const Haplotype*>& outHaps, std::vector<ReadClip>& clips);

  // Alleles, clips, likelihoods, realigned reads, area information and the
  // haplotype-BAM records of one trimmed region, then its calls.
  void calcRegion(const Interval& region, const Interval& span, const Interval& padded, const Haplotype& refHap,
                  const std::vector<const Haplotype*>& haps, const std::list<Read*>& reads, VarMap& vars);
  // Marks the clips the likelihood step scores.
  virtual void selectReads(const std::vector<Allele>& alleles, const std::vector<ReadClip>& clips,
                           std::vector<int>& clipstatus, std::vector<double>& likelihoods);
  // Genotypes the region and writes its records.
  virtual void callVariants(const Interval& span, const Haplotype& refHap, const std::list<Read*>& reads,
                            std::vector<ReadClip>& clips, const std::vector<Allele>& alleles,
                            const AreaInfo& tumorArea, const AreaInfo& normalArea, int debugBits,
                            std::vector<int>& mates, std::vector<double>& likelihoods, VarMap& vars,
                            std::vector<int>& clipstatus, int32_t& phaseSpan) = 0;

  // The locus pass and its lists.

  // Evidence and activity of the loci of [start, end): counts, flags, the
  // profile's probabilities and the depth window's counts.
  void lociCalc(Locus start, Locus end);
  // The pass's thresholds from the parameter record.
  LocusPassSettings locusSettings() const;
  SomaticLocusPass loci;
  DepthWindow depth_window;
  // Working lists of one step, kept for their capacity.
  std::list<Read*> step_reads;
  std::vector<double> step_probs;
  std::vector<int> step_extents;
  std::vector<int32_t> step_depths;
  std::vector<uint8_t> step_mask;
  std::vector<Interval> step_pieces;
  std::vector<const VCFCache::Event*> given_records;

  // The region driver's state.

  // The debug level of the piece the driver is processing, -1 outside it.
  // The piece's assembly takes its debug text from it: the padded window
  // also meets debug intervals the piece does not, and text of those would
  // come without the piece's "@" line and outside the debug lock.
  int32_t piece_debug_level = -1;

  // The usable records of the given-alleles cache in region into vars:
  // those whose FILTER is "." or PASS, trimmed to their shared bases, none
  // reaching past paddedEnd.
  void collectGivenAlleles(const Interval& region, Locus paddedEnd, VarMap& vars);

  // Assembly and realignment.

  // One haplotype per given allele that fits on refHap (its reference part
  // inside, at least one alternate base), in position order, their bases
  // laid one after another in buffer, which must outlive them.
  static std::vector<std::unique_ptr<Haplotype>> givenHaplotypes(const Haplotype& refHap, const VarMap& vars,
                                                                 std::string& buffer);

  // Region calculation, likelihoods and site alleles.

  // Room for the extended ALT texts of a region's sites, sized once for the
  // region (alleleTextBudget); a site that would need more throws instead
  // of writing past it.
  struct AlleleTextBuffer {
    std::vector<char> bytes;
    size_t used = 0;
    void reset(size_t budget) {
      bytes.assign(budget, 0);
      used = 0;
    }
    char* take(size_t n);
  };
  // The bytes the extended ALT texts of the sites in [start, end) need.
  static size_t alleleTextBudget(const VarMap& vars, Locus start, Locus end);

  // One Allele per haplotype in order, and each haplotype's events against
  // refHap added to vars (in given mode only where vars already has a site).
  static void buildVariantsFromHaplotypes(const Haplotype& refHap, const std::vector<const Haplotype*>& haps,
                                          VarMap& vars, std::vector<Allele>& alleles, bool givenMode);
  // The read x haplotype log10 likelihoods of the clips selectReads keeps;
  // every other row starts with NaN.
  void pairhmm(const Interval& span, const Interval& padded, const std::vector<Allele>& alleles,
               const std::vector<ReadClip>& clips, int debugBits, std::vector<int>& clipstatus,
               std::vector<double>& likelihoods);
  // One likelihood task of pairhmm: rows [begin, end) of matrix, timed under
  // "pairhmm". Tasks of one region may run on several threads at once.
  virtual void pairhmmChunk(const PairHMM* pairHMM, const std::vector<ReadClip>& clips,
                            const std::vector<Allele>& alleles, double* matrix, unsigned begin, unsigned end,
                            int debug);
  // The clips of the padded window, sorted, with the index of each one's
  // mate clip (-1 for none); overlapping mates linked with keep_overlap.
  void clipRegion(const Interval& padded, const std::list<Read*>& reads, std::vector<ReadClip>& clips,
                  std::vector<int>& mates) const;
  // Sets CLIP_WELL_MODELED on each scored clip some allele explains within
  // -4 log10 units per allowed error.
  void markWellModeled(const std::vector<ReadClip>& clips, const std::vector<double>& likelihoods, size_t nAlleles,
                       std::vector<int>& clipstatus) const;
  // The read support of the chosen samples' clips; false when none counted.
  bool calc_area_info(const std::vector<Allele>& alleles, const std::vector<int32_t>& order,
                      const std::vector<double>& likelihoods, const std::vector<ReadClip>& clips,
                      const std::vector<int>& clipstatus, AreaInfo& info, bool useTumor, bool useNormal,
                      bool debug) const;
  void printReadClip(FILE* f, const std::vector<ReadClip>& clips, size_t i) const;
  // "R<i> <name>\t<start>\t<length>\t<cigar>", then "\t<T|N>" withSample.
  void printReadLine(const std::vector<ReadClip>& clips, size_t i, bool withSample) const;
  bool isTumor(const ReadClip& c) const;

  // The REF and ALT alleles of the site at pos from its entries, the clips
  // covering it and their read x site-allele likelihoods (siteLikelihoods);
  // with keep_overlap the rows of overlapping mates summed. True when a
  // clip covers the site.
  bool calcSiteAlleleLikelihoods(Locus pos, const std::vector<ReadClip>& clips, const std::vector<Allele>& alleles,
                                 std::vector<VarMapEntry>& entries, int debugBits, AlleleTextBuffer& buffer,
                                 const std::vector<double>& hapLikelihoods, std::vector<int>& clipstatus,
                                 std::vector<bool>& hapHasEvent, const Allele*& refEntryOut,
                                 std::vector<std::pair<std::string, int>>& alleleNames, int32_t& maxRefLenOut,
                                 std::vector<std::vector<int>>& alleleHaps);
  // Contamination downsampling of the normal, then the tumor, at the site
  // of the last calcSiteAlleleLikelihoods.
  void applyContaminationDownsample(const std::vector<ReadClip>& clips,
                                    const std::vector<std::pair<std::string, int>>& alleleNames, int debugBits,
                                    std::vector<int>& clipstatus);
  void contaminationDownsample(const std::vector<ReadClip>& clips, std::vector<int>& clipstatus, int mask,
                               bool isTumorSample, double frac, bool debug,
                               const std::vector<std::pair<std::string, int>>& alleleNames);
  static int downsampleTargetScore(const std::vector<int>& counts, int total);

  std::vector<Allele> siteAltAlleles;
  std::vector<const Allele*> siteAltEntries;  // the REF part of each ALT's entry
  std::vector<double> siteLikelihoods;        // reads x (1 + ALTs), REF first

  TNhaplotyperNovoBase& tn;
  TNhaplotyperNovoBase::Param param;
  ActivityProfile activity_profile{50, 17.0, 1e-5};
  const PairHMM* pair_hmm;
  std::unique_ptr<AlgoReadCache> reads;
  std::unique_ptr<VCFCache> dbsnp_cache;
  std::vector<std::unique_ptr<VCFCache>> cosmic_caches, pon_caches;
  int32_t tumor_index, normal_index;
  ShardPieces pieces;
  std::unique_ptr<HapBamWriter> bam_writer;

 protected:
  // How far beyond the shard's end the read window reaches, besides the
  // regions the shard starts there.
  Locus windowMargin() const;
  // How far before the shard's start the read window reaches: regions reaching
  // into the shard are cut and read as over the whole contig.
  uint64_t lookback() const;
};

class TNhaplotyperNovo::Engine : public TNhaplotyperNovoBase::Engine {
 public:
  Engine(const AlgoContext* ctx, TNhaplotyperNovo& algo);

  // Genotyping.

  // The values a called allele's record is judged by once its region is
  // done; one per record, in record order.
  struct CallStats {
    int32_t normalAlt = 0;
    double tlod = 0, tlodMargin = 0, tlodLowMq = 0;
    double tumorAf = 0, tumorAfLowMq = 0;
    double nlod = 0, nlodMargin = 0, nlodLowMq = 0;
    double nlodf = 0, nlodfLowMq = 0;
    double normalAf = 0, normalAfLowMq = 0;
    int32_t tumorDepth = 0, tumorDepthLowMq = 0;
    int32_t normalDepth = 0, normalDepthLowMq = 0;
    int32_t tumorAltHc = 0, normalAltHc = 0;
    int32_t tumorAltHcLowMq = 0, normalAltHcLowMq = 0;
    int32_t normalQss = 0;
    int32_t ecnt = 0, minEd = 0, maxEd = 0;
    double pv = 0, pv2 = 0, pvLowMq = 0, pv2LowMq = 0;
    bool germlineAtRisk = false;
    int32_t ruLength = 0;
    std::string ru;
    int32_t refRepeats = 0, altRepeats = 0;
    std::set<std::string> filters;
  };
  // A region's records and their statistics, built in site order and, at a
  // site, in alt order.
  struct RegionCalls {
    std::vector<VCFRecord> records;
    std::vector<CallStats> stats;
  };
  struct SiteState;

  // Measures every candidate allele of the region's positions in span,
  // builds the records of the called ones, phases them, applies the
  // region-wide values and rules and writes them in position order.
  void callVariants(const Interval& span, const Haplotype& refHap, const std::list<Read*>& reads,
                    std::vector<ReadClip>& clips, const std::vector<Allele>& alleles, const AreaInfo& tumorArea,
                    const AreaInfo& normalArea, int debugBits, std::vector<int>& mates,
                    std::vector<double>& likelihoods, VarMap& vars, std::vector<int>& clipstatus,
                    int32_t& phaseSpan) override;
  // The rule modes score every clip of 30 bases or more.
  void selectReads(const std::vector<Allele>& alleles, const std::vector<ReadClip>& clips,
                   std::vector<int>& clipstatus, std::vector<double>& likelihoods) override;

  TNhaplotyperNovo::Param novo_param;

 private:
  // The two categories of evidence at the site, the call decision and one
  // record per called alt.
  void callSite(SiteState& site, RegionCalls& calls);
  // The record and statistics of alt k (1-based) of the site, when it has
  // tumor evidence or the run is given alleles.
  void callAllele(SiteState& site, int k, RegionCalls& calls);
  // The region's p-values, the rule mode's record selection, the event
  // counts, the rule-mode filters and FILTER, then the records written.
  void finishRegion(RegionCalls& calls);
  void printSiteReads(const SiteState& site) const;
};
