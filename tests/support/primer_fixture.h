#pragma once
// A small reference (chr1 of 400 pseudo-random bases, chr2 of 100) with its
// ".fai", and the two-amplicon table of tests/data/primer, for the primer
// trimming tests.
#include <cstdint>
#include <memory>
#include <string>

#include "genome/fasta.h"
#include "support/process.h"

namespace primertest {

inline std::string random_bases(int n, uint32_t seed) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    s += "ACGT"[(seed >> 16) & 3];
  }
  return s;
}

struct Reference {
  TempDir dir;
  std::string chr1 = random_bases(400, 7);
  std::string chr2 = random_bases(100, 11);
  std::string path = dir.file("ref.fa");
  std::unique_ptr<FAHandle> fa;

  Reference() {
    write_file(path, ">chr1\n" + chr1 + "\n>chr2\n" + chr2 + "\n");
    write_file(path + ".fai", "chr1\t400\t6\t400\t401\nchr2\t100\t413\t100\t101\n");
    fa.reset(new FAHandle(path.c_str()));
  }
  std::string table() const { return std::string(QM_TEST_DATA_DIR) + "/primer/amplicons.bed"; }
};

}  // namespace primertest
