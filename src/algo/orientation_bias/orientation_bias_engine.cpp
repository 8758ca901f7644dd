// The per-worker counting of OrientationBias: the tumor's bases at every
// reference position of a step, filed as reference-only sites, one-alt-read
// sites (both reduced to histogram counts) or alt-site records.
#include <algorithm>
#include <cstring>
#include <limits>

#include "algo/orientation/orientation_contexts.h"
#include "algo/orientation_bias/orientation_bias.h"
#include "base/timer.h"
#include "genome/fasta.h"
#include "sam/read_group.h"

using orientation::SiteCounts;

namespace {

// Deletion blocks count as indel evidence only for a base-quality threshold
// this low or lower: a deleted position has no base quality of its own.
constexpr int32_t kMaxBaseQualForDeletions = 15;

// F1R2: first of pair on the forward strand or second of pair on the
// reverse strand; an unpaired read when it is on the reverse strand.
bool is_f1r2(const Read* r) {
  const bool reverse = r->flag & 0x10;
  const bool first = (r->flag & 0x1) && (r->flag & 0x40);
  return reverse != first;
}

void reset(SiteCounts& s, const char* context) {
  s.context.assign(context, 3);
  s.baseCounts.fill(0);
  s.f1r2Counts.fill(0);
  s.refCount = s.altCount = s.refF1R2Count = s.altF1R2Count = 0;
  s.depth = s.indelCount = s.medianMapQual = 0;
  s.mapQuals.clear();
  s.altBase = 'N';
}

}  // namespace

OrientationBias::Engine::Engine(const AlgoContext* ctx, OrientationBias& owner)
    : Algo::Engine(ctx, owner), settings_(owner.settings_), reads_(owner.reads_->clone(*ctx)),
      result_(std::make_unique<Result>()) {}

OrientationBias::Engine::~Engine() = default;

void OrientationBias::Engine::prepare() {
  Algo::Engine::prepare();
  reads_->clear();
  result_->altSites.clear();
}

bool OrientationBias::Engine::isTumor(const Read* read) {
  if (read->rg != lastGroup_) {
    lastGroup_ = read->rg;
    lastGroupIsTumor_ = read->rg && read->rg->sample && settings_.tumorSample == read->rg->sample;
  }
  return lastGroupIsTumor_;
}

SiteCounts* OrientationBias::Engine::site(Locus p) {
  if (p < firstSite_ || p - firstSite_ >= siteCount_) return nullptr;
  return &sites_[p - firstSite_];
}

void OrientationBias::Engine::exec(Locus start, Locus end) {
  static TimerStat* fetchRefTimer = get_timer("fetch_ref");
  static TimerStat* fetchTimer = get_timer("fetch");
  static TimerStat* statsTimer = get_timer("build_stats");
  reads_->advance(begin);
  begin = end;
  // One base of margin on each side: every position needs both neighbours.
  const Locus refStart = std::max<Locus>(start, 1) - 1;
  int n;
  {
    TimerScope t(fetchRefTimer);
    ref_.resize(static_cast<size_t>(end) + 1 - refStart);
    n = ctx->reference->fetch(ctx->shard.contig, refStart, end + 1, ref_.data());
  }
  if (n <= 0) return;
  const Locus readEnd = std::min<Locus>(end, refStart + static_cast<Locus>(n));
  stepReads_.clear();
  {
    TimerScope t(fetchTimer);
    if (start >= readEnd || reads_->fetch(start, readEnd, stepReads_) == 0) return;
  }
  TimerScope t(statsTimer);
  siteCount_ = n >= 3 ? static_cast<size_t>(n) - 2 : 0;
  firstSite_ = refStart + 1;
  if (sites_.size() < siteCount_) sites_.resize(siteCount_);
  for (size_t i = 0; i < siteCount_; ++i) reset(sites_[i], &ref_[i]);
  countReads(start, readEnd);
  fileSites();
}

void OrientationBias::Engine::countReads(Locus start, Locus readEnd) {
  for (Read* read : stepReads_) {
    if (!isTumor(read) || read->pos == read->end) continue;
    unsigned from = read->pos, to = read->end;
    // Bases of a short fragment read past the mate's start are adapter.
    read->clipAdapterSpan(from, to);
    Read::BlockIter it;
    read->initBlockIter(it, from, to, Read::SNP | Read::DEL);
    const bool f1r2 = is_f1r2(read);
    while (read->nextBlock(it)) {
      if (it.start >= readEnd) break;
      if (it.end <= start) continue;
      countBlock(read, it, f1r2);
    }
  }
}

void OrientationBias::Engine::countBlock(Read* read, const Read::BlockIter& it, bool f1r2) {
  const int32_t minQual = settings_.minBaseQual;
  if (it.type == Read::DEL) {
    if (minQual > kMaxBaseQualForDeletions) return;
    for (Locus p = it.start; p < it.end; ++p)
      if (SiteCounts* s = site(p)) {
        ++s->indelCount;
        s->mapQuals.push_back(read->mapq);
      }
    return;
  }
  if (it.end <= it.start) return;
  const uint8_t* quals = read->getQuals();
  const uint8_t* bases = read->getBases();
  bool deletionAfter = false;
  if (it.next_type == Read::DEL && quals[it.qend - 1] > minQual) {
    deletionAfter = true;
    if (SiteCounts* s = site(it.end - 1)) ++s->indelCount;
  }
  if (it.prev_type == Read::INS && quals[it.qstart] > minQual && !(deletionAfter && it.end - it.start == 1))
    if (SiteCounts* s = site(it.start)) ++s->indelCount;
  uint32_t q = it.qstart;
  for (Locus p = it.start; p < it.end; ++p, ++q) {
    if (quals[q] <= minQual) continue;
    const int b = orientation::base_index(static_cast<char>(bases[q]));
    if (b > 3) continue;
    SiteCounts* s = site(p);
    if (!s) continue;
    ++s->baseCounts[b];
    s->mapQuals.push_back(read->mapq);
    if (f1r2) ++s->f1r2Counts[b];
  }
}

void OrientationBias::Engine::fileSites() {
  Result& r = *result_;
  for (size_t i = 0; i < siteCount_; ++i) {
    SiteCounts& s = sites_[i];
    s.finalize();
    if (s.depth <= 0) continue;
    // In single precision: depth 100 at the default ratio 0.01 allows one indel.
    if (!(static_cast<float>(s.depth) * settings_.maxIndelRatio >= static_cast<float>(s.indelCount))) continue;
    if (s.medianMapQual < settings_.minMedianMapQual) continue;
    if (s.refCount > 0 && s.altCount == 0) {
      const int c = orientation_context_index(s.context.c_str());
      if (c >= 0) ++r.refCounts[c][s.depth];
    } else if (s.altCount == 1) {
      const int c = orientation_context_index(s.context.c_str());
      if (c >= 0) ++r.altCounts[orientation_alt_key_index(c, s.altBase, s.altF1R2Count >= 1)][s.depth];
    } else {
      r.altSites.push_back(s);
    }
  }
}

std::unique_ptr<Algo::Result> OrientationBias::Engine::done() {
  reads_->advance(std::numeric_limits<Locus>::max());
  std::unique_ptr<Result> r = std::move(result_);
  result_ = std::make_unique<Result>();
  return r;
}
