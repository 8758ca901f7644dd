// The variational mixture fit: against the generating truth and against
// scikit-learn's BayesianGaussianMixture with the same priors, the edges of
// the training loop and of k-means, site evaluation with its generators
// and marginalisation, the culprit, and bit-identical results over pools.
#include "algo/vqsr/mixture_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/test_pool.h"

namespace {

struct Truth {
  std::vector<double> mean;
  double sd;
  double weight;
};

// Three well-separated 3-D Gaussians.
const Truth kTruth[] = {
    {{-3, -3, 0}, 0.6, 0.5},
    {{3, 0, 2}, 0.8, 0.3},
    {{0, 3.5, -3}, 0.5, 0.2},
};

// n points from kTruth, each coordinate with its own scale.
std::vector<Datum> truthPoints(int n, int64_t seed) {
  JavaUtil::Random rng(seed);
  std::vector<Datum> out(static_cast<size_t>(n));
  for (Datum& d : out) {
    const double u = rng.nextDouble();
    const Truth& t = u < 0.5 ? kTruth[0] : u < 0.8 ? kTruth[1] : kTruth[2];
    for (int j = 0; j < 3; ++j) d.x.push_back(t.mean[j] + t.sd * (1 + 0.3 * j) * rng.nextGaussian());
  }
  return out;
}

std::vector<Datum*> pointers(std::vector<Datum>& v) {
  std::vector<Datum*> out;
  for (Datum& d : v) out.push_back(&d);
  return out;
}

VarCal::Param params(int partsize = 131072) {
  VarCal::Param p;
  p.partsize = partsize;
  return p;
}

// Index of the component whose mean is nearest to `mean`.
template <class Means>
size_t nearest(const Means& means, const std::vector<double>& mean) {
  size_t best = 0;
  double min = 1e300;
  for (size_t k = 0; k < means.size(); ++k) {
    double d = 0;
    for (size_t j = 0; j < mean.size(); ++j) d += (means[k][j] - mean[j]) * (means[k][j] - mean[j]);
    if (d < min) {
      min = d;
      best = k;
    }
  }
  return best;
}

std::vector<std::vector<double>> modelMeans(const GaussianMixtureModel& m) {
  std::vector<std::vector<double>> out;
  for (const auto& g : m.gaussians) out.push_back(g->mu);
  return out;
}

TEST(MixtureModel, RecoversThreeSeparatedGaussians) {
  std::vector<Datum> pts = truthPoints(30000, 17);
  JavaUtil::Random rng(47382911);
  GaussianMixtureModel model(3, 3, params(), &rng);
  model.train(pointers(pts));
  const auto means = modelMeans(model);
  for (const Truth& t : kTruth) {
    const size_t k = nearest(means, t.mean);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(means[k][j], t.mean[j], 0.05) << "component " << k << " dim " << j;
    EXPECT_NEAR(std::pow(10.0, model.mixtureWeightLog10[k]), t.weight, 0.02);
  }
}

// The peer: scikit-learn's variational mixture with this model's priors.
const char* kPeerScript = R"PY(
import os
import sys
import warnings
# One thread: the fit is small, and BLAS threads only contend with the tests
# running beside it.
os.environ["OPENBLAS_NUM_THREADS"] = "1"
os.environ["OMP_NUM_THREADS"] = "1"
warnings.simplefilter("ignore")
try:
    import numpy as np
    from sklearn.mixture import BayesianGaussianMixture
except ImportError as e:
    sys.stderr.write("scikit-learn is missing (python3-sklearn, scripts/install-deps.sh): %s\n" % e)
    sys.exit(3)
points = np.loadtxt(sys.argv[1], ndmin=2)
k = int(sys.argv[2])
iters = int(sys.argv[3])
d = points.shape[1]
m = BayesianGaussianMixture(n_components=k, weight_concentration_prior_type="dirichlet_distribution",
                            weight_concentration_prior=0.001, mean_precision_prior=1.0, mean_prior=np.zeros(d),
                            degrees_of_freedom_prior=20, covariance_prior=np.eye(d) / 200.0,
                            max_iter=iters, random_state=1).fit(points)
for w, mu in zip(m.weights_, m.means_):
    print("C", w, " ".join(repr(v) for v in mu))
for s in m.score_samples(points):
    print("S", repr(s))
)PY";

struct PeerFit {
  std::vector<double> weights;
  std::vector<std::vector<double>> means;
  std::vector<double> scores;  // natural log densities
};

// Runs the peer on the points; fails the test (not skips) without it.
bool peerFit(const std::vector<Datum>& pts, int k, int iterations, PeerFit& fit) {
  TempDir dir;
  write_file(dir.file("fit.py"), kPeerScript);
  std::ostringstream text;
  text.precision(17);
  for (const Datum& d : pts) {
    for (size_t j = 0; j < d.x.size(); ++j) text << (j ? " " : "") << d.x[j];
    text << "\n";
  }
  write_file(dir.file("points.txt"), text.str());
  // The Debian package's interpreter, which python3-sklearn installs into.
  const ProcessResult r = run_process({"/usr/bin/python3", dir.file("fit.py"), dir.file("points.txt"), std::to_string(k),
                                        std::to_string(iterations)});
  EXPECT_EQ(r.status, 0) << r.err;
  if (r.status != 0) return false;
  std::istringstream in(r.out);
  std::string tag;
  while (in >> tag) {
    if (tag == "C") {
      double w;
      in >> w;
      fit.weights.push_back(w);
      fit.means.emplace_back(pts.front().x.size());
      for (double& v : fit.means.back()) in >> v;
    } else {
      fit.scores.emplace_back();
      in >> fit.scores.back();
    }
  }
  return true;
}

std::vector<double> ranks(const std::vector<double>& v) {
  std::vector<size_t> idx(v.size());
  std::iota(idx.begin(), idx.end(), 0);
  std::sort(idx.begin(), idx.end(), [&](size_t a, size_t b) { return v[a] < v[b]; });
  std::vector<double> r(v.size());
  for (size_t i = 0; i < idx.size(); ++i) r[idx[i]] = static_cast<double>(i);
  return r;
}

double spearman(const std::vector<double>& a, const std::vector<double>& b) {
  const std::vector<double> ra = ranks(a), rb = ranks(b);
  const double n = static_cast<double>(a.size()), mean = (n - 1) / 2;
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = 0; i < ra.size(); ++i) {
    sab += (ra[i] - mean) * (rb[i] - mean);
    saa += (ra[i] - mean) * (ra[i] - mean);
    sbb += (rb[i] - mean) * (rb[i] - mean);
  }
  return sab / std::sqrt(saa * sbb);
}

TEST(MixtureModelPeer, MatchesScikitLearnOnTheTruthPoints) {
  std::vector<Datum> pts = truthPoints(30000, 17);
  PeerFit peer;
  ASSERT_TRUE(peerFit(pts, 3, 500, peer));
  JavaUtil::Random rng(47382911);
  GaussianMixtureModel model(3, 3, params(), &rng);
  model.train(pointers(pts));
  const auto means = modelMeans(model);
  for (size_t p = 0; p < peer.means.size(); ++p) {
    if (peer.weights[p] < 0.01) continue;  // a component the peer emptied
    const size_t k = nearest(means, peer.means[p]);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(means[k][j], peer.means[p][j], 0.05) << p << " " << j;
    EXPECT_NEAR(std::pow(10.0, model.mixtureWeightLog10[k]), peer.weights[p], 0.02) << p;
  }
}

TEST(MixtureModelPeer, ScoresRankLikeScikitLearnOnNormalisedAnnotations) {
  // The good sites of the separation run, normalised as the trainer does.
  TempDir dir;
  const ProcessResult gen =
      run_process({"python3", std::string(QM_SOURCE_DIR) + "/scripts/synth_varcal_separation.py", dir.path(),
                   "--good", "4000", "--bad", "0", "--vectors", dir.file("vectors.txt")});
  ASSERT_EQ(gen.status, 0) << gen.err;
  std::vector<Datum> pts;
  std::istringstream in(read_file(dir.file("vectors.txt")));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    pts.emplace_back();
    double v;
    while (row >> v) pts.back().x.push_back(v);
  }
  ASSERT_EQ(pts.size(), 4000u);
  const int dim = static_cast<int>(pts.front().x.size());
  PeerFit peer;
  // The peer's first 100 iterations: its density is settled by then.
  ASSERT_TRUE(peerFit(pts, 8, 100, peer));
  ASSERT_EQ(peer.scores.size(), pts.size());
  JavaUtil::Random rng(47382911);
  GaussianMixtureModel model(8, dim, params(), &rng);
  model.train(pointers(pts));
  model.evaluateData(pointers(pts), false);
  std::vector<double> ours;
  for (const Datum& d : pts) ours.push_back(d.lod);
  EXPECT_GE(spearman(ours, peer.scores), 0.95);
}

TEST(MixtureModel, OneComponentKeepsWeightOne) {
  std::vector<Datum> pts = truthPoints(2000, 3);
  JavaUtil::Random rng(1);
  GaussianMixtureModel model(1, 3, params(), &rng);
  model.train(pointers(pts));
  EXPECT_EQ(model.mixtureWeightLog10, std::vector<double>{0.0});
  for (double r : model.responsibility[0]) EXPECT_EQ(r, 1.0);
}

// Points whose third annotation is one value (up to a jitter of 1e-7 that
// lets the scatter factorise) gave components of that variance there: one
// unit off the value cost 2e13 in log10 density, and the log odds of such
// sites under a model of them no bound. No component of the fitted model is
// narrower than the floor in any annotation.
TEST(MixtureModel, PointsSharingOneValueGiveNoComponentNarrowerThanTheFloor) {
  std::vector<Datum> pts = truthPoints(1500, 11);
  JavaUtil::Random jitter(3);
  for (Datum& d : pts) d.x[2] = 1e-7 * jitter.nextGaussian();
  JavaUtil::Random rng(1);
  GaussianMixtureModel model(3, 3, params(), &rng);
  model.train(pointers(pts));
  const double floorCost = 0.5 * std::log10(std::exp(1.0)) / kCovarianceFloor;
  for (const auto& g : model.gaussians) {
    SCOPED_TRACE(g->probSum);
    g->precomputeDenominatorForEvaluation();
    for (size_t j = 0; j < 3; ++j) {
      std::vector<double> off = g->mu;
      off[j] += 1;
      EXPECT_LE(g->evaluateDatumLog10(g->mu.data()) - g->evaluateDatumLog10(off.data()), floorCost * (1 + 1e-9))
          << "annotation " << j;
    }
  }
}

// The deltas of the first iterations, by running the loop's steps by hand.
std::vector<double> deltas(std::vector<Datum>& pts, int iterations) {
  JavaUtil::Random rng(9);
  GaussianMixtureModel model(3, 3, params(), &rng);
  model.initRandomModel(pointers(pts), model.param.kmeans_iter);
  std::vector<double> out;
  for (int i = 0; i < iterations; ++i) {
    model.EStep(pointers(pts));
    model.MStep(pointers(pts));
    out.push_back(model.updateMixtureWeights());
  }
  return out;
}

// Trains with debug on and returns the number of iteration lines.
int iterationsRun(std::vector<Datum>& pts, VarCal::Param p, std::string* err = nullptr) {
  p.debug = 1;
  JavaUtil::Random rng(9);
  GaussianMixtureModel model(3, 3, p, &rng);
  testing::internal::CaptureStderr();
  model.train(pointers(pts));
  const std::string text = testing::internal::GetCapturedStderr();
  if (err) *err = text;
  int n = 0;
  for (size_t at = text.find("\niter "); at != std::string::npos; at = text.find("\niter ", at + 1)) ++n;
  return n;
}

TEST(MixtureModel, ADeltaEqualToTheToleranceDoesNotStop) {
  std::vector<Datum> pts = truthPoints(3000, 5);
  const std::vector<double> d = deltas(pts, 40);
  // An iteration j whose delta is below every earlier one: the loop stops
  // at the first later delta strictly below it, not at j.
  size_t j = 1;
  while (j < d.size() && !(d[j] < *std::min_element(d.begin(), d.begin() + static_cast<long>(j)))) ++j;
  ASSERT_LT(j, d.size());
  size_t stop = j + 1;
  while (stop < d.size() && !(d[stop] < d[j])) ++stop;
  ASSERT_LT(stop, d.size());
  VarCal::Param p = params();
  p.prob_tol = d[j];
  p.min_iter = 0;
  EXPECT_EQ(iterationsRun(pts, p), static_cast<int>(stop + 1));
}

TEST(MixtureModel, MinIterAboveMaxIterRunsMaxIter) {
  std::vector<Datum> pts = truthPoints(1000, 5);
  VarCal::Param p = params();
  p.min_iter = 10;
  p.max_iter = 3;
  p.prob_tol = 1e9;
  EXPECT_EQ(iterationsRun(pts, p), 3);
  p.min_iter = 2;
  EXPECT_EQ(iterationsRun(pts, p), 2);  // the tolerance stops it as soon as it may
}

TEST(MixtureModel, DebugPrintsTheModelAndTheIterations) {
  std::vector<Datum> pts = truthPoints(1000, 5);
  VarCal::Param p = params();
  p.max_iter = 2;
  p.prob_tol = 0;
  std::string err;
  iterationsRun(pts, p, &err);
  const size_t init = err.find("Model after random init\nGaussianMixtureModel: \nGaussians[");
  const size_t it0 = err.find("\niter 0: mixture weight delta ");
  const size_t it1 = err.find("\niter 1: mixture weight delta ");
  const size_t done = err.find("\nModel after EM\nGaussianMixtureModel: \n");
  EXPECT_EQ(init, 0u) << err;
  EXPECT_LT(init, it0);
  EXPECT_LT(it0, it1);
  EXPECT_LT(it1, done);
  EXPECT_NE(done, std::string::npos);
  // Five decimals.
  const size_t num = it0 + std::strlen("\niter 0: mixture weight delta ");
  EXPECT_EQ(err.find('\n', num) - err.find('.', num), 6u) << err.substr(it0, 60);
}

TEST(MixtureModel, NoKmeansPassKeepsTheRandomMeans) {
  std::vector<Datum> pts = truthPoints(500, 5);
  JavaUtil::Random rng(21), twin(21);
  GaussianMixtureModel model(2, 3, params(), &rng);
  model.initRandomModel(pointers(pts), 0);
  for (const auto& g : model.gaussians)
    for (double m : g->mu) EXPECT_EQ(m, 8 * twin.nextDouble() - 4);
}

TEST(MixtureModel, KmeansReseedsAnEmptyClusterAndBreaksTiesLow) {
  std::vector<Datum> pts(4);
  for (Datum& d : pts) d.x = {0, 0};
  JavaUtil::Random rng(33), twin(33);
  GaussianMixtureModel model(3, 2, params(2), &rng);
  model.gaussians[0]->mu = {1, 0};
  model.gaussians[1]->mu = {-1, 0};  // as near as component 0
  model.gaussians[2]->mu = {5, 5};
  model.kmeansAssign(pointers(pts));
  for (const Datum& d : pts) EXPECT_EQ(d.assignment, model.gaussians[0].get());
  model.kmeansUpdate(pointers(pts));
  EXPECT_EQ(model.gaussians[0]->mu, (std::vector<double>{0, 0}));
  // The empty clusters draw fresh means, in component order.
  for (int k : {1, 2})
    for (double m : model.gaussians[k]->mu) EXPECT_EQ(m, 8 * twin.nextDouble() - 4) << k;
  EXPECT_EQ(rng.state(), twin.state());
}

// A hand-made model over `dim` dimensions: component k has mean k on every
// axis, unit variance and equal weight.
std::unique_ptr<GaussianMixtureModel> handModel(int k, int dim, VarCal::Param p, JavaUtil::Random* rng,
                                                double spread = 1) {
  auto m = std::make_unique<GaussianMixtureModel>(k, dim, p, rng);
  for (int c = 0; c < k; ++c) {
    auto& g = *m->gaussians[c];
    g.mu.assign(static_cast<size_t>(dim), c * spread);
    g.sigma.assign(static_cast<size_t>(dim) * dim, 0.0);
    for (int j = 0; j < dim; ++j) g.sigma[static_cast<size_t>(j) * dim + j] = 1;
  }
  return m;
}

std::vector<Datum> evalPoints(int n, bool withMissing) {
  std::vector<Datum> pts(static_cast<size_t>(n));
  JavaUtil::Random r(8);
  for (size_t i = 0; i < pts.size(); ++i) {
    pts[i].x = {r.nextGaussian(), r.nextGaussian(), r.nextGaussian()};
    pts[i].missing = {false, withMissing && i % 3 == 0, false};
    pts[i].prior = 0.5;
  }
  return pts;
}

TEST(MixtureEvaluation, SharedGeneratorAdvancesTwoStepsWithoutConsistent) {
  for (int partsize : {1, 7, 1000}) {
    SCOPED_TRACE(partsize);
    JavaUtil::Random rng(4), twin(4);
    auto model = handModel(2, 3, params(partsize), &rng);
    std::vector<Datum> pts = evalPoints(50, true);
    model->evaluateData(pointers(pts), false);
    twin.next(32);
    twin.next(32);
    EXPECT_EQ(rng.state(), twin.state());
    model->evaluateData(pointers(pts), true);
    twin.next(32);
    twin.next(32);
    EXPECT_EQ(rng.state(), twin.state());
  }
}

TEST(MixtureEvaluation, ConsistentDrawsOnlyWhatPointsNeedInOrder) {
  VarCal::Param p = params(4);
  p.consistent = 1;
  p.iter_for_marginal = 3;
  JavaUtil::Random rng(4), twin(4);
  auto model = handModel(2, 3, p, &rng);
  std::vector<Datum> pts = evalPoints(12, true);
  model->evaluateData(pointers(pts), false);
  for (const Datum& d : pts) {
    if (!d.missing[1]) continue;
    double last = 0;
    for (int i = 0; i < 3; ++i) last = twin.nextGaussian();
    EXPECT_EQ(d.x[1], last);
  }
  EXPECT_EQ(rng.state(), twin.state());
  // Without missing annotations nothing is drawn at all.
  std::vector<Datum> full = evalPoints(12, false);
  const uint64_t before = rng.state();
  model->evaluateData(pointers(full), false);
  EXPECT_EQ(rng.state(), before);
}

TEST(MixtureEvaluation, InfiniteGoodScoreGetsAReplacementLod) {
  JavaUtil::Random rng(4);
  auto model = handModel(2, 3, params(), &rng);
  std::vector<Datum> pts = evalPoints(200, false);
  for (size_t i = 0; i < pts.size(); ++i) pts[i].lod = i % 2 ? -INFINITY : INFINITY;
  model->evaluateData(pointers(pts), true);
  for (const Datum& d : pts) {
    EXPECT_GT(d.lod, -4000);
    EXPECT_LE(d.lod, -2000);
  }
  // A finite stored score: prior + good - bad.
  std::vector<Datum> one = evalPoints(1, false);
  one[0].lod = -3;
  Datum copy = one[0];
  model->evaluateData(pointers(one), true);
  EXPECT_DOUBLE_EQ(one[0].lod, 0.5 - model->evaluateDatum(copy, rng) - 3);
}

// A sharp model far from a point with a missing annotation: every draw's
// density underflows. The good model's score stays -infinity (the
// contrastive pass replaces it); the bad model's, subtracted from the good
// one, is the log10 average taken in log space, so the log odds stay finite.
TEST(MixtureEvaluation, UnderflowingMarginalDensityOfTheBadModelStaysFinite) {
  VarCal::Param p = params();
  p.iter_for_marginal = 4;
  JavaUtil::Random rng(4);
  auto model = handModel(2, 3, p, &rng);
  for (auto& g : model->gaussians)
    for (int j = 0; j < 3; ++j) g->sigma[static_cast<size_t>(j) * 3 + j] = 1e-4;
  auto farPoint = [] {
    Datum d;
    d.x = {40, 0, -40};
    d.missing = {false, true, false};
    d.prior = 0.5;
    d.lod = -3;
    return d;
  };
  std::vector<Datum> good{farPoint()};
  model->evaluateData(pointers(good), false);
  EXPECT_EQ(good[0].lod, -INFINITY);

  std::vector<Datum> bad{farPoint()};
  JavaUtil::Random twin = rng;
  model->evaluateData(pointers(bad), true);
  ASSERT_TRUE(model->usable.load());
  ASSERT_TRUE(std::isfinite(bad[0].lod)) << bad[0].lod;
  // The same draws by hand: chunk 0's generator, four normal values.
  const int32_t u = static_cast<int32_t>(static_cast<uint64_t>(twin.nextLong()));
  const uint32_t uu = static_cast<uint32_t>(u);
  JavaUtil::Random gen(static_cast<int32_t>(uu ^ (0x9E3779B9u + (uu << 6) + static_cast<uint32_t>(u >> 2))));
  std::vector<double> x = {40, 0, -40}, logs;
  for (int i = 0; i < 4; ++i) {
    x[1] = gen.nextGaussian();
    double v[2];
    for (int k = 0; k < 2; ++k) v[k] = model->mixtureWeightLog10[k] + model->gaussians[k]->evaluateDatumLog10(x.data());
    logs.push_back(log10SumLog10(v, 2));
  }
  const double average = log10SumLog10(logs.data(), logs.size()) - std::log10(4.0);
  EXPECT_DOUBLE_EQ(bad[0].lod, 0.5 - average - 3);
}

TEST(MixtureEvaluation, NoMarginalDrawsMakeTheModelUnusable) {
  for (int iters : {0, -2}) {
    SCOPED_TRACE(iters);
    VarCal::Param p = params();
    p.iter_for_marginal = iters;
    JavaUtil::Random rng(4);
    auto model = handModel(2, 3, p, &rng);
    std::vector<Datum> pts = evalPoints(10, true);
    Datum probe = pts[0];
    EXPECT_TRUE(std::isnan(model->evaluateDatumMarginalized(probe, rng)));
    model->evaluateData(pointers(pts), false);
    EXPECT_FALSE(model->usable.load());
  }
}

TEST(MixtureEvaluation, MarginalModesDrawInTheirOrder) {
  struct Case {
    int mode;
    int draws;     // normal draws in all
    int lastOf0;   // 1-based index of the draw left in x[0]
    int lastOf2;   // and in x[2]
    int terms;     // densities averaged
  } cases[] = {{0, 6, 3, 6, 6}, {1, 12, 11, 12, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    VarCal::Param p = params();
    p.iter_for_marginal = 3;
    p.iter_for_marginal_mode = c.mode;
    JavaUtil::Random rng(4);
    auto model = handModel(2, 3, p, &rng);
    Datum d;
    d.x = {0.3, 0.1, -0.2};
    d.missing = {true, false, true};
    std::vector<Datum> none;
    model->evaluateData(pointers(none), false);  // makes the denominators ready
    JavaUtil::Random gen(99), gtwin(99);
    const double got = model->evaluateDatumMarginalized(d, gen);
    std::vector<double> draws;
    for (int i = 0; i < c.draws; ++i) draws.push_back(gtwin.nextGaussian());
    EXPECT_EQ(d.x[0], draws[c.lastOf0 - 1]);
    EXPECT_EQ(d.x[2], draws[c.lastOf2 - 1]);
    EXPECT_EQ(gen.state(), gtwin.state());
    // Recompute the average with the draws in their order.
    std::vector<double> x = {0.3, 0.1, -0.2};
    double total = 0;
    size_t next = 0;
    for (int t = 0; t < c.terms; ++t) {
      if (c.mode == 0) {
        x[t < 3 ? 0 : 2] = draws[next++];
      } else {
        x[0] = draws[next++];
        x[2] = draws[next++];
      }
      double s = 0;
      for (int k = 0; k < 2; ++k) s += std::pow(10.0, model->mixtureWeightLog10[k] +
                                                           model->gaussians[k]->evaluateDatumLog10(x.data()));
      total += s;
    }
    EXPECT_NEAR(got, std::log10(total / c.terms), 1e-12);
  }
}

TEST(MixtureEvaluation, DenominatorsAreComputedOnce) {
  JavaUtil::Random rng(4);
  auto model = handModel(2, 3, params(), &rng);
  std::vector<Datum> pts = evalPoints(20, false);
  model->evaluateData(pointers(pts), false);
  std::vector<double> first;
  for (const Datum& d : pts) first.push_back(d.lod);
  // A covariance that would not even factorise now: the cached terms stand.
  for (auto& g : model->gaussians) std::fill(g->sigma.begin(), g->sigma.end(), 0.0);
  EXPECT_NO_THROW(model->evaluateData(pointers(pts), false));
  for (size_t i = 0; i < pts.size(); ++i) EXPECT_EQ(pts[i].lod, first[i]);
}

TEST(MixtureEvaluation, CulpritIsTheLowestRatioAmongPresentAnnotations) {
  JavaUtil::Random rng(4);
  auto good = handModel(1, 3, params(), &rng);
  auto bad = handModel(1, 3, params(), &rng);
  // The bad model sits at 3 on axis 1 only.
  bad->gaussians[0]->mu = {0, 3, 0};
  struct Case {
    const char* name;
    std::vector<double> x;
    std::vector<bool> missing;
    int culprit;
  } cases[] = {
      {"axis 1 speaks against", {0, 3, 0}, {}, 1},
      {"ties go to the lowest index", {0, 0, 0}, {}, 0},
      {"missing never qualifies", {0, 3, 0}, {false, true, false}, 0},
      {"NaN without flags is missing", {NAN, 3, NAN}, {}, 1},
      {"nothing present", {0, 3, 0}, {true, true, true}, -1},
      {"empty vector", {}, {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Datum d;
    d.x = c.x;
    d.missing = c.missing;
    d.culprit = 7;
    std::vector<Datum*> one{&d};
    findCulprit(one, *good, *bad);
    EXPECT_EQ(d.culprit, c.culprit);
  }
}

// The good and bad fits and scores of the training driver over the same
// points, held as Datum pointers or as a block of rows with site indexes:
// the very models, lods, culprits and marginalised draws either way. The
// indexes pick the rows, the byte flags mark what is marginalised and each
// site's prior enters its contrastive lod.
TEST(MixtureEvaluation, BlockRowsFitAndScoreAsTheirPoints) {
  const size_t dim = 3;
  std::vector<Datum> pts = truthPoints(3000, 31);
  std::vector<VariantDatum> sites(pts.size());
  std::vector<double> values;
  std::vector<uint8_t> missing;
  for (size_t i = 0; i < pts.size(); ++i) {
    pts[i].missing = {false, i % 7 == 0, i % 11 == 0};
    pts[i].prior = sites[i].prior = 0.25 * static_cast<double>(i % 5);
    for (size_t k = 0; k < dim; ++k) {
      values.push_back(pts[i].x[k]);
      missing.push_back(pts[i].missing[k]);
    }
  }
  std::vector<uint32_t> odd;
  for (uint32_t i = 1; i < pts.size(); i += 2) odd.push_back(i);
  const auto rowsOf = [&](const std::vector<uint32_t>& list) {
    std::vector<double> rows;
    for (uint32_t i : list) rows.insert(rows.end(), values.begin() + i * dim, values.begin() + (i + 1) * dim);
    return rows;
  };
  const auto pick = [&](const std::vector<uint32_t>& list) {
    std::vector<Datum*> out;
    for (uint32_t i : list) out.push_back(&pts[i]);
    return out;
  };
  const auto view = [&](const std::vector<uint32_t>* list) {
    SiteRows r;
    r.sites = sites.data();
    r.values = values.data();
    r.missing = missing.data();
    r.index = list ? list->data() : nullptr;
    r.n = list ? list->size() : sites.size();
    r.dim = static_cast<int>(dim);
    return r;
  };
  std::vector<uint32_t> first(2000);
  std::iota(first.begin(), first.end(), 0u);
  std::vector<double> state[2];
  for (int block = 0; block < 2; ++block) {
    SCOPED_TRACE(block ? "block" : "points");
    JavaUtil::Random rng(5);
    GaussianMixtureModel good(3, 3, params(700), &rng), bad(2, 3, params(700), &rng);
    std::vector<uint32_t> tail;
    if (block) {
      const std::vector<double> rows = rowsOf(first);
      good.train(rows.data(), first.size());
      good.evaluateData(view(nullptr), false);
      for (uint32_t i = 0; i < sites.size(); ++i)
        if (sites[i].lod < -2.5) tail.push_back(i);
      const std::vector<double> tailRows = rowsOf(tail);
      bad.train(tailRows.data(), tail.size());
      bad.evaluateData(view(&odd), true);
      findCulprit(view(&odd), good, bad);
    } else {
      good.train(pick(first));
      good.evaluateData(pointers(pts), false);
      for (uint32_t i = 0; i < pts.size(); ++i)
        if (pts[i].lod < -2.5) tail.push_back(i);
      bad.train(pick(tail));
      bad.evaluateData(pick(odd), true);
      findCulprit(pick(odd), good, bad);
    }
    ASSERT_GT(tail.size(), 20u);
    for (const GaussianMixtureModel* m : {&good, &bad})
      for (const auto& g : m->gaussians) state[block].insert(state[block].end(), g->mu.begin(), g->mu.end());
    for (size_t i = 0; i < pts.size(); ++i) {
      state[block].push_back(block ? sites[i].lod : pts[i].lod);
      state[block].push_back(block ? sites[i].culprit : pts[i].culprit);
      for (size_t k = 0; k < dim; ++k) state[block].push_back(block ? values[i * dim + k] : pts[i].x[k]);
    }
  }
  EXPECT_EQ(state[1], state[0]);
}

// Weights, means, covariances, then lods and culprits of a good and a bad
// model fitted on the same points with one seed and partsize.
struct PoolRun {
  std::vector<double> state;
};

PoolRun runModels(thread_coop* pool, int partsize, int count = 6000) {
  std::vector<Datum> pts = truthPoints(count, 23);
  for (size_t i = 0; i < pts.size(); i += 10) {
    pts[i].missing = {false, true, false};  // marginalised with chunk generators
  }
  JavaUtil::Random rng(5);
  VarCal::Param p = params(partsize);
  GaussianMixtureModel good(3, 3, p, &rng), bad(2, 3, p, &rng);
  good.pool = pool;
  bad.pool = pool;
  good.train(pointers(pts));
  good.evaluateData(pointers(pts), false);
  std::vector<Datum*> tail;
  for (Datum& d : pts)
    if (d.lod < -2.5) tail.push_back(&d);
  bad.train(tail);
  bad.evaluateData(pointers(pts), true);
  findCulprit(pointers(pts), good, bad);
  PoolRun r;
  for (const GaussianMixtureModel* m : {&good, &bad}) {
    r.state.insert(r.state.end(), m->mixtureWeightLog10.begin(), m->mixtureWeightLog10.end());
    for (const auto& g : m->gaussians) {
      r.state.insert(r.state.end(), g->mu.begin(), g->mu.end());
      r.state.insert(r.state.end(), g->sigma.begin(), g->sigma.end());
    }
  }
  for (const Datum& d : pts) {
    r.state.push_back(d.lod);
    r.state.push_back(d.culprit);
  }
  return r;
}

// FNV-1a over the bytes of the state.
uint64_t fingerprint(const PoolRun& r) {
  uint64_t h = 1469598103934665603ULL;
  const auto* bytes = reinterpret_cast<const unsigned char*>(r.state.data());
  for (size_t i = 0; i < r.state.size() * sizeof(double); ++i) h = (h ^ bytes[i]) * 1099511628211ULL;
  return h;
}

TEST(MixtureModel, ResultsDoNotDependOnThePool) {
  // Partsize 500: many chunks; 20000: each model's points in one chunk, its
  // sums split among tasks by accumulator cell and its scoring by pieces.
  for (int partsize : {500, 20000}) {
    SCOPED_TRACE(partsize);
    const int count = partsize == 500 ? 6000 : 20000;
    const PoolRun inline_run = runModels(nullptr, partsize, count);
    for (int threads : {1, 2, 8}) {
      SCOPED_TRACE(threads);
      TestPool pool(threads);
      const PoolRun r = runModels(&pool.pool, partsize, count);
      ASSERT_EQ(r.state.size(), inline_run.state.size());
      EXPECT_EQ(std::memcmp(r.state.data(), inline_run.state.data(), r.state.size() * sizeof(double)), 0);
    }
  }
}

TEST(MixtureModel, ResultsStayBitForBitWhateverTheTaskSplit) {
  // The bytes of runs made before the passes were split more finely among
  // tasks (dense values, sums split by cell, scoring by pieces of chunks):
  // the same partsize must give the same bits.
  EXPECT_EQ(fingerprint(runModels(nullptr, 500)), 0xa956e72a6e1166c4ULL);
  EXPECT_EQ(fingerprint(runModels(nullptr, 20000, 20000)), 0xd7c51e095daae9ebULL);
}

TEST(MixtureModel, ChunkFailuresReachTheCaller) {
  JavaUtil::Random rng(4);
  auto model = handModel(2, 3, params(3), &rng);
  TestPool pool(2);
  model->pool = &pool.pool;
  EXPECT_THROW(model->runChunks(10, nullptr,
                                [](int c, size_t, size_t) {
                                  if (c == 2) throw std::domain_error("Singular matrix");
                                }),
               std::domain_error);
  VarCal::Param p = params();
  p.max_iter = 0;
  EXPECT_THROW(GaussianMixtureModel(2, 3, p, &rng), std::invalid_argument);
}

}  // namespace
