#pragma once
// The Gaussian mixture model of recalibration, fitted by variational Bayes:
// random means refined by k-means, EM until the mixture weights settle, and
// a final plain estimate that scoring uses. Every pass over the points is
// cut into chunks of `partsize` points run as tasks on the pool; each job
// writes only its own points or its own chunk's slots, and every sum is
// reduced in chunk order, so a model depends on `partsize` and the seed but
// never on the number of threads.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "algo/vqsr/gaussian.h"
#include "algo/vqsr/var_cal.h"

class thread_coop;
struct TimerStat;

// Sites held as rows of one block, as the training driver keeps them:
// point i is row r = index[i] (r = i without an index) of `values`, `dim`
// wide, with its missing flags in the same row of `missing` (none missing
// without it), and its prior, lod and culprit in sites[r].
struct SiteRows {
  VariantDatum* sites = nullptr;
  double* values = nullptr;
  const uint8_t* missing = nullptr;
  const uint32_t* index = nullptr;
  size_t n = 0;
  int dim = 0;
};

class GaussianMixtureModel {
 public:
  // Throws std::invalid_argument for a max_iter below 1: without one E-step
  // there are no responsibilities for the final estimate.
  GaussianMixtureModel(int numGaussians, int dim, const VarCal::Param& param, JavaUtil::Random* rng);
  GaussianMixtureModel(const GaussianMixtureModel&) = delete;
  GaussianMixtureModel& operator=(const GaussianMixtureModel&) = delete;
  virtual ~GaussianMixtureModel();

  // The whole fit; afterwards mixtureWeightLog10 and each component's mu,
  // sigma and probSum hold the plain estimate.
  void train(const std::vector<Datum*>& points);
  // The same fit over n points given as a dense row-major matrix.
  void train(const double* rows, size_t n);

  void initRandomModel(const std::vector<Datum*>& points, int passes);
  void kmeansAssign(const std::vector<Datum*>& points);
  void kmeansUpdate(const std::vector<Datum*>& points);
  void EStep(const std::vector<Datum*>& points);
  void MStep(const std::vector<Datum*>& points);
  void maximize(const std::vector<Datum*>& points, const std::vector<double>& mean0, const std::vector<double>& scale0,
                double beta0, double alpha0, double nu0, bool plain);
  void evaluateModelParam(const std::vector<Datum*>& points);
  // New log10 weights from probSum; returns the summed absolute change.
  double updateMixtureWeights();

  // Scores every point: its lod becomes the log10 likelihood under this
  // model, or, contrastive, prior + the stored lod - that likelihood (an
  // infinite stored lod is replaced by a draw in (2, 1] x min_accept_lod).
  // A NaN likelihood clears `usable` and stops the pass.
  void evaluateData(const std::vector<Datum*>& points, bool contrastive);
  void evaluateData(const SiteRows& points, bool contrastive);
  // With `finite`, a point with missing annotations whose every draw's
  // density underflows gets the log10 of the average computed in log space
  // instead of -infinity (the same draws either way).
  double evaluateDatum(Datum& point, JavaUtil::Random& gen, bool finite = false) const;
  // Averages the density over normal draws of the missing annotations;
  // the draws stay in x.
  double evaluateDatumMarginalized(Datum& point, JavaUtil::Random& gen, bool finite = false) const;
  // The density of annotation j alone (its variance standing where a
  // standard deviation would); NaN when j is missing.
  double evaluateDatumInOneDimension(const Datum& point, int j) const;
  // The same density for the value x of annotation j.
  double evaluateValueInOneDimension(double x, int j) const;

  void print(FILE* out) const;

  // The number of chunks of n points.
  int numChunks(size_t n) const;

  int numGaussians;
  VarCal::Param param;
  std::vector<double> priorMean;
  std::vector<double> priorScale;
  std::vector<std::unique_ptr<BayesianMultivariateGaussian>> gaussians;
  std::vector<double> mixtureWeightLog10;
  std::vector<std::vector<double>> responsibility;
  bool evaluationReady = false;
  std::atomic<bool> usable{true};
  JavaUtil::Random* rng;
  thread_coop* pool = nullptr;

  // Runs job(chunk, start, end) over the chunks of n points: one pool task
  // each, awaited in chunk order while helping the pool, the first failure
  // rethrown here; inline in chunk order without a pool or with `inl`.
  void runChunks(size_t n, TimerStat* timer, const std::function<void(int, size_t, size_t)>& job,
                 bool inl = false) const;
  // Runs job(start, end) over pieces of at most partsize points, for passes
  // whose points do not depend on each other: the piece size changes no
  // result.
  void runPieces(size_t n, TimerStat* timer, const std::function<void(size_t, size_t)>& job) const;
  // Runs job(0 .. count - 1), as runChunks runs its chunks.
  void runTasks(int count, TimerStat* timer, const std::function<void(int)>& job, bool inl = false) const;

 private:
  int dim_;
  // While train runs: the points' values as one dense row-major matrix, so
  // that the passes stream them instead of chasing a pointer per point.
  // The values do not change during a fit. A fit from a matrix alone hands
  // the passes no point list: an empty list then stands for the matrix.
  const double* rows_ = nullptr;
  size_t rowCount_ = 0;
  // With the dense values: each point's k-means component by index.
  std::vector<int> assigned_;

  // The values of point i: its row of the dense matrix when `rows` is set.
  const double* valuesOf(const std::vector<Datum*>& points, const double* rows, size_t i) const {
    return rows ? rows + i * static_cast<size_t>(dim_) : points[i]->x.data();
  }
  // The dense matrix when it holds these points, else null.
  const double* rowsFor(const std::vector<Datum*>& points) const {
    return rows_ && (points.size() == rowCount_ || points.empty()) ? rows_ : nullptr;
  }
  // The number of points a pass runs over.
  size_t countOf(const std::vector<Datum*>& points) const {
    return rows_ && points.empty() ? rowCount_ : points.size();
  }
  // The fit over the dense matrix `rows` of n points (`points` its list, or
  // empty).
  void fit(const std::vector<Datum*>& points, const double* rows, size_t n);
  // Runs job(chunk, first, last) over every (chunk, component) pair split
  // into groups of `cells` accumulator cells, enough groups to keep the pool
  // busy even when one chunk holds every point.
  void runCellGroups(size_t n, size_t cells, TimerStat* timer,
                     const std::function<void(int, size_t, size_t, size_t)>& job) const;

  // The scoring pass over points seen through an accessor (Datum
  // pointers or block rows).
  template <class Points>
  void evaluatePoints(const Points& points, bool contrastive);
  // Advances gen by the draws that scoring point i takes.
  template <class Points>
  void skipDraws(const Points& points, size_t i, bool contrastive, JavaUtil::Random& gen) const;
  template <class Points>
  void evaluateChunk(const Points& points, size_t start, size_t end, bool contrastive, JavaUtil::Random& gen);
  // evaluateDatum over the values x with `flags` missing flags read by
  // missing(j).
  template <class Missing>
  double evaluateValues(double* x, size_t flags, const Missing& missing, JavaUtil::Random& gen, bool finite) const;
  template <class Missing>
  double evaluateMarginalized(double* x, size_t flags, const Missing& missing, JavaUtil::Random& gen,
                              bool finite) const;
};

// Names each point's culprit: the annotation whose one-dimensional good
// versus bad log likelihood ratio is lowest (lowest index on ties, missing
// annotations never), -1 when none qualifies.
void findCulprit(const std::vector<Datum*>& points, const GaussianMixtureModel& good, const GaussianMixtureModel& bad);
void findCulprit(const SiteRows& points, const GaussianMixtureModel& good, const GaussianMixtureModel& bad);

// An annotation of a point is missing by its flag, or, when the point has
// no flags, by a NaN value.
inline bool datumMissing(const Datum& d, size_t j) {
  return d.missing.empty() ? d.x[j] != d.x[j] : static_cast<bool>(d.missing[j]);
}
