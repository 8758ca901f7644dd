/*
 * Scores the reads of a window against candidate sequences and picks the candidate with the lowest
 * quality-weighted mismatch sum. Both searches go through scoreConsensus, which takes a read's
 * best ungapped placement from findBestOffset, which in turn tries shifts with mismatchQualSum.
 * The serial search passes its best sum so far as a cut-off; the pooled one shares that sum in an
 * atomic, gives each consensus its own matrix row and picks the winner afterwards.
 * reducesMismatchColumns is a separate check on the alignments stored in the reads.
 */
#include "algo/realign/consensus_search.h"

#include <climits>
#include <future>
#include <vector>

#include "algo/realign/realign_debug.h"
#include "base/coop/thread_coop.h"
#include "base/timer.h"

namespace {

bool isAcgt(char c) { return c == 'A' || c == 'C' || c == 'G' || c == 'T'; }

// These three operations advance read and reference together, so their bases can be compared
// column by column.
bool isAligned(uint32_t code) { return code == BAM_CMATCH || code == BAM_CEQUAL || code == BAM_CDIFF; }

int32_t clampSum(int64_t v) { return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v); }

bool isDuplicate(const AlignedRead* r) { return r->read->flag & 0x400; }

// The score of every alt read on consensus k (placement offsets into row,
// which the caller filled with INT32_MIN), stopping once the sum exceeds
// the best known; k.mismatchSum gets the sum.
void scoreConsensus(Consensus& k, Locus refStart, const std::vector<AlignedRead*>& altReads, int32_t* row,
                    int32_t bestKnown) {
  int64_t sum = 0;
  for (size_t j = 0; j < altReads.size(); j++) {
    AlignedRead& r = *altReads[j];
    int shift = 0, s = 0;
    findBestOffset(k.seq, refStart, r, shift, s);
    int32_t score;
    // A placement must score no worse than alignedScore and strictly below mismatchScore;
    // otherwise the row keeps INT32_MIN and the read costs mismatchScore. With 40 and 60, a
    // placement scoring 40 is taken and one scoring 41 is not.
    if (s <= r.alignedScore && s < r.mismatchScore) {
      row[j] = static_cast<int32_t>(int64_t(static_cast<int32_t>(r.read->pos)) + shift - int64_t(refStart));
      score = s;
    } else {
      score = r.mismatchScore;
    }
    if (!isDuplicate(&r)) sum += score;
    // Only a sum strictly above the best stops the loop, so a consensus that ties is scored on all
    // its reads. One cut short keeps a partial sum and row, but has already lost.
    if (sum > bestKnown) break;
  }
  k.mismatchSum = clampSum(sum);
}

}  // namespace

int32_t mismatchQualSum(Read& read, const std::string& text, Locus refStart, int leftClip, int rightClip, int shift,
                        int32_t limit) {
  const uint8_t* bases = read.getBases();
  const uint8_t* quals = read.getQuals();
  const int64_t L = int64_t(read.len) - leftClip - rightClip;
  if (L <= 0) return 0;
  const int64_t g = int64_t(static_cast<int32_t>(read.pos)) + shift - int64_t(refStart);
  const int64_t textLen = static_cast<int64_t>(text.size());
  int64_t first = 0;
  if (g < 0) first = -g;  // bases before the text compare with nothing
  const int64_t n = std::min(L, textLen - g);
  int64_t sum = 0;
  for (int64_t i = first; i < n; i++) {
    const char t = text[g + i];
    const char b = static_cast<char>(bases[leftClip + i]);
    if (t != b && isAcgt(t) && isAcgt(b)) sum += quals[leftClip + i];
    if (((i + 1) & 3) == 0 && sum > limit) return clampSum(sum);
  }
  // n is negative when the read lies wholly past the text, and then its whole length overhangs.
  // With a text of 100 and L = 10, g = 95 gives n = 5 and adds 495; g = 120 gives n = -20 and adds
  // 990.
  const int64_t overhang = n < 0 ? L : L - n;
  return clampSum(sum + 99 * overhang);
}

// Walks the CIGAR with q as the index in the read and r as the offset in the window. Unlike
// mismatchQualSum it counts any differing character, N included, and bases outside the window cost
// nothing.
int32_t alignedMismatchQualSum(Read& read, const std::string& text, Locus refStart) {
  const uint8_t* bases = read.getBases();
  const uint8_t* quals = read.getQuals();
  const int64_t textLen = static_cast<int64_t>(text.size());
  int64_t r = int64_t(static_cast<int32_t>(read.pos)) - int64_t(refStart);
  int64_t q = 0, sum = 0;
  for (int k = 0; k < read.n_cigar; k++) {
    const uint32_t code = bam_cigar_op(read.cigar[k]);
    const int64_t len = bam_cigar_oplen(read.cigar[k]);
    if (isAligned(code)) {
      for (int64_t i = 0; i < len; i++) {
        const int64_t o = r + i;
        if (o >= 0 && o < textLen && q + i < read.len && text[o] != static_cast<char>(bases[q + i]))
          sum += quals[q + i];
      }
    }
    const uint32_t type = bam_cigar_type(code);
    if (type & 1) q += len;
    if (type & 2) r += len;
  }
  return clampSum(sum);
}

void findBestOffset(const std::string& seq, Locus refStart, AlignedRead& read, int& shift, int& score) {
  Read& r = *read.read;
  score = mismatchQualSum(r, seq, refStart, read.leftSoftClip, read.rightSoftClip, 0, INT32_MAX);
  shift = 0;
  const int64_t L = int64_t(r.len) - read.leftSoftClip - read.rightSoftClip;
  // lo puts the first unclipped base at offset 0 of seq, hi puts the last one at its end. With
  // refStart 1000, a read at 1010, L = 50 and a seq of 200, shifts run from -10 to 140. If seq is
  // shorter than L, hi is below lo and shift 0 stands.
  const int64_t lo = int64_t(refStart) - int64_t(static_cast<int32_t>(r.pos));
  const int64_t hi = lo + static_cast<int64_t>(seq.size()) - L;
  for (int64_t i = lo; i <= hi && score != 0; i++) {
    if (i == 0) continue;
    const int32_t s =
        mismatchQualSum(r, seq, refStart, read.leftSoftClip, read.rightSoftClip, static_cast<int>(i), score);
    if (s < score) {
      score = s;
      shift = static_cast<int>(i);
    }
  }
}

Consensus* cleanReads_findBestCon(const std::string& text, Locus refStart, const std::vector<AlignedRead*>& altReads,
                                  std::vector<Consensus>& altConsenses, std::vector<Placement>& placements) {
  (void)text;
  Consensus* best = nullptr;
  std::vector<int32_t> row(altReads.size()), bestRow;
  for (Consensus& k : altConsenses) {
    std::fill(row.begin(), row.end(), INT32_MIN);
    scoreConsensus(k, refStart, altReads, row.data(), best ? best->mismatchSum : INT32_MAX);
    if (!best || k.mismatchSum < best->mismatchSum) {
      best = &k;
      // The winning row moves into bestRow without a copy. bestRow starts out empty, so row needs
      // its size back before the next fill.
      bestRow.swap(row);
      row.resize(altReads.size());
    }
  }
  placements.clear();
  if (best)
    for (size_t j = 0; j < bestRow.size(); j++)
      if (bestRow[j] != INT32_MIN) placements.push_back({static_cast<int32_t>(j), bestRow[j]});
  return best;
}

void cleanReads_findBestConChunk(const std::string& text, Locus refStart, const std::vector<AlignedRead*>& altReads,
                                 std::vector<Consensus>& altConsenses, std::vector<int32_t>& placements, int first,
                                 int last, std::atomic<int32_t>& best) {
  (void)text;
  static TimerStat* timer = get_timer("cleanReads_findBestConChunk");
  TimerScope t(timer);
  const size_t r = altReads.size();
  for (int i = first; i < last; i++) {
    Consensus& k = altConsenses[static_cast<size_t>(i)];
    scoreConsensus(k, refStart, altReads, placements.data() + static_cast<size_t>(i) * r, best.load());
    int32_t seen = best.load();
    // A failed exchange reloads seen, so the loop ends once this sum is stored or another thread
    // has stored one as low; best never rises.
    while (k.mismatchSum < seen && !best.compare_exchange_weak(seen, k.mismatchSum)) {
    }
  }
}

Consensus* cleanReads_findBestConCoop(thread_coop* pool, const std::string& text, Locus refStart,
                                      const std::vector<AlignedRead*>& altReads, std::vector<Consensus>& altConsenses,
                                      std::vector<Placement>& placements, int chunkSize) {
  const size_t n = altConsenses.size(), r = altReads.size();
  std::vector<int32_t> matrix(n * r, INT32_MIN);
  std::atomic<int32_t> best(INT32_MAX);
  // Consensuses per task, rounded up so that a full task covers at least chunkSize placements: a
  // chunkSize of 100 with 30 reads gives (100 + 29) / 30 = 4. Without reads one task takes them
  // all.
  const size_t k = r ? std::max<size_t>(1, (static_cast<size_t>(chunkSize) + r - 1) / r) : n;
  std::vector<std::future<void>> futures;
  for (size_t i = 0; i < n; i += k) {
    const int first = static_cast<int>(i), last = static_cast<int>(std::min(i + k, n));
    futures.push_back(pool->submit([&text, refStart, &altReads, &altConsenses, &matrix, first, last, &best] {
      cleanReads_findBestConChunk(text, refStart, altReads, altConsenses, matrix, first, last, best);
    }));
  }
  thread_coop::work(pool, 0);
  std::exception_ptr failure;
  // Every future is waited for even after a failure, because the tasks hold references to matrix,
  // best and the arguments; the first exception is rethrown once all are done.
  for (std::future<void>& f : futures) {
    try {
      f.get();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
  Consensus* chosen = nullptr;
  size_t chosenIndex = 0;
  // Index order with a strict comparison gives ties to the earliest consensus, whatever order the
  // tasks finished in.
  for (size_t i = 0; i < n; i++) {
    if (!chosen || altConsenses[i].mismatchSum < chosen->mismatchSum) {
      chosen = &altConsenses[i];
      chosenIndex = i;
    }
  }
  placements.clear();
  if (chosen)
    for (size_t j = 0; j < r; j++) {
      const int32_t off = matrix[chosenIndex * r + j];
      if (off != INT32_MIN) placements.push_back({static_cast<int32_t>(j), off});
    }
  return chosen;
}

bool reducesMismatchColumns(const std::vector<AlignedRead*>& altReads, const std::string& text, Locus refStart,
                            FILE* trace) {
  const int64_t W = static_cast<int64_t>(text.size());
  // Deep columns hold sums far past 32 bits once multiplied: 64 bits.
  std::vector<uint64_t> oldMis(W), oldQ(W), newMis(W), newQ(W);
  for (const AlignedRead* a : altReads) {
    Read& read = *a->read;
    int aligned = 0;
    for (int k = 0; k < read.n_cigar; k++) aligned += isAligned(bam_cigar_op(read.cigar[k]));
    // The old alignment is walked below as one unbroken run from read.pos, which fits only a read
    // with at most one aligned block.
    if (aligned > 1) continue;
    const uint8_t* bases = read.getBases();
    const uint8_t* quals = read.getQuals();
    const int64_t L = int64_t(read.len) - a->leftSoftClip - a->rightSoftClip;
    const int64_t off = int64_t(static_cast<int32_t>(read.pos)) - int64_t(refStart);
    for (int64_t i = 0; i < L; i++) {
      const int64_t o = off + i;
      if (o < 0 || o >= W) continue;
      const int64_t qi = a->leftSoftClip + i;
      oldQ[o] += quals[qi];
      if (static_cast<char>(bases[qi]) != text[o]) oldMis[o] += quals[qi];
    }
    const uint32_t* cigar = a->newCigar.empty() ? read.cigar : a->newCigar.data();
    const int n = a->newCigar.empty() ? read.n_cigar : static_cast<int>(a->newCigar.size());
    int64_t r = (a->newStart != -1 ? int64_t(a->newStart) : int64_t(static_cast<int32_t>(read.pos))) - refStart;
    int64_t q = 0;
    for (int k = 0; k < n; k++) {
      const uint32_t code = bam_cigar_op(cigar[k]);
      const int64_t len = bam_cigar_oplen(cigar[k]);
      if (isAligned(code)) {
        for (int64_t i = 0; i < len; i++, r++, q++) {
          if (r < 0 || r >= W || q >= read.len) continue;
          newQ[r] += quals[q];
          if (static_cast<char>(bases[q]) != text[r]) newMis[r] += quals[q];
        }
      } else if (code == BAM_CINS || code == BAM_CSOFT_CLIP) {
        // Soft-clipped bases are not on the reference, but they come first
        // in the read: skipping them keeps the bases in step with the CIGAR.
        q += len;
      } else if (code == BAM_CDEL) {
        r += len;
      }
    }
  }
  int orig = 0, remaining = 0;
  for (int64_t o = 0; o < W; o++) {
    // Columns whose mismatch sum did not change enter neither count.
    if (newMis[o] == oldMis[o]) continue;
    if (double(oldMis[o]) > 0.15 * double(oldQ[o])) {
      orig++;
      // A column remains unless its mismatch share fell to a quarter of the old one or less. From
      // 60 of 200 to 20 of 200: 20 * 200 = 4000 exceeds 0.25 * 60 * 200 = 3000, so it remains.
      // Multiplying crosswise avoids dividing by a newQ of 0.
      if (double(newMis[o] * oldQ[o]) > 0.25 * double(oldMis[o] * newQ[o])) remaining++;
    } else if (double(newMis[o]) > 0.15 * double(newQ[o])) {
      remaining++;
    }
  }
  const bool reduces = orig == 0 || remaining < orig;
  if (trace && (g_realignDebug & kDbgClean))
    std::fprintf(trace, "nOrgMismatch=%d nCleanedMismatch=%d reduce?%c\n", orig, remaining, reduces ? 't' : 'f');
  return reduces;
}
