#pragma once
// The point records of recalibration: one annotation vector per candidate
// site with its labels from the resource sets, and the classification and
// parsing that turn one VCF record into such a site.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vcf/vcf_event.h"

class MultivariateGaussian;

// The point the mixture models work on.
class Datum {
 public:
  Datum() = default;
  Datum(const Datum&) = default;
  Datum(Datum&&) noexcept = default;
  Datum& operator=(const Datum&) = default;
  Datum& operator=(Datum&&) noexcept = default;
  virtual ~Datum() = default;

  // n values (new ones 0.0) and n missing flags (new ones set).
  virtual void resize(int n);

  // While collecting, the Phred-scaled prior; once the shard is done, the
  // prior as log10 odds.
  double prior = 2.0;
  double lod = 0;                                  // VQSLOD, once evaluated
  const MultivariateGaussian* assignment = nullptr;  // last k-means component; not owned
  int32_t culprit = -1;                            // worst annotation, -1 none
  std::vector<double> x;                           // annotation values; NaN = missing
  std::vector<bool> missing;                       // filled before training
};

// Bits of variantTypeMask. A site with kVarIndel set is of the INDEL class,
// any other (MNP-only included) of the SNP class.
enum VarTypeBits : int16_t { kVarSnp = 1, kVarIndel = 2, kVarMnp = 4 };

// One VCF site: its labels and scores. Its annotation values live beside
// it in one block of rows (a site is held by the million: no per-site
// allocation), and missing flags are kept the same way once training starts.
class VariantDatum {
 public:
  // While collecting, the Phred-scaled prior; once the shard is done, the
  // prior as log10 odds.
  double prior = 2.0;
  double lod = 0;     // VQSLOD, once evaluated
  int32_t culprit = -1;  // worst annotation, -1 none
  int16_t type = 0;      // variantTypeMask of the ALT alleles
  int16_t nAlleles = 0;
  uint32_t pos = 0;  // 0-based start
  int32_t refLen = 0;
  int32_t contig = -1;  // index in the run's contig list, -1 when unknown
  bool known = false;
  bool truth = false;
  bool training = false;
  bool bad = false;
  bool ti = false;   // biallelic transition
  bool snp = false;  // exactly one ALT, of type SNP
  bool outlier = false;
  bool aggre = false;  // from an aggregate file
};

// Column k of a record (0 = ID ... 5 = INFO), "" when the line lacks it.
inline const char* eventColumn(const VCFEvent& event, int k) {
  return event.ncol > static_cast<uint32_t>(k) ? event.column(k) : "";
}

// The OR of the kinds of the comma-separated ALT entries against REF: an
// entry of REF's length is a SNP (one base) or MNP, another length an
// INDEL; an empty entry or one equal to REF adds nothing. No other allele
// text is special: "." against one base is a SNP. Stores the entry count in
// *nAlleles when given.
int16_t variantTypeMask(const char* ref, const char* alt, int16_t* nAlleles);

using FilterSet = std::set<std::string, std::less<>>;

// Fills `datum` from one record: position, REF length, contig (-1 when
// `contigIndex` lacks it), the SNP and transition flags from `type` and
// nAlleles (set beforehand), and, with `annotations`, one value per name
// appended to `values`: the last INFO value of that key read as a number
// (text after the number ignored), NaN when absent, empty or unreadable
// (with "Invalid KEY=VALUE" on standard error at debug 10 or more). False,
// with nothing appended, when a FILTER entry other than empty, ".", PASS
// (any case) or one in `ignoreFilters` refuses the record.
bool parseVariantDatum(const VCFEvent& event, VariantDatum& datum, const std::vector<std::string>* annotations,
                       std::vector<double>& values, const std::map<std::string, int>& contigIndex,
                       const FilterSet* ignoreFilters, int debug);

// A FILTER column that lets a site through: every ';'-separated entry is
// empty, "." or PASS in any case, or one of `ignore`.
bool filterPasses(std::string_view filter, const FilterSet& ignore);

// An INFO value read as strtod reads it: the number at the start, text
// after it ignored. False when no number starts the text or it is not
// finite.
bool readLeadingDouble(std::string_view text, double& value);
