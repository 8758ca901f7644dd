#pragma once
// The somatic filter interface. A filter looks at one VCF record and gives
// every ALT allele the probability that it is an error of the kind the
// filter watches; the filtering algo combines these answers into the
// record's per-allele status and its FILTER column (filter_status.h).
//
// Probability list: one value per ALT allele (REF not counted). An empty
// list is no opinion, which is not the same as a list of zeros.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/calling/variant_getter.h"
#include "genome/locus.h"
#include "vcf/vcf_header.h"
#include "vcf/vcf_record.h"

class SomaticClustering;
class TNFilter;

// What a filter watches, and so in which of the three maxima its values count.
enum TNFilterType : int {
  kTNArtifact = 0,        // a technical error that does not come from the sample's DNA
  kTNNonSomatic = 1,      // a real allele that is not somatic (germline, contamination)
  kTNTumorEvidence = 2,   // the tumour does not support the allele strongly enough
};
constexpr int kTNFilterTypes = 3;

// One filter's probability list for a record. A record's filter
// probabilities are the entries of the filters that gave a list; an absent
// entry and an empty list mean the same to every reader.
struct TNFilterProbs {
  const TNFilter* filter;
  std::vector<double> probs;
};
using RecordFilterProbs = std::vector<TNFilterProbs>;

// Per filter type, per ALT allele: the largest value a filter of that type
// gave the allele, or 0.
using TypeMaxima = std::vector<std::vector<double>>;

class TNFilter {
 public:
  virtual ~TNFilter() = default;

  // An independent copy for one learning engine; null for a filter that
  // does not learn.
  virtual std::unique_ptr<TNFilter> clone() const { return nullptr; }
  // Takes in what a clone made from this filter has learned.
  virtual void mergeLearned(const TNFilter& /*learned*/) {}
  virtual void learn(const VariantGetter& /*record*/, const std::vector<double>& /*combined*/,
                     const TypeMaxima& /*maxima*/, const RecordFilterProbs& /*probs*/) {}
  virtual void finishLearning() {}

  // The probability list of the record; `ref` holds the reference bases of
  // the current window, which starts at `refStart`. Must not change the
  // filter: one filter serves every worker thread of the predicting pass.
  virtual std::vector<double> predict(const VariantGetter& record, const std::vector<unsigned char>& ref,
                                      Locus refStart) const = 0;

  virtual void addHeaderLines(VCFHeader& /*header*/) const {}
  virtual void annotate(VCFRecord& /*record*/, const std::vector<double>& /*probs*/, double /*threshold*/) const {}
  // One status word per value: the filter's id or "SITE".
  virtual std::vector<std::string> alleleStatus(const std::vector<double>& /*probs*/, double /*threshold*/) const {
    return {};
  }
  // Filter name to value, for the filters that fail the whole site.
  virtual std::map<std::string, double> siteFilters(const std::vector<double>& probs, double threshold) const = 0;
  virtual int type() const = 0;
  // The FILTER id: the registry key, the header line's ID and the status word.
  virtual const std::string& name() const = 0;
};

// Parameter name to the value text given on the command line, one map per
// filter; a name absent from the map takes the filter's default.
using TNFilterParams = std::map<std::string, std::string>;

// What every builder receives besides the parameters.
struct TNFilterContext {
  std::string tumorSample;
  std::string normalSample;  // empty without a normal sample
  SomaticClustering* clustering = nullptr;  // the run's model, not owned
  // The reference's contigs, for side tables that name them; not owned.
  const std::vector<Contig>* contigs = nullptr;
};
