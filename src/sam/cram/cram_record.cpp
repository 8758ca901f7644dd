/*
 * Packs the fields of one read into a BAM record: it checks that they fit, grows the buffer if
 * needed, sets the core fields, then writes name, CIGAR, bases and qualities one after another.
 */
#include "sam/cram/cram_record.h"

#include <cstdlib>
#include <cstring>

const uint8_t kCramNt16[256] = {
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,  0, 15, 15,
    15,  1, 14,  2, 13, 15, 15,  4, 11, 15, 15, 12, 15,  3, 15, 15,
    15, 15,  5,  6,  8, 15,  7,  9, 15, 10, 15, 15, 15, 15, 15, 15,
    15,  1, 14,  2, 13, 15, 15,  4, 11, 15, 15, 12, 15,  3, 15, 15,
    15, 15,  5,  6,  8, 15,  7,  9, 15, 10, 15, 15, 15, 15, 15, 15,
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
};

int cram_build_bam_record(bam1_t** bp, int extra, const char* name, int name_len, int flag, int ref_id,
                          int64_t pos, int64_t end, int mapq, int n_cigar, const uint32_t* cigar, int mate_ref_id,
                          int64_t mate_pos, int64_t tlen, int read_len, const char* seq, const char* quals) {
  // The name length with its NUL must fit BAM's 8-bit field.
  if (name_len < 0 || name_len > 254 || n_cigar < 0 || n_cigar > 0xFFFF || read_len < 0 || extra < 0) return -1;
  // Computed in 64 bits so the sum can pass the limit tested below. A 4-letter name, 2 CIGAR
  // operations, 5 bases and no extra give 5 + 8 + 3 + 5 = 21.
  int64_t data_len = (int64_t)extra + name_len + 1 + 4 * (int64_t)n_cigar + (read_len + 1) / 2 + read_len;
  if (data_len > INT32_MAX) return -1;
  if (!*bp) {
    *bp = bam_record_new();
    if (!*bp) return -1;
  }
  bam1_t* b = *bp;
  if (b->m_data < data_len) {
    int64_t size = 1;
    while (size < data_len) size <<= 1;
    // Above 2^30 the next power of two no longer fits the 32-bit size field, so the exact length
    // is taken.
    if (size > INT32_MAX) size = data_len;
    auto* grown = static_cast<uint8_t*>(realloc(b->data, (size_t)size));
    // A failed realloc leaves the old buffer in place, so *bp stays valid.
    if (!grown) return -1;
    b->data = grown;
    b->m_data = (int32_t)size;
  }
  b->data_len = (int32_t)data_len;
  b->l_aux = 0;
  b->core.tid = ref_id;
  b->core.pos = (int32_t)(pos - 1);
  // The bin takes a 0-based start and an exclusive end: 1-based 101 to 150 becomes 100 and 150.
  b->core.bin = (uint16_t)bam_reg2bin((uint32_t)(pos - 1), (uint32_t)end);
  b->core.qual = (uint8_t)mapq;
  b->core.l_qname = (uint8_t)(name_len + 1);
  b->core.flag = (uint16_t)flag;
  b->core.n_cigar = (uint16_t)n_cigar;
  b->core.l_qseq = read_len;
  b->core.mtid = mate_ref_id;
  b->core.mpos = (int32_t)(mate_pos - 1);
  b->core.isize = (int32_t)tlen;

  uint8_t* cp = b->data;
  memcpy(cp, name, (size_t)name_len);
  cp[name_len] = 0;
  cp += name_len + 1;
  if (n_cigar) memcpy(cp, cigar, 4 * (size_t)n_cigar);
  cp += 4 * (size_t)n_cigar;
  // The first base of a pair takes the high four bits: "ACG" packs to 0x12 0x40, the odd last base
  // leaving the low bits 0.
  for (int i = 0; i + 1 < read_len; i += 2) *cp++ = (uint8_t)(cram_nt16(seq[i]) << 4 | cram_nt16(seq[i + 1]));
  if (read_len & 1) *cp++ = (uint8_t)(cram_nt16(seq[read_len - 1]) << 4);
  if (quals)
    memcpy(cp, quals, (size_t)read_len);
  else
    memset(cp, 0xFF, (size_t)read_len);
  // With no CIGAR the record counts as one base long.
  b->cached_end = (int32_t)(n_cigar ? bam_record_end_pos(b, bam_get_cigar(b)) : (uint32_t)(b->core.pos + 1));
  return 0;
}
