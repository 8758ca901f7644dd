/*
 * Holds reads in a sorted buffer that it owns, repairs the mate fields of pairs and writes the
 * reads out in order. addRead matches a read to its mate by name through forMateMatching, lets
 * fixMateInfo fill the fields of both and puts the read in the buffer; emit and forcedFlush take
 * reads from the front and hand them to writeOut. A read written while its entry still waits moves
 * to writtenPending, so that a later mate can use it. flushAtShardEnd must come before reset or
 * destruction, which free what is left without writing it.
 */
#include "algo/realign/realign_mate_fixer.h"

#include <string>

#include "algo/algo.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "reads/read_writer.h"

namespace {

char tf(bool b) { return b ? 't' : 'f'; }

bool unmapped(const BufferedRead* r) { return r->bam->core.flag & 0x4; }

// The reference length of a record's CIGAR, 1 without one.
int32_t refSpan(const bam1_t* b) {
  if (!b->core.n_cigar) return 1;
  return static_cast<int32_t>(bam_record_end_pos(b, bam_get_cigar(b))) - b->core.pos;
}

// The 5' end as a zero-based position: for a reverse-strand read (0x10) this is its last aligned
// base, one before the exclusive end.
int32_t fivePrime(const bam1_t* b) {
  if ((b->core.flag & 0x10) && b->core.n_cigar)
    return static_cast<int32_t>(bam_record_end_pos(b, bam_get_cigar(b))) - 1;
  return b->core.pos;
}

}  // namespace

RealignMateFixer::RealignMateFixer(const AlgoContext* c, ReadWriter* w, int isize, int shift, int threshold)
    : ctx(c), maxIsize(isize), maxShift(shift), flushThreshold(threshold), writer(w) {}

RealignMateFixer::~RealignMateFixer() { reset(0); }

void RealignMateFixer::free(BufferedRead* read) { delete read; }

void RealignMateFixer::row(const char* label, const BufferedRead* read) {
  std::fputs(label, debugStream);
  printBufferedRow(debugStream, read, false);
  std::fputc('\n', debugStream);
}

// No read is freed twice: a read enters writtenPending only after it has left the buffer.
// forMateMatching owns nothing and only points into those two.
void RealignMateFixer::reset(uint32_t start) {
  for (BufferedRead* r : bamOutputBuff) free(r);
  for (BufferedRead* r : writtenPending) free(r);
  bamOutputBuff.clear();
  writtenPending.clear();
  forMateMatching.clear();
  lastMateFixLoc = start;
  resetStart_ = start;
  addCount = 0;
  lastForcedFlushPos = -1;
}

void RealignMateFixer::insert(BufferedRead* read) {
  bamOutputBuff.insert(read);
  read->inBuffer = 1;
}

// Finds the read by pointer among those that compare equal, since erasing by key would remove them
// all. It must run before the fields used by readOrderLess change, or equal_range searches the
// wrong place.
void RealignMateFixer::takeOut(BufferedRead* read) {
  auto range = bamOutputBuff.equal_range(read);
  for (auto it = range.first; it != range.second; ++it) {
    if (*it == read) {
      bamOutputBuff.erase(it);
      break;
    }
  }
  read->inBuffer = 0;
}

// A read that is already written is held only for this entry and is freed with it; one still in
// the buffer stays there.
void RealignMateFixer::eraseMateEntry(std::unordered_map<std::string, BufferedRead*>::iterator it) {
  auto pending = writtenPending.find(it->second);
  if (pending != writtenPending.end()) {
    writtenPending.erase(pending);
    free(it->second);
  }
  forMateMatching.erase(it);
}

void RealignMateFixer::eraseMateEntry(const char* name) {
  auto it = forMateMatching.find(name);
  if (it != forMateMatching.end()) eraseMateEntry(it);
}

// Judges by the record's own fields, not the corrected copies in BufferedRead, so fixMateInfo does
// not alter the answer. With a maxIsize of 3000 a template length of -2500 can wait and one of
// 3200 cannot; a maxIsize of 0 turns mate fixing off.
bool RealignMateFixer::waitsForMate(const BufferedRead* r) const {
  if (maxIsize == 0) return false;
  const bam1_core_t& c = r->bam->core;
  return (c.flag & 0x1) && (c.flag & 0xC) != 0xC && ((c.flag & 0x8) || c.mtid == c.tid) && c.isize >= -maxIsize &&
         c.isize <= maxIsize;
}

void RealignMateFixer::addRead(BufferedRead* e, bool canFlush) {
  if (debugStream) {
    std::fputs("addRead for read:", debugStream);
    printRecordRow(debugStream, e->bam, false);
    std::fprintf(debugStream, "\n isModified:%c canFlush:%c\n", tf(e->isModified), tf(canFlush));
  }
  if (static_cast<uint32_t>(e->pos) < lastMateFixLoc) {
    const Shard& shard = ctx->shard;
    const uint32_t p = static_cast<uint32_t>(e->pos);
    // Reads of the margin before the window belong to the shard before,
    // which writes them. A read of this shard would be lost: fail instead.
    if (p >= resetStart_ && p >= shard.start && p < shard.end) {
      const std::string name = bam_get_qname(e->bam);
      const uint32_t frontier = lastMateFixLoc;
      free(e);
      throw RuntimeError(ERRFMT("Realigner: read %s at %s:%u arrived after reads up to %u were written\n",
                                name.c_str(), shard.contig, p + 1, frontier + 1));
    }
    free(e);
    return;
  }
  if (canFlush && static_cast<int64_t>(bamOutputBuff.size()) >= flushThreshold) forcedFlush(e);

  const uint16_t flag = e->bam->core.flag;
  // Secondary and supplementary records (0x900) share the name of the primary one and would be
  // taken for its mate.
  if (maxIsize != 0 && (flag & 0x1) && !(flag & 0x900)) {
    const char* name = bam_get_qname(e->bam);
    auto found = forMateMatching.find(name);
    if (found != forMateMatching.end()) {
      BufferedRead* m = found->second;
      const bool eUnmapped = unmapped(e), mUnmapped = unmapped(m);
      if (debugStream) {
        row("mate read:", m);
        std::fprintf(debugStream, " isModified:%c\n", tf(m->isModified));
        std::fprintf(debugStream, "doNotFixMates:%c\n", tf((eUnmapped && mUnmapped) || (eUnmapped && !m->inBuffer)));
      }
      if (eUnmapped && mUnmapped) {
        // nothing to fix
      } else if (m->inBuffer) {
        // The fields of a buffered read are its place in the order: it
        // leaves the buffer while they change.
        if (debugStream) std::fprintf(debugStream, "reQueueMate:%c\n", 't');
        takeOut(m);
        if (mUnmapped) m->ownRecord();
        fixMateInfo(m, e);
        insert(m);
        if (debugStream) row("insert mate to bamOutputBuff:", m);
      } else if (!eUnmapped) {
        if (debugStream) std::fprintf(debugStream, "reQueueMate:%c\n", 'f');
        // m is already written, so only e gains from this; m is freed with its entry below.
        fixMateInfo(m, e);
      }
      if (debugStream) std::fprintf(debugStream, "forMateMatching.erase (C): %s\n", name);
      eraseMateEntry(found);
    } else if (waitsForMate(e)) {
      forMateMatching.emplace(name, e);
      if (debugStream) std::fprintf(debugStream, "forMateMatching add (D): %s\n", name);
    }
  }
  insert(e);
  if (debugStream) row("insert read to bamOutputBuff:", e);
  addCount++;
  if (addCount % 1000 == 0 && !bamOutputBuff.empty()) emit(e);
  if (debugStream) std::fputs("Done add Read\n", debugStream);
}

// Writes from the front while newest lies more than w past a read, and past its mate's position
// too if it waits. With maxShift 200, w is 400: a read at 1000 is held at p = 1400 and can go at
// 1401. The first read that is held stops the loop, because writing those behind it would break
// the order.
void RealignMateFixer::emit(const BufferedRead* newest) {
  const int64_t w = 2 * int64_t(maxShift);
  const int64_t p = newest->bam->core.pos;
  while (!bamOutputBuff.empty()) {
    BufferedRead* x = *bamOutputBuff.begin();
    if ((waitsForMate(x) && p <= x->mpos + w) || p <= x->pos + w) {
      if (debugStream) row("stop emit read:", x);
      return;
    }
    if (debugStream) row("emit read:", x);
    if (!(x->bam->core.flag & 0x100)) {
      auto it = forMateMatching.find(bam_get_qname(x->bam));
      // Only the read's own entry; a mate's entry under the same name is
      // the mate's.
      if (it != forMateMatching.end() && it->second == x) {
        if (debugStream) std::fprintf(debugStream, "forMateMatching.erase (E): %s\n", it->first.c_str());
        // Dropping the entry first makes writeOut see no waiting mate and free x.
        forMateMatching.erase(it);
      }
    }
    // Taken before writeOut, which may delete x.
    lastMateFixLoc = static_cast<uint32_t>(x->pos);
    bamOutputBuff.erase(bamOutputBuff.begin());
    x->inBuffer = 0;
    writeOut(x);
  }
}

// Unlike emit, this leaves the mate entries in place while writing, so that writeOut keeps waiting
// reads for a mate that comes later.
void RealignMateFixer::forcedFlush(const BufferedRead* incoming) {
  // Reads come here in position order, so nothing that follows can lie
  // before the incoming read: the buffer is written up to it, and the
  // frontier moves with what was written.
  int32_t last = -1;
  while (!bamOutputBuff.empty()) {
    BufferedRead* x = *bamOutputBuff.begin();
    if (x->pos > incoming->pos) break;
    if (debugStream) row("flush read:", x);
    bamOutputBuff.erase(bamOutputBuff.begin());
    x->inBuffer = 0;
    last = x->pos;
    writeOut(x);
  }
  if (last == -1) return;
  lastForcedFlushPos = last;
  if (static_cast<uint32_t>(last) > lastMateFixLoc) lastMateFixLoc = static_cast<uint32_t>(last);
  // Of the reads already written, only those with isModified set go on waiting; the others are
  // freed here. next is taken first because erasing an entry invalidates its iterator.
  for (auto it = forMateMatching.begin(); it != forMateMatching.end();) {
    auto next = std::next(it);
    if (!it->second->isModified && !it->second->inBuffer) {
      if (debugStream) std::fprintf(debugStream, "forMateMatching.erase (B): %s\n", it->first.c_str());
      eraseMateEntry(it);
    }
    it = next;
  }
}

// Neither moves the frontier nor clears forMateMatching: reads with a waiting entry end up in
// writtenPending until reset frees them.
void RealignMateFixer::flushAtShardEnd() {
  if (debugStream) std::fputs("flush at shard end\n", debugStream);
  while (!bamOutputBuff.empty()) {
    BufferedRead* x = *bamOutputBuff.begin();
    if (debugStream) row("flush read:", x);
    bamOutputBuff.erase(bamOutputBuff.begin());
    x->inBuffer = 0;
    writeOut(x);
  }
}

// Takes over x, which must already be out of the buffer. Afterwards x is freed unless it is
// pending, so callers must not touch it again.
void RealignMateFixer::writeOut(BufferedRead* x) {
  auto entry = forMateMatching.find(bam_get_qname(x->bam));
  const bool pending = entry != forMateMatching.end() && entry->second == x;
  if (pending) writtenPending.insert(x);
  // The read cache's record is never changed, and a read kept for its mate
  // must outlive the cache's copy.
  if (pending || x->mateFieldsChanged || bam_aux_find(x->bam, "PG")) x->ownRecord();
  const Shard& shard = ctx->shard;
  const uint32_t p = static_cast<uint32_t>(x->pos);
  // Tests the corrected position, so an unmapped read moved to its mate's place is written only if
  // that place is in the shard. Reads outside are dropped unwritten.
  if (p >= shard.start && p < shard.end) {
    bam1_t* b = x->bam;
    if (x->mateFieldsChanged) {
      b->core.pos = x->pos;
      b->core.mpos = x->mpos;
      b->core.isize = x->isize;
      b->core.bin = x->bin;
      b->cached_end = b->core.n_cigar ? static_cast<int32_t>(bam_record_end_pos(b, bam_get_cigar(b))) : b->core.pos + 1;
      // The old tag goes first, so the new one does not become a second. The appended length
      // counts the closing NUL: 5 for 100M.
      if (uint8_t* v = bam_aux_find(b, "MC")) bam_aux_remove(b, v);
      if (!x->mateCigar.empty())
        bam_aux_append(b, "MC", 'Z', static_cast<int>(x->mateCigar.size() + 1), x->mateCigar.c_str());
      if (uint8_t* v = bam_aux_find(b, "MQ")) bam_aux_remove(b, v);
      if (!x->mateUnmapped) bam_aux_append(b, "MQ", 'C', 1, &x->mateMapq);
    }
    if (x->ownsRecord) bam_record_strip_pg(b);
    if (debugStream) row("writeOut read:", x);
    std::string reason;
    int rc;
    try {
      rc = writer->write(b);
    } catch (const RuntimeError& e) {
      // The writer throws when its stream already failed; the message
      // should still say which algo's part could not be written.
      const std::string text = e.what();
      const std::string lead = "Failed to write to " + writer->outputPath() + ": ";
      const size_t at = text.find(lead);
      if (at == std::string::npos) {
        if (!pending) free(x);
        throw;
      }
      reason = text.substr(at + lead.size());
      while (!reason.empty() && reason.back() == '\n') reason.pop_back();
      rc = -1;
    }
    if (rc < 0) {
      if (!pending) free(x);
      if (reason.empty()) reason = writer->errorString();
      throw RuntimeError(ERRFMT("%s: Failed to write to %s: %s\n", "Realigner", writer->outputPath().c_str(),
                                reason.c_str()));
    }
  }
  if (!pending) free(x);
}

void RealignMateFixer::fixMateInfo(BufferedRead* a, BufferedRead* b) {
  a->mateFieldsChanged = 1;
  b->mateFieldsChanged = 1;
  const bam1_t* ra = a->bam;
  const bam1_t* rb = b->bam;
  const bool ua = unmapped(a), ub = unmapped(b);
  if (ua && !ub) {
    // An unmapped read takes its mapped mate's position, and its bin then spans refSpan bases, 1
    // without a CIGAR. mateUnmapped on the mapped one keeps writeOut from adding MQ.
    a->pos = a->mpos = b->mpos = rb->core.pos;
    a->bin = static_cast<uint16_t>(bam_reg2bin(static_cast<uint32_t>(a->pos), static_cast<uint32_t>(a->pos + refSpan(ra))));
    a->mateCigar = cigarText(rb->core.n_cigar, bam_get_cigar(rb));
    a->mateMapq = rb->core.qual;
    b->mateUnmapped = 1;
  } else if (!ua && ub) {
    b->pos = b->mpos = a->mpos = ra->core.pos;
    b->bin = static_cast<uint16_t>(bam_reg2bin(static_cast<uint32_t>(b->pos), static_cast<uint32_t>(b->pos + refSpan(rb))));
    b->mateCigar = cigarText(ra->core.n_cigar, bam_get_cigar(ra));
    b->mateMapq = ra->core.qual;
    a->mateUnmapped = 1;
  } else {
    a->mpos = rb->core.pos;
    b->mpos = ra->core.pos;
    a->mateCigar = cigarText(rb->core.n_cigar, bam_get_cigar(rb));
    b->mateCigar = cigarText(ra->core.n_cigar, bam_get_cigar(ra));
    a->mateMapq = rb->core.qual;
    b->mateMapq = ra->core.qual;
  }
  if (!ua && !ub && ra->core.tid == rb->core.tid) {
    const int32_t a5 = fivePrime(ra), b5 = fivePrime(rb);
    // Signed distance between the 5' ends, both included: 100 and 299 give 299 - 100 + 1 = 200 for
    // a and -200 for b; swapped, 100 - 299 - 1 = -200 for a. Equal ends give 1 and -1.
    a->isize = a5 <= b5 ? b5 - a5 + 1 : b5 - a5 - 1;
    b->isize = -a->isize;
  } else {
    a->isize = b->isize = 0;
  }
}
