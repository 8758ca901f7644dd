// The training driver of VarCal: from the collected sites to the good and
// bad mixture models, every scored site's VQSLOD and culprit, and the
// outputs.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "algo/vqsr/mixture_model.h"
#include "algo/vqsr/output_file.h"
#include "algo/vqsr/permute.h"
#include "algo/vqsr/var_cal.h"
#include "algo/vqsr/var_cal_outputs.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/timer.h"

namespace {

std::vector<Datum*> asPoints(const std::vector<VariantDatum*>& sites) {
  return std::vector<Datum*>(sites.begin(), sites.end());
}

// A message thrown as it stands, without the formatter's prefix; the
// driver ends the line.
[[noreturn]] void failPlain(const char* fmt, const std::string& annotation, const std::string& varType) {
  char text[1024];
  std::snprintf(text, sizeof text, fmt, annotation.c_str(), varType.c_str(), annotation.c_str());
  throw RuntimeError(text);
}

// Ascending keys with NaN keys after every number, equal keys by index:
// a strict weak order whatever the keys hold.
bool keyBefore(const std::pair<double, int>& a, const std::pair<double, int>& b) {
  const bool na = std::isnan(a.first), nb = std::isnan(b.first);
  if (na != nb) return nb;
  if (!na && a.first != b.first) return a.first < b.first;
  return a.second < b.second;
}

}  // namespace

void VarCal::normalizeData() {
  TimerScope scope(get_timer("vqsr::normalizeData"));
  const size_t n = annotations.size();
  mean.assign(n, 0.0);
  sigma.assign(n, 0.0);
  for (size_t k = 0; k < n; ++k) {
    double sum = 0;
    long count = 0;
    for (const VariantDatum& d : data)
      if (d.training && !datumMissing(d, k)) {
        sum += d.x[k];
        ++count;
      }
    mean[k] = count ? sum / static_cast<double>(count) : std::nan("");
    double ss = 0;
    for (const VariantDatum& d : data)
      if (d.training && !datumMissing(d, k)) ss += (d.x[k] - mean[k]) * (d.x[k] - mean[k]);
    sigma[k] = count ? std::sqrt(ss / static_cast<double>(count)) : std::nan("");
  }
  for (size_t k = 0; k < n; ++k)
    for (VariantDatum& d : data)
      d.x[k] = datumMissing(d, k) ? 0.1 * rng->nextGaussian() : (d.x[k] - mean[k]) / sigma[k];
  for (size_t k = 0; k < n; ++k) {
    if (param.debug)
      std::fprintf(stderr, QM_FMT("an[%d] %s: mean = %f sigma = %f\n"), static_cast<int>(k), annotations[k].c_str(),
                   mean[k], sigma[k]);
    if (std::isnan(mean[k]))
      failPlain(QM_FMT("There is no training data for annotation %s for var_type %s. Please remove %s from annotations"),
                annotations[k], varTypeText);
    if (sigma[k] < 1e-5)
      failPlain(QM_FMT("Training data is constant for annotation %s for var_tpe %s. Please remove %s from annotations"),
                annotations[k], varTypeText);
  }
  for (VariantDatum& d : data)
    for (double v : d.x)
      if (std::fabs(v) > param.std_thresh) d.outlier = true;
  // Annotations whose other sites lie furthest from the training sites
  // separate best; they go first.
  std::vector<std::pair<double, int>> keys;
  for (size_t k = 0; k < n; ++k) {
    double sum = 0;
    long count = 0;
    for (const VariantDatum& d : data)
      if (!d.training && !datumMissing(d, k)) {
        sum += d.x[k];
        ++count;
      }
    const double m2 = count ? sum / static_cast<double>(count) : std::nan("");
    keys.emplace_back(-std::fabs(mean[k] - m2), static_cast<int>(k));
  }
  std::sort(keys.begin(), keys.end(), keyBefore);
  std::vector<int> order;
  for (const auto& key : keys) order.push_back(key.second);
  permute(mean, order);
  permute(sigma, order);
  permute(annotations, order);
  for (VariantDatum& d : data) {
    permute(d.x, order);
    permute(d.missing, order);
  }
  if (param.debug) {
    std::string line = "reorder annotations by order of ";
    char cell[512];
    for (size_t k = 0; k < n; ++k) {
      std::snprintf(cell, sizeof cell, "%s(%f) ", annotations[k].c_str(), sigma[k]);
      line += cell;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

void VarCal::recalibrate() {
  TimerScope scope(get_timer("vqsr::recalibrate"));
  if (!plotFile.empty()) {
    // An unwritable plot path fails now, not after the training.
    OutputFile(name, plotFile).close();
  }
  if (data.empty()) {
    writeRecalVcf(*this, {});
    createTranches(*this, {});
    std::fputs("could not find training data. Skip the recalibration.\n", stderr);
    return;
  }
  for (VariantDatum& d : data) {
    d.missing.assign(annotations.size(), false);
    for (size_t k = 0; k < annotations.size() && k < d.x.size(); ++k) d.missing[k] = std::isnan(d.x[k]);
  }
  normalizeData();

  std::vector<VariantDatum*> positive;
  for (VariantDatum& d : data)
    if (d.training && !d.outlier) positive.push_back(&d);
  std::fprintf(stderr, QM_FMT("positive training data size %lu%s\n"), static_cast<unsigned long>(positive.size()),
               static_cast<long>(positive.size()) < param.min_training_variants
                   ? " (Warning: too few training variant sites!)"
                   : "");
  try {
    trainAndScore(positive);
  } catch (const std::domain_error& e) {
    // A covariance that no regularisation made invertible: a failed fit.
    std::fprintf(stderr, "%s\n", e.what());
    failRun();
  }
}

void VarCal::failRun(const std::string& why) {
  // No recalibration can come of this run: a failure, not an empty success.
  if (!plotFile.empty()) std::remove(plotFile.c_str());
  throw RuntimeError(why);
}

void VarCal::checkTrainingSize(const char* which, size_t sites, int dim, const char* remedy) {
  const size_t needed = static_cast<size_t>(dim) + 1;
  if (sites >= needed) return;
  failRun(ERRFMT("%s: The %s training set has %lu sites, too few for a Gaussian over %d annotations, which needs "
                 "%lu (%s)\n",
                 name.c_str(), which, static_cast<unsigned long>(sites), dim, static_cast<unsigned long>(needed),
                 remedy));
}

void VarCal::trainAndScore(std::vector<VariantDatum*>& positive) {
  std::vector<VariantDatum*> negative, scored;
  const int dim = static_cast<int>(data.front().x.size());
  thread_coop* pool = ctx->pool;

  checkTrainingSize("positive", positive.size(), dim, "give more training sites or fewer annotations");
  GaussianMixtureModel good(param.max_gaussians, dim, param, rng.get());
  good.pool = pool;
  {
    // The point lists are made before the timers start: they are the
    // driver's bookkeeping, one serial pass each, not the models' work.
    const std::vector<Datum*> training = asPoints(positive);
    std::vector<Datum*> all;
    all.reserve(data.size());
    for (VariantDatum& d : data) all.push_back(&d);
    TimerScope t(get_timer("vqsr::trainGoodModel"));
    good.train(training);
    good.evaluateData(all, false);
  }
  for (VariantDatum& d : data) {
    if (!d.outlier && std::isfinite(d.lod) && d.lod < param.bad_lod_thresh) {
      d.bad = true;
      negative.push_back(&d);
    }
    if (!d.aggre) scored.push_back(&d);
  }
  std::fprintf(stderr, QM_FMT("negative training data size %lu\n"), static_cast<unsigned long>(negative.size()));

  const int badGaussians = std::min(param.max_gaussians, param.max_neg_gaussians);
  // A good model that could not score leaves the negative set unfilled;
  // that failure is told below.
  if (good.usable.load(std::memory_order_relaxed))
    checkTrainingSize("negative", negative.size(), dim, "raise --bad_lod_thresh or give fewer annotations");
  GaussianMixtureModel bad(badGaussians, dim, param, rng.get());
  bad.pool = pool;
  const std::vector<Datum*> scoredPoints = asPoints(scored);
  {
    const std::vector<Datum*> negativePoints = asPoints(negative);
    TimerScope t(get_timer("vqsr::trainBadModel"));
    bad.train(negativePoints);
    bad.evaluateData(scoredPoints, true);
  }
  if (!good.usable.load(std::memory_order_relaxed) || !bad.usable.load(std::memory_order_relaxed)) failRun();
  // No infinite log odds reaches the outputs: the tranches would cut at it.
  size_t unscored = 0;
  for (const VariantDatum* d : scored) unscored += !std::isfinite(d->lod);
  if (unscored)
    failRun(ERRFMT("%s: %lu of the %lu scored sites have no finite VQSLOD: the models are degenerate\n",
                   name.c_str(), static_cast<unsigned long>(unscored), static_cast<unsigned long>(scored.size())));
  findCulprit(scoredPoints, good, bad);
  writeRecalVcf(*this, scored);
  if (param.debug) {
    double lo = DBL_MAX, hi = -DBL_MAX;
    for (const VariantDatum* d : scored) {
      lo = std::min(lo, d->lod);
      hi = std::max(hi, d->lod);
    }
    std::fprintf(stderr, QM_FMT("srand %ld training size %ld/%ld vqslod range [%.4f, %.4f]\n"),
                 static_cast<long>(runSeed()), static_cast<long>(positive.size()), static_cast<long>(negative.size()),
                 lo, hi);
  }
  createTranches(*this, scored);

  std::vector<VariantDatum*> others;
  for (VariantDatum& d : data)
    if (!d.training && !d.bad && !d.outlier) others.push_back(&d);
  randomShuffle(others.begin(), others.end(), *rng);
  randomShuffle(positive.begin(), positive.end(), *rng);
  randomShuffle(negative.begin(), negative.end(), *rng);
  std::vector<VariantDatum*> sample;
  const size_t take = plotSampleSize > 0 ? static_cast<size_t>(plotSampleSize) : 0;
  for (const std::vector<VariantDatum*>* list : {&others, &positive, &negative})
    sample.insert(sample.end(), list->begin(), list->begin() + static_cast<long>(std::min(take, list->size())));
  std::sort(sample.begin(), sample.end());
  sample.erase(std::unique(sample.begin(), sample.end()), sample.end());
  randomShuffle(sample.begin(), sample.end(), *rng);
  if (!plotFile.empty()) writePlotFile(*this, sample, good, bad);
}
