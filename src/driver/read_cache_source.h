#pragma once
// The walkers' view of the run's read cache: each walker works on its own
// clone, and engines see that clone as AlgoContext::reads.
#include <memory>

#include "driver/read_source.h"

class ReadCacheSource : public ReadSource {
 public:
  // Does not own `cache` (the driver's); a clone owns its cache.
  explicit ReadCacheSource(ReadCache* cache) : cache_(cache) {}
  ~ReadCacheSource() override;

  std::unique_ptr<ReadSource> clone(FAHandle* reference) const override;
  ReadCache* readCache() override { return cache_; }
  void setContig(const char* contig) override;
  void advance(Locus from, Locus to) override;
  int fetchUnmapped(int limit) override;
  int64_t loadedReads() const override;

 private:
  ReadCacheSource(ReadCache* cache, bool owned);

  ReadCache* cache_;
  bool owned_ = false;
  int64_t loadedAtStart_ = 0;
};
