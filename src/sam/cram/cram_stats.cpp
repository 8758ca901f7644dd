/*
 * Counts how often each value of a series occurs and picks an encoding from the counts. Adding and
 * removing share one split between a flat table and a map made on first need, and the choice reads
 * both.
 */
#include "sam/cram/cram_stats.h"

#include <climits>
#include <cstdio>

#include "base/errfmt.h"
#include "sam/cram/cram_codecs.h"
#include "sam/cram/cram_io.h"

namespace {
// The cast turns negative values into large ones, so -1 fails the test and goes to the map.
bool in_table(int32_t v) { return (uint32_t)v < 1024; }
}  // namespace

void cram_stats_add(cram_stats* st, int32_t value) {
  if (in_table(value)) {
    ++st->freqs[value];
  } else {
    if (!st->large_values) st->large_values = std::make_unique<std::map<int32_t, int32_t>>();
    ++(*st->large_values)[value];
  }
  ++st->nsamp;
}

void cram_stats_del(cram_stats* st, int32_t value) {
  if (in_table(value)) {
    --st->freqs[value];
    --st->nsamp;
    return;
  }
  if (st->large_values) {
    auto it = st->large_values->find(value);
    if (it != st->large_values->end()) {
      // A count that reaches zero is erased, or the choice would still see a distinct value.
      if (--it->second == 0) st->large_values->erase(it);
      --st->nsamp;
      return;
    }
  }
  fprintf(stderr, QM_FMT("Failed to remove val %d from cram_stats\n"), value);
}

int cram_stats_encoding(const cram_descriptor* fd, cram_stats* st) {
  int32_t nvals = 0, min_val = INT32_MAX, max_val = 0;
  int64_t ntot = 0;
  auto note = [&](int32_t v, int32_t count) {
    ++nvals;
    ntot += count;
    if (v < min_val) min_val = v;
    if (v > max_val) max_val = v;
  };
  for (int32_t v = 0; v < 1024; ++v)
    if (st->freqs[v]) note(v, st->freqs[v]);
  if (st->large_values)
    for (const auto& [v, count] : *st->large_values) note(v, count);
  st->nvals = nvals;
  if (nvals < 2) return E_HUFFMAN;
  if (fd && fd->verbose > 1)
    fprintf(stderr, QM_FMT("Range = %d..%d, nvals=%d, ntot=%d\n"), min_val, max_val, nvals, (int)ntot);
  // Above 256 samples the spread no longer matters; up to 256, 199 distinct values give HUFFMAN
  // and 200 give BETA.
  if (ntot > 256) return E_EXTERNAL;
  return nvals > 199 ? E_BETA : E_HUFFMAN;
}
