#pragma once
// A dozen reads as SAM text, for the read-filter tests and for the driver
// runs that judge the same filters: two contigs of 1000 bases, read groups
// grp1, grp2 and grp10 (a longer name that starts like grp1), a proper pair,
// a duplicate, a secondary, a supplementary and a QC-failed read, a read
// whose mate is unmapped, soft clips at one end and at both, an insertion,
// NM and XS tags, a read without a read group, and an unplaced read last.
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dozen {

// The SAM text. Each line of `replaced` (a SAM record without its line end)
// stands in for the read of the same name, for a test whose transform needs
// a read with other bases or tags.
inline std::string sam(const std::vector<std::string>& replaced = {}) {
  static const char* const kReads[] = {
      "r01\t99\tchr1\t100\t60\t10M\t=\t200\t110\tACGTACGTAC\t*\tRG:Z:grp1\tNM:i:0",
      "r02\t147\tchr1\t200\t60\t10M\t=\t100\t-110\tACGTACGTAC\t*\tRG:Z:grp1\tNM:i:1",
      "r03\t1107\tchr1\t300\t10\t10M\t=\t400\t110\tACGTACGTAC\t*\tRG:Z:grp2\tXS:Z:foo",
      "r05\t0\tchr1\t500\t0\t5M\t*\t0\t0\tACGTA\t*\tRG:Z:grp2",
      "r06\t256\tchr1\t600\t30\t5S5M\t*\t0\t0\tACGTACGTAC\t*\tRG:Z:grp10",
      "r07\t2048\tchr1\t700\t255\t15M\t*\t0\t0\tACGTACGTACGTACG\t*",
      "r08\t512\tchr2\t100\t40\t8S4M8S\t*\t0\t0\tACGTACGTACGTACGTACGT\t*\tRG:Z:grp1",
      "r09\t73\tchr2\t200\t50\t10M\t=\t200\t0\tACGTACGTAC\t*\tRG:Z:grp2",
      "r10\t16\tchr2\t300\t20\t2S8M\t*\t0\t0\tACGTACGTAC\t*\tRG:Z:grp1\tNM:i:2",
      "r11\t0\tchr2\t400\t60\t4M2I4M\t*\t0\t0\tACGTACGTAC\t*\tRG:Z:grp2\tXS:Z:bar",
      "r12\t163\tchr2\t500\t19\t10M\t=\t600\t110\tACGTACGTAC\t*\tRG:Z:grp1",
      "r04\t4\t*\t0\t0\t*\t*\t0\t0\tACGTACGTAC\t*\tRG:Z:grp1",
  };
  std::string text =
      "@HD\tVN:1.6\tSO:coordinate\n"
      "@SQ\tSN:chr1\tLN:1000\n"
      "@SQ\tSN:chr2\tLN:1000\n"
      "@RG\tID:grp1\tSM:s1\n"
      "@RG\tID:grp2\tSM:s1\n"
      "@RG\tID:grp10\tSM:s1\n";
  size_t used = 0;
  for (const char* read : kReads) {
    std::string line = read;
    const std::string name = line.substr(0, line.find('\t') + 1);  // with its tab
    for (const std::string& r : replaced)
      if (r.compare(0, name.size(), name) == 0) {
        line = r;
        ++used;
      }
    text += line + "\n";
  }
  if (used != replaced.size()) ADD_FAILURE() << "a replacement names no read of the dozen";
  return text;
}

}  // namespace dozen
