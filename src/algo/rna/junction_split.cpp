/*
 * Cuts spliced reads into separate records at their N operations and trims record ends that run
 * into an intron without matching the reference. split_read walks the CIGAR; with a
 * JunctionContext it hands over the segments built by make_piece and the skipped intervals near
 * the window, without one the segments go straight to a deque. The context checks a new piece
 * against the junctions it holds and a new junction against the queued pieces, so either may come
 * first. A failed check narrows the piece's clip range, and applyClip replaces the read with a
 * shorter one from build_clipped_read.
 */
#include "algo/rna/junction_split.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/errfmt.h"
#include "base/exception.h"
#include "reads/read.h"
#include "sam/bam_record.h"

namespace {

bool consumes_query(uint32_t op) { return bam_cigar_type(op) & 1; }
bool consumes_ref(uint32_t op) { return bam_cigar_type(op) & 2; }
bool is_gap(uint32_t op) { return op == BAM_CDEL || op == BAM_CREF_SKIP; }
uint32_t cigar_word(uint32_t op, int64_t len) { return static_cast<uint32_t>(len) << 4 | op; }

// Sum of the H and S lengths of the leading run of clips.
int64_t leading_clip(const uint32_t* cigar, size_t n) {
  int64_t sum = 0;
  for (size_t k = 0; k < n; ++k) {
    uint32_t op = bam_cigar_op(cigar[k]);
    if (op != BAM_CHARD_CLIP && op != BAM_CSOFT_CLIP) break;
    sum += bam_cigar_oplen(cigar[k]);
  }
  return sum;
}

// D and N next to an outer hard clip are part of what the clip stands for:
// they move into it, and a leading one moves the position forward.
void fold_gaps(std::vector<uint32_t>& cigar, int64_t& pos) {
  // For example, 250H5D40M at 335 becomes 255H40M at 340, because the position must name the first
  // reference base after the clip.
  if (!cigar.empty() && bam_cigar_op(cigar[0]) == BAM_CHARD_CLIP) {
    int64_t h = bam_cigar_oplen(cigar[0]);
    size_t k = 1;
    while (k < cigar.size() && is_gap(bam_cigar_op(cigar[k]))) {
      h += bam_cigar_oplen(cigar[k]);
      pos += bam_cigar_oplen(cigar[k]);
      ++k;
    }
    cigar.erase(cigar.begin() + 1, cigar.begin() + static_cast<std::ptrdiff_t>(k));
    cigar[0] = cigar_word(BAM_CHARD_CLIP, h);
  }
  // The position stays here, since a gap before the trailing clip lies behind the aligned bases.
  if (cigar.size() >= 2 && bam_cigar_op(cigar.back()) == BAM_CHARD_CLIP) {
    int64_t h = bam_cigar_oplen(cigar.back());
    size_t k = cigar.size() - 1;
    while (k > 0 && is_gap(bam_cigar_op(cigar[k - 1]))) {
      --k;
      h += bam_cigar_oplen(cigar[k]);
    }
    cigar.erase(cigar.begin() + static_cast<std::ptrdiff_t>(k), cigar.end() - 1);
    cigar.back() = cigar_word(BAM_CHARD_CLIP, h);
  }
}

struct RecordFree {
  void operator()(bam1_t* b) const { bam_record_free(b); }
};

// A new read with the input read's name, flag, mapping and mate fields and
// tags, placed at pos with cigar, holding query bases [qb, qe). The
// insertion and deletion qualities (BI, BD) keep only the bases kept, so
// that every per-base tag still matches the sequence.
std::unique_ptr<Read> build_record(Read& read, int64_t pos, const std::vector<uint32_t>& cigar, int qb, int qe) {
  // Both records are reused by later calls on the same thread. source is filled only for a read
  // that has no BAM record of its own to take the tags from.
  thread_local std::unique_ptr<bam1_t, RecordFree> scratch(bam_record_new());
  thread_local std::unique_ptr<bam1_t, RecordFree> source(bam_record_new());
  const bam1_t* rec;
  if (BAMRead* b = dynamic_cast<BAMRead*>(&read)) {
    rec = &b->bam;
  } else {
    read.toBam(source.get());
    rec = source.get();
  }
  int64_t refLen = 0;
  for (uint32_t w : cigar)
    if (consumes_ref(bam_cigar_op(w))) refLen += bam_cigar_oplen(w);
  const uint8_t* aux = bam_get_aux(rec);
  int auxLen = rec->l_aux;
  int trimmedLen = auxLen;
  // The last two arguments are the bases dropped at each end: a 100-base read that keeps [50, 100)
  // passes 50 and 0. The result may be aux itself, so only a different pointer is freed below.
  const uint8_t* trimmed = bam_aux_strip_bi_bd(aux, auxLen, &trimmedLen, qb, read.len - qe);
  const char* bases = reinterpret_cast<const char*>(read.getBases());
  int rc = bam_record_set(scratch.get(), read.name, static_cast<int>(std::strlen(read.name)), read.flag, read.tid,
                          static_cast<int>(pos), static_cast<int>(pos + refLen), read.mapq,
                          static_cast<int>(cigar.size()), cigar.data(), read.mtid, read.mpos, read.isize, qe - qb,
                          bases + qb, read.quals + qb, trimmedLen, trimmed);
  if (trimmed != aux) std::free(const_cast<uint8_t*>(trimmed));
  if (rc < 0) throw RuntimeError(ERRFMT("Failed to build a split record of read %s\n", read.name));
  return std::make_unique<BAMRead>(scratch.get(), read.rg, 0);
}

}  // namespace

// 5H10S80M4S gives lead 10 and trail 4. Hard clips are stepped over but not added, and the
// backward scan stops at k so that no clip is counted twice.
void soft_clip_lengths(const Read& read, int& lead, int& trail) {
  lead = trail = 0;
  const int n = read.n_cigar;
  int k = 0;
  for (; k < n; ++k) {
    uint32_t op = bam_cigar_op(read.cigar[k]);
    if (op != BAM_CHARD_CLIP && op != BAM_CSOFT_CLIP) break;
    if (op == BAM_CSOFT_CLIP) lead += static_cast<int>(bam_cigar_oplen(read.cigar[k]));
  }
  for (int j = n - 1; j >= k; --j) {
    uint32_t op = bam_cigar_op(read.cigar[j]);
    if (op != BAM_CHARD_CLIP && op != BAM_CSOFT_CLIP) break;
    if (op == BAM_CSOFT_CLIP) trail += static_cast<int>(bam_cigar_oplen(read.cigar[j]));
  }
}

// For 10S40M200N50M at 100, operations [0, 2) give 10S40M250H at 100 and [3, 4) give 250H50M at
// 340. With the clips, both still cover [90, 390), the unclipped range of the whole read.
std::unique_ptr<Read> make_piece(const Read& read, int firstOp, int endOp) {
  const uint32_t* ops = read.cigar;
  const int n = read.n_cigar;
  int64_t refBefore = 0, refThrough = 0;
  int qb = 0, qe = 0;
  for (int k = 0; k < endOp; ++k) {
    const uint32_t op = bam_cigar_op(ops[k]), len = bam_cigar_oplen(ops[k]);
    if (consumes_ref(op)) (k < firstOp ? refBefore : refThrough) += len;
    if (consumes_query(op)) (k < firstOp ? qb : qe) += static_cast<int>(len);
  }
  refThrough += refBefore;
  qe += qb;
  int64_t pos = int64_t(read.pos) + refBefore;
  const int64_t e = int64_t(read.pos) + refThrough;
  int lead, trail;
  soft_clip_lengths(read, lead, trail);

  std::vector<uint32_t> cigar;
  cigar.reserve(static_cast<size_t>(endOp - firstOp) + 2);
  if (firstOp > 0) {
    const int64_t h = (pos - read.pos) + lead;
    if (h > 0) cigar.push_back(cigar_word(BAM_CHARD_CLIP, h));
  }
  cigar.insert(cigar.end(), ops + firstOp, ops + endOp);
  if (endOp < n - 1) {
    const int64_t h = trail + (int64_t(read.end) - e);
    if (h > 0) cigar.push_back(cigar_word(BAM_CHARD_CLIP, h));
  }
  // This can move pos, so it has to come before build_record.
  fold_gaps(cigar, pos);
  return build_record(const_cast<Read&>(read), pos, cigar, qb, qe);
}

std::unique_ptr<Read> build_clipped_read(const SplitPiece& piece) {
  Read* r = piece.read;
  if (!r) return nullptr;
  const int64_t us = piece.unclippedStart, ue = piece.unclippedEnd, cs = piece.clipStart, ce = piece.clipEnd;
  // take() raises a negative start to 0, so for a read whose soft clip reaches before the contig a
  // clipStart of 0 means no cut: with us = -5, lc is 0 and not 5.
  const bool startKept = cs == us || (us < 0 && cs == 0);
  if ((startKept && ce == ue) || ce <= cs) return nullptr;
  const int64_t lc = us < 0 && cs == 0 ? 0 : cs - us;
  const int64_t tc = ue - ce;
  const int64_t q = piece.readLength - tc;
  // A range the coordinates cannot map onto the bases (gaps inside the
  // cut) leaves the read whole rather than writing an empty record.
  if (lc < 0 || tc < 0 || q <= lc) return nullptr;

  const uint32_t* ops = r->cigar;
  const int n = r->n_cigar;
  int64_t leadH = lc, trailH = tc;
  if (n > 0 && bam_cigar_op(ops[0]) == BAM_CHARD_CLIP) leadH += bam_cigar_oplen(ops[0]);
  if (n >= 2 && bam_cigar_op(ops[n - 1]) == BAM_CHARD_CLIP) trailH += bam_cigar_oplen(ops[n - 1]);
  std::vector<uint32_t> kept;
  kept.reserve(static_cast<size_t>(n) + 2);
  int64_t at = 0;  // query offset of the operation
  for (int k = 0; k < n; ++k) {
    const uint32_t op = bam_cigar_op(ops[k]);
    const int64_t len = bam_cigar_oplen(ops[k]);
    if (op == BAM_CHARD_CLIP) continue;
    if (consumes_query(op) && len > 0) {
      // Only the part inside [lc, q) stays. For 4M2I44M with lc = 8, 42M remains and leadH falls
      // from 8 to 6, as the eight cut bases cover six reference bases.
      const int64_t from = std::max(at, lc), to = std::min(at + len, q);
      if (to > from) kept.push_back(cigar_word(op, to - from));
      // Inserted bases cut off take no reference room in the clips.
      if (op == BAM_CINS) {
        leadH -= std::max<int64_t>(0, std::min(at + len, lc) - at);
        trailH -= std::max<int64_t>(0, at + len - std::max(at, q));
      }
      at += len;
    } else if (lc <= at && at < q) {
      kept.push_back(ops[k]);
    } else if (is_gap(op)) {
      (at < lc ? leadH : trailH) += len;
    }
  }
  std::vector<uint32_t> cigar;
  cigar.reserve(kept.size() + 2);
  if (leadH > 0) cigar.push_back(cigar_word(BAM_CHARD_CLIP, leadH));
  cigar.insert(cigar.end(), kept.begin(), kept.end());
  if (trailH > 0) cigar.push_back(cigar_word(BAM_CHARD_CLIP, trailH));
  int64_t unused = 0;
  fold_gaps(cigar, unused);
  // The position moves by the growth of the leading clip run, S included. For 10S40M at 100, lc =
  // 4 gives 4H6S, still 10, and the position stays; lc = 15 gives 15H and 105. The shift from
  // fold_gaps is ignored because its lengths are already in that run.
  int64_t pos = r->pos;
  if (lc > 0)
    pos += leading_clip(cigar.data(), cigar.size()) - leading_clip(ops, static_cast<size_t>(n));
  return build_record(*r, pos, cigar, static_cast<int>(lc), static_cast<int>(q));
}

// ---- SplitPiece ----

SplitPiece::SplitPiece(Read* r, std::unique_ptr<Read> o) { take(r, std::move(o)); }

// The clip range is reset to the whole new read, so another applyClip does nothing until the range
// is narrowed again. Assigning own destroys the read the piece owned before.
void SplitPiece::take(Read* r, std::unique_ptr<Read> o) {
  read = r;
  own = std::move(o);
  int lead, trail;
  soft_clip_lengths(*r, lead, trail);
  unclippedStart = static_cast<int32_t>(r->pos) - lead;
  unclippedEnd = static_cast<int32_t>(r->end) + trail;
  clipStart = std::max(0, unclippedStart);
  clipEnd = unclippedEnd;
  readLength = r->len;
}

void SplitPiece::applyClip() {
  std::unique_ptr<Read> clipped = build_clipped_read(*this);
  if (!clipped) return;
  // The pointer is read before the move, since the evaluation order of call arguments is not
  // fixed.
  Read* r = clipped.get();
  take(r, std::move(clipped));
}

// ---- JunctionContext ----

void JunctionContext::clear() {
  junctionsByStart.clear();
  junctionsByEnd.clear();
  pieces.clear();
}

// A junction can clip a piece only if one of its ends lies inside it, so searching both maps
// around the piece is enough. One found through both ends appears twice, which the sort and unique
// below undo.
void JunctionContext::addPiece(SplitPiece piece) {
  if (piece.read) {
    const int32_t us = piece.unclippedStart, ue = piece.unclippedEnd;
    near_.clear();
    auto collect = [&](const std::map<int32_t, std::set<Junction>>& by) {
      for (auto it = by.lower_bound(us - 1); it != by.end() && it->first <= ue + 1; ++it)
        for (const Junction& j : it->second)
          if (j.start < ue && us < j.end) near_.push_back(j);
    };
    collect(junctionsByStart);
    collect(junctionsByEnd);
    std::sort(near_.begin(), near_.end());
    near_.erase(std::unique(near_.begin(), near_.end()), near_.end());
    for (const Junction& j : near_) checkOverhang(j, piece);
  }
  pieces.push_back(std::move(piece));
}

void JunctionContext::addJunction(const Junction& j) {
  auto it = junctionsByStart.find(j.start);
  if (it != junctionsByStart.end() && it->second.count(j)) return;
  for (SplitPiece& piece : pieces) checkOverhang(j, piece);
  junctionsByStart[j.start].insert(j);
  junctionsByEnd[j.end].insert(j);
}

// With the junction [140, 340), a piece over [90, 150) has a 10-base tail in the intron and one
// over [330, 400) a 10-base head. A piece wholly inside the intron matches neither case and is
// left alone.
void JunctionContext::checkOverhang(const Junction& j, SplitPiece& piece) const {
  if (!piece.read) return;
  const int32_t a = j.start, b = j.end, us = piece.unclippedStart, ue = piece.unclippedEnd;
  bool tail;
  int32_t len;
  if (us < a && a < ue) {
    if (ue >= b) return;  // the piece spans the whole junction
    tail = true;
    len = ue - a;
  } else if (a < us && us < b && b < ue) {
    tail = false;
    len = b - us;
  } else {
    return;
  }
  if (len > overhang_max_bases || len > piece.readLength / 2) return;
  const int32_t from = tail ? a : us, to = tail ? ue : b;
  if (!refBases || from < refStart || to > refEnd) return;

  const uint8_t* bases = piece.read->getBases();
  // Tail bases are counted back from the query's end and head bases from its start, so a gap
  // elsewhere in the piece does not shift the comparison.
  const int32_t readFrom = tail ? piece.readLength - len : 0;
  const char* ref = refBases + ((tail ? ue - len : us) - refStart);
  int mismatches = 0;
  for (int32_t i = 0; i < len && mismatches <= overhang_max_mismatches; ++i)
    mismatches += bases[readFrom + i] != static_cast<uint8_t>(ref[i]);
  // Fewer than half the bases, rounded up, may differ, whatever the limit. With a limit of 1, one
  // mismatch clips an overhang of 1 or 2 bases but not one of 3, where (3 + 1) / 2 is 2.
  if (mismatches <= overhang_max_mismatches && mismatches < (len + 1) / 2) return;
  if (tail) {
    piece.clipStart = std::max(0, piece.clipStart);
    piece.clipEnd = std::min(piece.clipEnd, a);
  } else {
    piece.clipStart = std::max(piece.clipStart, b);
  }
  // Clipping at once lets the next junction be checked against the shortened piece.
  piece.applyClip();
}

// ---- splitting ----

void split_read(Read* read, std::deque<SplitPiece>& out, int32_t winStart, int32_t winEnd, JunctionContext* context) {
  auto add = [&](SplitPiece piece) {
    if (context)
      context->addPiece(std::move(piece));
    else
      out.push_back(std::move(piece));
  };
  const uint32_t* ops = read->cigar;
  const int n = read->n_cigar;
  bool spliced = false;
  for (int k = 0; k < n && !spliced; ++k) spliced = bam_cigar_op(ops[k]) == BAM_CREF_SKIP;
  if (!spliced) {
    // The piece does not own this read, so the read must outlive it.
    add(SplitPiece(read, nullptr));
    return;
  }
  // A segment with no base (two N in a row) has nothing to write.
  auto has_query = [ops](int from, int to) {
    for (int k = from; k < to; ++k)
      if (consumes_query(bam_cigar_op(ops[k])) && bam_cigar_oplen(ops[k]) > 0) return true;
    return false;
  };
  // For 40M200N50M at 100 the loop yields the segment [100, 140) and the junction [140, 340); the
  // code after it yields the last segment, [340, 390).
  int64_t refPos = read->pos, segStart = read->pos;
  int segFirst = 0;
  for (int k = 0; k < n; ++k) {
    const uint32_t op = bam_cigar_op(ops[k]), len = bam_cigar_oplen(ops[k]);
    if (op != BAM_CREF_SKIP) {
      if (consumes_ref(op)) refPos += len;
      continue;
    }
    const int64_t nStart = refPos, nEnd = refPos + len;
    // A segment that merely touches a window end is dropped. The junction is tested on its own
    // below, so it can be registered even when a neighbouring segment is not made.
    if (segStart < winEnd && winStart < nStart && has_query(segFirst, k)) {
      std::unique_ptr<Read> piece = make_piece(*read, segFirst, k);
      Read* p = piece.get();
      add(SplitPiece(p, std::move(piece)));
    }
    if (context && winStart < nEnd && nStart < winEnd)
      context->addJunction({static_cast<int32_t>(nStart), static_cast<int32_t>(nEnd)});
    segFirst = k + 1;
    segStart = refPos = nEnd;
  }
  if (segStart < winEnd && int64_t(read->end) > winStart && has_query(segFirst, n)) {
    std::unique_ptr<Read> piece = make_piece(*read, segFirst, n);
    Read* p = piece.get();
    add(SplitPiece(p, std::move(piece)));
  }
}
