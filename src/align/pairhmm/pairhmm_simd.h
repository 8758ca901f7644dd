#pragma once
// The vector engines: the plain engines of pairhmm_engine.h with their
// passes computed over W lanes along anti-diagonals (pairhmm_kernels.h), so
// that no chain runs along the vector; every cell keeps the plain engine's
// operations and order, and the results are the plain engine's bit for bit.
//
// Constructors check the processor and throw RuntimeError when it lacks the
// instructions. The passes live in pairhmm_sse41.cpp and pairhmm_avx.cpp,
// built for their instruction sets; nothing else here may use them.
#include "align/pairhmm/pairhmm_engine.h"

// The vector engines keep the cells their stripes computed where the stripes
// left them (pairhmm_cells::StripePlanes) and answer the checks from there;
// W is their lane count.
template <class Plain, int W>
class StripeEngine : public Plain {
 protected:
  using T = typename Plain::Value;
  T forwardCell(bool deletion, int i, int j) const override {
    if (j < 1 || i < 1 || i > this->lastReadLen()) return Plain::forwardCell(deletion, i, j);
    const auto pl = planes();
    return pairhmm_cells::stripe_cell(deletion ? pl.fy : pl.fm, pl.steps, W, i - 1, j);
  }
  T backwardCell(bool deletion, int readLen, int k, int l) const override {
    const int i = readLen - k;
    if (l < 1 || i < 1 || i > readLen - 1) return Plain::backwardCell(deletion, readLen, k, l);
    const auto pl = planes();
    return pairhmm_cells::stripe_cell(deletion ? pl.by : pl.bm, pl.steps, W, readLen - 1 - i, l);
  }
  long workValues(long R, long H) const override { return pairhmm_cells::stripe_work_values(R, H); }

 private:
  pairhmm_cells::StripePlanes<T> planes() const {
    return pairhmm_cells::stripe_planes(const_cast<T*>(this->work()), this->maxReadLen(), this->steps());
  }
};

template <class T>
class EngineRHSSE : public StripeEngine<EngineRH<T>, 16 / sizeof(T)> {
 public:
  EngineRHSSE();
  bool vectorized() const override { return true; }

 protected:
  void forwardPass(const pairhmm_cells::Frame<T>& f) override;
  void backwardPass(const pairhmm_cells::Frame<T>& f) override;
};

template <class T>
class EngineHRSSE : public StripeEngine<EngineHR<T>, 16 / sizeof(T)> {
 public:
  EngineHRSSE();
  bool vectorized() const override { return true; }

 protected:
  void forwardPass(const pairhmm_cells::Frame<T>& f) override;
  void backwardPass(const pairhmm_cells::Frame<T>& f) override;
};

template <class T>
class EngineRHAVX : public StripeEngine<EngineRH<T>, 32 / sizeof(T)> {
 public:
  EngineRHAVX();
  bool vectorized() const override { return true; }

 protected:
  void forwardPass(const pairhmm_cells::Frame<T>& f) override;
  void backwardPass(const pairhmm_cells::Frame<T>& f) override;
};

template <class T>
class EngineHRAVX : public StripeEngine<EngineHR<T>, 32 / sizeof(T)> {
 public:
  EngineHRAVX();
  bool vectorized() const override { return true; }

 protected:
  void forwardPass(const pairhmm_cells::Frame<T>& f) override;
  void backwardPass(const pairhmm_cells::Frame<T>& f) override;
};

template <class T>
class EngineRHAVX512 : public StripeEngine<EngineRH<T>, 64 / sizeof(T)> {
 public:
  EngineRHAVX512();
  bool vectorized() const override { return true; }

 protected:
  void forwardPass(const pairhmm_cells::Frame<T>& f) override;
  void backwardPass(const pairhmm_cells::Frame<T>& f) override;
};

template <class T>
class EngineHRAVX512 : public StripeEngine<EngineHR<T>, 64 / sizeof(T)> {
 public:
  EngineHRAVX512();
  bool vectorized() const override { return true; }

 protected:
  void forwardPass(const pairhmm_cells::Frame<T>& f) override;
  void backwardPass(const pairhmm_cells::Frame<T>& f) override;
};
