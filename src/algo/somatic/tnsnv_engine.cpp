// One step of the pileup somatic caller's engine: the reads, reference and
// resource records of the step, then three screens of rising cost over its
// positions (base counts and the allele-fraction screen, the initial tumour
// LOD screen, the pileups of the survivors) before the locus tests.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "algo/somatic/tnsnv.h"
#include "base/timer.h"
#include "genome/fasta.h"
#include "reads/read_cache.h"
#include "reads/read_clip.h"

namespace {

// Room a pileup keeps from step to step; a deeper one gives its storage
// back after the step.
constexpr size_t kPileupRoom = 1000;
// Reference letters kept on both sides of a step, for the read checks and
// the context column.
constexpr Locus kRefPad = 350;

TimerStat* timer(const char* name) { return get_timer(name); }

bool is_aligned(uint32_t op) { return op == 'M' || op == '=' || op == 'X'; }

// Fills a prefix count of the sites whose status is still 0.
void fill_rank(const std::vector<int32_t>& status, std::vector<int32_t>& rank) {
  // The leading zero lets rank[to] - rank[from] count the open sites of a half-open span, and
  // makes rank[i] the index of open site i among them. Statuses 0, 2, 0 give ranks 0, 1, 1, 2, so
  // span 1 to 3 holds one open site.
  rank.assign(status.size() + 1, 0);
  for (size_t i = 0; i < status.size(); ++i) rank[i + 1] = rank[i] + (status[i] == 0 ? 1 : 0);
}

// Stage 1 counts of one base: the tumour's per base, the normal's as a
// depth; bases below min_base_qual count in the Q20 counts alone (when
// above 19), by the tables rather than by branches.
void count_base(const LikelihoodTables& tables, TNsnvSite& site, bool tumor, uint8_t b, uint8_t q) {
  if (tumor) {
    site.tumor_base_counts[b] += static_cast<uint64_t>(tables.qual_pass[q]);
    site.t_q20_count += static_cast<uint64_t>(tables.qual_q20[q]);
  } else {
    site.normal_depth += static_cast<uint64_t>(tables.qual_pass[q]);
    site.n_q20_count += static_cast<uint64_t>(tables.qual_q20[q]);
  }
}

}  // namespace

char TNsnv::Engine::refAt(Locus p) const {
  if (p < refStart_ || p - refStart_ >= ref_.size()) return 'N';
  return ref_[p - refStart_];
}

bool TNsnv::Engine::stepMeetsDebug(Locus b, Locus e) const {
  if (owner.debug.level == 0) return false;
  const Interval iv{ctx->shard.contig, b, e};
  return owner.debug.match(iv) != nullptr;
}

// The order matters: sites are reset, debug levels set before markEvents reads them, and reads
// split into singles and pairs. Each screen then leaves a position list and prefix counts that the
// next one uses to skip work.
void TNsnv::Engine::exec(Locus stepBegin, Locus stepEnd) {
  static TimerStat* execTimer = timer("Engine_exec");
  static TimerStat* fetchTimer = timer("fetch");
  static TimerStat* stage1Timer = timer("stage1");
  static TimerStat* stage2Timer = timer("stage2");
  static TimerStat* stage3Timer = timer("stage3");
  static TimerStat* overlapTimer = timer("find_overlaps");
  TimerScope t(execTimer);
  const Locus shardEnd = end;  // the shard end cut to the contig
  // Moved on before the early returns, and by the uncut stepEnd, so a step that turns out empty
  // still advances begin.
  begin = stepEnd;
  // The last step of a shard reads no further than the contig.
  if (stepEnd == ctx->shard.end) stepEnd = std::min(stepEnd, shardEnd);
  if (stepBegin >= stepEnd) return;
  stepBegin_ = stepBegin;
  stepEnd_ = stepEnd;
  reads_.clear();
  {
    TimerScope ft(fetchTimer);
    ctx->reads->getReads(stepBegin, stepEnd, static_cast<uint32_t>(owner.settings.read_flag_mask), reads_);
  }
  // With no reads there are no counts and no wiggle lines to write; out_all_locus keeps positions
  // without evidence, so it must go on.
  if (reads_.empty() && !owner.settings.out_all_locus) return;
  fetchReference(stepBegin, stepEnd);
  fetchEvents(stepBegin, stepEnd);
  const size_t n = stepEnd - stepBegin;
  sites_.assign(n, Site());
  // Status 0 means still in the running. 1 marks a reference letter outside the four bases, 2 a
  // site that failed the allele-fraction screen, 4 one that failed the initial LOD screen; the
  // ranks count status 0 alone.
  status_.assign(n, 0);
  stage1_.clear();
  stage2_.clear();
  stage1_.reserve(n + 1);
  stage2_.reserve(n + 1);
  markDebugSites(stepBegin, stepEnd);
  for (size_t i = 0; i < n; ++i) {
    sites_[i].position = static_cast<int32_t>(stepBegin + i);
    // Such a site is skipped by the later screens, which also keeps its out-of-range base index
    // from being used as an allele index. It gets no wiggle line either.
    if (base_index[static_cast<uint8_t>(refAt(stepBegin + static_cast<Locus>(i)))] > 3) status_[i] = 1;
  }
  markEvents(stepBegin, stepEnd);
  {
    TimerScope ot(overlapTimer);
    // The split works on a copy, since build_pileups later needs the whole of reads_. Mates are
    // neighbours in pairs_, and the pair loops take two entries at a time.
    singles_ = reads_;
    pairs_.clear();
    extract_overlapping_pairs(singles_, pairs_);
  }
  if (stepMeetsDebug(stepBegin, stepEnd) && (owner.debug.level & 4)) dumpReadLists(stepBegin, stepEnd);
  {
    TimerScope st(stage1Timer);
    countSingleReads();
    countOverlappingPairs();
    screenAlleleFractions();
  }
  if (rank1_[n] != 0) {
    TimerScope st(stage2Timer);
    InitialLodStep step;
    step.tables = owner.cache->tables.get();
    step.tumor_index = owner.samples.tumor_index;
    step.min_base_qual = owner.settings.cache.min_base_qual;
    step.begin = stepBegin;
    step.end = stepEnd;
    step.ref_window = ref_.data();
    step.ref_window_start = refStart_;
    step.candidates = stage1_.data();
    step.rank = rank1_.data();
    accumulate_initial_tumor_lods(step, singles_, sites_.data());
    accumulatePairLod();
    screenInitialLod();
  } else {
    // With no stage 1 survivor the second list is just its sentinel and the ranks are all zero.
    // Without this, rank2_ would still hold an earlier step's counts, and the test below would
    // read them.
    stage2_.push_back(stepEnd);
    rank2_.assign(n + 1, 0);
  }
  if (rank2_[n] != 0) {
    TimerScope st(stage3Timer);
    const size_t survivors = static_cast<size_t>(rank2_[n]);
    tumorPileups_.resize(survivors);
    normalPileups_.resize(survivors);
    for (size_t i = 0; i < survivors; ++i) {
      tumorPileups_[i].reserve(kPileupRoom);
      normalPileups_[i].reserve(kPileupRoom);
    }
    PileupStep ps;
    ps.begin = stepBegin;
    ps.end = stepEnd;
    ps.survivors = stage2_.data();
    ps.rank = rank2_.data();
    ps.tumor_index = owner.samples.tumor_index;
    ps.min_base_qual = owner.settings.cache.min_base_qual;
    ps.noisy.max_read_clip_frac = static_cast<float>(owner.settings.max_read_clip_frac);
    ps.noisy.max_mismatch_qual_sum = owner.settings.max_mismatch_qual_sum;
    ps.noisy.ref = ref_.data();
    ps.noisy.ref_start = refStart_;
    ps.noisy.ref_end = refStart_ + static_cast<Locus>(ref_.size());
    build_pileups(ps, reads_, tumorPileups_, normalPileups_);
    testLoci();
    for (std::vector<TNsnvPileup>* all : {&tumorPileups_, &normalPileups_})
      for (TNsnvPileup& p : *all) {
        // A plain clear would keep a deep pileup's storage, so it is swapped into a local that
        // frees it at the end of the block, leaving the pileup empty with the standard room.
        if (p.capacity() > kPileupRoom) {
          TNsnvPileup fresh;
          fresh.reserve(kPileupRoom);
          p.swap(fresh);
        } else {
          p.clear();
        }
      }
  }
  reads_.clear();
  singles_.clear();
  pairs_.clear();
}

void TNsnv::Engine::fetchReference(Locus b, Locus e) {
  static TimerStat* refTimer = timer("fetch_ref");
  TimerScope t(refTimer);
  // Clamped so the subtraction cannot pass below zero near the contig start. A step 1000 to 1200
  // gets letters 650 to 1550, 900 in all; a step 100 to 300 gets 0 to 650.
  refStart_ = b < kRefPad ? 0 : b - kRefPad;
  ref_.assign(e + kRefPad - refStart_, 'N');
  (void)ctx->reference->fetch(ctx->shard.contig, refStart_, e + kRefPad, ref_.data());
}

void TNsnv::Engine::fetchEvents(Locus b, Locus e) {
  static TimerStat* dbTimer = timer("fetch_db");
  TimerScope t(dbTimer);
  dbsnpEvents_.clear();
  cosmicEvents_.clear();
  ponEvents_.clear();
  auto fetch = [&](VCFCache& reader, std::vector<const VCFCache::Event*>& out) {
    reader.advance(b, e);
    reader.fetch(b, e, out);
  };
  if (dbsnp) fetch(*dbsnp, dbsnpEvents_);
  for (auto& c : cosmic) fetch(*c, cosmicEvents_);
  for (auto& p : pon) fetch(*p, ponEvents_);
}

void TNsnv::Engine::markDebugSites(Locus b, Locus e) {
  if (!stepMeetsDebug(b, e)) return;
  const char* contig = ctx->shard.contig;
  for (Locus p = b; p < e; ++p) {
    bool in = false;
    for (const Interval& d : owner.debug.locations)
      if (!std::strcmp(d.contig, "*") || (!std::strcmp(d.contig, contig) && d.start <= p && p < d.end)) in = true;
    if (!in) continue;
    sites_[p - b].site_debug_level = owner.debug.level;
    std::fprintf(stderr, "debugLevel=%d at %s:%lu\n", owner.debug.level, contig, static_cast<unsigned long>(p));
  }
}

void TNsnv::Engine::markEvents(Locus b, Locus e) {
  static TimerStat* vcfTimer = timer("fetch_vcf");
  TimerScope t(vcfTimer);
  auto mark = [&](const std::vector<const VCFCache::Event*>& events, uint8_t flag, const char* what) {
    for (const VCFCache::Event* ev : events) {
      // Only the start position is marked. A record from 999 to 1003 overlaps a step beginning at
      // 1000 but is passed over, as its offset would fall outside sites_.
      if (ev->start < b || ev->start >= e) continue;
      Site& site = sites_[ev->start - b];
      site.flags |= flag;
      // When records share a start, the last one in the list is kept; cosmic records leave a flag
      // but no pointer.
      if (flag == Site::kInDbsnp) site.dbsnp_record = ev;
      if (flag == Site::kInPon) site.pon_record = ev;
      if (site.site_debug_level & 1)
        std::fprintf(stderr, "%s event %s:%d-%d\n", what, ev->line, static_cast<int>(ev->start),
                     static_cast<int>(ev->end));
    }
  };
  mark(dbsnpEvents_, Site::kInDbsnp, "dbsnp");
  mark(cosmicEvents_, Site::kInCosmic, "cosmic");
  mark(ponEvents_, Site::kInPon, "pon");
}

void TNsnv::Engine::dumpReadLists(Locus b, Locus e) {
  const char* contig = ctx->shard.contig;
  auto dump = [&](const char* what, const std::list<Read*>& reads) {
    std::fprintf(stderr, "%s reads in %s:%d-%d %lu\n", what, contig, static_cast<int>(b), static_cast<int>(e),
                 static_cast<unsigned long>(reads.size()));
    int i = 0;
    for (Read* r : reads) {
      std::fprintf(stderr, "%d\t", i++);
      dump_read(stderr, *r, contig);
    }
  };
  dump("single", singles_);
  dump("overlaps", pairs_);
}

// Deleted bases and reads of mapping quality 0 mark a site as touched without adding depth, so it
// can still get a wiggle line. The adapter clip narrows the span in place, hence the second test
// for an empty one.
void TNsnv::Engine::countSingleReads() {
  const LikelihoodTables& tables = *owner.cache->tables;
  for (Read* read : singles_) {
    unsigned from = std::max(read->pos, stepBegin_), to = std::min(read->end, stepEnd_);
    if (from >= to) continue;
    read->clipAdapterSpan(from, to);
    if (from >= to) continue;
    const bool tumor = isTumor(*read);
    const bool counts = read->mapq != 0;
    const uint8_t* bases = read->getBases();
    const uint8_t* quals = read->getQuals();
    Read::BlockIter it;
    read->initBlockIter(it, from, to, Read::SNP | Read::DEL);
    while (read->nextBlock(it)) {
      const bool aligned = is_aligned(it.op);
      if (!aligned && it.op != 'D') continue;
      for (Locus p = it.start; p < it.end; ++p) {
        Site& site = sites_[p - stepBegin_];
        site.flags |= Site::kTouched;
        if (!aligned || !counts) continue;
        const uint32_t o = it.qstart + (p - it.start);
        const uint8_t b = base_index[bases[o]];
        if (b > 3) continue;
        count_base(tables, site, tumor, b, quals[o]);
      }
    }
  }
}

// Writes only the positions the mate shows, so the caller must reset the pair's span of scratch_
// first. A deletion leaves base at -1 and sets del, which tells it apart from no coverage.
void TNsnv::Engine::recordMate(Read& read, int m, bool touch) {
  unsigned from = std::max(read.pos, stepBegin_), to = std::min(read.end, stepEnd_);
  if (from >= to) return;
  read.clipAdapterSpan(from, to);
  if (from >= to) return;
  const uint8_t* bases = read.getBases();
  const uint8_t* quals = read.getQuals();
  // A mate of mapping quality 0 counts for nothing, so it must not take
  // the place of its mate's base either (by a better quality, a different
  // base or a deletion): it only touches the sites it covers.
  const bool evidence = read.mapq != 0;
  Read::BlockIter it;
  read.initBlockIter(it, from, to, Read::SNP | Read::DEL);
  while (read.nextBlock(it)) {
    const bool aligned = is_aligned(it.op);
    if (!aligned && it.op != 'D') continue;
    for (Locus p = it.start; p < it.end; ++p) {
      MateScratch& s = scratch_[p - stepBegin_];
      if (touch) sites_[p - stepBegin_].flags |= Site::kTouched;
      if (!evidence) continue;
      if (!aligned) {
        s.del[m] = true;
        continue;
      }
      const uint32_t o = it.qstart + (p - it.start);
      const uint8_t b = base_index[bases[o]];
      if (b > 3) continue;
      s.base[m] = static_cast<int8_t>(b);
      s.qual[m] = quals[o];
    }
  }
}

// Counts a pair as one fragment: both mates are first laid into scratch_, then choose_mate_base
// picks at most one base per position, so a position both mates cover adds at most one to the
// depth.
void TNsnv::Engine::countOverlappingPairs() {
  const LikelihoodTables& tables = *owner.cache->tables;
  scratch_.resize(stepEnd_ - stepBegin_);
  for (auto it = pairs_.begin(); it != pairs_.end();) {
    Read* mates[2] = {*it++, nullptr};
    if (it == pairs_.end()) break;
    mates[1] = *it++;
    const bool tumor = isTumor(*mates[0]);
    // accumulatePairLod takes tumour pairs only, where this comes down to detect_pon, so both
    // passes choose by the same rule.
    const bool lenient = !tumor || owner.settings.detect_pon;
    // The span runs over both mates and not just their overlap: mates at 100 to 200 and 150 to 250
    // are walked from 100 to 250, so the parts one mate covers alone are counted here as well.
    const Locus lo = std::max(std::min(mates[0]->pos, mates[1]->pos), stepBegin_);
    const Locus hi = std::min(std::max(mates[0]->end, mates[1]->end), stepEnd_);
    if (lo >= hi) continue;
    for (Locus p = lo; p < hi; ++p) scratch_[p - stepBegin_] = MateScratch{{-1, -1}, {0, 0}, {false, false}};
    for (int m = 0; m < 2; ++m) recordMate(*mates[m], m, true);
    for (Locus p = lo; p < hi; ++p) {
      const MateScratch& s = scratch_[p - stepBegin_];
      const uint8_t r = base_index[static_cast<uint8_t>(refAt(p))];
      const MateView first{s.base[0], s.qual[0], s.del[0]}, second{s.base[1], s.qual[1], s.del[1]};
      const int chosen = choose_mate_base(first, second, lenient, r);
      if (chosen < 0 || mates[chosen]->mapq == 0) continue;
      count_base(tables, sites_[p - stepBegin_], tumor, static_cast<uint8_t>(s.base[chosen]), s.qual[chosen]);
    }
  }
}

// Runs once singles and pairs are both counted, as it needs final base counts. In allele_state, 0
// is a live alternative, 1 the reference, 2 an alternative that failed here and 4 one that failed
// the LOD screen.
void TNsnv::Engine::screenAlleleFractions() {
  const TNsnvSettings& s = owner.settings;
  const bool noNormal = owner.samples.normal.empty();
  for (size_t i = 0; i < sites_.size(); ++i) {
    if (status_[i] != 0) continue;
    Site& site = sites_[i];
    site.tumor_depth = site.tumor_base_counts[0] + site.tumor_base_counts[1] + site.tumor_base_counts[2] +
                       site.tumor_base_counts[3];
    // A dbSNP site not also in COSMIC needs normal depth 19 instead of 8. In a run with a normal,
    // tumour depth 20 and normal depth 10 leave it uncovered, while another site with those depths
    // is covered.
    const bool germline = (site.flags & Site::kInDbsnp) && !(site.flags & Site::kInCosmic);
    const bool tumorCovered = static_cast<int32_t>(site.tumor_depth) >= 14;
    const bool normalCovered = static_cast<int32_t>(site.normal_depth) >= (germline ? 19 : 8);
    const bool covered = tumorCovered && (noNormal || normalCovered);
    if (covered) site.flags |= Site::kCovered;
    if (site.site_debug_level > 0)
      std::fprintf(stderr,
                   "tumor_final_depth=%lu normal_final_depth=%lu isTumorCovered=%c isNormalCovered=%c "
                   "isGermline=%c noNormal=%c covered=%c\n",
                   static_cast<unsigned long>(site.tumor_depth), static_cast<unsigned long>(site.normal_depth),
                   tumorCovered ? 't' : 'f', normalCovered ? 't' : 'f', germline ? 't' : 'f', noNormal ? 't' : 'f',
                   covered ? 't' : 'f');
    // Comes after depth and kCovered are set and before the fraction test, so a touched site gets
    // its line even when it has no candidate.
    if (site.flags & Site::kTouched) wiggle.write(site);
    site.ref_allele = refAt(static_cast<Locus>(site.position));
    const uint8_t r = base_index[static_cast<uint8_t>(site.ref_allele)];
    site.allele_state[r] = 1;
    bool any = false;
    for (uint8_t k = 0; k < 4; ++k) {
      if (k == r) continue;
      // The fraction is over this allele and the reference, not the whole depth. Counts of 95 for
      // the reference, 5 for k and 100 for a third base give 5/100 = 0.05, not 5/200. Two zero
      // counts give 0 without a division.
      const int32_t c = static_cast<int32_t>(site.tumor_base_counts[k] + site.tumor_base_counts[r]);
      site.init_frac[k] = c > 0 ? static_cast<double>(site.tumor_base_counts[k]) / c : 0;
      if (site.init_frac[k] >= s.min_tumor_allele_frac || s.out_all_locus) any = true;
      else site.allele_state[k] = 2;
    }
    if (any) stage1_.push_back(static_cast<Locus>(site.position));
    else status_[i] = 2;
  }
  // This sentinel closes the list but is not counted in rank1_, so rank1_.back() is the number of
  // real entries. They ascend, which the binary search in accumulatePairLod needs.
  stage1_.push_back(stepEnd_);
  fill_rank(status_, rank1_);
}

// Adds the pairs' share of the initial LOD to what the single reads gave. It repeats the mate
// choice of stage 1, but only at survivors; the prefix counts let it pass over pairs that reach
// none.
void TNsnv::Engine::accumulatePairLod() {
  const LikelihoodTables& tables = *owner.cache->tables;
  const int minQual = owner.settings.cache.min_base_qual;
  const bool lenient = owner.settings.detect_pon;
  for (auto it = pairs_.begin(); it != pairs_.end();) {
    Read* mates[2] = {*it++, nullptr};
    if (it == pairs_.end()) break;
    mates[1] = *it++;
    if (!isTumor(*mates[0])) continue;
    const Locus lo = std::max(std::min(mates[0]->pos, mates[1]->pos), stepBegin_);
    const Locus hi = std::min(std::max(mates[0]->end, mates[1]->end), stepEnd_);
    if (lo >= hi || rank1_[lo - stepBegin_] == rank1_[hi - stepBegin_]) continue;
    for (Locus p = lo; p < hi; ++p) scratch_[p - stepBegin_] = MateScratch{{-1, -1}, {0, 0}, {false, false}};
    for (int m = 0; m < 2; ++m) {
      const Read& read = *mates[m];
      const Locus from = std::max(read.pos, stepBegin_), to = std::min(read.end, stepEnd_);
      // A mate whose span has no survivor can stay unrecorded: scratch_ is read only at survivors,
      // where this mate shows nothing anyway.
      if (from < to && rank1_[from - stepBegin_] != rank1_[to - stepBegin_]) recordMate(*mates[m], m, false);
    }
    const Locus* first = std::lower_bound(stage1_.data(), stage1_.data() + rank1_.back(), lo);
    for (const Locus* p = first; p < stage1_.data() + rank1_.back() && *p < hi; ++p) {
      const size_t i = *p - stepBegin_;
      if (status_[i] != 0) continue;
      const MateScratch& s = scratch_[i];
      const uint8_t r = base_index[static_cast<uint8_t>(refAt(*p))];
      const MateView a{s.base[0], s.qual[0], s.del[0]}, b{s.base[1], s.qual[1], s.del[1]};
      const int chosen = choose_mate_base(a, b, lenient, r);
      // Quality is tested after the choice, so a chosen base that is too weak is dropped and its
      // mate's base does not step in.
      if (chosen < 0 || mates[chosen]->mapq == 0 || s.qual[chosen] < minQual) continue;
      accumulate_tumor_lods_one_base(tables, sites_[i], r, static_cast<uint8_t>(s.base[chosen]), s.qual[chosen]);
    }
  }
}

// Runs once singles and pairs have both been added to init_lod. Alternatives below
// min_init_tumor_lod get state 4; a site with no live one left gets status 4 and falls out before
// the pileups are built.
void TNsnv::Engine::screenInitialLod() {
  const TNsnvSettings& s = owner.settings;
  // Stops before the sentinel, whose offset lies past the end of status_.
  for (size_t j = 0; j + 1 < stage1_.size(); ++j) {
    const size_t i = stage1_[j] - stepBegin_;
    if (status_[i] != 0) continue;
    Site& site = sites_[i];
    bool any = false;
    for (int k = 0; k < 4; ++k) {
      if (site.allele_state[k] != 0) continue;
      if (site.init_lod[k] >= s.min_init_tumor_lod || s.out_all_locus) any = true;
      else site.allele_state[k] = 4;
    }
    if (any) stage2_.push_back(stage1_[j]);
    else status_[i] = 4;
  }
  stage2_.push_back(stepEnd_);
  fill_rank(status_, rank2_);
}
