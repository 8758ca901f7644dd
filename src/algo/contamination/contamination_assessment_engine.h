#pragma once
// The per-thread half of ContaminationAssessment: for each traversal step,
// the sites where the population has an entry and the individual is "1/1",
// the bases the reads show there, and one record per site and category.
#include <cstdio>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "algo/contamination/contamination_assessment.h"

class Read;

class ContaminationAssessment::Engine : public Algo::Engine {
 public:
  Engine(const AlgoContext* ctx, ContaminationAssessment& algo, const VCFCache& populationVcf,
         const VCFCache& genotypeVcf);
  ~Engine() override;

  void prepare() override;
  void exec(Locus first, Locus end) override;
  std::unique_ptr<Algo::Result> done() override;

 private:
  // The population and genotype passes: flags, alleles and the step's sites.
  void findSites(Locus first, Locus end);
  // Each read's bases at the sites it covers, in read order.
  void collectPileups(Locus first, Locus end);
  // The records of every site and category.
  void evaluateSites(Locus first);
  void makeRecord(size_t site, Locus position, const contamination::LocusAlleles& alleles, size_t category,
                  const int counts[4], int depth);
  // Which category a read counts for under the algo's type; -1 for none.
  int categoryOf(const Read& read) const;
  // ln P(base | c_k) over the grid for a base of this quality showing the
  // individual's allele or the other one, at the current site's frequency.
  const double* curve(uint8_t quality, bool matching, double maf);
  void writeBaseReportLine(FILE* out, const char* category, Locus position,
                           const contamination::LocusAlleles& alleles, const int counts[4]);

  ContaminationAssessment& owner_;
  const Settings& settings_;
  const contamination::ContaminationGrid& grid_;
  const size_t categories_;
  std::unique_ptr<VCFCache> populationVcf_;
  std::unique_ptr<VCFCache> genotypeVcf_;
  std::string piecePath_;
  FILE* piece_ = nullptr;
  std::unique_ptr<Result> result_;

  // Per-step buffers, kept across steps and shards.
  std::vector<char> ref_;
  std::vector<int32_t> flags_;
  std::vector<contamination::LocusAlleles> alleles_;
  std::vector<unsigned int> positions_;
  contamination::SparseEvents sites_;
  std::vector<std::vector<contamination::PileupBase>> pileups_;
  std::vector<const VCFCache::Event*> events_;
  std::list<Read*> reads_;
  // Curves of the current site by quality, computed on first use.
  std::vector<std::vector<double>> curves_;
  std::vector<uint64_t> curveSite_;
  uint64_t siteSerial_ = 0;
};
