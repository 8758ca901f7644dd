#pragma once
// Reading a container's compression header and a slice's header, and
// choosing which data series (and so which blocks) a slice decode needs for
// the SAM fields asked for.
#include <cstdint>

#include "sam/cram/cram_slice.h"

struct cram_descriptor;

// SAM fields of the required-fields mask.
enum cram_required_field : int32_t {
  SAM_QNAME = 1, SAM_FLAG = 2, SAM_RNAME = 4, SAM_POS = 8, SAM_MAPQ = 16, SAM_CIGAR = 32, SAM_RNEXT = 64,
  SAM_PNEXT = 128, SAM_TLEN = 256, SAM_SEQ = 512, SAM_QUAL = 1024, SAM_AUX = 2048, SAM_RGAUX = 4096,
};
constexpr int32_t kSamAllFields = 0x1FFF;

// Null on damage (bit 0x4: a size that does not match what its map holds, a
// decoder that cannot be made, a block that does not uncompress).
cram_compression_header_ptr cram_parse_compression_header(cram_descriptor* fd, cram_block_rec* b);
// Reads the TD value at [p, end) into h: the bytes consumed, or -1.
int cram_parse_tag_dictionary(const uint8_t* p, const uint8_t* end, cram_compression_header* h);
// 0, or -1 with bit 0x4 when the block is not a slice header or is cut short.
[[nodiscard]] int cram_parse_slice_header(cram_descriptor* fd, cram_block_rec* b, cram_slice_header* out);
// Selects the series the descriptor's required fields need in this slice
// and uncompresses their blocks; 0 or -1.
[[nodiscard]] int cram_select_data_series(cram_descriptor* fd, cram_compression_header* h, cram_slice_rec* s);
