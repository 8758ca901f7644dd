#pragma once
// Joint genotyping of gVCF files: the gVCFs of many samples (one or more
// samples each) become one multi-sample VCF. Every walker engine reads its
// own copies of the inputs over its shard, lines up one record per input at
// every position, merges their alleles into one site, recomputes QUAL and
// genotypes from the inputs' likelihoods and recombines their annotations.
// With --merge, partial outputs of earlier runs are concatenated instead.
#include <atomic>
#include <cstdint>
#include <future>
#include <list>
#include <map>
#include <utility>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "algo/calling/variant_call_algo.h"
#include "reads/read.h"

class GVCFtyper : public VariantCallAlgo {
 public:
  class Engine;
  class ShardEngine;
  class StreamEngine;
  class StreamResult;
  class StreamHandler;
  class Streamer;
  struct StreamTask;

  struct Param {
    int max_alt_alleles = 100;  // 0: no cap
    int bnd_hap_min_match = 20;
    bool uniquify_samples = false;
    int io_threads = 0;
    int io_qdepth = 0;
    int io_winsize = 0;
    int io_minskip = 0;
  };

  // The current record of one input at the site being genotyped. ALT tags
  // carry the allele's merged index: 0 <NON_REF>, k >= 1 merged ALT k, -1
  // the spanning-deletion allele, -2 no place in the site.
  struct InputRecord {
    const VCFCache::Event* record = nullptr;
    Allele ref;
    std::vector<Allele> alts;

    // Makes ev the current record; the record already held only has its
    // tags cleared.
    void set(const VCFCache::Event* ev);
    void reset();
  };

  GVCFtyper(AlgoContext* ctx, int argc, char** argv);
  ~GVCFtyper() override;

  void start() override;
  void finish() override;
  void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
  std::unique_ptr<Algo::Engine> newEngine(const AlgoContext& threadCtx, int algoIndex) override;
  void report(std::map<std::string, std::vector<std::string>>& stats) override;

  // Opens every input, checks it, merges the headers into the output header
  // and assigns the output sample columns and ploidies.
  void mergeVCFHeaders();

  Param param;
  std::vector<std::string> inputs;
  std::vector<std::string> annotationList;
  std::vector<std::vector<int>> sampleMaps;  // per input: output sample of each column, -1 none
  std::vector<std::unique_ptr<VCFCache>> readers;
  std::vector<int> ploidies;  // per output sample
  // FORMAT keys declared with Number A, R or G, and that letter: their values
  // follow the alleles, so they are rewritten over the output's alleles.
  std::map<std::string, char> alleleSizedFormats;
  // The streaming path (io_threads >= 1), between start and finish.
  std::unique_ptr<Streamer> streamer;
};

// Allele tag helpers: the flag word holds a signed merged index.
inline int32_t allele_tag(const Allele& a) { return static_cast<int32_t>(a.flags); }
inline void set_allele_tag(Allele& a, int32_t t) { a.flags = static_cast<uint32_t>(t); }

// Per output sample: the FORMAT values of its input, over the merged alleles.
struct SampleFormat {
  std::vector<int> ad;
  std::vector<int> sac;
  int dp = 0;
  std::vector<std::pair<std::string, std::string>> passed;  // key, value

  void clear() {
    ad.clear();
    sac.clear();
    dp = 0;
    passed.clear();
  }
};

struct CalledDeletion {
  std::string contig;
  Locus start = 0;
  Locus end = 0;  // exclusive
};

// '/'- or '|'-separated allele numbers ("." reads as 0); "." alone gives none.
void parseGenotypeAlleles(const char* text, size_t len, std::vector<int>& out);
// ','-separated integers.
void parseIntList(const char* text, size_t len, std::vector<int>& out);

// Reads [start - 10, end + 110) of the contig, clipped to the contig; end is
// cut back when the contig ends inside the step.
void fetch_ref(FAHandle& reference, const char* contig, Locus start, Locus& end, std::vector<char>& bases,
               Locus& refStart, Locus& refEnd);

// Joins breakend allele a (haplotype text ha) into the merged breakend b
// (haplotype text hb, b at least as long as a) when one's bases extend the
// other's and the haplotypes share at least bnd_hap_min_match bases; hb is
// cut to the shared part. On success a takes b's value.
bool mergeBndHap(Allele& a, Allele& b, std::string& ha, std::string& hb, const GVCFtyper::Param& param);
// Cuts the CIGAR to the query interval [from, to); returns the reference
// offset of query position from.
int clipCigar(Cigar& cigar, int from, int to);

// Fills the input's allele map (merged allele -> input allele) and, for each
// of its samples, the ploidy, likelihoods over the merged alleles and FORMAT
// values. Throws RuntimeError on PL, AD or SAC lengths that do not fit.
void remapInputRecord(const GVCFtyper::InputRecord& in, const std::vector<int>& sampleMap, std::vector<int>& alleleMap,
                      std::vector<GenotypeLikelihoods>& gls, std::vector<SampleFormat>& formats,
                      const std::vector<std::string>& samples);
// Writes the FORMAT values of the input's samples; returns the sum of their DP.
// Passed-through values of the keys in alleleSized are rewritten over the
// written alleles through alleleMap (merged allele -> input allele).
int addInputFormat(VCFRecord& record, const std::vector<std::string>& samples, const std::vector<int>& sampleMap,
                   const std::vector<Allele>& alts, std::vector<GenotypeLikelihoods>& gls,
                   std::vector<SampleFormat>& formats, const std::vector<int>& alleleMap,
                   const std::map<std::string, char>& alleleSized);
// One input value of a FORMAT key of Number A, R or G (the letter in number),
// given over the input's alleles, rewritten over the written alleles: merged
// allele k is written unless k > 0 and alts[k - 1] is empty, and takes the
// input's allele alleleMap[k]. A value the input does not hold is ".".
std::string remapAlleleSizedValue(std::string_view value, char number, const std::vector<int>& alleleMap,
                                  const std::vector<Allele>& alts, int ploidy);
// Adds the scores of the merged alleles the input's best non-reference
// genotype of each sample stands for (lower is better).
void scoreInputAlleles(const GVCFtyper::InputRecord& in, const std::vector<int>& sampleMap, std::vector<int>& scores,
                       std::vector<int>& scratch, const std::vector<std::string>& samples);

class GVCFtyper::Engine : public VariantCallAlgo::Engine {
 public:
  Engine(const AlgoContext* ctx, GVCFtyper& algo);
  ~Engine() override;

  // Merges and genotypes the site at pos and writes it when it is to be
  // written. The reference bases cover [refStart, refEnd).
  void callSite(const char* contig, Locus pos, std::vector<InputRecord>& records, Locus refStart, Locus refEnd,
                const std::vector<char>& refBases, const std::vector<const VCFCache::Event*>& dbsnp);
  // Site quality; n > 0 ALTs to write, -1 a reference site, 0 none. Keeps the
  // called-deletion list.
  int calcSiteQual(const char* contig, Locus pos, const Allele& ref, std::vector<Allele>& alts,
                   std::vector<GenotypeLikelihoods>& gls, double* qual, bool snp);

  const Param* param;
  const std::vector<std::vector<int>>* sampleMaps;
  const std::vector<int>* defaultPloidies;
  const std::map<std::string, char>* alleleSizedFormats;
  std::vector<Allele> mergedAlts;
  std::vector<std::vector<int>> alleleMaps;
  std::vector<GenotypeLikelihoods> likelihoods;
  std::vector<char> extension;
  std::list<CalledDeletion> calledDeletions;
  std::map<std::string, std::unique_ptr<Annotator::RawData>> infoRawData;
  GVCFtyper* typer;
  std::vector<SampleFormat> formats;
  std::vector<int> scratch;
  std::vector<std::string> bndHaps;
  std::vector<InputRecord> records;
  // While set, sites are genotyped only to learn their called deletions.
  bool quiet = false;

 private:
  void combineInfo(const InputRecord& in, const std::vector<int>& alleleMap, bool startsHere, int formatDp);
  Annotator::RawData* rawDataFor(const std::string& key);
  void capAlleles(std::vector<InputRecord>& recs);
};

class GVCFtyper::ShardEngine : public GVCFtyper::Engine {
 public:
  ShardEngine(const AlgoContext* ctx, GVCFtyper& algo);
  ~ShardEngine() override;

  void prepare() override;
  void exec(Locus start, Locus end) override;
  std::unique_ptr<Algo::Result> done() override;

 private:
  // The record each input has at p: the first starting there, else the
  // first covering it. Records that ended are nulled in the lists.
  void pickRecords(Locus p, std::vector<std::vector<const VCFCache::Event*>>& lists, std::vector<size_t>& first,
                   std::vector<const VCFCache::Event*>& picked);
  // Relearns the deletions called before the shard start that reach into it.
  void replayDeletionsBeforeShard();

  std::vector<std::unique_ptr<VCFCache>> readers;
  std::vector<std::vector<const VCFCache::Event*>> lists;
  std::vector<size_t> first;
  std::vector<std::vector<const VCFCache::Event*>> table;
};

// One written record of the streaming path, kept in memory until its window
// is written out: the VCF line with its line feed, and the span it is
// indexed by.
struct GVCFOutputRecord {
  std::string text;
  uint32_t end = 0;
  uint32_t start = 0;
};

// Sorted [start, end) intervals per contig.
using GVCFIntervals = std::map<std::string, std::vector<std::pair<Locus, Locus>>>;

// One window of the streaming path, as the window reader leaves it.
struct GVCFtyper::StreamTask {
  std::string contig;  // empty: no window
  Locus windowStart = 0;
  Locus windowEnd = 0;
  Locus spanStart = 0;  // the positions to genotype: [spanStart, spanEnd)
  Locus spanEnd = 0;
  // Per position from windowStart: bit 0 a variant record starts here,
  // bit 1 inside a variant record, bit 2 covered by a block or by a record
  // from before the window (set only outside emit mode variant).
  std::vector<uint8_t> marks;
  Locus refStart = 0;
  Locus refEnd = 0;
  std::vector<char> refBases;
  std::vector<const VCFCache::Event*> dbsnp;
  std::vector<std::vector<const VCFCache::Event*>> inputs;  // per input, in file order
  std::vector<GVCFOutputRecord> output;
  // The fetch jobs while the window loads, then its genotyping job.
  std::vector<std::future<void>> futures;
  // Up while the genotyping job runs.
  std::atomic<bool> busy{false};
};

// The walker side of the streaming path: it genotypes nothing, only
// records where each step of a shard ends, and hands the list on once the
// Streamer admits the shard.
class GVCFtyper::StreamEngine : public Algo::Engine {
 public:
  StreamEngine(const AlgoContext* ctx, GVCFtyper& algo, Streamer* streamer);
  ~StreamEngine() override;

  void exec(Locus start, Locus end) override;
  std::unique_ptr<Algo::Result> done() override;

 private:
  Streamer* streamer_;
  std::vector<uint32_t> steps_;
};

// One shard's step bounds: its start, then the end of every step.
class GVCFtyper::StreamResult : public Algo::Result {
 public:
  explicit StreamResult(std::vector<uint32_t> steps) : steps(std::move(steps)) {}
  std::vector<uint32_t> steps;
};

// The genotyper of one compute thread of the streaming path: its records go
// to the window's output list instead of a part file.
class GVCFtyper::StreamHandler : public GVCFtyper::Engine {
 public:
  // intervals: the run's interval list by contig, null or empty for none.
  StreamHandler(const AlgoContext* ctx, GVCFtyper& algo, Streamer* streamer, const GVCFIntervals* intervals);
  ~StreamHandler() override;

  // Genotypes every site of the window into task.output.
  void processWindow(StreamTask& task);
  void emit(VCFRecord& record) override;
  // Handlers are driven only through processWindow.
  void exec(Locus start, Locus end) override;

  Streamer* streamer;

 private:
  const GVCFIntervals* intervals_;
  std::vector<GVCFOutputRecord>* output_ = nullptr;
  std::string line_;
};
