/*
 * Parses the compression header and slice headers of CRAM containers and decides which data series
 * a slice has to decode. The parsers run a checked byte reader over an uncompressed block; damage
 * sets CRAM_ERR_IO on the descriptor and yields null or -1. The decoders built from the
 * compression header are what cram_select_data_series works on, so that header must be parsed
 * first. Selection turns the descriptor's required fields into series bits, uncompresses the
 * blocks those series read and leaves the resulting mask in the header.
 */
#include "sam/cram/cram_headers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/errfmt.h"
#include "sam/cram/cram_codecs.h"
#include "sam/cram/cram_int.h"
#include "sam/cram/cram_io.h"
#include "sam/cram/cram_notice.h"

// Slots are indexed by series id, so they all exist from the start. A series with no entry in the
// file keeps a null slot, which users have to test for.
cram_compression_header::cram_compression_header() { codecs.resize(kCramSeriesSlots); }
cram_compression_header::~cram_compression_header() = default;

cram_tag_codec* cram_compression_header::findTag(int32_t key) {
  for (auto& t : tags)
    if (t.key == key) return &t;
  return nullptr;
}

cram_slice_ptr cram_slice_new(int32_t content_type) {
  auto s = std::make_unique<cram_slice_rec>();
  s->hdr.content_type = content_type;
  for (int i = 0; i < 6; ++i) s->scratch[i] = cram_block_new(EXTERNAL, kSliceScratchIds[i]);
  return s;
}

namespace {

using Reader = cram_byte_reader;

struct SeriesKey {
  char key[3];
  int32_t id;
  int32_t value_kind;
};

// Maps a two-letter key to its codec slot and to the kind of value the decoder must deliver. The
// table is searched by key, so its order is free.
const SeriesKey kSeriesKeys[] = {
    {"RN", DS_RN, SERIES_BYTE_ARRAY_BLOCK}, {"QS", DS_QS, SERIES_BYTE}, {"IN", DS_IN, SERIES_BYTE_ARRAY},
    {"SC", DS_SC, SERIES_BYTE_ARRAY},       {"BF", DS_BF, SERIES_INT},  {"CF", DS_CF, SERIES_INT},
    {"AP", DS_AP, SERIES_INT},              {"RG", DS_RG, SERIES_INT},  {"MQ", DS_MQ, SERIES_INT},
    {"NS", DS_NS, SERIES_INT},              {"MF", DS_MF, SERIES_INT},  {"TS", DS_TS, SERIES_INT},
    {"NP", DS_NP, SERIES_INT},              {"NF", DS_NF, SERIES_INT},  {"RL", DS_RL, SERIES_INT},
    {"FN", DS_FN, SERIES_INT},              {"FC", DS_FC, SERIES_BYTE}, {"FP", DS_FP, SERIES_INT},
    {"DL", DS_DL, SERIES_INT},              {"BA", DS_BA, SERIES_BYTE}, {"BS", DS_BS, SERIES_BYTE},
    {"TL", DS_TL, SERIES_INT},              {"RI", DS_RI, SERIES_INT},  {"RS", DS_RS, SERIES_INT},
    {"PD", DS_PD, SERIES_INT},              {"HC", DS_HC, SERIES_INT},  {"BB", DS_BB, SERIES_BYTE_ARRAY},
    {"QQ", DS_QQ, SERIES_BYTE_ARRAY},       {"TN", DS_TN, SERIES_INT},  {"TC", DS_TC, SERIES_BYTE},
};

cram_compression_header_ptr damaged(cram_descriptor* fd) {
  fd->err_bits |= CRAM_ERR_IO;
  return nullptr;
}

// One map: its size, then its entry count and entries, which must use up
// exactly that size. `entry` reads one entry and returns false on damage.
template <typename Entry>
bool read_map(Reader* r, Entry entry) {
  int32_t size = r->itf8();
  // Checked against the bytes left before the inner reader is built, so that an entry cannot read
  // beyond the map or the block.
  if (!r->ok || size < 0 || size > r->end - r->p) return false;
  const uint8_t* start = r->p;
  Reader m{r->p, r->p + size};
  int32_t count = m.itf8();
  if (!m.ok || count < 0) return false;
  for (int32_t i = 0; i < count; ++i)
    if (!entry(&m) || !m.ok) return false;
  // Entries that use too little or too much are caught here: a map of size 10 must end exactly 10
  // bytes after start, or the header counts as damaged.
  if (m.p != start + size) return false;
  r->p = m.p;
  return true;
}

bool read_preservation_entry(cram_descriptor* fd, cram_compression_header* h, Reader* m) {
  const uint8_t* key = m->take(2);
  if (!key) return false;
  auto flag = [&](bool* v) {
    const uint8_t* b = m->take(1);
    if (b) *v = *b != 0;
    return b != nullptr;
  };
  if (!memcmp(key, "MI", 2)) return flag(&h->mapped_qs_included);
  if (!memcmp(key, "UI", 2)) return flag(&h->unmapped_qs_included);
  if (!memcmp(key, "PI", 2)) return flag(&h->unmapped_placed);
  if (!memcmp(key, "RN", 2)) return flag(&h->read_names_included);
  if (!memcmp(key, "AP", 2)) return flag(&h->ap_delta);
  if (!memcmp(key, "RR", 2)) {
    bool rr = true;
    if (!flag(&rr)) return false;
    // This entry changes the descriptor rather than the header, with the sense reversed: a stored
    // 0 sets no_ref and a stored 1 clears it.
    fd->no_ref = !rr;
    return true;
  }
  if (!memcmp(key, "SM", 2)) {
    const uint8_t* sm = m->take(5);
    if (!sm) return false;
    static const char kBases[] = "ACGTN";
    // Each row byte holds four 2-bit codes, high bits first, one for each base other than the
    // row's own. In row A the byte 0x1B (00 01 10 11) makes code 0 mean C, 1 G, 2 T and 3 N.
    for (int r = 0; r < 5; ++r) {
      int shift = 6;
      for (int o = 0; o < 5; ++o) {
        if (o == r) continue;
        h->substitution[r][(sm[r] >> shift) & 3] = kBases[o];
        shift -= 2;
      }
    }
    return true;
  }
  if (!memcmp(key, "TD", 2)) {
    // The dictionary carries its own length, so the parser is given the rest of the map and
    // reports how many bytes it used.
    int n = cram_parse_tag_dictionary(m->p, m->end, h);
    if (n < 0) return false;
    m->p += n;
    return true;
  }
  cram_notice(QM_FMT("Unrecognised preservation map key %c%c\n"), key[0], key[1]);
  // An unknown key is taken to have a one-byte value, like the flags. A longer value would throw
  // off the entries after it.
  return m->take(1) != nullptr;
}

bool read_series_entry(cram_descriptor* fd, cram_compression_header* h, Reader* m) {
  const uint8_t* key = m->take(2);
  int32_t encoding = m->itf8();
  int32_t len = m->itf8();
  // Taken by length whatever the key or encoding, so an entry that is skipped still leaves the
  // reader at the next one.
  const uint8_t* params = m->take(len);
  if (!key || !params) return false;
  if (encoding == E_NULL) return true;
  for (const SeriesKey& k : kSeriesKeys) {
    if (memcmp(k.key, key, 2) != 0) continue;
    h->codecs[(size_t)k.id] = cram_make_decoder(encoding, params, len, k.value_kind, fd->version);
    return h->codecs[(size_t)k.id] != nullptr;
  }
  // These two keys are accepted without a codec and without a notice.
  if (!memcmp(key, "TM", 2) || !memcmp(key, "TV", 2)) return true;
  cram_notice(QM_FMT("Unrecognised key: %.2s\n"), (const char*)key);
  return true;
}

bool read_tag_entry(cram_descriptor* fd, cram_compression_header* h, const uint8_t* block_start, Reader* m) {
  int32_t key = m->itf8();
  int32_t encoding = m->itf8();
  int32_t len = m->itf8();
  const uint8_t* params = m->take(len);
  if (!params) return false;
  cram_tag_codec t;
  // The low three bytes hold the tag's two letters and its type: NM of type C is 0x4E4D43.
  t.key = key & 0xFFFFFF;
  t.encoding = encoding;
  t.param_offset = (int32_t)(params - block_start);
  t.param_len = len;
  t.codec = cram_make_decoder(encoding, params, len, SERIES_BYTE_ARRAY_BLOCK, fd->version);
  if (!t.codec) return false;
  // The newest entry of a key wins, as a lookup from the front would find it.
  if (cram_tag_codec* old = h->findTag(t.key)) {
    *old = std::move(t);
  } else {
    h->tags.push_back(std::move(t));
  }
  return true;
}

}  // namespace

// Splits the dictionary into zero-ended lists and notes where each starts: the 8 bytes N M C 0 M D
// Z 0 give tag_lists 0 and 4. Returns the bytes used, size prefix included, or -1 on damage.
int cram_parse_tag_dictionary(const uint8_t* p, const uint8_t* end, cram_compression_header* h) {
  Reader r{p, end};
  int32_t size = r.itf8();
  const uint8_t* bytes = r.take(size);
  if (!r.ok) return -1;
  // Cleared first, so a repeated dictionary replaces the earlier one instead of adding to it.
  h->tag_dict.clear();
  h->tag_lists.clear();
  if (size == 0) return (int)(r.p - p);
  h->tag_dict.assign(bytes, bytes + size);
  // A missing final zero is supplied, as the loop below records a list only when it meets its end.
  if (h->tag_dict.back() != 0) h->tag_dict.push_back(0);
  int32_t start = 0;
  for (size_t i = 0; i < h->tag_dict.size(); ++i) {
    if (h->tag_dict[i] != 0) continue;
    h->tag_lists.push_back(start);
    start = (int32_t)i + 1;
  }
  return (int)(r.p - p);
}

cram_compression_header_ptr cram_parse_compression_header(cram_descriptor* fd, cram_block_rec* b) {
  if (b->method != RAW && cram_uncompress_block(b) < 0) return damaged(fd);
  auto h = std::make_unique<cram_compression_header>();
  const uint8_t* start = b->data.data();
  // The end is the smaller of the stated size and the storage, so a wrong uncomp_size cannot carry
  // the reader past the data.
  Reader r{start, start + std::min<int64_t>(b->uncomp_size, b->alloc())};
  // The major version sits above the low byte: 0x0300 >> 8 is 3. Major version 1 puts the
  // reference range, record count and landmarks ahead of the maps.
  if ((fd->version >> 8) == 1) {
    h->ref_seq_id = r.itf8();
    h->ref_seq_start = r.itf8();
    h->ref_seq_span = r.itf8();
    h->num_records = r.itf8();
    int32_t n = r.itf8();
    // Every landmark takes at least one byte.
    if (!r.ok || n < 0 || n > r.end - r.p) return damaged(fd);
    for (int32_t i = 0; i < n; ++i) h->landmark.push_back(r.itf8());
    if (!r.ok) return damaged(fd);
  }
  auto* hp = h.get();
  // The maps follow one another in the block, so the order of these calls is fixed, and the first
  // that fails ends the parse.
  if (!read_map(&r, [&](Reader* m) { return read_preservation_entry(fd, hp, m); }) ||
      !read_map(&r, [&](Reader* m) { return read_series_entry(fd, hp, m); }) ||
      !read_map(&r, [&](Reader* m) { return read_tag_entry(fd, hp, start, m); }))
    return damaged(fd);
  return h;
}

int cram_parse_slice_header(cram_descriptor* fd, cram_block_rec* b, cram_slice_header* out) {
  auto fail = [&]() {
    fd->err_bits |= CRAM_ERR_IO;
    return -1;
  };
  if (b->content_type != MAPPED_SLICE && b->content_type != UNMAPPED_SLICE) return fail();
  if (b->method != RAW && cram_uncompress_block(b) < 0) return fail();
  const uint8_t* start = b->data.data();
  Reader r{start, start + std::min<int64_t>(b->uncomp_size, b->alloc())};
  // Filled locally and moved to *out at the very end, so a failure leaves *out untouched.
  cram_slice_header h;
  int major = fd->version >> 8;
  bool mapped = b->content_type == MAPPED_SLICE;
  h.content_type = b->content_type;
  if (mapped) {
    h.ref_seq_id = r.itf8();
    h.ref_seq_start = r.itf8();
    h.ref_seq_span = r.itf8();
  }
  h.num_records = r.itf8();
  // Major version 1 has no counter, 2 stores it as ITF8 and later ones as LTF8. Reading the wrong
  // form would shift every field after it.
  if (major == 2) h.record_counter = r.itf8();
  if (major >= 3) h.record_counter = r.ltf8();
  h.num_blocks = r.itf8();
  int32_t n_ids = r.itf8();
  // Each id takes at least one byte: a count beyond the block is damage.
  if (!r.ok || h.num_records < 0 || h.num_blocks < 0 || n_ids < 0 || n_ids > r.end - r.p) return fail();
  h.content_ids.reserve((size_t)n_ids);
  for (int32_t i = 0; i < n_ids; ++i) h.content_ids.push_back(r.itf8());
  if (mapped) h.ref_base_id = r.itf8();
  if (major >= 2) {
    const uint8_t* md5 = r.take(16);
    if (md5) memcpy(h.md5, md5, 16);
  }
  if (!r.ok) return fail();
  *out = std::move(h);
  return 0;
}

namespace {

// Series id of each selection bit (-1: no codec slot of its own).
const int32_t kSeriesOfBit[SEL_COUNT] = {
    DS_BF, DS_AP, DS_FP, DS_RL, DS_DL, DS_NF, DS_BA, DS_QS, DS_FC, DS_FN, DS_BS, DS_IN, DS_RG, DS_MQ, DS_TL, DS_RN,
    DS_NS, DS_NP, DS_TS, DS_MF, DS_CF, DS_RI, DS_RS, DS_PD, DS_HC, DS_SC, DS_BB, -1,    DS_QQ, -1,    -1};

constexpr uint32_t bit(int b) { return 1u << b; }
constexpr uint32_t kCigarSeries = bit(SEL_FN) | bit(SEL_FP) | bit(SEL_FC) | bit(SEL_DL) | bit(SEL_IN) |
                                  bit(SEL_SC) | bit(SEL_HC) | bit(SEL_PD) | bit(SEL_RS) | bit(SEL_RL) | bit(SEL_BF);
// Bases are rebuilt from the read's features, so sequence and quality need all that the cigar
// needs and more.
constexpr uint32_t kSeqSeries = kCigarSeries | bit(SEL_BA) | bit(SEL_QS) | bit(SEL_BS) | bit(SEL_AP) |
                                bit(SEL_BB) | bit(SEL_QQ);

// Lists the series each field asks for; close_series then adds what those depend on.
uint32_t series_of_fields(int32_t f) {
  uint32_t s = 0;
  if (f & SAM_QNAME) s |= bit(SEL_RN);
  if (f & SAM_FLAG) s |= bit(SEL_BF);
  if (f & SAM_RNAME) s |= bit(SEL_RI) | bit(SEL_BF);
  if (f & SAM_POS) s |= bit(SEL_AP) | bit(SEL_BF);
  if (f & SAM_MAPQ) s |= bit(SEL_MQ);
  if (f & SAM_CIGAR) s |= kCigarSeries;
  if (f & SAM_RNEXT) s |= bit(SEL_CF) | bit(SEL_NF) | bit(SEL_RI) | bit(SEL_NS) | bit(SEL_BF);
  if (f & SAM_PNEXT) s |= bit(SEL_CF) | bit(SEL_NF) | bit(SEL_AP) | bit(SEL_NP) | bit(SEL_BF);
  if (f & SAM_TLEN)
    s |= bit(SEL_CF) | bit(SEL_NF) | bit(SEL_AP) | bit(SEL_TS) | bit(SEL_BF) | bit(SEL_MF) | bit(SEL_RI) | kCigarSeries;
  if (f & (SAM_SEQ | SAM_QUAL)) s |= kSeqSeries;
  if (f & SAM_AUX) s |= bit(SEL_RG) | bit(SEL_TL) | bit(SEL_TAGS);
  if (f & SAM_RGAUX) s |= bit(SEL_RG) | bit(SEL_BF);
  return s;
}

// The dependencies between series, applied until nothing changes.
uint32_t close_series(uint32_t s, bool names_stored) {
  // Bits are only ever added, so the loop ends, and repeating it frees the rules from their order.
  // From BS alone the first pass adds FC, FP, RL, FN and RI, and the second adds nothing.
  while (true) {
    uint32_t was = s;
    if (s & (bit(SEL_RS) | bit(SEL_PD) | bit(SEL_HC) | bit(SEL_QS) | bit(SEL_IN) | bit(SEL_SC) | bit(SEL_BS) |
             bit(SEL_DL) | bit(SEL_BA) | bit(SEL_BB) | bit(SEL_QQ)))
      s |= bit(SEL_FC) | bit(SEL_FP);
    // BF is taken out of the test because kSeqSeries contains it, and asking for flags alone must
    // not draw in read lengths.
    if (s & (kSeqSeries & ~bit(SEL_BF))) s |= bit(SEL_RL);
    if (s & bit(SEL_FP)) s |= bit(SEL_FC) | bit(SEL_FN);
    if (s & bit(SEL_FC)) s |= bit(SEL_FN);
    if (s & bit(SEL_TAGS)) s |= bit(SEL_TL);
    if (s & bit(SEL_MQ)) s |= bit(SEL_BF);
    if (s & bit(SEL_BS)) s |= bit(SEL_RI);
    if (s & (bit(SEL_MF) | bit(SEL_NS) | bit(SEL_NP) | bit(SEL_TS) | bit(SEL_NF))) s |= bit(SEL_CF);
    // Names that are not stored have to be generated alike for both mates, which takes the mate
    // information in CF and NF.
    if ((s & bit(SEL_RN)) && !names_stored) s |= bit(SEL_CF) | bit(SEL_NF);
    if (s & (bit(SEL_BA) | bit(SEL_QS) | bit(SEL_BB) | bit(SEL_QQ))) s |= bit(SEL_BF) | bit(SEL_CF) | bit(SEL_RL);
    if (s == was) return s;
  }
}

// Uncompresses a block into the storage of a block of the descriptor's
// spare slice: the smallest that holds it, else the largest there is.
int uncompress_block(cram_descriptor* fd, cram_block_rec* b) {
  ByteBuffer room;
  if (fd->spare_slice) {
    std::vector<cram_block_ptr>& old = fd->spare_slice->blocks;
    const size_t need = (size_t)b->uncomp_size;
    // A room that holds the block beats one that does not; among those that
    // do the smaller, among those that do not the larger.
    auto better = [need](size_t have, size_t than) {
      // For a need of 100 with rooms of 80, 120 and 300, the 120 wins. For a need of 400 none
      // fits, and the 300 wins as the one with least to grow.
      bool fits = have >= need, other_fits = than >= need;
      return fits != other_fits ? fits : fits ? have < than : have > than;
    };
    size_t best = old.size();
    for (size_t i = 0; i < old.size(); ++i)
      if (old[i] && (best == old.size() || better(old[i]->data.capacity(), old[best]->data.capacity()))) best = i;
    if (best < old.size()) {
      // The storage is taken and its block dropped from the spare slice, so no room is handed out
      // twice. The last block fills the gap, which changes the order of the spare blocks. With
      // nothing to take, room stays an empty buffer.
      room.swap(old[best]->data);
      old[best] = std::move(old.back());
      old.pop_back();
    }
  }
  return cram_uncompress_block_into(b, &room);
}

}  // namespace

int cram_select_data_series(cram_descriptor* fd, cram_compression_header* h, cram_slice_rec* s) {
  int32_t fields = fd->required_fields;
  // No fields given and all fields given both mean no selection, so every compressed block is
  // opened.
  if (fields == 0 || (fields & kSamAllFields) == kSamAllFields) {
    h->selected = kSelectAll;
    for (auto& b : s->blocks)
      if (b && b->method != RAW && uncompress_block(fd, b.get()) < 0) return -1;
    return 0;
  }
  uint32_t sel = series_of_fields(fields);
  // MD is itself an aux field, so it is not produced when aux data is not wanted. The change stays
  // on the descriptor.
  if (!(fields & SAM_AUX)) fd->decode_md = 0;
  cram_block_rec* core = nullptr;
  for (auto& b : s->blocks)
    if (b && b->content_type == CORE) core = b.get();
  // The core block is opened whatever series are selected, so use() below has only external blocks
  // to uncompress.
  if (core && core->method != RAW && uncompress_block(fd, core) < 0) return -1;
  sel = close_series(sel, h->read_names_included);

  bool core_used = false;
  std::vector<int32_t> used_ids;
  auto use = [&](const cram_series_codec* c) -> int {
    int id2 = -2;
    // A braced list is evaluated left to right, so id2 is read after the call has had its chance
    // to fill it. An id of -1 stands for the core block, and ids from 0 up name external blocks.
    for (int id : {cram_codec_block_ids(c, &id2), id2}) {
      if (id == -1) core_used = true;
      if (id < 0) continue;
      used_ids.push_back(id);
      for (auto& b : s->blocks)
        if (b && b->content_type == EXTERNAL && b->content_id == id && b->method != RAW &&
            uncompress_block(fd, b.get()) < 0)
          return -1;
    }
    return 0;
  };
  for (int i = 0; i < SEL_COUNT; ++i) {
    int32_t id = kSeriesOfBit[i];
    if ((sel & bit(i)) && id >= 0 && h->codecs[(size_t)id] && use(h->codecs[(size_t)id].get()) < 0) return -1;
  }
  if ((fields & SAM_AUX) || (sel & bit(SEL_TAGS)))
    for (auto& t : h->tags)
      if (use(t.codec.get()) < 0) return -1;
  // A series that shares a block with a selected one has to be decoded too, or the place in that
  // block would be lost. If QS is selected from block 12 and BA also reads block 12, BA's bit is
  // set.
  auto reads_used = [&](const cram_series_codec* c) {
    int id2 = -2;
    for (int id : {cram_codec_block_ids(c, &id2), id2}) {
      if (id == -1 && core_used) return true;
      if (id >= 0 && std::find(used_ids.begin(), used_ids.end(), id) != used_ids.end()) return true;
    }
    return false;
  };
  for (int i = 0; i < SEL_COUNT; ++i) {
    int32_t id = kSeriesOfBit[i];
    if (id >= 0 && h->codecs[(size_t)id] && reads_used(h->codecs[(size_t)id].get())) sel |= bit(i);
  }
  // All tags share one selection bit, so a single tag reading a used block selects them as a
  // whole.
  for (auto& t : h->tags)
    if (reads_used(t.codec.get())) sel |= bit(SEL_TAGS);
  h->selected = sel;
  return 0;
}
