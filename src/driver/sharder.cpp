#include "driver/sharder.h"

#include <stdlib.h>

#include <algorithm>
#include <cassert>
#include <cstring>

#include "base/sysinfo.h"
#include "driver/driver_args.h"
#include "driver/plain_message.h"
#include "genome/interval.h"

bool is_no_coor(const char* contig) { return contig && std::strcmp(contig, kNoCoorContig) == 0; }

ShardScheduler::ShardScheduler(int threads, int groupLen, int groupGap, int interPolicy, int intraPolicy)
    : queues(threads > 0 ? threads : 1),
      groupLen(groupLen),
      groupGap(groupGap),
      interPolicy(interPolicy),
      intraPolicy(intraPolicy) {}

bool ShardScheduler::refill(std::deque<Shard>& queue) {
  queue.clear();
  Shard s;
  if (pending.contig) {
    s = pending;
    pending = Shard();
  } else if (!nextShard(s)) {
    return false;
  }
  const char* contig = s.contig;
  const Locus groupStart = s.start;
  const Locus firstEnd = s.end;
  for (;;) {
    queue.push_back(s);
    const Locus extent = s.end - groupStart;
    if (extent >= static_cast<Locus>(groupLen) || is_no_coor(s.contig)) break;
    if (!nextShard(s)) break;
    // Distance from the end of the group's first shard: a group spans at
    // most about groupLen bases of one contig, whatever the shard size.
    const int32_t gap = static_cast<int32_t>(s.start - firstEnd);
    if (s.contig != contig || gap > groupGap) {
      pending = s;
      break;
    }
  }
  return !queue.empty();
}

bool ShardScheduler::getNext(Shard& out, int threadIndex) {
  std::lock_guard<std::mutex> lock(mutex);
  assert(threadIndex < static_cast<int>(queues.size()));
  size_t q = 0;
  if (threadIndex < 0) {
    // Only one walker is running: serve the lowest seq first, so that the
    // shard the output frontier waits for is never left behind in the queue
    // of a held walker.
    bool found = false;
    for (size_t i = 0; i < queues.size(); ++i) {
      if (queues[i].empty()) continue;
      if (!found || queues[i].front().seq < queues[q].front().seq) q = i;
      found = true;
    }
  } else {
    q = static_cast<size_t>(threadIndex);
  }
  std::deque<Shard>& own = queues[q];
  if (!own.empty() || refill(own)) {
    out = own.front();
    own.pop_front();
    return true;
  }

  std::vector<size_t> nonEmpty;
  for (size_t i = 0; i < queues.size(); ++i)
    if (!queues[i].empty()) nonEmpty.push_back(i);
  if (nonEmpty.empty()) return false;
  size_t victim = nonEmpty[0];
  switch (interPolicy) {
    case kStealLeast:
      for (size_t i : nonEmpty)
        if (queues[i].size() < queues[victim].size()) victim = i;
      break;
    case kStealMost:
      for (size_t i : nonEmpty)
        if (queues[i].size() > queues[victim].size()) victim = i;
      break;
    default:
      victim = nonEmpty[static_cast<size_t>(nrand48(randState)) % nonEmpty.size()];
      break;
  }
  std::deque<Shard>& from = queues[victim];
  size_t pick = 0;
  switch (intraPolicy) {
    case kStealFirst:
      break;
    case kStealLast:
      pick = from.size() - 1;
      break;
    default:
      pick = static_cast<size_t>(nrand48(randState)) % from.size();
      break;
  }
  out = from[pick];
  from.erase(from.begin() + static_cast<std::ptrdiff_t>(pick));
  return true;
}

Sharder::Sharder(const std::vector<Shard>& regionList, const DriverArgs& args)
    : ShardScheduler(args.thread_count, args.group_ref_len, args.group_ref_gap, args.inter_steal_policy,
                     args.intra_steal_policy),
      regions(regionList),
      shardLen(args.shard_size),
      capacity(static_cast<uint32_t>(args.scheduler_capacity)),
      capacityLow(static_cast<uint32_t>(static_cast<int>(capacity * 0.8))),
      memCapacity(static_cast<int64_t>(args.scheduler_memory_capacity)),
      memCapacityLow(static_cast<int64_t>(static_cast<double>(memCapacity) * 0.8)),
      partCapacity(args.scheduler_part_capacity > 0
                       ? args.scheduler_part_capacity
                       : std::max(kMinPartCapacity, kPartsPerThread * std::max(args.thread_count, 1))),
      partCapacityLow(partCapacity * 4 / 5),
      progressLevel(g_progress_level),
      active(args.thread_count > 0 ? args.thread_count : 1) {
  assert(shardLen > 0);
  const int n = static_cast<int>(regions.size());
  if (n > 0) {
    int k = n;
    while (k > 0 && is_no_coor(regions[k - 1].contig)) --k;
    // Reads without coordinates are cut first (they take long and would
    // otherwise finish the run alone) but merged last.
    if (k == n || k == 0) {
      curRegion = wrapAt = 0;
    } else {
      curRegion = wrapAt = k;
    }
    passEnd = n;
    curPos = regions[curRegion].start;
    curGroup = regions[curRegion].region;
    frontGroup = regions[0].region;
    frontSeq = wrapAt > 0 ? -1 : 0;
    groups.resize(static_cast<size_t>(regions.back().region) + 1);
    for (const Shard& r : regions) groups[r.region].used = true;
  }
  for (const Shard& r : regions)
    if (r.start < r.end) totalBases += r.end - r.start;
  startTime_ = wall_time_seconds();
}

bool Sharder::getNext(Shard& out, int threadIndex) {
  return ShardScheduler::getNext(out, active.load(std::memory_order_relaxed) > 1 ? threadIndex : -1);
}

bool Sharder::fewerLeftThan(int n) {
  std::lock_guard<std::mutex> lock(mutex);
  int64_t left = pending.contig ? 1 : 0;
  for (const std::deque<Shard>& q : queues) left += static_cast<int64_t>(q.size());
  // Every region gives at least one shard; the count stops once it reaches n.
  auto count = [&](int from, int to, Locus firstStart) {
    for (int r = from; r < to && left < n; ++r) {
      const Locus start = r == from ? firstStart : regions[r].start;
      const uint64_t len = regions[r].end > start ? regions[r].end - start : 0;
      left += static_cast<int64_t>(std::max<uint64_t>(1, (len + shardLen - 1) / shardLen));
    }
  };
  if (curRegion >= 0) {
    count(curRegion, passEnd, curPos);
    if (wrapAt >= 1) count(0, wrapAt, regions[0].start);
  }
  return left < n;
}

void Sharder::openGroup(int group) {
  if (group == curGroup) return;
  groups[curGroup].endSeq = nextSeq;
  curGroup = group;
  groups[curGroup].firstSeq = nextSeq;
}

bool Sharder::nextShard(Shard& out) {
  if (curRegion < 0) return false;
  const Shard& region = regions[curRegion];
  out = region;
  out.start = curPos;
  out.seq = nextSeq++;
  out.firstWithCoordinates = !firstWithCoordinatesCut && !is_no_coor(out.contig) ? 1 : 0;
  if (out.firstWithCoordinates) firstWithCoordinatesCut = true;
  // 64-bit so that a shard near the top of the coordinate range cannot wrap.
  const uint64_t end = static_cast<uint64_t>(curPos) + shardLen;
  if (end < region.end) {
    out.end = curPos = static_cast<Locus>(end);
    return true;
  }
  out.end = region.end;
  ++curRegion;
  if (curRegion < passEnd) {
    curPos = regions[curRegion].start;
    openGroup(regions[curRegion].region);
    return true;
  }
  if (wrapAt >= 1) {
    passEnd = wrapAt;
    curRegion = wrapAt = 0;
    curPos = regions[0].start;
    openGroup(regions[0].region);
    frontGroup = curGroup;
    frontSeq = groups[curGroup].firstSeq;
    return true;
  }
  curRegion = -1;
  groups[curGroup].endSeq = nextSeq;
  mergeCond.notify_one();
  return true;
}

void Sharder::printProgress(const Shard& shard, int percent, size_t queued) const {
  const double elapsed = wall_time_seconds() - startTime_;
  const double remaining = elapsed / percent * (100 - percent);
  QM_EPRINTF(
      "progress %d%% @%s:%d, elapsed %.1fs, est remaining %.1fs, peak mem %dMB, user %.1fs, sys %.1fs, output "
      "queue size %d\n",
      percent, shard.contig, static_cast<int>(shard.start + 1), elapsed, remaining,
      static_cast<int>(peak_rss_bytes() >> 20), userMicros / 1e6, sysMicros / 1e6, static_cast<int>(queued));
}

void Sharder::advanceFrontier(std::map<Shard, Results, ShardOrder>::iterator filed) {
  auto it = filed;
  do {
    ++frontSeq;
    if (frontSeq == groups[frontGroup].endSeq) {
      // A group index no region carries would otherwise stop the frontier.
      do ++frontGroup;
      while (frontGroup < static_cast<int>(groups.size()) && !groups[frontGroup].used);
      if (frontGroup == static_cast<int>(groups.size())) {
        frontGroup = -1;
        return;
      }
      frontSeq = groups[frontGroup].firstSeq;
    }
    ++it;
  } while (it != finished.end() && it->first.region == frontGroup && it->first.seq == frontSeq);
}

void Sharder::fileResults(const Shard& shard, Results results, int64_t shardUser, int64_t shardSys) {
  std::unique_lock<std::mutex> lock(mutex);
  --active;
  for (const std::unique_ptr<Algo::Result>& r : results) {
    if (!r) continue;
    memory += r->size();
    parts += r->parts();
  }
  userMicros += shardUser;
  sysMicros += shardSys;
  if (progressLevel != 0) {
    const int64_t before = totalBases > 0 ? doneBases * 100 / totalBases : 0;
    if (shard.start < shard.end) doneBases += shard.end - shard.start;
    if (totalBases > 0) {
      const int64_t now = doneBases * 100 / totalBases;
      if (now / 5 > before / 5) printProgress(shard, static_cast<int>(now), finished.size());
    }
  }
  auto [it, inserted] = finished.emplace(shard, std::move(results));
  assert(inserted && "shard filed twice");
  (void)inserted;
  if (shard.region == frontGroup && shard.seq == frontSeq) advanceFrontier(it);
  mergeCond.notify_one();

  for (;;) {
    const bool overParts = parts > partCapacity;
    if (!overParts && finished.size() <= capacity && memory <= memCapacity) break;
    // Part files are held to their bound strictly: while the merge has
    // results to take in, which it does without any walker's help, every
    // walker waits for it, the one at the frontier included; else a walker
    // faster than the merge piles up files without end. Otherwise only the
    // walkers can move the frontier: the walker at the frontier, and the
    // last one not held, keep going.
    if (!overParts || !mergeHasWork()) {
      if (frontGroup < 0 || frontSeq < 0 || frontSeq >= shard.seq) break;
      if (active.load() == 0) break;
    }
    walkerCond.wait(lock);
  }
  ++active;
}

bool Sharder::mergeHasWork() const { return taken > 0 || (!finished.empty() && isReady(finished.begin()->first)); }

bool Sharder::isReady(const Shard& s) const {
  return frontGroup < 0 || s.region < frontGroup || (s.region == frontGroup && s.seq < frontSeq);
}

bool Sharder::takeFinished(std::vector<Shard>& shards, std::vector<Results>& results) {
  std::unique_lock<std::mutex> lock(mutex);
  shards.clear();
  results.clear();
  for (;;) {
    while (!finished.empty()) {
      auto it = finished.begin();
      if (!isReady(it->first)) break;
      const Shard& s = it->first;
      shards.push_back(s);
      results.push_back(std::move(it->second));
      finished.erase(it);
    }
    if (!shards.empty()) {
      taken += static_cast<int64_t>(shards.size());
      return true;
    }
    if (curRegion < 0 && frontGroup < 0) return false;
    mergeCond.wait(lock);
  }
}

void Sharder::releaseMemory(int64_t bytes, int64_t partFiles) {
  std::lock_guard<std::mutex> lock(mutex);
  memory -= bytes;
  parts -= partFiles;
  --taken;
  // Walkers held for the merge look again once it has nothing left to do.
  if ((finished.size() <= capacityLow && memory <= memCapacityLow && parts <= partCapacityLow) || !mergeHasWork())
    walkerCond.notify_all();
}
