/*
 * Checks the CRAM codecs from both sides: encoders are run and read back through the descriptions
 * they store, and decoders are fed hand-written parameters and bits. In a trip, data goes from the
 * encoder into slice or core blocks, the blocks are turned from writing to reading, and a decoder
 * built from the stored description takes the values out again. A block's byte field is the write
 * position first and the read position later, so it has to be reset between the two. Other tests
 * pin down the error messages, the block edge cases and the codec chosen for each series.
 */
#include "sam/cram/cram_codecs.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "sam/cram/cram_int.h"
#include "sam/cram/cram_io.h"
#include "sam/cram/cram_stats.h"

namespace {

constexpr int kVersion = 0x300;

// Reads back a description written by store: kind, length, parameters.
cram_codec_ptr decoder_from(const cram_block_rec& desc, int32_t value_kind, int version = kVersion) {
  // The end comes from desc.byte, the count of bytes written, and not from the size of the vector.
  const uint8_t* p = desc.data.data();
  const uint8_t* end = p + desc.byte;
  int32_t kind, len;
  int n = itf8_parse(p, end, &kind);
  p += n;
  n = itf8_parse(p, end, &len);
  p += n;
  // The stored length must cover exactly what is left after kind and length, or the decoder would
  // be given a wrong parameter range.
  EXPECT_EQ(end - p, len);
  return cram_make_decoder(kind, p, len, value_kind, version);
}

cram_block_ptr block_of(int32_t type, int32_t id, const std::vector<uint8_t>& bytes) {
  cram_block_ptr b = cram_block_new(type, id);
  EXPECT_EQ(cram_block_append(b.get(), bytes.data(), (int64_t)bytes.size()), 0);
  cram_block_seal(b.get());
  // Appending left the position after the last byte, and decoders start reading at byte, so it
  // goes back to 0.
  b->byte = 0;
  return b;
}

// Seals an encoder's output as a readable block.
void rewind(cram_block_rec* b) {
  // Bits fill a byte from bit 7 down, so bit 7 means the current byte is still unused. With byte 2
  // and bit 4, three bits of a third byte are taken and the size is 3. The size must be worked out
  // before byte and bit are reset.
  b->uncomp_size = (int32_t)(b->byte + (b->bit != 7 ? 1 : 0));
  b->comp_size = b->uncomp_size;
  b->byte = 0;
  b->bit = 7;
}

// GoogleTest allows one stderr capture at a time, so f must not start another.
std::string captured(const std::function<void()>& f) {
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

// What one encoder-to-decoder trip over a value set gave.
template <typename T>
struct Trip {
  std::vector<T> back;
  int32_t distinct = 0;
  int block_id = 0;        // of the decoder
  int32_t core_bytes = 0;  // bits written to the core block, in bytes
};

// Counts the values, makes the chosen kind's encoder, encodes, stores the
// description, makes the decoder from it and decodes.
template <typename T>
Trip<T> round_trip(int kind, const std::vector<T>& values, int32_t value_kind) {
  Trip<T> t;
  cram_stats st;
  for (T v : values) cram_stats_add(&st, v);
  // The kind returned here is dropped, because the caller names the kind to be tried.
  cram_stats_encoding(nullptr, &st);
  t.distinct = st.nvals;
  cram_encoder_option opt;
  // This id has to match the EXTERNAL block put in the slice below, or the external encoder would
  // have no block to write to.
  opt.content_id = 20;
  cram_codec_ptr enc = cram_make_encoder(kind, &st, value_kind, &opt, kVersion);
  EXPECT_TRUE(enc);
  // ASSERT_TRUE needs a void function, so the failure is recorded with EXPECT and the trip ends by
  // hand. The empty result then also fails the caller's comparison.
  if (!enc) return t;
  cram_slice_rec slice;
  slice.blocks.push_back(cram_block_new(EXTERNAL, 20));
  cram_block_ptr core = cram_block_new(CORE, 0);
  cram_slice_index_blocks(&slice);
  // A negative id asks for the core block, which is kept outside the slice and handed to decode
  // separately. Other ids go through block_by_id, so the slice must be indexed first.
  cram_codec_set_output(enc.get(), [&](int32_t id) { return id < 0 ? core.get() : slice.block_by_id[(size_t)id]; });
  // The address of v goes in untyped, so T has to fit value_kind: int32_t for SERIES_INT, uint8_t
  // for SERIES_BYTE. Values are encoded one by one but decoded in a single call, so the decoder
  // must carry its position from value to value itself.
  for (T v : values) EXPECT_EQ(enc->encode(&slice, &v, 1), 0);
  rewind(core.get());
  rewind(slice.blocks[0].get());
  t.core_bytes = core->uncomp_size;
  cram_block_rec desc;
  EXPECT_GT(enc->store(&desc, nullptr, kVersion), 0);
  cram_codec_ptr dec = decoder_from(desc, value_kind);
  EXPECT_TRUE(dec);
  if (!dec) return t;
  t.block_id = cram_codec_block_ids(dec.get(), nullptr);
  // Decode writes into plain memory, so the room must be there before the call.
  t.back.resize(values.size());
  int n = (int)values.size();
  EXPECT_EQ(dec->decode(&slice, core.get(), t.back.data(), &n), 0);
  return t;
}

TEST(CramCodecs, IntegerEncodersRoundTripThroughTheirDescriptions) {
  // A fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937 rng(5);
  std::vector<int32_t> small, wide, one(300, 17), negative;
  for (int i = 0; i < 1000; ++i) small.push_back((int32_t)(rng() % 20));
  // The remainder is made signed before 50000 is taken off, giving -50000 to 49999. With so wide a
  // range few values repeat, which gives Huffman a long symbol table.
  for (int i = 0; i < 1000; ++i) wide.push_back((int32_t)(rng() % 100000) - 50000);
  // Values run from -9 to -1, so symbols below zero must survive being stored in the description.
  for (int i = 0; i < 200; ++i) negative.push_back(-(int32_t)(rng() % 9) - 1);
  struct Case {
    const char* name;
    int kind;
    std::vector<int32_t> values;
  };
  const Case cases[] = {
      {"external small", E_EXTERNAL, small},   {"external wide", E_EXTERNAL, wide},
      {"huffman small", E_HUFFMAN, small},     {"huffman wide", E_HUFFMAN, wide},
      {"huffman one value", E_HUFFMAN, one},   {"huffman negative", E_HUFFMAN, negative},
      {"beta small", E_BETA, small},           {"beta wide", E_BETA, wide},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Trip<int32_t> t = round_trip(c.kind, c.values, SERIES_INT);
    EXPECT_EQ(t.back, c.values);
    // Reached for the 300 copies of 17: the description alone carries the value, and all 300 come
    // back from an empty core block.
    if (c.kind == E_HUFFMAN && t.distinct == 1) {
      EXPECT_EQ(t.block_id, -2);  // the zero-length code: no bits at all
      EXPECT_EQ(t.core_bytes, 0);
    }
  }
}

TEST(CramCodecs, ByteEncodersRoundTrip) {
  std::mt19937 rng(9);
  std::vector<uint8_t> bases;
  // The index stays within 0 to 4, so the string's closing zero is never picked.
  for (int i = 0; i < 500; ++i) bases.push_back((uint8_t)"ACGTN"[rng() % 5]);
  for (int kind : {E_HUFFMAN, E_BETA, E_EXTERNAL}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(round_trip(kind, bases, SERIES_BYTE).back, bases);
  }
}

// BYTE_ARRAY_LEN as the BB series has it: lengths to block 42, bytes to 37.
struct BbOption {
  cram_encoder_option len, val, bal;
  BbOption() {
    len.content_id = 42;
    val.content_id = 37;
    bal.len_kind = E_EXTERNAL;
    bal.val_kind = E_EXTERNAL;
    bal.len_opt = &len;
    bal.val_opt = &val;
  }
  // bal points at the len and val of its own object. A copied bal would still point into the
  // source and dangle once that is gone.
  BbOption(const BbOption&) = delete;
};

TEST(CramCodecs, ByteArrayEncodersRoundTrip) {
  std::mt19937 rng(13);
  std::vector<std::string> names;
  // A name has at most 14 characters: the r, ten digits and three x. That fits the 64-byte buffer
  // used below, and no name contains the tab that serves as stop byte.
  for (int i = 0; i < 300; ++i) names.push_back("r" + std::to_string(rng()) + std::string(rng() % 4, 'x'));
  // An empty value must still use up one decode call of its own and come back with length 0.
  names.push_back("");

  BbOption bb;
  const cram_encoder_option& bal = bb.bal;
  cram_encoder_option stop;
  stop.content_id = 11;
  stop.stop = '\t';
  struct Case {
    const char* name;
    int kind;
    const cram_encoder_option* opt;
    std::vector<int> ids;
    // Used for the decoder only; the encoder is made with SERIES_BYTE_ARRAY in all four cases.
    int32_t value_kind;
  };
  const Case cases[] = {
      {"len", E_BYTE_ARRAY_LEN, &bal, {42, 37}, SERIES_BYTE_ARRAY},
      {"len to a block", E_BYTE_ARRAY_LEN, &bal, {42, 37}, SERIES_BYTE_ARRAY_BLOCK},
      {"stop", E_BYTE_ARRAY_STOP, &stop, {11}, SERIES_BYTE_ARRAY},
      {"stop to a block", E_BYTE_ARRAY_STOP, &stop, {11}, SERIES_BYTE_ARRAY_BLOCK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No statistics are passed: block ids and stop byte come from the options.
    cram_codec_ptr enc = cram_make_encoder(c.kind, nullptr, SERIES_BYTE_ARRAY, c.opt, kVersion);
    ASSERT_TRUE(enc);
    cram_slice_rec slice;
    for (int id : c.ids) slice.blocks.push_back(cram_block_new(EXTERNAL, id));
    cram_slice_index_blocks(&slice);
    cram_codec_set_output(enc.get(), [&](int32_t id) { return slice.block_by_id[(size_t)id]; });
    for (const auto& n : names) ASSERT_EQ(enc->encode(&slice, n.data(), (int)n.size()), 0);
    for (auto& b : slice.blocks) {
      cram_block_seal(b.get());
      b->byte = 0;
    }
    cram_block_rec desc;
    ASSERT_GT(enc->store(&desc, nullptr, kVersion), 0);
    cram_codec_ptr dec = decoder_from(desc, c.value_kind);
    ASSERT_TRUE(dec);
    for (const auto& n : names) {
      if (c.value_kind == SERIES_BYTE_ARRAY_BLOCK) {
        // A new sink for each name, so that sink.byte counts the bytes of this name alone.
        cram_block_rec sink;
        int count = 0;
        ASSERT_EQ(dec->decode(&slice, nullptr, &sink, &count), 0);
        EXPECT_EQ(std::string(sink.data.begin(), sink.data.begin() + sink.byte), n);
        EXPECT_EQ(count, (int)n.size());
      } else {
        char buf[64];
        // For a plain buffer count works both ways: the room available going in, the length found
        // coming out. It must be set again before each call.
        int count = sizeof(buf);
        ASSERT_EQ(dec->decode(&slice, nullptr, buf, &count), 0);
        EXPECT_EQ(std::string(buf, (size_t)count), n);
      }
    }
  }
}

TEST(CramCodecs, ByteArrayLenEncoderWritesBothSeries) {
  BbOption bb;
  cram_codec_ptr enc = cram_make_encoder(E_BYTE_ARRAY_LEN, nullptr, SERIES_BYTE_ARRAY, &bb.bal, kVersion);
  ASSERT_TRUE(enc);
  cram_block_rec desc;
  ASSERT_GT(enc->store(&desc, nullptr, kVersion), 0);
  int id2 = 0;
  cram_codec_ptr dec = decoder_from(desc, SERIES_BYTE_ARRAY);
  ASSERT_TRUE(dec);
  // The block of the lengths is the return value, and the block of the bytes comes back through
  // the pointer. Nothing has to be encoded, since both ids are in the description.
  EXPECT_EQ(cram_codec_block_ids(dec.get(), &id2), 42);
  EXPECT_EQ(id2, 37);
}

TEST(CramCodecs, HandMadeBitStrings) {
  struct Case {
    const char* name;
    int kind;
    std::vector<uint8_t> params;
    std::vector<uint8_t> bits;
    std::vector<int32_t> values;  // empty: the decode fails
  };
  // BETA subtracts its offset, so 0 bits with offset 7 give -7 each time. In the 32-zero gamma
  // string, 39 bits follow the first one bit where 32 would do, so the failure is due to the
  // prefix and not to a lack of bits. Huffman codes of equal length go by symbol value, not by
  // listed order: 66 gets 10 although 67 is listed first, and 0x5C reads as 0, 10, 11.
  const Case cases[] = {
      // 1 010 011 00100 -> 1, 2, 3, 4
      {"gamma", E_GAMMA, {0}, {0xA6, 0x40}, {1, 2, 3, 4}},
      {"gamma with offset 1", E_GAMMA, {1}, {0xA6, 0x40}, {0, 1, 2, 3}},
      {"gamma out of bits", E_GAMMA, {0}, {0x00, 0x01}, {}},
      {"gamma of 32 zero bits", E_GAMMA, {0}, {0, 0, 0, 0, 0x80, 0xFF, 0xFF, 0xFF, 0xFF}, {}},
      // k = 2: 0|10, 10|01, 110|001 -> 2, 5, 9
      {"subexp", E_SUBEXP, {0, 2}, {0x53, 0x88}, {2, 5, 9}},
      {"subexp out of bits", E_SUBEXP, {0, 2}, {0xFF}, {}},
      // 5 bits each, offset -3 (stored as ITF8 of -3): 00001, 11111 -> 4, 34
      {"beta", E_BETA, {0xFF, 0xFF, 0xFF, 0xFF, 0x0D, 5}, {0x0F, 0xC0}, {4, 34}},
      {"beta out of bits", E_BETA, {0, 12}, {0xFF}, {}},
      {"beta of 0 bits", E_BETA, {7, 0}, {}, {-7, -7, -7}},
      // lengths {1, 2, 2} over {65, 67, 66}: 0 -> 65, 10 -> 66, 11 -> 67
      {"huffman", E_HUFFMAN, {3, 65, 67, 66, 3, 1, 2, 2}, {0x5C}, {65, 66, 67}},
      {"huffman out of bits", E_HUFFMAN, {3, 65, 67, 66, 3, 1, 2, 2}, {}, {}},
      {"huffman single symbol", E_HUFFMAN, {1, 9, 1, 0}, {}, {9, 9, 9, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cram_codec_ptr dec = cram_make_decoder(c.kind, c.params.data(), (int32_t)c.params.size(), SERIES_INT, kVersion);
    ASSERT_TRUE(dec);
    cram_block_ptr core = block_of(CORE, 0, c.bits);
    // Failing cases ask for 4 values, but already the first cannot be read.
    int n = c.values.empty() ? 4 : (int)c.values.size();
    std::vector<int32_t> out((size_t)n);
    if (c.values.empty()) {
      // No slice is passed, as these codecs take their bits from the core block.
      EXPECT_EQ(dec->decode(nullptr, core.get(), out.data(), &n), -1);
    } else {
      ASSERT_EQ(dec->decode(nullptr, core.get(), out.data(), &n), 0);
      EXPECT_EQ(out, c.values);
    }
  }
}

TEST(CramCodecs, MalformedDescriptionsGiveTheirMessages) {
  struct Case {
    const char* name;
    int kind;
    std::vector<uint8_t> params;
    int32_t value_kind;
    int version;
    std::string message;
  };
  // Laid out as count, symbols, count, lengths, with each number below 128 and so one ITF8 byte.
  // Having 40 symbols keeps the length 32 below the count, so this case does not overlap with the
  // one where a length equals the count.
  std::vector<uint8_t> long_code = {40};
  for (int i = 0; i < 40; ++i) long_code.push_back((uint8_t)i);
  long_code.push_back(40);
  for (int i = 0; i < 40; ++i) long_code.push_back(i == 0 ? 32 : 1);
  // Messages are compared whole, newline included. Some parameters worked out: 0x80 announces a
  // second ITF8 byte that is not there; {1, 9, 42} claims 9 inner bytes where one is left; {2, 1,
  // 2, 3, 1, 1} has 2 symbols but announces 3 lengths; 0x8F 0xFF is a count of 4095 with a single
  // byte after it.
  const Case cases[] = {
      {"external with extra bytes", E_EXTERNAL, {5, 0}, SERIES_INT, kVersion, "Malformed external header stream\n"},
      {"external cut short", E_EXTERNAL, {0x80}, SERIES_INT, kVersion, "Malformed external header stream\n"},
      {"beta into a block", E_BETA, {0, 3}, SERIES_BYTE_ARRAY_BLOCK, kVersion, "Malformed beta header stream\n"},
      {"beta wider than 32 bits", E_BETA, {0, 33}, SERIES_INT, kVersion, "Malformed beta header stream\n"},
      {"subexp missing k", E_SUBEXP, {0}, SERIES_INT, kVersion, "Malformed subexp header stream\n"},
      {"subexp on bytes", E_SUBEXP, {0, 2}, SERIES_BYTE, kVersion, "Malformed subexp header stream\n"},
      {"gamma on bytes", E_GAMMA, {0}, SERIES_BYTE, kVersion, "Malformed gamma header stream\n"},
      {"gamma with extra bytes", E_GAMMA, {0, 0}, SERIES_INT, kVersion, "Malformed gamma header stream\n"},
      {"stop in 1.x with an ITF8 id", E_BYTE_ARRAY_STOP, {0, 11}, SERIES_BYTE_ARRAY, 0x100,
       "Malformed byte_array_stop header stream\n"},
      {"stop with extra bytes", E_BYTE_ARRAY_STOP, {0, 11, 1}, SERIES_BYTE_ARRAY, kVersion,
       "Malformed byte_array_stop header stream\n"},
      {"len with a lying inner length", E_BYTE_ARRAY_LEN, {1, 9, 42}, SERIES_BYTE_ARRAY, kVersion,
       "Malformed byte_array_len header stream\n"},
      {"len with an unknown inner codec", E_BYTE_ARRAY_LEN, {2, 0, 1, 1, 37}, SERIES_BYTE_ARRAY, kVersion,
       "Unimplemented codec of type GOLOMB\n"},
      {"huffman counts differ", E_HUFFMAN, {2, 1, 2, 3, 1, 1}, SERIES_INT, kVersion, "Malformed huffman header stream\n"},
      {"huffman length equal to the count", E_HUFFMAN, {2, 1, 2, 2, 1, 2}, SERIES_INT, kVersion,
       "Malformed huffman header stream\n"},
      {"huffman code longer than 31 bits", E_HUFFMAN, long_code, SERIES_INT, kVersion,
       "Malformed huffman header stream\n"},
      {"huffman count beyond the description", E_HUFFMAN, {0x8F, 0xFF, 1}, SERIES_INT, kVersion,
       "Malformed huffman header stream\n"},
      {"huffman into a block", E_HUFFMAN, {1, 9, 1, 0}, SERIES_BYTE_ARRAY_BLOCK, kVersion,
       "Malformed huffman header stream\n"},
      {"golomb", E_GOLOMB, {}, SERIES_INT, kVersion, "Unimplemented codec of type GOLOMB\n"},
      {"unknown kind", 12, {}, SERIES_INT, kVersion, "Unimplemented codec of type (unknown)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cram_codec_ptr dec;
    std::string err = captured([&] {
      dec = cram_make_decoder(c.kind, c.params.data(), (int32_t)c.params.size(), c.value_kind, c.version);
    });
    EXPECT_EQ(err, c.message);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // message begins with "Unimplemented". A BYTE_ARRAY_LEN with a malformed inner length still
    // gives no decoder.
    if (c.kind != E_BYTE_ARRAY_LEN || c.message.rfind("Unimplemented", 0) != 0) {
      EXPECT_FALSE(dec);
    } else {
      // The outer codec is made, and decoding through it fails.
      ASSERT_TRUE(dec);
      int n = 8;
      char buf[8];
      EXPECT_EQ(dec->decode(nullptr, nullptr, buf, &n), -1);
    }
  }
}

TEST(CramCodecs, ExternalBlockEdges) {
  cram_slice_rec slice;
  std::vector<uint8_t> ints;
  // The value 1 takes one ITF8 byte, so the block holds exactly 255 integers.
  for (int i = 0; i < 255; ++i) ints.push_back(1);
  slice.blocks.push_back(block_of(EXTERNAL, 20, ints));
  slice.blocks.push_back(block_of(EXTERNAL, 11, {'a', 'b', 0, 'c', 'd'}));
  cram_slice_index_blocks(&slice);
  // id11 is a stop byte of 0 followed by the content id 11, which fits the zero between "ab" and
  // "cd" in that block.
  const uint8_t id20[] = {20}, id11[] = {0, 11}, id5[] = {5};

  cram_codec_ptr ext = cram_make_decoder(E_EXTERNAL, id20, 1, SERIES_INT, kVersion);
  std::vector<int32_t> out(256);
  int n = 256;
  EXPECT_EQ(ext->decode(&slice, nullptr, out.data(), &n), -1);  // 256 asked, 255 there

  cram_codec_ptr missing = cram_make_decoder(E_EXTERNAL, id5, 1, SERIES_INT, kVersion);
  // A decoder is made without knowing the slice, so an absent block shows up only at decode.
  // Asking for no values succeeds even then, and asking for one fails.
  n = 0;
  EXPECT_EQ(missing->decode(&slice, nullptr, out.data(), &n), 0);
  n = 1;
  EXPECT_EQ(missing->decode(&slice, nullptr, out.data(), &n), -1);

  cram_codec_ptr stop = cram_make_decoder(E_BYTE_ARRAY_STOP, id11, 2, SERIES_BYTE_ARRAY, kVersion);
  char buf[8];
  n = sizeof(buf);
  ASSERT_EQ(stop->decode(&slice, nullptr, buf, &n), 0);
  EXPECT_EQ(std::string(buf, (size_t)n), "ab");
  // The call before left 2 in n, so the full room is set again. The stop byte was used up without
  // being counted, and reading goes on at 'c'.
  n = sizeof(buf);
  EXPECT_EQ(stop->decode(&slice, nullptr, buf, &n), -1);  // "cd" has no stop byte
  // Index 3 is 'c', just past 'a', 'b' and the stop byte, so the next decoder starts there
  // whatever position the failed call left.
  slice.blocks[1]->byte = 3;
  // Decoding into a block accepts the end of the data as the end of the value, so the same "cd"
  // that failed for a buffer succeeds here.
  cram_codec_ptr stop_block = cram_make_decoder(E_BYTE_ARRAY_STOP, id11, 2, SERIES_BYTE_ARRAY_BLOCK, kVersion);
  cram_block_rec sink;
  ASSERT_EQ(stop_block->decode(&slice, nullptr, &sink, &n), 0);
  EXPECT_EQ(std::string(sink.data.begin(), sink.data.begin() + sink.byte), "cd");

  // Room the caller gives is never overrun.
  slice.blocks[1]->byte = 0;
  // The value "ab" needs two bytes and only one is offered.
  n = 1;
  EXPECT_EQ(stop->decode(&slice, nullptr, buf, &n), -1);

  // CRAM 1.x: a 4-byte content id, length 5.
  const uint8_t v1[] = {0, 11, 0, 0, 0};
  // The bytes are the stop byte 0 and then 11 as a little-endian 32-bit number. An ITF8 id in its
  // place is refused for this version, as the malformed cases show.
  cram_codec_ptr old = cram_make_decoder(E_BYTE_ARRAY_STOP, v1, 5, SERIES_BYTE_ARRAY, 0x100);
  ASSERT_TRUE(old);
  EXPECT_EQ(cram_codec_block_ids(old.get(), nullptr), 11);

  // Ids beyond 1023 leave the slice without a table; blocks are still found.
  cram_slice_rec far;
  far.blocks.push_back(block_of(EXTERNAL, 2000, {3}));
  cram_slice_index_blocks(&far);
  EXPECT_TRUE(far.block_by_id.empty());
  // 2000 in two ITF8 bytes: 0x87 gives the high bits 7, and 7 * 256 + 0xD0 = 2000.
  const uint8_t id2000[] = {0x87, 0xD0};
  cram_codec_ptr far_ext = cram_make_decoder(E_EXTERNAL, id2000, 2, SERIES_INT, kVersion);
  n = 1;
  ASSERT_EQ(far_ext->decode(&far, nullptr, out.data(), &n), 0);
  EXPECT_EQ(out[0], 3);
}

TEST(CramCodecs, NegativeByteArrayLengthFails) {
  // Length from BETA with offset 5 over 0 bits: always -5.
  const uint8_t params[] = {6, 2, 5, 0, 1, 1, 37};
  // The bytes read as kind 6 (BETA) with 2 parameter bytes, offset 5 and 0 bits, then kind 1
  // (EXTERNAL) with 1 parameter byte, id 37.
  cram_codec_ptr dec = cram_make_decoder(E_BYTE_ARRAY_LEN, params, sizeof(params), SERIES_BYTE_ARRAY, kVersion);
  ASSERT_TRUE(dec);
  cram_slice_rec slice;
  // The block for the bytes exists and has data, so the negative length is what makes the decode
  // fail.
  slice.blocks.push_back(block_of(EXTERNAL, 37, {'x', 'y'}));
  char buf[8];
  int n = sizeof(buf);
  EXPECT_EQ(dec->decode(&slice, nullptr, buf, &n), -1);
}

TEST(CramCodecs, EncodersForEmptySeriesAreNotMade) {
  // Statistics without values still name a kind, but no encoder is made for it, so the result must
  // be tested for null before use.
  cram_stats st;
  EXPECT_EQ(cram_stats_encoding(nullptr, &st), E_HUFFMAN);
  EXPECT_FALSE(cram_make_encoder(E_HUFFMAN, &st, SERIES_INT, nullptr, kVersion));
  EXPECT_FALSE(cram_make_encoder(E_EXTERNAL, &st, SERIES_INT, nullptr, kVersion));
}

TEST(CramCodecs, SeriesBindings) {
  cram_descriptor fd;
  // owned keeps the objects alive, while stats is the plain pointer view that the binding call
  // takes. Slots outside DS_RN to DS_QQ stay null.
  std::vector<std::unique_ptr<cram_stats>> owned(kCramSeriesSlots);
  std::vector<cram_stats*> stats(kCramSeriesSlots, nullptr);
  for (int id = DS_RN; id <= DS_QQ; ++id) {
    owned[id] = std::make_unique<cram_stats>();
    stats[id] = owned[id].get();
  }
  for (int i = 0; i < 300; ++i) cram_stats_add(stats[DS_BF], i % 2);  // EXTERNAL
  cram_stats_add(stats[DS_MQ], 60);                                    // HUFFMAN, one value
  for (int i = 0; i < 10; ++i) cram_stats_add(stats[DS_AP], i * 100);
  std::vector<cram_codec_ptr> codecs;
  // ASSERT stops the test here on failure, because the checks below index into codecs by series
  // number.
  ASSERT_EQ(cram_bind_series_encoders(&fd, stats.data(), false, 5000, &codecs), 0);
  EXPECT_EQ(codecs[DS_BF]->kind, E_EXTERNAL);
  EXPECT_EQ(codecs[DS_MQ]->kind, E_HUFFMAN);
  EXPECT_EQ(codecs[DS_AP]->kind, E_BETA);  // unsorted: BETA over 0..max
  EXPECT_FALSE(codecs[DS_CF]);             // no values, no codec
  // From BB to QS the codecs exist although no values were counted for them, unlike CF above.
  EXPECT_EQ(codecs[DS_BB]->kind, E_BYTE_ARRAY_LEN);
  EXPECT_EQ(codecs[DS_RN]->kind, E_BYTE_ARRAY_STOP);
  EXPECT_EQ(codecs[DS_SC]->kind, E_BYTE_ARRAY_STOP);
  EXPECT_EQ(codecs[DS_QS]->kind, E_EXTERNAL);
  // QS writes to a block whose content id is its own series number.
  EXPECT_EQ(cram_codec_block_ids(codecs[DS_QS].get(), nullptr), DS_QS);
  EXPECT_FALSE(codecs[DS_QQ]);
}

}  // namespace
