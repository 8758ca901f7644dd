#include "algo/sv/longread/clip_alignment.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "align/sw/kmer_diagonals.h"
#include "align/sw/sw_banded.h"
#include "assembly/cigar_utils.h"
#include "base/coop/run_chunked.h"
#include "base/coop/thread_coop.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/timer.h"
#include "reads/read.h"

namespace {

using SMITHWATERMAN::SWBandedAlignment;
using SMITHWATERMAN::SWPairwiseAlignmentResult;

// The scoring set of every alignment here, without a substitution matrix.
const SMITHWATERMAN::Parameters& scoring() {
  static const SMITHWATERMAN::Parameters params(1, -4, -6, -1);
  return params;
}

// Below this many dynamic-programming cells a batch is aligned in place:
// handing it to the pool would cost more than it saves.
constexpr int64_t kPoolCells = int64_t(1) << 22;

const uint8_t* bytes(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

// The alignment of `alt` against `ref` with overhang strategy 0; false
// (nothing aligned) when either is empty.
bool alignPlain(const char* ref, int refLen, const char* alt, int altLen, Cigar& cigar, int32_t& offset) {
  cigar.clear();
  offset = 0;
  if (refLen <= 0 || altLen <= 0) return false;
  SWBandedAlignment sw(SMITHWATERMAN::OVERHANG_CLIP);
  SWPairwiseAlignmentResult res(&cigar);
  sw.align(res, bytes(ref), refLen, bytes(alt), altLen, scoring());
  offset = res.offset;
  return true;
}

int64_t matchedLength(const Cigar& cigar) {
  int64_t m = 0;
  for (uint32_t w : cigar)
    if (bam_cigar_op(w) == BAM_CMATCH) m += bam_cigar_oplen(w);
  return m;
}

// The clip as not aligned: empty CIGAR, anchors and counters at zero.
void clearAlignment(AlignedClip& clip) {
  clip.nMatch = clip.nMismatch = clip.nGap = clip.nExt = clip.maxGap = 0;
  clip.anchorStart = clip.anchorEnd = 0;
  clip.cigar.clear();
}

}  // namespace

void countClipAlignment(const std::string& consensus, const std::string& bases, AlignedClip& clip) {
  clip.nMatch = clip.nMismatch = clip.nGap = clip.nExt = clip.maxGap = 0;
  int64_t c = clip.anchorStart, q = 0;
  for (uint32_t w : clip.cigar) {
    const uint32_t op = bam_cigar_op(w);
    const int32_t n = int32_t(bam_cigar_oplen(w));
    if (op == BAM_CMATCH) {
      for (int32_t k = 0; k < n; ++k, ++c, ++q) {
        const bool same =
            size_t(c) < consensus.size() && size_t(q) < bases.size() && consensus[size_t(c)] == bases[size_t(q)];
        (same ? clip.nMatch : clip.nMismatch)++;
      }
      continue;
    }
    if (op != BAM_CINS && op != BAM_CSOFT_CLIP && op != BAM_CDEL)
      throw RuntimeError(ERRFMT("Invariant failed: %s\n", "clip alignment holds only M, I, D and S"));
    clip.nGap += 1;
    clip.nExt += n;
    clip.maxGap = std::max(clip.maxGap, n);
    (op == BAM_CDEL ? c : q) += n;
  }
  clip.anchorEnd = int32_t(c);
}

void alignToConsensus(const std::string& consensus, AlignedClip& clip, bool verbose, bool strategy) {
  clearAlignment(clip);
  std::string bases;
  if (clipBases(clip, bases) && !bases.empty() && !consensus.empty()) {
    // Clips and consensus sequences of one stretch align nearly end to end:
    // the banded engine fills a narrow band and proves it gave the full
    // matrix's alignment.
    SWBandedAlignment sw(strategy ? SMITHWATERMAN::OVERHANG_GAP : SMITHWATERMAN::OVERHANG_CLIP);
    SWPairwiseAlignmentResult res(&clip.cigar);
    sw.align(res, bytes(consensus.data()), int32_t(consensus.size()), bytes(bases.data()), int32_t(bases.size()),
             scoring());
    clip.anchorStart = res.offset;
    countClipAlignment(consensus, bases, clip);
  }
  if (verbose)
    std::fprintf(stderr,
                 QM_FMT("Clip %s align to anchor at %d-%d, cigar %s, nMatch=%d nMismatch=%d nGap=%d nExt=%d "
                        "maxGap=%d\n"),
                 clip.rc.read ? clip.rc.read->name : "", clip.anchorStart, clip.anchorEnd,
                 CigarUtils::toString(clip.cigar).c_str(), clip.nMatch, clip.nMismatch, clip.nGap, clip.nExt,
                 clip.maxGap);
}

namespace {

// Runs `align(clip, verbose)` over the clips timed as "alignToConsensus"
// (unless `timed` is clear): in order when verbose, without a pool of more
// than one worker, or with too little work; else one job per clip on the
// pool, each job timing itself on the thread that runs it, so the timer
// still sums the CPU time of every alignment.
template <class Align>
void alignBatch(const std::string& consensus, const std::vector<AlignedClip*>& clips, bool verbose, thread_coop* pool,
                bool timed, Align&& align) {
  static TimerStat* const named = get_timer("alignToConsensus");
  TimerStat* const timer = timed ? named : nullptr;
  int64_t cells = 0;
  for (const AlignedClip* clip : clips)
    cells += std::max<int64_t>(int64_t(clip->rc.endOffset) - clip->rc.startOffset, 0) * int64_t(consensus.size());
  if (verbose || !pool || pool->thread_count() <= 1 || clips.size() < 2 || cells < kPoolCells) {
    TimerScope scope(timer);
    for (AlignedClip* clip : clips) align(*clip, verbose);
    return;
  }
  run_chunked(pool, clips.size(), 1, [&](unsigned from, unsigned to) {
    TimerScope scope(timer);
    for (unsigned i = from; i < to; ++i) align(*clips[i], false);
  });
}

// A band wider than this share of the shorter sequence saves too little of
// the whole matrix to be worth filling first.
constexpr double kWidestWithinShare = 0.4;

void alignForMatch(const std::string& consensus, AlignedClip& clip, bool strategy, const ClipMatchTest& test) {
  clearAlignment(clip);
  std::string bases;
  if (!clipBases(clip, bases) || bases.empty() || consensus.empty()) return;
  const SMITHWATERMAN::OVERHANG_STRATEGY overhang = strategy ? SMITHWATERMAN::OVERHANG_GAP : SMITHWATERMAN::OVERHANG_CLIP;
  SMITHWATERMAN::SWBandedEngine& engine = *SMITHWATERMAN::SWBandedEngine::forThread();
  const uint8_t* ref = bytes(consensus.data());
  const uint8_t* alt = bytes(bases.data());
  const int32_t n = int32_t(consensus.size()), m = int32_t(bases.size());
  auto keep = [&](const SWPairwiseAlignmentResult& res) {
    clip.anchorStart = res.offset;
    countClipAlignment(consensus, bases, clip);
  };
  {
    SWPairwiseAlignmentResult res(&clip.cigar);
    if (engine.alignInBands(res, ref, n, alt, m, scoring(), overhang)) return keep(res);
  }
  // The bands proved nothing: the whole matrix would answer. Every alignment
  // the test can pass lies within the diagonals found here, and when the
  // whole matrix's does, the band's best is that one; so when the band's
  // best fails the test, the whole matrix's fails it too.
  int32_t lo = 0, hi = 0;
  // The test's own-length share, over no more bases than are aligned.
  const int64_t own = std::min<int64_t>(int64_t(clip.rc.endOffset) - clip.rc.startOffset, m);
  const int64_t needed = int64_t(std::ceil(test.ratio * double(own)));
  if (matchDiagonals(bases, consensus, needed, test.ratio, lo, hi) &&
      double(hi - lo + 1) <= kWidestWithinShare * double(std::min(n, m))) {
    SWPairwiseAlignmentResult res(&clip.cigar);
    if (engine.alignWithin(res, ref, n, alt, m, scoring(), overhang, lo, hi)) {
      keep(res);
      if (!test.passes(clip)) return;
      clearAlignment(clip);
    }
  }
  SWPairwiseAlignmentResult res(&clip.cigar);
  engine.alignWhole(res, ref, n, alt, m, scoring(), overhang);
  keep(res);
}

}  // namespace

void alignSomeForMatch(const std::string& consensus, const std::vector<AlignedClip*>& clips, bool strategy,
                       const ClipMatchTest& test, thread_coop* pool, bool timed) {
  alignBatch(consensus, clips, false, pool, timed,
             [&](AlignedClip& clip, bool) { alignForMatch(consensus, clip, strategy, test); });
}

void alignAllToConsensus(const std::string& consensus, std::vector<AlignedClip>& clips, bool verbose, bool strategy,
                         thread_coop* pool) {
  std::vector<AlignedClip*> all;
  all.reserve(clips.size());
  for (AlignedClip& clip : clips) all.push_back(&clip);
  alignSomeToConsensus(consensus, all, verbose, strategy, pool);
}

void alignSomeToConsensus(const std::string& consensus, const std::vector<AlignedClip*>& clips, bool verbose,
                          bool strategy, thread_coop* pool, bool timed) {
  alignBatch(consensus, clips, verbose, pool, timed, [&](AlignedClip& clip, bool serialVerbose) {
    alignToConsensus(consensus, clip, serialVerbose, strategy);
  });
}

SequenceProfile sequenceProfile(const std::string& s) {
  SequenceProfile p;
  p.length = int64_t(s.size());
  uint32_t code = 0;
  int run = 0;  // A, C, G, T in a row up to here
  for (unsigned char b : s) {
    ++p.counts[b];
    uint32_t base = 4;
    switch (b) {
      case 'A': base = 0; break;
      case 'C': base = 1; break;
      case 'G': base = 2; break;
      case 'T': base = 3; break;
      default: break;
    }
    if (base == 4) {
      ++p.other;
      run = 0;
      continue;
    }
    code = (code << 2 | base) & ((1u << (2 * kWordLength)) - 1);
    if (++run >= kWordLength) p.words.push_back(uint16_t(code));
  }
  // Two passes of a counting sort by byte, low byte first: the order of any
  // sort, in time linear in the words (profiles of long clips are many).
  std::vector<uint16_t> moved(p.words.size());
  for (int shift : {0, 8}) {
    std::array<size_t, 257> at{};
    for (uint16_t w : p.words) ++at[size_t((w >> shift) & 0xff) + 1];
    for (size_t b = 1; b < at.size(); ++b) at[b] += at[b - 1];
    for (uint16_t w : p.words) moved[at[(w >> shift) & 0xff]++] = w;
    p.words.swap(moved);
  }
  return p;
}

int64_t matchBound(const BaseCounts& a, const BaseCounts& b) {
  int64_t m = 0;
  for (size_t i = 0; i < a.size(); ++i) m += std::min(a[i], b[i]);
  return m;
}

bool canMatch(const SequenceProfile& clip, const SequenceProfile& consensus, int64_t needed) {
  if (matchBound(clip.counts, consensus.counts) < needed) return false;
  // With n matches, at most length - n clip bases are unmatched and at most
  // consensus length - n deletions break the matched runs: every other
  // word of the clip starts a run of matched bases whose consensus bases
  // follow each other, so the consensus holds that word there too. An
  // unmatched base breaks up to kWordLength words, a deletion one fewer,
  // and a word with a byte other than A, C, G, T is not counted.
  const int64_t q = kWordLength;
  const int64_t kept = (clip.length - q + 1) - q * (clip.length - needed) - (q - 1) * (consensus.length - needed) -
                       q * clip.other;
  if (kept <= 0) return true;
  int64_t shared = 0;
  size_t i = 0, j = 0;
  while (i < clip.words.size() && j < consensus.words.size()) {
    if (clip.words[i] < consensus.words[j]) {
      ++i;
    } else if (consensus.words[j] < clip.words[i]) {
      ++j;
    } else {
      ++shared, ++i, ++j;
    }
  }
  return shared >= kept;
}

namespace {

// What the words shared by a clip and a consensus must show of an alignment
// with at least `needed` matches, matching at least `ratio` of the span it
// covers. With n matches: at most length - n clip bases are mismatched,
// inserted or clipped, and at most n / ratio - n consensus bases deleted.
// Each of those ends at most one run of matches, and a run of r matches
// holds r - (k - 1) words found at the same place in both sequences, all on
// the run's diagonal; the path's diagonals lie within as many diagonals as
// there are inserted and deleted bases. So `fewest` words lie on `width`
// neighbouring diagonals, which hold the whole path.
struct DiagonalNeed {
  double fewest = 0;
  int32_t width = 0;
};

DiagonalNeed diagonalNeed(double length, int64_t needed, double ratio) {
  const double k = SMITHWATERMAN::KmerDiagonals::kK;
  auto breaks = [&](double n) { return length - n + (n / ratio - n); };
  auto words = [&](double n) { return n - (k - 1) * (breaks(n) + 1); };
  // Both are linear in n, from `needed` to every clip base matched.
  DiagonalNeed need;
  need.fewest = std::min(words(double(needed)), words(length)) - 1e-6;
  need.width = int32_t(std::ceil(std::max(breaks(double(needed)), breaks(length)))) + 1;
  return need;
}

SMITHWATERMAN::KmerDiagonals& threadKmers() {
  static thread_local SMITHWATERMAN::KmerDiagonals kmers;
  return kmers;
}

}  // namespace

bool canMatchOnDiagonals(const std::string& clip, const std::string& consensus, int64_t needed, double ratio) {
  const double length = double(clip.size());
  if (double(needed) > length) return false;  // every match is a clip base
  if (needed <= 0 || ratio <= 0) return true;
  const DiagonalNeed need = diagonalNeed(length, needed, ratio);
  if (need.fewest <= 0) return true;
  SMITHWATERMAN::KmerDiagonals& kmers = threadKmers();
  if (!kmers.count(bytes(consensus.data()), int32_t(consensus.size()), bytes(clip.data()), int32_t(clip.size())))
    return true;
  return double(kmers.densestWindow(need.width)) >= need.fewest;
}

bool matchDiagonals(const std::string& clip, const std::string& consensus, int64_t needed, double ratio, int32_t& lo,
                    int32_t& hi) {
  const double length = double(clip.size());
  if (needed <= 0 || ratio <= 0 || double(needed) > length) return false;
  const DiagonalNeed need = diagonalNeed(length, needed, ratio);
  if (need.fewest <= 0) return false;
  SMITHWATERMAN::KmerDiagonals& kmers = threadKmers();
  const int32_t n = int32_t(consensus.size()), m = int32_t(clip.size());
  if (!kmers.count(bytes(consensus.data()), n, bytes(clip.data()), m)) return false;
  lo = m + 1;
  hi = -n - 1;
  for (int32_t d = -n; d <= m; ++d) {
    if (double(kmers.hits(d, int64_t(d) + need.width - 1)) < need.fewest) continue;
    lo = std::min(lo, d);
    hi = std::max(hi, d + need.width - 1);
  }
  return lo <= hi;
}

bool matchesBreakendSequence(const std::string& seq, const char* segment, int length, bool fromStart, bool toEnd) {
  Cigar cigar;
  int32_t a = 0;
  alignPlain(seq.data(), int(seq.size()), segment, length, cigar, a);
  const int64_t m = matchedLength(cigar);
  const int64_t span = cigar_ref_length(cigar);
  const int64_t size = int64_t(seq.size());
  const int64_t tail = size - a - span;
  int64_t base = fromStart ? size : size - a;
  if (!toEnd) base -= tail;
  return double(m) >= 0.8 * double(base);
}

bool sequenceMatches(const std::string& seq, const char* segment, int n) {
  if (n < 20) return true;
  Cigar cigar;
  int32_t a = 0;
  alignPlain(seq.data(), std::min(n, int(seq.size())), segment, n, cigar, a);
  return double(matchedLength(cigar)) >= 0.8 * double(n);
}

bool clipPairMatchesBreakend(const Read& read, int offset, bool reversed, const std::string& bndhap,
                             const std::string& bndalt, bool forward) {
  std::string altSide, hapSide;
  if (!orientedBases(read, offset, int(bndalt.size()), forward, reversed, altSide)) return false;
  if (!orientedBases(read, offset, int(bndhap.size()), !forward, reversed, hapSide)) return false;
  bool ok = true;
  if (!altSide.empty()) ok = sequenceMatches(bndalt, altSide.data(), int(bndalt.size()));
  if (!hapSide.empty()) ok = ok && sequenceMatches(bndhap, hapSide.data(), int(bndhap.size()));
  return ok;
}

bool clipMatchesBreakend(const Read& read, int offset, const std::string& bndhap, const std::string& bndalt,
                         bool forward) {
  int lead = 0, trail = 0;
  read.getHardClips(lead, trail);
  const int d = offset - lead;
  if (d < 0 || d > read.len) return false;
  const char* bases = readBases(read);
  if (!bases) return false;
  // Own side first when forward: the haplotype ends at the breakend.
  const std::string& beforeSeq = forward ? bndhap : bndalt;
  const std::string& afterSeq = forward ? bndalt : bndhap;
  const int nBefore = std::min(int(beforeSeq.size()), d);
  const int nAfter = std::min(int(afterSeq.size()), read.len - d);
  return matchesBreakendSequence(beforeSeq, bases + d - nBefore, nBefore, false, true) &&
         matchesBreakendSequence(afterSeq, bases + d, nAfter, true, false);
}
