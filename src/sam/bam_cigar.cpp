/*
 * Walks the packed operations of a record's CIGAR to get numbers, a mask of findings or a merged
 * copy, and leaves the record unchanged. The length and end calculations rest on the same two type
 * bits: 1 for operations that use query bases, 2 for those that use reference bases. Only the end
 * position also looks backwards, when it meets a back step.
 */
#include "sam/bam_record.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

// The CIGAR of a record: its end on the reference, its lengths, the checks
// of its shape, and runs of matches merged.

const char kCigarOpLetters[] = "MIDNSHP=XB";

namespace {

inline bool cigar_aligning(int op) {
  return op == BAM_CMATCH || op == BAM_CINS || op == BAM_CDEL || op == BAM_CREF_SKIP ||
         op == BAM_CEQUAL || op == BAM_CDIFF;
}
inline bool cigar_clip(int op) { return op == BAM_CSOFT_CLIP || op == BAM_CHARD_CLIP; }

}  // namespace

// The end is exclusive: position 100 with 50M gives 150, and a record without operations gives its
// own position.
uint32_t bam_record_end_pos(const bam1_t* b, const uint32_t* cigar) {
  const int n = b->core.n_cigar;
  const uint32_t pos = static_cast<uint32_t>(b->core.pos);
  uint32_t end = pos;
  for (int k = 0; k < n; ++k) {
    uint32_t op = bam_cigar_op(cigar[k]), len = bam_cigar_oplen(cigar[k]);
    if (op != BAM_CBACK) {
      if (bam_cigar_type(op) & 2) end += len;
      continue;
    }
    if (k == n - 1) break;
    // A back step moves the end back by the reference span of the last L query bases.
    uint32_t u = 0, v = 0;
    bool stopped = false;
    for (int j = k - 1; j >= 0; --j) {
      uint32_t t = bam_cigar_type(bam_cigar_op(cigar[j])), l = bam_cigar_oplen(cigar[j]);
      if ((t & 1) && u + l >= len) {
        // Only the part of this operation still needed counts. For 50M10B20M at 100 the end is 150
        // after 50M, v becomes 10, the end drops to 140 and finishes at 160.
        if (t & 2) v += len - u;
        stopped = true;
        break;
      }
      if (t & 1) u += l;
      if (t & 2) v += l;
    }
    // With too few query bases before it, the step returns to the record's start and no further.
    end = stopped ? end - v : pos;
  }
  return end;
}

static int cigar_len_of(const bam1_t* b, const uint32_t* cigar, uint32_t bit) {
  int64_t sum = 0;
  for (int k = 0; k < b->core.n_cigar; ++k)
    if (bam_cigar_type(bam_cigar_op(cigar[k])) & bit) sum += bam_cigar_oplen(cigar[k]);
  return static_cast<int>(std::min<int64_t>(sum, INT_MAX));
}

int bam_cigar_query_len(const bam1_t* b, const uint32_t* cigar) { return cigar_len_of(b, cigar, 1); }
int bam_cigar_ref_len(const bam1_t* b, const uint32_t* cigar) { return cigar_len_of(b, cigar, 2); }

// Returns a mask, 0 when nothing is noted: 0x1 for a query length unlike l_qseq or an operation
// code above 9, 0x2 for a bad shape, 0x4 for a reference skip, 0x8 for no reference bases.
int bam_cigar_check_walk(const bam1_t* b, const uint32_t* cigar) {
  const int n = b->core.n_cigar;
  int r = 0;
  bool all_clip = true, any_aligning = false;
  int64_t qlen = 0, rlen = 0;
  for (int k = 0; k < n; ++k) {
    int op = bam_cigar_op(cigar[k]);
    uint32_t len = bam_cigar_oplen(cigar[k]);
    int prev = k > 0 ? static_cast<int>(bam_cigar_op(cigar[k - 1])) : -1;
    int next = k < n - 1 ? static_cast<int>(bam_cigar_op(cigar[k + 1])) : -1;
    bool first = k == 0, last = k == n - 1;
    if (len == 0) r |= 0x2;
    if (!cigar_clip(op)) all_clip = false;
    if (cigar_aligning(op)) any_aligning = true;
    uint32_t t = bam_cigar_type(op);
    if (t & 1) qlen += len;
    if (t & 2) rlen += len;
    switch (op) {
      case BAM_CREF_SKIP:
        r |= 0x4;
        break;
      case BAM_CPAD:
        if (last || (!first && !cigar_aligning(prev)) || !cigar_aligning(next)) r |= 0x2;
        break;
      case BAM_CINS:
        if (!first && (prev == BAM_CINS || prev == BAM_CDEL)) r |= 0x2;
        break;
      case BAM_CDEL:
        if (first || last || cigar_clip(prev) || cigar_clip(next) || prev == BAM_CINS || prev == BAM_CDEL)
          r |= 0x2;
        break;
      case BAM_CHARD_CLIP:
        if (!first && !last) r |= 0x2;
        break;
      case BAM_CSOFT_CLIP:
        if (!first && !last && prev != BAM_CHARD_CLIP && next != BAM_CHARD_CLIP) r |= 0x2;
        break;
      default:
        if (op > 9) r |= 0x1;
        break;
    }
  }
  if (qlen != b->core.l_qseq) r |= 0x1;
  // all_clip starts true, so an empty CIGAR gets 0x2 here and 0x8 below.
  if (all_clip || !any_aligning) r |= 0x2;
  if (rlen == 0) r |= 0x8;
  return r;
}

// 10=1X5= comes out as 16M, while 5M2I3M keeps its three operations. cigar must not point into
// out, which is cleared first.
void bam_cigar_merge_matches(std::vector<uint32_t>& out, int n, const uint32_t* cigar) {
  out.clear();
  bool in_run = false;
  for (int k = 0; k < n; ++k) {
    uint32_t op = bam_cigar_op(cigar[k]);
    bool match = op == BAM_CMATCH || op == BAM_CEQUAL || op == BAM_CDIFF;
    if (match && in_run) {
      out.back() += bam_cigar_oplen(cigar[k]) << 4;
    } else if (match) {
      out.push_back(bam_cigar_oplen(cigar[k]) << 4 | BAM_CMATCH);
    } else {
      out.push_back(cigar[k]);
    }
    in_run = match;
  }
}
