#pragma once
// The "QualCal" algo: counts base-quality errors by read group, reported
// quality, context and cycle into a recalibration table (calibration mode),
// sums the partial tables of cut runs (--merge), or writes the plot file of
// finished tables (--plot).
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "algo/algo.h"
#include "algo/qualcal/align_qual_base.h"

class Read;
class VCFCache;
class ReadQualCal;

class QualCal : public Algo {
 public:
  class Engine;

  QualCal(AlgoContext* ctx, int argc, char** argv);
  ~QualCal() override;

  void finish() override;
  void merge(const Shard& shard, std::unique_ptr<Result> result) override;
  std::unique_ptr<Algo::Engine> newEngine(const AlgoContext& threadCtx, int algoIndex) override;

  // Counts one chunk of a step into the calling thread's accumulator.
  int countChunk(uint32_t windowStart, uint32_t refEnd, uint32_t refOffset, const unsigned char* reference,
                 const int* knownSites, int knownSiteCount, std::list<Read*>::const_iterator first,
                 std::list<Read*>::const_iterator last, int maxCigarOps, uint32_t contigLength,
                 const std::vector<int>& rgIndex);
  // The plot file of the plot inputs.
  void plot();

  int32_t chunkSize = 1000;
  int32_t readFlagMask = 0x3E0704;
  AlignQualBase master;
  std::vector<std::string> knownSitePaths;
  std::string output;
  std::vector<std::pair<std::string, std::string>> plotInputs;
  std::vector<std::unique_ptr<VCFCache>> knownSites;

 private:
  void setUpTraversal();
  void mergePartials(int argc, char** argv, int first);

  const int instance_;
  std::mutex mutex_;
  // Per-thread accumulators, owned here; each counting thread finds its own
  // through a thread-local pointer keyed by the instance number.
  std::vector<std::unique_ptr<AlignQualBase>> threadCounts_;
};

// Writes the plot rows of one loaded table under its label.
void writePlotRows(const ReadQualCal& table, std::ostream& out, const std::string& label);
