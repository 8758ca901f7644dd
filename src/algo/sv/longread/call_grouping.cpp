/*
 * Gathers linked candidates into groups of neighbouring insertions and deletions and packs the
 * groups into shards by contig and position. Candidates pass in input order through a builder
 * holding one open group, and a group that closes over the count or span limit is cut where its
 * members overlap least. Only the open group is compared, so nearby calls share a group only if
 * the input also brings them close together. Groups point into the caller's candidate vector,
 * which must not reallocate while the shards are in use.
 */
#include "algo/sv/longread/call_grouping.h"

#include <algorithm>
#include <cstdint>

#include "base/invariant.h"

namespace {

// Insertions and deletions: a link on one contig with opposite ends below
// the largest size, or shorter than the read bases between its ends.
bool indel_like(const SVCalledCandidate& c, int32_t maxSize) {
  // The unsigned difference is read as signed, so ends at 1000 and 990 give -10 and not a huge
  // length.
  const int32_t d = int32_t(c.bnds[1].pos - c.bnds[0].pos);
  return c.isLink && c.bnds[0].tid == c.bnds[1].tid && c.bnds[0].forward != c.bnds[1].forward &&
         (d < maxSize || d < c.readSpan);
}

struct CallInterval {
  uint32_t lo, hi;
};

// The first end's range, widened over both ends for an insertion or a
// deletion of up to 99,999 bases.
CallInterval interval_of(const SVCalledCandidate& c) {
  CallInterval iv{uint32_t(c.pos1Min), uint32_t(c.pos1Max)};
  const int32_t d = int32_t(c.bnds[1].pos - c.bnds[0].pos);
  if (c.isLink && c.bnds[0].tid == c.bnds[1].tid && c.bnds[0].forward != c.bnds[1].forward &&
      (c.readSpan > d || d <= 99999)) {
    iv.lo = std::min(iv.lo, uint32_t(c.pos2Min));
    iv.hi = std::max(iv.hi, uint32_t(c.pos2Max));
  }
  return iv;
}

struct SplitTables {
  int32_t spanLimit, countLimit;
  std::vector<int32_t> right, left, overlap;
};

// Appends the cuts of [s, e) in recursion order, so the caller sorts them. A cut falls after the
// member with the smallest overlap, the first on a tie: overlaps {40, -5} over three members cut
// at 2. The scan stops at e - 2, which leaves both halves non-empty and ends the recursion.
void split(const SplitTables& t, int s, int e, std::vector<int>& cuts) {
  QM_REQUIRE(s < e);
  if (e - s == 1 || (t.right[size_t(e - 1)] - t.left[size_t(s)] < t.spanLimit && e - s < t.countLimit)) return;
  int weakest = s;
  for (int i = s + 1; i <= e - 2; ++i)
    if (t.overlap[size_t(i)] < t.overlap[size_t(weakest)]) weakest = i;
  const int c = weakest + 1;
  cuts.push_back(c);
  split(t, s, c, cuts);
  split(t, c, e, cuts);
}

class GroupBuilder {
 public:
  GroupBuilder(const LongReadSvParam& p, std::deque<CallGroup>& groups) : p_(p), groups_(groups) {}

  void add(SVCalledCandidate* c, const CallInterval& iv) {
    const uint32_t pad = uint32_t(p_.call_group_pad);
    // Both tests are strict: with a pad of 50 and an open group ending at 1200, an interval
    // starting at 1249 can join, while one at 1250 closes the group.
    if (!open_.empty() && !(c->bnds[0].tid == tid_ && iv.lo < end_ + pad && start_ < iv.hi + pad)) close();
    if (open_.empty()) {
      tid_ = c->bnds[0].tid;
      start_ = iv.lo;
      end_ = iv.hi;
    } else {
      start_ = std::min(start_, iv.lo);
      end_ = std::max(end_, iv.hi);
    }
    open_.push_back(c);
  }
  void close() {
    if (open_.empty()) return;
    if (int64_t(open_.size()) > p_.call_group_max_count || int64_t(end_ - start_) > p_.call_group_max_span)
      splitCallGroup(p_, open_, groups_);
    else
      groups_.push_back(open_);
    open_.clear();
  }

 private:
  const LongReadSvParam& p_;
  std::deque<CallGroup>& groups_;
  CallGroup open_;
  int32_t tid_ = -1;
  uint32_t start_ = 0, end_ = 0;
};

}  // namespace

void splitCallGroup(const LongReadSvParam& param, const CallGroup& group, std::deque<CallGroup>& out) {
  const int n = int(group.size());
  if (n == 0) return;
  const uint32_t pad = uint32_t(param.call_group_pad);
  SplitTables t{param.call_group_max_span, param.call_group_max_count, {}, {}, {}};
  t.right.resize(size_t(n));
  t.left.resize(size_t(n));
  for (int i = 0; i < n; ++i) {
    const CallInterval iv = interval_of(*group[size_t(i)]);
    t.right[size_t(i)] = int32_t(iv.hi + pad);
    t.left[size_t(i)] = iv.lo <= pad ? 0 : int32_t(iv.lo - pad);
  }
  // The running maximum and minimum make right[e - 1] and left[s] bound members s to e - 1, even
  // when an early long call reaches past later ones.
  for (int i = 1; i < n; ++i) t.right[size_t(i)] = std::max(t.right[size_t(i)], t.right[size_t(i - 1)]);
  for (int i = n - 2; i >= 0; --i) t.left[size_t(i)] = std::min(t.left[size_t(i)], t.left[size_t(i + 1)]);
  t.overlap.resize(size_t(n));
  for (int i = 0; i + 1 < n; ++i) t.overlap[size_t(i)] = t.right[size_t(i)] - t.left[size_t(i + 1)];
  std::vector<int> cuts = {0, n};
  split(t, 0, n, cuts);
  std::sort(cuts.begin(), cuts.end());
  for (size_t k = 0; k + 1 < cuts.size(); ++k)
    out.emplace_back(group.begin() + cuts[k], group.begin() + cuts[k + 1]);
}

void groupCallCandidates(const LongReadSvParam& param, std::vector<SVCalledCandidate>& candidates,
                         std::deque<CallShard>& out) {
  std::deque<CallGroup> groups;
  GroupBuilder builder(param, groups);
  for (SVCalledCandidate& c : candidates) {
    if (!c.isLink) continue;
    if (!indel_like(c, param.max_sv_size)) {
      // This group enters the list ahead of a builder group still open, so the list need not
      // follow position order.
      if (!param.ignore_bnd) groups.push_back({&c});
      continue;
    }
    builder.add(&c, interval_of(c));
  }
  // The last group is still open after the loop and would be lost without this.
  builder.close();
  // Shards: a group joins while on the shard's contig and its first member
  // starts within group_shard_size of the shard's first group.
  int32_t tid = 0;
  int64_t start = 0;
  for (CallGroup& g : groups) {
    const SVCalledCandidate& key = *g.front();
    if (out.empty() || key.bnds[0].tid != tid || start + param.group_shard_size < int64_t(key.bnds[0].pos)) {
      out.emplace_back();
      tid = key.bnds[0].tid;
      start = key.bnds[0].pos;
    }
    out.back().push_back(std::move(g));
  }
}
