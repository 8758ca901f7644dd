// The assembling callers' shared choice of assemblers and the debug reports
// of one region's assembly.
#include "algo/haplotyper/assembly_report.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "assembly/feature/haplotype_order.h"
#include "assembly/local/assembler_base.h"
#include "base/timer.h"

AssemblerChoice choose_assemblers(int mode, int depth, int resampleDepth) {
  const bool shallow = depth < resampleDepth;
  AssemblerChoice c;
  c.local = mode == 0 || mode == 3 || ((mode == 1 || mode == 4) && shallow);
  c.feature = mode == 2 || mode == 3 || ((mode == 1 || mode == 4) && !shallow);
  return c;
}

void set_reference_haplotype(Haplotype& ref, const char* bases, const Interval& extended) {
  ref.bases = bases;
  ref.len = extended.end - extended.start;
  ref.genomeLoc = GenomeLoc{static_cast<int32_t>(extended.start), static_cast<int32_t>(extended.end), extended.contig};
  ref.isRef = true;
  ref.cigar.clear();
  if (extended.end > extended.start) ref.cigar = {static_cast<uint32_t>(extended.end - extended.start) << 4 | BAM_CMATCH};
}

int count_unmatched(const GRAPH::ReadSequenceList& list, const std::vector<Haplotype*>& haps, FILE* verbose) {
  int unmatched = 0;
  for (const GRAPH::ReadSequence& r : list.sequences) {
    const std::string seq(r.bases + r.start, r.bases + r.stop);
    if (verbose)
      std::fprintf(verbose, "%s:%d-%d:%d:%s:%c", r.name ? r.name : "", r.start, r.stop, r.count, seq.c_str(),
                   r.isRef ? 'r' : '-');
    bool found = false;
    for (size_t i = 0; i < haps.size(); ++i) {
      const std::string_view hb(haps[i]->bases, haps[i]->len);
      const size_t at = hb.find(seq);
      if (at == std::string_view::npos) continue;
      found = true;
      if (!verbose) break;
      std::fprintf(verbose, " (%zu,%ld)", i, static_cast<long>(at));
    }
    if (verbose) std::fputc('\n', verbose);
    unmatched += !found;
  }
  return unmatched;
}

void report_extended_region(const Interval& extended, const Haplotype& ref) {
  std::fprintf(stderr, "extened active region %s:%u-%u\n", extended.contig, extended.start + 1, extended.end);
  std::fprintf(stderr, "refHaplotype : ");
  ref.dumpEvents(stderr, ref, true);
  std::fputc('\n', stderr);
}

void report_read_matches(const GRAPH::ReadSequenceList& list, const std::vector<Haplotype*>& haps,
                         const Haplotype& ref) {
  std::fprintf(stderr, "read clips matching haps:\n");
  std::fprintf(stderr, "Total %d unmatched reads\n", count_unmatched(list, haps, stderr));
  static TimerStat* evalTimer = get_timer("assemble_evaluateHaps");
  TimerScope evalScope(evalTimer);
  std::vector<const char*> bases;
  for (const Haplotype* h : haps) bases.push_back(h->bases);
  std::vector<AssemblerBase::HapCoverInfo> covers;
  AssemblerBase::evaluateHaps(list, bases, covers);
  std::fprintf(stderr, "p_cover\tp_distinct\to_distinct\to_cover\n");
  for (const AssemblerBase::HapCoverInfo& c : covers) {
    std::fprintf(stderr, "%d\t%d\t%d\t%d\t", c.totalCover, c.uniqueCover, c.initialUniqueCover, c.accumulatedCover);
    haps[c.hapIndex]->dumpEvents(stderr, ref, true);
    std::fputc('\n', stderr);
  }
}

void report_assembled_haplotypes(const std::vector<Haplotype*>& haps, const Haplotype& ref) {
  std::vector<const Haplotype*> sorted(haps.begin(), haps.end());
  std::stable_sort(sorted.begin(), sorted.end(), haplotype_less);
  std::fprintf(stderr, "haplotype after assembleReads:%zu\n", sorted.size());
  for (size_t i = 0; i < sorted.size(); ++i) {
    std::fprintf(stderr, "%d : ", static_cast<int>(i));
    sorted[i]->dumpEvents(stderr, ref, true);
    std::fputc('\n', stderr);
  }
}
