/*
 * Keeps deep copies of haplotypes reachable two ways through the same pointers: the vector owns
 * them and frees them in the destructor, while the ordered set exists to find equal bases quickly.
 */
#include "assembly/assembly_result_set.h"

#include <cstring>
#include <memory>

#include "base/invariant.h"

bool HaplotypeBasesLess::operator()(const Haplotype* a, const Haplotype* b) const {
  if (a == b) return false;
  if (a->len != b->len) return a->len < b->len;
  return a->bases != b->bases && memcmp(a->bases, b->bases, a->len) < 0;
}

Haplotype* copy_haplotype(const Haplotype& h) {
  auto c = std::make_unique<Haplotype>();
  c->bases = copy_haplotype_bases(h.bases, h.len);
  c->ownsBases = true;
  c->len = h.len;
  c->isRef = h.isRef;
  c->genomeLoc = h.genomeLoc;
  c->score = h.score;
  c->cigar = h.cigar;
  return c.release();
}

AssemblyResultSet::~AssemblyResultSet() {
  for (Haplotype* h : haplotypes) delete h;
}

bool AssemblyResultSet::add(const Haplotype* h) {
  QM_REQUIRE(h != nullptr);
  if (unique_.count(const_cast<Haplotype*>(h))) return false;
  std::unique_ptr<Haplotype> owned(copy_haplotype(*h));
  // Growing the vector before the copy leaves its unique_ptr means push_back cannot throw while
  // nobody owns it.
  haplotypes.reserve(haplotypes.size() + 1);
  Haplotype* copy = owned.release();
  haplotypes.push_back(copy);
  unique_.insert(copy);
  if (copy->isRef && !refHaplotype) refHaplotype = copy;
  return true;
}

// The probe needs just bases and length, since the set's order compares nothing else.
bool AssemblyResultSet::holds(const char* bases, size_t len) const {
  Haplotype probe;
  probe.bases = bases;
  probe.len = len;
  return unique_.count(&probe) != 0;
}
