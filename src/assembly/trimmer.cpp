/*
 * Works out which part of an active region holds variation and cuts the haplotypes to it. Both
 * public trimming methods gather the events of the haplotypes together with the given ones, and
 * take the span of those that overlap the region. They differ in the padding: trim uses one width
 * for the whole span, trimAroundRepeats a width for each event. Both then end in finish, which may
 * still widen the extended region, derives the haplotype region from it and cuts the haplotypes.
 */
#include "assembly/trimmer.h"

#include <algorithm>
#include <climits>
#include <string>

#include "assembly/haplotype_trim.h"

namespace {

std::vector<Event> collectEvents(const Haplotype& reference, const std::vector<Haplotype*>& haplotypes,
                                 const std::vector<Event>& givenEvents) {
  std::vector<Event> events(givenEvents);
  // Events are appended after the given ones. One shared by several haplotypes may appear more
  // than once, which does no harm because the list is used only for minima, maxima and flags.
  for (const Haplotype* h : haplotypes) h->getEvents(reference, events, 0);
  return events;
}

// Spans are half-open. An empty span [100, 100) overlaps [90, 110) but not [100, 110), since it
// must lie strictly inside. Contig names are not compared.
bool overlaps(const GenomeLoc& e, const GenomeLoc& r) { return e.start < r.stop && r.start < e.stop; }

// Spans that do not meet come out with start above stop: [5, 10) cut to [20, 30) becomes [20, 10).
void clipTo(GenomeLoc& g, const GenomeLoc& bounds) {
  g.start = std::max(g.start, bounds.start);
  g.stop = std::min(g.stop, bounds.stop);
}

// [max(R.start - maxExtension, 0, H.start), min(R.stop + maxExtension, H.stop))
GenomeLoc maximumSpan(const GenomeLoc& region, const GenomeLoc& hap, int maxExtension) {
  return {std::max({region.start - maxExtension, 0, hap.start}),
          std::min(region.stop + maxExtension, hap.stop), region.contigName};
}

// Reference positions next to an indel or clip, where no region edge should lie.
class IndelMarks {
 public:
  IndelMarks(const GenomeLoc& hap, const std::vector<Event>& events)
      : hap_(hap), marked_(size_t(std::max(hap.stop - hap.start, 0)), false) {
    for (const Event& e : events) {
      if (e.kind == Event::SUBSTITUTION) continue;
      // Marks the event's bases and one neighbour on each side: a deletion of [100, 103) marks 99
      // to 103, an empty span at 100 marks 99 and 100.
      for (int p = std::max(e.loc.start - 1, hap.start); p < std::min(e.loc.stop + 1, hap.stop); ++p)
        marked_[size_t(p - hap.start)] = true;
    }
  }
  // Moves each edge outwards until it is clear of marks or reaches the haplotype's end. As stop is
  // exclusive, the base before it is tested too. With 99 to 103 marked, a start of 101 moves to 98
  // and a stop of 101 moves to 105.
  void widen(GenomeLoc& x) const {
    while (x.start > hap_.start && at(x.start)) --x.start;
    while (x.stop < hap_.stop && (at(x.stop) || at(x.stop - 1))) ++x.stop;
  }

 private:
  bool at(int p) const { return p >= hap_.start && p < hap_.stop && marked_[size_t(p - hap_.start)]; }
  GenomeLoc hap_;
  std::vector<bool> marked_;
};

}  // namespace

GenomeLoc Trimmer::haplotypeRegion(GenomeLoc& extended, const Haplotype& reference,
                                   const std::vector<Haplotype*>& haplotypes,
                                   const std::vector<Event>& events) const {
  if (!extendAroundIndels && !extendByDeletions) return extended;
  const GenomeLoc& H = reference.genomeLoc;
  const IndelMarks marks(H, extendAroundIndels ? events : std::vector<Event>());
  // Changes the caller's extended region as well, so the reads are chosen by the widened span.
  // Without extendAroundIndels nothing is marked and this has no effect.
  marks.widen(extended);
  GenomeLoc region = extended;
  if (!extendByDeletions) return region;
  long d = 0;
  std::vector<Event> own;
  for (const Haplotype* h : haplotypes) {
    own.clear();
    h->getEvents(reference, own, 0);
    long sum = 0;
    for (const Event& e : own)
      if (e.kind == Event::DELETION)
        sum += std::min(e.loc.stop, region.stop) - std::max(e.loc.start, region.start);
    // Takes the haplotype that loses the most bases, not the total over all. If one has deletions
    // of 10 and 5 bases inside [1000, 1200) and another has one of 8, d is 15 and the region grows
    // to [985, 1215).
    d = std::max(d, sum);
  }
  region.start -= int(d);
  region.stop += int(d);
  clipTo(region, H);
  // The shifted edges may now lie beside another indel, so they are widened once more.
  marks.widen(region);
  return region;
}

void Trimmer::finish(const GenomeLoc& trimmed, GenomeLoc& extended, const Haplotype& reference,
                     const std::vector<Haplotype*>& haplotypes, const std::vector<Event>& events,
                     std::vector<std::unique_ptr<Haplotype>>& trimmedHaplotypes, FILE* debugFile) const {
  // Has to come before the report, since this call may move the edges of extended.
  const GenomeLoc hapRegion = haplotypeRegion(extended, reference, haplotypes, events);
  trimHaplotypes(hapRegion, haplotypes, trimmedHaplotypes);
  if (!debugFile || trimmedHaplotypes.size() < 2) return;
  std::string text = "after trim :\n";
  text += "active region " + trimmed.toString() + "\n";
  text += "extended active region " + extended.toString() + "\n";
  text += "haplotype region " + hapRegion.toString() + "\n";
  for (const auto& h : trimmedHaplotypes)
    if (h->isRef) text += "refHaplotype : " + h->eventsText(reference, false) + "\n";
  for (size_t i = 0; i < trimmedHaplotypes.size(); ++i)
    text += std::to_string(i) + " : " + trimmedHaplotypes[i]->eventsText(reference, false) + "\n";
  fputs(text.c_str(), debugFile);
}

bool Trimmer::trim(const GenomeLoc& region, int extension, const Haplotype& reference,
                   const std::vector<Haplotype*>& haplotypes, const std::vector<Event>& givenEvents,
                   GenomeLoc& trimmedRegion, GenomeLoc& extendedRegion,
                   std::vector<std::unique_ptr<Haplotype>>& trimmedHaplotypes, FILE* debugFile) const {
  const std::vector<Event> events = collectEvents(reference, haplotypes, givenEvents);
  if (events.empty()) return false;
  const GenomeLoc& H = reference.genomeLoc;
  // An inverted span, so that the first overlapping event sets both edges. It must not be used
  // unless an event was found.
  GenomeLoc V{INT_MAX, INT_MIN, region.contigName};
  bool any = false, nonSnp = false;
  for (const Event& e : events) {
    if (!overlaps(e.loc, region)) continue;
    any = true;
    nonSnp = nonSnp || e.kind != Event::SUBSTITUTION;
    V.start = std::min(V.start, e.loc.start);
    V.stop = std::max(V.stop, e.loc.stop);
  }
  // There are events, but none in this region: the whole region counts as the variation and gets
  // the SNP padding.
  if (!any) V = region;
  clipTo(V, H);
  const int p = nonSnp ? nonSnpPadding : snpPadding;
  const GenomeLoc span = maximumSpan(region, H, maxExtension);
  // Padding stops at span, yet the outer min and max keep P from becoming smaller than V when an
  // event itself reaches past span. One indel is enough to give both sides the wider padding.
  const GenomeLoc P{std::min(V.start, std::max({span.start, V.start - p, 0})),
                    std::max(V.stop, std::min(V.stop + p, span.stop)), region.contigName};
  trimmedRegion = variantSpanOnly ? V : P;
  clipTo(trimmedRegion, region);
  trimmedRegion.contigName = region.contigName;
  // The same extension goes on both sides, taken from the larger gap. Take region [1000, 1300), a
  // deletion at [1290, 1295), padding 150, maxExtension 25 and extension 100: P is [1140, 1325),
  // the trimmed region [1140, 1300), e is 25 and the extended region [1115, 1325).
  const int e = std::min(extension, std::max({trimmedRegion.start - P.start, P.stop - trimmedRegion.stop, 0}));
  extendedRegion = {std::max(trimmedRegion.start - e, 0), trimmedRegion.stop + e, region.contigName};
  clipTo(extendedRegion, H);
  finish(trimmedRegion, extendedRegion, reference, haplotypes, events, trimmedHaplotypes, debugFile);
  return true;
}

bool Trimmer::trimAroundRepeats(const GenomeLoc& region, const Haplotype& reference,
                                const std::vector<Haplotype*>& haplotypes,
                                const std::vector<Event>& givenEvents, GenomeLoc& trimmedRegion,
                                GenomeLoc& extendedRegion,
                                std::vector<std::unique_ptr<Haplotype>>& trimmedHaplotypes,
                                FILE* debugFile) const {
  const std::vector<Event> events = collectEvents(reference, haplotypes, givenEvents);
  if (events.empty()) return false;
  const GenomeLoc span = maximumSpan(region, reference.genomeLoc, maxExtension);
  // T collects the bare events and X the padded ones. A SNP at [1100, 1101) padded by 20 and an
  // indel at [1150, 1152) padded by 150 give T = [1100, 1152) and X = [1000, 1302).
  GenomeLoc T{INT_MAX, INT_MIN, region.contigName}, X{INT_MAX, INT_MIN, region.contigName};
  bool any = false;
  for (const Event& e : events) {
    if (!overlaps(e.loc, region)) continue;
    any = true;
    const int t = e.kind == Event::SUBSTITUTION ? snpPadding : repeatPaddingOf(e, reference);
    T.start = std::min(T.start, e.loc.start);
    T.stop = std::max(T.stop, e.loc.stop);
    X.start = std::min(X.start, e.loc.start - t);
    X.stop = std::max(X.stop, e.loc.stop + t);
  }
  if (!any) T = X = region;
  clipTo(T, region);
  trimmedRegion = T;
  // Here the padding is cut to span alone, so the extended region can reach past the given region
  // by up to maxExtension.
  extendedRegion = {std::max(span.start, X.start), std::min(span.stop, X.stop), region.contigName};
  finish(trimmedRegion, extendedRegion, reference, haplotypes, events, trimmedHaplotypes, debugFile);
  return true;
}

int Trimmer::repeatPaddingOf(const Event& e, const Haplotype& reference) const {
  const int H0 = reference.genomeLoc.start;
  const int refLen = e.loc.stop - e.loc.start;
  // Uses the haplotype's bases when the event adds sequence, otherwise the reference bases it
  // covers.
  std::string S = e.hapLength > refLen
                      ? std::string(e.haplotype->bases + e.hapOffset, size_t(e.hapLength))
                      : std::string(reference.bases + (e.loc.start - H0), size_t(refLen));
  // The first base is left out of the repeat search. A sequence of one base therefore leaves U
  // empty and ends in nonSnpPadding.
  const std::string U = S.empty() ? S : S.substr(1);
  const int g = int(U.size());
  // Looks for the shortest unit that divides U evenly, with U itself as the fallback. "CACA" fails
  // at length 1 and fits at length 2, so u is 2. An empty U leaves u at 0, which the tests below
  // need to avoid dividing by zero.
  int u = g;
  for (int c = 1; c <= g / 2; ++c) {
    if (g % c) continue;
    bool periodic = true;
    for (int i = 0; i + c < g && periodic; ++i) periodic = U[size_t(i)] == U[size_t(i + c)];
    if (periodic) {
      u = c;
      break;
    }
  }
  int m = 0;
  const int end = std::min(reference.genomeLoc.stop, H0 + int(reference.len));
  // Counts how far the reference goes on with the unit to the right of the event. U holds whole
  // units, so the next base expected is U[0].
  if (u > 0)
    for (int p = e.loc.stop; p < end; ++p, ++m)
      if (reference.bases[p - H0] != U[size_t(m % u)]) break;
  // At least one full unit must follow. With U = "CACA" and "CACACAT" after the event, m is 6,
  // which makes (4 + 6) / 2 = 5 units, or 10 bases plus repeatPadding. A partial unit at the end
  // is dropped.
  if (u > 0 && m >= u) return u * ((g + m) / u) + repeatPadding;
  return nonSnpPadding;
}
