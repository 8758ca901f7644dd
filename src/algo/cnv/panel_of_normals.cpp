/*
 * Builds a panel of normals by two decompositions, dumps one as text, and looks for samples whose
 * normalised coverage drifts within a contig. The first decomposition gives the pseudo-inverse,
 * singular values and low-rank form; the second inverts that low-rank form, and the results are
 * moved into the panel. The drift check needs no panel: it cuts a tangent normalisation result
 * into blocks of targets and compares quarters of each with the block's median.
 */
#include "algo/cnv/panel_of_normals.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "algo/cnv/cnv_stats.h"
#include "algo/cnv/svd_matrix.h"
#include "algo/cnv/tangent.h"
#include "base/errfmt.h"
#include "base/exception.h"

// Each matrix array must have the length of its shape, or be empty, which gives zeros. Only the
// target pointers are copied, so the intervals must outlive the panel. Both coverage matrix
// pointers stay null until set from outside.
PanelOfNormals::PanelOfNormals(int m, int n, int k, int r, std::vector<double> pinv, std::vector<double> s,
                               std::vector<double> lowRank, std::vector<double> lowRankPinv,
                               const std::vector<const NamedInterval*>& targets)
    : numTargets(m),
      numSamples(n),
      numSingular(k),
      numEigenSamples(r),
      logNormalsPinv(std::make_unique<ColumnMajorMatrix>(n, m, std::move(pinv))),
      singularValues(std::move(s)),
      reducedPon(std::make_unique<ColumnMajorMatrix>(m, r, std::move(lowRank))),
      reducedPonPinv(std::make_unique<ColumnMajorMatrix>(r, m, std::move(lowRankPinv))),
      rawTargets(targets) {}

PanelOfNormals::~PanelOfNormals() = default;

std::unique_ptr<PanelOfNormals> TargetWeightMatrix::svd(int numEigenSamples) const {
  const int m = nRows, n = nCols;
  std::vector<double> a = toColumnMajor();
  svdMatrix full(m, n);
  // s[0] is read only once the decomposition has succeeded. It is the largest singular value, so
  // when it is near zero all the others are too.
  if (!(full.calcSVD(a.data(), 'S', 'S', false) && std::fabs(full.s[0]) > 1e-9))
    throw RuntimeError(
        "CNV: the normals' log2 ratios cannot be decomposed (no singular value above 1e-9): no panel of normals can "
        "be built from them.");
  full.calcInverse();
  full.calcLowRank(numEigenSamples);
  const int r = full.rank;
  svdMatrix reduced(m, r);
  // lowRank is the input here and later becomes the panel's reducedPon, so its values must survive
  // this call.
  if (!(reduced.calcSVD(full.lowRank.data(), 'S', 'S', true) && std::fabs(reduced.s[0]) > 1e-9))
    throw RuntimeError("CNV: the panel's eigen-samples cannot be decomposed: no panel of normals can be built.");
  reduced.calcInverse();
  return std::make_unique<PanelOfNormals>(m, n, std::min(m, n), r, std::move(full.inverse), std::move(full.s),
                                          std::move(full.lowRank), std::move(reduced.inverse), targets);
}

namespace {

// A difference of ratios, not of log2 values: against a median of 1.0, log2 0.2 gives 1.149 and is
// flagged, while log2 -0.15 gives 0.901 and is not.
constexpr double kSuspiciousShift = 0.12;

// Tests rows [first, end) of one contig's block; flagged samples leave
// `candidates` and join `flagged`.
void test_block(const RowMajorMatrix& tn, const std::vector<const char*>& names, const char* contig, int first,
                int end, std::vector<int>& candidates, std::vector<const char*>& flagged) {
  const int len = end - first, q = len / 4;
  std::vector<double> all;
  all.reserve(size_t(len) * tn.nCols);
  for (int i = first; i < end; ++i)
    for (int s = 0; s < tn.nCols; ++s) all.push_back(std::pow(2.0, tn.get(i, s)));
  // Samples flagged in earlier blocks still count in this median, as the loop above runs over
  // every column.
  const double overall = calcMedian(all.data(), int(all.size()), true);
  std::vector<double> w(len);
  for (auto it = candidates.begin(); it != candidates.end();) {
    const int s = *it;
    for (int k = 0; k < len; ++k) w[k] = std::pow(2.0, tn.get(first + k, s));
    bool strays = false;
    for (int h = 0; h < 4 && !strays; ++h) {
      // The caller passes at least four rows, so q is at least 1. For 10 rows q is 2 and the
      // quarters start at 0, 2, 5 and 7.
      const double partial = calcMedian(w.data() + h * len / 4, q, false);
      if (std::fabs(partial - overall) >= kSuspiciousShift) {
        std::fprintf(stderr, QM_FMT("Sample #%d %s is suspicious at contig %s with partial median %g larger than %g.\n"),
                     s, names[s], contig, partial - overall, kSuspiciousShift);
        flagged.push_back(names[s]);
        strays = true;
      }
    }
    // erase already returns the next candidate. A flagged sample is not tested in later blocks, so
    // its column is reported once.
    it = strays ? candidates.erase(it) : it + 1;
  }
}

}  // namespace

std::vector<const char*> findSuspiciousSamples(const TangentResult& result) {
  const RowMajorMatrix& tn = *result.tangentNormalized;
  const std::vector<const char*>& names = result.input->sampleNames;
  if (int(names.size()) != tn.nCols)
    throw InvalidArgument(
        "The number of targets in the input tangent normalization result does not match the number of samples");
  const std::vector<const NamedInterval*>& targets = result.input->targets;
  const int T = int(targets.size());
  std::vector<int> candidates(tn.nCols);
  for (int s = 0; s < tn.nCols; ++s) candidates[s] = s;
  std::vector<const char*> flagged;
  if (T == 0) return flagged;
  // A block is a contig's run of targets; a run shorter than four takes in
  // the targets after it until it is long enough to judge.
  const char* contig = targets[0]->contig;
  int first = 0;
  for (int i = 0; i < T; ++i) {
    int end;
    if (i == T - 1)
      end = T;  // the last target closes the block it is in
    else if (i == 0 || std::strcmp(targets[i]->contig, contig) == 0)
      continue;
    else
      end = i;
    // With two targets on contig A and then ten on B, the block is too short at i = 2 and 3; at i
    // = 4 rows 0 to 3 are tested under A's name and the next block starts at row 4.
    if (end - first < 4) continue;
    test_block(tn, names, contig, first, end, candidates, flagged);
    first = i;
    contig = targets[i]->contig;
  }
  return flagged;
}

namespace {

FILE* open_dump(const std::string& path) {
  FILE* out = std::fopen(path.c_str(), "w");
  if (!out) throw RuntimeError(ERRFMT("%s: Failed to open file %s: %s\n", "CNV", path.c_str(), std::strerror(errno)));
  return out;
}

void close_dump(FILE* out, const std::string& path) {
  // The error flag must be read before fclose ends the stream; fclose can still fail while
  // flushing buffered text.
  const bool failed = std::ferror(out) != 0;
  if (std::fclose(out) != 0 || failed)
    throw RuntimeError(ERRFMT("%s: Failed to close file %s: %s\n", "CNV", path.c_str(), std::strerror(errno)));
}

void dump_values(const std::string& path, const std::vector<double>& values, size_t n) {
  FILE* out = open_dump(path);
  for (size_t k = 0; k < n && k < values.size(); ++k) std::fprintf(out, "%g\n", values[k]);
  close_dump(out, path);
}

void dump_targets(const std::string& path, const std::vector<const NamedInterval*>& targets) {
  FILE* out = open_dump(path);
  // Intervals are 0-based and half-open, the text 1-based and inclusive: start 99, end 200 is
  // written as 100 and 200.
  for (const NamedInterval* t : targets)
    std::fprintf(out, "%s\t%u\t%u\t%s\n", t->contig, unsigned(t->start + 1), unsigned(t->end), t->name.c_str());
  close_dump(out, path);
}

}  // namespace

std::vector<std::string> PanelOfNormals::dumpFiles(const std::string& prefix) {
  std::vector<std::string> files;
  // dump picks these names by index, so the order here and the indices there must change together.
  for (const char* suffix : {"_inverse.txt", "_reduced_counts.txt", "_reduced_counts_inverse.txt", "_singular.txt",
                             "_targetVar.txt", "_targetFactor.txt", "_logNormTargetList.txt", "_rawTargetList.txt",
                             "_targetList.txt"})
    files.push_back(prefix + suffix);
  return files;
}

void PanelOfNormals::dump(const std::string& prefix) const {
  const std::vector<std::string> files = dumpFiles(prefix);
  logNormalsPinv->writeText(files[0], "", {});
  reducedPon->writeText(files[1], "", {});
  reducedPonPinv->writeText(files[2], "", {});
  // A numSingular of -1 would become a huge count as size_t, so it is turned into zero.
  dump_values(files[3], singularValues, numSingular > 0 ? size_t(numSingular) : 0);
  dump_values(files[4], targetVariances, size_t(numTargets));
  dump_values(files[5], targetFactors, size_t(numTargets));
  // A null matrix gives an empty list, so the file is still created.
  dump_targets(files[6], logNormals ? logNormals->targets : std::vector<const NamedInterval*>{});
  dump_targets(files[7], rawTargets);
  dump_targets(files[8], fntControlMatrix ? fntControlMatrix->targets : std::vector<const NamedInterval*>{});
}
