#pragma once
// Phasing of the somatic calls of one active region by haplotype
// membership. Each call is described by the supported haplotypes whose
// membership in its allele differs from an anchor haplotype's (its mask);
// calls with equal masks form a phase group, and their records get the
// FORMAT fields PID (the group's identifier) and PGT ("0|1" when the call
// sits on the anchor's side like the group's first call, else "1|0").
// Calls flagged germline_risk are grouped apart first; each of their groups
// may then absorb the nearest group of other calls whose mask is nested with
// its own, so that a risky call and the calls riding with it share a group.
//
// A phaser lives for one region: the caller appends each record to its list,
// then calls add for it; after the last record it calls phase once per
// sample and reads phaseSpan.
#include <cstdint>
#include <vector>

#include "vcf/vcf_record.h"

class TNPhaser {
 public:
  virtual ~TNPhaser() = default;
  // One site: its ALT alleles (dropped ones have length 0), the haplotypes
  // carrying each allele (entry 0 REF, entry i + 1 ALT i), and whether the
  // record carries the germline_risk filter.
  virtual void add(const std::vector<Allele>& alleles, const std::vector<std::vector<int>>& alleleHaplotypes,
                   bool germlineRisk) = 0;
  // Writes PID and PGT for `sample` into every group of two sites or more.
  virtual void phase(const char* sample) = 0;

  // The summed span (last site's position minus first's) of the groups
  // written so far, over every call of phase.
  int32_t phaseSpan = 0;
};

class BuggyTNPhaser : public TNPhaser {
 public:
  // None of the three is owned; all must outlive the phaser. Only the
  // length of `haplotypes` is used.
  BuggyTNPhaser(const std::vector<Allele>* haplotypes, std::vector<VCFRecord>* calls,
                const std::vector<int>* haplotypeSupported);

  void add(const std::vector<Allele>& alleles, const std::vector<std::vector<int>>& alleleHaplotypes,
           bool germlineRisk) override;
  void phase(const char* sample) override;

 private:
  using Mask = std::vector<bool>;

  int32_t haplotypeCount() const { return static_cast<int32_t>(haplotypes->size()); }
  bool supported(int32_t h) const {
    return static_cast<size_t>(h) < haplotypeSupported->size() && (*haplotypeSupported)[static_cast<size_t>(h)] != 0;
  }
  VCFRecord& callOf(int id) { return (*calls)[static_cast<size_t>(id < 0 ? -id : id) - 1]; }
  void writeGroup(const char* sample, const std::vector<int>& ids);

  const std::vector<Allele>* haplotypes;
  std::vector<VCFRecord>* calls;
  const std::vector<int>* haplotypeSupported;
  // Never serves as anchor: the reference haplotype.
  int32_t excludedHaplotype = 0;
  Mask currentMask;
  // Per recorded site: its mask; the 1-based index of its record, negated
  // when the anchor does not carry the allele; its germline_risk flag.
  std::vector<Mask> masks;
  std::vector<int> siteIds;
  std::vector<bool> germlineRisk;
};
