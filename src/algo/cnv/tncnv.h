#pragma once
// TNcnv: allele-specific copy number of a tumor against its matched normal.
// Takes the tumor's tangent-normalised copy ratios and segments from a CNV
// calling run, counts the alleles of tumor and normal at every capture
// target position on the worker threads, keeps the positions where the
// normal is heterozygous (its het sites, with the tumor's counts there), and
// models the tumor's allele fractions over them after the traversal.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/cnv/allelic_fraction.h"
#include "algo/cnv/segments.h"
#include "algo/cnv/target_weight_matrix.h"
#include "genome/interval_list.h"

// Count slot of a base letter of either case: A, C, G, T to 0..3; N and
// every other byte (ambiguity codes included) to the N slot 4.
constexpr std::array<uint8_t, 256> make_base_slot_table() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = 4;
  t['A'] = t['a'] = 0;
  t['C'] = t['c'] = 1;
  t['G'] = t['g'] = 2;
  t['T'] = t['t'] = 3;
  return t;
}
inline constexpr std::array<uint8_t, 256> baseSlotTable = make_base_slot_table();

class TNcnv : public Algo {
 public:
  class Engine;
  class Result;

  TNcnv(AlgoContext* ctx, int argc, char** argv);
  ~TNcnv() override;

  void start() override;
  void finish() override;
  void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
  std::unique_ptr<Algo::Engine> newEngine(const AlgoContext& threadCtx, int algoIndex) override;

  // The normal's het-site test and the counts kept at a position: the
  // reference and alternate (any other of A, C, G, T) counts, both 0 when
  // the position is not kept. counts are A, C, G, T, N; refBase upper case.
  // The normal must reach minRawReads, show two or more bases and pass the
  // two-sided binomial test at 1/2 above pThresh; the tumor only the depth.
  void alleleCounts(const std::array<int32_t, 5>& counts, uint8_t refBase, int32_t& refCount, int32_t& altCount,
                    bool isNormal) const;

  // Writes the two het-site files: "<prefix>_normal.het" with a header
  // line, "<prefix>_tumor.het" without.
  void writeHetSites() const;

  std::string outputPrefix;
  std::string tumorHetPath;
  std::map<std::string, std::vector<NamedInterval>> targetsByContig;
  std::vector<const NamedInterval*> targets;
  int32_t readFlagMask = 0x220F04;
  static constexpr int32_t readFlagMaskFixed = 0x220204;
  bool noReads = false;
  std::string tumorSample;
  std::string normalSample;
  // Header sample indexes of the two samples (-1: none); the same index
  // when the names are equal, and then every read counts as normal.
  int32_t tumorIndex = -1;
  int32_t normalIndex = -1;
  std::vector<HetSite> normalHetSites;
  std::vector<HetSite> tumorHetSites;
  int32_t minMapQual = 30;
  int32_t minBaseQual = 20;
  int32_t minRawReads = 15;
  double pThresh = 0.05;
  std::unique_ptr<TargetWeightMatrix> tangent;
  int tangentColumn = -1;  // the tumor's column of the tangent table
  std::vector<double> tumorRatios;
  std::unique_ptr<Segments> copyRatioSegments;
  std::string cnvPath;
  bool noMergeNeutral = false;
  int32_t maxSnpIter = 25;
  int32_t minSnpWidth = 3;
  AllelicFraction alleleFraction;
  int32_t numCopyRatioSamples = 100;
  int32_t numCopyRatioBurnin = 50;
  int32_t numAlleleFractionSamples = 200;
  int32_t numAlleleFractionBurnin = 100;
  double copyRatioThresh = 2.0;
  double alleleFractionThresh = 2.0;
  int32_t segmentMergingIter = 2;
  int32_t resampleAfterIterations = 1;
  const IntervalList* intervals = nullptr;

 private:
  void parseOptions(int argc, char** argv);
  void checkSettings(int argc, char** argv);
  void regroupTargets();
  // The two samples among the read groups, and every input holding the
  // contigs the run covers; set-up refusals like the options'.
  void findSamples();
};
