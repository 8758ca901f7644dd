/*
 * Writes one region into the haplotype BAM in three passes: its haplotypes, then the unsupporting
 * clips, then the clips behind each haplotype. A clip is aligned to a haplotype's bases, and that
 * CIGAR is composed with the haplotype's own, so the haplotypes must already carry their reference
 * alignments. Alignment offsets count from the start of the region and become contig positions by
 * adding s_ext.
 */
#include "algo/sv/longread/region_hap_bam.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "algo/haplotyper_support/hap_bam_writer.h"
#include "algo/haplotyper_support/hap_reads.h"
#include "align/sw/sw_banded.h"
#include "assembly/cigar_utils.h"
#include "base/invariant.h"
#include "reads/read_clip.h"
#include "reads/realigned_read.h"
#include "sam/bam_record.h"

namespace {

using SMITHWATERMAN::SWBandedAlignment;
using SMITHWATERMAN::SWPairwiseAlignmentResult;

// Long reads: mismatches cost less than opening a gap, so noise stays in
// matches and only real changes become indels.
const SMITHWATERMAN::Parameters& readScoring() {
  static const SMITHWATERMAN::Parameters params(200, -150, -260, -11);
  return params;
}

struct RecordFree {
  void operator()(bam1_t* b) const { bam_record_free(b); }
};
using RecordPtr = std::unique_ptr<bam1_t, RecordFree>;

void queueTagged(HapBamWriter& writer, RecordPtr b, const RegionHaplotypes& region, long haplotype) {
  char tag[1024];
  std::snprintf(tag, sizeof tag, "A%u_%u_H%ld", region.s_ext, region.e_ext, haplotype);
  // The length passed counts the terminating NUL, which a BAM text tag stores with its value.
  bam_aux_append(b.get(), "ZH", 'Z', int(std::strlen(tag) + 1), tag);
  // After release() the smart pointer no longer frees the record; it belongs to the writer.
  writer.push(b.release());
}

// The clip's segment aligned end to end against `bases`; false when the
// clip has no bases to align.
bool alignSegment(const AlignedClip& clip, const char* bases, size_t len, Cigar& cigar, int32_t& start) {
  std::string segment;
  // clipBases succeeds with an empty string for a zero-length clip, so emptiness needs its own
  // test.
  if (!clipBases(clip, segment) || segment.empty() || len == 0) return false;
  // A read's piece against a haplotype of its stretch: a narrow band gives
  // the full matrix's alignment.
  SWBandedAlignment sw(SMITHWATERMAN::OVERHANG_GAP);
  SWPairwiseAlignmentResult res(&cigar);
  sw.align(res, reinterpret_cast<const uint8_t*>(bases), int32_t(len),
           reinterpret_cast<const uint8_t*>(segment.data()), int32_t(segment.size()), readScoring());
  // The offset counts bases from the start of the target sequence, not of the region or the
  // contig.
  start = res.offset;
  return true;
}

RecordPtr realigned(const AlignedClip& clip, Locus position, const Cigar& cigar, int32_t haplotype) {
  ReadClip rc;
  rc.read = clip.rc.read;
  rc.soff = clip.rc.startOffset;
  rc.eoff = clip.rc.endOffset;
  RealignedRead read(rc, position, cigar, haplotype, true);
  RecordPtr b(bam_record_new());
  read.toBam(b.get());
  return b;
}

}  // namespace

void writeRegionHapBam(HapBamWriter& writer, const RegionHaplotypes& region,
                       const std::vector<AlignedClip>& unsupporting, const Read& templ) {
  const uint32_t s = region.s_ext;
  for (size_t i = 0; i < region.haps.size(); ++i) {
    HapRead hap(*region.haps[i], templ);
    RecordPtr b(bam_record_new());
    hap.toBam(b.get());
    QM_REQUIRE(b->core.pos >= (int)s);
    queueTagged(writer, std::move(b), region, long(i));
  }
  const Haplotype& ref = *region.haps[0];
  for (const AlignedClip& clip : unsupporting) {
    Cigar cigar;
    int32_t start = 0;
    if (!alignSegment(clip, ref.bases, ref.len, cigar, start)) continue;
    // Haplotype 0 is the reference itself, so this CIGAR needs no composing.
    RecordPtr b = realigned(clip, s + uint32_t(start), cigar, -1);
    QM_REQUIRE(b->core.pos >= (int)s + start);
    queueTagged(writer, std::move(b), region, -1);
  }
  for (size_t i = 0; i < region.haps.size(); ++i) {
    const Haplotype& hap = *region.haps[i];
    for (const AlignedClip& clip : region.clips[i]) {
      Cigar onHap, onRef;
      int32_t offset = 0;
      if (!alignSegment(clip, hap.bases, hap.len, onHap, offset)) continue;
      // A clip aligned 150M at offset 20 of a haplotype with CIGAR 100M50D100M becomes 80M50D70M
      // on the reference, starting at s + 20.
      const int start = CigarUtils::composeCigars(onHap, hap.cigar, onRef, offset);
      RecordPtr b = realigned(clip, s + uint32_t(start), onRef, int32_t(i));
      QM_REQUIRE(b->core.pos >= (int)(s + start));
      queueTagged(writer, std::move(b), region, long(i));
    }
  }
}
