/*
 * Finds stretches of a contig to realign by marking single loci and joining nearby ones into
 * targets. For each window, search clears the per-locus states, lets markKnown enter known
 * variants and markRead the indels of the reads, then walks the loci upwards and turns marked ones
 * into TargetEvents that open a target or merge into the last. farestPos carries how far the
 * evidence at a locus reaches and decides between the two. reset must precede a new shard, and
 * with intervals the windows must come in ascending order, because the cursor only moves forward.
 */
#include "algo/realign/realign_targets.h"

#include <cstdio>

#include "algo/realign/realign_debug.h"
#include "reads/read.h"

// A point-only event leaves eventStart and eventStop at their defaults, which merge and search
// recognise as -1.
TargetEvent::TargetEvent(const char* c, uint32_t s, uint32_t e, int32_t farest, int32_t t, bool k)
    : contig(c), start(s), stop(e), farestPos(farest), type(t), known(k) {
  if (type & kEventIndel) {
    eventStart = static_cast<int32_t>(start);
    eventStop = static_cast<int32_t>(stop);
  }
  if (type & kEventPoint) points.push_back(static_cast<int32_t>(start));
}

void TargetEvent::merge(const TargetEvent& e) {
  known = known || e.known;
  if (e.type & kEventIndel) {
    if (eventStart == -1) eventStart = e.eventStart;
    // Taken without a maximum, since search merges in ascending locus order: after an insertion at
    // 100 with stop 101, the next event starts at 101 or later.
    eventStop = e.eventStop;
    farestPos = e.farestPos;
  }
  if (e.type & kEventPoint) {
    const int32_t v = static_cast<int32_t>(e.start);
    // Two points at most 9 apart open or widen the event range: 100 and 108 give 100 to 108, while
    // 110 after 100 is only stored.
    if (!points.empty() && v - points.back() <= 9) {
      const int32_t p = points.back();
      farestPos = e.farestPos;
      eventStop = std::max(eventStop, v);
      eventStart = eventStart != -1 ? std::min(eventStart, p) : p;
    }
    points.push_back(v);
  }
}

int classifyAllele(std::string_view ref, int refLength, std::string_view alt) {
  (void)ref;
  const size_t n = alt.size();
  // Symbolic alleles such as <DEL> and breakends have no plain sequence whose length could be
  // compared.
  if (n > 2 && alt.front() == '<' && alt.back() == '>') return kAlleleUnusable;
  if (n == 1 && static_cast<unsigned char>(alt[0]) < 32) return kAlleleUnusable;
  if (n > 0 && (alt.front() == '.' || alt.back() == '.' || alt.find_first_of("[]") != std::string_view::npos))
    return kAlleleUnusable;
  // Only lengths are compared, not bases: AT to A is an indel, AT to GC an MNP.
  if (static_cast<int>(n) != refLength) return kAlleleIndel;
  return refLength == 1 ? kAlleleSnp : kAlleleMnp;
}

int classifyAlleles(std::string_view ref, int refLength, const std::vector<std::string_view>& alts) {
  if (alts.empty()) return kAlleleNone;
  const int first = classifyAllele(ref, refLength, alts[0]);
  int result = first;
  // One differing allele makes the list mixed, so it is unusable only if every alt is: for ref A,
  // alts G and <DEL> give kAlleleMixed.
  for (size_t i = 1; i < alts.size(); i++)
    if (classifyAllele(ref, refLength, alts[i]) != first) result = kAlleleMixed;
  return result;
}

void TargetSearch::reset(bool useIntervals, const std::vector<Interval>* intervals, uint32_t shardStart,
                         uint32_t shardEnd) {
  useIntervals_ = useIntervals;
  intervals_ = intervals;
  cursor_ = 0;
  shardStart_ = shardStart;
  shardEnd_ = shardEnd;
}

// count is the exclusive end of the window, not a length, and states[0] is locus a. The state
// lambda does no range check, so each locus is tested against both ends first.
void TargetSearch::markKnown(Locus a, Locus count, const VCFEvent& ev) {
  const bool dbg = g_realignDebug & kDbgLocus;
  const char* id = ev.column(0);
  const std::string_view ref(ev.column(1), ev.columnLength(1));
  const std::string_view altColumn(ev.column(2), ev.columnLength(2));
  const int refLength = static_cast<int>(ref.size());
  const uint32_t start = ev.start;
  auto state = [&](uint32_t locus) -> LocusState& { return states[locus - a]; };
  if (refLength == 1 && altColumn.size() == 1) {
    if (start < a || start >= count) return;
    LocusState& s = state(start);
    s.flags |= kLocusPoint;
    if (dbg && inShard(start)) std::fprintf(stderr, "locus:%d set point event by event %s\n", start + 1, id);
    // Without an indel mark farestPos is left alone, and search passes over the locus if it is
    // still -1 after the reads are marked.
    if (s.flags & kLocusIndel) {
      s.farestPos = static_cast<int32_t>(start + 1);
      if (dbg && inShard(start))
        std::fprintf(stderr, "locus:%d set by event %s farestPos=%d\n", start + 1, id, s.farestPos);
    }
    return;
  }
  std::vector<std::string_view> alts;
  for (size_t b = 0;;) {
    const size_t e = altColumn.find(',', b);
    alts.push_back(altColumn.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b));
    if (e == std::string_view::npos) break;
    b = e + 1;
  }
  const int cls = classifyAlleles(ref, refLength, alts);
  if (cls == kAlleleUnusable) return;
  // An insertion sits on its one anchor base. One that starts before a goes on to the loop, which
  // skips that base.
  if (cls == kAlleleIndel && refLength == 1 && alts.size() == 1 && start >= a) {
    if (start >= count) return;
    LocusState& s = state(start);
    s.flags |= kLocusIndel | kLocusInsertion | kLocusKnown;
    s.farestPos = static_cast<int32_t>(start + 1);
    if (dbg && inShard(start))
      std::fprintf(stderr, "locus:%d set insert by event %s farestPos=%d\n", start + 1, id, start + 1);
    return;
  }
  // Exclusive end of the reference allele: an indel with start 100 and length 4 marks loci 100 to
  // 103 with farestPos 104.
  const int32_t spanEnd = static_cast<int32_t>(start + static_cast<uint32_t>(refLength));
  for (int k = 0; k < refLength; k++) {
    const uint32_t locus = start + static_cast<uint32_t>(k);
    if (locus < a) continue;
    if (locus >= count) break;
    LocusState& s = state(locus);
    const bool show = dbg && inShard(locus);
    if (cls == kAlleleSnp || cls == kAlleleMixed) {
      s.flags |= kLocusPoint;
      if (show) std::fprintf(stderr, "locus:%d set point event by event %s\n", locus + 1, id);
      if (cls == kAlleleSnp && (s.flags & kLocusIndel)) {
        s.farestPos = static_cast<int32_t>(locus + 1);
        if (show) std::fprintf(stderr, "locus:%d set by event %s farestPos=%d\n", locus + 1, id, s.farestPos);
      }
    }
    if (cls == kAlleleIndel || cls == kAlleleMixed) {
      s.flags |= kLocusIndel | kLocusKnown;
      s.farestPos = spanEnd;
      if (show) std::fprintf(stderr, "locus:%d set indel by event %s farestPos=%d\n", locus, id, spanEnd);
    } else if ((cls == kAlleleMnp || cls == kAlleleNone) && (s.flags & kLocusIndel)) {
      s.farestPos = spanEnd;
      if (show) std::fprintf(stderr, "locus:%d set by event %s farestPos=%d\n", locus + 1, id, spanEnd);
    }
  }
}

// Read ends only ever raise farestPos. A SNP block sets no flag, so points come from known
// variants alone; it merely lets a known point reach as far as the read.
void TargetSearch::markRead(Locus a, Locus count, const Read& read) {
  const bool dbg = g_realignDebug & kDbgLocus;
  const int32_t readEnd = static_cast<int32_t>(read.end);
  Read::BlockIter it;
  read.initBlockIter(it, a, count, Read::SNP | Read::INS | Read::DEL);
  read.clipAdapterSpan(it.rstart, it.rend);
  while (read.nextBlock(it)) {
    if (it.type == Read::DEL) {
      for (uint32_t l = std::max(it.start, a); l < it.end && l < count; l++) {
        LocusState& s = states[l - a];
        s.flags |= kLocusIndel;
        s.farestPos = std::max(s.farestPos, readEnd);
        if (dbg && inShard(l))
          std::fprintf(stderr, "locus:%d set del by read %s farestPos=%d\n", l + 1, read.name, readEnd);
      }
    } else if (it.type == Read::SNP) {
      for (uint32_t l = std::max(it.start, a); l < it.end && l < count; l++) {
        LocusState& s = states[l - a];
        if (s.farestPos < readEnd) {
          s.farestPos = readEnd;
          if (dbg && inShard(l))
            std::fprintf(stderr, "locus:%d update farestPos by read %s farestPos=%d\n", l + 1, read.name, readEnd);
        }
      }
    }
    // An insertion has no reference base of its own and is marked on the last base before it: a
    // block ending at 150 marks 149. The tests on it.end keep that locus inside the window.
    if (it.next_type == Read::INS && it.type != Read::INS && it.end <= count && it.end > a) {
      const uint32_t l = it.end - 1;
      LocusState& s = states[l - a];
      s.flags |= kLocusIndel | kLocusInsertion;
      s.farestPos = std::max(s.farestPos, readEnd);
      if (dbg && inShard(l))
        std::fprintf(stderr, "locus:%d set insertion by read %s farestPos=%d\n", l + 1, read.name, readEnd);
    }
  }
}

void TargetSearch::search(const char* contig, Locus a, Locus count, const std::vector<const VCFEvent*>& known,
                          const std::list<Read*>& reads, std::vector<TargetEvent>& targets) {
  if (a >= count) return;
  if (useIntervals_) {
    if (!intervals_) return;
    while (cursor_ < intervals_->size() && (*intervals_)[cursor_].end <= a) cursor_++;
    if (cursor_ >= intervals_->size() || (*intervals_)[cursor_].start >= count) return;
  }
  states.assign(count - a, LocusState{});
  // Known variants come first, because markKnown assigns farestPos while markRead raises it; the
  // other way round, read ends would be overwritten.
  for (const VCFEvent* ev : known)
    if (ev->end > a && ev->start < count) markKnown(a, count, *ev);
  for (const Read* r : reads)
    if (!(r->flagWord() & kTargetReadMask)) markRead(a, count, *r);

  const bool dbg = g_realignDebug & kDbgEvent;
  for (Locus l = a; l < count; l++) {
    if (useIntervals_) {
      while (cursor_ < intervals_->size() && (*intervals_)[cursor_].end <= l) cursor_++;
      if (cursor_ >= intervals_->size()) break;
      if ((*intervals_)[cursor_].start > l) continue;
    }
    const LocusState& s = states[l - a];
    if (!(s.flags & (kLocusIndel | kLocusPoint)) || s.farestPos == -1) continue;
    const int32_t type = ((s.flags & kLocusPoint) ? kEventPoint : 0) | ((s.flags & kLocusIndel) ? kEventIndel : 0);
    TargetEvent ev(contig, l, (s.flags & kLocusInsertion) ? l + 1 : l, s.farestPos, type, s.flags & kLocusKnown);
    // The last target may come from an earlier call, so a target can grow across windows. With its
    // farestPos at 150, an event at 149 merges and one at 150 opens a new target.
    if (targets.empty() || targets.back().farestPos <= 0 ||
        static_cast<uint32_t>(targets.back().farestPos) <= l) {
      targets.push_back(ev);
    } else {
      targets.back().merge(ev);
    }
    if (dbg && inShard(l)) {
      std::fprintf(stderr, "locus:%s:%d-%d indel:%c point:%c insertion:%c farestPos:%d\n", contig, l + 1,
                   ev.stop + 1, (s.flags & kLocusIndel) ? 't' : 'f', (s.flags & kLocusPoint) ? 't' : 'f',
                   (s.flags & kLocusInsertion) ? 't' : 'f', s.farestPos);
      std::fprintf(stderr, "Event: start=%d stop=%d farestPos:%d\n",
                   ev.eventStart == -1 ? -1 : ev.eventStart + 1, ev.eventStop == -1 ? -1 : ev.eventStop + 1,
                   ev.farestPos);
    }
  }
}
