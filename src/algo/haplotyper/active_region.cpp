/*
 * Backs a sliding window with a deque and the coordinate of its first element, so a shard can add
 * values on the right and drop them on the left without moving the rest. Callers reset the window
 * to a start, set ranges, copy out what a region needs and trim what lies behind. The other
 * functions cut ranges into bounded half-open pieces, decide which shard takes a piece, and print
 * reads and clips for debugging.
 */
#include "algo/haplotyper/active_region.h"

#include <algorithm>
#include <cstring>

#include "genome/fasta.h"
#include "reads/read.h"

namespace {

// The window ends exactly at b afterwards: older values from b on are dropped and a gap before a
// reads as zero. With origin 100 and 5 values, setting [107, 110) resizes to 10, leaves 105 and
// 106 at zero and fills indexes 7 to 9 from in[0] to in[2].
template <class T, class V>
void set_range(std::deque<T>& values, Locus origin, Locus a, Locus b, const V* in) {
  if (b < origin) return;
  size_t want = b - origin;
  values.resize(want, T());
  for (Locus p = std::max(a, origin); p < b; ++p) values[p - origin] = static_cast<T>(in[p - a]);
}

template <class T>
void trim_front(std::deque<T>& values, Locus& origin, Locus to) {
  if (to <= origin) return;
  size_t drop = to - origin;
  if (drop >= values.size()) {
    values.clear();
  } else {
    values.erase(values.begin(), values.begin() + drop);
  }
  // The origin moves even when the window ran empty, so later positions still map to the right
  // index.
  origin = to;
}

}  // namespace

void ActivityWindow::reset(Locus start) {
  origin_ = start;
  values_.clear();
}

void ActivityWindow::set(Locus a, Locus b, const double* values) { set_range(values_, origin_, a, b, values); }

void ActivityWindow::copy(Locus a, Locus b, std::vector<double>& out) const {
  out.assign(b > a ? b - a : 0, 0.0);
  const Locus end = origin_ + static_cast<Locus>(values_.size());
  // Copies just the overlap: with origin 100 and 10 values, copying [95, 103) leaves out[0] to
  // out[4] zero and fills out[5] to out[7].
  for (Locus p = std::max(a, origin_); p < std::min(b, end); ++p) out[p - a] = values_[p - origin_];
}

void ActivityWindow::trim(Locus a) { trim_front(values_, origin_, a); }

void splitByIntervals(int regionIndex, const Contig* current, const Interval& piece, unsigned maxSize,
                      std::vector<Interval>& out) {
  if (regionIndex < 0 || !current || maxSize == 0) return;
  const Contig* first = current + 1;
  // Walking back stops at the first entry that ends at or before the piece's start, which relies
  // on entries sorted by position. If current itself fails the test, first stays past it and
  // nothing is added.
  for (int k = 0; k <= regionIndex; ++k) {
    const Contig* e = current - k;
    if (std::strcmp(e->name, piece.contig) != 0 || !(piece.start < e->end)) break;
    first = e;
  }
  for (const Contig* e = first; e <= current; ++e) {
    Locus s = std::max(e->start, piece.start), t = std::min(e->end, piece.end);
    // The last step is shortened to land on t: [1000, 1250) with maxSize 100 gives pieces of 100,
    // 100 and 50.
    for (Locus p = s; p < t; p += std::min<Locus>(maxSize, t - p))
      out.push_back(Interval{piece.contig, p, p + std::min<Locus>(maxSize, t - p)});
  }
}

void dumpReadClips(FILE* f, const std::vector<ReadClip>& clips) {
  std::vector<uint8_t> quals;
  for (size_t i = 0; i < clips.size(); ++i) {
    const ReadClip& c = clips[i];
    std::fprintf(f, "R%d\t%s\t%u\t", static_cast<int>(i), c.read->name, c.sloc + 1);
    const int n = c.eoff - c.soff;
    if (n > 0) {
      const uint8_t* bases = c.read->getBases();
      std::fwrite(bases + c.soff, 1, n, f);
      std::fputc('\t', f);
      quals.resize(n);
      const uint8_t* q = c.getQuals(quals.data());
      for (int k = 0; k < n; ++k) std::fputc(q[k] + 33, f);
    } else {
      std::fputc('\t', f);
    }
    std::fputc('\n', f);
  }
}

void cut_by_run_regions(int regionIndex, const Contig* runRegion, const Interval& range, unsigned maxSize,
                        std::vector<Interval>& out) {
  out.clear();
  if (runRegion) {
    splitByIntervals(regionIndex, runRegion, range, maxSize, out);
    return;
  }
  // A zero maxSize would make the loop below step by nothing and never end.
  if (maxSize == 0) return;
  for (Locus p = range.start; p < range.end; p += std::min<Locus>(maxSize, range.end - p))
    out.push_back(Interval{range.contig, p, p + std::min<Locus>(maxSize, range.end - p)});
}

bool shard_owns_piece(const Interval& piece, Locus shardStart, Locus shardEnd, Locus lastStart, Locus lastEnd) {
  if (piece.end <= shardStart) return false;
  if (piece.start < shardEnd) return true;
  // For shard [1000, 2000) and last piece [1990, 2100), a piece starting at 2100 is taken, one
  // starting at 2101 is not.
  return lastStart < lastEnd && lastStart < shardEnd && lastEnd >= piece.start;
}

void dumpReadList(FILE* f, const std::list<Read*>& reads, int32_t normalIndex) {
  int i = 0;
  for (Read* r : reads) {
    const bool normal = r->rg && r->rg->sampleIndex == normalIndex;
    std::fprintf(f, "R%d\t%c\t%s\t%u\t%d\t", i++, normal ? 'N' : 'T', r->name, r->pos + 1, r->mapq);
    std::fwrite(r->getBases(), 1, static_cast<size_t>(std::max(r->len, 0)), f);
    std::fputc('\t', f);
    for (int k = 0; k < r->len; ++k) std::fputc(r->quals[k] + 33, f);
    std::fprintf(f, "\t%s\n", read_cigar_string(*r).c_str());
  }
}

void dumpRegionHeader(FILE* f, const Interval& region, const Interval& padded, bool withReads,
                      const std::list<Read*>& reads, const std::vector<ReadClip>& clips, int32_t normalIndex) {
  std::fprintf(f, "@%s:%u-%u %s:%u-%u\n", region.contig, region.start + 1, region.end, padded.contig,
               padded.start + 1, padded.end);
  if (!withReads) return;
  std::fprintf(f, "org reads\n");
  dumpReadList(f, reads, normalIndex);
  dumpReadClips(f, clips);
}

int fetch_window_bases(FAHandle& reference, const Interval& window, std::vector<char>& buf) {
  buf.resize(window.end > window.start ? window.end - window.start : 0);
  return window.end > window.start ? reference.fetch(window.contig, window.start, window.end, buf.data()) : 0;
}

std::mutex& region_debug_mutex() {
  static std::mutex m;
  return m;
}
