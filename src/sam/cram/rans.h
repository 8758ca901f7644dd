#pragma once
// The static rANS entropy coder of CRAM 3.0 (block method 4), order 0 and
// order 1: four interleaved states, 12-bit frequencies, byte-wise
// renormalisation at 2^23.
//
// Stream: byte 0 the order, bytes 1-4 the bytes after this 9-byte header,
// bytes 5-8 the uncompressed size, then the frequency table, the four final
// states and the renormalisation bytes. Our tables add up to 4095 per
// context.
//
// The decoders trust nothing in the stream: the stated sizes must agree
// with the stream given, every table must fit its 4096 slots, a state that
// lands on a slot no symbol owns fails, and coded data that end early fail;
// no byte outside the stream is ever read.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/byte_buffer.h"

// Compression: false only when the table cannot be built (the caller then
// counts the method as failed).
[[nodiscard]] bool rans_compress_O0(const uint8_t* in, size_t size, ByteBuffer* out);
[[nodiscard]] bool rans_compress_O1(const uint8_t* in, size_t size, ByteBuffer* out);
// Order 1 when asked and the input has at least 4 bytes; order 0 otherwise.
[[nodiscard]] bool rans_encode_order(const uint8_t* in, size_t size, ByteBuffer* out, bool order1);

// Decompression. `expected` is the size the caller knows the output must
// have (the block's uncompressed size): a stream stating another size is
// refused before anything is allocated. -1 accepts the stated size.
[[nodiscard]] bool rans_uncompress_O0(const uint8_t* in, size_t size, int64_t expected, ByteBuffer* out);
[[nodiscard]] bool rans_uncompress_O1(const uint8_t* in, size_t size, int64_t expected, ByteBuffer* out);
// By the order byte of the stream.
[[nodiscard]] bool rans_decode_any(const uint8_t* in, size_t size, int64_t expected, ByteBuffer* out);
// The uncompressed size a stream states, or -1 when it has no header.
int64_t rans_stated_size(const uint8_t* in, size_t size);
