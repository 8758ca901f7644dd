// Breakend adjacency solving: for every breakend, the later breakends (and
// itself) whose haplotype overlaps the reverse complement of its own, end
// to end, are its candidates; all candidates are ranked by overlap and each
// breakend takes at most one, best first.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "algo/sv/packed_seq.h"
#include "algo/sv/sv_solver.h"
#include "assembly/cigar_utils.h"
#include "base/coop/run_chunked.h"
#include "base/timer.h"

namespace {

// Knuth-Morris-Pratt failure table of p.
void prefixTable(const std::string& p, std::vector<int>& fail) {
  fail.assign(p.size(), 0);
  for (size_t i = 1, k = 0; i < p.size(); ++i) {
    while (k && p[i] != p[k]) k = static_cast<size_t>(fail[k - 1]);
    if (p[i] == p[k]) ++k;
    fail[i] = static_cast<int>(k);
  }
}

// The k-mer masks: k-mers of upper-case ACGT only (anything else never
// equals a seed's k-mer and sets no bit), hashed into 512 bits.
constexpr int kMaskK = 10;

// Calls fn(bit) for every ACGT k-mer starting in [from, to) of s.
template <class Fn>
void forEachKmerBit(const char* s, int from, int to, int k, Fn&& fn) {
  uint32_t code = 0;
  int valid = 0;
  const uint32_t keep = k >= 16 ? 0xFFFFFFFFu : (1u << (2 * k)) - 1;
  for (int i = from; i < to + k - 1; ++i) {
    const int b = baseCode(s[i]);
    if (b < 0) {
      valid = 0;
      continue;
    }
    code = ((code << 2) | static_cast<uint32_t>(b)) & keep;
    if (++valid >= k) fn(static_cast<unsigned>((code * 0x9E3779B1u) >> 23));
  }
}

}  // namespace

int32_t SVSolver::Breakend::refOffset(int32_t n) const {
  if (cigar.empty()) return 0;
  const Cigar ops = CigarUtils::fromString(cigar);
  if (ops.size() < 2) return 0;
  // Away from the junction: the first element on the left of a side-0
  // haplotype, the last on the right of a side-1 one, is passed over.
  const int count = static_cast<int>(ops.size()) - 1;
  int32_t r = 0;
  for (int step = 0; step < count; ++step) {
    const uint32_t word = side == 0 ? ops[static_cast<size_t>(step) + 1] : ops[static_cast<size_t>(count - 1 - step)];
    const uint32_t op = bam_cigar_op(word);
    const int32_t len = static_cast<int32_t>(bam_cigar_oplen(word));
    const bool query = cigar_consumes_query(op), ref = cigar_consumes_ref(op);
    if (query && n < len) {
      if (ref) r += n;
      break;
    }
    if (query) n -= len;
    if (ref) r += len;
  }
  return side == 0 ? r : -r;
}

void SVSolver::prepareSearch() {
  const int S = static_cast<int>(std::min(min_match, maxSeedLen));
  const int k = std::min(kMaskK, S);
  const size_t n = breakends.size();
  ranked_.assign(n, nullptr);
  kmerMasks_.assign(8 * n, 0);
  rank_.clear();
  size_t r = 0;
  for (const auto& [b, adj] : breakends) {
    ranked_[r] = &b;
    rank_[&b] = r;
    // Every window solveChunk may search lies in [P - min(P, S), min(L, E + S)).
    const int I = b.inserted(), L = static_cast<int>(b.hap.size());
    const int P = I - static_cast<int>(std::min<int64_t>(I, max_insertion));
    const int E = static_cast<int>(std::min<int64_t>(L, I + max_overlap));
    const int from = P - std::min(P, S), to = std::min<int>(L, E + S);
    if (k > 0 && to - from >= k)
      forEachKmerBit(b.hap.data(), from, to - k + 1, k,
                     [&](unsigned bit) { kmerMasks_[(bit >> 6) * n + r] |= 1ull << (bit & 63); });
    ++r;
  }
}

void SVSolver::solveChunk(std::vector<Adjacency>& out, BreakendMap::const_iterator first,
                          BreakendMap::const_iterator last) const {
  static TimerStat* timer = get_timer("svsolver_solve");
  TimerScope scope(timer);
  const int S = static_cast<int>(std::min(min_match, maxSeedLen));
  std::vector<int> fail;
  for (auto i1 = first; i1 != last; ++i1) {
    const Breakend& b1 = i1->first;
    const std::string& hap1 = b1.hap;
    const int I1 = b1.inserted(), L1 = static_cast<int>(hap1.size());
    // Loading keeps only haplotypes of at least min_match bases.
    if (L1 < S) continue;
    const int s1 = std::min(I1, S), h = S - s1, a = I1 - s1;
    const std::string R = revCompIupac(hap1.substr(static_cast<size_t>(a), static_cast<size_t>(S)));
    prefixTable(R, fail);
    const int T = L1 - a - S;
    // A partner holds every k-mer of R in its searched part: three of them
    // (first, middle, last) are looked up in its mask before any scan.
    uint64_t need[8] = {};
    const int kmer = std::min(kMaskK, S);
    if (kmer > 0)
      for (int o : {0, (S - kmer) / 2, S - kmer})
        forEachKmerBit(R.data(), o, o + 1, kmer, [&](unsigned bit) { need[bit >> 6] |= 1ull << (bit & 63); });
    int words[8], nwords = 0;
    for (int w = 0; w < 8; ++w)
      if (need[w]) words[nwords++] = w;
    const size_t n = ranked_.size();
    for (size_t r2 = rank_.at(&b1); r2 < n; ++r2) {
      bool possible = true;
      for (int w = 0; w < nwords && possible; ++w)
        possible = (kmerMasks_[static_cast<size_t>(words[w]) * n + r2] & need[words[w]]) == need[words[w]];
      if (!possible) continue;
      const Breakend& b2 = *ranked_[r2];
      const std::string& hap2 = b2.hap;
      const int I2 = b2.inserted(), L2 = static_cast<int>(hap2.size());
      const int P = I2 - static_cast<int>(std::min<int64_t>(I2, max_insertion));
      const int E = static_cast<int>(std::min<int64_t>(L2, I2 + max_overlap));
      const int ws = P - std::min(P, h);
      const int we = std::min(L2, E - std::min(E, h) + S);
      if (we - ws < S) continue;
      bool restates = false;
      // Occurrences of R in hap2[ws, we), left to right, overlapping ones too.
      for (int j = ws, k = 0; j < we && !restates; ++j) {
        while (k && hap2[static_cast<size_t>(j)] != R[static_cast<size_t>(k)]) k = fail[static_cast<size_t>(k - 1)];
        if (hap2[static_cast<size_t>(j)] == R[static_cast<size_t>(k)]) ++k;
        if (k < S) continue;
        k = fail[static_cast<size_t>(k - 1)];
        const int q = j - S + 1;
        int i0, j0;
        if (q <= T) {
          i0 = L1 - T + q;
          j0 = 0;
        } else {
          i0 = L1;
          j0 = q - T;
        }
        bool agree = true;
        for (int x = i0 - 1, y = j0; x >= 0 && y < L2; --x, ++y)
          if (hap2[static_cast<size_t>(y)] != compIupac(hap1[static_cast<size_t>(x)])) {
            agree = false;
            break;
          }
        if (!agree) continue;
        const int overlap = std::min(L2 - j0, i0);
        if (overlap < min_match) continue;
        Adjacency adj;
        adj.overlap = overlap;
        adj.shift = i0 + j0 - I1 - I2;
        if (adj.shift > 0) {
          adj.offset1 = b1.refOffset(adj.shift);
          adj.offset2 = b2.refOffset(adj.shift);
        }
        // Joining the two sides of one reference position says nothing new.
        if (b1.contig == b2.contig && b1.side != b2.side && adj.offset1 + adj.offset2 == 0 &&
            int64_t(adj.offset1) + b1.start == int64_t(b2.start) - 1 + 2 * b2.side) {
          restates = true;
          break;
        }
        adj.b1 = &b1;
        adj.b2 = &b2;
        out.push_back(adj);
      }
    }
  }
}

void SVSolver::solve() {
  adjacencies.clear();
  prepareSearch();
  const size_t n = breakends.size();
  thread_coop* pool = ctx ? ctx->pool : nullptr;
  if (!pool || chunkSize <= 0 || n <= static_cast<size_t>(chunkSize)) {
    solveChunk(adjacencies, breakends.begin(), breakends.end());
  } else {
    const size_t step = static_cast<size_t>(chunkSize);
    std::vector<BreakendMap::const_iterator> bounds;
    size_t i = 0;
    for (auto it = breakends.cbegin(); it != breakends.cend(); ++it, ++i)
      if (i % step == 0) bounds.push_back(it);
    bounds.push_back(breakends.cend());
    std::vector<std::vector<Adjacency>> found(bounds.size() - 1);
    // Each job writes only its own vector; the map stays as it is until all have ended.
    run_chunked(pool, n, step, [&](unsigned from, unsigned) {
      const size_t r = from / step;
      solveChunk(found[r], bounds[r], bounds[r + 1]);
    });
    for (const auto& part : found) adjacencies.insert(adjacencies.end(), part.begin(), part.end());
  }
  ranked_.clear();
  kmerMasks_.clear();
  kmerMasks_.shrink_to_fit();
  rank_.clear();
  // Stable: the candidates of one pair with equal overlaps keep their search order.
  std::stable_sort(adjacencies.begin(), adjacencies.end(), [](const Adjacency& x, const Adjacency& y) {
    if (x.overlap != y.overlap) return x.overlap > y.overlap;
    if (x.b1 != y.b1) return *x.b1 < *y.b1;
    if (x.b2 != y.b2) return *x.b2 < *y.b2;
    return false;
  });
  for (auto& b : breakends) b.second = nullptr;
  for (Adjacency& adj : adjacencies) {
    if (dump_matches)
      std::fprintf(stderr, "%d\t%d\t%s:%u:%c\t%d\t%s:%u:%c\t%d\n", adj.overlap, adj.shift, adj.b1->contig.c_str(),
                   adj.b1->start + 1, adj.b1->sideLetter(), adj.b1->support, adj.b2->contig.c_str(),
                   adj.b2->start + 1, adj.b2->sideLetter(), adj.b2->support);
    Adjacency*& slot1 = breakends.find(*adj.b1)->second;
    Adjacency*& slot2 = breakends.find(*adj.b2)->second;
    if (!slot1 && !slot2) slot1 = slot2 = &adj;
  }
}
