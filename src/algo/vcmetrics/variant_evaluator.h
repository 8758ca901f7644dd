#pragma once
// VariantEvaluator: evaluates call sets (evaluation tracks) against other
// call sets (comparison tracks: dbSNP, truth or validation sets). Records
// that start at the same position are paired, every pair is sorted into
// strata (comparison track, evaluation track, a fixed expression stratum,
// novelty), and eight evaluators count what they need per stratum; the
// report is one GATKReport v1.1 table per evaluator.
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "vcf/vcf_cache.h"

class VariantEvaluator : public Algo {
 public:
  class Engine;
  class Result;

  // Variant type bits of a record; 0 means no variation, two or more bits mixed.
  enum Type : unsigned { kSnp = 1, kIndel = 2, kMnp = 4, kSymbolic = 8 };

  // The view of one record that stratifiers and evaluators work on. A
  // symbolic REF or first ALT (<...>) is held as its one-byte code.
  struct AlleleInfo {
    const VCFCache::Event* event = nullptr;  // null: no record
    int track = -1;
    unsigned type = 0;
    int nAlt = 0;  // ALT alleles other than "."
    const char* ref = "";
    int refLen = 0;
    const char* alt1 = "";
    int alt1Len = 0;
  };

  struct RecordPair {
    AlleleInfo eval;
    AlleleInfo comp;
  };

  struct ColumnDef {
    const char* name;
    const char* format;
  };

  // The counters of one evaluator for one stratum combination.
  class Evaluation {
   public:
    virtual ~Evaluation() = default;
  };

  class Evaluator {
   public:
    virtual ~Evaluator() = default;
    virtual const char* name() const = 0;
    virtual const char* description() const = 0;
    // Creates the counters in an empty slot when the pair counts, and adds it.
    virtual void update(std::unique_ptr<Evaluation>& slot, const RecordPair& pair) const = 0;
    // Adds `from` into `into`; may exchange the two.
    virtual void merge(std::unique_ptr<Evaluation>& into, std::unique_ptr<Evaluation>& from) const = 0;
    virtual const std::vector<ColumnDef>& columns() const = 0;
    virtual int rowsPerEvaluation() const { return 1; }
    // Writes the value cells of one row, each preceded by a tab.
    virtual void print(FILE* out, const Evaluation& e, int row) const = 0;
  };

  class Stratifier {
   public:
    virtual ~Stratifier() = default;
    virtual const char* name() const = 0;
    virtual const std::vector<std::string>& states() const = 0;
    // Sizes `bits` to the states, clears it and sets the states of the pair.
    virtual void stratify(const RecordPair& pair, std::vector<char>& bits, int position) const = 0;
  };

  VariantEvaluator(AlgoContext* ctx, int argc, char** argv);
  ~VariantEvaluator() override;

  void start() override;
  void finish() override;
  void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
  std::unique_ptr<Algo::Engine> newEngine(const AlgoContext& threadCtx, int algoIndex) override;

 private:
  void writeReport();

  std::vector<std::string> evalPaths_, evalNames_;
  std::vector<std::string> compPaths_, compNames_;
  std::set<int> known_;
  std::string reportPath_;
  std::vector<std::unique_ptr<Evaluator>> evaluators_;
  std::vector<std::unique_ptr<Stratifier>> stratifiers_;
  std::vector<std::vector<std::string>> stateNames_;
  int slotCount_ = 0;
  uint64_t totalLoci_ = 0;
  std::vector<std::unique_ptr<Evaluation>> totals_;
  std::vector<std::unique_ptr<VCFCache>> evalCaches_, compCaches_;

  friend class Engine;
};

// Builds the view of a record of track `track`.
VariantEvaluator::AlleleInfo buildAlleleInfo(const VCFCache::Event* event, int track);

// Genotype codes: -1 unparsed, 0 no call, 1 hom-ref, 2 hom-var, 3 het.
// One code per sample column; a record without samples gives one -1.
void genotypeCodes(const VariantEvaluator::AlleleInfo& info, std::vector<int>& codes);
// FILTER empty, "." or exactly "PASS".
bool filterPasses(const VCFCache::Event& event);
// A/G, G/A, C/T, T/C, upper case only.
bool isTransition(char ref, char alt);
struct AlleleText {
  const char* text;
  int len;
  bool operator==(const AlleleText& o) const;
};
// REF (as held in the info), then every ALT; symbolic ALTs as their codes.
void splitAlleles(const VariantEvaluator::AlleleInfo& info, std::vector<AlleleText>& out);
// Whether the evaluation record's alleles agree with the comparison record's.
bool allelesConcordant(const VariantEvaluator::AlleleInfo& eval, const VariantEvaluator::AlleleInfo& comp);

// The evaluators; those that print the number of processed loci read it
// through `processedLoci` at report time.
using EvaluatorPtr = std::unique_ptr<VariantEvaluator::Evaluator>;
EvaluatorPtr makeCompOverlap();
EvaluatorPtr makeCountVariants(const uint64_t* processedLoci);
EvaluatorPtr makeTiTvVariantEvaluator();
EvaluatorPtr makeValidationReport();
EvaluatorPtr makeIndelLengthHistogram();
EvaluatorPtr makeIndelSummary();
EvaluatorPtr makeMultiallelicSummary(const uint64_t* processedLoci);
EvaluatorPtr makeVariantSummary(const uint64_t* processedLoci);
