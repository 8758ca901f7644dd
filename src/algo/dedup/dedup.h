#pragma once
// "Dedup", the second duplicate-marking pass: every read written once, in
// genome order, duplicates flagged 0x400 (or left out, or only named); far
// mates completed from the score-info files of the first pass; per-library
// counts and the metrics file. It can also fix mates only, run the first
// pass inside itself, flag reads from name lists, and merge the partial
// metrics of a cut run.
#include <atomic>
#include <cstdio>
#include <list>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "algo/algo.h"
#include "algo/dedup/dedup_model.h"
#include "algo/dedup/mark_dup.h"
#include "algo/dedup/score_info.h"
#include "algo/readwriter/read_writer_algo.h"

class IOHandle;
class LocusCollector;
class ReadFilter;
class StringMdbSet;
class VCFCache;
struct bam1_t;

class Dedup : public Algo {
 public:
  class Engine;
  class Result;
  enum Function : int32_t { kScoreInfo = 0, kDedup = 1, kFixmate = 2, kNameList = 3 };

  Dedup(AlgoContext* ctx, int argc, char** argv);
  ~Dedup() override;

  void start() override;
  void finish() override;
  void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
  std::unique_ptr<Algo::Engine> newEngine(const AlgoContext& threadCtx, int algoIndex) override;
  void deleteEngine(std::unique_ptr<Algo::Engine> engine) override;
  bool ignoreNoCoor() const override;

  std::unique_ptr<ReadWriterAlgo> writer;
  std::unique_ptr<LocusCollector> collector;
  std::string commandLine;
  DedupParams params;
  uint32_t candidateMask = 0x20B04;
  int32_t function = kDedup;
  bool rmdup = false;
  bool fixisize = false;
  bool opticalDupHistogram = false;
  int32_t fixmate = 0;
  int32_t opticalDupPixDist = 100;
  bool mergeRun = false;
  std::vector<LibraryCounters> libraryCounters;
  std::vector<Histogram> opticalHistograms;
  std::string metricsPath;
  std::vector<std::unique_ptr<VCFCache>> scoreInfoCaches;
  LibraryTable libraries;
  std::vector<std::string> libraryNames;
  std::string outputPath;  // the positional output
  std::string dupNameOutputPath;
  std::unique_ptr<IOHandle> dupNameOutput;
  std::unique_ptr<StringMdbSet> dupNameSet;
  std::vector<std::string> scoreInfoFiles;
  std::vector<std::string> dupReadNameFiles;
  std::vector<std::unique_ptr<ReadFilter>> readFilters;
  // Reads that came flagged 0x400 and that this run did not find duplicates:
  // the flag stays, and finish says how many there were.
  std::atomic<int64_t> keptInputDuplicates{0};

 private:
  void buildLibraries();
  void appendNameFile(const std::string& path);
};

class Dedup::Result : public Algo::Result {
 public:
  std::unique_ptr<Algo::Result> writerResult;
  std::unique_ptr<Algo::Result> collectorResult;
  std::vector<LibraryCounters> libraryCounters;
  std::vector<Histogram> opticalHistograms;
  std::string dupNamePath;
  int parts() const override { return writerResult ? writerResult->parts() : 0; }
};

class Dedup::Engine : public Algo::Engine {
 public:
  Engine(const AlgoContext* ctx, Dedup& algo);
  ~Engine() override;

  void prepare() override;
  void exec(Locus a, Locus b) override;
  void exec_no_coor() override;
  std::unique_ptr<Algo::Result> done() override;
  virtual void calc(Locus calcBegin, Locus calcEnd, std::list<Read*>& reads);
  void dedupStep(Locus calcBegin, Locus calcEnd, std::list<Read*>& reads);
  void writeRecord(bam1_t* record);

  std::unique_ptr<ReadWriterAlgo::Engine> writerEngine;
  std::unique_ptr<Algo::Engine> collectorEngine;

 private:
  Locus lowerOf(Locus calcBegin) const;
  void fixmateStep(Locus calcBegin, Locus calcEnd, std::list<Read*>& reads);
  void nameListStep(Locus calcBegin, Locus calcEnd, std::list<Read*>& reads);
  // True when a name-list filter drops the read.
  bool named(Read* read);
  void writeNames();

  Dedup& owner_;
  std::vector<LibraryCounters> counters_;
  std::vector<Histogram> histograms_;
  std::string dupNamePath_;
  FILE* dupNameFile_ = nullptr;
  std::list<Read*> stepReads_;
  std::unordered_set<const Read*> duplicates_;
  std::unordered_set<std::string> names_;
  FixMap fixMap_;
  MateInfoByVcf mateInfo_;
  std::vector<std::unique_ptr<VCFCache>> caches_;
  std::vector<std::unique_ptr<ReadFilter>> filters_;
  std::vector<const VCFEvent*> events_;
  bam1_t* record_;
};
