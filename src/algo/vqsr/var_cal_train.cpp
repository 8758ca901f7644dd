// The training driver of VarCal: from the collected sites to the good and
// bad mixture models, every scored site's VQSLOD and culprit, and the
// outputs.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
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

// A message thrown as it stands, without the formatter's prefix; the
// driver ends the line.
[[noreturn]] void failPlain(const char* fmt, const std::string& annotation, const std::string& varType) {
  // The annotation fills the first and third placeholders and the variant type the second, so a
  // format must keep that order. Text beyond 1023 characters is cut.
  char text[1024];
  std::snprintf(text, sizeof text, fmt, annotation.c_str(), varType.c_str(), annotation.c_str());
  throw RuntimeError(text);
}

// Ascending keys with NaN keys after every number, equal keys by index:
// a strict weak order whatever the keys hold.
bool keyBefore(const std::pair<double, int>& a, const std::pair<double, int>& b) {
  const bool na = std::isnan(a.first), nb = std::isnan(b.first);
  // When just one key is NaN, the other goes first. Plain < would make a NaN look equal to every
  // number, which breaks the ordering std::sort relies on.
  if (na != nb) return nb;
  if (!na && a.first != b.first) return a.first < b.first;
  return a.second < b.second;
}

}  // namespace

void VarCal::normalizeData() {
  TimerScope scope(get_timer("vqsr::normalizeData"));
  const size_t n = annotations.size();
  const size_t sites = data.size();
  // An annotation is missing by its flag once flags are set, else by a NaN.
  const auto isMissing = [&](size_t i, size_t k) {
    return missing.empty() ? std::isnan(values[i * n + k]) : missing[i * n + k] != 0;
  };
  mean.assign(n, 0.0);
  sigma.assign(n, 0.0);
  // Only training sites that have a value count, outliers included, as these are not marked yet.
  // The variance divides by the count itself: 58, 60 and 62 give mean 60 and sigma of about 1.63.
  // With no such site both results are NaN, which the check below turns into an error.
  for (size_t k = 0; k < n; ++k) {
    double sum = 0;
    long count = 0;
    for (size_t i = 0; i < sites; ++i)
      if (data[i].training && !isMissing(i, k)) {
        sum += values[i * n + k];
        ++count;
      }
    mean[k] = count ? sum / static_cast<double>(count) : std::nan("");
    double ss = 0;
    for (size_t i = 0; i < sites; ++i)
      if (data[i].training && !isMissing(i, k)) ss += (values[i * n + k] - mean[k]) * (values[i * n + k] - mean[k]);
    sigma[k] = count ? std::sqrt(ss / static_cast<double>(count)) : std::nan("");
  }
  // The loop order decides which missing value receives which random draw, so swapping the two
  // loops would change the results of a given seed. Missing values get noise a tenth as wide as
  // the unit spread of the training values.
  for (size_t k = 0; k < n; ++k)
    for (size_t i = 0; i < sites; ++i) {
      double& v = values[i * n + k];
      v = isMissing(i, k) ? 0.1 * rng->nextGaussian() : (v - mean[k]) / sigma[k];
    }
  for (size_t k = 0; k < n; ++k) {
    if (param.debug)
      std::fprintf(stderr, QM_FMT("an[%d] %s: mean = %f sigma = %f\n"), static_cast<int>(k), annotations[k].c_str(),
                   mean[k], sigma[k]);
    if (std::isnan(mean[k]))
      failPlain(QM_FMT("There is no training data for annotation %s for var_type %s. Please remove %s from annotations"),
                annotations[k], varTypeText);
    // The division has already run by now, but the throw comes before any quotient by a near-zero
    // sigma is used.
    if (sigma[k] < 1e-5)
      failPlain(QM_FMT("Training data is constant for annotation %s for var_tpe %s. Please remove %s from annotations"),
                annotations[k], varTypeText);
  }
  // One annotation beyond the threshold is enough, on any site, training or not. With a threshold
  // of 10, mean 60 and sigma 2, a value of 81 normalises to 10.5 and marks its site.
  for (size_t i = 0; i < sites; ++i)
    for (size_t k = 0; k < n; ++k)
      if (std::fabs(values[i * n + k]) > param.std_thresh) data[i].outlier = true;
  // Annotations whose other sites lie furthest from the training sites
  // separate best; they go first.
  std::vector<std::pair<double, int>> keys;
  for (size_t k = 0; k < n; ++k) {
    double sum = 0;
    long count = 0;
    for (size_t i = 0; i < sites; ++i)
      if (!data[i].training && !isMissing(i, k)) {
        sum += values[i * n + k];
        ++count;
      }
    const double m2 = count ? sum / static_cast<double>(count) : std::nan("");
    // Negated so that the ascending sort puts the largest difference first: differences 0.5 and 2
    // give keys -0.5 and -2, hence the order 1, 0. An annotation that no other site has gets a NaN
    // key and goes last.
    keys.emplace_back(-std::fabs(mean[k] - m2), static_cast<int>(k));
  }
  std::sort(keys.begin(), keys.end(), keyBefore);
  std::vector<int> order;
  for (const auto& key : keys) order.push_back(key.second);
  // Names, statistics, value rows and flags must all take the same order, because from here on a
  // column is known by its index alone.
  permute(mean, order);
  permute(sigma, order);
  permute(annotations, order);
  // Each site's row, and its flags, in the new annotation order.
  std::vector<double> x(n);
  std::vector<uint8_t> m(n);
  for (size_t i = 0; i < sites; ++i) {
    double* r = values.data() + i * n;
    // Column k takes the value from old column order[k]. The row is gathered in a scratch vector
    // first, since writing in place would overwrite values still to be read.
    for (size_t k = 0; k < n; ++k) x[k] = r[order[k]];
    std::copy(x.begin(), x.end(), r);
    if (missing.empty()) continue;
    uint8_t* f = missing.data() + i * n;
    for (size_t k = 0; k < n; ++k) m[k] = f[order[k]];
    std::copy(m.begin(), m.end(), f);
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
  // An empty run is a success: it writes its outputs from an empty site list and returns before
  // any model is built.
  if (data.empty()) {
    writeRecalVcf(*this, {});
    createTranches(*this, {});
    std::fputs("could not find training data. Skip the recalibration.\n", stderr);
    return;
  }
  // The training lists hold four-byte site indexes.
  if (data.size() > UINT32_MAX)
    failRun(ERRFMT("%s: %lu sites are more than one run can train on\n", name.c_str(),
                   static_cast<unsigned long>(data.size())));
  // The flags must be taken before normalizeData, which replaces each NaN with noise; afterwards
  // nothing in the values tells a missing one apart.
  missing.resize(values.size());
  for (size_t i = 0; i < values.size(); ++i) missing[i] = std::isnan(values[i]);
  normalizeData();

  // Outliers helped to set the mean and sigma but are kept out of the fit.
  std::vector<uint32_t> positive;
  for (size_t i = 0; i < data.size(); ++i)
    if (data[i].training && !data[i].outlier) positive.push_back(static_cast<uint32_t>(i));
  // Falling short here only warns. The hard limit is in checkTrainingSize: with 6 annotations, 400
  // sites train under the default minimum of 1000, while 6 sites fail.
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
  // The covariance of n points around their own mean has rank n - 1 at most, so 6 annotations need
  // at least 7 sites.
  const size_t needed = static_cast<size_t>(dim) + 1;
  if (sites >= needed) return;
  failRun(ERRFMT("%s: The %s training set has %lu sites, too few for a Gaussian over %d annotations, which needs "
                 "%lu (%s)\n",
                 name.c_str(), which, static_cast<unsigned long>(sites), dim, static_cast<unsigned long>(needed),
                 remedy));
}

std::vector<double> VarCal::rowsOf(const std::vector<uint32_t>& sites) const {
  const size_t dim = annotations.size();
  std::vector<double> rows(sites.size() * dim);
  // Rows follow the order of the list, so row i belongs to sites[i].
  for (size_t i = 0; i < sites.size(); ++i) std::copy_n(row(sites[i]), dim, rows.data() + i * dim);
  return rows;
}

// The result only points into the site, value and flag blocks and the given list. It must not be
// used after one of them is resized, swapped away or destroyed.
SiteRows VarCal::siteRows(const std::vector<uint32_t>* sites) {
  SiteRows r;
  r.sites = data.data();
  r.values = values.data();
  r.missing = missing.empty() ? nullptr : missing.data();
  r.index = sites ? sites->data() : nullptr;
  r.n = sites ? sites->size() : data.size();
  r.dim = static_cast<int>(annotations.size());
  return r;
}

void VarCal::trainAndScore(std::vector<uint32_t>& positive) {
  // Site indexes: four bytes where a pointer takes eight, over millions of
  // sites.
  std::vector<uint32_t> negative, scored;
  const int dim = static_cast<int>(annotations.size());
  thread_coop* pool = ctx->pool;

  checkTrainingSize("positive", positive.size(), dim, "give more training sites or fewer annotations");
  // Both models and the plot sample share the run's one generator, so the order good model, bad
  // model, sample is part of what a seed reproduces.
  GaussianMixtureModel good(param.max_gaussians, dim, param, rng.get());
  good.pool = pool;
  {
    TimerScope t(get_timer("vqsr::trainGoodModel"));
    {
      // The inner scope frees this dense copy before scoring starts.
      const std::vector<double> rows = rowsOf(positive);
      good.train(rows.data(), positive.size());
    }
    // The fit's responsibilities are of no use to scoring.
    for (std::vector<double>& r : good.responsibility) std::vector<double>().swap(r);
    // Every site is scored, aggregate ones and outliers too, because the negative set is picked
    // from these scores.
    good.evaluateData(siteRows(nullptr), false);
  }
  for (size_t i = 0; i < data.size(); ++i) {
    VariantDatum& d = data[i];
    // At the default threshold of -5, a score of -7.2 joins the negative set and -5.0 does not.
    // Infinite and NaN scores stay out as well.
    if (!d.outlier && std::isfinite(d.lod) && d.lod < param.bad_lod_thresh) {
      d.bad = true;
      negative.push_back(static_cast<uint32_t>(i));
    }
    // Aggregate sites can help train either model but are left out of the final scoring and the
    // outputs.
    if (!d.aggre) scored.push_back(static_cast<uint32_t>(i));
  }
  std::fprintf(stderr, QM_FMT("negative training data size %lu\n"), static_cast<unsigned long>(negative.size()));

  // The bad model never gets more Gaussians than the good one may have: limits of 8 and 2 give 2,
  // and limits of 1 and 2 give 1.
  const int badGaussians = std::min(param.max_gaussians, param.max_neg_gaussians);
  // A good model that could not score leaves the negative set unfilled;
  // that failure is told below.
  if (good.usable.load(std::memory_order_relaxed))
    checkTrainingSize("negative", negative.size(), dim, "raise --bad_lod_thresh or give fewer annotations");
  GaussianMixtureModel bad(badGaussians, dim, param, rng.get());
  bad.pool = pool;
  {
    TimerScope t(get_timer("vqsr::trainBadModel"));
    {
      const std::vector<double> rows = rowsOf(negative);
      bad.train(rows.data(), negative.size());
    }
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    for (std::vector<double>& r : bad.responsibility) std::vector<double>().swap(r);
    bad.evaluateData(siteRows(&scored), true);
  }
  if (!good.usable.load(std::memory_order_relaxed) || !bad.usable.load(std::memory_order_relaxed)) failRun();
  // No infinite log odds reaches the outputs: the tranches would cut at it.
  size_t unscored = 0;
  // One score that is not finite is enough to fail the whole run.
  for (uint32_t i : scored) unscored += !std::isfinite(data[i].lod);
  if (unscored)
    failRun(ERRFMT("%s: %lu of the %lu scored sites have no finite VQSLOD: the models are degenerate\n",
                   name.c_str(), static_cast<unsigned long>(unscored), static_cast<unsigned long>(scored.size())));
  // This needs both trained models and the missing flags, so it has to run before the flags are
  // released below.
  findCulprit(siteRows(&scored), good, bad);

  // The plot sample is drawn now (the outputs draw nothing), so that what
  // only training needed can go before the outputs are written.
  const size_t positiveSize = positive.size(), negativeSize = negative.size();
  std::vector<PlotSite> sample;
  if (!plotFile.empty()) sample = plotSample(positive, negative);
  std::vector<uint8_t>().swap(missing);
  std::vector<uint32_t>().swap(positive);
  std::vector<uint32_t>().swap(negative);

  // These point into the site block, so it must keep its size until the last output is written.
  std::vector<VariantDatum*> scoredSites;
  scoredSites.reserve(scored.size());
  for (uint32_t i : scored) scoredSites.push_back(&data[i]);
  std::vector<uint32_t>().swap(scored);
  writeRecalVcf(*this, scoredSites);
  if (param.debug) {
    double lo = DBL_MAX, hi = -DBL_MAX;
    for (const VariantDatum* d : scoredSites) {
      lo = std::min(lo, d->lod);
      hi = std::max(hi, d->lod);
    }
    std::fprintf(stderr, QM_FMT("srand %ld training size %ld/%ld vqslod range [%.4f, %.4f]\n"),
                 static_cast<long>(runSeed()), static_cast<long>(positiveSize),
                 static_cast<long>(negativeSize), lo, hi);
  }
  createTranches(*this, scoredSites);
  // Works from the copied sample and the two models, so the index lists and flags released above
  // are not needed.
  if (!plotFile.empty()) writePlotFile(*this, sample, good, bad);
}

std::vector<PlotSite> VarCal::plotSample(std::vector<uint32_t>& positive, std::vector<uint32_t>& negative) {
  std::vector<uint32_t> others;
  for (size_t i = 0; i < data.size(); ++i)
    if (!data[i].training && !data[i].bad && !data[i].outlier) others.push_back(static_cast<uint32_t>(i));
  // Shuffles the caller's lists in place, which is harmless only because both fits are finished
  // and no longer depend on their order.
  randomShuffle(others.begin(), others.end(), *rng);
  randomShuffle(positive.begin(), positive.end(), *rng);
  randomShuffle(negative.begin(), negative.end(), *rng);
  std::vector<uint32_t> picked;
  // The limit applies to each list, so 1000 allows up to 3000 picks; a shorter list gives all it
  // has.
  const size_t take = plotSampleSize > 0 ? static_cast<size_t>(plotSampleSize) : 0;
  for (const std::vector<uint32_t>* list : {&others, &positive, &negative})
    picked.insert(picked.end(), list->begin(), list->begin() + static_cast<long>(std::min(take, list->size())));
  // A training site that scored below the threshold is in both the positive and the negative list.
  // Sorting brings such repeats together for unique: 7, 3 and 3, 9 become 3, 7, 9. The shuffle
  // after it takes the sample out of genome order again.
  std::sort(picked.begin(), picked.end());
  picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
  randomShuffle(picked.begin(), picked.end(), *rng);
  std::vector<PlotSite> sample(picked.size());
  for (size_t i = 0; i < picked.size(); ++i) {
    const VariantDatum& d = data[picked[i]];
    PlotSite& p = sample[i];
    // The values are copied because writePlotFile converts the sample to raw units in place, and
    // the run's own rows must stay normalised.
    p.x.assign(row(picked[i]), row(picked[i]) + annotations.size());
    p.lod = d.lod;
    p.training = d.training;
    p.bad = d.bad;
    p.known = d.known;
  }
  return sample;
}
