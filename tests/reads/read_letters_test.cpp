// The letters of a read by query offset, from its packed record or from its
// decoded bases.
#include "reads/read_letters.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/sam_reads.h"

namespace {

TEST(ReadLetters, PackedAndDecodedLettersAgree) {
  // Every 4-bit code, at odd and even query offsets.
  const std::string seq = "=ACMGRSVTWYHKDBNA";
  samtext::SamReads reads("@SQ\tSN:chr1\tLN:1000\nr\t0\tchr1\t1\t60\t" + std::to_string(seq.size()) +
                          "M\t*\t0\t0\t" + seq + "\t*\n");
  Read* r = reads.reads.front().get();
  ASSERT_EQ(r->bases, nullptr);
  const ReadLetters packed(*r);
  std::string fromPacked;
  for (uint32_t q = 0; q < seq.size(); ++q) fromPacked += static_cast<char>(packed[q]);
  // Reading the packed record leaves the read undecoded.
  EXPECT_EQ(r->bases, nullptr);
  const uint8_t* bases = r->getBases();
  const ReadLetters decoded(*r);
  for (uint32_t q = 0; q < seq.size(); ++q) {
    EXPECT_EQ(fromPacked[q], static_cast<char>(bases[q])) << q;
    EXPECT_EQ(decoded[q], bases[q]) << q;
  }
  EXPECT_EQ(fromPacked, seq);
}

}  // namespace
