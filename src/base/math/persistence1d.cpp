/*
 * Sweeps a float sequence from its lowest value upward and records how far a basin climbs before
 * it runs into a deeper one. compute resets the state, sorts the points and hands over to sweep,
 * which starts, extends or joins runs of visited neighbours. pointComponent_ maps positions to
 * entries of Components and is kept current only at the ends of each run.
 */
#include "base/math/persistence1d.h"

#include <algorithm>

#include "base/invariant.h"

namespace p1d {

void Persistence1D::compute(const std::vector<float>& values) {
  data_ = values;
  const size_t n = data_.size();
  pointComponent_.assign(n, -1);
  Components.clear();
  pairs_.clear();
  Components.reserve(n / 20 + 1);
  pairs_.reserve(n / 20 + 1);
  sorted_.clear();
  sorted_.reserve(n);
  for (size_t i = 0; i < n; ++i) sorted_.emplace_back(static_cast<int32_t>(i), data_[i]);
  // The index tie-break visits equal values left to right, which makes the tie rules in pairAt and
  // merge agree on the loser.
  std::sort(sorted_.begin(), sorted_.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second < b.second : a.first < b.first;
  });
  sweep();
  std::sort(pairs_.begin(), pairs_.end(), [](const Pair& a, const Pair& b) {
    return a.persistence != b.persistence ? a.persistence < b.persistence : a.minIndex < b.minIndex;
  });
}

int Persistence1D::GetGlobalMinimumIndex(bool oneBased) const {
  // The first component starts at the smallest value and wins every merge.
  QM_REQUIRE(!Components.empty() && Components.front().Alive);
  return Components.front().minIndex + (oneBased ? 1 : 0);
}

void Persistence1D::sweep() {
  const int32_t n = static_cast<int32_t>(data_.size());
  if (n == 0) return;
  // A lone point has no neighbour; the i == 0 branch below would read pointComponent_[1], past the
  // end.
  if (n == 1) {
    newComponent(0);
    return;
  }
  for (const auto& [i, value] : sorted_) {
    (void)value;
    if (i == 0) {
      if (pointComponent_[1] == -1)
        newComponent(0);
      else
        extend(0, pointComponent_[1]);
    } else if (i == n - 1) {
      if (pointComponent_[n - 2] == -1)
        newComponent(i);
      else
        extend(i, pointComponent_[n - 2]);
    } else {
      const int32_t left = pointComponent_[i - 1], right = pointComponent_[i + 1];
      if (left == -1 && right == -1) {
        newComponent(i);
      } else if (right == -1) {
        extend(i, left);
      } else if (left == -1) {
        extend(i, right);
      } else {
        // In 3, 1, 4, 0, 2 the runs meet at index 2: the minimum 1 at index 1 dies with
        // persistence 3, and the other run then covers 0..4.
        pairAt(i, left, right);
        merge(left, right);
        // Must follow merge, which has relabelled the losing run's edges, so i - 1 now gives the
        // survivor.
        pointComponent_[i] = pointComponent_[i - 1];
      }
    }
  }
}

void Persistence1D::newComponent(int32_t i) {
  Components.push_back({i, i, i, data_[i], true});
  pointComponent_[i] = static_cast<int32_t>(Components.size() - 1);
}

void Persistence1D::extend(int32_t i, int32_t c) {
  Component& comp = Components[c];
  if (i + 1 == comp.leftEdge)
    comp.leftEdge = i;
  else if (i == comp.rightEdge + 1)
    comp.rightEdge = i;
  pointComponent_[i] = c;
}

void Persistence1D::pairAt(int32_t i, int32_t left, int32_t right) {
  const Component& l = Components[left];
  const Component& r = Components[right];
  // The younger minimum (the higher one; the right one on a tie) dies here.
  const int32_t j = l.minValue > r.minValue ? l.minIndex : r.minIndex;
  const float h = data_[i], low = data_[j];
  // Equality comes from flat stretches: in 1, 1, 0 index 0 is paired with index 1 at persistence
  // 0.
  if (low < h)
    pairs_.push_back({j, i, h - low});
  else if (h < low)
    pairs_.push_back({i, j, low - h});
  else
    pairs_.push_back({std::min(i, j), std::max(i, j), 0.0f});
}

void Persistence1D::merge(int32_t left, int32_t right) {
  const Component& l = Components[left];
  const Component& r = Components[right];
  // With equal minima the left run was created first, so it has the lower number and survives.
  const bool leftSurvives = l.minValue < r.minValue || (l.minValue == r.minValue && left < right);
  const int32_t survivor = leftSurvives ? left : right, dead = leftSurvives ? right : left;
  Component& s = Components[survivor];
  Component& d = Components[dead];
  d.Alive = false;
  // Only the edges of the merged run are looked up again.
  pointComponent_[d.leftEdge] = survivor;
  pointComponent_[d.rightEdge] = survivor;
  // Runs never overlap, so the order of the two minima tells on which side the dead run lies.
  if (d.minIndex < s.minIndex)
    s.leftEdge = d.leftEdge;
  else
    s.rightEdge = d.rightEdge;
}

}  // namespace p1d
