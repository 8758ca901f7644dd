/*
 * Parses a recalibration report into cells, folds them into one byte array per read group and
 * event, and rewrites qualities by indexing those arrays. Loading numbers the read groups and then
 * builds the arrays at once, or leaves that to delayed_init, which can spread the work over a
 * thread pool. The build drops the loaded cells, so quantization levels must be set before it;
 * plot use skips it and keeps the cells. getRGIndex must have stored a platform for a read group
 * before recalibrateRead will change its reads.
 */
#include "algo/qualcal/read_qual_cal.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>

#include "base/coop/thread_coop.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/parse_number.h"
#include "base/string_split.h"
#include "base/timer.h"
#include "io/iohandle.h"
#include "io/iohandle_open.h"
#include "reads/read.h"

namespace {

// A line holds at most 4093 characters before its newline.
constexpr int kLineBuffer = 4095;

// Tables must come in this order: the arguments hold the quality, cycle and context limits that
// parseRow checks later rows against.
const char* const kTableNames[5] = {"Arguments", "Quantized", "RecalTable0", "RecalTable1", "RecalTable2"};
const int kTableColumns[5] = {2, 3, 6, 6, 8};

int event_of(const std::string& s) {
  if (s == "M") return kEventM;
  if (s == "I") return kEventI;
  if (s == "D") return kEventD;
  return -1;
}

void print_tokens_error(int n, const std::string& line) {
  std::fprintf(stderr, "%s%d%s%s\n", ERRTXT("there should be "), n, " tokens in this line: ", line.c_str());
}

// Error counts are kept as whole multiples of 1/kErrorUnit, so adding cells together brings in no
// rounding; users divide by kErrorUnit.
int64_t error_units(const std::string& text) { return std::llrint(std::strtod(text.c_str(), nullptr) * kErrorUnit); }

}  // namespace

ReadQualCal::ReadQualCal(const std::string& path, int plot) : path_(path), plot_(plot != 0) {}

ReadQualCal::~ReadQualCal() = default;

// Takes effect only in buildLookupTables, so a call after the build changes nothing. An empty list
// leaves the identity map in place.
void ReadQualCal::setQuantizationLevels(const std::vector<int>& levels) {
  levels_ = levels;
  levelsGiven_ = true;
  if (levels.empty()) std::fputs(QM_FMT("Warning: the static quantization level is 0!\n"), stderr);
}

void ReadQualCal::init(int deferred) {
  static TimerStat* timer = get_timer("ReadQualCal::init");
  TimerScope t(timer);
  // Set before loading, because loadTable reads it to decide whether to build the lookups itself.
  deferred_ = deferred != 0;
  if (!loadTable()) throw InvalidArgument(std::string(ERRTXT("QualCal failed to load table file ")) + path_);
}

void ReadQualCal::delayed_init(thread_coop* pool) {
  static TimerStat* timer = get_timer("ReadQualCal::delayed_init");
  TimerScope t(timer);
  pool_ = pool;
  // Clearing deferred_ makes a second call do nothing; a rebuild would find the cells gone and
  // leave every lookup null.
  if (!plot_ && deferred_) {
    buildLookupTables();
    deferred_ = false;
  }
}

bool ReadQualCal::readLine(IOHandle* in, std::string& line) {
  char buf[kLineBuffer];
  ssize_t n = in->read_until(buf, sizeof buf, '\n');
  // End of input and a failed read both end here, while a blank line has n = 1 and succeeds with
  // empty text.
  if (n < 1) return false;
  // A full buffer may hold only part of a line, so loading stops instead of parsing the remainder
  // as another row.
  if (n >= kLineBuffer - 0 && n == kLineBuffer) throw RuntimeError(ERRTXT("Recal table line is too long\n"));
  if (buf[n - 1] == '\n') n--;
  line.assign(buf, n);
  return true;
}

bool ReadQualCal::loadTable() {
  std::unique_ptr<IOHandle> in(open_iohandle(path_.c_str(), "r"));
  if (!in) {
    std::fputs(ERRFMT("Failed to open file %s: %s\n", path_.c_str(), std::strerror(errno)), stderr);
    return false;
  }
  auto failRead = [&] {
    std::fprintf(stderr, "%s%s\n", ERRTXT("failed to read table file "), path_.c_str());
    return false;
  };
  auto wrongFormat = [&] {
    std::fprintf(stderr, "%s\n", ERRTXT("wrong format for quality table"));
    return false;
  };
  std::string line;
  if (!readLine(in.get(), line)) return failRead();
  // The report header "<tag>:<format>:<table count>", the count a whole
  // number: a BAM or other file given in place of a table would otherwise
  // read as a table of nothing and recalibrate no base.
  std::vector<std::string> f = split_by_char(line, ':');
  int64_t tables = 0;
  if (f.size() < 3 || parse_integer(f[2].c_str(), 10, 0, INT32_MAX, &tables) != 0) {
    std::fprintf(stderr, "%s%s\n", ERRTXT("not a quality calibration table: "), path_.c_str());
    return false;
  }
  // Each table is a line with column and row counts in fields 2 and 3, a line with the name in
  // field 2, a line of column headings that is skipped, the rows, and one closing line.
  for (long i = 0; i < static_cast<long>(tables); i++) {
    if (!readLine(in.get(), line)) return failRead();
    f = split_by_char(line, ':');
    if (f.size() < 4) return wrongFormat();
    const long columns = std::strtol(f[2].c_str(), nullptr, 10);
    const long rows = std::strtol(f[3].c_str(), nullptr, 10);
    if (!readLine(in.get(), line)) return failRead();
    f = split_by_char(line, ':');
    if (f.size() < 3) return wrongFormat();
    const std::string name = f[2];
    if (i < 5 && name != kTableNames[i]) {
      std::fprintf(stderr, "%s%ld-th table %s but got %s\n", ERRTXT("expecting "), i, kTableNames[i], name.c_str());
      return false;
    }
    if (!readLine(in.get(), line)) return failRead();
    // Comes before the column check, which would otherwise index kTableColumns past its five
    // entries.
    if (i >= 5) {
      std::fprintf(stderr, "%s%s\n", ERRTXT("unsupported table "), name.c_str());
      return false;
    }
    if (columns != kTableColumns[i]) {
      std::fprintf(stderr, "%s%d columns but got %ld in this table: %s\n", ERRTXT("there should be "),
                   kTableColumns[i], columns, name.c_str());
      return false;
    }
    if (i == 1) qmap.assign(rows > 0 ? rows : 0, 0);
    for (long r = 0; r < rows; r++) {
      if (!readLine(in.get(), line)) {
        std::fprintf(stderr, "%s%s\n", ERRTXT("table file terminates prematurely: "), path_.c_str());
        return false;
      }
      if (!parseRow(static_cast<int>(i), line)) return false;
    }
    // The closing line is required after the last table too; a file that stops right after its
    // last row fails to load.
    if (!readLine(in.get(), line)) return failRead();
  }
  if (!plot_) {
    // Indices follow the sorted names of the read groups in RecalTable0: "b" and "a" in the file
    // give a = 0 and b = 1. A group found only in later tables gets no index and so no lookup.
    int index = 0;
    std::map<std::string, int> order;
    for (const auto& kv : table0) order[kv.first] = 0;
    for (auto& kv : order) kv.second = index++;
    rgIndexMap = std::move(order);
    if (!deferred_) buildLookupTables();
  }
  return true;
}

// False aborts the load. Rows with an out-of-range quantization level, score or cycle are only
// reported and skipped, and return true.
bool ReadQualCal::parseRow(int table, const std::string& line) {
  std::vector<std::string> f = split_by_char(line, '\t');
  if (table == 0) return args.parseArgument(line);
  if (table == 1) {
    if (f.size() != 3) {
      print_tokens_error(3, line);
      return false;
    }
    const long q = std::strtol(f[0].c_str(), nullptr, 10);
    if (q < 0 || q >= static_cast<long>(qmap.size())) {
      std::fprintf(stderr, "%s%s exceeds the maximum %zu in this line: %s\n", ERRTXT("the quantization level "),
                   f[0].c_str(), qmap.size(), line.c_str());
      return true;
    }
    qmap[q] = static_cast<uint8_t>(std::strtol(f[2].c_str(), nullptr, 10));
    return true;
  }
  // Observations and errors are the last two fields in both layouts: 4 and 5 of six, or 6 and 7 of
  // eight.
  const size_t want = table == 4 ? 8 : 6;
  if (f.size() != want) {
    print_tokens_error(static_cast<int>(want), line);
    return false;
  }
  const std::string& rg = f[0];
  const std::string& evText = table == 2 ? f[1] : table == 3 ? f[2] : f[4];
  const int ev = event_of(evText);
  if (ev < 0) {
    std::fprintf(stderr, "%s%s\n", ERRTXT("invalid operation "), evText.c_str());
    return false;
  }
  // New ranges start inverted, lo 255 and hi 0, so lo > hi means that no quality has been seen for
  // the event.
  if (!ranges_.count(rg)) ranges_[rg].assign(3, DimensionIndex());
  QCalDataUnit cell;
  cell.observations = std::strtoll(f[want == 8 ? 6 : 4].c_str(), nullptr, 10);
  cell.errors = error_units(f[want - 1]);
  if (table == 2) {
    cell.reported = std::strtod(f[3].c_str(), nullptr);
    table0[rg][ev] = cell;
    return true;
  }
  const long score = std::strtol(f[1].c_str(), nullptr, 10);
  // Indel qualities sit in BI and BD as characters, so their keys carry the same offset and
  // recalibrateRead can compare raw bytes: score 45 becomes 78, the letter N.
  const long key = ev == kEventM ? score : score + 33;
  // The cap of 255 lets the key fit the uint8_t bounds of the range below.
  if (key > std::min(args.maxQ, 255) || key < 0) {
    std::fprintf(stderr, QM_FMT("Warning: skip this large score %s in this line: %s\n"), f[1].c_str(), line.c_str());
    return true;
  }
  DimensionIndex& range = ranges_[rg][ev];
  range.lo = static_cast<uint8_t>(std::min<long>(range.lo, key));
  range.hi = static_cast<uint8_t>(std::max<long>(range.hi, key));
  cell.reported = static_cast<double>(score);
  if (table == 3) {
    table1[rg][ev][static_cast<int>(key)] = cell;
    return true;
  }
  const std::string& value = f[2];
  const std::string& covariate = f[3];
  if (covariate == "Cycle") {
    const long v = std::strtol(value.c_str(), nullptr, 10);
    // Tested before minCycle and maxCycle are updated, since these set the cycle dimension of
    // every lookup array.
    if (std::labs(v) > args.maximum_cycle_value) {
      std::fprintf(stderr, QM_FMT("Warning: skip this large cycle %ld in this line: %s\n"), v, line.c_str());
      return true;
    }
    minCycle = std::min<int>(minCycle, static_cast<int>(v));
    maxCycle = std::max<int>(maxCycle, static_cast<int>(v));
    cycles[rg][ev][static_cast<int>(key)][value] = cell;
  } else if (covariate == "Context") {
    // clearEPSVecOne turns the text into an index for exactly k bases, so any other length fails
    // the load.
    const int k = ev == kEventM ? args.mismatches_context_size : args.indels_context_size;
    if (static_cast<int>(value.size()) != k) {
      std::fprintf(stderr, "%s%s does not meet the requirement in this line: %s\n", ERRTXT("length of context "),
                   value.c_str(), line.c_str());
      return false;
    }
    contexts[rg][ev][static_cast<int>(key)][value] = cell;
  } else {
    cycles[rg][ev][static_cast<int>(key)][value] = cell;
  }
  return true;
}

// Without a platform this is a plain lookup. With one, the platform is also stored for
// recalibrateRead; an unknown platform returns -1 and stores nothing. A null id is looked up as
// the empty name.
int32_t ReadQualCal::getRGIndex(const char* id, const char* pl) {
  if (!pl) {
    auto it = rgIndexMap.find(id ? id : "");
    return it == rgIndexMap.end() ? -1 : it->second;
  }
  // Runs on the first call with a platform, when no group has one yet; -1 marks a group whose
  // reads are left alone.
  if (platforms.size() != rgIndexMap.size()) platforms.assign(rgIndexMap.size(), -1);
  auto it = rgIndexMap.find(id ? id : "");
  if (it == rgIndexMap.end()) return -1;
  const int p = platformIdOf(pl);
  if (p < 0) return -1;
  platforms[it->second] = p;
  return it->second;
}

// Replaces each entry of qmap by a static level. A single level takes over everything above 5.
// With several, a quality goes to the nearer neighbouring level, or to the lower one when
// rounding_down is set.
void ReadQualCal::applyStaticLevels() {
  if (levels_.empty()) return;
  if (levels_.size() == 1) {
    for (uint8_t& v : qmap)
      if (v > 5) v = static_cast<uint8_t>(levels_[0]);
    return;
  }
  std::vector<int> levels = levels_;
  std::sort(levels.begin(), levels.end());
  uint8_t T[254] = {};
  for (int q = 0; q <= 5; q++) T[q] = static_cast<uint8_t>(q);
  // Nearness is measured in accuracy, not in score. Between levels 10 and 20, quality 12 (0.937)
  // is nearer to 0.9 and becomes 10, while 13 (0.950) is nearer to 0.99 and becomes 20.
  auto acc = [](int q) { return 1.0 - std::pow(10.0, -q / 10.0); };
  // Quality 6 acts as a lower level even when not listed: with a first level of 10, 6 and 7 become
  // 6 while 8 and 9 become 10.
  int prev = 6;
  double prevAcc = acc(6);
  for (int L : levels) {
    for (int q = prev; q < L && q < 254; q++) {
      if (rounding_down)
        T[q] = static_cast<uint8_t>(prev);
      else
        T[q] = static_cast<uint8_t>((acc(q) - prevAcc) > (acc(L) - acc(q)) ? L : prev);
    }
    if (prev < L) {
      prev = L;
      prevAcc = acc(L);
    } else {
      prev = L;
      prevAcc = acc(L);
    }
  }
  const int last = levels.back();
  for (int q = last; q <= 253 && last <= 253; q++) T[q] = static_cast<uint8_t>(last);
  for (uint8_t& v : qmap) v = T[v < 254 ? v : 253];
}

// Clamping to 1..maxQ keeps the index inside qmap, which has maxQ + 1 entries. With an identity
// map, 23.6 gives 24 for a base and 57, the character 9, for an indel.
int ReadQualCal::quant(double x, int offset) const {
  const int q = std::min(args.maxQ, std::max(1, round_half_away(x)));
  return qmap[q] + offset;
}

void ReadQualCal::buildLookupTables() {
  // The file's own quantization does not take part: identity, then the
  // static levels when given.
  qmap.assign(args.maxQ + 1, 0);
  for (int q = 0; q <= args.maxQ; q++) qmap[q] = static_cast<uint8_t>(q);
  if (levelsGiven_) applyStaticLevels();
  const size_t n = rgIndexMap.size();
  // Both vectors get their full size before any task starts, so tasks store into their own three
  // slots without a reallocation.
  lookup_.clear();
  lookup_.resize(n * 3);
  finalRanges_.assign(n * 3, DimensionIndex());
  std::vector<std::pair<std::string, int>> groups(rgIndexMap.begin(), rgIndexMap.end());
  if (!pool_) {
    for (const auto& [rg, index] : groups) clearEPSVecOne(rg, index);
  } else {
    std::vector<std::future<void>> futures;
    for (const auto& [rg, index] : groups) {
      const std::string name = rg;
      const int idx = index;
      futures.push_back(pool_->submit([this, name, idx] { clearEPSVecOne(name, idx); }));
    }
    // Every future is collected before the first failure is rethrown, because the tasks use this
    // object and its cells.
    std::exception_ptr failure;
    for (auto& f : futures) {
      thread_coop::work(pool_, 0);
      try {
        f.get();
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
    if (failure) std::rethrow_exception(failure);
  }
  table0.clear();
  table1.clear();
  contexts.clear();
  cycles.clear();
  ranges_.clear();
}

// Fills the arrays of one read group from coarse to fine: group estimate, then quality, context
// and cycle. Each step overwrites part of the one before, so a slot without a finer cell keeps the
// coarser value.
void ReadQualCal::clearEPSVecOne(const std::string& rg, int index) {
  static TimerStat* timer = get_timer("ReadQualCal::clearEPSVecOne");
  TimerScope t(timer);
  // One slot more than the span from minCycle to maxCycle; the last takes cycles outside it.
  // Without cycles only that slot remains.
  const int S = minCycle <= maxCycle ? maxCycle - minCycle + 2 : 1;
  auto t0 = table0.find(rg);
  if (t0 == table0.end()) return;
  for (const auto& [ev, cell0] : t0->second) {
    const int offset = ev == kEventM ? 0 : 33;
    const int k = ev == kEventM ? args.mismatches_context_size : args.indels_context_size;
    // There are 4^k contexts and one extra slot: 17 for k = 2.
    const int R = (1 << (2 * k)) + 1;
    const DimensionIndex range = ranges_.count(rg) ? ranges_[rg][ev] : DimensionIndex();
    finalRanges_[index * 3 + ev] = range;
    // Without a quality range the array is just element 0, the group estimate.
    const size_t size = range.lo <= range.hi ? 1 + size_t(range.hi - range.lo + 2) * R * S : 1;
    std::unique_ptr<uint8_t[]> arr(new uint8_t[size]);
    const double prior0 = ev == kEventM && args.prior > 0 ? args.prior : cell0.reported;
    const double x0 = calcEmpiricalQuality(cell0.observations, args.maxQ, prior0, cell0.errors / kErrorUnit);
    std::memset(arr.get(), quant(x0, offset), size);
    if (range.lo <= range.hi) {
      // Element 0 is the fallback, hence the leading 1. With lo = 2, R = 17 and S = 202, quality
      // 30, context 5 and cycle slot 110 give 1 + 28*3434 + 5*202 + 110 = 97273.
      auto at = [&](int q, int j, int s) -> uint8_t& { return arr[1 + size_t(q - range.lo) * R * S + size_t(j) * S + s]; };
      std::map<int, double> qualityLevel;
      auto q1 = table1.find(rg);
      if (q1 != table1.end() && q1->second.count(ev)) {
        for (auto& [q, cell] : q1->second.at(ev)) {
          // The group estimate is the prior here, and this result in turn is the prior for the
          // quality's context and cycle cells.
          const double eq = calcEmpiricalQuality(cell.observations, args.maxQ, x0, cell.errors / kErrorUnit);
          qualityLevel[q] = eq;
          std::memset(&at(q, 0, 0), quant(eq, offset), size_t(R) * S);
        }
      }
      auto priorOf = [&](int q) {
        auto it = qualityLevel.find(q);
        return it == qualityLevel.end() ? x0 : it->second;
      };
      std::map<std::pair<int, int>, double> contextDelta;
      auto ctx = contexts.find(rg);
      if (ctx != contexts.end() && ctx->second.count(ev)) {
        for (auto& [q, cells] : ctx->second.at(ev)) {
          const double pq = priorOf(q);
          for (auto& [text, cell] : cells) {
            const int j = context_index(text, k);
            if (j < 0) continue;  // letters no read base can have
            const double ec = calcEmpiricalQuality(cell.observations, args.maxQ, pq, cell.errors / kErrorUnit);
            // The unrounded shift is kept so that the cycle pass can add its own before rounding
            // once.
            contextDelta[{q, j}] = ec - pq;
            std::memset(&at(q, j, 0), quant(ec, offset), S);
          }
        }
      }
      auto cyc = cycles.find(rg);
      if (cyc != cycles.end() && cyc->second.count(ev)) {
        for (auto& [q, cells] : cyc->second.at(ev)) {
          const double pq = priorOf(q);
          for (auto& [text, cell] : cells) {
            const long c = std::strtol(text.c_str(), nullptr, 10);
            const int s = c >= minCycle && c <= maxCycle ? static_cast<int>(c - minCycle) : S - 1;
            const double ey = calcEmpiricalQuality(cell.observations, args.maxQ, pq, cell.errors / kErrorUnit);
            const double dy = ey - pq;
            // Context and cycle shifts add up: a quality estimate of 30 with -2 for the context
            // and +1 for the cycle gives 29. Contexts without a cell count as a shift of 0.
            for (int j = 0; j < R; j++) {
              auto dc = contextDelta.find({q, j});
              at(q, j, s) = static_cast<uint8_t>(quant(pq + (dc == contextDelta.end() ? 0.0 : dc->second) + dy, offset));
            }
          }
        }
      }
    }
    // An event missing from RecalTable0 never gets here and keeps a null array, which
    // recalibrateRead skips.
    lookup_[index * 3 + ev] = std::move(arr);
  }
}

// Returns 0 with the read unchanged when its group has no stored platform. Otherwise each byte is
// replaced by the lookup value for its quality, context and cycle.
int ReadQualCal::recalibrateRead(Read* read, uint8_t* quals, char* bi, char* bd, int rgIndex) const {
  if (rgIndex < 0 || static_cast<size_t>(rgIndex) >= platforms.size()) return 0;
  const int platform = platforms[rgIndex];
  if (platform < 0) return 0;
  const int L = read->len;
  if (L <= 0) return 1;
  const bool reverse = read->flag & 0x10;
  const bool second = (read->flag & 0x1) && (read->flag & 0x80);
  const uint8_t* bases = read->getBases();
  // Scratch space is per thread, so threads can share one const table and reuse the buffers
  // between reads.
  thread_local std::vector<int> cycM, cycGap, ctx;
  cycM.resize(L);
  cycGap.resize(L);
  ctx.resize(L);
  const bool hasCycles = minCycle <= maxCycle;
  const int S = hasCycles ? maxCycle - minCycle + 2 : 1;
  if (hasCycles) {
    computeCycleCovariate(bases, L, platform, second, reverse, minCycle, maxCycle, S - 1, args.maximum_cycle_value,
                          cycM.data(), cycGap.data());
  } else {
    // No cycles were loaded, so S is 1; the empty range 1..0 comes with slot 0, the only one there
    // is.
    computeCycleCovariate(bases, L, platform, second, reverse, 1, 0, 0, args.maximum_cycle_value, cycM.data(),
                          cycGap.data());
  }
  // Found before the loop because the base pass overwrites quals, and the indel contexts must use
  // the same tail.
  int tailStart = 0, tailSpan = 0;
  quality_tail(quals, L, args.tailQual, tailStart, tailSpan);
  bool gapContext = false;
  for (int ev = 0; ev < 3; ev++) {
    uint8_t* text = ev == kEventM ? quals : reinterpret_cast<uint8_t*>(ev == kEventI ? bi : bd);
    const uint8_t* arr = lookup_[rgIndex * 3 + ev].get();
    if (!text || !arr) continue;
    const int k = ev == kEventM ? args.mismatches_context_size : args.indels_context_size;
    // Insertions and deletions share one context size, so the second of them reuses the contexts
    // of the first.
    if (ev == kEventM || !gapContext) {
      computeContextCovariate(L, k, bases, tailStart, tailSpan, reverse, ctx.data());
      gapContext = ev != kEventM;
    }
    const DimensionIndex range = finalRanges_[rgIndex * 3 + ev];
    const int R = (1 << (2 * k)) + 1;
    const int* cyc = ev == kEventM ? cycM.data() : cycGap.data();
    for (int i = 0; i < L; i++) {
      const int q = text[i];
      if (q < args.min_qual) continue;
      // An empty range, lo 255 and hi 0, sends every byte here, so the one-element array is never
      // indexed past its end.
      if (q < range.lo || q > range.hi)
        text[i] = arr[0];
      else
        text[i] = arr[1 + size_t(q - range.lo) * R * S + size_t(ctx[i]) * S + cyc[i]];
    }
  }
  return 1;
}
