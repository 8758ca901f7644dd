/*
 * Sorts scored sites by lod, cuts them at target truth sensitivities, and moves the resulting
 * tranches to and from comma-separated text. computeTranches fills a TruthSensitivityMetric over a
 * sorted copy of the site pointers, then finds the first site that meets each target and counts
 * what is kept from its lod upwards. The metric has to be filled before it is queried. The writer
 * names a tranche from its own ts and that of the row before, so it sorts first; the reader takes
 * rows in any order.
 */
#include "algo/vqsr/tranche.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "algo/vqsr/output_file.h"
#include "base/exception.h"
#include "base/parse_number.h"
#include "base/string_split.h"

namespace {

// Indexed by the TrancheModel values, so the order must follow that enum; the bound of 5 in
// modelTypeName must follow the length.
const char* const kModelNames[] = {"NON_VARIANT", "SNP", "INDEL", "BOTH", "MNP"};

bool byTs(const Tranche* a, const Tranche* b) { return a->ts < b->ts; }

// One line of any length, newline kept; false at the end of the file.
bool readLine(FILE* f, std::string& line) {
  line.clear();
  char piece[4096];
  // One call yields at most 4095 characters, so a longer line is put together over several rounds
  // until its newline arrives.
  while (std::fgets(piece, sizeof piece, f)) {
    line += piece;
    if (!line.empty() && line.back() == '\n') return true;
  }
  // A last line without a newline still counts as a line. A read error also ends the loop, which
  // is why readTranches asks ferror afterwards.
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
  // Written as a negated range test because NaN compares false with both bounds and would slip
  // through the direct form.
  if (!(ts >= 0.0 && ts <= 100.0)) throw InvalidArgument("Tranche ts must be in [0, 100]");
}

// Walks from the highest lod down, counting truth sites. With truth flags 1, 0, 1, 1 by ascending
// lod, the metric becomes 0, 0.333, 0.333, 0.667. A target of 90 has the threshold 0.1, which the
// second site is the first to reach.
void TruthSensitivityMetric::fillRunningMetric() {
  const std::vector<VariantDatum*>& sites = *sites_;
  running_.assign(sites.size(), 0.0);
  int32_t seen = 0;
  // The test comes before the decrement, so the unsigned index visits 0 and stops there instead of
  // wrapping.
  for (size_t i = sites.size(); i-- > 0;) {
    if (sites[i]->truth) ++seen;
    running_[i] = 1.0 - static_cast<double>(seen) / static_cast<double>(numTruth_);
  }
}

TrancheList computeTranches(const std::vector<VariantDatum*>& sites, const std::vector<double>& targets,
                            int32_t model) {
  // Sorting a copy of the pointers leaves the caller's order of sites as it was.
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
    // The metric never falls along the sorted sites, so the first hit is also the one with the
    // lowest lod.
    for (size_t i = 0; i < sorted.size(); ++i)
      if (metric.metricAt(static_cast<int>(i)) >= threshold) {
        found = static_cast<int>(i);
        break;
      }
    // A target can be out of reach: if the top site is one of three truth sites, the metric peaks
    // at 0.667, and a target of 20, with threshold 0.8, gets no tranche. The result may therefore
    // be shorter than the target list.
    if (found < 0) continue;
    const double minLod = sorted[static_cast<size_t>(found)]->lod;
    int32_t numKnown = 0, numNovel = 0, accessible = 0, calls = 0;
    int64_t knownTi = 0, knownTv = 0, novelTi = 0, novelTv = 0;
    for (const VariantDatum* d : sorted) {
      // Compares lods, not positions, so sites tied with the found one are kept even when they
      // sort before it.
      const bool kept = d->lod >= minLod;
      if (d->truth) {
        // Counted before the kept test, as this is the denominator of the sensitivity that
        // writeTranches prints.
        ++accessible;
        calls += kept;
      }
      if (!kept) continue;
      if (d->known) {
        ++numKnown;
        // A known indel is left out of the ratio altogether.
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
  // Ascending order gives each row the lower edge of its name: targets 90 and 99 for SNP become
  // VQSRTrancheSNP0.00to90.00 and VQSRTrancheSNP90.00to99.00. The name stored in the tranche is
  // not used.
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

namespace {

// The rows of a tranches file, each field read whole: a number with text
// after it, or a count that is no integer, would be a tranche that filters
// by the wrong threshold. Reals are taken as VarCal prints them, which an
// infinity may be.
class TrancheRow {
 public:
  // Takes over the fields but borrows the path, which must outlive the row.
  TrancheRow(const char* path, int line, std::vector<std::string> fields)
      : path_(path), line_(line), fields_(std::move(fields)) {}

  double real(size_t k, const char* what) const {
    double v = 0;
    if (parse_real_text(fields_[k].c_str(), &v) != 0) refuse(k, what, "a number");
    return v;
  }
  int32_t count(size_t k, const char* what) const {
    int64_t v = 0;
    // The upper bound makes the narrowing cast below lossless, and the lower one refuses negative
    // counts.
    if (parse_integer(fields_[k].c_str(), 10, 0, INT32_MAX, &v) != 0) refuse(k, what, "a count");
    return static_cast<int32_t>(v);
  }
  // The target: NaN and numbers outside [0, 100] get the range message.
  double target() const {
    double v = 0;
    if (parse_real_text(fields_[0].c_str(), &v) != 0) refuse(0, "targetTruthSensitivity", "a number");
    return v;
  }
  const std::string& text(size_t k) const { return fields_[k]; }

 private:
  [[noreturn]] void refuse(size_t k, const char* what, const char* kind) const {
    throw InvalidArgument("Unsupported tranche file " + std::string(path_) + ", line " + std::to_string(line_) +
                          ": " + what + " \"" + fields_[k] + "\" is not " + kind);
  }

  const char* path_;
  int line_;
  std::vector<std::string> fields_;
};

}  // namespace

TrancheList readTranches(const char* path) {
  FILE* f = std::fopen(path, "r");
  if (!f) throw InvalidArgument(std::string("cannot open file ") + path + ", " + std::strerror(errno));
  // Closes the file on every way out, including the throws for a bad row.
  std::unique_ptr<FILE, int (*)(FILE*)> closer(f, std::fclose);
  TrancheList out;
  std::string line;
  int number = 0;
  while (readLine(f, line)) {
    ++number;
    // Skipped lines are still counted, so the numbers in messages match the file. A blank line is
    // not skipped, since it still holds its newline here, and is refused for its column count.
    if (line.empty() || line[0] == '#' || line.compare(0, 22, "targetTruthSensitivity") == 0) continue;
    if (line.back() == '\n') line.pop_back();
    // Without this, a file with CRLF line ends would carry the carriage return into its last
    // field, which must parse as a number.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields = split_by_char(line, ',');
    if (fields.size() != 11)
      throw InvalidArgument("Unsupported tranche file " + std::string(path) + ", line " + std::to_string(number) +
                            ": " + std::to_string(fields.size()) + " columns, not 11");
    const TrancheRow row(path, number, std::move(fields));
    const double ts = row.target();
    const int32_t numKnown = row.count(1, "numKnown");
    const int32_t numNovel = row.count(2, "numNovel");
    const double knownTiTv = row.real(3, "knownTiTv");
    const double novelTiTv = row.real(4, "novelTiTv");
    const double minLod = row.real(5, "minVQSLod");
    const int32_t accessible = row.count(8, "accessibleTruthSites");
    const int32_t calls = row.count(9, "callsAtTruthSites");
    (void)row.real(10, "truthSensitivity");
    const std::string& model = row.text(7);
    int32_t type = -1;
    // The match ignores case, and NON_VARIANT and MNP are refused although they have names.
    for (int32_t m : {kModelSnp, kModelIndel, kModelBoth})
      if (!strcasecmp(model.c_str(), modelTypeName(m))) type = m;
    if (type < 0) {
      char text[512];
      std::snprintf(text, sizeof text, "Unsupported model=%s in tranche file %s, line %d", model.c_str(), path,
                    number);
      throw InvalidArgument(text);
    }
    // Tested before the Tranche is built, because the constructor's own message knows neither the
    // file nor the line.
    if (!(ts >= 0.0 && ts <= 100.0)) {
      char text[512];
      std::snprintf(text, sizeof text,
                    "Invalid targetTruthSensitivity %f: should be in range [0.0, 100.0] in tranch file %s, line %d",
                    ts, path, number);
      throw InvalidArgument(text);
    }
    out.push_back(std::make_unique<Tranche>(ts, minLod, numKnown, knownTiTv, numNovel, novelTiTv, accessible, calls,
                                            type, row.text(6)));
  }
  // Distinguishes a failed read from the end of the file, so that a partly read list is not
  // returned.
  if (std::ferror(f)) throw InvalidArgument(std::string("cannot read file ") + path + ", " + std::strerror(errno));
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->ts < b->ts; });
  std::reverse(out.begin(), out.end());
  return out;
}
