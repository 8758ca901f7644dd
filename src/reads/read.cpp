/*
 * Maps between reference and read coordinates by walking a read's CIGAR, measures clips, orders
 * reads and writes them back as BAM records. The walks keep their state with the caller: the
 * coordinate functions in index, refpos and qpos, the block walk in a BlockIter that initBlockIter
 * must set up before nextBlock runs. BAMRead owns one buffer that holds the record and, at its far
 * end, the bases getBases decodes on first use. assign refills that buffer and rebinds the fields
 * pointing into it, so pointers taken earlier no longer hold afterwards.
 */
#include "reads/read.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/errfmt.h"
#include "base/exception.h"

namespace {

// The types are single bits, so a caller can combine them in a mask. Reference skips, hard clips
// and padding fall to OTHER.
inline uint32_t block_type(uint32_t op) {
  switch (op) {
    case BAM_CMATCH:
    case BAM_CEQUAL:
    case BAM_CDIFF:
      return Read::SNP;
    case BAM_CINS:
      return Read::INS;
    case BAM_CDEL:
      return Read::DEL;
    case BAM_CSOFT_CLIP:
      return Read::CLIP;
    default:
      return Read::OTHER;
  }
}

inline int sign_cmp(int64_t a, int64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

inline int sat_int(int64_t v) { return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v); }

// Replaces out's buffer by one of exactly `size` bytes when it is too small.
void ensure_exact(bam1_t* out, int32_t size) {
  // The old contents are dropped, not carried over, so nothing the caller still needs may point
  // into out. Size 0 still asks for one byte, because malloc(0) may return null and would look
  // like a failure.
  if (out->data && out->m_data >= size) return;
  std::free(out->data);
  out->data = static_cast<uint8_t*>(std::malloc(size > 0 ? size : 1));
  if (!out->data) throw std::bad_alloc();
  out->m_data = size;
}

}  // namespace

Read::~Read() = default;
const uint8_t* Read::getBases() { return bases; }
const uint8_t* Read::getQuals() { return quals; }
const char* Read::getInsertionQuals() { return nullptr; }
const char* Read::getDeletionQuals() { return nullptr; }

// Builds the record from the fields alone, so it carries no tags. The name, CIGAR, bases and
// qualities must not live in out's own buffer, which may be freed before they are copied.
void Read::toBam(bam1_t* out) {
  bam1_core_t& c = out->core;
  c.tid = tid;
  c.pos = static_cast<int32_t>(pos);
  c.mtid = mtid;
  c.mpos = mpos;
  c.qual = mapq;
  c.flag = flag;
  c.isize = isize;
  c.bin = static_cast<uint16_t>(bam_reg2bin(pos, end));
  out->l_aux = 0;
  c.l_qname = static_cast<uint8_t>(std::strlen(name) + 1);
  c.n_cigar = static_cast<uint16_t>(n_cigar);
  c.l_qseq = len;
  // Name with its terminator, 4 bytes per CIGAR operation, two bases per byte rounded up, one byte
  // per quality. Name "r1", one operation and 5 bases take 3 + 4 + 3 + 5 = 15 bytes.
  out->data_len = c.l_qname + 4 * n_cigar + (len + 1) / 2 + len;
  ensure_exact(out, out->data_len);
  uint8_t* p = out->data;
  std::memcpy(p, name, c.l_qname);
  p += c.l_qname;
  if (n_cigar) std::memcpy(p, cigar, 4 * size_t(n_cigar));
  p += 4 * size_t(n_cigar);
  const uint8_t* b = getBases();
  // Missing bases become 0xFF, two codes of 15, which BAM reads as N. Missing qualities below are
  // filled with 0xFF too, BAM's mark for absent ones.
  if (b)
    bam_seq_encode(len, p, reinterpret_cast<const char*>(b), 0);
  else
    std::memset(p, 0xFF, (len + 1) / 2);
  p += (len + 1) / 2;
  const uint8_t* q = getQuals();
  if (q)
    std::memcpy(p, q, len);
  else
    std::memset(p, 0xFF, len);
  out->cached_end = static_cast<int32_t>(end);
}

// ---------------------------------------------------------------- CIGAR walks

int cigar_ref_to_query(const uint32_t* cigar, int n, int& index, Locus& refpos, int& qpos, Locus target,
                       bool stop_at_insertion) {
  // The distance is unsigned, so target must not lie before refpos.
  uint32_t rem = target - refpos;
  // The CIGAR of a damaged record can consume more query than an int holds:
  // offsets are summed wide and saturate (callers bound them by the length).
  int64_t q = qpos;
  // qpos gets the offset at the start of the operation where the walk stopped, not the result.
  // With index and refpos also left there, a later call can resume from that operation.
  auto done = [&](int64_t result) {
    qpos = sat_int(q);
    return sat_int(result);
  };
  for (; index < n; ++index) {
    uint32_t op = bam_cigar_op(cigar[index]), l = bam_cigar_oplen(cigar[index]);
    switch (op) {
      case BAM_CMATCH:
      case BAM_CEQUAL:
      case BAM_CDIFF:
        // Strictly greater: a target just past this block goes on to the next operation, which
        // decides the result.
        if (l > rem) return done(q + static_cast<int>(rem));
        refpos += l;
        q += l;
        rem -= l;
        break;
      case BAM_CINS:
        // For 5M2I5M at 100 and target 105, stopping here gives 5, the first inserted base;
        // otherwise the result is 7, the base aligned to 105.
        if (rem == 0 && stop_at_insertion) return done(q);
        q += l;
        break;
      case BAM_CDEL:
      case BAM_CREF_SKIP:
        // A target inside a deletion or skip has no base of its own and gets the offset of the
        // next one.
        if (l > rem) return done(q);
        refpos += l;
        rem -= l;
        break;
      case BAM_CSOFT_CLIP:
        q += l;
        break;
      default:
        break;
    }
  }
  // A target past the last operation is extrapolated: 5M at 100 with target 107 gives 7. Callers
  // must bound the result by the read length.
  return done(q + static_cast<int>(rem));
}

Locus cigar_query_to_ref(const uint32_t* cigar, int n, int& index, Locus& refpos, int& qpos, int target,
                         bool stop_at_deletion) {
  int64_t rem = int64_t(target) - qpos;
  for (; index < n; ++index) {
    uint32_t op = bam_cigar_op(cigar[index]);
    int64_t l = bam_cigar_oplen(cigar[index]);
    switch (op) {
      case BAM_CMATCH:
      case BAM_CEQUAL:
      case BAM_CDIFF:
        // Unlike the reverse mapping, an early return here leaves only the whole operations
        // already passed in refpos and qpos; the remainder is in the result alone.
        if (l > rem) return static_cast<Locus>(refpos + rem);
        refpos += l;
        qpos += l;
        rem -= l;
        break;
      case BAM_CINS:
      case BAM_CSOFT_CLIP:
        // Inserted and clipped bases have no reference position; they map to that of the next
        // aligned base.
        if (l > rem) return refpos;
        qpos += l;
        rem -= l;
        break;
      case BAM_CDEL:
        // For 5M2D5M at 100 and target 5, stopping gives 105, the first deleted position;
        // otherwise 107, where base 5 is aligned.
        if (rem == 0 && stop_at_deletion) return refpos;
        refpos += l;
        break;
      case BAM_CREF_SKIP:
        refpos += l;
        break;
      default:
        break;
    }
  }
  return static_cast<Locus>(refpos + rem);
}

bool Read::getAlignment(Locus start, Locus wend, int& qbeg, int& qend) const {
  // Without overlap qbeg and qend stay unset, so they may be read only after a true result.
  if (pos >= wend || start >= end) return false;
  int index = 0, qpos = 0;
  Locus refpos = pos;
  qbeg = cigar_ref_to_query(cigar, n_cigar, index, refpos, qpos, std::max(start, pos), false);
  // Resumes at the operation where the first walk stopped. An insertion belongs to the window on
  // its left: 5M2I5M at 100 gives 0 to 7 for [100,105) and 7 to 12 for [105,110).
  qend = cigar_ref_to_query(cigar, n_cigar, index, refpos, qpos, std::min(wend, end), false);
  // A CIGAR longer than the sequence comes from a damaged record (it carries
  // the malformed defect bit); keep the offsets inside the bases.
  qend = std::min(qend, len);
  qbeg = std::min(qbeg, qend);
  return true;
}

void Read::initBlockIter(BlockIter& it, Locus start, Locus wend, int mask) const {
  it.rstart = std::max(start, pos);
  it.rend = std::min(wend, end);
  it.start = it.end = pos;
  it.qstart = it.qend = 0;
  it.op = 0;
  it.index = 0;
  it.type = 0;
  it.prev_type = it.next_type = 0;
  it.mask = static_cast<uint32_t>(mask);
}

// The span may come back empty, with start at or beyond stop, when it does not meet the read.
void Read::clipAdapterSpan(unsigned& start, unsigned& stop) const {
  start = std::max<unsigned>(start, pos);
  stop = std::min<unsigned>(stop, end);
  int32_t t = isize;
  if (t == 0 || t > 100) return;
  if ((flag & 0x1) == 0 || (flag & 0xC) != 0) return;
  bool reverse = flag & 0x10, mateReverse = flag & 0x20;
  if (reverse == mateReverse) return;
  // A forward read is cut at its own start plus the template length: pos 1000 and isize 60 give a
  // stop of at most 1060. A reverse read is cut at its mate's start.
  if (!reverse) {
    if (static_cast<int64_t>(mpos) + t >= static_cast<int64_t>(pos))
      stop = std::min<unsigned>(stop, pos + static_cast<unsigned>(t < 0 ? -t : t));
  } else if (static_cast<int64_t>(mpos) + 1 < static_cast<int64_t>(end)) {
    start = std::max<unsigned>(start, static_cast<unsigned>(mpos));
  }
}

bool Read::nextBlock(BlockIter& it) const {
  const uint32_t n = static_cast<uint32_t>(n_cigar);
  while (it.index < n) {
    // Not >=, so that an insertion sitting exactly at the window's end is still reported.
    if (it.end > it.rend) return false;
    it.start = it.end;
    it.qstart = it.qend;
    it.prev_type = it.type;
    it.next_type = 0;
    uint32_t w = cigar[it.index++];
    uint32_t op = bam_cigar_op(w), l = bam_cigar_oplen(w);
    it.op = static_cast<uint32_t>(bam_cigar_letter(op));
    if (op == BAM_CHARD_CLIP) {
      it.type = 0;
      if (it.index == n) return false;
      continue;
    }
    uint32_t t = bam_cigar_type(op);
    if (t & 2) it.end += l;
    if (t & 1) it.qend += l;
    it.type = block_type(op);
    // Masked-out operations have already moved the running offsets and set type, so the next block
    // starts in the right place and sees them as prev_type.
    if (!(it.type & it.mask)) continue;
    bool has_ref = it.end > it.start;
    // A block with reference length that ends at the window's start lies outside, while an
    // insertion at that point is kept.
    if (it.end < it.rstart || (has_ref && it.end == it.rstart)) continue;
    if (it.start < it.rstart) {
      // Only operations that consume query move the query start. For 5M2I5M at 100 and window
      // [102,108), the first block becomes reference 102 to 105, query 2 to 5.
      if (t & 1) it.qstart += it.rstart - it.start;
      it.start = it.rstart;
      it.prev_type = it.type;
    }
    if (it.end > it.rend) {
      if (t & 1) it.qend -= it.end - it.rend;
      it.end = it.rend;
      // A cut block names its own type as neighbour, since the operation continues beyond the
      // window. Setting index to n ends the walk.
      it.next_type = it.type;
      it.index = n;
    } else if (it.index < n) {
      it.next_type = block_type(bam_cigar_op(cigar[it.index]));
    }
    // A block that began at the window's end was cut to nothing and ends the walk; an insertion
    // has no reference length but still has query bases.
    if (it.end > it.start) return true;
    return it.qend > it.qstart;
  }
  return false;
}

Locus Read::getUnclippedStart() const {
  Locus s = pos;
  for (int k = 0; k < n_cigar; ++k) {
    uint32_t op = bam_cigar_op(cigar[k]), l = bam_cigar_oplen(cigar[k]);
    if (op == BAM_CHARD_CLIP) continue;
    if (op != BAM_CSOFT_CLIP) break;
    // Clamped at 0, as a clip can reach past the contig's start. Hard clips are passed over
    // without being counted: 3H5S20M at 100 gives 95.
    s = l > s ? 0 : s - l;
  }
  return s;
}

Locus Read::getUnclippedEnd() const {
  Locus e = end;
  for (int k = n_cigar - 1; k >= 0; --k) {
    uint32_t op = bam_cigar_op(cigar[k]);
    if (op == BAM_CHARD_CLIP) continue;
    if (op != BAM_CSOFT_CLIP) break;
    e += bam_cigar_oplen(cigar[k]);
  }
  return e;
}

// A read that is soft-clipped throughout is counted from both sides: 10S gives lead 10 and trail
// 10.
void Read::getSoftClips(int& lead, int& trail) const {
  lead = trail = 0;
  for (int k = 0; k < n_cigar; ++k) {
    uint32_t op = bam_cigar_op(cigar[k]);
    if (op == BAM_CHARD_CLIP) continue;
    if (op != BAM_CSOFT_CLIP) break;
    lead += bam_cigar_oplen(cigar[k]);
  }
  for (int k = n_cigar - 1; k >= 0; --k) {
    uint32_t op = bam_cigar_op(cigar[k]);
    if (op == BAM_CHARD_CLIP) continue;
    if (op != BAM_CSOFT_CLIP) break;
    trail += bam_cigar_oplen(cigar[k]);
  }
}

void Read::getHardClips(int& lead, int& trail) const {
  lead = trail = 0;
  if (n_cigar == 0) return;
  if (bam_cigar_op(cigar[0]) == BAM_CHARD_CLIP) lead = bam_cigar_oplen(cigar[0]);
  // A lone hard clip counts as leading only.
  if (n_cigar >= 2 && bam_cigar_op(cigar[n_cigar - 1]) == BAM_CHARD_CLIP)
    trail = bam_cigar_oplen(cigar[n_cigar - 1]);
}

void Read::countClippedHighQual(int& lead, int& trail, uint8_t minQual) const {
  lead = trail = 0;
  if (n_cigar == 0 || !quals) return;
  int ls, ts;
  getSoftClips(ls, ts);
  // Clip lengths come from the CIGAR; keep them inside the sequence.
  ls = std::min(ls, len);
  ts = std::min(ts, len);
  for (int i = 0; i < ls; ++i) lead += quals[i] >= minQual;
  for (int i = len - ts; i < len; ++i) trail += quals[i] >= minQual;
}

const char* Read::contigNameOf(int32_t t) const {
  // The sign is tested before the cast, which would turn -1 into a huge index.
  if (!rg || !rg->header || t < 0 || static_cast<size_t>(t) >= rg->header->contigs.size()) return nullptr;
  return rg->header->contigs[t].name;
}

const char* Read::getContigName() const { return contigNameOf(tid); }
const char* Read::getMateContigName() const { return contigNameOf(mtid); }

// Forward reads sort before reverse ones. tid and pos take no part, so 0 does not mean the same
// place. flag and mapq widen to int and can be subtracted, while the 32-bit mate fields could
// overflow and go through sign_cmp.
int Read::compare(const Read& o) const {
  bool ra = flag & 0x10, rb = o.flag & 0x10;
  if (ra != rb) return ra ? 1 : -1;
  if (int c = std::strcmp(name, o.name)) return c;
  if (flag != o.flag) return flag - o.flag;
  if (mapq != o.mapq) return mapq - o.mapq;
  if (mtid != o.mtid) return sign_cmp(mtid, o.mtid);
  if (mpos != o.mpos) return sign_cmp(mpos, o.mpos);
  return sign_cmp(isize, o.isize);
}

std::string cigar_to_string(int n, const uint32_t* cigar) {
  std::string s;
  char buf[16];
  for (int k = 0; k < n; ++k) {
    std::snprintf(buf, sizeof buf, "%u%c", bam_cigar_oplen(cigar[k]), bam_cigar_letter(bam_cigar_op(cigar[k])));
    s += buf;
  }
  return s;
}

std::string read_cigar_string(const Read& r) { return cigar_to_string(r.n_cigar, r.cigar); }

std::string read_flag_string(const Read& r) {
  char buf[24];
  format_flag_letters(r.flagWord(), buf);
  return buf;
}

// ------------------------------------------------------------------- BAMRead

BAMRead::BAMRead(const bam1_t* rec, ReadGroupInfo* group, int extra) { assign(rec, group, extra); }

void BAMRead::assign(const bam1_t* rec, ReadGroupInfo* group, int extra) {
  int64_t size = roomFor(rec, extra);
  if (size > INT32_MAX) throw std::bad_alloc();
  int32_t room = capacity();
  if (!bam.data || size > room) {
    // A little slack, so that a recycled read takes the next, slightly
    // longer record without another allocation.
    int64_t grown = std::min<int64_t>(INT32_MAX, (size + (size >> 3) + 64) & ~int64_t(63));
    std::free(bam.data);
    bam.data = static_cast<uint8_t*>(std::malloc(size_t(grown)));
    if (!bam.data) throw std::bad_alloc();
    room = static_cast<int32_t>(grown);
  }
  if (rec->data_len > 0) std::memcpy(bam.data, rec->data, rec->data_len);
  // m_data becomes size rather than the room allocated, because getBases places the decoded bases
  // by counting back from m_data.
  take(rec, static_cast<int32_t>(size), room, group);
}

BAMRead::~BAMRead() { std::free(bam.data); }

const uint8_t* BAMRead::getBases() {
  if (bases) return bases;
  assert(bam.data_len + len <= bam.m_data && "r->bam.data_len + r->len <= r->bam.m_data");
  // Counting from the end leaves the filters' extra bytes free between record and bases: a
  // 300-byte record with 20 extra bytes and 100 bases has m_data 420 and its bases at 320.
  uint8_t* out = bam.data + bam.m_data - len;
  bam_seq_decode(len, bam_get_seq(&bam), reinterpret_cast<char*>(out), 0);
  bases = out;
  return bases;
}

const char* BAMRead::gapQuals(int32_t& offset, const char tag[2], bool insertion) {
  if (offset > 0) return reinterpret_cast<const char*>(bam.data + offset);
  if (offset < 0) return nullptr;
  const uint8_t* v = bam_aux_find(&bam, tag);
  if (!v) {
    offset = -1;
    return nullptr;
  }
  const char* text = bam_aux_value_string(v);
  size_t room = bam.data + bam.data_len - (v + 1);
  // The length search stops at the record's end, so text without a terminator is not read beyond
  // it. On a throw offset stays 0, and the next call checks again.
  if (!text || strnlen(text, room) != static_cast<size_t>(len)) {
    if (insertion) throw RuntimeError(ERRFMT("Read %s has BI length not consistent with seq length\n", name));
    throw RuntimeError(ERRFMT("Read %s has BD length not consistent with seq length\n", name));
  }
  // The extra 1 skips the tag's type byte.
  offset = static_cast<int32_t>(v + 1 - bam.data);
  return text;
}

const char* BAMRead::getInsertionQuals() { return gapQuals(bi_offset, "BI", true); }
const char* BAMRead::getDeletionQuals() { return gapQuals(bd_offset, "BD", false); }

void BAMRead::toBam(bam1_t* out) {
  // Only tid, mtid and flag come from the read's fields. Changes to others, such as pos or mapq,
  // do not reach the output unless bam.core is changed too.
  out->core = bam.core;
  out->core.tid = tid;
  out->core.mtid = mtid;
  out->core.flag = flag;
  out->l_aux = bam.l_aux;
  out->data_len = bam.data_len;
  ensure_exact(out, bam.data_len);
  if (bam.data_len > 0) std::memcpy(out->data, bam.data, bam.data_len);
  out->cached_end = static_cast<int32_t>(end);
  bam_record_strip_pg(out);
}
