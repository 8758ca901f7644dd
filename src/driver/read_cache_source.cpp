#include "driver/read_cache_source.h"

#include "reads/read_cache.h"

ReadCacheSource::ReadCacheSource(ReadCache* cache)
    : cache_(cache), loadedAtStart_(cache ? cache->loadedCount() : 0) {}

ReadCacheSource::ReadCacheSource(std::unique_ptr<ReadCache> owned)
    : owned_(std::move(owned)), cache_(owned_.get()), loadedAtStart_(cache_ ? cache_->loadedCount() : 0) {}

ReadCacheSource::~ReadCacheSource() = default;

std::unique_ptr<ReadSource> ReadCacheSource::clone(FAHandle* reference) const {
  std::unique_ptr<ReadCache> copy = cache_->clone(reference);
  if (!copy) return nullptr;
  return std::unique_ptr<ReadSource>(new ReadCacheSource(std::move(copy)));
}

void ReadCacheSource::setContig(const char* contig) { cache_->setContig(contig); }

void ReadCacheSource::countReadsIn(Locus reachFrom, Locus from, Locus to) { cache_->countReadsIn(reachFrom, from, to); }

void ReadCacheSource::readAhead(thread_coop* pool) { cache_->readAhead(pool); }

void ReadCacheSource::advance(Locus from, Locus to) { cache_->advance(from, to); }

int ReadCacheSource::fetchUnmapped(int limit) { return cache_->fetchUnmapped(limit); }

int64_t ReadCacheSource::loadedReads() const { return cache_->loadedCount() - loadedAtStart_; }
