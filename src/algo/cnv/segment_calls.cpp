// Segment calls and the segment file: each result of a segmentation called
// gained, lost or neutral, written as a tab-separated table in the
// reference's contig order, read back against its targets, and neutral
// neighbours joined.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "algo/cnv/cnv_stats.h"
#include "algo/cnv/segments.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/parse_number.h"
#include "base/string_split.h"

// Two passes over the values of the segments picked by t: the first gives their mean m0 and
// deviation s0, the second drops outlying values, and the deviation of what remains becomes the
// cutoff for the calls.
void Segments::callSegments(double t, double c) {
  // Loaded or SNP objects may have no caller's array: their prepared values
  // are then the values.
  const double* source = values ? values : preparedValues.data();
  std::vector<double> pool;
  for (const auto& r : results)
    // Signed: strongly lost segments join the neutral-looking pool as well.
    if (std::log2(r->mean) < t) pool.insert(pool.end(), source + r->start, source + r->end);
  double sum = 0;
  for (double v : pool) sum += v;
  const int n = static_cast<int>(pool.size());
  const double m0 = sum / n;
  const double s0 = calcStdDev(pool.data(), n);
  // One round of trimming: with m0 = 0.1, s0 = 0.3 and c = 2, only values strictly between -0.5
  // and 0.7 are kept.
  std::vector<double> kept;
  for (double v : pool)
    if (std::fabs(v - m0) < c * s0) kept.push_back(v);
  const double thr = calcStdDev(kept.data(), static_cast<int>(kept.size()));
  if (cnvDebugLevel == 2)
    std::fprintf(stderr, QM_FMT("Neutral count %d with mean %g and variance %g.\n"), n, m0, s0);
  if (cnvDebugLevel) std::fprintf(stderr, QM_FMT("Filtering threshold to call variant: %g.\n"), thr);
  for (auto& r : results) {
    const double l = std::log2(r->mean);
    // The cutoff is symmetric around a log2 of 0. With thr = 0.2, a mean of 0.8 (log2 about -0.32)
    // is lost, 1.1 (about 0.14) is neutral and 1.2 (about 0.26) is gained. A mean that is not a
    // number fails both comparisons and is called neutral.
    r->call = l < -thr ? -1 : l > thr ? 1 : 0;
  }
}

namespace {

const char* call_text(int call) { return call > 0 ? "+" : call < 0 ? "-" : "0"; }

}  // namespace

// Writes the rows contig by contig in contigOrder; a contig with no results is passed over, and
// results on a contig that contigOrder lacks are not written. The results of one contig must stand
// in one run, because the inner loop ends at the first row of another contig.
void Segments::writeSegmentFile(const char* path, const char* sample,
                                const std::vector<std::string>& contigOrder) const {
  FILE* out = std::fopen(path, "w");
  if (!out) throw RuntimeError(ERRFMT("%s: Failed to open file %s: %s\n", "CNV", path, std::strerror(errno)));
  std::fputs("Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\n", out);
  // Maps a contig to the index of its first result; emplace leaves an existing entry alone.
  std::map<std::string, size_t> firstOf;
  const char* previous = nullptr;
  for (size_t k = 0; k < results.size(); ++k) {
    const char* contig = targets[results[k]->start]->contig;
    if (!previous || std::strcmp(previous, contig) != 0) firstOf.emplace(contig, k);
    previous = contig;
  }
  for (const std::string& contig : contigOrder) {
    auto it = firstOf.find(contig);
    if (it == firstOf.end()) continue;
    for (size_t k = it->second; k < results.size(); ++k) {
      const Subsegment& r = *results[k];
      const NamedInterval& first = *targets[r.start];
      if (contig != first.contig) break;
      // Target starts are zero-based and the file's are one-based, hence the + 1; the exclusive
      // end needs no shift. Targets spanning 99 to 200 are written as 100 and 200. The result's
      // own end is exclusive too, so its last target is end - 1.
      std::fprintf(out, "%s\t%s\t%d\t%d\t%d\t%f\t%s\n", sample, first.contig, int(first.start + 1),
                   int(targets[r.end - 1]->end), r.count, r.mean, call_text(r.call));
    }
  }
  // Read before fclose, after which the stream may no longer be touched; an earlier write error
  // would go unnoticed if the close itself succeeded.
  const bool failed = std::ferror(out) != 0;
  // fclose stands first in the condition so that it runs even when a write has already failed.
  if (std::fclose(out) != 0 || failed)
    throw RuntimeError(ERRFMT("%s: Failed to close file %s: %s\n", name.c_str(), path, std::strerror(errno)));
}

namespace {

// What is wrong with a segment file: the file, its line and why.
[[noreturn]] void refuse_segment_line(const char* path, int lineNo, const std::string& why) {
  throw RuntimeError(
      ERRFMT("Failed to load CNV variant call input file %s, line %d: %s", path, lineNo, why.c_str()));
}

// A whole decimal number within [min, max]; "010" is ten, "0x10" and "1x"
// are no number.
int64_t whole_number(const char* path, int lineNo, const std::string& text, const char* what, int64_t min,
                     int64_t max) {
  int64_t v = 0;
  if (parse_integer(text.c_str(), 10, min, max, &v) != 0)
    refuse_segment_line(path, lineNo,
                        std::string(what) + " '" + text + "' is not a whole number from " + std::to_string(min) +
                            " to " + std::to_string(max));
  return v;
}

// The "%f" text of a mean; "nan" stands for a segment without a value.
double segment_mean(const char* path, int lineNo, const std::string& text) {
  // printf may put a sign before a NaN, so both spellings are accepted.
  if (text == "nan" || text == "-nan") return std::nan("");
  double v = 0;
  if (parse_double(text.c_str(), &v) != 0)
    refuse_segment_line(path, lineNo, "Segment_Mean '" + text + "' is not a number");
  return v;
}

// Also strips the carriage return of a CRLF line, which would otherwise stick to the last field
// and make load read "+" as neutral.
std::string trimmed(const std::string& line) {
  const char* blanks = " \t\r\n\f\v";
  const size_t b = line.find_first_not_of(blanks);
  if (b == std::string::npos) return "";
  return line.substr(b, line.find_last_not_of(blanks) - b + 1);
}

}  // namespace

// Walks the file and the target list in step: e is the first target not yet claimed, and a row
// claims the next Num_Probes targets, whose contig and outer coordinates it must match. Rows must
// therefore follow target order without gaps. The segments keep a pointer to the returned object
// as their owner.
std::unique_ptr<Segments> Segments::load(const std::string& sample, const char* path,
                                         const std::vector<const NamedInterval*>& targets, const double* values) {
  std::ifstream in(path);
  if (!in)
    throw InvalidArgument(ERRFMT("Failed to open CNV variant call input file %s: %s", path, std::strerror(errno)));
  auto seg = std::make_unique<Segments>(targets, values);
  const int64_t numTargets = static_cast<int64_t>(targets.size());
  int64_t e = 0;
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (line.rfind("#", 0) == 0 || line.rfind("Sample", 0) == 0) continue;
    const std::vector<std::string> f = split_by_char(trimmed(line), '\t');
    if (f.size() != 7) refuse_segment_line(path, lineNo, std::to_string(f.size()) + " fields, 7 expected");
    if (f[0] != sample)
      refuse_segment_line(path, lineNo, "sample " + f[0] + ", but the tumor sample is " + sample);
    // Back to the zero-based start of the targets: 100 becomes 99.
    const int64_t start = whole_number(path, lineNo, f[2], "Start", 0, UINT32_MAX) - 1;
    const int64_t end = whole_number(path, lineNo, f[3], "End", 0, UINT32_MAX);
    // A count past the list's end has no target to be compared with.
    if (e == numTargets) refuse_segment_line(path, lineNo, "no target is left for it");
    // The upper limit keeps h inside the list, so targets[h - 1] exists: with 10 targets and e =
    // 7, only 1 to 3 are accepted.
    const int64_t num = whole_number(path, lineNo, f[4], "Num_Probes", 1, numTargets - e);
    const double mean = static_cast<float>(segment_mean(path, lineNo, f[5]));
    const int64_t h = e + num;
    if (f[1] != targets[e]->contig || start != targets[e]->start || end != targets[h - 1]->end)
      refuse_segment_line(path, lineNo,
                          f[1] + ":" + f[2] + "-" + f[3] + " does not match the targets it stands for, " +
                              targets[e]->contig + ":" + std::to_string(targets[e]->start + 1) + "-" +
                              std::to_string(targets[h - 1]->end));
    // Without the caller's values the segment has none to copy.
    std::vector<double> none;
    auto r = std::make_unique<Subsegment>(f[1], int32_t(e), int32_t(h), seg.get(), values ? nullptr : &none);
    r->mean = mean;
    // Text other than "+" and "-" is taken as neutral.
    r->call = f[6] == "+" ? 1 : f[6] == "-" ? -1 : 0;
    seg->results.push_back(std::move(r));
    e = h;
  }
  return seg;
}

// Folds each run of neutral neighbours on one contig into its leftmost segment. The index stays
// put after a join, so calls 0 0 0 1 end as 0 1.
void Segments::mergeNeutral() {
  size_t i = 0;
  while (i + 1 < results.size()) {
    Subsegment& a = *results[i];
    const Subsegment& b = *results[i + 1];
    if (a.contig != b.contig || a.call != 0 || b.call != 0) {
      ++i;
      continue;
    }
    // b refers to the element that erase destroys, so its values, end and count are taken first.
    a.values.insert(a.values.end(), b.values.begin(), b.values.end());
    a.end = b.end;
    a.count += b.count;
    results.erase(results.begin() + static_cast<std::ptrdiff_t>(i) + 1);
  }
}
