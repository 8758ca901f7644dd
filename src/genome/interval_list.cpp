/*
 * Builds the per-contig interval lists, reshapes them and hands them out as maps. A contig's
 * position in contigs_, its id, also indexes intervals_, declaredBy_ and lengthFrom_, which grow
 * only when an id needs a slot and so may be shorter. addInterval() stores an interval both in
 * intervals_, which the reshaping methods rewrite, and in given_, which they leave alone.
 * splitOverlaps() sorts nothing and looks only at neighbours, so it wants each contig in start
 * order, as merge() leaves it. The maps filled here carry name pointers into this list, which must
 * outlive them.
 */
#include "genome/interval_list.h"

#include <algorithm>
#include <cstdio>

#include "base/errfmt.h"
#include "base/report.h"
#include "genome/interval.h"

namespace {

// Gives intervals() something to refer to when an id has no slot in intervals_.
const std::vector<NamedInterval> kNoIntervals;

bool by_start_then_end(const NamedInterval& a, const NamedInterval& b) {
  return a.start != b.start ? a.start < b.start : a.end < b.end;
}

}  // namespace

int IntervalList::contigId(const char* name) const {
  auto it = contigIndex_.find(name);
  return it == contigIndex_.end() ? -1 : it->second;
}

// A known contig is left untouched, so a length passed for it is ignored here. The Contig's name
// points at the map's own key, which stays put while the map grows.
int IntervalList::addContig(const char* name, Locus length) {
  auto [it, added] = contigIndex_.try_emplace(name, static_cast<int>(contigs_.size()));
  if (added) contigs_.push_back({it->first.c_str(), 0, length});
  return it->second;
}

bool IntervalList::declareContig(const char* name, Locus length, int line, int& id) {
  id = addContig(name, length);
  if (declaredBy_.size() <= static_cast<size_t>(id)) declaredBy_.resize(id + 1, -1);
  if (declaredBy_[id] < 0) declaredBy_[id] = loading_;
  if (lengthFrom_.size() <= static_cast<size_t>(id)) lengthFrom_.resize(id + 1, {-1, 0});
  Contig& c = contigs_[id];
  // A contig first met in an interval string has no length and takes this one, so the final test
  // passes. One known with 1000 bases and declared with 900 keeps 1000 and gives false.
  if (c.end == kUnknownLength) c.end = length;
  // A length that differs from the reference's is named with the header
  // line that first gave it.
  if (length != kUnknownLength && c.end == length && lengthFrom_[id].first < 0) lengthFrom_[id] = {loading_, line};
  return c.end == length;
}

std::string IntervalList::sourceName(int source) const {
  if (source < 0 || static_cast<size_t>(source) >= sources_.size()) return "the interval list";
  const char* kind = "interval file";  // interval strings, or no line that tells
  switch (sourceKinds_[source]) {
    case kPicard: kind = "interval list file"; break;
    case kBed: kind = "BED file"; break;
    case kVcf: kind = "VCF file"; break;
    default: break;
  }
  return std::string(kind) + " " + sources_[source];
}

void IntervalList::addInterval(int id, Locus start, Locus end, uint8_t strand, std::string name, int line) {
  // Contigs that were only declared have no slot yet; the resize also gives empty slots to lower
  // ids that lack one.
  if (intervals_.size() <= static_cast<size_t>(id)) intervals_.resize(id + 1);
  intervals_[id].push_back({contigs_[id].name, start, end, strand, std::move(name)});
  given_.push_back({id, start, end, loading_, line});
}

void IntervalList::warnPastEnd(const GivenInterval& iv, const char* contig, Locus length) const {
  // An open end (a contig given whole, "chr1:100-") asks for the rest of
  // the contig, whatever its length; an empty interval asks for nothing.
  if (iv.pastEndNamed || iv.end == kLocusMax || iv.start >= iv.end || iv.end <= length) return;
  // Ranges are 0-based and half-open: on a contig of 1000 bases [1000, 1100) lies beyond the end,
  // while [950, 1100) is clipped to [950, 1000).
  if (iv.start >= length) {
    std::fprintf(stderr, QM_FMT("Warning: interval %s lies beyond the end of contig %s (%u bases), ignored\n"),
                 describe(iv).c_str(), contig, length);
  } else {
    std::fprintf(stderr, QM_FMT("Warning: interval %s reaches past the end of contig %s (%u bases): clipped to %s\n"),
                 describe(iv).c_str(), contig, length, interval_to_string({contig, iv.start, length}).c_str());
  }
}

std::string IntervalList::describe(const GivenInterval& iv) const {
  // An open end reads back as it was written, not as the largest locus.
  std::string text = interval_as_written({contigs_[iv.contig].name, iv.start, iv.end});
  if (iv.source >= 0) text += " (" + sources_[iv.source] + " line " + std::to_string(iv.line) + ")";
  return text;
}

const std::vector<NamedInterval>& IntervalList::intervals(size_t id) const {
  return id < intervals_.size() ? intervals_[id] : kNoIntervals;
}

size_t IntervalList::totalIntervals() const {
  size_t n = 0;
  for (const auto& v : intervals_) n += v.size();
  return n;
}

bool IntervalList::parseString(const char* text, const ContigNames& names) {
  // The parser is handed mutable text, so it works on a copy and the caller's string stays as it
  // was.
  std::string copy = text;
  return parse_interval_list(
      copy.data(),
      [this](const Interval& iv) { addInterval(addContig(iv.contig), iv.start, iv.end, 0, std::string(), 0); },
      names);
}

void IntervalList::pad(int n) {
  if (n == 0) return;
  // Negating in 64 bits keeps even the most negative int in range, and a 64-bit m makes the sums
  // below 64-bit too, so they cannot wrap before they are capped.
  const uint64_t m = n > 0 ? static_cast<uint64_t>(n) : static_cast<uint64_t>(-static_cast<int64_t>(n));
  for (auto& v : intervals_) {
    for (NamedInterval& iv : v) {
      // Widening an empty interval would turn a request for nothing into real bases.
      if (iv.start >= iv.end) continue;
      if (n > 0) {
        // With n = 50 a start of 30 stops at 0. The end is capped at kLocusMax, not at the
        // contig's length, so an open end stays open.
        iv.start = iv.start < m ? 0 : static_cast<Locus>(iv.start - m);
        iv.end = static_cast<Locus>(std::min<uint64_t>(iv.end + m, kLocusMax));
      } else {
        // Narrowing can make the ends cross: [100, 150) with n = -30 becomes start 130, end 120.
        // Such an interval counts as empty and stays in the list until merge() drops it.
        iv.start = static_cast<Locus>(std::min<uint64_t>(iv.start + m, kLocusMax));
        iv.end = iv.end < m ? 0 : static_cast<Locus>(iv.end - m);
      }
    }
  }
}

void IntervalList::merge() {
  for (auto& v : intervals_) {
    // In start order an interval can only join the last merged one, so a single pass is enough.
    std::sort(v.begin(), v.end(), by_start_then_end);
    std::vector<NamedInterval> merged;
    merged.reserve(v.size());
    for (NamedInterval& iv : v) {
      if (iv.start >= iv.end) continue;
      // Using >= also joins touching ranges: [100, 200) and [200, 300) become [100, 300). The
      // strand of the first one is kept.
      if (!merged.empty() && merged.back().end >= iv.start) {
        NamedInterval& last = merged.back();
        // The later interval may lie wholly inside the earlier one, so its end must not shorten
        // the result.
        last.end = std::max(last.end, iv.end);
        if (!iv.name.empty()) {
          if (!last.name.empty()) last.name += '|';
          last.name += iv.name;
        }
      } else {
        merged.push_back(std::move(iv));
      }
    }
    v = std::move(merged);
  }
}

void IntervalList::splitOverlaps() {
  for (auto& v : intervals_) {
    for (size_t i = 1; i < v.size(); ++i) {
      NamedInterval& cur = v[i - 1];
      NamedInterval& next = v[i];
      if (next.start < cur.end) {
        // The sum is taken in 64 bits because two loci can exceed 32, and the + 1 rounds a half
        // up. For [0, 120) and [90, 220) the cut is 211 / 2 = 105, giving [0, 105) and [105, 220).
        const Locus mid = static_cast<Locus>((static_cast<uint64_t>(cur.end) + next.start + 1) / 2);
        cur.end = mid;
        next.start = mid;
      }
    }
  }
}

void IntervalList::split(size_t size) {
  if (size == 0) return;  // no piece size: nothing to cut
  for (auto& v : intervals_) {
    std::vector<NamedInterval> pieces;
    pieces.reserve(v.size());
    for (NamedInterval& iv : v) {
      const uint64_t length = iv.start < iv.end ? iv.end - iv.start : 0;
      // Empty intervals and those too short for two pieces pass through whole, with their names
      // unchanged. Past this test length / size is at least 2, so the division below is never by
      // zero.
      if (length < 2 * static_cast<uint64_t>(size)) {
        pieces.push_back(std::move(iv));
        continue;
      }
      // Spreads the remainder over the pieces instead of leaving a short tail. With size 100 and
      // length 350, step is 350 / 3 = 116.
      const uint64_t step = length / (length / size);
      uint64_t pos = iv.start;
      for (size_t k = 0; pos < iv.end; ++k) {
        const uint64_t remaining = iv.end - pos;
        // The last piece takes what integer division left over: in that example 116, 116, then
        // 118, as the remaining 118 is below 200.
        const uint64_t len = remaining < 2 * static_cast<uint64_t>(size) ? remaining : step;
        std::string name = iv.name.empty() ? std::string() : iv.name + "_" + std::to_string(k);
        pieces.push_back({iv.contig, static_cast<Locus>(pos), static_cast<Locus>(pos + len),
                          iv.strand, std::move(name)});
        pos += len;
      }
    }
    v = std::move(pieces);
  }
}

void IntervalList::toMap(IntervalMap& out) const {
  for (size_t id = 0; id < intervals_.size(); ++id) {
    if (intervals_[id].empty()) continue;
    auto& entry = out[contigs_[id].name];
    for (const NamedInterval& iv : intervals_[id]) entry.push_back({iv.contig, iv.start, iv.end});
  }
}

bool IntervalList::toNamedMap(NamedIntervalMap& out) const {
  if ((type_ & (kPicard | kBed)) == 0) return false;
  for (size_t id = 0; id < intervals_.size(); ++id) {
    if (intervals_[id].empty()) continue;
    // An entry already in out is kept as it is, neither extended nor sorted again; the intervals
    // are copied and sorted only for a new key.
    auto [it, added] = out.try_emplace(contigs_[id].name, intervals_[id]);
    if (added) std::sort(it->second.begin(), it->second.end(), by_start_then_end);
  }
  return true;
}

int IntervalList::checkContigs(const std::vector<Contig>& reference, bool fromReference) const {
  std::vector<bool> seen(contigs_.size(), false);
  int mismatches = 0;
  for (const Contig& ref : reference) {
    const int id = contigId(ref.name);
    if (id < 0) continue;
    seen[id] = true;
    const Contig& c = contigs_[id];
    // A contig without a declared length cannot disagree; being found in the reference is enough
    // for it.
    if (c.end != kUnknownLength && c.end != ref.end) {
      const auto [source, line] = id < static_cast<int>(lengthFrom_.size()) ? lengthFrom_[id] : std::pair{-1, 0};
      const std::string file = sourceName(source);
      if (fromReference) {
        QM_REPORT_ERROR("Contig %s of %s has length %u in its header (line %d), but %u in the reference\n", c.name,
                        file.c_str(), c.end, line, ref.end);
      } else {
        QM_REPORT_ERROR("Contig %s of %s has length %u in its header (line %d), but %u in the input headers\n",
                        c.name, file.c_str(), c.end, line, ref.end);
      }
      ++mismatches;
    }
  }
  // A length mismatch outranks a missing contig, and it is reported only after the whole reference
  // has been walked, so one call prints all mismatches.
  if (mismatches > 0) return -1;
  return std::all_of(seen.begin(), seen.end(), [](bool s) { return s; }) ? 1 : 0;
}
