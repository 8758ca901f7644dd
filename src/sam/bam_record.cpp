/*
 * Turns alignment records and headers into BAM bytes and back, and orders and prints them. A
 * record is a fixed core plus one malloc block holding name, CIGAR, packed bases, qualities and
 * aux fields back to back, so positions inside the block follow from the core's lengths. Decoding
 * runs in a set order: size check, core, data block, then validation, which derives l_aux and
 * cached_end for later calls. Comparison is layered, the core first and the variable part after
 * it, while text output goes through a bounded buffer writer. Decoders report errors by code, and
 * the full comparison throws on broken gap tags.
 */
#include "sam/bam_record.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/errfmt.h"
#include "base/exception.h"
#include "sam/bam_record_internal.h"

// The record core: its life, the BAM byte layout, flags, order, text and
// the header. CIGAR, aux fields and bases have their own sources.

const char kFlagLetters[] = "pPuUrR12sqdS----bMn0CNz";

using bam_internal::for_each_aux;
using bam_internal::kSeqLetters;
using bam_internal::load_i32;
using bam_internal::load_u32;
using bam_internal::sign_cmp;

namespace {

// Bytes go out in host order, which is BAM's little-endian order on a little-endian machine.
inline void store_u32(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t b[4];
  std::memcpy(b, &v, 4);
  out.insert(out.end(), b, b + 4);
}

// Smears the top set bit of v - 1 downwards, then adds one: 37 becomes 36, then 63, then 64, while
// 64 stays 64 thanks to the first decrement. Zero would wrap round to zero, but both callers pass
// at least 1. Anything above 2^30 yields 2^31, which no longer fits an int32_t.
uint32_t roundup_pow2(uint32_t v) {
  --v;
  v |= v >> 1;
  v |= v >> 2;
  v |= v >> 4;
  v |= v >> 8;
  v |= v >> 16;
  return v + 1;
}

// Whether one of the n bytes at p is NUL, eight at a time: every record's
// name is checked, and a call to memchr costs more than a short name.
inline bool has_nul(const uint8_t* p, size_t n) {
  // A byte of w that is zero borrows in the subtraction and gets its top bit set, and ~w rules out
  // bytes whose top bit was set already. A borrow can mark a wrong byte only above a real zero, so
  // the yes-or-no answer is exact.
  auto zero_in = [p](size_t at) {
    uint64_t w;
    std::memcpy(&w, p + at, 8);
    return ((w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull) != 0;
  };
  // Below eight bytes the word load would read past the name, so short names go byte by byte.
  if (n < 8) {
    for (size_t k = 0; k < n; ++k)
      if (!p[k]) return true;
    return false;
  }
  // The strict bound leaves the last word to the final test. With n = 13 the loop reads bytes 0 to
  // 7 and the last load covers 5 to 12; with n = 8 the loop does not run.
  for (size_t k = 0; k + 8 < n; k += 8)
    if (zero_in(k)) return true;
  return zero_in(n - 8);  // the last eight, overlapping what was searched
}

}  // namespace

// Matches one whole code. The codes are distinct bits, but a combination of two falls through to
// "unknown error".
const char* bam_error_text(int code) {
  switch (code) {
    case BAM_ERR_HEADER: return "Invalid BAM header";
    case BAM_ERR_CORRUPT: return "corrupted or truncated";
    case BAM_ERR_CIGAR_SEQ: return "CIGAR and query sequence lengths differ";
    case BAM_ERR_TID: return "out of bound tid";
    case BAM_ERR_EMPTY_NAME: return "empty query name";
    default: return "unknown error";
  }
}

// Finds the smallest bin that holds the half-open range [beg, end), trying 16 kb bins first and
// widening by a factor of eight per step. The constants are the first bin number of each level:
// 4681, 585, 73, 9 and 1. The range 16380 to 16390 crosses a 16 kb border, so it lands in bin 585.
int bam_reg2bin(uint32_t beg, uint32_t end) {
  // Makes end inclusive, so a range that stops exactly on a border stays in the lower bin. For pos
  // -1 and end 0 both values become 0xFFFFFFFF, and the 16-bit mask turns the result into 4680,
  // the usual bin of reads without a position.
  --end;
  if (beg >> 14 == end >> 14) return (((1 << 15) - 1) / 7 + (beg >> 14)) & 0xFFFF;
  if (beg >> 17 == end >> 17) return (((1 << 12) - 1) / 7 + (beg >> 17)) & 0xFFFF;
  if (beg >> 20 == end >> 20) return (((1 << 9) - 1) / 7 + (beg >> 20)) & 0xFFFF;
  if (beg >> 23 == end >> 23) return (((1 << 6) - 1) / 7 + (beg >> 23)) & 0xFFFF;
  if (beg >> 26 == end >> 26) return (((1 << 3) - 1) / 7 + (beg >> 26)) & 0xFFFF;
  return 0;
}

// ---------------------------------------------------------------- record life

bam1_t* bam_record_new() { return static_cast<bam1_t*>(std::calloc(1, sizeof(bam1_t))); }

void bam_record_free(bam1_t* b) {
  if (!b) return;
  std::free(b->data);
  std::free(b);
}

// Changes capacity alone: data_len and the bytes already stored stay as they are. On failure the
// old block remains valid and owned by b, but success may move it, so pointers taken from the
// bam_get accessors must be fetched again.
int bam_record_reserve(bam1_t* b, int64_t need) {
  if (need <= b->m_data) return 0;
  if (need < 0 || need > INT32_MAX) return -1;
  uint32_t m = roundup_pow2(static_cast<uint32_t>(need));
  // A need above 2^30 rounds up to 2^31, which would turn m_data negative.
  if (m > static_cast<uint32_t>(INT32_MAX)) m = INT32_MAX;
  uint8_t* d = static_cast<uint8_t*>(std::realloc(b->data, m));
  if (!d) return -1;
  b->data = d;
  b->m_data = static_cast<int32_t>(m);
  return 0;
}

// The new struct starts zeroed and cached_end is not carried over, so bam_record_end computes it
// from the CIGAR for the duplicate. Capacity is exactly data_len, with no room to grow in place.
bam1_t* bam_record_dup(const bam1_t* src) {
  bam1_t* b = bam_record_new();
  if (!b) return nullptr;
  b->core = src->core;
  b->l_aux = src->l_aux;
  b->data_len = src->data_len;
  b->m_data = src->data_len;
  // Asks for at least one byte, since malloc(0) may return null and would look like a failure.
  b->data = static_cast<uint8_t*>(std::malloc(src->data_len > 0 ? src->data_len : 1));
  if (!b->data) {
    std::free(b);
    return nullptr;
  }
  if (src->data_len > 0) std::memcpy(b->data, src->data, src->data_len);
  return b;
}

// Reuses the block of dst when it is large enough. Space is reserved before a field is touched, so
// a null return leaves dst with its old contents.
bam1_t* bam_record_copy(bam1_t* dst, const bam1_t* src) {
  if (dst == src) return dst;
  if (bam_record_reserve(dst, src->data_len) < 0) return nullptr;
  if (src->data_len > 0) std::memcpy(dst->data, src->data, src->data_len);
  dst->core = src->core;
  dst->l_aux = src->l_aux;
  dst->data_len = src->data_len;
  dst->cached_end = src->cached_end;
  return dst;
}

// Builds a record from separate parts, replacing core and data. None of the input pointers may
// point into b->data, because the block can move before they are read. The bin comes from the pos
// and end given here; the CIGAR is not consulted and does not have to agree.
int bam_record_set(bam1_t* b, const char* qname, int qname_len, int flag, int tid, int pos, int end,
                   int mapq, int n_cigar, const uint32_t* cigar, int mtid, int mpos, int isize,
                   int l_qseq, const char* bases, const uint8_t* quals, int l_aux, const uint8_t* aux) {
  // The name limit is 254 because l_qname is one byte and counts the NUL; n_cigar likewise has to
  // fit 16 bits.
  if (qname_len < 0 || qname_len > 254 || n_cigar < 0 || n_cigar > 0xFFFF || l_qseq < 0 || l_aux < 0)
    return -1;
  // Summed in 64 bits so that large parts cannot overflow. A 10-letter name, one CIGAR operation
  // and 100 bases without aux give 10 + 1 + 4 + 50 + 100 = 165 bytes, and a new block gets 256.
  int64_t data_len = int64_t(qname_len) + 1 + 4 * int64_t(n_cigar) + (int64_t(l_qseq) + 1) / 2 +
                     l_qseq + l_aux;
  if (data_len > b->m_data) {
    if (data_len > INT32_MAX) return -1;
    uint32_t m = roundup_pow2(static_cast<uint32_t>(data_len));
    uint8_t* d = static_cast<uint8_t*>(std::realloc(b->data, m));
    if (!d) {
      // Unlike bam_record_reserve, failure here drops the old block; clearing the pointer and
      // sizes keeps a later bam_record_free from freeing it twice.
      std::free(b->data);
      b->data = nullptr;
      b->m_data = 0;
      b->data_len = 0;
      return -1;
    }
    b->data = d;
    b->m_data = static_cast<int32_t>(m);
  }
  bam1_core_t& c = b->core;
  c.tid = tid;
  c.pos = pos;
  c.bin = static_cast<uint16_t>(bam_reg2bin(static_cast<uint32_t>(pos), static_cast<uint32_t>(end)));
  c.flag = static_cast<uint16_t>(flag);
  c.qual = static_cast<uint8_t>(mapq);
  c.l_qname = static_cast<uint8_t>(qname_len + 1);
  c.l_qseq = l_qseq;
  c.n_cigar = static_cast<uint16_t>(n_cigar);
  c.mtid = mtid;
  c.mpos = mpos;
  c.isize = isize;
  b->l_aux = l_aux;
  b->data_len = static_cast<int32_t>(data_len);
  uint8_t* p = b->data;
  // strncpy pads with NULs when qname is shorter than qname_len, so no old bytes of a reused block
  // remain in the name.
  std::strncpy(reinterpret_cast<char*>(p), qname ? qname : "", qname_len);
  p[qname_len] = 0;
  p += qname_len + 1;
  if (n_cigar) std::memcpy(p, cigar, 4 * size_t(n_cigar));
  p += 4 * size_t(n_cigar);
  // A missing sequence is stored as code 0 for the whole length, and missing qualities below as
  // 0xFF, the BAM mark for "not available". The lengths still count, so the layout does not
  // change.
  if (bases)
    bam_seq_encode(l_qseq, p, bases, 0);
  else
    std::memset(p, 0, (l_qseq + 1) / 2);
  p += (l_qseq + 1) / 2;
  if (quals)
    std::memcpy(p, quals, l_qseq);
  else
    std::memset(p, 0xFF, l_qseq);
  p += l_qseq;
  if (l_aux) std::memcpy(p, aux, l_aux);
  return 0;
}

// ------------------------------------------------------------ decode / encode

// Reference and query lengths as 64 bits, so a damaged CIGAR cannot
// overflow them; back steps (B) are reported, since they move the end of the
// alignment back. Operations past X consume neither, as for every reader.
static int64_t bam_cigar_lengths64(const bam1_t* b, bool& back, int64_t& query) {
  // The CIGAR starts right after the name and may be unaligned, hence the memcpy of each word. For
  // 5S10M2D the query length is 15 and the reference length 12. At most 65535 operations of under
  // 2^28 bases keep both sums far below the 64-bit limit.
  const uint32_t* cigar = bam_get_cigar(b);
  int64_t sum = 0;
  query = 0;
  // One bit per operation code seen; the code has four bits, so the shift stays below 16.
  uint32_t ops = 0;
  for (int k = 0; k < b->core.n_cigar; ++k) {
    uint32_t w;
    std::memcpy(&w, cigar + k, 4);
    ops |= 1u << bam_cigar_op(w);
    const uint32_t type = bam_cigar_type(bam_cigar_op(w));
    if (type & 2) sum += bam_cigar_oplen(w);
    if (type & 1) query += bam_cigar_oplen(w);
  }
  back = (ops >> BAM_CBACK) & 1;
  return sum;
}

// Checks run from cheap to dependent: the lengths must be proven before the name, CIGAR or aux
// bytes are touched. The caller fills core, data and data_len first. After an error cached_end
// keeps its earlier value.
int bam_record_validate(bam1_t* b, int32_t n_targets, const uint8_t** read_group) {
  const bam1_core_t& c = b->core;
  // A length of 1 is a lone NUL, a well-formed but empty name; 0 leaves no room even for the
  // terminator.
  if (c.l_qname < 2) return c.l_qname == 1 ? BAM_ERR_EMPTY_NAME : BAM_ERR_CORRUPT;
  if (c.l_qseq < 0 || b->data_len < 0 || b->data_len > b->m_data) return BAM_ERR_CORRUPT;
  // Worked out in 64 bits, since a hostile l_qseq near 2^31 would overflow an int once the packed
  // bases are added.
  int64_t fixed = int64_t(c.l_qname) + 4 * int64_t(c.n_cigar) + (int64_t(c.l_qseq) + 1) / 2 + c.l_qseq;
  if (fixed > b->data_len) return BAM_ERR_CORRUPT;
  // The name holds exactly one NUL, its last byte.
  if (b->data[c.l_qname - 1] != 0 || has_nul(b->data, size_t(c.l_qname) - 1)) return BAM_ERR_CORRUPT;
  if (c.tid < -1 || c.mtid < -1 || c.pos < -1) return BAM_ERR_CORRUPT;
  // Positions are below 2^31 - 1, and so is the end of the alignment. A mate
  // on no contig has no position: files carry any number there, which is
  // kept as it is and never read as a coordinate.
  if (c.pos == INT32_MAX) return BAM_ERR_CORRUPT;
  // The largest int32_t is refused because consumers add 1 to a position when they print it.
  if (c.mtid >= 0 && (c.mpos < -1 || c.mpos == INT32_MAX)) return BAM_ERR_CORRUPT;
  bool back = false;
  int64_t query_len = 0;
  int64_t ref_len = c.n_cigar ? bam_cigar_lengths64(b, back, query_len) : 0;
  // Keeps the exclusive end within int32_t, the type of cached_end.
  if (c.n_cigar && int64_t(c.pos) + ref_len > INT32_MAX) return BAM_ERR_CORRUPT;
  // Nobody can read such a record back; a record without bases ("*") may
  // carry any CIGAR.
  if (c.n_cigar && c.l_qseq && query_len != c.l_qseq) return BAM_ERR_CIGAR_SEQ;
  // Whatever follows the qualities is the aux block; the test on fixed above makes this zero or
  // more.
  b->l_aux = static_cast<int32_t>(b->data_len - fixed);
  const uint8_t* p = b->data + fixed;
  const uint8_t* end = b->data + b->data_len;
  const uint8_t* rg = nullptr;
  while (p < end) {
    // A field needs two tag bytes and a type byte before its size can be judged, so one or two
    // leftover bytes mean damage.
    if (end - p < 3) return BAM_ERR_CORRUPT;
    int64_t size = bam_internal::aux_size<true>(p[2], p + 3, static_cast<size_t>(end - p - 3));
    if (size < 0) return BAM_ERR_CORRUPT;
    // The first RG wins, and the pointer kept is to its type byte, just past the tag.
    if (!rg && p[0] == 'R' && p[1] == 'G') rg = p + 2;
    p += 3 + size;
  }
  if (read_group) *read_group = rg;
  // Tested after the structure, so BAM_ERR_TID tells the caller that lengths, name, CIGAR and aux
  // block were sound. A tid of -1 passes, being below any allowed n_targets.
  if (n_targets >= 0 && (c.tid >= n_targets || c.mtid >= n_targets)) return BAM_ERR_TID;
  // Without back steps the end is the start plus the reference length (the
  // same value bam_record_end_pos gives, in its unsigned arithmetic).
  if (!c.n_cigar)
    b->cached_end = c.pos + 1;
  else if (back)
    b->cached_end = static_cast<int32_t>(bam_record_end_pos(b, bam_get_cigar(b)));
  else
    b->cached_end = static_cast<int32_t>(static_cast<uint32_t>(c.pos) + static_cast<uint32_t>(ref_len));
  // For pos -1 without a CIGAR the value stored is 0, which bam_record_end takes as not known and
  // computes again to the same 0.
  return 0;
}

// The 36 bytes are block_size itself plus the fixed part. A block_size of 197 means 165 data bytes
// and *used = 201. On error *used is not written, and b may hold a new core beside old data, so it
// must be filled again before use.
int bam_record_decode(bam1_t* b, const uint8_t* buf, size_t len, int32_t n_targets, size_t* used) {
  if (len < 36) return BAM_ERR_CORRUPT;
  int32_t block_size = load_i32(buf);
  // The size is checked against the bytes at hand before anything is allocated.
  if (block_size <= 32 || static_cast<uint64_t>(block_size) > len - 4) return BAM_ERR_CORRUPT;
  bam_record_unpack_core(b, buf + 4);
  int32_t data_len = block_size - 32;
  if (bam_record_reserve(b, data_len) < 0) return BAM_ERR_CORRUPT;
  std::memcpy(b->data, buf + 36, data_len);
  b->data_len = data_len;
  int err = bam_record_validate(b, n_targets);
  if (err) return err;
  *used = 4 + static_cast<size_t>(block_size);
  return 0;
}

// Mirrors bam_record_unpack_core field by field, so the two must change together. block_size does
// not count its own four bytes. l_aux and cached_end are not stored; validation derives them on
// reading.
void bam_record_encode(const bam1_t* b, std::vector<uint8_t>& out) {
  const bam1_core_t& c = b->core;
  store_u32(out, static_cast<uint32_t>(b->data_len + 32));
  store_u32(out, static_cast<uint32_t>(c.tid));
  store_u32(out, static_cast<uint32_t>(c.pos));
  // Bin takes the upper 16 bits, mapping quality the next 8 and the name length the lowest 8.
  store_u32(out, uint32_t(c.bin) << 16 | uint32_t(c.qual) << 8 | c.l_qname);
  store_u32(out, uint32_t(c.flag) << 16 | c.n_cigar);
  store_u32(out, static_cast<uint32_t>(c.l_qseq));
  store_u32(out, static_cast<uint32_t>(c.mtid));
  store_u32(out, static_cast<uint32_t>(c.mpos));
  store_u32(out, static_cast<uint32_t>(c.isize));
  out.insert(out.end(), b->data, b->data + b->data_len);
}

int bam_header_decode(const uint8_t* buf, size_t len, bam_header** out, size_t* used) {
  *out = nullptr;
  size_t off = 0;
  // off stays at or below len throughout, so len - off cannot wrap; later steps must keep that
  // before they advance it.
  auto take_i32 = [&](int32_t& v) {
    if (len - off < 4) return false;
    v = load_i32(buf + off);
    off += 4;
    return true;
  };
  if (len < 4 || std::memcmp(buf, "BAM\1", 4) != 0) return BAM_ERR_HEADER;
  off = 4;
  int32_t l_text, n_ref;
  if (!take_i32(l_text) || l_text < 0 || static_cast<size_t>(l_text) > len - off) return BAM_ERR_HEADER;
  bam_header* h = static_cast<bam_header*>(std::calloc(1, sizeof(bam_header)));
  h->l_text = l_text;
  // The extra zeroed byte terminates the text, which the file stores without needing a NUL.
  h->text = static_cast<char*>(std::calloc(size_t(l_text) + 1, 1));
  std::memcpy(h->text, buf + off, l_text);
  off += l_text;
  // Each reference takes at least 9 bytes, which bounds the arrays by the data.
  if (!take_i32(n_ref) || n_ref < 0 || static_cast<uint64_t>(n_ref) * 9 > len - off) {
    bam_header_destroy(h);
    return BAM_ERR_HEADER;
  }
  // One spare element keeps the request above zero bytes when there are no references.
  h->target_name = static_cast<char**>(std::calloc(size_t(n_ref) + 1, sizeof(char*)));
  h->target_len = static_cast<uint32_t*>(std::calloc(size_t(n_ref) + 1, sizeof(uint32_t)));
  for (int32_t i = 0; i < n_ref; ++i) {
    int32_t l_name;
    // l_name counts the NUL, and the 4 added covers the reference length behind it, so that load
    // needs no check of its own. "chr1" has l_name 5 and takes 13 bytes in total. The NUL test
    // lets other code use strlen and strcmp on the name.
    if (!take_i32(l_name) || l_name < 1 || static_cast<uint64_t>(l_name) + 4 > len - off ||
        buf[off + l_name - 1] != 0) {
      bam_header_destroy(h);
      return BAM_ERR_HEADER;
    }
    h->target_name[i] = static_cast<char*>(std::malloc(l_name));
    std::memcpy(h->target_name[i], buf + off, l_name);
    // Raised as names are stored, so that bam_header_destroy frees the names read so far if a
    // later entry is bad.
    h->n_targets = i + 1;
    off += l_name;
    h->target_len[i] = load_u32(buf + off);
    off += 4;
  }
  h->n_targets = n_ref;
  *out = h;
  *used = off;
  return 0;
}

// Appends to out without clearing it. Name lengths are measured again with strlen, so target_name
// entries must be non-null, terminated strings.
void bam_header_encode(const bam_header* h, std::vector<uint8_t>& out) {
  out.insert(out.end(), {'B', 'A', 'M', 1});
  store_u32(out, static_cast<uint32_t>(h->l_text));
  if (h->l_text) out.insert(out.end(), h->text, h->text + h->l_text);
  store_u32(out, static_cast<uint32_t>(h->n_targets));
  for (int32_t i = 0; i < h->n_targets; ++i) {
    size_t l = std::strlen(h->target_name[i]) + 1;
    store_u32(out, static_cast<uint32_t>(l));
    out.insert(out.end(), h->target_name[i], h->target_name[i] + l);
    store_u32(out, h->target_len[i]);
  }
}

// ----------------------------------------------------------------------- flags

void format_flag_letters(uint32_t word, char* out) {
  // Writes the highest bit first: 0x63 gives "-----1R---Pp". A plain SAM flag takes 12 letters;
  // with defect bits present from bit 16 up it takes 23, so out needs 24 bytes with the NUL. Bits
  // 12 to 15 print as dashes.
  int top = word < 0x10000 ? 11 : 22;
  for (int bit = top; bit >= 0; --bit) *out++ = (word >> bit) & 1 ? kFlagLetters[bit] : '-';
  *out = 0;
}

void bam_flag_legend(int all) {
  // Indexed by bit number in step with kFlagLetters. The null entries are bits 12 to 15, which
  // have no meaning here and are skipped.
  static const char* const legend[23] = {
      "paired", "Proper pair", "unmap", "mate Unmap", "reverse", "mate Reverse", "read1", "read2",
      "secondary", "QC failure", "dup", "Supplementary", nullptr, nullptr, nullptr, nullptr,
      "badmate", "Malformed-Ncigar", "nomapqual", "zeromapqual", "badCigar", "Ncigar", "zeroreflen"};
  std::fputs("-------------------------\n", stderr);
  std::fputs("abbr\tflag\tdescr\n", stderr);
  int top = all ? 22 : 11;
  for (int bit = 0; bit <= top; ++bit)
    if (legend[bit]) std::fprintf(stderr, "%c\t0x%x\t%s\n", kFlagLetters[bit], 1u << bit, legend[bit]);
}

// Copies unmapped (0x4) and reverse (0x10) of one read into the mate bits (0x8, 0x20) of the
// other, both ways. With a = 0x11 and b = 0x1, b becomes 0x21. The source bits are not modified,
// so the order of the four calls does not matter.
void bam_flags_sync_mates(uint32_t* a, uint32_t* b) {
  auto sync = [](uint32_t src, uint32_t src_bit, uint32_t* dst, uint32_t dst_bit) {
    if (!(src & src_bit) != !(*dst & dst_bit)) *dst = (src & src_bit) ? (*dst | dst_bit) : (*dst & ~dst_bit);
  };
  sync(*a, 0x4, b, 0x8);
  sync(*b, 0x4, a, 0x8);
  sync(*a, 0x10, b, 0x20);
  sync(*b, 0x10, a, 0x20);
}

// ------------------------------------------------------------- pairs and order

int calc_template_length(int tid1, int flag1, int start1, int end1, int tid2, int flag2, int start2,
                         int end2) {
  // Measures between the 5' ends: the start of a forward read, the last base of a reverse one. A
  // forward read at 100 and a reverse mate ending at 350 (exclusive) give 349 - 100 + 1 = 250, and
  // swapping the two gives -250. Equal 5' ends give 0.
  if ((flag1 & 0x4) || (flag2 & 0x4) || tid1 != tid2) return 0;
  int p1 = (flag1 & 0x10) ? end1 - 1 : start1;
  int p2 = (flag2 & 0x10) ? end2 - 1 : start2;
  if (p2 > p1) return p2 - p1 + 1;
  if (p2 < p1) return p2 - p1 - 1;
  return 0;
}

// Works from the CIGAR and not from cached_end, so it also suits records that have not been
// validated. Without a CIGAR the read counts as one base wide.
static int record_end_for_pairs(const bam1_t* b) {
  return b->core.n_cigar ? static_cast<int>(bam_record_end_pos(b, bam_get_cigar(b))) : b->core.pos + 1;
}

int bam_record_template_length(const bam1_t* read, const bam1_t* mate) {
  return calc_template_length(read->core.tid, read->core.flag, read->core.pos, record_end_for_pairs(read),
                              mate->core.tid, mate->core.flag, mate->core.pos, record_end_for_pairs(mate));
}

// The first differing field decides, and just the sign of the result has meaning. Options can take
// flag bits, isize and bin out of the comparison.
int bam_record_compare(const bam1_t* a, const bam1_t* b, int skip_tid, int options) {
  const bam1_core_t &x = a->core, &y = b->core;
  // The unsigned view turns -1 into the largest value, so reads on no contig sort last; mtid below
  // is treated the same way.
  if (!skip_tid && x.tid != y.tid) return uint32_t(x.tid) < uint32_t(y.tid) ? -1 : 1;
  if (x.pos != y.pos) return sign_cmp(x.pos, y.pos);
  // Forward reads come before reverse ones. This test uses the whole flag, so listing 0x10 among
  // the ignored bits does not switch it off.
  bool ra = x.flag & 0x10, rb = y.flag & 0x10;
  if (ra != rb) return ra ? 1 : -1;
  if (int c = std::strcmp(bam_get_qname(a), bam_get_qname(b))) return c;
  int mask = ~(options & 0xFFFF);
  if (int d = (x.flag & mask) - (y.flag & mask)) return d;
  if (x.qual != y.qual) return x.qual - y.qual;
  if (x.mtid != y.mtid) return uint32_t(x.mtid) < uint32_t(y.mtid) ? -1 : 1;
  if (x.mpos != y.mpos) return sign_cmp(x.mpos, y.mpos);
  if (!(options & BAM_CMP_SKIP_ISIZE) && x.isize != y.isize) return sign_cmp(x.isize, y.isize);
  if (x.bin != y.bin) return (options & BAM_CMP_SKIP_BIN) ? 0 : x.bin - y.bin;
  return 0;
}

// The shared prefix decides first, then the shorter block comes first.
static int compare_bytes(const uint8_t* a, size_t la, const uint8_t* b, size_t lb) {
  int c = std::memcmp(a, b, std::min(la, lb));
  if (c) return c;
  return la < lb ? -1 : la > lb ? 1 : 0;
}

// Level 0 or less stops at the core. Level 1 adds CIGAR, bases and qualities; 2 and 3 with a tag
// list add the listed tags; 4 compares aux fields regardless of order, leaving out listed tags.
// Other levels, and 2 or 3 without a list, compare the raw aux bytes. core_cmp receives the core
// result even when a later layer decides.
int bam_record_compare_full(const bam1_t* a, const bam1_t* b, int level,
                            const std::vector<const char*>* tags, int* core_cmp, int skip_tid,
                            int options) {
  int r = bam_record_compare(a, b, skip_tid, options);
  if (core_cmp) *core_cmp = r;
  if (r || level <= 0) return r;
  const bam1_core_t &x = a->core, &y = b->core;
  if (options & BAM_CMP_MERGE_MATCHES) {
    // Merged CIGARs live in vectors of their own, so they are compared apart from the bases and
    // qualities, which still lie together in the record.
    std::vector<uint32_t> ma, mb;
    bam_cigar_merge_matches(ma, x.n_cigar, bam_get_cigar(a));
    bam_cigar_merge_matches(mb, y.n_cigar, bam_get_cigar(b));
    if (ma.size() != mb.size()) return static_cast<int>(ma.size()) - static_cast<int>(mb.size());
    if (int c = std::memcmp(ma.data(), mb.data(), 4 * ma.size())) return c;
    int la = x.l_qseq + (x.l_qseq + 1) / 2, lb = y.l_qseq + (y.l_qseq + 1) / 2;
    if (la != lb) return la - lb;
    if (int c = std::memcmp(bam_get_seq(a), bam_get_seq(b), la)) return c;
  } else {
    // CIGAR, bases and qualities are adjacent, so one memcmp covers the three. Its sign follows
    // byte order, which gives a consistent order but not a numeric one for CIGAR words.
    int la = 4 * x.n_cigar + (x.l_qseq + 1) / 2 + x.l_qseq;
    int lb = 4 * y.n_cigar + (y.l_qseq + 1) / 2 + y.l_qseq;
    if (la != lb) return la - lb;
    if (int c = std::memcmp(bam_get_cigar(a), bam_get_cigar(b), la)) return c;
  }
  if (level == 1) return 0;
  if ((level == 2 || level == 3) && tags) {
    for (const char* tag : *tags) {
      const uint8_t* va = bam_aux_find(a, tag);
      const uint8_t* vb = bam_aux_find(b, tag);
      // BI and BD hold one character per base, so the type byte, l_qseq characters and a NUL must
      // fit in the data. The name of a serves in both messages: the core comparison returned 0, so
      // the names are equal.
      bool gap = tag[0] == 'B' && (tag[1] == 'I' || tag[1] == 'D');
      if (gap && va && va + 1 + x.l_qseq + 1 > a->data + a->data_len)
        throw RuntimeError(ERRFMT("Corrupted aux data for tag %s in the first bam file, read name %s\n",
                                  tag, bam_get_qname(a)));
      if (gap && vb && vb + 1 + y.l_qseq + 1 > b->data + b->data_len)
        throw RuntimeError(ERRFMT("Corrupted aux data for tag %s in the second bam file, read name %s\n",
                                  tag, bam_get_qname(a)));
      if (int c = bam_aux_value_cmp(va, vb)) return c;
    }
    return 0;
  }
  if (level == 4) {
    std::vector<uint8_t*> fa, fb;
    bam_aux_list(a, fa);
    bam_aux_list(b, fb);
    if (tags) {
      for (const char* tag : *tags) {
        auto drop = [tag](std::vector<uint8_t*>& v) {
          // Entries point at the two tag letters, and one matching field per listed tag is
          // removed.
          auto it = std::find_if(v.begin(), v.end(), [tag](const uint8_t* f) {
            return f[0] == static_cast<uint8_t>(tag[0]) && f[1] == static_cast<uint8_t>(tag[1]);
          });
          if (it != v.end()) v.erase(it);
        };
        drop(fa);
        drop(fb);
      }
    }
    if (fa.size() != fb.size()) return static_cast<int>(fa.size()) - static_cast<int>(fb.size());
    // Sorting by key makes the order in the file irrelevant: NM then RG equals RG then NM. The
    // counts already match, so a single index can walk both lists.
    std::sort(fa.begin(), fa.end(), bam_aux_key_less);
    std::sort(fb.begin(), fb.end(), bam_aux_key_less);
    for (size_t i = 0; i < fa.size(); ++i) {
      if (fa[i][0] != fb[i][0]) return fa[i][0] - fb[i][0];
      if (fa[i][1] != fb[i][1]) return fa[i][1] - fb[i][1];
      if (int c = bam_aux_value_cmp(fa[i] + 2, fb[i] + 2)) return c;
    }
    return 0;
  }
  // Relies on l_aux being set in both records. A length difference decides before the bytes are
  // looked at.
  if (a->l_aux != b->l_aux) return a->l_aux - b->l_aux;
  return compare_bytes(bam_get_aux(a), a->l_aux, bam_get_aux(b), b->l_aux);
}

// ------------------------------------------------------------------------ text

int bam_record_format_sam(const bam1_t* b, char* buf, int size, int mode, char** names, int n_names) {
  const bam1_core_t& c = b->core;
  auto contig = [&](int t) -> const char* {
    if (t < 0) return "*";
    if (t >= n_names) return "INVALID_TID";
    return names[t];
  };
  // Exclusive end, 0-based. Mode 0 prints it plus one, so a 10M read at pos 99 shows 100 and 110.
  uint32_t end = c.n_cigar ? bam_record_end_pos(b, bam_get_cigar(b)) : static_cast<uint32_t>(c.pos + 1);
  size_t cap = size > 0 ? static_cast<size_t>(size) : 0;
  size_t n = 0;
  // snprintf returns the length it wanted to write, so n can pass cap. From then on the size given
  // is 0 and nothing more is stored, while min keeps the pointer within the buffer. With cap 10
  // and n at 6, an 8-letter text stores 3 letters and a NUL and moves n to 14.
  auto put = [&](const char* fmt, auto... args) {
    int w = std::snprintf(buf + std::min(n, cap), cap > n ? cap - n : 0, fmt, args...);
    if (w > 0) n += w;
  };
  auto text = [&](const char* literal) { put("%s", literal); };
  if (mode == 0) {
    put("%s %u %u %d %s %d %s %d %d", contig(c.tid), static_cast<uint32_t>(c.pos + 1), end + 1, c.flag,
        bam_get_qname(b), c.qual, contig(c.mtid), c.mpos + 1, c.isize);
  } else {
    put("%s\t%d\t%s\t%d\t%d\t", bam_get_qname(b), c.flag, contig(c.tid), c.pos + 1, c.qual);
    const uint32_t* cigar = bam_get_cigar(b);
    // Beyond 2048 bases the CIGAR, bases and qualities are shown as dots, and the aux fields and
    // bin note are left out too.
    if (c.l_qseq > 2048)
      text("...");
    else if (c.n_cigar == 0)
      text("*");
    else
      for (int k = 0; k < c.n_cigar; ++k)
        put("%d%c", static_cast<int>(bam_cigar_oplen(cigar[k])), bam_cigar_letter(bam_cigar_op(cigar[k])));
    text("\t");
    if (c.mtid == c.tid)
      text("=");
    else
      put("%s", contig(c.mtid));
    put("\t%d\t%d\t", c.mpos + 1, c.isize);
    if (c.l_qseq > 2048) {
      text("...\t...");
    } else {
      const uint8_t* seq = bam_get_seq(b);
      for (int i = 0; i < c.l_qseq; ++i) put("%c", kSeqLetters[bam_seq_code(seq, i)]);
      text("\t");
      const uint8_t* q = bam_get_qual(b);
      // Qualities print in the SAM way, offset by 33, so 30 shows as '?'.
      for (int i = 0; i < c.l_qseq; ++i) put("%c", static_cast<char>(q[i] + 33));
      if (mode >= 2) {
        for_each_aux(b, [&](uint8_t* f) {
          text("\t");
          n += bam_aux_format(buf + std::min(n, cap), static_cast<int>(cap > n ? cap - n : 0), f);
          return true;
        });
        // Recomputes the bin from the alignment and shows the stored one just when they disagree.
        if (c.bin != bam_reg2bin(static_cast<uint32_t>(c.pos), end)) put("\tbin=%u(!)", unsigned(c.bin));
      }
    }
  }
  // The result is the number of characters kept, not the length wanted, so size - 1 may mean the
  // text was cut. A size of 0 or less writes nothing and returns 0.
  if (cap) buf[std::min(n, cap - 1)] = 0;
  return static_cast<int>(std::min(n, cap ? cap - 1 : 0));
}

void bam_record_format_header(char* buf, int full) {
  // There is no size argument: buf must have room for 59 bytes, the longer line with its NUL. The
  // columns follow mode 1 and mode 0 of bam_record_format_sam.
  std::strcpy(buf, full ? "#qname flag tid pos qual cigar mtid mpos isize bases quals"
                        : "#tid pos end flag qname qual mtid mpos isize");
}

// ---------------------------------------------------------------------- header

void bam_header_free(bam_header* h) {
  if (!h) return;
  if (h->target_name)
    for (int32_t i = 0; i < h->n_targets; ++i) std::free(h->target_name[i]);
  std::free(h->target_name);
  std::free(h->target_len);
  std::free(h->text);
  // Clearing the pointers and counts makes a second call harmless and lets the struct be filled
  // again.
  h->target_name = nullptr;
  h->target_len = nullptr;
  h->text = nullptr;
  h->n_targets = 0;
  h->l_text = 0;
}

void bam_header_destroy(bam_header* h) {
  bam_header_free(h);
  std::free(h);
}

// A deep copy that shares no memory with h; release it with bam_header_destroy. Absent arrays stay
// null in the copy.
bam_header* bam_header_dup(const bam_header* h) {
  if (!h) return nullptr;
  bam_header* d = static_cast<bam_header*>(std::calloc(1, sizeof(bam_header)));
  d->n_targets = h->n_targets;
  if (h->target_name) {
    d->target_name = static_cast<char**>(std::calloc(size_t(h->n_targets) + 1, sizeof(char*)));
    for (int32_t i = 0; i < h->n_targets; ++i) d->target_name[i] = strdup(h->target_name[i]);
  }
  if (h->target_len) {
    d->target_len = static_cast<uint32_t*>(std::calloc(size_t(h->n_targets) + 1, sizeof(uint32_t)));
    std::memcpy(d->target_len, h->target_len, sizeof(uint32_t) * h->n_targets);
  }
  d->l_text = h->l_text;
  if (h->text) {
    d->text = static_cast<char*>(std::malloc(size_t(h->l_text) + 1));
    // Copied by length and not as a string, so a NUL inside the text does not cut it short.
    std::memcpy(d->text, h->text, h->l_text);
    d->text[h->l_text] = 0;
  }
  return d;
}

// Orders by the reference list alone: two headers that differ just in their text compare as 0. One
// without names sorts before one with names, then the count decides, then length and name per
// reference.
int bam_header_compare(const bam_header* a, const bam_header* b) {
  if (!a->target_name) return b->target_name ? -1 : 0;
  if (!b->target_name) return 1;
  if (a->n_targets != b->n_targets) return a->n_targets - b->n_targets;
  for (int32_t i = 0; i < a->n_targets; ++i) {
    if (a->target_len[i] != b->target_len[i])
      return static_cast<int32_t>(a->target_len[i]) - static_cast<int32_t>(b->target_len[i]);
    if (int c = std::strcmp(a->target_name[i], b->target_name[i])) return c;
  }
  return 0;
}
