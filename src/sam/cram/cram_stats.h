#pragma once
// Value counts of one data series within a container being written, and the
// choice of an encoding from them.
#include <cstdint>
#include <map>
#include <memory>

struct cram_descriptor;

struct cram_stats {
  int32_t freqs[1024] = {};                               // values 0..1023
  std::unique_ptr<std::map<int32_t, int32_t>> large_values;  // every other value
  int32_t nsamp = 0;
  int32_t nvals = 0;  // distinct values found by the last choice
};

void cram_stats_add(cram_stats* st, int32_t value);
// Takes back one sample; a value never added is reported and nothing changes.
void cram_stats_del(cram_stats* st, int32_t value);
// EXTERNAL (1), HUFFMAN (3) or BETA (6); stores the distinct value count.
// fd may be null (then nothing is verbose).
int cram_stats_encoding(const cram_descriptor* fd, cram_stats* st);
