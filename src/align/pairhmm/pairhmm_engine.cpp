/*
 * Computes the log10 likelihood of one read against successive haplotypes, reusing matrix columns
 * from the haplotype before. initialize lays out the matrices and their constant borders, setRead
 * loads the read position by position, and computeReadLikelihood finds the shared prefix and
 * suffix, runs both passes over the columns in between and lets sumTerms join them. The matrices,
 * the running row sums and the remembered haplotype carry over between calls, so a read must be
 * loaded from position 0 after initialize and before its first haplotype.
 */
#include "align/pairhmm/pairhmm_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "base/math/phred_tables.h"

using pairhmm_cells::Frame;

// Relaxed order is enough, as the count publishes no other data.
std::atomic<long> PairHMM::Engine::live_{0};

PairHMM::Engine::Engine() { live_.fetch_add(1, std::memory_order_relaxed); }
PairHMM::Engine::~Engine() { live_.fetch_sub(1, std::memory_order_relaxed); }

void PairHMM::Engine::initialize(int maxReadLen, int maxHapLen, int scratchBytes) {
  maxReadLen_ = maxReadLen;
  maxHapLen_ = maxHapLen;
  scratch_.resize(static_cast<size_t>(std::max(scratchBytes, 0)));
}

namespace {
// Every cell starts scaled by 2^120, exact in float and double, so that the
// linear-space recurrences stay clear of underflow for ordinary reads.
constexpr double kStart = 1329227995784915872903807060280344576.0;
// The most lanes a vector pass has (16 floats of AVX-512).
constexpr long kLaneRoom = 16;
}  // namespace

// About 36.12. It is rounded to T first, so the float engine subtracts the float value of the
// logarithm.
template <class T>
const double ForwardEngine<T>::kLog10Start = static_cast<double>(static_cast<T>(std::log10(kStart)));

template <class T>
void ForwardEngine<T>::initialize(int maxReadLen, int maxHapLen, int scratchBytes) {
  PairHMM::Engine::initialize(maxReadLen, maxHapLen, scratchBytes);
  const long R = std::max(maxReadLen, 0), H = std::max(maxHapLen, 0);
  const long cells = (R + 1) * (H + 1);
  // The vector passes load a whole stripe of the per-position arrays where
  // the read ends inside one, up to a stripe before position 0 and after
  // position R - 1: the arrays sit in one run with that much room around it.
  buf_.resize(static_cast<size_t>(4 * cells + 2 * (H + 1) + 8 * R + 2 * kLaneRoom));
  rowSums_.assign(static_cast<size_t>(H + 1), 0.0);
  // The member pointers point into buf_, which resize may move, so all of them are set again on
  // each call.
  T* p = buf_.data();
  fm_ = p, p += cells;
  fy_ = p, p += cells;
  bm_ = p, p += cells;
  by_ = p, p += cells;
  fx_ = p, p += H + 1;
  bx_ = p, p += H + 1;
  p += kLaneRoom;
  mm_ = p, p += R;
  im_ = p, p += R;
  mi_ = p, p += R;
  ii_ = p, p += R;
  md_ = p, p += R;
  dd_ = p, p += R;
  matchPrior_ = p, p += R;
  mismatchPrior_ = p;
  steps_ = H + 16;
  work_.assign(static_cast<size_t>(workValues(R, H)), T(0));
  bytes_.assign(static_cast<size_t>(H + R + 4 * kLaneRoom), 0);
  // A path may start at any haplotype column, so the start value is shared out over the columns.
  // Dividing by the longest haplotype instead of the current one keeps the borders valid for every
  // haplotype; computeReadLikelihood corrects for the actual length. An H of 0 divides by 1.
  kH_ = static_cast<T>(kStart) / static_cast<T>(H > 0 ? H : 1);
  if (!hr_) {
    stride_ = H + 1;
    for (long j = 0; j <= H; ++j) {
      // Forward row 0 starts paths in the deletion state and backward row 0 ends them in the match
      // or insertion state, at any column for free.
      fm_[j] = fx_[j] = by_[j] = 0;
      fy_[j] = bm_[j] = bx_[j] = kH_;
    }
    for (long i = 1; i <= R; ++i) fm_[i * stride_] = fy_[i * stride_] = bm_[i * stride_] = by_[i * stride_] = 0;
  } else {
    stride_ = R + 1;
    for (long j = 0; j <= H; ++j) {
      fm_[j * stride_] = fx_[j] = 0;
      fy_[j * stride_] = kH_;
    }
    // Only the forward borders are fixed here. The backward border depends on the read's length,
    // so setRead writes it.
    for (long i = 1; i <= R; ++i) fm_[i] = fy_[i] = 0;
  }
}

template <class T>
void ForwardEngine<T>::setRead(int readLen, int pos, uint8_t baseQual, uint8_t insQual, uint8_t delQual,
                               uint8_t gcp) {
  const T* err = qual_to_error_prob_table.get<T>();
  const T* m2m = match_to_match_prob_table().get<T>();
  // The table is indexed with the larger quality first, so exchanging the insertion and deletion
  // qualities finds the same entry.
  const int hi = std::max(insQual, delQual), lo = std::min(insQual, delQual);
  mm_[pos] = m2m[MatchToMatchProbTable::index(hi, lo)];
  im_[pos] = T(1) - err[gcp];
  mi_[pos] = err[insQual];
  ii_[pos] = err[gcp];
  md_[pos] = err[delQual];
  dd_[pos] = err[gcp];
  matchPrior_[pos] = T(1) - err[baseQual];
  // The error is split evenly over the three other bases: an error of 0.03 gives 0.97 for a match
  // and 0.01 for a mismatch.
  mismatchPrior_[pos] = err[baseQual] / T(3);
  // The stored cells belong to the previous read, so its haplotype must not be matched against.
  if (pos == 0) prevHap_ = nullptr;
  if (hr_) {
    // The backward border sits at the read's own length.
    if (pos == 0) {
      for (long l = 0; l <= maxHapLen_; ++l) {
        bm_[l * stride_ + readLen] = kH_;
        by_[l * stride_ + readLen] = 0;
      }
    }
    bm_[pos] = by_[pos] = 0;
  }
}

template <class T>
double ForwardEngine<T>::computeReadLikelihood(int L, const char* r, int N, const char* h, bool debug) {
  // No alignment path emits an empty read or uses an empty haplotype.
  if (L < 1 || N < 1) {
    // Forgetting the haplotype makes the next call compute all its columns.
    prevHap_ = nullptr;
    this->computedCols_ = 0;
    return -std::numeric_limits<double>::infinity();
  }
  int P = 0, S = 0;
  if (prevHap_) {
    // Only the columns up to the previous split hold cells of the previous haplotype. After a
    // split of 5 and 5, a shared prefix of 7 bases still counts as 5.
    const int maxP = std::min(N, prevForwardCols_), maxS = std::min(N, prevBackwardCols_);
    while (P < maxP && h[P] == prevHap_[P]) ++P;
    while (S < maxS && h[N - 1 - S] == prevHap_[prevHapLen_ - 1 - S]) ++S;
  }
  int F = P, B = S;
  if (P + S < N) {
    // With N = 10, P = 3 and S = 2, five columns are new: F = 3 + 3 = 6, B = 4, and computedCols_
    // = 3 + 2. If prefix and suffix already cover the haplotype, F = P and B = S, and no column is
    // computed.
    F = P + (N - P - S + 1) / 2;  // the forward side takes the larger half
    B = N - F;
  }
  prevHapLen_ = N;
  // Only the pointer is kept, so the bases must stay in place and unchanged until the next
  // haplotype has been compared with them.
  prevHap_ = h;
  prevForwardCols_ = F;
  prevBackwardCols_ = B;
  this->computedCols_ = (F - P) + (B - S);

  Frame<T> f{mm_, im_, mi_, ii_, md_, dd_, matchPrior_, mismatchPrior_, fm_, fx_, fy_, bm_, bx_, by_,
             work_.data(), bytes_.data(), steps_, maxReadLen_, static_cast<int>(stride_), kH_, L, N, P, S, F, B, r, h};
  lastReadLen_ = L;
  forwardPass(f);
  backwardPass(f);
  double sum = sumTerms(f, debug);
  // Turns the start share from 1 / maxHapLen_ into 1 / N: with 100 and 50, the sum is doubled. The
  // logarithm of the start value then comes off.
  return std::log10(static_cast<double>(maxHapLen_) * (sum / static_cast<double>(N))) - kLog10Start;
}

// Forward pairs, then the join at column F, then the paths that start at F
// or later: every alignment path counted once.
template <class T>
double ForwardEngine<T>::sumTerms(const Frame<T>& f, bool debug) {
  const int L = f.L, N = f.N, F = f.F;
  // Resumes the running sum after the shared prefix, whose last-row terms are unchanged.
  double sum = rowSums_[static_cast<size_t>(std::min(f.P, F))];
  for (int j = f.P + 1; j <= F; ++j) {
    sum += static_cast<double>(fm_[fwd(L, j)] + fx_[j - 1]);
    rowSums_[static_cast<size_t>(j)] = sum;
  }
  // Both halves carry the factor kH_, so one is divided out. The products are formed in double
  // because two values near 2^120 would overflow a float.
  const double div = static_cast<double>(kH_);
  for (int i = L - 1; i >= 1; --i) {
    const int k = L - i;
    sum += (static_cast<double>(bm_[bwd(L, k, N - F)]) / div) * static_cast<double>(fm_[fwd(i, F)]);
    // A deletion that spans the split is in neither match term, so the deletion cells are joined
    // separately.
    sum += (static_cast<double>(by_[bwd(L, k, N - F)]) / div) * static_cast<double>(fy_[fwd(i, F)]);
  }
  // These cells have the whole read still ahead and carry kH_ once, from the end border, so
  // nothing is divided out.
  for (int l = 1; l <= N - F; ++l) sum += static_cast<double>(by_[bwd(L, L, l)]);
  if (debug) {
    for (int j = 1; j <= F; ++j) {
      fprintf(stderr, "fx[%d,%d] = %f\n", L, j - 1, static_cast<double>(fx_[j - 1]));
      fprintf(stderr, "fm[%d,%d] = %f\n", L, j, static_cast<double>(fm_[fwd(L, j)]));
    }
    for (int i = L - 1; i >= 1; --i) {
      const int k = L - i;
      fprintf(stderr, "fm[%d,%d] = %f\tbm[%d,%d] = %f\n", i, F, static_cast<double>(fm_[fwd(i, F)]), k, N - F,
              static_cast<double>(bm_[bwd(L, k, N - F)]));
      fprintf(stderr, "fy[%d,%d] = %f\tby[%d,%d] = %f\n", i, F, static_cast<double>(fy_[fwd(i, F)]), k, N - F,
              static_cast<double>(by_[bwd(L, k, N - F)]));
    }
    for (int l = 1; l <= N - F; ++l) fprintf(stderr, "by[%d,%d] = %f\n", L, l, static_cast<double>(by_[bwd(L, L, l)]));
    fprintf(stderr, "sum = %f\n", sum);
  }
  return sum;
}

template <class T>
void EngineRH<T>::forwardPass(const Frame<T>& f) {
  if (f.F <= f.P) return;
  for (int i = 0; i < f.L; ++i) {
    pairhmm_cells::rh_forward_cells(f, i, f.P + 1, f.F);
    // Must follow the match cells, since each deletion reads the match cell to its left in the
    // same row.
    pairhmm_cells::rh_forward_deletions(f, i, f.P + 1, f.F);
  }
}

template <class T>
void EngineRH<T>::backwardPass(const Frame<T>& f) {
  // Column 0 is needed even when B is 0: a one-base haplotype gives F = 1, and the join then reads
  // backward column 0.
  const bool col0 = f.S == 0;
  if (!col0 && f.B <= f.S) return;
  for (int k = 1; k <= f.L; ++k) {
    if (col0) pairhmm_cells::rh_backward_col0(f, k);
    pairhmm_cells::rh_backward_cells(f, k, f.S + 1, f.B);
  }
}

template <class T>
void EngineHR<T>::forwardPass(const Frame<T>& f) {
  for (int j = f.P + 1; j <= f.F; ++j) {
    T x = 0;
    pairhmm_cells::hr_forward_positions(f, j, 0, f.L - 1, x);
    // Keeps the insertion value after the last read base, which sumTerms adds for this column.
    f.fx[j - 1] = x;
  }
}

template <class T>
void EngineHR<T>::backwardPass(const Frame<T>& f) {
  if (f.S == 0) pairhmm_cells::hr_backward_col0(f);
  for (int l = f.S + 1; l <= f.B; ++l) {
    T x = f.kH;
    // Stops at position 1, because the step reads the deletion transitions of position i - 1;
    // position 0 has its own function.
    pairhmm_cells::hr_backward_positions(f, l, f.L - 1, 1, x);
    pairhmm_cells::hr_backward_first(f, l, x);
  }
}

// These match the extern template declarations in the header, which keep other files from
// instantiating the classes themselves.
template class ForwardEngine<double>;
template class ForwardEngine<float>;
template class EngineRH<double>;
template class EngineRH<float>;
template class EngineHR<double>;
template class EngineHR<float>;
