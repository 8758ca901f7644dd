#include "algo/metrics/wgs_metrics_algo.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "algo/metrics/read_metrics.h"
#include "algo/option_parser.h"
#include "base/coop/run_chunked.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/invariant.h"
#include "base/math/java_random.h"
#include "base/timer.h"
#include "genome/fasta.h"
#include "reads/read.h"
#include "reads/read_cache.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

const int kWgsDepthLevels[WgsMetricsAlgo::kDepthLevels] = {1, 5, 10, 15, 20, 25, 30, 40, 50, 60, 70, 80, 90, 100};

namespace {

const OptionDef kOptions[] = {
    {"min_map_qual", required_argument, 0, "Minimum read mapping quality (default: 20)"},
    {"min_base_qual", required_argument, 0, "Minimum base quality (default: 20)"},
    // The row's name ends in a blank, as the usage has always shown it;
    // --coverage_cap still reaches it as an unambiguous prefix.
    {"coverage_cap ", required_argument, 0, "Maximum coverage limit for histogram"},
    {"include_unpaired", required_argument, 0,
     "Count unpaired reads, and paired reads with one end\nunmapped (default: false)"},
    {"base_qual_histogram", required_argument, 0, "Report base quality histogram (default:false)"},
    {"sample_size", required_argument, 0, "Sample Size used for Theoretical Het Sensitivity\nsampling (default: 10000)"},
    {nullptr, 0, 0, nullptr},
};

// A reference byte outside the territory: N, or '.' and 'n' as the fetch
// leaves them.
inline bool is_n(char c) { return (c & ~0x40) == '.' || c == 'N'; }

void add_into(std::vector<int64_t>& to, const std::vector<int64_t>& from) {
  if (to.size() < from.size()) to.resize(from.size(), 0);
  for (size_t i = 0; i < from.size(); ++i) to[i] += from[i];
}

int64_t aligned_length(const Read& r) {
  int64_t n = 0;
  for (int i = 0; i < r.n_cigar; ++i) {
    const uint32_t op = bam_cigar_op(r.cigar[i]);
    if (op == BAM_CMATCH || op == BAM_CEQUAL || op == BAM_CDIFF) n += bam_cigar_oplen(r.cigar[i]);
  }
  return n;
}

// A record stored without qualities (0xFF) has none to offer: its bases
// fail the quality test and add nothing to the quality histogram.
inline bool has_quals(Read& r) {
  const uint8_t* q = r.getQuals();
  return q && r.len > 0 && q[0] != 0xFF;
}

}  // namespace

// ---- statistics ----

double histogram_median(const std::vector<std::pair<double, int64_t>>& bins) {
  int64_t n = 0;
  for (const auto& b : bins) n += b.second;
  if (n == 0) return 0;
  const int64_t lowRank = (n + 1) / 2, highRank = n / 2 + 1;
  double low = 0, high = 0;
  bool haveLow = false;
  int64_t sum = 0;
  for (const auto& [value, count] : bins) {
    sum += count;
    if (!haveLow && sum >= lowRank) {
      low = value;
      haveLow = true;
    }
    if (sum >= highRank) {
      high = value;
      break;
    }
  }
  return (low + high) * 0.5;
}

namespace {

// The draws behind the het sensitivity, made from one fixed generator
// sequence. A draw makes attempts of four steps each (a bin, then a test
// against the bin's weight) until one passes, and gives 0 after 600 failed
// attempts. Whether an attempt passes depends only on its own four steps,
// so workers judge slices of attempts in parallel (jumping the generator to
// each slice) and one pass over the passing attempts alone turns them into
// draws, in exactly the order a single generator would make them.
class QualityDraws {
 public:
  static constexpr int kMaxAttempts = 600;

  explicit QualityDraws(const std::vector<double>& wheel) : wheel_(wheel), origin_(51), hopeless_(kPrefixes, 0) {
    double accept = 0;
    for (double w : wheel_) accept += w;
    accept /= double(wheel_.size());
    // Attempts a draw takes on average, at most the cap.
    attemptsPerDraw_ = accept > 0 ? std::min(1.0 / accept, double(kMaxAttempts)) : double(kMaxAttempts);
    // The bin of an attempt only grows with its pick, so the picks sharing
    // their top 16 bits land in the bins from the smallest such pick's to
    // the largest's; where all of those weigh 0 the attempt fails.
    const double bins = double(wheel_.size());
    for (uint64_t p = 0; p < kPrefixes; ++p) {
      const double lo = double(p << 37) * 0x1.0p-53, hi = double(((p + 1) << 37) - 1) * 0x1.0p-53;
      const int first = static_cast<int>(lo * bins), last = static_cast<int>(hi * bins);
      bool zero = true;
      for (int b = first; b <= last && zero; ++b) zero = !(wheel_[size_t(b)] > 0);
      hopeless_[p] = zero;
    }
  }

  // Fills out with the next out.size() draws.
  void draw(std::vector<uint16_t>& out, thread_coop* pool) {
    size_t filled = 0;
    while (filled < out.size()) {
      // A little more than the expected need, so one round nearly always
      // suffices; bounded so the lists of passing attempts stay small.
      const uint64_t attempts = std::min<uint64_t>(
          {uint64_t(double(out.size() - filled) * attemptsPerDraw_ * 1.05) + 4096,
           uint64_t(double(kMostPassesPerRound) * attemptsPerDraw_) + 4096, kMostAttemptsPerRound});
      const uint64_t begin = next_;
      const size_t slices = (attempts + kSlice - 1) / kSlice;
      std::vector<Passes> passes(slices);
      run_chunked(pool, slices, pool ? 1 : 0, [&](unsigned from, unsigned to) {
        for (unsigned i = from; i < to; ++i)
          judge(begin + i * kSlice, std::min(begin + attempts, begin + (i + 1) * kSlice), passes[i]);
      });
      for (size_t i = 0; i < slices; ++i) {
        const uint64_t first = begin + i * kSlice;
        for (size_t j = 0; j < passes[i].offset.size(); ++j) {
          const uint64_t attempt = first + passes[i].offset[j];
          if (!failUntil(attempt, out, filled)) return;
          out[filled++] = passes[i].bin[j];
          failed_ = 0;
          next_ = attempt + 1;
        }
      }
      if (!failUntil(begin + attempts, out, filled)) return;
    }
  }

 private:
  // The passing attempts of one slice: offsets from its first attempt, and
  // the bins they drew.
  struct Passes {
    std::vector<uint32_t> offset;
    std::vector<uint16_t> bin;
  };
  static constexpr uint64_t kSlice = 1ull << 21;
  static constexpr uint64_t kMostAttemptsPerRound = 1ull << 28;
  static constexpr uint64_t kMostPassesPerRound = 1ull << 23;

  // The passing attempts among [begin, end), in order. The four states of
  // an attempt are each computed from the state before the attempt, not
  // one from another, so the multiplications do not wait on each other.
  void judge(uint64_t begin, uint64_t end, Passes& out) const {
    using JavaUtil::Random;
    JavaUtil::Random rng = origin_;
    rng.advance(begin * 4);
    uint64_t mul[4], add[4];
    mul[0] = Random::kMultiplier;
    add[0] = Random::kAddend;
    for (int i = 1; i < 4; ++i) {
      mul[i] = (mul[i - 1] * Random::kMultiplier) & Random::kMask;
      add[i] = (add[i - 1] * Random::kMultiplier + Random::kAddend) & Random::kMask;
    }
    uint64_t x = rng.state();
    const size_t expected = size_t(double(end - begin) / attemptsPerDraw_ * 1.1) + 16;
    out.offset.reserve(expected);
    out.bin.reserve(expected);
    const double bins = double(wheel_.size());
    const uint8_t* hopeless = hopeless_.data();
    for (uint64_t a = begin; a < end; ++a) {
      const uint64_t x1 = (x * mul[0] + add[0]) & Random::kMask, x4 = (x * mul[3] + add[3]) & Random::kMask;
      const uint64_t x0 = x;
      x = x4;
      // The pick's top 16 bits are x1's top 16 of 48.
      if (hopeless[x1 >> 32]) continue;
      const uint64_t x2 = (x0 * mul[1] + add[1]) & Random::kMask, x3 = (x0 * mul[2] + add[2]) & Random::kMask;
      // nextDouble: the top 26 bits of one state above the top 27 of the next.
      const double pick = double(((x1 >> 22) << 27) + (x2 >> 21)) * 0x1.0p-53;
      const double test = double(((x3 >> 22) << 27) + (x4 >> 21)) * 0x1.0p-53;
      const int bin = static_cast<int>(pick * bins);
      if (test < wheel_[bin]) {
        out.offset.push_back(static_cast<uint32_t>(a - begin));
        out.bin.push_back(static_cast<uint16_t>(bin));
      }
    }
  }

  // Takes the attempts from next_ up to `until` as failures: every 600th
  // failure of a draw ends it with a 0. False once out is full.
  bool failUntil(uint64_t until, std::vector<uint16_t>& out, size_t& filled) {
    uint64_t failed = failed_ + (until - next_);
    for (; failed >= kMaxAttempts && filled < out.size(); failed -= kMaxAttempts) out[filled++] = 0;
    failed_ = failed;
    next_ = until;
    return filled < out.size();
  }

  static constexpr uint64_t kPrefixes = 1ull << 16;
  const std::vector<double>& wheel_;
  const JavaUtil::Random origin_;
  // Per top 16 bits of a pick: whether every bin such a pick can land in
  // weighs 0, so that the attempt fails whatever its other steps.
  std::vector<uint8_t> hopeless_;
  double attemptsPerDraw_;
  uint64_t next_ = 0;    // the first attempt not yet consumed
  uint64_t failed_ = 0;  // failed attempts of the draw under way
};

// rate[m * n + k]: the fraction of sampled sites with m alternate reads whose
// quality sum reaches threshold k.
using RateTable = std::vector<double>;
struct RateKey {
  std::vector<double> wheel;
  size_t samples, n;
  double logOdds;
  bool operator==(const RateKey&) const = default;
};

RateTable make_rate_table(const std::vector<double>& wheel, size_t samples, size_t n, double logOdds,
                          thread_coop* pool) {
  std::vector<double> threshold(n);
  for (size_t k = 0; k < n; ++k) threshold[k] = (double(k) * 0.3010299956639812 + logOdds) * 10;
  std::vector<double> rate(n * n, 0.0);
  if (samples > 0) {
    // Sample s draws n qualities (the last one unused), samples in turn.
    std::vector<uint16_t> draws(samples * n);
    QualityDraws(wheel).draw(draws, pool);
    // Rows are walked in blocks, each from its own starting sums:
    // starts[b * samples + s] is the quality sum of the first b * kRowsPerJob
    // draws of sample s, and total[s] that of its first n - 1 (the most a
    // row uses). Only the blocks' starts are kept, not every row's sums.
    constexpr size_t kRowsPerJob = 16;
    const size_t blocks = (n + kRowsPerJob - 1) / kRowsPerJob;
    std::vector<int32_t> starts(blocks * samples), total(samples);
    constexpr size_t kSamplesPerJob = 64;
    run_chunked(pool, samples, pool ? kSamplesPerJob : 0, [&](unsigned from, unsigned to) {
      for (size_t s = from; s < to; ++s) {
        const uint16_t* d = &draws[s * n];
        int32_t running = 0;
        for (size_t i = 0; i < n; ++i) {
          if (i % kRowsPerJob == 0) starts[(i / kRowsPerJob) * samples + s] = running;
          if (i + 1 < n) running += d[i];
        }
        total[s] = running;
      }
    });
    // reached[v]: how many thresholds a sum of v reaches (they rise with k).
    int32_t most = 0;
    for (int32_t v : total) most = std::max(most, v);
    std::vector<uint32_t> reached(size_t(most) + 1);
    size_t k = 0;
    for (int32_t v = 0; v <= most; ++v) {
      while (k < n && threshold[k] <= double(v)) ++k;
      reached[size_t(v)] = static_cast<uint32_t>(k);
    }
    run_chunked(pool, blocks, pool ? 1 : 0, [&](unsigned from, unsigned to) {
      std::vector<uint32_t> count(n + 1);
      std::vector<int32_t> row(samples);
      for (size_t b = from; b < to; ++b) {
        std::copy_n(&starts[b * samples], samples, row.begin());
        for (size_t m = b * kRowsPerJob; m < std::min(n, (b + 1) * kRowsPerJob); ++m) {
          // row[s]: the quality sum of the first m draws of sample s.
          std::fill(count.begin(), count.end(), 0);
          for (size_t s = 0; s < samples; ++s) ++count[reached[size_t(row[s])]];
          // Sums reaching threshold k are those reaching more than k of them.
          size_t atLeast = 0;
          for (size_t j = n; j-- > 0;) {
            atLeast += count[j + 1];
            rate[m * n + j] = double(atLeast) / double(samples);
          }
          if (m + 1 < n)
            for (size_t s = 0; s < samples; ++s) row[s] += draws[s * n + m];
        }
      }
    });
  }
  return rate;
}

// Tables already sampled in this process, newest last; a run makes one or
// two, a test process a few more, so only the last few are kept.
std::shared_ptr<const RateTable> sampled_rates(const std::vector<double>& wheel, size_t samples, size_t n,
                                               double logOdds, thread_coop* pool) {
  static std::mutex mutex;
  static std::list<std::pair<RateKey, std::shared_ptr<const RateTable>>> tables;
  RateKey key{wheel, samples, n, logOdds};
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [k, table] : tables)
      if (k == key) return table;
  }
  // Sampled outside the lock: the pool's tasks run on the waiting thread
  // too, and one of them may want a table of its own.
  auto table = std::make_shared<const RateTable>(make_rate_table(wheel, samples, n, logOdds, pool));
  std::lock_guard<std::mutex> lock(mutex);
  tables.emplace_back(std::move(key), table);
  if (tables.size() > 4) tables.pop_front();
  return table;
}

}  // namespace

double compute_het_sensitivity(const std::vector<double>& qualDist, const std::vector<double>& depthDist,
                               int32_t sampleSize, double logOdds, thread_coop* pool) {
  const size_t n = std::min<size_t>(depthDist.size(), 1001);
  if (n == 0 || qualDist.empty()) return 0;
  // Draws are kept as 16-bit bins; quality histograms have at most 256.
  QM_REQUIRE(qualDist.size() <= 65536);
  double top = 0;
  for (double v : qualDist) top = std::max(top, v);
  std::vector<double> wheel(qualDist.size());
  for (size_t i = 0; i < qualDist.size(); ++i) wheel[i] = qualDist[i] / top;

  const size_t samples = sampleSize > 0 ? static_cast<size_t>(sampleSize) : 0;
  const std::shared_ptr<const RateTable> table = sampled_rates(wheel, samples, n, logOdds, pool);
  const RateTable& rate = *table;
  // binom[k] = C(j, k) / 2^j, row j built from row j - 1.
  std::vector<double> prev, row;
  double result = 0;
  for (size_t j = 0; j < n; ++j) {
    row.assign(j + 1, 0.0);
    row[0] = std::pow(0.5, double(j));
    for (size_t k = 0; j >= 2 && k + 2 <= j; ++k) row[k + 1] = prev[k] * (double(j) / 2) / double(k + 1);
    if (j >= 1) row[j] = row[0];
    double sum = 0;
    for (size_t m = 0; m <= j; ++m) sum += row[m] * rate[m * n + j];
    result += depthDist[j] * sum;
    prev.swap(row);
  }
  return result;
}

void WgsMetricsAlgo::Metrics::add(const Metrics& o) {
  territory += o.territory;
  excMapq += o.excMapq;
  excDupe += o.excDupe;
  excUnpaired += o.excUnpaired;
  excBaseq += o.excBaseq;
  excOverlap += o.excOverlap;
  excCapped += o.excCapped;
  for (int i = 0; i < kDepthLevels; ++i) atLeast[i] += o.atLeast[i];
  add_into(baseQualHist, o.baseQualHist);
  add_into(unfilteredDepthHist, o.unfilteredDepthHist);
  add_into(depthHist, o.depthHist);
}

void WgsMetricsAlgo::Metrics::finalize(int32_t sampleSize, thread_coop* pool) {
  if (territory == 0) return;
  int64_t n = 0;
  double sum = 0;
  uint64_t totalBases = 0;
  for (size_t d = 0; d < depthHist.size(); ++d) {
    n += depthHist[d];
    sum += double(d) * double(depthHist[d]);
    totalBases += uint64_t(d) * uint64_t(depthHist[d]);
  }
  mean = n ? sum / double(n) : 0;
  double squares = 0;
  for (size_t d = 0; d < depthHist.size(); ++d) squares += double(depthHist[d]) * (double(d) - mean) * (double(d) - mean);
  sd = n > 1 ? std::sqrt(squares / double(n - 1)) : 0;
  std::vector<std::pair<double, int64_t>> bins;
  for (size_t d = 0; d < depthHist.size(); ++d) bins.emplace_back(double(d), depthHist[d]);
  median = histogram_median(bins);
  std::map<double, int64_t> deviations;
  for (size_t d = 0; d < depthHist.size(); ++d) deviations[std::fabs(double(d) - median)] += depthHist[d];
  mad = histogram_median(std::vector<std::pair<double, int64_t>>(deviations.begin(), deviations.end()));

  double* exc[] = {&excMapq, &excDupe, &excUnpaired, &excBaseq, &excOverlap, &excCapped};
  double excluded = 0;
  for (double* e : exc) excluded += *e;
  const double all = double(totalBases) + excluded;
  // Without a single usable or excluded base every fraction is undefined;
  // it prints as the NaN a 0 / 0 gives here, whatever the compiler folds.
  const double undefined = -std::numeric_limits<double>::quiet_NaN();
  pctExcTotal = all == 0 ? undefined : excluded / all;
  for (double* e : exc) *e = all == 0 ? undefined : *e / all;
  for (double& level : atLeast) level /= double(territory);

  int64_t s1 = 0, s2 = 0;
  for (int64_t c : baseQualHist) s1 += c;
  for (int64_t c : unfilteredDepthHist) s2 += c;
  if (s1 == 0 || s2 == 0) return;
  std::vector<double> qualDist(baseQualHist.size()), depthDist(unfilteredDepthHist.size());
  for (size_t i = 0; i < qualDist.size(); ++i) qualDist[i] = double(baseQualHist[i]) / double(s1);
  for (size_t i = 0; i < depthDist.size(); ++i) depthDist[i] = double(unfilteredDepthHist[i]) / double(s2);
  hetSnpSensitivity = compute_het_sensitivity(qualDist, depthDist, sampleSize, 3.0, pool);
  hetSnpQ = std::round(-10 * std::log10(1 - hetSnpSensitivity));
}

// ---- engine ----

class WgsMetricsAlgo::Result : public Algo::Result {
 public:
  explicit Result(const Metrics& m) : metrics(m) {}
  Metrics metrics;
};

class WgsMetricsAlgo::Engine : public Algo::Engine {
 public:
  Engine(const AlgoContext* ctx, WgsMetricsAlgo& algo) : Algo::Engine(ctx, algo), param_(algo.param()) {}

  void prepare() override {
    Algo::Engine::prepare();
    m_ = Metrics();
    // Depths are capped, so both histograms have their final size.
    m_.depthHist.assign(size_t(param_.coverage_cap) + 1, 0);
    m_.unfilteredDepthHist.assign(size_t(param_.coverage_cap) + 1, 0);
    qualCounts_.fill(0);
  }

  void exec(Locus start, Locus stop) override;

  std::unique_ptr<Algo::Result> done() override {
    // The quality histogram grows only as far as the qualities seen.
    // Qualities under 3 are counted on the quick path only, and never kept.
    for (size_t q = 3; q < qualCounts_.size(); ++q)
      if (qualCounts_[q]) {
        if (m_.baseQualHist.size() <= q) m_.baseQualHist.resize(q + 1, 0);
        m_.baseQualHist[q] += qualCounts_[q];
      }
    // Positions at each depth level or above, from the positions per depth.
    int64_t atLeast = 0;
    int level = kDepthLevels - 1;
    for (size_t d = m_.depthHist.size(); d-- > 0;) {
      atLeast += m_.depthHist[d];
      for (; level >= 0 && size_t(kWgsDepthLevels[level]) >= d; --level)
        if (size_t(kWgsDepthLevels[level]) == d) m_.atLeast[level] = double(atLeast);
    }
    return std::make_unique<Result>(m_);
  }

 private:
  // Calls fn(position, query offset) for every non-N position of the read's
  // aligned blocks inside the window.
  template <class Fn>
  void forEachBase(const Read& r, Locus start, Locus stop, Fn&& fn) const {
    Read::BlockIter it;
    r.initBlockIter(it, start, stop, Read::SNP);
    while (r.nextBlock(it)) {
      if (it.type != Read::SNP) continue;
      for (Locus p = it.start; p < it.end; ++p)
        if (!is_n(ref_[p - start])) fn(p - start, it.qstart + (p - it.start));
    }
  }
  // Adds the read's passing bases to `counter` (per window position) and
  // its failing ones to excBaseq.
  void countFiltered(Read& r, Locus start, Locus stop, std::vector<int32_t>& counter);
  // Adds the read's bases above quality 2 to the unfiltered depth (up to the
  // cap) and the quality counts; with `filtered`, also does what
  // countFiltered does into it, in the same walk.
  // `plain`: the window has no N and fewer kept reads than the cap.
  void countBoth(Read& r, Locus start, Locus stop, int32_t* filtered, bool plain);

  const Param& param_;
  Metrics m_;
  std::vector<char> ref_;
  std::vector<Read*> reads_;
  std::vector<Read*> kept_;
  // Kept reads in templates whose reads overlap in the step, as (name hash,
  // read index in kept_), sorted so that a template's reads are adjacent.
  std::vector<std::pair<uint64_t, uint32_t>> byName_;
  std::vector<uint8_t> grouped_;  // per kept read: counted with its template
  std::vector<int32_t> unfiltered_, depth_, group_;
  std::array<int64_t, 256> qualCounts_{};
};

namespace {

// Adds one to unf[k] for each quality q[k] above 2 and to fil[k] for each
// of at least minQual (3 or more); the number of the latter.
int64_t add_depths(const uint8_t* q, size_t n, int minQual, int32_t* unf, int32_t* fil) {
  int64_t passed = 0;
  size_t k = 0;
#if defined(__SSE2__)
  // Sixteen at a time: byte masks of the two tests (unsigned compares, so
  // any byte value counts as it does below), widened to 32-bit ones.
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
  const __m128i three = _mm_set1_epi8(3), least = _mm_set1_epi8(static_cast<char>(minQual));
  auto add16 = [&](__m128i bits, int32_t* to) {
    const __m128i lo = _mm_unpacklo_epi8(bits, zero), hi = _mm_unpackhi_epi8(bits, zero);
    __m128i* p = reinterpret_cast<__m128i*>(to);
    _mm_storeu_si128(p, _mm_add_epi32(_mm_loadu_si128(p), _mm_unpacklo_epi16(lo, zero)));
    _mm_storeu_si128(p + 1, _mm_add_epi32(_mm_loadu_si128(p + 1), _mm_unpackhi_epi16(lo, zero)));
    _mm_storeu_si128(p + 2, _mm_add_epi32(_mm_loadu_si128(p + 2), _mm_unpacklo_epi16(hi, zero)));
    _mm_storeu_si128(p + 3, _mm_add_epi32(_mm_loadu_si128(p + 3), _mm_unpackhi_epi16(hi, zero)));
  };
  __m128i sums = zero;
  // A threshold above any byte is left to the plain loop.
  for (; minQual <= 255 && k + 16 <= n; k += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + k));
    const __m128i above2 = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, three), v), one);
    const __m128i pass = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, least), v), one);
    add16(above2, unf + k);
    add16(pass, fil + k);
    sums = _mm_add_epi64(sums, _mm_sad_epu8(pass, zero));
  }
  passed = _mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
#endif
  for (; k < n; ++k) {
    const int qual = q[k];
    unf[k] += qual > 2;
    const int32_t pass = qual >= minQual;
    fil[k] += pass;
    passed += pass;
  }
  return passed;
}

}  // namespace

void WgsMetricsAlgo::Engine::countFiltered(Read& r, Locus start, Locus stop, std::vector<int32_t>& counter) {
  const bool quals = has_quals(r);
  const uint8_t* q = r.getQuals();
  const uint8_t* b = r.getBases();
  const int minQual = std::max(3, int(param_.min_base_qual));
  int64_t failed = 0;
  forEachBase(r, start, stop, [&](Locus i, uint32_t off) {
    const int qual = quals ? q[off] : 0;
    if (qual < minQual || b[off] == 'N')
      failed += 1;
    else
      counter[i] += 1;
  });
  m_.excBaseq += double(failed);
}

void WgsMetricsAlgo::Engine::countBoth(Read& r, Locus start, Locus stop, int32_t* filtered, bool plain) {
  if (!has_quals(r)) {
    // No quality to count; every base fails the quality test.
    if (filtered) countFiltered(r, start, stop, depth_);
    return;
  }
  const uint8_t* q = r.getQuals();
  const uint8_t* b = filtered ? r.getBases() : nullptr;
  const bool noN = b && !has_no_call(b, r.len);
  const int minQual = std::max(3, int(param_.min_base_qual));
  const int32_t cap = param_.coverage_cap;
  int32_t* unfiltered = unfiltered_.data();
  int64_t* qualCounts = qualCounts_.data();
  const char* ref = ref_.data();
  int64_t failed = 0;
  Read::BlockIter it;
  r.initBlockIter(it, start, stop, Read::SNP);
  while (r.nextBlock(it)) {
    if (it.type != Read::SNP) continue;
    const size_t from = it.start - start, count = it.end - it.start;
    const uint8_t* qp = q + it.qstart;
    const char* rp = ref + from;
    if (plain && filtered && noN) {
      // Every position counts and no depth reaches the cap: no test but
      // the qualities' (counts of qualities under 3 are dropped later).
      for (size_t k = 0; k < count; ++k) qualCounts[qp[k]] += 1;
      failed += int64_t(count) - add_depths(qp, count, minQual, unfiltered + from, filtered + from);
      continue;
    }
    const uint8_t* bp = filtered ? b + it.qstart : nullptr;
    for (size_t k = 0; k < count; ++k) {
      if (is_n(rp[k])) continue;
      const size_t i = from + k;
      const int qual = qp[k];
      if (qual > 2 && unfiltered[i] < cap) {
        qualCounts[qual] += 1;
        unfiltered[i] += 1;
      }
      if (!filtered) continue;
      if (qual < minQual || bp[k] == 'N')
        failed += 1;
      else
        filtered[i] += 1;
    }
  }
  m_.excBaseq += double(failed);
}

void WgsMetricsAlgo::Engine::exec(Locus start, Locus stop) {
  static TimerStat* refTimer = get_timer("fetch_ref");
  static TimerStat* fetchTimer = get_timer("fetch");
  static TimerStat* overlapTimer = get_timer("find_overlaps");
  begin = stop;
  ref_.resize(stop - start);
  int n;
  {
    TimerScope t(refTimer, kStepTimerPeriod);
    n = ctx->reference->fetch(ctx->shard.contig, start, stop, ref_.data());
  }
  if (n <= 0) return;
  stop = start + static_cast<Locus>(n);
  reads_.clear();
  {
    TimerScope t(fetchTimer, kStepTimerPeriod);
    ctx->reads->getReads(start, stop, 0x304, reads_);
  }
  // Each read's exclusions are charged once: in the step where it starts,
  // or in its region's first step when it starts before the region but
  // after the previous region of the contig.
  const Shard& shard = ctx->shard;
  const Locus countFrom = shard.source && start == shard.source->start ? shard.ownedFrom() : start;
  kept_.clear();
  for (Read* r : reads_) {
    const bool charged = r->pos >= countFrom;
    double* exclusion = nullptr;
    if (r->mapq < param_.min_map_qual)
      exclusion = &m_.excMapq;
    else if (r->flag & 0x400)
      exclusion = &m_.excDupe;
    else if (!param_.include_unpaired && !((r->flag & 0x1) && !(r->flag & 0x8)))
      exclusion = &m_.excUnpaired;
    if (!exclusion)
      kept_.push_back(r);
    else if (charged)
      *exclusion += double(aligned_length(*r));
  }
  const size_t width = stop - start;
  // Templates: the kept reads of one name in this step. Only a template
  // whose reads overlap one another inside the step needs its bases
  // counted together (a position it covers twice counts once); the reads
  // of any other template cover disjoint positions and count as they come.
  grouped_.assign(kept_.size(), 0);
  {
    TimerScope t(overlapTimer, kStepTimerPeriod);
    byName_.clear();
    for (uint32_t k = 0; k < kept_.size(); ++k)
      byName_.emplace_back(std::hash<std::string_view>()(std::string_view(kept_[k]->name)), k);
    std::sort(byName_.begin(), byName_.end(), [&](const auto& x, const auto& y) {
      if (x.first != y.first) return x.first < y.first;
      const int c = std::strcmp(kept_[x.second]->name, kept_[y.second]->name);
      return c != 0 ? c < 0 : x.second < y.second;
    });
    size_t kept = 0;
    for (size_t g = 0; g < byName_.size();) {
      size_t e = g + 1;
      while (e < byName_.size() && byName_[e].first == byName_[g].first &&
             std::strcmp(kept_[byName_[e].second]->name, kept_[byName_[g].second]->name) == 0)
        ++e;
      bool overlap = false;
      for (size_t x = g; x < e && !overlap; ++x)
        for (size_t y = x + 1; y < e && !overlap; ++y) {
          const Read& a = *kept_[byName_[x].second];
          const Read& c = *kept_[byName_[y].second];
          const Locus lo = std::max({start, a.pos, c.pos}), hi = std::min({stop, a.end, c.end});
          overlap = lo < hi;
        }
      if (overlap) {
        for (size_t x = g; x < e; ++x) {
          grouped_[byName_[x].second] = 1;
          byName_[kept++] = byName_[x];
        }
        // Templates are told apart by their first read's name below.
      }
      g = e;
    }
    byName_.resize(kept);
  }
  // One walk per read: every base above quality 2 counts towards the
  // unfiltered depth up to the cap, in the order of the reads; a read
  // outside an overlapping template also adds its passing bases.
  unfiltered_.assign(width, 0);
  depth_.assign(width, 0);
  size_t territory = 0;
  for (size_t i = 0; i < width; ++i) territory += !is_n(ref_[i]);
  m_.territory += int64_t(territory);
  const bool plain = territory == width && kept_.size() < size_t(param_.coverage_cap);
  for (size_t k = 0; k < kept_.size(); ++k)
    countBoth(*kept_[k], start, stop, grouped_[k] ? nullptr : depth_.data(), plain);
  group_.resize(width);
  for (size_t g = 0; g < byName_.size();) {
    const char* name = kept_[byName_[g].second]->name;
    size_t e = g + 1;
    while (e < byName_.size() && byName_[e].first == byName_[g].first &&
           std::strcmp(kept_[byName_[e].second]->name, name) == 0)
      ++e;
    // Only the stretch the template's reads cover is cleared and read back.
    Locus lo = stop, hi = start;
    for (size_t x = g; x < e; ++x) {
      const Read* r = kept_[byName_[x].second];
      lo = std::min(lo, std::max(start, r->pos));
      hi = std::max(hi, std::min(stop, r->end));
    }
    std::fill(group_.begin() + (lo - start), group_.begin() + (hi - start), 0);
    for (size_t x = g; x < e; ++x) countFiltered(*kept_[byName_[x].second], start, stop, group_);
    for (size_t i = lo - start; i < hi - start; ++i) {
      if (group_[i] < 1) continue;
      depth_[i] += 1;
      m_.excOverlap += group_[i] - 1;
    }
    g = e;
  }
  const int32_t cap = param_.coverage_cap;
  for (size_t i = 0; i < width; ++i) {
    if (is_n(ref_[i])) continue;
    int32_t x = depth_[i];
    if (x > cap) {
      m_.excCapped += x - cap;
      x = cap;
    }
    m_.depthHist[size_t(x)] += 1;
    m_.unfilteredDepthHist[size_t(std::min(unfiltered_[i], cap))] += 1;
  }
}

// ---- algo ----

WgsMetricsAlgo::WgsMetricsAlgo(AlgoContext* ctx, int argc, char** argv) : MetricsFileAlgo(ctx, argv[0]) {
  auto handler = [&](const OptionDef& row, const char* value) {
    const std::string option = row.name;
    if (option == "min_map_qual")
      param_.min_map_qual = option_int32(name, "min_map_qual", value, 0, 255);
    else if (option == "min_base_qual")
      param_.min_base_qual = option_int32(name, "min_base_qual", value, 0, 255);
    else if (option == "coverage_cap ")
      param_.coverage_cap = option_int32(name, "coverage_cap", value);
    else if (option == "include_unpaired")
      param_.include_unpaired = metrics_bool_option(name, row.name, value);
    else if (option == "base_qual_histogram")
      param_.base_qual_histogram = metrics_bool_option(name, row.name, value);
    else if (option == "sample_size")
      param_.sample_size = option_int32(name, "sample_size", value, 1);
    else
      return false;
    return true;
  };
  if (!setUp(argc, argv, kOptions,
             QM_FMT("  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo %s \\\n"
                    "         wgs_metrics.txt\n\n"),
             handler, true))
    return;
  totals_.baseQualHist.assign(127, 0);
  totals_.unfilteredDepthHist.assign(size_t(param_.coverage_cap) + 1, 0);
  totals_.depthHist.assign(size_t(param_.coverage_cap) + 1, 0);
}

void WgsMetricsAlgo::checkOptions() {
  if (param_.coverage_cap < 1) throw InvalidArgument(name + ": coverage_cap should be a positive number");
}

std::string WgsMetricsAlgo::openFailure(const std::string& path, int err) const {
  return name + ": failed to create output file " + path + ": " + std::strerror(err);
}

std::unique_ptr<Algo::Engine> WgsMetricsAlgo::newEngine(const AlgoContext& threadCtx, int algoIndex) {
  (void)algoIndex;
  return std::make_unique<Engine>(&threadCtx, *this);
}

void WgsMetricsAlgo::merge(const Shard& shard, std::unique_ptr<Algo::Result> result) {
  (void)shard;
  totals_.add(dynamic_cast<Result&>(*result).metrics);
}

void WgsMetricsAlgo::finish() {
  FILE* f = out();
  if (!f) return;
  totals_.finalize(param_.sample_size, ctx->pool);
  const Metrics& m = totals_;
  std::fputs(
      "GENOME_TERRITORY\tMEAN_COVERAGE\tSD_COVERAGE\tMEDIAN_COVERAGE\tMAD_COVERAGE\tPCT_EXC_MAPQ\tPCT_EXC_DUPE\t"
      "PCT_EXC_UNPAIRED\tPCT_EXC_BASEQ\tPCT_EXC_OVERLAP\tPCT_EXC_CAPPED\tPCT_EXC_TOTAL\tPCT_1X\tPCT_5X\tPCT_10X\t"
      "PCT_15X\tPCT_20X\tPCT_25X\tPCT_30X\tPCT_40X\tPCT_50X\tPCT_60X\tPCT_70X\tPCT_80X\tPCT_90X\tPCT_100X\t"
      "HET_SNP_SENSITIVITY\tHET_SNP_Q\t\n",
      f);
  std::fprintf(f, "%ld\t", long(m.territory));
  std::vector<double> values = {m.mean,       m.sd,         m.median,   m.mad,        m.excMapq,
                                m.excDupe,    m.excUnpaired, m.excBaseq, m.excOverlap, m.excCapped,
                                m.pctExcTotal};
  values.insert(values.end(), std::begin(m.atLeast), std::end(m.atLeast));
  values.push_back(m.hetSnpSensitivity);
  values.push_back(m.hetSnpQ);
  for (double v : values) std::fprintf(f, "%.5g\t", v);
  std::fputs(param_.base_qual_histogram ? "\n\ncoverage\thigh_quality_coverage_count\tunfiltered_baseq_count\t\n"
                                        : "\n\ncoverage\thigh_quality_coverage_count\t\n",
             f);
  for (size_t j = 0; j < m.depthHist.size(); ++j) {
    std::fprintf(f, "%zu\t%ld", j, long(m.depthHist[j]));
    if (param_.base_qual_histogram) std::fprintf(f, "\t%ld", long(j < m.baseQualHist.size() ? m.baseQualHist[j] : 0));
    std::fputc('\n', f);
  }
  closeOutput();
}

static TemplateAlgoBuilder<WgsMetricsAlgo> wgs_metrics_algo_builder("WgsMetricsAlgo");
