#include "assembly/read_clip_downsample.h"

#include <algorithm>
#include <cstdint>

namespace {

// The per-bucket share of a budget of T clips over the buckets' counts:
// buckets under their share are taken whole and leave their unused budget
// to the larger ones.
int64_t bucketShare(std::vector<int64_t> counts, int64_t T) {
  std::sort(counts.begin(), counts.end());
  int64_t R = T, N = int64_t(counts.size());
  int64_t cap = R / N;
  if (counts[0] < cap && N != 1) {
    R -= counts[0];
    --N;
    for (size_t i = 1;;) {
      cap = R / N;
      if (counts[i] >= cap) break;
      R -= counts[i];
      --N;
      ++i;
      if (N == 0) break;
    }
  }
  return cap;
}

// Minimal-standard generator (48271, 2^31 - 1); a draw rejects the lowest
// (2^31 - 2) mod n values so that it is uniform over 0 .. n - 1.
class ShuffleRandom {
 public:
  uint32_t below(uint32_t n) {
    const uint32_t t = 2147483646u % n;
    do u_ = uint32_t(uint64_t(u_) * 48271u % 2147483647u);
    while (u_ - 1 < t);
    return (u_ - 1) % n;
  }

 private:
  uint32_t u_ = 1;
};

}  // namespace

void downsampleReadClips(const std::vector<ReadClip>& clips, std::vector<ReadClip>& out,
                         int regionLength, int targetDepth) {
  out.clear();
  if (clips.empty()) return;
  Locus h = clips[0].read->pos;
  int64_t L = 0;
  for (const ReadClip& c : clips) {
    h = std::min(h, c.read->pos);
    L = std::max<int64_t>(L, c.read->len);
  }
  if (L <= 0) return;
  const int64_t B = int64_t(regionLength) + L;
  // In 64 bits: a large target depth must not wrap into a negative count.
  const int64_t T = int64_t(targetDepth) * B / L;
  if (T < 0 || B <= 0) return;
  if (T >= int64_t(clips.size())) {
    out.assign(clips.begin(), clips.end());
    return;
  }
  out.reserve(size_t(T));
  std::vector<std::vector<const ReadClip*>> buckets(static_cast<size_t>(B));
  std::vector<int64_t> counts(static_cast<size_t>(B), 0);
  for (const ReadClip& c : clips) {
    const int64_t offset = std::min<int64_t>(int64_t(c.read->pos) - int64_t(h), B - 1);
    buckets[size_t(offset)].push_back(&c);
    ++counts[size_t(offset)];
  }
  const int64_t cap = bucketShare(counts, T);
  ShuffleRandom random;
  for (auto& bucket : buckets) {
    if (int64_t(bucket.size()) <= cap) {
      for (const ReadClip* c : bucket) out.push_back(*c);
      continue;
    }
    for (size_t i = bucket.size() - 1; i >= 1; --i) std::swap(bucket[i], bucket[random.below(uint32_t(i + 1))]);
    for (int64_t k = 0; k < cap; ++k) out.push_back(*bucket[size_t(k)]);
  }
}
