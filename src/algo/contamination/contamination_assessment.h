#pragma once
// ContaminationAssessment: how much of the reads come from another
// individual, per sample, per read group or over all reads. At the sites
// where the individual's genotype VCF says "1/1" for the population's minor
// allele, bases of the population's other allele are evidence of
// contamination. Writes a report line per category and, on request, a base
// report line per site and category.
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/contamination/contamination_assessment_estimate.h"
#include "io/stdio_file.h"
#include "vcf/vcf_cache.h"

class ContaminationAssessment : public Algo {
 public:
  class Engine;
  class Result;

  enum Type : int32_t { kSample = 0, kReadGroup = 1, kMeta = 2 };

  // What the engines read of the algo's options.
  struct Settings {
    int32_t type = kMeta;
    int32_t min_base_qual = 20;
    int32_t min_map_qual = 20;
    int32_t min_depth = 0;
    int32_t read_flag_mask = 0x320704;
    int32_t debug_level = 0;
    std::string population = "CEU";
  };
  // Bits of the read flag mask that read_flag_mask cannot clear: unmapped,
  // QC-failed and the read defects.
  static constexpr int32_t kFixedFlagBits = 0x320204;

  ContaminationAssessment(AlgoContext* ctx, int argc, char** argv);
  ~ContaminationAssessment() override;

  void start() override;
  void finish() override;
  void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
  std::unique_ptr<Algo::Engine> newEngine(const AlgoContext& threadCtx, int algoIndex) override;
  // Ends the run with the status finish decided, now that every algo of the
  // run has finished its outputs.
  void report(std::map<std::string, std::vector<std::string>>& stats) override;

  const Settings& settings() const { return settings_; }
  const contamination::ContaminationGrid& grid() const { return *grid_; }
  const std::string& baseReportPath() const { return baseReportPath_; }
  // The categories the type makes: names in output order.
  const std::vector<std::string>& categories() const { return categories_; }
  // The status finish decided: 0, or 1 to 4 when no estimate was made.
  int exitStatus() const { return exitStatus_; }

 private:
  void parseOptions(int argc, char** argv);
  void checkInputs();
  void listCategories();
  // Closes a file this algo wrote, failing with its path and the reason.
  void closeOutput(FilePtr& file, const std::string& path);
  // Writes the lines of the categories that pass; false when none did.
  bool reportCategories(FILE* report);

  std::string populationVcfPath_;
  std::string genotypeVcfPath_;
  std::string outputPath_;
  std::string baseReportPath_;
  Settings settings_;
  double trimFrac_ = 0.01;
  double trimThresh_ = 0.95;
  double precision_ = 0.1;
  int32_t minBaseCount_ = 500;
  // Accepted and kept; they change nothing.
  int32_t trimInterval_ = 0;
  int32_t minGenotypeDepth_ = 50;
  double minGenotypeRatio_ = 0.8;
  double minUgLikelihood_ = 5.0;
  std::unique_ptr<contamination::ContaminationGrid> grid_;
  std::vector<std::string> categories_;
  std::unique_ptr<VCFCache> populationVcf_;
  std::unique_ptr<VCFCache> genotypeVcf_;
  FilePtr baseReport_;
  std::unique_ptr<Result> accumulated_;
  int exitStatus_ = 0;
};

// One shard's sites, or the run's once merged.
class ContaminationAssessment::Result : public Algo::Result {
 public:
  explicit Result(size_t categories) : records(categories) {}

  std::string piecePath;  // the shard's base-report piece; empty without one
  uint64_t popSites = 0;      // positions with the population's entry
  uint64_t homSites = 0;      // of those, homozygous in the genotype VCF
  uint64_t coveredSites = 0;  // (site, category) pairs deep enough
  std::vector<contamination::Records> records;  // per category, in the order made
};
