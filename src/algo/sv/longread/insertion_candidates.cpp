/*
 * Derives insertions from clusters already in the list and folds them back into it. generate_sv
 * first indexes the candidates by contig and position, then has implied_insertion pick the best
 * link at either end of a well-supported non-link cluster and compute site and size. The results
 * wait in a separate list until that pass ends; merge_new then takes them one by one, so an
 * earlier result can absorb a later one. Candidates are referred to by their index in the deque,
 * which stays valid because entries are only appended.
 */
#include "algo/sv/longread/insertion_candidates.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

#include "base/errfmt.h"

namespace {

// Every candidate by the positions of both its ends, contig by contig.
class CandidateIndex {
 public:
  explicit CandidateIndex(const std::deque<SVCandidateWithReads>& cands) : cands_(cands) {
    for (size_t i = 0; i < cands.size(); ++i) add(int(i));
  }
  // The candidate must already be in the deque, since its ends are read from there. If both ends
  // share a position the index is listed twice, which the set in findLinksInWindow evens out.
  void add(int i) {
    const SVCandidateWithReads& c = cands_[size_t(i)];
    for (const SvBreakend& end : c.bnds) byContig_[end.tid][end.pos].push_back(i);
  }
  // The link candidates with an end on `tid` in [lo, hi], ascending.
  std::set<int> findLinksInWindow(int32_t tid, uint32_t lo, uint32_t hi) const {
    std::set<int> found;
    const auto contig = byContig_.find(tid);
    if (contig == byContig_.end() || lo > hi) return found;
    for (auto at = contig->second.lower_bound(lo); at != contig->second.end() && at->first <= hi; ++at)
      for (int i : at->second)
        if (cands_[size_t(i)].isLink) found.insert(i);
    return found;
  }

 private:
  const std::deque<SVCandidateWithReads>& cands_;
  std::map<int32_t, std::map<uint32_t, std::vector<int>>> byContig_;
};

// Of a link candidate, the end on the piece's side ("near") and the other;
// the bounds of an end are those of its position.
struct LinkEnd {
  SvBreakend at;
  uint32_t lo = 0, hi = 0;
};
LinkEnd link_end(const SVCandidateWithReads& link, int end) {
  if (end == 0) return {link.bnds[0], uint32_t(link.pos1Min), uint32_t(link.pos1Max)};
  return {link.bnds[1], uint32_t(link.pos2Min), uint32_t(link.pos2Max)};
}
// Only contigs are compared: end 0 is near if it shares the contig of the piece's first end, even
// when end 1 does too.
int near_end(const SVCandidateWithReads& link, const SVCandidateWithReads& piece) {
  return link.bnds[0].tid == piece.bnds[0].tid ? 0 : 1;
}

// The best-supported member, the lowest index among equals; -1 when none.
int best_link(const std::set<int>& links, const std::deque<SVCandidateWithReads>& cands) {
  int best = -1;
  for (int i : links)
    if (best < 0 || cands[size_t(i)].support > cands[size_t(best)].support) best = i;
  return best;
}

void print_links(const SvCluster& cl, const char* side, const std::set<int>& links, int best,
                 const std::deque<SVCandidateWithReads>& cands) {
  std::fprintf(stderr, QM_FMT("%s bnds %d:\n"), side, int(links.size()));
  for (int i : links)
    std::fprintf(stderr, QM_FMT("%s%s\n"), cl.text(cands[size_t(i)]).c_str(), i == best ? " *" : "");
}

// The insertion a piece cluster and its two best links imply, if any.
bool implied_insertion(const SvCluster& cl, const std::deque<SVCandidateWithReads>& cands, const CandidateIndex& index,
                       int piece, SVCandidateWithReads& out) {
  const LongReadSvParam& p = cl.param();
  const bool verbose = cl.debug() > 1;
  const SVCandidateWithReads& r = cands[size_t(piece)];
  if (verbose) std::fprintf(stderr, QM_FMT("generate_sv for link:%s\n"), cl.text(r).c_str());
  const std::set<int> left = index.findLinksInWindow(r.bnds[0].tid, uint32_t(r.pos1Min), uint32_t(r.pos1Max));
  const std::set<int> right = index.findLinksInWindow(r.bnds[1].tid, uint32_t(r.pos2Min), uint32_t(r.pos2Max));
  const int bestLeft = best_link(left, cands), bestRight = best_link(right, cands);
  if (verbose) {
    print_links(cl, "left", left, bestLeft, cands);
    print_links(cl, "right", right, bestRight, cands);
  }
  // Must come before the lookups below: an empty set gives index -1, which is no valid position in
  // the deque.
  if (left.empty() || right.empty()) {
    if (verbose) std::fputs("Skip due to bnd sizes\n", stderr);
    return false;
  }
  const SVCandidateWithReads& linkL = cands[size_t(bestLeft)];
  const SVCandidateWithReads& linkR = cands[size_t(bestRight)];
  const int nearL = near_end(linkL, r), nearR = near_end(linkR, r);
  const LinkEnd farL = link_end(linkL, 1 - nearL), farR = link_end(linkR, 1 - nearR);
  // Far ends on a decoy, alt or unplaced contig are no insertion site.
  if (farL.at.tid != farR.at.tid || !is_primary_contig(cl.contigs().at(size_t(farL.at.tid)).name)) {
    if (verbose) std::fputs("Skip due to left/right bnd chrome check\n", stderr);
    return false;
  }
  if (farL.at.forward == farR.at.forward) {
    if (verbose) std::fputs("Skip due to left/right bnd orientaiton check\n", stderr);
    return false;
  }
  // The forward far end becomes A, whichever side of the piece its link was found on.
  const bool leftIsA = farL.at.forward;
  const LinkEnd& a = leftIsA ? farL : farR;
  const LinkEnd& b = leftIsA ? farR : farL;
  const SVCandidateWithReads& linkA = leftIsA ? linkL : linkR;
  const SVCandidateWithReads& linkB = leftIsA ? linkR : linkL;
  // The near positions correct the piece's length for where the links attach. With piece ends 5000
  // and 5300, nl 5000, nr 5310, read spans 10, 5 and 300 and both far ends at 1000, the size is
  // -300 + 310 + 315 + 0 = 325.
  const int64_t nl = link_end(linkL, nearL).at.pos, nr = link_end(linkR, nearR).at.pos;
  // The read bases between the two flanks plus the distance of the far
  // ends, wrapped to 32 bits as every size of the stage files is.
  const int32_t size =
      int32_t(uint32_t(int64_t(r.bnds[0].pos) - int64_t(r.bnds[1].pos) + (nr - nl) + linkA.readSpan +
                       linkB.readSpan + r.readSpan + int64_t(a.at.pos) - int64_t(b.at.pos)));
  // Both limits are exclusive: with the defaults, sizes of 25 and 20000 are rejected.
  if (!(p.min_sv_size < size && size < p.max_sv_size)) return false;
  // Both ends of the new candidate sit at the midpoint, rounded down: 1000 and 1011 give 1005. The
  // bounds below are stretched to take it in, so a range of 990 to 1002 becomes 990 to 1005.
  const uint32_t mid = uint32_t(a.at.pos + b.at.pos) >> 1;
  out = SVCandidateWithReads();
  out.bnds[0] = {a.at.tid, mid, true};
  out.bnds[1] = {b.at.tid, mid, false};
  out.readSpan = size;
  // Marked as a link so that findLinksInWindow can return it once merge_new has added it.
  out.isLink = true;
  out.pos1Min = int32_t(std::min(a.lo, mid));
  out.pos1Max = int32_t(std::max(a.hi, mid));
  out.pos2Min = int32_t(std::min(b.lo, mid));
  out.pos2Max = int32_t(std::max(b.hi, mid));
  // Support comes from the piece cluster's reads alone; the reads of the two links are not added.
  out.readNames = r.readNames;
  out.support = int32_t(out.readNames.size());
  if (verbose) std::fprintf(stderr, QM_FMT("new sv : %s\n"), cl.text(out).c_str());
  return true;
}

// Values are compared as unsigned although stored signed: -1 counts as 4294967295, so lower(-1, 5)
// is 5 and upper(-1, 5) is -1.
int32_t lower(int32_t a, int32_t b) { return uint32_t(a) < uint32_t(b) ? a : b; }
int32_t upper(int32_t a, int32_t b) { return uint32_t(a) < uint32_t(b) ? b : a; }

// Folds `n` into the closest link candidate near it, or appends it.
void merge_new(const SvCluster& cl, std::deque<SVCandidateWithReads>& cands, CandidateIndex& index,
               const SVCandidateWithReads& n) {
  const bool verbose = cl.debug() > 1;
  if (verbose) std::fprintf(stderr, QM_FMT("Merge : %s"), cl.text(n).c_str());
  // Searching one contig is enough, as implied_insertion puts both ends on the same one.
  const std::set<int> near =
      index.findLinksInWindow(n.bnds[0].tid, std::min(uint32_t(n.pos1Min), uint32_t(n.pos2Min)),
                              std::max(uint32_t(n.pos1Max), uint32_t(n.pos2Max)));
  int best = -1;
  double bestDist = 0;
  // Indices come in ascending order and only a smaller distance replaces the best, so the lowest
  // index wins a tie. A distance equal to cluster_merge_dist still merges.
  for (int i : near) {
    const double d = cl.distance(n, cands[size_t(i)]);
    if (d <= cl.param().cluster_merge_dist && (best < 0 || d < bestDist)) {
      best = i;
      bestDist = d;
    }
  }
  if (best < 0) {
    if (verbose) std::fputs(" failed, insert\n", stderr);
    cands.push_back(n);
    index.add(int(cands.size() - 1));
    return;
  }
  SVCandidateWithReads& e = cands[size_t(best)];
  if (verbose) std::fprintf(stderr, QM_FMT(" to : %s\n"), cl.text(e).c_str());
  // Done before the names are joined, as it compares the two read counts as they were. On equal
  // counts the existing head stays.
  if (e.readNames.size() < n.readNames.size()) static_cast<SvHead&>(e) = n;
  e.pos1Min = lower(e.pos1Min, n.pos1Min);
  e.pos2Min = lower(e.pos2Min, n.pos2Min);
  e.pos1Max = upper(e.pos1Max, n.pos1Max);
  e.pos2Max = upper(e.pos2Max, n.pos2Max);
  e.readNames.insert(n.readNames.begin(), n.readNames.end());
  // Recounted from the joined names, not added up from the two supports.
  e.support = int32_t(e.readNames.size());
}

}  // namespace

void generate_sv(const SvCluster& clustering, std::deque<SVCandidateWithReads>& candidates) {
  CandidateIndex index(candidates);
  std::vector<SVCandidateWithReads> made;
  const size_t existing = candidates.size();
  for (size_t i = 0; i < existing; ++i) {
    const SVCandidateWithReads& r = candidates[i];
    if (r.isLink || r.support < clustering.param().min_sv_cluster) continue;
    SVCandidateWithReads n;
    if (implied_insertion(clustering, candidates, index, int(i), n)) made.push_back(std::move(n));
  }
  std::fprintf(stderr, QM_FMT("Recovered sv : %d\n"), int(made.size()));
  for (const SVCandidateWithReads& n : made) merge_new(clustering, candidates, index, n);
}
