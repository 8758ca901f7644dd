#pragma once
// The active-region somatic caller users run by default: one tumour sample
// and an optional matched normal from the run's inputs. Per shard an engine
// scans the reads in steps, marks the loci where the tumour shows evidence
// that the normal, the germline resource and the panels of normals do not
// explain, feeds them to an activity profile and counts the callable
// positions; the algo joins the shards' VCF pieces (and haplotype BAM
// pieces) in genome order and writes the callable count beside the VCF in
// "<output>.stats", which the somatic filter reads.
#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/calling/variant_call_algo.h"
#include "algo/haplotyper/haplotyper_types.h"
#include "algo/haplotyper_support/activity_profile.h"
#include "algo/haplotyper_support/depth_track.h"
#include "algo/somatic/tnhaplotyper2/locus_scan.h"
#include "assembly/assembly_result_set.h"
#include "assembly/feature/feature_set.h"
#include "assembly/trimmer.h"
#include "genome/debug_locations.h"
#include "reads/read_clip.h"
#include "vcf/vcf_cache.h"

class AlgoReadCache;
class HapBamWriter;
class PairHMM;

class TNhaplotyper2 : public VariantCallAlgo {
 public:
  class Engine;
  class Result;
  // Alleles by 0-based position: a region's given alleles (haplotype -1),
  // or the events of its haplotypes.
  using HapVariant = qm::VarRecord;
  using VarMap = qm::VarMap;
  // A region's per-clip status bits; those above CLIP_WELL_MODELED hold for
  // one event position.
  enum : int {
    CLIP_PASS_BASE_FILTER = 1,  // scored by the pair-HMM
    CLIP_WELL_MODELED = 2,      // some haplotype explains it well
    CLIP_OVERLAPS_EVENT = 4,
    CLIP_PASS_CONTAMINATION = 8,
    CLIP_USED_FOR_ANNOTATION = 0x80,
  };

  // Every setting the engines read, with its default; one copy in the algo,
  // one in each engine.
  struct Param {
    uint32_t prune_factor = 0;
    uint32_t min_base_qual = 10;  // assembly
    std::vector<int> kmer_sizes{10, 25};
    uint32_t assemble_mode = 1;
    uint32_t resample_depth = 100000;
    uint32_t resample_read_len = 100;
    bool adaptive_pruning = true;
    double prune_init_err = 0.001;
    double prune_min_lod = 1.0;
    double prune_min_seed_lod = 4.0;
    uint32_t prune_max_vars = 100;
    FeatureGraphParam fg;
    bool detect_pon = false;
    uint32_t contamination_downsample_mode = 1;
    float min_init_tumor_lod = 2.0f;
    float min_normal_lod = 2.2f;
    double min_tumor_lod = 3.0;
    double tumor_contamination_frac = 0.0;
    double normal_contamination_frac = 0.0;
    double default_af = 1e-6;
    double default_af_tumor_only = 5e-8;
    // Reads with any of these flag bits are not fetched; the option cannot
    // clear the fixed ones.
    uint32_t read_flag_mask = 0x360704;
    uint32_t read_flag_fixed = 0x360204;
    bool call_germline_sites = false;
    uint32_t clip_min_base_qual = 10;
    uint32_t filter_min_map_qual = 20;
    uint32_t min_read_len = 30;
    uint32_t min_clip_len = 10;
    uint32_t phmm_chunk_size = 1000;
    uint32_t pcr_indel_level = 3;
    std::string pcr_indel_model_file;
    std::string phmm_param;
    double max_error_per_read = 2.0;
    uint32_t max_mnp_distance = 1;
    bool independent_mates = false;
    bool phasing = true;
    std::string read_flag_mask_text;
    bool call_pon_sites = false;
    double max_germline_af = 0.01;
    uint32_t trim_soft_clip = 2;  // bit 1: soft-clipped bases trimmed off
    uint32_t callable_depth = 10;
    bool given_include_all = false;

    Param() { fg.minBaseQual = 15; }
  };

  TNhaplotyper2(AlgoContext* ctx, int argc, char** argv);
  ~TNhaplotyper2() override;

  void start() override;
  void finish() override;
  void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
  std::unique_ptr<Algo::Engine> newEngine(const AlgoContext& threadCtx, int algoIndex) override;
  // The caller's FORMAT and INFO lines, its sample columns (ordered by
  // name) and the tumor_sample / normal_sample lines.
  void addHeaderLines();

  // The statistics file beside the output.
  std::string statsPath() const { return outputPath + ".stats"; }

  Trimmer trimmer;
  Param param;
  std::unique_ptr<PairHMM> pair_hmm;
  std::unique_ptr<AlgoReadCache> read_cache;
  std::string tumor_sample, normal_sample;
  int32_t tumor_index = -1;
  int32_t normal_index = -1;
  std::string germline_vcf;
  std::vector<std::string> pon;  // every panel given, in command-line order
  std::unique_ptr<VCFCache> germline_cache;
  std::vector<std::unique_ptr<VCFCache>> pon_caches;
  std::string bam_output;
  std::unique_ptr<HapBamWriter> bam_writer;
  uint64_t callable_total = 0;
  uint32_t trim_itr_errors = 1;
  // Positions the engines print their debug lines for ("dbgloc").
  DebugLocations debug;

 private:
  // Reads the options into param and the algo's fields; true with --merge.
  bool readOptions(int argc, char** argv);
  void applyOption(const std::string& opt, const char* value);
  void setDefaultAnnotations();
  void findSamples();
  void setUpPairHMM();
  void buildReadCache();
  void openOutputWriter();
  void writeStats() const;

  std::string givenPath_;
};

// Whether a germline (REF, ALT) pair and a call's pair are one event: the
// same alleles, or one of them the other with the same reference bases
// appended to both REF and ALT.
bool germlineAllelesMatch(const Allele& refA, const Allele& altA, const Allele& refB, const Allele& altB);

// Thins a piece's reads whose mates lie on another contig or very far
// away: per sample and signed unclipped start, each group of one mate
// contig keeps its first read when it holds more than half of them, and
// loses them all otherwise. The reads stay in their cache.
void dedupDiscordantReads(std::list<Read*>& reads);

class TNhaplotyper2::Result : public Algo::Result {
 public:
  long size() const override { return 1024; }
  int parts() const override { return (vcf_result ? vcf_result->parts() : 0) + !bam_piece.empty(); }

  std::unique_ptr<Algo::Result> vcf_result;
  std::string bam_piece;  // empty without a haplotype BAM
  uint32_t callable_count = 0;
};

class TNhaplotyper2::Engine : public VariantCallAlgo::Engine {
 public:
  Engine(const AlgoContext* ctx, TNhaplotyper2& algo);
  ~Engine() override;

  void prepare() override;
  // One traverse step; the scan trails it by 100 bases, so that a region's
  // padding is read before the region is cut.
  void exec(Locus stepBegin, Locus stepEnd) override;
  std::unique_ptr<Algo::Result> done() override;

  // The scan of [s, t): evidence, locus flags, activity into the profile,
  // depths into the depth track, the callable count.
  void processStep(Locus s, Locus t);
  // Pops and calls every region the profile can delimit (regions are not
  // called yet: the profile is drained).
  virtual void popRegions();

  TNhaplotyper2& tn;
  Param param;
  ActivityProfile activity_profile{50, 17.0, 1e-5};
  DepthTrack depth_track;
  const PairHMM* pair_hmm;
  std::unique_ptr<AlgoReadCache> reads;
  std::unique_ptr<VCFCache> germline_cache;
  std::vector<std::unique_ptr<VCFCache>> pon_caches;
  std::string bam_piece;
  std::unique_ptr<HapBamWriter> bam_writer;
  Locus last_region_start = 0;
  Locus last_region_end = 0;
  uint32_t callable_count = 0;
  LocusScan scan;

 private:
  bool inRunRegion(Locus p) const;
  // Where the reads and depths a region still to come may need begin.
  Locus keepFrom() const;
  void markGiven(Locus s, Locus h);
  // dbgloc: every step read's pileup line at locus, tumour reads first.
  void dumpPileup(Locus s, Locus h, Locus locus) const;

  std::list<Read*> stepReads_;
  std::vector<char> ref_;
  std::vector<double> activity_;
  std::vector<int> extents_;
  std::vector<int32_t> depths_;
  std::vector<const VCFCache::Event*> events_;

  // The active-region driver's own state (tnhaplotyper2_regions.cpp).
 public:
  // One piece of at most 300 bases, when this shard owns it: its padded
  // reference and reads, clips, given alleles, assembly, trimming, then
  // region calling.
  void processRegion(const Interval& piece);
  // The reference of the padded region into the region buffer and the
  // reads over what came back; none when no base did.
  void fetchRegion(const Interval& padded, std::list<Read*>& reads);
  // The given alleles of the records that start in piece, as the assembly
  // and the calling take them; records reaching past paddedEnd are dropped.
  void addGivenAlleles(const Interval& piece, Locus paddedEnd, VarMap& out);
  // The candidate haplotypes of the padded region (reference first).
  virtual void assembleRegion(const Interval& region, const Haplotype& reference, std::vector<ReadClip>& clips,
                              AssemblyResultSet& out, int depth, const VarMap& given);
  // The calling region (the piece narrowed to the haplotypes' variation),
  // the read-clip region around it and the haplotypes cut to it.
  void trimRegion(const Interval& piece, const AssemblyResultSet& set, Interval& calling, Interval& clipRegion,
                  std::vector<const Haplotype*>& trimmed);
  // Calls one trimmed piece: its variant map and haplotype alleles, its
  // clips with their mates, the read x haplotype likelihoods, the reads
  // realigned to their haplotypes, the well-modelled marks, the haplotype
  // BAM records, then callVariants.
  virtual void calcRegion(const Interval& piece, const Interval& calling, const Interval& clipRegion,
                          const Haplotype& reference, const std::vector<const Haplotype*>& haplotypes,
                          const std::list<Read*>& reads, const VarMap& given);
  // The dbgloc level of iv.
  int dbglocLevel(const Interval& iv) const;
  // The reference base of pos in the piece's padded window.
  const char* regionRefAt(Locus pos) const { return regionRef_.data() + (pos - regionRefStart_); }

  // Region calling (tnhaplotyper2_calc.cpp).
  // Every haplotype's events against reference into vars (spanning records
  // on the positions a multi-base event covers), one allele per haplotype.
  void buildVariants(const Haplotype& reference, const std::vector<const Haplotype*>& haplotypes, VarMap& vars,
                     std::vector<Allele>& alleles);
  // Scores every clip of at least min_clip_len bases (CLIP_PASS_BASE_FILTER);
  // the others get the negative NaN in their row's first cell.
  virtual void selectReads(const std::vector<Allele>& alleles, const std::vector<ReadClip>& clips,
                           std::vector<int>& clipstatus, std::vector<double>& likelihoods);
  // Each scored clip of clips is redirected to a RealignedRead (the caller
  // deletes it) on its haplotype: the likeliest, or among those within 0.2
  // of it the simplest. out receives the haplotypes in order.
  void realign(const Haplotype& reference, const std::vector<const Haplotype*>& haplotypes,
               const std::vector<Allele>& alleles, const std::vector<double>& likelihoods, int debug,
               std::vector<const Haplotype*>& out, std::vector<ReadClip>& clips);
  // CLIP_WELL_MODELED on every scored clip that some haplotype explains
  // within -4 log10 units per expected error.
  void markWellModeled(const std::vector<ReadClip>& clips, const std::vector<double>& likelihoods, size_t nHap,
                       std::vector<int>& clipstatus) const;
  // Genotypes the region: per event position of the calling region the
  // allele likelihoods, the contamination marks, the tumour, normal and
  // normal-artifact log10 odds, and for the ALTs that pass one record with
  // its fractions, lookups and annotations; then the region's records are
  // phased (phased: the phaser's tally), counted and written.
  virtual void callVariants(const Interval& calling, const Haplotype& reference, const std::list<Read*>& reads,
                            std::vector<ReadClip>& clips, const std::vector<Allele>& alleles, int debug,
                            std::vector<double>& likelihoods, VarMap& vars, const VarMap& given,
                            std::vector<int>& clipstatus, int& phased);
  // PON: some panel record starts at pos (alleles are not compared).
  bool inPanelOfNormals(Locus pos);
  // POPAF of each selected ALT: -log10 of its germline resource AF, or of
  // the default frequency. Throws when a resource record's AF and ALT
  // lists differ in length.
  void addPopulationAF(Locus pos, const std::vector<int>& selected, VCFRecord& record);
  // FORMAT AF of sample: the posterior allele fractions of the selected
  // ALTs over the counting rows of one side of table.
  void addAlleleFractions(const std::vector<double>& table, const std::vector<ReadClip>& clips, bool tumor,
                          const std::vector<int>& selected, const std::string& sample, VCFRecord& record) const;
  // The somatic annotation context of the record (every read's supported
  // allele and site offset) through every annotator of the algo.
  void annotate(VCFRecord& record, Locus pos, const std::list<Read*>& reads, const std::vector<ReadClip>& clips);
  // The query offset of pos in r, negated inside a deletion; the context's
  // not-covered mark when r does not reach pos.
  static int siteReadPosition(const Read& r, Locus pos);
  void dumpReadClip(FILE* f, int number, const ReadClip& clip, bool withQuals) const;
  void dumpHaplotypes(FILE* f, const std::vector<const Haplotype*>& haplotypes) const;
  // 'N' for a read of the normal sample, else 'T'.
  char sampleLetter(const Read& r) const { return r.rg && r.rg->sampleIndex == tn.normal_index ? 'N' : 'T'; }
  bool isTumor(const Read& r) const { return r.rg && r.rg->sampleIndex == tn.tumor_index; }

  // Read-versus-allele likelihoods (tnhaplotyper2_likelihoods.cpp).
  // clipstatus and likelihoods sized and filled for every clip against
  // every haplotype, in pool chunks of about phmm_chunk_size cells.
  void pairhmm(const Interval& calling, const Interval& clipRegion, const std::vector<Allele>& haplotypes,
               const std::vector<ReadClip>& clips, int debug, std::vector<int>& clipstatus,
               std::vector<double>& likelihoods);
  // One chunk's rows [begin, end).
  virtual void pairhmmChunk(const std::vector<ReadClip>& clips, const std::vector<Allele>& haplotypes, double* out,
                            unsigned begin, unsigned end, int debug);
  // A pair's mates as one fragment: per clip its fragment row (or none) and
  // span, the summed rows owned here.
  struct Fragments {
    std::vector<const double*> row;
    std::vector<int64_t> start, end;
    std::vector<std::vector<double>> joined;
  };
  void joinFragments(const std::vector<ReadClip>& clips, const std::vector<double>& likelihoods, size_t nHap,
                     Fragments& out) const;
  // The alleles of pos and every read's (and fragment's) likelihood of
  // each; the longest REF allele, or an empty allele when pos holds no
  // variant. Records are rewritten against that REF into the allele
  // buffer at cursor.
  Allele computeAlleleLikelihoods(Locus pos, const std::vector<ReadClip>& clips, const std::vector<Allele>& haplotypes,
                                  std::vector<HapVariant>& records, const std::vector<HapVariant>* given, int debug,
                                  char*& cursor, const std::vector<double>& likelihoods, const Fragments* fragments,
                                  std::vector<int>& clipstatus);

  // Contamination downsampling (tnhaplotyper2_downsample.cpp).
  void filterContamination(const std::vector<ReadClip>& clips, const std::vector<std::pair<std::string, int>>& sorted,
                           int debug, std::vector<int>& clipstatus);
  void contaminationDownsample(const std::vector<ReadClip>& clips, std::vector<int>& clipstatus, int mask,
                               bool isTumor, double frac, bool debug,
                               const std::vector<std::pair<std::string, int>>& sorted);

  // The current event position's tables (computeAlleleLikelihoods).
  std::vector<Allele> alleles;  // alternate alleles; column a + 1
  std::vector<int> forced;      // per alternate allele: a given allele's
  std::vector<std::vector<int>> hapLists;  // list 0: the reference allele's
  std::vector<double> readLikelihoods, fragmentLikelihoods;
  std::vector<std::pair<std::string, int>> sortedAlleles;
  std::vector<bool> hapBits;
  std::vector<char> alleleBuffer;  // the region's rewritten alleles
  // A piece crossing the shard's border is called by the shards on both
  // sides; each writes only the records whose POS it owns.
  bool ownsPosition(Locus pos) const { return ctx->shard.start <= pos && pos < ctx->shard.end; }

 private:
  std::vector<char> regionRef_;
  Locus regionRefStart_ = 0, regionRefEnd_ = 0;
  std::vector<Interval> pieces_;
  std::vector<const VCFCache::Event*> givenEvents_;
};
