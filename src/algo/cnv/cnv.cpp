/*
 * Fixes the target rows and sample columns of a read-count matrix, fills it from shard counts and
 * hands it on to build a panel of normals or call copy numbers. start() must run first: it gives
 * each target name a row in targetIndex, files the targets by contig and then sizes the matrix.
 * The engines look targets up in those maps, and merge() adds their counts to countMatrix.
 * finish() appends a loaded coverage table, saves the matrix, and only then starts the panel or
 * calling step.
 */
#include "algo/cnv/cnv.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

#include "algo/cnv/cnv_engine.h"
#include "algo/cnv/cnv_stats.h"
#include "algo/cnv/target_names.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "genome/fasta.h"
#include "reads/read_cache.h"
#include "sam/read_header.h"

namespace {

TemplateAlgoBuilder<CNV> g_cnvBuilder("CNV");

bool by_start_then_end(const NamedInterval& a, const NamedInterval& b) {
  return a.start != b.start ? a.start < b.start : a.end < b.end;
}

}  // namespace

const std::vector<NamedInterval>* CNV::targetsOf(const char* contig) const {
  auto it = targetsByContig.find(contig);
  return it == targetsByContig.end() ? nullptr : &it->second;
}

void CNV::start() {
  Algo::start();
  if (!coveragePath.empty()) {
    coverageMatrix = TargetWeightMatrix::load(coveragePath.c_str(), false);
    if (coverageMatrix->nRows == 0 || coverageMatrix->nCols == 0)
      throw InvalidArgument("Input target Covrerage cannot be empty.");
    targets = coverageMatrix->targets;
  }
  if (!ponPath.empty()) loadPanel();
  if (targets.empty())
    targetsFromFile();
  else
    targetsFromList();
  if (cnvDebugLevel) writeProcessedBed();
  numTargets = targetIndex.size();
  if (numTargets == 0) throw InvalidArgument("Target file does not contain any valid entries.");
  if (numTargets < 5) throw InvalidArgument("Need more target probes for CNV calling.");
  for (const auto& [contig, list] : targetsByContig) {
    // Runs parallel to list: entry i is the matrix row of the contig's i-th target. The lookup
    // goes by name because the contig lists are ordered by position, which may differ from the row
    // order. A name without a row gets -1, which the engine skips.
    std::vector<int>& rows = rowsByContig[contig];
    for (const NamedInterval& t : list) {
      auto it = targetIndex.find(t.name);
      rows.push_back(it == targetIndex.end() ? -1 : it->second);
    }
  }
  setUpSamples();
}

void CNV::targetsFromFile() {
  IntervalList& list = *targetIntervals;
  // Padding comes first because it can make neighbours overlap: with 250, targets 1000-1100 and
  // 1400-1500 become 750-1350 and 1150-1750. The overlaps are resolved afterwards, and the loop
  // below checks the result.
  list.pad(targetPadding);
  if (targetMinSplit < 0) {
    list.splitOverlaps();
  } else {
    list.merge();
    list.split(size_t(targetMinSplit));
  }
  if (!list.toNamedMap(targetsByContig)) throw InvalidArgument(unnamed_targets_message(name, list));
  char buf[200];
  for (const auto& [contig, intervals] : targetsByContig) {
    const NamedInterval* prev = nullptr;
    for (const NamedInterval& t : intervals) {
      if (t.start >= t.end) {
        std::snprintf(buf, sizeof buf,
                      QM_FMT("Error: Invalid input bed file with invalid intervals at target %s (start: %u, end: "
                             "%u), after padding and removing overlaps."),
                      t.name.c_str(), t.start, t.end);
        throw InvalidArgument(buf);
      }
      // Targets that touch pass: an end of 500 followed by a start of 500 is accepted, a start of
      // 499 throws.
      if (prev && t.start < prev->end) {
        std::snprintf(buf, sizeof buf,
                      QM_FMT("Error: Invalid input bed file with overlapping intervals between target %s ending at "
                             "%u and %s staring at %u."),
                      prev->name.c_str(), prev->end, t.name.c_str(), t.start);
        throw InvalidArgument(buf);
      }
      prev = &t;
    }
  }
  std::vector<Contig> contigs;
  std::map<std::string, int> ids;
  ctx->reference->getContigs(contigs, ids);
  std::set<std::string> known;
  // Rows are numbered in reference order, not in the map's byte order, which puts chr10 before
  // chr2. Targets on contigs the reference lacks get no row.
  for (const Contig& c : contigs) {
    known.insert(c.name);
    auto it = targetsByContig.find(c.name);
    if (it == targetsByContig.end()) continue;
    for (const NamedInterval& t : it->second) {
      if (t.name.empty()) throw InvalidArgument("Target name cannot be empty in the input bed file. Exiting.");
      if (!targetIndex.emplace(t.name, int(targets.size())).second) {
        std::snprintf(buf, sizeof buf, QM_FMT("Target name %s is not unique."), t.name.c_str());
        throw InvalidArgument(buf);
      }
      // Points into a vector held by targetsByContig, so those vectors must not grow or be
      // reordered from here on; erasing other contigs below leaves the pointers valid.
      targets.push_back(&t);
    }
  }
  // Runs before the erase below, so that a panel run still sees targets on unknown contigs and
  // throws instead of dropping them with a warning.
  checkPanelTargets();
  // Targets the reference lacks can have no reads: say so rather than drop
  // them without a word.
  size_t unknown = 0;
  std::string firstUnknown;
  for (auto it = targetsByContig.begin(); it != targetsByContig.end();) {
    if (known.count(it->first)) {
      ++it;
      continue;
    }
    if (firstUnknown.empty()) firstUnknown = it->second.front().name;
    unknown += it->second.size();
    it = targetsByContig.erase(it);
  }
  if (unknown)
    std::fprintf(stderr,
                 QM_FMT("Warning: %s: %zu targets on contigs not in the reference are left out, the first %s.\n"),
                 name.c_str(), unknown, firstUnknown.c_str());
}

// The row of a target is its place in the given list. targetsByContig receives copies, so sorting
// a contig's run moves no row; start() links the two again by name.
void CNV::targetsFromList() {
  char buf[200];
  for (size_t i = 0; i < targets.size(); ++i) {
    // A repeated name would leave the matrix with fewer rows than its list.
    if (!targetIndex.emplace(targets[i]->name, int(i)).second) {
      std::snprintf(buf, sizeof buf, QM_FMT("Target name %s is not unique."), targets[i]->name.c_str());
      throw InvalidArgument(buf);
    }
  }
  for (size_t i = 0; i < targets.size();) {
    const char* contig = targets[i]->contig;
    // One contig in two runs would have its first run's targets count
    // nothing: the engines look targets up by contig.
    if (targetsByContig.count(contig))
      throw InvalidArgument(name + ": targets of contig " + contig + " are not consecutive in the target list.");
    std::vector<NamedInterval>& run = targetsByContig[contig];
    for (; i < targets.size() && std::strcmp(targets[i]->contig, contig) == 0; ++i) run.push_back(*targets[i]);
    std::sort(run.begin(), run.end(), by_start_then_end);
    if (cnvDebugLevel == 3) std::fprintf(stderr, QM_FMT("Contig %s: %zu targets.\n"), contig, run.size());
  }
  checkPanelTargets();
}

void CNV::checkPanelTargets() const {
  // A panel is made once and used for every sample after: a target that
  // can count no read would stay in it unnoticed. Padding may take a
  // target past its contig's end; more than that is a target list of
  // another build.
  if (!createPon || !ctx->reference) return;
  std::vector<Contig> contigs;
  std::map<std::string, int> ids;
  ctx->reference->getContigs(contigs, ids);
  for (const auto& [contig, list] : targetsByContig) {
    auto id = ids.find(contig);
    if (list.empty()) continue;
    if (id == ids.end())
      throw InvalidArgument(ERRFMT("%s: target %s lies on contig %s, which the reference lacks", name.c_str(),
                                   list.front().name.c_str(), contig.c_str()));
    const Contig& c = contigs[id->second];
    // With a padding of 250 and a contig of 1000 bases, an end of 1250 passes and 1251 throws,
    // while a start of 1000 throws whatever the end. The sum is made in 64 bits because a 32-bit
    // one could wrap.
    for (const NamedInterval& t : list)
      if (t.start >= c.end || (t.end != kLocusMax && uint64_t(t.end) > uint64_t(c.end) + uint64_t(targetPadding)))
        throw InvalidArgument(ERRFMT("%s: target %s (%s:%u-%u) lies past the end of contig %s (%u bases)",
                                     name.c_str(), t.name.c_str(), contig.c_str(), t.start + 1, t.end, contig.c_str(),
                                     c.end));
  }
}

void CNV::writeProcessedBed() const {
  FILE* out = std::fopen("processed.bed", "w");
  if (!out)
    throw RuntimeError(ERRFMT("%s: Failed to open file %s: %s\n", "CNV", "processed.bed", std::strerror(errno)));
  for (const NamedInterval* t : targets) std::fprintf(out, "%s\t%u\t%u\t%s\n", t->contig, t->start, t->end, t->name.c_str());
  // The error flag has to be read before fclose ends the stream. fclose can still fail while
  // flushing buffered lines, so both results count.
  const bool failed = std::ferror(out) != 0;
  if (std::fclose(out) != 0 || failed)
    throw RuntimeError(ERRFMT("%s: Failed to write to file %s: %s\n", "CNV", "processed.bed", std::strerror(errno)));
}

void CNV::setUpSamples() {
  if (noReadInput) {
    // The move leaves coverageMatrix null, so the table's samples are not counted twice in
    // allSamples below and finish() has nothing to append.
    countMatrix = std::move(coverageMatrix);
    samples = countMatrix->sampleNames;
    numSamples = samples.size();
  } else {
    const ReadHeader* header = ctx->reads->header();
    if (header) samples = header->samples;
    // A sample's sorted position is its matrix column, so the columns do not depend on the
    // header's order.
    std::sort(samples.begin(), samples.end(), [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
    for (size_t j = 0; j < samples.size(); ++j) sampleIndex[samples[j]] = int(j);
    numSamples = samples.size();
    countMatrix = std::make_unique<TargetWeightMatrix>(int(numTargets), int(numSamples));
    countMatrix->sampleNames = samples;
    countMatrix->targets = targets;
  }
  // The table's samples join the counted ones in one matrix, so they count
  // towards the single-sample rule of a calling run.
  const size_t allSamples = numSamples + (coverageMatrix ? size_t(coverageMatrix->nCols) : 0);
  // From reads alone, a panel needs at least three samples. A calling run takes one: a single BAM
  // sample plus a one-column table makes two and throws.
  if (createPon) {
    if (coveragePath.empty() && numSamples <= 2)
      throw InvalidArgument(
          "ERROR: Need more than two samples to create a Panel of Normals. Recommend at least 40 samples.");
  } else if (!createCoverage && allSamples >= 2) {
    throw InvalidArgument("ERROR: Only a single-sample BAM file is supported for CNV call.");
  }
  if (!noReadInput) {
    std::fprintf(stderr, QM_FMT("Sample list (total %zu):\n"), numSamples);
    if (cnvDebugLevel)
      for (size_t j = 0; j < samples.size(); ++j) std::fprintf(stderr, QM_FMT("%zu. %s\n"), j + 1, samples[j]);
  }
  std::fprintf(stderr, QM_FMT("Target list (total %zu).\n"), numTargets);
}

std::unique_ptr<Algo::Engine> CNV::newEngine(const AlgoContext& threadCtx, int algoIndex) {
  (void)algoIndex;
  return std::make_unique<CNV::Engine>(&threadCtx, *this);
}

void CNV::merge(const Shard& shard, std::unique_ptr<Algo::Result> result) {
  (void)shard;
  auto* counts = static_cast<CNV::Result*>(result.get());
  if (!counts) return;
  // Counts are added, so shards may arrive in any order, and rows a shard did not touch stay as
  // they are. Each vector must hold numSamples entries.
  for (const auto& [row, perSample] : counts->shardCounts)
    for (size_t c = 0; c < numSamples; ++c) countMatrix->set(row, int(c), countMatrix->get(row, int(c)) + perSample[c]);
}

void CNV::finish() {
  // Appended only now because merge() loops over numSamples columns, which must be the counted
  // samples alone until the last shard is in.
  if (coverageMatrix && !noReadInput) {
    countMatrix->appendColumns(*coverageMatrix);
    samples = countMatrix->sampleNames;
    numSamples = samples.size();
  }
  countMatrix->save(targetWeightsPath);
  if (createPon) {
    normalizeColumns();
    createPanel();
  } else if (!createCoverage) {
    std::unique_ptr<TargetWeightMatrix> counts = countMatrix->clone();
    callCopyNumber(*counts);
  }
  logNormals.reset();
}
