/*
 * Turns a haplotype's CIGAR against the region's reference haplotype into variant events, and
 * prints haplotypes with or without them. getEvents walks the CIGAR with one position on each
 * sequence and hands aligned blocks to alignedEvents, while makeEvent shifts reference offsets to
 * contig coordinates. An indel or clip whose anchor or own bases are not real yields no event, but
 * the walk still moves past it. Events point back to their haplotype, which therefore has to
 * outlive them.
 */
#include "assembly/haplotype.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "align/sw/sw_tables.h"
#include "assembly/cigar_utils.h"
#include "base/invariant.h"

// The cast keeps a char above 127 from becoming a negative table index.
bool is_real_base(char c) { return SMITHWATERMAN::baseCodeTable()[uint8_t(c)] < 4; }

namespace {

bool allReal(const char* s, int n) {
  for (int i = 0; i < n; ++i)
    if (!is_real_base(s[i])) return false;
  return true;
}

}  // namespace

std::string GenomeLoc::toString() const {
  QM_REQUIRE(contigName);
  char buf[1024];
  // Only start is shifted: a single base at 0-based 99 has stop 100 and prints as 100-100.
  snprintf(buf, sizeof buf, "%s:%d-%d", contigName, start + 1, stop);
  return buf;
}

// Memory comes from malloc because ~Haplotype releases it with free; whoever stores the result in
// bases must also set ownsBases.
char* copy_haplotype_bases(const char* bases, size_t n) {
  char* copy = static_cast<char*>(malloc(n + 1));
  if (!copy) throw std::bad_alloc();
  // With n zero, bases may be null, which memcpy must not receive.
  if (n) memcpy(copy, bases, n);
  copy[n] = '\0';
  return copy;
}

Haplotype::~Haplotype() {
  if (ownsBases) free(const_cast<char*>(bases));
}

// refFrom and refTo are offsets into ref.bases, half-open; hapOffset and hapLength address this
// haplotype's own bases.
Event Haplotype::makeEvent(const Haplotype& ref, int32_t kind, int refFrom, int refTo,
                           int hapOffset, int hapLength) const {
  Event e;
  e.kind = kind;
  e.loc = {refFrom + ref.genomeLoc.start, refTo + ref.genomeLoc.start, ref.genomeLoc.contigName};
  e.haplotype = this;
  e.hapOffset = hapOffset;
  e.hapLength = hapLength;
  return e;
}

void Haplotype::alignedEvents(const Haplotype& ref, int refPos, int hapPos, int n,
                              std::vector<Event>& events, int mnpDistance) const {
  auto mismatch = [&](int j) {
    const char r = ref.bases[refPos + j], h = bases[hapPos + j];
    return r != h && is_real_base(r) && is_real_base(h);
  };
  // Without joining, each mismatch is an event of its own, one base long.
  if (mnpDistance <= 0) {
    for (int j = 0; j < n; ++j)
      if (mismatch(j))
        events.push_back(makeEvent(ref, Event::SUBSTITUTION, refPos + j, refPos + j + 1, hapPos + j, 1));
    return;
  }
  int first = -1, last = 0;
  auto emit = [&]() {
    events.push_back(makeEvent(ref, Event::SUBSTITUTION, refPos + first, refPos + last + 1,
                               hapPos + first, last - first + 1));
    first = -1;
  };
  // A run closes once mnpDistance positions have passed since its last mismatch, or at the block's
  // end. With distance 2, mismatches at 3 and 5 give one event over 3 to 5, while 3 and 6 give
  // two, because position 5 closes the first run.
  for (int j = 0; j < n; ++j) {
    if (mismatch(j)) {
      if (first < 0) first = j;
      last = j;
      if (j == n - 1) emit();
    } else if (first >= 0 && (j - last == mnpDistance || j == n - 1)) {
      emit();
    }
  }
}

void Haplotype::getEvents(const Haplotype& ref, std::vector<Event>& events, int mnpDistance) const {
  if (cigar.empty()) return;
  // refPos starts above zero when this haplotype begins to the right of the reference haplotype.
  int refPos = genomeLoc.start - ref.genomeLoc.start, hapPos = 0;
  const size_t last = cigar.size() - 1;
  for (size_t i = 0; i < cigar.size(); ++i) {
    const uint32_t op = bam_cigar_op(cigar[i]);
    const int n = int(bam_cigar_oplen(cigar[i]));
    switch (op) {
      case BAM_CMATCH:
      case BAM_CEQUAL:
      case BAM_CDIFF:
        alignedEvents(ref, refPos, hapPos, n, events, mnpDistance);
        refPos += n;
        hapPos += n;
        break;
      case BAM_CINS:
        // An insertion needs aligned sequence on both sides; its event starts at the base before
        // it, hence the length n + 1.
        if (i != 0 && i != last && refPos > 0 && is_real_base(ref.bases[refPos - 1]) &&
            allReal(bases + hapPos, n))
          events.push_back(makeEvent(ref, Event::INSERTION, refPos - 1, refPos, hapPos - 1, n + 1));
        hapPos += n;
        break;
      case BAM_CDEL:
        // A leading deletion has no anchor base on this haplotype.
        if (hapPos > 0 && refPos > 0 && is_real_base(ref.bases[refPos - 1]) &&
            allReal(ref.bases + refPos, n))
          events.push_back(makeEvent(ref, Event::DELETION, refPos - 1, refPos + n, hapPos - 1, 1));
        refPos += n;
        break;
      case BAM_CSOFT_CLIP: {
        QM_REQUIRE(i == 0 || i == last);
        // A leading clip is anchored on the aligned base after it, a trailing one on the base
        // before it. For 5S20M at refPos 0, the event covers haplotype bases 0 to 5 and reference
        // base 0.
        const int delta = i == 0 ? 0 : -1;
        QM_REQUIRE(refPos + delta >= 0);
        // A clip alone has no aligned base to anchor it.
        const bool anchored = cigar.size() > 1;
        if (anchored && is_real_base(ref.bases[refPos + delta]) && allReal(bases + hapPos, n))
          events.push_back(makeEvent(ref, Event::SOFT_CLIP, refPos + delta, refPos + delta + 1,
                                     hapPos + delta, n + 1));
        hapPos += n;
        break;
      }
      // Other operations give no event but must still advance the positions, or later events would
      // be misplaced.
      default:
        if (cigar_consumes_ref(op)) refPos += n;
        if (cigar_consumes_query(op)) hapPos += n;
        break;
    }
  }
}

std::string Haplotype::toString(bool withScore) const {
  char buf[1024];
  snprintf(buf, sizeof buf, ",len=%zu,GenomeLoc=%s,isRef=%c,score=%d*.001,cigar=%s", len,
           genomeLoc.toString().c_str(), isRef ? 't' : 'f',
           withScore ? int(std::round(1000 * score)) : 0, CigarUtils::toString(cigar).c_str());
  std::string s = "bases=";
  s.append(bases, len);
  s += buf;
  return s;
}

std::string Haplotype::eventsText(const Haplotype& ref, bool withScore) const {
  std::vector<Event> events;
  // Distance 0 lists mismatches singly here, whatever distance other callers of getEvents use.
  getEvents(ref, events, 0);
  std::string s = toString(withScore) + ",events=EventMap{";
  for (const Event& e : events) {
    s += e.loc.toString();
    s += '/';
    s.append(bases + e.hapOffset, size_t(e.hapLength));
    s += ',';
  }
  s += '}';
  return s;
}

void Haplotype::dumpEvents(FILE* out, const Haplotype& ref, bool withScore) const {
  fputs(eventsText(ref, withScore).c_str(), out);
}
