// The shard path: each walker's engine reads its own copies of the inputs
// step by step, picks one record per input at every position and genotypes
// the positions that are sites.
#include <algorithm>
#include <cstring>
#include <set>

#include "algo/gvcftyper/gvcftyper.h"
#include "base/timer.h"
#include "genome/fasta.h"

void GVCFtyper::InputRecord::reset() {
  if (!record) {
    for (Allele& a : alts) set_allele_tag(a, 0);
    return;
  }
  record = nullptr;
  alts.clear();
}

void GVCFtyper::InputRecord::set(const VCFCache::Event* ev) {
  if (ev && ev == record) {
    for (Allele& a : alts) set_allele_tag(a, 0);
    return;
  }
  alts.clear();
  record = ev;
  if (!ev) return;
  const uint32_t refAt = ev->col[1], altAt = ev->col[2];
  ref = Allele(ev->line + refAt, altAt > refAt ? static_cast<int32_t>(altAt - refAt - 1) : 0, 0);
  const char* alt = ev->column(2);
  const size_t len = ev->columnLength(2);
  if (len == 1 && alt[0] == '.') return;
  size_t from = 0;
  while (from <= len) {
    const char* comma = static_cast<const char*>(std::memchr(alt + from, ',', len - from));
    size_t to = comma ? static_cast<size_t>(comma - alt) : len;
    const char* item = alt + from;
    int n = static_cast<int>(to - from);
    if (n > 2 && item[0] == '<' && item[n - 1] == '>')
      alts.emplace_back(encodeSymbolicAllele(item, n), 1, 0);
    else
      alts.emplace_back(item, n, 0);
    from = to + 1;
  }
}

void fetch_ref(FAHandle& reference, const char* contig, Locus start, Locus& end, std::vector<char>& bases,
               Locus& refStart, Locus& refEnd) {
  static TimerStat* timer = get_timer("fetch_ref");
  TimerScope scope(timer);
  refStart = start < 10 ? 0 : start - 10;
  refEnd = end + 110;
  bases.resize(refEnd - refStart);
  int n = reference.fetch(contig, refStart, refEnd, bases.data());
  if (n < 0) n = 0;
  if (refStart + static_cast<Locus>(n) != refEnd) {
    bases.resize(n);
    refEnd = refStart + n;
    end = std::min(end, refEnd);
  }
}

GVCFtyper::Engine::Engine(const AlgoContext* ctx, GVCFtyper& algo)
    : VariantCallAlgo::Engine(ctx, algo),
      param(&algo.param),
      sampleMaps(&algo.sampleMaps),
      defaultPloidies(&algo.ploidies),
      alleleSizedFormats(&algo.alleleSizedFormats),
      alleleMaps(algo.readers.size()),
      likelihoods(algo.sampleNames.size()),
      typer(&algo),
      formats(algo.sampleNames.size()),
      records(algo.readers.size()) {
  for (GenotypeLikelihoods& g : likelihoods) g.ploidy = 0;
}

GVCFtyper::Engine::~Engine() = default;

GVCFtyper::ShardEngine::ShardEngine(const AlgoContext* ctx, GVCFtyper& algo) : Engine(ctx, algo) {
  for (const auto& r : algo.readers) readers.push_back(std::make_unique<VCFCache>(*r));
  lists.resize(readers.size());
  first.resize(readers.size());
}

GVCFtyper::ShardEngine::~ShardEngine() { readers.clear(); }

void GVCFtyper::ShardEngine::prepare() {
  VariantCallAlgo::Engine::prepare();
  calledDeletions.clear();
  for (auto& r : readers) r->setContig(ctx->shard.contig);
  replayDeletionsBeforeShard();
}

void GVCFtyper::ShardEngine::pickRecords(Locus p, std::vector<std::vector<const VCFCache::Event*>>& recordLists,
                                         std::vector<size_t>& firstLive,
                                         std::vector<const VCFCache::Event*>& picked) {
  picked.assign(recordLists.size(), nullptr);
  for (size_t i = 0; i < recordLists.size(); ++i) {
    std::vector<const VCFCache::Event*>& L = recordLists[i];
    size_t& f = firstLive[i];
    const VCFCache::Event* starting = nullptr;
    const VCFCache::Event* covering = nullptr;
    for (size_t k = f; k < L.size(); ++k) {
      const VCFCache::Event* ev = L[k];
      if (!ev) {
        if (k == f) ++f;
        continue;
      }
      if (ev->end <= p) {
        L[k] = nullptr;
        if (k == f) ++f;
        continue;
      }
      if (ev->start > p) break;
      if (ev->start == p) {
        starting = ev;
        break;
      }
      if (!covering) covering = ev;
    }
    picked[i] = starting ? starting : covering;
  }
}

namespace {

// A record that holds an ALT other than <NON_REF>: a variant, not a block.
bool is_variant_record(const VCFCache::Event* ev) {
  const char* alt = ev->column(2);
  size_t len = ev->columnLength(2);
  size_t from = 0;
  while (from < len) {
    const char* comma = static_cast<const char*>(std::memchr(alt + from, ',', len - from));
    size_t to = comma ? static_cast<size_t>(comma - alt) : len;
    if (!(to - from == 9 && std::memcmp(alt + from, "<NON_REF>", 9) == 0) && !(to - from == 1 && alt[from] == '.'))
      return true;
    from = to + 1;
  }
  return false;
}

}  // namespace

// A deletion called before this shard changes which "*" alleles survive at
// the positions it spans here. The shard that called it stops at its own
// end, so this shard genotypes again, without writing, every site where an
// input's variant record starts before the shard and reaches into it; those
// calls are the same as in the earlier shard, since sites before them only
// decide the "*" alleles at them, not their deletions.
void GVCFtyper::ShardEngine::replayDeletionsBeforeShard() {
  const Locus shardStart = ctx->shard.start;
  if (shardStart == 0 || !ctx->reference) return;
  std::set<Locus> starts;
  std::vector<const VCFCache::Event*> held;
  for (auto& r : readers) {
    r->advance(shardStart, shardStart + 1);
    held.clear();
    r->fetch(shardStart, shardStart + 1, held);
    for (const VCFCache::Event* ev : held)
      if (ev->start < shardStart && is_variant_record(ev)) starts.insert(ev->start);
  }
  if (starts.empty()) return;
  // Reading back before the shard takes readers of their own, so that the
  // shard's readers go on forward from the shard start.
  const Locus from = *starts.begin();
  std::vector<std::unique_ptr<VCFCache>> past;
  for (size_t i = 0; i < readers.size(); ++i) {
    past.push_back(std::make_unique<VCFCache>(*typer->readers[i]));
    past[i]->setContig(ctx->shard.contig);
    past[i]->advance(from, shardStart);
    lists[i].clear();
    past[i]->fetch(from, shardStart, lists[i]);
    first[i] = 0;
  }
  quiet = true;
  std::vector<const VCFCache::Event*> picked;
  std::vector<char> bases;
  for (Locus p : starts) {
    pickRecords(p, lists, first, picked);
    Locus end = p + 1, refStart = 0, refEnd = 0;
    fetch_ref(*ctx->reference, ctx->shard.contig, p, end, bases, refStart, refEnd);
    if (bases.empty()) continue;
    for (size_t i = 0; i < records.size(); ++i) {
      records[i].reset();
      records[i].set(picked[i]);
    }
    callSite(ctx->shard.contig, p, records, refStart, refEnd, bases, {});
  }
  quiet = false;
  for (InputRecord& r : records) r.reset();
  for (auto& l : lists) l.clear();
}

void GVCFtyper::ShardEngine::exec(Locus start, Locus stop) {
  static TimerStat* fetchTimer = get_timer("fetch_vc");
  static TimerStat* callTimer = get_timer("call");
  static TimerStat* dbTimer = get_timer("fetch_db");
  begin = stop;
  Locus end = stop;
  Locus refStart = 0, refEnd = 0;
  fetch_ref(*ctx->reference, ctx->shard.contig, start, end, windowBases, refStart, refEnd);
  if (windowBases.empty() || start >= end) return;
  windowStart = refStart;
  windowEnd = refEnd;
  dbsnpRecords.clear();
  if (dbsnp) {
    TimerScope scope(dbTimer);
    dbsnp->advance(start, end);
    dbsnp->fetch(start, end, dbsnpRecords);
  }
  const size_t n = readers.size();
  table.assign(end - start, {});
  {
    TimerScope scope(fetchTimer);
    std::vector<const VCFCache::Event*> picked;
    for (size_t i = 0; i < n; ++i) {
      readers[i]->advance(start, end);
      lists[i].clear();
      readers[i]->fetch(start, end, lists[i]);
      first[i] = 0;
    }
    for (Locus p = start; p < end; ++p) {
      pickRecords(p, lists, first, picked);
      for (size_t i = 0; i < n; ++i) {
        if (!picked[i]) continue;
        auto& entry = table[p - start];
        if (entry.empty()) entry.assign(n, nullptr);
        entry[i] = picked[i];
      }
    }
  }
  TimerScope scope(callTimer);
  for (InputRecord& r : records) r.reset();
  for (Locus p = start; p < end; ++p) {
    const auto& entry = table[p - start];
    if (entry.empty()) continue;
    int starting = 0, covering = 0;
    for (const VCFCache::Event* ev : entry) {
      if (!ev) continue;
      if (ev->start == p) ++starting;
      if (ev->start <= p && ev->end > p) ++covering;
    }
    if ((starting > 0 || emitMode != kEmitVariant) && covering > 0) {
      for (size_t i = 0; i < n; ++i) records[i].set(entry[i]);
      callSite(ctx->shard.contig, p, records, refStart, refEnd, windowBases, dbsnpRecords);
    }
  }
  table.clear();
}

std::unique_ptr<Algo::Result> GVCFtyper::ShardEngine::done() {
  calledDeletions.clear();
  std::unique_ptr<Algo::Result> result = VariantCallAlgo::Engine::done();
  // The writer joins a piece's last record with the next piece's leading
  // ones as it would a gVCF block, dropping those the record covers. A
  // joint VCF has no blocks: a deletion that reaches into the next shard
  // must leave that shard's records (its "*" sites) in place.
  if (auto* r = dynamic_cast<VariantCallAlgo::Result*>(result.get())) {
    r->tail.reset();
    r->tail.gqLow = r->tail.gqHigh = -1;
    r->tail.start = r->tail.end = static_cast<int32_t>(ctx->shard.start);
  }
  return result;
}
