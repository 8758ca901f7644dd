#pragma once
// ContaminationModel: counts the tumor's (and the matched normal's) bases
// at the common SNV sites of a population VCF, shard by shard, then filters
// the sites by depth, segments the tumor by minor allele fraction and fits
// the contamination. It writes the contamination table, and on request the
// tumor segment table and a pileup table per sample; the somatic filter
// reads the first two.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/contamination/contamination.h"
#include "algo/contamination/pileup_record.h"
#include "vcf/vcf_cache.h"
#include "vcf/vcf_header.h"

class ContaminationModel : public Algo {
 public:
  using PileupRecord = contamination::PileupRecord;
  using Contamination = contamination::Contamination;
  class Engine;
  class Result;

  // What the engines read of the algo's options.
  struct Settings {
    int32_t min_depth = 10;
    int32_t read_flag_mask = 0x7F0F04;
    int32_t min_base_qual = 0;
    int32_t min_map_qual = 50;
    double min_af = 0.01;
    double max_af = 0.2;
    // The read groups' sample indexes of the tumor and of the normal (-1
    // without a normal sample).
    int32_t tumor_index = -1;
    int32_t normal_index = -1;
  };
  // Bits of the read flag mask that read_flag_mask cannot clear: unmapped,
  // QC-failed and the read defects.
  static constexpr int32_t kFixedFlagBits = 0x7F0204;

  ContaminationModel(AlgoContext* ctx, int argc, char** argv);
  ~ContaminationModel() override;

  void finish() override;
  void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
  std::unique_ptr<Algo::Engine> newEngine(const AlgoContext& threadCtx, int algoIndex) override;

  const Settings& settings() const { return settings_; }
  bool tumorOnly() const { return normalSample_.empty(); }

 private:
  struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
  };
  using File = std::unique_ptr<FILE, FileCloser>;

  void parseOptions(int argc, char** argv);
  void checkInputs();
  void findSamples();
  void openOutputs();
  void openPopulationVcf();
  // Opens an output claimed for this run, failing with the path and the reason.
  File openOutput(const std::string& path);

  std::string outputPath_;
  std::string normalPileupPath_;
  std::string tumorPileupPath_;
  std::string segmentsPath_;
  std::string populationVcfPath_;
  std::string tumorSample_;
  std::string normalSample_;
  Settings settings_;
  std::vector<PileupRecord> tumorPileups_;
  std::vector<PileupRecord> normalPileups_;
  File tumorPileupFile_;
  File normalPileupFile_;
  File outputFile_;
  File segmentsFile_;
  std::unique_ptr<VCFCache> populationVcf_;
  VCFHeader populationHeader_;
};
