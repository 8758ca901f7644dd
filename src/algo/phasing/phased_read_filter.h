#pragma once
// The read filter "PhasedReadFilter": selects reads by haplotype, or tags
// them with their phase set and haplotype, from the phased variants of a VCF.
#include <memory>
#include <string>

#include "algo/phasing/read_haplotype.h"
#include "genome/fasta.h"
#include "reads/read_filter.h"
#include "vcf/vcf_cache.h"

class PhasedReadFilter : public ReadFilter {
 public:
  PhasedReadFilter() = default;
  ~PhasedReadFilter() override;
  Read* apply(Read* read) override;
  bool parseOptions(const char* options) override;
  bool init(const ReadHeader* header, FAHandle* reference, thread_coop* pool) override;
  std::unique_ptr<ReadTransform> clone(FAHandle* reference) const override;
  static void printHelp(const char* name, FILE* out);

  int32_t selectMask = 0;
  char tag[2] = {'H', 'P'};
  bool debug = false;

 private:
  std::unique_ptr<VCFCache> vcf_;
  std::unique_ptr<FAHandle> reference_;
  std::unique_ptr<ReadPhaser> phaser_;
};
