#pragma once
// Narrows an assembled active region to where its haplotypes differ from the
// reference: the trimmed region (the variation), the extended region (the
// variation with padding, which chooses the reads) and the haplotype region
// (the extended region widened so that it cuts through no indel), to which
// every haplotype is cut.
#include <cstdio>
#include <memory>
#include <vector>

#include "assembly/haplotype.h"

struct Trimmer {
  int nonSnpPadding = 150;  // indels and clips (outside a repeat, for trimAroundRepeats)
  int snpPadding = 20;
  int repeatPadding = 75;   // beyond a tandem repeat (trimAroundRepeats)
  int maxExtension = 25;    // reach of the padding beyond the given region
  bool variantSpanOnly = false;     // trim: the trimmed region is the variation itself
  bool extendAroundIndels = false;  // no region edge right next to an indel or clip
  bool extendByDeletions = false;   // widen the haplotype region by the bases deleted in it

  // Both return false, changing nothing, when the haplotypes and the given
  // events carry no event at all. trimmedHaplotypes receives the cut
  // haplotypes; debugFile (may be null) the "after trim :" report.
  bool trim(const GenomeLoc& region, int extension, const Haplotype& reference,
            const std::vector<Haplotype*>& haplotypes, const std::vector<Event>& givenEvents,
            GenomeLoc& trimmedRegion, GenomeLoc& extendedRegion,
            std::vector<std::unique_ptr<Haplotype>>& trimmedHaplotypes, FILE* debugFile) const;
  // Pads each indel by the tandem repeat it sits in instead.
  bool trimAroundRepeats(const GenomeLoc& region, const Haplotype& reference,
                         const std::vector<Haplotype*>& haplotypes,
                         const std::vector<Event>& givenEvents, GenomeLoc& trimmedRegion,
                         GenomeLoc& extendedRegion,
                         std::vector<std::unique_ptr<Haplotype>>& trimmedHaplotypes,
                         FILE* debugFile) const;

  // Padding of an insertion, deletion or clip: the whole repeat it sits in,
  // in complete units, plus repeatPadding; nonSnpPadding outside a repeat.
  int repeatPaddingOf(const Event& event, const Haplotype& reference) const;

 private:
  GenomeLoc haplotypeRegion(GenomeLoc& extended, const Haplotype& reference,
                            const std::vector<Haplotype*>& haplotypes,
                            const std::vector<Event>& events) const;
  void finish(const GenomeLoc& trimmed, GenomeLoc& extended, const Haplotype& reference,
              const std::vector<Haplotype*>& haplotypes, const std::vector<Event>& events,
              std::vector<std::unique_ptr<Haplotype>>& trimmedHaplotypes, FILE* debugFile) const;
};
