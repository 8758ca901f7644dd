#pragma once
// Phasing that follows the allele of every candidate haplotype across the
// sites of a region. Mode 0 phases windows that exactly two haplotype paths
// span; modes 1 and 2 accept a window (mode 2: the whole region) only when
// whole copy numbers of the haplotype paths reproduce the sample's called
// genotypes exactly.
#include <cstdint>
#include <string>
#include <vector>

#include "algo/haplotyper_support/phaser.h"

// Least-squares copy numbers x of the paths (columns of 0/1 node values)
// against the node counts, rounded to integers: 0 when the normal equations
// are singular (dependent paths), 1 when the rounded x reproduce the counts
// exactly, 2 otherwise (a negative copy number included).
int solve(const std::vector<std::vector<int>>& paths, const std::vector<int>& counts, std::vector<int>& x);

class GraphPhaser : public Phaser {
 public:
  GraphPhaser(int hapCount, std::vector<VCFRecord>* records, int mode);
  void add(const std::vector<Allele>& alts, const std::vector<std::vector<int>>& alleleHaps) override;
  void phase(const char* sample) override;

  void phase0(const char* sample);
  void phase1(const char* sample);
  void phase2(const char* sample);

 private:
  using Paths = std::vector<std::vector<int>>;
  VCFRecord& recordOf(size_t site) { return (*records)[static_cast<size_t>(siteRefs[site]) - 1]; }
  // Distinct allele vectors over sites [i, e) of the haplotypes that carry a
  // real allele at each and a non-REF one at one site at least, sorted.
  Paths allelePaths(size_t i, size_t e) const;
  // Node layout (first node of each site, and the total after the last).
  std::vector<int> nodeStarts() const;
  // Distinct 0/1 node vectors of all haplotypes over nodes [from, to), sorted.
  Paths nodePaths(const std::vector<int>& starts, size_t i, size_t e) const;
  std::vector<int> genotypeCounts(const char* sample, const std::vector<int>& starts) const;
  void writeChromosomes(const char* sample, const std::vector<int>& starts, size_t i, size_t e,
                        const Paths& paths, const std::vector<int>& copies);

  std::vector<VCFRecord>* records;  // not owned
  std::vector<int32_t> siteRefs;
  std::vector<int32_t> altCounts;
  std::vector<int32_t> realCounts;
  // Per haplotype, per site: the allele it carries in the numbering of the
  // alleles that take part (REF 0), or the site's ALT count + 1 for none.
  std::vector<std::vector<int32_t>> hapAlleles;
  int32_t mode;
};
