// The slice sampler against its Python oracle (every log-density
// evaluation point, every result and the generator's state after), its
// edge cases, the width estimate, and the distributions of long runs.
#include "algo/cnv/slice_sampler.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();

// Unnormalised log-densities, looked up by the third word of a slice case; an unknown name makes
// at() in runCase throw. The beta one is for points within (0, 1): further out one of its
// logarithms gets a negative argument and yields NaN.
const std::map<std::string, std::function<double(double)>> kDensities = {
    {"normal", [](double x) { return -0.5 * x * x; }},
    {"beta", [](double x) { return 1.5 * std::log(x) + 3.0 * std::log(1 - x); }},
    {"none", [](double) { return kNegInf; }},
};

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Without a precision argument to_chars writes the shortest text that parses back to the same
// double, so results can be compared exactly after the trip through text. It adds no terminating
// zero, hence the explicit end.
std::string number(double v) {
  char buf[64];
  const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  return std::string(buf, end);
}

// What the oracle prints for one case line, done here.
std::string runCase(const std::string& line) {
  // The words are "exp seed count" or "slice seed density lower upper start width steps".
  const std::vector<std::string> f = words(line);
  JavaUtil::Random rng(std::stoll(f[1]));
  std::string out;
  auto put = [&](const std::string& w) { out += (out.empty() ? "" : " ") + w; };
  if (f[0] == "exp") {
    for (int k = 0; k < std::stoi(f[2]); ++k) put(number(sampleExponential(1.0, rng)));
  } else {
    const auto& density = kDensities.at(f[2]);
    const double lower = std::stod(f[3]), upper = std::stod(f[4]), width = std::stod(f[6]);
    double x = std::stod(f[5]);
    // The point is written before the density is evaluated, so the order and the number of
    // evaluations become part of the compared line, not just the results.
    const std::function<double(double)> traced = [&](double at) {
      put(number(at));
      return density(at);
    };
    for (int step = 0; step < std::stoi(f[7]); ++step) {
      // Each step starts from the previous result, so one wrong draw shifts all that follow in the
      // case.
      x = sliceSample(rng, traced, lower, upper, x, width);
      put("->");
      put(number(x));
    }
  }
  // The final state shows a random number drawn too many or too few even where every result
  // agrees.
  put("state");
  put(std::to_string(rng.state()));
  return out;
}

// Both lines hold the same words, numbers compared as doubles.
void expectSameLine(const std::string& ours, const std::string& oracle) {
  const std::vector<std::string> a = words(ours), b = words(oracle);
  // A fatal failure leaves this helper only, and the caller goes on with its next case. Equal
  // sizes also keep the index into b valid below.
  ASSERT_EQ(a.size(), b.size()) << ours << "\n" << oracle;
  for (size_t i = 0; i < a.size(); ++i) {
    // The word after "state" is an integer and stays text, so no rounding to double can hide a
    // difference. The test for i == 0 comes first to keep a[i - 1] inside the vector.
    const bool isNumber = a[i] != "->" && a[i] != "state" && (i == 0 || a[i - 1] != "state");
    if (isNumber)
      EXPECT_EQ(std::stod(a[i]), std::stod(b[i])) << "word " << i;
    else
      EXPECT_EQ(a[i], b[i]) << "word " << i;
  }
}

TEST(SliceSample, EveryDrawAndEvaluationFollowsTheOracle) {
  const std::vector<std::string> cases = {
      "slice 42 normal -10 10 0.3 1 40",      // wide enough: few doublings
      "slice 42 normal -10 10 0.3 0.01 20",   // too narrow: doublings first
      "slice 7 beta 0 1 0.5 0.05 30",         // doublings past the bounds
      "slice 11 beta 0 1 -3 2 5",             // start below the bounds, width past both
      "slice 42 none 0 1 0.5 0.2 2",          // -inf everywhere: the 101st proposal
      "slice 42 normal -10 10 0.3 0 2",       // width 0
      "exp 42 2000",
  };
  std::string input;
  for (const std::string& c : cases) input += c + "\n";
  if (!have_tool("python3")) GTEST_SKIP() << "python3 not found";
  const ProcessResult oracle =
      run_process({"python3", std::string(QM_SOURCE_DIR) + "/tests/algo/cnv/slice_sampler_oracle.py"}, {}, input);
  ASSERT_EQ(oracle.status, 0) << oracle.err;
  std::istringstream lines(oracle.out);
  // The oracle gets all cases in one run and must answer with one line for each, in the same
  // order.
  for (const std::string& c : cases) {
    SCOPED_TRACE(c);
    std::string expected;
    ASSERT_TRUE(std::getline(lines, expected));
    expectSameLine(runCase(c), expected);
  }
}

TEST(SliceSample, TheExponentialTableHasSixteenRungsEndingAtOne) {
  // The table is shared global state: a second call that appended again would leave 32 entries and
  // fail the size check.
  initExponentialTable();
  initExponentialTable();  // filled once
  ASSERT_EQ(exponentialQTable.size(), 16u);
  EXPECT_EQ(exponentialQTable.front(), 0.6931471805599453);
  EXPECT_EQ(exponentialQTable.back(), 1.0);
  for (size_t i = 1; i < exponentialQTable.size(); ++i) EXPECT_LT(exponentialQTable[i - 1], exponentialQTable[i]);
}

TEST(SliceSample, EdgeCases) {
  std::vector<double> seen;
  // The wrapper holds its own copy of f but only a reference to seen, so seen must outlive it and
  // is cleared before each run that counts or indexes points.
  auto tracing = [&](std::function<double(double)> f) {
    return std::function<double(double)>([&seen, f](double x) {
      seen.push_back(x);
      return f(x);
    });
  };
  const auto normal = kDensities.at("normal");
  {
    SCOPED_TRACE("width 0 returns the start");
    JavaUtil::Random rng(42);
    EXPECT_EQ(sliceSample(rng, normal, -10, 10, 0.3, 0), 0.3);
  }
  {
    SCOPED_TRACE("a start outside the bounds is moved 1e-10 inside the nearer one");
    JavaUtil::Random rng(42);
    seen.clear();
    sliceSample(rng, tracing(normal), -1, 1, 5, 0.5);
    ASSERT_FALSE(seen.empty());
    // The first evaluation is at the start itself, so seen[0] shows where the sampler moved it: 5
    // becomes 1 - 1e-10, and -7 below becomes -1 + 1e-10.
    EXPECT_EQ(seen[0], 1 - 1e-10);
    seen.clear();
    sliceSample(rng, tracing(normal), -1, 1, -7, 0.5);
    EXPECT_EQ(seen[0], -1 + 1e-10);
  }
  {
    SCOPED_TRACE("-inf everywhere: no doubling, 100 evaluated proposals, the next one taken");
    JavaUtil::Random rng(3);
    seen.clear();
    const double x = sliceSample(rng, tracing(kDensities.at("none")), 0, 1, 0.5, 0.2);
    // One evaluation at the start, two for the ends of the first interval and 100 rejected
    // proposals make 103. The proposal returned after them is not evaluated, so only its range can
    // be checked.
    EXPECT_EQ(seen.size(), 1u + 2u + 100u);
    EXPECT_GT(x, 0);
    EXPECT_LT(x, 1);
  }
  {
    SCOPED_TRACE("an empty density");
    JavaUtil::Random rng(42);
    EXPECT_THROW(sliceSample(rng, std::function<double(double)>(), 0, 1, 0.5, 0.1), std::bad_function_call);
  }
}

TEST(SliceSample, AStandardNormalChainHasItsMomentsAndExponentialDrawsTheirMean) {
  JavaUtil::Random rng(42);
  const auto normal = kDensities.at("normal");
  constexpr int kDraws = 20000;
  double x = 0, sum = 0, squares = 0;
  for (int k = 0; k < kDraws; ++k) {
    // The bounds lie so far out that they cut off nothing measurable of the normal distribution.
    x = sliceSample(rng, normal, -1e6, 1e6, x, 1.0);
    sum += x;
    squares += x * x;
  }
  const double mean = sum / kDraws;
  const double variance = squares / kDraws - mean * mean;
  // For independent draws the standard error would be 1 / sqrt(20000), about 0.007. Draws of a
  // chain are correlated, so the tolerance is far wider; the fixed seed makes the outcome
  // repeatable.
  EXPECT_NEAR(mean, 0, 0.05);
  EXPECT_NEAR(variance, 1, 0.05);

  JavaUtil::Random exp(42);
  constexpr int kExp = 100000;
  double total = 0;
  for (int k = 0; k < kExp; ++k) total += sampleExponential(2.5, exp);
  // An exponential's standard deviation equals its mean, so the standard error is 2.5 /
  // sqrt(100000), about 0.008, and the tolerance is some three times that.
  EXPECT_NEAR(total / kExp, 2.5, 0.025);
}

TEST(EstimateSamplingWidth, FromTheCurvatureWhereItIsNegativeElseATenthOfX) {
  // A Gaussian log-density of variance 4: its standard deviation.
  EXPECT_NEAR(estimateSamplingWidth([](double x) { return -x * x / 8; }, 1.0), 2.0, 1e-3);
  // At 0 the step is 0: no curvature can be measured and the width is 0.
  EXPECT_EQ(estimateSamplingWidth([](double x) { return -x * x / 8; }, 0.0), 0.0);
  // Linear (the points exact in binary, so the curvature is exactly 0) and
  // convex densities.
  const double x = std::ldexp(1.0, -21);
  EXPECT_EQ(estimateSamplingWidth([](double v) { return 2 * v; }, x), x / 10);
  // The curvature is 2, so the fallback applies, and it takes the magnitude of x: |-3| / 10 = 0.3,
  // never a negative width.
  EXPECT_EQ(estimateSamplingWidth([](double v) { return v * v; }, -3.0), 0.3);
}

TEST(BoundDensities, SumOverTheRatiosThatAreNoOutliers) {
  const double ratios[] = {1.0, 2.0, 10.0, 4.0};
  const uint8_t outliers[] = {0, 0, 1, 0};
  // The flag 1 excludes the ratio 10: at mu = 2 it would add 64 to the squared distances and turn
  // 5 into 69. The last field is the segment's own mean, which varianceLogDensity uses, while
  // segmentMeanLogDensity is given mu as an argument.
  const RatioSegment s{ratios, outliers, 4, 2.0};
  // -(1 + 0 + 4) / (2 * 0.5) at mu = 2.
  EXPECT_DOUBLE_EQ(segmentMeanLogDensity(s, 0.5, 2.0), -5.0);
  EXPECT_EQ(segmentMeanLogDensity(RatioSegment{}, 0.5, 2.0), 0.0);
  const double more[] = {3.0};
  const uint8_t none[] = {0};
  const std::vector<RatioSegment> all = {s, RatioSegment{more, none, 1, 1.0}};
  // -(5 / (2 v) + 3 ln(v) / 2) - (4 / (2 v) + ln(v) / 2) at v = 2.
  EXPECT_DOUBLE_EQ(varianceLogDensity(all, 2.0), -(5.0 / 4 + 1.5 * std::log(2.0)) - (4.0 / 4 + 0.5 * std::log(2.0)));
  EXPECT_EQ(varianceLogDensity({}, 2.0), 0.0);
  // One sample: the normal density of bandwidth sigma.
  const double norm = 2.0 * std::sqrt(2 * M_PI);
  EXPECT_NEAR(meanNormalDensity({1.0}, 2.0, 3.0), std::exp(-0.5) / norm, 1e-15);
  // Two: the mean of their densities, at z = 1 and z = -2.
  EXPECT_NEAR(meanNormalDensity({1.0, 7.0}, 2.0, 3.0), (std::exp(-0.5) + std::exp(-2.0)) / 2 / norm, 1e-15);
  // No samples give 0, not the NaN of a division 0 / 0.
  EXPECT_EQ(meanNormalDensity({}, 2.0, 3.0), 0.0);
}

}  // namespace
