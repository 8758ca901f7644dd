#pragma once
// The distinct haplotypes of one active region, reference included, in the
// order the assemblers found them. The set owns deep copies, so callers may
// add haplotypes that live on their stack or borrow their bases.
#include <set>
#include <vector>

#include "assembly/haplotype.h"

// Orders haplotypes by length, then bases; equal length and bases are one
// haplotype whatever its CIGAR, position, score or reference flag.
struct HaplotypeBasesLess {
  bool operator()(const Haplotype* a, const Haplotype* b) const;
};

// An owned copy: own NUL-terminated bases, the contig name still borrowed.
Haplotype* copy_haplotype(const Haplotype& h);

class AssemblyResultSet {
 public:
  AssemblyResultSet() = default;
  AssemblyResultSet(const AssemblyResultSet&) = delete;
  AssemblyResultSet& operator=(const AssemblyResultSet&) = delete;
  ~AssemblyResultSet();

  // Adds a copy unless a haplotype with the same bases is held; true when added.
  bool add(const Haplotype* h);
  // Whether a haplotype with these bases is held (add would refuse them).
  bool holds(const char* bases, size_t len) const;

  // Owned by the set; valid until it is destroyed.
  std::vector<Haplotype*> haplotypes;  // insertion order
  Haplotype* refHaplotype = nullptr;   // the first added reference haplotype

 private:
  std::set<Haplotype*, HaplotypeBasesLess> unique_;
};
