#pragma once
// The 32-bit key of a repeat unit and a reference copy count, shared by the
// repeat statistics of RepeatModel and the repeat-model table of the HiFi
// caller: the count in bits 0-7, the unit length in bits 8-11, and base i of
// the unit (A 0, C 1, G 2, T 3) in bits 12 + 2i and 13 + 2i. Keys compare
// as unsigned integers, which orders the statistics.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Units of at most this many bases, counts below 256, fit a key.
constexpr size_t kMaxKeyUnitLength = 10;
constexpr uint32_t kMaxKeyCount = 255;

// The key of (unit, count); none for a unit longer than 10 bases, empty or
// holding a letter other than A, C, G or T, or a count outside 0..255.
std::optional<uint32_t> repeatKey(std::string_view unit, uint32_t count);

// The unit a key names (its bases through "ACGT", A beyond the tenth).
std::string repeat_key_unit(uint32_t key);
inline uint32_t repeat_key_count(uint32_t key) { return key & 0xFF; }
// The key without its count: the same for every count of one unit.
inline uint32_t repeat_key_unit_code(uint32_t key) { return key & ~0xFFu; }
