#include "algo/metrics/coverage_engine.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <functional>

#include "algo/metrics/metrics_file.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/timer.h"
#include "genome/fasta.h"
#include "reads/read_cache.h"
#include "reads/read_clip.h"

namespace {

// Base letter -> counter: A C G T N and D in either case; anything else is N.
struct LetterTable {
  uint8_t field[256];
  LetterTable() {
    std::fill(std::begin(field), std::end(field), uint8_t(SiteCounts::kN));
    const char* letters = "ACGTND";
    for (int i = 0; letters[i]; ++i) {
      field[uint8_t(letters[i])] = uint8_t(SiteCounts::kA + i);
      field[uint8_t(letters[i] | 0x20)] = uint8_t(SiteCounts::kA + i);
    }
  }
};

const LetterTable& letter_table() {
  static const LetterTable table;
  return table;
}

inline bool is_acgt(char c) {
  switch (c) {
    case 'A': case 'C': case 'G': case 'T': case 'a': case 'c': case 'g': case 't':
      return true;
    default:
      return false;
  }
}

// Whether every quality of a block surely lies in [lo, hi] without looking
// at each one: qualities are bytes, so bounds of 0 and 255 filter nothing,
// and below an upper bound of 127 or more every byte without its top bit
// passes, which eight qualities at a time tell. False sends the caller to
// the exact scan.
bool all_qualities_pass(const uint8_t* q, uint32_t n, int lo, int hi) {
  if (lo > 0 || hi < 127) return false;
  if (hi >= 255) return true;
  uint64_t seen = 0;
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, q + i, sizeof w);
    seen |= w;
  }
  for (; i < n; ++i) seen |= q[i];
  return (seen & 0x8080808080808080ull) == 0;
}

// Adds one to the depth of each of the n positions whose quality lies in
// [lo, hi], as differences: a run of such positions costs two writes.
void add_passing_runs(int32_t* diff, const uint8_t* q, uint32_t n, int lo, int hi) {
  uint32_t i = 0;
  while (i < n) {
    while (i < n && (q[i] < lo || q[i] > hi)) ++i;
    if (i == n) return;
    const uint32_t from = i;
    while (i < n && q[i] >= lo && q[i] <= hi) ++i;
    diff[from] += 1;
    diff[i] -= 1;
  }
}

// Each of the n values becomes the sum of it and those before it.
template <class T>
void running_sums(T* v, size_t n) {
  T sum = 0;
  for (size_t i = 0; i < n; ++i) v[i] = sum += v[i];
}

// Room every number of a line takes at most: 20 digits and a sign.
constexpr size_t kNumberRoom = 21;
// and a mean with two decimals ("%.2f" of a 64-bit total).
constexpr size_t kMeanRoom = 40;

char* write_int(char* o, int64_t v) { return std::to_chars(o, o + kNumberRoom, v).ptr; }

// The texts of the numbers below kSmall, eight bytes each with the length
// in the last: nearly every depth and base count is one of them, and a
// copy is cheaper than a conversion.
constexpr int64_t kSmall = 10000;
struct SmallNumbers {
  char text[kSmall][8];
  SmallNumbers() {
    for (int64_t v = 0; v < kSmall; ++v) text[v][7] = char(std::to_chars(text[v], text[v] + 7, v).ptr - text[v]);
  }
};

const SmallNumbers& small_numbers() {
  static const SmallNumbers numbers;
  return numbers;
}

// write_int as eight-byte copies for small numbers (within the number's
// room either way).
char* write_count(char* o, int64_t v) {
  static_assert(kNumberRoom >= 8, "a small number's copy stays in its room");
  if (uint64_t(v) >= uint64_t(kSmall)) return write_int(o, v);
  const char* text = small_numbers().text[v];
  std::memcpy(o, text, 8);
  return o + text[7];
}

// Short heads are copied as whole 16-byte words: n bytes read and written
// as up to 15 more, which source and destination both hold.
constexpr size_t kWord = 16;
char* copy_words(char* o, const char* from, size_t n) {
  for (size_t j = 0; j < n; j += kWord) std::memcpy(o + j, from + j, kWord);
  return o + n;
}

// The text of the number after the one in digits[0, length), by a carry:
// its length.
size_t count_up(char* digits, size_t length) {
  size_t k = length;
  while (k > 0 && digits[k - 1] == '9') digits[--k] = '0';
  if (k > 0) {
    ++digits[k - 1];
    return length;
  }
  std::memmove(digits + 1, digits, length);
  digits[0] = '1';
  return length + 1;
}

// total / count with two decimals: std::to_chars rounds the double as
// "%.2f" does, without printf's parsing of a format per call.
char* write_mean2(char* o, int64_t total, int64_t count) {
  const double mean = count > 0 ? double(total) / double(count) : 0.0;
  return std::to_chars(o, o + kMeanRoom, mean, std::chars_format::fixed, 2).ptr;
}

}  // namespace

CoverageMetrics::Engine::Engine(const AlgoContext* ctx, CoverageMetrics& algo) : Algo::Engine(ctx, algo), owner_(algo) {
  // A read costs a few block walks here: reading records ahead on other
  // cores would cost more in waits for their caches than it saves (only the
  // blocks are inflated ahead). Any other algo of the run reads the same.
  if (ctx->reads) ctx->reads->setRecordsAhead(false);
}

CoverageMetrics::Engine::~Engine() {
  if (part_) std::fclose(part_);
}

bool CoverageMetrics::Engine::Walk::start(Read* r, Locus begin, Locus limit) {
  read = r;
  unsigned s = begin, e = limit;
  r->clipAdapterSpan(s, e);
  has = false;
  if (s >= e) return false;
  r->initBlockIter(it, s, e, Read::SNP | Read::DEL);
  return next();
}

bool CoverageMetrics::Engine::Walk::next() {
  while (read->nextBlock(it)) {
    if (!(it.type & (Read::SNP | Read::DEL)) || it.end <= it.start) continue;
    from = it.start;
    q = it.qstart;
    return has = true;
  }
  return has = false;
}

void CoverageMetrics::Engine::Walk::skipTo(Locus z) {
  if (it.type == Read::SNP) q += z - from;
  from = z;
  if (from >= it.end) next();
}

bool CoverageMetrics::Engine::passesMapQual(const Read& r) const {
  const Settings& s = owner_.settings();
  return r.mapq >= s.minMapQual && r.mapq <= s.maxMapQual;
}

void CoverageMetrics::Engine::countBlock(const Walk& w, Locus from, Locus to) {
  Read& r = *w.read;
  if (!r.rg || !passesMapQual(r) || from >= to) return;
  if (baseCounts_) {
    countBlockBases(w, from, to);
    return;
  }
  // Depth only: the block adds one from its first position to its last,
  // recorded as differences that gatherDepths sums.
  const Settings& s = owner_.settings();
  int32_t* diff = depthRow(size_t(r.rg->index)) + (from - begin_);
  if (w.it.type == Read::DEL) {
    if (s.ignoreDelSites || !s.includeDel) return;
    diff[0] += 1;
    diff[to - from] -= 1;
    return;
  }
  // A record without stored bases has none to count past its length.
  const uint32_t first = w.q + (from - w.from);
  if (first >= uint32_t(r.len)) return;
  const uint32_t count = std::min<uint32_t>(to - from, uint32_t(r.len) - first);
  const uint8_t* quals = r.getQuals() + first;
  if (all_qualities_pass(quals, count, s.minBaseQual, s.maxBaseQual)) {
    diff[0] += 1;
    diff[count] -= 1;
  } else {
    add_passing_runs(diff, quals, count, s.minBaseQual, s.maxBaseQual);
  }
}

void CoverageMetrics::Engine::countBlockBases(const Walk& w, Locus from, Locus to) {
  Read& r = *w.read;
  const Settings& s = owner_.settings();
  SiteCounts* sites = sites_[size_t(r.rg->index)].data();
  if (w.it.type == Read::DEL) {
    if (s.ignoreDelSites) return;
    const int32_t depth = s.includeDel ? 1 : 0;
    for (Locus p = from; p < to; ++p) {
      sites[p - begin_].n[SiteCounts::kD] += 1;
      sites[p - begin_].n[SiteCounts::kDepth] += depth;
    }
    return;
  }
  const uint32_t first = w.q + (from - w.from);
  if (first >= uint32_t(r.len)) return;
  const uint32_t count = std::min<uint32_t>(to - from, uint32_t(r.len) - first);
  const uint8_t* quals = r.getQuals() + first;
  const uint8_t* bases = r.getBases() + first;
  SiteCounts* c = sites + (from - begin_);
  const uint8_t* field = letter_table().field;
  const int lo = s.minBaseQual, hi = s.maxBaseQual;
  for (uint32_t i = 0; i < count; ++i) {
    const int q = quals[i];
    if (q < lo || q > hi) continue;
    c[i].n[field[bases[i]]] += 1;
    c[i].n[SiteCounts::kDepth] += 1;
  }
}

void CoverageMetrics::Engine::countOverlap(const Walk& a, const Walk& b, Locus from, Locus to) {
  const bool aPass = a.read->rg && passesMapQual(*a.read), bPass = b.read->rg && passesMapQual(*b.read);
  if (!aPass && !bPass) return;
  const Settings& s = owner_.settings();
  const uint8_t* aBases = a.read->getBases();
  const uint8_t* bBases = b.read->getBases();
  const uint8_t* aQuals = a.read->getQuals();
  const uint8_t* bQuals = b.read->getQuals();
  const uint8_t* field = letter_table().field;
  const size_t aGroup = aPass ? size_t(a.read->rg->index) : 0, bGroup = bPass ? size_t(b.read->rg->index) : 0;
  const int lo = s.minBaseQual, hi = s.maxBaseQual;
  for (Locus p = from; p < to; ++p) {
    const uint32_t ao = a.q + (p - a.from), bo = b.q + (p - b.from);
    if (ao >= uint32_t(a.read->len) || bo >= uint32_t(b.read->len)) break;
    if (aBases[ao] != bBases[bo]) continue;
    size_t group;
    if (aPass && aQuals[ao] >= lo && aQuals[ao] <= hi)
      group = aGroup;
    else if (bPass && bQuals[bo] >= lo && bQuals[bo] <= hi)
      group = bGroup;
    else
      continue;
    const size_t i = p - begin_;
    if (baseCounts_) {
      // The mates agree on the base: either one's letter is the other's.
      SiteCounts& c = sites_[group][i];
      c.n[field[aBases[ao]]] += 1;
      c.n[SiteCounts::kDepth] += 1;
    } else {
      int32_t* diff = depthRow(group) + i;
      diff[0] += 1;
      diff[1] -= 1;
    }
  }
}

template <class Reads>
void CoverageMetrics::Engine::countReads(const Reads& reads, Locus begin, Locus limit) {
  Walk w;
  for (Read* r : reads) {
    if (!passesMapQual(*r)) continue;
    for (bool more = w.start(r, begin, limit); more; more = w.next()) countBlock(w, w.from, w.it.end);
  }
}

void CoverageMetrics::Engine::countMatePairs(const std::list<Read*>& pairs, Locus begin, Locus limit) {
  const int32_t countType = owner_.settings().countType;
  for (auto it = pairs.begin(); it != pairs.end();) {
    Read* first = *it++;
    if (it == pairs.end()) break;
    Read* second = *it++;
    Walk a, b;
    a.start(first, begin, limit);
    b.start(second, begin, limit);
    const bool firstOnly = countType == 1 || first->pos == second->pos;
    while (a.has || b.has) {
      // Deletions are never shared: each read's count whole.
      if (a.has && a.it.type == Read::DEL) {
        countBlock(a, a.from, a.it.end);
        a.next();
        continue;
      }
      if (b.has && b.it.type == Read::DEL) {
        countBlock(b, b.from, b.it.end);
        b.next();
        continue;
      }
      if (!b.has || (a.has && a.it.end <= b.from)) {
        countBlock(a, a.from, a.it.end);
        a.next();
        continue;
      }
      if (!a.has || b.it.end <= a.from) {
        countBlock(b, b.from, b.it.end);
        b.next();
        continue;
      }
      const Locus m = std::max(a.from, b.from), z = std::min(a.it.end, b.it.end);
      countBlock(a, a.from, m);
      countBlock(b, b.from, m);
      if (firstOnly) {
        Walk at = a;
        at.skipTo(m);
        countBlock(at, m, z);
      } else {
        Walk am = a, bm = b;
        am.q += m - a.from;
        am.from = m;
        bm.q += m - b.from;
        bm.from = m;
        countOverlap(am, bm, m, z);
      }
      a.skipTo(z);
      b.skipTo(z);
    }
  }
}

void CoverageMetrics::Engine::prepare() {
  Algo::Engine::prepare();
  stats_ = CoverageStats();
  used_ = 0;
  const Settings& s = owner_.settings();
  // Base counts are only ever printed; without the lines depth is all.
  baseCounts_ = s.printBaseCounts && !s.omitBaseOutput;
  if (s.omitBaseOutput) return;
  direct_ = ctx->shard.firstWithCoordinates == 1;
  if (direct_) {
    part_ = owner_.firstShardStream();
    return;
  }
  FailureCleanup::Creating creating;
  partFile_ = tempfile(owner_.outputPath(), 0);
  part_ = std::fopen(partFile_.c_str(), "w");
  if (!part_) throw RuntimeError(owner_.name + ": Cannot open file " + partFile_ + ", " + std::strerror(errno));
}

void CoverageMetrics::Engine::exec(Locus stepBegin, Locus stepEnd) {
  static TimerStat* refTimer = get_timer("fetch_ref");
  static TimerStat* fetchTimer = get_timer("fetch");
  static TimerStat* overlapTimer = get_timer("find_overlaps");
  static TimerStat* docTimer = get_timer("doc");
  // Reads ending before this step are of no further use: the read source
  // may let them go.
  begin = stepEnd;
  begin_ = stepBegin;
  const size_t width = stepEnd - stepBegin;
  const size_t groups = owner_.keys_.size();
  stride_ = width + 1;
  depth_.assign(groups * stride_, 0);
  if (baseCounts_) {
    sites_.resize(groups);
    for (auto& v : sites_) v.assign(width, SiteCounts());
  }
  ref_.resize(width);
  int n;
  {
    TimerScope t(refTimer, kStepTimerPeriod);
    n = ctx->reference->fetch(ctx->shard.contig, stepBegin, stepEnd, ref_.data());
  }
  if (n < 1) return;
  const Locus limit = std::min<Locus>(stepEnd, stepBegin + Locus(n));
  const Settings& s = owner_.settings();
  // Without overlap handling the reads are only walked: a plain row of them.
  if (s.countType == 0) {
    readRow_.clear();
    {
      TimerScope t(fetchTimer, kStepTimerPeriod);
      ctx->reads->getReads(stepBegin, limit, s.readMask, readRow_);
    }
    TimerScope t(docTimer, kStepTimerPeriod);
    countReads(readRow_, stepBegin, limit);
  } else {
    reads_.clear();
    pairs_.clear();
    {
      TimerScope t(fetchTimer, kStepTimerPeriod);
      ctx->reads->getReads(stepBegin, limit, s.readMask, reads_);
    }
    {
      TimerScope t(overlapTimer, kStepTimerPeriod);
      extract_overlapping_mates(reads_, pairs_);
    }
    TimerScope t(docTimer, kStepTimerPeriod);
    countReads(reads_, stepBegin, limit);
    countMatePairs(pairs_, stepBegin, limit);
  }
  gatherDepths(limit - stepBegin);
  emitPositions(limit - stepBegin);
  flushLines(false);
}

void CoverageMetrics::Engine::gatherDepths(size_t width) {
  const size_t groups = owner_.keys_.size();
  // Counted block by block the rows hold differences, and the depths of
  // a sum of read groups are the running sums of their differences' sum:
  // one running sum per group of a partition rather than per read group.
  const bool differences = !baseCounts_;
  if (!differences) {
    for (size_t rg = 0; rg < groups; ++rg) {
      int32_t* d = depthRow(rg);
      const SiteCounts* c = sites_[rg].data();
      for (size_t i = 0; i < width; ++i) d[i] = c[i].n[SiteCounts::kDepth];
    }
  }
  // Of one read group the total and every partition's one group are its
  // depths, in its own row.
  int32_t* t = depthRow(0);
  if (groups > 1) {
    sumGroupDepths(width, differences);
    // The read groups' rows summed in a row of their own width (a step's
    // counts stay far below its range), the depths of every partition's
    // one group.
    totalDepth_.assign(t, t + width);
    t = totalDepth_.data();
    for (size_t rg = 1; rg < groups; ++rg) {
      const int32_t* d = depthRow(rg);
      for (size_t i = 0; i < width; ++i) t[i] += d[i];
    }
  }
  // The total widened in one pass, the running sum's with differences.
  total_.resize(width);
  if (!differences) {
    std::copy(t, t + width, total_.begin());
    return;
  }
  int64_t sum = 0;
  for (size_t i = 0; i < width; ++i) {
    sum += t[i];
    total_[i] = sum;
    t[i] = int32_t(sum);
  }
}

void CoverageMetrics::Engine::sumGroupDepths(size_t width, bool differences) {
  const size_t groups = owner_.keys_.size();
  const auto& partitions = owner_.partitions();
  groupDepth_.resize(partitions.size());
  for (size_t pi = 0; pi < partitions.size(); ++pi) {
    const size_t ng = partitions[pi].groups.size();
    // The one group holds every read group: its depths are the total's.
    if (ng == 1) continue;
    auto& g = groupDepth_[pi];
    g.assign(ng * width, 0);
    for (size_t rg = 0; rg < groups; ++rg) {
      int32_t* to = g.data() + size_t(partitions[pi].groupOf[rg]) * width;
      const int32_t* d = depthRow(rg);
      for (size_t i = 0; i < width; ++i) to[i] += d[i];
    }
    if (differences)
      for (size_t k = 0; k < ng; ++k) running_sums(g.data() + k * width, width);
  }
}

void CoverageMetrics::Engine::bindHistograms() {
  const auto& partitions = owner_.partitions();
  const DepthBins& bins = owner_.bins();
  hists_.clear();
  ranks_.clear();
  for (const Partition& p : partitions) {
    auto& hists = stats_.groups[p.mask];
    if (hists.empty()) {
      hists.resize(p.groups.size());
      for (auto& h : hists) h.bind(&bins);
    }
    hists_.push_back(&hists);
    if (owner_.settings().omitLocusStat) {
      ranks_.push_back(nullptr);
      continue;
    }
    auto& ranks = stats_.ranks[p.mask];
    if (ranks.empty()) {
      ranks.resize(p.groups.size());
      for (auto& h : ranks) h.bind(&bins);
    }
    ranks_.push_back(&ranks);
  }
}

void CoverageMetrics::Engine::emitPositions(size_t width) {
  const Settings& s = owner_.settings();
  runs_.clear();
  for (size_t i = 0; i < width;) {
    const size_t from = i;
    while (i < width && (s.includeRefN || is_acgt(ref_[i]))) ++i;
    if (from < i) runs_.emplace_back(from, i);
    while (i < width && !s.includeRefN && !is_acgt(ref_[i])) ++i;
  }
  // A shard whose every position is skipped keeps no histogram at all.
  if (runs_.empty()) return;
  bindHistograms();
  for (const auto& [from, to] : runs_) {
    stats_.loci += int64_t(to - from);
    for (size_t i = from; i < to; ++i) stats_.total += total_[i];
  }
  addHistograms(width);
  if (part_) writeLines();
}

void CoverageMetrics::Engine::addHistograms(size_t width) {
  const auto& partitions = owner_.partitions();
  for (size_t pi = 0; pi < partitions.size(); ++pi) {
    const size_t ng = partitions[pi].groups.size();
    const int32_t* depth = groupDepths(pi);  // group k from depth[k * width]
    std::vector<DepthHistogram>& hists = *hists_[pi];
    for (size_t k = 0; k < ng; ++k)
      for (const auto& [from, to] : runs_) hists[k].addAll(depth + k * width + from, to - from);
    if (!ranks_[pi] || ranksCopyHistogram(partitions[pi])) continue;
    std::vector<DepthHistogram>& ranks = *ranks_[pi];
    for (const auto& [from, to] : runs_) {
      for (size_t i = from; i < to; ++i) {
        rankDepths_.clear();
        for (size_t k = 0; k < ng; ++k) rankDepths_.push_back(depth[k * width + i]);
        std::sort(rankDepths_.begin(), rankDepths_.end(), std::greater<int32_t>());
        for (size_t r = 0; r < rankDepths_.size(); ++r) ranks[r].add(rankDepths_[r]);
      }
    }
  }
}

void CoverageMetrics::Engine::writeLines() {
  const auto& partitions = owner_.partitions();
  const char* contig = ctx->shard.contig;
  contigLength_ = std::strlen(contig) + 1;
  head_.resize(contigLength_ + kNumberRoom + kWord);
  std::memcpy(head_.data(), contig, contigLength_ - 1);
  head_[contigLength_ - 1] = ':';
  size_t groups = 0;
  for (const Partition& p : partitions) groups += p.groups.size();
  const size_t baseRoom = baseCounts_ ? 5 * (3 + kNumberRoom) + 3 + kNumberRoom : 0;
  static_assert(kWord <= kCopyRoom, "the head's copy stays in the line's room");
  if (!tailsBound_) {
    bindTails();
    tailsBound_ = true;
  }
  lineBound_ = contigLength_ + 2 * (1 + kNumberRoom) + partitions.size() * (1 + kMeanRoom) +
               groups * (1 + kNumberRoom + baseRoom) + 1 + kCopyRoom;
  // What the lines are made of in locals: a store through a char pointer
  // could change any member, so members would be read again line by line.
  char* const head = head_.data();
  char* const digits = head + contigLength_;
  const size_t contigLength = contigLength_;
  size_t positionLength = 0;  // 0: no position written yet
  Locus position = 0;
  const Locus begin = begin_;
  const int64_t* const totals = total_.data();
  const char* const tails = tails_.data();
  const uint8_t* const tailLength = tailLength_.data();
  const uint64_t tailCount = tailLength_.size();
  const size_t tailRoom = tailRoom_;
  const bool baseCounts = baseCounts_;
  for (const auto& [from, to] : runs_) {
    for (size_t i = from; i < to;) {
      // Room for a batch of lines at a time, not line by line.
      const size_t end = std::min(to, i + kLineBatch);
      const size_t room = used_ + (end - i) * lineBound_;
      if (lines_.size() < room) lines_.resize(std::max(lines_.size() * 2, room));
      char* o = lines_.data() + used_;
      for (; i < end; ++i) {
        // The head, contig:position with the position 1-based; from the
        // previous one by a carry when this one follows it.
        const Locus p = begin + Locus(i);
        if (positionLength && p == position + 1)
          positionLength = count_up(digits, positionLength);
        else
          positionLength = size_t(write_int(digits, int64_t(p) + 1) - digits);
        position = p;
        o = copy_words(o, head, contigLength + positionLength);
        const int64_t total = totals[i];
        if (uint64_t(total) < tailCount) {
          // Whole words: the tail's slot and the line's room both reach past it.
          copy_words(o, tails + size_t(total) * tailRoom, tailRoom);
          o += tailLength[size_t(total)];
          continue;
        }
        if (baseCounts) sumGroupBases(i);
        o = writeFields(o, i, total);
      }
      used_ = size_t(o - lines_.data());
    }
  }
}

void CoverageMetrics::Engine::sumGroupBases(size_t i) {
  const auto& partitions = owner_.partitions();
  groupSites_.resize(partitions.size());
  for (size_t pi = 0; pi < partitions.size(); ++pi) {
    auto& g = groupSites_[pi];
    g.assign(partitions[pi].groups.size(), SiteCounts());
    for (size_t rg = 0; rg < sites_.size(); ++rg) {
      SiteCounts& to = g[size_t(partitions[pi].groupOf[rg])];
      for (int f = 0; f < SiteCounts::kFields; ++f) to.n[f] += sites_[rg][i].n[f];
    }
  }
}

void CoverageMetrics::Engine::bindTails() {
  tails_.clear();
  tailLength_.clear();
  if (baseCounts_) return;
  const auto& partitions = owner_.partitions();
  for (const Partition& p : partitions)
    if (p.groups.size() != 1) return;
  // Every column is the total: the fields of a line follow from it alone.
  // Below kTails a total has at most four digits: a tab and it, a mean
  // and a depth per partition, and the newline.
  const size_t longest = 6 + 13 * partitions.size();
  if (longest + kWord > kTailRoomMax) return;
  tailRoom_ = (longest + kWord - 1) / kWord * kWord;
  // Each tail is written in its slot once; the whole-word copies past its
  // end land in the next slot, written after it, or in the room past the
  // last.
  tails_.assign(size_t(kTails) * tailRoom_ + kCopyRoom, 0);
  for (int64_t total = 0; total < kTails; ++total) {
    char* slot = tails_.data() + size_t(total) * tailRoom_;
    tailLength_.push_back(uint8_t(writeFields(slot, 0, total) - slot));
  }
}

char* CoverageMetrics::Engine::writeFields(char* o, size_t i, int64_t total) {
  const Settings& s = owner_.settings();
  const auto& partitions = owner_.partitions();
  const size_t width = total_.size();
  // The depth of a one-group partition is the total: its text copied.
  static_assert(kNumberRoom <= kCopyRoom, "a number's text fits its buffer");
  char totalText[kCopyRoom] = {};
  const size_t totalLength = size_t(write_count(totalText, total) - totalText);
  *o++ = '\t';
  std::memcpy(o, totalText, kCopyRoom);
  o += totalLength;
  for (const Partition& part : partitions) {
    *o++ = '\t';
    if (part.groups.size() == 1) {
      std::memcpy(o, totalText, kCopyRoom);
      std::memcpy(o + totalLength, ".00", 3);
      o += totalLength + 3;
    } else {
      o = write_mean2(o, total, int64_t(part.groups.size()));
    }
  }
  static const char kItems[5][4] = {"\tA:", " C:", " G:", " T:", " N:"};
  for (size_t pi = 0; pi < partitions.size(); ++pi) {
    const int32_t* depth = groupDepths(pi) + i;
    const size_t ng = partitions[pi].groups.size();
    for (size_t k = 0; k < ng; ++k) {
      *o++ = '\t';
      if (ng == 1) {
        std::memcpy(o, totalText, kCopyRoom);
        o += totalLength;
      } else {
        o = write_count(o, depth[k * width]);
      }
      if (!baseCounts_) continue;
      const SiteCounts& c = groupSites_[pi][k];
      for (int f = 0; f < 5; ++f) {
        std::memcpy(o, kItems[f], 3);
        o = write_count(o + 3, c.n[SiteCounts::kA + f]);
      }
      *o++ = ' ';
      if (s.includeDel) {
        *o++ = 'D';
        *o++ = ':';
        o = write_count(o, c.n[SiteCounts::kD]);
      }
    }
  }
  *o++ = '\n';
  return o;
}

void CoverageMetrics::Engine::flushLines(bool all) {
  if (!part_ || (!all && used_ < (1u << 16))) return;
  // A short write leaves the stream's error set; done reports it.
  (void)std::fwrite(lines_.data(), 1, used_, part_);
  used_ = 0;
}

std::unique_ptr<Algo::Result> CoverageMetrics::Engine::done() {
  auto result = std::make_unique<Result>();
  if (part_) {
    flushLines(true);
    const int err = metrics_close(part_);
    part_ = nullptr;
    const std::string& path = direct_ ? owner_.outputPath() : partFile_;
    if (err) throw RuntimeError(ERRFMT("Failed to close file %s: %s\n", path.c_str(), std::strerror(err)));
    if (!direct_) result->partFile = partFile_;
  }
  for (const Partition& p : owner_.partitions()) {
    if (!ranksCopyHistogram(p) || owner_.settings().omitLocusStat) continue;
    const auto it = stats_.groups.find(p.mask);
    if (it != stats_.groups.end()) stats_.ranks[p.mask] = it->second;
  }
  result->stats = std::move(stats_);
  stats_ = CoverageStats();
  return result;
}
