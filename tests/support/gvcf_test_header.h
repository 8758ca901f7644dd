#pragma once
// The header of the small hand-written gVCFs of the joint-genotyping tests:
// the lines GVCFtyper requires of a gVCF (ALT NON_REF, INFO END, a
// GVCFBlock item), the FORMAT and INFO keys their records use, and the
// given contigs; the #CHROM line is the test's own.
#include <string>
#include <utility>
#include <vector>

inline std::string gvcf_test_header(const std::vector<std::pair<std::string, int>>& contigs) {
  std::string h =
      "##fileformat=VCFv4.2\n"
      "##ALT=<ID=NON_REF,Description=\"Any other allele\">\n"
      "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allelic depths\">\n"
      "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
      "##FORMAT=<ID=GQ,Number=1,Type=Integer,Description=\"Genotype quality\">\n"
      "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
      "##FORMAT=<ID=PL,Number=G,Type=Integer,Description=\"Likelihoods\">\n"
      "##GVCFBlock0-99=minGQ=0(inclusive),maxGQ=99(exclusive)\n"
      "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
      "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End\">\n";
  for (const auto& [name, length] : contigs)
    h += "##contig=<ID=" + name + ",length=" + std::to_string(length) + ">\n";
  return h;
}
