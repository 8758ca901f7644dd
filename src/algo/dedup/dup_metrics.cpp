/*
 * Turns duplicate counts into figures and files. Read names are parsed into tile coordinates, from
 * which the optical duplicates of a set are counted; the per-library counters go through the
 * library-size estimate into the final table, or are written raw in the partial layout. That
 * layout, with index, slot name and value on a line, is what load_library_files reads back and
 * sums, so the two have to change together. Counters and names are passed in and matched by index.
 */
#include "algo/dedup/dup_metrics.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <numeric>
#include <utility>

#include "base/errfmt.h"
#include "base/exception.h"
#include "reads/read.h"

// Walks back from the end, so that third becomes the third colon from the right: in
// A:7:B:2:1101:50:60 it is the one before 1101, giving 1101, 50 and 60. Text after y is ignored,
// as sscanf stops at the last digit.
bool parse_optical_coords(const char* name, int32_t& tile, int32_t& x, int32_t& y) {
  const size_t n = std::strlen(name);
  // Keeps n - 1 from wrapping round on an empty name.
  if (n < 2) return false;
  int colons = 0;
  size_t third = 0;
  for (size_t i = n - 1; i >= 1; --i) {
    if (name[i] == ':' && ++colons == 3) third = i;
  }
  if (colons < 4) return false;
  return std::sscanf(name + third + 1, "%d:%d:%d", &tile, &x, &y) == 3;
}

namespace {

// Union-find over the labels of one bucket.
struct Labels {
  std::vector<int32_t> parent;
  // Halves the path while climbing, by pointing a visited label at its grandparent; a root is its
  // own parent.
  int32_t find(int32_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  }
};

}  // namespace

// Reads whose names do not parse are left out. Linking is transitive: with dist 100 and equal y, x
// values of 0, 80 and 160 make one cluster although the ends are 160 apart, so three points give 3
// - 1 = 2.
int32_t count_optical_in_set(const std::vector<const Read*>& reads, int32_t dist) {
  std::map<std::pair<int32_t, int16_t>, std::vector<std::pair<int32_t, int32_t>>> buckets;
  for (const Read* r : reads) {
    int32_t tile, x, y;
    if (!parse_optical_coords(r->name, tile, x, y)) continue;
    const int16_t t = static_cast<int16_t>(tile);
    if (t < 0) continue;
    buckets[{r->rg ? r->rg->index : -1, t}].emplace_back(x, y);
  }
  int32_t optical = 0;
  for (auto& [key, pts] : buckets) {
    // The order by x lets the inner loop stop at the first point too far to the right; its sum is
    // taken in 64 bits so that x + dist cannot overflow.
    std::sort(pts.begin(), pts.end());
    const int32_t n = static_cast<int32_t>(pts.size());
    Labels labels;
    labels.parent.resize(n);
    std::iota(labels.parent.begin(), labels.parent.end(), 0);
    for (int32_t i = 0; i < n; ++i) {
      for (int32_t j = i + 1; j < n && static_cast<int64_t>(pts[j].first) <= static_cast<int64_t>(pts[i].first) + dist;
           ++j) {
        if (std::llabs(static_cast<int64_t>(pts[j].second) - pts[i].second) > dist) continue;
        const int32_t a = labels.find(i), b = labels.find(j);
        if (a != b) labels.parent[b] = a;
      }
    }
    int32_t clusters = 0;
    for (int32_t i = 0; i < n; ++i) clusters += labels.find(i) == i;
    optical += n - clusters;
  }
  return optical;
}

// Solves c / X = 1 - exp(-n / X) for the size X by bisection on y = X / n, with n the non-optical
// pairs and c the distinct ones. For 100 pairs with 20 duplicates, none optical, r is 0.8, the
// root is near 2.154 and the result is 215.
int64_t estimate_library_size(int64_t pairs, int64_t duplicates, int64_t optical) {
  const int64_t n = pairs - optical;
  const int64_t c = pairs - duplicates;
  if (n <= std::max<int64_t>(c, 0)) return 0;
  // Every pair a duplicate leaves no ratio to solve for: no estimate.
  if (c <= 0) return 0;
  const double r = static_cast<double>(c) / static_cast<double>(n);
  auto f = [r](double y) { return r / y - 1 + std::exp(-1 / y); };
  // For r between 0 and 1, f(r) = exp(-1 / r) is above 0 and f(-1 / log r) = r - 1 - r log r is
  // below 0, so the root lies between. In doubles a tiny r breaks this: at 0.001, exp(-1000)
  // underflows to 0, f(a) is not positive and -1 is returned.
  double a = r, b = -1 / std::log(r);
  double fa = f(a), fb = f(b);
  if (!(fa > 0) || !(fb < 0)) {
    std::fprintf(stderr, QM_FMT("range (%f, %f) doesn't bracket a root for c = %f\n"), a, b, r);
    return -1;
  }
  while (std::fabs(b - a) > 1e-10) {
    const double m = (a + b) / 2;
    // Between large bounds neighbouring doubles lie more than 1e-10 apart; the midpoint then lands
    // on an end and the loop would never finish.
    if (m == a || m == b) break;
    const double fm = f(m);
    if (fm == 0) {
      a = b = m;
      break;
    }
    if ((fm > 0) == (fa > 0)) {
      a = m;
      fa = fm;
    } else {
      b = m;
    }
  }
  return static_cast<int64_t>(std::nearbyint(static_cast<double>(n) * (a + b) / 2));
}

void report_libraries(FILE* out, const std::vector<std::string>& names, const std::vector<LibraryCounters>& counters,
                      const std::vector<Histogram>* histograms, bool printHistogram) {
  for (size_t i = 0; i < counters.size(); ++i) {
    std::fprintf(out, QM_FMT("library %s:\n"), i < names.size() ? names[i].c_str() : "");
    for (int s = 0; s < kLibrarySlots; ++s)
      if (counters[i][s]) std::fprintf(out, QM_FMT("%s %ld\n"), kLibrarySlotNames[s], static_cast<long>(counters[i][s]));
    if (!histograms || i >= histograms->size()) continue;
    const Histogram& h = (*histograms)[i];
    long long sets = 0;
    for (int32_t b : h.bins) sets += b;
    std::fprintf(out, QM_FMT("optical dup clusters %lld, maxdup %ld, total optical dup pairs %ld\n"), sets,
                 static_cast<long>(h.bins.size()), static_cast<long>(counters[i][kOpticalDup]));
    if (!printHistogram) continue;
    std::fprintf(out, QM_FMT("optical duplicates histogram:\n"));
    // Undoes the binning of Histogram::add: with min and binsize 1, a value of 3 sits in bin 2 and
    // prints as 3.
    for (size_t j = 0; j < h.bins.size(); ++j)
      std::fprintf(out, QM_FMT("%f %d\n"), static_cast<double>(j) * h.binsize + h.min, h.bins[j]);
  }
}

// The result can be dropped because the stream keeps its error flag, which write_dedup_metrics
// reads before closing.
static void writeAll(FILE* f, const std::string& text) { (void)std::fwrite(text.data(), 1, text.size(), f); }

static std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
static std::string format(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // The cast keeps the comparison signed, so a negative n from a failed vsnprintf gives an empty
  // string.
  if (n < static_cast<int>(sizeof buf)) return std::string(buf, n > 0 ? n : 0);
  std::string s(n + 1, '\0');
  // The first vsnprintf used up the argument list, so it has to be started again.
  va_start(ap, fmt);
  std::vsnprintf(s.data(), s.size(), fmt, ap);
  va_end(ap);
  s.resize(n);
  return s;
}

void write_dedup_metrics(const std::vector<LibraryCounters>& counters, const std::vector<std::string>& names,
                         const std::string& path, bool partial, const std::string& commandLine) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) {
    char msg[256];
    std::snprintf(msg, sizeof msg, "%s", ERRFMT("Failed to open file %s for write, %s\n", path.c_str(), std::strerror(errno)));
    throw RuntimeError(msg);
  }
  std::string text = "#QuillmarCommandLine: " + commandLine + "\n";
  auto nameOf = [&](size_t i) { return i < names.size() ? names[i] : std::string(); };
  if (partial) {
    // A library's place among these lines is the number the count lines use; counters at 0 are
    // left out and load as 0.
    for (size_t i = 0; i < counters.size(); ++i) text += format(QM_FMT("#LIBRARY %s\n"), nameOf(i).c_str());
    for (size_t i = 0; i < counters.size(); ++i)
      for (int s = 0; s < kLibrarySlots; ++s)
        if (counters[i][s])
          text += format(QM_FMT("%zu %s %zu\n"), i, kLibrarySlotNames[s], static_cast<size_t>(counters[i][s]));
  } else {
    uint64_t qcfail = 0;
    for (const LibraryCounters& c : counters) qcfail += c[kQcfail];
    const bool wide = qcfail != 0;
    text += wide ? QM_FMT("LIBRARY\tUNPAIRED_READS_EXAMINED\tREAD_PAIRS_EXAMINED\tQCFAIL_READS\t"
                          "SECONDARY_OR_SUPPLEMENTARY_RDS\tUNMAPPED_READS\tUNPAIRED_READ_DUPLICATES\t"
                          "READ_PAIR_DUPLICATES\tREAD_PAIR_OPTICAL_DUPLICATES\tPERCENT_DUPLICATION\t"
                          "ESTIMATED_LIBRARY_SIZE\n")
                 : QM_FMT("LIBRARY\tUNPAIRED_READS_EXAMINED\tREAD_PAIRS_EXAMINED\tSECONDARY_OR_SUPPLEMENTARY_RDS\t"
                          "UNMAPPED_READS\tUNPAIRED_READ_DUPLICATES\tREAD_PAIR_DUPLICATES\t"
                          "READ_PAIR_OPTICAL_DUPLICATES\tPERCENT_DUPLICATION\tESTIMATED_LIBRARY_SIZE\n");
    for (size_t i = 0; i < counters.size(); ++i) {
      const LibraryCounters& c = counters[i];
      const std::string name = nameOf(i).empty() ? "Unknown Library" : nameOf(i);
      // Halved to turn reads into pairs; the optical count is used as it stands.
      const long P = static_cast<long>(c[kPaired] / 2), D = static_cast<long>(c[kDupedPaired] / 2);
      const long O = static_cast<long>(c[kOpticalDup]);
      const uint64_t examined = c[kPaired] + c[kUnpaired];
      // A fraction, not a percentage: 21 duplicates among 210 examined reads print as 0.100000.
      const double pct = examined ? static_cast<double>(c[kDuped]) / static_cast<double>(examined) : 0.0;
      const long long size = estimate_library_size(P, D, O);
      if (wide) {
        text += format(QM_FMT("%s\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%f\t%lld\n"), name.c_str(),
                       static_cast<long>(c[kUnpaired]), P, static_cast<long>(c[kQcfail]),
                       static_cast<long>(c[kSecondarySupplementary]), static_cast<long>(c[kUnmapped]),
                       static_cast<long>(c[kDupedUnpaired]), D, O, pct, size);
      } else {
        text += format(QM_FMT("%s\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%f\t%lld\n"), name.c_str(),
                       static_cast<long>(c[kUnpaired]), P, static_cast<long>(c[kSecondarySupplementary]),
                       static_cast<long>(c[kUnmapped]), static_cast<long>(c[kDupedUnpaired]), D, O, pct, size);
      }
      // E is a divisor below, so a size of 0 or -1 must not get in; a positive size also means
      // that P - D is above 0. A row projects the distinct pairs at j times the sequencing,
      // relative to those seen: P = 100, D = 20 and E = 215 give about 1.63 for j = 2.
      if (counters.size() == 1 && size > 0) {
        text += "\n#HISTOGRAM\nBIN\tVALUE\n";
        const double E = static_cast<double>(size), U = static_cast<double>(P - D);
        for (int j = 1; j <= 100; ++j)
          text += format(QM_FMT("%.1f\t%f\n"), static_cast<double>(j),
                         E * (1 - std::exp(-static_cast<double>(P) * j / E)) / U);
      }
    }
  }
  writeAll(f, text);
  // The flag has to be read before fclose ends the stream. fclose also flushes, so a full disk may
  // show only there, and testing it first closes the file in either case.
  const bool writeFailed = std::ferror(f) != 0;
  if (std::fclose(f) != 0 || writeFailed)
    throw RuntimeError(ERRFMT("%s: Failed to close file %s: %s\n", "Dedup", path.c_str(), std::strerror(errno ? errno : EIO)));
}

// Adds by index, not by name, so the files have to list their libraries in the same order. The
// line "1 duped 7" adds 7 to the second library.
void load_library_files(const std::vector<std::string>& paths, std::vector<std::string>& names,
                        std::vector<LibraryCounters>& counters) {
  for (const std::string& path : paths) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) throw InvalidArgument("Dedup: cannot open file " + path + ", " + std::strerror(errno));
    std::vector<std::string> fileNames;
    char* line = nullptr;
    size_t cap = 0;
    // The line buffer and the stream have no owner that would release them on a throw, so that is
    // done here first.
    auto fail = [&](const std::string& msg) {
      std::free(line);
      std::fclose(f);
      throw InvalidArgument(msg + path);
    };
    while (getline(&line, &cap, f) > 0) {
      if (!std::strncmp(line, "#LIBRARY", 8)) {
        char word[4096] = "";
        // A tag without a word still takes an index, which keeps the numbering of the count lines
        // intact.
        if (std::sscanf(line + 8, "%4095s", word) != 1) word[0] = 0;
        fileNames.push_back(word);
        continue;
      }
      if (line[0] == '#') continue;
      int lib = 0;
      char slot[64];
      long long value = 0;
      if (std::sscanf(line, "%d %63s %lld", &lib, slot, &value) < 3) fail("Dedup: cannot read file ");
      const int s = library_slot_of(slot);
      if (s < 0 || lib < 0) fail("Dedup: cannot merge file ");
      // Every library a line counts for must have been named in the first file.
      const size_t named = names.empty() ? fileNames.size() : names.size();
      if (static_cast<size_t>(lib) >= named) fail("Dedup: cannot merge file ");
      if (static_cast<size_t>(lib) >= counters.size()) counters.resize(lib + 1, LibraryCounters{});
      counters[lib][s] += static_cast<uint64_t>(value);
    }
    std::free(line);
    std::fclose(f);
    if (names.empty()) names = fileNames;
  }
  if (counters.size() < names.size()) counters.resize(names.size(), LibraryCounters{});
}
