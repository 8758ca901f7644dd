#include "driver/read_cache_source.h"

#include "reads/read_cache.h"

ReadCacheSource::ReadCacheSource(ReadCache* cache, bool owned)
    : cache_(cache), owned_(owned), loadedAtStart_(cache ? cache->loadedCount() : 0) {}

ReadCacheSource::~ReadCacheSource() {
  if (owned_) delete cache_;
}

std::unique_ptr<ReadSource> ReadCacheSource::clone(FAHandle* reference) const {
  ReadCache* copy = cache_->clone(reference);
  if (!copy) return nullptr;
  return std::unique_ptr<ReadSource>(new ReadCacheSource(copy, true));
}

void ReadCacheSource::setContig(const char* contig) { cache_->setContig(contig); }

void ReadCacheSource::advance(Locus from, Locus to) { cache_->advance(from, to); }

int ReadCacheSource::fetchUnmapped(int limit) { return cache_->fetchUnmapped(limit); }

int64_t ReadCacheSource::loadedReads() const { return cache_->loadedCount() - loadedAtStart_; }
