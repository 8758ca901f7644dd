/*
 * Formats score-info lines and loads them back into a sorted array that answers a read with its
 * mate's values. Both passes share the position and score functions here, so values from a line
 * compare directly with values from a read. MateInfoByVcf::load parses the events in blocks, joins
 * them in order, sorts and drops repeats; find is then a binary search over the result.
 */
#include "algo/dedup/score_info.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <future>

#include "base/coop/thread_coop.h"
#include "base/exception.h"
#include "base/timer.h"
#include "reads/read.h"

int32_t read_unclipped_5p(const Read& r, bool countClips) {
  int lead = 0, trail = 0;
  if (countClips) r.getSoftClips(lead, trail);
  // `end` is exclusive: a reverse read over [100, 150) with 5 trailing clipped bases gives 154,
  // and a forward one with 5 leading gives 95.
  if (r.flag & 0x10) return static_cast<int32_t>(r.end) - 1 + trail;
  return static_cast<int32_t>(r.pos) - lead;
}

int32_t read_dup_score(const Read& r) {
  const uint8_t* q = r.quals;
  // BAM fills absent qualities with 0xFF, so the first byte tells. Qualities 30, 14, 15 score 45.
  if (!q || r.len <= 0 || q[0] == 0xFF) return 0;
  int32_t s = 0;
  for (int32_t i = 0; i < r.len; ++i)
    if (q[i] >= 15) s += q[i];
  return s;
}

void format_score_info_line(std::string& out, const char* mateContig, const Read& r, int32_t ordinal) {
  char head[160];
  // The separators and six numbers fit well within the buffer; the names, which have no such
  // bound, are appended outside it.
  int n = std::snprintf(head, sizeof head, "\t%u\t*\t*\t*\t*\t*\t%d;%d;%d;%d;%d;", static_cast<unsigned>(r.mpos + 1),
                        read_unclipped_5p(r), static_cast<int32_t>(r.end), read_dup_score(r),
                        static_cast<int32_t>(r.flagWord()), ordinal);
  out.append(mateContig);
  out.append(head, n);
  out.append(r.name);
  out.push_back('\n');
}

int32_t score_info_key(const char* name, int bit) {
  uint32_t h = 0;
  // The signed-byte cast gives the same hash whether plain char is signed or not, and unsigned
  // overflow wraps. "AB" gives 65 * 131 + 66 = 8581, and with bit 1 the key 17163.
  for (const char* p = name; *p; ++p) h = h * 131u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*p)));
  return static_cast<int32_t>((h << 1) | static_cast<uint32_t>(bit & 1));
}

static constexpr int32_t kNameChunk = 1 << 20;

// Five "-?[0-9]*;" fields; false when the text ends first.
static bool parseFive(const char*& p, int32_t* out) {
  // "-3;150;900;99;2;r" yields -3, 150, 900, 99, 2 and leaves p at the name.
  for (int k = 0; k < 5; ++k) {
    bool neg = false;
    if (*p == '-') {
      neg = true;
      ++p;
    }
    int64_t v = 0;
    while (*p && *p != ';') v = v * 10 + (*p++ - '0');
    if (*p != ';') return false;
    ++p;
    out[k] = static_cast<int32_t>(neg ? -v : v);
  }
  return true;
}

void parseScoreInfoBlock(ScoreInfoTaskData& task, const std::vector<const VCFEvent*>& events, size_t begin,
                         size_t end) {
  task.formatError = false;
  for (size_t i = begin; i < end; ++i) {
    const VCFEvent* ev = events[i];
    const char* p = ev->column(5);
    int32_t v[5];
    if (!parseFive(p, v)) {
      task.formatError = true;
      return;
    }
    const int32_t len = static_cast<int32_t>(std::strlen(p)) + 1;
    // Chunks are never resized, so the name pointers in records stay valid; a name longer than a
    // chunk gets one of its own size.
    if (task.chunks.empty() || task.chunkUsed + len > kNameChunk) {
      task.chunks.emplace_back(new char[std::max(kNameChunk, len)]);
      task.chunkUsed = 0;
    }
    char* name = task.chunks.back().get() + task.chunkUsed;
    std::memcpy(name, p, len);
    task.chunkUsed += len;
    MateInfoRecord rec;
    rec.pos = static_cast<int32_t>(ev->start);
    rec.key = score_info_key(name, (v[3] & 0x40) ? 0 : 1);
    rec.name = name;
    rec.v = {v[0], v[1], v[2], v[3], v[4]};
    task.records.push_back(rec);
  }
}

static bool recordLess(const MateInfoRecord& a, const MateInfoRecord& b) {
  if (a.pos != b.pos) return static_cast<uint32_t>(a.pos) < static_cast<uint32_t>(b.pos);
  if (a.key != b.key) return a.key < b.key;
  return std::strcmp(a.name, b.name) < 0;
}

void MateInfoByVcf::load(const std::vector<const VCFEvent*>& events, thread_coop* pool) {
  static TimerStat* loadTimer = get_timer("MateInfoByVcf::load");
  static TimerStat* parseTimer = get_timer("MateInfoByVcf::parse_events");
  static TimerStat* buildTimer = get_timer("MateInfoByVcf::buildInfoMap");
  TimerScope t(loadTimer);
  records_.clear();
  chunks_.clear();
  constexpr size_t kBlock = 20000;
  const size_t n = events.size();
  // 45000 events make three blocks, the last with 5000; no events still make one empty block.
  const size_t nblocks = n == 0 ? 1 : (n - 1) / kBlock + 1;
  std::vector<ScoreInfoTaskData> tasks(nblocks);
  {
    TimerScope tp(parseTimer);
    if (pool && nblocks > 1) {
      std::vector<std::future<void>> futures;
      for (size_t b = 0; b < nblocks; ++b) {
        futures.push_back(pool->submit([&, b] {
          parseScoreInfoBlock(tasks[b], events, b * kBlock, std::min(n, (b + 1) * kBlock));
        }));
      }
      // Every future is waited for before rethrowing, because the jobs hold references to this
      // frame's tasks and events.
      std::exception_ptr first;
      for (std::future<void>& f : futures) {
        // Help with what is queued, then wait for what others took.
        thread_coop::work(pool, 0);
        try {
          f.get();
        } catch (...) {
          if (!first) first = std::current_exception();
        }
      }
      if (first) std::rethrow_exception(first);
    } else {
      for (size_t b = 0; b < nblocks; ++b)
        parseScoreInfoBlock(tasks[b], events, b * kBlock, std::min(n, (b + 1) * kBlock));
    }
  }
  TimerScope tb(buildTimer);
  bool formatError = false;
  size_t total = 0;
  for (const ScoreInfoTaskData& task : tasks) total += task.records.size();
  records_.reserve(total);
  for (ScoreInfoTaskData& task : tasks) {
    formatError = formatError || task.formatError;
    records_.insert(records_.end(), task.records.begin(), task.records.end());
    // Moving the owner does not move the characters, so the copied records still point at their
    // names.
    for (std::unique_ptr<char[]>& c : task.chunks) chunks_.push_back(std::move(c));
  }
  // Stable, so that of equal records the first loaded stays.
  std::stable_sort(records_.begin(), records_.end(), recordLess);
  records_.erase(std::unique(records_.begin(), records_.end(),
                             [](const MateInfoRecord& a, const MateInfoRecord& b) {
                               return !recordLess(a, b) && !recordLess(b, a);
                             }),
                 records_.end());
  // Thrown only after sorting, so find works on the records that were kept.
  if (formatError) throw RuntimeError("Dedup: score info fie is in incorrect format or corrupted");
}

const MateInfoValues* MateInfoByVcf::find(const Read& read) const {
  MateInfoRecord probe;
  probe.pos = static_cast<int32_t>(read.pos);
  // The mate filed its line at this read's start, with bit 1 if it lacks READ1. A READ1 read
  // therefore probes with 1 and any other with 0, which keeps it from finding its own kind of
  // line.
  probe.key = score_info_key(read.name, (read.flag & 0x40) ? 1 : 0);
  probe.name = read.name;
  auto it = std::lower_bound(records_.begin(), records_.end(), probe, recordLess);
  if (it == records_.end() || recordLess(probe, *it)) return nullptr;
  // Points into records_, so the result is valid only until the next load.
  return &it->v;
}
