#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "algo/vqsr/var_cal.h"
#include "base/timer.h"
#include "vcf/vcf_cache.h"

VarCal::Engine::Engine(const AlgoContext* ctx, VarCal& algo)
    : Algo::Engine(ctx, algo), owner_(algo), input_(std::make_unique<VCFCache>(*algo.inputCache)) {
  for (const std::unique_ptr<VCFCache>& a : algo.aggregateCaches) aggregates_.push_back(std::make_unique<VCFCache>(*a));
  for (const std::unique_ptr<Resource>& r : algo.resources) resources_.push_back(std::make_unique<Resource>(*r));
}

VarCal::Engine::~Engine() = default;

void VarCal::Engine::prepare() {
  Algo::Engine::prepare();
  const char* contig = ctx->shard.contig;
  for (const std::unique_ptr<VCFCache>& a : aggregates_) a->setContig(contig);
  for (const std::unique_ptr<Resource>& r : resources_) r->cache->setContig(contig);
  input_->setContig(contig);
  const size_t expected = lastShardSites_ + lastShardSites_ / 8;
  if (expected > sites_.capacity()) {
    sites_.reserve(expected);
    adviseHugePages(sites_.data(), sites_.capacity() * sizeof(VariantDatum));
  }
  const size_t expectedValues = expected * owner_.annotations.size();
  if (expectedValues > values_.capacity()) {
    values_.reserve(expectedValues);
    adviseHugePages(values_.data(), values_.capacity() * sizeof(double));
  }
}

void VarCal::Engine::collect(Locus start, Locus end, const std::vector<const VCFEvent*>& records,
                             std::vector<VariantDatum>& sites, std::vector<double>& values,
                             bool aggregate) const {
  for (const VCFEvent* ev : records) {
    // A record reaching into the step from before it was collected where it starts.
    if (ev->start < start || ev->start >= end) continue;
    VariantDatum d;
    d.aggre = aggregate;
    d.type = variantTypeMask(eventColumn(*ev, 1), eventColumn(*ev, 2), &d.nAlleles);
    if (d.type == 0) continue;
    const int siteClass = (d.type & kVarIndel) ? kVarCalIndel : kVarCalSnp;
    if (!(siteClass & owner_.varType)) continue;
    if (parseVariantDatum(*ev, d, &owner_.annotations, values, owner_.contigIndex, owner_.ignoreFilters.get(),
                          owner_.param.debug))
      sites.push_back(d);
  }
}

void VarCal::Engine::exec(Locus start, Locus end) {
  static TimerStat* fetchTimer = get_timer("fetch_db");
  begin = end;  // no reads are kept
  events_.clear();
  TimerScope timer(fetchTimer, kStepTimerPeriod);
  const size_t first = sites_.size();
  input_->advance(start, end);
  input_->fetch(start, end, events_);
  collect(start, end, events_, sites_, values_, false);
  for (const std::unique_ptr<VCFCache>& a : aggregates_) {
    events_.clear();
    a->advance(start, end);
    a->fetch(start, end, events_);
    collect(start, end, events_, sites_, values_, true);
  }
  if (sites_.size() == first) return;
  // Aggregate sites go between the input's by position (input first at one
  // position), so that the order of the sites, and with it every draw the
  // training makes per site, does not depend on where steps and shards end.
  const auto byPos = [](const VariantDatum& a, const VariantDatum& b) { return a.pos < b.pos; };
  const auto from = sites_.begin() + static_cast<std::ptrdiff_t>(first);
  if (!std::is_sorted(from, sites_.end(), byPos)) sortStep(first);
  // Only a resource record starting at a site labels it, and every site of
  // the shard starts in the step that collected it: a step without new
  // sites has nothing to label.
  labelSites(first, start, end);
}

void VarCal::Engine::sortStep(size_t first) {
  // The sites and their value rows move together: sort an order, then
  // apply it to both.
  const size_t n = sites_.size() - first, dim = owner_.annotations.size();
  order_.resize(n);
  for (size_t i = 0; i < n; ++i) order_[i] = static_cast<uint32_t>(i);
  const VariantDatum* s = sites_.data() + first;
  std::stable_sort(order_.begin(), order_.end(), [s](uint32_t a, uint32_t b) { return s[a].pos < s[b].pos; });
  const std::vector<VariantDatum> sites(sites_.begin() + static_cast<std::ptrdiff_t>(first), sites_.end());
  const std::vector<double> rows(values_.begin() + static_cast<std::ptrdiff_t>(first * dim), values_.end());
  for (size_t i = 0; i < n; ++i) {
    sites_[first + i] = sites[order_[i]];
    std::copy_n(rows.data() + order_[i] * dim, dim, values_.data() + (first + i) * dim);
  }
}

void VarCal::Engine::labelSites(size_t first, Locus start, Locus end) {
  const auto from = sites_.begin() + static_cast<std::ptrdiff_t>(first);
  for (const std::unique_ptr<Resource>& r : resources_) {
    events_.clear();
    r->cache->advance(start, end);
    r->cache->fetch(start, end, events_);
    for (const VCFEvent* ev : events_) {
      auto it = std::lower_bound(from, sites_.end(), ev->start,
                                 [](const VariantDatum& d, uint32_t pos) { return d.pos < pos; });
      if (it == sites_.end() || it->pos != ev->start) continue;
      const char* alt = eventColumn(*ev, 2);
      const char* filter = eventColumn(*ev, 4);
      const int16_t mask = variantTypeMask(eventColumn(*ev, 1), alt, nullptr);
      // A resource labels only with a usable allele of the site's class and
      // an unfiltered record; a bad set marks whatever it holds.
      const bool usable = mask != 0 && std::strcmp(alt, ".") != 0 &&
                          (!*filter || !std::strcmp(filter, ".") || !strcasecmp(filter, "PASS"));
      for (; it != sites_.end() && it->pos == ev->start; ++it) {
        it->bad |= r->bad;
        if (!usable || (mask & kVarIndel) != (it->type & kVarIndel)) continue;
        it->known |= r->known;
        it->truth |= r->truth;
        it->training |= r->training;
        it->prior = std::max(it->prior, r->prior);
      }
    }
  }
}

std::unique_ptr<Algo::Result> VarCal::Engine::done() {
  for (VariantDatum& s : sites_) {
    const double p = std::pow(10.0, -s.prior / 10.0);
    s.prior = std::log10(1 - p) - std::log10(1 - (1 - p));
  }
  auto result = std::make_unique<Result>();
  lastShardSites_ = sites_.size();
  result->sites = std::move(sites_);
  result->values = std::move(values_);
  sites_.clear();
  values_.clear();
  return result;
}
