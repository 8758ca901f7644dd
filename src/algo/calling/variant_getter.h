#pragma once
// A typed view of one VCF data line: VariantGetter turns a line parsed by
// the block-cached reader into a VCFRecord whose alleles point into the
// line (valid while the reader holds it). VariantFeatureTable turns records
// into vectors of numbers over chosen scalar INFO and FORMAT keys.
#include <string>
#include <vector>

#include "vcf/vcf_cache.h"
#include "vcf/vcf_header.h"
#include "vcf/vcf_record.h"

// The REF and ALT alleles of a parsed line as VariantGetter reads them:
// symbolic alleles become their code-table entries, "." is no ALT and an
// empty ALT column one empty allele. alts is cleared first; the alleles
// point into the line.
void lineAlleles(const VCFCache::Event& line, Allele& ref, std::vector<Allele>& alts);

class VariantGetter {
 public:
  VariantGetter(const VCFCache::Event& line, const VCFHeader& header, VCFRecord& record);
  VCFRecord* record;
};

class VariantFeatureTable {
 public:
  // Prints each key on standard output; throws RuntimeError for a key that
  // is not a defined scalar Integer or Float.
  VariantFeatureTable(const VCFHeader& header, const std::vector<std::string>& infoKeys,
                      const std::vector<std::string>& formatKeys);
  // One entry per INFO key, then per sample one per FORMAT key; NaN where
  // the record lacks the key.
  void fill(const VCFRecord& record, std::vector<double>& out) const;
  // The same from a raw data line, its INFO column cut at ';' and '='.
  void fill(const VCFCache::Event& line, std::vector<double>& out) const;

 private:
  std::vector<std::string> infoKeys_, formatKeys_, samples_;
};
