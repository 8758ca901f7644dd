#pragma once
// A slice and a container's compression header as the reader holds them:
// the decoded headers, the slice's blocks (by content id where the ids
// allow a table) and the decode-side scratch blocks.
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include "sam/cram/cram_block.h"

struct cram_series_codec;
using cram_codec_ptr = std::unique_ptr<cram_series_codec>;

struct cram_slice_header {
  int32_t content_type = MAPPED_SLICE;
  int32_t ref_seq_id = 0;  // -1 unmapped reads, -2 several contigs
  int32_t ref_seq_start = 0;
  int32_t ref_seq_span = 0;
  int32_t num_records = 0;
  int64_t record_counter = 0;  // records before this slice in the file
  int32_t num_blocks = 0;
  std::vector<int32_t> content_ids;
  int32_t ref_base_id = -1;  // block of the embedded reference, -1 none
  uint8_t md5[16] = {};
};

// Scratch slots of a slice: the six every slice gets, with their content ids
// (read names, sequence, qualities, inserted bases, soft clips, tags), and
// room for the eight more that record decoding and encoding create.
constexpr int kSliceScratchSlots = 14;
constexpr int32_t kSliceScratchIds[6] = {11, 0, 12, 13, 14, 1};

// One decoded record of a slice. Offsets point into the slice's name, base,
// quality and tag blocks; `cigar` indexes the slice's CIGAR array.
struct cram_record {
  int32_t ref_id = -1;
  int32_t flags = 0;
  int32_t cram_flags = 0;  // 1 qualities stored, 2 detached, 4 mate downstream, 8 no sequence
  int32_t len = 0;
  int32_t apos = 0;  // 1-based
  int32_t rg = -1;
  int32_t name = 0;
  int32_t name_len = 0;
  int32_t mate_line = -1;
  int32_t mate_ref_id = -1;
  int32_t mate_pos = 0;
  int32_t tlen = INT32_MIN;  // INT32_MIN while unknown
  int32_t ntags = 0;
  int32_t aux = 0;
  int32_t aux_size = 0;
  int32_t seq = 0;
  int32_t qual = 0;
  int32_t cigar = 0;
  int32_t ncigar = 0;
  int32_t aend = 0;  // 1-based last reference position covered
  int32_t mqual = 0;
  int32_t mate_flags = 0;  // 1 mate reversed, 2 mate unmapped
  int32_t feature = 0;     // writing: the first of the record's features
  int32_t nfeature = 0;
  int32_t tl = 0;          // writing: the record's tag-list number
};

// One read feature of a record being written: its 1-based read position,
// its code and what the code needs (a base and substitution code, a length,
// or an offset and count of bases in the slice's sequence block).
struct cram_feature {
  int32_t pos = 0;
  char code = 0;
  uint8_t base = 0;
  uint8_t sub = 0;
  int32_t len = 0;
  int32_t offset = 0;
};

struct cram_slice_rec {
  cram_slice_header hdr;
  cram_block_ptr hdr_block;
  std::vector<cram_block_ptr> blocks;
  // By content id, when every external id lies in 0..1023; empty otherwise.
  std::vector<cram_block_rec*> block_by_id;
  int64_t hdr_block_size = 0;  // bytes of the header block in the file
  int64_t data_size = 0;       // bytes of the data blocks in the file
  int64_t last_apos = 0;
  cram_block_ptr scratch[kSliceScratchSlots];

  // Decoding.
  std::vector<cram_record> crecs;
  std::vector<uint32_t> cigar;
  std::vector<cram_feature> features;  // writing
  // The slice's reference window: base of 1-based position p at
  // ref[p - ref_start]; `ref_owned` when it came from the reference cache.
  char* ref = nullptr;
  int32_t ref_start = 0, ref_end = 0, ref_id = -1;
  bool ref_owned = false;
};

using cram_slice_ptr = std::unique_ptr<cram_slice_rec>;

// A new slice of that content type with its six scratch blocks.
cram_slice_ptr cram_slice_new(int32_t content_type);

// Data series in the order of the selection bits (bit 0 first).
enum cram_series_bit : int32_t {
  SEL_BF, SEL_AP, SEL_FP, SEL_RL, SEL_DL, SEL_NF, SEL_BA, SEL_QS, SEL_FC, SEL_FN, SEL_BS, SEL_IN, SEL_RG,
  SEL_MQ, SEL_TL, SEL_RN, SEL_NS, SEL_NP, SEL_TS, SEL_MF, SEL_CF, SEL_RI, SEL_RS, SEL_PD, SEL_HC, SEL_SC,
  SEL_BB, SEL_BB_LEN, SEL_QQ, SEL_QQ_LEN, SEL_TAGS, SEL_COUNT
};
constexpr uint32_t kSelectAll = (1u << SEL_COUNT) - 1;

struct cram_tag_codec {
  int32_t key = 0;  // name letter 1 << 16 | name letter 2 << 8 | type letter
  int32_t encoding = 0;
  int32_t param_offset = 0;  // of the parameters in the compression header block
  int32_t param_len = 0;
  cram_codec_ptr codec;
};

struct cram_compression_header {
  // Stored here only by 1.x files; later versions keep them in the container.
  int32_t ref_seq_id = 0, ref_seq_start = 0, ref_seq_span = 0, num_records = 0;
  std::vector<int32_t> landmark;

  bool mapped_qs_included = false;    // MI
  bool unmapped_qs_included = false;  // UI
  bool unmapped_placed = false;       // PI
  bool read_names_included = false;   // RN
  bool ap_delta = true;               // AP
  // Base produced by substitution codes 0..3 for reference A, C, G, T, N.
  char substitution[5][4] = {{'C', 'G', 'T', 'N'}, {'A', 'G', 'T', 'N'}, {'A', 'C', 'T', 'N'},
                             {'A', 'C', 'G', 'N'}, {'A', 'C', 'G', 'T'}};
  // Tag dictionary: lists of 3-byte keys, each ending at a NUL.
  std::vector<uint8_t> tag_dict;
  std::vector<int32_t> tag_lists;  // offset of each list in tag_dict

  std::vector<cram_codec_ptr> codecs;  // 47 slots by series id
  std::vector<cram_tag_codec> tags;
  uint32_t selected = kSelectAll;

  cram_compression_header();
  ~cram_compression_header();
  // The codec of a tag key, or null.
  cram_tag_codec* findTag(int32_t key);
};

using cram_compression_header_ptr = std::unique_ptr<cram_compression_header>;
