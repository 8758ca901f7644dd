#pragma once
// A region built by hand for the tumour-normal genotyping tests: haplotype
// alleles over the test's reference text, candidate events by position, and
// read groups standing for the samples. The test fixture derives from it and
// says which text is the reference.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "algo/haplotyper/haplotyper_types.h"
#include "genome/locus.h"
#include "sam/read_group.h"
#include "vcf/vcf_record.h"

namespace somatic_test {

class HandRegion {
 public:
  virtual ~HandRegion() = default;

  std::deque<std::string> texts;  // alternate bases the alleles point into
  std::vector<Allele> haps;
  qm::VarMap vars;
  std::vector<std::unique_ptr<ReadGroupInfo>> groups;

  ReadGroupInfo* group(int32_t sample) {
    groups.push_back(std::make_unique<ReadGroupInfo>());
    groups.back()->sampleIndex = sample;
    return groups.back().get();
  }
  // n haplotypes of 400 bases from 800, the first the reference.
  void haplotypes(size_t n) {
    haps.clear();
    for (size_t h = 0; h < n; ++h) haps.push_back(Allele(regionBases().c_str() + 800, 400, h == 0 ? 1 : 0));
  }
  // An SNV at p on haplotype hap (-1: a given allele).
  void snv(Locus p, int hap, char base) {
    texts.push_back(std::string(1, base));
    vars[p].push_back({hap, Allele(regionBases().c_str() + p, 1), Allele(texts.back().c_str(), 1, 0)});
  }
  // A deletion of len bases after the anchor p.
  void del(Locus p, int hap, int len) {
    const char* at = regionBases().c_str() + p;
    vars[p].push_back({hap, Allele(at, len + 1), Allele(at, 1, qm::kIndelEventFlag)});
  }

 protected:
  // The reference text the haplotypes and events point into.
  virtual const std::string& regionBases() const = 0;
};

}  // namespace somatic_test
