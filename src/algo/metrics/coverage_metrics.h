#pragma once
// CoverageMetrics: depth of coverage at every reference position, per read
// group gathered into the groups of each partition (sample, read group,
// library, platform, center), written as one line per position while the
// run goes, and as depth summaries per group, per interval of the run and
// per gene at the end.
#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/metrics/coverage_stats.h"

class RefSeqTable;
class Read;

// Ids of one read group's attributes in the order sample, read group,
// library, platform, center; -1 for an attribute it lacks.
struct PartitionKey {
  std::array<int32_t, 5> id{-1, -1, -1, -1, -1};
};

// Counts of one read group or group at one position.
struct SiteCounts {
  enum { kDepth, kA, kC, kG, kT, kN, kD, kFields };
  std::array<int32_t, kFields> n{};
};

class CoverageMetrics : public Algo {
 public:
  // The groups of one partition: representative keys in group order, and
  // the group of every read group (by header index).
  struct Partition {
    int mask = 0;
    std::vector<PartitionKey> groups;
    std::vector<int> groupOf;
  };

  struct Settings {
    int32_t minMapQual = -1;
    int32_t maxMapQual = 2147483647;
    int32_t minBaseQual = -1;
    int32_t maxBaseQual = 127;
    int32_t countType = 0;
    bool omitBaseOutput = false;
    bool printBaseCounts = false;
    bool omitLocusStat = false;
    bool omitIntervalStat = false;
    bool omitSampleStat = false;
    bool includeRefN = false;
    bool ignoreDelSites = false;
    bool includeDel = false;
    bool transcriptsMultiple = false;
    uint32_t readMask = 0x320704;
  };

  class Engine;
  class Result;

  CoverageMetrics(AlgoContext* ctx, int argc, char** argv);
  ~CoverageMetrics() override;

  void start() override;
  void finish() override;
  void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
  std::unique_ptr<Algo::Engine> newEngine(const AlgoContext& threadCtx, int algoIndex) override;

  // "sample_library" for mask 5; "" for mask 0.
  static std::string partitionName(int mask);
  std::string groupName(const PartitionKey& key, int mask) const;
  // OUTPUT.LABEL_SUFFIX
  std::string outputName(int mask, const char* suffix) const;
  // Adds the partition one option value names: 0, -1 for a word that is no
  // partition, -2 for readgroup combined with another.
  int parsePartition(const char* value);

  const Settings& settings() const { return settings_; }
  const DepthBins& bins() const { return bins_; }
  const std::vector<Partition>& partitions() const { return partitions_; }
  const std::string& outputPath() const { return outputPath_; }
  // The per-locus file as a stream of its own, standing at its end: the
  // first shard's lines go there straight, as nothing is merged before
  // them, and the other shards' through part files appended after it.
  FILE* firstShardStream() const;

 private:
  void buildKeys();
  void buildPartitions();
  void openPerLocusFile();
  void closeInterval(const Contig& interval, CoverageStats& stats);
  FILE* intervalSummaryFile(int mask);
  // Refuses histogram options that give no usable bins.
  void checkBins() const;
  // Writers of the summary files, at finish.
  void writeSummary();
  void writeStatistics();
  void writeCumulativeCoverage();
  void writeIntervalStatistics();
  void writeGeneSummary();
  // The header columns every group contributes to the per-interval and
  // per-gene rows, and the columns of one group's histogram.
  void writeGroupTitles(FILE* f, const Partition& p) const;
  void writeGroupColumns(FILE* f, const DepthHistogram& h, int64_t loci, bool gene) const;
  const Partition& partition(int mask) const;
  FILE* create(const std::string& path) const;
  void close(FILE* f, const std::string& path) const;

  Settings settings_;
  std::vector<int32_t> thresholds_;
  std::set<int> masks_;
  std::vector<Partition> partitions_;  // ascending mask
  DepthBins bins_;
  // Attribute names by id, per attribute (sample, read group, library,
  // platform, center), and each read group's key by header index.
  std::array<std::vector<std::string>, 5> names_;
  std::vector<PartitionKey> keys_;

  std::unique_ptr<RefSeqTable> genes_;
  struct GeneCoverage {
    std::string name;
    CoverageStats stats;
  };
  std::vector<GeneCoverage> geneStats_;

  std::string outputPath_;
  FILE* perLocus_ = nullptr;

  bool haveInterval_ = false;
  Contig interval_{};
  std::string intervalName_;
  CoverageStats intervalStats_;
  CoverageStats runStats_;
  std::map<int, std::vector<DepthHistogram>> intervalRanks_;
  std::map<int, std::pair<std::string, FILE*>> intervalFiles_;
};
