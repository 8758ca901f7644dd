/*
 * Sums expected true and false calls from per-allele probabilities and turns them into a
 * tab-separated statistics file, with a reader for a similar name and value table. The record sums
 * stay raw through add and merge, and rates are divided out only in write, so partial sums can be
 * joined before any ratio is taken. The file functions share one pattern: open or throw, let the
 * owning pointer close the handle when an exception passes, and close explicitly on success so
 * that a close error is reported.
 */
#include "algo/tnfilter/filter_stats.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/errfmt.h"
#include "base/exception.h"

namespace {

constexpr double kTiny = 1e-10;

// With no passing allele, or no expected real variant, a rate prints as 0 instead of nan.
double ratio(double a, double b) { return b == 0 ? 0 : a / b; }

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

FILE* openOrThrow(const std::string& owner, const std::string& path, const char* mode) {
  FILE* f = std::fopen(path.c_str(), mode);
  if (!f) throw InvalidArgument(owner + ": cannot open file " + path + ", " + std::strerror(errno));
  return f;
}

void closeOrThrow(File& file, const std::string& path) {
  // The pointer gives up the handle before the close, so a failed close that throws does not lead
  // to a second fclose in the destructor.
  int rc = std::fclose(file.release());
  if (rc != 0) throw RuntimeError(ERRFMT("Failed to close file %s: %s\n", path.c_str(), std::strerror(errno)));
}

}  // namespace

// With t = 0.4, a combined value of 0.3 adds one pass, 0.3 false positives and 0.7 true positives;
// a value of 0.9 adds only 0.1 false negatives.
void FilterStats::add(const RecordFilterProbs& probs, const std::vector<double>& combined, double t) {
  for (double c : combined) {
    if (c > t) {
      falseNegatives += 1 - c;
    } else {
      ++passCount;
      falsePositives += c;
      truePositives += 1 - c;
    }
  }
  for (const TNFilterProbs& entry : probs) {
    // A filter's list may be shorter than the allele list, even empty; alleles beyond its end add
    // nothing to that filter.
    const size_t n = std::min(entry.probs.size(), combined.size());
    for (size_t i = 0; i < n; ++i) {
      double p = entry.probs[i];
      // The first test keeps values of practically zero from counting as flags when t itself is at
      // its lower clamp. The second lets a value equal to t, give or take rounding, count as a
      // flag.
      if (p > kTiny && p > t - kTiny)
        perFilter[entry.filter->name()].second += 1 - combined[i];
      else if (combined[i] <= t)
        perFilter[entry.filter->name()].first += p;
    }
  }
}

void FilterStats::merge(const FilterStats& other) {
  passCount += other.passCount;
  truePositives += other.truePositives;
  falsePositives += other.falsePositives;
  falseNegatives += other.falseNegatives;
  for (const auto& [name, v] : other.perFilter) {
    std::pair<double, double>& mine = perFilter[name];
    mine.first += v.first;
    mine.second += v.second;
  }
}

void FilterStats::write(FILE* out) const {
  const double realTotal = truePositives + falseNegatives;
  std::fprintf(out, "#<METADATA>fdr=%.3f\n", ratio(falsePositives, passCount));
  std::fprintf(out, "#<METADATA>sensitivity=%.3f\n", ratio(truePositives, realTotal));
  std::fputs("filter\tFP\tFDR\tFN\tFNR\n", out);
  for (const auto& [name, v] : perFilter) {
    if (v.first + v.second < kTiny) continue;
    std::fprintf(out, "%s\t%.2f\t%.2f\t%.2f\t%.2f\n", name.c_str(), v.first, ratio(v.first, passCount), v.second,
                 ratio(v.second, realTotal));
  }
}

void writeFilterStatistics(const std::string& owner, const std::string& path, const std::string& metadata,
                           double threshold, const FilterStats& stats) {
  File out(openOrThrow(owner, path, "w"));
  std::fputs(metadata.c_str(), out.get());
  std::fprintf(out.get(), "#<METADATA>threshold=%.3f\n", threshold);
  stats.write(out.get());
  // The flush pushes buffered text out so that a full disk shows up here, and the stream's error
  // flag also catches an earlier write that failed.
  if (std::fflush(out.get()) != 0 || std::ferror(out.get()))
    throw RuntimeError(ERRFMT("Failed to write file %s: %s\n", path.c_str(), std::strerror(errno)));
  closeOrThrow(out, path);
}

std::map<std::string, std::string> readInputStats(const std::string& owner, const std::string& path,
                                                  std::map<std::string, size_t>* lines) {
  File in(openOrThrow(owner, path, "r"));
  std::map<std::string, std::string> values;
  char* line = nullptr;
  size_t cap = 0;
  size_t lineNo = 0;
  ssize_t len;
  while ((len = getline(&line, &cap, in.get())) >= 0) {
    if (++lineNo == 1) continue;  // the column names
    std::string text(line, static_cast<size_t>(len));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    size_t tab = text.find('\t');
    if (tab == std::string::npos) continue;
    // Only the first tab splits the line, so a value may hold further tabs. emplace leaves an
    // existing name alone, which keeps the stored value and the line number from the same line.
    const bool added = values.emplace(text.substr(0, tab), text.substr(tab + 1)).second;
    if (added && lines) (*lines)[text.substr(0, tab)] = lineNo;
  }
  std::free(line);
  // getline returns -1 both at the end of the file and on a read error; the stream's error flag
  // tells them apart.
  bool failed = std::ferror(in.get());
  if (failed) throw RuntimeError(ERRFMT("Failed to read file %s: %s\n", path.c_str(), std::strerror(errno)));
  closeOrThrow(in, path);
  return values;
}
