/*
 * Packs a repeat unit and a copy count into one integer and reads the unit back from it.
 */
#include "algo/hifihp/repeat_key.h"

std::optional<uint32_t> repeatKey(std::string_view unit, uint32_t count) {
  if (unit.empty() || unit.size() > kMaxKeyUnitLength || count > kMaxKeyCount) return std::nullopt;
  uint32_t key = count | uint32_t(unit.size()) << 8;
  for (size_t i = 0; i < unit.size(); ++i) {
    uint32_t code;
    switch (unit[i]) {
      case 'A': code = 0; break;
      case 'C': code = 1; break;
      case 'G': code = 2; break;
      case 'T': code = 3; break;
      default: return std::nullopt;
    }
    // AC with count 5 gives 0x4205: 5 for the count, 0x200 for length 2, 0x4000 for C as base 1.
    key |= code << (12 + 2 * i);
  }
  return key;
}

std::string repeat_key_unit(uint32_t key) {
  const uint32_t length = (key >> 8) & 0xF;
  std::string unit;
  for (uint32_t i = 0; i < length; ++i) unit += i < kMaxKeyUnitLength ? "ACGT"[(key >> (12 + 2 * i)) & 3] : 'A';
  return unit;
}
