#pragma once
// The germline local-assembly caller: active regions found from the pileup,
// assembled into candidate haplotypes on the thread pool, the reads scored
// against them with the PairHMM and the resulting events genotyped by the
// calling core. This header holds the algo (options, set-up, merge) and its
// per-thread engine; the steps live in their own files.
#include <cstdint>
#include <deque>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "algo/calling/variant_call_algo.h"
#include "algo/haplotyper/haplotyper_types.h"
#include "algo/haplotyper/qual_likelihood_table.h"
#include "algo/haplotyper_support/activity_profile.h"
#include "align/pairhmm/pairhmm.h"
#include "assembly/feature/feature_graph_assembler.h"
#include "assembly/haplotype.h"
#include "assembly/local/multi_kmer_assembler.h"
#include "genome/debug_locations.h"
#include "reads/read_clip.h"

class HapBamWriter;
class OptionParser;
class RegionGenotyper;

class Haplotyper : public VariantCallAlgo {
 public:
  class Engine;
  class Result;
  struct AssemblyTask;
  using VarMap = qm::VarMap;

  struct Param {
    int prune_factor = 2;
    int min_base_qual = 10;
    int min_map_qual = 20;
    int max_alt_alleles = 0;  // 0: derived from the ploidy at construction
    int ploidy = 2;
    int phasing = -1;  // -1: not given
    int phmm_chunk_size = 1000;
    int pcr_indel_model = kPcrConservative;
    std::string pcr_indel_model_file;  // when set, the model read from it
    std::string phmm_param;
    int region_read_exclude_flags = 0x10000;
    int clip_flags = 2;
    int read_flag_mask = 0x360704;
    int read_flag_fixed = 0x360204;
    int assemble_qlen = -1;  // negative: twice the pool's threads
    int refconf_margin = 20;
    std::vector<int> kmer_sizes{10, 25};
    double kmer_missing_rate = 1e-9;
    int assemble_mode = 1;
    int resample_depth = 10000;
    int resample_read_len = 100;
    int max_region_size = 300;
    int region_extension = 100;
    bool output_assemble_metric = false;
    bool clean_nocall_base = false;
    bool coalign_hap = false;
    int expect_dcov_MK = 1000;
    int assembler_min_base_qual = 10;
    // Regions shallower than this assemble with a prune factor of 1.
    int prune_min_depth = 0;
    // Above 0: the activity profile's threshold instead of its own.
    double active_thresh = 0;
    // Debug regions warn of indels longer than 100 bases in their haplotypes.
    bool warn_long_indel = false;
    // The trimmer widens the haplotype region by the bases deleted in it.
    bool trim_by_deletions = false;
    // A negative region_extension narrows each region's padded interval by
    // that many bases a side (empty, without reads, where that inverts it)
    // instead of acting as 0.
    bool narrow_by_negative_extension = false;
    // False: a region's haplotypes are dropped once assembled, nothing is
    // genotyped or written for it.
    bool genotype_regions = true;
    FeatureGraphAssembler::Param fg_param;
    MultiKmerAssembler::Param mk_param;
  };

  Haplotyper(AlgoContext* ctx, int argc, char** argv);
  ~Haplotyper() override;

  void start() override;
  void finish() override;
  void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
  std::unique_ptr<Algo::Engine> newEngine(const AlgoContext& threadCtx, int algoIndex) override;

  // The four histograms as the run report prints them.
  static void printHistograms(FILE* out, const qm::AssemblyHistograms& h);

  Param param;
  std::unique_ptr<PairHMM> pairhmm;
  std::unique_ptr<QualLikelihoodTable> qualTable;
  qm::AssemblyHistograms histograms;
  // The haplotype BAM (--bam_output): its path and the writer the shard
  // parts are merged into; null without it.
  std::string bamOutput;
  std::unique_ptr<HapBamWriter> bamWriter;

 protected:
  // For callers built on this one that read their own option table: only
  // the calling base is set up, the steps below do the rest.
  struct BaseOnly {};
  Haplotyper(AlgoContext* ctx, const char* name, BaseOnly);
  // What the options leave for after parsing.
  struct OptionWords {
    std::vector<std::string> annotations, samples;
    std::string given;
    bool merge = false;
  };
  // The command line and the model bundle; returns the haplotype BAM's
  // command line. argc and argv may change to the bundle's words.
  std::string beginSetUp(int& argc, char**& argv);
  // In help mode prints the usage and the options (true); false otherwise.
  bool printUsageInHelpMode(const OptionParser& parser);
  // The options the assembling callers read alike; false for another one.
  bool readCommonOption(const std::string& opt, const char* value, OptionWords& words);
  // After the annotations: the PairHMM, the derived limits and tables, the
  // outputs' claims, the haplotype BAM and the debug locations.
  void endSetUp(const std::string& bamCommandLine);

 private:
  void setUpHaplotypeBam(const std::string& commandLine);
  void setUpPairHMM();
  void setUpGvcfAndPhasing();
};

// The limit of ALT alleles per site for a ploidy: one less than the first
// count n (from 2) whose genotypes, C(ploidy + n, n), exceed a million.
int derive_max_alt_alleles(int ploidy);

// "[+]k1,k2,...": a leading '+' appends to sizes, otherwise sizes is
// replaced. Items take base prefixes (0x, leading 0). False, sizes
// unchanged, on an item with trailing characters or an empty list.
bool parse_kmer_sizes(const char* text, std::vector<int>& sizes);

// The process-wide debug settings, and the locks that keep a debug
// location's output together and the engines' histogram counts consistent.
const DebugLocations& haplotyper_debug();
std::mutex& haplotyper_debug_mutex();
std::mutex& haplotyper_histogram_mutex();
