/*
 * Turns each traversal step into base counts at the usable population sites. exec cuts the step to
 * the contig, fetches population records and reads, has selectSites choose the sites and countRead
 * add each read, then appends the counts to lists that grow over the shard. It returns early when
 * a step has no records, reads or sites. done hands the lists over and leaves the engine empty.
 */
#include "algo/contamination/contamination_model_engine.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "base/timer.h"
#include "genome/fasta.h"
#include "reads/read.h"
#include "reads/read_cache.h"

// setContig and advance change the cache as the traversal moves, so each engine works on its own
// copy.
ContaminationModel::Engine::Engine(const AlgoContext* ctx, ContaminationModel& algo, const VCFCache& populationVcf)
    : Algo::Engine(ctx, algo),
      settings_(algo.settings()),
      samples_(algo.tumorOnly() ? 1 : 2),
      populationVcf_(std::make_unique<VCFCache>(populationVcf)) {}

void ContaminationModel::Engine::prepare() {
  Algo::Engine::prepare();
  populationVcf_->setContig(ctx->shard.contig);
}

void ContaminationModel::Engine::exec(Locus stepBegin, Locus stepEnd) {
  static TimerStat* refTimer = get_timer("fetch_ref");
  static TimerStat* vcfTimer = get_timer("fetch_vcf");
  static TimerStat* readTimer = get_timer("fetch");
  static TimerStat* pileupTimer = get_timer("build_pileup");
  // Reads ending before this step are no longer needed.
  begin = stepEnd;
  {
    // Only to keep the step inside the contig.
    TimerScope timer(refTimer, kStepTimerPeriod);
    // Asks for one base on either side of the step. For a step [100, 200) from is 99 and 102 bases
    // are wanted; if the contig ends at 150 only 51 arrive and stepEnd becomes 99 + 51 = 150.
    const Locus from = stepBegin > 0 ? stepBegin - 1 : 0;
    refWindow_.resize(size_t(stepEnd) + 1 - from);
    const int count = ctx->reference->fetch(ctx->shard.contig, from, stepEnd + 1, refWindow_.data());
    if (count <= 0) return;
    stepEnd = std::min<Locus>(stepEnd, from + Locus(count));
  }
  events_.clear();
  {
    TimerScope timer(vcfTimer, kStepTimerPeriod);
    populationVcf_->advance(stepBegin, stepEnd);
    populationVcf_->fetch(stepBegin, stepEnd, events_);
  }
  if (events_.empty()) return;
  reads_.clear();
  {
    TimerScope timer(readTimer, kStepTimerPeriod);
    ctx->reads->getReads(stepBegin, stepEnd, uint32_t(settings_.read_flag_mask), reads_);
  }
  // A step without reads adds no records, while in a step with reads every selected site is
  // recorded, even with zero counts.
  if (reads_.empty()) return;
  TimerScope timer(pileupTimer, kStepTimerPeriod);
  selectSites(events_, stepBegin, stepEnd, settings_, ctx->shard.contig, sites_);
  if (sites_.empty()) return;
  for (Read* read : reads_) countRead(*read, stepBegin, stepEnd, settings_, sites_);
  for (const Site& s : sites_) {
    tumor_.push_back(s.records[0]);
    // Both lists get one entry per site, so equal indexes mean the same site until the depth
    // filter runs.
    if (samples_ > 1) normal_.push_back(s.records[1]);
  }
}

std::unique_ptr<Algo::Result> ContaminationModel::Engine::done() {
  auto result = std::make_unique<ContaminationModel::Result>();
  result->tumor = std::move(tumor_);
  result->normal = std::move(normal_);
  // A moved-from vector has no guaranteed content, so it is cleared before being used again.
  tumor_.clear();
  normal_.clear();
  return result;
}

void ContaminationModel::Engine::selectSites(const std::vector<const VCFCache::Event*>& events, Locus begin,
                                             Locus end, const Settings& settings, const char* contig,
                                             std::vector<Site>& sites) {
  sites.clear();
  const size_t n = events.size();
  for (size_t i = 0; i < n; ++i) {
    const VCFCache::Event& e = *events[i];
    // Split multi-allelic records and an SNV beside an indel at the same
    // start would each count the other's reads as "other" bases.
    if ((i > 0 && events[i - 1]->start == e.start) || (i + 1 < n && events[i + 1]->start == e.start)) continue;
    // A record that only reaches into this step belongs to the step holding its start, which keeps
    // a site from being counted twice.
    if (e.start < begin || e.start >= end) continue;
    // Columns 1 and 2 are REF and ALT. An ALT of "C,T" has length 3 and is dropped.
    if (e.columnLength(1) != 1 || e.columnLength(2) != 1) continue;
    const std::string_view info(e.column(5), e.columnLength(5));
    const size_t at = info.find("AF=");
    if (at == std::string_view::npos) continue;
    // strtod stops at the ';' or tab after the number.
    const double af = std::strtod(info.data() + at + 3, nullptr);
    // Text that is not a number reads as 0 and fails, since min_af is at least 0. The negated form
    // also rejects NaN.
    if (!(af > settings.min_af && af < settings.max_af)) continue;
    Site s{e.start, *e.column(1), *e.column(2), {}};
    for (PileupRecord& r : s.records) {
      r.contig = contig;
      r.position = e.start;
      r.allele_frequency = af;
    }
    sites.push_back(s);
  }
  // The file holds a contig's records by start, but the record before a
  // site may be a longer one that starts earlier: keep position order.
  std::stable_sort(sites.begin(), sites.end(), [](const Site& a, const Site& b) { return a.position < b.position; });
}

void ContaminationModel::Engine::countRead(Read& read, Locus begin, Locus end, const Settings& settings,
                                           std::vector<Site>& sites) {
  if (!read.rg) return;
  int sample;
  // The test for a normal index of at least 0 keeps the -1 of tumor-only mode from matching a read
  // group's index.
  if (read.rg->sampleIndex == settings.tumor_index) sample = 0;
  else if (settings.normal_index >= 0 && read.rg->sampleIndex == settings.normal_index) sample = 1;
  else return;
  auto byPosition = [](const Site& s, Locus p) { return s.position < p; };
  // The binary search relies on the position order that selectSites leaves.
  auto site = std::lower_bound(sites.begin(), sites.end(), std::max(read.pos, begin), byPosition);
  if (site == sites.end() || site->position >= std::min(read.end, end)) return;
  // The window cut to the read, and to the fragment when the pair reads
  // through into the adapter.
  unsigned from = begin, to = end;
  read.clipAdapterSpan(from, to);
  // A read of low mapping quality still raises filtered_count where it lies. Its bases are never
  // looked at, so the null pointers are not followed.
  const bool filtered = read.mapq < settings.min_map_qual;
  const uint8_t* bases = filtered ? nullptr : read.getBases();
  const uint8_t* quals = filtered ? nullptr : read.getQuals();
  Read::BlockIter it;
  read.initBlockIter(it, from, to, Read::SNP | Read::DEL);
  while (read.nextBlock(it)) {
    // The search resumes at the last site reached, which relies on blocks coming in ascending
    // order.
    site = std::lower_bound(site, sites.end(), it.start, byPosition);
    for (; site != sites.end() && site->position < it.end; ++site) {
      PileupRecord& r = site->records[sample];
      if (filtered || it.type == Read::DEL) {
        ++r.filtered_count;
        continue;
      }
      // For a block starting at 1000 with qstart 5, a site at 1003 reads base 5 + 3 = 8.
      const uint32_t offset = it.qstart + (site->position - it.start);
      // Bases of low quality enter no count, not even filtered_count.
      if (quals[offset] < settings.min_base_qual) continue;
      const char base = char(bases[offset]);
      if (base == site->ref) ++r.ref_count;
      else if (base == site->alt) ++r.alt_count;
      else if (base != 'N') ++r.other_alt_count;
    }
  }
}
