#pragma once
// Tranches: each turns a target truth sensitivity into a VQSLOD threshold,
// the lowest VQSLOD at which the sites at or above it still hold that share
// of the truth sites, with the counts and Ti/Tv of the sites it keeps. VarCal
// computes and writes them; ApplyVarCal reads the file back.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/vqsr/variant_datum.h"

// Model types of a tranche, by value.
enum TrancheModel : int32_t { kModelNonVariant = 0, kModelSnp = 1, kModelIndel = 2, kModelBoth = 3, kModelMnp = 4 };

// The name of a model type; "" for any other value.
const char* modelTypeName(int32_t model);

class Tranche {
 public:
  // Throws InvalidArgument for a ts outside [0, 100] (NaN included).
  Tranche(double ts, double minVQSLod, int32_t numKnown, double knownTiTv, int32_t numNovel, double novelTiTv,
          int32_t accessibleTruthSites, int32_t callsAtTruthSites, int32_t model, std::string name);

  std::string name;  // "anonymous" when computed, the filter name when read
  double ts;         // target truth sensitivity, percent
  double minVQSLod;
  double knownTiTv;  // 0 without a known transversion
  double novelTiTv;  // 0 without a novel transversion
  int32_t numKnown;
  int32_t numNovel;
  int32_t model;
  int32_t accessibleTruthSites;
  int32_t callsAtTruthSites;
};

using TrancheList = std::vector<std::unique_ptr<Tranche>>;

// How a tranche picks its threshold over sites sorted by ascending lod.
class SelectionMetric {
 public:
  explicit SelectionMetric(std::string metricName) : name(std::move(metricName)) {}
  virtual ~SelectionMetric() = default;
  virtual double metricThreshold(double ts) const = 0;
  virtual void fillRunningMetric() = 0;
  virtual double metricAt(int i) const = 0;

  std::string name;
};

// The share of truth sites below each site: 1 - (truth sites at or above
// site i) / nTruth, never decreasing along the sorted sites; NaN everywhere
// without a truth site, so that no target is met.
class TruthSensitivityMetric : public SelectionMetric {
 public:
  TruthSensitivityMetric(const std::vector<VariantDatum*>* sorted, int32_t numTruth)
      : SelectionMetric("TruthSensitivity"), sites_(sorted), numTruth_(numTruth) {}
  double metricThreshold(double ts) const override { return 1.0 - ts / 100.0; }
  void fillRunningMetric() override;
  double metricAt(int i) const override { return running_[static_cast<size_t>(i)]; }

 private:
  const std::vector<VariantDatum*>* sites_;
  int32_t numTruth_;
  std::vector<double> running_;
};

// One tranche per target met, in ascending order of ts.
TrancheList computeTranches(const std::vector<VariantDatum*>& sites, const std::vector<double>& targets,
                            int32_t model);

// The tranches file: two comment lines, the column line, one row per
// tranche by ascending ts. Open failure: InvalidArgument "cannot open file
// PATH, REASON"; a failed write or close: RuntimeError "ALGO: Failed to
// close file PATH: REASON" through the message formatter.
void writeTranches(const std::string& algo, const char* path, const TrancheList& tranches);

// The tranches of a file, by descending ts. Throws InvalidArgument for a
// file that cannot be opened, a row of fewer than 11 fields, a model other
// than SNP, INDEL or BOTH, or a ts outside [0, 100].
TrancheList readTranches(const char* path);
