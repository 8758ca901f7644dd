#include "algo/phasing/variant_loading.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "algo/phasing/read_haplotype.h"
#include "algo/phasing/variant_phaser.h"
#include "base/exception.h"
#include "base/invariant.h"
#include "reads/read.h"

namespace PHASER {

void ReadVariantTracker::reset(Locus s) {
  firstEvent += events.size();
  depth.clear();
  events.clear();
  reads.clear();
  start = s;
}

void ReadVariantTracker::moveTo(Locus p) {
  if (p <= start) return;
  if (p > getEnd()) {
    reset(p);
    return;
  }
  depth.erase(depth.begin(), depth.begin() + static_cast<std::ptrdiff_t>(p - start));
  while (!events.empty() && static_cast<Locus>(events.front().pos) < p) {
    events.pop_front();
    ++firstEvent;
  }
  while (!reads.empty() && static_cast<Locus>(reads.front().end) <= p) reads.pop_front();
  start = p;
}

namespace {

// Base qualities above this count as good evidence.
constexpr int kMinGoodQual = 9;
// A candidate needs this many good bases...
constexpr int kMinGoodBases = 10;
// ...and these shares of them, of mismatches, deletions and alternates.
constexpr double kMinorShare = 0.15;
constexpr double kMajorShare = 0.85;

// The per-position counts of one window, reused from call to call on the
// worker's thread.
struct Pileup {
  std::vector<int32_t> depth, good, mism, del;
  std::vector<std::array<int32_t, 5>> count;

  // depth holds one more entry: reads add steps at their ends until sum().
  void reset(size_t n) {
    depth.assign(n + 1, 0);
    for (auto* v : {&good, &mism, &del}) v->assign(n, 0);
    count.assign(n, {0, 0, 0, 0, 0});
  }

  void add(Read& r, Locus b, Locus d, const char* ref) {
    const Locus from = std::max(b, r.pos), to = std::min(d, r.end);
    if (from < to) {
      ++depth[from - b];
      --depth[to - b];
    }
    const ReadLetters bases(r);
    const uint8_t* quals = r.getQuals();
    Read::BlockIter it;
    r.initBlockIter(it, b, d, Read::SNP | Read::INS | Read::DEL | Read::CLIP);
    while (r.nextBlock(it)) {
      if (it.type == Read::DEL) {
        for (Locus p = it.start; p < it.end; ++p) ++del[p - b];
        continue;
      }
      if (it.type != Read::SNP) continue;
      QM_REQUIRE(int(it.qend - it.qstart) == int(it.end - it.start));
      for (Locus p = it.start; p < it.end; ++p) {
        const uint32_t q = it.qstart + (p - it.start);
        if (quals[q] <= kMinGoodQual) continue;
        const size_t i = p - b;
        ++good[i];
        ++count[i][baseCode[bases[q]]];
        if (bases[q] != static_cast<uint8_t>(ref[i])) ++mism[i];
      }
    }
  }

  // Turns the depth steps into the depth of each position.
  void sum() {
    for (size_t i = 1; i < depth.size(); ++i) depth[i] += depth[i - 1];
  }

  // The candidate at window offset i, if the reads disagree there.
  bool candidate(size_t i, char refByte, SNPEvent& ev) const {
    const double g = good[i];
    if (good[i] < kMinGoodBases || del[i] > kMinorShare * g || mism[i] < kMinorShare * g) return false;
    for (int c = 0; c < 4; ++c)
      if (count[i][c] >= kMajorShare * g) return false;
    const uint8_t refCode = baseCode[static_cast<uint8_t>(refByte)];
    ev.alts.clear();
    for (int c = 0; c < 4; ++c)
      if (c != refCode && count[i][c] >= kMinorShare * g) ev.alts.push_back(baseLetters[c]);
    if (ev.alts.empty()) return false;
    ev.ref = refCode < 4 ? baseLetters[refCode] : 'N';
    return true;
  }
};

bool filterPasses(const VCFCache::Event& r) {
  const char* f = r.column(4);
  const uint32_t n = r.columnLength(4);
  return (n == 1 && f[0] == '.') || (n == 4 && std::strncmp(f, "PASS", 4) == 0);
}

// The span of the window's reads that cover pos (a read ending just at pos
// counts), and how many of them start at or before the previous variant.
void linkReads(LinkedSNPEvent& ev, const std::list<Read*>& reads, const LinkedSNPEvent* prev) {
  const Locus pos = static_cast<Locus>(ev.pos);
  ev.rs = ev.pos;
  ev.re = ev.pos + 1;
  ev.nlinks = 0;
  for (const Read* r : reads) {
    if (r->pos > pos || r->end < pos) continue;
    ev.rs = std::min(ev.rs, static_cast<int32_t>(r->pos));
    ev.re = std::max(ev.re, static_cast<int32_t>(r->end));
    if (prev && r->pos <= static_cast<Locus>(prev->pos)) ++ev.nlinks;
  }
}

// The input variants of the window that are heterozygous SNPs passing the
// filter, appended to `loaded` with their read links and to `out`.
void loadRecords(const LoadWindow& w, const std::list<Read*>& reads,
                 const std::vector<const VCFCache::Event*>& records, std::deque<LinkedSNPEvent>& loaded,
                 std::vector<SNPEvent>& out) {
  const bool trace = debugLevel & 2;
  for (const VCFCache::Event* r : records) {
    if (r->start < w.b || r->start >= w.d || r->start < w.shardStart || r->start >= w.shardEnd) continue;
    if (trace) std::fprintf(stderr, "Check variant %d ", static_cast<int>(r->start));
    if (r->ncol < 8) throw InvalidArgument("Missing samples in the vcf file.");
    LinkedSNPEvent ev;
    if (!assignSNPEvent(ev, *r)) {
      if (trace) std::fputs("Skip due to ev assign\n", stderr);
      continue;
    }
    if (!filterPasses(*r)) {
      if (trace) std::fputs("Skip due to filter\n", stderr);
      continue;
    }
    if (!isHetGenotype(ev, *r)) {
      if (trace) std::fputs("Skip due to GT\n", stderr);
      continue;
    }
    out.push_back(ev);
    linkReads(ev, reads, loaded.empty() ? nullptr : &loaded.back());
    loaded.push_back(ev);
    if (trace)
      std::fprintf(stderr, "Add variant %d/%d-%d/%d\n", ev.pos, ev.rs, ev.re, ev.nlinks);
  }
}

// Appends the input variants and the pileup candidates in position order;
// a site that is both is the input variant, flagged as both.
void mergeEvents(const std::vector<SNPEvent>& vcf, const std::vector<SNPEvent>& candidates,
                 std::deque<SNPEvent>& events) {
  size_t i = 0, j = 0;
  while (i < vcf.size() || j < candidates.size()) {
    const bool takeVcf = j == candidates.size() || (i < vcf.size() && vcf[i].pos <= candidates[j].pos);
    if (takeVcf) {
      const bool both = j < candidates.size() && vcf[i].pos == candidates[j].pos;
      events.push_back(vcf[i++]);
      events.back().flags = both ? 3 : 2;
      if (both) ++j;
    } else {
      events.push_back(candidates[j++]);
      events.back().flags = 1;
    }
  }
}

}  // namespace

void loadWindow(const LoadWindow& w, const std::list<Read*>& reads, const char* ref,
                const std::vector<const VCFCache::Event*>& records, ReadVariantTracker& tracker,
                std::deque<LinkedSNPEvent>& loaded) {
  if (w.b >= w.d) return;
  const size_t n = w.d - w.b;
  thread_local Pileup pileup;
  pileup.reset(n);
  for (Read* r : reads) pileup.add(*r, w.b, w.d, ref);
  pileup.sum();

  if (tracker.start < w.d) {
    QM_REQUIRE(w.b >= tracker.start);
    tracker.depth.resize(w.d - tracker.start, 0);
    std::copy(pileup.depth.begin(), pileup.depth.begin() + static_cast<std::ptrdiff_t>(n),
              tracker.depth.begin() + (w.b - tracker.start));
  }

  std::vector<SNPEvent> candidates;
  SNPEvent ev;
  ev.chr = w.contig;
  for (size_t i = 0; i < n; ++i) {
    if (!pileup.candidate(i, ref[i], ev)) continue;
    ev.pos = static_cast<int32_t>(w.b + i);
    candidates.push_back(ev);
  }

  std::vector<SNPEvent> vcf;
  loadRecords(w, reads, records, loaded, vcf);
  mergeEvents(vcf, candidates, tracker.events);

  for (const Read* r : reads)
    if (r->pos >= w.b && r->pos < w.d)
      tracker.reads.push_back({static_cast<int32_t>(r->pos), static_cast<int32_t>(r->end), r->len});
}

void HeldReads::clear() {
  reads_.clear();
  dropped_ = 0;
  open_.clear();
}

void HeldReads::addWindow(Locus b, const std::list<Read*>& reads, const std::vector<Locus>& positions,
                          uint64_t firstEvent) {
  // Reads that end by b may have left the cache, and their records may
  // already serve new reads.
  std::erase_if(open_, [&](const auto& kv) {
    const uint64_t i = kv.second.index;
    return i < dropped_ || coverEnd(reads_[i - dropped_].pos, reads_[i - dropped_].end) <= b;
  });
  for (Read* r : reads) {
    auto [at, fresh] = open_.try_emplace(r);
    Open& o = at->second;
    if (fresh) {
      // Reads come in start order and windows leave no gap: a read not met
      // before starts in this window (or before the shard's first one).
      o.index = dropped_ + reads_.size();
      HeldRead& h = reads_.emplace_back();
      h.name = r->name ? r->name : "";
      h.pos = r->pos;
      h.end = r->end;
      h.len = r->len;
      readRefBlocks(*r, h.blocks);
    }
    HeldRead& h = reads_[o.index - dropped_];
    const auto first = std::lower_bound(positions.begin(), positions.end(), r->pos);
    const auto last = std::lower_bound(first, positions.end(), r->end);
    if (first == last) continue;
    const uint64_t number = firstEvent + static_cast<uint64_t>(first - positions.begin());
    if (h.basequals.empty())
      h.firstEvent = number;
    else
      QM_REQUIRE(h.firstEvent + h.basequals.size() == number);
    appendReadBases(r, o.walk, first, last, h.basequals);
  }
}

void HeldReads::threads(Locus start, Locus end, const std::vector<Locus>& totLocus, uint64_t firstEvent,
                        std::vector<ReadEvtThread>& out) const {
  out.clear();
  for (const HeldRead& h : reads_) {
    if (coverEnd(h.pos, h.end) <= start) continue;
    if (h.pos >= end) break;
    ReadEvtThread& t = out.emplace_back();
    t.name = h.name.c_str();
    t.blocks = &h.blocks;
    t.pos = h.pos;
    t.end = h.end;
    t.len = h.len;
    t.iEvt_s = static_cast<size_t>(std::lower_bound(totLocus.begin(), totLocus.end(), t.pos) - totLocus.begin());
    t.iEvt_e = static_cast<size_t>(std::lower_bound(totLocus.begin(), totLocus.end(), t.end) - totLocus.begin());
    if (t.iEvt_s >= t.iEvt_e) continue;
    // Every event of the read's span was loaded while the read was held.
    const uint64_t from = firstEvent + t.iEvt_s;
    QM_REQUIRE(from >= h.firstEvent && from + (t.iEvt_e - t.iEvt_s) <= h.firstEvent + h.basequals.size());
    const auto b = h.basequals.begin() + static_cast<std::ptrdiff_t>(from - h.firstEvent);
    t.basequals.assign(b, b + static_cast<std::ptrdiff_t>(t.iEvt_e - t.iEvt_s));
  }
}

void HeldReads::dropBefore(Locus p) {
  while (!reads_.empty() && coverEnd(reads_.front().pos, reads_.front().end) <= p) {
    reads_.pop_front();
    ++dropped_;
  }
}

}  // namespace PHASER
