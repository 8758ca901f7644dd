#pragma once
// Data-series codecs: the CRAM encodings through which every record field
// and tag is read and written. Decoders are made from a compression
// header's description; encoders from value statistics, and describe
// themselves back into a compression header.
//
// Decoders trust nothing in their description or their blocks: parameter
// lengths must be consumed exactly, code lengths and bit counts must fit
// 32-bit values, and running out of bytes or bits fails the decode (-1).
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "sam/cram/cram_block.h"
#include "sam/cram/cram_slice.h"

struct cram_stats;
struct cram_descriptor;

enum cram_encoding : int32_t {
  E_NULL = 0,
  E_EXTERNAL = 1,
  E_GOLOMB = 2,
  E_HUFFMAN = 3,
  E_BYTE_ARRAY_LEN = 4,
  E_BYTE_ARRAY_STOP = 5,
  E_BETA = 6,
  E_SUBEXP = 7,
  E_GOLOMB_RICE = 8,
  E_GAMMA = 9,
};

// What the caller's buffer holds.
enum cram_series_kind : int32_t {
  SERIES_INT = 1,    // int32_t values
  SERIES_LONG = 2,   // treated as SERIES_INT
  SERIES_BYTE = 3,   // bytes
  SERIES_BYTE_ARRAY = 4,        // bytes whose count the codec reports
  SERIES_BYTE_ARRAY_BLOCK = 5,  // a cram_block_rec the bytes are appended to
};

// Data-series ids (also the content ids of their external blocks).
enum cram_series_id : int32_t {
  DS_RN = 11, DS_QS, DS_IN, DS_SC, DS_BF, DS_CF, DS_AP, DS_RG, DS_MQ, DS_NS, DS_MF, DS_TS, DS_NP, DS_NF,
  DS_RL, DS_FN, DS_FC, DS_FP, DS_DL, DS_BA, DS_BS, DS_TL, DS_RI, DS_RS, DS_PD, DS_HC, DS_BB, DS_QQ,
  DS_TN, DS_BB_LEN = 42, DS_TC = 44,
};

// Fills block_by_id as slice reading does.
void cram_slice_index_blocks(cram_slice_rec* s);

struct cram_series_codec {
  int32_t kind = E_NULL;
  cram_block_rec* out = nullptr;  // encoders: the block encode appends to

  virtual ~cram_series_codec() = default;
  // Fills `out` with *count values. For SERIES_BYTE_ARRAY *count is the
  // room in `out` on entry and the bytes produced on return; nothing beyond
  // that room is written. 0 or -1.
  [[nodiscard]] virtual int decode(cram_slice_rec* s, cram_block_rec* core, void* out, int* count);
  [[nodiscard]] virtual int encode(cram_slice_rec* s, const void* in, int count);
  // Appends the prefix, then kind, parameter length and parameters; the
  // bytes appended, or -1.
  virtual int store(cram_block_rec* b, const char* prefix, int version);
};


// Options of encoders that are not made from statistics alone.
struct cram_encoder_option {
  int32_t content_id = 0;  // EXTERNAL, BYTE_ARRAY_STOP
  int32_t stop = 0;        // BYTE_ARRAY_STOP
  bool has_range = false;  // BETA: {min, max} instead of the statistics'
  int32_t min = 0, max = 0;
  // BYTE_ARRAY_LEN: the inner encoders.
  int32_t len_kind = E_NULL, val_kind = E_NULL;
  const cram_encoder_option* len_opt = nullptr;
  const cram_encoder_option* val_opt = nullptr;
};

// Null (with the message on standard error) when the description is
// malformed or names an encoding without a decoder.
cram_codec_ptr cram_make_decoder(int32_t kind, const uint8_t* data, int32_t size, int32_t value_kind, int version);
// Null when the statistics hold no value (the series gets no codec), or
// when the kind has no encoder.
cram_codec_ptr cram_make_encoder(int32_t kind, cram_stats* st, int32_t value_kind, const cram_encoder_option* opt,
                                 int version);
// The block a codec reads: -2 none, -1 the core block, else a content id;
// the second id of BYTE_ARRAY_LEN through id2.
int cram_codec_block_ids(const cram_series_codec* c, int* id2);
const char* cram_codec_name(int32_t kind);
// True for the EXTERNAL decoder of integers, which takes any number of
// values per call.
bool cram_codec_is_external_int(const cram_series_codec* c);
// Attaches an encoder's output blocks (the inner encoders' too): block_for
// gets the content id an encoder writes, -1 for the core block.
void cram_codec_set_output(cram_series_codec* c, const std::function<cram_block_rec*(int32_t)>& block_for);

// Encoders of every series of a container being written. `stats` holds the
// statistics of series 11..38 at their ids; codecs receives 47 slots.
[[nodiscard]] int cram_bind_series_encoders(const cram_descriptor* fd, cram_stats* const* stats, bool sorted,
                                            int32_t max_apos, std::vector<cram_codec_ptr>* codecs);
