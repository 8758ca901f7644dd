/*
 * Builds a region's haplotypes, aligns them to the reference and turns their insertions and
 * deletions into candidate records. The calls must run in the order buildRegionHaplotypes,
 * alignRegionHaplotypes, regionSiteRecords on one RegionHaplotypes: the first sets bases and clip
 * lists, the second the CIGARs, and the third reads events from them. The haps and clips vectors
 * share one index, with the reference at 0, and that index is how a site's haplotypes find their
 * read depth.
 */
#include "algo/sv/longread/region_haplotypes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "align/sw/sw_banded.h"
#include "assembly/cigar_utils.h"
#include "base/coop/run_chunked.h"
#include "base/coop/thread_coop.h"
#include "base/errfmt.h"
#include "base/invariant.h"
#include "reads/read.h"

namespace {

using SMITHWATERMAN::SWBandedAlignment;
using SMITHWATERMAN::SWPairwiseAlignmentResult;

// Opening a gap costs 50 and extending it 1, so one long indel is preferred to several short ones:
// splitting a gap costs about 49 more, which takes 13 extra matches at 4 each to repay.
const SMITHWATERMAN::Parameters& haplotypeScoring() {
  static const SMITHWATERMAN::Parameters params(4, -3, -50, -1);
  return params;
}

const uint8_t* bytes(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

// BAM packs an operation code in the low four bits with the length above it, so 5D (code 2) is 5 *
// 16 + 2 = 82.
uint32_t cigarWord(uint32_t len, uint32_t op) { return len << 4 | op; }

struct Alignment {
  Cigar cigar;
  int32_t start = 0;
  int32_t score = 0;
};

// `alt` against `ref`, both end to end.
Alignment alignEndToEnd(const Haplotype& ref, const Haplotype& alt) {
  Alignment a;
  // Haplotypes of one stretch align end to end with few gaps: a narrow band
  // gives the full matrix's alignment.
  SWBandedAlignment sw(SMITHWATERMAN::OVERHANG_GAP);
  // The result object writes through this pointer, so align() fills a.cigar directly.
  SWPairwiseAlignmentResult res(&a.cigar);
  sw.align(res, bytes(ref.bases), int32_t(ref.len), bytes(alt.bases), int32_t(alt.len), haplotypeScoring());
  a.start = res.offset;
  a.score = res.score;
  return a;
}

// Measures single operations, not sums: 30I40D gives 40. A CIGAR without indels gives 0.
int32_t largestIndel(const Cigar& cigar) {
  int32_t m = 0;
  for (uint32_t w : cigar)
    if (bam_cigar_op(w) == BAM_CINS || bam_cigar_op(w) == BAM_CDEL) m = std::max(m, int32_t(bam_cigar_oplen(w)));
  return m;
}

// With tracing, the end-to-end alignment must cover both sequences whole.
void checkAlignment(const Alignment& a, const Haplotype& ref, const Haplotype& hap) {
  if (a.start != 0 || cigar_ref_length(a.cigar) != int64_t(ref.len) || cigar_query_length(a.cigar) != int64_t(hap.len))
    invariant_broken("0", __FILE__, __LINE__, __PRETTY_FUNCTION__);
}

// Haplotype `from` (1 or 2) expressed through haplotype `to` when that
// scores better than its own alignment and composes cleanly.
void expressThrough(RegionHaplotypes& region, size_t from, size_t to, int32_t ownScore, const LongReadSvParam& param) {
  const bool trace = param.debug > 1;
  Haplotype& a = *region.haps[from];
  const Haplotype& b = *region.haps[to];
  // The composition below reads b's CIGAR as b's alignment to the reference, so it must be set
  // before this call.
  const Alignment onOther = alignEndToEnd(b, a);
  if (trace)
    std::fprintf(stderr, from == 1 ? QM_FMT("hap 1 align to hap2 at %d, cigar %s, matching score (%d) \n")
                                   : QM_FMT("hap 2 align to hap1 at %d, cigar %s, matching score (%d) \n"),
                 onOther.start, CigarUtils::toString(onOther.cigar).c_str(), onOther.score);
  // Both scores come from the same scoring parameters and can be compared directly. A tie keeps
  // the haplotype's own alignment.
  if (!(ownScore < onOther.score)) return;
  Cigar composed;
  const int newStart = CigarUtils::composeCigars(onOther.cigar, b.cigar, composed, onOther.start);
  if (trace)
    std::fprintf(stderr,
                 from == 1 ? QM_FMT("comine hap1tohap2(%s) on hap2 cigar(%s) and get final hap1 cigar %s\n")
                           : QM_FMT("comine hap2tohap1(%s) on hap1 cigar(%s) and get final hap2 cigar %s\n"),
                 CigarUtils::toString(onOther.cigar).c_str(), CigarUtils::toString(b.cigar).c_str(),
                 CigarUtils::toString(composed).c_str());
  // A CIGAR carries no start of its own here, so a composition that starts past the region's first
  // base can't be stored. On refusal the haplotype keeps its direct alignment.
  if (newStart == 0 && !hasLinkedIndel(composed, param.min_sv_size)) {
    a.cigar = std::move(composed);
  } else if (trace) {
    std::fputs("newStart!=0 or hasLinkedIndel in combined cigar, skip\n", stderr);
  }
}

void pushMerged(Cigar& cigar, uint32_t op, uint32_t len) {
  // Dropping empty operations lets callers pass a remainder without checking it, such as the 0M
  // left when a 1M gives up its only base.
  if (len == 0) return;
  if (!cigar.empty() && bam_cigar_op(cigar.back()) == op)
    cigar.back() = cigarWord(bam_cigar_oplen(cigar.back()) + len, op);
  else
    cigar.push_back(cigarWord(len, op));
}

// Accepts uppercase A, C, G and T only, so an N or a lowercase base rejects the allele. A count of
// zero passes.
bool realBases(const char* s, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (s[i] != 'A' && s[i] != 'C' && s[i] != 'G' && s[i] != 'T') return false;
  return true;
}

// One haplotype's insertion or deletion at a site.
struct SiteEntry {
  int32_t hap;
  // Both pointers borrow from the region's reference and the haplotype's bases and are bounded by
  // the counts, not by a terminator. Entries are valid only while those strings live.
  const char* ref;
  int32_t refCount;
  const char* allele;
  int32_t alleleCount;
};

using Sites = std::map<int32_t, std::vector<SiteEntry>>;

// Keys are contig positions, so walking the map visits sites in ascending order; within a site the
// entries follow haplotype order.
Sites collectSites(const RegionHaplotypes& region) {
  Sites sites;
  const Haplotype& ref = *region.haps[0];
  std::vector<Event> events;
  for (size_t h = 0; h < region.haps.size(); ++h) {
    events.clear();
    region.haps[h]->getEvents(ref, events, 0);
    // Starting over for each haplotype confines the merge below to events of one haplotype.
    int32_t lastPos = -1;
    for (const Event& e : events) {
      if (e.kind != Event::INSERTION && e.kind != Event::DELETION) continue;
      const int32_t refCount = e.loc.stop - e.loc.start;
      // Event positions are on the contig while the reference string starts at s_ext: with s_ext
      // 1000, an event at 1040 starts at index 40.
      const char* refBases = region.reference.data() + (e.loc.start - int32_t(region.s_ext));
      const char* allele = e.haplotype->bases + e.hapOffset;
      if (!realBases(refBases, refCount) || !realBases(allele, e.hapLength)) continue;
      std::vector<SiteEntry>& entries = sites[e.loc.start];
      // A haplotype's insertion and deletion at one position are one change.
      if (lastPos == e.loc.start && !entries.empty() && entries.back().hap == int32_t(h)) {
        // The larger count of each side survives: an insertion of 31 bases over 1 reference base
        // and a deletion of 21 bases down to 1 give 21 reference and 31 allele bases. The pointers
        // stay those of the first event.
        SiteEntry& prev = entries.back();
        prev.refCount = std::max(prev.refCount, refCount);
        prev.alleleCount = std::max(prev.alleleCount, e.hapLength);
        continue;
      }
      entries.push_back({int32_t(h), refBases, refCount, allele, e.hapLength});
      lastPos = e.loc.start;
    }
  }
  return sites;
}

void traceSite(int32_t pos, const std::string& refAllele, const SVCalledCandidate& rec) {
  std::fprintf(stderr, QM_FMT("Events at loc %d\n"), pos + 1);
  std::fprintf(stderr, "[%s*", refAllele.c_str());
  for (const std::string& a : rec.consensuses) std::fprintf(stderr, ", %s", a.c_str());
  std::fputs("]\n", stderr);
  for (size_t a = 0; a < rec.alleleHaplotypes.size(); ++a) {
    const std::vector<int32_t>& list = rec.alleleHaplotypes[a];
    for (size_t k = 0; k < list.size(); ++k) std::fprintf(stderr, k ? " %d" : "%d", list[k]);
    std::fprintf(stderr, "\t: %d\n", rec.alleleDepths[a]);
  }
}

}  // namespace

void buildRegionHaplotypes(RegionHaplotypes& region, const char* contig, uint32_t s_ext, std::string reference,
                           const std::vector<ClipCluster>& clusters) {
  region.s_ext = s_ext;
  // The size has to be taken before the next statement moves the string away.
  region.e_ext = s_ext + uint32_t(reference.size());
  region.reference = std::move(reference);
  region.haps.clear();
  // List 0 exists even when no cluster equals the reference, which keeps clips in step with haps.
  region.clips.assign(1, {});
  auto make = [&](const std::string& bases, bool isRef) {
    auto h = std::make_unique<Haplotype>();
    h->bases = bases.data();
    h->len = bases.size();
    h->genomeLoc = {int32_t(region.s_ext), int32_t(region.e_ext), contig};
    h->isRef = isRef;
    // The reference matches itself over its whole length. The other haplotypes get their CIGAR in
    // alignRegionHaplotypes.
    if (isRef) h->cigar.push_back(cigarWord(uint32_t(bases.size()), BAM_CMATCH));
    return h;
  };
  // This must point at region.reference after the move, since the haplotype keeps a bare pointer
  // to those bytes.
  region.haps.push_back(make(region.reference, true));
  for (const ClipCluster& c : clusters) {
    // A cluster equal to the reference adds no haplotype; its clips count as support for haplotype
    // 0.
    if (c.first == region.reference) {
      region.clips[0] = c.second;
      continue;
    }
    region.haps.push_back(make(c.first, false));
    region.clips.push_back(c.second);
  }
}

// For example 5D20M10I7M becomes 1M5D19M10I7M: both sequence lengths stay the same, and the indel
// gains a base in front of it. With 5D1M3I the remaining match is empty and vanishes, giving
// 1M5D3I.
void anchorLeadingIndel(Cigar& cigar) {
  if (cigar.size() < 2) return;
  const uint32_t lead = bam_cigar_op(cigar[0]);
  if ((lead != BAM_CINS && lead != BAM_CDEL) || bam_cigar_op(cigar[1]) != BAM_CMATCH) return;
  Cigar out;
  out.push_back(cigarWord(1, BAM_CMATCH));
  out.push_back(cigar[0]);
  pushMerged(out, BAM_CMATCH, bam_cigar_oplen(cigar[1]) - 1);
  for (size_t i = 2; i < cigar.size(); ++i) pushMerged(out, bam_cigar_op(cigar[i]), bam_cigar_oplen(cigar[i]));
  cigar = std::move(out);
}

void alignRegionHaplotypes(RegionHaplotypes& region, const LongReadSvParam& param, thread_coop* pool) {
  const bool trace = param.debug > 1;
  const Haplotype& ref = *region.haps[0];
  const size_t n = region.haps.size();
  if (n >= 2) {
    // Slots are numbered like the haplotypes, so slot 0 stays unused; two kept clusters fill the
    // other two.
    Alignment own[3];
    int32_t maxIndel[3] = {0, 0, 0};
    // The haplotypes align to the reference independently: two of them on
    // two threads when a pool has them.
    const size_t count = std::min<size_t>(n, 3) - 1;
    run_chunked(pool && pool->thread_count() > 1 && count > 1 ? pool : nullptr, count, 1,
                [&](unsigned from, unsigned to) {
                  // Each index writes only its own slot, so the threads need no lock.
                  for (unsigned k = from; k < to; ++k) own[k + 1] = alignEndToEnd(ref, *region.haps[k + 1]);
                });
    for (size_t h = 1; h < n && h < 3; ++h) {
      maxIndel[h] = largestIndel(own[h].cigar);
      if (trace) {
        if (n == 2)
          std::fprintf(stderr, QM_FMT("hap 1 align to ref at %d, cigar %s, matching score (%d) \n"), own[h].start,
                       CigarUtils::toString(own[h].cigar).c_str(), own[h].score);
        else
          std::fprintf(stderr,
                       h == 1 ? QM_FMT("hap 1 align to ref at %d, cigar %s, matching score (%d), maxindel %d \n")
                              : QM_FMT("hap 2 align to ref at %d, cigar %s, matching score (%d), maxindel %d \n"),
                       own[h].start, CigarUtils::toString(own[h].cigar).c_str(), own[h].score, maxIndel[h]);
        checkAlignment(own[h], ref, *region.haps[h]);
      }
      region.haps[h]->cigar = own[h].cigar;
    }
    // With largest indels of 40 and 300, haplotype 1 is tried through haplotype 2; on equal sizes
    // haplotype 2 goes through 1. Only one of them is rewritten, so the other still has its direct
    // alignment when it is composed with.
    if (n == 3) {
      if (maxIndel[1] < maxIndel[2])
        expressThrough(region, 1, 2, own[1].score, param);
      else
        expressThrough(region, 2, 1, own[2].score, param);
    }
  }
  // Anchoring comes last because expressThrough composes and checks the CIGARs as they were
  // aligned. The reference's single match run passes through unchanged.
  for (size_t h = 0; h < n; ++h) {
    anchorLeadingIndel(region.haps[h]->cigar);
    if (trace) {
      std::fprintf(stderr, "H%d : ", int(h));
      region.haps[h]->dumpEvents(stderr, ref, false);
      std::fputc('\n', stderr);
    }
  }
}

void regionSiteRecords(const RegionHaplotypes& region, int32_t tid, const LongReadSvParam& param,
                       std::deque<SVCalledCandidate>& out) {
  const bool trace = param.debug > 1;
  const Sites sites = collectSites(region);
  const char* contig = region.haps[0]->genomeLoc.contigName;
  char phase[1024];
  std::snprintf(phase, sizeof phase, "%s_%d_%d", contig ? contig : "", int(region.s_ext), int(region.e_ext));
  for (const auto& [pos, entries] : sites) {
    // The longest reference span at the site becomes the shared reference allele, and the largest
    // length difference decides whether the site counts.
    int32_t refLength = 0, size = 0;
    const char* refBases = nullptr;
    for (const SiteEntry& e : entries) {
      // Entries at one site start at the same reference base, so any of the longest can lend its
      // pointer. With >= the pointer is set even for a count of 0.
      if (e.refCount >= refLength) {
        refLength = e.refCount;
        refBases = e.ref;
      }
      size = std::max(size, std::abs(e.refCount - e.alleleCount));
    }
    // The test is on the whole site: a smaller allele is still reported when another one at the
    // same position is large enough.
    if (size < param.min_sv_size) continue;
    SVCalledCandidate rec;
    rec.bnds[0] = {tid, uint32_t(pos), true};
    rec.bnds[1] = {tid, uint32_t(pos + refLength), false};
    rec.readSpan = 0;
    rec.isLink = true;
    // List 0 is for the reference allele, so the list for consensuses[i] is alleleHaplotypes[i +
    // 1].
    rec.alleleHaplotypes.emplace_back();
    std::vector<bool> carriesAlt(region.haps.size(), false);
    for (const SiteEntry& e : entries) {
      std::string allele;
      // A shorter entry is extended with the reference bases it leaves untouched, so that all
      // alleles span the same stretch. With reference ACGTA, an insertion of ATT over A becomes A
      // + TT + CGTA = ATTCGTA.
      if (e.refCount < refLength) {
        allele.assign(1, refBases[0]);
        allele.append(e.allele + 1, size_t(std::max(e.alleleCount - 1, 0)));
        allele.append(refBases + e.refCount, size_t(refLength - e.refCount));
      } else {
        allele.assign(e.allele, size_t(e.alleleCount));
      }
      // Comparing after the extension lets haplotypes with the same resulting sequence share one
      // allele.
      auto it = std::find(rec.consensuses.begin(), rec.consensuses.end(), allele);
      if (it == rec.consensuses.end()) {
        rec.consensuses.push_back(std::move(allele));
        rec.alleleHaplotypes.push_back({e.hap});
      } else {
        rec.alleleHaplotypes[size_t(it - rec.consensuses.begin()) + 1].push_back(e.hap);
      }
      carriesAlt[size_t(e.hap)] = true;
    }
    // A haplotype with no entry here counts for the reference allele, even if it differs elsewhere
    // in the region.
    for (size_t h = 0; h < region.haps.size(); ++h)
      if (!carriesAlt[h]) rec.alleleHaplotypes[0].push_back(int32_t(h));
    // With 4, 7 and 5 clips on haplotypes 0, 1 and 2 and only haplotype 1 changed, the depths are
    // 9 and 7.
    for (const std::vector<int32_t>& list : rec.alleleHaplotypes) {
      int32_t count = 0;
      for (int32_t h : list) count += int32_t(region.clips[size_t(h)].size());
      rec.alleleDepths.push_back(count);
    }
    rec.phaseId = phase;
    rec.haplotypeCount = int32_t(region.haps.size());
    // Tracing has to come before the record is moved into the output.
    if (trace) traceSite(pos, std::string(refBases, size_t(refLength)), rec);
    out.push_back(std::move(rec));
  }
}
