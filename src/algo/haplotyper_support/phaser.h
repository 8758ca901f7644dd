#pragma once
// Read-backed phasing of the calls of one active region by the candidate
// haplotypes that carry them: sites whose ALT alleles ride on the same (or
// on complementary) haplotypes are phased together, and each phased record
// gets the FORMAT fields PID (the group's identifier) and PGT (its phased
// genotype), optionally PS. A phaser lives for one region: the caller
// appends each site's record to its own vector, then calls add; phase runs
// once per sample and writes into those records.
#include <cstdint>
#include <string>
#include <vector>

#include "vcf/vcf_record.h"

class Phaser {
 public:
  virtual ~Phaser() = default;
  // One site: its ALT alleles and, per allele (REF first), the indices of
  // the haplotypes that carry it.
  virtual void add(const std::vector<Allele>& alts, const std::vector<std::vector<int>>& alleleHaps) = 0;
  virtual void phase(const char* sample) = 0;

  // The summed distance (last minus first position) of the groups written.
  int32_t phasedSpan = 0;
};

// "<1-based position>_<REF bytes>_<first ALT bytes>", the bytes as stored.
std::string phase_group_id(const VCFRecord& record);

// Mode 2 links the sites pair by pair, and gives up on the whole region when
// a link would join two groups; mode 1 groups sites by identical haplotype
// sets at once.
class BuggyPhaser : public Phaser {
 public:
  BuggyPhaser(int hapCount, int refHap, std::vector<VCFRecord>* records, int mode, bool writePS = false);
  void add(const std::vector<Allele>& alts, const std::vector<std::vector<int>>& alleleHaps) override;
  void phase(const char* sample) override;
  virtual void setOption(bool ps) { writePS = ps; }

 private:
  using HapSet = std::vector<bool>;
  void phaseLinked(const char* sample);
  void phaseGrouped(const char* sample);
  // psPos: the 1-based position PS carries when writePS is set; 0 for none.
  void write(const char* sample, size_t site, const std::string& pid, const char* pgt, int32_t psPos);
  VCFRecord& recordOf(int32_t ref) { return (*records)[static_cast<size_t>(ref < 0 ? -ref : ref) - 1]; }

  int32_t hapCount;
  int32_t refHap;
  std::vector<VCFRecord>* records;  // not owned
  int32_t mode;
  // Per site: the haplotypes without the ALT when the probe haplotype
  // carries it, else its carriers; the reference haplotype left out. The
  // site's reference is +(record index + 1) in the first case, negated in
  // the second, so that equal sets with equal signs are in phase.
  std::vector<HapSet> sets;
  std::vector<int32_t> refs;
  bool writePS = false;
};
