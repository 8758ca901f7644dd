#pragma once
// The forward engines: one read against a run of haplotypes. The engine keeps
// the matrices of the last haplotype of the current read and recomputes only
// the columns between the prefix and the suffix that the next haplotype
// shares with it: a forward pass from the start up to a split column, a
// backward pass from the end back to it, joined at the split.
//
// EngineRH (read-major rows) and EngineHR (haplotype-major rows) compute the
// same cells with the same operations and return identical values; the
// vector engines (pairhmm_simd.h) replace only their passes.
#include <atomic>
#include <cstdint>
#include <vector>

#include "align/pairhmm/pairhmm.h"
#include "align/pairhmm/pairhmm_cells.h"

class PairHMM::Engine {
 public:
  Engine();
  virtual ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Sizes the engine for reads up to maxReadLen and haplotypes up to
  // maxHapLen bases, and the models' scratch to scratchBytes.
  virtual void initialize(int maxReadLen, int maxHapLen, int scratchBytes);
  // Loads read position pos; called for pos = 0 .. readLen - 1 in order.
  // Qualities are Phred values below 128.
  virtual void setRead(int readLen, int pos, uint8_t baseQual, uint8_t insQual, uint8_t delQual,
                       uint8_t gcp) = 0;
  // log10 likelihood of the loaded read given the haplotype. The engine
  // remembers hapBases until the next call for the same read.
  virtual double computeReadLikelihood(int readLen, const char* readBases, int hapLen, const char* hapBases,
                                       bool debug) = 0;

  virtual bool doublePrecision() const = 0;
  // Vector engines want flush-to-zero while they compute.
  virtual bool vectorized() const { return false; }

  uint8_t* scratch() { return scratch_.data(); }
  int maxReadLen() const { return maxReadLen_; }
  int maxHapLen() const { return maxHapLen_; }
  // Haplotype columns the last computation evaluated (the rest were shared
  // with the haplotype before it).
  int computedCols() const { return computedCols_; }

  // Engines alive in the process (they die with their thread).
  static long liveCount() { return live_.load(std::memory_order_relaxed); }

 protected:
  std::vector<uint8_t> scratch_;
  int maxReadLen_ = 0;
  int maxHapLen_ = 0;
  int computedCols_ = 0;

 private:
  static std::atomic<long> live_;
};

template <class T>
class ForwardEngine : public PairHMM::Engine {
 public:
  using Value = T;
  void initialize(int maxReadLen, int maxHapLen, int scratchBytes) override;
  void setRead(int readLen, int pos, uint8_t baseQual, uint8_t insQual, uint8_t delQual, uint8_t gcp) override;
  double computeReadLikelihood(int readLen, const char* readBases, int hapLen, const char* hapBases,
                               bool debug) override;
  bool doublePrecision() const override { return sizeof(T) == sizeof(double); }

  // Cells of the last computation in read-major coordinates, for checks:
  // forward (i read bases, j haplotype bases consumed), backward (k, l left)
  // for a read of readLen bases.
  T forwardMatch(int i, int j) const { return forwardCell(false, i, j); }
  T forwardDeletion(int i, int j) const { return forwardCell(true, i, j); }
  T forwardInsertion(int j) const { return fx_[j]; }
  T backwardMatch(int readLen, int k, int l) const { return backwardCell(false, readLen, k, l); }
  T backwardDeletion(int readLen, int k, int l) const { return backwardCell(true, readLen, k, l); }
  // The split of the last computation.
  int forwardCols() const { return prevForwardCols_; }
  int backwardCols() const { return prevBackwardCols_; }

  // log10 of the start value 2^120 in T's precision.
  static const double kLog10Start;

 protected:
  explicit ForwardEngine(bool haplotypeMajor) : hr_(haplotypeMajor) {}

  virtual void forwardPass(const pairhmm_cells::Frame<T>& f) = 0;
  virtual void backwardPass(const pairhmm_cells::Frame<T>& f) = 0;
  // Passes that keep cells elsewhere answer the checks from there.
  virtual T forwardCell(bool deletion, int i, int j) const { return (deletion ? fy_ : fm_)[fwd(i, j)]; }
  virtual T backwardCell(bool deletion, int readLen, int k, int l) const {
    return (deletion ? by_ : bm_)[bwd(readLen, k, l)];
  }
  // Scratch values the passes need for reads of R and haplotypes of H bases.
  virtual long workValues(long R, long H) const {
    (void)R, (void)H;
    return 0;
  }
  const T* work() const { return work_.data(); }
  long stride() const { return stride_; }
  long steps() const { return steps_; }
  int lastReadLen() const { return lastReadLen_; }

 private:
  long fwd(int i, int j) const { return hr_ ? long(j) * stride_ + i : long(i) * stride_ + j; }
  long bwd(int readLen, int k, int l) const {
    return hr_ ? long(l) * stride_ + (readLen - k) : long(k) * stride_ + l;
  }
  double sumTerms(const pairhmm_cells::Frame<T>& f, bool debug);

  const bool hr_;
  std::vector<T> buf_;
  std::vector<T> work_;
  std::vector<char> bytes_;
  T *fm_ = nullptr, *fx_ = nullptr, *fy_ = nullptr;
  T *bm_ = nullptr, *bx_ = nullptr, *by_ = nullptr;
  T *mm_ = nullptr, *im_ = nullptr, *mi_ = nullptr, *ii_ = nullptr, *md_ = nullptr, *dd_ = nullptr;
  T *matchPrior_ = nullptr, *mismatchPrior_ = nullptr;
  long stride_ = 0;
  long steps_ = 0;
  int lastReadLen_ = 0;
  T kH_ = 0;
  int prevForwardCols_ = 0, prevBackwardCols_ = 0, prevHapLen_ = 0;
  const char* prevHap_ = nullptr;
  // The sum's first terms run along the last forward row from column 1, so
  // its running value after column j (j up to the forward side of the last
  // computation) holds for every haplotype sharing the first j bases.
  std::vector<double> rowSums_;
};

// Read-major loop order.
template <class T>
class EngineRH : public ForwardEngine<T> {
 public:
  EngineRH() : ForwardEngine<T>(false) {}

 protected:
  void forwardPass(const pairhmm_cells::Frame<T>& f) override;
  void backwardPass(const pairhmm_cells::Frame<T>& f) override;
};

// Haplotype-major loop order.
template <class T>
class EngineHR : public ForwardEngine<T> {
 public:
  EngineHR() : ForwardEngine<T>(true) {}

 protected:
  void forwardPass(const pairhmm_cells::Frame<T>& f) override;
  void backwardPass(const pairhmm_cells::Frame<T>& f) override;
};

extern template class ForwardEngine<double>;
extern template class ForwardEngine<float>;
extern template class EngineRH<double>;
extern template class EngineRH<float>;
extern template class EngineHR<double>;
extern template class EngineHR<float>;
