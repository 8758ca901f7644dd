/*
 * Joins breakends into new pair and insertion candidates by the read pairs that reach them, and
 * adds the same reads to the counters of second-stage candidates. ClusterPairs indexes the
 * breakends, runs one job per window, merges the results in window order and then resolves the
 * earlier candidates before the new ones. A job walks its window in sub-windows, loading mate
 * records first and reads only when something there can use them. Jobs write to separate result
 * slots; the shared second-stage counters are bumped atomically and the progress count changes
 * under a mutex.
 */
#include "algo/sv/read_pair_cluster.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <iostream>
#include <list>
#include <unordered_map>
#include <unordered_set>

#include "algo/sv/bnd_pairing.h"
#include "algo/sv/bnd_resolve.h"
#include "algo/sv/clip_match.h"
#include "algo/sv/detect_svs.h"
#include "algo/sv/packed_seq.h"
#include "base/exception.h"
#include "base/sysinfo.h"
#include "base/timer.h"
#include "genome/fasta.h"
#include "reads/read_cache.h"
#include "vcf/vcf_cache.h"

namespace {

// Pair kinds of the classifier: mates on opposite strands, on the same
// strand, mate unmapped.
constexpr int kKinds = 3;
constexpr int kMateUnmapped = 2;

// Jobs of two windows can reach one second-stage candidate (its two
// windows lie in different ones), so its counters take relaxed atomic
// increments: exact counts whatever the interleaving.
template <class T>
void bump(const T& field) {
  // Candidates are reached through const tables, hence the cast; it holds only while the counted
  // object itself was not defined const.
  std::atomic_ref<T>(const_cast<T&>(field)).fetch_add(1, std::memory_order_relaxed);
}

using SeedMap = std::map<unsigned, std::pair<unsigned, unsigned short>>;

// The entries of `m` with a key in [from, to) (empty when from >= to).
std::pair<SeedMap::const_iterator, SeedMap::const_iterator> keysIn(const SeedMap& m, int64_t from, int64_t to) {
  // Clamping must come before the casts: a negative bound would otherwise turn into a huge key and
  // select the wrong end of the map.
  from = std::max<int64_t>(from, 0);
  to = std::min<int64_t>(to, UINT_MAX);
  if (from >= to) return {m.end(), m.end()};
  return {m.lower_bound(static_cast<unsigned>(from)), m.lower_bound(static_cast<unsigned>(to))};
}

// An unknown contig yields one shared empty map, so callers can search the result without a test
// and its iterators stay valid.
const SeedMap& seedMapOf(const BreakendSeedIndex& index, int dir, int contig) {
  static const SeedMap kEmpty;
  const auto& row = index[dir];
  return contig >= 0 && static_cast<size_t>(contig) < row.size() ? row[contig] : kEmpty;
}

// The breakend positions of the entries in [first, last) on side `dir`: an
// entry's breakends are the next `count` of its side from `first` on (the
// other side's may lie between them).
void breakendsOf(const std::vector<PointMtStruct*>& list, SeedMap::const_iterator first, SeedMap::const_iterator last,
                 int dir, std::vector<unsigned>& out) {
  out.clear();
  const char side = dir == 0 ? 'L' : 'R';
  for (auto e = first; e != last; ++e) {
    // An entry with first 5 and count 2 on side L, over list sides L, R, L from 5 on, gives 5 and
    // 7.
    unsigned taken = 0;
    for (size_t i = e->second.first; i < list.size() && taken < e->second.second; ++i)
      if (list[i]->side == side) {
        out.push_back(static_cast<unsigned>(i));
        ++taken;
      }
  }
}

// A breakend's reverse complement and its k-mers, kept while read pairs
// can still reach it.
struct SeenKmers {
  RevCompSequence target;
  SeenKmerSet seen;
};

// The work of one window job: its mate-record copy, its borrowed clones
// and the state that lives across its sub-windows.
class WindowJob {
 public:
  WindowJob(const ThirdStageShared& s, int contig, Locus W0, Locus W1, VCFCache& mates, ReadCache& reads)
      : s_(s), contig_(contig), name_((*s.contigs)[contig]->name), W0_(W0), W1_(W1), mates_(mates), reads_(reads) {
    const uint64_t E = (*s.contigs)[contig]->end;
    // A read at the contig's end E still reaches keys up to E + reach, so the last window runs
    // that far and no further. With E = 10000, both reaches 520 and W1 = 20000 the end is 10521.
    fetchEnd_ = static_cast<Locus>(std::min<uint64_t>(W1, E + 1 + std::max(s.reach[0], s.reach[1])));
    minMapq_ = static_cast<uint8_t>(s.param->min_mapQ);
    flagMask_ = s.param->flagMask;
  }

  void run() {
    const uint64_t E = (*s_.contigs)[contig_]->end;
    const uint64_t stopAt = std::min<uint64_t>(E, uint64_t(W1_) + s_.aheadLen);
    // The walk starts maxLook before the window, because reads there can reach into it, and stops
    // at 0 instead of wrapping: with maxLook 1000, W0 = 500 starts at 0 and W0 = 5000 at 4000. It
    // runs aheadLen past W1 for insertion ends beyond the window. The 64-bit S cannot wrap near
    // the top of the Locus range.
    for (uint64_t S = std::max(W0_, s_.maxLook) - s_.maxLook; S < stopAt; S += s_.stepLen) {
      const uint64_t T = S + s_.stepLen;
      step(static_cast<Locus>(S), static_cast<Locus>(std::min<uint64_t>(T, UINT32_MAX)));
      releaseBehind(T);
    }
  }

  // The pairs (in breakend, then partner order) and the insertions.
  void collect(ThirdStageResult& result) {
    // The pairs are moved out, so this can be called only once per job.
    if (s_.doBND)
      for (auto& [i1, partners] : candidates_)
        for (auto& [i2, pair] : partners) result.pairs.push_back(std::move(pair));
    // The first pass has the R end in front, the second the L end. In both, the flag makes the R
    // end bnd1 of the record. The inner scan may break because positions rise along each side, and
    // as a match also returns 1, an outer end takes at most one partner in a pass.
    if (s_.doINS && !ins_[0].empty() && !ins_[1].empty()) {
      const uint32_t contig = static_cast<uint32_t>(contig_);
      const uint32_t dist = static_cast<uint32_t>(s_.insPairDist);
      for (const auto& [i, r] : ins_[1])
        for (const auto& [j, t] : ins_[0])
          if (pairInsertionEnds(r, t, contig, dist, s_.minReadPairSupport, result.insertions, false)) break;
      for (const auto& [i, r] : ins_[0])
        for (const auto& [j, t] : ins_[1])
          if (pairInsertionEnds(r, t, contig, dist, s_.minReadPairSupport, result.insertions, true)) break;
    }
  }

 private:
  struct Slice {
    bool present = false;
    WindowMap::const_iterator first, last;
  };

  void step(Locus S, Locus T);
  void countInRanges(const Slice& slice, const PairedRead& r, int kind, int mateContig);
  void countInsertionReads(const PairedRead& r);
  void joinPairs(const PairedRead& r, int kind, int mateContig);
  SeenKmers& seenOf(unsigned i);

  // Per-breakend state goes once a sub-window's end passes its Upbound.
  void releaseBehind(uint64_t T) {
    // joinPairs creates the rejected_ entry of a breakend before its k-mers, so walking rejected_
    // finds all of seen_. The joined candidates stay, since collect still needs them.
    for (auto it = rejected_.begin(); it != rejected_.end();) {
      if (breakendLeftBehind(*s_.seeds->list[it->first], T)) {
        seen_.erase(it->first);
        it = rejected_.erase(it);
      } else {
        ++it;
      }
    }
  }

  const ThirdStageShared& s_;
  const int contig_;
  const char* name_;
  const Locus W0_, W1_;
  Locus fetchEnd_ = 0;
  int minMapq_ = 0;
  uint32_t flagMask_ = 0;
  VCFCache& mates_;
  ReadCache& reads_;

  std::unordered_map<unsigned, SeenKmers> seen_;
  std::unordered_map<unsigned, std::unordered_set<unsigned>> rejected_;
  // Lower breakend index, then higher one. Pairs that failed the clip test go to rejected_, so no
  // null pointer is stored here.
  std::map<unsigned, std::map<unsigned, std::unique_ptr<BNDIndex>>> candidates_;
  // Indexed by read direction, then keyed by breakend index: 0 holds L ends met by reverse reads,
  // 1 holds R ends met by forward reads.
  std::map<unsigned, BNDIndex> ins_[2];

  // Reused per sub-window.
  std::vector<const VCFCache::Event*> events_;
  MateRecordMap mateRecords_;
  std::list<Read*> readList_;
  // By pair kind and read direction. The iterators of a slice count only while `present` is set;
  // otherwise they may be left from an earlier sub-window.
  Slice ranges_[kKinds][2];
  std::vector<unsigned> readSide_, mateSide_;
};

// Builds the k-mer set on first use. The returned reference stays valid while other breakends are
// added, because unordered_map does not move its elements when it grows.
SeenKmers& WindowJob::seenOf(unsigned i) {
  auto it = seen_.find(i);
  if (it != seen_.end()) return it->second;
  SeenKmers& k = seen_[i];
  k.target = revCompOf(*s_.seeds->list[i]);
  addSeenKmers(k.seen, k.target, s_.k);
  return k;
}

void WindowJob::step(Locus S, Locus T) {
  // Mate records first: a sub-window without them has nothing to classify
  // against, so its reads are neither loaded nor looked at.
  events_.clear();
  mates_.advance(S, T);
  mates_.fetch(S, T, events_);
  if (events_.empty()) return;

  mateRecords_.clear();
  // A read accepted in this sub-window starts at or after S and must share its record's start, so
  // records starting earlier could not match.
  for (const VCFCache::Event* ev : events_)
    if (ev->start >= S) mateRecords_[std::string(ev->column(0), ev->columnLength(0))].push_back(ev);

  bool any = false;
  // A range that starts up to maxRangeSpan before S can still cover a read here. Clipping to the
  // window gives each range to the one job whose window holds its start, so no read is counted
  // twice for it. With W0 = 1000 and a span of 600, S = 1500 gives 1000 and S = 3000 gives 2400.
  const int64_t lo = S <= s_.maxRangeSpan ? int64_t(W0_) : std::max<int64_t>(W0_, int64_t(S) - s_.maxRangeSpan);
  const int64_t hi = std::min(T, fetchEnd_);
  for (int k = 0; k < kKinds; ++k)
    for (int d = 0; d < 2; ++d) {
      Slice& slice = ranges_[k][d];
      slice.present = false;
      const auto& byContig = (*s_.rpRanges)[k][d];
      auto c = byContig.find(static_cast<unsigned>(contig_));
      if (c == byContig.end() || lo >= hi) continue;
      slice.first = c->second.lower_bound(static_cast<unsigned>(lo));
      slice.last = c->second.lower_bound(static_cast<unsigned>(hi));
      slice.present = slice.first != slice.last;
      any = any || slice.present;
    }
  bool reachBit[kKinds][2] = {};
  for (int k = 0; k < kKinds; ++k)
    for (int d = 0; d < 2; ++d) {
      // Insertion ends are gathered aheadLen beyond the window, so that an end inside it can find
      // a partner just outside.
      const int64_t D = k == kMateUnmapped ? int64_t(fetchEnd_) + s_.aheadLen : int64_t(fetchEnd_);
      // These bounds cover what any read of the sub-window can reach. The last read, at T - 1,
      // looks at keys below T - 1 + reach + 1, which is T + reach.
      const auto [first, last] = keysIn(seedMapOf(s_.seeds->index, d, contig_), std::max<int64_t>(S + 1, W0_),
                                        std::min<int64_t>(D, int64_t(T) + s_.reach[d]));
      reachBit[k][d] = first != last;
      any = any || reachBit[k][d];
    }
  // With no range to count in and no breakend in reach, the costly loading of reads is skipped.
  if (!any) return;

  {
    static TimerStat* const advanceTimer = get_timer("advance2nd");
    TimerScope scope(advanceTimer, kStepTimerPeriod);
    reads_.advance(S, T);
  }
  readList_.clear();
  {
    static TimerStat* const fetchTimer = get_timer("fetch2nd");
    TimerScope scope(fetchTimer, kStepTimerPeriod);
    reads_.getReads(S, T, flagMask_, readList_);
  }

  static TimerStat* const processTimer = get_timer("RPProcess");
  TimerScope processScope(processTimer, kStepTimerPeriod);
  PairedRead r;
  // Requiring the start inside [S, T) counts a read once even if it overlaps two sub-windows.
  const PairWindow window{S, S, T};
  for (const Read* read : readList_) {
    if (!checkPairedRead(*read, window, name_, *s_.readFlags, mateRecords_, s_.sampleIndex, minMapq_, r))
      continue;
    const int kind = r.pairKind;
    int mateContig = 0;
    if (kind != kMateUnmapped) {
      auto c = s_.contigIndex->find(r.mateContig);
      // A mate on a contig missing from the index has no breakends to join, so the read is dropped
      // before any counting.
      if (c == s_.contigIndex->end()) continue;
      mateContig = c->second;
    }
    // Counting in second-stage ranges does not depend on reachBit, which concerns only the
    // breakends.
    countInRanges(ranges_[kind][r.dir], r, kind, mateContig);
    if (!reachBit[kind][r.dir]) continue;
    if (kind == kMateUnmapped) {
      if (s_.doINS) countInsertionReads(r);
    } else if (s_.doBND) {
      joinPairs(r, kind, mateContig);
    }
  }
}

void WindowJob::countInRanges(const Slice& slice, const PairedRead& r, int kind, int mateContig) {
  if (!slice.present) return;
  const Locus pos = r.position;
  // Ranges are keyed by their start, so the scan can end at the first one that starts after the
  // read. Their ends are not ordered, which is why UpBound is tested one by one.
  for (auto e = slice.first; e != slice.last && e->first <= pos; ++e)
    for (const RPRangeStruct& w : e->second) {
      if (w.UpBound <= pos) continue;
      const BNDIndex& c = *w.bnd;
      // With an unmapped mate the four counters split by sample and strand: case reads go to
      // leftExt when forward and rightExt when reverse, the others to pairCount1 and pairCount2.
      if (kind == kMateUnmapped) {
        if (r.caseClass)
          r.dir == 1 ? bump(c.leftExt) : bump(c.rightExt);
        else
          r.dir == 1 ? bump(c.pairCount1) : bump(c.pairCount2);
        continue;
      }
      // The sign test has to precede the casts: a mate position of -1 would become 4294967295.
      if (c.contig2 != static_cast<uint32_t>(mateContig) || r.matePos < 0 ||
          uint32_t(r.matePos) < w.mateLoBound || uint32_t(r.matePos) >= w.mateUpBound)
        continue;
      r.caseClass ? bump(c.pairCount1) : bump(c.pairCount2);
    }
}

void WindowJob::countInsertionReads(const PairedRead& r) {
  const int64_t pos = r.position;
  // The keys are Upbounds, not positions. A read reaches those from pos + 1 to pos + reach, both
  // included.
  const auto [first, last] =
      keysIn(seedMapOf(s_.seeds->index, r.dir, contig_), std::max<int64_t>(pos + 1, W0_),
             std::min<int64_t>(int64_t(fetchEnd_) + s_.aheadLen, pos + s_.reach[r.dir] + 1));
  breakendsOf(s_.seeds->list, first, last, r.dir, readSide_);
  for (unsigned i : readSide_) {
    // The lookup creates an empty record at the first read, which is why bnd1 is filled in only
    // when still null. In these records leftExt counts case reads and pairCount1 the others, the
    // two values pairInsertionEnds tests.
    BNDIndex& c = ins_[r.dir][i];
    if (!c.bnd1) c.bnd1 = s_.seeds->list[i];
    ++(r.caseClass ? c.leftExt : c.pairCount1);
  }
}

void WindowJob::joinPairs(const PairedRead& r, int kind, int mateContig) {
  const int64_t pos = r.position;
  const SeedMap& own = seedMapOf(s_.seeds->index, r.dir, contig_);
  const auto [first, last] = keysIn(own, std::max<int64_t>(pos + 1, W0_),
                                    std::min<int64_t>(fetchEnd_, pos + s_.reach[r.dir] + 1));
  if (first == last) return;
  // The mate's direction follows from the kind: a forward read of kind 0 has a reverse mate, so m
  // is 0, while kind 1 keeps the read's own direction.
  const int m = kind == 0 ? 1 - r.dir : r.dir;
  const int64_t matePos = r.matePos;
  // The mate's breakends are not limited to this window, since the read's own breakend already
  // decides which job handles the pair.
  const auto [mFirst, mLast] = keysIn(seedMapOf(s_.seeds->index, m, mateContig), matePos + 1,
                                      std::min<int64_t>(INT_MAX, matePos + s_.reach[m] + 1));
  if (mFirst == mLast) return;
  breakendsOf(s_.seeds->list, first, last, r.dir, readSide_);
  breakendsOf(s_.seeds->list, mFirst, mLast, m, mateSide_);
  const ClipPairParams params{static_cast<int>(s_.minMatchLen), static_cast<int>(s_.minExt), s_.maxShift};
  for (unsigned i1 : readSide_) {
    PointMtStruct& b1 = *s_.seeds->list[i1];
    std::unordered_set<unsigned>& rejected = rejected_[i1];
    std::map<unsigned, std::unique_ptr<BNDIndex>>& joined = candidates_[i1];
    if (b1.totalLength() < s_.minMatchLen) continue;
    const SeenKmers& kmers = seenOf(i1);
    for (unsigned i2 : mateSide_) {
      // Each unordered pair belongs to the read whose breakend comes first.
      if (i2 <= i1 || rejected.count(i2)) continue;
      auto found = joined.find(i2);
      // The clip test runs once for two breakends. Its outcome is kept as a candidate or a
      // rejection, and later reads only look it up until the breakend is released.
      if (found == joined.end()) {
        std::unique_ptr<BNDIndex> hit;
        tryClipPair(b1, *s_.seeds->list[i2], kmers.seen, kmers.target, static_cast<uint32_t>(contig_),
                    static_cast<uint32_t>(mateContig), *s_.groups, s_.MinSVSize, s_.MaxSVSize, params, s_.k,
                    s_.kmerMask, hit);
        if (!hit) {
          rejected.insert(i2);
          continue;
        }
        found = joined.emplace(i2, std::move(hit)).first;
      }
      // The read that created the candidate comes through here too, so it counts as support like
      // those after it.
      ++(r.caseClass ? found->second->pairCount1 : found->second->pairCount2);
    }
  }
}

void reportProgress(const ThirdStageShared& s, ThirdStageProgress& progress, unsigned long count) {
  // The lock is held through the printing, so progress lines appear in rising order and do not
  // mix.
  std::lock_guard<std::mutex> lock(progress.mutex);
  const unsigned long before = progress.done;
  progress.done += count;
  if (!crossesProgressStep(before, progress.done, s.total)) return;
  const std::string line = thirdStageProgressLine(before, progress.done, s.total, wall_time_seconds() - s.startTime,
                                                  static_cast<long>(current_rss_bytes() >> 20),
                                                  static_cast<long>(peak_rss_bytes() >> 20));
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

// Frees the read-pair stage's own pair objects however the call ends.
struct PairMapGuard {
  BreakendPairMap& pairs;
  ~PairMapGuard() { deleteBreakendPairs(pairs); }
};

}  // namespace

// At position 1000 an L breakend gets 1499 and an R breakend 1019. With a reach of 520 the L one
// is met by reads starting from 979 to 1498; R breakends are met by reads that start before 1019.
uint32_t breakendUpbound(const PointMtStruct& b) { return b.pos + (b.side == 'L' ? 499u : 19u); }

// Takes the smaller length, rounds it down to a multiple of 4 and stops at 32, the most bases that
// two bits each fit into 64. A minExt of 15 and a minMatchLen of 40 give 30, rounded to 28.
int clusterSeedLength(unsigned minExt, unsigned minMatchLen) {
  const uint64_t k = std::min<uint64_t>(2ull * minExt, minMatchLen) & ~uint64_t(3);
  return static_cast<int>(std::min<uint64_t>(k, 32));
}

BreakendSeeds seedBreakends(BreakendTable& breakends, const std::map<std::string, int>& contigIndex, int k,
                            unsigned minSeedSupport) {
  BreakendSeeds seeds;
  int contigs = 0;
  for (const auto& [name, id] : contigIndex) contigs = std::max(contigs, id + 1);
  seeds.index.assign(2, std::vector<SeedMap>(contigs));
  for (auto& [name, list] : breakends) {
    auto id = contigIndex.find(name);
    if (id == contigIndex.end()) continue;
    uint32_t lastUp[2] = {0, 0};
    for (PointMtStruct& b : list) {
      const uint32_t L = b.totalLength();
      // The length test also guarantees that L - k below does not wrap and that the head and tail
      // k-mers lie inside the sequence.
      if (b.support < static_cast<int64_t>(minSeedSupport) || L < static_cast<uint32_t>(k)) continue;
      // The k-mer is centred on the junction. With k = 28, a lenBefore of 50 gives offset 36; a
      // lenBefore of 10 gives -4, and the head k-mer stands in.
      b.kmerOffset = static_cast<int16_t>(int(b.lenBefore) - k / 2);
      b.headKmer = packedKmer(b.seq, 0, k);
      b.junctionKmer = b.kmerOffset > 0 ? packedKmer(b.seq, b.kmerOffset, k) : b.headKmer;
      b.tailKmer = packedKmer(b.seq, L - k, k);
      const int dir = breakendDir(b);
      const uint32_t up = breakendUpbound(b);
      // Breakends of one side must come in rising position. Entries are built in a single pass,
      // and the scans over them rely on that order.
      if (up < lastUp[dir]) throw RuntimeError("algo/sv/read_pair_cluster: assertion failed: Upbound>=LastUp[Dir]");
      SeedMap& m = seeds.index[dir][id->second];
      // An Upbound seen for the first time opens an entry at the current list index; a repeat only
      // raises its count. Three L breakends at one position thus share one entry with count 3,
      // even with R breakends between them.
      if (up > lastUp[dir]) {
        m[up] = {static_cast<unsigned>(seeds.list.size()), 1};
        lastUp[dir] = up;
      } else {
        m[up].second += 1;
      }
      // The list points into the breakend table, so the table's lists must not grow or move while
      // the seeds are in use.
      seeds.list.push_back(&b);
    }
  }
  return seeds;
}

ThirdStageClones::Set::~Set() = default;

ThirdStageClones::~ThirdStageClones() = default;

// Cloning happens under the lock as well, because it touches the shared source. Sets given back
// are lent again, so there are never more of them than jobs that held one at the same time.
std::unique_ptr<ThirdStageClones::Set> ThirdStageClones::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!free_.empty()) {
    std::unique_ptr<Set> set = std::move(free_.back());
    free_.pop_back();
    return set;
  }
  auto set = std::make_unique<Set>();
  // The reference handle is made first because the read clone is given a pointer to it; without a
  // reference that pointer is null.
  if (ref_) set->ref = std::make_unique<FAHandle>(*ref_);
  // Cloning leaves the source's reads as they are; it only shares its
  // header and counts the clone's records into it.
  set->reads = const_cast<ReadCache*>(reads_)->clone(set->ref.get());
  ++made_;
  return set;
}

void ThirdStageClones::give(std::unique_ptr<Set> set) {
  std::lock_guard<std::mutex> lock(mutex_);
  free_.push_back(std::move(set));
}

void ThirdStageWindow(const ThirdStageShared& s, ThirdStageClones* clones, int contig, Locus W0, Locus W1,
                      ThirdStageProgress& progress, ThirdStageResult& result) {
  const Contig& c = *(*s.contigs)[contig];
  if (s.reads && clones) {
    // Each job moves its own copy of the mate cache, as setContig and advance would otherwise
    // disturb the other jobs.
    VCFCache mates(*s.mateCache);
    mates.setContig(c.name);
    std::unique_ptr<ThirdStageClones::Set> set = clones->take();
    // A contig the reads do not have gives no read pairs.
    if (set->reads->setContig(c.name)) {
      WindowJob job(s, contig, W0, W1, mates, *set->reads);
      job.run();
      job.collect(result);
    }
    clones->give(std::move(set));
  }
  // Progress is reported even when no reads were examined. The length is cut at the contig's end:
  // a window from 9000 to 12000 on a contig ending at 10000 counts 1000.
  reportProgress(s, progress, static_cast<unsigned long>(std::min<uint64_t>(W1, c.end) - W0));
}

std::vector<ThirdStageSpan> thirdStageWindows(const std::vector<const Contig*>& contigs, Locus windowLen) {
  std::vector<ThirdStageSpan> windows;
  for (size_t ci = 0; ci < contigs.size(); ++ci) {
    const Contig& c = *contigs[ci];
    // The 64-bit counter keeps the addition from wrapping. The last window is not cut at the
    // contig's end: 0 to 2500 in steps of 1000 ends with 2000 to 3000, which leaves room for
    // breakends reached from the last reads.
    for (uint64_t w = c.start; w < c.end; w += windowLen)
      windows.push_back({static_cast<int>(ci), static_cast<Locus>(w),
                         static_cast<Locus>(std::min<uint64_t>(w + windowLen, UINT32_MAX))});
  }
  return windows;
}

void mergeThirdStageResults(const std::vector<const Contig*>& contigs, const std::vector<ThirdStageSpan>& windows,
                            std::vector<ThirdStageResult>& results, BreakendPairMap& pairs, InsertionMap& insertions) {
  // Going by window index and not by finishing order makes the merged result independent of how
  // the jobs were scheduled.
  for (size_t j = 0; j < windows.size() && j < results.size(); ++j) {
    const std::string name = contigs[windows[j].contig]->name;
    for (std::unique_ptr<BNDIndex>& p : results[j].pairs) {
      std::vector<BNDIndex*>& slot = pairs[name][p->bnd1->pos];
      // The pointer is stored before release, so the object still has an owner if push_back
      // throws. From here on the map's holder must delete it.
      slot.push_back(p.get());
      p.release();
    }
    results[j].pairs.clear();
    if (results[j].insertions.empty()) continue;
    InsertionMap::mapped_type& shared = insertions[name];
    // Windows overlap in the insertion ends they gather, so two can report the same key; emplace
    // keeps the list of the earlier window.
    for (auto& [key, list] : results[j].insertions) shared.emplace(key, std::move(list));
  }
}

std::string thirdStageProgressLine(unsigned long before, unsigned long after, unsigned long total, double elapsed,
                                   long curMb, long peakMb) {
  return stageProgressLine("3rd", before, after, total, elapsed, curMb, peakMb);
}

void ClusterPairs(thread_coop* pool, VCFCache& mateCache, const ReadCache* reads, Locus stepLen,
                  const std::vector<const Contig*>& contigs, FilteredReadMap& readFlags, BreakendTable& breakends,
                  int extraReach, bool doBND, bool doINS, unsigned, Locus windowLen, GroupTable& groups,
                  unsigned minExt, int isize_margin, unsigned MinSVSize, unsigned MaxSVSize, unsigned minMatchLen,
                  int maxShift, unsigned minSeedSupport, int, int insPairDist, int MinGap, int MaxGap, bool,
                  int resolveMode, const QualScore& qualScore, double markScore, CalledPositions& calledPositions,
                  SvVcfOut& out, double passScore, int32_t& insCount, const std::map<std::string, int>& contigIndex,
                  FAHandle* ref, BreakendPairMap& bndPairs, InsertionMap& insPairs, const IntervalGroups& rpRanges,
                  Locus maxRangeSpan, unsigned dcMargin, unsigned minReadPairSupport, int sampleIndex,
                  const TNsv::OncoSVAlgoParam& param, uint32_t& bndCount, bool verbose) {
  // A length of zero would keep the window or sub-window loop from ever advancing.
  if (stepLen == 0 || windowLen == 0) throw InvalidArgument("ClusterPairs: window and step lengths must be positive");
  const int k = clusterSeedLength(minExt, minMatchLen);
  const double seedStart = wall_time_seconds();
  // Seeding writes k-mers and offsets into the breakends themselves, so it has to finish before
  // the jobs start.
  const BreakendSeeds seeds = seedBreakends(breakends, contigIndex, k, minSeedSupport);
  if (verbose) {
    std::cerr << "Set seed 32 takes " << wall_time_seconds() - seedStart << "\n"
              << "Before ClusterPairs2: Current mem: " << (current_rss_bytes() >> 20)
              << "; peak mem: " << (peak_rss_bytes() >> 20) << "\n";
    std::cerr.flush();
  }

  ThirdStageShared s;
  s.ref = ref;
  s.mateCache = &mateCache;
  s.reads = reads;
  s.stepLen = stepLen;
  s.contigs = &contigs;
  s.readFlags = &readFlags;
  s.doBND = doBND;
  s.doINS = doINS;
  s.maxLook = std::max<Locus>(maxRangeSpan, static_cast<Locus>(extraReach + 520));
  // By the offsets in breakendUpbound, an L end insPairDist past an R end has a key insPairDist +
  // 480 further on (499 - 19 = 480).
  s.aheadLen = static_cast<Locus>(insPairDist + 480);
  s.groups = &groups;
  s.minExt = minExt;
  s.MinSVSize = MinSVSize;
  s.MaxSVSize = MaxSVSize;
  s.minMatchLen = minMatchLen;
  s.maxShift = maxShift;
  s.insPairDist = insPairDist;
  s.contigIndex = &contigIndex;
  s.rpRanges = &rpRanges;
  s.maxRangeSpan = maxRangeSpan;
  s.seeds = &seeds;
  s.reach[0] = 520;
  s.reach[1] = static_cast<unsigned>(extraReach) + 520;
  s.minReadPairSupport = minReadPairSupport;
  s.sampleIndex = sampleIndex;
  s.param = &param;
  s.k = k;
  // Two bits per base: k = 28 sets the low 56 bits. At k = 32 the shift would be by 64, which is
  // undefined, so that case is written out.
  s.kmerMask = k >= 32 ? ~uint64_t(0) : (uint64_t(1) << (2 * k)) - 1;
  // Contigs of no length are passed over, which also keeps the unsigned subtraction from wrapping.
  for (const Contig* c : contigs)
    if (c->end > c->start) s.total += c->end - c->start;

  BreakendPairMap found;
  PairMapGuard foundGuard{found};
  InsertionMap foundIns;
  {
    static TimerStat* const walkTimer = get_timer("BAMTrav");
    TimerScope scope(walkTimer);
    s.startTime = wall_time_seconds();
    const std::vector<ThirdStageSpan> windows = thirdStageWindows(contigs, windowLen);
    // The clones go before this call returns, so none outlives the read
    // source or serves a later call.
    ThirdStageClones clones(ref, reads);
    ThirdStageProgress progress;
    // Sized before the jobs start, so each one writes to its own element without a lock.
    std::vector<ThirdStageResult> results(windows.size());
    runPairingJobs(pool, windows.size(), [&](size_t j) {
      ThirdStageWindow(s, &clones, windows[j].contig, windows[j].start, windows[j].end, progress, results[j]);
    });
    mergeThirdStageResults(contigs, windows, results, found, foundIns);
  }

  static TimerStat* const brnTimer = get_timer("BRNResolve");
  static TimerStat* const insTimer = get_timer("INSResolve");
  static TimerStat* const dcBndTimer = get_timer("DCBNDTrav");
  static TimerStat* const dcInsTimer = get_timer("DCINSTrav");
  static TimerStat* const brn2Timer = get_timer("BRNResolve2ndRnd");
  static TimerStat* const ins2Timer = get_timer("INSResolve2ndRnd");
  {
    TimerScope scope(brnTimer);
    if (doBND)
      ResolveBNDPairs(bndPairs, groups, MinGap, MaxGap, isize_margin, resolveMode, markScore, passScore, qualScore,
                      &calledPositions, out, ref, contigs, bndCount, true);
  }
  {
    TimerScope scope(insTimer);
    if (doINS)
      ResolveINSPairs(insPairs, out, groups, calledPositions, qualScore, passScore, markScore, insCount,
                      minReadPairSupport, ref, contigs, true);
  }
  // The discordant-cluster writers time themselves.
  if (doBND) {
    emitBreakendPairs(bndPairs, calledPositions, out, dcMargin, groups, qualScore, passScore, resolveMode, ref,
                      contigs, bndCount);
  } else {
    TimerScope scope(dcBndTimer);
  }
  if (doINS) {
    emitInsertions(insPairs, calledPositions, out, dcMargin, groups, qualScore, passScore, insCount,
                   minReadPairSupport, ref, contigs);
  } else {
    TimerScope scope(dcInsTimer);
  }
  {
    // The new pairs are resolved only after the earlier ones have been resolved and written, and
    // without the called positions that the first round received.
    TimerScope scope(brn2Timer);
    if (doBND) {
      ResolveBNDPairs(found, groups, MinGap, MaxGap, isize_margin, resolveMode, markScore, passScore, qualScore,
                      nullptr, out, ref, contigs, bndCount, false);
      deleteBreakendPairs(found);
    }
  }
  {
    TimerScope scope(ins2Timer);
    // The support threshold is 0 because pairInsertionEnds has already demanded minReadPairSupport
    // case reads at both ends.
    if (doINS)
      ResolveINSPairs(foundIns, out, groups, calledPositions, qualScore, passScore, markScore, insCount, 0, ref,
                      contigs, false);
  }
}
