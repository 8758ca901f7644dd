#pragma once
// The machinery under every read-level metrics algo. An algo supplies its
// metric kinds as factories; the framework feeds every read once to one
// accumulator per kind and shard on the worker threads, adds the shards'
// accumulators into the algo's totals on the merge thread in genome order,
// and writes all totals into one tab-separated file at the end:
//   #QuillmarCommandLine: <driver words> --algo <algo words>
//   then per kind and section: a title line, data lines, an empty line.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/metrics/metrics_file.h"

class Read;
struct OptionDef;

// A base that is no call: '.', 'n' or 'N'.
inline bool is_no_call(uint8_t b) { return b == '.' || b == 'n' || b == 'N'; }

// How many of the n bytes at q are `least` or more (1 to 128), eight at a
// time.
inline int64_t count_at_least(const uint8_t* q, int n, int least) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull, kLows = kOnes * 0x7F;
  const uint64_t lift = kOnes * uint64_t(128 - least);
  int64_t count = 0;
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, q + i, 8);
    // A byte reaches `least` when its high bit is set or its low seven bits
    // plus 128 - least reach 128 (at most 254: no carry into the next byte).
    const uint64_t reached = ((((w & kLows) + lift) | w) & kHighs) >> 7;
    count += int64_t((reached * kOnes) >> 56);
  }
  for (; i < n; ++i) count += q[i] >= least;
  return count;
}

// Whether any of the len bases at b is a no call; eight at a time, since
// nearly every read has none.
inline bool has_no_call(const uint8_t* b, int len) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  auto hasZeroByte = [](uint64_t w) { return ((w - kOnes) & ~w & kHighs) != 0; };
  int i = 0;
  for (; i + 8 <= len; i += 8) {
    uint64_t w;
    std::memcpy(&w, b + i, 8);
    if (hasZeroByte(w ^ (kOnes * '.')) || hasZeroByte(w ^ (kOnes * 'n')) || hasZeroByte(w ^ (kOnes * 'N')))
      return true;
  }
  for (; i < len; ++i)
    if (is_no_call(b[i])) return true;
  return false;
}

// The accumulator of one metric kind.
class ReadMetrics {
 public:
  virtual ~ReadMetrics() = default;
  // Accounts one read. `ref` holds the upper-case reference of the read's
  // contig from refStart on, covering every read of the batch (NUL bytes
  // where there is no reference, as for reads without coordinates).
  virtual void handleRead(Read& read, const std::string& ref, Locus refStart) = 0;
  // The mate-aware entry: `mate` is the read's overlapping mate from the
  // same batch, or null. Kinds that do not care keep this one.
  virtual void handleReadShort(Read& read, const Read* mate, const std::string& ref, Locus refStart);
  // Whether handleReadShort is replaced (the framework then calls it).
  virtual bool wantsMate() const { return false; }
  // Whether handleRead looks at `ref`; when no kind of an engine does, the
  // reference is not fetched and `ref` holds only NUL bytes.
  virtual bool wantsRef() const { return true; }
  // Adds `other`, which is of the same kind.
  virtual void merge(const ReadMetrics& other) = 0;
  virtual void reset() = 0;
  // Derives ratios and medians from the counters, once, before output.
  virtual void finalize() = 0;
  virtual int getNumTypes() const = 0;
  // Exactly getNumTypes() title lines and lists of data lines.
  virtual void getTitles(std::vector<std::string>& titles) const = 0;
  virtual void getTextOutputs(std::vector<std::vector<std::string>>& lines) const = 0;
  virtual long getReadCount() const = 0;
};

// Makes empty accumulators of one kind; holds the kind's settings, which the
// accumulators point at. Called from several worker threads at once.
class ReadMetricsFactory {
 public:
  virtual ~ReadMetricsFactory() = default;
  virtual std::unique_ptr<ReadMetrics> create() const = 0;
};

class ReadMetricsAlgo : public MetricsFileAlgo {
 public:
  class Engine;
  class Result;

  ReadMetricsAlgo(AlgoContext* ctx, const char* name);
  ~ReadMetricsAlgo() override;

  void finish() override;
  void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
  std::unique_ptr<Algo::Engine> newEngine(const AlgoContext& threadCtx, int algoIndex) override;
  // The metrics also count the reads without coordinates.
  bool ignoreNoCoor() const override { return false; }
  // Adds one shard's accumulators into the totals.
  void mergeResult(std::unique_ptr<Algo::Result> result);

  const std::vector<std::unique_ptr<ReadMetricsFactory>>& factories() const { return factories_; }
  uint32_t readMask() const { return readMask_; }

 protected:
  // Appends a metric kind (after setUp), with its running total.
  void addFactory(std::unique_ptr<ReadMetricsFactory> factory);
  // The running totals, one per kind, in the order of addFactory.
  const std::vector<std::unique_ptr<ReadMetrics>>& totals() const { return totals_; }

 private:
  std::vector<std::unique_ptr<ReadMetrics>> totals_;
  std::vector<std::unique_ptr<ReadMetricsFactory>> factories_;
  // Reads with a malformed CIGAR never reach the metrics; every SAM flag
  // does, and each kind filters for itself.
  uint32_t readMask_ = 0x20000;
};

class ReadMetricsAlgo::Engine : public Algo::Engine {
 public:
  Engine(const AlgoContext* ctx, ReadMetricsAlgo& algo);
  void prepare() override;
  void exec(Locus stepBegin, Locus stepEnd) override;
  void exec_no_coor() override;
  std::unique_ptr<Algo::Result> done() override;
  // Feeds the reads starting at or after lo to every accumulator, with the
  // reference from lo to hi (`end` is the step's end, for engines that
  // replace this).
  virtual void handleReads(std::vector<Read*>& reads, Locus lo, Locus end, Locus hi);

 protected:
  ReadMetricsAlgo& owner;
  std::vector<std::unique_ptr<ReadMetrics>> metrics;
  std::map<const Read*, const Read*> mates;  // overlapping mates of the step, both ways
  bool wantMates = false;
  bool wantRef = true;
  std::vector<Read*> reads;
  std::string ref;
};

class ReadMetricsAlgo::Result : public Algo::Result {
 public:
  explicit Result(std::vector<std::unique_ptr<ReadMetrics>> metrics) : metrics(std::move(metrics)) {}
  std::vector<std::unique_ptr<ReadMetrics>> metrics;
};
