#pragma once
// The read clips of one called region grouped by sequence: greedy clusters
// seeded from the first unplaced clip, each consensus polished by repeated
// alignment and column vote, at most two clusters kept as the region's
// haplotypes, and the reads reaching only one end of the region given to
// the one kept cluster they agree with.
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "algo/sv/longread/longread_param.h"
#include "algo/sv/longread/sv_call_helpers.h"

class thread_coop;

// A consensus with the clips behind it.
using ClipCluster = std::pair<std::string, std::vector<AlignedClip>>;

// Whether a clip, aligned to a consensus of `consensusLength` bases,
// belongs to it: no gap above `clip_max_gap`, and matches on at least
// `clip_match_ratio` of its own length and of the consensus length (of the
// consensus span its alignment covers, for a clip reaching one end only).
bool clipMatchesConsensus(const AlignedClip& clip, size_t consensusLength, const LongReadSvParam& param,
                          bool twoSided);

// Groups `clips` greedily in their order: the first clip left seeds a new
// cluster's consensus, and every clip left that matches it (aligned with
// end overhangs scored as gaps) joins it. Appends the clusters in creation
// order; `clips` is consumed.
// Without verbose output a clip is aligned only when it can join (its bases
// and the consensus share enough bytes for the match ratios), and the seed
// not at all: the clips are aligned again when their cluster is polished.
// The alignments of one round run on `pool` when it is given.
void clusterConsensus(std::vector<AlignedClip>& clips, std::vector<ClipCluster>& clusters,
                      const LongReadSvParam& param, bool verbose, thread_coop* pool = nullptr);

// Aligns the cluster's clips to its consensus and rebuilds the consensus by
// their vote, until a vote changes nothing or five rounds have run; the
// clips keep the alignment of the last round. Returns the rounds run.
int polishCluster(ClipCluster& cluster, bool verbose, thread_coop* pool = nullptr);
// Polishes the clusters selectClusters will keep, in creation order; with
// verbose output every cluster, each announced on standard error.
void polishClusters(std::vector<ClipCluster>& clusters, bool verbose, thread_coop* pool = nullptr);

// Keeps the largest cluster and the largest of the rest (the earlier on
// equal sizes), largest first; the clips of the others go to
// `unsupporting`, cluster by cluster in creation order.
void selectClusters(std::vector<ClipCluster>& clusters, std::vector<AlignedClip>& unsupporting);
// The indices selectClusters keeps, in the order it keeps them (all of
// them when there are fewer than two clusters).
std::vector<size_t> selectedClusterIndices(const std::vector<ClipCluster>& clusters);

// Every pair with exactly one side is cut, from that side inward, to the
// length of each kept consensus and aligned to it; it joins the cluster
// when it matches exactly one of them, else it is unsupporting.
void assignOneSidedClips(const std::map<std::string, ReadBndPair>& pairs, int32_t s_ext, int32_t e_ext,
                         std::vector<ClipCluster>& clusters, std::vector<AlignedClip>& unsupporting,
                         const LongReadSvParam& param, thread_coop* pool = nullptr);
