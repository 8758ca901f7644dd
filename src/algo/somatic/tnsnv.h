#pragma once
// The pileup somatic SNV caller: a tumour sample and an optional matched
// normal, every reference position examined, candidate substitutions
// tested by likelihood. It writes a VCF, an optional call-stats table and up
// to five per-position wiggle tracks; every output goes first to a per-shard
// temporary piece that the merge thread appends in genome order. A merge
// mode joins the partial outputs of separate runs instead.
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/somatic/tnsnv_cache.h"
#include "algo/somatic/tnsnv_pileup.h"
#include "algo/somatic/tnsnv_site.h"
#include "algo/somatic/tnsnv_wiggle.h"
#include "genome/debug_locations.h"
#include "vcf/vcf_cache.h"
#include "vcf/vcf_header.h"
#include "vcf/vcf_writer.h"

struct ReadGroupInfo;

// Output slots, in the order the outputs are opened, merged and closed.
enum TNsnvSlot : int {
  kCallStatsSlot = 0,
  kVcfSlot = 1,
  kStdCovSlot = 2,
  kQ20CovSlot = 3,
  kPowerSlot = 4,
  kTumorDepthSlot = 5,
  kNormalDepthSlot = 6,
  kNumTNsnvSlots = 7,
};

// Every setting of the caller with its default. Thresholds the option table
// keeps in single precision are held as their float values widened to double
// (in `cache` too), so a comparison sees exactly the stored value.
struct TNsnvSettings {
  TNsnvCacheSettings cache;  // error rate, depth bound and the table thresholds
  int32_t max_mismatch_qual_sum = 100;
  bool count_normal_mapq0 = true;
  int32_t min_alt_evidence_qual = 13;
  // Reads with any of these flag bits are not fetched; the fixed bits
  // cannot be cleared by the option.
  int32_t read_flag_mask = 0x360704;
  static constexpr int32_t kReadFlagFixed = 0x360204;

  bool detect_pon = false;
  bool out_only_pass = false;
  bool out_all_locus = false;
  bool out_all_allele = false;
  bool verbose_wiggle_file = false;
  bool more_info_in_vcf = false;

  double min_init_tumor_lod = static_cast<double>(4.0f);
  double min_strand_bias_power = static_cast<double>(0.9f);
  double min_normal_allele_frac = 0;
  double min_tumor_allele_frac = static_cast<double>(0.005f);
  int32_t max_indel = 3;
  double max_read_clip_frac = static_cast<double>(0.3f);
  double max_mapq0_frac = static_cast<double>(0.5f);
  double min_pir_median = 10;
  double min_pir_mad = 3;
  uint8_t max_alt_mapq = 20;
  int32_t max_normal_alt_cnt = 2;
  int32_t max_normal_alt_qsum = 20;
  double max_normal_alt_frac = 0.03;
};

// The tumour and normal samples of the merged input header.
struct TNsnvSamples {
  std::string tumor;
  std::string normal;
  int32_t tumor_index = -1;
  int32_t normal_index = -1;
};

// Finds the tumour (the sample named `tumor`, or with detect_pon the one
// sample of every read group) and the optional normal among the read groups,
// in header order. Throws InvalidArgument, texts beginning with `algo`, when
// the tumour and normal share a name, when a read group has an empty SM,
// when a sample is named twice, when a named sample is not there, and when
// a read group belongs to neither.
TNsnvSamples find_tnsnv_samples(const std::string& algo, const std::vector<ReadGroupInfo>& groups, bool detect_pon,
                                const std::string& tumor, const std::string& normal);

class TNsnv : public Algo {
 public:
  class Engine;
  class Result;
  using Site = TNsnvSite;

  TNsnv(AlgoContext* ctx, int argc, char** argv);
  ~TNsnv() override;

  void start() override;
  void finish() override;
  void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
  std::unique_ptr<Algo::Engine> newEngine(const AlgoContext& threadCtx, int algoIndex) override;
  void report(std::map<std::string, std::vector<std::string>>& stats) override;

  TNsnvSettings settings;
  TNsnvSamples samples;
  std::string dbsnp;
  std::vector<std::string> cosmic;
  std::vector<std::string> pon;
  std::vector<std::string> outputs = std::vector<std::string>(kNumTNsnvSlots);
  // The tables, filled once at construction (not in merge or help mode).
  std::unique_ptr<TNsnvCache> cache;
  // Positions the engines print their debug lines for ("dbgloc").
  DebugLocations debug;

  // Opened by start; the engines copy the readers.
  std::unique_ptr<VCFCache> dbsnpReader;
  std::vector<std::unique_ptr<VCFCache>> cosmicReaders;
  std::vector<std::unique_ptr<VCFCache>> ponReaders;
  VCFHeader header;
  std::unique_ptr<VCFWriter> writer;
  std::vector<FILE*> files = std::vector<FILE*>(kNumTNsnvSlots, nullptr);

  WiggleSeam seam;

 private:
  void parseOptions(int argc, char** argv, bool& mergeMode, bool& mergeText);
  void addCommandLineHeader(int argc, char** argv);
  void claimFiles();
  // Joins partial outputs of separate runs into outputs[kVcfSlot].
  void mergePartialFiles(bool text);
  void mergeTextFiles();
  void writeHeaders();
  // Appends a shard's temporary piece to an open text output.
  void appendPiece(FILE* out, const std::string& outPath, const std::string& piece);

  std::vector<std::string> partials_;
  bool mergeMode_ = false;
  bool mergeText_ = false;
};

class TNsnv::Result : public Algo::Result, public VCFWriter::Result {
 public:
  std::vector<std::string> temp_paths;
  std::string first_contig;
  int32_t first_pos = -1;
  std::string last_contig;
  int32_t next_pos = -1;
  bool no_wiggle_data = true;
};

class TNsnv::Engine : public Algo::Engine {
 public:
  Engine(const AlgoContext* ctx, TNsnv& algo);
  ~Engine() override;

  void prepare() override;
  void exec(Locus begin, Locus end) override;
  std::unique_ptr<Algo::Result> done() override;

  TNsnv& owner;
  std::unique_ptr<VCFCache> dbsnp;
  std::vector<std::unique_ptr<VCFCache>> cosmic;
  std::vector<std::unique_ptr<VCFCache>> pon;
  std::unique_ptr<VCFWriter> writer;
  std::vector<std::string> temp_paths = std::vector<std::string>(kNumTNsnvSlots);
  std::vector<FILE*> temp_files = std::vector<FILE*>(kNumTNsnvSlots, nullptr);
  // The shard's wiggle lines, and where they start and end.
  TNsnvWiggle wiggle;

  // Writes a chosen candidate: its call-stats row (when the table is
  // written) and its VCF record.
  void writeCandidate(int32_t position, const Site& site, const TNsnvCandidate& cand);
  void printCallStats(FILE* out, int32_t position, const Site& site, const TNsnvCandidate& cand) const;

 private:
  // Step phases, in the order exec runs them.
  void fetchReference(Locus begin, Locus end);
  void fetchEvents(Locus begin, Locus end);
  void markDebugSites(Locus begin, Locus end);
  void markEvents(Locus begin, Locus end);
  void dumpReadLists(Locus begin, Locus end);
  void countSingleReads();
  void countOverlappingPairs();
  // What mate m (0 first, 1 second) of a pair shows at each position of the
  // step, into the scratch marks (nothing for a read of mapping quality 0);
  // touch marks the sites it covers.
  void recordMate(Read& read, int m, bool touch);
  void screenAlleleFractions();
  void accumulatePairLod();
  void screenInitialLod();
  void testLoci();
  void testLocus(size_t i);
  void evaluateCandidate(Site& site, TNsnvCandidate& cand, uint8_t r, uint8_t k, TNsnvPileup& tumor,
                         const TNsnvPileup& normal, uint64_t finalCount, uint64_t evidence);
  void computePowers(Site& site, bool setCovered) const;
  void setFailureReasons(const Site& site, TNsnvCandidate& cand) const;
  bool stepMeetsDebug(Locus begin, Locus end) const;
  char refAt(Locus p) const;
  bool isTumor(const Read& read) const { return read.rg && read.rg->sampleIndex == owner.samples.tumor_index; }

  Locus stepBegin_ = 0, stepEnd_ = 0;
  std::list<Read*> reads_, singles_, pairs_;
  Locus refStart_ = 0;
  std::vector<char> ref_;
  std::vector<const VCFCache::Event*> dbsnpEvents_, cosmicEvents_, ponEvents_;
  std::vector<Site> sites_;
  std::vector<int32_t> status_;
  std::vector<Locus> stage1_, stage2_;
  std::vector<int32_t> rank1_, rank2_;
  std::vector<TNsnvPileup> tumorPileups_, normalPileups_;
  // Per-pair scratch of the mate rule, one entry per position of the step.
  struct MateScratch {
    int8_t base[2];
    uint8_t qual[2];
    bool del[2];
  };
  std::vector<MateScratch> scratch_;
};
