#pragma once
// A read's bases by query offset, without decoding the whole read. A plain
// BAM record that has not decoded its bases is read from its packed
// sequence in place: callers that look at a few bases of many reads would
// otherwise decode, and keep, a copy of each. Any other kind of read gives
// its bases itself, on the first look, so a read never looked at is never
// decoded.
#include <cstdint>
#include <typeinfo>

#include "reads/read.h"
#include "sam/bam_record.h"

class ReadLetters {
 public:
  explicit ReadLetters(Read& read) : read_(read) {}
  uint8_t operator[](uint32_t q) const {
    if (!decoded_ && !packed_) bind();
    if (decoded_) return decoded_[q];
    // The letters of the format's 4-bit codes, as decoding gives them.
    return static_cast<uint8_t>("=ACMGRSVTWYHKDBN"[bam_seq_code(packed_, static_cast<int>(q))]);
  }

 private:
  void bind() const {
    if (!read_.bases && typeid(read_) == typeid(BAMRead))
      packed_ = bam_get_seq(&static_cast<BAMRead&>(read_).bam);
    else
      decoded_ = read_.getBases();
  }

  Read& read_;
  mutable const uint8_t* decoded_ = nullptr;
  mutable const uint8_t* packed_ = nullptr;
};
