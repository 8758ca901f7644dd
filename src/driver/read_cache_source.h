#pragma once
// The walkers' view of the run's read cache: each walker works on its own
// clone, and engines see that clone as AlgoContext::reads.
#include <memory>

#include "driver/read_source.h"

class ReadCacheSource : public ReadSource {
 public:
  // Does not own `cache` (the driver's); a clone owns its cache.
  explicit ReadCacheSource(ReadCache* cache);
  ~ReadCacheSource() override;

  std::unique_ptr<ReadSource> clone(FAHandle* reference) const override;
  ReadCache* readCache() override { return cache_; }
  void setContig(const char* contig) override;
  void countReadsIn(Locus reachFrom, Locus from, Locus to) override;
  void readAhead(thread_coop* pool) override;
  void advance(Locus from, Locus to) override;
  int fetchUnmapped(int limit) override;
  int64_t loadedReads() const override;

 private:
  explicit ReadCacheSource(std::unique_ptr<ReadCache> owned);

  std::unique_ptr<ReadCache> owned_;  // a clone's own cache
  ReadCache* cache_;
  int64_t loadedAtStart_ = 0;
};
