#pragma once
// Local minima of a sequence ranked by persistence: how far the values must
// rise before a minimum's basin runs into a deeper one. One sweep over the
// points in ascending order (equal values by index) grows a component per
// minimum; where two components meet, the younger minimum dies and is
// paired with the meeting point. The kernel segmentation takes its
// changepoint candidates from the most persistent minima of its cost curve.
#include <cstdint>
#include <utility>
#include <vector>

namespace p1d {

struct Component {
  int32_t leftEdge;
  int32_t rightEdge;
  int32_t minIndex;
  float minValue;
  bool Alive;
};

struct Pair {
  int32_t minIndex;
  int32_t maxIndex;
  float persistence;
};

class Persistence1D {
 public:
  // Runs the whole analysis; afterwards pairs() holds the pairs sorted by
  // persistence ascending, equal persistence by minimum index ascending.
  void compute(const std::vector<float>& values);

  const std::vector<Pair>& pairs() const { return pairs_; }
  // The global minimum (the smallest index among equal smallest values),
  // plus one when oneBased. Needs a computed, non-empty sequence.
  int GetGlobalMinimumIndex(bool oneBased = false) const;

  std::vector<Component> Components;

 private:
  void sweep();
  void newComponent(int32_t i);
  void extend(int32_t i, int32_t c);
  void pairAt(int32_t i, int32_t left, int32_t right);
  void merge(int32_t left, int32_t right);

  std::vector<float> data_;
  std::vector<std::pair<int32_t, float>> sorted_;
  std::vector<int32_t> pointComponent_;  // -1 until a point joins one
  std::vector<Pair> pairs_;
};

}  // namespace p1d
