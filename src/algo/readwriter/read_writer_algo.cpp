#include "algo/readwriter/read_writer_algo.h"

#include <strings.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "algo/algo_read_cache.h"
#include "algo/option_parser.h"
#include "base/command_words.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/parse_number.h"
#include "base/string_split.h"
#include "base/timer.h"
#include "io/iohandle_open.h"
#include "genome/interval.h"
#include "reads/cram_writer.h"
#include "reads/filters/filter_registry.h"
#include "reads/read.h"
#include "reads/read_cache.h"
#include "reads/read_writer.h"
#include "sam/bam_record.h"
#include "sam/output_header.h"

static TemplateAlgoBuilder<ReadWriterAlgo> g_readWriterBuilder("ReadWriter");

const OptionDef ReadWriterAlgo::kOptions[] = {
    {"bam_compression", required_argument, 0, "BAM compression: 0-9, 0-faster, 9-better (default: 6)"},
    {"output_format", required_argument, 0, nullptr},
    {"cram_write_options", required_argument, 0, "CRAM output options"},
    {"output_flag_filter", required_argument, 0,
     "Output only reads whole flag bits in MASK match one\nlisted value: MASK:V1[,V2,V3 ...].\n"
     "Ref to \"driver --help read_flag_bits\" for read flag descr"},
    {"output_mapq_filter", required_argument, 0, "Filter output by mapq using min_map_qual/max_map_qual"},
    {nullptr, 0, 0, nullptr},
};

ReadWriterAlgo::ReadWriterAlgo(AlgoContext* ctx, const char* name) : Algo(ctx, name) { modes = 1u << kModeTraversal; }

ReadWriterAlgo::ReadWriterAlgo(AlgoContext* ctx, int argc, char** argv) : ReadWriterAlgo(ctx, argv[0]) {
  setCommandLine(argc, argv);
  OptionParser parser;
  parser.addOptions(kOptions);
  if (ctx->mode == kModeHelp) {
    modes |= 1u << kModeHelp;
    std::fprintf(stderr,
                 QM_FMT("Usage for %s:\n  driver -i input.bam [driver_options] \\\n"
                        "         --algo %s [algo_options] output.bam\n\n"),
                 name.c_str(), name.c_str());
    parser.printUsage(stderr, QM_FMT("Options for %s:\n"), name.c_str());
    return;
  }
  int c, idx = 0;
  while ((c = parser.getopt(argc, argv, &idx)) != -1) {
    if (c != 0 || !parseOption(parser.rows()[idx].name, optarg)) throw InvalidArgument(name + ": unknown option");
  }
  if (optind >= argc) throw InvalidArgument(name + ": missing output file");
  if (optind + 1 < argc) throw InvalidArgument(name + ": extra argument after output");
  if (!ctx->reads) throw InvalidArgument(ERRFMT("%s: Missing bam input", name.c_str()));
  output = option_path(name, "output", argv[optind]);
  claimOutputFiles();
  modes |= 1u << kModeShardedTraversal;
}

void ReadWriterAlgo::claimOutputFiles() {
  claimOutput(output);
  claimOutput(bam_output_index_path(output, writerOptions));
  // A CRAM output is indexed as .crai too, unless output_index_file names the one index.
  if (!writerOptions.count("output_index_file")) claimOutput(output + ".crai");
  // The engines name their parts after the output with nothing kept after
  // the shard number (Engine::prepare).
  claimParts(output, 0);
}

ReadWriterAlgo::~ReadWriterAlgo() {
  // Normally gone after finish; a run that failed on the way may leave it.
  if (outHeader) bam_header_destroy(outHeader);
}

bool ReadWriterAlgo::parseOption(const char* option, const char* arg) {
  if (!std::strcmp(option, "bam_compression")) {
    writerOptions["bam_compression"] = arg;
    checkWriterNumbers();
  } else if (!std::strcmp(option, "output_format")) {
    outputFormat = arg;
  } else if (!std::strcmp(option, "cram_write_options")) {
    split_key_value_map(arg, ",", "=", writerOptions);
    checkWriterNumbers();
  } else if (!std::strcmp(option, "output_flag_filter")) {
    addOutputFilter("ReadFlagFilter", "output_flag_filter", arg);
  } else if (!std::strcmp(option, "output_mapq_filter")) {
    addOutputFilter("MapQualFilter", "output_mapq_filter", arg);
  } else {
    return false;
  }
  return true;
}

void ReadWriterAlgo::checkWriterNumbers() const {
  static const struct {
    const char* key;
    int64_t min, max;
  } kNumbers[] = {{"bam_compression", 0, 9}, {"async_pool_mem", 0, INT64_MAX}};
  for (const auto& row : kNumbers) {
    auto it = writerOptions.find(row.key);
    int64_t v = 0;
    if (it == writerOptions.end() || parse_integer(it->second.c_str(), 10, row.min, row.max, &v) == 0) continue;
    throw InvalidArgument(ERRFMT("%s: Invalid %s %s, an integer from %lld to %lld expected", name.c_str(), row.key,
                                 it->second.c_str(), static_cast<long long>(row.min),
                                 static_cast<long long>(row.max)));
  }
}

void ReadWriterAlgo::addOutputFilter(const char* filterName, const char* label, const char* arg) {
  ReadFilterBuilder* builder = find_read_filter_builder(filterName);
  if (!builder) std::fprintf(stderr, QM_FMT("Unknown ReadFilter %s\n"), filterName);
  std::unique_ptr<ReadFilter> f = builder ? builder->create(label, arg) : nullptr;
  if (!f) throw InvalidArgument(name + ": invalid " + label + " " + arg);
  outputFilters.push_back(std::move(f));
}

std::string ReadWriterAlgo::buildCommandLine(const std::string& driverLine, int argc, char** argv) {
  // The driver's words but "--shard VALUE" and "--shard=VALUE"; a line not
  // in the form command_words writes is cut at its blanks.
  std::vector<std::string> words;
  if (!split_command_words(driverLine, words)) words = split_by_char(driverLine, ' ');
  std::vector<const char*> kept;
  bool sharded = false;
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "--shard" || words[i].compare(0, 8, "--shard=") == 0) {
      sharded = true;
      if (words[i] == "--shard") ++i;
      continue;
    }
    if (!words[i].empty()) kept.push_back(words[i].c_str());
  }
  // The output's word of a sharded run names no file of its own.
  std::vector<const char*> algoWords(argv, argv + argc);
  if (sharded && !algoWords.empty()) algoWords.back() = "QUILLMAR_SHARDED_BAM_OUTPUT";
  return algo_command_line(command_words(static_cast<int>(kept.size()), kept.data()),
                           static_cast<int>(algoWords.size()), algoWords.data());
}

void ReadWriterAlgo::setCommandLine(int argc, char** argv) { commandLine = buildCommandLine(ctx->commandLine, argc, argv); }

void ReadWriterAlgo::addProgramRecord(OutputHeader& header) {
  add_pg_record(header, "quillmar-" + name, commandLine, "");
}

Read* ReadWriterAlgo::filterRead(Read* read) {
  for (const std::unique_ptr<ReadFilter>& f : outputFilters) {
    Read* kept = f->apply(read);
    if (!kept) return nullptr;
    // Here filters only judge; a rewritten copy is not written and would
    // otherwise be lost with every read.
    if (kept != read) delete kept;
  }
  return read;
}

void ReadWriterAlgo::start() {
  Algo::start();
  if (output == "-") throw InvalidArgument(name + ": Don't support using \"-\" as output file name");
  if (!ctx->reads) throw InvalidArgument(name + ": missing bam input");
  const ReadHeader* header = read_source_header(*ctx);
  bool ok = true;
  for (const std::unique_ptr<ReadFilter>& f : outputFilters) ok = f->init(header, ctx->reference, ctx->pool) && ok;
  if (!ok) throw RuntimeError(name + ": failed to initialize read filters");

  if (!outputFormat.empty()) {
    if (strcasecmp(outputFormat.c_str(), "bam") && strcasecmp(outputFormat.c_str(), "cram"))
      throw InvalidArgument(name + ": Invalid output_format " + outputFormat);
    for (char& ch : outputFormat) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  } else {
    outputFormat = output.size() >= 5 && output.compare(output.size() - 5, 5, ".cram") == 0 ? "cram" : "bam";
  }

  OutputHeader description;
  description.base = header;
  addProgramRecord(description);
  outHeader = build_output_header(description);

  writer = ParallelReadWriter::create(output, ctx->reference, writerOptions, outputFormat);
  writer->open(outHeader);
  cramSeed = std::make_shared<CramMethodSeed>();
}

std::unique_ptr<Algo::Engine> ReadWriterAlgo::newEngine(const AlgoContext& threadCtx, int) {
  return std::make_unique<Engine>(&threadCtx, *this,
                                  ReadWriter::create(output, threadCtx.reference, writerOptions, outputFormat));
}

void ReadWriterAlgo::merge(const Shard&, std::unique_ptr<Algo::Result> result) {
  // The parallel writer appends the part and removes its file.
  writer->merge(std::unique_ptr<ParallelReadWriter::Result>(static_cast<Result*>(result.release())));
}

void ReadWriterAlgo::finish() {
  if (outHeader) {
    bam_header_destroy(outHeader);
    outHeader = nullptr;
  }
  if (writer) {
    writer->close();
    writer.reset();
  }
}

void ReadWriterAlgo::report(std::map<std::string, std::vector<std::string>>& stats) {
  stats["output file size"].push_back(std::to_string(iohandle_file_size(output.c_str())));
}

// ---- Engine ----

ReadWriterAlgo::Engine::Engine(const AlgoContext* ctx, ReadWriterAlgo& algo, std::unique_ptr<ReadWriter> partWriter)
    : Algo::Engine(ctx, algo), partWriter(std::move(partWriter)), owner(algo), record(bam_record_new()) {
  // A read costs little more here than taking it from its block: records
  // read on another core would cost a hand-off per batch and a wait for a
  // thread that, on a machine with more runnable threads than cores, may
  // not be running. Only the blocks are inflated ahead.
  if (ctx->reads) ctx->reads->setRecordsAhead(false);
}

ReadWriterAlgo::Engine::~Engine() { bam_record_free(record); }

void ReadWriterAlgo::Engine::prepare() {
  Algo::Engine::prepare();
  {
    // A failure elsewhere cleans up only once the part is made and known.
    FailureCleanup::Creating creating;
    if (auto* cram = dynamic_cast<CramWriter*>(partWriter.get())) {
      // The shards' CRAM writers start from the compression-method
      // statistics of the first shard with coordinates instead of running
      // the method trials again. The sharder hands that shard out as it
      // cuts it, before it cuts any later one, so it is under way whenever
      // another writer waits for it. The unmapped reads' shard, which may
      // come first, neither waits nor publishes, and neither do shards that
      // do not come from the sharder.
      const Shard& shard = ctx->shard;
      const bool unmapped = shard.contig && std::strcmp(shard.contig, kNoCoorContig) == 0;
      const bool joins = !unmapped && shard.firstWithCoordinates >= 0;
      cram->setMethodSeed(joins ? owner.cramSeed : nullptr, shard.firstWithCoordinates == 1);
    }
    partWriter->open(tempfile(owner.output, 0).c_str(), owner.outHeader, 0, 1);
  }
  if (ctx->pool) partWriter->setThreadPool(ctx->pool);
}

void ReadWriterAlgo::Engine::exec(Locus stepBegin, Locus stepEnd) {
  static TimerStat* fetchTimer = get_timer("fetch");
  begin = stepEnd;
  // Each read is written once: in the step holding its start, or, for a
  // read reaching into a region from before it, in the region's first step
  // unless it also overlaps the previous interval of the same contig (whose
  // region wrote it).
  const Shard& shard = ctx->shard;
  const Locus minStart = stepBegin == shard.start ? shard.ownedFrom() : stepBegin;
  {
    TimerScope t(fetchTimer, kStepTimerPeriod);
    ctx->reads->getReads(stepBegin, stepEnd, owner.flagMask, reads);
  }
  writeReads(minStart);
}

void ReadWriterAlgo::Engine::exec_no_coor() {
  static TimerStat* fetchTimer = get_timer("fetch");
  {
    TimerScope t(fetchTimer);
    ctx->reads->getAllReads(owner.flagMask, reads);
  }
  writeReads(0);
}

void ReadWriterAlgo::Engine::writeReads(Locus minStart) {
  static TimerStat* writeTimer = get_timer("write");
  TimerScope t(writeTimer, kStepTimerPeriod);
  for (Read* read : reads) {
    Read* r = owner.filterRead(read);
    if (!r || r->pos < minStart) continue;
    r->toBam(record);
    if (writeRead(record) < 0) failWrite();
  }
  reads.clear();
}

int ReadWriterAlgo::Engine::writeRead(bam1_t* rec) { return partWriter->write(rec); }

void ReadWriterAlgo::Engine::failWrite() {
  reads.clear();
  throw RuntimeError(ERRFMT("%s: Failed to write to %s: %s\n", owner.name.c_str(), partWriter->outputPath().c_str(),
                            partWriter->errorString()));
}

std::unique_ptr<Algo::Result> ReadWriterAlgo::Engine::done() {
  if (partWriter->doneBam() < 0) failWrite();
  return std::make_unique<Result>(partWriter->outputPath(), partWriter->takeData());
}
