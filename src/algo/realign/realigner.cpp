/*
 * Realigns reads around short target intervals when an alternative sequence carrying an indel
 * explains them with a clearly lower summed mismatch quality than the reference does. The
 * constructor and loadIntervals() gather options, known sites and intervals; an Engine then runs
 * prepare() once per shard and exec() once per step. A step finds targets, fetches reads, and
 * walks them in list order: emitReads() passes on those before a target, and cleanTarget()
 * collects, realigns and passes on those reaching it. Both paths end in the mate fixer. They share
 * the reads list and lastHandedRead, which marks how far the walk has come and must stay fetchable
 * until the next step.
 */
#include "algo/realign/realigner.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "algo/algo_read_cache.h"
#include "algo/option_parser.h"
#include "algo/realign/realign_debug.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/sysinfo.h"
#include "base/timer.h"
#include "genome/fasta.h"
#include "genome/interval_list.h"
#include "index/genome_index.h"
#include "reads/read.h"
#include "reads/read_cache.h"
#include "reads/read_writer.h"
#include "vcf/vcf_cache.h"

static TemplateAlgoBuilder<Realigner> g_realignerBuilder("Realigner");

// Only known_sites has a short letter and is told apart by it; the other rows are matched by name
// in the constructor, and a name it does not test itself goes to parseOption(). The row of nulls
// ends the table.
const OptionDef Realigner::kOptions[] = {
    {"known_sites", required_argument, 'k', "VCF file of known indel"},
    {"chunk_size", required_argument, 0, nullptr},
    {"bam_compression", required_argument, 0, "BAM compression: 0-9, 0-faster, 9-better (default: 6)"},
    {"output_format", required_argument, 0, nullptr},
    {"cram_write_options", required_argument, 0, "CRAM output options"},
    {"interval_list", required_argument, 0, "Interval list to create realign targets"},
    {"max_isize_for_matefix", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

namespace {

// Serves both as the limit given to finalizeNewAlignment() and as a setting of the mate fixer, so
// the two agree on how far a read may move.
constexpr int kMaxShift = 200;
constexpr int kFlushThreshold = 150000;
// Counts the reads to clean and those not to clean together, so the 20000th read collected makes
// cleanTarget() give up on realigning.
constexpr size_t kMaxTargetReads = 19999;
// Flag and defect bits of reads that are handed on but never realigned:
// unmapped, secondary, QC failure, mate on another contig, malformed,
// MAPQ 0, bad CIGAR, skipped region.
constexpr uint32_t kCleanMask = 0x3B0304;

bool isFlowName(const char* pl) {
  return pl && (!std::strcmp(pl, "454") || !std::strcmp(pl, "LS454") || !std::strcmp(pl, "IONTORRENT"));
}

// Counts operations, not bases: 40M3D60M gives 2, while 10=1X20= gives 3. cleanReads() takes a
// count of exactly 2 as a read with one gap that can propose a consensus.
int alignedOps(const Read& r) {
  int n = 0;
  for (int k = 0; k < r.n_cigar; k++) {
    const uint32_t op = bam_cigar_op(r.cigar[k]);
    n += op == BAM_CMATCH || op == BAM_CEQUAL || op == BAM_CDIFF;
  }
  return n;
}

void printAlignedRead(FILE* out, AlignedRead& a) {
  // A newStart of -1 means that no new position was set, so the read's own is shown. Both are
  // 0-based and printed 1-based.
  const int32_t ns = a.newStart != -1 ? a.newStart + 1 : static_cast<int32_t>(a.read->pos) + 1;
  std::fprintf(out, "ns=%d mismatchScore=%d alignedScore=%d realignedMappingQual=%d\t", ns, a.mismatchScore,
               a.alignedScore, a.realignedMappingQual);
  std::fprintf(out, "%s\t", a.read->name);
  const uint8_t* b = a.read->getBases();
  const uint8_t* q = a.read->getQuals();
  for (int i = 0; i < a.read->len; i++) std::fputc(b[i], out);
  std::fputc('\t', out);
  for (int i = 0; i < a.read->len; i++) std::fputc(q[i] + 33, out);
  std::fputc('\t', out);
  if (a.newCigar.empty())
    std::fputs(read_cigar_string(*a.read).c_str(), out);
  else
    printCigar(out, static_cast<int>(a.newCigar.size()), a.newCigar.data());
  std::fputc('\n', out);
}

void printConsensus(FILE* out, const Consensus& k) {
  std::fprintf(out, "Consensus(%d:%s:", k.startOffset, k.seq.c_str());
  printCigar(out, static_cast<int>(k.cigar.size()), k.cigar.data());
  std::fprintf(out, ":%d)", k.mismatchSum);
}

// The read's row and a line end.
void printReadRow(FILE* out, Read* r, bam1_t* scratch) {
  r->toBam(scratch);
  printRecordRow(out, scratch, false);
  std::fputc('\n', out);
}

// Prints 1-based, with the end left out for a single base: eventStart 99 and eventStop 104 print
// as 100-105, while 99 and 99 print as 100.
void printTargetSpan(const TargetEvent& t) {
  std::fprintf(stderr, "%s:%d", t.contig, t.eventStart + 1);
  if (t.eventStart < t.eventStop) std::fprintf(stderr, "-%d", t.eventStop + 1);
}

}  // namespace

// ---- algo ----

Realigner::Realigner(AlgoContext* context, int argc, char** argv) : ReadWriterAlgo(context, argv[0]) {
  setCommandLine(argc, argv);
  OptionParser parser;
  parser.addOptions(kOptions);
  // Help returns before the inputs are checked, so the usage text needs no reference or reads.
  // Engine::prepare() has a matching early return.
  if (ctx->mode == kModeHelp) {
    modes |= 1u << kModeHelp;
    std::fprintf(stderr,
                 QM_FMT("Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                        "         --algo %s [algo_options] output.bam\n\n"),
                 name.c_str(), name.c_str());
    parser.printUsage(stderr, QM_FMT("Options for %s:\n"), name.c_str());
    return;
  }
  std::string intervalPath;
  bool haveIntervals = false;
  int c, idx = 0;
  while ((c = parser.getopt(argc, argv, &idx)) != -1) {
    if (c == 'k') {
      knownSitePaths.push_back(option_path(name, "known_sites", optarg));
      claimInput(optarg, "known sites file");
      if (!checkVcfContigs(ctx->reference, optarg, false))
        throw InvalidArgument(name + ": Contigs in vcf " + optarg + " are not compatible with reference");
      continue;
    }
    if (c != 0) throw InvalidArgument(name + ": unknown option");
    // Long options come back as 0, and idx then tells which row of the table matched.
    const char* opt = parser.rows()[idx].name;
    if (!std::strcmp(opt, "chunk_size")) {
      chunkSize = option_int32(name, "chunk_size", optarg);
    } else if (!std::strcmp(opt, "max_isize_for_matefix")) {
      maxIsizeForMatefix = option_int32(name, "max_isize_for_matefix", optarg);
    } else if (!std::strcmp(opt, "interval_list")) {
      intervalPath = option_path(name, "interval_list", optarg);
      claimInput(optarg, "interval list");
      haveIntervals = true;
    } else if (!parseOption(opt, optarg)) {
      throw InvalidArgument(name + ": unknown option");
    }
  }
  // Exactly one argument must be left once the options are consumed, and it is the output path.
  if (optind >= argc) throw InvalidArgument(name + ": missing output file");
  if (optind + 1 < argc) throw InvalidArgument(name + ": extra argument after output");
  if (!ctx->reference) {
    if (ctx->reads) throw InvalidArgument(ERRFMT("%s: Missing reference", name.c_str()));
    throw InvalidArgument(ERRFMT("%s: Missing reference and bam input", name.c_str()));
  }
  if (!ctx->reads) throw InvalidArgument(ERRFMT("%s: Missing bam input", name.c_str()));
  output = option_path(name, "output", argv[optind]);
  claimOutputFiles();
  modes |= 1u << kModeShardedTraversal;

  // Has to wait until the reference is known to be present, because loadIntervals() reads contig
  // names from it.
  if (haveIntervals) loadIntervals(intervalPath);
  for (const std::string& p : knownSitePaths) {
    knownSites.push_back(std::make_unique<VCFCache>(p.c_str(), GenomeIndex::Param()));
    knownSites.back()->refuseUnsoundHeader();
    knownSites.back()->skipSampleColumns();
  }

  // The refusal of driver intervals sits in the else branch, so it applies only while dbglevel is
  // unset. The value is read as decimal, and text that is not a number gives 0 but still takes
  // this branch.
  if (const char* level = std::getenv("dbglevel")) {
    g_realignDebug = static_cast<uint32_t>(std::strtol(level, nullptr, 10));
  } else if (ctx->intervals) {
    throw InvalidArgument(name + ": interval is not supported");
  }
  setPlatformFlags();
}

Realigner::~Realigner() = default;

void Realigner::loadIntervals(const std::string& path) {
  IntervalList list;
  if (!list.load(path.c_str(), contig_names_of(ctx->reference->index().names())))
    throw RuntimeError(name + ": Failed to load interval list " + path);
  list.merge();
  std::vector<Contig> contigs;
  std::map<std::string, int> ids;
  ctx->reference->getContigs(contigs, ids);
  if (list.checkContigs(contigs) < 1) throw RuntimeError(name + ": the contigs in target list don't match the reference");
  // A contig without intervals has no entry in the map. prepare() then passes a null list together
  // with this flag, which stands for no targets on that contig rather than for an unrestricted
  // search.
  useIntervals = true;
  list.toMap(targetIntervals);
  // The map's names must not point into the list, which goes now.
  for (auto& [contig, ivs] : targetIntervals)
    for (Interval& iv : ivs) iv.contig = contig.c_str();
}

// Both flags are derived from the read groups of the header. allFlowPlatform starts true and only
// a group of another platform clears it, so with no header or no read groups it stays true and
// qualifiesForCleaning() turns down every read. A group without a platform counts as not flow.
void Realigner::setPlatformFlags() {
  allFlowPlatform = true;
  anyFlowPlatform = false;
  const ReadHeader* h = read_source_header(*ctx);
  if (!h) return;
  for (const ReadGroupInfo& g : h->readGroups) {
    const bool flow = isFlowName(g.platform);
    if (!flow) allFlowPlatform = false;
    if (flow) anyFlowPlatform = true;
  }
}

std::unique_ptr<Algo::Engine> Realigner::newEngine(const AlgoContext& threadCtx, int) {
  return std::make_unique<Engine>(&threadCtx, *this);
}

// ---- engine ----

Realigner::Engine::Engine(const AlgoContext* c, Realigner& algo)
    : ReadWriterAlgo::Engine(c, algo, ReadWriter::create(algo.output, c->reference, algo.writerOptions, algo.outputFormat)),
      realigner(algo),
      mateFixer(c, partWriter.get(), algo.maxIsizeForMatefix, kMaxShift, kFlushThreshold) {
  // Each engine gets its own copies, since it sets the contig and advances the window of its
  // caches independently of the other engines.
  for (const std::unique_ptr<VCFCache>& k : algo.knownSites) known.push_back(std::make_unique<VCFCache>(*k));
}

Realigner::Engine::~Engine() {
  mateFixer.reset(0);
  known.clear();
}

// Widens the shard on both sides and resets all state left from the previous shard. The target
// search still gets the original shard bounds, while begin and end hold the widened ones.
void Realigner::Engine::prepare() {
  if (ctx->mode == kModeHelp) return;
  ReadWriterAlgo::Engine::prepare();
  // Computed in 64 bits because loci are unsigned and begin - m could wrap. With a maximum insert
  // size of 3000 the margin is 3500: a begin of 1000000 becomes 996500, and a begin of 2000
  // becomes 0. The end is capped at the contig length.
  const int64_t m = int64_t(realigner.maxIsizeForMatefix) + 500;
  const int64_t contigLength = ctx->contig ? int64_t(ctx->contig->end) : int64_t(end);
  begin = int64_t(begin) < m ? 0 : static_cast<Locus>(int64_t(begin) - m);
  end = static_cast<Locus>(std::min(int64_t(end) + m, contigLength));
  // Must follow the widening, so that the search for targets covers the margin before the shard as
  // well.
  lastTargetLocus = begin;
  lastHandedRead = nullptr;
  targets.clear();
  reads.clear();
  for (const std::unique_ptr<VCFCache>& k : known) k->setContig(ctx->shard.contig);
  if (g_realignDebug & kDbgMateFixer) mateFixer.debugStream = stderr;
  mateFixer.reset(begin);
  contigIntervals = nullptr;
  if (realigner.useIntervals) {
    auto it = realigner.targetIntervals.find(ctx->shard.contig);
    if (it != realigner.targetIntervals.end()) contigIntervals = &it->second;
  }
  search.reset(realigner.useIntervals, contigIntervals, ctx->shard.start, ctx->shard.end);
}

// Searches [a, count) for targets; count is an end locus, not a length. An empty range returns at
// once, which happens when a step brings no new loci. targetReads is emptied afterwards because it
// holds pointers to reads owned by the cache.
void Realigner::Engine::createTargets(Locus a, Locus count) {
  if (a >= count) return;
  events.clear();
  for (const std::unique_ptr<VCFCache>& k : known) k->fetch(a, count, events);
  targetReads.clear();
  ctx->reads->getReads(a, count, realigner.targetReadMask, targetReads);
  search.search(ctx->shard.contig, a, count, events, targetReads, targets);
  targetReads.clear();
}

// Handles one step: finds targets up to its end, fetches the reads not handed on yet, and cleans
// the targets that are complete. One target may be carried over to the next step, and begin is
// then moved as far forward as that target, the last handed read and the mate fixer allow.
void Realigner::Engine::exec(Locus stepStart, Locus stepEnd) {
  static TimerStat* vcfTimer = get_timer("vcfadvance");
  static TimerStat* targetTimer = get_timer("execCreateTarget");
  static TimerStat* fetchTimer = get_timer("readfetch");
  static TimerStat* alignTimer = get_timer("execTargetAlign");
  Locus c = stepEnd;
  const bool last = c == ctx->shard.end;
  // The last step runs on to the widened end, so that the margin behind the shard is processed
  // too.
  if (last) c = end;
  {
    TimerScope t(vcfTimer);
    for (const std::unique_ptr<VCFCache>& k : known) k->advance(begin, c);
  }
  {
    TimerScope t(targetTimer);
    // Starts where the previous search stopped, not at begin, which may lie further back;
    // otherwise loci would be searched twice and their events added again.
    createTargets(lastTargetLocus, c);
    lastTargetLocus = std::max(lastTargetLocus, c);
  }
  // Fetching from the position of the last handed read brings that read back into the list, where
  // trimToLastHanded() needs to find it.
  const Locus F = lastHandedRead ? std::max(begin, lastHandedRead->pos) : begin;
  if (g_realignDebug & kDbgStep) std::fprintf(stderr, "s = %d e = %d s_ = %d \n", stepStart, c, F);
  {
    TimerScope t(fetchTimer);
    reads.clear();
    // The mask is 0 here, unlike in createTargets(), because reads that cannot be realigned must
    // still be passed on to the output.
    ctx->reads->getReads(F, c, 0, reads);
  }
  {
    TimerScope t(alignTimer);
    if (targets.empty()) {
      emitReads(c);
    } else {
      // The last target is set apart because evidence from the next step may still merge into it.
      // The earlier ones are finished and can be cleaned now, each after the reads that end before
      // it have been emitted.
      TargetEvent held = std::move(targets.back());
      targets.pop_back();
      for (TargetEvent& x : targets) {
        emitReads(x.emitPoint());
        cleanTarget(x);
      }
      targets.clear();
      // Reads ending at or before this point do not reach the held target, so they can go on
      // whether or not it is cleaned in this step.
      emitReads(held.emitPoint());
      // The target is complete once the step reaches the farthest end of its evidence: with
      // farestPos 20150, a step ending at 20000 keeps it and one ending at 21000 cleans it. On the
      // last step no more evidence can come.
      if (last || held.farestPos <= 0 || c >= static_cast<uint32_t>(held.farestPos)) {
        cleanTarget(held);
        emitReads(c);
      } else {
        // Has to be read before the move. A target that is kept but is not cleanable as it stands
        // holds back no reads, so they are emitted up to the end of the step.
        const bool cleanable = held.cleanable();
        targets.push_back(std::move(held));
        if (!cleanable) emitReads(c);
      }
    }
  }
  if (last) {
    // No read ends beyond this limit, so all that remain in the list are emitted before the mate
    // fixer is flushed.
    emitReads(0xFFFFFFFFu);
    mateFixer.flushAtShardEnd();
    reads.clear();
  }
  // The next begin is the smallest of the step end, the start of the held target, the last handed
  // read and the mate fixer's position, but never less than the old begin. With 20000, 19800,
  // 19650 and 19100 it becomes 19100. Moving further would let the caches drop records that the
  // next step still needs.
  const Locus b = begin;
  Locus next = c;
  if (!targets.empty() && targets.front().eventStart >= 0) {
    const TargetEvent& t = targets.front();
    const Locus s = std::max(t.start, static_cast<uint32_t>(t.eventStart));
    if (s > 0 && t.eventStart <= t.eventStop && t.eventStop - t.eventStart <= 499) next = s;
  }
  if (lastHandedRead) next = std::max(b, std::min(next, lastHandedRead->pos));
  next = std::max(b, std::min(next, mateFixer.lastMateFixLoc));
  if (g_realignDebug & kDbgAfterExec) {
    std::fprintf(stderr,
                 "after exec %d, last_output_readpos=%d, lastMateFixLoc=%d, newstart=%d read_cnt=%lu curr_mem=%d "
                 "peak_mem=%d ",
                 stepStart, lastHandedRead ? static_cast<int>(lastHandedRead->pos) : -1,
                 static_cast<int>(mateFixer.lastMateFixLoc), next, static_cast<unsigned long>(reads.size()),
                 static_cast<int>(current_rss_bytes() >> 20), static_cast<int>(peak_rss_bytes() >> 20));
    if (targets.empty())
      std::fputc('\n', stderr);
    else
      std::fprintf(stderr, "remaining ev : %d-%d\n", targets.back().eventStart + 1, targets.back().farestPos + 1);
  }
  begin = next;
  // The list holds pointers into the read cache, which may drop reads once
  // the window moves: keep only what the next step fetches again.
  if (last) lastHandedRead = nullptr;
}

// Drops the nodes before the last handed read, so that it becomes the first node. The match is by
// pointer, not by name or position. If the read is not in the list, there is no telling which
// reads were already handed on; the list is emptied and false tells the caller to stop, so that
// none is written twice.
bool Realigner::Engine::trimToLastHanded() {
  if (!lastHandedRead) return true;
  auto it = std::find(reads.begin(), reads.end(), lastHandedRead);
  if (it == reads.end()) {
    reads.clear();
    return false;
  }
  reads.erase(reads.begin(), it);
  return true;
}

// Makes the read at it the last handed one and removes its predecessor. With A handed last,
// handing over B turns A, B, C into B, C. The iterator must be the next unhanded node, so callers
// run trimToLastHanded() first. The node of it itself stays in the list, so callers may still
// advance from it.
void Realigner::Engine::handOver(std::list<Read*>::iterator it) {
  // The list's first node is the last handed read, when there is one.
  if (lastHandedRead) reads.pop_front();
  lastHandedRead = *it;
}

void Realigner::Engine::emitReads(Locus limit) {
  if (!trimToLastHanded()) return;
  auto it = reads.begin();
  if (lastHandedRead) ++it;
  // Stops at the first read that reaches past the limit, even if later ones end before it, because
  // reads must be handed on in list order. The reads behind a long one wait with it.
  while (it != reads.end() && (*it)->end <= limit) {
    Read* r = *it;
    handOver(it);
    ++it;
    BufferedRead* b = BufferedRead::forRead(r);
    if (g_realignDebug & kDbgEmit) {
      std::fputs("emit ", stderr);
      printRecordRow(stderr, b->bam, false);
      std::fputc('\n', stderr);
    }
    mateFixer.addRead(b, true);
  }
}

bool Realigner::Engine::isFlowPlatform(const Read* r) const { return r->rg && isFlowName(r->rg->platform); }

// Decides whether a read may be realigned; one that fails is still output unchanged. The insert
// size test lets exactly 3000 and -3000 pass.
bool Realigner::Engine::qualifiesForCleaning(const Read* r) const {
  if (realigner.allFlowPlatform) return false;
  if (static_cast<int32_t>(r->pos) == -1) return false;
  // Duplicates and reads of MAPQ 255 pass this mask although kTargetReadMask stops them: they show
  // no targets, but are realigned along with the others.
  if (r->flagWord() & kCleanMask) return false;
  if (r->isize < -3000 || r->isize > 3000) return false;
  // The read group is looked up only when the header mixes platforms; with none of the flow type
  // there is nothing to exclude.
  if (realigner.anyFlowPlatform && isFlowPlatform(r)) return false;
  return true;
}

// Collects the unhanded reads that start at or before the end of the target, realigns those that
// qualify and outputs all of them together. Reads that overlap but do not qualify are collected
// too, since they have to keep their place in the output order.
void Realigner::Engine::cleanTarget(TargetEvent& target) {
  static TimerStat* separateTimer = get_timer("separateReadsToClean");
  static TimerStat* cleanTimer = get_timer("cleanRead");
  if (!target.cleanable()) return;
  const Shard& shard = ctx->shard;
  // Widened shards overlap their neighbours, so a target may be met by more than one of them. Only
  // the shard that holds its start prints it.
  if ((g_realignDebug & kDbgTarget) && static_cast<uint32_t>(target.eventStart) >= shard.start &&
      static_cast<uint32_t>(target.eventStart) < shard.end) {
    printTargetSpan(target);
    std::fputc('\n', stderr);
  }
  std::vector<Read*> readsToClean, readsNotToClean;
  RealignedMap realigned;
  // The map owns the AlignedRead objects that cleanReads() puts into it, and this guard frees them
  // on every return. It is declared after the map, so it is destroyed while the map still exists.
  struct Release {
    RealignedMap& map;
    ~Release() {
      static TimerStat* timer = get_timer("cleanAlignedReadMem");
      TimerScope t(timer);
      for (auto& [read, aligned] : map) delete aligned;
      map.clear();
    }
  } release{realigned};
  {
    TimerScope t(separateTimer);
    if (!trimToLastHanded()) return;
    auto it = reads.begin();
    if (lastHandedRead) ++it;
    const uint32_t stop = static_cast<uint32_t>(target.eventStop);
    const uint32_t start = static_cast<uint32_t>(target.eventStart);
    while (it != reads.end() && (*it)->pos <= stop) {
      Read* r = *it;
      handOver(it);
      ++it;
      // The end is exclusive: a read ending at 200 overlaps a target starting at 199 but not one
      // starting at 200.
      if (r->end > start) {
        (qualifiesForCleaning(r) ? readsToClean : readsNotToClean).push_back(r);
        if (readsToClean.size() + readsNotToClean.size() > kMaxTargetReads) {
          // Too deep to realign: the reads go on as they are.
          outputCleanedReads(readsToClean, readsNotToClean, realigned);
          // Reads not reached yet stay in the list behind lastHandedRead, where a later
          // emitReads() or target picks them up.
          return;
        }
      } else {
        // A read that ends before the target can still be in the list when a longer read ahead of
        // it stopped emitReads(). It is output with the target's reads to keep the order.
        readsNotToClean.push_back(r);
      }
    }
  }
  if (!readsToClean.empty()) {
    TimerScope t(cleanTimer);
    cleanReads(target, readsToClean, realigned);
  }
  if (!readsToClean.empty() || !readsNotToClean.empty()) outputCleanedReads(readsToClean, readsNotToClean, realigned);
}

// Keeps one consensus for each sequence, and the first one wins together with its CIGAR. Known
// indels are added before those from reads, so they take precedence. The argument is moved from
// only when it is new.
void Realigner::Engine::addConsensus(Consensus& k) {
  for (const Consensus& have : altConsenses)
    if (have.seq == k.seq) return;
  altConsenses.push_back(std::move(k));
}

void Realigner::Engine::addKnownConsensuses(const std::vector<Read*>& R, Locus leftmost, Locus rightmost,
                                            Locus refStart, Locus refEnd) {
  // Reuses the buffer of createTargets(), which has finished with it by now. The fetch starts no
  // earlier than begin, the locus the caches were last advanced to.
  events.clear();
  const Locus from = std::max(leftmost, begin);
  if (from < rightmost)
    for (const std::unique_ptr<VCFCache>& k : known) k->fetch(from, rightmost, events);
  if (events.empty()) return;
  std::vector<const VCFEvent*> taken;
  std::vector<bool> used(events.size(), false);
  for (const Read* r : R) {
    // Takes an event once, at the first read that touches it, so the order of taken follows the
    // reads and not the file. The test also admits an event that ends exactly where a read starts;
    // the coverage test further down is stricter.
    for (size_t i = 0; i < events.size(); i++) {
      if (used[i]) continue;
      if (events[i]->end >= r->pos && events[i]->start < r->end) {
        used[i] = true;
        taken.push_back(events[i]);
      }
    }
  }
  for (const VCFEvent* ev : taken) {
    if (ev->end < leftmost || ev->start >= rightmost) continue;
    const std::string_view ref(ev->column(1), ev->columnLength(1));
    const std::string_view alt(ev->column(2), ev->columnLength(2));
    const int refLength = static_cast<int>(ref.size()), altLength = static_cast<int>(alt.size());
    if ((refLength == 1 && altLength == 1) || alt.find(',') != std::string_view::npos) continue;
    if (classifyAllele(ref, refLength, alt) != kAlleleIndel) continue;
    // Only plain indels are used: one allele is a single base and both begin with the same base,
    // such as A to ATG or ATG to A.
    const bool simple = (refLength == 1 && altLength > 1) || (altLength == 1 && refLength > 1);
    if (!simple || ref[0] != alt[0]) continue;
    // The whole reference allele must lie inside the window with at least one base to spare: with
    // refEnd 1000, a 10-base allele at 990 is refused and one at 989 is accepted. The sum is done
    // in 64 bits so that it cannot wrap.
    if (ev->start < refStart || int64_t(ev->start) + refLength >= int64_t(refEnd)) continue;
    bool anyCovered = false;
    const Locus coverEnd = std::min(ev->end, refEnd);
    // At least one base of the event must lie under the aligned span of a read to be cleaned.
    for (Locus p = ev->start; p < coverEnd && !anyCovered; p++) anyCovered = covered[p - refStart] != 0;
    if (!anyCovered) continue;
    Consensus k;
    // The allele is a view into the record and need not end in a null character, so a temporary
    // string supplies one; it lives until the call returns.
    createConsensus(window, refStart, ev->start, refLength, std::string(alt).c_str(), k);
    addConsensus(k);
  }
}

// Tests whether one alternative consensus fits the reads better than the reference, and puts the
// reads it moves into realigned. R must not be empty and must be sorted by position. Each early
// return leaves realigned untouched, and cleanTarget() then outputs all reads with their old
// alignment.
void Realigner::Engine::cleanReads(TargetEvent& target, std::vector<Read*>& R, RealignedMap& realigned) {
  static TimerStat* checkTimer = get_timer("cleanReads_check");
  static TimerStat* rangeTimer = get_timer("cleanReads_getRange");
  static TimerStat* coverTimer = get_timer("cleanReads_getCoveredByRead");
  static TimerStat* refTimer = get_timer("cleanReads_fetchRef");
  static TimerStat* knownTimer = get_timer("cleanReads_generateAltConByKnown");
  static TimerStat* readConTimer = get_timer("cleanReads_generateAltConByRead");
  static TimerStat* coopTimer = get_timer("cleanReads_findBestConCoop");
  static TimerStat* serialTimer = get_timer("cleanReads_findBestCon");
  static TimerStat* realignTimer = get_timer("cleanReads_realignReads");
  const bool dbg = g_realignDebug & kDbgClean;
  {
    TimerScope t(checkTimer);
    // Skips the target if it lies within the maximum insert size of the last forced flush: after a
    // flush at 50000 with a maximum of 3000, a first read at 53000 is skipped and one at 53001
    // goes on.
    if (mateFixer.lastForcedFlushPos != -1 &&
        static_cast<uint32_t>(mateFixer.lastForcedFlushPos + mateFixer.maxIsize) >= R.front()->pos)
      return;
    if (dbg) {
      std::fputs("clean reads for ", stderr);
      printTargetSpan(target);
      std::fputc('\n', stderr);
      bam1_t* rec = bam_record_new();
      for (Read* r : R) printReadRow(stderr, r, rec);
      bam_record_free(rec);
      std::fputs("-----\n", stderr);
    }
  }
  Locus leftmost, rightmost, refStart, refEnd;
  {
    TimerScope t(rangeTimer);
    int lead = 0, trail = 0;
    R.front()->getSoftClips(lead, trail);
    // Loci are unsigned, so a clip longer than the position is cut off at 0: position 5 with 12
    // clipped bases gives 0, not a huge number.
    const Locus unclipped = R.front()->pos < static_cast<Locus>(lead) ? 0 : R.front()->pos - lead;
    leftmost = std::min(static_cast<Locus>(target.eventStop), unclipped);
    rightmost = static_cast<Locus>(target.eventStart);
    for (const Read* r : R) {
      r->getSoftClips(lead, trail);
      rightmost = std::max(rightmost, r->end + static_cast<Locus>(trail));
    }
    // Leaves 30 reference bases on both sides of the reads. A first read at 1000 with 10 clipped
    // bases gives leftmost 990 and refStart 960, if the target does not end earlier.
    refStart = leftmost < 30 ? 0 : leftmost - 30;
    refEnd = rightmost + 30;
  }
  {
    TimerScope t(coverTimer);
    // Indexed by locus minus refStart. The aligned span from pos to end is marked, so bases
    // deleted in a read count as covered and soft clips do not.
    covered.assign(refEnd - refStart, 0);
    for (const Read* r : R)
      for (Locus p = std::max(r->pos, refStart); p < r->end && p < refEnd; p++) covered[p - refStart] = 1;
  }
  {
    TimerScope t(refTimer);
    window.resize(refEnd - refStart + 1);
    const int n = ctx->reference->fetch(ctx->shard.contig, refStart, refEnd, window.data());
    if (n <= 0) return;
    // refEnd is not capped at the contig end, so the window is cut to the number of bases fetched.
    // Later steps take its size, not refEnd, as the bound.
    window.resize(static_cast<size_t>(n));
    if (dbg) std::fprintf(stderr, "leftMostIndex=%d ref=%s\n", refStart + 1, window.c_str());
  }
  altConsenses.clear();
  altReads.clear();
  refReads.clear();
  // altReads owns its objects until the last loop hands some of them to realigned. This guard
  // frees whatever is left on every return.
  struct ReleaseAlt {
    std::vector<AlignedRead*>& reads;
    ~ReleaseAlt() {
      for (AlignedRead* a : reads) delete a;
      reads.clear();
    }
  } releaseAlt{altReads};
  {
    TimerScope t(knownTimer);
    addKnownConsensuses(R, leftmost, rightmost, refStart, refEnd);
    if (dbg) {
      std::fputs("altConsenses from knownIndels:\n", stderr);
      for (const Consensus& k : altConsenses) {
        printConsensus(stderr, k);
        std::fputc('\n', stderr);
      }
    }
  }
  uint64_t totalRawMismatchSum = 0;
  {
    TimerScope t(readConTimer);
    const int W = static_cast<int>(window.size());
    for (Read* r : R) {
      if (r->n_cigar == 0) {
        refReads.push_back(r);
        continue;
      }
      int lead = 0, trail = 0;
      r->getSoftClips(lead, trail);
      const int32_t s = mismatchQualSum(*r, window, refStart, lead, trail, 0, INT32_MAX);
      // A read without mismatches against the reference has nothing to gain and takes no part in
      // choosing a consensus.
      if (s <= 0) {
        refReads.push_back(r);
        continue;
      }
      auto* a = new AlignedRead(r, lead, trail);
      altReads.push_back(a);
      const bool twoBlocks = alignedOps(*r) == 2;
      if (twoBlocks) {
        a->setCigarFromRead();
        Cigar leftAligned;
        const char* bases = reinterpret_cast<const char*>(r->getBases());
        leftAlignIndel(a->newCigar, window.data(), W, bases + lead, r->len - lead,
                       static_cast<int>(int64_t(r->pos) - int64_t(refStart)), 0, leftAligned);
        // Shifting the gap left can bring a deletion to the very start of the read, where it has
        // no aligned bases before it and only moves the start, so it is dropped.
        if (!leftAligned.empty() && bam_cigar_op(leftAligned.front()) == BAM_CDEL)
          leftAligned.erase(leftAligned.begin());
        a->newCigar = std::move(leftAligned);
      }
      a->mismatchScore = s;
      // Duplicates are tested and moved like the others but add nothing to this sum, so copies of
      // one fragment do not raise the total that the best consensus has to beat.
      if (!(r->flag & 0x400)) totalRawMismatchSum += static_cast<uint64_t>(s);
      a->alignedScore = alignedMismatchQualSum(*r, window, refStart);
      if (twoBlocks) {
        Consensus k;
        if (consensusFromRead(window, refStart, *a, k)) {
          // addConsensus() does not report whether it kept the consensus, so the size before the
          // call shows whether there is a new one to print.
          const size_t before = altConsenses.size();
          addConsensus(k);
          if (dbg && altConsenses.size() > before) {
            std::fputs("generate consensus by read:\n", stderr);
            printAlignedRead(stderr, *a);
            printConsensus(stderr, altConsenses.back());
            std::fputc('\n', stderr);
          }
        }
      }
    }
    if (dbg) {
      std::fprintf(stderr, "From reads totalRawMismatchSum=%lu\n", static_cast<unsigned long>(totalRawMismatchSum));
      std::fputs("altConsenses:\n", stderr);
      for (const Consensus& k : altConsenses) {
        printConsensus(stderr, k);
        std::fputc('\n', stderr);
      }
      std::fputs("refReads:\n", stderr);
      bam1_t* rec = bam_record_new();
      for (Read* r : refReads) printReadRow(stderr, r, rec);
      bam_record_free(rec);
      std::fputs("altReads:\n", stderr);
      for (AlignedRead* a : altReads) printAlignedRead(stderr, *a);
    }
  }
  Consensus* best = nullptr;
  const int64_t work = int64_t(altReads.size()) * int64_t(altConsenses.size());
  // Uses the thread pool only when there are enough pairs of read and consensus and more than one
  // consensus to share out. With chunk_size 1000, 300 reads and 4 consensuses make 1200 pairs and
  // use the pool; with 3 consensuses the 900 pairs are done serially.
  if (realigner.chunkSize > 0 && ctx->pool && int64_t(realigner.chunkSize) < work && altConsenses.size() > 1) {
    TimerScope t(coopTimer);
    best = cleanReads_findBestConCoop(ctx->pool, window, refStart, altReads, altConsenses, placements,
                                      realigner.chunkSize);
  } else {
    TimerScope t(serialTimer);
    best = cleanReads_findBestCon(window, refStart, altReads, altConsenses, placements);
  }
  // Used only for the debug line. Sums of 480 and 400 give 8.0, and -1.0 stands for no consensus
  // at all.
  const double improvement = best ? (double(totalRawMismatchSum) - double(best->mismatchSum)) * 0.1 : -1.0;
  if (dbg) {
    if (best) {
      std::fputs("bestConsensus:", stderr);
      printConsensus(stderr, *best);
      std::fputs("\nreadIdx", stderr);
      for (const Placement& p : placements) std::fprintf(stderr, ":%d-%d", p.readIdx, p.offset);
      std::fputc('\n', stderr);
    }
    std::fprintf(stderr, "realign improve:%d*0.001\n", static_cast<int>(std::lround(improvement * 1000)));
  }
  TimerScope t(realignTimer);
  // A gain of 5.0 is a summed quality of 50; the products are exact in
  // tenths, so compare the integer sums.
  if (!best || double(totalRawMismatchSum) - double(best->mismatchSum) < 50.0) return;
  Cigar leftAligned;
  // The gap is shifted left before any read is placed, so that all reads take over the same
  // position for it.
  leftAlignIndel(best->cigar, window.data(), static_cast<int>(window.size()), best->seq.data(),
                 static_cast<int>(best->seq.size()), best->startOffset, best->startOffset, leftAligned);
  best->cigar = std::move(leftAligned);
  if (dbg) {
    std::fputs("left aligned bestConsensus:", stderr);
    printConsensus(stderr, *best);
    std::fputs("\nupdated reads:\n", stderr);
  }
  // All or nothing: if a single read cannot be placed on the consensus, the whole target keeps its
  // old alignments, and no read has been put into realigned by then.
  for (const Placement& p : placements)
    if (!placeReadOnConsensus(*best, refStart, *altReads[static_cast<size_t>(p.readIdx)], p.offset)) return;
  if (!reducesMismatchColumns(altReads, window, refStart, stderr)) return;
  for (const Placement& p : placements) {
    // A reference to the slot, not a copy of the pointer, so that setting it to null below takes
    // the object out of altReads.
    AlignedRead*& a = altReads[static_cast<size_t>(p.readIdx)];
    if (!a->finalizeNewAlignment(kMaxShift)) continue;
    // A read that would land behind what the mate fixer has written keeps
    // its alignment: it could be neither written in order nor dropped.
    if (static_cast<uint32_t>(a->newStart) < mateFixer.lastMateFixLoc) continue;
    // Raises the mapping quality by 10 up to 254, so 60 becomes 70 and 250 becomes 254. A value of
    // 255 means that the quality is unavailable and is kept.
    a->realignedMappingQual = a->read->mapq == 255 ? 255 : std::min(a->read->mapq + 10, 254);
    a->computeNM(window, refStart);
    // Ownership passes to the map here. The slot must be cleared afterwards, or both guards would
    // delete the same object.
    realigned[a->read] = a;
    if (dbg) printAlignedRead(stderr, *a);
    a = nullptr;
  }
  altReads.erase(std::remove(altReads.begin(), altReads.end(), nullptr), altReads.end());
}

// Puts realigned and unchanged reads back into one sorted sequence and feeds it to the mate fixer.
// Reads without an entry in realigned go out with their old alignment.
void Realigner::Engine::outputCleanedReads(const std::vector<Read*>& toClean, const std::vector<Read*>& notToClean,
                                           RealignedMap& realigned) {
  static TimerStat* timer = get_timer("outputCleanedReads");
  TimerScope t(timer);
  const bool dbg = g_realignDebug & kDbgClean;
  if (dbg) {
    bam1_t* rec = bam_record_new();
    std::fputs("readsNotToClean:\n", stderr);
    for (Read* r : notToClean) printReadRow(stderr, r, rec);
    std::fputs("readsToClean:\n", stderr);
    for (Read* r : toClean) {
      auto it = realigned.find(r);
      if (it == realigned.end()) {
        printReadRow(stderr, r, rec);
        continue;
      }
      printRecordRow(stderr, it->second->getRecord(false), false);
      std::fputc('\n', stderr);
    }
    std::fputs("-----\n", stderr);
    bam_record_free(rec);
  }
  std::vector<std::unique_ptr<BufferedRead>> out;
  out.reserve(toClean.size() + notToClean.size());
  for (Read* r : notToClean) out.emplace_back(BufferedRead::forRead(r));
  for (Read* r : toClean) {
    auto it = realigned.find(r);
    out.emplace_back(it != realigned.end() ? BufferedRead::forRealigned(*it->second) : BufferedRead::forRead(r));
  }
  // Realigned reads may have a new start, and the two input lists are each in order only on their
  // own, so the whole set is sorted again. The stable sort keeps reads that compare equal in the
  // order in which they were added.
  std::stable_sort(out.begin(), out.end(), [](const std::unique_ptr<BufferedRead>& a,
                                              const std::unique_ptr<BufferedRead>& b) {
    return readOrderLess(a.get(), b.get());
  });
  for (std::unique_ptr<BufferedRead>& b : out) {
    if (g_realignDebug & kDbgEmit) {
      std::fputs("emit ", stderr);
      printRecordRow(stderr, b->bam, false);
      std::fputc('\n', stderr);
    }
    // The mate fixer takes over the object, so the pointer is released rather than lent.
    mateFixer.addRead(b.release(), false);
  }
}
