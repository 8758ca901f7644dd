/*
 * Builds a read that borrows bases and qualities from a source read but owns its CIGAR. One
 * constructor adopts a given CIGAR at a new position; the other walks the source's CIGAR and keeps
 * what falls inside the clip's query and reference windows. Both copy the source's identifying
 * fields, finish the operation list, optionally turn end insertions into soft clips, and only then
 * publish pointers into it.
 */
#include "reads/realigned_read.h"

#include <algorithm>
#include <cstring>

#include "base/invariant.h"

namespace {
// M, D, N, = and X consume the reference.
bool consumes_ref(uint32_t op) { return bam_cigar_type(op) & 2; }
bool consumes_query(uint32_t op) { return bam_cigar_type(op) & 1; }
uint32_t cigar_word(uint32_t len, uint32_t op) { return len << 4 | op; }

void copy_source_fields(Read& to, const Read& from) {
  to.name = from.name;
  to.mapq = from.mapq;
  to.flag = from.flag;
  to.tid = from.tid;
  to.mtid = from.mtid;
  to.mpos = from.mpos;
  to.isize = from.isize;
  to.rg = from.rg;
  to.input_index = from.input_index;
}
}  // namespace

// Call this last: the cigar pointer aims into ownCigar's storage, which a later push_back could
// reallocate, and n_cigar is a snapshot of its size.
void RealignedRead::takeQuery(Read& source, int32_t soff, int32_t eoff) {
  const uint8_t* b = source.getBases();
  const uint8_t* q = source.getQuals();
  bases = b ? b + soff : nullptr;
  quals = q ? q + soff : nullptr;
  len = eoff - soff;
  cigar = ownCigar.data();
  n_cigar = static_cast<int32_t>(ownCigar.size());
}

void RealignedRead::softClipInsertions() {
  if (ownCigar.empty()) return;
  for (uint32_t* w : {&ownCigar.front(), &ownCigar.back()})
    if (bam_cigar_op(*w) == BAM_CINS) *w = cigar_word(bam_cigar_oplen(*w), BAM_CSOFT_CLIP);
}

RealignedRead::RealignedRead(ReadClip& clip, Locus position, const Cigar& newCigar, int32_t hap, bool softClip)
    : haplotypeIndex(hap) {
  Read& source = *clip.read;
  copy_source_fields(*this, source);
  Locus start = position, stop = position;
  for (uint32_t w : newCigar) {
    uint32_t op = bam_cigar_op(w), l = bam_cigar_oplen(w);
    // ownCigar stays empty until something is kept, so 3D20M at 100 gives start 103, stop 123 and
    // a CIGAR of 20M.
    if (ownCigar.empty() && op == BAM_CDEL) {
      // A read cannot begin with a deletion: it begins after it.
      start += l;
      stop += l;
      continue;
    }
    ownCigar.push_back(w);
    if (consumes_ref(op)) stop += l;
  }
  if (softClip) softClipInsertions();
  takeQuery(source, clip.soff, clip.eoff);
  pos = start;
  end = stop;
  // The source offsets were consumed by takeQuery, so the clip can now be rebased onto the new
  // read.
  clip.soff = 0;
  clip.eoff = len;
  clip.sloc = start;
  clip.eloc = stop;
}

RealignedRead::RealignedRead(const ReadClip& clip, bool softClip) {
  Read& source = *clip.read;
  copy_source_fields(*this, source);
  const int32_t soff = clip.soff, eoff = clip.eoff;
  int64_t sloc = clip.sloc, eloc = clip.eloc;
  int64_t r = source.pos;
  int64_t q = 0;
  bool aligned = false;  // an operation other than a hard clip was met
  for (int32_t k = 0; k < source.n_cigar; ++k) {
    uint32_t op = bam_cigar_op(source.cigar[k]);
    const int64_t opl = bam_cigar_oplen(source.cigar[k]);
    if (op == BAM_CHARD_CLIP) continue;
    // Both windows must be passed: an insertion sitting exactly at eloc still belongs to the read
    // while q is below eoff.
    if (r >= eloc && q >= eoff) break;
    int64_t refLen = consumes_ref(op) ? opl : 0;
    const int64_t qLen = consumes_query(op) ? opl : 0;
    if (op == BAM_CSOFT_CLIP && !aligned && sloc < int64_t(source.pos)) {
      // The windows reach into a leading soft clip: lay its bases on the
      // reference just before the read.
      const int64_t p = int64_t(source.pos) - opl + (soff - q);
      // p is where query offset soff lands when the clip is laid flush against the read: with pos
      // 100, 10S and soff 4 it is 94. A window starting later is shifted left to p, keeping its
      // length.
      QM_REQUIRE(p <= sloc && "clip.sloc == sloc + clip.soff - soff");
      if (p < sloc) {
        eloc = p + (eloc - sloc);
        sloc = p;
        QM_REQUIRE(eloc < sloc + opl && "clip.eloc < clip.sloc + opl");
      }
      op = BAM_CMATCH;
      r = int64_t(source.pos) - opl;
      refLen = opl;
    } else if (op == BAM_CSOFT_CLIP && aligned && r < eloc) {
      QM_REQUIRE(eloc == r + (eoff - q) && "clip.eloc == sloc + clip.eoff - soff");
      op = BAM_CMATCH;
      refLen = opl;
    }
    aligned = true;
    const int64_t rEnd = r + refLen, qEnd = q + qLen;
    if (rEnd <= sloc && qEnd <= soff) {
      r = rEnd;
      q = qEnd;
      continue;
    }
    int64_t cut = std::max<int64_t>(0, std::min(rEnd, eloc) - std::max(r, sloc));
    // Without reference length the overlap is measured on the query: 5I at q 10 with soff 12 and
    // eoff 40 keeps 3.
    if (refLen == 0) cut = std::max<int64_t>(0, std::min<int64_t>(qEnd, eoff) - std::max<int64_t>(q, soff));
    QM_REQUIRE(cut > 0 && "opl > 0");
    // A soft clip turned into a match adjoins the real match, so equal neighbours merge: 10S50M at
    // 100, cut to query [4, 30) and reference [94, 120), gives 6 + 20 = 26M.
    if (!ownCigar.empty() && bam_cigar_op(ownCigar.back()) == op)
      ownCigar.back() = cigar_word(bam_cigar_oplen(ownCigar.back()) + static_cast<uint32_t>(cut), op);
    else
      ownCigar.push_back(cigar_word(static_cast<uint32_t>(cut), op));
    r = rEnd;
    q = qEnd;
  }
  if (softClip) softClipInsertions();
  takeQuery(source, soff, eoff);
  pos = static_cast<Locus>(sloc);
  end = static_cast<Locus>(eloc);
  haplotypeIndex = -1;
}

void RealignedRead::toBam(bam1_t* out) {
  Read::toBam(out);
  // The length counts the terminating NUL, which a Z tag stores.
  if (rg && rg->id) bam_aux_append(out, "RG", 'Z', static_cast<int>(std::strlen(rg->id) + 1), rg->id);
}
