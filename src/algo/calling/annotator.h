#pragma once
// Annotations pluggable by header ID. Each annotator kind declares the header
// lines of the IDs it can produce in a table; one global builder per kind
// registers every row of its table, before main, in the INFO or FORMAT
// registry. For each requested ID the builder with the highest positive
// score for the running algo serves it (the first registered on equal
// scores), and each chosen builder yields one annotator per algo.
//
// Annotator objects are shared by all the engines of an algo: annotate runs
// concurrently on several threads, so it keeps no state between calls and
// writes only the IDs enabled on it.
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/calling/allele_count.h"
#include "vcf/vcf_cache.h"
#include "vcf/vcf_record.h"

class Algo;
class Read;
class VCFHeader;
struct ReadClip;

// One row of a kind's header-line table; a table ends at a row whose id is
// null. The description keeps its enclosing double quotes.
struct AnnotationHeaderLine {
  int32_t kind;  // 1 INFO, anything else FORMAT
  const char* id;
  const char* number;
  const char* type;
  const char* description;
};

// The per-site inputs a calling engine hands to every annotator. Pointers
// are the caller's; genotypes, gqMean and gqStddev are filled by
// fillGenotypes before any annotator runs.
class AnnotationContext {
 public:
  virtual ~AnnotationContext() = default;

  const char* chrom = nullptr;
  uint32_t pos = 0;
  const Allele* ref = nullptr;
  // ALTs in order; a length of 0 marks a dropped ALT, which keeps its index.
  const std::vector<Allele>* alleles = nullptr;
  double qual = 0;
  std::vector<GenotypeLikelihoods>* likelihoods = nullptr;  // per output sample
  const std::list<Read*>* pileup = nullptr;
  const std::vector<ReadClip>* readClips = nullptr;
  // One row per clip, one column per allele (REF first); a NaN in column 0
  // takes the row out of allele assignment.
  const double* readLikelihoods = nullptr;
  const AlleleCountResult* acResult = nullptr;
  uint32_t windowStart = 0;
  uint32_t windowEnd = 0;
  const std::vector<char>* windowBases = nullptr;
  const std::vector<std::string>* samples = nullptr;
  const std::vector<int>* sampleIds = nullptr;
  const std::vector<int>* sampleIndex = nullptr;
  int32_t variantType = 0;
  std::vector<std::vector<int>> genotypes;
  double gqMean = 0;
  double gqStddev = 0;

  // CHROM, POS, end, REF, the retained ALTs, QUAL (and SVTYPE for breakends).
  void fillSite(VCFRecord& record) const;
  // GT, PL, GQ, AD, DP of every sample and the called genotypes.
  void fillGenotypes(VCFRecord& record);
  // The ID column and the DB flag from the known sites at this position.
  void annotateDbsnp(VCFRecord& record, const std::vector<const VCFCache::Event*>& known) const;

 private:
  void countReads(VCFRecord& record, size_t s, std::vector<int>& ad, int& dp) const;
};

class Annotator {
 public:
  // Accumulator that recombines one raw annotation over many gVCF records.
  // The joint genotyper feeds it the key's text of every input record of a
  // site with the map from the site's alleles to that record's alleles
  // (negative: the record lacks the allele), then asks for the combined text.
  class RawData {
   public:
    explicit RawData(std::string id) : id(std::move(id)) {}
    virtual ~RawData() = default;
    virtual void clear() = 0;
    // False when the text is malformed; values read before the fault stay.
    [[nodiscard]] virtual bool accumulate(const std::vector<int>& alleleMap, const char* text, size_t len) = 0;
    // False, leaving both strings alone, when nothing was accumulated.
    [[nodiscard]] virtual bool output(std::string& key, std::string& value) = 0;

    std::string id;
  };

  // The accumulator a kind uses for a raw ID; kinds without raw data keep this.
  static std::unique_ptr<RawData> makeRawData(const char*) { return nullptr; }

  virtual ~Annotator() = default;
  virtual void annotate(VCFRecord& record, const AnnotationContext& ctx) = 0;
  // For every row of the table: drops the header's definition of the ID,
  // then adds the row's when the ID is enabled here.
  virtual void addHeaderLines(VCFHeader& header);

  bool hasInfo(const char* id) const { return infoIds.count(id) != 0; }
  bool hasFormat(const char* id) const { return formatIds.count(id) != 0; }
  void setInfo(VCFRecord& record, const char* id, const char* fmt, ...) const
      __attribute__((format(printf, 4, 5)));
  void setInfoInt(VCFRecord& record, const char* id, const int& value) const;
  void setInfoDouble(VCFRecord& record, const char* id, const double& value) const;
  void setFormat(VCFRecord& record, const char* sample, const char* id, const char* fmt, ...) const
      __attribute__((format(printf, 5, 6)));

  const AnnotationHeaderLine* lines = nullptr;
  int32_t gvcf = 0;
  std::set<std::string> infoIds;
  std::set<std::string> formatIds;
};

class AnnotatorBuilder {
 public:
  explicit AnnotatorBuilder(const AnnotationHeaderLine* lines) : lines(lines) {}
  virtual ~AnnotatorBuilder() = default;
  AnnotatorBuilder(const AnnotatorBuilder&) = delete;
  AnnotatorBuilder& operator=(const AnnotatorBuilder&) = delete;

  virtual std::unique_ptr<Annotator> create(int gvcf) = 0;
  virtual std::unique_ptr<Annotator::RawData> createRawData(const char* id) = 0;
  // How well this builder suits the algo; 0 or less: it does not serve it.
  virtual int score(const Algo* algo) const = 0;

  const AnnotationHeaderLine* lines;
};

using AnnotatorRegistry = std::multimap<std::string, AnnotatorBuilder*>;
// Process-wide, built on first use so that they exist before any builder
// registers; equal IDs keep their registration order.
AnnotatorRegistry& infoAnnotatorRegistry();
AnnotatorRegistry& formatAnnotatorRegistry();

// Inserts every row of the table into its registry, in table order.
void register_annotator_rows(const AnnotationHeaderLine* lines, AnnotatorBuilder* builder);

// The first builder with the highest positive score for algo, or null.
AnnotatorBuilder* best_annotator_builder(const AnnotatorRegistry& registry, const std::string& id, const Algo* algo);

template <class X>
class TemplateAnnotatorBuilder : public AnnotatorBuilder {
 public:
  explicit TemplateAnnotatorBuilder(const AnnotationHeaderLine* lines) : AnnotatorBuilder(lines) {
    register_annotator_rows(lines, this);
  }
  std::unique_ptr<Annotator> create(int gvcf) override {
    auto a = std::make_unique<X>();
    a->lines = lines;
    a->gvcf = gvcf;
    return a;
  }
  std::unique_ptr<Annotator::RawData> createRawData(const char* id) override { return X::makeRawData(id); }
  int score(const Algo*) const override { return 1; }
};

// Serves only algos of class A, ahead of the generic builders.
template <class X, class A>
class AlgoSpecificAnnotatorBuilder : public TemplateAnnotatorBuilder<X> {
 public:
  using TemplateAnnotatorBuilder<X>::TemplateAnnotatorBuilder;
  int score(const Algo* algo) const override { return algo && dynamic_cast<const A*>(algo) ? 10 : 0; }
};
