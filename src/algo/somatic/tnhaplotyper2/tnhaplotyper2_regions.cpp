// TNhaplotyper2's active-region driver: each piece the shard owns gets its
// padded reference and reads, its clips and given alleles, the haplotypes
// of the assemblers its mode and depth pick (with the given alleles spliced
// in), trimmed to their variation, and is handed to region calling.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

#include "algo/algo_read_cache.h"
#include "algo/haplotyper/active_region.h"
#include "algo/haplotyper/assembly_report.h"
#include "algo/haplotyper/haplotyper_engine.h"
#include "algo/somatic/tnhaplotyper2/given_splice.h"
#include "algo/somatic/tnhaplotyper2/tnhaplotyper2.h"
#include "assembly/local/hc_local_assembler.h"
#include "assembly/local/multi_kmer_assembler.h"
#include "base/invariant.h"
#include "base/logger.h"
#include "base/timer.h"
#include "genome/fasta.h"

namespace {

// A piece's reads and reference reach this far either side.
constexpr Locus kPadding = 100;
// Bits that can be combined: level 5 asks for the region line and the assembly debug. The region
// line follows the global level alone, the others also depend on the location through dbglocLevel.
constexpr int kRegionLine = 1;
constexpr int kReadListing = 2;
constexpr int kAssemblyDebug = 4;
constexpr int kTrimDebug = 0x20;

const Logger& logger() {
  static const Logger log("TNhaplotyper2");
  return log;
}

// The haplotypes trimming made, freed on every way out of a piece.
struct OwnedHaplotypes {
  std::vector<const Haplotype*> list;
  OwnedHaplotypes() = default;
  // A copy would delete the same haplotypes a second time.
  OwnedHaplotypes(const OwnedHaplotypes&) = delete;
  OwnedHaplotypes& operator=(const OwnedHaplotypes&) = delete;
  ~OwnedHaplotypes() {
    for (const Haplotype* h : list) delete h;
  }
};

}  // namespace

// With a level but no locations every interval gets the level; with locations only a matching one
// does.
int TNhaplotyper2::Engine::dbglocLevel(const Interval& iv) const {
  const DebugLocations& d = tn.debug;
  if (d.level == 0) return 0;
  return d.locations.empty() || d.match(iv) ? d.level : 0;
}

// Runs one piece from fetching to calling. The order matters: fetchRegion fills regionRef_ and its
// bounds, which the reference haplotype is built from, and assembly has to see the given alleles
// before trimming cuts the haplotypes down.
void TNhaplotyper2::Engine::processRegion(const Interval& piece) {
  if (!shard_owns_piece(piece, ctx->shard.start, ctx->shard.end, last_region_start, last_region_end)) return;
  // Stored before any work, so the next ownership test sees this piece even when it ends early for
  // want of haplotypes.
  last_region_start = piece.start;
  last_region_end = piece.end;
  if (tn.debug.level & kRegionLine)
    std::fprintf(stderr, "%s\t%d\t%d\tsize=%d\t1.00000\n", piece.contig, static_cast<int>(piece.start),
                 static_cast<int>(piece.end), static_cast<int>(piece.end - piece.start));

  const Locus contigEnd = ctx->contig ? ctx->contig->end : piece.end + kPadding;
  // The test keeps the start from dropping below 0: a piece starting at 40 is padded from 0, one
  // starting at 1000 from 900.
  Interval padded{piece.contig, piece.start > kPadding ? piece.start - kPadding : 0,
                  std::min(piece.end + kPadding, contigEnd)};
  std::list<Read*> pieceReads;
  fetchRegion(padded, pieceReads);
  dedupDiscordantReads(pieceReads);
  std::vector<ReadClip> clips;
  {
    static TimerStat* timer = get_timer("clip_region");
    TimerScope scope(timer);
    make_read_clips(padded.start, padded.end, static_cast<uint8_t>(param.clip_min_base_qual), pieceReads, clips,
                    param.trim_soft_clip | 4u);
  }
  VarMap givenAlleles;
  if (given) addGivenAlleles(piece, padded.end, givenAlleles);

  const int level = dbglocLevel(padded);
  // Declared at function level so that, once taken, it is held until the piece is done and the
  // debug output of two regions does not mix. At level 0 no lock is taken.
  std::unique_lock<std::mutex> lock;
  if (level > 0) {
    lock = std::unique_lock<std::mutex>(region_debug_mutex());
    std::fprintf(stderr, "@%s:%u-%u %s:%u-%u\n", piece.contig, piece.start + 1, piece.end, padded.contig,
                 padded.start + 1, padded.end);
  }
  if (level & kReadListing) {
    std::fprintf(stderr, "c org reads for active region\n");
    dumpReadList(stderr, pieceReads, tn.normal_index);
  }
  // The minimum has to be read before the track is dropped up to piece.end.
  const int depth = depth_track.minWindowDepth(piece.start, piece.end);
  depth_track.dropBefore(piece.end);

  // The reference haplotype spans what the reference gave of the padding.
  const Interval span{padded.contig, padded.start, std::max(padded.start, std::min(padded.end, regionRefEnd_))};
  Haplotype reference;
  set_reference_haplotype(reference, regionRef_.data(), span);
  AssemblyResultSet set;
  {
    static TimerStat* timer = get_timer("assemble_region");
    TimerScope scope(timer);
    assembleRegion(span, reference, clips, set, depth, givenAlleles);
  }
  if (level & kTrimDebug) {
    std::fprintf(stderr, "c reads before trim\n");
    dumpReadList(stderr, pieceReads, tn.normal_index);
  }
  // trimRegion overwrites both intervals only when it succeeds; until then they are the piece
  // itself.
  Interval calling = piece, clipRegion = piece;
  OwnedHaplotypes trimmed;
  {
    static TimerStat* timer = get_timer("trim_region");
    TimerScope scope(timer);
    trimRegion(piece, set, calling, clipRegion, trimmed.list);
  }
  // One haplotype leaves nothing to compare. This also catches trimRegion giving up, which leaves
  // the list empty.
  if (trimmed.list.size() < 2) return;
  if (level > 0) std::fprintf(stderr, "#%s:%u-%u\n", calling.contig, calling.start + 1, calling.end);
  static TimerStat* timer = get_timer("calc_region");
  TimerScope scope(timer);
  calcRegion(piece, calling, clipRegion, reference, trimmed.list, pieceReads, givenAlleles);
}

// Fetches the reference first and then reads only over the part it really gave. When no base comes
// back, both bounds stay at padded.start and out is left as it was.
void TNhaplotyper2::Engine::fetchRegion(const Interval& padded, std::list<Read*>& out) {
  int n = 0;
  {
    static TimerStat* timer = get_timer("fetch_ref");
    TimerScope scope(timer);
    regionRef_.resize(padded.end > padded.start ? padded.end - padded.start : 0);
    if (padded.end > padded.start) n = ctx->reference->fetch(padded.contig, padded.start, padded.end, regionRef_.data());
  }
  regionRefStart_ = regionRefEnd_ = padded.start;
  if (n <= 0) return;
  regionRefEnd_ = padded.start + static_cast<Locus>(n);
  static TimerStat* timer = get_timer("fetch_region");
  TimerScope scope(timer);
  // A null reads source leaves the piece without reads and is not an error.
  if (reads) reads->fetch(regionRefStart_, regionRefEnd_, out);
}

void TNhaplotyper2::Engine::addGivenAlleles(const Interval& piece, Locus paddedEnd, VarMap& out) {
  givenEvents_.clear();
  given->advance(begin, piece.end);
  given->fetch(piece.start, piece.end, givenEvents_);
  for (const VCFCache::Event* e : givenEvents_) {
    // An event belongs to the piece that holds its start, so one reaching over a border is added
    // once: a start at 1000 goes to piece 1000-1200, not to 800-1000.
    if (e->start < piece.start || e->start >= piece.end) continue;
    if (!param.given_include_all && !usable_given_record(*e)) continue;
    add_given_record(*e, paddedEnd, true, out);
  }
}

void TNhaplotyper2::Engine::assembleRegion(const Interval& region, const Haplotype& reference,
                                           std::vector<ReadClip>& clips, AssemblyResultSet& out, int depth,
                                           const VarMap& givenAlleles) {
  // The options refuse an empty list and sizes below 1.
  QM_REQUIRE(!param.kmer_sizes.empty() &&
             *std::min_element(param.kmer_sizes.begin(), param.kmer_sizes.end()) >= 1);
  // how borrows pointers into param, and its callbacks capture this and local references, so it
  // must not outlive this call.
  RegionAssembly how;
  how.log = &logger();
  how.mode = static_cast<int>(param.assemble_mode);
  how.resampleDepth = static_cast<int>(param.resample_depth);
  how.kmerSizes = &param.kmer_sizes;
  how.fg = &param.fg;
  how.debugFlags = (dbglocLevel(region) & kAssemblyDebug) ? kAssemblyDebug : 0;
  how.setUpReadThreading = [this](HCLocalAssembler& hc) {
    hc.minBaseQuality = static_cast<int>(param.min_base_qual);
    hc.pruneFactor = static_cast<int>(param.prune_factor);
    hc.adaptivePruning = param.adaptive_pruning;
    hc.initialErrorRate = param.prune_init_err;
    hc.chainLogOddsThreshold = param.prune_min_lod;
    hc.seedLogOddsThreshold = param.prune_min_seed_lod;
    hc.maxUnprunedVariants = static_cast<int>(param.prune_max_vars);
    hc.cycleCheckAfterPruning = true;
  };
  how.setUpMultiKmer = [this](MultiKmerAssembler& mk) {
    mk.minBaseQuality = static_cast<int>(param.min_base_qual);
    // A prune factor of 0 becomes 2 for this assembler only; the read-threading one above gets the
    // 0 unchanged.
    mk.pruneFactor = param.prune_factor == 0 ? 2 : static_cast<int>(param.prune_factor);
    mk.minDp = 10;
    mk.maxHaplotypes = 128;
    mk.maxNonPathVertices = 500;
    mk.iterativeCigar = true;
    mk.param = MultiKmerAssembler::Param();
  };
  // Left unset when there are no given alleles, so the assembled set is then not spliced.
  if (!givenAlleles.empty())
    how.afterLocal = [&](AssemblyResultSet& set) {
      splice_given_alleles(set, reference, givenAlleles, static_cast<int>(param.max_mnp_distance));
    };
  assemble_region(how, region, reference, clips, depth, out);
}

// On either early return calling, clipRegion and trimmed are unchanged, which processRegion relies
// on.
void TNhaplotyper2::Engine::trimRegion(const Interval& piece, const AssemblyResultSet& set, Interval& calling,
                                       Interval& clipRegion, std::vector<const Haplotype*>& trimmed) {
  if (!set.refHaplotype) return;
  FILE* dbg = (dbglocLevel(piece) & kTrimDebug) ? stderr : nullptr;
  const GenomeLoc region{static_cast<int32_t>(piece.start), static_cast<int32_t>(piece.end), piece.contig};
  GenomeLoc t, x;
  // No given events are passed on: the given alleles have already been spliced into the haplotypes
  // during assembly.
  const std::vector<Event> noGiven;
  std::vector<std::unique_ptr<Haplotype>> out;
  if (!tn.trimmer.trimAroundRepeats(region, *set.refHaplotype, set.haplotypes, noGiven, t, x, out, dbg)) return;
  calling = Interval{piece.contig, static_cast<Locus>(t.start), static_cast<Locus>(t.stop)};
  clipRegion = Interval{piece.contig, static_cast<Locus>(x.start), static_cast<Locus>(x.stop)};
  // Ownership passes to the caller's raw pointer list, whose holder in processRegion deletes the
  // haplotypes.
  for (std::unique_ptr<Haplotype>& h : out) trimmed.push_back(h.release());
}
