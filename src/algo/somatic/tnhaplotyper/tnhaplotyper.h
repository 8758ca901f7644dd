#pragma once
// The assembly-based somatic caller: one tumour sample and an optional
// matched normal from the run's inputs. Per shard an engine searches the
// tumour for active loci, cuts active regions from an activity profile and
// calls them; this header holds the algo (options, samples, priors, VCF
// header, outputs) and the engine's shard frame with its three outputs: the
// VCF piece, the optional haplotype BAM and the optional area-information
// table, each appended in genome order by the merge thread.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/calling/variant_call_algo.h"
#include "algo/haplotyper/haplotyper_types.h"
#include "algo/haplotyper_support/activity_profile.h"
#include "algo/haplotyper_support/depth_track.h"
#include "algo/somatic/locus_pass.h"
#include "algo/somatic/power.h"
#include "algo/somatic/shard_pieces.h"
#include "algo/somatic/somatic_header.h"
#include "align/pairhmm/pairhmm.h"
#include "assembly/assembly_result_set.h"
#include "assembly/feature/feature_set.h"
#include "assembly/trimmer.h"
#include "genome/debug_locations.h"
#include "reads/read_clip.h"
#include "vcf/vcf_cache.h"

class HapBamWriter;
class Phaser;

// Fills the log10 prior of each alternate-allele count 0..n-1 (n = size of
// priors): from the heterozygosity h (count k: h / k) when input is empty,
// else from input (n - 1 values, for counts 1..n-1); count 0 takes the rest.
// Returns priors[0]. Throws RuntimeError when input has the wrong length or
// the priors of the alternate counts sum above 1.
double fill_heterozygosity_priors(std::vector<double>& priors, const std::vector<double>& input, double heterozygosity);

class TNhaplotyper : public VariantCallAlgo {
 public:
  class Engine;
  class Result;
  // The candidate alleles of a region by position: the haplotype carrying
  // each, its reference and alternate bases (alt flag bit 31: an indel or a
  // soft clip); region calculation fills them.
  using VarEntry = qm::VarRecord;
  using VarMap = qm::VarMap;
  // A region's read support for the area-information table.
  struct AreaInfo {
    int32_t totReadCnt = 0, badReadCnt = 0, diploidReadCnt = 0, hapCnt = 0, phaseSpan = 0;
    double entropy = 0;
    bool valid = false;
  };
  // Bits of a clip's status word.
  enum ClipStatus : int32_t {
    CLIP_PASS_BASE_FILTER = 1,  // scored by the pair-HMM
    CLIP_FITS_HAPLOTYPE = 2,    // some haplotype explains it well enough
    CLIP_COVERS_LOCUS = 4,
    CLIP_PASS_DOWNSAMPLE = 8,
    CLIP_ALLELE_PASS_OVERLAP = 64,
    CLIP_ANNOTATE = 128,
  };

  // Bits of Param::filter_switches.
  using FilterSwitch = SomaticFilterSwitch;
  using enum SomaticFilterSwitch;

  // Every setting the engines read, with its default; one copy in the algo,
  // one in each engine. Thresholds the options take in single precision stay
  // float, so a comparison sees exactly the value given.
  struct Param {
    // The feature-graph assembler's settings; its minMapQual is the first
    // of the three mapping-quality settings that --min_map_qual sets.
    FeatureGraphParam fg;
    bool detect_pon = false;
    float min_tumor_allele_frac = 1e-5f;
    float min_init_tumor_lod = 4.0f;
    float min_tumor_lod = 6.3f;
    float min_dbsnp_normal_lod = 5.5f;
    double min_normal_lod = static_cast<double>(2.2f);
    double min_pir_median = 10.0;
    double min_pir_mad = 3.0;
    float min_strand_bias_lod = 2.0f;
    float min_strand_bias_power = 0.9f;
    double error_rate = static_cast<double>(0.001f);  // of the strand-bias power
    int32_t max_normal_alt_cnt = 1;
    double max_normal_alt_frac = 0.03;
    int32_t max_normal_alt_qsum = 20;
    int32_t max_depth = 1024;  // depths the strand-bias power is tabulated for
    // Reads with any of these flag bits are not fetched; the option cannot
    // clear the fixed ones.
    int32_t read_flag_mask = 0x360704;
    int32_t read_flag_fixed = 0x360204;
    double min_init_normal_lod = 0.5;
    double tumor_contamination_frac = 0.0;
    double normal_contamination_frac = 0.0;
    int32_t contamination_downsample_mode = 1;
    int32_t active_min_map_qual = 20;  // tumour reads of the active-locus search
    double min_normalLOD_active = 1.0;
    int32_t max_normalAlt_active = 4;
    uint8_t filter_switches = kFilterStrContraction;
    int32_t prune_factor = 2;
    int32_t min_base_qual = 10;            // evidence and clips
    int32_t assembler_min_base_qual = 10;  // the k-mer assemblers
    int32_t min_map_qual = 20;             // clips of a region, likelihoods
    int32_t min_clip_length = 30;
    int32_t phmm_chunk_size = 1000;
    int32_t pcr_indel_model = kPcrHostile;
    std::string pcr_indel_model_file;  // when set, the model read from it
    std::string phmm_param;
    std::vector<int> kmer_sizes{10, 25};
    int32_t assemble_mode = 1;
    int32_t resample_depth = 10000;
    int32_t resample_read_len = 100;
    double max_error_per_read = 2.0;
    double filter_t_alt_frac = 0.0;
    bool clip_by_minbq = false;
    bool phasing = true;
    std::string read_flag_mask_text;
    int32_t clip_flags = 2;  // bit 0: soft-clipped bases trimmed off

    bool on(FilterSwitch s) const { return (filter_switches & s) != 0; }
  };

  TNhaplotyper(AlgoContext* ctx, int argc, char** argv);
  ~TNhaplotyper() override;

  void start() override;
  void finish() override;
  void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
  std::unique_ptr<Algo::Engine> newEngine(const AlgoContext& threadCtx, int algoIndex) override;
  // The caller's own FILTER, FORMAT and INFO lines, its annotation requests
  // and its sample columns (tumour first).
  void addHeaderLines();

  Trimmer trimmer;
  Param param;
  std::unique_ptr<PairHMM> pair_hmm;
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
  // Positions the engines print their debug lines for ("dbgloc").
  DebugLocations debug;

 private:
  // Reads the options into param and the algo's fields; true with --merge.
  bool readOptions(int argc, char** argv);
  void applyOption(const std::string& opt, const char* value);
  void findSamples();
  void openAreaInfo();
  void setUpPairHMM();
  void openOutputWriter();
};

class TNhaplotyper::Result : public SomaticShardResult {};

// The locus records and lists of the active-locus search come from
// SomaticLocusPass.
class TNhaplotyper::Engine : public VariantCallAlgo::Engine, public SomaticLocusPass {
 public:
  // The alleles' rewritten bases of the positions of [start, end) in vars.
  static size_t alleleBufferSize(const VarMap& vars, Locus start, Locus end);
  Engine(const AlgoContext* ctx, TNhaplotyper& algo);
  ~Engine() override;

  void prepare() override;
  // One traverse step; the active-locus search trails it by 100 bases, so
  // that a region's padding is read before the region is cut.
  void exec(Locus stepBegin, Locus stepEnd) override;
  std::unique_ptr<Algo::Result> done() override;

  // The active-locus search over [start, end): activity and depths into the
  // profile and the depth track.
  virtual void calcActiveLoci(Locus start, Locus end);
  // Pops and calls every region the profile can delimit.
  virtual void processRegions();
  // One region of at most 300 bases: reads and reference around it, its
  // clips, its haplotypes, trimmed, then calculated.
  void processRegion(const Interval& region);
  // Reference of the padded region into the reference buffer, and its reads.
  void fetchRegion(const Interval& padded, std::list<Read*>& reads);
  // Candidate haplotypes of the padded region from its clips.
  virtual void assembleReads(const Interval& region, const Haplotype& reference, std::vector<ReadClip>& clips,
                             AssemblyResultSet& out, int32_t depth, VarMap& given);
  void trimRegion(const Interval& region, AssemblyResultSet& set, Interval& trimmed, Interval& extended,
                  std::vector<const Haplotype*>& haplotypes);
  // Alleles, clips, likelihoods, realigned reads, the area-table row and the
  // haplotype-BAM records of a trimmed region, then its calls. window: the
  // trimmed region with its margins, which the reads are clipped to.
  virtual void calcRegion(const Interval& region, const Interval& trimmed, const Interval& window,
                          const Haplotype& reference, const std::vector<const Haplotype*>& haplotypes,
                          const std::list<Read*>& reads, VarMap& vars);
  // Whether the shard writes an area-table row or haplotype-BAM records for
  // the region whatever its calls: it owns the region and has such output.
  bool writesRegionOutputs(const Interval& trimmed) const;
  // Whether a haplotype has an event against reference at a position of
  // trimmed that this shard writes: without one the region calls nothing.
  bool mayCall(const Interval& trimmed, const Haplotype& reference,
               const std::vector<const Haplotype*>& haplotypes) const;
  // Whether the region's calls may be screened by the tumour's reads alone
  // (tumourMayPass) before the normal's are scored.
  bool screensByTumour(const Interval& trimmed, const std::vector<ReadClip>& clips, const std::vector<int>& mates,
                       const VarMap& vars, int level) const;
  // Whether some position of the region has an allele whose tumour LOD
  // reaches min_init_tumor_lod, from the tumour's scored and realigned
  // reads (the normal's rows excluded); vars and status stay as they are.
  bool tumourMayPass(const Interval& trimmed, const Haplotype& reference, const std::list<Read*>& reads,
                     std::vector<ReadClip>& copy, const std::vector<Allele>& alleles, const std::vector<int>& mates,
                     std::vector<double>& likelihoods, const VarMap& vars, const std::vector<int32_t>& status);
  // While set, genotyping stops at each position's tumour LOD and only
  // notes in tumour_screen_passed whether one reached the threshold.
  bool tumour_screen = false;
  bool tumour_screen_passed = false;
  // The dbSNP, COSMIC and panel caches moved on to window.
  void advanceResources(const Interval& window);
  // The haplotypes as alleles (in list order) and their events against
  // reference into vars.
  void buildVariants(const Haplotype& reference, const std::vector<const Haplotype*>& haplotypes, VarMap& vars,
                     std::vector<Allele>& alleles);
  // Sizes status and likelihoods (one row of alleles.size() cells per clip),
  // selects the clips to score and scores them, large regions in pool tasks
  // of about phmm_chunk_size cells.
  void pairhmm(const Interval& trimmed, const std::vector<Allele>& alleles, const std::vector<ReadClip>& clips,
               int debug, std::vector<int32_t>& status, std::vector<double>& likelihoods);
  // Marks each clip as scored (CLIP_PASS_BASE_FILTER) or not (its row's
  // first cell a negative NaN).
  virtual void selectReads(const std::vector<Allele>& alleles, const std::vector<ReadClip>& clips,
                           std::vector<int32_t>& status, std::vector<double>& likelihoods);
  // Redirects each scored clip of copy to a RealignedRead (owned by the
  // caller) on its most likely haplotype.
  void realign(const Haplotype& reference, const std::vector<const Haplotype*>& haplotypes,
               const std::vector<double>& likelihoods, int debug, std::vector<ReadClip>& copy);
  // Sets CLIP_FITS_HAPLOTYPE on each scored clip that some haplotype
  // explains within -4 log10 units per expected error (2% of its length,
  // rounded up, at most maxErrorPerRead).
  static void markFittingClips(const std::vector<ReadClip>& clips, const std::vector<double>& likelihoods,
                               size_t nH, double maxErrorPerRead, std::vector<int32_t>& status);
  // The read support of the clips of the selected samples; false (info
  // untouched) when none was scored.
  bool calc_area_info(const std::vector<Allele>& alleles, const std::vector<int32_t>& order,
                      const std::vector<double>& likelihoods, const std::vector<ReadClip>& clips,
                      const std::vector<int32_t>& status, AreaInfo& info, bool tumor, bool normal) const;
  // Genotypes the region and writes its records; sets phaseCount.
  virtual void callVariants(const Interval& trimmed, const Haplotype& reference, const std::list<Read*>& reads,
                            std::vector<ReadClip>& clips, const std::vector<Allele>& alleles,
                            const AreaInfo& tumorInfo, const AreaInfo& normalInfo, int debug,
                            const std::vector<int>& mates, std::vector<double>& likelihoods, VarMap& vars,
                            std::vector<int32_t>& status, int32_t& phaseCount);

  // The annotators' side results and the filters of one call, kept until
  // the region's second pass.
  struct TNCallInfo {
    double tumor_af = 0;
    int32_t normal_alt_count = 0;
    double normal_af = 0;
    int32_t normal_alt_qsum = 0;
    int32_t repeat_unit_length = 0;
    std::string repeat_unit;
    int32_t ref_repeat_count = 0, alt_repeat_count = 0;
    double median_left_offset = -1, median_right_offset = -1, mad_left_offset = -1, mad_right_offset = -1;
  };
  // Fills the position's alleles, their haplotypes and names, the coverage
  // bit and readLikelihoods; false when no clip covers the position.
  bool computeAlleleLikelihoods(Locus pos, const std::vector<ReadClip>& clips, const std::vector<Allele>& haplotypes,
                                std::vector<VarEntry>& events, int debug, const std::vector<double>& likelihoods,
                                std::vector<int32_t>& clipstatus);
  // Contamination downsampling of both samples, the normal first.
  void resolveContamination(const std::vector<ReadClip>& clips,
                            const std::vector<std::pair<std::string, int>>& alleleNames, int debug,
                            std::vector<int32_t>& clipstatus);
  // Downsamples the clips of one sample (tumor or every other) whose status
  // has every bit of mask; the kept ones get CLIP_PASS_DOWNSAMPLE.
  void contaminationDownsample(const std::vector<ReadClip>& clips, std::vector<int>& clipstatus, int mask, bool tumor,
                               double fraction, bool debug,
                               const std::vector<std::pair<std::string, int>>& alleleNames);
  // Marks the clips taken for genotyping at pos, one read per overlapping
  // mate pair.
  void call_region_removeOverlap(Locus pos, const std::vector<ReadClip>& clips, int debug, std::vector<int>& mates,
                                 std::vector<int>& clipstatus);
  // A dbSNP record starts at pos and no COSMIC record does.
  bool isGermlineAtRisk(Locus pos, int debug);
  // The ID and DB flag from the first dbSNP record at pos whose REF is R and
  // one of whose ALTs is the called allele as extended.
  void annotateDbsnp(Locus pos, VCFRecord& record, const Allele& longestRef, const Allele& called);
  // Whether some panel-of-normals record starts at pos.
  bool inPanelOfNormals(Locus pos);
  // Whether this shard writes a record at pos: the shards on both sides of a
  // seam call a region across it whole, each writing its own positions.
  bool writesRecordAt(int32_t pos) const override;

  // How far beyond the shard's end the read window reaches, besides the
  // regions the shard starts there.
  Locus windowMargin() const;
  // How far before the shard's start the read window reaches: regions reaching
  // into the shard are cut and read as over the whole contig.
  uint64_t lookback() const;

  TNhaplotyper& tn;
  Param param;
  const std::vector<std::vector<double>>* priors[2];  // snp, indel
  ActivityProfile activity_profile{50, 17.0, 1e-5};
  DepthTrack depth_track;
  const PairHMM* pair_hmm;
  Locus last_region_start = 0;
  Locus last_region_end = 0;
  std::vector<std::unique_ptr<VCFCache>> cosmic_caches, pon_caches;
  int32_t tumor_index, normal_index;
  ShardPieces pieces;
  std::unique_ptr<HapBamWriter> bam_writer;

  // The reference of the last window or padded region: [ref_start, ref_end).
  std::vector<char> ref_buf;
  Locus ref_start = 0, ref_end = 0;

  // The genotyping's working data of the current position, kept between
  // positions for its capacity: the alternate alleles in first-seen order,
  // the event that first produced each, the haplotypes of each allele (REF
  // first), the allele names (REF first, then the alternates by their
  // bases) and the read x allele log10 likelihoods (NaN: not taking part).
  std::vector<Allele> pos_alleles;
  std::vector<VarEntry*> pos_events;
  std::vector<std::vector<int>> allele_haplotypes;
  std::vector<std::pair<std::string, int>> allele_names;
  std::vector<double> readLikelihoods;
  Allele longest_ref;
  // Extended alleles of the region; sized once per region, so allele bases
  // stay where they are until the region's records are written.
  std::vector<char> allele_buffer;
  size_t allele_buffer_used = 0;

 private:
  const Contig* runRegion() const { return ctx->shard.source; }
  // [start, end) cut by the run's regions that meet it, each piece at most
  // maxSize long; the whole range without regions.
  void cutByRunRegions(const Interval& range, unsigned maxSize, std::vector<Interval>& out) const;
  // The debug level of iv: dbgloc's when one of its intervals meets iv.
  int debugLevel(const Interval& iv) const;
  // One clip's debug line: index, sample, name, start, MAPQ, flag word,
  // bases and qualities.
  void printClip(FILE* f, const std::vector<ReadClip>& clips, size_t i) const;
  // prefix "R%d %s\t%u\t%d\t%s" (index, name, start, length, CIGAR), then
  // "\t%c" ('N' or 'T') withSample, then the newline unless held back.
  void printReadLine(const char* prefix, const std::vector<ReadClip>& clips, size_t i, bool withSample = true,
                     bool newline = true) const;
  bool isTumor(const ReadClip& c) const;
  // The read-side values of one call: strand values, sample values,
  // annotators, site filters; returns false when nothing is called.
  bool callPosition(Locus pos, const std::list<Read*>& reads, const std::vector<ReadClip>& clips, int debug,
                    std::vector<int>& mates, std::vector<int32_t>& clipstatus, std::vector<VCFRecord>& records,
                    std::vector<TNCallInfo>& infos, Phaser* phaser);
  void dumpRegion(const std::vector<const Haplotype*>& haplotypes, const std::vector<ReadClip>& copy,
                  const std::vector<int32_t>& status, const std::vector<double>& likelihoods) const;

  std::list<Read*> window_reads_;
  std::vector<double> window_probs_;
  std::vector<int> window_extents_;
  std::vector<int32_t> window_depths_;
  std::vector<uint8_t> region_mask_;
  std::vector<Interval> pieces_;
};

class thread_coop;

// The region's likelihood rows after read selection: the clips whose first
// cell is not NaN are scored, in chunks of about chunkSize cells on pool
// (none: one call on this thread). debug bit 0x10 lists the scored clips
// through printClip, bit 0x8 the matrix size and the chunks. A NaN row
// carrying CLIP_PASS_BASE_FILTER (bit 1) is a broken selection. A failing
// chunk's exception is rethrown once every chunk has finished. scoreChunk,
// if given, computes rows [begin, end) with the pair-HMM debug value in
// place of computePairHMMChunk, so that a caller can route its chunks
// through its own task body.
void score_selected_clips(thread_coop* pool, const PairHMM* pairHMM, int chunkSize, const Interval& span,
                          const std::vector<Allele>& alleles, const std::vector<ReadClip>& clips, int debug,
                          const std::vector<int32_t>& status, std::vector<double>& likelihoods,
                          const std::function<void(size_t)>& printClip,
                          const std::function<void(unsigned, unsigned, int)>& scoreChunk = {});
