#pragma once
// The base of every small-variant caller: the output VCF header and its
// standard lines, the settings that decide which calls are written and how
// they are filtered, the requested annotations and their annotators, the
// dbSNP and given-alleles readers, split-by-sample groups, model bundles,
// and the single output writer to which the engines' shard part files are
// appended in genome order by the merge thread.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/calling/allele_count.h"
#include "algo/calling/annotator.h"
#include "index/genome_index.h"
#include "vcf/gvcf_writer.h"
#include "vcf/vcf_cache.h"
#include "vcf/vcf_header.h"
#include "vcf/vcf_record.h"

class BGZFHandle;
class FAHandle;
class Read;
struct ReadClip;

enum EmitMode : int { kEmitVariant = 0, kEmitConfident = 1, kEmitAll = 2, kEmitGvcf = 3 };
enum GenotypeModel : int { kModelCoalescent = 0, kModelMultinomial = 1 };
// Bits of the variant types, as Allele::variantType sets them.
enum VariantTypeBit : int { kVarSnp = 1, kVarIndel = 2, kVarMnp = 4, kVarBnd = 8 };

// GQ band bounds from "low[-high[/step]],...": ascending, ending with
// 2147483647. False on a malformed list.
bool parseGQBands(std::vector<int>& bounds, const char* text);

// The index of text among words, case ignored; -1 when it is none of them.
int option_word_index(const char* text, std::initializer_list<const char*> words);

// Bit set of how the ALTs of non-zero length differ from the reference.
int variant_type(const Allele& ref, const std::vector<Allele>& alts);

// The contig lines of the reference (with its build) and its "reference"
// line; the contigs, for the writer's index.
std::vector<Contig> add_reference_lines(VCFHeader& header, const FAHandle& reference);
// Lists the contigs of an input's header in the reference's order
// (VCFHeader::orderContigs), for an output that writes the input's records
// again in the order a run walks them.
void order_contigs_as_reference(VCFHeader& header, const FAHandle& reference);
// The run's command line as the header shows it, quoted
// (quoted_header_value): the driver's words, " --algo" and the algo's words
// (its name first), each written so that it reads back (algo_command_line).
std::string quoted_command_line(const std::string& driverWords, int argc, char** argv);

class VariantCallAlgo : public Algo {
 public:
  class Engine;
  class Result;

  VariantCallAlgo(AlgoContext* ctx, const char* name);
  ~VariantCallAlgo() override;

  // The command-line header line from the driver's words and argv (the
  // algo's own words, its name first).
  void setCommandLine(int argc, char** argv);
  void addCommandLineHeader(const std::string& quotedCommandLine);

  void start() override;
  void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
  void finish() override;
  void report(std::map<std::string, std::vector<std::string>>& stats) override;
  // Reads the caller's own part of a model bundle's payload.
  virtual bool loadModelFile(const std::string& modelText);

  bool addInfoAnnotation(const char* id);
  bool addFormatAnnotation(const char* id);
  bool removeInfoAnnotation(const char* id);
  bool removeFormatAnnotation(const char* id);
  // Applies a user list ("none", "!ID", "ID"); throws on unknown IDs.
  void setAnnotations(const std::vector<std::string>& list);
  // Creates the annotators of the requested IDs, which add their header lines.
  void initAnnotators();

  // The output writer: per-group outputs too when groups are given and the
  // run is not one part of a sharded traversal.
  static std::unique_ptr<VCFWriter> createWriter(const std::string& algoName, const std::string& outputPath,
                                                 const std::map<std::string, std::vector<std::string>>& groups,
                                                 VCFHeader& header, const GenomeIndex::Param& params);
  void loadSplitConfig(const char* path);
  // Writes the output from partial files of earlier runs.
  void mergeFiles(int count, char** files);
  // Finds "--model F" / "--model=F", loads the bundle and puts its options
  // in place of the option.
  void loadModelBundle(int& argc, char**& argv);
  // A caller's gq_bands option; throws on a malformed list.
  void setGQBands(const char* text);
  // Claims the output and its index before anything is opened.
  void claimVcfOutput();
  // The positional words of a caller from argv[first]: the output path, and
  // with merge the partial files, whose merge is arranged (true: the caller
  // has nothing more to set up). Without merge the run must have a
  // reference and reads. Throws InvalidArgument with the caller's messages.
  bool takeOutputAndInputs(bool merge, int argc, char** argv, int first);
  // Keeps the requested input samples in that order; every repeated or
  // unknown name is printed first, then InvalidArgument ": invalid sample
  // list" is thrown.
  void selectSamples(const std::vector<std::string>& requested);
  // Opens the given-alleles VCF; throws when its contigs do not fit the
  // reference.
  void openGiven(const std::string& path);

  VCFHeader header;
  std::vector<std::unique_ptr<Annotator>> annotators;
  std::set<std::string> infoAnnotations;
  std::set<std::string> formatAnnotations;
  std::vector<std::string> sampleNames;
  std::vector<int> sampleIds;
  std::vector<int> sampleIndex;
  double callConf = 30.0;
  double emitConf = 30.0;
  int emitMode = kEmitVariant;
  int genotypeModel = kModelCoalescent;
  int varTypes = kVarSnp | kVarIndel;
  std::unique_ptr<VCFWriter> writer;
  std::vector<int> gqBands;
  std::vector<std::string> mergedInputs;
  // The merge run's own command line, quoted, for the line that records
  // what its output covers.
  std::string mergeCommandLine;
  std::string outputPath;
  std::string dbsnpPath;
  std::map<std::string, std::vector<std::string>> splitGroups;
  std::unique_ptr<VCFCache> dbsnp;
  std::unique_ptr<VCFCache> given;
  double snpHeterozygosity = 0.001;
  double indelHeterozygosity = 0.000125;
  double heterozygositySpread = 0.01;
  double refPseudoCount = 0;
  double snpPseudoCount = 0;
  double indelPseudoCount = 0;
  std::map<int, std::vector<double>> snpPriors;
  std::map<int, std::vector<double>> indelPriors;
  std::function<void()> nonTraversalAction;
  std::string modelPath;
  std::string modelId;
  std::vector<std::string> modelParams;
  std::vector<char*> modelArgv;

 private:
  GenomeIndex::Param indexParams() const;
};

class VariantCallAlgo::Result : public Algo::Result, public GVCFWriter::Result {
 public:
  long size() const override;
  std::string partPath;
};

class VariantCallAlgo::Engine : public Algo::Engine {
 public:
  Engine(const AlgoContext* ctx, VariantCallAlgo& algo);
  ~Engine() override;

  void prepare() override;
  std::unique_ptr<Algo::Result> done() override;
  // Writes one record to the shard's part file; callers may post-process first.
  virtual void emit(VCFRecord& record);
  // Whether this shard writes a record at pos. One that another shard
  // writes still goes through emit but ends no reference block here.
  virtual bool writesRecordAt(int32_t /*pos*/) const { return true; }

  // n > 0: write the site with n ALTs; -1: as a confident reference site;
  // 0: not at all. Drops (length 0) the ALTs below emitConf.
  int calcQual(const Allele& ref, std::vector<Allele>& alts, const std::vector<GenotypeLikelihoods>& gls,
               double* qual, int emitMode, double callConf, double emitConf, int genotypeModel, bool snpPrior);
  void emitVariant(int pos, const Allele& ref, const std::vector<Allele>& alts,
                   const std::vector<GenotypeLikelihoods>& gls, const std::list<Read*>* pileup, double qual,
                   const std::vector<ReadClip>* readClips, const double* readLikelihoods);
  static void writeVariant(Engine& engine, const char* contig, int pos, const Allele& ref,
                           const std::vector<Allele>& alts, const std::vector<GenotypeLikelihoods>& gls,
                           double qual, const std::list<Read*>* pileup, const std::vector<ReadClip>* readClips,
                           const double* readLikelihoods, uint32_t windowStart, uint32_t windowEnd,
                           const std::vector<char>* windowBases,
                           const std::vector<const VCFCache::Event*>& dbsnpRecords);
  // Takes the reference positions [pos, end) into gVCF blocks; likelihoods
  // hold ploidy + 1 log10 values per position.
  Locus addRefConfidence(Locus pos, Locus end, const char* refBases, const int* depths, const double* likelihoods,
                         int ploidy);
  void flushGQBlock();
  // Writes a finished reference block; the default goes through emit as a
  // record, engines whose emit passes blocks straight on may write the line.
  virtual void emitGQBlock(GQBlock& block);
  // The block's line straight to the shard's part file.
  void writeGQBlockLine(GQBlock& block);
  // A finished record out through the engine: a pending reference block is
  // flushed first (or the shard's head block starts here), the record is
  // emitted, and its end and the reference base there start the next block.
  void writeRecord(VCFRecord& rec, uint32_t windowStart, uint32_t windowEnd, const std::vector<char>* windowBases);
  // Ends the run when a given-alleles record's REF is not the reference's
  // bases: the user asked for that site, and calling it against other bases
  // would drop it without a word.
  void checkGivenRef(const VCFCache::Event& record);
  // log10 priors of the total ALT count for total ploidy n.
  const std::vector<double>& priors(int n, bool snp);

  VariantCallAlgo& owner;
  std::string partPath;
  double callConf, emitConf;
  int emitMode, genotypeModel, varTypes;
  std::unique_ptr<VCFWriter> partWriter;
  const std::vector<int>* gqBands;
  // Per GQ of 0..99 the first band above it, filled at the first reference
  // block: a search through the bands at every block start cost more than
  // the rest of the block's bookkeeping.
  std::vector<int> bandAbove_;
  // addRefConfidence's least scaled likelihoods per genotype, past diploid.
  std::vector<double> plLeast_;
  // The part file's handle when it is BGZF, whose block buffer takes the
  // block lines in place.
  BGZFHandle* partBgzf_ = nullptr;
  GQBlock block;
  GQBlock headBlock;
  double snpHeterozygosity, indelHeterozygosity, heterozygositySpread;
  double refPseudoCount, snpPseudoCount, indelPseudoCount;
  std::map<int, std::vector<double>> snpPriors, indelPriors;
  AlleleCountResult acResult;
  VCFRecord record;
  std::unique_ptr<VCFCache> dbsnp;
  std::unique_ptr<VCFCache> given;
  std::vector<const VCFCache::Event*> dbsnpRecords;
  uint32_t windowStart = 0;
  uint32_t windowEnd = 0;
  std::vector<char> windowBases;

 private:
  bool headUnset() const { return headBlock.start == -1; }
  // One data line of [pos, end) to the part file.
  void writeLine(const std::string& text, int32_t pos, int32_t end);
  // The line of [pos, end) is in the part file's handle: its write error
  // ends the run, else the line goes into the index.
  void lineWritten(IOHandle* h, int32_t pos, int32_t end);

  std::vector<char> givenRefBases_;
};
