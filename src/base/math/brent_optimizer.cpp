/*
 * Narrows a bracket [a, b] around x, the point with the lowest internal value so far, with w and v
 * as the runners-up that shape the parabola. Each round tests the tolerance, picks a parabolic or
 * golden-section step, evaluates f once and updates bracket and points. Beside this, best, current
 * and previous hold f's own values, and the returned pair comes from them.
 */
#include "base/math/brent_optimizer.h"

#include <cmath>
#include <cstring>

namespace {

// The single-precision 0.381966 widened, not (3 - sqrt 5) / 2: the step
// sequence of every fit, and so its results, depend on this exact value.
constexpr double kGolden = static_cast<double>(0.381966f);

struct Point {
  double x;
  double y;  // f's own value
};

// The better of two points; a tie keeps the first.
Point better(const Point& a, const Point& b, bool minimize) {
  if (minimize) return a.y <= b.y ? a : b;
  return a.y >= b.y ? a : b;
}

int64_t bits_of(double v) {
  int64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

}  // namespace

bool within_one_ulp(double x, double y) {
  const int64_t xb = bits_of(x), yb = bits_of(y);
  // Equal signs make the XOR non-negative, and then the difference of the patterns cannot
  // overflow.
  if ((xb ^ yb) >= 0) return (xb > yb ? xb - yb : yb - xb) <= 1;
  // Opposite signs: the distances of each from its own zero add up.
  constexpr int64_t kMagnitude = INT64_MAX;
  const int64_t positive = xb >= 0 ? xb : yb;
  const int64_t negative = (xb >= 0 ? yb : xb) & kMagnitude;
  // +0 and -0 give 0 and 0, which passes; the smallest subnormals of either sign give 1 and 1, two
  // units apart, which fails.
  return positive <= 1 && negative <= 1 - positive;
}

std::pair<double, double> BrentOptimizer::optimize(const std::function<double(double)>& f, bool minimize, double lo,
                                                   double hi, double start) const {
  if (!f) throw std::bad_function_call();
  double a = lo, b = hi;
  if (!(hi > lo)) {
    a = hi;
    b = lo;
  }
  // Internal values are minimised: a maximisation negates them.
  const double sign = minimize ? 1.0 : -1.0;
  double x = start, v = start, w = start;
  double d = 0, e = 0;
  const double y0 = f(start);
  double fx = sign * y0, fv = fx, fw = fx;
  Point best{start, y0}, current{start, y0}, previous{0, 0};
  bool havePrevious = false;
  int32_t counter = 0;
  for (;;) {
    const double m = 0.5 * (a + b);
    const double tol1 = relativeThreshold * std::fabs(x) + absoluteThreshold;
    const double tol2 = 2 * tol1;
    // True once the farther end of the bracket is within tol2 of x.
    if (std::fabs(x - m) <= tol2 - 0.5 * (b - a)) {
      const Point last = havePrevious ? better(previous, current, minimize) : current;
      const Point result = better(best, last, minimize);
      return {result.x, result.y};
    }

    bool golden = true;
    if (std::fabs(e) > tol1) {
      double r = (x - w) * (fx - fv);
      double q = (x - v) * (fx - fw);
      double p = (x - v) * q - (x - w) * r;
      q = 2 * (q - r);
      if (q > 0)
        p = -p;
      else
        q = -q;
      r = e;
      e = d;
      // p / q is the step to the parabola's vertex. It is taken only if it lands inside the
      // bracket and is shorter than half the step before last, which makes the steps shrink.
      if (p > q * (a - x) && p < q * (b - x) && std::fabs(p) < std::fabs(0.5 * q * r)) {
        d = p / q;
        const double u = x + d;
        if (u - a < tol2 || b - u < tol2) d = x <= m ? tol1 : -tol1;
        golden = false;
      }
    }
    if (golden) {
      // Steps into the larger part of the bracket: with bracket [0, 1] and x = 0.5, e is -0.5, d
      // about -0.191 and the next point about 0.309. The first round comes here because e starts
      // at 0.
      e = x < m ? b - x : a - x;
      d = kGolden * e;
    }

    // No step is shorter than tol1, so f is not evaluated again at almost the same x.
    const double u = std::fabs(d) < tol1 ? (d >= 0 ? x + tol1 : x - tol1) : x + d;
    const double y = f(u);
    const double fu = sign * y;

    previous = current;
    havePrevious = true;
    current = {u, y};
    best = better(best, better(previous, current, minimize), minimize);

    // A tie also moves x to the new point; the old x then becomes an end of the bracket.
    if (fu <= fx) {
      if (u < x)
        b = x;
      else
        a = x;
      v = w;
      fv = fw;
      w = x;
      fw = fx;
      x = u;
      fx = fu;
    } else {
      if (u < x)
        a = u;
      else
        b = u;
      if (fu <= fw || within_one_ulp(w, x)) {
        v = w;
        fv = fw;
        w = u;
        fw = fu;
      } else if (fu <= fv || within_one_ulp(v, x) || within_one_ulp(v, w)) {
        v = u;
        fv = fu;
      }
    }
    if (++counter == maxIterations) return {best.x, best.y};
  }
}
