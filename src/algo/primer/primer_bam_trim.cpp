/*
 * Clips a BAM record to a range of its query bases, in place. bam1_trim builds the new CIGAR and
 * start position in per-thread buffers while the record is still intact, then copies out the name,
 * bases, qualities and aux data and writes the record anew. When the clipped CIGAR holds no
 * alignment, it hands the record to bam1_set_unmapped instead, which keeps the bases and only
 * drops the CIGAR.
 */
#include "algo/primer/primer_bam_trim.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

void bam1_set_unmapped(bam1_t* b) {
  b->core.qual = 0;
  b->core.flag = static_cast<uint16_t>((b->core.flag & ~0x2) | 0x4);
  b->cached_end = b->core.pos + 1;
  // BAM bin of the 16 kb window that holds the position: 4681 is the first bin of that smallest
  // level, so position 20000 gives 4682.
  b->core.bin = static_cast<uint16_t>(4681 + (b->core.pos >> 14));
  if (b->core.n_cigar) {
    uint8_t* cig = reinterpret_cast<uint8_t*>(bam_get_cigar(b));
    const int bytes = 4 * b->core.n_cigar;
    // The CIGAR sits between the name and the bases, so everything behind it moves down by 4 bytes
    // per operation. The ranges can overlap, hence memmove. n_cigar is cleared last because the
    // addresses and sizes here depend on it.
    std::memmove(cig, cig + bytes, b->data + b->data_len - (cig + bytes));
    b->data_len -= bytes;
    b->core.n_cigar = 0;
  }
}

namespace {

// The Z value of an aux field cut to characters [qs, qe), or false when the
// field is absent, not text or empty.
bool cut_text_field(const bam1_t* b, const char tag[2], int qs, int qe, std::string& out) {
  const uint8_t* v = bam_aux_find(b, tag);
  if (!v) return false;
  const char* s = bam_aux_value_string(v);
  if (!s || !*s) return false;
  const int n = static_cast<int>(std::strlen(s));
  // A text shorter than the read is cut to what it has: with 50 characters, [40, 80) gives the
  // last 10 and [60, 80) gives an empty string, still with true.
  const int from = std::min(qs, n), to = std::min(qe, n);
  out.assign(s + from, s + std::max(from, to));
  return true;
}

// Buffers reused across calls on one thread, so trimming a read allocates
// only when a read is longer than any before it.
struct TrimWork {
  std::vector<uint32_t> cigar;
  std::string name, bi, bd, oq;
  std::vector<char> bases;
  std::vector<uint8_t> quals, aux;
};

// One instance per thread, so no locking is needed; its contents last only until the next trim on
// the same thread.
TrimWork& trim_work() {
  thread_local TrimWork w;
  return w;
}

}  // namespace

// The result says whether to keep the record. One that ends up unmapped gives true in mode 1 and
// false in mode 2.
bool bam1_trim(bam1_t* b, int qs, int qe, int mode) {
  const int len = b->core.l_qseq;
  if (mode == 0 || qe - qs == len) return true;
  if (qs >= qe) {
    bam1_set_unmapped(b);
    return mode == 1;
  }
  const uint32_t* cigar = bam_get_cigar(b);
  const int n = b->core.n_cigar;
  TrimWork& w = trim_work();
  std::vector<uint32_t>& out = w.cigar;
  out.clear();
  // c counts query bases walked so far; p becomes the reference position of the first kept
  // operation. For 10S90M and [20, 100), the 10S falls away, 80M stays and p moves by 10, which
  // ends as 20S80M in mode 1 and 20H80M in mode 2.
  int64_t c = 0;
  int64_t p = b->core.pos;
  for (int k = 0; k < n; ++k) {
    const uint32_t op = bam_cigar_op(cigar[k]);
    const int64_t l = bam_cigar_oplen(cigar[k]);
    const bool query = op == BAM_CMATCH || op == BAM_CINS || op == BAM_CSOFT_CLIP || op == BAM_CEQUAL ||
                       op == BAM_CDIFF;
    if (query) {
      const int64_t lo = std::max<int64_t>(c, qs), hi = std::min<int64_t>(c + l, qe);
      if (hi > lo) out.push_back(static_cast<uint32_t>(hi - lo) << 4 | op);
      if (op == BAM_CMATCH || op == BAM_CEQUAL || op == BAM_CDIFF) p += std::max<int64_t>(0, std::min<int64_t>(c + l, qs) - c);
      c += l;
    } else {
      // Operations without query bases are kept whole when they lie at a kept position. A deletion
      // or skip before the range moves the start instead, so its length is never counted twice.
      if (qs <= c && c < qe) out.push_back(cigar[k]);
      if (c < qs && (op == BAM_CDEL || op == BAM_CREF_SKIP)) p += l;
    }
  }
  const uint32_t clip = mode == 1 ? BAM_CSOFT_CLIP : BAM_CHARD_CLIP;
  if (qs > 0) {
    if (out.empty()) {
      bam1_set_unmapped(b);
      return mode == 1;
    }
    // The length sits above the low 4 bits, so adding qs << 4 lengthens the clip and leaves its
    // operation alone. 10S90M cut at 4 leaves 6S in front, which becomes 10S again instead of two
    // clips in a row.
    if (bam_cigar_op(out.front()) == clip)
      out.front() += static_cast<uint32_t>(qs) << 4;
    else
      out.insert(out.begin(), static_cast<uint32_t>(qs) << 4 | clip);
  }
  if (qe < len) {
    if (!out.empty() && bam_cigar_op(out.back()) == clip)
      out.back() += static_cast<uint32_t>(len - qe) << 4;
    else
      out.push_back(static_cast<uint32_t>(len - qe) << 4 | clip);
  }
  // A range inside an old clip leaves no alignment: 30S70M cut to [0, 20) becomes 100S in mode 1,
  // and the record is made unmapped.
  bool aligned = false;
  for (uint32_t w : out) {
    const uint32_t op = bam_cigar_op(w);
    if (op != BAM_CSOFT_CLIP && op != BAM_CHARD_CLIP && op != BAM_CPAD && op != BAM_CBACK) aligned = true;
  }
  if (!aligned) {
    bam1_set_unmapped(b);
    return mode == 1;
  }

  // Rebuild from a copy of the parts, since the record's buffer is rewritten.
  const int ks = mode == 2 ? qs : 0, ke = mode == 2 ? qe : len;
  std::string& name = w.name;
  name.assign(bam_get_qname(b));
  std::vector<char>& bases = w.bases;
  bases.resize(len + 1);
  bam_seq_decode(len, bam_get_seq(b), bases.data(), 0);
  std::vector<uint8_t>& quals = w.quals;
  quals.assign(bam_get_qual(b), bam_get_qual(b) + len);
  std::string &bi = w.bi, &bd = w.bd, &oq = w.oq;
  const bool hasBi = mode == 2 && cut_text_field(b, "BI", qs, qe, bi);
  const bool hasBd = mode == 2 && cut_text_field(b, "BD", qs, qe, bd);
  const bool hasOq = mode == 2 && cut_text_field(b, "OQ", qs, qe, oq);
  std::vector<uint8_t>& aux = w.aux;
  aux.assign(bam_get_aux(b), bam_get_aux(b) + b->l_aux);
  const bam1_core_t core = b->core;
  // The end from the new CIGAR: reference-consuming lengths after p.
  int64_t end = p;
  // Bit 2 of the operation type marks those that consume reference: 20S80M starting at 110 ends at
  // 190.
  for (uint32_t w : out)
    if (bam_cigar_type(bam_cigar_op(w)) & 2) end += bam_cigar_oplen(w);
  bam_record_set(b, name.c_str(), static_cast<int>(name.size()), core.flag, core.tid, static_cast<int>(p),
                 static_cast<int>(end), core.qual, static_cast<int>(out.size()), out.data(), core.mtid, core.mpos,
                 core.isize, ke - ks, bases.data() + ks, quals.data() + ks, static_cast<int>(aux.size()),
                 aux.data());
  b->cached_end = static_cast<int32_t>(end);
  // NM counted the differences of the old alignment and would no longer hold for the shortened
  // one.
  if (uint8_t* nm = bam_aux_find(b, "NM")) bam_aux_remove(b, nm);
  // Written after the rebuild, which put the uncut texts back with the copied aux data. The extra
  // byte is the terminating NUL.
  if (hasBi) bam_aux_update(b, "BI", 'Z', static_cast<int>(bi.size() + 1), bi.c_str());
  if (hasBd) bam_aux_update(b, "BD", 'Z', static_cast<int>(bd.size() + 1), bd.c_str());
  if (hasOq) bam_aux_update(b, "OQ", 'Z', static_cast<int>(oq.size() + 1), oq.c_str());
  return true;
}
