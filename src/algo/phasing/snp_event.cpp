#include "algo/phasing/snp_event.h"

namespace PHASER {

bool assignSNPEvent(SNPEvent& ev, const VCFCache::Event& record) {
  ev.chr.assign(record.line);
  ev.pos = static_cast<int32_t>(record.start);
  if (record.columnLength(1) != 1) return false;
  ev.ref = record.column(1)[0];
  ev.alts.clear();
  const char* alt = record.column(2);
  const uint32_t n = record.columnLength(2);
  if (n == 1 && alt[0] == '.') return true;
  uint32_t i = 0;
  while (i < n) {
    uint32_t j = i;
    while (j < n && alt[j] != ',') ++j;
    if (j - i != 1) return false;
    ev.alts.push_back(alt[i]);
    i = j + 1;
    // A trailing ',' leaves an empty last piece, which is not one base.
    if (j + 1 == n) return false;
  }
  return n > 0;
}

}  // namespace PHASER
