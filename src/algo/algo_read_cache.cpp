/*
 * Runs a chain of read filters over the reads an algo fetches and remembers each outcome, so
 * overlapping fetches pay for the chain once. A prototype collects filters through add, and clone
 * gives an engine its own chain with an empty cache. There fetch pulls reads from the context's
 * source and passes the list to filter, which replaces or erases entries according to the cache
 * map. Copies made by filters belong to that map until advance or clear frees them.
 */
#include "algo/algo_read_cache.h"

#include <cassert>
#include <cstdio>

#include "algo/algo.h"
#include "base/errfmt.h"
#include "reads/filters/filter_registry.h"
#include "reads/read.h"
#include "reads/read_cache.h"

const ReadHeader* read_source_header(const AlgoContext& ctx) {
  return ctx.reads ? ctx.reads->header() : nullptr;
}

AlgoReadCache::AlgoReadCache(const std::string& algoName, const AlgoContext* ctx, int flagMask)
    : algoName(algoName), ctx(ctx), flagMask(flagMask) {}

AlgoReadCache::~AlgoReadCache() {
  clear();
}

bool AlgoReadCache::add(const char* name, const char* args) {
  assert(!is_clone);
  ReadFilterBuilder* builder = find_read_filter_builder(name);
  if (!builder) {
    std::fprintf(stderr, QM_FMT("Unknown ReadFilter %s\n"), name);
    return false;
  }
  const std::string label = algoName + ":" + name;
  std::unique_ptr<ReadFilter> f(builder->create(label.c_str(), args));
  if (!f) return false;
  // A filter joins the chain only after init accepts the input, so a failed add leaves the chain
  // as it was.
  if (!f->init(read_source_header(*ctx), ctx->reference, ctx->pool)) return false;
  filters.push_back(std::move(f));
  return true;
}

void AlgoReadCache::finish() {
  assert(!is_clone);
  for (const std::unique_ptr<ReadFilter>& f : filters) f->finish();
}

std::unique_ptr<AlgoReadCache> AlgoReadCache::clone(const AlgoContext& threadCtx) const {
  assert(!is_clone);
  // The clone keeps the address of threadCtx, which must outlive it.
  std::unique_ptr<AlgoReadCache> c(new AlgoReadCache(algoName, &threadCtx, flagMask));
  c->is_clone = true;
  c->filters.reserve(filters.size());
  for (const std::unique_ptr<ReadFilter>& f : filters) c->filters.push_back(f->clone(threadCtx.reference));
  return c;
}

int AlgoReadCache::fetch(Locus begin, Locus end, std::list<Read*>& reads) {
  assert(is_clone);
  // Also forget a finished shard here, for engines that forget to in prepare.
  if (ctx->shard.seq != shardSeq) {
    clear();
    shardSeq = ctx->shard.seq;
  }
  int n = static_cast<int>(ctx->reads->getReads(begin, end, flagMask, reads));
  if (n < 1 || filters.empty()) return n;
  return filter(reads);
}

int AlgoReadCache::filter(std::list<Read*>& reads) {
  assert(is_clone);
  if (filters.empty()) return static_cast<int>(reads.size());
  for (auto it = reads.begin(); it != reads.end();) {
    Read* r = *it;
    Key key(r->pos, r->end, r);
    auto found = cache.lower_bound(key);
    if (found == cache.end() || found->first != key) {
      Read* x = r;
      for (const std::unique_ptr<ReadFilter>& f : filters) {
        Read* y = f->apply(x);
        // An intermediate copy is ours; drop it once a later filter replaced it.
        if (x != r && y != x) delete x;
        x = y;
        if (!x) break;
      }
      found = cache.emplace_hint(found, key, x);
    }
    if (found->second) {
      *it = found->second;
      ++it;
    } else {
      it = reads.erase(it);
    }
  }
  return static_cast<int>(reads.size());
}

void AlgoReadCache::release(const Key& key, Read* value) {
  // Compares addresses without reading through the key, so the source read may already be freed.
  if (value && value != std::get<2>(key)) delete value;
}

void AlgoReadCache::advance(Locus pos) {
  assert(is_clone);
  // Keys sort by start, so the walk can stop at the first start at or past pos, but ends are
  // unordered: with pos 200, a 100-150 read goes while a 120-300 read stays.
  for (auto it = cache.begin(); it != cache.end() && std::get<0>(it->first) < pos;) {
    if (std::get<1>(it->first) <= pos) {
      release(it->first, it->second);
      it = cache.erase(it);
    } else {
      ++it;
    }
  }
}

void AlgoReadCache::clear() {
  for (auto& [key, value] : cache) release(key, value);
  cache.clear();
}
