/*
 * Trims primers from raw BAM records and then makes the mate fields of a template agree with the
 * result. ReadLiteOnBam shows a record to the primer matcher, TrimPrimerRawReadTransform::apply
 * matches and edits one record, and trim_primer_fixmate_apply runs it over all records of a
 * template before repairing the mates. All trimming has to come first, because mate positions,
 * template length and MC derive from the final positions and CIGARs.
 */
#include "algo/primer/primer_mate_fix.h"

#include <algorithm>
#include <cstring>

#include "algo/primer/primer_bam_trim.h"
#include "algo/primer/trim_primer_filter.h"
#include "base/errfmt.h"
#include "base/exception.h"

// ------------------------------------------------------------ ReadLiteOnBam

ReadLiteOnBam::ReadLiteOnBam(const std::vector<Contig>& contigs, const bam1_t* b) : contigs_(contigs), b_(b) {
  // A cached end of 0 counts as not computed. The end then comes from the CIGAR, and a record
  // without one covers a single base.
  if (b->cached_end)
    end_ = static_cast<uint32_t>(b->cached_end);
  else if (b->core.n_cigar)
    end_ = bam_record_end_pos(b, bam_get_cigar(b));
  else
    end_ = static_cast<uint32_t>(b->core.pos) + 1;
}

// BAM uses contig index -1 for a read without a place; that and an index past the list give null.
const char* ReadLiteOnBam::nameOf(int32_t tid) const {
  if (tid < 0 || static_cast<size_t>(tid) >= contigs_.size()) return nullptr;
  return contigs_[tid].name;
}

const uint8_t* ReadLiteOnBam::bases() const {
  // Decoded on the first call only, so later edits of the record do not show. The extra element
  // keeps the buffer non-empty for a read without bases, which would otherwise be decoded on each
  // call.
  if (bases_.empty()) {
    bases_.resize(static_cast<size_t>(std::max(b_->core.l_qseq, 0)) + 1);
    bam_seq_decode(b_->core.l_qseq, bam_get_seq(b_), bases_.data(), 0);
  }
  return reinterpret_cast<const uint8_t*>(bases_.data());
}

namespace {

// Hard clips outside the soft ones are stepped over: 5H10S80M5S gives 10 and 5. A CIGAR of nothing
// but 100S counts at both ends.
void record_soft_clips(const bam1_t* b, int& lead, int& trail) {
  lead = trail = 0;
  const uint32_t* c = bam_get_cigar(b);
  const int n = b->core.n_cigar;
  for (int k = 0; k < n; ++k) {
    const uint32_t op = bam_cigar_op(c[k]);
    if (op == BAM_CHARD_CLIP) continue;
    if (op != BAM_CSOFT_CLIP) break;
    lead += bam_cigar_oplen(c[k]);
  }
  for (int k = n - 1; k >= 0; --k) {
    const uint32_t op = bam_cigar_op(c[k]);
    if (op == BAM_CHARD_CLIP) continue;
    if (op != BAM_CSOFT_CLIP) break;
    trail += bam_cigar_oplen(c[k]);
  }
}

}  // namespace

void ReadLiteOnBam::softClips(int& lead, int& trail) const { record_soft_clips(b_, lead, trail); }

// ------------------------------------------------ TrimPrimerRawReadTransform

TrimPrimerRawReadTransform::TrimPrimerRawReadTransform(const std::string& label) : trimmer_(new TrimPrimer(label)) {
  name = label;
}

bool TrimPrimerRawReadTransform::parseOptions(const char* options) { return trimmer_->parseOptions(options); }

bool TrimPrimerRawReadTransform::init(const ReadHeader*, FAHandle* reference, thread_coop*) {
  return trimmer_->init(reference);
}

std::unique_ptr<RawReadFilter> TrimPrimerRawReadTransform::clone() const {
  auto f = std::make_unique<TrimPrimerRawReadTransform>(name);
  // Replaces the trimmer made by the constructor, which knows only its label, with a copy of the
  // one in use.
  f->trimmer_ = trimmer_->clone();
  return f;
}

// Edits the record in place and returns it, or returns null when it should be dropped.
bam1_t* TrimPrimerRawReadTransform::apply(bam1_t* b, int) {
  TrimPrimer& t = *trimmer_;
  ReadLiteOnBam view(t.contigs(), b);
  const PrimerDecision d = t.match(view);
  if (d.kind != PrimerDecision::MATCHED) {
    // -1 leaves the choice to the clip mode: hard clipping drops unmatched records, the other
    // modes keep them.
    const bool discard =
        t.discard_unmatched == -1 ? t.clip == TrimPrimer::CLIP_HARD : t.discard_unmatched != 0;
    if (discard) return nullptr;
    // 0x904 covers unmapped, secondary and supplementary, so only a mapped primary record is
    // changed here.
    if (!(b->core.flag & 0x904)) bam1_set_unmapped(b);
    return b;
  }
  // Set before trimming; the tag survives because bam1_trim carries the aux data over.
  set_amplicon_tag(b, t.amplicon_tag, *d.amplicon);
  int lead = 0, trail = 0;
  record_soft_clips(b, lead, trail);
  int cs = 0, ce = 0;
  TrimPrimer::clipCounts(bam_get_cigar(b), b->core.n_cigar, b->core.pos, lead, d.side, d.keepStart, d.keepEnd, cs,
                         ce);
  const int len = b->core.l_qseq;
  cs = std::min(cs, len);
  ce = std::min(ce, len);
  if (t.clip == TrimPrimer::CLIP_LOW_BQ) {
    // This mode leaves the bases, CIGAR and position alone and only overwrites the qualities of
    // the primer bases.
    uint8_t* q = bam_get_qual(b);
    const uint8_t v = static_cast<uint8_t>(t.trim_base_qual);
    std::fill(q, q + cs, v);
    std::fill(q + (len - ce), q + len, v);
  } else {
    // When both clips overlap, the maximum makes the range empty instead of reversed: length 100
    // with clips of 70 and 50 gives [70, 70). The result is not used, so a record trimmed to
    // nothing is returned unmapped, also with hard clipping.
    bam1_trim(b, cs, std::max(cs, len - ce), t.clip == TrimPrimer::CLIP_HARD ? 2 : 1);
  }
  return b;
}

// ------------------------------------------------------ template interface

void trim_primer_fixmate_create(std::unique_ptr<TrimPrimerFixmate>& holder, FAHandle* reference,
                                const char* options) {
  holder.reset(new TrimPrimerFixmate());
  holder->transform.reset(new TrimPrimerRawReadTransform("TrimPrimerAndFixmate"));
  if (!holder->transform->parseOptions(options)) throw RuntimeError(ERRTXT("Failed to create TrimPrimerAndFixmate\n"));
  // The null arguments are fine because this init ignores all but the reference.
  if (!holder->transform->init(nullptr, reference, nullptr))
    throw RuntimeError(ERRTXT("Failed to initialize TrimPrimerAndFixmate\n"));
}

std::unique_ptr<TrimPrimerFixmate> trim_primer_fixmate_clone(const TrimPrimerFixmate& holder, FAHandle*) {
  std::unique_ptr<TrimPrimerFixmate> c(new TrimPrimerFixmate());
  // The cast holds because clone of this class creates exactly this type.
  c->transform.reset(static_cast<TrimPrimerRawReadTransform*>(holder.transform->clone().release()));
  return c;
}

namespace {

// Follows the SAM convention that an unmapped read takes the position of its mapped mate, which
// keeps the pair together when sorted.
void place_unmapped_at(bam1_t* unmapped, const bam1_t* mapped) {
  if (unmapped->core.tid == mapped->core.tid && unmapped->core.pos == mapped->core.pos) return;
  unmapped->core.tid = mapped->core.tid;
  unmapped->core.pos = mapped->core.pos;
  unmapped->cached_end = mapped->core.pos + 1;
  unmapped->core.bin = static_cast<uint16_t>(4681 + (mapped->core.pos >> 14));
}

// Clears the target bit as well as setting it, so a stale mate flag does not survive.
void copy_bit(bam1_t* to, uint16_t toBit, const bam1_t* from, uint16_t fromBit) {
  if (from->core.flag & fromBit)
    to->core.flag |= toBit;
  else
    to->core.flag &= static_cast<uint16_t>(~toBit);
}

// Only refreshes an MC that is already there. It is removed when the mate is unmapped, since there
// is no CIGAR to give, and left untouched when the text is already right.
void fix_mate_cigar(bam1_t* b, const bam1_t* mate) {
  uint8_t* mc = bam_aux_find(b, "MC");
  if (!mc) return;
  if (mate->core.flag & 0x4) {
    bam_aux_remove(b, mc);
    return;
  }
  const std::string text = cigar_to_string(mate->core.n_cigar, bam_get_cigar(mate));
  const char* old = bam_aux_value_string(mc);
  if (old && text == old) return;
  bam_aux_update(b, "MC", 'Z', static_cast<int>(text.size() + 1), text.c_str());
}

}  // namespace

int trim_primer_fixmate_apply(TrimPrimerFixmate& holder, bam1_t** records, int count, int* dropped) {
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    // The array is not compacted: a dropped record is only marked, and still takes part in the
    // mate repair below.
    const bool drop = holder.transform->apply(records[i], 0) == nullptr;
    dropped[i] = drop ? 1 : 0;
    kept += drop ? 0 : 1;
  }
  if (count < 2) return kept;
  bam1_t* r1 = nullptr;
  bam1_t* r2 = nullptr;
  for (int i = 0; i < count; ++i) {
    const uint16_t f = records[i]->core.flag;
    if (f & 0x900) continue;
    if (f & 0x40) r1 = records[i];
    else if (f & 0x80) r2 = records[i];
  }
  if (!r1 || !r2) return kept;
  const bool u1 = r1->core.flag & 0x4, u2 = r2->core.flag & 0x4;
  // Has to precede the copying of mate positions, which would otherwise spread the old place.
  // Nothing moves when both reads are mapped or both are unmapped.
  if (u1 && !u2) place_unmapped_at(r1, r2);
  if (u2 && !u1) place_unmapped_at(r2, r1);
  r2->core.mtid = r1->core.tid;
  r2->core.mpos = r1->core.pos;
  r1->core.mtid = r2->core.tid;
  r1->core.mpos = r2->core.pos;
  copy_bit(r2, 0x8, r1, 0x4);
  copy_bit(r1, 0x8, r2, 0x4);
  copy_bit(r2, 0x20, r1, 0x10);
  copy_bit(r1, 0x20, r2, 0x10);
  // Computed after the placement above; the two reads of a pair carry the same length with
  // opposite signs.
  const int tlen = bam_record_template_length(r1, r2);
  r1->core.isize = tlen;
  r2->core.isize = -tlen;
  fix_mate_cigar(r1, r2);
  fix_mate_cigar(r2, r1);
  for (int i = 0; i < count; ++i) {
    bam1_t* b = records[i];
    if (!(b->core.flag & 0x900)) continue;
    // Secondary and supplementary records take the mate fields of the primary record of the same
    // read, so this loop must run after both primaries are finished. Records flagged as neither
    // first nor second read keep theirs.
    const bam1_t* from = (b->core.flag & 0x40) ? r1 : (b->core.flag & 0x80) ? r2 : nullptr;
    if (!from) continue;
    b->core.mtid = from->core.mtid;
    b->core.mpos = from->core.mpos;
    b->core.isize = from->core.isize;
  }
  return kept;
}
