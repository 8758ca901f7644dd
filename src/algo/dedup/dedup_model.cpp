/*
 * Holds the printed names of the counter slots with the lookup back to a slot, and fills and sums
 * histograms.
 */
#include "algo/dedup/dedup_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/invariant.h"

// Indexed by LibrarySlot, so the order has to follow the enum.
const char* const kLibrarySlotNames[kLibrarySlots] = {
    "chimeric_paired", "duped",      "duped_chimeric_paired",   "duped_paired", "duped_unpaired",
    "isize_errors",    "optical_dup", "paired",                  "reads",        "r_errors",
    "secondary_supplementary", "u_errors", "unmapped",           "unpaired",     "qcfail"};

int library_slot_of(const char* name) {
  for (int i = 0; i < kLibrarySlots; ++i)
    if (!std::strcmp(name, kLibrarySlotNames[i])) return i;
  return -1;
}

void Histogram::add(double v) {
  maxSeen = std::max(maxSeen, v);
  // Rounds up and clamps: with the default min and binsize of 1, a value of 2.5 goes to bin 2, and
  // 0 falls into bin 0.
  double b = std::ceil((std::min(v, max) - min) / binsize);
  size_t bin = b < 0 ? 0 : static_cast<size_t>(b);
  if (bins.size() < bin + 1) bins.resize(bin + 1, 0);
  bins[bin] += 1;
}

Histogram& Histogram::operator+=(const Histogram& a) {
  QM_REQUIRE(a.min == min && a.binsize == binsize);
  if (bins.size() < a.bins.size()) bins.resize(a.bins.size(), 0);
  for (size_t i = 0; i < a.bins.size(); ++i) bins[i] += a.bins[i];
  maxSeen = std::max(maxSeen, a.maxSeen);
  return *this;
}
