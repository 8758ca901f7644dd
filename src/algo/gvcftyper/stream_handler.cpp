// The per-thread genotyper of the streaming path: it walks one window of
// positions that the window reader marked, with the records the reader
// fetched, and keeps the written lines in memory for the window writer.
#include <algorithm>
#include <climits>
#include <cstring>

#include "algo/gvcftyper/gvcftyper.h"
#include "base/invariant.h"
#include "base/timer.h"

GVCFtyper::StreamHandler::StreamHandler(const AlgoContext* ctx, GVCFtyper& algo, Streamer* streamer,
                                        const GVCFIntervals* intervals)
    : Engine(ctx, algo), streamer(streamer), intervals_(intervals) {}

GVCFtyper::StreamHandler::~StreamHandler() = default;

void GVCFtyper::StreamHandler::exec(Locus, Locus) { QM_REQUIRE(!"StreamHandler::exec is never called"); }

void GVCFtyper::StreamHandler::emit(VCFRecord& rec) {
  line_.clear();
  rec.write(line_, owner.sampleNames);
  output_->push_back({line_, static_cast<uint32_t>(rec.end), static_cast<uint32_t>(rec.pos)});
}

namespace {

// Marks a site outside the intervals that is genotyped without writing.
constexpr uint8_t kQuietSite = 8;

bool is_block(const VCFCache::Event* ev) {
  return ev->columnLength(2) == 9 && std::memcmp(ev->column(2), "<NON_REF>", 9) == 0;
}

// Whether an input's variant record starting at p reaches past `to`.
bool variant_reaches(const GVCFtyper::StreamTask& task, Locus p, Locus to) {
  for (const auto& list : task.inputs)
    for (const VCFCache::Event* ev : list) {
      if (ev->start > p) break;
      if (ev->start == p && ev->end > to && !is_block(ev)) return true;
    }
  return false;
}

}  // namespace

void GVCFtyper::StreamHandler::processWindow(StreamTask& task) {
  static TimerStat* timer = get_timer("call");
  TimerScope scope(timer);
  auto mark = [&](Locus p) -> uint8_t& { return task.marks[p - task.windowStart]; };
  if (intervals_ && !intervals_->empty()) {
    auto it = intervals_->find(task.contig);
    if (it == intervals_->end()) return;
    Locus prevEnd = 0;
    const auto& list = it->second;
    for (size_t k = 0; k <= list.size() && prevEnd < task.spanEnd; ++k) {
      Locus nextStart = k < list.size() ? list[k].first : UINT32_MAX;
      // Outside the intervals nothing is written; but a variant that starts
      // there and reaches into the next interval is genotyped all the same,
      // for the deletions it calls there, as the shard path does before a
      // shard.
      for (Locus p = std::max(prevEnd, task.spanStart); p < std::min(nextStart, task.spanEnd); ++p) {
        uint8_t& m = mark(p);
        m = (m & 1) && nextStart != UINT32_MAX && variant_reaches(task, p, nextStart) ? (m | kQuietSite) : 0;
      }
      if (k < list.size()) prevEnd = std::max(prevEnd, list[k].second);
    }
  }
  for (InputRecord& r : records) {
    r.record = nullptr;
    r.alts.clear();
  }
  output_ = &task.output;
  for (Locus p = task.spanStart; p < task.spanEnd; ++p) {
    const uint8_t m = mark(p);
    if (m == 0 || (!(m & 1) && emitMode == kEmitVariant)) continue;
    int starting = 0, spanning = 0;
    for (size_t i = 0; i < records.size() && i < task.inputs.size(); ++i) {
      const VCFCache::Event* starts = nullptr;
      const VCFCache::Event* covers = nullptr;
      for (const VCFCache::Event* ev : task.inputs[i]) {
        if (ev->end <= p) continue;
        if (ev->start > p) break;
        if (ev->start == p) {
          starts = ev;
          break;
        }
        if (!covers) covers = ev;
      }
      const VCFCache::Event* chosen = starts ? starts : covers;
      if (chosen) {
        records[i].set(chosen);
      } else {
        records[i].record = nullptr;
        records[i].alts.clear();
      }
      if (starts) ++starting;
      else if (covers) ++spanning;
    }
    if ((starting > 0 || emitMode != kEmitVariant) && starting + spanning > 0) {
      quiet = (m & kQuietSite) != 0;
      callSite(task.contig.c_str(), p, records, task.refStart, task.refEnd, task.refBases, task.dbsnp);
      quiet = false;
    }
  }
  calledDeletions.clear();
  output_ = nullptr;
}
