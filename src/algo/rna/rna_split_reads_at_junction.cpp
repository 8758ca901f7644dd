/*
 * Walks a shard in steps and writes its reads cut at their N operations. For each step exec
 * derives an output window that trails the step by readahead and loads the reference and reads
 * around it; splitStep then cuts, filters and sorts the pieces into out_, and writePieces writes
 * those that start in the window. The reference fields must be set before splitStep, which passes
 * them to the junction context. Two histograms of counts per step travel from the engine through
 * done and merge to finish, which prints their maxima and writes them out on request.
 */
#include "algo/rna/rna_split_reads_at_junction.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "algo/option_parser.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/parse_number.h"
#include "base/timer.h"
#include "genome/fasta.h"
#include "reads/read.h"
#include "reads/read_cache.h"
#include "reads/read_writer.h"
#include "sam/bam_record.h"

static TemplateAlgoBuilder<RNASplitReadsAtJunction> g_rnaSplitBuilder("RNASplitReadsAtJunction");

namespace {

// Behind the writer's first three rows (compression, format, CRAM options).
const OptionDef kRnaSplitOptions[] = {
    {"readahead", required_argument, 0, nullptr},
    {"readbehind", required_argument, 0, nullptr},
    {"splices_hist", required_argument, 0, nullptr},
    {"reads_hist", required_argument, 0, nullptr},
    {"reassign_mapq", required_argument, 0, "Set mapq mapping as mapq_from:mapq_to"},
    {"ignore_overhang", no_argument, 0, "Do not fix overhanging sections of the reads"},
    {"overhang_max_bases", required_argument, 0, "Maximum bases in overhang, no clip if > (default: 40)"},
    {"overhang_max_mismatches", required_argument, 0, "Maximum mismatches in overhang, clip if > (default: 1)"},
    {nullptr, 0, 0, nullptr},
};

int64_t floor0(int64_t v) { return v < 0 ? 0 : v; }

}  // namespace

// The width is about a twentieth of n with its leading digit raised to 1, 2, 5 or 10. For n = 700,
// t is 35: the digit 3 becomes 5, the second digit adds a factor of ten, and the width of 50 makes
// 15 bins.
int32_t step_histogram_bin_width(int32_t n) {
  const int64_t t = (int64_t(n) + 10) / 20;
  // Below 10 the rule has no round width to give: one bin per count.
  if (t <= 0) return 1;
  const std::string digits = std::to_string(t);
  const int d = digits[0] - '0';
  int64_t w = d == 1 ? 1 : d == 2 ? 2 : d <= 5 ? 5 : 10;
  for (size_t i = 1; i < digits.size(); ++i) w *= 10;
  return static_cast<int32_t>(std::min<int64_t>(w, INT32_MAX));
}

// A key is a count per step, its value the number of steps with that count. Each line holds a
// bin's lower edge and its steps, empty bins included: {0: 2, 3: 1} prints the pairs 0 2, 1 0, 2 0
// and 3 1. Negative keys are left out.
std::string format_step_histogram(const StepHistogram& hist) {
  if (hist.empty()) return "";
  const int32_t n = std::max(hist.rbegin()->first, 0);
  const int32_t w = step_histogram_bin_width(n);
  std::vector<int64_t> bins(static_cast<size_t>(n / w) + 1, 0);
  for (const auto& [key, steps] : hist)
    if (key >= 0) bins[static_cast<size_t>(key / w)] += steps;
  std::string text;
  char line[64];
  for (size_t i = 0; i < bins.size(); ++i) {
    std::snprintf(line, sizeof line, "%zu %lld\n", i * static_cast<size_t>(w), static_cast<long long>(bins[i]));
    text += line;
  }
  return text;
}

// ---- algo ----

RNASplitReadsAtJunction::RNASplitReadsAtJunction(AlgoContext* ctx, int argc, char** argv)
    : ReadWriterAlgo(ctx, argv[0]) {
  setCommandLine(argc, argv);
  OptionParser parser;
  for (int i = 0; i < 3; ++i) parser.addOption(ReadWriterAlgo::kOptions[i]);
  parser.addOptions(kRnaSplitOptions);
  // Help returns before the checks below, so it needs no output file, reference or reads.
  if (ctx->mode == kModeHelp) {
    modes |= 1u << kModeHelp;
    std::fprintf(stderr,
                 QM_FMT("Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                        "         --algo %s --reassign_mapq 255:60 [algo_options] \\\n         output.bam\n\n"),
                 name.c_str(), name.c_str());
    parser.printUsage(stderr, QM_FMT("Options for %s:\n"), name.c_str());
    return;
  }
  auto integer = [this](const char* option, const char* arg) {
    int64_t v = 0;
    if (parse_integer(arg, 10, INT32_MIN, INT32_MAX, &v) != 0)
      throw InvalidArgument(ERRFMT("%s: Invalid %s value %s, an integer expected", name.c_str(), option, arg));
    return static_cast<int32_t>(v);
  };
  int c, idx = 0;
  while ((c = parser.getopt(argc, argv, &idx)) != -1) {
    if (c != 0) throw InvalidArgument(name + ": invalid option " + static_cast<char>(c));
    const char* option = parser.rows()[idx].name;
    // The writer sees each option first; a name it accepts does not reach the comparisons below.
    if (parseOption(option, optarg)) continue;  // the writer's rows
    if (!std::strcmp(option, "readahead")) readahead = integer(option, optarg);
    else if (!std::strcmp(option, "readbehind")) readbehind = integer(option, optarg);
    else if (!std::strcmp(option, "splices_hist")) splices_hist = option_path(name, option, optarg);
    else if (!std::strcmp(option, "reads_hist")) reads_hist = option_path(name, option, optarg);
    else if (!std::strcmp(option, "reassign_mapq")) parseReassignMapq(optarg);
    else if (!std::strcmp(option, "ignore_overhang")) ignore_overhang = true;
    else if (!std::strcmp(option, "overhang_max_bases")) overhang_max_bases = integer(option, optarg);
    else if (!std::strcmp(option, "overhang_max_mismatches")) overhang_max_mismatches = integer(option, optarg);
  }
  if (optind >= argc) throw InvalidArgument(name + ": missing output file");
  if (optind + 1 < argc) throw InvalidArgument(name + ": extra argument after output");
  if (!ctx->reference) {
    if (ctx->reads) throw InvalidArgument(ERRFMT("%s: Missing reference", name.c_str()));
    throw InvalidArgument(ERRFMT("%s: Missing reference and bam input", name.c_str()));
  }
  if (!ctx->reads) throw InvalidArgument(ERRFMT("%s: Missing bam input", name.c_str()));
  // A step writes what starts in its output window, which trails the step
  // by readahead; a negative lag would leave the start of every shard to
  // no step.
  if (readahead < 0)
    throw InvalidArgument(ERRFMT("%s: Invalid readahead value %d, 0 or more expected", name.c_str(), readahead));
  // A step reads from twice readahead behind its start: reads dropped
  // earlier than that would be lost.
  readbehind = static_cast<int32_t>(std::max<int64_t>(readbehind, 2 * int64_t(readahead)));
  output = option_path(name, "output", argv[optind]);
  claimOutputFiles();
  for (const std::string* hist : {&reads_hist, &splices_hist})
    if (!hist->empty()) claimOutput(*hist);
  modes |= 1u << kModeTraversal | 1u << kModeShardedTraversal | 1u << kModeNonTraversal;
}

// 255:60 turns quality 255 into 60. A missing colon counts as EINVAL for both halves, while other
// nonzero codes get the range message. The fields are set last, so a rejected argument changes
// neither.
void RNASplitReadsAtJunction::parseReassignMapq(const char* arg) {
  const char* colon = std::strchr(arg, ':');
  int64_t from = 0, to = 0;
  const int rcFrom = colon ? parse_integer(std::string(arg, colon).c_str(), 10, 0, 255, &from) : EINVAL;
  const int rcTo = colon ? parse_integer(colon + 1, 10, 0, 255, &to) : EINVAL;
  if (rcFrom == EINVAL || rcTo == EINVAL)
    throw InvalidArgument(name + ": invalid reassign_mapq value, \"from:to\" expected");
  if (rcFrom != 0 || rcTo != 0) throw InvalidArgument(name + ": invalid mapq values, [0,255] expected");
  mapq_from = static_cast<int32_t>(from);
  mapq_to = static_cast<int32_t>(to);
}

std::unique_ptr<Algo::Engine> RNASplitReadsAtJunction::newEngine(const AlgoContext& threadCtx, int) {
  return std::make_unique<Engine>(&threadCtx, *this,
                                  ReadWriter::create(output, threadCtx.reference, writerOptions, outputFormat));
}

// r refers to the object that result owns, so the histograms have to be added before result is
// moved into the base class. Being sums, they do not depend on the order in which shards are
// merged.
void RNASplitReadsAtJunction::merge(const Shard& shard, std::unique_ptr<Algo::Result> result) {
  const Result& r = static_cast<const Result&>(*result);
  for (const auto& [count, steps] : r.readsHist) readsHist[count] += steps;
  for (const auto& [count, steps] : r.splicesHist) splicesHist[count] += steps;
  ReadWriterAlgo::merge(shard, std::move(result));
}

// The maps are ordered by count, so the last key is the largest count seen in a single step.
void RNASplitReadsAtJunction::finish() {
  ReadWriterAlgo::finish();
  std::fprintf(stderr, QM_FMT("max reads per step %d\n"), readsHist.empty() ? 0 : readsHist.rbegin()->first);
  std::fprintf(stderr, QM_FMT("max splices per step %d\n"), splicesHist.empty() ? 0 : splicesHist.rbegin()->first);
  if (!reads_hist.empty()) writeHistogram(reads_hist, readsHist);
  if (!splices_hist.empty()) writeHistogram(splices_hist, splicesHist);
}

void RNASplitReadsAtJunction::writeHistogram(const std::string& path, const StepHistogram& hist) const {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) throw InvalidArgument(name + ": cannot open file " + path);
  const std::string text = format_step_histogram(hist);
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size() && !std::ferror(f);
  // errno is saved before fclose can change it. fclose is checked even after a complete fwrite,
  // because buffered data may fail to reach the file only then.
  const int writeErr = errno;
  if (std::fclose(f) != 0 || !written)
    throw RuntimeError(ERRFMT("%s: Failed to close file %s: %s\n", name.c_str(), path.c_str(),
                              std::strerror(written ? errno : writeErr)));
}

// ---- engine ----

RNASplitReadsAtJunction::Engine::Engine(const AlgoContext* ctx, RNASplitReadsAtJunction& algo,
                                        std::unique_ptr<ReadWriter> partWriter)
    : ReadWriterAlgo::Engine(ctx, algo, std::move(partWriter)), rna_(algo) {
  // JunctionContext::clear leaves these limits alone, so setting them once per engine is enough.
  junctions_.overhang_max_bases = algo.overhang_max_bases;
  junctions_.overhang_max_mismatches = algo.overhang_max_mismatches;
}

void RNASplitReadsAtJunction::Engine::prepare() {
  ReadWriterAlgo::Engine::prepare();
  const Shard& shard = ctx->shard;
  // The 64-bit arithmetic lets a start below 0 or an end past the 32-bit range be clamped instead
  // of wrapping.
  begin = static_cast<Locus>(floor0(int64_t(shard.start) - rna_.readbehind));
  end = static_cast<Locus>(std::min<int64_t>(int64_t(shard.end) + rna_.readahead, UINT32_MAX));
  readsHist_.clear();
  splicesHist_.clear();
}

void RNASplitReadsAtJunction::Engine::exec(Locus b, Locus c) {
  static TimerStat* refTimer = get_timer("fetch_ref");
  static TimerStat* fetchTimer = get_timer("fetch");
  static TimerStat* calcTimer = get_timer("calc");
  const Shard& shard = ctx->shard;
  const int64_t ra = rna_.readahead;
  // The next step may fetch reads from as early as c - 2 * readahead, and begin must not pass that
  // point; this is what the constructor's minimum for readbehind ensures. With readahead 300 and c
  // = 2000 it is 1400.
  begin = static_cast<Locus>(floor0(int64_t(c) - rna_.readbehind));
  // The output window trails the step by readahead, so that every piece it
  // writes was split with the junctions of readahead bases on both sides.
  const bool lastStep = c == shard.end;
  // The windows of successive steps join up. For the shard [1000, 3000) with readahead 300 and
  // steps of 1000, the first step has [1000, 1700) and the last [1700, 3000), which makes up the
  // lag.
  const int64_t o1 = std::max<int64_t>(shard.start, floor0(int64_t(b) - ra));
  const int64_t o2 = lastStep ? int64_t(c) : floor0(int64_t(c) - ra);
  // Reads are fetched readahead beyond the window on both sides, and the reference one readahead
  // further. The first step of that example takes reads from [700, 2000) and bases from [400,
  // 2300).
  const int64_t f1 = floor0(o1 - ra);
  const int64_t f2 = lastStep ? int64_t(c) + ra : o2 + ra;
  {
    TimerScope t(refTimer);
    const int64_t r1 = floor0(f1 - ra), r2 = f2 + ra;
    refBases.resize(static_cast<size_t>(r2 - r1));
    int got = ctx->reference->fetch(shard.contig, static_cast<uint32_t>(r1),
                                    static_cast<uint32_t>(std::min<int64_t>(r2, UINT32_MAX)), refBases.data());
    // Without the reference no overhang could be judged, and leaving the
    // step out would lose its reads.
    if (got < 0)
      throw RuntimeError(ERRFMT("%s: Failed to read the reference at %s:%lld-%lld\n", rna_.name.c_str(), shard.contig,
                                static_cast<long long>(r1), static_cast<long long>(r2)));
    // Fewer bases than asked for may arrive, so refEnd follows got; checkOverhang skips an
    // overhang that is not wholly inside [refStart, refEnd).
    refStart = static_cast<int32_t>(r1);
    refEnd = refStart + got;
  }
  {
    TimerScope t(fetchTimer);
    reads.clear();
    ctx->reads->getReads(static_cast<Locus>(f1), static_cast<Locus>(f2), 0, reads);
  }
  TimerScope t(calcTimer);
  splitStep(static_cast<Locus>(o1), static_cast<Locus>(o2), reads, out_);
  // This drops only the pointers. Unspliced pieces in out_ still refer to these reads, which
  // writePieces has yet to use.
  reads.clear();
  // A read reaching into a region from before it is the region's first
  // step's, unless the previous interval of the contig holds it.
  const Locus lower = b == shard.start ? shard.ownedFrom() : static_cast<Locus>(o1);
  writePieces(lower, static_cast<Locus>(o2));
}

// out_ also holds pieces that overlap the window but start before it. The start test, made on the
// position after clipping, leaves those to the step whose window holds their start, so that they
// are not written twice.
void RNASplitReadsAtJunction::Engine::writePieces(Locus lower, Locus outEnd) {
  static TimerStat* writeTimer = get_timer("write");
  TimerScope t(writeTimer);
  for (SplitPiece& piece : out_) {
    const Read* r = piece.read;
    if (r->pos < lower || r->pos >= outEnd) continue;
    piece.read->toBam(record);
    // The quality is changed in the output record and not in the read. A negative mapq_from
    // switches the replacement off.
    if (rna_.mapq_from >= 0 && record->core.qual == rna_.mapq_from) record->core.qual = static_cast<uint8_t>(rna_.mapq_to);
    if (writeRead(record) < 0) {
      out_.clear();
      failWrite();
    }
  }
  out_.clear();
}

void RNASplitReadsAtJunction::Engine::splitStep(Locus outStart, Locus outEnd, std::list<Read*>& stepReads,
                                                std::vector<SplitPiece>& out) {
  static TimerStat* splitTimer = get_timer("splitReads");
  const int64_t ra = rna_.readahead;
  // Segments and junctions are collected readahead beyond the output window on both sides, so a
  // piece near its edge still meets the junctions just outside.
  const int64_t w = floor0(int64_t(outStart) - ra), tEnd = int64_t(outEnd) + ra;
  const int32_t winStart = static_cast<int32_t>(w);
  const int32_t winEnd = static_cast<int32_t>(std::min<int64_t>(tEnd, INT32_MAX));
  junctions_.clear();
  // exec resizes refBases for each step, which can move the buffer, so the pointer has to be set
  // again.
  junctions_.refBases = refBases.data();
  junctions_.refStart = refStart;
  junctions_.refEnd = refEnd;
  JunctionContext* context = rna_.ignore_overhang ? nullptr : &junctions_;
  {
    TimerScope t(splitTimer);
    for (Read* read : stepReads) split_read(read, plain_, winStart, winEnd, context);
  }
  // The counts are taken before the window filter and so include pieces that this step will not
  // write. With ignore_overhang there is no context, and the step is recorded under 0 in both
  // histograms.
  int32_t pieceCount = 0, junctionCount = 0;
  if (context) {
    pieceCount = static_cast<int32_t>(junctions_.pieces.size());
    for (const auto& [start, set] : junctions_.junctionsByStart) junctionCount += static_cast<int32_t>(set.size());
  }
  ++readsHist_[pieceCount];
  ++splicesHist_[junctionCount];

  std::deque<SplitPiece>& pieces = context ? junctions_.pieces : plain_;
  for (SplitPiece& piece : pieces) {
    piece.applyClip();
    const Read* r = piece.read;
    // A read that covers no reference base is treated as one base long; otherwise one placed
    // exactly at outStart would fail the overlap test.
    const Locus rend = r->end == r->pos ? r->pos + 1 : r->end;
    if (rend > outStart && r->pos < outEnd) out.push_back(std::move(piece));
  }
  pieces.clear();

  // Record order at the finest level: ties between pieces broken the same
  // way however the reads came.
  order_.clear();
  scratch_.resize(std::max(scratch_.size(), out.size()));
  for (size_t i = 0; i < out.size(); ++i) {
    const bam1_t* rec;
    if (const BAMRead* br = dynamic_cast<const BAMRead*>(out[i].read)) {
      rec = &br->bam;
    } else {
      // Slots are filled on first need and reused by later steps; a BAMRead is compared through
      // its own record and needs none.
      if (!scratch_[i]) scratch_[i].reset(bam_record_new());
      out[i].read->toBam(scratch_[i].get());
      rec = scratch_[i].get();
    }
    order_.emplace_back(rec, i);
  }
  // A read's later segments are queued ahead of the next read's first one, and clipping moves
  // starts, so the queue is not in position order. Records that compare equal keep their order
  // from out.
  std::stable_sort(order_.begin(), order_.end(), [](const auto& x, const auto& y) {
    return bam_record_compare_full(x.first, y.first, 4, nullptr, nullptr, 0, 0) < 0;
  });
  sorted_.clear();
  // Pieces are moved only after the sort, because each index in order_ refers to a place in the
  // unsorted out.
  for (const auto& [rec, i] : order_) sorted_.push_back(std::move(out[i]));
  out.swap(sorted_);
  sorted_.clear();
}

void RNASplitReadsAtJunction::Engine::RecordFree::operator()(bam1_t* b) const { bam_record_free(b); }

std::unique_ptr<Algo::Result> RNASplitReadsAtJunction::Engine::done() {
  // The output is completed before its path and data are handed over, so a failure here yields no
  // Result. The swaps below move the shard's histograms out for merge to add up.
  if (partWriter->doneBam() < 0) failWrite();
  auto result = std::make_unique<Result>(partWriter->outputPath(), partWriter->takeData());
  result->readsHist.swap(readsHist_);
  result->splicesHist.swap(splicesHist_);
  readsHist_.clear();
  splicesHist_.clear();
  return result;
}
