#pragma once
// The vector engines: the plain engines of pairhmm_engine.h with their
// passes computed over W lanes. RH kernels take W haplotype columns of one
// read row at once and fold the deletion chain lane by lane; HR kernels run
// W read positions along anti-diagonals, so that nothing is folded. Forward
// cells keep the plain operation order exactly (so do the HR backward
// cells); the vector blocks of the RH backward pass group their products
// differently, so results may differ from the plain engine's in the last
// bits.
//
// Constructors check the processor and throw RuntimeError when it lacks the
// instructions. The passes live in pairhmm_sse41.cpp and pairhmm_avx.cpp,
// built for their instruction sets; nothing else here may use them.
#include "align/pairhmm/pairhmm_engine.h"

template <class T>
class EngineRHSSE : public EngineRH<T> {
 public:
  EngineRHSSE();
  bool vectorized() const override { return true; }

 protected:
  void forwardPass(const pairhmm_cells::Frame<T>& f) override;
  void backwardPass(const pairhmm_cells::Frame<T>& f) override;
};

template <class T>
class EngineHRSSE : public EngineHR<T> {
 public:
  EngineHRSSE();
  bool vectorized() const override { return true; }

 protected:
  void forwardPass(const pairhmm_cells::Frame<T>& f) override;
  void backwardPass(const pairhmm_cells::Frame<T>& f) override;
};

template <class T>
class EngineRHAVX : public EngineRH<T> {
 public:
  EngineRHAVX();
  bool vectorized() const override { return true; }

 protected:
  void forwardPass(const pairhmm_cells::Frame<T>& f) override;
  void backwardPass(const pairhmm_cells::Frame<T>& f) override;
};

template <class T>
class EngineHRAVX : public EngineHR<T> {
 public:
  EngineHRAVX();
  bool vectorized() const override { return true; }

 protected:
  void forwardPass(const pairhmm_cells::Frame<T>& f) override;
  void backwardPass(const pairhmm_cells::Frame<T>& f) override;
};
