// The SNP segmentation: the tumor's per-site minor-fraction estimates cut
// into runs of constant fraction by circular binary segmentation, refitted
// and cut again until the cuts repeat.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "algo/algo.h"
#include "algo/cnv/allelic_fraction.h"
#include "base/errfmt.h"
#include "base/exception.h"

namespace {

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};

// Writes one dump file: a new, uniquely named file in the debug directory
// (made when missing), filled by write.
template <typename Write>
void writeDump(const char* name, Write&& write) {
  if (::mkdir(tncnvDebugDirectory, 0755) != 0 && errno != EEXIST)
    throw RuntimeError(ERRFMT("Failed to open file %s: %s\n", tncnvDebugDirectory, std::strerror(errno)));
  const std::string path = Algo::tempfile(tncnvDebugDirectory, name, 0);
  std::unique_ptr<FILE, FileCloser> out(std::fopen(path.c_str(), "w"));
  if (!out) throw RuntimeError(ERRFMT("Failed to open file %s: %s\n", path.c_str(), std::strerror(errno)));
  write(out.get());
  errno = 0;
  const bool failed = std::ferror(out.get()) != 0;
  const int rc = std::fclose(out.release());
  if (rc != 0 || failed)
    throw RuntimeError(ERRFMT("Failed to close file %s: %s\n", path.c_str(), std::strerror(errno ? errno : EIO)));
}

}  // namespace

std::vector<int32_t> breakpointList(const Segments& segmentation) {
  std::vector<int32_t> out;
  for (size_t k = 0; k + 1 < segmentation.results.size(); ++k) out.push_back(segmentation.results[k]->end);
  return out;
}

int segmentUntilRepeat(int maxIterations, const std::function<std::vector<int32_t>()>& segment,
                       const std::function<void()>& fit) {
  std::vector<std::vector<int32_t>> seen;
  for (int made = 1;; ++made) {
    std::vector<int32_t> breakpoints = segment();
    // A cycle, not only a repeat of the last list, ends it: the fits would
    // go round it again.
    if (std::find(seen.begin(), seen.end(), breakpoints) != seen.end()) return made;
    seen.push_back(std::move(breakpoints));
    if (made >= maxIterations) return made;
    fit();
  }
}

void AllelicFraction::segmentSignal() {
  std::vector<double> signal = siteMinorFractions(meanBias);
  if (tncnvDebugLevel)
    writeDump("segmentation_signal", [&](FILE* out) {
      for (size_t i = 0; i < sites.size(); ++i)
        std::fprintf(out, "%s\t%u\t%g\n", sites[i].contig.c_str(), sites[i].position, signal[i]);
    });
  snpSegments.reset();
  auto segmentation = std::make_unique<Segments>(unitPointers(), nullptr);
  segmentation->preparedValues = signal;
  if (!sites.empty()) {
    segmentation->prepare(true, true);
    segmentation->segment();
    restoreSiteIndices(*segmentation, signal);
  }
  snpSegments = std::move(segmentation);
  if (tncnvDebugLevel)
    writeDump("segments", [&](FILE* out) {
      for (const auto& r : snpSegments->results)
        std::fprintf(out, "%s\t%u\t%u\t%d\n", r->contig.c_str(), sites[size_t(r->start)].position,
                     sites[size_t(r->end - 1)].position, r->count);
    });
}

void AllelicFraction::restoreSiteIndices(Segments& segmentation, const std::vector<double>& signal) const {
  // The log transform kept the sites with a positive estimate, in order;
  // their units tell which sites they are.
  std::unordered_map<const NamedInterval*, int32_t> siteOf;
  for (size_t i = 0; i < siteUnits.size(); ++i) siteOf.emplace(siteUnits[i].get(), int32_t(i));
  const size_t kept = segmentation.targets.size();
  std::vector<int32_t> keptSite(kept);
  std::vector<double> prepared(sites.size());
  for (size_t k = 0; k < kept; ++k) {
    keptSite[k] = siteOf.at(segmentation.targets[k]);
    prepared[size_t(keptSite[k])] = segmentation.preparedValues[k];
  }
  for (size_t i = 0; i < sites.size(); ++i)
    if (!(signal[i] > 0)) prepared[i] = std::log2(signal[i]);

  // Each contig's sites are one run of sites, which its segments tile. Sites
  // before the first kept one join the first segment, those after the last
  // kept one the last. Between two segments an estimate of 0 lies nearest
  // the lower of their fractions: the gap joins that one (the left on a
  // tie). A contig whose every estimate was 0 is one segment.
  std::vector<std::unique_ptr<Subsegment>> results;
  std::vector<Segments::Contig> contigs;
  size_t next = 0;
  for (size_t runStart = 0; runStart < sites.size();) {
    size_t runEnd = runStart;
    while (runEnd < sites.size() && sites[runEnd].contig == sites[runStart].contig) ++runEnd;
    contigs.push_back({sites[runStart].contig, int32_t(runEnd - runStart)});
    const size_t firstResult = results.size();
    for (; next < segmentation.results.size() && segmentation.results[next]->contig == sites[runStart].contig;
         ++next) {
      std::unique_ptr<Subsegment> r = std::move(segmentation.results[next]);
      if (results.size() == firstResult) {
        r->start = int32_t(runStart);
      } else {
        Subsegment& left = *results.back();
        r->start = left.mean <= r->mean ? keptSite[size_t(r->start)] : left.end;
      }
      // One past its last kept site until the next segment says where it starts.
      r->end = keptSite[size_t(r->end - 1)] + 1;
      results.push_back(std::move(r));
    }
    if (results.size() == firstResult) {
      std::vector<double> none;
      results.push_back(std::make_unique<Subsegment>(sites[runStart].contig, int32_t(runStart), int32_t(runStart),
                                                     &segmentation, &none));
    }
    for (size_t k = firstResult; k < results.size(); ++k)
      results[k]->end = k + 1 < results.size() ? results[k + 1]->start : int32_t(runEnd);
    runStart = runEnd;
  }

  segmentation.targets = unitPointers();
  segmentation.count = int32_t(sites.size());
  segmentation.preparedValues = std::move(prepared);
  segmentation.contigs = std::move(contigs);
  segmentation.results = std::move(results);
  for (auto& r : segmentation.results) {
    r->count = r->end - r->start;
    r->values.assign(segmentation.preparedValues.begin() + r->start, segmentation.preparedValues.begin() + r->end);
  }
}

void AllelicFraction::segmentSNPs(int maxIterations) {
  segmentUntilRepeat(
      maxIterations,
      [&] {
        segmentSignal();
        return breakpointList(*snpSegments);
      },
      [&] { fitModel(); });
  if (tncnvDebugLevel) {
    std::fprintf(stderr, QM_FMT("SNP segmentation result:\n"));
    for (size_t k = 0; k < snpSegments->results.size(); ++k) {
      const Subsegment& r = *snpSegments->results[k];
      std::fprintf(stderr, QM_FMT("%zu: %s %u -> %u\n"), k, r.contig.c_str(), siteUnits[size_t(r.start)]->start,
                   siteUnits[size_t(r.end - 1)]->end);
    }
  }
}
