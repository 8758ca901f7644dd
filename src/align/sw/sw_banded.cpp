#include "align/sw/sw_banded.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "align/sw/kmer_diagonals.h"
#include "align/sw/sw_tables.h"

namespace SMITHWATERMAN {

namespace {

bool haveSse41() { return __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3"); }

RowKernelFn widestRowKernel() {
  if (haveAvx2()) return rowsAvx2;
  if (haveSse41()) return rowsSse41;
  return rowsSse2;
}

BandKernels widestKernels() {
  if (haveAvx2()) return {bandRowsAvx2, bandRows16Avx2};
  if (haveSse41()) return {bandRowsSse41, bandRows16Sse41};
  return {bandRowsScalar, nullptr};
}

// Pairs shorter than this, or bands in 32-bit lanes covering more than this
// share of the matrix, go to the whole matrix: its 16-bit lanes fill a cell
// for less.
constexpr int32_t kShortest = 64;
constexpr double kLargestShare = 0.5;

// The most an alignment can score through a cell of diagonal d (alternate
// index minus reference index), counting every aligned pair as a match and
// every gap base the diagonals force. The diagonals from both ends' reach
// (plateau) bound nothing; away from them the bound falls.
class DiagonalBound {
 public:
  DiagonalBound(int32_t n, int32_t m, const Parameters& p, OVERHANG_STRATEGY s)
      : n_(n), m_(m), match_(p.match), ext_(p.gap_extend), runCost_(p.gap_open - p.gap_extend),
        clip_(s == OVERHANG_CLIP), lo_(std::min(0, m - n)), hi_(std::max(0, m - n)) {}

  // Diagonals every band holds: with the clip strategy those of the longest
  // diagonals, globally those of both corners.
  int32_t plateauLow() const { return lo_; }
  int32_t plateauHigh() const { return hi_; }

  // The bound over all diagonals at or above d (at or below, for below).
  int64_t above(int64_t d) const { return d > m_ ? LLONG_MIN : at(std::max<int64_t>(d, hi_)); }
  int64_t below(int64_t d) const { return d < -n_ ? LLONG_MIN : at(std::min<int64_t>(d, lo_)); }

  // The lowest top diagonal (highest bottom diagonal) whose outside bound
  // stays below `score`.
  int32_t topFor(int64_t score) const {
    int64_t a = hi_, b = m_;  // above(b + 1) < score always
    while (a < b) {
      const int64_t mid = a + (b - a) / 2;
      if (above(mid + 1) < score)
        b = mid;
      else
        a = mid + 1;
    }
    return int32_t(a);
  }
  int32_t bottomFor(int64_t score) const {
    int64_t a = -n_, b = lo_;  // below(a - 1) < score always
    while (a < b) {
      const int64_t mid = b - (b - a) / 2;
      if (below(mid - 1) < score)
        a = mid;
      else
        b = mid - 1;
    }
    return int32_t(a);
  }

 private:
  int64_t at(int64_t d) const {
    if (clip_) {
      // Free ends: a diagonal can be followed from border to border; at most
      // its cells can match.
      const int64_t len = d >= 0 ? std::min<int64_t>(n_, m_ - d) : std::min<int64_t>(n_ + d, m_);
      return match_ * std::max<int64_t>(len, 0);
    }
    // End to end from diagonal 0 to diagonal m - n: reaching d and coming back
    // takes at least |d| gap bases one way and |d - (m - n)| the other, in
    // at least one run each, and every gap base is one aligned pair fewer.
    const int64_t delta = int64_t(m_) - n_;
    if (d > hi_) return match_ * (m_ - d) + ext_ * (2 * d - delta) + 2 * runCost_;
    if (d < lo_) return match_ * (n_ + d) + ext_ * (delta - 2 * d) + 2 * runCost_;
    return match_ * std::min(n_, m_);
  }

  int64_t n_, m_, match_, ext_, runCost_;
  bool clip_;
  int32_t lo_, hi_;
};

// What the hits of an alignment scoring at least `score` must be, for the
// clip strategy: at least `needed` of them within `reach` diagonals of any
// diagonal it crosses.
struct HitBound {
  int64_t reach = 0;
  double needed = 0;
  // Finer: an alignment with G gap bases holds at least base + slope * G
  // words, all within G diagonals of any diagonal it crosses (graded: the
  // weights give such a bound).
  bool graded = false;
  double base = 0, slope = 0;
};

// An alignment with a matched pairs and E mismatches and gap runs scores at
// most match * a - E * min(-mismatch, -gap_open); its a matches form at most
// E + 1 exact runs, which hold at least a - (E + 1) * (kK - 1) words. With
// G gap bases it aligns c <= min(n, m) pairs and c <= (n + m - G) / 2 (each
// gap base takes a base of one sequence from the pairs), and scores at most
// match * c - G * -gap_extend: so G is at most what that allows of the score.
HitBound hitBound(const Parameters& p, int32_t n, int32_t m, int64_t score) {
  const double match = p.match, error = std::min(-p.mismatch, -p.gap_open), ext = -p.gap_extend;
  const double most = double(std::min(n, m)), apart = double(std::abs(int64_t(n) - m));
  auto words = [&](double a) { return a - ((match * a - double(score)) / error + 1) * (KmerDiagonals::kK - 1); };
  HitBound b;
  // Up to `apart` gap bases every pair may still be aligned; beyond, each
  // gap base costs half a pair more.
  const double allPairs = (match * most - double(score)) / ext;
  const double fewerPairs = (match * (double(n) + double(m)) / 2 - double(score)) / (match / 2 + ext);
  b.reach = int64_t(fewerPairs > apart ? fewerPairs : std::min(apart, allPairs));
  b.needed = std::min(words(double(score) / match), words(most));
  // With G gap bases in g runs and x mismatches (e = x + g errors), the
  // score is at most match * a - cost * e - ext * G, cost = min(-mismatch,
  // -gap_open - ext): the a matches then number at least (score + cost * e +
  // ext * G) / match, and with a + x <= (n + m - G) / 2 the errors at most
  // (match * (n + m - G) / 2 - score - ext * G) / cost. The words, at least
  // a - (e + 1) * (kK - 1), are then at least linear in G: gaps cost score,
  // which more matches must make up.
  const double cost = std::min(-double(p.mismatch), -double(p.gap_open) - ext);
  if (cost > 0) {
    const double k1 = KmerDiagonals::kK - 1, perError = std::min(0.0, cost / match - k1);
    b.graded = true;
    b.base = double(score) / match - k1 + perError * (match * (double(n) + double(m)) / 2 - double(score)) / cost;
    b.slope = ext / match - perError * (match / 2 + ext) / cost;
  }
  return b;
}

// Whether 16-bit rows hold every score of the pair: each cell the band
// holds is reached from the border cell of its diagonal along that
// diagonal, and the cells a block adds at the band's edges by a gap from
// it, so no score falls below -low (with room for the candidates a cell
// compares); a cell no alignment reaches starts at the lowest int16 and
// gains at most `high` along a diagonal, so it stays below every score.
bool narrowBandFits(const Parameters& p, int32_t n, int32_t m) {
  auto mag = [](int32_t w) { return int64_t(w < 0 ? -int64_t(w) : w); };
  const int64_t shorter = std::min(n, m), longer = std::max(n, m);
  const int64_t high = mag(p.match) * shorter;
  const int64_t low = mag(p.mismatch) * (shorter + 1) + 3 * mag(p.gap_open) + mag(p.gap_extend) * (longer + 40);
  return high + low < 32000;
}

// Whether 16-bit rows may serve the pair: its scores fit them, or they may
// still be filled in them when the alignment found scores high enough
// (narrowEndIsExact): every score, the highest included, stays below the
// int16 top, and the end score the check asks for is at most two thirds of
// the highest possible one, which pairs that align well reach.
bool narrowBandMayFit(const Parameters& p, int32_t n, int32_t m) {
  return narrowBandFits(p, n, m) || 3 * int64_t(p.match) * std::min(n, m) + 64 < 2 * 32768;
}

// After a 16-bit fill that narrowBandFits did not vouch for. A sum that
// saturated at -32768 is never below the exact one and gains at most the
// matches of one diagonal afterwards, so it stays at or below the kernel's
// floor (-32768 + match * min(n, m)); every score above the floor is
// exact. A cell of the alignment found scores its end score less what the
// rest of the path adds, at most match * min(n, m): with the end score above
// floor + match * min(n, m) every score the end choice and the traceback
// compare along it is exact, and the alignment is the 32-bit fill's.
bool narrowEndIsExact(const Parameters& p, int32_t n, int32_t m, int64_t end_score) {
  return end_score > -32768 + 2 * int64_t(p.match) * std::min(n, m);
}

bool bandable(const Parameters& p, OVERHANG_STRATEGY s) {
  if (s != OVERHANG_CLIP && s != OVERHANG_GAP) return false;
  if (p.w_matrix || p.alphabet_map) return false;
  return p.match > 0 && p.mismatch <= p.match && p.gap_open <= p.gap_extend && p.gap_extend <= 0;
}

// Scores along the last row or the cells of column n, with the border
// value at index 0.
struct BorderScores {
  const int32_t* at;
  int32_t first;
  int32_t operator()(int32_t x) const { return x == 0 ? first : at[x]; }
};

}  // namespace

SWBandedEngine::SWBandedEngine() : SWBandedEngine(widestKernels()) {}

RowKernelFn SWBandedEngine::kernel() const { return widestRowKernel(); }

SWBandedEngine::SWBandedEngine(BandKernels kernels) : kernels_(kernels), kmers_(std::make_unique<KmerDiagonals>()) {}

SWBandedEngine::~SWBandedEngine() = default;

SWBandedEngine* SWBandedEngine::forThread() {
  // Deleted when the thread ends.
  static thread_local std::unique_ptr<SWBandedEngine> engine;
  if (!engine) engine = std::make_unique<SWBandedEngine>();
  return engine.get();
}

void SWBandedEngine::alignFull(SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t ref_len,
                               const uint8_t* alt, int32_t alt_len, const Parameters& param,
                               OVERHANG_STRATEGY strategy) {
  bands_ = 0;
  if (bandable(param, strategy) && kernels_.narrow &&
      narrowBandMayFit(param, ref_len, alt_len)) {
    // The band over every diagonal is the whole matrix, in 16-bit lanes
    // as wide as the processor has; an end score too low to vouch for its
    // 16-bit scores leaves the pair to the row kernels.
    const MatrixEnd end = fill(ref, ref_len, alt, alt_len, param, strategy, -ref_len, alt_len);
    if (!narrow_unsure_ || narrowEndIsExact(param, ref_len, alt_len, end.score)) {
      bool outside = false;
      trace(end, alt_len, strategy, result, outside);
      return;
    }
  }
  cells_ += int64_t(ref_len) * alt_len;
  narrow_ = false;
  // The full engine with rows along the alternate, as the band; with AVX2
  // the long pairs take its sixteen-lane kernel.
  alignWith(kernelFor(param), true, result, ref, ref_len, alt, alt_len, param, strategy);
}

void SWBandedEngine::setReference(const uint8_t* ref, int32_t ref_len, int32_t max_alt_len, const Parameters& param,
                                  OVERHANG_STRATEGY strategy) {
  SWEngine::create()->setReference(ref, ref_len, max_alt_len, param, strategy);
}

void SWBandedEngine::align(const uint8_t* alt, int32_t alt_len, SWPairwiseAlignmentResult& result,
                           int32_t split_hint) {
  SWEngine::create()->align(alt, alt_len, result, split_hint);
}

void SWBandedEngine::alignPair(SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t n, const uint8_t* alt,
                               int32_t m, const Parameters& param, OVERHANG_STRATEGY strategy) {
  if (!alignInBands(result, ref, n, alt, m, param, strategy)) alignFull(result, ref, n, alt, m, param, strategy);
}

void SWBandedEngine::alignWhole(SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t n, const uint8_t* alt,
                                int32_t m, const Parameters& param, OVERHANG_STRATEGY strategy) {
  requireSequences(n, m);
  cells_ = 0;
  alignFull(result, ref, n, alt, m, param, strategy);
}

bool SWBandedEngine::alignWithin(SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t n, const uint8_t* alt,
                                 int32_t m, const Parameters& param, OVERHANG_STRATEGY strategy, int32_t dlo,
                                 int32_t dhi) {
  requireSequences(n, m);
  bands_ = 0;
  cells_ = 0;
  dlo = std::max(dlo, -n);
  dhi = std::min(dhi, m);
  if (!bandable(param, strategy) || dlo > dhi) return false;
  const MatrixEnd end = fillExact(ref, n, alt, m, param, strategy, dlo, dhi);
  ++bands_;
  if (end.score <= kBandNeg / 2) return false;
  const size_t cigar_start = result.cigar->size();
  bool outside = false;
  trace(end, m, strategy, result, outside);
  if (!outside) return true;
  result.cigar->resize(cigar_start);
  return false;
}

bool SWBandedEngine::alignInBands(SWPairwiseAlignmentResult& result, const uint8_t* ref, int32_t n,
                                  const uint8_t* alt, int32_t m, const Parameters& param,
                                  OVERHANG_STRATEGY strategy) {
  requireSequences(n, m);
  bands_ = 0;
  cells_ = 0;
  if (!bandable(param, strategy) || std::min(n, m) < kShortest) return false;
  const DiagonalBound bound(n, m, param, strategy);
  // With free ends a short sequence may lie anywhere along a long one; the
  // hits say where it can.
  const bool hits = strategy == OVERHANG_CLIP && param.mismatch < 0 && param.gap_open < 0 && param.gap_extend < 0 &&
                    kmers_->count(ref, n, alt, m);
  const int32_t reach = int32_t(first_share_ * std::min(n, m)) + 16;
  const int32_t centre = hits ? kmers_->densest(8) : 0;
  int32_t dlo = std::max((hits ? centre : bound.plateauLow()) - reach, -n);
  int32_t dhi = std::min((hits ? centre : bound.plateauHigh()) + reach, m);
  // A band in 16-bit lanes fills a cell for what the whole matrix does;
  // in 32-bit lanes for about twice that.
  const double largest =
      kernels_.narrow && narrowBandMayFit(param, n, m) ? 0.8 : kLargestShare;
  const size_t cigar_start = result.cigar->size();
  for (int pass = 0; pass < 2; ++pass) {
    if (double(dhi - dlo + 1) > largest * double(n)) break;
    const MatrixEnd end = fillExact(ref, n, alt, m, param, strategy, dlo, dhi);
    ++bands_;
    if (end.score <= kBandNeg / 2) break;  // no alignment inside the band
    // The diagonals an alignment scoring as well as this one may cross.
    int32_t lo = bound.bottomFor(end.score), hi = bound.topFor(end.score);
    if (hits && !hitDiagonals(param, n, m, end.score, lo, hi)) break;
    if (dlo <= lo && hi <= dhi) {
      bool outside = false;
      trace(end, m, strategy, result, outside);
      if (!outside) return true;
      // The proof leaves no path outside the band; should one be traced,
      // the full engine answers instead.
      result.cigar->resize(cigar_start);
      break;
    }
    dlo = lo;
    dhi = hi;
  }
  return false;
}

bool SWBandedEngine::hitDiagonals(const Parameters& param, int32_t n, int32_t m, int64_t score, int32_t& lo,
                                  int32_t& hi) const {
  const HitBound b = hitBound(param, n, m, score);
  if (b.needed <= 0 && !b.graded) return true;
  // Whether an alignment through d with some G <= reach gap bases could
  // hold the words it needs: G in steps, each step's widest window against
  // its fewest words.
  constexpr int kSteps = 16;
  auto gradedHits = [&](int64_t d) {
    for (int s = 0; s < kSteps; ++s) {
      const double g0 = double(b.reach) * s / kSteps;
      const int64_t g1 = int64_t(std::ceil(double(b.reach) * (s + 1) / kSteps));
      if (double(kmers_->hits(d - g1, d + g1)) >= b.base + b.slope * g0) return true;
    }
    return false;
  };
  int32_t first = hi + 1, last = lo - 1;
  for (int32_t d = lo; d <= hi; ++d) {
    if (b.needed > 0 && double(kmers_->hits(int64_t(d) - b.reach, int64_t(d) + b.reach)) < b.needed) continue;
    if (b.graded && !gradedHits(d)) continue;
    first = std::min(first, d);
    last = d;
  }
  lo = first;
  hi = last;
  return first <= last;
}

MatrixEnd SWBandedEngine::fillExact(const uint8_t* ref, int32_t n, const uint8_t* alt, int32_t m,
                                    const Parameters& p, OVERHANG_STRATEGY strategy, int32_t dlo, int32_t dhi) {
  const MatrixEnd end = fill(ref, n, alt, m, p, strategy, dlo, dhi);
  // 16-bit scores the end score cannot vouch for: the same band in 32 bits.
  if (narrow_unsure_ && !narrowEndIsExact(p, n, m, end.score)) return fill(ref, n, alt, m, p, strategy, dlo, dhi, true);
  return end;
}

MatrixEnd SWBandedEngine::fill(const uint8_t* ref, int32_t n, const uint8_t* alt, int32_t m, const Parameters& p,
                               OVERHANG_STRATEGY strategy, int32_t dlo, int32_t dhi, bool wide) {
  constexpr int32_t kBlock = 16;  // widest kernel block; narrower ones divide it
  const bool sure = narrowBandFits(p, n, m);
  const bool narrow = kernels_.narrow && !wide && narrowBandMayFit(p, n, m);
  narrow_unsure_ = narrow && !sure;
  const Layout l = makeLayout(true, n, m, p);
  // Score rows reach one block past the padded columns.
  const size_t row_len = size_t(l.cols_pad) + 2 * kBlock;
  const size_t blocks = size_t(dhi - dlo + 1 + kBlock - 1) / kBlock + 1;
  const size_t stride = blocks * kBlock;
  StepBlocks& sb = blocks_;
  sb = StepBlocks{};
  sb.rows = stepBlockRows(m, stride, step_block_rows_);
  sb.count = (m + sb.rows - 1) / sb.rows;
  step_blocks_ = sb.count;
  // A score row, the vertical gaps and the row's filled columns.
  sb.state_words = sb.count > 1 ? 2 * row_len + 2 : 0;
  BufferCarver measure(nullptr);
  measure.take<int32_t>(l.codes * l.prof_stride);
  measure.take<int16_t>(l.codes * l.prof_stride);
  measure.take<int32_t>(2 * row_len);
  measure.take<int32_t>(row_len);
  measure.take<uint8_t>(size_t(sb.rows) * stride);
  measure.take<uint8_t>(size_t(m));
  measure.take<int32_t>(size_t(sb.count) * sb.state_words);
  BufferCarver c(buffer_.reserve(measure.used()));
  BandKernelArgs& k = args_;
  k = BandKernelArgs{};
  int32_t* profile = c.take<int32_t>(l.codes * l.prof_stride);
  int16_t* profile16 = c.take<int16_t>(l.codes * l.prof_stride);
  k.h[0] = c.take<int32_t>(2 * row_len);
  k.h[1] = k.h[0] + row_len;
  k.v = c.take<int32_t>(row_len);
  k.steps = c.take<uint8_t>(size_t(sb.rows) * stride);
  uint8_t* codes = c.take<uint8_t>(size_t(m));
  sb.saved = c.take<int32_t>(size_t(sb.count) * sb.state_words);
  rows_.resize(3 * (size_t(m) + 1) + size_t(n) + 1);
  k.row_lo = rows_.data();
  k.row_hi = k.row_lo + m + 1;
  k.last_col = k.row_hi + m + 1;
  k.final_row = k.last_col + m + 1;

  buildProfile(l, ref, p, narrow ? nullptr : profile, narrow ? profile16 : nullptr);
  codeRows(alt, m, p, codes);
  k.profile = profile;
  k.profile16 = profile16;
  k.prof_stride = l.prof_stride;
  k.row_codes = codes;
  k.rows = m;
  k.cols = n;
  k.gap_open = p.gap_open;
  k.gap_extend = p.gap_extend;
  k.gap_border = strategy == OVERHANG_GAP;
  k.dlo = dlo;
  k.dhi = dhi;
  k.step_stride = stride;

  // Row 0 holds the border on the band's columns; nothing else has a value.
  const int32_t first = std::max(-dhi, 0), last = std::min(-dlo, n);
  auto firstRow = [&](auto neg) {
    using T = decltype(neg);
    T* h0 = reinterpret_cast<T*>(k.h[0]);
    T* h1 = reinterpret_cast<T*>(k.h[1]);
    T* v = reinterpret_cast<T*>(k.v);
    std::fill(h0, h0 + row_len, neg);
    std::fill(h1, h1 + row_len, neg);
    std::fill(v, v + row_len, neg);
    for (int32_t col = first; col <= last; ++col) {
      h0[col] = BandScores<T>::add(k.border(col), 0);
      v[col] = BandScores<T>::add(h0[col], p.gap_open);
    }
  };
  if (narrow) {
    firstRow(BandScores<int16_t>::kNeg);
    k.floor = -32768 + p.match * std::min(n, m);
  } else {
    firstRow(BandScores<int32_t>::kNeg);
    k.floor = kBandNeg / 2;
  }
  k.dirty_lo[0] = std::max(first, 1);
  k.dirty_hi[0] = last;
  k.dirty_lo[1] = 1;
  k.dirty_hi[1] = 0;
  band_kernel_ = narrow ? kernels_.narrow : kernels_.wide;
  row_len_ = row_len;
  band_rows_ = m;
  narrow_ = narrow;
  for (int32_t b = 0; b < sb.count; ++b) fillBlock(b, n, true);
  if (narrow)
    copyBandFinalRow<int16_t>(k);
  else
    copyBandFinalRow<int32_t>(k);
  for (int32_t r = 1; r <= m; ++r) cells_ += std::max(k.row_hi[r] - k.row_lo[r] + 1, 0);

  // The end cell as the full engines choose it, cells outside the band
  // scoring kBandNeg.
  const int32_t corner = dlo <= -n ? k.border(n) : kBandNeg;
  return chooseBorderEnd(n, m, strategy, BorderScores{k.final_row, k.final_row[0]},
                         BorderScores{k.last_col, corner});
}

void SWBandedEngine::fillBlock(int32_t b, int32_t cols, bool keep_state) {
  BandKernelArgs& k = args_;
  const StepBlocks& sb = blocks_;
  const int32_t from = b * sb.rows + 1;
  if (sb.count > 1) {
    int32_t* state = sb.saved + size_t(b) * sb.state_words;
    const int p = (from - 1) & 1;
    const size_t bytes = row_len_ * (narrow_ ? sizeof(int16_t) : sizeof(int32_t));
    if (keep_state) {
      std::memcpy(state, k.h[p], bytes);
      std::memcpy(state + row_len_, k.v, bytes);
      state[2 * row_len_] = k.dirty_lo[p];
      state[2 * row_len_ + 1] = k.dirty_hi[p];
    } else {
      std::memcpy(k.h[p], state, bytes);
      std::memcpy(k.v, state + row_len_, bytes);
      k.dirty_lo[p] = state[2 * row_len_];
      k.dirty_hi[p] = state[2 * row_len_ + 1];
      // The other row back to the lowest score everywhere, as at the
      // start: what the rows after the block filled left there must not be
      // read as the scores of the row filled next.
      if (narrow_)
        std::fill_n(reinterpret_cast<int16_t*>(k.h[p ^ 1]), row_len_, BandScores<int16_t>::kNeg);
      else
        std::fill_n(k.h[p ^ 1], row_len_, BandScores<int32_t>::kNeg);
      k.dirty_lo[p ^ 1] = 1;
      k.dirty_hi[p ^ 1] = 0;
    }
  }
  k.row_from = from;
  k.rows = std::min(from + sb.rows - 1, band_rows_);
  const int32_t all_cols = k.cols;
  k.cols = cols;
  band_kernel_(k);
  k.cols = all_cols;
}

void SWBandedEngine::trace(const MatrixEnd& end, int32_t m, OVERHANG_STRATEGY strategy,
                           SWPairwiseAlignmentResult& result, bool& outside) {
  const BandKernelArgs& k = args_;
  openCigar(end, m, strategy, result);
  int32_t i = end.i, j = end.j;
  traceSteps(
      [&](int32_t ri, int32_t aj) -> uint8_t {
        if (ri < k.row_lo[aj] || ri > k.row_hi[aj]) {
          outside = true;
          return STEP_ZERO;
        }
        // The path left the held block (rows only go down): fill again the
        // one it entered, up to the path's column (which only goes down).
        if (aj < k.row_from) fillBlock((aj - 1) / blocks_.rows, ri, false);
        return k.stepRow(aj)[ri - k.row_lo[aj]];
      },
      i, j, *result.cigar, swDebugLevel() > 0);
  closeCigar(*result.cigar, strategy, i, j, result);
}

}  // namespace SMITHWATERMAN
