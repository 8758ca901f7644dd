// Region base calling: the candidates of one stretch of a contig called
// together from the reads that span the stretch, widened to quiet flanks.
// The reads' segments between the two ends are clustered into at most two
// haplotypes, which are aligned to the reference; their large insertions
// and deletions become the records.
#include <algorithm>
#include <cstdio>
#include <list>
#include <mutex>
#include <unordered_map>

#include "algo/sv/longread/region_clusters.h"
#include "algo/sv/longread/region_hap_bam.h"
#include "algo/sv/longread/region_haplotypes.h"
#include "algo/sv/longread/read_bnd_combine.h"
#include "algo/sv/longread/sv_caller.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/sysinfo.h"
#include "genome/fasta.h"
#include "reads/read.h"
#include "reads/read_cache.h"
#include "reads/read_clip.h"

namespace {

// How far around an event the profile marks it, and how far the requested
// interval is widened before looking for quiet flanks.
constexpr uint32_t kFlank = 100;
constexpr int32_t kClipWeight = 10;

int mem() { return int(peak_rss_bytes() >> 20); }

// Event density over [from, from + size): large clips count 10 on the side
// of the requested interval they point away from, indels above 4 bases 1,
// each over the event widened by 100 bases.
class Profile {
 public:
  Profile(uint32_t from, uint32_t size) : from_(from), diff_(size + 1, 0) {}
  void add(int64_t lo, int64_t hi, int32_t weight) {
    lo = std::max<int64_t>(lo, 0);
    hi = std::min<int64_t>(hi, int64_t(diff_.size()) - 1);
    if (lo >= hi) return;
    diff_[size_t(lo)] += weight;
    diff_[size_t(hi)] -= weight;
  }
  // Turns the added ranges into per-position values.
  std::vector<int32_t> values() const {
    std::vector<int32_t> v(diff_.size() - 1);
    int32_t run = 0;
    for (size_t i = 0; i < v.size(); ++i) v[i] = run += diff_[i];
    return v;
  }
  uint32_t from() const { return from_; }

 private:
  uint32_t from_;
  std::vector<int32_t> diff_;
};

void markRead(const Read& read, Profile& profile, uint32_t s_padding, uint32_t e_padding, uint32_t start,
              uint32_t end, int32_t minSvSize) {
  Read::BlockIter it;
  read.initBlockIter(it, s_padding, e_padding, int(Read::INS | Read::DEL | Read::CLIP));
  const int64_t size = int64_t(e_padding) - s_padding;
  while (read.nextBlock(it)) {
    const int64_t rs = it.start, re = it.end, qs = it.qstart, qe = it.qend;
    const int64_t lo = rs < int64_t(s_padding) + kFlank ? 0 : rs - kFlank - s_padding;
    const int64_t hi = std::min<int64_t>(re + kFlank - s_padding, size);
    if (it.type == Read::CLIP) {
      if (qe - qs < minSvSize) continue;
      // A leading clip (no base before it) tells of something before the
      // interval, a trailing one of something after it.
      if (qs == 0)
        profile.add(lo, int64_t(start) - s_padding, kClipWeight);
      else
        profile.add(int64_t(end) - s_padding, hi, kClipWeight);
    } else if (re - rs > 4 || qe - qs > 4) {
      profile.add(lo, hi, 1);
    }
  }
}

// The reads of the window over [from, to) that pass the flag mask and the
// mapping-quality floor, in window order.
void windowReads(ReadCache& window, uint32_t from, uint32_t to, const LongReadSvParam& p, std::vector<Read*>& out) {
  out.clear();
  std::list<Read*> got;
  window.getReads(from, to, uint32_t(p.read_flag_mask), got);
  for (Read* r : got)
    if (r->mapq >= p.min_map_qual) out.push_back(r);
}

// Where every read crosses the extended region's two ends (a side only
// near that end), combined per read name.
CombinedReadBnds regionBoundaries(const std::vector<Read*>& reads, uint32_t s_ext, uint32_t e_ext,
                                  int32_t minSvSize, bool trace) {
  std::vector<Read*> filed;
  std::vector<ReadBndPair> pairs;
  for (Read* r : reads) {
    int lh = 0, rh = 0;
    r->getHardClips(lh, rh);
    const int64_t full = int64_t(lh) + rh + r->len;
    ReadBndPair pair;
    ReadClip q;
    if (r->getQueryRange(s_ext, e_ext, &q)) {
      auto valid = [&](int64_t offset) { return offset >= 0 && offset < full; };
      bool ok = true;
      if (int64_t(q.sloc) < int64_t(s_ext) + minSvSize) {
        ok = valid(lh + int64_t(q.soff));
        pair.bnds[0] = {r, false, int32_t(q.sloc), int32_t(lh + q.soff)};
      }
      if (ok && int64_t(q.eloc) > int64_t(e_ext) - minSvSize) {
        ok = valid(lh + int64_t(q.eoff));
        pair.bnds[1] = {r, false, int32_t(q.eloc), int32_t(lh + q.eoff)};
      }
      if (!ok) continue;
    }
    filed.push_back(r);
    pairs.push_back(pair);
  }
  if (trace) {
    std::fprintf(stderr, QM_FMT("org read clips : mem=%d \n"), mem());
    for (size_t i = 0; i < pairs.size(); ++i)
      std::fprintf(stderr, QM_FMT("R%d %s\n"), int(i), readBndPairText(pairs[i]).c_str());
  }
  CombinedReadBnds combined = combineReadBnds(filed, std::move(pairs), trace);
  if (trace) {
    std::fprintf(stderr, QM_FMT("combined read clips : mem=%d \n"), mem());
    for (const auto& [name, pair] : combined.pairs) std::fprintf(stderr, "%s\n", readBndPairText(pair).c_str());
  }
  return combined;
}

// The segments of the reads crossing both ends, in read-name order; a pair
// whose read lacks its bases, or whose offsets a strand change mirrored
// out of order, gives none.
std::vector<AlignedClip> twoSidedClips(const CombinedReadBnds& combined, bool trace) {
  std::vector<AlignedClip> clips;
  int withoutBases = 0;
  for (const auto& [name, pair] : combined.pairs) {
    const ReadBnd& l = pair.bnds[0];
    const ReadBnd& r = pair.bnds[1];
    if (!twoSidedRead(pair, withoutBases)) continue;
    if (l.offset >= r.offset || r.offset > l.read->len) continue;
    AlignedClip c;
    c.rc = {l.read, l.offset, r.offset, l.pos, r.pos};
    clips.push_back(std::move(c));
  }
  if (trace && (combined.skipped || withoutBases))
    std::fprintf(stderr, QM_FMT("Left out %d records with hard clips and %d reads without bases\n"), combined.skipped,
                 withoutBases);
  return clips;
}

void traceClusters(const std::vector<ClipCluster>& clusters, size_t unsupporting) {
  std::fprintf(stderr, QM_FMT("Selected %d clusters : \n"), int(clusters.size()));
  for (size_t i = 0; i < clusters.size(); ++i)
    std::fprintf(stderr, QM_FMT("cluster %d surpporting reads %d consensus=%s \n"), int(i),
                 int(clusters[i].second.size()), clusters[i].first.c_str());
  std::fprintf(stderr, QM_FMT("unsupporting reads : %d "), int(unsupporting));
}

}  // namespace

int SvCaller::Engine::callRegionBases(int tid, Locus start, Locus end, std::deque<SVCalledCandidate>& out) {
  out.clear();
  const LongReadSvParam& p = *caller.param;
  const bool trace = p.debug > 1;
  if (tid < 0 || size_t(tid) >= caller.contigs.size())
    throw InvalidArgument(ERRFMT("Region calling on contig index %d, which is not a reference contig\n", tid));
  const char* contig = caller.contigs[size_t(tid)].name;
  if (p.debug) std::fprintf(stderr, QM_FMT("Call region %s:%d-%d , peakmem=%d\n"), contig, int(start), int(end), mem());

  const uint32_t pad = uint32_t(std::max(p.call_group_pad, 0));
  const uint32_t s_padding = start < pad ? 0 : start - pad;
  const uint32_t e_padding = std::max(end + pad, end + kFlank);
  ReadCache& window = *leftWindow;
  std::vector<Read*> reads;
  const bool known = window.setContig(contig) != nullptr;
  if (known) {
    window.advance(s_padding, e_padding);
    windowReads(window, s_padding, e_padding, p, reads);
  }
  if (int64_t(reads.size()) > int64_t(p.max_depth)) {
    if (trace) std::fprintf(stderr, QM_FMT("skip due to high depth %d\n"), int(reads.size()));
    return 1;
  }

  Profile profile(s_padding, e_padding - s_padding);
  for (const Read* r : reads) markRead(*r, profile, s_padding, e_padding, start, end, p.min_sv_size);
  const std::vector<int32_t> values = profile.values();
  auto at = [&](uint32_t pos) { return values[pos - s_padding]; };
  uint32_t s_ext = std::max(start < kFlank ? 0 : start - kFlank, s_padding);
  uint32_t e_ext = end + kFlank;
  int32_t min_h = at(s_padding), min_t = at(e_ext);
  for (uint32_t pos = s_padding; pos <= s_ext; ++pos) min_h = std::min(min_h, at(pos));
  for (uint32_t pos = e_ext; pos < e_padding; ++pos) min_t = std::min(min_t, at(pos));
  while (s_ext > s_padding && at(s_ext) > min_h) --s_ext;
  while (e_ext < e_padding && at(e_ext) > min_t) ++e_ext;
  if (trace)
    std::fprintf(stderr, QM_FMT("s_padding=%d e_padding=%d min_h=%d min_t=%d s_ext=%d e_ext=%d\n"), int(s_padding),
                 int(e_padding), min_h, min_t, int(s_ext), int(e_ext));

  if (p.region_back_overlap >= 0 && last_tid == tid) {
    if (e_ext <= last_loc) {
      if (trace) std::fprintf(stderr, QM_FMT("skip due to e_ext(%d) <= last_loc(%d)\n"), int(e_ext), int(last_loc));
      return 1;
    }
    if (int64_t(s_ext) + p.region_back_overlap < int64_t(last_loc)) {
      s_ext = last_loc - uint32_t(p.region_back_overlap);
      if (trace) std::fprintf(stderr, QM_FMT("adjust s_ext to last_loc(%d)\n"), int(s_ext));
    }
  }

  std::vector<Read*> spanning;
  if (known) windowReads(window, s_ext, e_ext, p, spanning);
  const CombinedReadBnds combined = regionBoundaries(spanning, s_ext, e_ext, p.min_sv_size, trace);
  std::vector<AlignedClip> clips = twoSidedClips(combined, trace);
  if (int64_t(clips.size()) < int64_t(p.min_dp)) return 2;
  if (trace) {
    std::fprintf(stderr, QM_FMT("Read clips matched SV : mem=%d\n"), mem());
    for (const AlignedClip& c : clips)
      std::fprintf(stderr, QM_FMT("%s len=%d Off:%d-%d\n"), c.rc.read->name, c.rc.read->len, c.rc.startOffset,
                   c.rc.endOffset);
  }

  std::vector<ClipCluster> clusters;
  thread_coop* pool = caller.pool;
  clusterConsensus(clips, clusters, p, trace, pool);
  polishClusters(clusters, trace, pool);
  std::vector<AlignedClip> unsupporting;
  selectClusters(clusters, unsupporting);
  assignOneSidedClips(combined.pairs, int32_t(s_ext), int32_t(e_ext), clusters, unsupporting, p, pool);
  if (trace) traceClusters(clusters, unsupporting.size());

  std::string bases(size_t(e_ext - s_ext), '\0');
  const int got = reference ? reference->fetch(contig, s_ext, e_ext, bases.data()) : -1;
  if (got < 0) throw RuntimeError(ERRFMT("Can't read the reference at %s:%u-%u\n", contig, s_ext + 1, e_ext));
  bases.resize(size_t(got));
  RegionHaplotypes region;
  buildRegionHaplotypes(region, contig, s_ext, std::move(bases), clusters);
  alignRegionHaplotypes(region, p, pool);
  if (caller.hapBam && !spanning.empty()) {
    // Engines of several threads share the writer's queue.
    std::lock_guard<std::mutex> lock(caller.hapBamLock);
    writeRegionHapBam(*caller.hapBam, region, unsupporting, *spanning.front());
  }
  regionSiteRecords(region, tid, p, out);

  last_loc = e_ext;
  last_tid = tid;
  return 0;
}
