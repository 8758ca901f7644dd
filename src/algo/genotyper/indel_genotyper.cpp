// Indel genotyping: candidates from the insertions and deletions of the
// reads' CIGARs (or from the given file), one haplotype per candidate over
// the step's reference window, every covering read scored against equal
// windows of the reference and each haplotype with the indel PairHMM, and
// per-sample genotype likelihoods from the read likelihoods.
#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

#include "algo/genotyper/genotyper.h"
#include "base/math/log_math.h"
#include "base/timer.h"

namespace {

constexpr int kMinEvents = 5;
constexpr Locus kEdgeMargin = 80;

struct CandidateLess {
  bool operator()(const Genotyper::Engine::Candidate& a, const Genotyper::Engine::Candidate& b) const {
    if (allele_less(a.first, b.first)) return true;
    if (allele_less(b.first, a.first)) return false;
    return allele_less(a.second, b.second);
  }
};
using AnchorCounts = std::map<Genotyper::Engine::Candidate, int, CandidateLess>;

// An empty allele passes, as it must: insertions have an empty reference part and deletions an
// empty alternate.
bool only_acgt(const Allele& a) {
  for (int i = 0; i < a.len; ++i)
    if (base_code(a.seq[i]) > 3) return false;
  return true;
}

void add_count(AnchorCounts& counts, const Genotyper::Engine::Candidate& c, int n) {
  auto [it, inserted] = counts.emplace(c, n);
  if (!inserted) it->second += n;
}

// An insertion cut by the end of the read's usable region shows only its
// first bases: it supports the longer candidates it begins, and absorbs a
// shorter one that it extends.
void add_truncated_insertion(AnchorCounts& counts, const Genotyper::Engine::Candidate& o) {
  // The weight is this read plus what it absorbs. With AC seen 3 times, a cut ACG replaces it with
  // count 4; with only ACGT seen twice, the cut ACG raises that to 3 and adds no entry of its own.
  int weight = 1;
  for (auto it = counts.begin(); it != counts.end(); ++it) {
    if (it->first.first.len != 0) continue;
    const Allele& h = it->first.second;
    const Allele& ob = o.second;
    int n = std::min(h.len, ob.len);
    if (!std::equal(h.seq, h.seq + n, ob.seq)) continue;
    if (h.len == ob.len || h.len > ob.len) {
      ++it->second;
      weight = 0;
      continue;
    }
    weight += it->second;
    counts.erase(it);
    break;
  }
  if (weight > 0) add_count(counts, o, weight);
}

}  // namespace

// Works sample by sample in two passes: the first counts coverage and indel events, the second
// uses the finished counts to decide which events become candidates. The candidate counts are
// pooled over samples in anchors and filtered at the end.
void Genotyper::Engine::findIndelCandidates(const std::list<Read*>& reads, Locus start, Locus end) {
  indelCandidates.clear();
  const size_t length = end - start;
  coverage.assign(length, 0);
  events.assign(length, 0);
  insEvents.assign(length, 0);
  delEvents.assign(length, 0);
  std::map<Locus, AnchorCounts> anchors;
  const Locus l = windowStart, u = windowEnd;

  // The blocks of a read that may make candidates, with the read's usable region.
  auto forEachBlock = [&](Read* read, auto&& visit) {
    Read::BlockIter it;
    read->initBlockIter(it, start, UINT_MAX, Read::INS | Read::DEL);
    read->clipAdapterSpan(it.rstart, it.rend);
    const Locus regionStart = it.rstart, regionEnd = it.rend;
    if (regionEnd <= regionStart) return;
    for (Locus p = regionStart; p < std::min(regionEnd, end); ++p) visit.cover(p);
    while (read->nextBlock(it)) {
      // A block is filed under the base before it. In a step 100 to 200 one starting at 200 has
      // anchor 199 and belongs here, while one starting at 100 has anchor 99 and is left out,
      // which keeps anchor - start inside the arrays.
      if (it.start > end) break;
      if (it.start <= start || it.start == regionStart) continue;
      visit.block(it, regionEnd);
    }
  };

  for (int s = 0; s < samples; ++s) {
    std::fill(coverage.begin(), coverage.end(), 0);
    std::fill(events.begin(), events.end(), 0);
    auto ofSample = [&](const Read* r) { return columnOf(r) == s && r->mapq >= param.min_base_qual; };
    struct FirstPass {
      Engine* e;
      Locus start;
      void cover(Locus p) { ++e->coverage[p - start]; }
      void block(const Read::BlockIter& it, Locus) { ++e->events[it.start - 1 - start]; }
    };
    for (Read* read : reads)
      if (ofSample(read)) forEachBlock(read, FirstPass{this, start});
    for (Read* read : reads) {
      if (!ofSample(read)) continue;
      const uint8_t* bases = read->getBases();
      struct SecondPass {
        Engine* e;
        Locus start, l, u;
        const uint8_t* bases;
        std::map<Locus, AnchorCounts>* anchors;
        void cover(Locus) {}
        void block(const Read::BlockIter& it, Locus regionEnd) {
          const Locus anchor = it.start - 1;
          const size_t a = anchor - start;
          const bool insertion = it.type == Read::INS;
          ++(insertion ? e->insEvents : e->delEvents)[a];
          // The sample must show indels in at least a quarter of its coverage at the anchor: of 40
          // reads, 10 events pass and 9 do not.
          if (e->coverage[a] * 0.25 > e->events[a]) return;
          if (insertion) {
            if (it.prev_type == Read::DEL) return;
            // Candidates point into the read's bases and windowBases, so both must stay in place
            // until the step's indels are called.
            Candidate o(Allele(&e->windowBases[it.start - l], 0),
                        Allele(reinterpret_cast<const char*>(bases) + it.qstart, static_cast<int32_t>(it.qend - it.qstart)));
            if (it.end == regionEnd)
              add_truncated_insertion((*anchors)[anchor], o);
            else
              add_count((*anchors)[anchor], o, 1);
            return;
          }
          // A deletion reaching past the window has no bases to stand for it.
          if (it.end > u) return;
          const char* at = &e->windowBases[it.start - l];
          add_count((*anchors)[anchor], Candidate(Allele(at, static_cast<int32_t>(it.end - it.start)), Allele(at, 0)), 1);
        }
      };
      forEachBlock(read, SecondPass{this, start, l, u, bases, &anchors});
    }
  }
  for (auto& [anchor, counts] : anchors) {
    const size_t a = anchor - start;
    if (insEvents[a] < kMinEvents && delEvents[a] < kMinEvents) continue;
    if (anchor < kEdgeMargin || anchor + kEdgeMargin >= u) continue;
    for (const auto& [c, n] : counts) {
      if (n < kMinEvents || !only_acgt(c.first) || !only_acgt(c.second)) continue;
      Candidate kept = c;
      // Tells callIndel that the alleles start one base after pos; given alleles lack the flag and
      // start at pos.
      kept.second.flags = kAnchorOutside;
      indelCandidates[anchor].push_back(kept);
    }
  }
}

// Builds a full-window haplotype per candidate, fills one likelihood row per covering read, sums
// the rows into genotype likelihoods per sample, and passes these to calcQual for QUAL and the
// emit decision. Column 0 of a row is the reference, column k + 1 is altAlleles[k].
void Genotyper::Engine::callIndel(Locus pos, const std::list<Read*>& reads) {
  const std::vector<Candidate>& candidates = indelCandidates[pos];
  const int n = static_cast<int>(candidates.size());
  const Locus l = windowStart, u = windowEnd;
  const int64_t span = u - l;
  int D = 0;
  size_t total = 0;
  for (const Candidate& c : candidates) {
    const int m = (c.second.flags & kAnchorOutside) ? 1 : 0;
    if (pos + c.first.len + m > u) return;
    const int d = c.second.len - c.first.len;
    // D is the signed length change of largest size; for +3 and -5 it is -5. The read clipping and
    // the window width below both use it.
    if (std::abs(d) > std::abs(D)) D = d;
    total += span + d;
  }
  // Sized in full before pointers are taken, as a later resize could move the haplotypes under
  // altAlleles.
  haplotypeBases.resize(total);
  altAlleles.clear();
  char* out = haplotypeBases.data();
  for (const Candidate& c : candidates) {
    const int m = (c.second.flags & kAnchorOutside) ? 1 : 0;
    const int d = c.second.len - c.first.len;
    char* h = out;
    // With window ACGTT from 100, anchor 101 and GG inserted after it, the three copies give AC,
    // GG and GTT.
    out = std::copy(windowBases.data(), windowBases.data() + (pos + m - l), out);
    out = std::copy(c.second.seq, c.second.seq + c.second.len, out);
    out = std::copy(windowBases.data() + (pos + m + c.first.len - l), windowBases.data() + span, out);
    // The flags field carries the signed length change as an unsigned value until anchorAlleles
    // casts it back.
    altAlleles.emplace_back(h, static_cast<int32_t>(span + d), static_cast<uint32_t>(d));
  }
  if (!given) std::stable_sort(altAlleles.begin(), altAlleles.end(), allele_less);

  static TimerStat* pairhmmTimer = get_timer("pairhmm");
  readLikelihoods.clear();
  clips.clear();
  clipSample.clear();
  std::vector<ReadClip> one(1);
  views.resize(n + 1);
  const Locus lower = std::max<Locus>(pos < 200 ? 0 : pos - 200, l);
  const Locus upper = std::min<Locus>(pos + 201, u);
  for (Read* read : reads) {
    if (pos < read->pos || pos >= read->end || read->mapq < param.min_base_qual) continue;
    // The read's own region, not cut at the step start: what the annotators
    // see of a read must not depend on where the steps fall.
    unsigned rs = read->pos, re = read->end;
    read->clipAdapterSpan(rs, re);
    if (pos < rs || pos >= re) continue;
    const size_t row = readLikelihoods.size();
    // Rows, clips and clipSample grow together and share one index. The row starts as zeros, so a
    // read that clipToRegion rejects keeps equal likelihoods for all alleles and adds 0 to every
    // genotype.
    readLikelihoods.resize(row + n + 1, 0.0);
    ReadClip& clip = one[0];
    clip = ReadClip();
    clip.read = read;
    clip.soff = 0;
    clip.eoff = read->len;
    clip.sloc = rs;
    clip.eloc = re;
    clips.push_back(clip);
    clipSample.push_back(columnOf(read));
    if (!read->clipToRegion(lower + 4, upper - 3, pos, D, 20, &clip)) continue;
    const Locus S = std::max<Locus>(clip.sloc < 3 ? 0 : clip.sloc - 3, lower);
    const Locus E1 = std::min<Locus>(clip.eloc + 3, upper);
    const Locus E2 = S + (clip.eoff - clip.soff);
    const Locus E = E2 + 2 <= E1 ? E1 : E2;
    // All views get one width, held |D| short of upper so that it also fits the haplotype with the
    // longest deletion. Clip 950 to 1050 with 100 bases, upper 1201 and D -5 gives S 947, E 1053
    // and W = min(1195, 1053) - 947 - 1 = 105.
    const int64_t W = std::min<int64_t>(int64_t(upper) - 1 - std::abs(D), E) - int64_t(S) - 1;
    if (W <= 0) return;
    views[0] = Allele(windowBases.data() + (S - l), static_cast<int32_t>(W));
    for (int k = 0; k < n; ++k) views[k + 1] = Allele(altAlleles[k].seq + (S - l), static_cast<int32_t>(W));
    TimerScope scope(pairhmmTimer);
    pairhmm->computeLikelihoods(one, views, readLikelihoods.data() + row, 0, 1, 0);
  }

  // Per-sample genotype likelihoods from the read rows.
  const int P = param.ploidy;
  const double log10P = std::log10(static_cast<double>(P));
  const size_t used = clips.size();
  bool anyData = false;
  for (int s = 0; s < samples; ++s) {
    std::vector<double>& gl = sampleLikelihoods[s].likelihoods;
    gl.clear();
    bool has = false;
    for (size_t r = 0; r < used; ++r)
      if (clipSample[r] == s && !std::isnan(readLikelihoods[r * (n + 1)])) has = true;
    if (!has) continue;
    auto sum = [&](auto&& perRead) {
      double v = 0;
      for (size_t r = 0; r < used; ++r) {
        const double* row = &readLikelihoods[r * (n + 1)];
        if (clipSample[r] != s || std::isnan(row[0])) continue;
        v += perRead(row);
      }
      return v;
    };
    // Each read comes from either allele with probability one half, and the constant is log10 of
    // 2. A row of 0 and -3 adds 0, about -0.3006 and -3 to genotypes 0/0, 0/1 and 1/1, the order
    // the loops produce.
    if (P == 2) {
      for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= i; ++j)
          gl.push_back(sum([&](const double* row) { return log10_sum_log10(row[i], row[j]) - 0.3010299956639812; }));
    } else if (P == 1) {
      for (int i = 0; i <= n; ++i) gl.push_back(sum([&](const double* row) { return row[i]; }));
    } else {
      GenotypeIndex g(n + 1);
      for (g.reset(P); g.index >= 0; g.next()) {
        gl.push_back(sum([&](const double* row) {
          double L = -std::numeric_limits<double>::infinity();
          // Each allele weighs its copy number over the ploidy, so counts 2 and 1 at ploidy 3
          // weigh 2/3 and 1/3; subtracting log10P does the division.
          for (int a = 0; a <= n; ++a) L = log10_sum_log10(L, row[a] + log10_int(g.counts[a]));
          return L - log10P;
        }));
      }
    }
    double top = *std::max_element(gl.begin(), gl.end());
    // Shifts the best genotype to 0 and rounds to tenths, whole units on the phred scale: -15.62
    // against a top of -12.34 becomes -3.3.
    for (double& v : gl) v = std::round((v - top) * -10.0) * -0.1;
    anyData = true;
  }

  // VCF alleles anchored at pos: REF long enough for the longest deletion.
  auto anchorAlleles = [&](bool all) {
    // k is the most negative length change, or 0. For +2 and -3 it is -3: REF takes 4 bases, and
    // the ALTs 6 and 1.
    int k = 0;
    for (const Allele& h : altAlleles)
      if (all || h.len != 0) k = std::min(k, static_cast<int32_t>(h.flags));
    for (Allele& h : altAlleles) {
      if (h.len == 0) continue;
      const int d = static_cast<int32_t>(h.flags);
      h = Allele(h.seq + (pos - l), d - k + 1, 0);
    }
    return Allele(windowBases.data() + (pos - l), 1 - k);
  };
  if (!anyData) {
    if (given && emitMode == kEmitAll && !givenSnpAlleles.count(pos)) {
      Allele ref = anchorAlleles(true);
      emitMissing(pos, ref, altAlleles);
    }
    return;
  }
  double qual = NAN;
  const Allele window(windowBases.data(), static_cast<int32_t>(span));
  const int r = calcQual(window, altAlleles, sampleLikelihoods, &qual, emitMode, callConf, emitConf, genotypeModel,
                         false);
  if (r == 0) return;
  // Must follow calcQual, which is given the whole-window haplotypes; this cuts them down to VCF
  // alleles. A negative r counts every allele in the REF length, otherwise those of length 0 are
  // left out.
  Allele ref = anchorAlleles(r < 1);
  emitVariant(static_cast<int>(pos), ref, altAlleles, sampleLikelihoods, &reads, qual, &clips, readLikelihoods.data());
}
