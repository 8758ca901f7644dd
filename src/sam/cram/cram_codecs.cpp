/*
 * Turns the values of each data series into bits or bytes and back. For reading, cram_make_decoder
 * parses a stored description into a codec object, whose decode then draws on the slice's external
 * blocks, found by content id, or on the bits of the core block. For writing,
 * cram_bind_series_encoders builds the codecs from statistics or fixed choices,
 * cram_codec_set_output must then give them their blocks before encode runs, and store writes the
 * description for the reader. Codecs that use the same block share its index, so values have to be
 * decoded in the order in which they were encoded.
 */
#include "sam/cram/cram_codecs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "base/errfmt.h"
#include "sam/cram/cram_int.h"
#include "sam/cram/cram_io.h"
#include "sam/cram/cram_stats.h"
#include "sam/cram/cram_notice.h"

namespace {

// ---- bit I/O on a block ----

int64_t block_end(const cram_block_rec* b) { return std::min<int64_t>(b->uncomp_size, b->alloc()); }

// Bits left from the block's byte and bit index.
int64_t bits_left(const cram_block_rec* b) {
  int64_t end = block_end(b);
  // An index outside the data counts as nothing left, so get_bits fails instead of reading there.
  if (b->byte < 0 || b->byte >= end || b->bit < 0 || b->bit > 7) return 0;
  // The whole bytes after the current one plus the rest of it: end 2, byte 0 and bit 4 give 8 + 5
  // = 13.
  return (end - b->byte - 1) * 8 + b->bit + 1;
}

// Does no bounds check: get_bits has compared the whole request with bits_left before calling.
// Bits leave a byte from 7 down to 0, and the index moves on as soon as bit 0 is taken.
inline uint32_t take_bit(cram_block_rec* b) {
  uint32_t v = (b->data[(size_t)b->byte] >> b->bit) & 1;
  if (--b->bit < 0) {
    b->bit = 7;
    ++b->byte;
  }
  return v;
}

// The next n (0..32) bits, most significant first; false when fewer remain.
bool get_bits(cram_block_rec* b, int n, uint32_t* val) {
  // Without this case a zero-width read at the end of the data would pass the check below and
  // touch the byte after it. Gamma values without leading zeros and Subexp values with k 0 ask for
  // such reads.
  if (n == 0) {
    *val = 0;
    return true;
  }
  if (bits_left(b) < n) return false;
  uint32_t v = 0;
  // With bit 5 and n 3, the bits 5, 4 and 3 are wanted: the byte is shifted right by 3 and masked
  // with 7, and bit becomes 2.
  if (n <= b->bit + 1) {
    // Within the current byte: one step.
    v = (b->data[(size_t)b->byte] >> (b->bit + 1 - n)) & ((1u << n) - 1);
    b->bit -= n;
    if (b->bit < 0) {
      b->bit = 7;
      ++b->byte;
    }
  } else {
    for (int i = 0; i < n; ++i) v = (v << 1) | take_bit(b);
  }
  *val = v;
  return true;
}

// Grows an encoder's output for one more value (4 spare bytes).
bool bit_room(cram_block_rec* b) {
  // Index byte + 4 must exist: 32 bits that start inside a byte reach into it, and 32 bits that
  // start on a byte border make put_bits clear it as the next byte.
  if (b->byte + 4 < b->alloc()) return true;
  size_t size = b->alloc() == 0 ? 1024 : (size_t)b->alloc() * 2;
  try {
    b->data.resize(size + 4, 0);
  } catch (...) {
    return false;
  }
  return true;
}

// Writes the low n bits of val, highest first. Higher bits are dropped, so the caller must have
// chosen n wide enough; n 0 writes nothing.
bool put_bits(cram_block_rec* b, uint32_t val, int n) {
  if (!bit_room(b)) return false;
  for (int i = n - 1; i >= 0; --i) {
    uint8_t& cur = b->data[(size_t)b->byte];
    // Bits are ORed in, so whatever the buffer held at this byte has to go before the first one is
    // set.
    if (b->bit == 7) cur = 0;
    cur |= (uint8_t)(((val >> i) & 1) << b->bit);
    if (--b->bit < 0) {
      b->bit = 7;
      ++b->byte;
      b->data[(size_t)b->byte] = 0;
    }
  }
  return true;
}

// ---- parameter reading ----

using Params = cram_byte_reader;

cram_block_rec* scan_external(cram_slice_rec* s, int32_t id) {
  for (auto& b : s->blocks)
    if (b && b->content_type == EXTERNAL && b->content_id == id) return b.get();
  return nullptr;
}

// Every value decoded asks for its block: the table lookup stays inline.
inline cram_block_rec* find_external(cram_slice_rec* s, int32_t id) {
  if (!s) return nullptr;
  // An empty table means that cram_slice_index_blocks has not filled it, and the blocks are
  // scanned instead. Once there is a table, an id outside 0..1023 has no block.
  if (!s->block_by_id.empty()) return id >= 0 && id < 1024 ? s->block_by_id[(size_t)id] : nullptr;
  return scan_external(s, id);
}

// Writes what begins a stored description: the optional prefix, the codec kind and the byte length
// of the parameters the caller appends next. len must match those bytes exactly, since make_len
// steps over a nested description by it. Returns the bytes written, for the caller to add its own.
int store_head(cram_block_rec* b, const char* prefix, int32_t kind, int32_t len) {
  int n = 0;
  if (prefix) {
    size_t l = strlen(prefix);
    if (cram_block_append(b, prefix, (int64_t)l) < 0) return -1;
    n += (int)l;
  }
  int a = itf8_append(b, kind), c = a < 0 ? -1 : itf8_append(b, len);
  return c < 0 ? -1 : n + a + c;
}

// ---- EXTERNAL ----

struct ExternalCodec : cram_series_codec {
  int32_t content_id = 0;
  int32_t value_kind = SERIES_INT;

  // Reads at the block's own index, which is shared by every codec with this content id, and
  // leaves it after the last value taken.
  int decode(cram_slice_rec* s, cram_block_rec*, void* out, int* count) override {
    cram_block_rec* b = find_external(s, content_id);
    // Asking for zero values succeeds without a block, so a slice may lack the block of a series
    // it does not use.
    if (!b) return *count ? -1 : 0;
    int64_t end = block_end(b);
    if (b->byte < 0 || b->byte > end) return -1;
    // Both integer kinds fill 32-bit slots, and out must have room for *count of them.
    if (value_kind == SERIES_INT || value_kind == SERIES_LONG) {
      int32_t* o = static_cast<int32_t*>(out);
      const uint8_t* p = b->data.data() + b->byte;
      const uint8_t* stop = b->data.data() + end;
      for (int i = 0; i < *count; ++i) {
        // One-byte values are the common case; longer ones take the checked reader.
        if (p < stop && *p < 0x80) {
          o[i] = *p++;
          continue;
        }
        int n = itf8_parse(p, stop, &o[i]);
        if (n < 0) {
          // The values before this one stay consumed; the index is left at the one that did not
          // parse.
          b->byte = p - b->data.data();
          return -1;
        }
        p += n;
      }
      b->byte = p - b->data.data();
      return 0;
    }
    if (*count < 0 || end - b->byte < *count) return -1;
    const uint8_t* src = b->data.data() + b->byte;
    // For this kind out is itself a block and grows by the bytes. The other byte kinds copy into
    // plain memory, or just skip the bytes when out is null.
    if (value_kind == SERIES_BYTE_ARRAY_BLOCK) {
      if (cram_block_append(static_cast<cram_block_rec*>(out), src, *count) < 0) return -1;
    } else if (out) {
      memcpy(out, src, (size_t)*count);
    }
    b->byte += *count;
    return 0;
  }

  // An integer call writes one value and does not look at count; the byte kinds append count bytes
  // unchanged.
  int encode(cram_slice_rec*, const void* in, int count) override {
    if (value_kind == SERIES_INT || value_kind == SERIES_LONG)
      return itf8_append(out, *static_cast<const int32_t*>(in)) < 0 ? -1 : 0;
    return cram_block_append(out, in, count);
  }

  int store(cram_block_rec* b, const char* prefix, int) override {
    int n = store_head(b, prefix, E_EXTERNAL, itf8_size(content_id));
    int m = n < 0 ? -1 : itf8_append(b, content_id);
    return m < 0 ? -1 : n + m;
  }
};

// ---- BYTE_ARRAY_STOP ----

struct ByteArrayStopCodec : cram_series_codec {
  uint8_t stop = 0;
  int32_t content_id = 0;
  int32_t value_kind = SERIES_BYTE_ARRAY;

  // On entry *count is the room at out, on return the length of the value. The stop byte is
  // consumed but neither copied nor counted: with stop 0, the bytes 65 66 0 give length 2 and move
  // the index by 3.
  int decode(cram_slice_rec* s, cram_block_rec*, void* out, int* count) override {
    cram_block_rec* b = find_external(s, content_id);
    if (!b) return -1;
    int64_t end = block_end(b);
    if (b->byte < 0 || b->byte >= end) return -1;
    const uint8_t* start = b->data.data() + b->byte;
    const uint8_t* hit = (const uint8_t*)memchr(start, stop, (size_t)(end - b->byte));
    if (value_kind == SERIES_BYTE_ARRAY_BLOCK) {
      // Without a stop byte, a value bound for a block runs to the end of the data. A value for
      // plain memory fails in that case.
      int64_t n = hit ? hit - start : end - b->byte;
      if (cram_block_append(static_cast<cram_block_rec*>(out), start, n) < 0) return -1;
      *count = (int)n;
      b->byte += hit ? n + 1 : n;
      return 0;
    }
    if (!hit) return -1;
    int64_t n = hit - start;
    if (out) {
      if (n > *count) return -1;  // more than the caller has room for
      memcpy(out, start, (size_t)n);
    }
    *count = (int)n;
    b->byte += n + 1;
    return 0;
  }

  // The value must not contain the stop byte itself, because decode would end it there.
  int encode(cram_slice_rec*, const void* in, int count) override {
    if (cram_block_append(out, in, count) < 0) return -1;
    return cram_block_append(out, &stop, 1);
  }

  int store(cram_block_rec* b, const char* prefix, int version) override {
    bool v1 = (version >> 8) == 1;
    // Major version 1 stores the content id as four fixed bytes, the others as ITF8; make_stop
    // reads it back by the same rule.
    int32_t len = 1 + (v1 ? 4 : itf8_size(content_id));
    int n = store_head(b, prefix, E_BYTE_ARRAY_STOP, len);
    if (n < 0 || cram_block_append(b, &stop, 1) < 0) return -1;
    if (v1) return int32_append(b, content_id) < 0 ? -1 : n + len;
    return itf8_append(b, content_id) < 0 ? -1 : n + len;
  }
};

// ---- BYTE_ARRAY_LEN ----

struct ByteArrayLenCodec : cram_series_codec {
  cram_codec_ptr len_codec, val_codec;
  int32_t value_kind = SERIES_BYTE_ARRAY;

  int decode(cram_slice_rec* s, cram_block_rec* core, void* out, int* count) override {
    // make_len keeps a null part when an inner description could not be used, and the failure then
    // shows here, at the first value.
    if (!len_codec || !val_codec) return -1;
    int32_t len = 0;
    int one = 1;
    // The length has to be taken first: it says how many bytes to ask for, and when both parts use
    // one block it also moves the index to where the bytes begin.
    if (len_codec->decode(s, core, &len, &one) < 0 || len < 0) return -1;
    // Checked before the bytes are decoded, since the inner codec is given len and does not know
    // the room at out. A block target needs no check because it grows.
    if (value_kind == SERIES_BYTE_ARRAY && out && len > *count) return -1;
    int n = len;
    if (val_codec->decode(s, core, out, &n) < 0) return -1;
    *count = len;
    return 0;
  }

  int encode(cram_slice_rec* s, const void* in, int count) override {
    int32_t len = count;
    // Both parts run even if one fails. Their results are 0 or -1, so the OR is -1 when either
    // failed.
    return len_codec->encode(s, &len, 1) | val_codec->encode(s, in, count);
  }

  int store(cram_block_rec* b, const char* prefix, int version) override {
    // The inner descriptions go to a scratch block first, because their total length is written
    // ahead of them.
    cram_block_rec tmp;
    if (len_codec->store(&tmp, nullptr, version) < 0 || val_codec->store(&tmp, nullptr, version) < 0) return -1;
    int n = store_head(b, prefix, E_BYTE_ARRAY_LEN, (int32_t)tmp.byte);
    if (n < 0 || cram_block_append(b, tmp.data.data(), tmp.byte) < 0) return -1;
    return n + (int)tmp.byte;
  }
};

// ---- BETA, SUBEXP, GAMMA ----

bool is_int(int32_t kind) { return kind == SERIES_INT || kind == SERIES_LONG; }

// Integer series are arrays of 32-bit slots. Anything else is an array of bytes, and a wider value
// is cut to its low eight bits.
void put_value(void* out, int32_t value_kind, int i, int32_t v) {
  if (is_int(value_kind))
    static_cast<int32_t*>(out)[i] = v;
  else
    static_cast<uint8_t*>(out)[i] = (uint8_t)v;
}

// Stores value + offset in a fixed number of bits. For values 5 to 12, beta_encoder picks offset
// -5 and 3 bits, so 9 is written as 4 (bits 100) and comes back as 4 - (-5) = 9.
struct BetaCodec : cram_series_codec {
  int32_t offset = 0;
  int32_t nbits = 0;
  int32_t value_kind = SERIES_INT;

  int decode(cram_slice_rec*, cram_block_rec* core, void* out, int* count) override {
    for (int i = 0; i < *count; ++i) {
      uint32_t v = 0;
      // With nbits 0 no core block is needed: every value is -offset, which is how a series with a
      // single distinct value is stored.
      if (nbits && (!core || !get_bits(core, nbits, &v))) return -1;
      // The subtraction is unsigned so that an extreme offset from a file wraps instead of
      // overflowing.
      put_value(out, value_kind, i, (int32_t)(v - (uint32_t)offset));
    }
    return 0;
  }

  int encode(cram_slice_rec*, const void* in, int count) override {
    int rc = 0;
    for (int i = 0; i < count; ++i) {
      int32_t v = is_int(value_kind) ? static_cast<const int32_t*>(in)[i] : static_cast<const uint8_t*>(in)[i];
      if (!put_bits(out, (uint32_t)(v + offset), nbits)) rc = -1;
    }
    return rc;
  }

  int store(cram_block_rec* b, const char* prefix, int) override {
    int n = store_head(b, prefix, E_BETA, itf8_size(offset) + itf8_size(nbits));
    if (n < 0) return -1;
    int a = itf8_append(b, offset), c = itf8_append(b, nbits);
    return a < 0 || c < 0 ? -1 : n + a + c;
  }
};

// Reads a run of ones ended by a zero, then raw bits whose number depends on the run. With k 2, a
// run of 0 takes two bits for 0..3, a run of 1 two bits on top of 4, and a run of 2 three bits on
// top of 8. So the bits 1001 give 4 + 1 = 5, from which offset is subtracted.
struct SubexpCodec : cram_series_codec {
  int32_t offset = 0;
  int32_t k = 0;

  int decode(cram_slice_rec*, cram_block_rec* core, void* out, int* count) override {
    if (!core) return *count ? -1 : 0;
    for (int n = 0; n < *count; ++n) {
      int i = 0;
      uint32_t bit;
      while (true) {
        if (!get_bits(core, 1, &bit)) return -1;
        if (!bit) break;
        if (++i > 32) return -1;
      }
      uint32_t v;
      if (i == 0) {
        if (!get_bits(core, k, &v)) return -1;
      } else {
        int b = i + k - 1;
        // Keeps the shift below 32: a run of 32 with k 1 would make b 32.
        if (b > 31 || !get_bits(core, b, &v)) return -1;
        v += 1u << b;
      }
      static_cast<int32_t*>(out)[n] = (int32_t)(v - (uint32_t)offset);
    }
    return 0;
  }
};

// Counts the zeros before the first one bit, then reads that many bits below an implied leading
// one: 00101 has two zeros and the rest 01, so 4 + 1 = 5. The smallest number coded this way is 1,
// so a series that contains 0 needs an offset of at least 1.
struct GammaCodec : cram_series_codec {
  int32_t offset = 0;

  int decode(cram_slice_rec*, cram_block_rec* core, void* out, int* count) override {
    if (!core) return *count ? -1 : 0;
    for (int i = 0; i < *count; ++i) {
      int zeros = 0;
      uint32_t bit;
      while (true) {
        if (!get_bits(core, 1, &bit)) return -1;
        if (bit) break;
        if (++zeros > 31) return -1;  // more than a 32-bit value can hold
      }
      uint32_t rest;
      if (!get_bits(core, zeros, &rest)) return -1;
      uint32_t v = (zeros == 32 ? 0 : (1u << zeros)) | rest;
      static_cast<int32_t*>(out)[i] = (int32_t)(v - (uint32_t)offset);
    }
    return 0;
  }
};

// ---- HUFFMAN ----

struct HuffCode {
  int32_t symbol;
  // The code minus its position in the sorted list, equal for all codes of one length. decode_one
  // subtracts it to turn the bits read into a position.
  int32_t offset;
  uint32_t code;
  int32_t len;
};

// Encoder and decoder both sort with this before assign_codes. Codes themselves are not stored, so
// changing the order on one side would give the two sides different codes.
bool by_len_then_symbol(const HuffCode& a, const HuffCode& b) {
  return a.len != b.len ? a.len < b.len : a.symbol < b.symbol;
}

// Canonical codes over entries sorted by length, then symbol.
void assign_codes(std::vector<HuffCode>* codes) {
  // Each code is the previous one plus 1, shifted left when the length grows: lengths 1, 2, 3, 3
  // give 0, 10, 110, 111.
  uint32_t code = 0;
  int32_t cur = 0;
  for (size_t i = 0; i < codes->size(); ++i) {
    HuffCode& c = (*codes)[i];
    if (i > 0) ++code;
    if (c.len > cur) {
      code <<= (c.len - cur);
      cur = c.len;
    }
    c.code = code;
  }
  // For those four codes the offsets are 0 - 0 = 0, 2 - 1 = 1, and 6 - 2 = 4 for both 3-bit codes.
  int32_t base = 0;
  for (size_t i = 0; i < codes->size(); ++i) {
    if (i == 0 || (*codes)[i].len != (*codes)[i - 1].len) base = (int32_t)((int64_t)(*codes)[i].code - (int64_t)i);
    (*codes)[i].offset = base;
  }
}

struct HuffmanCodec : cram_series_codec {
  // Sorted by length, then symbol, so codes[0] has the shortest code; decode and encode look at it
  // alone to detect a zero-length code.
  std::vector<HuffCode> codes;
  int32_t value_kind = SERIES_INT;
  // Symbol s has its position in codes at index[s + 1], or -1 when it has no code. huffman_encoder
  // fills this; in a decoder it stays unset and must not be read.
  int32_t index[129];  // encoders: symbols -1..127

  // One symbol from the core block; false when no code matches.
  bool decode_one(cram_block_rec* core, int32_t* sym) const {
    // Reads enough bits for the shortest length and jumps to the position such a code would have.
    // When the entry there does not match, its greater length tells how many more bits to fetch.
    // With lengths 1, 2, 3, 3 and the bits 110, code 1 leads to position 1, code 3 to position 2,
    // and code 6 to position 2 again, which matches.
    int64_t n = (int64_t)codes.size();
    int64_t idx = 0;
    uint32_t code = 0;
    int32_t nbits = 0;
    while (true) {
      int32_t dlen = codes[(size_t)idx].len - nbits;
      // An entry no longer than the bits already read cannot extend the code; going on would loop
      // without taking any.
      if (dlen <= 0) return false;
      uint32_t more;
      if (!core || !get_bits(core, dlen, &more)) return false;
      code = dlen >= 32 ? more : (code << dlen) | more;
      nbits += dlen;
      idx = (int64_t)code - codes[(size_t)idx].offset;
      // Lengths from a file need not form a complete code, so the position can fall outside the
      // table.
      if (idx < 0 || idx >= n) return false;
      if (codes[(size_t)idx].code == code && codes[(size_t)idx].len == nbits) {
        *sym = codes[(size_t)idx].symbol;
        return true;
      }
    }
  }

  int decode(cram_slice_rec*, cram_block_rec* core, void* out, int* count) override {
    if (codes.empty()) return -1;
    for (int i = 0; i < *count; ++i) {
      // A first entry of length 0 yields its symbol for every value without reading a bit, and
      // then core may be null.
      int32_t sym = codes[0].symbol;
      if (codes[0].len != 0 && !decode_one(core, &sym)) return -1;
      put_value(out, value_kind, i, sym);
    }
    return 0;
  }

  int encode(cram_slice_rec*, const void* in, int count) override {
    // A lone symbol has an empty code, so there is nothing to write. codes cannot be empty here,
    // because huffman_encoder gives no codec for an empty series.
    if (codes[0].len == 0) return 0;
    for (int i = 0; i < count; ++i) {
      int32_t sym = is_int(value_kind) ? static_cast<const int32_t*>(in)[i] : static_cast<const uint8_t*>(in)[i];
      const HuffCode* c = nullptr;
      if (sym >= -1 && sym < 128 && index[sym + 1] >= 0) {
        c = &codes[(size_t)index[sym + 1]];
      } else {
        // Symbols outside the index, such as 128 and above, cost a scan of the whole list.
        for (const auto& e : codes)
          if (e.symbol == sym) c = &e;
      }
      // A symbol that was not in the statistics has no code and fails the call; the values before
      // it are already in the output.
      if (!c || !put_bits(out, c->code, c->len)) return -1;
    }
    return 0;
  }

  int store(cram_block_rec* b, const char* prefix, int) override {
    cram_block_rec tmp;
    // The parameters are the count, the symbols, the count again and the lengths. make_huffman
    // recomputes the codes from these.
    int32_t n = (int32_t)codes.size();
    bool ok = itf8_append(&tmp, n) >= 0;
    for (const auto& c : codes) ok = ok && itf8_append(&tmp, c.symbol) >= 0;
    ok = ok && itf8_append(&tmp, n) >= 0;
    for (const auto& c : codes) ok = ok && itf8_append(&tmp, c.len) >= 0;
    int h = ok ? store_head(b, prefix, E_HUFFMAN, (int32_t)tmp.byte) : -1;
    if (h < 0 || cram_block_append(b, tmp.data.data(), tmp.byte) < 0) return -1;
    return h + (int)tmp.byte;
  }
};

// ---- decoder construction ----

const char* kNames[] = {"NULL", "EXTERNAL", "GOLOMB", "HUFFMAN", "BYTE_ARRAY_LEN",
                        "BYTE_ARRAY_STOP", "BETA", "SUBEXP", "GOLOMB_RICE", "GAMMA"};

// Returning null from here lets a builder report and refuse a description in one statement.
cram_codec_ptr malformed(const char* message) {
  cram_notice_text(message);
  return nullptr;
}

cram_codec_ptr make_external(Params& pr, int32_t value_kind) {
  auto c = std::make_unique<ExternalCodec>();
  c->kind = E_EXTERNAL;
  c->content_id = pr.itf8();
  c->value_kind = value_kind;
  if (!pr.done()) return malformed(QM_FMT("Malformed external header stream\n"));
  return c;
}

cram_codec_ptr make_beta(Params& pr, int32_t value_kind) {
  auto c = std::make_unique<BetaCodec>();
  c->kind = E_BETA;
  c->offset = pr.itf8();
  c->nbits = pr.itf8();
  c->value_kind = value_kind;
  // decode writes through put_value into plain memory, so a block target is refused, and get_bits
  // handles widths of 0 to 32.
  if (!pr.done() || value_kind == SERIES_BYTE_ARRAY_BLOCK || c->nbits < 0 || c->nbits > 32)
    return malformed(QM_FMT("Malformed beta header stream\n"));
  return c;
}

cram_codec_ptr make_subexp(Params& pr, int32_t value_kind) {
  auto c = std::make_unique<SubexpCodec>();
  c->kind = E_SUBEXP;
  c->offset = pr.itf8();
  c->k = pr.itf8();
  // Its values are 32-bit integers: a byte-valued series cannot take them.
  if (!pr.done() || !is_int(value_kind) || c->k < 0 || c->k > 31)
    return malformed(QM_FMT("Malformed subexp header stream\n"));
  return c;
}

cram_codec_ptr make_gamma(Params& pr, int32_t value_kind) {
  auto c = std::make_unique<GammaCodec>();
  c->kind = E_GAMMA;
  c->offset = pr.itf8();
  if (!pr.done() || !is_int(value_kind)) return malformed(QM_FMT("Malformed gamma header stream\n"));
  return c;
}

cram_codec_ptr make_stop(Params& pr, int32_t value_kind, int version) {
  auto c = std::make_unique<ByteArrayStopCodec>();
  c->kind = E_BYTE_ARRAY_STOP;
  // Everything but a block target is treated as a byte array, which leaves decode two cases to
  // tell apart.
  c->value_kind = value_kind == SERIES_BYTE_ARRAY_BLOCK ? SERIES_BYTE_ARRAY_BLOCK : SERIES_BYTE_ARRAY;
  bool ok = pr.p < pr.end;
  if (ok) c->stop = *pr.p++;
  if ((version >> 8) == 1) {
    // int32_load is given no end pointer, so the four bytes have to be there before it is called.
    ok = ok && pr.end - pr.p == 4;
    if (ok) {
      c->content_id = (int32_t)int32_load(pr.p);
      pr.p += 4;
    }
  } else if (ok) {
    c->content_id = pr.itf8();
  }
  if (!ok || !pr.done()) return malformed(QM_FMT("Malformed byte_array_stop header stream\n"));
  return c;
}

cram_codec_ptr make_len(Params& pr, int32_t value_kind, int version) {
  auto c = std::make_unique<ByteArrayLenCodec>();
  c->kind = E_BYTE_ARRAY_LEN;
  c->value_kind = value_kind;
  // The first round builds the decoder of the lengths, an integer one whatever the series holds,
  // and the second that of the bytes. Each part is a kind, a size and that many parameter bytes,
  // and the size is checked against what is left before it is used.
  for (int which = 0; which < 2; ++which) {
    int32_t kind = pr.itf8();
    int32_t len = pr.itf8();
    if (!pr.ok || len < 0 || len > pr.end - pr.p) return malformed(QM_FMT("Malformed byte_array_len header stream\n"));
    cram_codec_ptr inner = cram_make_decoder(kind, pr.p, len, which == 0 ? SERIES_INT : value_kind, version);
    pr.p += len;
    (which == 0 ? c->len_codec : c->val_codec) = std::move(inner);
  }
  if (!pr.done()) return malformed(QM_FMT("Malformed byte_array_len header stream\n"));
  return c;
}

cram_codec_ptr make_huffman(Params& pr, int32_t value_kind) {
  auto bad = [] { return malformed(QM_FMT("Malformed huffman header stream\n")); };
  if (value_kind == SERIES_BYTE_ARRAY_BLOCK) return bad();
  int32_t n = pr.itf8();
  // Every symbol and length takes at least one byte of the description.
  if (!pr.ok || n < 0 || n > (pr.end - pr.p) / 2) return bad();
  auto c = std::make_unique<HuffmanCodec>();
  c->kind = E_HUFFMAN;
  c->value_kind = value_kind;
  c->codes.resize((size_t)n);
  for (auto& e : c->codes) e.symbol = pr.itf8();
  // The count stands a second time ahead of the lengths, and the two must agree.
  if (pr.itf8() != n) return bad();
  // A code tree over n symbols is at most n - 1 deep, so a length of n or more is refused below. A
  // lone symbol must therefore have length 0.
  int32_t max_len = 0;
  for (auto& e : c->codes) {
    e.len = pr.itf8();
    if (e.len < 0) return bad();
    max_len = std::max(max_len, e.len);
  }
  // Codes are 32-bit values: longer ones cannot be real.
  if (!pr.done() || (n > 0 && max_len >= n) || max_len > 31) return bad();
  // assign_codes and decode_one need the entries grouped by ascending length, an order the file
  // need not have.
  std::sort(c->codes.begin(), c->codes.end(), by_len_then_symbol);
  assign_codes(&c->codes);
  return c;
}

// ---- encoder construction ----

cram_codec_ptr huffman_encoder(cram_stats* st, int32_t value_kind) {
  // Collects the symbols that occur, 0 to 1023 from the array and the rest from large_values, with
  // counts at matching positions.
  std::vector<int32_t> syms, counts;
  for (int32_t v = 0; v < 1024; ++v)
    if (st->freqs[v] > 0) {
      syms.push_back(v);
      counts.push_back(st->freqs[v]);
    }
  if (st->large_values)
    for (const auto& [v, count] : *st->large_values)
      if (count > 0) {
        syms.push_back(v);
        counts.push_back(count);
      }
  size_t n = syms.size();
  if (n == 0) return nullptr;
  // Tree over 2n node counts: merge the two smallest unmerged until one is left.
  std::vector<int64_t> node(counts.begin(), counts.end());
  // n leaves and at most n - 1 merged nodes fit into 2n slots.
  node.resize(2 * n, 0);
  std::vector<int64_t> parent(2 * n, -1);
  size_t used = n;
  while (true) {
    // One pass finds the smallest node a and the second smallest b; a new minimum hands the old
    // one down to b.
    int64_t a = -1, b = -1;
    for (size_t i = 0; i < used; ++i) {
      if (node[i] < 0) continue;
      if (a < 0 || node[i] < node[(size_t)a]) {
        b = a;
        a = (int64_t)i;
      } else if (b < 0 || node[i] < node[(size_t)b]) {
        b = (int64_t)i;
      }
    }
    // With one node left there is no second, and the tree is done. A single symbol stops here at
    // once, has no parent and so gets length 0.
    if (b < 0) break;
    node[used] = node[(size_t)a] + node[(size_t)b];
    parent[(size_t)a] = parent[(size_t)b] = (int64_t)used;
    // Merged nodes turn negative, which the scan skips. With counts 5, 2, 1 the first round joins
    // 1 and 2 into 3 and the second joins 3 and 5, so the code lengths are 1, 2, 2.
    node[(size_t)a] = -node[(size_t)a] - 1;
    node[(size_t)b] = -node[(size_t)b] - 1;
    ++used;
  }
  auto c = std::make_unique<HuffmanCodec>();
  c->kind = E_HUFFMAN;
  c->value_kind = value_kind;
  c->codes.resize(n);
  for (size_t i = 0; i < n; ++i) {
    int32_t len = 0;
    // The code length is the number of steps from the leaf up to the root.
    for (int64_t p = parent[i]; p >= 0; p = parent[(size_t)p]) ++len;
    c->codes[i] = {syms[i], 0, 0, len};
  }
  std::sort(c->codes.begin(), c->codes.end(), by_len_then_symbol);
  if (c->codes.back().len > 31) return nullptr;  // would not fit the 32-bit codes
  assign_codes(&c->codes);
  // Filled after the sort, because it holds positions in the sorted list.
  std::fill(std::begin(c->index), std::end(c->index), -1);
  for (size_t i = 0; i < n; ++i)
    if (c->codes[i].symbol >= -1 && c->codes[i].symbol < 128) c->index[c->codes[i].symbol + 1] = (int32_t)i;
  return c;
}

cram_codec_ptr beta_encoder(cram_stats* st, int32_t value_kind, const cram_encoder_option* opt) {
  // 64-bit bounds let hi - lo cover the full 32-bit range without overflow.
  int64_t lo, hi;
  if (opt && opt->has_range) {
    lo = opt->min;
    hi = opt->max;
  } else {
    lo = INT32_MAX;
    hi = INT32_MIN;
    for (int32_t v = 0; v < 1024; ++v)
      if (st && st->freqs[v]) lo = std::min<int64_t>(lo, v), hi = std::max<int64_t>(hi, v);
    if (st && st->large_values)
      for (const auto& kv : *st->large_values) lo = std::min<int64_t>(lo, kv.first), hi = std::max<int64_t>(hi, kv.first);
  }
  // The bounds start out inverted, so this still holds when no value was counted, and there is no
  // codec to make.
  if (hi < lo) return nullptr;
  auto c = std::make_unique<BetaCodec>();
  c->kind = E_BETA;
  c->value_kind = value_kind;
  c->offset = (int32_t)-lo;
  // The width is the bit length of the largest difference: 7 takes 3 bits, 8 takes 4, and 0 takes
  // none.
  uint64_t range = (uint64_t)(hi - lo);
  int bits = 0;
  while (range) {
    ++bits;
    range >>= 1;
  }
  c->nbits = bits;
  return c;
}

}  // namespace

// The defaults fail, which covers directions a codec does not implement: SubexpCodec and
// GammaCodec decode but have no encode or store.
int cram_series_codec::decode(cram_slice_rec*, cram_block_rec*, void*, int*) { return -1; }
int cram_series_codec::encode(cram_slice_rec*, const void*, int) { return -1; }
int cram_series_codec::store(cram_block_rec*, const char*, int) { return -1; }

void cram_slice_index_blocks(cram_slice_rec* s) {
  // The table holds plain pointers to the blocks, so it has to be built again after blocks are
  // added or replaced.
  s->block_by_id.clear();
  int32_t lo = INT32_MAX, hi = INT32_MIN;
  for (auto& b : s->blocks) {
    if (!b || b->content_type != EXTERNAL) continue;
    lo = std::min(lo, b->content_id);
    hi = std::max(hi, b->content_id);
  }
  // Leaving the table empty sends find_external to its scan. A slice without external blocks goes
  // on and gets a table of nulls.
  if (lo != INT32_MAX && (lo < 0 || hi >= 1024)) return;
  s->block_by_id.assign(1024, nullptr);
  for (auto& b : s->blocks)
    if (b && b->content_type == EXTERNAL) s->block_by_id[(size_t)b->content_id] = b.get();
}

const char* cram_codec_name(int32_t kind) { return kind >= 0 && kind <= 9 ? kNames[kind] : "?"; }

cram_codec_ptr cram_make_decoder(int32_t kind, const uint8_t* data, int32_t size, int32_t value_kind, int version) {
  // Keeps the reader's end from lying before its start. The codec keeps no pointer into data,
  // because the builders copy the parameters out.
  if (size < 0) size = 0;
  Params pr{data, data + size};
  switch (kind) {
    case E_EXTERNAL: return make_external(pr, value_kind);
    case E_HUFFMAN: return make_huffman(pr, value_kind);
    case E_BYTE_ARRAY_LEN: return make_len(pr, value_kind, version);
    case E_BYTE_ARRAY_STOP: return make_stop(pr, value_kind, version);
    case E_BETA: return make_beta(pr, value_kind);
    case E_SUBEXP: return make_subexp(pr, value_kind);
    case E_GAMMA: return make_gamma(pr, value_kind);
    default:
      // Kinds that have a name but no decoder, such as GOLOMB, end here too.
      cram_notice(QM_FMT("Unimplemented codec of type %s\n"), kind >= 0 && kind <= 9 ? kNames[kind] : "(unknown)");
      return nullptr;
  }
}

cram_codec_ptr cram_make_encoder(int32_t kind, cram_stats* st, int32_t value_kind, const cram_encoder_option* opt,
                                 int version) {
  if (st && st->nvals == 0) {
    // The choice has not counted yet: count now, so an empty series gets no codec.
    int32_t distinct = 0;
    for (int32_t v = 0; v < 1024; ++v) distinct += st->freqs[v] != 0;
    if (st->large_values) distinct += (int32_t)st->large_values->size();
    if (distinct == 0) return nullptr;
  }
  switch (kind) {
    case E_EXTERNAL: {
      if (!is_int(value_kind) && value_kind != SERIES_BYTE && value_kind != SERIES_BYTE_ARRAY) break;
      auto c = std::make_unique<ExternalCodec>();
      c->kind = E_EXTERNAL;
      c->value_kind = value_kind;
      c->content_id = opt ? opt->content_id : 0;
      return c;
    }
    case E_HUFFMAN:
      // Codes are built from counts, so there is no Huffman encoder without statistics.
      return st ? huffman_encoder(st, value_kind) : nullptr;
    case E_BETA:
      return beta_encoder(st, value_kind, opt);
    case E_BYTE_ARRAY_STOP: {
      auto c = std::make_unique<ByteArrayStopCodec>();
      c->kind = E_BYTE_ARRAY_STOP;
      c->value_kind = value_kind;
      c->stop = opt ? (uint8_t)opt->stop : 0;
      c->content_id = opt ? opt->content_id : 0;
      return c;
    }
    case E_BYTE_ARRAY_LEN: {
      // The two parts are built without statistics, so a Beta part needs a range in its options
      // and a Huffman part gives null. If either part is missing the whole is refused, because
      // encode and store use both unchecked.
      if (!opt) return nullptr;
      auto c = std::make_unique<ByteArrayLenCodec>();
      c->kind = E_BYTE_ARRAY_LEN;
      c->value_kind = value_kind;
      c->len_codec = cram_make_encoder(opt->len_kind, nullptr, SERIES_INT, opt->len_opt, version);
      c->val_codec = cram_make_encoder(opt->val_kind, nullptr, value_kind, opt->val_opt, version);
      if (!c->len_codec || !c->val_codec) return nullptr;
      return c;
    }
    default:
      break;
  }
  cram_notice(QM_FMT("Unimplemented codec of type %s\n"), cram_codec_name(kind));
  return nullptr;
}

// Tells where a codec's data lies: the content id of an external block, -1 for the core block, -2
// when it takes no data. For a length-prefixed array the result speaks for the lengths and id2 for
// the bytes.
int cram_codec_block_ids(const cram_series_codec* c, int* id2) {
  if (id2) *id2 = -2;
  if (!c) return -2;
  // kind selects the cast, so it must agree with the object's real type; the builders set the two
  // together.
  switch (c->kind) {
    case E_NULL: return -2;
    case E_EXTERNAL: return static_cast<const ExternalCodec*>(c)->content_id;
    case E_BYTE_ARRAY_STOP: return static_cast<const ByteArrayStopCodec*>(c)->content_id;
    case E_HUFFMAN: return static_cast<const HuffmanCodec*>(c)->codes.size() == 1 ? -2 : -1;
    case E_GOLOMB:
    case E_BETA:
    case E_SUBEXP:
    case E_GOLOMB_RICE:
    case E_GAMMA: return -1;
    case E_BYTE_ARRAY_LEN: {
      auto* l = static_cast<const ByteArrayLenCodec*>(c);
      if (id2) *id2 = cram_codec_block_ids(l->val_codec.get(), nullptr);
      return cram_codec_block_ids(l->len_codec.get(), nullptr);
    }
    default:
      cram_notice(QM_FMT("Unknown codec type %d\n"), c->kind);
      return -1;
  }
}

// block_for is asked with a content id, or with -1 for the core block. The codec keeps the pointer
// it gets, so the block has to outlive the encoding.
void cram_codec_set_output(cram_series_codec* c, const std::function<cram_block_rec*(int32_t)>& block_for) {
  if (!c) return;
  switch (c->kind) {
    case E_EXTERNAL: c->out = block_for(static_cast<ExternalCodec*>(c)->content_id); break;
    case E_BYTE_ARRAY_STOP: c->out = block_for(static_cast<ByteArrayStopCodec*>(c)->content_id); break;
    case E_BYTE_ARRAY_LEN: {
      auto* l = static_cast<ByteArrayLenCodec*>(c);
      // The array codec writes nothing itself; its two parts do, each to its own output.
      cram_codec_set_output(l->len_codec.get(), block_for);
      cram_codec_set_output(l->val_codec.get(), block_for);
      break;
    }
    default: c->out = block_for(-1); break;
  }
}

int cram_bind_series_encoders(const cram_descriptor* fd, cram_stats* const* stats, bool sorted, int32_t max_apos,
                              std::vector<cram_codec_ptr>* codecs) {
  codecs->clear();
  codecs->resize(kCramSeriesSlots);
  int version = fd->version;
  // Lets the statistics pick the encoding, with the series number as content id. A series without
  // statistics or without values keeps a null slot, which is no error.
  auto chosen = [&](int id, int32_t value_kind) {
    cram_stats* st = stats[id];
    if (!st) return;
    int kind = cram_stats_encoding(fd, st);
    cram_encoder_option opt;
    opt.content_id = id;
    (*codecs)[(size_t)id] = cram_make_encoder(kind, st, value_kind, &opt, version);
  };
  // Uses a preset encoding without statistics; here a codec that cannot be made fails the whole
  // binding.
  auto fixed = [&](int id, int kind, const cram_encoder_option& opt, int32_t value_kind) {
    (*codecs)[(size_t)id] = cram_make_encoder(kind, nullptr, value_kind, &opt, version);
    return (*codecs)[(size_t)id] ? 0 : -1;
  };
  chosen(DS_BF, SERIES_INT);
  chosen(DS_CF, SERIES_INT);
  if (sorted) {
    chosen(DS_AP, SERIES_INT);
  } else {
    // With has_range set, the bit width follows from the bounds given here and not from counted
    // values, so no value may exceed max_apos.
    cram_encoder_option opt;
    opt.has_range = true;
    opt.max = max_apos;
    if (fixed(DS_AP, E_BETA, opt, SERIES_INT) < 0) return -1;
  }
  for (int id : {DS_RG, DS_MQ, DS_NS, DS_MF, DS_TS, DS_NP, DS_NF, DS_RL, DS_FN}) chosen(id, SERIES_INT);
  chosen(DS_FC, SERIES_BYTE);
  chosen(DS_FP, SERIES_INT);
  chosen(DS_DL, SERIES_INT);
  chosen(DS_BA, SERIES_BYTE);
  if (version >= 0x300) {
    // bb points at these locals. cram_make_encoder copies what it needs before it returns, so they
    // may go out of scope afterwards.
    cram_encoder_option len, val, bb;
    len.content_id = DS_BB_LEN;
    val.content_id = DS_BB;
    bb.len_kind = E_EXTERNAL;
    bb.val_kind = E_EXTERNAL;
    bb.len_opt = &len;
    bb.val_opt = &val;
    if (fixed(DS_BB, E_BYTE_ARRAY_LEN, bb, SERIES_BYTE_ARRAY) < 0) return -1;
  }
  chosen(DS_BS, SERIES_BYTE);
  // One option object serves all the stop-byte series in turn: each codec has copied content_id
  // before it is changed for the next.
  cram_encoder_option stop;
  if ((version >> 8) == 1) {
    chosen(DS_TC, SERIES_BYTE);
    chosen(DS_TN, SERIES_INT);
  } else {
    for (int id : {DS_TL, DS_RI, DS_RS, DS_PD, DS_HC}) chosen(id, SERIES_INT);
    stop.content_id = DS_SC;
    if (fixed(DS_SC, E_BYTE_ARRAY_STOP, stop, SERIES_BYTE_ARRAY) < 0) return -1;
  }
  stop.content_id = DS_IN;
  if (fixed(DS_IN, E_BYTE_ARRAY_STOP, stop, SERIES_BYTE_ARRAY) < 0) return -1;
  cram_encoder_option qs;
  qs.content_id = DS_QS;
  if (fixed(DS_QS, E_EXTERNAL, qs, SERIES_BYTE) < 0) return -1;
  stop.content_id = DS_RN;
  return fixed(DS_RN, E_BYTE_ARRAY_STOP, stop, SERIES_BYTE_ARRAY);
}

bool cram_codec_is_external_int(const cram_series_codec* c) {
  // The cast gives null for a null c as well as for another codec type, so both answer false.
  const auto* e = dynamic_cast<const ExternalCodec*>(c);
  return e && is_int(e->value_kind);
}
