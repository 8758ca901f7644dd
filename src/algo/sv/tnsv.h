#pragma once
// The first stage of the somatic structural-variant caller: shard by shard
// it turns soft-clipped tumour reads and reads of abnormal pairs into two
// position-sorted evidence files, the data file (one line per soft-clip
// junction) and the mate file (one line per read of an abnormal pair). Run
// alone it stops there; the tumour-normal caller that detects the SVs
// embeds it and reads both files after finish.
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"

class VcfSorter;
struct ReadGroupInfo;

class TNsv : public Algo {
 public:
  class Engine;
  class Result;

  // The settings every stage of the SV caller reads; copied whole.
  struct OncoSVAlgoParam {
    int32_t max_locus_gap = 0;
    uint32_t clip_min_read_support = 3;
    int32_t max_seq_padding = 150;
    uint32_t min_mut_len = 10;
    uint32_t init_min_read_support = 1;
    uint32_t gaptolinit = 20;
    uint32_t SVIntrusionThres = 10;
    uint32_t MinSVSize = 150;
    uint32_t MaxSVSize = 1000000;
    uint32_t MinMutLen = 40;
    uint32_t MinReadSupport = 8;
    uint32_t InitMinMutLen = 70;
    uint32_t InitMinReadSupport = 5;
    uint32_t minMatchLen = 40;
    uint32_t minReadPairSupport = 10;
    uint32_t isize_margin = 500;
    int32_t min_mapQ = 6;
    int32_t syn_mode = 0;
    int32_t MinGap = -500;
    int32_t MaxGap = 1000;
    int32_t pairend_mode = 1;
    int32_t min_read_support = -1000;
    uint8_t min_mapQ_given = 0;
    uint8_t MaxSVSize_given = 0;
    uint8_t MinSVSize_given = 0;
    uint8_t SVIntrusionThres_given = 0;
    // Reads with any of these flag or defect bits are not fetched (UNMAP,
    // QCFAIL, DUP and the read defects); the fixed bits stay whatever
    // read_flag_mask says.
    uint32_t flagMask = kDefaultFlagMask;
    uint32_t flagMaskFixed = kFixedFlagMask;
    std::string flagMaskSpec;
    std::string sv_type;

    static constexpr uint32_t kDefaultFlagMask = 0x360604;
    static constexpr uint32_t kFixedFlagMask = 0x360204;
  };

  // The stand-alone algo: argv[0] is its name, then its options and the
  // output name.
  TNsv(AlgoContext* ctx, int argc, char** argv);
  // For the embedding caller: names are the normal sample, the tumour
  // sample, the output, the data-file path and the mate-file path (either
  // path may be empty: a unique file in the run's temporary directory).
  TNsv(AlgoContext* ctx, const std::string& algoName, const OncoSVAlgoParam& p, const std::string names[5]);
  // From a ready option map and the positional words; strict refuses
  // names the map reader does not know.
  TNsv(AlgoContext* ctx, const std::string& algoName, const std::map<std::string, const char*>& options,
       int argc, char** argv, bool strict);
  ~TNsv() override;

  void start() override;
  void finish() override;
  void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
  std::unique_ptr<Algo::Engine> newEngine(const AlgoContext& threadCtx, int algoIndex) override;

  OncoSVAlgoParam param;
  std::string tumor_sample;
  std::string normal_sample;  // empty: tumour only
  int32_t tumorIndex = -1;
  int32_t normalIndex = -1;
  std::string output;
  std::string mate_tmp_output;
  std::string data_tmp_output;
  // The quoted command line the evidence files' headers record, driver
  // words (--shard among them) included; empty: none. The embedding caller's
  // sharded runs set it, so that a merge of their pieces can tell one
  // missing.
  std::string commandLine;

 private:
  void applyOptions(const std::map<std::string, const char*>& options, int argc, char** argv, bool strict);
  void validate();
  void startSorter(std::unique_ptr<VcfSorter>& sorter, std::string& path, const char* suffix);
  void mergeFile(VcfSorter* sorter, const std::string& path);

  // Made by start, written and dropped by finish.
  std::unique_ptr<VcfSorter> dataSorter;
  std::unique_ptr<VcfSorter> mateSorter;
  std::vector<Contig> contigs_;
  // Stand-alone runs name the evidence files after the output, so that the
  // run's only outputs outlive its temporary directory.
  bool standAlone_ = false;
};

// The windows of one step [b, c) of the shard [S, E): the part whose
// evidence the step reports lags 150 bases behind the step (so every base
// of the shard is reported once, the first and last steps reaching the
// shard's edges), and the reads of 150 bases on either side are fetched.
struct TNsvStepWindow {
  Locus coreStart = 0;
  Locus coreEnd = 0;
  Locus fetchStart = 0;
  Locus fetchEnd = 0;
  Locus nextBegin = 0;  // the engine no longer needs reads ending before it
};
TNsvStepWindow tnsv_step_window(Locus shardStart, Locus shardEnd, Locus contigLength, Locus b, Locus c);
// The end of the reads an engine needs for a shard ending at shardEnd.
Locus tnsv_window_end(Locus shardEnd, Locus contigLength);

// Finds the tumour and the optional normal (empty name: tumour only) among
// the read groups, in header order. Throws InvalidArgument, texts beginning
// with `algo`, when the tumour and normal share a name, when a sample turns
// up under a second index, when a named sample is missing and (after that,
// naming it) when a group belongs to neither sample.
void tnsv_find_samples(const std::string& algo, const std::vector<ReadGroupInfo>& groups, const std::string& tumor,
                       const std::string& normal, int32_t& tumorIndex, int32_t& normalIndex);

// Closes a shard's evidence piece; a write error met earlier or a failed
// close throws RuntimeError "<algo>: Failed to close file <path>: <reason>".
void tnsv_close_piece(const std::string& algo, const std::string& path, FILE* f);

class TNsv::Engine : public Algo::Engine {
 public:
  Engine(const AlgoContext* ctx, TNsv& algo) : Algo::Engine(ctx, algo), owner(algo) {}
  ~Engine() override;

  void prepare() override;
  void exec(Locus b, Locus c) override;
  std::unique_ptr<Algo::Result> done() override;

  TNsv& owner;
  std::string dataPath, matePath;
  FILE* dataFile = nullptr;
  FILE* mateFile = nullptr;

 private:
  void openPiece(std::string& path, FILE*& file, const std::string& base);
  void closePiece(std::string& path, FILE*& file);
};

class TNsv::Result : public Algo::Result {
 public:
  std::string dataPath, matePath;
};
