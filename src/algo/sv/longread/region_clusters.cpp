#include "algo/sv/longread/region_clusters.h"

#include <algorithm>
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

}  // namespace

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

void clusterConsensus(std::vector<AlignedClip>& clips, std::vector<ClipCluster>& clusters,
                      const LongReadSvParam& param, bool verbose) {
  static TimerStat* const timer = get_timer("alignToConsensus");
  std::vector<AlignedClip> left = std::move(clips);
  clips.clear();
  while (!left.empty()) {
    ClipCluster cluster;
    clipBases(left.front(), cluster.first);
    if (verbose)
      std::fprintf(stderr, QM_FMT("Align to consensus %d %s\n"), int(clusters.size()), cluster.first.c_str());
    {
      TimerScope scope(timer);
      for (AlignedClip& c : left) alignToConsensus(cluster.first, c, verbose, true);
    }
    std::vector<AlignedClip> rest;
    for (size_t i = 0; i < left.size(); ++i) {
      // The seed always joins its own cluster, so every pass places one.
      const bool joins = i == 0 || clipMatchesConsensus(left[i], cluster.first.size(), param, true);
      if (verbose) std::fputc(joins ? '*' : '.', stderr);
      (joins ? cluster.second : rest).push_back(std::move(left[i]));
    }
    if (verbose)
      std::fprintf(stderr, QM_FMT("\nMatched %d unMatched %d\n"), int(cluster.second.size()), int(rest.size()));
    clusters.push_back(std::move(cluster));
    left = std::move(rest);
  }
}

int polishCluster(ClipCluster& cluster, bool verbose) {
  int rounds = 0;
  while (rounds < kPolishRounds) {
    if (verbose) std::fprintf(stderr, QM_FMT("align/update consensus iter %d mem=%d\n"), rounds, mem());
    ++rounds;
    alignAllToConsensus(cluster.first, cluster.second, verbose, false);
    if (!updateConsensus(cluster.first, cluster.second, verbose)) break;
  }
  return rounds;
}

void selectClusters(std::vector<ClipCluster>& clusters, std::vector<AlignedClip>& unsupporting) {
  if (clusters.size() < 2) return;
  auto largest = [&](size_t skip) {
    size_t best = clusters.size();
    for (size_t i = 0; i < clusters.size(); ++i)
      if (i != skip && (best == clusters.size() || clusters[i].second.size() > clusters[best].second.size()))
        best = i;
    return best;
  };
  const size_t first = largest(clusters.size());
  const size_t second = largest(first);
  for (size_t i = 0; i < clusters.size(); ++i) {
    if (i == first || i == second) continue;
    for (AlignedClip& c : clusters[i].second) unsupporting.push_back(std::move(c));
  }
  std::vector<ClipCluster> kept;
  kept.push_back(std::move(clusters[first]));
  kept.push_back(std::move(clusters[second]));
  clusters = std::move(kept);
}

void assignOneSidedClips(const std::map<std::string, ReadBndPair>& pairs, int32_t s_ext, int32_t e_ext,
                         std::vector<ClipCluster>& clusters, std::vector<AlignedClip>& unsupporting,
                         const LongReadSvParam& param) {
  const bool verbose = param.debug > 1;
  for (const auto& [name, pair] : pairs) {
    const ReadBnd& l = pair.bnds[0];
    const ReadBnd& r = pair.bnds[1];
    if (bool(l.read) == bool(r.read)) continue;
    const ReadBnd& side = l.read ? l : r;
    AlignedClip clip;
    clip.rc.read = side.read;
    clip.rc.leftPos = s_ext;
    clip.rc.rightPos = e_ext;
    const int64_t lead = leadingHardClip(*side.read);
    std::vector<int> matched;
    for (size_t k = 0; k < clusters.size(); ++k) {
      const int64_t consensusLength = int64_t(clusters[k].first.size());
      const int64_t q = side.offset;
      if (l.read) {
        const int64_t n = std::min<int64_t>(consensusLength, side.read->len - (q - lead));
        clip.rc.startOffset = int32_t(q);
        clip.rc.endOffset = int32_t(q + n);
      } else {
        const int64_t n = std::min<int64_t>(consensusLength, q - lead);
        clip.rc.startOffset = int32_t(q - n);
        clip.rc.endOffset = int32_t(q);
      }
      alignToConsensus(clusters[k].first, clip, verbose, false);
      if (clipMatchesConsensus(clip, clusters[k].first.size(), param, false)) matched.push_back(int(k));
    }
    if (verbose) {
      std::fprintf(stderr, QM_FMT("Test left/right-only clips %s matched %d clusters : "), readBndPairText(pair).c_str(),
                   int(matched.size()));
      for (int k : matched) std::fprintf(stderr, " %d", k);
      std::fputc('\n', stderr);
    }
    if (matched.size() == 1)
      clusters[size_t(matched[0])].second.push_back(std::move(clip));
    else
      unsupporting.push_back(std::move(clip));
  }
}
