#pragma once
// The pileup germline caller: SNPs from per-base genotype likelihood rows
// summed over the reads of every position, and optionally indels found in
// the reads' CIGARs and scored against candidate haplotypes with the indel
// PairHMM. QUAL, the emit decision, genotypes, annotations and the output
// are the calling core's.
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/calling/variant_call_algo.h"
#include "algo/genotyper/base_likelihood_table.h"
#include "align/pairhmm/pairhmm.h"
#include "align/pairhmm/pairhmm_params.h"
#include "reads/read_clip.h"

class Genotyper : public VariantCallAlgo {
 public:
  class Engine;

  struct Param {
    int var_type = kVarSnp;
    int min_base_qual = 17;  // also the minimum mapping quality of the indel reads
    int cap_base_qual = 1;   // base qualities capped at the read's mapping quality
    int ploidy = 2;
    std::string phmm_param;
    uint32_t read_flag_mask = 0x370704;
    uint32_t read_flag_fixed = 0x360204;
    std::unique_ptr<PairHMM> pairhmm;
  };

  // The largest ploidy accepted: the table holds C(ploidy + 3, 3) values per
  // row and 1024 rows, so larger ploidies would take memory without bound.
  static constexpr int kMaxPloidy = 32;

  Genotyper(AlgoContext* ctx, int argc, char** argv);
  ~Genotyper() override;

  std::unique_ptr<Algo::Engine> newEngine(const AlgoContext& threadCtx, int algoIndex) override;

  Param param;
  BaseLikelihoodTable table;

 private:
  void setUpPairHMM();
};

// Byte order of alleles: the shorter first when one is a prefix of the other.
bool allele_less(const Allele& a, const Allele& b);

class Genotyper::Engine : public VariantCallAlgo::Engine {
 public:
  using Candidate = std::pair<Allele, Allele>;  // reference part, alternate part
  using CandidateMap = std::map<uint32_t, std::vector<Candidate>>;

  Engine(const AlgoContext* ctx, Genotyper& algo);
  ~Engine() override;

  void exec(Locus start, Locus end) override;

  // Candidate indels whose anchor base is not part of their alleles.
  static constexpr uint32_t kAnchorOutside = 0x80000000u;

 private:
  struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
  };
  struct Counts {
    int32_t depth;
    int32_t deletions;
  };

  void resetWindow(int length);
  bool loadGivenAlleles(Locus& start, Locus& end);
  bool fetchReference(Locus start, Locus& end);
  void pileupReads(const std::list<Read*>& reads, Locus start, Locus end);
  void pileupMatePairs(const std::list<Read*>& pairs, Locus start, Locus end);
  void addAlignedBlock(const Read& read, const Read::BlockIter& it, Locus start, double* sampleRows);
  void addRow(double* sum, const double* row) const;
  void callSnp(Locus pos, Locus start, const std::list<Read*>& reads);
  void findIndelCandidates(const std::list<Read*>& reads, Locus start, Locus end);
  void callIndel(Locus pos, const std::list<Read*>& reads);
  // A record with missing QUAL and no likelihoods: REF the reference base(s)
  // from pos, the given ALTs.
  void emitMissing(Locus pos, const Allele& ref, const std::vector<Allele>& alts);
  void clearSampleLikelihoods();
  int columnOf(const Read* read) const;
  char refAt(Locus pos) const { return windowBases[pos - windowStart]; }
  double* sampleRow(int sample, int p) { return pileupLikelihoods.get() + (size_t(sample) * pileupCapacity + p) * G; }
  // Stores a copy of text, upper-cased, for the step's given alleles.
  Allele keepGiven(const char* text, int len);

  const Param& param;
  const PairHMM* pairhmm;
  const BaseLikelihoodTable& table;
  int G;
  int samples;
  GenotypeIndex genotypeIndex{4};
  int pileupCapacity = 0;
  std::unique_ptr<double[], FreeDeleter> pileupLikelihoods;
  Counts* baseCounts = nullptr;
  CandidateMap indelCandidates;
  CandidateMap givenSnpAlleles;
  CandidateMap givenRefSites;
  std::deque<std::string> givenText;
  std::vector<Allele> altAlleles;
  std::vector<GenotypeLikelihoods> sampleLikelihoods;
  std::vector<char> haplotypeBases;
  std::vector<double> readLikelihoods;
  // Indel discovery scratch, per step position.
  std::vector<int32_t> coverage, events, insEvents, delEvents;
  std::vector<ReadClip> clips;
  std::vector<int> clipSample;
  std::vector<Allele> views;
  std::vector<std::vector<int>> genotypes;
};
