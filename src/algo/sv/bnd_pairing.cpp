#include "algo/sv/bnd_pairing.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>

#include "algo/sv/clip_match.h"
#include "algo/sv/packed_seq.h"
#include "base/exception.h"
#include "base/sysinfo.h"

namespace {

// The reverse complement of a job's breakend. Allocation in the quadratic
// stage would dominate it, so each thread keeps one buffer across jobs and
// across detection runs (pool threads outlive a run); a job whose table
// holds longer sequences than any before grows it.
RevCompSequence& threadScratch(unsigned long bufWords, uint32_t words) {
  thread_local RevCompSequence scratch;
  const size_t need = std::max<size_t>(bufWords, words);
  if (scratch.words.size() < need) scratch.words.resize(need);
  return scratch;
}

uint32_t junctionPosition(const PointMtStruct& b) { return b.side == 'R' ? b.pos - 1 : b.pos; }

// A 4096-bit sketch of the k-mers of a job's index: nearly every candidate
// of the quadratic scan misses it, which saves the hash lookup and the
// visit to the breakend. A miss means the k-mer is not in the index, where
// the search would fail, so the outcome is the same.
class KmerSketch {
 public:
  explicit KmerSketch(const RevCompKmerIndex& index) {
    for (const auto& entry : index) bits_[slot(entry.first) >> 6] |= uint64_t(1) << (slot(entry.first) & 63);
  }
  bool mayHold(uint64_t key) const { return bits_[slot(key) >> 6] >> (slot(key) & 63) & 1; }

 private:
  static unsigned slot(uint64_t key) { return static_cast<unsigned>((key * 0x9E3779B97F4A7C15ull) >> 52); }
  uint64_t bits_[64] = {};
};

// Candidates after entry idx of `it`, in scan order, that count towards
// progress: contigs the index does not know are passed over uncounted.
unsigned long candidatesAfter(const BndPairingStage& s, SeedTable::const_iterator it, unsigned idx) {
  unsigned long n = it->second.size() - idx - 1;
  for (auto c = std::next(it); c != s.table.end(); ++c)
    if (s.contigIndex.count(c->first)) n += c->second.size();
  return n;
}

// Whether b2 may pair with b1 by distance.
bool withinReach(const PointMtStruct& b1, const PointMtStruct& b2, bool sameContig, const BndPairingSettings& p) {
  if (!sameContig) return true;
  const uint32_t d = b2.pos > b1.pos ? b2.pos - b1.pos : b1.pos - b2.pos;
  return d > p.minSvSize && d <= p.maxDist;
}

// The pair of b1 and b2 when b2's junction k-mer extends far enough in b1's
// reverse complement; null otherwise.
std::unique_ptr<BNDIndex> tryPartner(PointMtStruct* b1, uint32_t c1, PointMtStruct* b2, uint32_t c2,
                                     const RevCompSequence& target, const RevCompKmerIndex& index, int minOverlap,
                                     const BndPairingSettings& p) {
  SeedQuery query;
  query.seq = b2->seq;
  query.len = static_cast<int>(b2->totalLength());
  query.key = b2->junctionKmer;
  query.seedOffset = b2->kmerOffset;
  SeedExtension ext;
  int64_t position = junctionPosition(*b1);
  if (seedExtend(target, query, index, static_cast<int>(p.k), std::max<int>(b2->lenBefore, minOverlap),
                 b1->lenAfter, static_cast<int>(p.minExt), b1->side, ext, position))
    return nullptr;
  auto pair = std::make_unique<BNDIndex>();
  pair->bnd1 = b1;
  pair->bnd2 = b2;
  pair->contig1 = c1;
  pair->contig2 = c2;
  pair->pos1 = static_cast<uint32_t>(position);
  pair->pos2 = static_cast<int32_t>(junctionPosition(*b2));
  pair->offset = ext.offset;
  pair->leftExt = static_cast<uint32_t>(ext.leftExt);
  pair->rightExt = ext.rightExt;
  extractInsertedSequence(ext.offset, target.words.data(), ext.targetStart, b1->lenAfter, ext.overlap,
                          b1->side == 'L', b2->side == 'R', pair->insSeq1, pair->insSeq2, target.pad);
  return pair;
}

void reportProgress(BndPairingStage& s, unsigned long count) {
  std::lock_guard<std::mutex> lock(s.progressMutex);
  const unsigned long before = s.progress;
  s.progress += count;
  // Reading the memory sizes costs system calls; only for a line.
  if (!crossesProgressStep(before, s.progress, s.total)) return;
  const std::string line =
      pairingProgressLine(before, s.progress, s.total, wall_time_seconds() - s.startTime,
                          static_cast<long>(current_rss_bytes() >> 20), static_cast<long>(peak_rss_bytes() >> 20));
  if (!line.empty()) {
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  }
}

}  // namespace

bool crossesProgressStep(unsigned long before, unsigned long after, unsigned long total) {
  return total != 0 && (before * 100 / total) / 5 < (after * 100 / total) / 5;
}

std::string pairingProgressLine(unsigned long before, unsigned long after, unsigned long total, double elapsed,
                                long curMb, long peakMb) {
  return stageProgressLine("2nd", before, after, total, elapsed, curMb, peakMb);
}

std::string stageProgressLine(const char* stage, unsigned long before, unsigned long after, unsigned long total,
                              double elapsed, long curMb, long peakMb) {
  if (!crossesProgressStep(before, after, total)) return {};
  const unsigned long p = after * 100 / total;
  char line[200];
  const double remaining = p ? elapsed / static_cast<double>(p) * static_cast<double>(100 - p) : 0.0;
  std::snprintf(line, sizeof line,
                "TNsv %s stage: progress %d%%, elapsed %.1fs, est remaining %.1fs, cur mem %dMB, peak mem %dMB\n",
                stage, static_cast<int>(p), elapsed, remaining, static_cast<int>(curMb), static_cast<int>(peakMb));
  return line;
}

void prepareBndPairing(BndPairingStage& stage) {
  stage.keys.clear();
  for (const auto& [contig, list] : stage.table) {
    stage.keys.emplace_back();
    for (const PointMtStruct* b : list) stage.keys.back().push_back(b->junctionKmer);
  }
}

void PairBNDs(SeedTable::const_iterator it, unsigned idx, BndPairingStage& s) {
  const BndPairingSettings& p = s.settings;
  if (s.keys.size() != s.table.size()) throw RuntimeError("PairBNDs: the stage's k-mer rows are not prepared");
  PointMtStruct* b1 = it->second[idx];
  if (!breakend_active(*b1, s.groups) || b1->support <= p.minReadSupport) return;
  const auto c1It = s.contigIndex.find(it->first);
  if (c1It == s.contigIndex.end()) return;
  const uint32_t c1 = static_cast<uint32_t>(c1It->second);

  const uint32_t len1 = b1->totalLength();
  const uint32_t words = packedWords(len1);
  if (len1 < p.minMatchLen) return;
  RevCompSequence& target = threadScratch(p.bufWords, words);
  reverseComplementPacked(b1->seq, words, target.words.data());
  target.len = static_cast<int>(len1);
  target.pad = static_cast<int>(32 * words - len1);
  const RevCompKmerIndex index = buildRevCompKmerIndex(target, static_cast<int>(p.k));
  const KmerSketch sketch(index);
  const int minOverlap = std::max<int>(b1->lenBefore, static_cast<int>(p.minMatchLen));

  std::unique_ptr<BNDIndex> found;
  size_t ordinal = static_cast<size_t>(std::distance(s.table.begin(), it));
  for (auto c = it; c != s.table.end() && !found; ++c, ++ordinal) {
    const auto c2It = s.contigIndex.find(c->first);
    if (c2It == s.contigIndex.end()) continue;
    const uint32_t c2 = static_cast<uint32_t>(c2It->second);
    const bool same = c2 == c1;
    const std::vector<PointMtStruct*>& list = c->second;
    const uint64_t* keys = s.keys[ordinal].data();
    for (size_t j = c == it ? idx + 1 : 0; j < list.size() && !found; ++j)
      if (sketch.mayHold(keys[j]) && withinReach(*b1, *list[j], same, p))
        found = tryPartner(b1, c1, list[j], c2, target, index, minOverlap, p);
  }
  // A found partner ends the scan; the candidates after it count as done.
  const unsigned long count = candidatesAfter(s, it, idx);
  if (found) {
    std::lock_guard<std::mutex> lock(s.pairsMutex);
    s.pairs[it->first][idx].push_back(found.release());
  }
  if (count != 0) reportProgress(s, count);
}

void pairBreakends(thread_coop* pool, BndPairingStage& stage) {
  prepareBndPairing(stage);
  std::vector<std::pair<SeedTable::const_iterator, unsigned>> jobs;
  for (auto it = stage.table.begin(); it != stage.table.end(); ++it)
    for (unsigned i = 0; i < it->second.size(); ++i) jobs.emplace_back(it, i);
  const unsigned long n = jobs.size();
  stage.total = n ? n * (n - 1) / 2 : 0;
  try {
    runPairingJobs(pool, jobs.size(), [&](size_t j) { PairBNDs(jobs[j].first, jobs[j].second, stage); });
  } catch (...) {
    deleteBreakendPairs(stage.pairs);
    throw;
  }
}
