/*
 * Turns clip alignments into per-column tallies, then reads a new sequence off them.
 * updateConsensus sizes one tally map per base of the old consensus, lets collectVotes walk each
 * clip's CIGAR into those maps, and only then picks winners from left to right. Column numbers
 * refer to the old consensus throughout, so a winning insertion or deletion shifts nothing until
 * the finished string is swapped in.
 */
#include "algo/sv/longread/consensus_update.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>

#include "base/errfmt.h"
#include "base/timer.h"
#include "reads/read.h"

namespace {

using ColumnVotes = std::map<std::string, int32_t>;

// Adds the votes of one clip; columns outside the consensus are not voted.
void collectVotes(const AlignedClip& clip, std::vector<ColumnVotes>& votes) {
  std::string bases;
  clipBases(clip, bases);
  size_t q = 0;
  int64_t col = clip.anchorStart;
  // Inserted bases wait here until the next column is consumed. With anchorStart 1, CIGAR 2S1M2I1M
  // and bases GGCTTG, column 1 gets C and column 2 gets TTG. An insertion with no column after it
  // is not voted.
  std::string pending;
  auto vote = [&](const std::string& allele) {
    if (col >= 0 && col < int64_t(votes.size())) votes[size_t(col)][allele] += 1;
  };
  for (uint32_t w : clip.cigar) {
    const uint32_t op = bam_cigar_op(w), n = bam_cigar_oplen(w);
    switch (op) {
      case BAM_CSOFT_CLIP:
        q += n;
        break;
      case BAM_CINS:
        // The start is capped because substr throws when it lies past the end of the bases.
        pending = bases.substr(std::min(q, bases.size()), n);
        q += n;
        break;
      case BAM_CDEL:
        // An insertion just before a deletion goes to the first deleted column; the later ones get
        // the empty allele.
        for (uint32_t k = 0; k < n; ++k, ++col) {
          vote(pending);
          pending.clear();
        }
        break;
      case BAM_CMATCH:
        for (uint32_t k = 0; k < n; ++k, ++col, ++q) {
          pending += q < bases.size() ? bases[q] : 'N';
          vote(pending);
          pending.clear();
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace

bool updateConsensus(std::string& consensus, const std::vector<AlignedClip>& clips, bool verbose) {
  static TimerStat* const timer = get_timer("updateConsensus");
  TimerScope scope(timer);
  std::vector<ColumnVotes> votes(consensus.size());
  for (const AlignedClip& clip : clips) collectVotes(clip, votes);

  std::string next;
  next.reserve(consensus.size());
  std::vector<std::pair<size_t, std::string>> changes;
  for (size_t i = 0; i < consensus.size(); ++i) {
    const ColumnVotes& col = votes[i];
    const std::string base(1, consensus[i]);
    if (col.empty()) {
      next += consensus[i];
      if (verbose) {
        const Read* r = clips.empty() ? nullptr : clips[0].rc.read;
        std::fprintf(stderr, QM_FMT("Err : allele empty around %s:%d\n"), r ? r->getContigName() : "",
                     clips.empty() ? 0 : clips[0].rc.leftPos);
      }
      continue;
    }
    // Strictly more votes to win: the map's order settles ties.
    auto best = col.begin();
    for (auto it = col.begin(); it != col.end(); ++it)
      if (it->second > best->second) best = it;
    // The empty allele sorts first, so with A(2) and empty(2) the column is dropped.
    next += best->first;
    if (!verbose || (col.size() == 1 && col.begin()->first == base)) continue;
    std::fprintf(stderr, "%d", int(i));
    for (auto it = col.begin(); it != col.end(); ++it)
      std::fprintf(stderr, QM_FMT("/%s(%d)%s"), it->first.c_str(), it->second, it == best ? "*" : "");
    std::fputc(' ', stderr);
    if (best->first != base) changes.emplace_back(i, base + "->" + best->first);
  }

  // Compared as whole strings, since `changes` is filled only when verbose.
  const bool changed = next != consensus;
  if (verbose) {
    std::fputs("\nChanged:", stderr);
    for (const auto& [col, text] : changes) std::fprintf(stderr, QM_FMT("%d:%s "), int(col), text.c_str());
    std::fprintf(stderr, QM_FMT("\nnewConsensus len=%d : %s %s\n"), int(next.size()), next.c_str(),
                 changed ? "update" : "no change");
  }
  if (changed) consensus.swap(next);
  return changed;
}
