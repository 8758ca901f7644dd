#include "algo/haplotyper/read_realign.h"

#include <cmath>

#include "align/sw/sw_engine.h"
#include "assembly/cigar_utils.h"
#include "base/invariant.h"
#include "base/timer.h"
#include "reads/realigned_read.h"

namespace {

const SMITHWATERMAN::Parameters kRealignParameters(200, -150, -260, -11);

// The first greatest cell of a row, a later one winning only by more than
// margin; -1 when none exceeds -inf.
int best_haplotype(const double* row, size_t n, double margin) {
  double best = -INFINITY;
  int at = -1;
  for (size_t h = 0; h < n; ++h)
    if (row[h] - margin > best) {
      best = row[h];
      at = static_cast<int>(h);
    }
  return at;
}

// The query length of a CIGAR, under the name the checks below print.
struct CigarLength {
  const Cigar& ops;
  int64_t getReadLength() const { return cigar_query_length(ops); }
};

// Every CIGAR of a realignment covers the clip exactly, or realignment is
// broken: stop before a wrong record is written.
void checkReadLengths(const Cigar& sw, const Cigar& composed, const Cigar& leftAligned, int len) {
  const CigarLength swCigar{sw}, cigar1{composed}, cigar2{leftAligned};
  QM_REQUIRE(swCigar.getReadLength() == len);
  QM_REQUIRE(cigar1.getReadLength() == len);
  QM_REQUIRE(cigar2.getReadLength() == len);
}

}  // namespace

void realignReadChunk(const std::vector<const Haplotype*>& haplotypes, const std::vector<double>& likelihoods,
                      const Haplotype* refHaplotype, std::vector<ReadClip>& clips, unsigned begin, unsigned end,
                      int flags, double tieMargin, bool softClip) {
  static TimerStat* timer = get_timer("realign");
  TimerScope scope(timer);
  const size_t nHaps = haplotypes.size();
  if (nHaps == 0) return;
  SMITHWATERMAN::SWPairwiseAlignment aligner(SMITHWATERMAN::OVERHANG_CLIP);
  Cigar swCigar, cigar1, cigar2;
  for (unsigned r = begin; r < end; ++r) {
    const double* row = likelihoods.data() + static_cast<size_t>(r) * nHaps;
    if (std::isnan(row[0])) continue;
    const int best = best_haplotype(row, nHaps, tieMargin);
    if (best < 0) continue;
    const Haplotype& hap = *haplotypes[best];
    ReadClip& clip = clips[r];
    const int len = clip.eoff - clip.soff;
    const char* readBases = reinterpret_cast<const char*>(clip.read->getBases()) + clip.soff;
    swCigar.clear();
    SMITHWATERMAN::SWPairwiseAlignmentResult result(&swCigar);
    aligner.align(result, reinterpret_cast<const uint8_t*>(hap.bases), static_cast<int32_t>(hap.len),
                  reinterpret_cast<const uint8_t*>(readBases), len, kRealignParameters);
    if (result.offset < 0) continue;
    cigar1.clear();
    cigar2.clear();
    const int offset = CigarUtils::composeCigars(swCigar, hap.cigar, cigar1, result.offset);
    const Locus start = static_cast<Locus>(offset + hap.genomeLoc.start);
    CigarUtils::leftAlignCigarSequentially(cigar1, refHaplotype->bases, refHaplotype->len, readBases,
                                           static_cast<size_t>(len),
                                           static_cast<int>(start) - refHaplotype->genomeLoc.start, 0, cigar2,
                                           false);
    if (flags & 16) checkReadLengths(swCigar, cigar1, cigar2, len);
    clip.read = new RealignedRead(clip, start, cigar2, best, softClip);
  }
}

RealignedCopyRelease::~RealignedCopyRelease() {
  for (size_t i = 0; i < copy.size(); ++i)
    if (copy[i].read != source[i].read) delete copy[i].read;
  copy.clear();
}
