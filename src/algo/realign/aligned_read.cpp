/*
 * Turns a read and its candidate alignment into the record to be written, and puts such records in
 * output order. Once newCigar and newStart hold a candidate, finalizeNewAlignment settles the
 * start and tells whether it is a change, computeNM fills nm, and getRecord builds the record from
 * these fields. The built record is cached, so later changes to the fields don't reach it until
 * finalizeNewAlignment drops it. BufferedRead then carries either the read's own record or the new
 * one, with working copies of the fields that readOrderLess compares. Ownership of a record lies
 * with the AlignedRead until it is released, and afterwards with the BufferedRead.
 */
#include "algo/realign/aligned_read.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/errfmt.h"
#include "base/exception.h"

namespace {

bool isClipOp(uint32_t op) { return op == BAM_CSOFT_CLIP || op == BAM_CHARD_CLIP || op == BAM_CPAD; }

[[noreturn]] void outOfMemory() { throw RuntimeError(ERRTXT("Out of memory while building a realigned record\n")); }

}  // namespace

std::string cigarText(int count, const uint32_t* ops) {
  std::string s;
  char buf[16];
  for (int i = 0; i < count; i++) {
    // A packed length has 28 bits, so the longest text is nine digits, a letter and the
    // terminator, which fits the 16 bytes.
    std::snprintf(buf, sizeof buf, "%u%c", bam_cigar_oplen(ops[i]), bam_cigar_letter(bam_cigar_op(ops[i])));
    s += buf;
  }
  return s;
}

AlignedRead::AlignedRead(Read* r, int left, int right)
    : read(r), leftSoftClip(left), rightSoftClip(right), realignedMappingQual(r->mapq) {}

AlignedRead::~AlignedRead() {
  bam_record_free(newRecord);
  bam_record_free(ownCopy_);
}

const bam1_t* AlignedRead::sourceRecord() {
  if (auto* b = dynamic_cast<BAMRead*>(read)) return &b->bam;
  // The converted copy is kept until destruction, so repeated calls return the same pointer and
  // convert once.
  if (!ownCopy_) {
    ownCopy_ = bam_record_new();
    if (!ownCopy_) outOfMemory();
    read->toBam(ownCopy_);
  }
  return ownCopy_;
}

void AlignedRead::setCigarFromRead() {
  newCigar.clear();
  int i = 0;
  while (i < read->n_cigar && isClipOp(bam_cigar_op(read->cigar[i]))) i++;
  for (; i < read->n_cigar && !isClipOp(bam_cigar_op(read->cigar[i])); i++) newCigar.push_back(read->cigar[i]);
}

// The clips come from the read's current CIGAR and the middle from the argument: a read with
// 5S90M5S given 40M2D50M ends up with 5S40M2D50M5S.
void AlignedRead::setCigar(const Cigar& cigar) {
  if (leftSoftClip == 0 && rightSoftClip == 0) {
    newCigar = cigar;
    return;
  }
  Cigar out;
  const int n = read->n_cigar;
  int i = 0;
  for (; i < n && isClipOp(bam_cigar_op(read->cigar[i])); i++) out.push_back(read->cigar[i]);
  out.insert(out.end(), cigar.begin(), cigar.end());
  while (i < n && !isClipOp(bam_cigar_op(read->cigar[i]))) i++;
  for (; i < n && isClipOp(bam_cigar_op(read->cigar[i])); i++) out.push_back(read->cigar[i]);
  newCigar = std::move(out);
}

bool AlignedRead::finalizeNewAlignment(int maxShift) {
  // A record built earlier may describe another candidate, so it is dropped before the fields are
  // judged. Pointers from getRecord(false) are invalid after this call.
  if (newRecord) {
    bam_record_free(newRecord);
    newRecord = nullptr;
  }
  if (newCigar.empty()) return false;
  // An identical CIGAR counts as no change even when newStart differs from the old start.
  if (static_cast<int>(newCigar.size()) == read->n_cigar &&
      std::memcmp(newCigar.data(), read->cigar, newCigar.size() * sizeof(uint32_t)) == 0)
    return false;
  const int64_t start = static_cast<int32_t>(read->pos);
  // With no start of its own the candidate keeps the old one; storing it here makes getRecord set
  // the position explicitly.
  if (newStart == -1) {
    newStart = static_cast<int32_t>(start);
    return true;
  }
  // Both limits are inclusive: with an old start of 1000 and maxShift 200, starts from 800 to 1200
  // pass. The 64-bit sums can't overflow near the ends of the int32 range.
  return int64_t(newStart) + maxShift >= start && start + maxShift >= int64_t(newStart);
}

void AlignedRead::computeNM(const std::string& ref, int64_t refStart) {
  nm = 0;
  if (newCigar.empty()) return;
  const uint8_t* bases = read->getBases();
  const int64_t refLen = static_cast<int64_t>(ref.size());
  int64_t q = 0;
  // Here r is an offset into ref and may be negative or run past its end; such positions are
  // skipped in the comparison below. A start of 105 with refStart 100 gives 5. Soft clips advance
  // q, because bases holds the whole read.
  int64_t r = (newStart != -1 ? int64_t(newStart) : int64_t(static_cast<int32_t>(read->pos))) - refStart;
  const size_t n = newCigar.size();
  for (size_t k = 0; k < n; k++) {
    const uint32_t op = bam_cigar_op(newCigar[k]);
    const int64_t len = bam_cigar_oplen(newCigar[k]);
    switch (op) {
      case BAM_CMATCH:
      case BAM_CEQUAL:
      case BAM_CDIFF:
        for (int64_t i = 0; i < len; i++) {
          const int64_t ro = r + i;
          if (ro >= 0 && ro < refLen && q + i < read->len && ref[ro] != static_cast<char>(bases[q + i])) nm++;
        }
        q += len;
        r += len;
        break;
      case BAM_CINS:
        // Inserted bases count one each, so 3M2I4M with one mismatch gives nm 3.
        nm += static_cast<int32_t>(len);
        q += len;
        break;
      case BAM_CDEL:
        if (k != 0 && k + 1 != n) nm += static_cast<int32_t>(len);
        r += len;
        break;
      case BAM_CSOFT_CLIP:
        q += len;
        break;
      default:
        break;
    }
  }
}

bam1_t* AlignedRead::getRecord(bool release) {
  if (!newRecord) {
    const bam1_t* src = sourceRecord();
    bam1_t* rec = bam_record_new();
    if (!rec) outOfMemory();
    rec->core = src->core;
    // Without a new alignment the record is a plain copy: no OC or OP is added, and MD and NM stay
    // as they were.
    if (newCigar.empty()) {
      if (!bam_record_copy(rec, src)) {
        bam_record_free(rec);
        outOfMemory();
      }
    } else {
      // The CIGAR sits between the name and the bases, so a change in its length shifts all that
      // follows. Going from 3 to 5 operations moves the rest by 8 bytes, and the space must be
      // reserved before the three copies.
      const int oldCigarBytes = 4 * src->core.n_cigar;
      const int nameBytes = src->core.l_qname;
      const int restBytes = src->data_len - nameBytes - oldCigarBytes;  // bases, qualities, aux
      const int newCigarBytes = static_cast<int>(4 * newCigar.size());
      if (bam_record_reserve(rec, int64_t(nameBytes) + newCigarBytes + restBytes) < 0) {
        bam_record_free(rec);
        outOfMemory();
      }
      std::memcpy(rec->data, src->data, nameBytes);
      std::memcpy(rec->data + nameBytes, newCigar.data(), newCigarBytes);
      std::memcpy(rec->data + nameBytes + newCigarBytes, src->data + nameBytes + oldCigarBytes, restBytes);
      rec->data_len = nameBytes + newCigarBytes + restBytes;
      rec->l_aux = src->l_aux;
      rec->core.n_cigar = static_cast<uint16_t>(newCigar.size());
      // The bin depends on the start and the end of the alignment, so it is computed after the new
      // CIGAR, its count and the new start are in place.
      if (newStart != -1) {
        rec->core.pos = newStart;
        rec->core.bin = static_cast<uint16_t>(
            bam_reg2bin(static_cast<uint32_t>(newStart), bam_record_end_pos(rec, bam_get_cigar(rec))));
      }
      if (realignedMappingQual != -1) rec->core.qual = static_cast<uint8_t>(realignedMappingQual);

      const std::string oldCigar = cigarText(src->core.n_cigar, bam_get_cigar(src));
      // An OC already present is removed first, so the tag isn't duplicated. The appended length
      // includes the terminating zero that a Z tag carries.
      if (uint8_t* v = bam_aux_find(rec, "OC")) bam_aux_remove(rec, v);
      bam_aux_append(rec, "OC", 'Z', static_cast<int>(oldCigar.size() + 1), oldCigar.c_str());
      if (src->core.pos != rec->core.pos) {
        if (uint8_t* v = bam_aux_find(rec, "OP")) bam_aux_remove(rec, v);
        // Tag positions are 1-based while core.pos is 0-based: an old pos of 99 is stored as 100.
        const int32_t oldPos = src->core.pos + 1;
        bam_aux_append(rec, "OP", 'i', 4, &oldPos);
      }
      // MD describes mismatches against the old alignment and would be wrong beside the new CIGAR.
      if (uint8_t* v = bam_aux_find(rec, "MD")) bam_aux_remove(rec, v);
      if (uint8_t* v = bam_aux_find(rec, "NM")) {
        bam_aux_remove(rec, v);
        // The smallest fitting type is used: up to 255 one unsigned byte, above that a 32-bit
        // integer.
        if (nm <= 255) {
          const uint8_t small = static_cast<uint8_t>(nm);
          bam_aux_append(rec, "NM", 'C', 1, &small);
        } else {
          const int32_t big = nm;
          bam_aux_append(rec, "NM", 'i', 4, &big);
        }
      }
    }
    // A record without CIGAR operations is treated as one base long.
    rec->cached_end = rec->core.n_cigar ? static_cast<int32_t>(bam_record_end_pos(rec, bam_get_cigar(rec)))
                                        : rec->core.pos + 1;
    newRecord = rec;
  }
  bam1_t* out = newRecord;
  // After a release the destructor no longer frees the record, and another call would build a new
  // one.
  if (release) newRecord = nullptr;
  return out;
}

// ---- BufferedRead ----

BufferedRead::~BufferedRead() {
  if (ownsRecord) bam_record_free(bam);
}

static void takeRecordFields(BufferedRead* b) {
  b->pos = b->bam->core.pos;
  b->mpos = b->bam->core.mpos;
  b->isize = b->bam->core.isize;
  b->bin = b->bam->core.bin;
}

// For a BAMRead the record is borrowed, so the Read must outlive the result unless ownRecord is
// called first. Other reads are converted into a record that the result owns.
BufferedRead* BufferedRead::forRead(Read* read) {
  auto* b = new BufferedRead;
  if (auto* own = dynamic_cast<BAMRead*>(read)) {
    b->bam = &own->bam;
  } else {
    b->bam = bam_record_new();
    if (!b->bam) {
      delete b;
      outOfMemory();
    }
    b->ownsRecord = 1;
    read->toBam(b->bam);
  }
  takeRecordFields(b);
  return b;
}

BufferedRead* BufferedRead::forRealigned(AlignedRead& read) {
  bam1_t* rec = read.getRecord(true);
  auto* b = new BufferedRead;
  b->bam = rec;
  b->isModified = 1;
  b->ownsRecord = 1;
  takeRecordFields(b);
  return b;
}

// The borrowed record isn't freed, since it belongs to the Read. The working pos, mpos, isize and
// bin are left alone, so pending changes survive the copy.
void BufferedRead::ownRecord() {
  if (ownsRecord) return;
  bam1_t* copy = bam_record_dup(bam);
  if (!copy) outOfMemory();
  bam = copy;
  ownsRecord = 1;
}

// ---- order ----

template <class T>
static int cmp(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

bool readOrderLess(const BufferedRead* a, const BufferedRead* b) {
  const bam1_core_t& x = a->bam->core;
  const bam1_core_t& y = b->bam->core;
  int c;
  // As an unsigned number a tid of -1 becomes the largest value, which sorts reads without a
  // reference last.
  if ((c = cmp(static_cast<uint32_t>(x.tid), static_cast<uint32_t>(y.tid)))) return c < 0;
  // pos, and further down mpos, isize and bin, come from the working copies, so changing them
  // while the read sits in an ordered container would break its order.
  if ((c = cmp(a->pos, b->pos))) return c < 0;
  if ((c = cmp(x.flag & 0x10, y.flag & 0x10))) return c < 0;
  if ((c = std::strcmp(bam_get_qname(a->bam), bam_get_qname(b->bam)))) return c < 0;
  if ((c = cmp(x.flag, y.flag))) return c < 0;
  if ((c = cmp(x.qual, y.qual))) return c < 0;
  if ((c = cmp(static_cast<uint32_t>(x.mtid), static_cast<uint32_t>(y.mtid)))) return c < 0;
  if ((c = cmp(a->mpos, b->mpos))) return c < 0;
  if ((c = cmp(a->isize, b->isize))) return c < 0;
  if ((c = cmp(a->bin, b->bin))) return c < 0;
  // Counts the CIGAR, the qualities and the bases packed two to a byte: 2 operations and 101 bases
  // give 8 + 101 + 51 = 160. Comparing the lengths first means memcmp reads the same number of
  // bytes on both sides. Aux tags take no part.
  const int la = 4 * x.n_cigar + x.l_qseq + (x.l_qseq + 1) / 2;
  const int lb = 4 * y.n_cigar + y.l_qseq + (y.l_qseq + 1) / 2;
  if ((c = cmp(la, lb))) return c < 0;
  return std::memcmp(a->bam->data + x.l_qname, b->bam->data + y.l_qname, la) < 0;
}

// ---- debug rows ----

void printCigar(FILE* out, int count, const uint32_t* ops) {
  if (count == 0) {
    std::fputc('*', out);
    return;
  }
  for (int i = 0; i < count; i++)
    std::fprintf(out, "%d%c", static_cast<int>(bam_cigar_oplen(ops[i])), bam_cigar_letter(bam_cigar_op(ops[i])));
}

// The positions are passed separately so that a buffered read shows its pending values instead of
// those still in its record.
static void printRow(FILE* out, const bam1_t* r, int32_t pos, int32_t mpos, int32_t isize, bool withTags) {
  const bam1_core_t& c = r->core;
  std::fprintf(out, "%s\t%d\t%d\t%d\t%d\t", bam_get_qname(r), c.flag, c.tid, pos + 1, c.qual);
  printCigar(out, c.n_cigar, bam_get_cigar(r));
  if (c.mtid == c.tid)
    std::fputs("\t=", out);
  else
    std::fprintf(out, "\t%d", c.mtid);
  std::fprintf(out, "\t%d\t%d\t", mpos + 1, isize);
  std::vector<char> seq(static_cast<size_t>(c.l_qseq > 0 ? c.l_qseq : 0) + 1, '\0');
  bam_seq_decode(c.l_qseq, bam_get_seq(r), seq.data(), 0);
  std::fputs(seq.data(), out);
  std::fputc('\t', out);
  const uint8_t* q = bam_get_qual(r);
  // Qualities are printed with the usual offset of 33, so 30 appears as '?'.
  for (int i = 0; i < c.l_qseq; i++) std::fputc(static_cast<char>(q[i] + 33), out);
  if (withTags) {
    std::vector<uint8_t*> tags;
    bam_aux_list(r, tags);
    for (const uint8_t* t : tags) {
      char buf[4096];
      bam_aux_format(buf, sizeof buf, t);
      std::fprintf(out, "\t%s", buf);
    }
    std::fflush(out);
  }
}

void printRecordRow(FILE* out, const bam1_t* r, bool withTags) {
  printRow(out, r, r->core.pos, r->core.mpos, r->core.isize, withTags);
}

void printBufferedRow(FILE* out, const BufferedRead* b, bool withTags) {
  printRow(out, b->bam, b->pos, b->mpos, b->isize, withTags);
}
