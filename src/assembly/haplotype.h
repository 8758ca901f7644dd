#pragma once
// A candidate sequence of an active region with its alignment to the
// reference, and the variant events it carries against the region's
// reference haplotype.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "reads/read.h"

// A, C, G or T in either case: the bases that can carry an event. Others (N,
// IUPAC letters) have code 4 in the aligners' base-code table.
bool is_real_base(char c);

struct GenomeLoc {
  int32_t start = 0;                  // 0-based
  int32_t stop = 0;                   // exclusive
  const char* contigName = nullptr;   // borrowed

  // "contig:start+1-stop", the 1-based closed interval.
  std::string toString() const;
};

class Haplotype;

struct Event {
  enum Kind : int32_t { SUBSTITUTION = 0, INSERTION = 1, DELETION = 2, SOFT_CLIP = 3 };

  int32_t kind = SUBSTITUTION;
  GenomeLoc loc;
  const Haplotype* haplotype = nullptr;  // not owned
  int32_t hapOffset = 0;                 // first alternate base in haplotype->bases
  int32_t hapLength = 0;                 // indels and clips include their anchor base
};

class Haplotype {
 public:
  const char* bases = nullptr;  // not necessarily NUL-terminated
  size_t len = 0;
  GenomeLoc genomeLoc;  // start: reference position of the first aligned base
  bool isRef = false;
  bool ownsBases = false;  // bases came from malloc and are freed here
  double score = 0;
  Cigar cigar;  // against the reference from genomeLoc.start

  Haplotype() = default;
  // Copies would share (and twice free) owned bases.
  Haplotype(const Haplotype&) = delete;
  Haplotype& operator=(const Haplotype&) = delete;
  virtual ~Haplotype();

  // Appends the events against ref (the region's reference haplotype) in
  // CIGAR order; mismatches at most mnpDistance apart join one event.
  void getEvents(const Haplotype& ref, std::vector<Event>& events, int mnpDistance) const;
  // "bases=...,len=...,GenomeLoc=...,isRef=t|f,score=N*.001,cigar=..."
  std::string toString(bool withScore) const;
  // The text form followed by ",events=EventMap{loc/alt,...}".
  void dumpEvents(FILE* out, const Haplotype& ref, bool withScore) const;
  std::string eventsText(const Haplotype& ref, bool withScore) const;

 private:
  void alignedEvents(const Haplotype& ref, int refPos, int hapPos, int n,
                     std::vector<Event>& events, int mnpDistance) const;
  Event makeEvent(const Haplotype& ref, int32_t kind, int refFrom, int refTo, int hapOffset,
                  int hapLength) const;
};

// A malloc'ed NUL-terminated copy of n bases, as owned haplotypes hold them.
char* copy_haplotype_bases(const char* bases, size_t n);
