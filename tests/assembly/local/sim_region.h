#pragma once
// Seeded regions for the assembler tests: a reference window, two
// haplotypes with planted variants, and reads drawn from both at a given
// depth with sequencing errors, clipped to the window as the callers clip
// them. Also the one-line text of a result set, for comparing runs.
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "assembly/assembly_result_set.h"
#include "assembly/cigar_utils.h"
#include "assembly/graph/kmer_dictionary.h"
#include "assembly/hap_test_util.h"

namespace sim {

enum Kind { SNP, MNP, INSERTION, DELETION, KINDS };
inline const char* kindName(int k) {
  static const char* names[] = {"SNP", "MNP", "insertion", "deletion"};
  return names[k];
}

struct Region {
  std::string ref;
  std::string hap[2];
  std::vector<int> kinds;  // of the planted variants
  bool inRepeat = false;
  std::vector<std::string> reads, quals;
  std::vector<std::string> names;

  // Fills a read list (the caller's; it borrows from this region).
  void fill(GRAPH::ReadSequenceList& list, int minLength) const {
    list.minLength = minLength;
    list.minBaseQuality = 10;
    list.push("ref", "XXX_UNNAMED_XXX", ref.c_str(), 0, int(ref.size()), 1, true);
    for (size_t i = 0; i < reads.size(); i++)
      list.addBases(names[i].c_str(), "sample", reads[i].c_str(), quals[i].c_str(), int(reads[i].size()));
  }
};

inline char otherBase(char b, std::mt19937& rng) {
  char c;
  do c = "ACGT"[rng() % 4];
  while (c == b);
  return c;
}

// Plants one variant of `kind` at pos (0-based, at least one base in).
inline void plant(std::string& h, int pos, int kind, int len, std::mt19937& rng) {
  switch (kind) {
    case SNP: h[size_t(pos)] = otherBase(h[size_t(pos)], rng); break;
    case MNP:
      for (int i = 0; i < len; i++) h[size_t(pos + i)] = otherBase(h[size_t(pos + i)], rng);
      break;
    case INSERTION: {
      std::string ins;
      for (int i = 0; i < len; i++) ins += "ACGT"[rng() % 4];
      h.insert(size_t(pos), ins);
      break;
    }
    default: h.erase(size_t(pos), size_t(len)); break;
  }
}

// Region `seed`: a window of `length` bases; one or two variants between
// bases 150 and length - 150, a third of the regions with the first one in
// a tandem repeat.
inline Region makeRegion(unsigned seed, int length = 400, double depth = 30, double errorRate = 0.005) {
  std::mt19937 rng(seed * 7919u + 17u);
  Region r;
  for (int i = 0; i < length; i++) r.ref += "ACGT"[rng() % 4];
  const int lo = 150, hi = length - 150;
  int nvar = 1 + int(rng() % 2);
  r.inRepeat = seed % 3 == 0;
  int repeatAt = lo + int(rng() % 20);
  if (r.inRepeat) {
    int unit = 1 + int(rng() % 4);
    std::string u;
    for (int i = 0; i < unit; i++) u += "ACGT"[rng() % 4];
    std::string tr;
    while (int(tr.size()) < 24) tr += u;
    r.ref.replace(size_t(repeatAt), tr.size(), tr);
  }
  r.hap[0] = r.hap[1] = r.ref;
  // Variants from the right end first, so earlier positions stay valid.
  std::vector<int> positions;
  for (int v = 0; v < nvar; v++) positions.push_back(v == 0 && r.inRepeat ? repeatAt + 10 : lo + 60 * v + int(rng() % 20));
  if (nvar == 2 && positions[1] <= positions[0] + 40) positions[1] = positions[0] + 45;
  bool sameHap = rng() % 2;
  for (int v = nvar - 1; v >= 0; v--) {
    int kind = int(rng() % KINDS);
    int len = kind == SNP ? 1 : kind == MNP ? 2 + int(rng() % 2) : 1 + int(rng() % 30);
    if (positions[size_t(v)] + len >= hi + 100) len = 1;
    int h = v == 0 ? 0 : (sameHap ? 0 : 1);
    plant(r.hap[h], positions[size_t(v)], kind, len, rng);
    r.kinds.push_back(kind);
  }
  // Reads: start uniform so every window base is covered `depth` times,
  // then clipped to the window.
  const int readLen = 150;
  for (int h = 0; h < 2; h++) {
    const std::string& src = r.hap[h];
    int n = int(depth / 2 * (double(src.size()) + readLen) / readLen);
    for (int i = 0; i < n; i++) {
      int start = int(rng() % (src.size() + readLen - 1)) - (readLen - 1);
      int from = std::max(start, 0), to = std::min(start + readLen, int(src.size()));
      if (to - from < 10) continue;
      std::string read = src.substr(size_t(from), size_t(to - from));
      for (char& c : read)
        if (std::uniform_real_distribution<double>(0, 1)(rng) < errorRate) c = otherBase(c, rng);
      r.reads.push_back(read);
      r.quals.push_back(std::string(read.size(), char(30)));
      r.names.push_back("h" + std::to_string(h + 1) + "_" + std::to_string(i));
    }
  }
  return r;
}

// True when the set holds a haplotype with exactly these bases.
inline bool holds(const AssemblyResultSet& set, const std::string& bases) {
  for (const Haplotype* h : set.haplotypes)
    if (std::string(h->bases, h->len) == bases) return true;
  return false;
}

// Everything a caller reads from a result set, in order.
inline std::string describe(const AssemblyResultSet& set) {
  std::string text;
  char score[64];
  for (const Haplotype* h : set.haplotypes) {
    snprintf(score, sizeof score, "%.17g", h->score);
    text += std::string(h->bases, h->len) + " " + CigarUtils::toString(h->cigar) + " " +
            std::to_string(h->genomeLoc.start) + "-" + std::to_string(h->genomeLoc.stop) + " " + score +
            (h->isRef ? " R" : "") + "\n";
  }
  return text;
}

}  // namespace sim
