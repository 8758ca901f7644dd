#include "reads/realigned_read.h"

#include <cstring>

RealignedRead::RealignedRead(ReadClip& clip, Locus position, const Cigar& cigarIn, int32_t hapIndex,
                             bool softClip)
    : haplotypeIndex(hapIndex) {
  Read& src = *clip.read;
  input_index = src.input_index;
  name = src.name;
  mapq = src.mapq;
  defects = src.defects;
  flag = src.flag;
  tid = src.tid;
  mtid = src.mtid;
  mpos = src.mpos;
  isize = src.isize;
  rg = src.rg;

  pos = end = position;
  ownCigar_.reserve(cigarIn.size());
  for (uint32_t w : cigarIn) {
    const uint32_t op = bam_cigar_op(w), l = bam_cigar_oplen(w);
    const bool consumesRef = bam_cigar_type(op) & 2;
    if (ownCigar_.empty() && op == BAM_CDEL) {
      pos += l;
      end += l;
      continue;
    }
    ownCigar_.push_back(w);
    if (consumesRef) end += l;
  }
  if (softClip && !ownCigar_.empty()) {
    for (uint32_t* w : {&ownCigar_.front(), &ownCigar_.back()})
      if (bam_cigar_op(*w) == BAM_CINS) *w = bam_cigar_oplen(*w) << 4 | BAM_CSOFT_CLIP;
  }
  cigar = ownCigar_.data();
  n_cigar = static_cast<int32_t>(ownCigar_.size());

  const uint8_t* b = src.getBases();
  const uint8_t* q = src.getQuals();
  bases = b ? b + clip.soff : nullptr;
  quals = q ? q + clip.soff : nullptr;
  len = clip.eoff - clip.soff;

  clip.soff = 0;
  clip.eoff = len;
  clip.sloc = pos;
  clip.eloc = end;
}

void RealignedRead::toBam(bam1_t* out) {
  Read::toBam(out);
  if (rg && rg->id)
    bam_aux_append(out, "RG", 'Z', static_cast<int>(std::strlen(rg->id) + 1), rg->id);
}
