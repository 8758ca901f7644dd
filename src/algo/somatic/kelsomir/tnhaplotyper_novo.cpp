/*
 * Runs a tumor-normal caller over shards. The constructors settle parameters, samples and file
 * claims; start then opens the shared caches, completes the header and opens the writers. Engines
 * take their own copies of the caches and go through prepare, exec for each step and done for each
 * shard. What done returns, VCF records and the paths of side files, is joined by merge, and
 * finish closes the outputs. The engines borrow from the algorithm object, so it must outlive
 * them.
 */
#include "algo/somatic/kelsomir/tnhaplotyper_novo.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "algo/algo_read_cache.h"
#include "algo/haplotyper/hap_bam_setup.h"
#include "algo/haplotyper_support/hap_bam_writer.h"
#include "algo/somatic/somatic_header.h"
#include "algo/somatic/text_piece.h"
#include "algo/somatic/tnhaplotyper/tnhaplotyper.h"
#include "algo/somatic/tnsnv.h"
#include "algo/tumor_normal.h"
#include "align/pairhmm/pairhmm.h"
#include "align/pairhmm/pairhmm_params.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/invariant.h"
#include "base/math/log_math.h"
#include "reads/filters/read_flag_filter.h"
#include "reads/read_cache.h"
#include "sam/read_header.h"
#include "vcf/vcf_header.h"

namespace {

using QualTable = std::array<std::array<double, 7>, 257>;

// Process-wide tables, written by every construction with the same values
// before any engine runs and only read afterwards.
QualTable gBaseQualTable;
// Holds 0 to 3 for upper-case A, C, G and T and 4 for the rest, so lower-case letters and N both
// give 4.
std::array<uint8_t, 256> gBaseIndex;
DebugLocations gDebug{{}, 1, nullptr};

void fill_tables() {
  // The bound is inclusive: qualities 0 to 256 fill the 257 rows.
  for (int q = 0; q <= 256; ++q) locus_qual_row(q, gBaseQualTable[q].data(), true);
  gBaseIndex.fill(4);
  const char* acgt = "ACGT";
  for (int i = 0; i < 4; ++i) gBaseIndex[static_cast<unsigned char>(acgt[i])] = static_cast<uint8_t>(i);
}

// The heterozygosities of the prior lists.
constexpr double kSnpHeterozygosity = 0.001;
constexpr double kIndelHeterozygosity = 1.25e-4;
// The active-locus search trails each step by this much, and a region is
// padded by as much.
constexpr Locus kTrail = 100;
// Beyond the shard's end the window takes in two regions of at most 300
// bases, so that a region the shard starts is called whole here.
constexpr Locus kRegionReach = 600;

}  // namespace

// The index is not checked, so q must lie in 0 to 256, and the rows hold zeros until a caller has
// been constructed.
const std::array<double, 7>& novo_base_qual_row(int q) { return gBaseQualTable[static_cast<size_t>(q)]; }

int novo_base_index(unsigned char base) { return gBaseIndex[base]; }

const DebugLocations& novo_debug_locations() { return gDebug; }

TNhaplotyperNovoBase::TNhaplotyperNovoBase(AlgoContext* ctx, const char* name, const Param& p,
                                           const KelsomirFileParams& files)
    : VariantCallAlgo(ctx, name), param(p) {
  trimmer.nonSnpPadding = 150;
  trimmer.snpPadding = 20;
  trimmer.repeatPadding = 75;
  trimmer.maxExtension = 25;
  normal_sample = files.normal_sample;
  tumor_sample = files.tumor_sample;
  dbsnpPath = files.dbsnp;
  area_info = files.area_info;
  outputPath = files.output;
  bam_output = files.bam_output;
  cosmic = files.cosmic;
  pon = files.pon;
  // read_flag_mask can change only SECONDARY and DUP.
  param.read_flag_mask = 0x360704;
  // The two masks differ by 0x500, which is the SAM bits 0x100 (secondary) and 0x400 (duplicate).
  // The bits of 0x360204 are the ones the user's text cannot alter.
  param.read_flag_fixed = 0x360204;
  if (!files.command_line.empty()) addCommandLineHeader(files.command_line);
  init();
  if (!bam_output.empty()) {
    bam_writer = make_haplotype_bam_writer(*this, bam_output, unquoted_header_value(files.command_line));
    // Only the shard that holds a region's start writes its records.
    bam_writer->keepEveryPart();
  }
}

// The table is still open here when a run ends by an exception before finish.
TNhaplotyperNovoBase::~TNhaplotyperNovoBase() {
  if (area_info_file) std::fclose(area_info_file);
}

// Settles what needs no traversal. The order matters: the reference and reads are checked before
// findSamples uses the reads' header, and findSamples comes before setUpPairHMM, which needs
// normal_index.
void TNhaplotyperNovoBase::init() {
  if (!param.read_flag_mask_text.empty())
    param.read_flag_mask =
        apply_read_flag_mask(param.read_flag_mask, param.read_flag_mask_text.c_str(), param.read_flag_fixed);
  // Both being absent is tested first so that the message can name both; the two tests after it
  // then cover one missing input each.
  if (!ctx->reference && !ctx->reads)
    throw InvalidArgument(ERRFMT("%s: Missing reference and bam input", name.c_str()));
  if (!ctx->reference) throw InvalidArgument(ERRFMT("%s: Missing reference", name.c_str()));
  if (!ctx->reads) throw InvalidArgument(ERRFMT("%s: Missing bam input", name.c_str()));
  fill_tables();
  strand_power.init(param.max_depth, param.error_rate, 0.0, static_cast<double>(param.min_strand_bias_lod), 0.0);
  // Parsed from a copy: the environment keeps its text.
  if (const char* value = std::getenv("dbgloc")) {
    // Starting from an empty object keeps the locations of an earlier construction in the same
    // process out of this one.
    gDebug = DebugLocations{};
    gDebug.parse(value);
  }
  findSamples();
  if (!outputPath.empty()) claimVcfOutput();
  if (!dbsnpPath.empty()) claimInput(dbsnpPath, "dbSNP file");
  for (const std::string& p : cosmic) claimInput(p, "COSMIC file");
  for (const std::string& p : pon) claimInput(p, "panel-of-normals file");
  if (!area_info.empty()) {
    claimOutput(area_info);
    // The engines write their pieces beside it, the shard number last.
    claimParts(area_info, 0);
    area_info_file = open_area_info_table(name, area_info);
  }
  setUpPairHMM();
  emitMode = kEmitVariant;
  remove_germline_info_annotations(*this);
  trimmer.snpPadding = 50;
}

void TNhaplotyperNovoBase::findSamples() {
  static const std::vector<ReadGroupInfo> kNoGroups;
  // Reads without a header are passed on as an empty group list, which leaves the decision to
  // find_tnsnv_samples; only the check against the intervals is skipped for them.
  const ReadHeader* readHeader = ctx->reads->header();
  TNsnvSamples s = find_tnsnv_samples(name, readHeader ? readHeader->readGroups : kNoGroups, param.detect_pon,
                                      tumor_sample, normal_sample);
  if (readHeader) check_inputs_cover_run(name, *readHeader, ctx->intervals);
  // The name found replaces the option's text, and the header columns are later built from it
  // together with the index.
  tumor_sample = s.tumor;
  tumor_index = s.tumor_index;
  normal_index = s.normal_index;
}

// A model file, when given, takes the place of the built-in PCR indel model. The settings then go
// on in layers: the mapping quality cap, the user's phmm_param, and last the
// filterPoorlyModeledRead value from the derived constructor, so that value stands whatever the
// user's text says.
void TNhaplotyperNovoBase::setUpPairHMM() {
  if (param.pcr_indel_model_file.empty())
    pair_hmm = std::make_unique<PairHMM>(param.pcr_indel_model, normal_index);
  else
    pair_hmm = std::make_unique<PairHMM>(param.pcr_indel_model_file.c_str(), normal_index);
  if (param.on(kNoMapqCap)) (void)pair_hmm->setParams({{"tumor:mapQualCap", 60.0}});
  apply_phmm_params(*pair_hmm, name, param.phmm_param);
}

void TNhaplotyperNovoBase::start() {
  // In these modes nothing is opened, so read_cache, the VCF caches and the writers' outputs are
  // not set up; later code has to allow for null pointers.
  if (ctx->mode == kModeHelp || ctx->mode == kModeNonTraversal) return;
  // The shifts bind tighter than the ors, so this adds two mode bits and leaves the others as they
  // were.
  modes |= 1u << kModeShardedTraversal | 1u << kModeNonTraversal;
  Algo::start();
  read_cache = std::make_unique<AlgoReadCache>(name, ctx, param.read_flag_mask);
  if (!param.trim_primer.empty()) {
    const std::string args = "amplicon_table=" + param.trim_primer;
    // The transform has to be in place before an engine exists, because engines work on clones of
    // this cache.
    if (!read_cache->add("TrimPrimerReadTransform", args.c_str()))
      throw RuntimeError(name + ": failed to instantiate the \"TrimPrimerReadTransform\" read filter\n");
  }
  init_log10_tables(5);
  // Opened once here; each engine then copies the cache objects rather than opening them by path.
  if (!dbsnpPath.empty()) dbsnp = std::make_unique<VCFCache>(dbsnpPath.c_str(), GenomeIndex::Param{});
  for (const std::string& p : cosmic) cosmic_caches.push_back(std::make_unique<VCFCache>(p.c_str(), GenomeIndex::Param{}));
  for (const std::string& p : pon) pon_caches.push_back(std::make_unique<VCFCache>(p.c_str(), GenomeIndex::Param{}));
  snp_priors.assign(2, {});
  indel_priors.assign(2, {});
  for (size_t k = 0; k < 2; ++k) {
    // The lists are sized before they are filled, since the fill gets no separate count: 3 entries
    // for k = 0 and 5 for k = 1.
    snp_priors[k].assign(2 * (k + 1) + 1, 0.0);
    indel_priors[k].assign(2 * (k + 1) + 1, 0.0);
    fill_heterozygosity_priors(snp_priors[k], {}, kSnpHeterozygosity);
    fill_heterozygosity_priors(indel_priors[k], {}, kIndelHeterozygosity);
  }
  // The header and the annotators come before the writer is opened, because a VCF header precedes
  // the records and has to be complete by then.
  addHeaderLines();
  initAnnotators();
  open_somatic_vcf_writer(*this);
  if (bam_writer) (void)bam_writer->open(bam_output);
}

void TNhaplotyperNovoBase::addHeaderLines() {
  // VCF wants a Description in double quotes, and the header calls here are given the text already
  // quoted.
  auto quoted = [](const char* text) { return std::string("\"") + text + "\""; };
  add_somatic_filter_lines(header);
  header.addFormat("AF", "1", "Float", quoted("Allele fraction of the event in the tumor").c_str());
  for (const char* id : {"GQ", "GT", "PL"}) header.addStdFormat(id);
  add_somatic_site_info_lines(header);
  request_somatic_annotations(*this, param.phasing);
  if (param.rank_sum_per_sample)
    for (const char* id :
         {"BaseQRankSumPS", "ClippingRankSumPS", "MQRankSumPS", "ReadPosRankSumPS", "ReadPosEndDistPS", "NBQPS"})
      addFormatAnnotation(id);
  set_tumor_normal_columns(*this, tumor_sample, tumor_index, normal_sample, normal_index);
  // The optional lines follow the same switches as the features they describe, so a header does
  // not declare a filter that is turned off.
  if (param.on(kFilterClusteredReadPosition)) {
    add_clustered_read_position_filter(header);
    for (const char* id : {"MAD_LEFT_OFFSET", "MAD_RIGHT_OFFSET", "MEDIAN_LEFT_OFFSET", "MEDIAN_RIGHT_OFFSET"})
      addInfoAnnotation(id);
  }
  if (param.on(kFilterStrandBias)) add_strand_bias_lines(header);
  if (param.ann_entropy)
    header.addFormat("HENTROPY", "1", "Float", quoted("Haplotype entropy in active region").c_str());
}

// Takes over one shard's result. A null result adds nothing, and one of another type fails the
// check. Area rows land in the table in the order in which merge is called.
void TNhaplotyperNovoBase::merge(const Shard& shard, std::unique_ptr<Algo::Result> result) {
  if (!result) return;
  auto* r = dynamic_cast<TNhaplotyperNovoBase::Result*>(result.get());
  QM_REQUIRE(r != nullptr);
  VariantCallAlgo::merge(shard, std::move(r->vcf_result));
  if (bam_writer && !r->bam_piece.empty()) bam_writer->merge(r->bam_piece);
  if (area_info_file && !r->area_info_piece.empty()) {
    const std::string& piece = r->area_info_piece;
    // The piece is unlinked and dropped from the cleanup list only after its rows are in the
    // table. If the append throws, the piece is still registered and the cleanup can remove it.
    append_text_piece(name, area_info_file, area_info, piece, PieceReadError::kCopyMessage);
    unlink(piece.c_str());
    FailureCleanup::process().drop(piece);
  }
}

void TNhaplotyperNovoBase::finish() {
  VariantCallAlgo::finish();
  if (bam_writer) (void)bam_writer->close();
  // Null when start returned early for the help or non-traversal mode.
  if (read_cache) read_cache->finish();
  // A full disk shows only when the buffered rows go out: a table that did
  // not close whole must fail the run before its status is decided.
  close_text_table(name, area_info, area_info_file);
}

TNhaplotyperNovo::TNhaplotyperNovo(AlgoContext* ctx, const char* name, const Param& p, const KelsomirFileParams& files)
    : TNhaplotyperNovoBase(ctx, name, p, files), pre_name(files.pre_name), novo_param(p) {
  // The base constructor applied the user's mask text to its own copy, param, while novo_param was
  // copied from the untouched p. Without these two lines the copies would disagree on which reads
  // to skip.
  novo_param.read_flag_mask = param.read_flag_mask;
  novo_param.read_flag_fixed = param.read_flag_fixed;
  if (!files.given.empty()) openGiven(files.given);
  if (const char* value = std::getenv("syndbgmode")) {
    // The environment wins over the parameter when the number is 0 to 4: "3" sets mode 3 and "7"
    // changes nothing. Text that does not begin with a number reads as 0 and so selects mode 0.
    const long mode = std::strtol(value, nullptr, 10);
    if (mode >= 0 && mode <= 4) novo_param.syn_mode = static_cast<int32_t>(mode);
  }
  // The likelihoods keep every read; the caller's own read selection
  // decides which reads count.
  (void)pair_hmm->setParams({{"filterPoorlyModeledRead", 0.0}});
}

TNhaplotyperNovo::~TNhaplotyperNovo() = default;

// With pre_name set, the calls go to a temporary file instead of the path given as output. That
// path must be in place before the base start runs, as the base start opens the VCF writer. The
// mode test matches the base's, so no file is created in a mode that would not use it.
void TNhaplotyperNovo::start() {
  if (!pre_name.empty() && ctx->mode != kModeHelp && ctx->mode != kModeNonTraversal) {
    // Without a temp dir the calls and their pieces go beside the output,
    // where a killed run's pieces are left for this one to remove; with
    // one, a killed run's file and pieces there have names of their own.
    claimParts(pre_name, 0);
    claimTempFile(pre_name, 7);
    // Lives to the end of the block and so spans both the creation of the file and its
    // registration for cleanup.
    FailureCleanup::Creating creating;
    outputPath = Algo::tempfile(ctx->tempDir, pre_name, 7);
    // The run's own file, read back by the final merge: a failing run
    // (its SV stage included) leaves neither it nor its index.
    FailureCleanup::process().addFile(outputPath);
    // The index is a file of its own beside the calls and needs its own entry.
    FailureCleanup::process().addFile(outputPath + ".tbi");
  }
  TNhaplotyperNovoBase::start();
  trimmer.extendAroundIndels = true;
  trimmer.extendByDeletions = true;
}

void TNhaplotyperNovo::addHeaderLines() {
  TNhaplotyperNovoBase::addHeaderLines();
  auto quoted = [](const char* text) { return std::string("\"") + text + "\""; };
  // Requested here because start runs initAnnotators right after the header lines; a later request
  // would come too late for it.
  addInfoAnnotation("FS");
  addInfoAnnotation("SOR");
  header.addFormat("AFDP", "1", "Integer", quoted("Read depth to calculate AF").c_str());
  header.addFormat("DPHC", "1", "Integer", quoted("Read depth of high confidence alt and ref").c_str());
  header.addFormat("ALTHC", "1", "Integer", quoted("Depth of high confidence alt").c_str());
  // The low-mapping-quality FORMAT fields are declared in every mode, unlike the INFO fields
  // below.
  header.addFormat("AFLOWMQ", "1", "Float",
                   quoted("Allele fraction of the event in the tumor with low mapq reads").c_str());
  header.addFormat("AFDPLOWMQ", "1", "Integer", quoted("Read depth to calculate AF with low mapq reads").c_str());
  header.addFormat("DPHCLOWMQ", "1", "Integer",
                   quoted("Read depth of high confidence alt and ref with low mapq reads").c_str());
  header.addFormat("ALTHCLOWMQ", "1", "Integer", quoted("Depth of high confidence alt with low mapq reads").c_str());
  header.addInfo("NLODF", "1", "Float", quoted("Normal LOD score at tumor frac").c_str());
  header.addInfo("PV", "1", "Float", quoted("Fisher's exact test p-value").c_str());
  header.addInfo("PV2", "1", "Float", quoted("Fisher's exact test p-value for high-confidence reads").c_str());
  // Of the modes the environment can choose, 3 and 4 pass. The constructor has already applied
  // that choice, so header and engines see the same mode.
  if (novo_param.syn_mode > 2) {
    header.addInfo("NLODLOWMQ", "1", "Float", quoted("Normal LOD score with low mapq reads").c_str());
    header.addInfo("NLODFLOWMQ", "1", "Float", quoted("Normal LOD score at tumor frac with low mapq reads").c_str());
    header.addInfo("TLODLOWMQ", "1", "Float", quoted("Tumor LOD score with low mapq reads").c_str());
    header.addInfo("PVLOWMQ", "1", "Float", quoted("Fisher's exact test p-value for reads with lowmq").c_str());
    header.addInfo("PVLOWMQ2", "1", "Float",
                   quoted("Fisher's exact test p-value for high-confidence reads with lowmq").c_str());
  }
}

// The engine works through the address of threadCtx and reads the current shard from it, so the
// context must live as long as the engine.
std::unique_ptr<Algo::Engine> TNhaplotyperNovo::newEngine(const AlgoContext& threadCtx, int) {
  return std::make_unique<Engine>(&threadCtx, *this);
}

// Engines must be made after start, since they copy what start opened and skip what is null. The
// VCF caches are copied because prepare moves each to its shard's contig, which engines on
// different contigs could not share. The PairHMM pointer is borrowed from the algorithm, which
// owns it.
TNhaplotyperNovoBase::Engine::Engine(const AlgoContext* ctx, TNhaplotyperNovoBase& algo)
    : VariantCallAlgo::Engine(ctx, algo),
      tn(algo),
      param(algo.param),
      pair_hmm(algo.pair_hmm.get()),
      tumor_index(algo.tumor_index),
      normal_index(algo.normal_index) {
  if (algo.read_cache) reads = algo.read_cache->clone(*ctx);
  if (algo.dbsnp) dbsnp_cache = std::make_unique<VCFCache>(*algo.dbsnp);
  for (const auto& c : algo.cosmic_caches) cosmic_caches.push_back(std::make_unique<VCFCache>(*c));
  for (const auto& c : algo.pon_caches) pon_caches.push_back(std::make_unique<VCFCache>(*c));
  if (algo.bam_writer) bam_writer = std::make_unique<HapBamWriter>(*algo.bam_writer);
}

TNhaplotyperNovoBase::Engine::~Engine() = default;

// At least the 100 bases by which the loci trail the steps, and more if activity spreads farther:
// a distance of 50 gives 100, one of 150 gives 150.
Locus TNhaplotyperNovoBase::Engine::windowMargin() const {
  return std::max<Locus>(kTrail, activity_profile.maxPropagationDistance());
}

// Sets the engine up for one shard and widens its window on both sides. The base prepare goes
// first, since begin and end are widened from the values they hold after it.
void TNhaplotyperNovoBase::Engine::prepare() {
  VariantCallAlgo::Engine::prepare();
  const Contig* region = ctx->shard.source;
  activity_profile.reset(region ? region->start : 0);
  const Locus m = windowMargin();
  // Without a contig the limit is end itself, so the window does not grow to the right.
  const Locus contigEnd = ctx->contig ? ctx->contig->end : end;
  const uint64_t back = lookback();
  // Clamped at the start of the contig: begin 150 with a lookback of 250 gives 0.
  begin = begin > back ? static_cast<Locus>(begin - back) : 0;
  // Summed in 64 bits so that an end near the top of the Locus range cannot wrap. With a margin of
  // 100, end 10000 becomes 10700, or 10400 on a contig that ends there.
  end = static_cast<Locus>(std::min<uint64_t>(uint64_t(end) + m + kRegionReach, contigEnd));
  // Has to follow the widening, because the depths are counted from the new begin.
  depth_window.reset(begin, param.resample_read_len);
  // The cache is keyed without the contig: nothing of an earlier shard may
  // be found again.
  if (reads) reads->clear();
  if (dbsnp_cache) dbsnp_cache->setContig(ctx->shard.contig);
  for (auto& c : cosmic_caches) c->setContig(ctx->shard.contig);
  for (auto& c : pon_caches) c->setContig(ctx->shard.contig);
  // Opens this shard's side files, which done closes again and reports by path.
  pieces.open(*this, tn.name, tn.area_info, bam_writer.get(), tn.bam_output);
}

void TNhaplotyperNovoBase::Engine::exec(Locus stepBegin, Locus stepEnd) {
  if (reads) reads->advance(begin);
  // The loci trail the step, so that a region's padding is read before the
  // region is cut; the first and last steps take in the window's margins.
  const Locus d = stepBegin < kTrail ? 0 : stepBegin - kTrail;
  const Locus e = stepEnd < kTrail ? 0 : stepEnd - kTrail;
  // Take a shard 1000 to 2000 with window 750 to 2700 and steps of 500. The first step computes
  // 750 to 900 and 900 to 1400, the second 1400 to 1900 and 1900 to 2700. The pieces join without
  // gap or overlap, which the activity profile relies on. In a shard starting at 0, d equals begin
  // and the extra call is skipped.
  if (stepBegin == ctx->shard.start && begin < d) lociCalc(begin, d);
  lociCalc(d, e);
  if (stepEnd == ctx->shard.end && e < end) lociCalc(e, end);
  processActiveRegions();
}

std::unique_ptr<Algo::Result> TNhaplotyperNovoBase::Engine::done() {
  const Contig* region = ctx->shard.source;
  // Closes the profile at the end of the source region, else of the contig, else of the window.
  // The call after it then handles the regions that were still open after the last step.
  activity_profile.finalize(region ? region->end : (ctx->contig ? ctx->contig->end : end));
  processActiveRegions();
  auto result = std::make_unique<TNhaplotyperNovoBase::Result>();
  // Fills in the two piece paths that merge looks at; an empty path tells merge there is nothing
  // to append.
  pieces.close(tn.name, bam_writer.get(), result->area_info_piece, result->bam_piece);
  // Moves past every position, which is possible only now that no region is left to call.
  if (reads) reads->advance(UINT32_MAX);
  result->vcf_result = VariantCallAlgo::Engine::done();
  return result;
}

// Takes its parameters from novo_param, where the constructor has already settled the read mask
// and the mode, not from the caller's original Param.
TNhaplotyperNovo::Engine::Engine(const AlgoContext* ctx, TNhaplotyperNovo& algo)
    : TNhaplotyperNovoBase::Engine(ctx, algo), novo_param(algo.novo_param) {
  // A given allele's activity stays where it is. Set once, before any
  // shard: the shard's lookback depends on it.
  activity_profile.spread = false;
}
