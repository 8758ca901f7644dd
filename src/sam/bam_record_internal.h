#pragma once
// What the record sources (bam_record.cpp, bam_cigar.cpp, bam_aux.cpp,
// bam_seq.cpp) share and nothing else includes: unaligned loads, the aux
// type tables and the bounded walk over an aux block. Everything is inline
// so that the record check, which runs on every record read, keeps its
// lookups and loops in line.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sam/bam_record.h"

namespace bam_internal {

// The 4-bit base codes in letter order.
inline constexpr char kSeqLetters[] = "=ACMGRSVTWYHKDBN";

inline int32_t load_i32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint32_t load_u32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Sign of a - b without overflow.
inline int sign_cmp(int64_t a, int64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// What the type byte of an aux field says about its value, one table lookup
// per field: every record's aux block is walked when it is read and again
// when its read group is looked up.
struct AuxTypeTable {
  enum : int8_t { kString = -1, kArray = -2 };
  int8_t size[256] = {};       // value bytes of fixed types (case-blind), kString, kArray; 0 unknown
  int8_t element[256] = {};    // bytes per element of an array subtype (case-blind), 0 unknown
  bool accepted[256] = {};     // types accepted from files: those the SAM/BAM format defines
  bool acceptedArray[256] = {};  // array subtypes accepted from files
  // size for the accepted types only, kRejected for the others: the check
  // of a record's fields needs one lookup per field.
  enum : int8_t { kRejected = -3 };
  int8_t checked[256] = {};
  constexpr AuxTypeTable() {
    auto both = [](int8_t* t, char c, int8_t v) {
      t[static_cast<uint8_t>(c)] = v;
      t[static_cast<uint8_t>(c - 'a' + 'A')] = v;
    };
    both(size, 'a', 1);
    both(size, 'c', 1);
    both(size, 's', 2);
    both(size, 'i', 4);
    both(size, 'f', 4);
    both(size, 'd', 8);
    both(size, 'z', kString);
    both(size, 'h', kString);
    both(size, 'b', kArray);
    both(element, 'a', 1);
    both(element, 'c', 1);
    both(element, 's', 2);
    both(element, 'i', 4);
    both(element, 'f', 4);
    for (const char* p = "AcCsSiIfdZHB"; *p; ++p) accepted[static_cast<uint8_t>(*p)] = true;
    for (const char* p = "cCsSiIf"; *p; ++p) acceptedArray[static_cast<uint8_t>(*p)] = true;
    for (int c = 0; c < 256; ++c) checked[c] = accepted[c] ? size[c] : static_cast<int8_t>(kRejected);
  }
};
inline constexpr AuxTypeTable kAuxType{};

// Bytes of the NUL-terminated text at v up to and with its NUL, looking at
// no more than avail bytes; 0 when there is no NUL. Most texts are short:
// the first eight bytes are searched at once, before paying for a call.
inline size_t text_size(const uint8_t* v, size_t avail) {
  if (avail >= 8) {
    uint64_t w;
    std::memcpy(&w, v, 8);
    // The lowest flagged byte is the first NUL (flags above it may be false).
    uint64_t zero = (w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull;
    if (zero) return static_cast<size_t>(__builtin_ctzll(zero) >> 3) + 1;
    const void* nul = std::memchr(v + 8, 0, avail - 8);
    return nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - v) + 1 : 0;
  }
  for (size_t k = 0; k < avail; ++k)
    if (!v[k]) return k + 1;
  return 0;
}

// Size of the aux value at v (avail bytes there) of the given type, or -1
// when it runs past them. kAcceptedOnly: types and array subtypes the format
// does not define are -1 too (reading files); otherwise they have size 0
// (walking fields we may have written ourselves).
template <bool kAcceptedOnly>
inline int64_t aux_size(uint8_t type, const uint8_t* v, size_t avail) {
  int kind = kAcceptedOnly ? kAuxType.checked[type] : kAuxType.size[type];
  uint64_t size;
  if (kind >= 0) {
    size = static_cast<uint64_t>(kind);
  } else if (kind == AuxTypeTable::kString) {
    size = text_size(v, avail);
    if (!size) return -1;
  } else if (kind == AuxTypeTable::kArray) {
    if (avail < 5 || (kAcceptedOnly && !kAuxType.acceptedArray[v[0]])) return -1;
    size = 5 + uint64_t(load_u32(v + 1)) * static_cast<uint64_t>(kAuxType.element[v[0]]);
  } else {
    return -1;
  }
  return size > avail ? -1 : static_cast<int64_t>(size);
}

// Size of the aux value after the type byte at `type`, or -1 when it runs
// past `end`; unknown types have size 0.
inline int aux_value_size(const uint8_t* type, const uint8_t* end) {
  if (type >= end) return -1;
  return static_cast<int>(aux_size<false>(*type, type + 1, static_cast<size_t>(end - type - 1)));
}

// Walks the aux fields of a record while f returns true; the walk stops at a
// field that would run past the block, so a damaged block is never read
// beyond its end. Returns the field f stopped at, or null.
template <class F>
uint8_t* for_each_aux(const bam1_t* b, F&& f) {
  if (!b->data) return nullptr;
  const uint8_t* p = bam_get_aux(b);
  const uint8_t* end = b->data + b->data_len;
  while (p + 3 <= end) {
    int size = aux_value_size(p + 2, end);
    if (size < 0) return nullptr;
    if (!f(const_cast<uint8_t*>(p))) return const_cast<uint8_t*>(p);
    p += 3 + size;
  }
  return nullptr;
}

}  // namespace bam_internal
