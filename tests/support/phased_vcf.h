#pragma once
// A small phased VCF for the read-phasing tests, with the chr1 bases and the
// reads that go with it.
#include <map>
#include <string>

#include "support/process.h"

namespace phased {

// Sites (1-based): 51 C>G and 61 T>A in phase set 51 (haplotype 2 carries
// the ALTs); 211 with PS "." (unphased); 221 A>G with GT ".|1" in phase set
// 201; on chr3 a 20-base deletion at 1040 and a SNP at 1101 in phase set 1000.
inline constexpr char kVcf[] =
    "##fileformat=VCFv4.2\n"
    "##contig=<ID=chr1,length=400>\n"
    "##contig=<ID=chr3,length=5000>\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "##FORMAT=<ID=PS,Number=1,Type=Integer,Description=\"Phase set\">\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n"
    "chr1\t51\t.\tC\tG\t50\tPASS\t.\tGT:PS\t0|1:51\n"
    "chr1\t61\t.\tT\tA\t50\tPASS\t.\tGT:PS\t0|1:51\n"
    "chr1\t211\t.\tC\tT\t50\tPASS\t.\tGT:PS\t0|1:.\n"
    "chr1\t221\t.\tA\tG\t50\tPASS\t.\tGT:PS\t.|1:201\n"
    "chr3\t1040\t.\tAAAAAAAAAAAAAAAAAAAA\tA\t50\tPASS\t.\tGT:PS\t0|1:1000\n"
    "chr3\t1101\t.\tA\tC\t50\tPASS\t.\tGT:PS\t0|1:1000\n";

// Bases of chr1 [from, to): 'A' everywhere but at the 0-based positions of
// `at` inside the range.
inline std::string bases(int from, int to, const std::map<int, char>& at) {
  std::string s(to - from, 'A');
  for (auto [p, c] : at)
    if (p >= from && p < to) s[p - from] = c;
  return s;
}

// A forward read of chr1 at the 0-based start, every base of one quality
// ('?' 30, 'I' 40), aligned by cigar (all M when empty), with its tags.
inline std::string row(const std::string& name, int start0, const std::string& seq, char qual = '?',
                       const std::string& cigar = "", const std::string& tags = "") {
  return name + "\t0\tchr1\t" + std::to_string(start0 + 1) + "\t60\t" +
         (cigar.empty() ? std::to_string(seq.size()) + "M" : cigar) + "\t*\t0\t0\t" + seq + "\t" +
         std::string(seq.size(), qual) + tags + "\n";
}

// Writes text to path, and path.gz compressed by bgzip with its tabix index;
// false when a tool failed.
inline bool write_indexed(const std::string& path, const std::string& text) {
  write_file(path, text);
  const std::string q = "'" + path + "'", gz = "'" + path + ".gz'";
  return run_shell("bgzip -c " + q + " > " + gz + " && tabix -p vcf " + gz).status == 0;
}

}  // namespace phased
