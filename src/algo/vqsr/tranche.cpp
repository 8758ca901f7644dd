#include "algo/vqsr/tranche.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "algo/vqsr/output_file.h"
#include "base/exception.h"

namespace {

const char* const kModelNames[] = {"NON_VARIANT", "SNP", "INDEL", "BOTH", "MNP"};

bool byTs(const Tranche* a, const Tranche* b) { return a->ts < b->ts; }

// One line of any length, newline kept; false at the end of the file.
bool readLine(FILE* f, std::string& line) {
  line.clear();
  char piece[4096];
  while (std::fgets(piece, sizeof piece, f)) {
    line += piece;
    if (!line.empty() && line.back() == '\n') return true;
  }
  return !line.empty();
}

}  // namespace

const char* modelTypeName(int32_t model) {
  return model >= 0 && model < 5 ? kModelNames[model] : "";
}

Tranche::Tranche(double ts_, double minVQSLod_, int32_t numKnown_, double knownTiTv_, int32_t numNovel_,
                 double novelTiTv_, int32_t accessibleTruthSites_, int32_t callsAtTruthSites_, int32_t model_,
                 std::string name_)
    : name(std::move(name_)),
      ts(ts_),
      minVQSLod(minVQSLod_),
      knownTiTv(knownTiTv_),
      novelTiTv(novelTiTv_),
      numKnown(numKnown_),
      numNovel(numNovel_),
      model(model_),
      accessibleTruthSites(accessibleTruthSites_),
      callsAtTruthSites(callsAtTruthSites_) {
  if (!(ts >= 0.0 && ts <= 100.0)) throw InvalidArgument("Tranche ts must be in [0, 100]");
}

void TruthSensitivityMetric::fillRunningMetric() {
  const std::vector<VariantDatum*>& sites = *sites_;
  running_.assign(sites.size(), 0.0);
  int32_t seen = 0;
  for (size_t i = sites.size(); i-- > 0;) {
    if (sites[i]->truth) ++seen;
    running_[i] = 1.0 - static_cast<double>(seen) / static_cast<double>(numTruth_);
  }
}

TrancheList computeTranches(const std::vector<VariantDatum*>& sites, const std::vector<double>& targets,
                            int32_t model) {
  std::vector<VariantDatum*> sorted(sites);
  std::sort(sorted.begin(), sorted.end(), [](const VariantDatum* a, const VariantDatum* b) { return a->lod < b->lod; });
  int32_t numTruth = 0;
  for (const VariantDatum* d : sorted) numTruth += d->truth;
  TruthSensitivityMetric metric(&sorted, numTruth);
  metric.fillRunningMetric();
  std::vector<double> ordered(targets);
  std::sort(ordered.begin(), ordered.end());

  TrancheList out;
  for (double ts : ordered) {
    if (sorted.empty()) continue;
    const double threshold = metric.metricThreshold(ts);
    int found = -1;
    for (size_t i = 0; i < sorted.size(); ++i)
      if (metric.metricAt(static_cast<int>(i)) >= threshold) {
        found = static_cast<int>(i);
        break;
      }
    if (found < 0) continue;
    const double minLod = sorted[static_cast<size_t>(found)]->lod;
    int32_t numKnown = 0, numNovel = 0, accessible = 0, calls = 0;
    int64_t knownTi = 0, knownTv = 0, novelTi = 0, novelTv = 0;
    for (const VariantDatum* d : sorted) {
      const bool kept = d->lod >= minLod;
      if (d->truth) {
        ++accessible;
        calls += kept;
      }
      if (!kept) continue;
      if (d->known) {
        ++numKnown;
        if (d->snp) (d->ti ? knownTi : knownTv)++;
      } else {
        ++numNovel;
        // A novel indel is no transition, so it counts as a transversion.
        (d->ti ? novelTi : novelTv)++;
      }
    }
    const double knownTiTv = knownTv ? static_cast<double>(knownTi) / static_cast<double>(knownTv) : 0.0;
    const double novelTiTv = novelTv ? static_cast<double>(novelTi) / static_cast<double>(novelTv) : 0.0;
    out.push_back(std::make_unique<Tranche>(ts, minLod, numKnown, knownTiTv, numNovel, novelTiTv, accessible, calls,
                                            model, "anonymous"));
  }
  return out;
}

void writeTranches(const std::string& algo, const char* path, const TrancheList& tranches) {
  OutputFile out(algo, path);
  std::vector<const Tranche*> sorted;
  for (const auto& t : tranches) sorted.push_back(t.get());
  std::sort(sorted.begin(), sorted.end(), byTs);
  out.printf("# Variant quality score tranches file\n");
  out.printf("# Version number %d\n", 5);
  out.printf(
      "targetTruthSensitivity,numKnown,numNovel,knownTiTv,novelTiTv,minVQSLod,filterName,model,"
      "accessibleTruthSites,callsAtTruthSites,truthSensitivity\n");
  double previous = 0.0;
  for (const Tranche* t : sorted) {
    const char* model = modelTypeName(t->model & 3);
    const double sensitivity =
        t->accessibleTruthSites < 1 ? 0.0
                                    : static_cast<double>(t->callsAtTruthSites) / static_cast<double>(t->accessibleTruthSites);
    out.printf("%.2f,%d,%d,%.4f,%.4f,%.4f,VQSRTranche%s%.2fto%.2f,%s,%d,%d,%.4f\n", t->ts, t->numKnown, t->numNovel,
               t->knownTiTv, t->novelTiTv, t->minVQSLod, model, previous, t->ts, model, t->accessibleTruthSites,
               t->callsAtTruthSites, sensitivity);
    previous = t->ts;
  }
  out.close();
}

TrancheList readTranches(const char* path) {
  FILE* f = std::fopen(path, "r");
  if (!f) throw InvalidArgument(std::string("cannot open file ") + path + ", " + std::strerror(errno));
  std::unique_ptr<FILE, int (*)(FILE*)> closer(f, std::fclose);
  TrancheList out;
  std::string line;
  while (readLine(f, line)) {
    if (line.empty() || line[0] == '#' || line.compare(0, 22, "targetTruthSensitivity") == 0) continue;
    double ts = 0, knownTiTv = 0, novelTiTv = 0, minLod = 0, sensitivity = 0;
    int numKnown = 0, numNovel = 0, accessible = 0, calls = 0;
    char filterName[256] = {}, model[64] = {};
    const int n = std::sscanf(line.c_str(), "%lf,%d,%d,%lf,%lf,%lf,%255[^,],%63[^,],%d,%d,%lf", &ts, &numKnown,
                              &numNovel, &knownTiTv, &novelTiTv, &minLod, filterName, model, &accessible, &calls,
                              &sensitivity);
    if (n < 11) throw InvalidArgument(std::string("Unsupported tranche file ") + path);
    int32_t type = -1;
    for (int32_t m : {kModelSnp, kModelIndel, kModelBoth})
      if (!strcasecmp(model, modelTypeName(m))) type = m;
    if (type < 0) {
      char text[512];
      std::snprintf(text, sizeof text, "Unsupported model=%s in tranche file %s", model, path);
      throw InvalidArgument(text);
    }
    if (!(ts >= 0.0 && ts <= 100.0)) {
      char text[512];
      std::snprintf(text, sizeof text,
                    "Invalid targetTruthSensitivity %f: should be in range [0.0, 100.0] in tranch file %s", ts, path);
      throw InvalidArgument(text);
    }
    out.push_back(std::make_unique<Tranche>(ts, minLod, numKnown, knownTiTv, numNovel, novelTiTv, accessible, calls,
                                            type, filterName));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->ts < b->ts; });
  std::reverse(out.begin(), out.end());
  return out;
}
