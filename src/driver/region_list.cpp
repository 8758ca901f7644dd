#include "driver/region_list.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/report.h"
#include "driver/plain_message.h"
#include "driver/sharder.h"
#include "genome/interval_list.h"

namespace {

// For each contig of the list, the run's contig of that name, or null.
std::vector<const Contig*> run_contigs_of(const IntervalList& list, const std::vector<Contig>& contigs) {
  std::unordered_map<std::string_view, const Contig*> byName;
  for (const Contig& c : contigs) byName.emplace(c.name, &c);
  std::vector<const Contig*> out;
  out.reserve(list.contigs().size());
  for (const Contig& c : list.contigs()) {
    auto it = byName.find(c.name);
    out.push_back(it == byName.end() ? nullptr : it->second);
  }
  return out;
}

// Clipping an interval to its contig runs less than the user asked for, so
// each given interval that reaches past its contig's end is named once.
// Padding is checked before it is added: a padded end past the contig's end
// is ours, not the user's.
void warn_past_contig_ends(const IntervalList& list, const std::vector<const Contig*>& runContigs) {
  // A Picard list's intervals past the lengths its header declares, which
  // are the reference's (the run refuses other lengths), were named as the
  // list was read.
  for (const GivenInterval& iv : list.given()) {
    const Contig* c = runContigs[iv.contig];
    if (c && !is_no_coor(c->name)) list.warnPastEnd(iv, c->name, c->end);
  }
}

// One entry per interval, clipped to its contig, in contig-list order.
// Returns false when no interval lies on a known contig within its length.
bool fill_interval_array(const std::vector<Contig>& contigs, const IntervalList& list, std::vector<Contig>& out) {
  const std::vector<const Contig*> runContigs = run_contigs_of(list, contigs);
  warn_past_contig_ends(list, runContigs);
  IntervalMap byContig;
  list.toMap(byContig);
  size_t total = 0;
  for (const auto& [name, ivs] : byContig) total += ivs.size();
  out.reserve(total);
  for (const Contig& c : contigs) {
    auto it = byContig.find(c.name);
    if (it == byContig.end()) continue;
    for (const Interval& iv : it->second) {
      // Past the contig's end nothing is left to walk, and its length would
      // wrap; dropping it here keeps the region numbering without gaps (the
      // given interval it came from has been named above).
      if (!is_no_coor(c.name) && iv.start >= c.end) continue;
      out.push_back({c.name, std::max(iv.start, c.start), std::min(iv.end, c.end)});
    }
    byContig.erase(it);
  }
  if (!byContig.empty()) {
    // Each is named with the first interval that asks for it: what the user
    // has to find and fix.
    const std::vector<GivenInterval>& given = list.given();
    std::vector<size_t> first(list.contigs().size(), given.size());
    for (size_t i = given.size(); i-- > 0;) first[given[i].contig] = i;
    for (const auto& entry : byContig)
      QM_EPRINTF("Unknown contig %s of interval %s, ignored\n", entry.first.c_str(),
                 list.describe(given[first[list.contigId(entry.first.c_str())]]).c_str());
  }
  // A mistyped contig must not turn into an empty run that reports success,
  // nor must an empty list or one wholly past its contigs' ends.
  if (out.empty() && !byContig.empty()) {
    QM_REPORT_ERROR("No interval is on a known contig\n");
    return false;
  }
  if (out.empty()) {
    QM_REPORT_ERROR("No interval to process\n");
    return false;
  }
  return true;
}

// A shard interval as far as its contig goes: a whole contig or an open end
// shows the contig's last base, not the largest locus.
std::string shard_text(const Interval& iv, const Contig& contig) {
  return interval_to_string({iv.contig, iv.start, std::min(iv.end, contig.end)});
}

// The merged shard set must be one stretch: each contig one interval, and
// contigs in a row joined end to start.
bool check_contiguous(const std::vector<Contig>& contigs, const IntervalMap& shards) {
  int prev = -1;
  for (int i = 0; i < static_cast<int>(contigs.size()); ++i) {
    auto it = shards.find(contigs[i].name);
    if (it == shards.end()) continue;
    const std::vector<Interval>& ivs = it->second;
    if (prev >= 0) {
      const Interval& before = shards.find(contigs[prev].name)->second.front();
      if (i != prev + 1 || before.end < contigs[prev].end || ivs.front().start != 0) {
        QM_REPORT_ERROR("Discontinuity between shard %s and %s\n", shard_text(before, contigs[prev]).c_str(),
                        shard_text(ivs.front(), contigs[i]).c_str());
        return false;
      }
    }
    if (ivs.size() > 1) {
      QM_REPORT_ERROR("Discontinuity between shard %s and %s\n", shard_text(ivs[0], contigs[i]).c_str(),
                      shard_text(ivs[1], contigs[i]).c_str());
      return false;
    }
    prev = i;
  }
  return true;
}

}  // namespace

bool check_shard_contigs(const std::vector<Contig>& contigs, const IntervalMap& shards) {
  for (const auto& [name, ivs] : shards) {
    auto c = std::find_if(contigs.begin(), contigs.end(), [&](const Contig& k) { return name == k.name; });
    if (c == contigs.end() && !ivs.empty()) {
      QM_REPORT_ERROR("Shard %s is not on a contig of the reference or the inputs\n",
                      interval_as_written(ivs.front()).c_str());
      return false;
    }
    // Such a shard would run on nothing and leave an empty output, where an
    // interval past the end stops the run: a piece of no base of the genome
    // is a scatter made for another reference.
    for (const Interval& iv : ivs) {
      if (c == contigs.end() || is_no_coor(c->name) || iv.start < c->end) continue;
      QM_REPORT_ERROR("Shard %s lies beyond the end of contig %s (%u bases)\n", interval_as_written(iv).c_str(),
                      c->name, c->end);
      return false;
    }
  }
  return true;
}

bool check_interval_contigs(const IntervalList& list, const std::vector<Contig>& contigs, bool fromReference) {
  // Prints each length that differs, with the file and line declaring it.
  const int fit = list.checkContigs(contigs, fromReference);
  if (fit < 0) return false;
  if (fit > 0 || !fromReference) return true;
  const std::vector<const Contig*> runContigs = run_contigs_of(list, contigs);
  for (const GivenInterval& iv : list.given()) {
    if (runContigs[iv.contig]) continue;
    std::fputs(ERRFMT("Contig %s of interval %s is not in the reference\n", list.contigs()[iv.contig].name,
                      list.describe(iv).c_str()),
               stderr);
    return false;
  }
  // No interval names it: a contig that a file's header declares.
  for (size_t id = 0; id < runContigs.size(); ++id) {
    if (runContigs[id]) continue;
    const int source = list.declaredBy(id);
    if (source >= 0) {
      std::fputs(ERRFMT("Contig %s declared by interval file %s is not in the reference\n", list.contigs()[id].name,
                        list.sources()[source].c_str()),
                 stderr);
    } else {
      std::fputs(ERRFMT("Contig %s of the interval list is not in the reference\n", list.contigs()[id].name), stderr);
    }
    return false;
  }
  return true;
}

bool build_region_list(const std::vector<Contig>& contigs, const IntervalList* intervals,
                       const IntervalMap* shards, RegionList& out, std::ostream& report) {
  out = RegionList();
  if (intervals) {
    if (!fill_interval_array(contigs, *intervals, out.intervals)) return false;
  } else {
    out.intervals = contigs;
  }

  const std::vector<Contig>& array = out.intervals;
  if (!shards || shards->empty()) {
    out.regions.reserve(array.size());
    for (size_t i = 0; i < array.size(); ++i) {
      const Contig& e = array[i];
      out.regions.push_back({e.name, e.start, e.end, static_cast<int32_t>(i), 0, &e});
      out.bases += e.end - e.start;
    }
  } else {
    IntervalMap merged = *shards;
    merge_interval_map(merged);
    if (!check_contiguous(contigs, merged)) return false;
    const std::vector<Interval>* cur = nullptr;
    const char* curContig = nullptr;
    size_t k = 0;
    for (size_t i = 0; i < array.size(); ++i) {
      const Contig& e = array[i];
      if (e.name != curContig) {
        curContig = e.name;
        k = 0;
        auto it = merged.find(e.name);
        cur = it == merged.end() ? nullptr : &it->second;
      }
      if (!cur) continue;
      const std::vector<Interval>& ivs = *cur;
      const int32_t region = static_cast<int32_t>(i);
      if (is_no_coor(e.name)) {
        out.regions.push_back(
            {e.name, std::max(e.start, ivs[0].start), std::min(e.end, ivs[0].end), region, 0, &e});
        continue;
      }
      while (k < ivs.size() && ivs[k].end <= e.start) ++k;
      while (k < ivs.size() && ivs[k].start < e.end) {
        const Locus s = std::max(e.start, ivs[k].start), t = std::min(e.end, ivs[k].end);
        out.regions.push_back({e.name, s, t, region, 0, &e});
        out.bases += t - s;
        if (ivs[k].end > e.end) break;  // it may overlap the next entry too
        ++k;
      }
    }
  }
  report << "contig: " << array.size() << " intervals " << out.bases << " bases\n";
  return true;
}
