#include "algo/haplotyper/read_realign.h"

#include <cmath>
#include <cstring>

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

uint32_t cigar_hard(uint32_t len) { return len << 4 | BAM_CHARD_CLIP; }

bool single_indel(const Cigar& cigar) {
  int indels = 0;
  for (uint32_t w : cigar) {
    const uint32_t op = bam_cigar_op(w);
    indels += op == BAM_CINS || op == BAM_CDEL;
  }
  return indels == 1;
}

// Drops a leading deletion (the start moves past it) and puts hard clips
// for the read's bases outside the clip at either end; returns the start.
Locus hard_clip_ends(Cigar& cigar, Locus start, const ReadClip& clip) {
  if (!cigar.empty() && bam_cigar_op(cigar.front()) == BAM_CDEL) {
    start += bam_cigar_oplen(cigar.front());
    cigar.erase(cigar.begin());
  }
  if (clip.soff > 0) cigar.insert(cigar.begin(), cigar_hard(static_cast<uint32_t>(clip.soff)));
  const int32_t trail = clip.read->len - clip.eoff;
  if (trail > 0) {
    if (!cigar.empty() && bam_cigar_op(cigar.back()) == BAM_CHARD_CLIP)
      cigar.back() = cigar_hard(bam_cigar_oplen(cigar.back()) + static_cast<uint32_t>(trail));
    else
      cigar.push_back(cigar_hard(static_cast<uint32_t>(trail)));
  }
  return start;
}

// Whether any alignment but a run of matches of every read base scores
// below that run: a positive match that beats a mismatch, and gaps that
// cost. Then a read found whole in the haplotype has exactly that run as its
// alignment.
bool exactRunScoresBest(const SMITHWATERMAN::Parameters& p) {
  return !p.w_matrix && p.match > 0 && p.mismatch < p.match && p.gap_open < 0 && p.gap_extend <= 0;
}

// The start of the last place where the read occurs whole in the haplotype,
// or -1. Only the letters the aligner scores as equal to themselves (upper
// case A, C, G, T, N) count. The clip alignment ties on the last such place
// (later rows win ties at the end, and each cell of the run has its
// diagonal as the only best step), so the run of matches there is the
// alignment the aligner would find.
int32_t lastWholeOccurrence(const char* hap, int32_t hapLen, const char* read, int32_t len) {
  if (len > hapLen) return -1;
  for (int32_t k = 0; k < len; ++k) {
    const char c = read[k];
    if (c != 'A' && c != 'C' && c != 'G' && c != 'T' && c != 'N') return -1;
  }
  for (int32_t at = hapLen - len; at >= 0; --at)
    if (hap[at] == read[0] && std::memcmp(hap + at, read, static_cast<size_t>(len)) == 0) return at;
  return -1;
}

}  // namespace

void realignReadChunk(const std::vector<const Haplotype*>& haplotypes, const std::vector<double>& likelihoods,
                      const Haplotype* refHaplotype, std::vector<ReadClip>& clips, unsigned begin, unsigned end,
                      int flags, double tieMargin, bool softClip) {
  RealignRules rules;
  rules.tieMargin = tieMargin;
  rules.softClip = softClip;
  realignReadChunk(haplotypes, likelihoods, refHaplotype, clips, begin, end, flags, rules);
}

void realignReadChunk(const std::vector<const Haplotype*>& haplotypes, const std::vector<double>& likelihoods,
                      const Haplotype* refHaplotype, std::vector<ReadClip>& clips, unsigned begin, unsigned end,
                      int flags, const RealignRules& rules) {
  static TimerStat* timer = get_timer("realign");
  TimerScope scope(timer);
  const size_t nHaps = haplotypes.size();
  if (nHaps == 0) return;
  const bool own = rules.scores != std::array<int32_t, 4>{};
  const SMITHWATERMAN::Parameters ownScores(rules.scores[0], rules.scores[1], rules.scores[2], rules.scores[3]);
  const SMITHWATERMAN::Parameters& scores = own ? ownScores : kRealignParameters;
  SMITHWATERMAN::SWPairwiseAlignment aligner(SMITHWATERMAN::OVERHANG_CLIP);
  const bool exactRuns = exactRunScoresBest(scores);
  Cigar swCigar, cigar1, cigar2;
  for (unsigned r = begin; r < end; ++r) {
    const double* row = likelihoods.data() + static_cast<size_t>(r) * nHaps;
    if (std::isnan(row[0])) continue;
    const int best = rules.pick ? rules.pick(row, nHaps) : best_haplotype(row, nHaps, rules.tieMargin);
    if (best < 0) continue;
    const Haplotype& hap = *haplotypes[best];
    ReadClip& clip = clips[r];
    const int len = clip.eoff - clip.soff;
    // Nothing to place: the read keeps its own alignment.
    if (len <= 0 || hap.len == 0) continue;
    const char* readBases = reinterpret_cast<const char*>(clip.read->getBases()) + clip.soff;
    swCigar.clear();
    SMITHWATERMAN::SWPairwiseAlignmentResult result(&swCigar);
    const int32_t run = exactRuns ? lastWholeOccurrence(hap.bases, static_cast<int32_t>(hap.len), readBases, len) : -1;
    if (run >= 0) {
      result.offset = run;
      swCigar.push_back(SMITHWATERMAN::cigarWord(static_cast<uint32_t>(len), SMITHWATERMAN::CIGAR_M));
    } else {
      aligner.align(result, reinterpret_cast<const uint8_t*>(hap.bases), static_cast<int32_t>(hap.len),
                    reinterpret_cast<const uint8_t*>(readBases), len, scores);
    }
    if (result.offset < 0) continue;
    cigar1.clear();
    cigar2.clear();
    const int offset = CigarUtils::composeCigars(swCigar, hap.cigar, cigar1, result.offset);
    Locus start = static_cast<Locus>(offset + hap.genomeLoc.start);
    if (!rules.leftAlignSingleIndelOnly || single_indel(cigar1))
      CigarUtils::leftAlignCigarSequentially(cigar1, refHaplotype->bases, refHaplotype->len, readBases,
                                             static_cast<size_t>(len),
                                             static_cast<int>(start) - refHaplotype->genomeLoc.start, 0, cigar2,
                                             rules.leftAlignSingleIndelOnly);
    else
      cigar2 = cigar1;
    if (flags & 16) checkReadLengths(swCigar, cigar1, cigar2, len);
    if (rules.hardClipEnds) start = hard_clip_ends(cigar2, start, clip);
    clip.read = new RealignedRead(clip, start, cigar2, best, rules.softClip);
  }
}

void realignSomaticClips(const std::vector<const Haplotype*>& haplotypes, const std::vector<double>& likelihoods,
                         const Haplotype& refHaplotype, std::vector<ReadClip>& clips, int debug) {
  realignReadChunk(haplotypes, likelihoods, &refHaplotype, clips, 0, static_cast<unsigned>(clips.size()), debug & 16,
                   0.0001, false);
}

RealignedCopyRelease::~RealignedCopyRelease() {
  for (size_t i = 0; i < copy.size(); ++i)
    if (copy[i].read != source[i].read) delete copy[i].read;
  copy.clear();
}
