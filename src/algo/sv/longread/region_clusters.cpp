/*
 * Sorts the read clips of a region into at most two supported haplotypes. Two-sided clips are
 * clustered greedily around seed sequences, the consensus of a cluster is refined by repeated
 * alignment, and the two largest clusters are kept. One-sided clips are tested only against those,
 * so they come last. A cluster is a pair of consensus bases and member clips; clips that end up in
 * neither kept cluster are collected as unsupporting. Verbose runs align every clip, while quiet
 * runs first drop clips that cannot reach the required matches.
 */
#include "algo/sv/longread/region_clusters.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "algo/sv/longread/clip_alignment.h"
#include "algo/sv/longread/consensus_update.h"
#include "assembly/cigar_utils.h"
#include "base/errfmt.h"
#include "base/sysinfo.h"
#include "base/timer.h"
#include "reads/read.h"

namespace {

constexpr int kPolishRounds = 5;

int mem() { return int(peak_rss_bytes() >> 20); }

// The leading hard clip of the read, which the read's offsets count.
int leadingHardClip(const Read& read) {
  int lead = 0, trail = 0;
  read.getHardClips(lead, trail);
  return lead;
}

// The fewest matches that meet the match ratio of both lengths.
int64_t matchesNeeded(const LongReadSvParam& param, double consensusLength, double own) {
  // Rounding up gives the smallest whole count that passes: with a ratio of 0.5, a consensus of
  // 1001 and a clip of 900 bases, the bounds are 500.5 and 450, so 501 matches are needed. A
  // length of 0 takes that side out of the bound.
  return int64_t(std::ceil(std::max(param.clip_match_ratio * consensusLength, param.clip_match_ratio * own)));
}

}  // namespace

// Reads maxGap, nMatch and cigar, so the clip must have been aligned to this consensus beforehand.
// A two-sided clip has to match its share of the whole consensus, a one-sided clip only of the
// stretch its alignment covers. With a ratio of 0.5, a consensus of 1000 and a clip of 600 bases
// with 450 matches, the two-sided test needs 500 and fails; the one-sided test over a covered
// stretch of 620 needs 310 and 300 and passes.
bool clipMatchesConsensus(const AlignedClip& clip, size_t consensusLength, const LongReadSvParam& param,
                          bool twoSided) {
  if (clip.maxGap > param.clip_max_gap) return false;
  const int64_t own = int64_t(clip.rc.endOffset) - clip.rc.startOffset;
  // A clip without bases says nothing about any consensus.
  if (own <= 0) return false;
  const double base = twoSided ? double(consensusLength) : double(cigar_ref_length(clip.cigar));
  const double matched = double(clip.nMatch);
  return matched >= param.clip_match_ratio * base && matched >= param.clip_match_ratio * double(own);
}

// Each pass takes the first clip left as seed, and its bases stay the consensus for the whole
// pass, so the result depends on the order of the clips. If A attracts C out of A, B, C, D, then B
// seeds the next cluster and is compared with D alone. Clips are moved out of the input, which
// ends up empty, and clusters are appended.
void clusterConsensus(std::vector<AlignedClip>& clips, std::vector<ClipCluster>& clusters,
                      const LongReadSvParam& param, bool verbose, thread_coop* pool) {
  std::vector<AlignedClip> left = std::move(clips);
  clips.clear();
  // The profile of every clip left, kept beside it, bounds what it can match.
  std::vector<SequenceProfile> leftProfiles;
  if (!verbose) {
    leftProfiles.reserve(left.size());
    std::string bases;
    for (const AlignedClip& c : left) {
      clipBases(c, bases);
      leftProfiles.push_back(sequenceProfile(bases));
    }
  }
  while (!left.empty()) {
    ClipCluster cluster;
    clipBases(left.front(), cluster.first);
    if (verbose)
      std::fprintf(stderr, QM_FMT("Align to consensus %d %s\n"), int(clusters.size()), cluster.first.c_str());
    // Which clips are aligned: all of them with verbose output; otherwise
    // those that can reach the match ratios, the seed aside.
    std::vector<char> aligned(left.size(), 1);
    // These pointers go into left, which must not be resized or have its clips moved out until the
    // alignments are done.
    std::vector<AlignedClip*> toAlign;
    if (verbose) {
      for (AlignedClip& c : left) toAlign.push_back(&c);
    } else {
      const SequenceProfile consensusProfile = sequenceProfile(cluster.first);
      aligned[0] = 0;
      std::string bases;
      for (size_t i = 1; i < left.size(); ++i) {
        const double own = double(int64_t(left[i].rc.endOffset) - left[i].rc.startOffset);
        // This must stay the bound that clipMatchesConsensus applies to two-sided clips; a
        // stricter one would drop clips that could join. The order of the conditions matters too:
        // clipBases fills the bases that the diagonal check reads.
        const int64_t needed = matchesNeeded(param, double(cluster.first.size()), own);
        if (canMatch(leftProfiles[i], consensusProfile, needed) && clipBases(left[i], bases) &&
            canMatchOnDiagonals(bases, cluster.first, needed, param.clip_match_ratio))
          toAlign.push_back(&left[i]);
        else
          aligned[i] = 0;
      }
    }
    // Only whether a clip joins is read of these alignments: the clips that
    // join are aligned again when their cluster is polished.
    if (verbose) {
      alignSomeToConsensus(cluster.first, toAlign, true, true, pool);
    } else {
      const size_t length = cluster.first.size();
      alignSomeForMatch(cluster.first, toAlign, true,
                        {param.clip_match_ratio,
                         [&](const AlignedClip& c) { return clipMatchesConsensus(c, length, param, true); }},
                        pool);
    }
    std::vector<AlignedClip> rest;
    std::vector<SequenceProfile> restProfiles;
    // The aligned flag is tested before the match because a clip filtered out in this pass may
    // still carry the alignment of an earlier consensus.
    for (size_t i = 0; i < left.size(); ++i) {
      // The seed always joins its own cluster, so every pass places one.
      const bool joins = i == 0 || (aligned[i] && clipMatchesConsensus(left[i], cluster.first.size(), param, true));
      if (verbose) std::fputc(joins ? '*' : '.', stderr);
      (joins ? cluster.second : rest).push_back(std::move(left[i]));
      // Profiles move in step with their clips, so that index i means the same clip in both
      // vectors on the next pass. Verbose runs have no profiles to index.
      if (!joins && !verbose) restProfiles.push_back(std::move(leftProfiles[i]));
    }
    if (verbose)
      std::fprintf(stderr, QM_FMT("\nMatched %d unMatched %d\n"), int(cluster.second.size()), int(rest.size()));
    clusters.push_back(std::move(cluster));
    left = std::move(rest);
    leftProfiles = std::move(restProfiles);
  }
}

// Returns the number of rounds run, from 1 to kPolishRounds. Each round aligns first, because the
// update works from the alignments to the current consensus; an update reporting no change ends
// the loop early. If rounds one and two change the consensus and round three does not, the result
// is 3.
int polishCluster(ClipCluster& cluster, bool verbose, thread_coop* pool) {
  int rounds = 0;
  while (rounds < kPolishRounds) {
    if (verbose) std::fprintf(stderr, QM_FMT("align/update consensus iter %d mem=%d\n"), rounds, mem());
    ++rounds;
    alignAllToConsensus(cluster.first, cluster.second, verbose, false, pool);
    if (!updateConsensus(cluster.first, cluster.second, verbose)) break;
  }
  return rounds;
}

void polishClusters(std::vector<ClipCluster>& clusters, bool verbose, thread_coop* pool) {
  if (verbose) {
    for (size_t i = 0; i < clusters.size(); ++i) {
      std::fprintf(stderr, QM_FMT("align/update consensus for cluster %d mem=%d\n"), int(i), mem());
      polishCluster(clusters[i], true, pool);
    }
    return;
  }
  // The choice goes by cluster sizes alone, and nothing reads the consensus
  // or the alignments of a cluster left out: polish only the kept ones.
  for (size_t i : selectedClusterIndices(clusters)) polishCluster(clusters[i], false, pool);
}

// Gives the indices of the two largest clusters, largest first, or every index when there are
// fewer than two. Ties go to the lower index: sizes 3, 5, 5, 2 give 1 and 2. Both polishing and
// selection rely on this choice, so cluster sizes must not change between them, or an unpolished
// cluster could be kept.
std::vector<size_t> selectedClusterIndices(const std::vector<ClipCluster>& clusters) {
  std::vector<size_t> kept;
  if (clusters.size() < 2) {
    for (size_t i = 0; i < clusters.size(); ++i) kept.push_back(i);
    return kept;
  }
  auto largest = [&](size_t skip) {
    // The size serves as "none yet" and is checked before best is used as an index. Passed as
    // skip, it excludes no cluster.
    size_t best = clusters.size();
    for (size_t i = 0; i < clusters.size(); ++i)
      if (i != skip && (best == clusters.size() || clusters[i].second.size() > clusters[best].second.size()))
        best = i;
    return best;
  };
  kept.push_back(largest(clusters.size()));
  kept.push_back(largest(kept[0]));
  return kept;
}

void selectClusters(std::vector<ClipCluster>& clusters, std::vector<AlignedClip>& unsupporting) {
  if (clusters.size() < 2) return;
  const std::vector<size_t> keep = selectedClusterIndices(clusters);
  for (size_t i = 0; i < clusters.size(); ++i) {
    if (i == keep[0] || i == keep[1]) continue;
    for (AlignedClip& c : clusters[i].second) unsupporting.push_back(std::move(c));
  }
  // The kept clusters go through a new vector because their indices may be in either order: with 2
  // and 0, writing cluster 2 into slot 0 first would destroy the other one.
  std::vector<ClipCluster> kept;
  kept.push_back(std::move(clusters[keep[0]]));
  kept.push_back(std::move(clusters[keep[1]]));
  clusters = std::move(kept);
}

void assignOneSidedClips(const std::map<std::string, ReadBndPair>& pairs, int32_t s_ext, int32_t e_ext,
                         std::vector<ClipCluster>& clusters, std::vector<AlignedClip>& unsupporting,
                         const LongReadSvParam& param, thread_coop* pool) {
  const bool verbose = param.debug > 1;
  // One working clip per pair and kept cluster, cut to that consensus.
  struct Trial {
    const ReadBndPair* pair;
    AlignedClip base;
    std::vector<AlignedClip> cut;
    std::vector<char> aligned;
  };
  std::vector<Trial> trials;
  for (const auto& [name, pair] : pairs) {
    const ReadBnd& l = pair.bnds[0];
    const ReadBnd& r = pair.bnds[1];
    if (bool(l.read) == bool(r.read)) continue;
    const ReadBnd& side = l.read ? l : r;
    Trial t{&pair, {}, {}, {}};
    t.base.rc.read = side.read;
    t.base.rc.leftPos = s_ext;
    t.base.rc.rightPos = e_ext;
    const int64_t lead = leadingHardClip(*side.read);
    for (const ClipCluster& cluster : clusters) {
      AlignedClip clip = t.base;
      const int64_t consensusLength = int64_t(cluster.first.size());
      const int64_t q = side.offset;
      if (l.read) {
        // Offsets count the leading hard clip but len does not, so lead is subtracted to find the
        // bases left after the boundary. With no hard clip, length 1000, offset 700 and a
        // consensus of 500, the clip is cut to 700-1000.
        const int64_t n = std::min<int64_t>(consensusLength, side.read->len - (q - lead));
        clip.rc.startOffset = int32_t(q);
        clip.rc.endOffset = int32_t(q + n);
      } else {
        // Here the clip runs backwards from the boundary: offset 200 without a hard clip and a
        // consensus of 500 give 0-200.
        const int64_t n = std::min<int64_t>(consensusLength, q - lead);
        clip.rc.startOffset = int32_t(q - n);
        clip.rc.endOffset = int32_t(q);
      }
      t.cut.push_back(std::move(clip));
    }
    t.aligned.assign(clusters.size(), 1);
    trials.push_back(std::move(t));
  }
  // Needs the results for all clusters, since a match counts only when it is unique. It adds
  // members but leaves each consensus as it is, so placing one clip does not affect the test of
  // the next.
  auto place = [&](Trial& t) {
    std::vector<int> matched;
    for (size_t k = 0; k < clusters.size(); ++k)
      if (t.aligned[k] && clipMatchesConsensus(t.cut[k], clusters[k].first.size(), param, false))
        matched.push_back(int(k));
    if (verbose) {
      std::fprintf(stderr, QM_FMT("Test left/right-only clips %s matched %d clusters : "),
                   readBndPairText(*t.pair).c_str(), int(matched.size()));
      for (int k : matched) std::fprintf(stderr, " %d", k);
      std::fputc('\n', stderr);
    }
    // The clip as cut and aligned for the last cluster.
    AlignedClip clip = t.cut.empty() ? std::move(t.base) : std::move(t.cut.back());
    // A clip matching no cluster, or both, cannot tell the haplotypes apart and is unsupporting.
    // Without clusters, the uncut base clip lands there too.
    if (matched.size() == 1)
      clusters[size_t(matched[0])].second.push_back(std::move(clip));
    else
      unsupporting.push_back(std::move(clip));
  };
  if (verbose) {
    for (Trial& t : trials) {
      for (size_t k = 0; k < clusters.size(); ++k) alignToConsensus(clusters[k].first, t.cut[k], true, false);
      place(t);
    }
    return;
  }
  // A clip that cannot reach the match ratio of its own length is not
  // aligned: it cannot match.
  std::string bases;
  for (size_t k = 0; k < clusters.size(); ++k) {
    const SequenceProfile consensusProfile = sequenceProfile(clusters[k].first);
    std::vector<AlignedClip*> toAlign;
    for (Trial& t : trials) {
      AlignedClip& clip = t.cut[k];
      clipBases(clip, bases);
      const double own = double(int64_t(clip.rc.endOffset) - clip.rc.startOffset);
      // The consensus length is passed as 0 because the stretch a one-sided clip covers is known
      // only after alignment; just its own length can rule it out beforehand.
      const int64_t needed = matchesNeeded(param, 0, own);
      if (canMatch(sequenceProfile(bases), consensusProfile, needed) &&
          canMatchOnDiagonals(bases, clusters[k].first, needed, param.clip_match_ratio))
        toAlign.push_back(&clip);
      else
        t.aligned[k] = 0;
    }
    // Only where each clip matches is read of these alignments.
    const size_t length = clusters[k].first.size();
    alignSomeForMatch(clusters[k].first, toAlign, false,
                      {param.clip_match_ratio,
                       [&](const AlignedClip& c) { return clipMatchesConsensus(c, length, param, false); }},
                      pool, false);
  }
  // Placing waits until every cluster has been tried, and follows the order of the pairs, as in a
  // verbose run.
  for (Trial& t : trials) place(t);
}
