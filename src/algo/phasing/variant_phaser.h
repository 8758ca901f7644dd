#pragma once
// VariantPhaser: phases the heterozygous SNPs of a single-sample VCF from
// the aligned reads, and writes the input VCF again with phased genotypes
// and phase sets, optionally an extension VCF of the phase blocks' variants
// and a BED file of phased regions. This unit holds the algo object: its
// options, the phased header, the outputs' lifetime, and the process-wide
// tables the phasing reads.
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/phasing/phase_block.h"
#include "algo/phasing/phased_output.h"
#include "vcf/vcf_cache.h"
#include "vcf/vcf_header.h"
#include "vcf/vcf_writer.h"

namespace PHASER {

// 'A' 0, 'C' 1, 'G' 2, 'T' 3, every other byte 4 (lower case included).
extern const std::array<uint8_t, 256> baseCode;
// The letter of each code below 4.
extern const char baseLetters[5];
// Weight of a base quality: 10^(min(q, 40) / 10); quality 255 (unknown) weighs 0.
extern const std::array<double, 256> qualWeight;
// Debug output level, from the environment variable dbgloc; 0 is off.
extern int32_t debugLevel;

// The level that a dbgloc value asks for: 1, or the number after the first
// '#'. The text before '#' (intervals) selects nothing.
int32_t debugLevelFrom(const char* value);

}  // namespace PHASER

class VariantPhaser : public Algo {
 public:
  using PhaseBlock = ::PhaseBlock;
  using PhaseRegion = ::PhaseRegion;
  using ReadScore = ::ReadScore;
  class Engine;
  class Result;

  enum VarType : int32_t { kVarSNP = 1, kVarIndel = 2, kVarBoth = 3 };

  struct Param {
    int32_t read_flag_mask = 0x360704;
    int32_t read_flag_fixed = 0x360204;
    int32_t var_type = kVarSNP;
    int32_t ploidy = 2;
    double call_conf = 30;
    int32_t window_margin = 10000;
    int32_t max_region_size = 100000000;
    int32_t max_region_vars = 50000000;
    int32_t min_region_link = 1;
    bool trust_input_gt = false;
    int32_t prune_factor = 3;
    double prune_ratio = 0.15;
    int32_t min_phase_depth = 0;
    double min_phase_depth_ratio = 0.2;
    double min_phase_relative_ratio = 0.2;
    double max_poor_depth_ratio = 1.0;
    int32_t ignore_del_len = 300;
    std::string out_bed;
    bool output_bed_tag = false;
  };

  VariantPhaser(AlgoContext* ctx, int argc, char** argv);
  ~VariantPhaser() override;

  void start() override;
  void finish() override;
  // Joins the shard's head block to the held block when their shared reads
  // decide it, and writes every block and stretch that nothing later can
  // change (merge thread only, shards in genome order).
  void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
  std::unique_ptr<Algo::Engine> newEngine(const AlgoContext& threadCtx, int algoIndex) override;
  void report(std::map<std::string, std::vector<std::string>>& stats) override;

  // Joins pb1 onto pb0 when their shared reads decide the orientation of
  // pb1's haplotypes with call_conf; true when pb0 has become the joined
  // block. Otherwise, on one contig, both have been made disjoint
  // (fixPhaseBlockExt). keepLeading also keeps the reads that start before
  // the joined block.
  bool mergePhaseBlocks(PhaseBlock& pb0, PhaseBlock& pb1, bool diploid, bool keepLeading) const;

  // The extended ranges of neighbouring blocks made disjoint (phase_block.h).
  static void fixPhaseBlockExt(PhaseBlock& pb0, PhaseBlock& pb1) { ::fixPhaseBlockExt(pb0, pb1); }

  // Reads the options and the output word into param, inputVcf, outputVcf
  // and outputExt; throws InvalidArgument on the first bad word.
  void parseOptions(int argc, char** argv);

  Param param;
  std::string inputVcf;
  std::string outputVcf;
  std::string outputExt;
  std::unique_ptr<VCFWriter> vcfWriter;
  std::unique_ptr<VCFWriter> extWriter;
  std::unique_ptr<VCFCache> vcfcache;
  VCFHeader header;
  // The reference's contigs, in the order the driver walks them.
  std::vector<Contig> contigs;
  // The writers, the BED file and the stretches not yet written.
  PhasedOutput output;
  std::unique_ptr<PhaseBlock> currTailBlock;
  std::deque<PhaseRegion> pendingRegions;

 private:
  void addCommandLineHeader(const std::string& commandLine);
  // Adds the shard's range to the stretches not yet written; the first
  // shard of a contig first writes everything left of the previous one.
  void recordShardRange(const Shard& shard);
  // Writes the held block (merge thread), which must lie on the contig of
  // the first stretch not yet written.
  void writeHeldBlock();
  // Writes the pending BED regions that no later shard can trim.
  void releaseRegions(const Shard& shard);
};
