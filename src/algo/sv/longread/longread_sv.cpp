/*
 * Runs long-read variant calling as a parallel read pass followed by up to three serial stages.
 * The constructor settles options, contigs and file claims before any read is seen. Each engine's
 * exec fills a private list of cut-up alignments, done hands it over and merge appends it to the
 * shared list. finish then passes the data through the alignments, signatures and candidates
 * members, each stage clearing what it has used up. With stage -1 these members carry everything
 * in memory; stage 1 or 2 run alone first loads its input from a file.
 */
#include "algo/sv/longread/longread_sv.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <list>

#include "algo/calling/variant_call_algo.h"
#include "algo/option_parser.h"
#include "algo/algo_read_cache.h"
#include "algo/haplotyper_support/hap_bam_writer.h"
#include "algo/sv/longread/insertion_candidates.h"
#include "algo/sv/longread/signature_collect.h"
#include "algo/sv/longread/sv_caller.h"
#include "algo/sv/longread/sv_cluster.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/parse_number.h"
#include "base/sysinfo.h"
#include "base/timer.h"
#include "genome/fasta.h"
#include "reads/filters/read_flag_filter.h"
#include "reads/read.h"
#include "reads/read_cache.h"
#include "reads/read_writer.h"
#include "sam/output_header.h"
#include "sam/read_header.h"
#include "vcf/vcf_cache.h"

namespace {

// Every option takes a value; only four are listed in the usage.
const OptionDef kOptions[] = {
    {"min_map_qual", required_argument, 0, "Minimum read mapping quality (default: 20)"},
    {"read_flag_mask", required_argument, 0, nullptr},
    {"min_sv_size", required_argument, 0, "Minimum sv size (default: 25)"},
    {"max_sv_size", required_argument, 0, nullptr},
    {"max_bnd_off_dist", required_argument, 0, nullptr},
    {"min_bridge", required_argument, 0, nullptr},
    {"min_sv_cluster", required_argument, 0, nullptr},
    {"stage", required_argument, 0, nullptr},
    {"debug", required_argument, 0, nullptr},
    {"candidate", required_argument, 0, nullptr},
    {"signature", required_argument, 0, nullptr},
    {"min_dp", required_argument, 0, "Minimum depth (default: 2)"},
    {"min_af", required_argument, 0, "Minimum af (default 0.15)"},
    {"bnd_vcf", required_argument, 0, nullptr},
    {"max_var_size_bndf", required_argument, 0, nullptr},
    {"max_depth", required_argument, 0, nullptr},
    {"indel_ignore_bnd", required_argument, 0, nullptr},
    {"bam_output", required_argument, 0, nullptr},
    {"ignore_bnd", required_argument, 0, nullptr},
    {"group_shard_size", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

TemplateAlgoBuilder<LongReadSV> longread_sv_builder("LongReadSV");

// The peak resident size in MiB, as the stages' progress lines give it.
long peak_mib() { return peak_rss_bytes() >> 20; }

}  // namespace

// Help returns before parsing and checks, so it needs no inputs and no output argument. After that
// the order is fixed: checkSettings rejects a null reference before getContigs uses it, and
// claimFiles needs the parsed paths and stage.
LongReadSV::LongReadSV(AlgoContext* ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
  modes = 1u << kModeTraversal;
  setCommandLine(argc, argv);
  if (ctx->mode == kModeHelp) {
    printHelp(QM_FMT("Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo "
                     "%s [algo_options] output.vcf[.gz]\n\n"),
              kOptions);
    return;
  }
  parseOptions(argc, argv);
  checkSettings();
  ctx->reference->getContigs(contigs, contigIndex);
  // Stages 0 and 1 write no VCF, so the sample check is left out for them. A null header, or one
  // without samples, keeps the default name.
  if (param.stage == -1 || param.stage == 2) {
    // Every record has one sample column, so the reads may name one sample.
    const ReadHeader* merged = read_source_header(*ctx);
    if (merged && merged->samples.size() > 1)
      throw InvalidArgument("LongReadSV: input reads hold more than one sample");
    if (merged && merged->samples.size() == 1) sampleName = merged->samples[0];
  }
  claimFiles();
}

LongReadSV::~LongReadSV() = default;

void LongReadSV::setCommandLine(int argc, char** argv) {
  add_command_line_def(header, name, quoted_command_line(ctx->commandLine, argc, argv));
}

// Takes the options first, then exactly one positional argument, the output path. A plain value
// given twice keeps the last one.
void LongReadSV::parseOptions(int argc, char** argv) {
  OptionParser parser;
  parser.addOptions(kOptions);
  int c, idx = 0;
  while ((c = parser.getopt(argc, argv, &idx)) != -1) {
    // A recognised option comes back as 0 with its row in idx; anything else is refused.
    if (c != 0) throw InvalidArgument(name + ": unknown option");
    const std::string opt = parser.rows()[idx].name;
    const char* o = opt.c_str();
    // Whole numbers only: "abc" must not run as 0. Sizes, depths and
    // counts below their least meaningful value would call nothing, or
    // everything, without a word.
    auto integer = [&](int32_t min = INT32_MIN, int32_t max = INT32_MAX) {
      return option_int32(name, o, optarg, min, max);
    };
    auto flag = [&] { return integer(0, 1) != 0; };
    // Mapping quality is an 8-bit field in BAM, which sets the upper limit of 255.
    if (opt == "min_map_qual") {
      int64_t v = 0;
      if (parse_integer(optarg, 10, 0, 255, &v) != 0)
        throw InvalidArgument(std::string("svcollect: invalid min_map_qual ") + optarg);
      param.min_map_qual = int32_t(v);
    } else if (opt == "read_flag_mask") {
      // Starts from the mask as it stands, so a repeated option builds on the one before instead
      // of on the default.
      param.read_flag_mask = apply_read_flag_mask(param.read_flag_mask, optarg, param.read_flag_fixed);
    } else if (opt == "min_sv_size") param.min_sv_size = integer(1);
    else if (opt == "max_sv_size") param.max_sv_size = integer(1);
    else if (opt == "max_bnd_off_dist") param.max_bnd_off_dist = integer(0);
    else if (opt == "min_bridge") param.min_bridge = integer(0);
    else if (opt == "min_sv_cluster") param.min_sv_cluster = integer(1);
    else if (opt == "stage") param.stage = integer();
    else if (opt == "debug") param.debug = integer(0);
    else if (opt == "candidate") candidate = option_path(name, o, optarg);
    else if (opt == "signature") signature = option_path(name, o, optarg);
    else if (opt == "min_dp") param.min_dp = integer(0);
    else if (opt == "min_af") param.min_af = option_real(name, o, optarg, 0, 1);
    else if (opt == "bnd_vcf") bnd_vcf = option_path(name, o, optarg);
    else if (opt == "max_var_size_bndf") param.max_var_size_bndf = integer(0);
    else if (opt == "max_depth") param.max_depth = integer(1);
    else if (opt == "indel_ignore_bnd") param.indel_ignore_bnd = flag();
    else if (opt == "bam_output") bam_output = option_path(name, o, optarg);
    else if (opt == "ignore_bnd") param.ignore_bnd = flag();
    else if (opt == "group_shard_size") param.group_shard_size = integer(1);
  }
  // After the loop optind points at the first argument that is no option, so exactly one argument
  // may remain there.
  if (optind >= argc) throw InvalidArgument(name + ": missing output file");
  if (optind + 1 < argc) throw InvalidArgument(name + ": extra argument after output");
  output = option_path(name, "output", argv[optind]);
}

// Which path is required depends on the stage: signature is the output of stage 0 and the input of
// stage 1, candidate the output of stage 1 and the input of stage 2. A full run needs neither, as
// it keeps both in memory. Reference and reads are demanded in every stage, even those in which
// exec takes no reads.
void LongReadSV::checkSettings() {
  if (param.stage < -1 || param.stage > 2) throw InvalidArgument(name + ": invaid stage");
  if ((param.stage == 0 || param.stage == 1) && signature.empty())
    throw InvalidArgument(name + ": missing candidate file");
  if ((param.stage == 1 || param.stage == 2) && candidate.empty())
    throw InvalidArgument(name + ": missing candidate file");
  if (!ctx->reference) {
    if (ctx->reads) throw InvalidArgument(ERRFMT("%s: Missing reference", name.c_str()));
    throw InvalidArgument(ERRFMT("%s: Missing reference and bam input", name.c_str()));
  }
  if (!ctx->reads) throw InvalidArgument(ERRFMT("%s: Missing bam input", name.c_str()));
}

// Every file a stage reads or writes, before anything is opened. The
// debug files of a full run are written only for the paths given.
void LongReadSV::claimFiles() {
  // The conditions below mirror those under which the stages open their files. Change one and the
  // other must follow, or a file is used without having been claimed.
  const bool full = param.stage == -1;
  if (param.stage == 1) claimInput(signature, "signature file");
  if (param.stage == 2) claimInput(candidate, "candidate file");
  if (!bnd_vcf.empty() && (full || param.stage == 2)) claimInput(bnd_vcf, "breakend VCF");
  if (writesSignatures()) {
    claimOutput(signature);
    claimOutput(signature + ".align");
  }
  if (!candidate.empty() && (param.stage == 1 || (full && param.debug != 0))) claimOutput(candidate);
  if (!candidate.empty() && (param.stage == 2 || (full && param.debug != 0))) claimOutput(candidate + ".call");
  if (full || param.stage == 2) {
    claimVcfOutputWithIndex(output);
    if (!bam_output.empty()) {
      // Checked before the index path is derived from this name.
      if (bam_output == "-") throw InvalidArgument(name + ": Don't support using \"-\" as bam_output file name");
      claimOutput(bam_output);
      claimOutput(bam_output_index_path(bam_output, {}));
    }
  }
}

bool LongReadSV::writesSignatures() const {
  // Shared by claimFiles and collect, so that claims and writes agree. Stage 0 needs no path test
  // because checkSettings has already refused an empty one.
  return param.stage == 0 || (param.stage == -1 && param.debug != 0 && !signature.empty());
}

std::unique_ptr<Algo::Engine> LongReadSV::newEngine(const AlgoContext& threadCtx, int) {
  return std::make_unique<Engine>(&threadCtx, *this);
}

// The parameters are copied, but owner_ is a reference, so the algorithm object must outlive its
// engines. exec only reads the name and the contig table through it; results go back through done
// and merge.
LongReadSV::Engine::Engine(const AlgoContext* ctx, LongReadSV& algo)
    : Algo::Engine(ctx, algo), param_(algo.param), owner_(algo) {}

void LongReadSV::Engine::exec(Locus stepBegin, Locus stepEnd) {
  // Every read starting before the step's end is handled here or was
  // before, so the walker may drop the reads behind it; without this the
  // read window would hold a whole contig's reads.
  begin = stepEnd;
  // These stages take their input from files, so here the pass does no more than move begin
  // forward.
  if (param_.stage == 1 || param_.stage == 2) return;
  static TimerStat* fetchTimer = get_timer("fetch");
  std::list<Read*> reads;
  {
    TimerScope timer(fetchTimer, kStepTimerPeriod);
    ctx->reads->getReads(stepBegin, stepEnd, uint32_t(param_.read_flag_mask), reads);
  }
  if (reads.empty()) return;
  const auto contig = owner_.contigIndex.find(ctx->shard.contig);
  // Reads on a contig that the reference list lacks are passed over without an error.
  if (contig == owner_.contigIndex.end()) return;
  // With a step from 1000 to 2000, a read starting at 990 is left to the step before and one
  // starting at 2000 to the next, so none is taken twice. Quality is tested before hard clips, so
  // a read below min_map_qual cannot raise the error below.
  for (const Read* read : reads) {
    // Each read belongs to the one step that holds its start.
    if (read->mapq < param_.min_map_qual || read->pos < stepBegin || read->pos >= stepEnd) continue;
    // Hard-clipped bases are absent from the record, so a single accepted read that has them stops
    // the run.
    int lead = 0, trail = 0;
    read->getHardClips(lead, trail);
    if (lead + trail != 0) throw InvalidArgument(owner_.name + ": can't support read with hardclip");
    ReadAlignment record;
    if (parseReadAlignment(*read, contig->second, param_.min_sv_size, record)) alignments_.push_back(std::move(record));
  }
}

// The swap leaves the engine's list empty, so records handed over once are not handed over again.
std::unique_ptr<Algo::Result> LongReadSV::Engine::done() {
  auto result = std::make_unique<Result>();
  result->alignments.swap(alignments_);
  return result;
}

// Appends in the order of the calls. The cast relies on done having made the result.
void LongReadSV::merge(const Shard&, std::unique_ptr<Algo::Result> result) {
  if (!result) return;
  auto& part = static_cast<Result&>(*result).alignments;
  for (ReadAlignment& record : part) alignments.push_back(std::move(record));
}

// Needs the shards to be merged first, since collect consumes the complete list. The order is
// fixed too: each later stage reads the member that the one before it filled.
void LongReadSV::finish() {
  if (param.stage == -1 || param.stage == 0) collect();
  if (param.stage == -1 || param.stage == 1) clusterSignatures();
  if (param.stage == -1 || param.stage == 2) callCandidates();
}

void LongReadSV::collect() {
  collect_signatures(alignments, CollectSettings{param.min_sv_size, param.max_bnd_off_dist}, signatures);
  if (writesSignatures()) {
    write_signature_file(name, signature, signatures, contigs);
    write_align_file(name, signature + ".align", alignments);
  }
  // Must stay after the align file, which is written from this list.
  alignments.clear();
}

void LongReadSV::readSignatureFile() {
  std::ifstream in(signature);
  if (!in)
    throw InvalidArgument(
        ERRFMT("%s: Failed to open file %s: %s\n", name.c_str(), signature.c_str(), std::strerror(errno)));
  read_signature_lines(name, in, contigIndex, signatures);
}

void LongReadSV::clusterSignatures() {
  // A full run already holds the signatures from collect; clearing them there would leave nothing
  // to cluster.
  if (param.stage == 1) {
    signatures.clear();
    std::fputs("Loaded signatures ...\n", stderr);
    readSignatureFile();
  }
  std::fprintf(stderr, QM_FMT(" Cluster %d signatures , peakmem = %ld\n"), int(signatures.size()), peak_mib());
  static TimerStat* clusterTimer = get_timer("cluster");
  TimerScope timer(clusterTimer);
  // Stable, as every sort of the stage: equal heads keep their file order,
  // so the candidates do not depend on the standard library.
  std::stable_sort(signatures.begin(), signatures.end(), svHeadLess);
  SvCluster clustering(contigs, param, ctx->pool, param.debug);
  clustering.cluster(signatures, candidates);
  // Stopped by hand so that generate_sv and the writing of candidates are not counted as cluster
  // time.
  timer.stop();
  std::fprintf(stderr, QM_FMT("After cluster, candidates count : %d  , peakmem = %ld\n"), int(candidates.size()),
               peak_mib());
  // Must run before the weak clusters are dropped: implied_insertion is given only piece clusters
  // with enough support, but its links are not held to that minimum, so a link below
  // min_sv_cluster can still help to place an insertion.
  generate_sv(clustering, candidates);
  std::fprintf(stderr,
               QM_FMT("After generate high-level candiates from Bnds, candidates count : %d   , peakmem = %ld\n"),
               int(candidates.size()), peak_mib());
  std::deque<SVCandidateWithReads> kept;
  for (SVCandidateWithReads& c : candidates)
    if (c.support >= param.min_sv_cluster) kept.push_back(std::move(c));
  // Moving entries out does not shrink the deque, so the difference is the number dropped: 10
  // before and 7 kept print 3.
  std::fprintf(stderr, QM_FMT("Filter %d weak clusters, remain %d clusters\n"), int(candidates.size() - kept.size()),
               int(kept.size()));
  candidates.swap(kept);
  // Sorted anew because generate_sv appends at the end and may replace the heads of existing
  // entries.
  std::stable_sort(candidates.begin(), candidates.end(), svHeadLess);
  if (param.stage == 1 || (param.stage == -1 && param.debug != 0 && !candidate.empty())) {
    std::fputs("Save candidates ...\n", stderr);
    write_candidate_file(name, candidate, candidates, contigs);
  }
  signatures.clear();
}

void LongReadSV::readCandidateFile() {
  std::ifstream in(candidate);
  if (!in)
    throw RuntimeError(
        ERRFMT("%s: Failed to open file %s: %s\n", name.c_str(), candidate.c_str(), std::strerror(errno)));
  read_candidate_lines(name, in, contigIndex, candidates);
}

void LongReadSV::callCandidates() {
  if (param.stage == 2) {
    candidates.clear();
    readCandidateFile();
  }
  // Candidates lying only on long-named contigs (decoys, alts, unplaced
  // pieces) are not called; say how many, since on a reference named by
  // accessions that may be all of them.
  std::vector<SVCalledCandidate> called;
  called.reserve(candidates.size());
  size_t dropped = 0;
  // One primary end is enough, so a breakend joining a primary contig to a decoy is still called.
  for (const SVCandidateWithReads& c : candidates) {
    if (is_primary_contig(contigs[size_t(c.bnds[0].tid)].name) || is_primary_contig(contigs[size_t(c.bnds[1].tid)].name))
      called.emplace_back(c);
    else
      ++dropped;
  }
  candidates.clear();
  if (dropped != 0)
    std::fprintf(stderr,
                 QM_FMT("%s: warning: %zu candidates with both ends on contigs named by more than 5 characters "
                        "are not called\n"),
                 name.c_str(), dropped);
  // Stays null when no path was given, and the caller is then handed a null cache.
  std::unique_ptr<VCFCache> bndCache;
  if (!bnd_vcf.empty()) bndCache = std::make_unique<VCFCache>(bnd_vcf.c_str(), GenomeIndex::Param{});
  std::unique_ptr<HapBamWriter> hapBam;
  if (!bam_output.empty()) {
    // The output description refers to this merged header by pointer, so the header must stay
    // alive while the description is in use.
    const ReadHeader* merged = read_source_header(*ctx);
    if (!merged) throw RuntimeError(name + ": no read header for the haplotype BAM");
    OutputHeader description;
    description.base = merged;
    add_pg_record(description, "quillmar-" + name, ctx->commandLine, "");
    hapBam = std::make_unique<HapBamWriter>(name, *merged, std::move(description), std::map<std::string, std::string>{});
    // Opened before the calling starts, so a path that cannot be opened fails ahead of the long
    // work.
    if (hapBam->open(bam_output) != 0)
      throw RuntimeError(ERRFMT("%s: Failed to open %s\n", name.c_str(), bam_output.c_str()));
  }
  {
    // The block ends the caller's life before the call file is written and the BAM closed. The
    // caller is given raw pointers to the cache, the BAM writer, the header and the called list,
    // so these must be declared outside the block and outlast it.
    SvCaller caller(&param, ctx->reference, ctx->reads, bndCache.get(), contigs);
    caller.name = name;
    caller.pool = ctx->pool;
    caller.hapBam = hapBam.get();
    caller.header = &header;
    caller.output = output;
    caller.sample = sampleName;
    // The call file below prints callStatus from these same objects, so it has to come after the
    // run.
    caller.candidates = &called;
    caller.run();
  }
  if (param.stage == 2 || (param.stage == -1 && param.debug != 0 && !candidate.empty())) {
    const std::string path = candidate + ".call";
    std::FILE* f = open_stage_file(name, path);
    std::string line;
    for (const SVCalledCandidate& c : called) {
      line.clear();
      append_sv_head(line, c, contigs);
      // Large enough: five 32-bit numbers of at most 11 characters, six tabs and the closing null
      // make 62.
      char tail[96];
      std::snprintf(tail, sizeof tail, "\t%d\t%d\t%d\t%d\t%d\t", c.support, c.pos1Min, c.pos1Max, c.pos2Min,
                    c.pos2Max);
      line += tail;
      // Letters for bits 1, 2 and 4 come first, then one digit in which bit 8 goes before bit 16:
      // status 5 gives MR0 and status 27 gives ML1.
      if (c.callStatus & 1) line += 'M';
      if (c.callStatus & 2) line += 'L';
      if (c.callStatus & 4) line += 'R';
      line += (c.callStatus & 8) ? '1' : (c.callStatus & 16) ? '2' : '0';
      line += '\n';
      // The file is closed before throwing, as a raw handle is not closed by unwinding.
      if (std::fwrite(line.data(), 1, line.size(), f) != line.size()) {
        std::fclose(f);
        throw RuntimeError(ERRFMT("%s: Failed to close file %s: write error", name.c_str(), path.c_str()));
      }
    }
    // Buffered data may be written out only by fclose, so its result is the last chance to notice
    // a failed write.
    if (std::fclose(f) != 0)
      throw RuntimeError(ERRFMT("%s: Failed to close file %s: write error", name.c_str(), path.c_str()));
  }
  // Without a BAM path hapBam is null and the test stops there. Closing comes after the caller is
  // gone, so it can add no more records.
  if (hapBam && hapBam->close() != 0)
    throw RuntimeError(ERRFMT("%s: Failed to close %s\n", name.c_str(), bam_output.c_str()));
}
