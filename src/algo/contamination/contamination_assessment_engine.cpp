/*
 * Finds the sites where a contaminant would show and turns the read bases there into likelihood
 * records. prepare binds the engine's own VCF caches to a contig and starts a result, exec handles
 * one step, and done hands the result over. Within exec, findSites fills flags_, alleles_ and
 * sites_, collectPileups fills one pileup per site, and evaluateSites filters each pileup per
 * category and calls makeRecord. Each stage reads buffers the one before it filled, so their order
 * is fixed. Pileups run parallel to sites_.loci(), while flags_ and alleles_ are indexed by offset
 * from the step's first position.
 */
#include "algo/contamination/contamination_assessment_engine.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string_view>

#include "algo/metrics/metrics_file.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/timer.h"
#include "genome/fasta.h"
#include "reads/read.h"
#include "reads/read_cache.h"

using contamination::LocusAlleles;
using contamination::PileupBase;

namespace {

// Bits of flags_, one entry per position of the step. kHomSite is set only where kPopulationSite
// already is, so testing it alone is enough to pick a site.
constexpr int32_t kPopulationSite = 1;
constexpr int32_t kHomSite = 2;

// The counted bases showing a letter; none for a letter that is no base.
int alleleCount(const int counts[4], uint8_t letter) {
  const uint8_t code = contamination::baseCode(letter);
  return code < 4 ? counts[code] : 0;
}

}  // namespace

// The VCF caches are copied because setContig and advance move them along this engine's own
// shards. curves_ has 512 slots: 256 quality values, each with a mismatching and a matching curve.
ContaminationAssessment::Engine::Engine(const AlgoContext* ctx, ContaminationAssessment& algo,
                                        const VCFCache& populationVcf, const VCFCache& genotypeVcf)
    : Algo::Engine(ctx, algo),
      owner_(algo),
      settings_(algo.settings()),
      grid_(algo.grid()),
      categories_(algo.categories().size()),
      populationVcf_(std::make_unique<VCFCache>(populationVcf)),
      genotypeVcf_(std::make_unique<VCFCache>(genotypeVcf)),
      curves_(2 * 256),
      curveSite_(2 * 256, 0) {}

// A run that fails mid-shard leaves its piece to the failure cleanup.
ContaminationAssessment::Engine::~Engine() {
  if (piece_) std::fclose(piece_);
}

// Must run before exec, which counts into result_ without checking it. The piece path is put into
// the result only once the file is open, so a result never names a piece that failed to open.
void ContaminationAssessment::Engine::prepare() {
  Algo::Engine::prepare();
  populationVcf_->setContig(ctx->shard.contig);
  genotypeVcf_->setContig(ctx->shard.contig);
  result_ = std::make_unique<Result>(categories_);
  piecePath_.clear();
  if (owner_.baseReportPath().empty()) return;
  FailureCleanup::Creating creating;
  piecePath_ = tempfile(owner_.baseReportPath(), 0);
  piece_ = std::fopen(piecePath_.c_str(), "w");
  if (!piece_)
    throw RuntimeError(ERRFMT("%s: Failed to open file %s: %s\n", owner_.name.c_str(), piecePath_.c_str(),
                              std::strerror(errno)));
  result_->piecePath = piecePath_;
}

// piece_ is cleared before the close can throw, otherwise the destructor would close the same file
// again. Moving result_ out leaves it empty until the next prepare.
std::unique_ptr<Algo::Result> ContaminationAssessment::Engine::done() {
  if (piece_) {
    FILE* f = piece_;
    piece_ = nullptr;
    if (const int err = metrics_close(f))
      throw RuntimeError(ERRFMT("%s: Failed to close file %s: %s\n", owner_.name.c_str(),
                                owner_.baseReportPath().c_str(), std::strerror(err)));
  }
  return std::move(result_);
}

void ContaminationAssessment::Engine::exec(Locus first, Locus end) {
  static TimerStat* execTimer = get_timer("Engine_exec");
  static TimerStat* refTimer = get_timer("fetch_ref");
  static TimerStat* readTimer = get_timer("fetch");
  static TimerStat* calcTimer = get_timer("calcReadEst");
  TimerScope timer(execTimer, kStepTimerPeriod);
  // Reads that end before the next step are done with.
  begin = end;
  const size_t n = end - first;
  // Flags and alleles are reset for the whole step, so nothing found at the same offset in the
  // previous step survives. Only the reference base is known here; findSites fills in the rest.
  flags_.assign(n, 0);
  alleles_.resize(n);
  {
    TimerScope t(refTimer, kStepTimerPeriod);
    ref_.assign(n, 'N');
    // Past the contig's end the bases stay 'N'; a failed read is no 'N'.
    if (ctx->reference->fetch(ctx->shard.contig, first, end, ref_.data()) < 0)
      throw RuntimeError(owner_.name + ": failed to read the reference at " + ctx->shard.contig + ":" +
                         std::to_string(first + 1));
    for (size_t i = 0; i < n; ++i) alleles_[i] = LocusAlleles{uint8_t(ref_[i]), 0, 0, 0, 0};
  }
  reads_.clear();
  {
    TimerScope t(readTimer, kStepTimerPeriod);
    ctx->reads->getReads(first, end, uint32_t(settings_.read_flag_mask), reads_);
  }
  // A step without reads counts none of its sites.
  if (reads_.empty()) return;
  findSites(first, end);
  const size_t count = sites_.loci().size();
  // Has to precede the early return and happen on each step with reads, since pileups_ is indexed
  // like sites_.loci(). Clearing keeps a vector's capacity, so the reserve costs nothing for a
  // pileup that has already grown.
  pileups_.resize(count);  // the vectors of sites beyond count go
  for (auto& p : pileups_) {
    p.clear();
    p.reserve(1000);
  }
  if (count == 0) return;
  TimerScope t(calcTimer, kStepTimerPeriod);
  collectPileups(first, end);
  evaluateSites(first);
}

// Two passes over the step: the population's entries first, then the genotypes, which are looked
// at only where the first pass left a flag. Swapping them would find no site at all.
void ContaminationAssessment::Engine::findSites(Locus first, Locus end) {
  auto usable = [&](const VCFCache::Event& e) {
    // An event may overlap the step yet start outside it, and its start is used as an index into
    // flags_ and alleles_. The length tests keep single-letter alleles and drop indels and
    // comma-separated lists of alternatives.
    return e.start >= first && e.start < end && e.columnLength(1) == 1 && e.columnLength(2) == 1;
  };
  events_.clear();
  populationVcf_->advance(first, end);
  populationVcf_->fetch(first, end, events_);
  for (const VCFCache::Event* e : events_) {
    if (!usable(*e)) continue;
    LocusAlleles& a = alleles_[e->start - first];
    const std::string_view info(e->column(5), e->columnLength(5));
    if (!contamination::parsePopulationAlleles(info, settings_.population, a)) continue;
    flags_[e->start - first] |= kPopulationSite;
    ++result_->popSites;
  }
  events_.clear();
  genotypeVcf_->advance(first, end);
  genotypeVcf_->fetch(first, end, events_);
  for (const VCFCache::Event* e : events_) {
    if (!usable(*e) || !(flags_[e->start - first] & kPopulationSite)) continue;
    const std::string_view format(e->column(6), e->columnLength(6));
    const std::string_view samples(e->column(7), e->columnLength(7));
    // Index 0 is the first sample column; further samples in the genotype VCF are not consulted.
    if (!contamination::isHomAltGenotype(format, samples, 0)) continue;
    flags_[e->start - first] |= kHomSite;
    // Column 2 holds the allele that "1/1" refers to. evaluateSites later compares it with the
    // population's minor allele.
    alleles_[e->start - first].genotypeAllele = uint8_t(*e->column(2));
    ++result_->homSites;
  }
  // Walking the flags rather than the events gives each position once and in ascending order, even
  // when several records share it. SparseEvents::init insists on both.
  positions_.clear();
  for (size_t i = 0; i < flags_.size(); ++i)
    if (flags_[i] & kHomSite) positions_.push_back(unsigned(first + i));
  // init appends to the list of loci, so it needs a fresh object for each step.
  sites_ = contamination::SparseEvents();
  sites_.init(first, end, positions_);
}

void ContaminationAssessment::Engine::collectPileups(Locus first, Locus end) {
  const std::vector<uint32_t>& loci = sites_.loci();
  for (Read* read : reads_) {
    // The read is cut to the step first because getEventCntBefore accepts only positions from
    // first to end. Equal counts at both ends mean that no site lies in between, which skips most
    // of the work for reads away from the sites.
    const Locus s = std::max(first, read->pos), e = std::min(end, read->end);
    if (s >= e || sites_.getEventCntBefore(e) == sites_.getEventCntBefore(s)) continue;
    // Mates that read past each other into the adapter: only the fragment
    // is evidence of the genome.
    unsigned from = s, to = e;
    read->clipAdapterSpan(from, to);
    if (from >= to) continue;
    const bool passes = read->mapq >= settings_.min_map_qual;
    const uint8_t* bases = read->getBases();
    const uint8_t* quals = read->getQuals();
    Read::BlockIter it;
    read->initBlockIter(it, from, to, Read::SNP | Read::DEL);
    while (read->nextBlock(it)) {
      if (it.type != Read::SNP || it.end <= it.start) continue;  // deleted bases show nothing
      // The counts before the block's two ends are the indexes of the first site inside it and of
      // the one past the last, so no search is needed.
      for (uint64_t i = sites_.getEventCntBefore(it.start), last = sites_.getEventCntBefore(it.end); i < last; ++i) {
        // Block positions and read offsets advance together. With it.start 100, it.qstart 10 and a
        // site at 103, the base is at offset 13.
        const uint32_t offset = it.qstart + (loci[i] - it.start);
        PileupBase b;
        b.read = read;
        b.code = contamination::baseCode(bases[offset]);
        b.quality = quals[offset];
        // Bases that fail the filters stay in the pileup without the flag, so the debug dump can
        // list them; evaluateSites does not count them.
        b.flags = passes && b.quality >= settings_.min_base_qual ? uint32_t(PileupBase::kPassesFilters) : 0u;
        pileups_[i].push_back(b);
      }
    }
  }
}

// The result is compared with indexes into the algo's categories. The -1 of a read without a read
// group matches none of them, so such a read counts only under kMeta.
int ContaminationAssessment::Engine::categoryOf(const Read& read) const {
  if (settings_.type == kMeta) return 0;
  if (!read.rg) return -1;
  return settings_.type == kSample ? read.rg->sampleIndex : read.rg->index;
}

void ContaminationAssessment::Engine::evaluateSites(Locus first) {
  const bool debugSites = settings_.debug_level & 1;
  const std::vector<uint32_t>& loci = sites_.loci();
  const std::vector<std::string>& names = owner_.categories();
  for (size_t s = 0; s < loci.size(); ++s) {
    std::vector<PileupBase>& pileup = pileups_[s];
    if (pileup.empty()) continue;
    // The serial grows for each site with bases and is not reset between steps or shards. It
    // starts above the 0 that curveSite_ is filled with, so an unused or older curve never passes
    // for the current one.
    ++siteSerial_;
    const Locus position = loci[s];
    const LocusAlleles& alleles = alleles_[position - first];
    if (debugSites) {
      std::fprintf(stderr, "Locus: %d\n", int(position + 1));
      std::fprintf(stderr, "org pileup:\n");
      contamination::dumpPileup(stderr, pileup, 0);
    }
    for (size_t c = 0; c < categories_; ++c) {
      int counts[4] = {0, 0, 0, 0};
      int depth = 0;
      for (PileupBase& b : pileup) {
        // kCounted belongs to one category at a time: it is cleared and set anew here, and
        // makeRecord relies on it to see the same bases that counts and depth were made from.
        b.flags &= ~uint32_t(PileupBase::kCounted);
        if (b.code > 3 || !(b.flags & PileupBase::kPassesFilters) || categoryOf(*b.read) != int(c)) continue;
        b.flags |= PileupBase::kCounted;
        ++depth;
        ++counts[b.code];
      }
      if (debugSites) {
        std::fprintf(stderr, "Category: %s\n", names[c].c_str());
        std::fprintf(stderr, "filtered pileup:\n");
        contamination::dumpPileup(stderr, pileup, PileupBase::kCounted);
      }
      // With min_depth at 0 a category without a counted base passes too, and its record has zero
      // counts and a flat likelihood of 0.
      if (depth < settings_.min_depth) continue;
      ++result_->coveredSites;
      // Evidence needs an individual homozygous for the rarer allele, since a contaminant then
      // probably carries the other one. The pair has already been counted as covered.
      if (alleles.popMinor != alleles.genotypeAllele) continue;
      makeRecord(s, position, alleles, c, counts, depth);
    }
  }
}

// The slot does not encode maf, so the cached curve holds only within one site, which curveSite_
// checks. Quality 30 uses slot 60 for a mismatching base and 61 for a matching one.
const double* ContaminationAssessment::Engine::curve(uint8_t quality, bool matching, double maf) {
  const size_t slot = size_t(quality) * 2 + (matching ? 1 : 0);
  std::vector<double>& v = curves_[slot];
  if (curveSite_[slot] != siteSerial_) {
    v.resize(size_t(grid_.points));
    contamination::baseLogLikelihoods(grid_, contamination::errorProbability(quality), maf, matching, v.data());
    curveSite_[slot] = siteSerial_;
  }
  return v.data();
}

// Expects popMinor to be the individual's own allele, as the caller has checked, and kCounted to
// be set for this category. Matching therefore means minor and mismatching means major.
void ContaminationAssessment::Engine::makeRecord(size_t site, Locus position, const LocusAlleles& alleles,
                                                 size_t category, const int counts[4], int depth) {
  const int minorCount = alleleCount(counts, alleles.popMinor);
  const int majorCount = alleleCount(counts, alleles.popMajor);
  const char* name = owner_.categories()[category].c_str();
  if (piece_) writeBaseReportLine(piece_, name, position, alleles, counts);
  if (settings_.debug_level & 1) writeBaseReportLine(stderr, name, position, alleles, counts);
  auto r = std::make_unique<contamination::ContaminationData>();
  r->contig = ctx->shard.contig;
  r->position = position;
  r->logLikelihoods.assign(size_t(grid_.points), 0.0);
  r->basesMatching = uint64_t(minorCount);
  r->basesMismatching = uint64_t(majorCount);
  r->basesOther = uint64_t(depth - minorCount - majorCount);
  const size_t G = size_t(grid_.points);
  double* sums = r->logLikelihoods.data();
  for (const PileupBase& b : pileups_[site]) {
    if (!(b.flags & PileupBase::kCounted)) continue;
    const uint8_t letter = uint8_t("ACGT"[b.code]);
    const bool matching = letter == alleles.popMinor;
    // A base showing neither allele is most likely a sequencing error. It is reported in
    // basesOther but leaves the likelihoods alone.
    if (!matching && letter != alleles.popMajor) continue;
    const double e = contamination::errorProbability(b.quality);
    const double fit = std::log(matching ? e : e + alleles.maf);
    const double* c = curve(b.quality, matching, alleles.maf);
    for (size_t k = 0; k < G; ++k) {
      // Bases are treated as independent, so their log-likelihoods add up at each grid point.
      sums[k] += c[k];
      r->popFit += fit;
    }
  }
  r->p = contamination::siteMismatchProbability(r->basesMismatching, r->basesMatching);
  if (settings_.debug_level & 1) {
    std::fprintf(stderr, "pop fit: %1.4f\n", r->popFit);
    for (size_t k = 0; k < G; ++k) std::fprintf(stderr, "%1.4f,", sums[k]);
    std::fprintf(stderr, "\n");
  }
  result_->records[category].push_back(std::move(r));
}

// The columns must stay in the order of kBaseReportHeader. The two tabs after the position leave
// rs_id empty, and the minor allele is printed twice as the homozygous genotype. Positions are
// printed 1-based.
void ContaminationAssessment::Engine::writeBaseReportLine(FILE* out, const char* category, Locus position,
                                                          const LocusAlleles& a, const int counts[4]) {
  // Written straight to the file: a line is never cut, however long its names.
  std::fprintf(out, "%s\t%s\t%d\t\t%c\t%c\t%c\t%c%c\t%1.4f\t%d\t%d\t%d\t%d\t%d\t%d\n", category, ctx->shard.contig,
               int(position + 1), a.ref, a.popMajor, a.popMinor, a.popMinor, a.popMinor, a.maf,
               alleleCount(counts, a.popMajor), alleleCount(counts, a.popMinor), counts[0], counts[1], counts[2],
               counts[3]);
}
