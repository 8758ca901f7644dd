// Activity tracking of the Haplotyper's engines: per step, the reads are
// compared with the reference position by position, the evidence of a
// non-reference allele turns into an activity probability through the
// calling core's QUAL, and the probabilities feed the activity profile from
// which active regions are cut.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "algo/haplotyper/haplotyper_engine.h"
#include "base/timer.h"
#include "genome/base_case.h"
#include "genome/fasta.h"
#include "reads/read_cache.h"

namespace {

// The top bit of a depth_ entry marks a position where some read spoke against the reference; the
// lower 31 bits count reads. addPileup sets the bit and calcActivity tests and clears it.
constexpr uint32_t kNonRefEvidence = 0x80000000u;
constexpr uint32_t kDepthMask = 0x7FFFFFFFu;
constexpr uint32_t kEventTypes = Read::INS | Read::DEL | Read::CLIP;

TimerStat* timer(const char* name) { return get_timer(name); }

}  // namespace

// Gives the read's sample column, or -1 for a read without a read group or with a sample index
// outside the owner's table. addPileup and appendWindowReads drop reads with a negative column.
int Haplotyper::Engine::columnOf(const Read* read) const {
  if (!read->rg) return -1;
  int sid = read->rg->sampleIndex;
  const std::vector<int>& index = owner.sampleIndex;
  if (sid < 0 || static_cast<size_t>(sid) >= index.size()) return -1;
  return index[sid];
}

// Clears the buffers for n positions. Growing reassigns everything, because capacity_ is the
// stride between samples in sums_ and a new capacity moves each later sample's rows. Without
// growth only the first n positions are cleared; depthCounts_ is skipped, as updateActivity
// overwrites the entries it passes on.
void Haplotyper::Engine::resetActivityBuffers(int n) {
  if (n < 0) n = 0;
  if (capacity_ < n) {
    capacity_ = n;
    sums_.assign(size_t(samples_) * n * G_, 0.0);
    depth_.assign(n, 0);
    clipCount_.assign(n, 0);
    clipMean_.assign(n, 0.0);
    activity_.assign(n, 0.0);
    extent_.assign(n, 0);
    depthCounts_.assign(n, 0);
    return;
  }
  for (int s = 0; s < samples_; ++s) std::fill_n(sampleSums(s), size_t(n) * G_, 0.0);
  std::fill_n(depth_.begin(), n, 0u);
  std::fill_n(clipCount_.begin(), n, 0);
  std::fill_n(clipMean_.begin(), n, 0.0);
  std::fill_n(activity_.begin(), n, 0.0);
  std::fill_n(extent_.begin(), n, 0);
}

// Walks back from the current region through the entries before it, so shard.region must be that
// region's index in its array. The walk ends at another contig or at a region ending at or before
// start, which relies on the regions being in order. Without a region list every position counts
// as inside.
bool Haplotyper::Engine::inRunRegions(Locus p, Locus start) const {
  const Contig* cur = currentRegion();
  if (!cur) return true;
  for (int k = 0; k <= ctx->shard.region; ++k) {
    const Contig* e = cur - k;
    if (std::strcmp(e->name, ctx->shard.contig) != 0 || !(e->end > start)) break;
    if (e->start <= p && p < e->end) return true;
  }
  return false;
}

void Haplotyper::Engine::updateActivity(Locus start, Locus end) {
  if (end <= start) return;
  resetActivityBuffers(static_cast<int>(end - start));
  Locus m;
  {
    static TimerStat* t = timer("fetch_ref");
    TimerScope scope(t);
    windowBases.resize(end - start);
    int n = ctx->reference->fetch(ctx->shard.contig, start, end, windowBases.data());
    // Nothing reaches the profile or the depth and activity windows for a step without reference;
    // a partly available one is cut to [start, m).
    if (n <= 0) return;
    windowBases.resize(n);
    windowStart = start;
    windowEnd = m = start + static_cast<Locus>(n);
  }
  stepReads_.clear();
  {
    static TimerStat* t = timer("fetch");
    TimerScope scope(t);
    if (ctx->reads) ctx->reads->getReads(start, m, static_cast<uint32_t>(param_.read_flag_mask), stepReads_);
  }
  if (!stepReads_.empty()) {
    static TimerStat* t = timer("calc");
    TimerScope scope(t);
    addPileup(start, m, windowBases.data(), stepReads_);
  }
  // Zeroing the entry also removes the evidence bit, so calcActivity leaves these positions
  // inactive. It therefore has to come after the pileup and before calcActivity.
  for (Locus p = start; p < m; ++p)
    if (!inRunRegions(p, start)) depth_[p - start] = 0;
  if (!stepReads_.empty()) {
    static TimerStat* t = timer("active");
    TimerScope scope(t);
    calcActivity(start, m, activity_.data(), extent_.data());
  }
  // Runs after calcActivity, which would otherwise overwrite the 1.0 set at given sites.
  if (given) addGivenActivity(start, m, activity_.data(), extent_.data());
  static TimerStat* t = timer("tracker");
  TimerScope scope(t);
  profile_.addRangeWithExtents(start, m, activity_.data(), extent_.data());
  for (Locus p = start; p < m; ++p) depthCounts_[p - start] = depth_[p - start] & kDepthMask;
  depthWindow_.set(start, m, depthCounts_.data());
  activityWindow_.set(start, m, activity_.data());
}

void Haplotyper::Engine::addGivenActivity(Locus start, Locus end, double* activity, int* extent) {
  given->advance(begin, end);
  givenEvents_.clear();
  given->fetch(start, end, givenEvents_);
  for (const VCFCache::Event* e : givenEvents_) {
    const Locus pos = e->start;
    if (pos < start || pos >= end) continue;
    // The REF check comes before the FILTER test, so it covers filtered records too.
    checkGivenRef(*e);
    if (!usable_given_record(*e)) continue;
    activity[pos - start] = 1.0;
    extent[pos - start] = 0;
  }
}

// Adds each read's evidence to its sample's rows of G_ sums, one per count k of non-reference
// copies. A reference base adds its quality's row as it stands, other evidence adds it reversed:
// with ploidy 2, entries (a, b, c) become (c, b, a).
void Haplotyper::Engine::addPileup(Locus start, Locus end, const char* ref, std::list<Read*>& reads) {
  const double* delRow = table_->activityRow(30);
  for (Read* read : reads) {
    const int s = columnOf(read);
    if (s < 0 || read->mapq < param_.min_map_qual) continue;
    Read::BlockIter it;
    read->initBlockIter(it, start, end, Read::SNP | Read::DEL);
    unsigned b = start, e = end;
    read->clipAdapterSpan(b, e);
    it.rstart = b;
    it.rend = e;
    // Depth counts the whole span left by clipAdapterSpan, including deleted positions and bases
    // too poor to enter the sums.
    for (Locus p = b; p < e; ++p) ++depth_[p - start];
    const uint8_t* bases = read->getBases();
    const uint8_t* quals = read->getQuals();
    int lead = 0, trail = 0;
    read->countClippedHighQual(lead, trail, 29);
    const int h = lead + trail;
    double* sums = sampleSums(s);
    while (read->nextBlock(it)) {
      if (it.type == Read::DEL) {
        // A deletion counts as evidence of quality 30, so it falls under the same strict limit as
        // a base: it is ignored once min_base_qual reaches 30.
        if (param_.min_base_qual >= 30) continue;
        for (Locus p = it.start; p < it.end; ++p) {
          double* row = sums + size_t(p - start) * G_;
          for (int k = 0; k < G_; ++k) row[k] += delRow[G_ - 1 - k];
          depth_[p - start] |= kNonRefEvidence;
        }
        continue;
      }
      if (it.type != Read::SNP) continue;
      for (Locus p = it.start; p < it.end; ++p) {
        const int o = static_cast<int>(it.qstart + (p - it.start));
        const int q = quals[o];
        if (q <= param_.min_base_qual) continue;
        const bool first = p == it.start, last = p + 1 == it.end;
        // A base at the edge of its block beside an insertion, deletion or clip counts as
        // non-reference even when it matches, so the event raises activity at its neighbours.
        const bool nextToEvent = (first && (it.prev_type & kEventTypes)) || (last && (it.next_type & kEventTypes));
        const double* qrow = table_->activityRow(q);
        double* row = sums + size_t(p - start) * G_;
        if (base_case::same(static_cast<char>(bases[o]), ref[p - start]) && !nextToEvent) {
          for (int k = 0; k < G_; ++k) row[k] += qrow[k];
          continue;
        }
        for (int k = 0; k < G_; ++k) row[k] += qrow[G_ - 1 - k];
        depth_[p - start] |= kNonRefEvidence;
        if ((first && (it.prev_type & Read::CLIP)) || (last && (it.next_type & Read::CLIP))) {
          int& count = clipCount_[p - start];
          double& mean = clipMean_[p - start];
          ++count;
          // Running mean of the reads' clipped high-quality bases: values 4 and then 10 give 4,
          // then 4 + 6 / 2 = 7.
          mean += (h - mean) / count;
        }
      }
    }
  }
}

// Turns the sums into one activity value and extent per position. The window must still cover
// [start, end), since the reference allele points into windowBases.
void Haplotyper::Engine::calcActivity(Locus start, Locus end, double* activity, int* extent) {
  const double callThreshold = std::min(callConf, 4.0), emitThreshold = std::min(emitConf, 4.0);
  for (Locus p = start; p < end; ++p) {
    const size_t i = p - start;
    const double clipMean = clipMean_[i];
    if (!(depth_[i] & kNonRefEvidence)) {
      activity[i] = -0.0;
      extent[i] = 0;
      continue;
    }
    bool any = false;
    for (int s = 0; s < samples_; ++s) {
      GenotypeLikelihoods& gl = sampleGls_[s];
      gl.likelihoods.clear();
      const double* row = sampleSums(s) + i * G_;
      // A sample whose first sum is still zero is taken as having no evidence and keeps an empty
      // likelihood list.
      if (row[0] == 0.0) continue;
      const double best = *std::max_element(row, row + G_);
      // Scales to the best genotype and rounds to steps of 0.1: a difference of -0.234 becomes
      // 2.34, then 2, then -0.2.
      for (int k = 0; k < G_; ++k) gl.likelihoods.push_back(std::round((row[k] - best) * -10) * -0.1);
      gl.ploidy = G_ - 1;
      any = true;
    }
    depth_[i] &= kDepthMask;
    if (!any) {
      activity[i] = -0.0;
      extent[i] = 0;
      continue;
    }
    nonRefAlts_.assign(1, Allele::nonRef);
    const char* refBase = windowBases.data() + (p - windowStart);
    double qual = 0;
    int kept = calcQual(Allele(refBase, 1), nonRefAlts_, sampleGls_, &qual, 0, callThreshold, emitThreshold, 0, true);
    if (kept <= 0) {
      activity[i] = -qual;
      extent[i] = 0;
    } else {
      // The QUAL becomes a probability: 20 gives 1 - 0.01 = 0.99. The extent is the truncated clip
      // mean when that exceeds 6, so 7.5 gives 7 and 6.0 gives 0.
      activity[i] = 1 - std::pow(10.0, -qual / 10);
      extent[i] = clipMean > 6.0 ? static_cast<int>(clipMean) : 0;
    }
  }
}

namespace {

// The window keeps A, C, G and T as the reference has them, anything else
// as 'N'; a table, as the C library's toupper is a call per base.
struct WindowBaseTable {
  char v[256];
  constexpr WindowBaseTable() : v() {
    for (int c = 0; c < 256; ++c) {
      const int u = c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
      // Case is kept: 'g' stays 'g', while 'n' and 'R' both become 'N'.
      v[c] = u == 'A' || u == 'C' || u == 'G' || u == 'T' ? static_cast<char>(c) : 'N';
    }
  }
};
constexpr WindowBaseTable kWindowBase;

}  // namespace

int Haplotyper::Engine::fetchWindowBases(const char* contig, Locus start, Locus end, char* to) {
  // Called per stretch in gVCF mode: a timed scope's two system calls would
  // cost more than many a fetch, so it is sampled, under its own name: the
  // step's fetch_ref is timed in full, and one timer mixing both kinds of
  // scope would scale the timed ones as if they were sampled.
  static TimerStat* t = timer("fetch_region_ref");
  TimerScope scope(t, kStepTimerPeriod);
  const int got = ctx->reference->fetch(contig, start, end, to);
  // The cast keeps a char with its high bit set from becoming a negative index.
  for (int i = 0; i < got; ++i) to[i] = kWindowBase.v[static_cast<unsigned char>(to[i])];
  return got;
}

void Haplotyper::Engine::appendWindowReads(Locus start, Locus end, Locus firstPos, std::list<Read*>& out) {
  static TimerStat* t = timer("fetch_region");
  TimerScope scope(t, kStepTimerPeriod);
  if (!ctx->reads) return;
  fetched_.clear();
  ctx->reads->getReads(start, end, static_cast<uint32_t>(param_.read_flag_mask), fetched_);
  for (Read* r : fetched_) {
    // fetchRegion passes 0 as firstPos and so keeps reads that start before the window;
    // extendWindow passes the old end to avoid adding a read twice.
    if (r->pos < firstPos || columnOf(r) < 0 || r->mapq < param_.min_map_qual) continue;
    if (spareReads_.empty()) {
      out.push_back(r);
    } else {
      // Moves a spare list node over instead of allocating one, then overwrites its stale pointer.
      out.splice(out.end(), spareReads_, spareReads_.begin());
      out.back() = r;
    }
  }
}

// Replaces the window, but appends to out without clearing it. Where the reference ends early,
// window and reads are both cut to the bases obtained.
void Haplotyper::Engine::fetchRegion(const Interval& iv, std::list<Read*>& out) {
  windowBases.resize(iv.end > iv.start ? iv.end - iv.start : 0);
  const int got = fetchWindowBases(iv.contig, iv.start, iv.end, windowBases.data());
  if (got <= 0) return;
  const Locus n = static_cast<Locus>(got);
  windowBases.resize(n);
  windowStart = iv.start;
  windowEnd = iv.start + n;
  appendWindowReads(iv.start, iv.start + n, 0, out);
}

bool Haplotyper::Engine::extendWindow(const char* contig, Locus end, std::list<Read*>& out) {
  const Locus from = windowEnd;
  const size_t had = windowBases.size();
  // Refuses when there is nothing to add or when the number of bases disagrees with the window's
  // bounds, as appended bases would then sit at the wrong positions.
  if (end <= from || had != from - windowStart) return false;
  windowBases.resize(had + (end - from));
  // A short fetch is undone by restoring the old size; windowEnd moves only after success, so a
  // refusal leaves the window as it was.
  if (fetchWindowBases(contig, from, end, windowBases.data() + had) != static_cast<int>(end - from)) {
    windowBases.resize(had);
    return false;
  }
  windowEnd = end;
  // The window's reads are in order of position: those over [from, end)
  // not yet in out are the ones starting there.
  appendWindowReads(from, end, from, out);
  return true;
}
