// The assembly of one active-region piece: the k-mer assemblers (or the
// feature-graph assembler for deep regions) build candidate haplotypes from
// the reads and the given alleles, and the trimmer cuts them down to the
// variation. Runs on a pool thread or on the engine's own.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "algo/haplotyper/assembly_report.h"
#include "algo/haplotyper/haplotyper_engine.h"
#include "assembly/feature/haplotype_order.h"
#include "assembly/local/hc_local_assembler.h"
#include "assembly/read_clip_downsample.h"
#include "assembly/trimmer.h"
#include "base/logger.h"
#include "base/timer.h"

namespace {

// The logger is built on the first call, and the language guarantees a single construction even
// when several pool threads arrive together.
const Logger& logger() {
  static const Logger log("Haplotyper");
  return log;
}

void log_info(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void log_info(const char* fmt, ...) {
  // Longer messages are cut to 1023 characters, because vsnprintf stops at the buffer's size and
  // ends the text with a zero.
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  logger().info(buf);
}

// The three parts refer to each other: view holds plain pointers to the objects in owned, and each
// haplotype's bases pointer leads into the shared bases buffer. That buffer must not reallocate
// once a haplotype has been built.
struct OwnedHaplotypes {
  std::vector<std::unique_ptr<Haplotype>> owned;
  std::vector<Haplotype*> view;
  std::vector<char> bases;
};

// Haplotypes for the given ALTs spliced into the reference window, and the
// events that the trimmer must keep whatever the assembly finds.
void build_given(const Haplotyper::AssemblyTask& t, const Haplotype& ref, OwnedHaplotypes& out,
                 std::vector<Event>& events) {
  const Locus s = t.extended.start, e = t.extended.end;
  // Reserving the full total up front keeps the inserts below from reallocating and leaving
  // earlier haplotypes with dangling bases pointers, so the conditions here must match those of
  // the second loop. In a 300-base window, a 1-base REF with a 3-base ALT takes 300 - 1 + 3 + 1 =
  // 303 characters, the last being the closing zero.
  size_t total = 0;
  for (const auto& [pos, records] : t.given_alleles)
    for (const qm::VarRecord& r : records)
      if (pos + r.ref.len <= e && r.alt.len > 0) total += (e - s) - r.ref.len + r.alt.len + 1;
  out.bases.reserve(total);
  for (const auto& [pos, records] : t.given_alleles) {
    for (const qm::VarRecord& r : records) {
      // A record whose REF runs past the window's end cannot be spliced in, so it yields neither a
      // haplotype nor an event.
      if (pos + r.ref.len > e) continue;
      Event ev;
      ev.loc = GenomeLoc{static_cast<int32_t>(pos), static_cast<int32_t>(pos + r.ref.len), t.extended.contig};
      // An empty ALT yields only a deletion event tied to the reference haplotype; no spliced
      // haplotype is made for it.
      if (r.alt.len == 0) {
        ev.kind = Event::DELETION;
        ev.haplotype = &ref;
        events.push_back(ev);
        continue;
      }
      auto h = std::make_unique<Haplotype>();
      const size_t at = out.bases.size();
      const char* rb = t.ref_bases.data();
      // The spliced sequence is the window up to pos, then the ALT, then the window after the REF.
      // pos must not lie before the window's start, since pos - s serves as a length.
      out.bases.insert(out.bases.end(), rb, rb + (pos - s));
      out.bases.insert(out.bases.end(), r.alt.seq, r.alt.seq + r.alt.len);
      out.bases.insert(out.bases.end(), rb + (pos - s) + r.ref.len, rb + (e - s));
      out.bases.push_back(0);
      h->bases = out.bases.data() + at;
      h->len = out.bases.size() - at - 1;
      h->genomeLoc = ref.genomeLoc;
      // CIGAR words hold the length above the 4 operation bits. The bases shared in length by REF
      // and ALT join the leading match: with lead 100 in a 300-base window, REF of 1 and ALT of 3
      // give 101M 2I 199M, while REF of 3 and ALT of 1 give 101M 2D 197M.
      const uint32_t lead = pos - s, tail = e - pos - r.ref.len;
      if (r.alt.len > r.ref.len) {
        h->cigar = {(lead + r.ref.len) << 4 | BAM_CMATCH, uint32_t(r.alt.len - r.ref.len) << 4 | BAM_CINS,
                    tail << 4 | BAM_CMATCH};
        ev.kind = Event::INSERTION;
      } else if (r.alt.len < r.ref.len) {
        h->cigar = {(lead + r.alt.len) << 4 | BAM_CMATCH, uint32_t(r.ref.len - r.alt.len) << 4 | BAM_CDEL,
                    tail << 4 | BAM_CMATCH};
        ev.kind = Event::DELETION;
      } else {
        h->cigar = {static_cast<uint32_t>(h->len) << 4 | BAM_CMATCH};
        ev.kind = Event::SUBSTITUTION;
      }
      // The event keeps a plain pointer to the haplotype; moving the unique_ptr into owned
      // afterwards does not move the object itself.
      ev.haplotype = h.get();
      ev.hapOffset = static_cast<int32_t>(lead);
      ev.hapLength = r.alt.len;
      events.push_back(ev);
      out.view.push_back(h.get());
      out.owned.push_back(std::move(h));
    }
  }
}

// An indel this long in an assembled haplotype is more often a misassembly
// than a variant: debug regions say so.
void warn_long_indel(const std::vector<Haplotype*>& haps, const Interval& extended) {
  uint32_t longest = 0;
  for (const Haplotype* h : haps)
    for (uint32_t w : h->cigar) {
      const uint32_t op = w & 0xF;
      if (op == BAM_CINS || op == BAM_CDEL) longest = std::max(longest, w >> 4);
    }
  // An indel of exactly 100 is not reported. The start is printed plus one because intervals are
  // 0-based and half-open.
  if (longest > 100)
    std::fprintf(stderr, "WARN : detect long indel len = %u at %s:%d-%d\n", longest, extended.contig,
                 static_cast<int>(extended.start) + 1, static_cast<int>(extended.end));
}

}  // namespace

// The task owns its haplotypes through plain pointers, which run() released from the trimmer's
// unique_ptrs.
Haplotyper::AssemblyTask::~AssemblyTask() {
  for (const Haplotype* h : haplotypes) delete h;
}

void Haplotyper::AssemblyTask::run() {
  // Set before the empty-region return, so a task with nothing to assemble changes state too and
  // simply keeps its list of haplotypes as it was.
  state = 1;
  if (region.end <= region.start) return;
  const Param& p = *param;
  const DebugLocations& dbg = haplotyper_debug();
  const bool selected = dbg.match(extended) != nullptr;
  const int debugLevel = selected ? dbg.level : 0;
  std::unique_lock<std::mutex> dbgLock;
  if (selected && dbg.level >= 1) {
    // The lock lives until run() returns, so debug regions are assembled one at a time and their
    // lines on stderr do not mix. Regions outside the debug locations do not take it.
    dbgLock = std::unique_lock<std::mutex>(haplotyper_debug_mutex());
    std::fprintf(stderr, "@%s:%u-%u %s:%u-%u\n", region.contig, region.start + 1, region.end, extended.contig,
                 extended.start + 1, extended.end);
    if (dbg.level & 2) dumpReadClips(stderr, clips);
  }
  FILE* verbose = selected && (dbg.level & 4) ? stderr : nullptr;

  Haplotype ref;
  set_reference_haplotype(ref, ref_bases.data(), extended);
  if (verbose) report_extended_region(extended, ref);

  const bool multiK = p.assemble_mode & kMultiKmerAssembly;
  // Given alleles force mode 0 whatever the option says. The multi-k-mer bit is stripped because
  // it selects which k-mer assembler runs, not whether one runs; multiK still applies with given
  // alleles.
  const int mode = given_alleles.empty() ? (p.assemble_mode & ~kMultiKmerAssembly) : 0;
  const AssemblerChoice choice = choose_assemblers(mode, region_depth, p.resample_depth);
  const bool doKmer = choice.local;
  bool doFeature = choice.feature;
  if (verbose)
    log_info("%s:%d-%d, %zu reads, doFeatureAssemble=%c doHCAssemble=%c", extended.contig, int(extended.start),
             int(extended.end), clips.size(), doFeature ? 't' : 'f', doKmer ? 't' : 'f');

  AssemblyResultSet results;
  // Declared outside the k-mer block because the events point to these haplotypes, or to ref, and
  // the trimmer reads the events after that block has ended.
  OwnedHaplotypes givenHaps;
  std::vector<Event> givenEvents;
  if (doKmer) {
    // Looked up once per process through the static; the scope object then times this block for
    // each task.
    static TimerStat* timer = get_timer("assemble_region");
    TimerScope scope(timer);
    if (!given_alleles.empty()) build_given(*this, ref, givenHaps, givenEvents);
    // Needs a non-empty size list, as the result of min_element is dereferenced at once.
    const int minK = *std::min_element(p.kmer_sizes.begin(), p.kmer_sizes.end());
    std::unique_ptr<AssemblerBase> assembler;
    std::unique_ptr<GRAPH::ReadSequenceList> list;
    if (!multiK) {
      auto hc = std::make_unique<HCLocalAssembler>(&p.kmer_sizes);
      hc->minBaseQuality = p.assembler_min_base_qual;
      list.reset(hc->buildReadSequenceList(clips, ref, givenHaps.view, verbose, minK));
      assembler = std::move(hc);
    } else {
      auto mk = std::make_unique<MultiKmerAssembler>();
      mk->minBaseQuality = p.assembler_min_base_qual;
      // Equal bounds confine this assembler to a single k, the smallest configured one, whereas
      // HCLocalAssembler receives the whole list.
      mk->minKmerSize = mk->maxKmerSize = minK;
      // The expected depth is capped by what the region has: with an expectation of 50 and a
      // region depth of 30, it is set up for 30.
      mk->setParam(p.mk_param, std::min(p.expect_dcov_MK, region_depth));
      mk->maskThreshold = p.clean_nocall_base ? 90.0 : 0.0;
      mk->maskMismatches = p.clean_nocall_base;
      mk->realignDanglingEnds = variant_types & kVarBnd;
      mk->iterativeCigar = p.coalign_hap;
      std::vector<ReadClip> sampled;
      // Only this assembler works from the thinned reads; the feature-graph assembler below still
      // receives all clips.
      downsampleReadClips(clips, sampled, static_cast<int>(extended.end - extended.start), p.expect_dcov_MK);
      list.reset(mk->buildReadSequenceList(sampled, ref, givenHaps.view, verbose, minK, activity));
      assembler = std::move(mk);
    }
    // Regions shallower than prune_min_depth use a factor of 1, so the configured pruning applies
    // only where there is depth enough to support it.
    assembler->pruneFactor = region_depth >= p.prune_min_depth ? p.prune_factor : 1;
    assembler->debugFlags = debugLevel;
    assembler->runLocalAssembly(*list, ref, results);
    // Counted before the feature-graph assembler can run, so org_hcnt describes the k-mer assembly
    // alone.
    const int H = static_cast<int>(results.haplotypes.size());
    if (p.warn_long_indel && debugLevel != 0) warn_long_indel(results.haplotypes, extended);
    if (p.output_assemble_metric) {
      const int N = static_cast<int>(list->sequences.size());
      const int U = N > 0 ? count_unmatched(*list, results.haplotypes, nullptr) : 0;
      // Tasks on several threads add to shared counters. The read matching is done before the lock
      // is taken, to keep the locked part short.
      std::lock_guard<std::mutex> lock(haplotyper_histogram_mutex());
      // The last bin gathers 128 haplotypes and more. The ratio below is a whole percentage
      // rounded down: 7 unmatched reads of 40 count in bin 17.
      histograms->org_hcnt[std::min(H, 128)] += 1;
      if (N > 0) histograms->unmatched_read_ratio[U * 100 / N] += 1;
    }
    if (verbose) {
      log_info("after local assembler, got %d haplotypes on %s:%d-%d", H, extended.contig, int(extended.start),
               int(extended.end));
      report_read_matches(*list, results.haplotypes, ref);
    }
    // Mode 4 falls back on the feature graph when the k-mer assembly found at most one haplotype.
    // It cannot happen with given alleles, which set mode to 0.
    if (mode == 4 && results.haplotypes.size() <= 1) doFeature = true;
  }
  if (doFeature) {
    static TimerStat* timer = get_timer("fg_assemble");
    TimerScope scope(timer);
    FeatureGraphAssembler fg(&p.fg_param, debugLevel);
    fg.assemble(ref, clips, results);
    if (verbose)
      log_info("after fg assembler, got %d haplotypes on %s:%d-%d", static_cast<int>(results.haplotypes.size()),
               extended.contig, int(extended.start), int(extended.end));
  }
  if (verbose) report_assembled_haplotypes(results.haplotypes, ref);
  {
    static TimerStat* timer = get_timer("trim_region");
    TimerScope scope(timer);
    Trimmer trimmer;
    trimmer.maxExtension = given_alleles.empty() ? 25 : 300;
    trimmer.variantSpanOnly = gvcf;
    trimmer.extendAroundIndels = multiK;
    trimmer.extendByDeletions = p.trim_by_deletions;
    // The assembler's own reference haplotype is preferred when it supplied one; otherwise the
    // plain window built above serves.
    const Haplotype& reference = results.refHaplotype ? *results.refHaplotype : ref;
    GenomeLoc piece{static_cast<int32_t>(region.start), static_cast<int32_t>(region.end), region.contig};
    GenomeLoc trimmed, trimmedExt;
    std::vector<std::unique_ptr<Haplotype>> out;
    // When the trimmer returns false, haplotypes gets nothing and the trimmed intervals keep their
    // earlier values.
    if (trimmer.trim(piece, p.region_extension, reference, results.haplotypes, givenEvents, trimmed, trimmedExt, out,
                     verbose)) {
      trimmed_region = Interval{region.contig, static_cast<Locus>(trimmed.start), static_cast<Locus>(trimmed.stop)};
      trimmed_extended =
          Interval{region.contig, static_cast<Locus>(trimmedExt.start), static_cast<Locus>(trimmedExt.stop)};
      // Ownership passes to the task here, and its destructor deletes them.
      for (std::unique_ptr<Haplotype>& h : out) haplotypes.push_back(h.release());
    }
  }
  if (selected && dbg.level > 0 && !haplotypes.empty())
    std::fprintf(stderr, "#%s:%u-%u R%zu H%zu\n", region.contig, trimmed_region.start + 1, trimmed_region.end,
                 clips.size(), haplotypes.size());
}
