#pragma once
// How the somatic filters read a record's INFO and FORMAT values, and the
// helpers that turn a probability list into status words and site filters.
//
// Getters: an absent key, an absent sample or an empty list gives a copy of
// the fallback (a FORMAT value "." is absent already in the record view; an
// INFO value "." is kept and is not a number). Every value must be a number
// as a whole, within range; otherwise RecordValueError naming the field and
// the value, which the caller of predict receives.
#include <map>
#include <string>
#include <vector>

#include "algo/calling/variant_getter.h"
#include "base/exception.h"

// A record's value that is not the number its filter reads ("INFO/TLOD
// value '.' is not a number"). The pass over the records adds the file and
// the record's place: a value read as a default or a number's prefix would
// change the verdicts without a word.
class RecordValueError : public InvalidArgument {
 public:
  using InvalidArgument::InvalidArgument;
};

std::vector<double> getInfoDoubles(const VariantGetter& record, const std::string& key,
                                   const std::vector<double>& fallback);
std::vector<double> getSampleDoubles(const VariantGetter& record, const std::string& sample, const std::string& key,
                                     const std::vector<double>& fallback);
std::vector<int> getSampleInts(const VariantGetter& record, const std::string& sample, const std::string& key,
                               const std::vector<int>& fallback);
// The sample's texts of a FORMAT key; empty when the key or sample is absent.
std::vector<std::string> getSampleStrings(const VariantGetter& record, const std::string& sample,
                                          const std::string& key);
// Empty when the key is absent or has no values.
std::vector<int> getInfoInts(const VariantGetter& record, const std::string& key);
// The key is in the INFO column, with values or as a flag.
bool hasInfo(const VariantGetter& record, const std::string& key);

size_t altCount(const VariantGetter& record);
// A symbolic allele ("<NON_REF>" and the like) is held as one byte below 32.
bool isSymbolicAllele(const Allele& allele);
inline bool isSymbolicAlt(const VariantGetter& record, size_t i) { return isSymbolicAllele(record.record->alts[i]); }

// A list read from the record must have one value per ALT allele (plus one
// for REF where the key has one): any other length is a malformed record,
// which ends the run rather than be read past its end or half-judged.
// Throws InvalidArgument "Invalid VCF format with inconsistent number of
// fields at CONTIG:POS" (POS 0-based).
void checkFieldCount(const VariantGetter& record, size_t count, size_t expected);
[[noreturn]] void throwInconsistentFields(const std::string& contig, long pos);

// Status words and site filters; every comparison with the threshold is
// strict, so a value equal to it fails nothing.
// One word per value: `id` above the threshold, else "SITE".
std::vector<std::string> alleleStatusByThreshold(const std::vector<double>& probs, const std::string& id,
                                                 double threshold);
// {id: 1.0} when the list is not empty and every value is above the threshold.
std::map<std::string, double> siteFilterIfAllFail(const std::vector<double>& probs, const std::string& id,
                                                  double threshold);
// {id: first value} when the list is not empty and its first value is above the threshold.
std::map<std::string, double> siteFilterByFirst(const std::vector<double>& probs, const std::string& id,
                                                double threshold);

// The Phred value the filters write for an error probability p:
// -10 log10 p, 93 above 93 (p = 0 included), else rounded and at least 1.
int phred_quality(double p);
