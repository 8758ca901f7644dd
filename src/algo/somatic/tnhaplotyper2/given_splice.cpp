/*
 * Builds extra haplotypes for given alleles that no assembled haplotype carries.
 * splice_given_alleles lists the events of the non-reference haplotypes, skips alleles found among
 * them, and offers the rest to the leading haplotypes of the set. For each of these offset_on
 * turns the genome position into a base offset and splice_allele makes a new haplotype with the
 * allele's bases and a matching CIGAR. Results are gathered without duplicate sequences and join
 * the set at the end.
 */
#include "algo/somatic/tnhaplotyper2/given_splice.h"

#include <algorithm>
#include <cstring>

namespace {

// Only this many haplotypes from the front of the set receive alleles, so one allele adds at most
// five new ones.
constexpr size_t kReceivers = 5;

// Appends w to cigar, joined with the last element when the operations agree.
void append_element(Cigar& cigar, uint32_t length, uint32_t op) {
  // A zero length would otherwise leave an empty element in the CIGAR.
  if (length == 0) return;
  if (!cigar.empty() && (cigar.back() & 0xF) == op) {
    // The operation sits in the low four bits, so adding the shifted length leaves it intact: 10M
    // followed by 5M becomes 15M.
    cigar.back() += length << 4;
    return;
  }
  cigar.push_back(length << 4 | op);
}

// h's CIGAR with the indel of alt for ref placed after base n; false when it
// cannot be placed.
bool splice_cigar(const Cigar& in, int n, int refLen, int altLen, Cigar& out) {
  // f counts the bases of h used up so far, and n is zero-based. With 100M and n = 49, replacing 3
  // bases by 1 gives 50M 2D 48M, and replacing 1 by 3 gives 50M 2I 50M.
  out.clear();
  const bool insertion = altLen > refLen;
  int f = 0;
  bool split = false;
  for (uint32_t w : in) {
    const uint32_t op = w & 0xF;
    const int len = static_cast<int>(w >> 4);
    if (split || op == BAM_CINS || op == BAM_CDEL) {
      append_element(out, static_cast<uint32_t>(len), op);
      // A deletion uses no haplotype bases, so f must stand still or later elements would be
      // measured from the wrong offset.
      if (op != BAM_CDEL) f += len;
      continue;
    }
    const int e = f + len;
    if (e <= n) {
      append_element(out, static_cast<uint32_t>(len), op);
      f = e;
      continue;
    }
    if (f > n) return false;  // n lies inside an insertion of h
    const int rest = insertion ? e - n - 1 : e - n - 1 - (refLen - altLen);
    // At least one base of the same element must follow the indel: a deletion of 2 after n = 49 in
    // 52M leaves 0 and is refused.
    if (rest <= 0) return false;
    append_element(out, static_cast<uint32_t>(n - f + 1), op);
    append_element(out, static_cast<uint32_t>(insertion ? altLen - refLen : refLen - altLen),
                   insertion ? BAM_CINS : BAM_CDEL);
    append_element(out, static_cast<uint32_t>(rest), op);
    f = e;
    split = true;
  }
  return split;
}

// Whether one of the listed events is the allele at pos already.
bool carried(const std::vector<Event>& events, Locus pos, const Allele& ref, const Allele& alt) {
  // Only events starting exactly at pos can match. Substitutions and insertions are compared by
  // their haplotype bases, deletions by reference length alone.
  for (const Event& ev : events) {
    if (ev.loc.start != static_cast<int32_t>(pos)) continue;
    switch (ev.kind) {
      case Event::SUBSTITUTION:
      case Event::INSERTION:
        if (ev.hapLength == alt.len && std::memcmp(ev.haplotype->bases + ev.hapOffset, alt.seq, alt.len) == 0)
          return true;
        break;
      case Event::DELETION:
        if (ev.loc.stop - ev.loc.start == ref.len) return true;
        break;
      default:
        return true;  // a soft clip
    }
  }
  return false;
}

// The offset of pos on h after h's events before it; -1 when one of them
// overlaps the allele.
int offset_on(const Haplotype& h, const Event* first, const Event* last, Locus pos, const Allele& ref,
              const Allele& alt) {
  int n = static_cast<int>(pos) - h.genomeLoc.start;
  const int32_t p = static_cast<int32_t>(pos);
  for (const Event* ev = first; ev != last; ++ev) {
    // Stopping here relies on the events being in position order.
    if (ev->loc.start >= p + ref.len) break;
    // An event that merely ends at pos is tolerated for an equal-length allele, but not for an
    // indel.
    if (ev->loc.stop > p || (ev->loc.stop == p && ref.len != alt.len)) return -1;
    // An event putting 3 bases in place of 1 shifts what follows by 2: a haplotype starting at
    // 1000 then has position 1050 at offset 52.
    if (ev->kind == Event::INSERTION || ev->kind == Event::DELETION) n += ev->hapLength - (ev->loc.stop - ev->loc.start);
  }
  return n;
}

bool same_bases(const Haplotype& a, const Haplotype& b) {
  return a.len == b.len && std::memcmp(a.bases, b.bases, a.len) == 0;
}

}  // namespace

// Returns a new haplotype and leaves h alone, or nullptr when the allele runs past the end of h or
// its indel cannot be placed. The genome interval stays that of h, as the CIGAR takes up the
// change in length.
std::unique_ptr<Haplotype> splice_allele(const Haplotype& h, int n, const Allele& ref, const Allele& alt) {
  if (n < 0 || static_cast<size_t>(n) + static_cast<size_t>(ref.len) > h.len) return nullptr;
  Cigar cigar;
  if (ref.len == alt.len) {
    cigar = h.cigar;
  } else if (!splice_cigar(h.cigar, n, ref.len, alt.len, cigar)) {
    return nullptr;
  }
  std::string bases(h.bases, static_cast<size_t>(n));
  bases.append(alt.seq, static_cast<size_t>(alt.len));
  bases.append(h.bases + n + ref.len, h.len - static_cast<size_t>(n) - static_cast<size_t>(ref.len));
  auto out = std::make_unique<Haplotype>();
  out->bases = copy_haplotype_bases(bases.data(), bases.size());
  out->ownsBases = true;
  out->len = bases.size();
  out->genomeLoc = h.genomeLoc;
  out->isRef = false;
  out->score = 0;
  out->cigar = std::move(cigar);
  return out;
}

void splice_given_alleles(AssemblyResultSet& set, const Haplotype& reference, const qm::VarMap& given,
                          int mnpDistance) {
  const size_t receivers = std::min(kReceivers, set.haplotypes.size());
  // Every non-reference haplotype's events, each haplotype's range remembered.
  std::vector<Event> events;
  // Ranges are kept as indices because events may reallocate while it grows; pointers are formed
  // only once it is complete. The reference has an empty range, so its offsets are plain distances
  // from its start.
  std::vector<std::pair<size_t, size_t>> ranges(set.haplotypes.size(), {0, 0});
  for (size_t i = 0; i < set.haplotypes.size(); ++i) {
    const Haplotype* h = set.haplotypes[i];
    ranges[i].first = events.size();
    if (!h->isRef) h->getEvents(reference, events, mnpDistance);
    ranges[i].second = events.size();
  }
  // Held apart from the set, so no spliced haplotype receives a further allele: each is one
  // receiver plus one given allele.
  std::vector<std::unique_ptr<Haplotype>> spliced;
  for (const auto& [pos, records] : given) {
    for (const qm::VarRecord& r : records) {
      if (r.alt.len == 0 || carried(events, pos, r.ref, r.alt)) continue;
      for (size_t i = 0; i < receivers; ++i) {
        const Haplotype& h = *set.haplotypes[i];
        // The allele's whole reference span must lie within the haplotype; the sum is taken in 64
        // bits so that it cannot overflow.
        if (h.genomeLoc.start > static_cast<int32_t>(pos) ||
            static_cast<int64_t>(pos) + r.ref.len > h.genomeLoc.stop)
          continue;
        const int n = offset_on(h, events.data() + ranges[i].first, events.data() + ranges[i].second, pos, r.ref,
                                r.alt);
        if (n < 0) continue;
        std::unique_ptr<Haplotype> made = splice_allele(h, n, r.ref, r.alt);
        if (!made) continue;
        // Different alleles or receivers can yield the same sequence, so bases alone decide
        // whether a result is new.
        auto held = std::find_if(spliced.begin(), spliced.end(),
                                 [&](const std::unique_ptr<Haplotype>& s) { return same_bases(*s, *made); });
        if (held == spliced.end()) {
          spliced.push_back(std::move(made));
        } else if (h.isRef) {
          // The reference's own CIGAR for the allele is the one to keep.
          *held = std::move(made);
        }
      }
    }
  }
  // Added only after the loops, which index set.haplotypes and rely on ranges having one entry for
  // each of its members.
  for (const std::unique_ptr<Haplotype>& h : spliced) set.add(h.get());
}
