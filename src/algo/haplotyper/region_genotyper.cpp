/*
 * Turns one region's haplotypes and reads into genotyped sites, in a fixed order that calcRegion
 * drives. Haplotype events first fill the site map, and the reads are then clipped and marked as
 * scored or excluded. Pool jobs fill a row-major matrix with one row per clip and one column per
 * haplotype, and a second round of jobs realigns a copy of the clips from the finished matrix.
 * Optional metrics, haplotype output and dumps come next, and the site genotyper gets the result
 * last. Row numbers follow the clip list and column numbers the haplotype list throughout, so
 * neither list may be reordered midway.
 */
#include "algo/haplotyper/region_genotyper.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <set>
#include <utility>

#include "algo/haplotyper/hap_bam_output.h"
#include "algo/haplotyper/read_realign.h"
#include "align/pairhmm/pairhmm.h"
#include "assembly/cigar_utils.h"
#include "base/coop/thread_coop.h"
#include "base/invariant.h"
#include "base/timer.h"

namespace {

// Reads per realignment job once a region has more than that many.
constexpr size_t kRealignJobReads = 200;

// Only upper-case A, C, G and T pass, so an event touching an N or a lower-case base is dropped by
// build_variants. An empty stretch passes, since the loop never runs.
bool plain_bases(const char* s, int n) {
  for (int i = 0; i < n; ++i)
    if (s[i] != 'A' && s[i] != 'C' && s[i] != 'G' && s[i] != 'T') return false;
  return true;
}

// A stored length of 0 means the bases are null-terminated and get measured here. The flag 1 set
// for the reference haplotype is what calcRegion later searches for to find its column.
Allele haplotype_allele(const Haplotype& h) {
  const int len = static_cast<int>(h.len != 0 ? h.len : std::strlen(h.bases));
  // A symbolic haplotype reaches the likelihood engines as its one-byte code.
  if (len >= 3 && h.bases[0] == '<' && h.bases[len - 1] == '>')
    return Allele(encodeSymbolicAllele(h.bases, len), 1, h.isRef ? 1 : 0);
  return Allele(h.bases, len, h.isRef ? 1 : 0);
}

}  // namespace

void computePairHMMChunk(const PairHMM* pairhmm, const std::vector<ReadClip>& clips,
                         const std::vector<Allele>& haplotypes, double* matrix, unsigned begin, unsigned end,
                         int debug) {
  // Pool threads run this at the same time; the static is initialised once, by whichever comes
  // first, and then shared.
  static TimerStat* timer = get_timer("pairhmm");
  TimerScope scope(timer);
  pairhmm->computeLikelihoods(clips, haplotypes, matrix, begin, end, debug);
}

unsigned likelihood_job_reads(int chunkSize, size_t reads, size_t haplotypes, bool havePool) {
  // The haplotype test also keeps the division below from dividing by zero.
  if (!havePool || chunkSize < 1 || haplotypes == 0) return 0;
  // Compared in full width: a product past 2^31 cells must still be cut.
  if (static_cast<size_t>(chunkSize) >= reads * haplotypes) return 0;
  // Rounded up, so a job has at least one read even when there are more haplotypes than chunkSize.
  // With chunkSize 1000, 300 reads and 7 haplotypes, 2100 cells exceed one chunk and a job gets
  // 1006 / 7 = 143 reads, or 1001 cells.
  return static_cast<unsigned>((static_cast<size_t>(chunkSize) + haplotypes - 1) / haplotypes);
}

// Walks each haplotype's events in order and keeps one record open at a time. Events that start
// where the open record does widen it; an event elsewhere closes it and opens another. The index i
// stored in a record is the haplotype's place in the list, and so its matrix column.
const Haplotype* build_variants(const std::vector<const Haplotype*>& haplotypes, bool givenAlleles,
                                qm::VarMap& vars, std::vector<Allele>& haplotypeAlleles, int variantTypes,
                                const Haplotype* reference, bool plainClips, int mnpDistance, bool spanning) {
  static TimerStat* timer = get_timer("build_variants");
  TimerScope scope(timer);
  const Haplotype* ref = reference;
  if (!ref)
    for (const Haplotype* h : haplotypes)
      if (h->isRef) {
        ref = h;
        break;
      }
  QM_REQUIRE(ref != 0);
  haplotypeAlleles.clear();
  std::vector<Event> events;
  std::set<uint32_t> insertionStarts;
  for (size_t i = 0; i < haplotypes.size(); ++i) {
    const Haplotype& hap = *haplotypes[i];
    events.clear();
    hap.getEvents(*ref, events, mnpDistance);
    insertionStarts.clear();
    if (spanning)
      for (const Event& e : events)
        if (e.kind == Event::INSERTION) insertionStarts.insert(static_cast<uint32_t>(e.loc.start));
    // The record the last kept event of this haplotype made: a second event
    // at the same start joins it.
    bool havePrevious = false;
    uint32_t previousPos = 0;
    size_t previousIndex = 0;
    int32_t previousKind = Event::SUBSTITUTION;
    // Runs only once the open record can no longer grow, because the positions it covers depend on
    // its final lengths.
    const auto addSpanning = [&] {
      if (!spanning || !havePrevious) return;
      // Copied, not referenced: the push_back below may go to the same site and move its records.
      const qm::VarRecord r = vars[previousPos][previousIndex];
      const int n = r.ref.len;
      int k = r.alt.len;
      // A substitution as long as its reference bases would otherwise leave the loop nothing to
      // do. With 3 bases replaced at 100, k becomes 1 and records go to 101 and 102. A deletion at
      // 100 with 4 reference bases and 1 alternate base starts at k = 1 anyway and covers 101 to
      // 103.
      if (n > 1 && previousKind == Event::SUBSTITUTION && k >= n) k = 1;
      for (int j = k; j < n; ++j) {
        const uint32_t p = previousPos + static_cast<uint32_t>(j);
        if (j == n - 1 && insertionStarts.count(p)) continue;
        vars[p].push_back({static_cast<int32_t>(i), Allele(r.ref.seq + j, 1, 0), Allele(r.alt.seq, 0, 0)});
      }
    };
    for (const Event& e : events) {
      if (e.kind == Event::SOFT_CLIP && !plainClips && !(variantTypes & kVarBnd)) continue;
      // With plainClips a soft clip is selected by kVarIndel, and kVarBnd has no say in it.
      const bool indelEvent =
          e.kind == Event::INSERTION || e.kind == Event::DELETION || (plainClips && e.kind == Event::SOFT_CLIP);
      if (e.kind == Event::SUBSTITUTION && !(variantTypes & kVarSnp)) continue;
      if (indelEvent && !(variantTypes & kVarIndel)) continue;
      const uint32_t pos = static_cast<uint32_t>(e.loc.start);
      // Looked up with find because indexing would create the very site being tested for.
      if (givenAlleles && vars.find(pos) == vars.end()) continue;
      // Event positions are genomic, while bases starts at the haplotype's own start: with a start
      // of 5000, an event at 5012 begins at base 12.
      const char* refBases = ref->bases + (e.loc.start - ref->genomeLoc.start);
      const int refLen = e.loc.stop - e.loc.start;
      const char* altBases = hap.bases + e.hapOffset;
      const int altLen = e.hapLength;
      // Must stay ahead of the indexing below, which would leave an empty site behind for a
      // rejected event.
      if (!plain_bases(refBases, refLen) || !plain_bases(altBases, altLen)) continue;
      std::vector<qm::VarRecord>& site = vars[pos];
      // A clip at haplotype offset 0 is at the front of the haplotype and is marked
      // kBreakendBefore; one at a later offset is marked kBreakendAfter.
      if (e.kind == Event::SOFT_CLIP && !plainClips) {
        // A clip is a breakend of its own: it never joins another event,
        // and the next event starts a record afresh.
        site.push_back({static_cast<int32_t>(i), Allele(refBases, refLen, 0), Allele(altBases, altLen, 0),
                        e.hapOffset == 0 ? qm::kBreakendBefore : qm::kBreakendAfter});
        havePrevious = false;
        continue;
      }
      if (havePrevious && previousPos == pos) {
        // Only the lengths grow, while the sequence pointers stay those of the first event. A
        // substitution (1 base for 1) joined by a deletion (4 for 1) becomes 4 for 1, and taking
        // over the later kind makes addSpanning treat it as a deletion.
        qm::VarRecord& r = site[previousIndex];
        r.ref.len = std::max(r.ref.len, refLen);
        r.alt.len = std::max(r.alt.len, altLen);
        previousKind = e.kind;
        continue;
      }
      addSpanning();
      site.push_back({static_cast<int32_t>(i), Allele(refBases, refLen, 0),
                      Allele(altBases, altLen, indelEvent ? qm::kIndelEventFlag : 0)});
      havePrevious = true;
      previousPos = pos;
      // Taken after the push, as the site may already hold given alleles or records of earlier
      // haplotypes.
      previousIndex = site.size() - 1;
      previousKind = e.kind;
    }
    // The last open record has no following event to close it.
    addSpanning();
    // Done for every haplotype, even one without events, so that allele numbers match haplotype
    // numbers.
    haplotypeAlleles.push_back(haplotype_allele(hap));
  }
  return ref;
}

// sites_ is built from setup_, not from the parameter, which has been moved from by then. This
// relies on setup_ being declared before sites_ in the class.
RegionGenotyper::RegionGenotyper(VariantCallAlgo::Engine& engine, RegionGenotyperSetup setup)
    : engine_(engine),
      setup_(std::move(setup)),
      sites_(engine, SiteGenotyperSetup{setup_.maxAltAlleles, setup_.ploidy, setup_.givenAlleles, setup_.samples,
                                        setup_.phasing, setup_.minBaseQual, setup_.clipFlags, setup_.regionExtension,
                                        setup_.gvcf}) {}

RegionGenotyper::~RegionGenotyper() = default;

void RegionGenotyper::setReference(const char* contig, Locus contigLength, const char* bases, Locus windowStart,
                                   Locus windowEnd) {
  contig_ = contig;
  contigLength_ = contigLength;
  refBases_ = bases;
  refStart_ = windowStart;
  refEnd_ = windowEnd;
  // The site genotyper has to work on the same window as adjustClips, so both are changed together
  // here.
  sites_.setReference(bases, windowStart, windowEnd);
}

int RegionGenotyper::debugLevelFor(const Interval& trimmed) const {
  // Intervals are half-open: a debug location [100, 200) does not match a region [200, 300). The
  // "*" test comes first and needs no contig name from the region.
  for (const Interval& d : setup_.debugLocations) {
    if (std::strcmp(d.contig, "*") == 0) return setup_.debugLevel;
    if (trimmed.contig && std::strcmp(d.contig, trimmed.contig) == 0 && d.start < trimmed.end &&
        trimmed.start < d.end)
      return setup_.debugLevel;
  }
  return 0;
}

void RegionGenotyper::countMetrics(const std::vector<double>& matrix, size_t nHaps) {
  qm::AssemblyHistograms& h = *setup_.histograms;
  size_t considered = 0, poor = 0;
  for (size_t r = 0; r * nHaps < matrix.size(); ++r) {
    // The first cell speaks for the whole row. A number counts as considered, a NaN without the
    // sign bit as considered and poor, and a NaN with the sign bit as neither.
    const double v = matrix[r * nHaps];
    if (!std::isnan(v)) {
      ++considered;
    } else if (!std::signbit(v)) {
      ++considered;
      ++poor;
    }
  }
  // A whole percentage, rounded down, from 0 to 100: 3 poor reads of 40 go to bin 7. With no read
  // considered there is no ratio to count.
  if (considered > 0) ++h.poor_read_ratio[poor * 100 / considered];
  // Bin 128 collects every region with 128 or more haplotypes.
  ++h.hcnt[std::min<size_t>(nHaps, 128)];
}

void RegionGenotyper::dumpRegion(const std::vector<const Haplotype*>& haplotypes,
                                 const std::vector<ReadClip>& realigned, const std::vector<double>& matrix,
                                 size_t nHaps) const {
  for (const Haplotype* h : haplotypes) {
    const Allele a = haplotype_allele(*h);
    std::fprintf(stderr, "%s\t%d\t%zu\t%s\t", h->isRef ? "REF" : "HAP", h->genomeLoc.start + 1,
                 static_cast<size_t>(a.len), CigarUtils::toString(h->cigar).c_str());
    // Written by length, since a haplotype with a stored length need not end in a null byte.
    std::fwrite(h->bases, 1, static_cast<size_t>(a.len), stderr);
    std::fputs("\n", stderr);
  }
  for (size_t r = 0; r < realigned.size(); ++r) {
    const double* row = matrix.data() + r * nHaps;
    if (std::isnan(row[0])) continue;
    const ReadClip& c = realigned[r];
    std::fprintf(stderr, "%s\t%u\t%d\t%s", c.read->name, c.sloc + 1, c.eoff - c.soff,
                 read_cigar_string(*c.read).c_str());
    for (size_t k = 0; k < nHaps; ++k) std::fprintf(stderr, "\t%f", row[k]);
    std::fputs("\n", stderr);
  }
}

void RegionGenotyper::calcRegion(const Interval& region, const Interval& trimmed, const Interval& trimmedExtended,
                                 const std::vector<const Haplotype*>& haplotypes, std::vector<ReadClip>& clips,
                                 const std::list<Read*>& reads, qm::VarMap& vars) {
  static TimerStat* clipTimer = get_timer("clip_region");
  static TimerStat* callTimer = get_timer("call_region");
  // Comes before the clipping because adjustClips is handed the filled site map.
  const Haplotype* ref = build_variants(haplotypes, setup_.givenAlleles, vars, haplotypeAlleles_, setup_.variantTypes);
  {
    TimerScope scope(clipTimer);
    make_read_clips(trimmedExtended.start, trimmedExtended.end, static_cast<uint8_t>(setup_.minBaseQual), reads,
                    regionClips_, setup_.clipFlags);
    if (setup_.adjustClips) setup_.adjustClips(regionClips_, vars, refBases_, refStart_, refEnd_);
    pair_clip_mates(regionClips_, 20, 0, 255);
  }
  const size_t nReads = regionClips_.size(), nHaps = haplotypeAlleles_.size();
  // Clears whatever the previous region left, including its exclusion marks.
  matrix_.assign(nReads * nHaps, 0.0);
  size_t kept = 0;
  for (size_t r = 0; r < nReads; ++r) {
    const ReadClip& c = regionClips_[r];
    // A clip needs at least 10 bases: offsets 5 to 14 give 9 and are excluded, 5 to 15 are kept.
    // Only the row's first cell is marked, which is the one later steps test.
    if (c.eoff - c.soff <= 9 || c.read->mapq < setup_.minMapQual ||
        (c.read->flagWord() & setup_.regionReadExcludeFlags) != 0)
      matrix_[r * nHaps] = excluded_read_mark();
    else
      ++kept;
  }
  // Without a usable read there is nothing to score, but gVCF output still has to cover the region
  // with reference confidence.
  if (kept == 0) {
    if (engine_.emitMode == kEmitGvcf) sites_.refConfidenceOnly(region, clips, contigLength_);
    return;
  }

  const int level = debugLevelFor(trimmed);
  int phmmDebug = 0;
  if (level & 8) {
    std::fprintf(stderr, "+%s:%u-%u R%zuxH%zu\n", trimmed.contig, trimmed.start, trimmed.end, nReads, nHaps);
    phmmDebug = -1;
  }
  const unsigned jobReads = likelihood_job_reads(setup_.phmmChunkSize, nReads, nHaps, setup_.pool != nullptr);
  run_chunked(
      setup_.pool, nReads, jobReads,
      [&](unsigned b, unsigned e) {
        // Jobs share the matrix without a lock, as each one fills only its own rows.
        computePairHMMChunk(setup_.pairhmm, regionClips_, haplotypeAlleles_, matrix_.data(), b, e, phmmDebug);
      },
      [&](size_t jobs) {
        if (level & 8)
          std::fprintf(stderr, "CHUNK %s:%u-%u R%zuxH%zu split into %zu chunks\n", trimmed.contig, trimmed.start,
                       trimmed.end, nReads, nHaps, jobs);
      });

  // The realigned copy owns the reads it made; they go whatever happens.
  realigned_ = regionClips_;
  RealignedCopyRelease release{realigned_, regionClips_};
  const std::vector<const Haplotype*> hapPointers(haplotypes);
  // The realignment reads the likelihoods, so it starts after the scoring. Up to 200 reads are
  // passed with a job size of 0, and 201 is the first count to be cut.
  run_chunked(setup_.pool, nReads, nReads > kRealignJobReads ? kRealignJobReads : 0, [&](unsigned b, unsigned e) {
    realignReadChunk(hapPointers, matrix_, ref, realigned_, b, e, level);
  });

  if (!realigned_.empty() && setup_.outputAssembleMetric && setup_.histograms) countMetrics(matrix_, nHaps);
  if (!realigned_.empty() && setup_.bamWriter)
    write_haplotype_bam(*setup_.bamWriter, region, setup_.regionExtension, haplotypes, *ref, realigned_, matrix_);
  if (level & 16) dumpRegion(haplotypes, realigned_, matrix_, nHaps);

  TimerScope scope(callTimer);
  // Holds pointers to locals, members and the caller's lists, so it is good only for the call
  // below.
  RegionReads regionReads;
  regionReads.trimmedExtended = trimmedExtended;
  regionReads.regionClips = &regionClips_;
  regionReads.taskClips = &clips;
  regionReads.taskReads = &reads;
  regionReads.contigLength = contigLength_;
  regionReads.haplotypes = &hapPointers;
  for (size_t h = 0; h < haplotypeAlleles_.size(); ++h)
    if (haplotypeAlleles_[h].flags != 0) {
      // The first flagged allele is the reference column; without one, refHaplotype keeps its
      // default.
      regionReads.refHaplotype = static_cast<int>(h);
      break;
    }
  sites_.callRegion(region, trimmed, vars, nHaps, matrix_, realigned_, &regionReads);
}
