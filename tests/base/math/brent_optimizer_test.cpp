/*
 * Tests a one-dimensional extremum search over a bracket and a start point, minimising or
 * maximising by a flag and returning the point with its value. Small cases use a Recorder to pin
 * down which points are evaluated and in what order. A table of functions is then solved directly
 * and through negation, compared with Boost's minimiser, and solved again by eight threads sharing
 * one const optimizer.
 */
#include "base/math/brent_optimizer.h"

#include <gtest/gtest.h>

#include <boost/math/tools/minima.hpp>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

// Counts and records every evaluation of a function.
struct Recorder {
  std::function<double(double)> f;
  std::vector<double> points;
  // The returned function holds a pointer to this Recorder, which must stay in place and outlive
  // every call made through it.
  std::function<double(double)> wrapped() {
    return [this](double t) {
      points.push_back(t);
      return f(t);
    };
  }
};

double parabola_at_03(double t) { return -(t - 0.3) * (t - 0.3); }

TEST(BrentOptimizer, ReversedBracketSearchesTheSameInterval) {
  const BrentOptimizer opt(100, 1e-6, 1e-8);
  Recorder forward{parabola_at_03, {}}, reversed{parabola_at_03, {}};
  const auto a = opt.optimize(forward.wrapped(), false, 0.1, 0.5, 0.45);
  const auto b = opt.optimize(reversed.wrapped(), false, 0.5, 0.1, 0.45);
  // Exact equality, of results and of evaluated points, holds only if the bounds are put in order
  // before the first step.
  EXPECT_EQ(a, b);
  EXPECT_EQ(forward.points, reversed.points);
  EXPECT_NEAR(a.first, 0.3, 1e-5);
}

TEST(BrentOptimizer, MaximisesAParabolaFromOneSide) {
  const BrentOptimizer opt(100, 1e-6, 1e-6);
  const auto [x, y] = opt.optimize(parabola_at_03, false, 0, 1, 0.5);
  EXPECT_NEAR(x, 0.3, 1e-5);
  EXPECT_NEAR(y, 0.0, 1e-10);
  EXPECT_LE(y, 0.0);
}

TEST(BrentOptimizer, BracketNarrowerThanTheToleranceStopsAtTheStart) {
  const BrentOptimizer opt(100, 0.0, 0.01);
  Recorder r{[](double t) { return t * t; }, {}};
  // tol1 = 0.01: a bracket of width 0.039 < 4 tol1 around the start.
  const auto [x, y] = opt.optimize(r.wrapped(), true, 0.2805, 0.3195, 0.3);
  EXPECT_EQ(x, 0.3);
  EXPECT_EQ(y, 0.09);
  EXPECT_EQ(r.points.size(), 1u);
}

TEST(BrentOptimizer, OneIterationEvaluatesTwiceAndKeepsTheBetter) {
  const BrentOptimizer opt(1, 1e-6, 1e-6);
  Recorder r{parabola_at_03, {}};
  const auto [x, y] = opt.optimize(r.wrapped(), false, 0, 1, 0.9);
  ASSERT_EQ(r.points.size(), 2u);
  EXPECT_EQ(r.points[0], 0.9);
  // The golden step from 0.9 towards 0 lands nearer 0.3 and wins.
  EXPECT_EQ(x, r.points[1]);
  EXPECT_EQ(y, parabola_at_03(r.points[1]));
  // The start lies 0.6 from the maximum. The step covers about 0.382 of the way from 0.9 to 0,
  // landing near 0.556, which is 0.256 away and scores -0.066 against -0.36.
  EXPECT_LT(std::fabs(x - 0.3), 0.6);
}

TEST(BrentOptimizer, ConstantFunctionReturnsTheStart) {
  for (bool minimize : {true, false}) {
    SCOPED_TRACE(minimize ? "minimise" : "maximise");
    const BrentOptimizer opt(50, 1e-4, 1e-4);
    const auto [x, y] = opt.optimize([](double) { return 2.5; }, minimize, 0, 0.5, 0.2);
    // Every later point ties with the start at 2.5, so a tie must not displace it.
    EXPECT_EQ(x, 0.2);
    EXPECT_EQ(y, 2.5);
  }
}

TEST(BrentOptimizer, MaximisingReturnsTheFunctionsOwnValue) {
  const BrentOptimizer opt(100, 1e-8, 1e-8);
  const auto [x, y] = opt.optimize([](double t) { return 5 - (t - 0.7) * (t - 0.7); }, false, 0, 1, 0.2);
  EXPECT_NEAR(x, 0.7, 1e-5);
  EXPECT_NEAR(y, 5.0, 1e-9);
}

TEST(BrentOptimizer, FirstGoldenStepUsesTheSinglePrecisionFactor) {
  const BrentOptimizer opt(3, 1e-6, 1e-6);
  Recorder r{[](double t) { return (t - 0.9) * (t - 0.9); }, {}};
  (void)opt.optimize(r.wrapped(), true, 0, 1, 0);
  ASSERT_GE(r.points.size(), 2u);
  // Starting at 0 in a bracket ending at 1, the first step lands on the golden factor itself. Held
  // in single precision the factor is about 1.6e-8 below the double value, enough to shift all
  // later points, so it is compared exactly.
  EXPECT_EQ(r.points[1], 0.3819659948348999);
  EXPECT_NE(r.points[1], (3 - std::sqrt(5.0)) / 2);
}

TEST(BrentOptimizer, EmptyFunctionThrowsBeforeEvaluating) {
  const BrentOptimizer opt(10, 1e-4, 1e-4);
  const std::function<double(double)> empty;
  EXPECT_THROW((void)opt.optimize(empty, true, 0, 1, 0.5), std::bad_function_call);
}

TEST(BrentOptimizer, UnitInTheLastPlaceAcrossTheSign) {
  const double tiny = std::numeric_limits<double>::denorm_min();
  struct Case {
    const char* name;
    double x, y;
    bool equal;
  };
  // The two zeros count as one value, so the smallest denormal is one step from -0.0 but two from
  // its own negative. Comparing raw bit patterns would put numbers of opposite sign far apart.
  const Case cases[] = {
      {"same", 0.25, 0.25, true},
      {"neighbours", 1.0, std::nextafter(1.0, 2.0), true},
      {"two apart", 1.0, std::nextafter(std::nextafter(1.0, 2.0), 2.0), false},
      {"signed zeros", 0.0, -0.0, true},
      {"smallest denormal and -0", tiny, -0.0, true},
      {"smallest denormals of both signs", tiny, -tiny, false},
      {"negative neighbours", -1.0, std::nextafter(-1.0, -2.0), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(within_one_ulp(c.x, c.y), c.equal);
    EXPECT_EQ(within_one_ulp(c.y, c.x), c.equal);
  }
}

// Functions with one extremum in the bracket, minimised by both optimizers.
struct PeerCase {
  std::string name;
  std::function<double(double)> f;  // to minimise
  double lo, hi, start;
  double pointTolerance;  // flat bottoms pin the point down less well
};

// Negative log-likelihood of 13 successes in 40 trials without its constant term; the minimum is
// at 13/40 = 0.325. The logarithms diverge at 0 and 1, so the bracket must stay inside.
double binomial_nll(double p) { return -(13 * std::log(p) + 27 * std::log1p(-p)); }

double beta_binomial_nll(double p) {
  const double phi = 20, a = p * phi, b = (1 - p) * phi;
  const int data[][2] = {{10, 3}, {20, 9}, {15, 4}, {30, 12}};
  double ll = 0;
  // Each row is trials, then successes. The binomial coefficient is left out because it does not
  // depend on p and cannot move the minimum.
  for (const auto& d : data) {
    const double n = d[0], k = d[1];
    ll += std::lgamma(k + a) + std::lgamma(n - k + b) - std::lgamma(n + a + b) - std::lgamma(a) - std::lgamma(b) +
          std::lgamma(a + b);
  }
  return -ll;
}

std::vector<PeerCase> peer_cases() {
  // The quartic needs its loose point tolerance: within about 1e-4 of 0.6 the fourth power is lost
  // when added to 1. The half-flat function starts at 0.25, on the plateau, so the search has to
  // leave it without any slope to follow.
  return {
      {"quadratic", [](double t) { return (t - 0.3) * (t - 0.3); }, 0, 1, 0.5, 1e-5},
      {"shifted quadratic", [](double t) { return 4 * (t + 1.7) * (t + 1.7) - 3; }, -5, 2, 1.0, 1e-5},
      {"quartic", [](double t) { return std::pow(t - 0.6, 4) + 1; }, 0, 1, 0.1, 2e-2},
      {"binomial", binomial_nll, 0.01, 0.99, 0.5, 1e-5},
      {"beta-binomial", beta_binomial_nll, 0.01, 0.99, 0.8, 1e-5},
      {"flat on half", [](double t) { return t < 0.5 ? 1.0 : (t - 0.7) * (t - 0.7); }, 0, 1, 0.25, 1e-5},
  };
}

std::vector<std::pair<double, double>> run_table(const BrentOptimizer& opt, bool viaMaximum) {
  std::vector<std::pair<double, double>> out;
  for (const PeerCase& c : peer_cases()) {
    if (viaMaximum) {
      auto r = opt.optimize([&c](double t) { return -c.f(t); }, false, c.lo, c.hi, c.start);
      // Negating the value back makes both modes yield comparable tables, in the order of
      // peer_cases().
      out.emplace_back(r.first, -r.second);
    } else {
      out.push_back(opt.optimize(c.f, true, c.lo, c.hi, c.start));
    }
  }
  return out;
}

TEST(BrentOptimizer, FindsTheExtremaBoostFinds) {
  const BrentOptimizer opt(200, 1e-9, 1e-9);
  const std::vector<PeerCase> cases = peer_cases();
  for (bool viaMaximum : {false, true}) {
    const auto ours = run_table(opt, viaMaximum);
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].name + (viaMaximum ? " (maximised)" : ""));
      // Boost overwrites this limit with the number of iterations used, so it is set afresh for
      // each case.
      boost::uintmax_t iterations = 200;
      const auto peer = boost::math::tools::brent_find_minima(cases[i].f, cases[i].lo, cases[i].hi, 40, iterations);
      EXPECT_NEAR(ours[i].first, peer.first, cases[i].pointTolerance);
      EXPECT_NEAR(ours[i].second, peer.second, 1e-9 * (1 + std::fabs(peer.second)));
      // The value must be the function's own at the returned point, not an interpolated one;
      // negating twice loses nothing.
      EXPECT_EQ(ours[i].second, cases[i].f(ours[i].first));
    }
  }
}

TEST(BrentOptimizer, OneSharedOptimizerServesEightThreads) {
  static const BrentOptimizer shared(50, 1e-6, 1e-6);
  const auto expected = run_table(shared, true);
  // Sized before the threads start, so each writes only its own element and nothing is
  // reallocated; the results are read after the joins.
  std::vector<std::vector<std::pair<double, double>>> got(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&got, t] {
      for (int rep = 0; rep < 50; ++rep) got[t] = run_table(shared, true);
    });
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(got[t], expected) << "thread " << t;
}

}  // namespace
