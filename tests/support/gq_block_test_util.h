#pragma once
// A reference block over [s, e) in the GQ band starting at `band`, with
// uniform per-base values, for gVCF writer tests.
#include <cstdint>
#include <vector>

#include "vcf/vcf_record.h"

inline GQBlock test_gq_block(int32_t s, int32_t e, int band, std::vector<int32_t> pl = {0, 21, 300}) {
  GQBlock b;
  b.gqLow = band;
  b.gqHigh = band + 10;
  b.start = s;
  b.end = e;
  b.pl = pl;
  b.gq.assign(e - s, band + 1);
  b.dp.assign(e - s, 12);
  b.ref.assign(e - s, 'A');
  return b;
}
