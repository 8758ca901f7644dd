#pragma once
// The in-memory alignment record and header, laid out like a BAM record, and
// the plain functions every reader, writer, filter and caller uses on them.
// Records own a data block from the malloc family; nothing here keeps state.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

struct bam1_core_t {
  int32_t tid;      // contig index, -1 for none
  int32_t pos;      // 0-based leftmost position, -1 for none
  uint16_t bin;     // index bin (reg2bin)
  uint8_t qual;     // mapping quality, 255 = not available
  uint8_t l_qname;  // query name length including its NUL
  uint16_t flag;    // SAM flag
  uint16_t n_cigar;
  int32_t l_qseq;
  int32_t mtid;
  int32_t mpos;
  int32_t isize;
};

struct bam1_t {
  bam1_core_t core;
  int32_t l_aux;
  int32_t data_len;
  int32_t m_data;
  int32_t cached_end;  // exclusive alignment end; 0 = not known
  uint8_t* data;       // name, CIGAR, packed bases, qualities, aux block
};

struct bam_header {
  int32_t n_targets;
  char** target_name;
  uint32_t* target_len;
  int32_t l_text;
  char* text;
};

// CIGAR operation codes, in the order of "MIDNSHP=XB".
enum : uint32_t {
  BAM_CMATCH = 0,
  BAM_CINS = 1,
  BAM_CDEL = 2,
  BAM_CREF_SKIP = 3,
  BAM_CSOFT_CLIP = 4,
  BAM_CHARD_CLIP = 5,
  BAM_CPAD = 6,
  BAM_CEQUAL = 7,
  BAM_CDIFF = 8,
  BAM_CBACK = 9,
};
extern const char kCigarOpLetters[];  // "MIDNSHP=XB"

inline uint32_t bam_cigar_op(uint32_t word) { return word & 0xF; }
inline uint32_t bam_cigar_oplen(uint32_t word) { return word >> 4; }
// Bit 0: consumes query; bit 1: consumes reference.
inline uint32_t bam_cigar_type(uint32_t op) { return (0x3C1A7u >> (op << 1)) & 3u; }
inline char bam_cigar_letter(uint32_t op) { return op <= 9 ? "MIDNSHP=XB"[op] : '?'; }

// Accessors into the variable part.
inline char* bam_get_qname(const bam1_t* b) { return reinterpret_cast<char*>(b->data); }
inline uint32_t* bam_get_cigar(const bam1_t* b) {
  return reinterpret_cast<uint32_t*>(b->data + b->core.l_qname);
}
inline uint8_t* bam_get_seq(const bam1_t* b) { return b->data + b->core.l_qname + 4 * b->core.n_cigar; }
inline uint8_t* bam_get_qual(const bam1_t* b) { return bam_get_seq(b) + (b->core.l_qseq + 1) / 2; }
inline uint8_t* bam_get_aux(const bam1_t* b) { return bam_get_qual(b) + b->core.l_qseq; }
inline int bam_seq_code(const uint8_t* packed, int i) { return (packed[i >> 1] >> ((~i & 1) << 2)) & 0xF; }

// Defect bits of a read (kept beside the SAM flag, shifted left by 16).
enum : int {
  READ_DEFECT_BADMATE = 0x1,
  READ_DEFECT_MALFORMED = 0x2,
  READ_DEFECT_NOMAPQ = 0x4,
  READ_DEFECT_ZEROMAPQ = 0x8,
  READ_DEFECT_BADCIGAR = 0x10,
  READ_DEFECT_NCIGAR = 0x20,
  READ_DEFECT_ZEROREFLEN = 0x40,
};
extern const char kFlagLetters[];  // "pPuUrR12sqdS----bMn0CNz"

// Options of bam_record_compare: low 16 bits = flag bits to ignore.
enum : int {
  BAM_CMP_SKIP_ISIZE = 0x10000000,
  BAM_CMP_SKIP_BIN = 0x20000000,
  BAM_CMP_MERGE_MATCHES = 0x40000000,
};

// Error codes of the record and header decoders; the BAM reader keeps the
// same codes on its handle.
enum : int {
  BAM_ERR_HEADER = 32,      // "Invalid BAM header"
  BAM_ERR_CORRUPT = 64,     // "corrupted or truncated"
  BAM_ERR_TID = 128,        // "out of bound tid"
  BAM_ERR_EMPTY_NAME = 256, // "empty query name"
  BAM_ERR_CIGAR_SEQ = 512,  // "CIGAR and query sequence lengths differ"
};
const char* bam_error_text(int code);

int bam_reg2bin(uint32_t beg, uint32_t end);

// --- record life ---
bam1_t* bam_record_new();          // zeroed, no data block
void bam_record_free(bam1_t* b);   // frees data and the record; null ignored
bam1_t* bam_record_dup(const bam1_t* b);
bam1_t* bam_record_copy(bam1_t* dst, const bam1_t* src);
int bam_record_set(bam1_t* b, const char* qname, int qname_len, int flag, int tid, int pos, int end,
                   int mapq, int n_cigar, const uint32_t* cigar, int mtid, int mpos, int isize,
                   int l_qseq, const char* bases, const uint8_t* quals, int l_aux, const uint8_t* aux);
// Grows data to hold at least `need` bytes (power-of-two capacity); 0 or -1.
int bam_record_reserve(bam1_t* b, int64_t need);

// --- decoding and encoding of the BAM byte layout ---
// Fills the core from the 32 fixed bytes that follow block_size (in line:
// every record read passes here).
inline void bam_record_unpack_core(bam1_t* b, const uint8_t fixed[32]) {
  int32_t w[8];
  std::memcpy(w, fixed, sizeof w);
  bam1_core_t& c = b->core;
  c.tid = w[0];
  c.pos = w[1];
  uint32_t bin_mq_nl = static_cast<uint32_t>(w[2]);
  uint32_t flag_nc = static_cast<uint32_t>(w[3]);
  c.bin = static_cast<uint16_t>(bin_mq_nl >> 16);
  c.qual = static_cast<uint8_t>(bin_mq_nl >> 8);
  c.l_qname = static_cast<uint8_t>(bin_mq_nl);
  c.flag = static_cast<uint16_t>(flag_nc >> 16);
  c.n_cigar = static_cast<uint16_t>(flag_nc);
  c.l_qseq = w[4];
  c.mtid = w[5];
  c.mpos = w[6];
  c.isize = w[7];
}
// Checks a record whose core and data are filled (data_len set) against
// itself: every length inside data_len, the name NUL-terminated at its end,
// a well-formed aux block, tids in [-1, n_targets) (n_targets < 0: no upper
// bound). Sets l_aux and, when the record is sound, cached_end. Returns 0
// or an error code above. When read_group is given it receives what
// bam_aux_find(b, "RG") would return, found on the same walk.
int bam_record_validate(bam1_t* b, int32_t n_targets, const uint8_t** read_group = nullptr);
// Decodes one record (block_size, fixed part, data) from buf[0, len) into b,
// checking everything against what the buffer holds; sets cached_end.
// Returns 0 with *used = bytes taken, or an error code.
int bam_record_decode(bam1_t* b, const uint8_t* buf, size_t len, int32_t n_targets, size_t* used);
// Appends block_size, the fixed part and the data of b to out.
void bam_record_encode(const bam1_t* b, std::vector<uint8_t>& out);
// Decodes magic, text and reference list; returns 0 with a new header in
// *out (free with bam_header_destroy) or BAM_ERR_HEADER.
int bam_header_decode(const uint8_t* buf, size_t len, bam_header** out, size_t* used);
void bam_header_encode(const bam_header* h, std::vector<uint8_t>& out);

// --- CIGAR ---
uint32_t bam_record_end_pos(const bam1_t* b, const uint32_t* cigar);
int bam_cigar_query_len(const bam1_t* b, const uint32_t* cigar);
int bam_cigar_ref_len(const bam1_t* b, const uint32_t* cigar);
// Defect bits of a CIGAR: 0x1 query length differs from l_qseq (or an
// unknown operation), 0x2 malformed order or a zero length, 0x4 a skip,
// 0x8 no reference length. The walk over several operations is out of line;
// no CIGAR and one whole match (most reads) are judged here.
int bam_cigar_check_walk(const bam1_t* b, const uint32_t* cigar);
inline int bam_cigar_check(const bam1_t* b, const uint32_t* cigar) {
  const int n = b->core.n_cigar;
  if (n == 0) return 0x8 | 0x2 | (b->core.l_qseq != 0 ? 0x1 : 0);
  if (n == 1) {
    uint32_t op = bam_cigar_op(cigar[0]), len = bam_cigar_oplen(cigar[0]);
    if (op == BAM_CMATCH || op == BAM_CEQUAL || op == BAM_CDIFF)
      return (len == 0 ? 0x2 | 0x8 : 0) | (int64_t(len) != b->core.l_qseq ? 0x1 : 0);
  }
  return bam_cigar_check_walk(b, cigar);
}
// The READ_DEFECT bits of a record; every read the cache loads is judged.
inline int bam_record_check(const bam1_t* b) {
  const bam1_core_t& c = b->core;
  int d = 0;
  bool mapped = !(c.flag & 0x4);
  if ((c.flag & 0x1) && !(c.flag & 0x8) && c.mtid != c.tid) d |= READ_DEFECT_BADMATE;
  if ((mapped && c.pos < 0) || c.l_qseq == 0) d |= READ_DEFECT_MALFORMED;
  if (c.qual == 255) d |= READ_DEFECT_NOMAPQ;
  if (c.qual == 0) d |= READ_DEFECT_ZEROMAPQ;
  if (mapped) {
    int cc = bam_cigar_check(b, bam_get_cigar(b));
    if (c.n_cigar && (cc & 0x1)) d |= READ_DEFECT_MALFORMED;
    if (cc & 0x2) d |= READ_DEFECT_BADCIGAR;
    if (cc & 0x4) d |= READ_DEFECT_NCIGAR;
    if (cc & 0x8) d |= READ_DEFECT_ZEROREFLEN;
  }
  return d;
}
void bam_cigar_merge_matches(std::vector<uint32_t>& out, int n, const uint32_t* cigar);
// cached_end, or the same value computed (in line: every read asks for it).
inline uint32_t bam_record_end(const bam1_t* b) {
  if (b->cached_end) return static_cast<uint32_t>(b->cached_end);
  return b->core.n_cigar ? bam_record_end_pos(b, bam_get_cigar(b)) : static_cast<uint32_t>(b->core.pos + 1);
}

// --- flags ---
void format_flag_letters(uint32_t word, char* out);
void bam_flag_legend(int all);
void bam_flags_sync_mates(uint32_t* flag_a, uint32_t* flag_b);

// --- aux ---
// Size of an aux value after its type byte, or -1 when it runs past `end`.
int bam_aux_value_size(const uint8_t* type, const uint8_t* end);
uint8_t* bam_aux_find(const bam1_t* b, const char tag[2]);
void bam_aux_append(bam1_t* b, const char tag[2], char type, int len, const void* value);
void bam_aux_update(bam1_t* b, const char tag[2], char type, int len, const void* value);
int bam_aux_remove(bam1_t* b, uint8_t* value);
void bam_aux_list(const bam1_t* b, std::vector<uint8_t*>& out);
void bam_record_strip_pg(bam1_t* b);
int bam_aux_value_int(const uint8_t* value);
float bam_aux_value_float(const uint8_t* value);
double bam_aux_value_double(const uint8_t* value);
int bam_aux_value_char(const uint8_t* value);
const char* bam_aux_value_string(const uint8_t* value);
int bam_aux_format(char* buf, int size, const uint8_t* field);
int bam_aux_format_unbounded(char* buf, const uint8_t* field);
const uint8_t* bam_aux_strip_bi_bd(const uint8_t* aux, int aux_len, int* new_len, int trim_front,
                                   int trim_back);
bool bam_aux_key_less(const uint8_t* field_a, const uint8_t* field_b);
int bam_aux_value_cmp(const uint8_t* value_a, const uint8_t* value_b);

// --- bases ---
void bam_seq_decode(int len, const uint8_t* packed, char* out, int reverse);
void bam_seq_encode(int len, uint8_t* packed, const char* letters, int reverse);

// --- pairs and order ---
int calc_template_length(int tid1, int flag1, int start1, int end1, int tid2, int flag2, int start2,
                         int end2);
int bam_record_template_length(const bam1_t* read, const bam1_t* mate);
int bam_record_compare(const bam1_t* a, const bam1_t* b, int skip_tid, int options);
int bam_record_compare_full(const bam1_t* a, const bam1_t* b, int level,
                            const std::vector<const char*>* tags, int* core_cmp, int skip_tid,
                            int options);

// --- text ---
int bam_record_format_sam(const bam1_t* b, char* buf, int size, int mode, char** names, int n_names);
void bam_record_format_header(char* buf, int full);

// --- header ---
void bam_header_free(bam_header* h);     // frees the contents, not h
void bam_header_destroy(bam_header* h);  // frees the contents and h
bam_header* bam_header_dup(const bam_header* h);
int bam_header_compare(const bam_header* a, const bam_header* b);
