// Feeds arbitrary bytes to the CRAM physical layer and codecs: whole files
// (container headers, blocks, CRC32, decompression by every method),
// rANS streams alone, and codec descriptions decoded over blocks made of
// the rest of the input. Nothing may read outside its buffers, allocate
// without bound or crash; damage only fails.
//
// Input forms, chosen by the first byte (mod 3):
//   0: [0][CRAM file as written]
//   1: [1][rANS stream]
//   2: [2][kind][value kind][version byte][params length][params][core][external]
#include <cstddef>
#include <cstdint>
#include <vector>

#include "io/memory_handle.h"
#include "sam/cram/cram_codecs.h"
#include "sam/cram/cram_io.h"
#include "sam/cram/rans.h"

namespace {

// Decompressed sizes beyond this are skipped: the fuzzer's memory limit,
// not a property of the format.
constexpr int32_t kMaxSize = 16 << 20;

void walk_file(const uint8_t* data, size_t size) {
  auto* io = new MemoryIOHandle(data, (int64_t)size);
  cram_descriptor* fd = cram_open_handle(io, "fuzz.cram", "r");
  if (!fd) {
    delete io;
    return;
  }
  fd->ignore_crc32 = size > 0 && (data[size - 1] & 1);  // both roads
  for (int n = 0; n < 64; ++n) {
    cram_container_ptr c = cram_container_read(fd);
    if (!c) break;
    int64_t left = c->length;
    while (left > 0) {
      cram_block_ptr b = cram_block_read(fd, left);
      if (!b) break;
      left -= cram_block_size_written(*b, fd->version);
      if (b->uncomp_size <= kMaxSize) (void)cram_uncompress_block(b.get());
    }
    if (left > 0) break;
  }
  (void)cram_close(fd);
}

void decode_rans(const uint8_t* data, size_t size) {
  int64_t stated = rans_stated_size(data, size);
  if (stated < 0 || stated > kMaxSize) return;
  std::vector<uint8_t> out;
  (void)rans_decode_any(data, size, stated, &out);
}

void decode_codec(const uint8_t* data, size_t size) {
  if (size < 4) return;
  int32_t kind = data[0] % 11;
  int32_t value_kind = 1 + data[1] % 5;
  int version = data[2] & 1 ? 0x100 : 0x300;
  size_t plen = data[3];
  data += 4;
  size -= 4;
  if (plen > size) return;
  cram_codec_ptr codec = cram_make_decoder(kind, data, (int32_t)plen, value_kind, version);
  if (!codec) return;
  data += plen;
  size -= plen;
  size_t half = size / 2;
  cram_block_ptr core = cram_block_new(CORE, 0);
  if (cram_block_append(core.get(), data, (int64_t)half) < 0) return;
  cram_block_seal(core.get());
  core->byte = 0;
  cram_slice_rec slice;
  // The rest as external blocks with a few ids the descriptions name.
  for (int32_t id : {0, 1, 11, 12, 37, 42}) {
    cram_block_ptr b = cram_block_new(EXTERNAL, id);
    if (cram_block_append(b.get(), data + half, (int64_t)(size - half)) < 0) return;
    cram_block_seal(b.get());
    b->byte = 0;
    slice.blocks.push_back(std::move(b));
  }
  cram_slice_index_blocks(&slice);
  (void)cram_codec_block_ids(codec.get(), nullptr);
  std::vector<int32_t> ints(64);
  std::vector<uint8_t> bytes(256);
  for (int round = 0; round < 32; ++round) {
    int rc;
    if (value_kind == SERIES_BYTE_ARRAY_BLOCK) {
      cram_block_rec sink;
      int n = 16;
      rc = codec->decode(&slice, core.get(), &sink, &n);
    } else if (value_kind == SERIES_BYTE || value_kind == SERIES_BYTE_ARRAY) {
      int n = value_kind == SERIES_BYTE ? 16 : (int)bytes.size();
      rc = codec->decode(&slice, core.get(), bytes.data(), &n);
    } else {
      int n = (int)ints.size();
      rc = codec->decode(&slice, core.get(), ints.data(), &n);
    }
    if (rc < 0) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  switch (data[0] % 3) {
    case 0: walk_file(data + 1, size - 1); break;
    case 1: decode_rans(data + 1, size - 1); break;
    default: decode_codec(data + 1, size - 1); break;
  }
  return 0;
}
