#include "reads/read_clip.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace {

struct NameHash {
  size_t operator()(const char* s) const noexcept {
    size_t h = 0;
    for (; *s; ++s) h = h * 131 + static_cast<uint8_t>(*s);
    return h;
  }
};
struct NameEq {
  bool operator()(const char* a, const char* b) const noexcept { return std::strcmp(a, b) == 0; }
};
template <class V>
using NameMap = std::unordered_map<const char*, V, NameHash, NameEq>;

inline uint32_t op_at(const Read& r, int k) { return bam_cigar_op(r.cigar[k]); }
inline uint32_t len_at(const Read& r, int k) { return bam_cigar_oplen(r.cigar[k]); }

// A CIGAR walk from the start of a read's alignment.
struct Walk {
  const Read& r;
  int index = 0;
  Locus refpos;
  int qpos = 0;
  Walk(const Read& read, Locus start) : r(read), refpos(start) {}
  void restart(Locus start) {
    index = 0;
    refpos = start;
    qpos = 0;
  }
  int toQuery(int64_t target, bool stop_at_insertion) {
    return cigar_ref_to_query(r.cigar, r.n_cigar, index, refpos, qpos, static_cast<Locus>(target),
                              stop_at_insertion);
  }
  int64_t toRef(int64_t target, bool stop_at_deletion) {
    return cigar_query_to_ref(r.cigar, r.n_cigar, index, refpos, qpos, static_cast<int>(target),
                              stop_at_deletion);
  }
  bool atDeletion() const { return index < r.n_cigar && op_at(r, index) == BAM_CDEL; }
  bool afterDeletion() const { return index > 0 && index <= r.n_cigar && op_at(r, index - 1) == BAM_CDEL; }
};

// A window end that falls inside a deletion moves to the deletion's start; one
// that falls just after it moves back over it.
void end_off_deletion(const Walk& w, int64_t& e) {
  if (w.refpos < e && w.atDeletion())
    e = w.refpos;
  else if (w.refpos == e && w.afterDeletion())
    e -= len_at(w.r, w.index - 1);
}

// Unclipped frame of a read: start moved back over the leading soft clips
// (dropping bases that would lie before position 0 by raising qs), end moved
// on over the trailing ones. With stop_at_lead the trailing walk never counts
// a clip already counted as leading.
void unclipped_frame(const Read& r, int64_t& us, int64_t& ue, int64_t& qs, bool stop_at_lead) {
  us = r.pos;
  int last_lead = -1;
  for (int k = 0; k < r.n_cigar; ++k) {
    uint32_t op = op_at(r, k);
    if (op == BAM_CHARD_CLIP) continue;
    if (op != BAM_CSOFT_CLIP) break;
    int64_t l = len_at(r, k);
    if (l > us) {
      qs = std::max(qs, l - us);
      us = 0;
    } else {
      us -= l;
    }
    last_lead = k;
  }
  ue = r.end;
  for (int k = r.n_cigar - 1; k >= 0 && (!stop_at_lead || k > last_lead); --k) {
    uint32_t op = op_at(r, k);
    if (op == BAM_CHARD_CLIP) continue;
    if (op != BAM_CSOFT_CLIP) break;
    ue += len_at(r, k);
  }
}

// A mate on no contig has no position, whatever the record carries there.
inline bool mate_placed(const Read& r) { return r.mtid >= 0 && r.mpos >= 0; }

bool inward_pair(const Read& r) {
  return r.isize != 0 && (r.flag & 0xD) == 0x1 && ((r.flag & 0x10) != 0) != ((r.flag & 0x20) != 0) &&
         mate_placed(r);
}

// The adapter test of an inward pair: the read runs past its mate's start.
bool adapter_overhang(const Read& r) {
  if (r.flag & 0x10) return int64_t(r.end) > int64_t(r.mpos) + 1;
  return int64_t(r.pos) <= int64_t(r.mpos) + r.isize;
}

// A CIGAR whose query length differs from the sequence (a damaged record)
// can walk query offsets outside the read; such a clip is never made.
inline bool inside_read(const Read& r, int64_t soff, int64_t eoff) {
  return soff >= 0 && soff <= eoff && eoff <= r.len;
}

void fill_clip(ReadClip* out, Read* r, int64_t soff, int64_t eoff, int64_t sloc, int64_t eloc, int64_t astart,
               int64_t aend) {
  *out = ReadClip();
  out->read = r;
  out->soff = static_cast<int32_t>(soff);
  out->eoff = static_cast<int32_t>(eoff);
  out->sloc = static_cast<Locus>(sloc);
  out->eloc = static_cast<Locus>(eloc);
  out->astart = static_cast<Locus>(astart);
  out->aend = static_cast<Locus>(aend);
}

}  // namespace

// ------------------------------------------------------------- clip builders

bool Read::getQueryRange(Locus from, Locus to, ReadClip* out) {
  int64_t s = std::max(from, pos), e = std::min(to, end);
  if (s >= e) return false;
  Walk w(*this, pos);
  int64_t q0 = 0;
  if (pos < s) q0 = w.toQuery(s, true);
  if (w.atDeletion()) {
    s = w.refpos + len_at(*this, w.index);
    if (s >= e) return false;
  }
  int64_t q1 = w.toQuery(e, false);
  end_off_deletion(w, e);
  if (!inside_read(*this, q0, q1)) return false;
  fill_clip(out, this, q0, q1, s, e, pos, end);
  return true;
}

bool Read::makeReadClip(Locus from, Locus to, uint8_t min_qual, ReadClip* out, unsigned flags) {
  const uint8_t* q = getQuals();
  if (len <= 0 || !q) return false;
  // 1. quality trim
  int64_t qs = 0;
  while (qs < len && q[qs] < min_qual) ++qs;
  if (qs == len) return false;
  int64_t qe = len;
  while (q[qe - 1] < min_qual) --qe;
  // 2. unclipped frame
  int64_t us, ue;
  unclipped_frame(*this, us, ue, qs, true);
  int64_t as = pos, ae = end;
  // 3. good bases only inside the leading soft clip: lay them out to end at pos
  if (qe + us < int64_t(pos) && !(flags & 4)) {
    int64_t shift = int64_t(pos) - qe - us;
    us += shift;
    ue += shift;
    as += shift;
    ae += shift;
  }
  // 4. window
  int64_t ws, we;
  if (inward_pair(*this)) {
    bool t = adapter_overhang(*this);
    if ((flags & 1) || ((flags & 2) && !t)) {
      ws = as;
      we = ae;
    } else {
      ws = us;
      we = ue;
    }
    if ((flags & 2) && t) {
      if (flag & 0x10)
        ws = std::max<int64_t>(ws, mpos);
      else
        we = std::min<int64_t>(we, ws + std::abs(int64_t(isize)));
    }
  } else if (flags & 3) {
    ws = as;
    we = ae;
  } else {
    ws = us;
    we = ue;
  }
  // 5.
  ws = std::max<int64_t>(ws, from);
  we = std::min<int64_t>(we, to);
  if (ws >= we) return false;
  // 6. query start
  Walk w(*this, static_cast<Locus>(as));
  int64_t qb;
  if (ws <= as) {
    qb = ws - us;
  } else if (ws >= ae) {
    qb = len - ue + ws;
  } else {
    qb = w.toQuery(ws, true);
    if (w.atDeletion() && qs <= qb) {
      ws = w.refpos + len_at(*this, w.index);
      qs = qb;
      if (ws >= we) return false;
    }
  }
  // 7. the quality trim decides the start
  if (qs > qb) {
    if (qs + us <= as)
      ws = qs + us;
    else if (qs + ue >= ae + len)
      ws = qs + ue - len;
    else
      ws = w.toRef(qs, false);
    if (ws >= we) return false;
    qb = qs;
  }
  // 8. query end
  int64_t qb2;
  if (we <= as) {
    qb2 = we - us;
  } else if (we >= ae) {
    qb2 = len + we - ue;
  } else {
    qb2 = w.toQuery(we, false);
    end_off_deletion(w, we);
  }
  // 9. the quality trim decides the end
  if (qb2 > qe) {
    qb2 = qe;
    if (qe + us <= as) {
      we = qe + us;
    } else if (qe + ue >= ae + len) {
      we = qe + ue - len;
    } else {
      if (w.qpos > qe) w.restart(static_cast<Locus>(as));
      we = w.toRef(qe, true);
    }
  }
  // 10.
  if (qb2 <= qb || !inside_read(*this, qb, qb2)) return false;
  fill_clip(out, this, qb, qb2, ws, we, as, ae);
  return true;
}

bool Read::clipToRegion(Locus from, Locus to, Locus site, int dist, uint8_t min_qual, ReadClip* out) {
  const uint8_t* q = getQuals();
  if (len <= 0 || !q) return false;
  // 1. unclipped frame
  int64_t qs = 0, us, ue;
  unclipped_frame(*this, us, ue, qs, false);
  int64_t qe = len, as = pos, ae = end;
  // 2. inward pairs: drop the adapter overhang
  if (inward_pair(*this)) {
    if (!(flag & 0x10) && int64_t(pos) <= int64_t(mpos) + isize) {
      int64_t o = std::min<int64_t>(int64_t(pos) + std::abs(int64_t(isize)), ae);
      if (o < ae) {
        qe -= ue - o;
        ue = ae = o;
      }
    } else if ((flag & 0x10) && int64_t(end) > int64_t(mpos) + 1) {
      as = std::max<int64_t>(pos, mpos);
      if (int64_t(pos) < as) {
        qs += as - us;
        us = as;
      }
    }
  }
  Walk w(*this, pos);
  // 3. window end
  if (us + 1 < to && qe - qs + us > to) {
    int64_t qend = int64_t(to) + qs - us;
    if (qend + from <= as + qs) {
      ue = ae = to;
    } else if (qend + ue <= ae + qe) {
      ue = ae = w.toRef(qend, true);
    } else {
      ue -= qe - qend;
    }
    qe = qend;
  }
  // 4. window start
  if (ue > from && us + 1 < from) {
    w.restart(pos);
    if (from < as) {
      qs += from - us;
      us = from;
    } else {
      if (from >= ae) return false;
      qs = w.toQuery(from, false);
      as = us = from;
    }
  }
  // 5. strict quality trim
  if (qe <= qs) return false;
  const int64_t qs0 = qs, qe0 = qe;
  qs = std::max<int64_t>(qs, 0);
  qe = std::min<int64_t>(qe, len);
  while (qs < qe && q[qs] <= min_qual) ++qs;
  while (qe > qs && q[qe - 1] <= min_qual) --qe;
  if (qe <= qs) return false;
  // 6. new start
  w.restart(pos);
  if (us + qs < as + qs0)
    us += qs - qs0;
  else if (qs + ue < ae + qe0)
    us = w.toRef(qs, false);
  else
    as = us = ue - qe0 + qs;
  // 7. new end
  if (us + qe <= as + qs)
    ae = ue = us + qe - qs;
  else if (qe + ue <= ae + qe0)
    ae = ue = w.toRef(qe, true);
  else
    ue -= qe0 - qe;
  // 8.
  if (as >= ae) as = ae = ue;
  // 9. keep the soft-clipped bases when the aligned part begins or ends next to the site
  int64_t soff, eoff;
  int64_t s = site;
  if ((s - dist <= as && as <= s + 1) || (s < ae && ae <= s + dist + 1)) {
    as = us;
    ae = ue;
    soff = qs;
    eoff = qe;
  } else {
    soff = qs + as - us;
    eoff = qe - (ue - ae);
  }
  // 10.
  if (eoff <= soff || !inside_read(*this, soff, eoff)) return false;
  // 11.
  int64_t pad = std::abs(int64_t(dist));
  int64_t sloc = std::max<int64_t>(as - pad, 0), eloc = ae + pad;
  if (int64_t(pos) == us && n_cigar > 0 && op_at(*this, 0) == BAM_CINS)
    sloc = std::max<int64_t>(sloc - len_at(*this, 0), 0);
  if (int64_t(end) == ue && n_cigar > 0 && op_at(*this, n_cigar - 1) == BAM_CINS)
    eloc += len_at(*this, n_cigar - 1);
  // 12. astart, aend and the caps stay as the caller's clip had them
  out->read = this;
  out->soff = static_cast<int32_t>(soff);
  out->eoff = static_cast<int32_t>(eoff);
  out->sloc = static_cast<Locus>(sloc);
  out->eloc = static_cast<Locus>(eloc);
  out->mate = nullptr;
  return true;
}

// ------------------------------------------------------------------ mates

void ReadClip::link(ReadClip& other, uint8_t agree, uint8_t disagree, uint8_t gap) {
  mate = &other;
  other.mate = this;
  agree_qual = other.agree_qual = agree;
  disagree_qual = other.disagree_qual = disagree;
  gap_qual = other.gap_qual = gap;
}

bool ReadClip::setMateOverlap(ReadClip& b, uint8_t agree, uint8_t disagree, uint8_t gap) {
  ReadClip& a = *this;
  if (b.sloc >= a.eloc || a.sloc >= b.eloc) return false;
  if (b.sloc < a.sloc) return b.setMateOverlap(a, agree, disagree, gap);
  int64_t d = b.sloc, off, g;
  if (d == a.sloc) {
    off = 0;
    g = a.eoff - a.soff;
  } else if (d <= a.astart) {
    off = d - a.sloc;
    g = a.eoff - a.soff - off;
  } else if (d < a.aend) {
    Walk w(*a.read, a.astart);
    int64_t qoff = w.toQuery(d, false);
    g = a.eoff - qoff;
    off = qoff - a.soff;
  } else {
    g = a.eloc - d;
    off = d + a.eoff - a.soff - a.eloc;
  }
  a.ovl_len = b.ovl_len = static_cast<int32_t>(std::min<int64_t>(g, b.eoff - b.soff));
  a.ovl_off = static_cast<int32_t>(off);
  b.ovl_off = 0;
  a.link(b, agree, disagree, gap);
  return true;
}

bool ReadClip::setMateOverlapAligned(ReadClip& b, uint8_t agree, uint8_t disagree, uint8_t gap) {
  ReadClip& a = *this;
  const Read& ra = *a.read;
  const Read& rb = *b.read;
  if (ra.pos >= rb.end || rb.pos >= ra.end) return false;
  Locus s = std::max(ra.pos, rb.pos);
  auto aligned = [s](const Read& r, int64_t& qstart, int64_t& qend) {
    Walk w(r, r.pos);
    qstart = w.toQuery(s, false);
    qend = w.toQuery(r.end, false);
    if (qend == r.len && w.index > 0 && w.index <= r.n_cigar && op_at(r, w.index - 1) == BAM_CSOFT_CLIP)
      qend -= len_at(r, w.index - 1);
  };
  int64_t qa, ea, qb, eb;
  aligned(ra, qa, ea);
  aligned(rb, qb, eb);
  if (qa < a.soff || qb < b.soff) {
    int64_t inc = std::max<int64_t>(a.soff - qa, b.soff - qb);
    qa += inc;
    qb += inc;
  }
  int64_t l = std::min(std::min<int64_t>(ea, a.eoff) - qa, std::min<int64_t>(eb, b.eoff) - qb);
  if (l <= 0) return false;
  a.ovl_off = static_cast<int32_t>(qa - a.soff);
  b.ovl_off = static_cast<int32_t>(qb - b.soff);
  a.ovl_len = b.ovl_len = static_cast<int32_t>(l);
  a.link(b, agree, disagree, gap);
  return true;
}

// ------------------------------------------------------------ capped qualities

// Cap of overlap position i (0-based inside the overlap); 255 when the
// position falls outside either read.
uint8_t ReadClip::capFor(int i) const {
  int pa = soff + ovl_off + i, pb = mate->soff + mate->ovl_off + i;
  if (pa < 0 || pb < 0 || pa >= read->len || pb >= mate->read->len) return 255;
  const uint8_t* ba = read->getBases();
  const uint8_t* bb = mate->read->getBases();
  if (!ba || !bb) return 255;
  return ba[pa] == bb[pb] ? agree_qual : disagree_qual;
}

const uint8_t* ReadClip::getQuals(uint8_t* buf) const {
  const uint8_t* q = read->getQuals() + soff;
  if (!mate) return q;
  int n = eoff - soff;
  std::memcpy(buf, q, std::max(n, 0));
  for (int i = 0; i < ovl_len; ++i) {
    int k = ovl_off + i;
    if (k < 0 || k >= n) continue;
    buf[k] = std::min(buf[k], capFor(i));
  }
  return buf;
}

uint8_t ReadClip::getQualAt(int offset) const {
  uint8_t qv = read->getQuals()[offset];
  int i = offset - soff - ovl_off;
  if (mate && i >= 0 && i < ovl_len) qv = std::min(qv, capFor(i));
  return qv;
}

const char* ReadClip::gapQuals(const char* text, char* buf) const {
  int n = eoff - soff;
  const char* base;
  if (text) {
    base = text + soff;
  } else {
    std::memset(buf, 'N', std::max(n, 0));
    base = buf;
  }
  if (!mate || gap_qual > 221) return base;
  if (base != buf) std::memcpy(buf, base, std::max(n, 0));
  char cap = static_cast<char>(gap_qual + 33);
  for (int i = 0; i < ovl_len; ++i) {
    int k = ovl_off + i;
    if (k >= 0 && k < n && buf[k] > cap) buf[k] = cap;
  }
  return buf;
}

const char* ReadClip::getInsertionQuals(char* buf) const { return gapQuals(read->getInsertionQuals(), buf); }
const char* ReadClip::getDeletionQuals(char* buf) const { return gapQuals(read->getDeletionQuals(), buf); }

// ------------------------------------------------------------- clip vectors

bool read_clip_less(const ReadClip& a, const ReadClip& b) {
  if (a.sloc != b.sloc) return a.sloc < b.sloc;
  const Read &x = *a.read, &y = *b.read;
  bool rx = x.flag & 0x10, ry = y.flag & 0x10;
  if (rx != ry) return !rx;
  if (int c = std::strcmp(x.name, y.name)) return c < 0;
  if (x.flag != y.flag) return x.flag < y.flag;
  if (x.mapq != y.mapq) return x.mapq < y.mapq;
  if (x.mtid != y.mtid) return x.mtid < y.mtid;
  if (x.mpos != y.mpos) return x.mpos < y.mpos;
  return x.isize < y.isize;
}

void make_read_clips(Locus from, Locus to, uint8_t min_qual, const std::list<Read*>& reads,
                     std::vector<ReadClip>& out, unsigned flags) {
  out.clear();
  ReadClip c;
  for (Read* r : reads)
    if (r->makeReadClip(from, to, min_qual, &c, flags)) out.push_back(c);
  std::sort(out.begin(), out.end(), read_clip_less);
}

void clip_reads_to_region(Locus from, Locus to, const std::list<Read*>& reads, std::vector<ReadClip>& out) {
  out.clear();
  ReadClip c;
  for (Read* r : reads)
    if (r->getQueryRange(from, to, &c)) out.push_back(c);
  std::sort(out.begin(), out.end(), read_clip_less);
}

void clip_reads_with_mates(Locus from, Locus to, const std::list<Read*>& reads, std::vector<ReadClip>& out,
                           std::vector<int>& mates) {
  clip_reads_to_region(from, to, reads, out);
  mates.assign(out.size(), -1);
  NameMap<int> first;
  for (size_t i = 0; i < out.size(); ++i) {
    auto [it, fresh] = first.emplace(out[i].read->name, static_cast<int>(i));
    if (!fresh) {
      mates[i] = it->second;
      mates[it->second] = static_cast<int>(i);
    }
  }
}

namespace {

// The names met while pairing one clip vector: an open-addressed table kept
// per thread, so that pairing the clips of a region allocates nothing once
// it has grown. A name's slot stays after its pair closes and opens again
// for the name's next clip.
class NameSlots {
 public:
  struct Slot {
    const char* name;
    uint64_t hash;
    int64_t open;  // the waiting clip; -1 when none waits
  };

  // The table only grows, and only the slots the last vector took are
  // emptied: clearing all of it cost more than the pairing on the short
  // stretches that call this by the thousand.
  void reset(size_t names) {
    size_t cap = 16;
    while (cap < 2 * names) cap *= 2;
    if (cap > slots_.size()) {
      slots_.assign(cap, Slot{nullptr, 0, -1});
    } else {
      for (size_t k : taken_) slots_[k] = Slot{nullptr, 0, -1};
    }
    taken_.clear();
  }

  Slot& find(const char* name) {
    const uint64_t h = hash(name);
    const size_t mask = slots_.size() - 1;
    for (size_t k = static_cast<size_t>(h) & mask;; k = (k + 1) & mask) {
      Slot& s = slots_[k];
      if (!s.name) {
        s.name = name;
        s.hash = h;
        taken_.push_back(k);
        return s;
      }
      if (s.hash == h && std::strcmp(s.name, name) == 0) return s;
    }
  }

 private:
  // Eight bytes a step: a hash of a byte a step is a chain of dependent
  // multiplies as long as the name, and it ran for every clip of every
  // stretch.
  static uint64_t hash(const char* name) {
    constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
    const size_t n = std::strlen(name);
    uint64_t h = n * kMul;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, name + i, 8);
      h = (h ^ w) * kMul;
      h ^= h >> 29;
    }
    uint64_t w = 0;
    std::memcpy(&w, name + i, n - i);
    h = (h ^ w) * kMul;
    return h ^ (h >> 32);
  }

  std::vector<Slot> slots_;
  std::vector<size_t> taken_;
};

}  // namespace

void pair_clip_mates(std::vector<ReadClip>& clips, uint8_t agree, uint8_t disagree, uint8_t gap) {
  thread_local NameSlots names;
  names.reset(clips.size());
  for (size_t i = 0; i < clips.size(); ++i) {
    const Read* r = clips[i].read;
    if (!mate_placed(*r) || int64_t(r->mpos) >= int64_t(clips[i].eloc)) continue;
    NameSlots::Slot& s = names.find(r->name);
    if (s.open < 0) {
      s.open = static_cast<int64_t>(i);
    } else {
      const size_t j = static_cast<size_t>(s.open);
      s.open = -1;
      clips[j].setMateOverlap(clips[i], agree, disagree, gap);
    }
  }
}

void merge_read_clips(std::vector<ReadClip>& clips, const std::list<Read*>& reads, std::vector<ReadClip>& out,
                      uint8_t agree, uint8_t disagree, uint8_t gap) {
  std::unordered_map<const Read*, size_t> clip_of;
  for (size_t i = 0; i < clips.size(); ++i) clip_of.emplace(clips[i].read, i);
  std::vector<Read*> sorted;
  for (Read* r : reads)
    if (mate_placed(*r) && int64_t(r->mpos) < int64_t(r->end)) sorted.push_back(r);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Read* a, const Read* b) { return std::strcmp(a->name, b->name) < 0; });
  // Links point into out: it must never reallocate while they live, so it
  // gets room for every clip it may receive on top of what it holds.
  out.reserve(out.size() + clips.size());
  auto add_mate = [&](Read* with_clip, Read* other) {
    auto it = clip_of.find(with_clip);
    if (it == clip_of.end()) return;
    ReadClip whole;
    whole.read = other;
    whole.eoff = other->len;
    whole.astart = other->pos;
    whole.aend = other->end;
    out.push_back(whole);
    clips[it->second].setMateOverlapAligned(out.back(), agree, disagree, gap);
  };
  for (size_t i = 0; i + 1 < sorted.size();) {
    Read *a = sorted[i], *b = sorted[i + 1];
    if (std::strcmp(a->name, b->name) != 0) {
      ++i;
      continue;
    }
    add_mate(a, b);
    add_mate(b, a);
    i += 2;
  }
}

namespace {

// Moves pairs of reads out of `in`: `candidate` selects reads, `pairs`
// decides whether a candidate pairs with the earlier read of its name (when
// it does not, it replaces that read as the one recorded).
template <class Candidate, class Pairs>
void extract_pairs(std::list<Read*>& in, std::list<Read*>& out, Candidate candidate, Pairs pairs) {
  NameMap<std::list<Read*>::iterator> seen;
  for (auto it = in.begin(); it != in.end();) {
    Read* r = *it;
    if (!candidate(r)) {
      ++it;
      continue;
    }
    auto found = seen.find(r->name);
    if (found == seen.end()) {
      seen.emplace(r->name, it);
      ++it;
      continue;
    }
    auto earlier = found->second;
    if (!pairs(*earlier, r)) {
      seen.erase(found);
      seen.emplace(r->name, it);
      ++it;
      continue;
    }
    seen.erase(found);
    out.push_back(*earlier);
    out.push_back(r);
    in.erase(earlier);
    it = in.erase(it);
  }
}

}  // namespace

void extract_overlapping_mates(std::list<Read*>& in, std::list<Read*>& out) {
  extract_pairs(
      in, out, [](const Read* r) { return mate_placed(*r) && int64_t(r->mpos) < int64_t(r->end); },
      [](const Read*, const Read*) { return true; });
}

void extract_overlapping_pairs(std::list<Read*>& in, std::list<Read*>& out) {
  extract_pairs(
      in, out, [](const Read* r) { return (r->flag & 0x1) != 0; },
      [](const Read* earlier, const Read* r) { return r->pos < earlier->end; });
}

void extract_mate_pairs(std::list<Read*>& in, std::list<Read*>& out, int mask) {
  extract_pairs(
      in, out, [mask](const Read* r) { return (r->flag & 0x1) && !(r->flagWord() & uint32_t(mask)); },
      [](const Read*, const Read*) { return true; });
}
