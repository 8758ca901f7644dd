#pragma once
// The branded tumor-normal caller: one algo that runs two inner algos over
// the same shards of a tumor-normal pair, the small-variant caller
// (TNhaplotyperNovo) and the structural-variant evidence collector (TNsv).
// The constructor reads every option in two passes: the first handles what
// steers Kelsomir itself and files the rest by name, the second converts
// them in a fixed order, so that the rule-mode presets and the values
// derived from earlier options come before the explicit ones.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/somatic/kelsomir/tnhaplotyper_novo.h"
#include "algo/sv/tnsv.h"

class Kelsomir : public Algo {
 public:
  class Engine;
  class Result;

  // What steers Kelsomir itself; copied into every engine.
  struct Switches {
    int32_t sv_mask_ext = 1000;
    const char* sv_map_cmd = nullptr;
    bool output_sv_pileup = false;
    bool sv_debug = false;
    int32_t merge_mode = 0;  // 1 call files, 2 data files, 3 mate files
    bool sv_solver = false;
    bool disable_sv = false;
    bool disable_snv_indel = false;
    bool keep_tmp_output = false;
  };

  Kelsomir(AlgoContext* ctx, int argc, char** argv);
  ~Kelsomir() override;

  void start() override;
  void finish() override;
  void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
  std::unique_ptr<Algo::Engine> newEngine(const AlgoContext& threadCtx, int algoIndex) override;
  // Appends the output's size in bytes (-1 when it cannot be read) to
  // "output file size".
  void report(std::map<std::string, std::vector<std::string>>& stats) override;
  // Writes the output from the small-variant calls and the passing SV
  // calls: small variants inside a masked SV range dropped, both kinds in
  // genome order, indexed.
  void mergeOutputs();
  // A merge run: joins the partial files of a split workflow into the
  // output (call files appended whole in genome order, evidence files
  // merged record by record).
  void mergePartials(int count, char** files);
  // The partial files of a merge run, merged by start().
  std::vector<std::string> mergeInputs;
  // Turns the sorted evidence files into the SV calls at sv_vcf_path (a
  // temporary file), with the tumour's read-group sample number and the
  // evidence collector's settings.
  void runSvStage(int tumorSample, const TNsv::OncoSVAlgoParam* record);

  std::unique_ptr<TNhaplotyperNovo> snv_indel;
  std::unique_ptr<TNsv> sv;
  std::string output;
  std::string small_variant_path;
  std::string sv_data_path, sv_mate_path;
  std::string sv_vcf_path;
  Switches switches;
  TNhaplotyperNovo::Param novo_param;
  KelsomirFileParams files;
  TNsv::OncoSVAlgoParam sv_param;
  // Normal sample, tumor sample, "<output>_sv.data", the data and mate
  // evidence outputs, one spare.
  std::string sv_names[6];
  // The options the second pass converts, by name: the last value given
  // (null for an option without a value).
  std::map<std::string, const char*> option_map;

 private:
  void firstPass(int argc, char** argv);
  void setDetectors(const char* list, bool disable);
  void chooseSynMode();
  void secondPass();
  void takePositional(int argc, char** argv, int first);

  // The option's value as an integer in [lo, hi]: strtol in base 0 over the
  // longest numeric prefix. Throws RuntimeError "<algo>: Invalid <option>
  // value <text>" or "<algo>: <option> val <text> is <range>".
  int32_t intOption(const char* text, const char* option, int32_t lo, int32_t hi) const;
  double doubleOption(const char* text, const char* option, double lo, double hi) const;
  const char* value(const char* option) const;
  bool given(const char* option) const { return option_map.count(option) != 0; }

  bool sv_mask_ext_given_ = false;
  // An SV-solver run resolves the samples and the collector's settings at
  // construction, as the collector of a plain run does, so that a missing
  // input fails before the run.
  TNsv::OncoSVAlgoParam solver_param_;
  int32_t solver_tumor_ = -1;
};

// The engine holds one engine of each inner algo that runs; its window is
// the union of theirs.
class Kelsomir::Engine : public Algo::Engine {
 public:
  Engine(const AlgoContext* ctx, Kelsomir& algo);
  ~Engine() override;

  void prepare() override;
  void exec(Locus begin, Locus end) override;
  std::unique_ptr<Algo::Result> done() override;

  std::unique_ptr<TNhaplotyperNovo::Engine> snv_indel;
  std::unique_ptr<TNsv::Engine> sv;
  Switches switches;
};

// One shard's pair of inner results; either may be null.
class Kelsomir::Result : public Algo::Result {
 public:
  long size() const override { return 1024; }
  int parts() const override {
    return (snv_indel ? snv_indel->parts() : 0) + (sv ? sv->parts() : 0);
  }

  std::unique_ptr<TNhaplotyperNovoBase::Result> snv_indel;
  std::unique_ptr<TNsv::Result> sv;
};
