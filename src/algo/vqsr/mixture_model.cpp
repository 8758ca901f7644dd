/*
 * Fits a Gaussian mixture by variational EM, scores points with it in parallel, and finds the
 * annotation that speaks most against each point. A fit runs random start, k-means, alternating E
 * and M steps, then a final M-step without priors that leaves the parameters used for scoring.
 * Scoring takes two passes over the same points, first with the good model and then,
 * contrastively, with the bad one, which turns the stored log density into log odds. Work is cut
 * by point count and partsize, not by thread count, and partial sums are reduced in chunk order,
 * so results do not depend on scheduling.
 */
#include "algo/vqsr/mixture_model.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <future>
#include <stdexcept>

#include "base/coop/thread_coop.h"
#include "base/errfmt.h"
#include "base/timer.h"

namespace {

TimerStat* timer(const char* name) { return get_timer(name); }

// Points per task of the passes that treat every point alone: finer than a
// chunk, so that a few chunks still keep every thread busy.
constexpr size_t kPiece = 8192;
// Tasks the accumulation passes aim for at least: a model whose points fit
// in one or two chunks still keeps every thread busy.
constexpr size_t kCellTasks = 32;

// The seed of chunk c's generator from the shared draw u: a hash that
// spreads neighbouring chunks apart, in wrapping 32-bit arithmetic.
int64_t chunkSeed(int32_t u, int c) {
  // Unsigned arithmetic makes the wraparound well defined, while u >> 2 still shifts the signed
  // value. The final cast to int32_t sign-extends: u = 0 and c = 0 give 0x9E3779B9, which is
  // returned as a negative seed.
  const uint32_t uu = static_cast<uint32_t>(u);
  const uint32_t mix = 0x9E3779B9u + (uu << 6) + static_cast<uint32_t>(u >> 2) + static_cast<uint32_t>(c);
  return static_cast<int32_t>(uu ^ mix);
}

// Points as Datum pointers: each holds its values, flags, prior and lod.
struct DatumPoints {
  // Held by reference, so the list must outlive this view; the view is built for the length of one
  // call.
  const std::vector<Datum*>& points;
  size_t size() const { return points.size(); }
  double* values(size_t i) const { return points[i]->x.data(); }
  // The number of flags, not of missing values; zero means that the point has every value.
  size_t flags(size_t i) const { return points[i]->missing.size(); }
  auto missing(size_t i) const {
    const std::vector<bool>& m = points[i]->missing;
    return [&m](size_t j) { return static_cast<bool>(m[j]); };
  }
  double prior(size_t i) const { return points[i]->prior; }
  double& lod(size_t i) const { return points[i]->lod; }
};

// Points as rows of a block.
struct BlockPoints {
  const SiteRows& rows;
  size_t size() const { return rows.n; }
  // With an index, point i of the view is row index[i] of the block; values, flags and sites are
  // all looked up through this same mapping.
  size_t row(size_t i) const { return rows.index ? rows.index[i] : i; }
  double* values(size_t i) const { return rows.values + row(i) * static_cast<size_t>(rows.dim); }
  size_t flags(size_t) const { return rows.missing ? static_cast<size_t>(rows.dim) : 0; }
  auto missing(size_t i) const {
    // Without flags the pointer is null and the returned function must not be called; flags()
    // gives 0 in that case, which keeps loops over the flags from reaching it.
    const uint8_t* m = rows.missing ? rows.missing + row(i) * static_cast<size_t>(rows.dim) : nullptr;
    return [m](size_t j) { return m[j] != 0; };
  }
  double prior(size_t i) const { return rows.sites[row(i)].prior; }
  double& lod(size_t i) const { return rows.sites[row(i)].lod; }
};

}  // namespace

GaussianMixtureModel::GaussianMixtureModel(int k, int dim, const VarCal::Param& p, JavaUtil::Random* generator)
    : numGaussians(k),
      param(p),
      priorMean(static_cast<size_t>(dim), 0.0),
      priorScale(static_cast<size_t>(dim) * dim, 0.0),
      rng(generator),
      dim_(dim) {
  // With no iteration there would be no E-step, and the final M-step in evaluateModelParam would
  // read responsibilities that were not sized for the points.
  if (p.max_iter < 1) throw std::invalid_argument("max_iter must be at least 1");
  // Diagonal entry i of a row-major matrix sits at i * dim + i; the entries off the diagonal stay
  // zero.
  for (int i = 0; i < dim; ++i) priorScale[static_cast<size_t>(i) * dim + i] = 1.0 / 200.0;
  for (int i = 0; i < k; ++i)
    gaussians.push_back(std::make_unique<BayesianMultivariateGaussian>(dim, p.prior_counts, p.shrinkage, p.dirichlet));
  // Equal weights that sum to 1, for example log10(0.25) = -0.602 for each of 4 components. The
  // first updateMixtureWeights measures its change against them.
  mixtureWeightLog10.assign(static_cast<size_t>(k), std::log10(1.0 / k));
  responsibility.resize(static_cast<size_t>(k));
}

GaussianMixtureModel::~GaussianMixtureModel() = default;

// Rounds up: 10 points with partsize 4 give 9 / 4 + 1 = 3 chunks. The signed cast matters for n =
// 0, where -1 / 4 truncates to 0 and one empty chunk results instead of a huge count.
int GaussianMixtureModel::numChunks(size_t n) const {
  return static_cast<int>((static_cast<int64_t>(n) - 1) / param.partsize + 1);
}

// Runs job(0) to job(count - 1), each under its own timer scope, and returns when they are done.
// Without a pool, or with inl, they run in index order on the calling thread and the first
// exception stops the rest; on the pool every submitted job still runs to its end.
void GaussianMixtureModel::runTasks(int count, TimerStat* stat, const std::function<void(int)>& job, bool inl) const {
  auto body = [&](int t) {
    TimerScope scope(stat);
    job(t);
  };
  if (!pool || inl) {
    for (int t = 0; t < count; ++t) body(t);
    return;
  }
  std::vector<std::future<void>> done;
  done.reserve(static_cast<size_t>(count));
  // The tasks hold body by reference, and through it job, so this frame must stay alive until the
  // last of them has finished.
  for (int t = 0; t < count; ++t) done.push_back(pool->submit([&body, t] { body(t); }));
  // Every job finishes before any failure leaves: they all use the caller's data.
  for (std::future<void>& f : done) {
    thread_coop::help_until(pool, f);
    f.wait();
  }
  // Only now are exceptions rethrown, and the failure of the lowest task number is the one the
  // caller sees.
  for (std::future<void>& f : done) f.get();
}

// Chunk c covers the points from c * partsize up to the next multiple or n. Accumulators and
// generators are kept per chunk, so changing these bounds changes rounding and random draws.
void GaussianMixtureModel::runChunks(size_t n, TimerStat* stat, const std::function<void(int, size_t, size_t)>& job,
                                     bool inl) const {
  const size_t part = static_cast<size_t>(param.partsize);
  runTasks(
      numChunks(n), stat,
      [&](int c) {
        // Both ends are clamped to n, so the one chunk of an empty set gets the empty range [0,
        // 0).
        const size_t start = std::min(n, static_cast<size_t>(c) * part);
        job(c, start, std::min(n, start + part));
      },
      inl);
}

// For jobs whose result for a point does not depend on its neighbours, since piece bounds carry no
// meaning. With partsize at least 8192, 20000 points give the ranges 0-8192, 8192-16384 and
// 16384-20000; no points give one call with an empty range.
void GaussianMixtureModel::runPieces(size_t n, TimerStat* stat, const std::function<void(size_t, size_t)>& job) const {
  const size_t piece = std::min(static_cast<size_t>(param.partsize), kPiece);
  const int count = static_cast<int>(n == 0 ? 1 : (n - 1) / piece + 1);
  runTasks(count, stat, [&](int t) {
    const size_t start = std::min(n, static_cast<size_t>(t) * piece);
    job(start, std::min(n, start + piece));
  });
}

// Runs one task per chunk, component and group of accumulator cells. The pair number is chunk *
// components + component, which jobs undo by division and remainder; first and last bound the
// cells the task owns. The last job argument is passed as 0 and the jobs here ignore it.
void GaussianMixtureModel::runCellGroups(size_t n, size_t cells, TimerStat* stat,
                                         const std::function<void(int, size_t, size_t, size_t)>& job) const {
  const size_t pairs = static_cast<size_t>(numChunks(n)) * gaussians.size();
  if (pairs == 0 || cells == 0) return;
  // Splits cells only as far as needed to reach kCellTasks: 1 chunk and 4 components make 4 pairs,
  // so (32 + 3) / 4 = 8 groups each, or fewer when there are fewer cells. With 32 pairs or more
  // there is one group per pair.
  const size_t groups = std::max<size_t>(1, std::min(cells, (kCellTasks + pairs - 1) / pairs));
  runTasks(static_cast<int>(pairs * groups), stat, [&](int t) {
    const size_t pair = static_cast<size_t>(t) / groups, group = static_cast<size_t>(t) % groups;
    // Neighbouring groups share their bound, so the cells are covered without gap or overlap even
    // when they do not divide evenly: 11 cells in 8 groups start with [0, 1) and end with [9, 11).
    job(static_cast<int>(pair), group * cells / groups, (group + 1) * cells / groups, 0);
  });
}

void GaussianMixtureModel::train(const std::vector<Datum*>& points) {
  // The values as one dense matrix for the whole fit.
  const size_t dim = static_cast<size_t>(dim_);
  std::vector<double> rows(points.size() * dim);
  runPieces(points.size(), timer("VBEM::denseRows"), [&](size_t start, size_t end) {
    for (size_t i = start; i < end; ++i) std::copy_n(points[i]->x.data(), dim, rows.data() + i * dim);
  });
  // The points go along with their copied values so that k-means can also record each assignment
  // in its Datum.
  fit(points, rows.data(), points.size());
}

void GaussianMixtureModel::train(const double* rows, size_t n) { fit({}, rows, n); }

void GaussianMixtureModel::fit(const std::vector<Datum*>& points, const double* rows, size_t n) {
  // Runs on every way out of fit, exceptions included, so that rows_ does not keep pointing at a
  // matrix the caller is about to free. The swap gives back the memory of assigned_, which clear()
  // would keep.
  struct Release {
    GaussianMixtureModel& m;
    ~Release() {
      m.rows_ = nullptr;
      m.rowCount_ = 0;
      std::vector<int>().swap(m.assigned_);
    }
  } release{*this};
  rows_ = rows;
  rowCount_ = n;
  // -1 stands for no component; k-means overwrites it with an index into gaussians.
  assigned_.assign(n, -1);
  initRandomModel(points, param.kmeans_iter);
  if (param.debug) {
    std::fputs("Model after random init\n", stderr);
    print(stderr);
  }
  for (int i = 0; i < param.max_iter; ++i) {
    EStep(points);
    MStep(points);
    const double delta = updateMixtureWeights();
    if (param.debug) std::fprintf(stderr, QM_FMT("iter %d: mixture weight delta %.5f\n"), i, delta);
    // At least min_iter iterations run: with min_iter = 5 the first possible stop is after i = 4.
    // The comparison is strict, so a NaN delta does not count as converged and the loop goes on to
    // max_iter.
    if (i >= static_cast<int64_t>(param.min_iter) - 1 && param.prob_tol > delta) break;
  }
  // Works from the responsibilities of the last E-step; no new E-step follows the last M-step.
  evaluateModelParam(points);
  if (param.debug) {
    std::fputs("Model after EM\n", stderr);
    print(stderr);
  }
}

// The order of draws from the shared generator is part of the result: all means first, then any
// restarts of empty clusters during k-means, then the covariances. Reordering these steps gives a
// different model for the same seed.
void GaussianMixtureModel::initRandomModel(const std::vector<Datum*>& points, int passes) {
  TimerScope scope(timer("VBEM::initRandomModel"));
  for (auto& g : gaussians) g->initRandomMu(*rng);
  for (int p = 0; p < passes; ++p) {
    kmeansAssign(points);
    kmeansUpdate(points);
  }
  for (auto& g : gaussians) {
    g->probSum = 1.0 / numGaussians;
    g->initRandomSigma(*rng);
  }
}

void GaussianMixtureModel::kmeansAssign(const std::vector<Datum*>& points) {
  runPieces(countOf(points), timer("kmeansAssign_compute"), [&](size_t start, size_t end) {
    const double* rows = rowsFor(points);
    for (size_t i = start; i < end; ++i) {
      const double* x = valuesOf(points, rows, i);
      const MultivariateGaussian* best = nullptr;
      int bestIndex = -1;
      double min = DBL_MAX;
      for (size_t g = 0; g < gaussians.size(); ++g) {
        const double dist = gaussians[g]->distanceSquared(x);
        // Strict comparison gives a tie to the component of lowest index. A point whose distances
        // are all NaN keeps a null assignment and index -1, and kmeansUpdate then counts it for no
        // component.
        if (min > dist) {
          min = dist;
          best = gaussians[g].get();
          bestIndex = static_cast<int>(g);
        }
      }
      if (!points.empty()) points[i]->assignment = best;
      if (rows) assigned_[i] = bestIndex;
    }
  });
}

// Sets each mean to the average of its assigned points. Sums are made per chunk in parallel and
// then added on the calling thread.
void GaussianMixtureModel::kmeansUpdate(const std::vector<Datum*>& points) {
  const size_t k = gaussians.size();
  const size_t dim = static_cast<size_t>(dim_);
  for (auto& g : gaussians) std::fill(g->mu.begin(), g->mu.end(), 0.0);
  const int chunks = numChunks(countOf(points));
  std::vector<std::vector<long>> counts(static_cast<size_t>(chunks), std::vector<long>(k, 0));
  std::vector<std::vector<double>> sums(static_cast<size_t>(chunks), std::vector<double>(k * dim, 0.0));
  const double* rows = rowsFor(points);
  const size_t n = countOf(points), part = static_cast<size_t>(param.partsize);
  // Cell 0 counts a component's points, cell j + 1 sums their value j; each
  // runs over the chunk's points in order, whichever task holds it.
  runCellGroups(n, dim + 1, timer("kmeansUpdate_compute"), [&](int pair, size_t first, size_t last, size_t) {
    const int c = pair / static_cast<int>(k);
    const size_t g = static_cast<size_t>(pair) % k;
    const size_t start = std::min(n, static_cast<size_t>(c) * part), end = std::min(n, start + part);
    const MultivariateGaussian* component = gaussians[g].get();
    const bool counting = first == 0;
    // Turns cell numbers into value indexes, which are one lower because cell 0 is the count. With
    // dim = 3, cells [0, 2) count and sum value 0 (j0 = 0, j1 = 1), while cells [2, 4) sum values
    // 1 and 2 (j0 = 1, j1 = 3).
    const size_t j0 = counting ? 0 : first - 1, j1 = last - 1;
    long count = 0;
    std::vector<double> sum(dim, 0.0);
    for (size_t i = start; i < end; ++i) {
      if (rows ? assigned_[i] != static_cast<int>(g) : points[i]->assignment != component) continue;
      ++count;
      const double* x = valuesOf(points, rows, i);
      for (size_t j = j0; j < j1; ++j) sum[j] += x[j];
    }
    if (counting) counts[c][g] = count;
    // Copies only the range this task owns; the other groups of the same chunk and component write
    // the rest of the same vector.
    std::copy(sum.begin() + static_cast<long>(j0), sum.begin() + static_cast<long>(j1),
              sums[c].begin() + static_cast<long>(g * dim + j0));
  });
  std::vector<long> total(k, 0);
  // Floating-point addition depends on order, so the chunks are added one after another rather
  // than as their tasks finish.
  for (int c = 0; c < chunks; ++c)
    for (size_t g = 0; g < k; ++g) {
      for (size_t j = 0; j < dim; ++j) gaussians[g]->mu[j] += sums[c][g * dim + j];
      total[g] += counts[c][g];
    }
  for (size_t g = 0; g < k; ++g) {
    if (total[g] > 0) {
      for (double& m : gaussians[g]->mu) m /= static_cast<double>(total[g]);
    } else {
      // An empty cluster starts again from a fresh random mean.
      gaussians[g]->initRandomMu(*rng);
    }
  }
}

// Gives every point its share in each component, summing to 1 over the components. The terms set
// by precomputeDenominatorForVariationalBayes must be ready before the tasks evaluate densities.
void GaussianMixtureModel::EStep(const std::vector<Datum*>& points) {
  TimerScope scope(timer("VBEM::EStep"));
  double sumLambda = 0;
  for (const auto& g : gaussians) sumLambda += g->hp_lambda;
  for (size_t k = 0; k < gaussians.size(); ++k) {
    gaussians[k]->precomputeDenominatorForVariationalBayes(sumLambda);
    // Sized before the tasks start, since they write their own elements at the same time and a
    // resize among them would move the storage.
    responsibility[k].resize(countOf(points));
  }
  const double* rows = rowsFor(points);
  runPieces(countOf(points), timer("EStep_compute"), [&](size_t start, size_t end) {
    std::vector<double> v(gaussians.size());
    for (size_t i = start; i < end; ++i) {
      const double* x = valuesOf(points, rows, i);
      // mixtureWeightLog10 is not added here, because the variational denominator already contains
      // the expected log weight. Scoring in evaluateValues does add it, as it uses the ordinary
      // normal denominator.
      for (size_t k = 0; k < gaussians.size(); ++k) v[k] = gaussians[k]->evaluateDatumLog10(x);
      normalizeFromLog10(v, false);
      for (size_t k = 0; k < gaussians.size(); ++k) responsibility[k][i] = v[k];
    }
  });
}

void GaussianMixtureModel::MStep(const std::vector<Datum*>& points) {
  TimerScope scope(timer("VBEM::MStep"));
  maximize(points, priorMean, priorScale, param.shrinkage, param.dirichlet, param.prior_counts, false);
}

// Re-estimates every component from the current responsibilities in two parallel passes. The means
// must be finished before the second pass, which measures the scatter around the new means;
// finishCovariance then combines the scatter with the priors. MStep passes the real priors,
// evaluateModelParam zero priors with plain set.
void GaussianMixtureModel::maximize(const std::vector<Datum*>& points, const std::vector<double>& mean0,
                                    const std::vector<double>& scale0, double beta0, double alpha0, double nu0,
                                    bool plain) {
  const size_t n = countOf(points);
  const int chunks = numChunks(n);
  const size_t k = gaussians.size();
  const size_t dim = static_cast<size_t>(dim_);
  for (auto& g : gaussians) g->resetAccumulators(chunks, plain);
  const size_t part = static_cast<size_t>(param.partsize);
  const double* rows = rowsFor(points);
  const auto range = [&](int c) {
    const size_t start = std::min(n, static_cast<size_t>(c) * part);
    return std::make_pair(start, std::min(n, start + part));
  };
  // Each accumulator cell (the responsibility sum, then one per mean entry)
  // adds its terms over the chunk's points in order whichever task holds
  // it, so the cells of one chunk and component split among tasks freely.
  runCellGroups(n, dim + 1, timer("accumMu_compute"), [&](int pair, size_t first, size_t last, size_t) {
    const int c = pair / static_cast<int>(k);
    const size_t g = static_cast<size_t>(pair) % k;
    const auto [start, end] = range(c);
    const std::vector<double>& resp = responsibility[g];
    // Sums on the task's own stack, stored once: the chunk slots of
    // neighbouring tasks share cache lines.
    std::vector<double> mu(dim, 0.0);
    double local = 0;
    const bool weight = first == 0;
    // The same shift as in kmeansUpdate: cell 0 is the responsibility sum and cell j + 1 belongs
    // to mean entry j.
    const size_t j0 = weight ? 0 : first - 1, j1 = last - 1;
    for (size_t i = start; i < end; ++i) {
      const double* x = valuesOf(points, rows, i);
      const double r = resp[i];
      if (weight) local += r;
      for (size_t j = j0; j < j1; ++j) mu[j] += x[j] * r;
    }
    std::vector<double>& slot = gaussians[g]->chunkMu[c];
    // Tasks of one chunk and component share this vector but touch separate entries, so no lock is
    // needed.
    for (size_t j = j0; j < j1; ++j) slot[j] += mu[j];
    if (weight) gaussians[g]->chunkProbSum[c] += local;
  });
  for (auto& g : gaussians) g->finishMean(chunks, mean0, beta0);
  // The scatter's upper triangle, cell by cell in row order.
  std::vector<std::pair<size_t, size_t>> cells;
  // For dim = 3 the list is (0,0), (0,1), (0,2), (1,1), (1,2), (2,2): dim * (dim + 1) / 2 cells.
  // The scatter is symmetric, so the lower half need not be summed.
  for (size_t a = 0; a < dim; ++a)
    for (size_t b = a; b < dim; ++b) cells.emplace_back(a, b);
  runCellGroups(n, cells.size(), timer("accumSigma_compute"), [&](int pair, size_t first, size_t last, size_t) {
    const int c = pair / static_cast<int>(k);
    const size_t g = static_cast<size_t>(pair) % k;
    const auto [start, end] = range(c);
    const std::vector<double>& resp = responsibility[g];
    const double* mu = gaussians[g]->mu.data();
    std::vector<double> m(last - first, 0.0);
    for (size_t i = start; i < end; ++i) {
      const double* x = valuesOf(points, rows, i);
      const double r = resp[i];
      for (size_t q = first; q < last; ++q) {
        const size_t a = cells[q].first, b = cells[q].second;
        m[q - first] += (x[b] - mu[b]) * ((x[a] - mu[a]) * r);
      }
    }
    std::vector<double>& slot = gaussians[g]->chunkSigma[c];
    // Cell (a, b) goes to a * dim + b, for example (1, 2) with dim = 3 to entry 5. Entries below
    // the diagonal are not written here.
    for (size_t q = first; q < last; ++q) slot[cells[q].first * dim + cells[q].second] = m[q - first];
  });
  for (auto& g : gaussians) g->finishCovariance(chunks, mean0, scale0, plain, beta0, alpha0, nu0);
}

// Replaces the variational estimate with a plain weighted one for scoring: priors are zero, narrow
// directions are then widened to the floor, and the mixture weights are taken from the new
// responsibility sums.
void GaussianMixtureModel::evaluateModelParam(const std::vector<Datum*>& points) {
  TimerScope scope(timer("VBEM::evaluateModelParam"));
  const std::vector<double> zeroMean(static_cast<size_t>(dim_), 0.0);
  const std::vector<double> zeroScale(static_cast<size_t>(dim_) * dim_, 0.0);
  maximize(points, zeroMean, zeroScale, 0, 0, 0, true);
  for (auto& g : gaussians) {
    // No direction narrower than the floor; regularize is left only a
    // covariance that cannot be decomposed.
    (void)g->floorEigenvalues(kCovarianceFloor);
    (void)g->regularize(kCovarianceFloor);
  }
  updateMixtureWeights();
}

// Sets the weights to each component's share of the total probSum and returns the summed absolute
// change in log10, which fit tests for convergence. Two components going from equal weights to
// sums of 30 and 70 move from -0.301 each to -0.523 and -0.155, a delta of about 0.368.
double GaussianMixtureModel::updateMixtureWeights() {
  if (gaussians.empty()) return 0;
  double total = 0;
  for (const auto& g : gaussians) total += g->probSum;
  std::vector<double> p(gaussians.size());
  for (size_t k = 0; k < gaussians.size(); ++k) p[k] = std::log10(gaussians[k]->probSum / total);
  normalizeFromLog10(p, true);
  double delta = 0;
  for (size_t k = 0; k < p.size(); ++k) delta += std::fabs(mixtureWeightLog10[k] - p[k]);
  mixtureWeightLog10 = p;
  return delta;
}

void GaussianMixtureModel::evaluateData(const std::vector<Datum*>& points, bool contrastive) {
  evaluatePoints(DatumPoints{points}, contrastive);
}

void GaussianMixtureModel::evaluateData(const SiteRows& points, bool contrastive) {
  evaluatePoints(BlockPoints{points}, contrastive);
}

// Scores every point into its lod. The non-contrastive pass overwrites lod with the log10 density;
// the contrastive pass reads that value and the prior, so it has to come second. Missing values
// are filled with random draws, and most of the code here keeps those draws independent of the
// number of threads.
template <class Points>
void GaussianMixtureModel::evaluatePoints(const Points& points, bool contrastive) {
  TimerScope scope(timer("VBEM::evaluateData"));
  if (!evaluationReady) {
    // Done on the calling thread before any task starts, as the tasks read these denominators
    // concurrently.
    for (auto& g : gaussians) g->precomputeDenominatorForEvaluation();
    evaluationReady = true;
  }
  if (param.debug) std::fprintf(stderr, QM_FMT("evaluating %lu variants\n"), static_cast<unsigned long>(points.size()));
  if (param.consistent) {
    // One generator for every point, in point order: the chunks run inline.
    runChunks(points.size(), timer("evaluateData_compute"),
              [&](int, size_t start, size_t end) { evaluateChunk(points, start, end, contrastive, *rng); }, true);
    return;
  }
  // Takes a single draw from the shared generator however many points there are, so what later
  // calls draw from it does not depend on this set's size.
  const int32_t u = static_cast<int32_t>(static_cast<uint64_t>(rng->nextLong()));
  const size_t n = points.size(), part = static_cast<size_t>(param.partsize);
  const size_t piece = std::min(part, kPiece);
  // Rounded up: a partsize of 20000 with pieces of 8192 gives 3 per chunk, the last one shorter.
  const size_t piecesPerChunk = (part - 1) / piece + 1;
  // Each chunk draws from its own generator in point order. A pass over the
  // chunk that only makes the draws (a small part of the scoring) keeps the
  // generator as it stands at the start of every piece; the pieces are then
  // scored on their own, each from its kept generator, with the very draws
  // a whole-chunk pass would give them.
  const int chunks = numChunks(n);
  std::vector<std::vector<JavaUtil::Random>> starts(static_cast<size_t>(chunks));
  runChunks(n, timer("evaluateData_draws"), [&](int c, size_t start, size_t end) {
    JavaUtil::Random gen(chunkSeed(u, c));
    std::vector<JavaUtil::Random>& kept = starts[static_cast<size_t>(c)];
    for (size_t p = start; p < end; p += piece) {
      kept.push_back(gen);
      for (size_t i = p; i < std::min(end, p + piece); ++i) skipDraws(points, i, contrastive, gen);
    }
  });
  runTasks(static_cast<int>(static_cast<size_t>(chunks) * piecesPerChunk), timer("evaluateData_compute"), [&](int t) {
    const size_t c = static_cast<size_t>(t) / piecesPerChunk, q = static_cast<size_t>(t) % piecesPerChunk;
    // A short last chunk has fewer pieces than the others; its surplus task numbers have no kept
    // generator and nothing to do.
    if (q >= starts[c].size()) return;
    const size_t start = std::min(n, c * part + q * piece);
    // The third bound stops a piece at its chunk's end: with partsize 20000, piece 2 runs from
    // 16384 to 20000 and not to 24576, where it would score points of the next chunk with the
    // wrong draws.
    const size_t end = std::min({n, start + piece, c * part + part});
    JavaUtil::Random gen = starts[c][q];
    evaluateChunk(points, start, end, contrastive, gen);
  });
}

// Advances gen exactly as evaluateChunk does for point i. Any change to the number, kind or order
// of draws in evaluateMarginalized or evaluateChunk must be repeated here, or later pieces start
// from the wrong state.
template <class Points>
void GaussianMixtureModel::skipDraws(const Points& points, size_t i, bool contrastive, JavaUtil::Random& gen) const {
  long missing = 0;
  const auto flag = points.missing(i);
  for (size_t j = 0, f = points.flags(i); j < f; ++j) missing += flag(j);
  if (missing > 0) {
    const long iters = param.iter_for_marginal > 0 ? param.iter_for_marginal : 0;
    // Mode 0 draws each missing value iters times; mode 1 draws them all
    // iters x missing times.
    const long draws = param.iter_for_marginal_mode == 0 ? iters * missing : iters * missing * missing;
    for (long d = 0; d < draws; ++d) (void)gen.nextGaussian();
  }
  // Sees the lod left by the earlier pass, since the draws pass finishes before any piece is
  // scored and overwrites it.
  if (contrastive && std::isinf(points.lod(i))) (void)gen.nextDouble();
}

// Scores the points from start to end in order with one generator. A NaN score marks the whole
// model unusable, and other chunks stop at their next point, so some lods may be left unwritten.
template <class Points>
void GaussianMixtureModel::evaluateChunk(const Points& points, size_t start, size_t end, bool contrastive,
                                         JavaUtil::Random& gen) {
  for (size_t i = start; i < end; ++i) {
    // Relaxed order is enough: the flag only cuts work short and no other data is handed over
    // through it.
    if (!usable.load(std::memory_order_relaxed)) return;
    // The bad model's score is subtracted: a density that underflows to
    // zero there would make the log odds +infinity.
    const double d = evaluateValues(points.values(i), points.flags(i), points.missing(i), gen, contrastive);
    if (std::isnan(d)) {
      usable.store(false, std::memory_order_relaxed);
      return;
    }
    double& lod = points.lod(i);
    // The second pass computes prior - bad + good: prior 2, good -3 and bad -5 give 2 + 5 - 3 = 4.
    // A good score that was infinite is replaced by a random value between one and two times
    // min_accept_lod, which spreads such points instead of piling them on one number.
    if (!contrastive) lod = d;
    else if (std::isinf(lod)) lod = (gen.nextDouble() + 1) * param.min_accept_lod;
    else lod = points.prior(i) - d + lod;
  }
}

// Takes the point by non-const reference because sampling writes its draws into the missing
// entries of x.
double GaussianMixtureModel::evaluateDatum(Datum& point, JavaUtil::Random& gen, bool finite) const {
  const std::vector<bool>& m = point.missing;
  return evaluateValues(point.x.data(), m.size(), [&m](size_t j) { return static_cast<bool>(m[j]); }, gen, finite);
}

double GaussianMixtureModel::evaluateDatumMarginalized(Datum& point, JavaUtil::Random& gen, bool finite) const {
  const std::vector<bool>& m = point.missing;
  return evaluateMarginalized(point.x.data(), m.size(), [&m](size_t j) { return static_cast<bool>(m[j]); }, gen,
                              finite);
}

// Returns the log10 of the weighted sum of component densities. One missing value is enough to
// send the whole point to sampling; otherwise no random number is used.
template <class Missing>
double GaussianMixtureModel::evaluateValues(double* x, size_t flags, const Missing& missing, JavaUtil::Random& gen,
                                            bool finite) const {
  for (size_t j = 0; j < flags; ++j)
    if (missing(j)) return evaluateMarginalized(x, flags, missing, gen, finite);
  // Avoids a heap allocation per point for mixtures of up to 64 components.
  double stack[64];
  std::vector<double> heap;
  double* v = stack;
  if (gaussians.size() > 64) {
    heap.resize(gaussians.size());
    v = heap.data();
  }
  for (size_t k = 0; k < gaussians.size(); ++k) v[k] = mixtureWeightLog10[k] + gaussians[k]->evaluateDatumLog10(x);
  return log10SumLog10(v, gaussians.size());
}

// Averages the density over standard normal draws for the missing values, in linear space, and
// returns its log10. The draws stay in x afterwards. At least one missing value and a positive
// iteration count are needed: with no draws the average is 0 / 0 and the result NaN.
template <class Missing>
double GaussianMixtureModel::evaluateMarginalized(double* x, size_t flags, const Missing& missing,
                                                  JavaUtil::Random& gen, bool finite) const {
  std::vector<double> v(gaussians.size());
  // The log10 densities of the draws whose density underflows: only when
  // every draw does are they used, so that any other point keeps its sum.
  std::vector<double> tiny;
  auto density = [&] {
    for (size_t k = 0; k < gaussians.size(); ++k) v[k] = mixtureWeightLog10[k] + gaussians[k]->evaluateDatumLog10(x);
    const double s = sumLog10(v.data(), v.size());
    // A log10 density of -400 is below the smallest double, so its linear value is 0; the log form
    // is kept here to tell it from a true zero.
    if (finite && s == 0 && !v.empty()) tiny.push_back(log10SumLog10(v.data(), v.size()));
    return s;
  };
  const int iters = param.iter_for_marginal;
  double total = 0;
  long count = 0;
  if (param.iter_for_marginal_mode == 0) {
    for (size_t j = 0; j < flags; ++j) {
      if (!missing(j)) continue;
      for (int it = 0; it < iters; ++it) {
        // One value is sampled at a time: missing values before j keep their last draw, and those
        // after j still hold what x came in with.
        x[j] = gen.nextGaussian();
        total += density();
        ++count;
      }
    }
  } else {
    long m = 0;
    for (size_t j = 0; j < flags; ++j) m += missing(j);
    // Multiplying by the number of missing values gives this mode as many density evaluations as
    // mode 0, for example 30 for 3 missing values and 10 iterations.
    const long reps = iters > 0 ? iters * m : 0;
    for (long r = 0; r < reps; ++r) {
      for (size_t j = 0; j < flags; ++j)
        if (missing(j)) x[j] = gen.nextGaussian();
      total += density();
      ++count;
    }
  }
  // The average is then taken in log space: two draws at -400 sum to -399.699, and subtracting
  // log10(2) gives -400 again.
  if (total == 0 && !tiny.empty() && tiny.size() == static_cast<size_t>(count))
    return log10SumLog10(tiny.data(), tiny.size()) - std::log10(static_cast<double>(count));
  // When finite is not set and every draw underflows, this is -infinity, the case evaluateChunk
  // looks for in the contrastive pass.
  return std::log10(total / static_cast<double>(count));
}

double GaussianMixtureModel::evaluateDatumInOneDimension(const Datum& point, int j) const {
  // NaN makes culpritOf pass over the annotation. The flag decides and not the value, because
  // sampling may have put a draw in its place.
  if (datumMissing(point, static_cast<size_t>(j))) return std::nan("");
  return evaluateValueInOneDimension(point.x[static_cast<size_t>(j)], j);
}

double GaussianMixtureModel::evaluateValueInOneDimension(double x, int j) const {
  std::vector<double> v(gaussians.size());
  for (size_t k = 0; k < gaussians.size(); ++k) {
    const BayesianMultivariateGaussian& g = *gaussians[k];
    const double m = g.mu[j];
    const double s = g.sigma[static_cast<size_t>(j) * g.dim + j];
    const double z = (x - m) / s;
    v[k] = mixtureWeightLog10[k] + (-0.21714724095162588 * z * z - std::log10(s * 2.5066282746310002));
  }
  return log10SumLog10(v.data(), v.size());
}

void GaussianMixtureModel::print(FILE* out) const {
  std::vector<std::pair<double, int>> order;
  for (size_t k = 0; k < gaussians.size(); ++k) order.emplace_back(mixtureWeightLog10[k], static_cast<int>(k));
  // Ascending by weight and then index; the reverse walk below prints the heaviest component
  // first.
  std::sort(order.begin(), order.end());
  std::fputs("GaussianMixtureModel: \n", out);
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    std::fprintf(out, QM_FMT("Gaussians[%d]:\n"), it->second);
    std::fprintf(out, QM_FMT("    mixtureWeightLog10 = %f\n"), it->first);
    gaussians[static_cast<size_t>(it->second)]->print(out, "    ");
  }
}

namespace {

// The culprit of one point: the annotation of lowest good versus bad log
// likelihood ratio. density(model, j) is NaN for a missing annotation.
template <class Density>
int culpritOf(size_t dim, const GaussianMixtureModel& good, const GaussianMixtureModel& bad, const Density& density) {
  // Stays -1 when no annotation can be compared, for example when all are missing.
  int best = -1;
  double min = DBL_MAX;
  for (size_t j = 0; j < dim; ++j) {
    const double a = density(good, static_cast<int>(j));
    const double b = density(bad, static_cast<int>(j));
    // Log densities are subtracted, so the ratio good / bad is a difference: -1 against -3 gives
    // 2, -4 against -2 gives -2, and the second annotation is the culprit. On a tie the first one
    // stays.
    if (!std::isnan(a) && !std::isnan(b) && a - b < min) {
      min = a - b;
      best = static_cast<int>(j);
    }
  }
  return best;
}

}  // namespace

void findCulprit(const std::vector<Datum*>& points, const GaussianMixtureModel& good, const GaussianMixtureModel& bad) {
  TimerScope scope(get_timer("findCulprit"));
  // Each task writes the culprit of its own points and only reads the two models, so pieces can
  // run side by side. The pool and piece size are those of the good model.
  good.runPieces(points.size(), get_timer("findCulpritChunk"), [&](size_t start, size_t end) {
    for (size_t i = start; i < end; ++i) {
      Datum& p = *points[i];
      p.culprit = culpritOf(p.x.size(), good, bad, [&p](const GaussianMixtureModel& m, int j) {
        return m.evaluateDatumInOneDimension(p, j);
      });
    }
  });
}

void findCulprit(const SiteRows& points, const GaussianMixtureModel& good, const GaussianMixtureModel& bad) {
  TimerScope scope(get_timer("findCulprit"));
  const BlockPoints block{points};
  good.runPieces(points.n, get_timer("findCulpritChunk"), [&](size_t start, size_t end) {
    for (size_t i = start; i < end; ++i) {
      const double* x = block.values(i);
      const auto missing = block.missing(i);
      const bool flagged = points.missing != nullptr;
      // Without flags, a NaN value is a missing one.
      block.rows.sites[block.row(i)].culprit =
          culpritOf(static_cast<size_t>(points.dim), good, bad, [&](const GaussianMixtureModel& m, int j) {
            const size_t k = static_cast<size_t>(j);
            // The flag function is called only when the block has flags, as it would read through
            // a null pointer otherwise.
            if (flagged ? missing(k) : x[k] != x[k]) return std::nan("");
            return m.evaluateValueInOneDimension(x[k], j);
          });
    }
  });
}
