/*
 * Runs the tumor-normal copy-number analysis around the read traversal. start() brings the
 * targets, the tangent table and the copy-ratio segments into one order; engines then test
 * positions with alleleCounts, and merge() gathers their het sites. finish() writes those sites,
 * segments the tumor's allele counts, joins the result with the copy-ratio segments and fits the
 * model. With noReads set, the tumor sites come from a file in start(), and both merging and
 * writing of sites are skipped.
 */
#include "algo/cnv/tncnv.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <boost/math/special_functions/beta.hpp>

#include "algo/cnv/acnv_modeller.h"
#include "algo/cnv/target_names.h"
#include "algo/cnv/tncnv_engine.h"
#include "algo/tumor_normal.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "genome/fasta.h"
#include "reads/read_cache.h"
#include "sam/read_header.h"

namespace {

}  // namespace

void TNcnv::start() {
  Algo::start();
  // Interval strings and VCFs name no targets: every position would be
  // off-target and the normal would seem to have no het site at all.
  if (!intervals->toNamedMap(targetsByContig)) throw InvalidArgument(unnamed_targets_message(name, *intervals));
  // These three steps depend on their order: the target order is built from the table, the table's
  // rows are put into it, and only then is the tumor's column read, so that tumorRatios[i] belongs
  // to tangent->targets[i] when the segments are loaded.
  regroupTargets();
  tangent->alignRows(targets);
  tumorRatios = tangent->getColumn(tangentColumn);
  // The loader names the file and the line it refuses.
  copyRatioSegments = Segments::load(tumorSample, cnvPath.c_str(), tangent->targets, tumorRatios.data());
  if (noReads) tumorHetSites = loadTumorPileup(tumorHetPath.c_str());
}

void TNcnv::regroupTargets() {
  std::vector<Contig> contigs;
  std::map<std::string, int> ids;
  ctx->reference->getContigs(contigs, ids);
  // The first run of each contig in the table; later runs are left out.
  std::map<std::string, size_t> firstOf;
  const std::vector<const NamedInterval*>& listed = tangent->targets;
  // emplace keeps the first index seen for a contig. With the table order chr2, chr1, chr1, chr2
  // and the reference order chr1, chr2, the result is both chr1 targets, then the first chr2
  // target.
  for (size_t i = 0; i < listed.size(); ++i) firstOf.emplace(listed[i]->contig, i);
  targets.clear();
  for (const Contig& c : contigs) {
    auto it = firstOf.find(c.name);
    // A reference contig without targets is passed over; targets on contigs the reference lacks
    // are never reached and so drop out.
    if (it == firstOf.end()) continue;
    for (size_t i = it->second; i < listed.size() && std::strcmp(c.name, listed[i]->contig) == 0; ++i)
      targets.push_back(listed[i]);
  }
}

void TNcnv::findSamples() {
  const ReadHeader* header = ctx->reads->header();
  if (header) {
    for (const char* s : header->samples) {
      const auto found = header->sampleIndex.find(s);
      const int32_t index = found == header->sampleIndex.end() ? -1 : found->second;
      // Two separate tests, not an else, so that one header sample fills both indexes when tumor
      // and normal have the same name.
      if (tumorSample == s) tumorIndex = index;
      if (normalSample == s) normalIndex = index;
      if (tumorIndex >= 0 && normalIndex >= 0) break;
    }
  }
  check_samples_present(name, tumorSample, tumorIndex, normalSample, normalIndex);
  if (header) check_inputs_cover_run(name, *header, intervals);
}

std::unique_ptr<Algo::Engine> TNcnv::newEngine(const AlgoContext& threadCtx, int algoIndex) {
  (void)algoIndex;
  // The engine reads its thresholds, flags and target map through the reference to this algo, so
  // those must not change while engines run.
  return std::make_unique<TNcnv::Engine>(&threadCtx, *this);
}

void TNcnv::merge(const Shard& shard, std::unique_ptr<Algo::Result> result) {
  (void)shard;
  // The cast is unchecked and relies on the result coming from this class's own engine.
  auto* sites = static_cast<TNcnv::Result*>(result.get());
  if (!sites || noReads) return;
  normalHetSites.insert(normalHetSites.end(), std::make_move_iterator(sites->normalSites.begin()),
                        std::make_move_iterator(sites->normalSites.end()));
  tumorHetSites.insert(tumorHetSites.end(), std::make_move_iterator(sites->tumorSites.begin()),
                       std::make_move_iterator(sites->tumorSites.end()));
}

void TNcnv::alleleCounts(const std::array<int32_t, 5>& counts, uint8_t refBase, int32_t& refCount,
                         int32_t& altCount, bool isNormal) const {
  refCount = altCount = 0;
  // Summed in 64 bits, as four 32-bit counts could overflow together. N is left out of n but
  // counts towards the depth tested next.
  const int64_t n = int64_t(counts[0]) + counts[1] + counts[2] + counts[3];
  if (n + counts[4] < minRawReads) return;
  // refBase has to be A, C, G or T, since any other byte would pick the N count; the engine skips
  // such positions before calling.
  const int32_t ref = counts[baseSlotTable[refBase]];
  if (isNormal) {
    int32_t m = 0;
    for (int32_t c : counts) m = std::max(m, c);
    // One base only (m = n) is no het site; nor is a position whose N
    // count outweighs its bases (k < 0: no binomial tail to test).
    const int64_t k = n - m;
    if (m == 0 || m == n || k < 0) return;
    // Two-sided: twice the lower tail P(X <= k), X ~ Binomial(n, 1/2).
    const double p = 2 * boost::math::ibetac(double(k + 1), double(n - k), 0.5);
    if (p <= pThresh) return;
  }
  refCount = ref;
  // Every base other than the reference counts as alternate: A 10, C 7, G 2 with reference A gives
  // 10 and 9. A site with two non-reference alleles can therefore have a reference count of 0 and
  // still be kept.
  altCount = int32_t(n - ref);
}

namespace {

// Closes the file when an exception leaves the loop; on the normal path release() takes the handle
// away first, so it is not closed twice.
struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};

}  // namespace

void TNcnv::writeHetSites() const {
  const struct {
    std::string path;
    const std::vector<HetSite>& sites;
    const char* header;
    const char* refusal;
  } files[] = {
      {outputPrefix + "_normal.het", normalHetSites, "CONTIG\tPOSITION\tREF_COUNT\tALT_COUNT\n",
       "Failed to create normal pileup output file "},
      {outputPrefix + "_tumor.het", tumorHetSites, nullptr, "Failed to create tumor pileup output file "},
  };
  for (const auto& file : files) {
    std::unique_ptr<FILE, FileCloser> out(std::fopen(file.path.c_str(), "w"));
    if (!out) throw InvalidArgument(file.refusal + file.path);
    if (file.header) std::fputs(file.header, out.get());
    // Positions are held from 0 and written from 1, so 99 is printed as 100.
    for (const HetSite& s : file.sites)
      std::fprintf(out.get(), "%s\t%u\t%d\t%d\n", s.contig.c_str(), s.position + 1, s.refCount, s.altCount);
    const bool failed = std::ferror(out.get()) != 0;
    const int rc = std::fclose(out.release());
    if (rc != 0 || failed)
      throw RuntimeError(ERRFMT("%s: Failed to close file %s: %s\n", name.c_str(), file.path.c_str(),
                                std::strerror(errno ? errno : EIO)));
  }
}

void TNcnv::finish() {
  if (!noReads) writeHetSites();
  if (!noMergeNeutral) copyRatioSegments->mergeNeutral();
  // A copy, so tumorHetSites stays as it was gathered. Merging appends shard by shard, hence the
  // sort that follows.
  alleleFraction.rawSites = tumorHetSites;
  alleleFraction.sortSites();
  alleleFraction.initSites();
  if (tncnvDebugLevel) {
    for (const HetSite& site : alleleFraction.sites)
      std::fprintf(stderr, QM_FMT("Tumor het site %s\t%u\t%d\t%d\n"), site.contig.c_str(), site.position + 1,
                   site.refCount, site.altCount);
    std::fprintf(stderr, QM_FMT("Performing SNP segmentation.\n"));
  }
  alleleFraction.segmentSNPs(maxSnpIter);
  if (tncnvDebugLevel) {
    std::fprintf(stderr, QM_FMT("Number of SNP segments: %zu.\n"), alleleFraction.segmentCount());
    std::fprintf(stderr, QM_FMT("Merging SNP and CNV segments.\n"));
  }
  // Uses the SNP segments found by segmentSNPs above, so it cannot move ahead of that call.
  std::vector<Segment> segments = alleleFraction.mergeSegmentations(*copyRatioSegments);
  for (Segment& s : segments) s.updateBounds();
  segments = alleleFraction.mergeSmallSegments(std::move(segments), minSnpWidth);
  if (tncnvDebugLevel) {
    std::fprintf(stderr, QM_FMT("Number of segments after initial merging: %zu.\n"), segments.size());
    std::fprintf(stderr, QM_FMT("Starts merging neighboring similar segments.\n"));
  }
  // The modeller takes over the segments but only points to alleleFraction, which must stay in
  // place until the results are written.
  ACNVModeller modeller(std::move(segments), &alleleFraction, numCopyRatioSamples, numCopyRatioBurnin,
                        numAlleleFractionSamples, numAlleleFractionBurnin);
  modeller.fitInitialModel();
  // The first callback merges similar segments and returns how many remain; the second refits the
  // model to them. The starting count is read after the initial fit.
  mergeAndRefit(
      segmentMergingIter, resampleAfterIterations,
      [&] {
        modeller.mergeSimilarSegments(copyRatioThresh, alleleFractionThresh);
        return modeller.segments.size();
      },
      [&] { modeller.fitModel(); }, modeller.segments.size());
  modeller.writeResults(outputPrefix, tumorSample);
}
