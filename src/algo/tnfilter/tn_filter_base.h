#pragma once
// What most somatic filters share: the id, one FILTER header line, the
// kind, and one of the two status rules. A filter judged allele by allele
// gives each allele its id or "SITE" and fails the site when every allele
// fails; the others give no allele words and fail the site by their first
// value.
#include <string>

#include "algo/tnfilter/tn_filter.h"

class TNFilterBase : public TNFilter {
 public:
  TNFilterBase(const std::string& id, const char* description, int type, bool perAllele)
      : id_(id), description_(description), type_(type), perAllele_(perAllele) {}

  void addHeaderLines(VCFHeader& header) const override;
  std::vector<std::string> alleleStatus(const std::vector<double>& probs, double threshold) const override;
  std::map<std::string, double> siteFilters(const std::vector<double>& probs, double threshold) const override;
  int type() const override { return type_; }
  const std::string& name() const override { return id_; }

 private:
  std::string id_;
  const char* description_;  // the FILTER line's Description, without quotes
  int type_;
  bool perAllele_;
};
