// The assembling callers' shared choice of assemblers and the debug reports
// of one region's assembly.
#include "algo/haplotyper/assembly_report.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "assembly/feature/feature_graph_assembler.h"
#include "assembly/feature/haplotype_order.h"
#include "assembly/local/assembler_base.h"
#include "assembly/local/hc_local_assembler.h"
#include "assembly/local/multi_kmer_assembler.h"
#include "assembly/trimmer.h"
#include "base/errfmt.h"
#include "base/logger.h"
#include "base/timer.h"

// Modes 1 and 4 set exactly one flag: with resampleDepth 50, depth 49 picks local and depth 50
// picks feature.
AssemblerChoice choose_assemblers(int mode, int depth, int resampleDepth) {
  const bool shallow = depth < resampleDepth;
  AssemblerChoice c;
  c.local = mode == 0 || mode == 3 || ((mode == 1 || mode == 4) && shallow);
  c.feature = mode == 2 || mode == 3 || ((mode == 1 || mode == 4) && !shallow);
  return c;
}

// The haplotype keeps the bases pointer, so the buffer must outlive it.
void set_reference_haplotype(Haplotype& ref, const char* bases, const Interval& extended) {
  ref.bases = bases;
  ref.len = extended.end - extended.start;
  ref.genomeLoc = GenomeLoc{static_cast<int32_t>(extended.start), static_cast<int32_t>(extended.end), extended.contig};
  ref.isRef = true;
  ref.cigar.clear();
  // BAM packs an operation as length << 4 | code, with M as 0, so 300 bases give 4800. An empty
  // interval keeps an empty cigar instead of a zero-length operation.
  if (extended.end > extended.start) ref.cigar = {static_cast<uint32_t>(extended.end - extended.start) << 4 | BAM_CMATCH};
}

// A sequence counts as matched when its bases [start, stop) occur exactly, as one substring, in at
// least one haplotype. Each entry adds at most one to the result, whatever its own count field
// says.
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
      // Without output the first hit settles the answer; with it the search goes on, so that each
      // haplotype holding the sequence is listed, with its first offset there.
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
  // count_unmatched runs as an argument, so its line per sequence is printed before this total.
  std::fprintf(stderr, "Total %d unmatched reads\n", count_unmatched(list, haps, stderr));
  static TimerStat* evalTimer = get_timer("assemble_evaluateHaps");
  TimerScope evalScope(evalTimer);
  std::vector<const char*> bases;
  // bases must keep the order of haps, because hapIndex in the cover results is used below to
  // index haps.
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
  // Sorts a copy of the pointers, so the caller's order stays as it was. The numbers printed here
  // are therefore ranks in the sorted list, not the haplotype indexes that count_unmatched prints.
  std::vector<const Haplotype*> sorted(haps.begin(), haps.end());
  std::stable_sort(sorted.begin(), sorted.end(), haplotype_less);
  std::fprintf(stderr, "haplotype after assembleReads:%zu\n", sorted.size());
  for (size_t i = 0; i < sorted.size(); ++i) {
    std::fprintf(stderr, "%d : ", static_cast<int>(i));
    sorted[i]->dumpEvents(stderr, ref, true);
    std::fputc('\n', stderr);
  }
}

void somatic_read_threading(HCLocalAssembler& hc, int minBaseQuality, int pruneFactor) {
  hc.minBaseQuality = minBaseQuality;
  hc.minDanglingBranchLength = 0;
  hc.pruneFactor = pruneFactor;
}

// Leaves the k-mer size bounds alone, so those that assemble_region sets before calling its hook
// still stand.
void somatic_multi_kmer(MultiKmerAssembler& mk, int minBaseQuality, int pruneFactor) {
  mk.minBaseQuality = minBaseQuality;
  mk.maxIndelLength = 100;
  mk.maxHaplotypes = 128;
  mk.maxNonPathVertices = 500;
  mk.minDp = 10;
  mk.param = MultiKmerAssembler::Param();
  mk.iterativeCigar = true;
  mk.pruneFactor = pruneFactor;
}

// Runs the k-mer assembly first and the feature graph second, both on the same out. That order
// lets the k-mer result decide whether the feature graph is needed, and in mode 3 the second
// assembler receives a result set the first has already worked on.
void assemble_region(const RegionAssembly& how, const Interval& region, const Haplotype& reference,
                     std::vector<ReadClip>& clips, int depth, AssemblyResultSet& out) {
  const bool debug = (how.debugFlags & 4) != 0;
  FILE* verbose = debug ? stderr : nullptr;
  if (debug) report_extended_region(region, reference);
  const bool multiK = (how.mode & kMultiKmerAssembly) != 0;
  // Given alleles override the mode and the depth. Otherwise the multi-k bit is cleared first,
  // since choose_assemblers compares whole values: mode 12 is looked up as 4, while 12 itself
  // would pick nothing.
  AssemblerChoice choice = how.givenAlleles ? AssemblerChoice{true, false}
                                            : choose_assemblers(how.mode & ~kMultiKmerAssembly, depth, how.resampleDepth);
  const int start = static_cast<int>(region.start), end = static_cast<int>(region.end);
  if (debug)
    how.log->logf(Logger::INFO, QM_FMT("%s:%d-%d, %lu reads, doFeatureAssemble=%c doHCAssemble=%c"), region.contig,
                  start, end, static_cast<unsigned long>(clips.size()), choice.feature ? 't' : 'f',
                  choice.local ? 't' : 'f');
  // Without k-mer sizes the whole block is skipped, including the mode 4 fallback at its end, so a
  // region that chose local gets no assembly at all. The check also protects min_element, whose
  // result could not be dereferenced for an empty list.
  if (choice.local && how.kmerSizes && !how.kmerSizes->empty()) {
    const int minK = *std::min_element(how.kmerSizes->begin(), how.kmerSizes->end());
    const std::vector<Haplotype*> noGiven;
    const std::vector<Haplotype*>& given = how.givenAlleles ? *how.givenAlleles : noGiven;
    std::unique_ptr<AssemblerBase> assembler;
    std::unique_ptr<GRAPH::ReadSequenceList> list;
    if (!multiK) {
      auto hc = std::make_unique<HCLocalAssembler>(how.kmerSizes);
      // The hook runs before the read list is built, so its settings are in place for both the
      // list and the assembly.
      if (how.setUpReadThreading) how.setUpReadThreading(*hc);
      list.reset(hc->buildReadSequenceList(clips, reference, given, verbose, minK));
      // Moved to the base pointer only after the list is built through the concrete type, as the
      // two builders take different arguments; from here on both assemblers share one path.
      assembler = std::move(hc);
    } else {
      auto mk = std::make_unique<MultiKmerAssembler>();
      // Both bounds start at the smallest configured size; the hook that follows may change them.
      mk->minKmerSize = mk->maxKmerSize = minK;
      if (how.setUpMultiKmer) how.setUpMultiKmer(*mk);
      const std::vector<double> noMask;
      list.reset(mk->buildReadSequenceList(clips, reference, given, verbose, minK, noMask));
      assembler = std::move(mk);
    }
    assembler->debugFlags = how.debugFlags;
    assembler->runLocalAssembly(*list, reference, out);
    if (debug && how.reportReadMatches) {
      how.log->logf(Logger::INFO, QM_FMT("after local assembler, got %d haplotypes on %s:%d-%d"),
                    static_cast<int>(out.haplotypes.size()), region.contig, start, end);
      report_read_matches(*list, out.haplotypes, reference);
    }
    // Runs after the match report, which therefore shows the haplotypes as the assembler left
    // them, and before the fallback test below, so haplotypes added here count towards its size.
    if (how.afterLocal) how.afterLocal(out);
    list.reset();
    assembler.reset();
    if (debug)
      how.log->logf(Logger::INFO, QM_FMT("after hc assembler, got %d haplotypes on %s:%d-%d"),
                    static_cast<int>(out.haplotypes.size()), region.contig, start, end);
    // Only the plain mode falls back; with the multi-k flag a reference-only
    // assembly stands.
    if (how.mode == 4 && out.haplotypes.size() <= 1) choice.feature = true;
  }
  // Also reached through the fallback: in mode 4 at depth 20 with resampleDepth 50 the local
  // assembly runs alone, and a result of one haplotype turns this on. Mode 12 never falls back,
  // because the test compares the unmasked mode with 4.
  if (choice.feature) {
    static TimerStat* timer = get_timer("fg_assemble");
    TimerScope scope(timer);
    FeatureGraphAssembler fg(how.fg, how.debugFlags);
    fg.assemble(reference, clips, out);
    if (debug)
      how.log->logf(Logger::INFO, QM_FMT("after fg assembler, got %d haplotypes on %s:%d-%d"),
                    static_cast<int>(out.haplotypes.size()), region.contig, start, end);
  }
  if (debug) report_assembled_haplotypes(out.haplotypes, reference);
}

// Deletes what the list holds at that moment, including entries added after the owner was made.
// The list is held by reference, so it must outlive the owner, and its pointers dangle afterwards.
HaplotypeListOwner::~HaplotypeListOwner() {
  for (const Haplotype* h : list) delete h;
}

bool trim_assembled_region(const Trimmer& trimmer, const Interval& region, const AssemblyResultSet& set, FILE* dbg,
                           Interval& trimmed, Interval& extended, std::vector<const Haplotype*>& haplotypes) {
  if (!set.refHaplotype) return false;
  const GenomeLoc piece{static_cast<int32_t>(region.start), static_cast<int32_t>(region.end), region.contig};
  GenomeLoc t, x;
  std::vector<Event> events;
  std::vector<std::unique_ptr<Haplotype>> out;
  // The trimmer fills locals, so the caller's outputs stay unchanged when it returns false.
  if (!trimmer.trim(piece, 100, *set.refHaplotype, set.haplotypes, events, t, x, out, dbg)) return false;
  trimmed = Interval{region.contig, static_cast<Locus>(t.start), static_cast<Locus>(t.stop)};
  extended = Interval{region.contig, static_cast<Locus>(x.start), static_cast<Locus>(x.stop)};
  // Ownership passes to the caller as raw pointers, which HaplotypeListOwner can delete. They are
  // appended, so entries already in haplotypes remain.
  for (std::unique_ptr<Haplotype>& h : out) haplotypes.push_back(h.release());
  return true;
}
