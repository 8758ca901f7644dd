/*
 * Carries a calling run from its command words to a closed VCF output. Options, samples,
 * annotations and split groups must be settled in the members first, because start() turns them
 * into header lines, builds the annotators from them and opens the one writer. From then on
 * merge() appends shard part files to that writer and finish() closes it. A merge of partial files
 * goes another way: takeOutputAndInputs() stores an action, start() runs it, and mergeFiles()
 * opens, fills and closes a writer of its own. Bad user input ends in InvalidArgument, in several
 * places after the separate mistakes have been printed to stderr.
 */
#include "algo/calling/variant_call_algo.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <algorithm>
#include <fstream>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "algo/calling/model_file.h"
#include "algo/option_parser.h"
#include "base/command_words.h"
#include "base/coop/thread_coop.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/invariant.h"
#include "base/math/log_math.h"
#include "base/string_split.h"
#include "genome/fasta.h"
#include "io/bgzf/bgzf_handle.h"
#include "io/iohandle_open.h"
#include "reads/read_cache.h"
#include "vcf/piece_set.h"
#include "vcf/vcf_split_writer.h"

namespace {

// A null pool and a pool of one thread both count as serial, so the writer is then left in its
// synchronous mode.
bool pool_is_parallel(const thread_coop* pool) { return pool && pool->thread_count() >= 2; }

}  // namespace

// Only the traversal bit is set here; start() adds the others. The reference and the reads may
// both be absent, as in a merge run, and then no contig lines or sample names are taken.
VariantCallAlgo::VariantCallAlgo(AlgoContext* ctx, const char* name) : Algo(ctx, name) {
  modes = 1u << kModeTraversal;
  if (ctx->reference) add_reference_lines(header, *ctx->reference);
  if (ctx->reads && ctx->reads->header()) {
    for (const char* s : ctx->reads->header()->samples) sampleNames.emplace_back(s);
    // Until selectSamples() runs, both maps are the identity: sampleIds goes from output column to
    // input sample, sampleIndex from input sample to output column.
    for (size_t i = 0; i < sampleNames.size(); ++i) {
      sampleIds.push_back(static_cast<int>(i));
      sampleIndex.push_back(static_cast<int>(i));
    }
  }
  // The default INFO set. The result is not looked at, so an ID with no builder for this algo is
  // left out without a message.
  for (const char* id : {"AC", "AF", "AN", "DP", "MLEAC", "MLEAF", "MQ", "MQ0", "QD", "FS", "SOR", "BaseQRankSum",
                         "ClippingRankSum", "MQRankSum", "ReadPosRankSum", "InbreedingCoeff", "ExcessHet"})
    addInfoAnnotation(id);
}

VariantCallAlgo::~VariantCallAlgo() = default;

std::string quoted_command_line(const std::string& driverWords, int argc, char** argv) {
  return quoted_header_value(algo_command_line(driverWords, argc, argv));
}

std::vector<Contig> add_reference_lines(VCFHeader& header, const FAHandle& reference) {
  std::vector<Contig> contigs;
  std::map<std::string, int> ids;
  reference.getContigs(contigs, ids);
  header.setContigs(contigs, reference.build().c_str());
  // Whole, however long the path: a reference deep in a project tree must
  // not lose its tail.
  header.addItem("reference", ("file://" + header_path(reference.path())).c_str());
  return contigs;
}

void order_contigs_as_reference(VCFHeader& header, const FAHandle& reference) {
  std::vector<Contig> contigs;
  std::map<std::string, int> ids;
  reference.getContigs(contigs, ids);
  header.orderContigs(contigs);
}

void VariantCallAlgo::setCommandLine(int argc, char** argv) {
  addCommandLineHeader(quoted_command_line(ctx->commandLine, argc, argv));
}

void VariantCallAlgo::addCommandLineHeader(const std::string& quotedCommandLine) {
  add_command_line_def(header, name, quotedCommandLine);
}

// Computed from ctx->mode and emitMode at each call, so both must have their final values before
// claimVcfOutput() and start() ask for it.
GenomeIndex::Param VariantCallAlgo::indexParams() const {
  return GenomeIndex::Param{"vcf", ctx->mode == kModeShardedTraversal, emitMode == kEmitGvcf, false};
}

// With first = 1 and the words "Caller out.vcf a.vcf b.vcf", a merge takes out.vcf as output,
// count = 4 - 1 - 1 = 2, and files starts at a.vcf. Only the merge path claims the output here, so
// split groups must be loaded before this call; when false is returned nothing has been claimed
// yet and claimVcfOutput() is left to the caller.
bool VariantCallAlgo::takeOutputAndInputs(bool merge, int argc, char** argv, int first) {
  if (first >= argc) throw InvalidArgument(name + ": missing output file");
  if (first + 1 < argc && !merge) throw InvalidArgument(name + ": extra argument after output");
  outputPath = option_path(name, "output", argv[first]);
  if (merge) {
    modes |= 1u << kModeNonTraversal;
    if (ctx->mode != kModeNonTraversal)
      throw InvalidArgument(name + ": --merge must not have input reference or bam files");
    if (first + 1 >= argc) throw InvalidArgument(name + ": no partial files for merge");
    for (int i = first + 1; i < argc; ++i) claimInput(argv[i], "partial file");
    claimVcfOutput();
    mergeCommandLine = quoted_command_line(ctx->commandLine, argc, argv);
    int count = argc - first - 1;
    char** files = argv + first + 1;
    // The action keeps the raw pointer into argv and runs only in start(), so the argument array
    // and its strings must live until then.
    nonTraversalAction = [this, count, files] { mergeFiles(count, files); };
    return true;
  }
  // Reads without a reference get a message of their own, so the user is told only about the input
  // that is missing.
  if (!ctx->reference) {
    if (ctx->reads) throw InvalidArgument(ERRFMT("%s: Missing reference", name.c_str()));
    throw InvalidArgument(ERRFMT("%s: Missing reference and bam input", name.c_str()));
  }
  if (!ctx->reads) throw InvalidArgument(ERRFMT("%s: Missing bam input", name.c_str()));
  return false;
}

// Returns the position in the list, so the order of words must match the values the caller maps
// them to. For the words "a", "b", the text "B" gives 1.
int option_word_index(const char* text, std::initializer_list<const char*> words) {
  int i = 0;
  for (const char* w : words) {
    if (!strcasecmp(text, w)) return i;
    ++i;
  }
  return -1;
}

// Needs ctx->reference, which is used without a check. takeOutputAndInputs() returning false
// guarantees it.
void VariantCallAlgo::openGiven(const std::string& path) {
  claimInput(path, "given-alleles file");
  given = std::make_unique<VCFCache>(path.c_str(), GenomeIndex::Param{});
  std::vector<Contig> contigs;
  std::map<std::string, int> ids;
  ctx->reference->getContigs(contigs, ids);
  // The user asked for these sites: one on a contig the run cannot reach ends it.
  if (!given->checkContigs(contigs, ids, false, true))
    throw InvalidArgument(name + ": contigs in vcf " + path + " are not compatible with the reference");
}

// With inputs A, B, C and the request C, A, sampleNames becomes {C, A}, sampleIds {2, 0} and
// sampleIndex {1, -1, 0}; -1 marks an input sample that is not called. The lists are rebuilt in
// place, so after the throw they hold only the names that were accepted.
void VariantCallAlgo::selectSamples(const std::vector<std::string>& requested) {
  std::vector<std::string> inputNames = std::move(sampleNames);
  std::vector<int> inputIds = std::move(sampleIds);
  sampleNames.clear();
  sampleIds.clear();
  std::fill(sampleIndex.begin(), sampleIndex.end(), -1);
  int errors = 0;
  for (const std::string& s : requested) {
    // Looks in the new list, before the input is searched, so a name given twice is reported as
    // repeated and does not get a second column.
    if (std::find(sampleNames.begin(), sampleNames.end(), s) != sampleNames.end()) {
      std::fprintf(stderr, QM_FMT("%s: sample name %s is already specified\n"), name.c_str(), s.c_str());
      ++errors;
      continue;
    }
    auto at = std::find(inputNames.begin(), inputNames.end(), s);
    if (at == inputNames.end()) {
      std::fprintf(stderr, QM_FMT("%s: sample name %s is not in input\n"), name.c_str(), s.c_str());
      ++errors;
      continue;
    }
    // sampleIndex is addressed by the input sample's ID, not by its place in the request.
    int input = inputIds[at - inputNames.begin()];
    sampleIndex[input] = static_cast<int>(sampleNames.size());
    sampleNames.push_back(s);
    sampleIds.push_back(input);
  }
  if (errors) throw InvalidArgument(name + ": invalid sample list");
}

void VariantCallAlgo::setGQBands(const char* text) {
  if (!parseGQBands(gqBands, text)) throw InvalidArgument(ERRFMT("%s: invalid GQ bands %s", name.c_str(), text));
}

// Reads outputPath, dbsnpPath, splitGroups and the index parameters, so it must run after the
// options that set them.
void VariantCallAlgo::claimVcfOutput() {
  claimInput(dbsnpPath, "dbSNP file");
  claimVcfOutputWithIndex(outputPath);
  // A split run writes a file per group beside it, named by the split
  // file, which a failed run removes like the output; a partial file has
  // all samples in one.
  if (!indexParams().partial)
    for (const auto& [group, members] : splitGroups) claimVcfOutputWithIndex(group);
  // The engines write their pieces beside it, the shard number last; a
  // merge of partial files makes none (and may be given files so named).
  if (ctx->mode != kModeNonTraversal) claimParts(outputPath, 0);
}

void VariantCallAlgo::start() {
  // Shifts bind tighter than |, so this adds two separate mode bits. They are in place before the
  // base start() runs.
  modes |= 1u << kModeShardedTraversal | 1u << kModeNonTraversal;
  Algo::start();
  if (ctx->mode == kModeHelp) return;
  // The merge action does the whole job, and the traversal setup below is skipped. It leaves
  // writer null, which finish() accepts.
  if (ctx->mode == kModeNonTraversal) {
    QM_REQUIRE(nonTraversalAction != nullptr);
    nonTraversalAction();
    return;
  }
  // The order of sampleNames becomes the order of the sample columns, so selectSamples() must have
  // run before start().
  for (const std::string& s : sampleNames) header.addSample(s.c_str());
  // Sized from the samples that are left after selection: two per sample plus one, so 3 samples
  // give 7.
  init_log10_tables(2 * static_cast<int>(sampleNames.size()) + 1);
  // With the default settings refPseudoCount is 0.001 / (0.01 * 0.01) = 10, snpPseudoCount 0.001 *
  // 10 = 0.01 and indelPseudoCount 10 * 0.000125 = 0.00125. Under the coalescent model the three
  // stay at 0.
  if (genotypeModel == kModelMultinomial) {
    refPseudoCount = snpHeterozygosity / (heterozygositySpread * heterozygositySpread);
    snpPseudoCount = snpHeterozygosity * refPseudoCount;
    indelPseudoCount = refPseudoCount * indelHeterozygosity;
  }
  // A record can fall below callConf and still be written when emitConf is lower, when every site
  // is emitted or when alleles are given. With the default 30 and 30 in variant mode the filter
  // line is not needed.
  if (callConf > emitConf || emitMode == kEmitAll || given) header.addDef("FILTER", "LowQual", "Description", "\"Low quality\"", nullptr);
  if (varTypes & kVarBnd) {
    header.addInfo("SVTYPE", "1", "String", "\"Type of structural variant\"");
    header.addInfo("BNDHAP", "A", "String", "\"Aligned part of the breakend haplotype\"");
  }
  if (!dbsnpPath.empty()) {
    dbsnp = std::make_unique<VCFCache>(dbsnpPath.c_str(), GenomeIndex::Param{});
    // Its IDs are copied into the calls; records no call can match are
    // skipped, and QUAL is never read.
    dbsnp->holdRecordsToHeader(VcfRecordRules::Use::kKnownSites);
    // The contigs are compared before the header and output are written, so a dbSNP file from
    // another reference stops the run early.
    if (ctx->reference) {
      std::vector<Contig> contigs;
      std::map<std::string, int> ids;
      ctx->reference->getContigs(contigs, ids);
      if (!dbsnp->checkContigs(contigs, ids, false))
        throw InvalidArgument(ERRFMT("%s: contigs in vcf %s are not compatible with the reference", name.c_str(),
                                     dbsnpPath.c_str()));
    }
    header.addInfo("DB", "0", "Flag", "\"dbSNP membership\"");
  }
  for (const char* id : {"GT", "AD", "DP", "GQ", "PL"}) header.addStdFormat(id);
  // The count is taken after selectSamples(), so a file with several samples is accepted once a
  // single one is selected. An input with no sample is refused too.
  if (emitMode == kEmitGvcf) {
    if (sampleNames.size() != 1)
      throw InvalidArgument(ERRFMT("%s: Only a single sample is allowed in GVCF emit mode", name.c_str()));
    header.addDef("ALT", "NON_REF", "Description", "\"Represents any possible alternative allele at this location\"",
                  nullptr);
    header.addInfo("END", "1", "Integer", "\"Stop position of the interval\"");
    if (gqBands.empty()) parseGQBands(gqBands, "1-60,60-99/10,99");
    // Reference blocks carry MIN_DP: a gVCF must define it whatever the
    // caller asked for.
    addFormatAnnotation("MIN_DP");
    // Each band is half open and starts where the one before ended. Bounds {20, 99, 2147483647}
    // give GVCFBlock0-20, GVCFBlock20-99 and GVCFBlock99-2147483647, so a GQ of 20 belongs to the
    // second.
    int low = 0;
    for (int b : gqBands) {
      char key[64], value[256];
      std::snprintf(key, sizeof key, "GVCFBlock%d-%d", low, b);
      std::snprintf(value, sizeof value, "minGQ=%d(inclusive),maxGQ=%d(exclusive)", low, b);
      header.addItem(key, value);
      low = b;
    }
  }
  // The order from here on matters: annotators add their header lines, createWriter() may add
  // RECID and looks up sample columns, and only then is the header written. A line added after
  // writeHeader() would be missing from the output.
  initAnnotators();
  writer = createWriter(name, outputPath, splitGroups, header, indexParams());
  // The contigs come from the first entry of the map; a header without any leaves the writer's
  // contigs unset.
  auto groups = header.getContigMap();
  if (!groups.empty()) writer->setContigs(groups.begin()->second);
  if (pool_is_parallel(ctx->pool)) writer->setAsync(ctx->pool);
  writer->writeHeader(header);
}

void VariantCallAlgo::merge(const Shard&, std::unique_ptr<Algo::Result> result) {
  // A shard may hand over no result, and then there is nothing to append.
  if (!result) return;
  // The cast reaches partPath and the writer's own result base. r only borrows: result still owns
  // the object until this call returns.
  auto* r = dynamic_cast<Result*>(result.get());
  QM_REQUIRE(r != nullptr);
  writer->mergeTempFile(r, r->partPath.c_str());
  // The part file is removed only after its contents are appended, and leaves the cleanup list
  // only after it is removed. The other way round, a failure between the two steps would leave it
  // on disk with nothing to delete it.
  unlink(r->partPath.c_str());
  FailureCleanup::process().drop(r->partPath);
}

// writer is null after a merge of partial files, which closes its own, and in help mode. Resetting
// it here makes a second call harmless.
void VariantCallAlgo::finish() {
  if (!writer) return;
  writer->close();
  writer.reset();
}

void VariantCallAlgo::report(std::map<std::string, std::vector<std::string>>& stats) {
  // Filled by mergeFiles() alone, so a traversal run reports no input sizes from here. Sizes are
  // read from disk, so the output must already be closed.
  for (const std::string& f : mergedInputs)
    stats["input file size"].push_back(std::to_string(static_cast<long>(iohandle_file_size(f.c_str()))));
  stats["output file size"].push_back(std::to_string(static_cast<long>(iohandle_file_size(outputPath.c_str()))));
}

// The default accepts any payload. An override that returns false makes loadModelBundle() end the
// run.
bool VariantCallAlgo::loadModelFile(const std::string&) { return true; }

// False means that no INFO builder knows the ID, which lets setAnnotations() try FORMAT next. The
// builder is not kept: initAnnotators() looks it up again and requires it to be found.
bool VariantCallAlgo::addInfoAnnotation(const char* id) {
  if (!best_annotator_builder(infoAnnotatorRegistry(), id, this)) return false;
  infoAnnotations.insert(id);
  return true;
}

bool VariantCallAlgo::addFormatAnnotation(const char* id) {
  if (!best_annotator_builder(formatAnnotatorRegistry(), id, this)) return false;
  formatAnnotations.insert(id);
  return true;
}

// True means the ID is known, not that it was requested, so taking away an annotation that was
// never on is no error.
bool VariantCallAlgo::removeInfoAnnotation(const char* id) {
  if (!best_annotator_builder(infoAnnotatorRegistry(), id, this)) return false;
  infoAnnotations.erase(id);
  return true;
}

bool VariantCallAlgo::removeFormatAnnotation(const char* id) {
  if (!best_annotator_builder(formatAnnotatorRegistry(), id, this)) return false;
  formatAnnotations.erase(id);
  return true;
}

// Entries take effect from left to right on top of the current sets: "none" then "QD" leaves just
// QD, while "QD" then "none" leaves nothing. An ID that both registries know is handled as INFO
// only, since FORMAT is tried when INFO refuses.
void VariantCallAlgo::setAnnotations(const std::vector<std::string>& list) {
  int unknown = 0;
  for (const std::string& entry : list) {
    if (entry.empty()) continue;
    if (entry == "none") {
      infoAnnotations.clear();
      formatAnnotations.clear();
      continue;
    }
    bool ok;
    const char* id = entry.c_str();
    if (entry[0] == '!') {
      ++id;
      ok = removeInfoAnnotation(id) || removeFormatAnnotation(id);
    } else {
      ok = addInfoAnnotation(id) || addFormatAnnotation(id);
    }
    // Unknown IDs are counted rather than thrown at once, so one run shows the user the full list.
    // id is already past the "!" here.
    if (!ok) {
      std::fprintf(stderr, QM_FMT("%s: unknown annotation %s\n"), name.c_str(), id);
      ++unknown;
    }
  }
  if (unknown) throw InvalidArgument(ERRFMT("%s: unknown annotations", name.c_str()));
}

// IDs served by the same builder share one annotator, even across INFO and FORMAT, so its values
// are not computed by two objects. Run it once, after the last change to the annotation sets.
void VariantCallAlgo::initAnnotators() {
  int gvcf = emitMode == kEmitGvcf ? 1 : 0;
  // Builders in order of first need: a fixed order for the whole run.
  std::vector<std::pair<AnnotatorBuilder*, std::unique_ptr<Annotator>>> made;
  // The returned reference stays valid while made grows, because the vector moves the owning
  // pointers and not the annotators.
  auto annotatorOf = [&](AnnotatorBuilder* b) -> Annotator& {
    for (auto& [builder, a] : made)
      if (builder == b) return *a;
    made.emplace_back(b, b->create(gvcf));
    return *made.back().second;
  };
  for (const std::string& id : infoAnnotations) {
    AnnotatorBuilder* b = best_annotator_builder(infoAnnotatorRegistry(), id, this);
    QM_REQUIRE(b != nullptr);
    annotatorOf(b).infoIds.insert(id);
  }
  for (const std::string& id : formatAnnotations) {
    AnnotatorBuilder* b = best_annotator_builder(formatAnnotatorRegistry(), id, this);
    QM_REQUIRE(b != nullptr);
    annotatorOf(b).formatIds.insert(id);
  }
  // Runs after both loops, when every annotator has its full set of IDs.
  for (auto& [builder, a] : made) {
    a->addHeaderLines(header);
    annotators.push_back(std::move(a));
  }
}

// Returns a writer that is already open but has had no header written; that is left to the caller.
// In the split case header must already hold the sample names, because the groups are resolved to
// columns against it.
std::unique_ptr<VCFWriter> VariantCallAlgo::createWriter(
    const std::string& algoName, const std::string& outputPath,
    const std::map<std::string, std::vector<std::string>>& groups, VCFHeader& header,
    const GenomeIndex::Param& params) {
  if (groups.empty() || params.partial) {
    // The merge of the pieces splits them, given the same groups; a piece
    // keeps every sample, which the line tells a user who looks for the
    // group files beside it.
    if (!groups.empty())
      std::fprintf(stderr,
                   QM_FMT("%s: a --shard run writes every sample to %s and no file per sample group; the merge "
                          "with --split_by_sample writes the groups\n"),
                   algoName.c_str(), outputPath.c_str());
    auto w = std::make_unique<GVCFWriter>(algoName, params);
    w->open(outputPath.c_str());
    return w;
  }
  header.addInfo("RECID", "1", "Integer", "\"ID to link records split by sample\"");
  std::map<std::string, int> column;
  const auto& samples = header.getSamples();
  for (size_t i = 0; i < samples.size(); ++i) column.emplace(samples[i], static_cast<int>(i));
  // Maps each sample to the group that took it. Together with the loop over samples below it makes
  // the groups a partition: no sample twice, none left out.
  std::map<std::string, std::string> placed;
  std::map<std::string, std::vector<int>> columns;
  bool error = false;
  for (const auto& [group, names] : groups) {
    if (names.empty()) {
      std::fprintf(stderr, QM_FMT("%s: empty split group '%s'\n"), algoName.c_str(), group.c_str());
      error = true;
    }
    std::vector<int>& cols = columns[group];
    for (const std::string& s : names) {
      auto c = column.find(s);
      auto p = placed.find(s);
      if (c == column.end()) {
        std::fprintf(stderr, QM_FMT("%s: unknown sample name '%s' in split group '%s'\n"), algoName.c_str(),
                     s.c_str(), group.c_str());
        error = true;
      } else if (p != placed.end()) {
        // Names the current group first and the earlier one second. A sample listed twice in one
        // group lands here as well, with the same group shown for both.
        std::fprintf(stderr, QM_FMT("%s: sample name '%s' in both split group '%s' and '%s'\n"), algoName.c_str(),
                     s.c_str(), group.c_str(), p->second.c_str());
        error = true;
      } else {
        placed.emplace(s, group);
        cols.push_back(c->second);
      }
    }
  }
  for (const std::string& s : samples) {
    if (placed.count(s)) continue;
    std::fprintf(stderr, QM_FMT("%s: sample name '%s' not in any split group\n"), algoName.c_str(), s.c_str());
    error = true;
  }
  // Thrown before the split writer is opened, so a bad configuration creates no group files.
  if (error) throw InvalidArgument(ERRFMT("%s: split group configuration error", algoName.c_str()));
  // With header samples A, B, C and groups g1 = {C, A}, g2 = {B}, columns is g1 = {2, 0}, g2 =
  // {1}: a group keeps the order in which its samples were listed.
  auto w = std::make_unique<VCFSplitWriter>(algoName, params);
  w->open(outputPath.c_str(), columns);
  return w;
}

// Each line is a group name and its samples, separated by tabs; a line that starts with a tab
// continues the group above. "g1", tab, "A" followed by a line of tab, "B" gives g1 = {A, B}. The
// group name also serves as the path of that group's output.
void VariantCallAlgo::loadSplitConfig(const char* path) {
  std::ifstream in(path);
  if (!in) {
    // Saved at once, since building the message could change errno.
    int e = errno;
    throw InvalidArgument(
        ERRFMT("%s: failed to open split config file %s, %s", name.c_str(), path, std::strerror(e)));
  }
  std::string line, group;
  size_t lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line[0] == '#') continue;
    while (!line.empty() && (line.back() == '\t' || line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // A line of tabs alone has been stripped to nothing by now and is skipped. Leading tabs before
    // a name are kept, since they mark a continuation.
    if (line.empty()) continue;
    std::vector<std::string> fields = split_by_char(line, '\t');
    if (!fields[0].empty()) {
      group = fields[0];
    } else if (group.empty()) {
      std::fprintf(stderr, QM_FMT("%s: Missing split group name at line %zu in file %s\n"), name.c_str(), lineNo,
                   path);
      throw InvalidArgument(ERRFMT("%s: failed to load split config file %s", name.c_str(), path));
    }
    // Creates the group even when no sample follows, so that createWriter() can report it as
    // empty. A name that appears again later adds to the same group.
    std::vector<std::string>& members = splitGroups[group];
    for (size_t i = 1; i < fields.size(); ++i)
      if (!fields[i].empty()) members.push_back(fields[i]);
  }
}

void VariantCallAlgo::mergeFiles(int count, char** files) {
  // A set of pieces with one missing, or with a piece whose header cannot
  // tell where it lies, is refused before any output, a split group's
  // included, is made.
  const std::vector<std::string> inputs(files, files + count);
  const MergedCover cover = check_piece_set(name, inputs);
  GenomeIndex::Param params{"vcf", false, true, false};
  // Only the first file's header is read, and it must come before createWriter(), which needs the
  // sample columns.
  if (!splitGroups.empty() && count > 0) {
    // Split outputs need the samples of the partial files; without a
    // readable header the per-group files could not be written.
    std::unique_ptr<IOHandle> in(open_iohandle_gz(files[0], "r"));
    if (!in || !header.read(in.get()))
      throw RuntimeError(ERRFMT("%s: cannot read the VCF header of partial file %s, needed to split by sample",
                                name.c_str(), files[0]));
    (void)in->close();
  }
  writer = createWriter(name, outputPath, splitGroups, header, params);
  if (pool_is_parallel(ctx->pool)) writer->setAsync(ctx->pool);
  // The output records what it covers, so that a later merge beside pieces
  // knows its edges even where it holds no record.
  if (!splitGroups.empty()) {
    // With split groups the header read above gets the merge line and is written here. The
    // single-file writer is only handed the line.
    add_merge_def(header, name, mergeCommandLine, cover);
    writer->writeHeader(header);
  } else {
    writer->setMergeLine(merge_def_line(name, mergeCommandLine, cover));
  }
  try {
    // Looks at the whole list before the first file is merged, so a bad last file is found before
    // any records are copied.
    writer->checkInputs(inputs);
    for (int i = 0; i < count; ++i) {
      writer->merge(files[i]);
      mergedInputs.emplace_back(files[i]);
    }
    // Kept inside the try block, so a failure while closing removes the outputs like a failed
    // merge does.
    writer->close();
  } catch (...) {
    // A refused or broken partial file leaves no output that would pass for
    // the whole one, nor a group file of it.
    writer.reset();
    // The writer is gone by now, so it no longer holds the files that are being removed.
    remove_vcf_output(outputPath);
    for (const auto& [group, members] : splitGroups) remove_vcf_output(group);
    throw;
  }
  writer.reset();
  // Reached only when the merge has succeeded; a failed one ends with its own error instead.
  warn_left_out(name, cover);
}

// Must run before the options are parsed, since it rewrites argc and argv. If the bundle's
// algo_param is "--x 1", the words "Caller --model m out.vcf" become "Caller --x 1 out.vcf".
// Without the option nothing is touched.
void VariantCallAlgo::loadModelBundle(int& argc, char**& argv) {
  int at = -1;
  for (int i = 0; i < argc && at < 0; ++i)
    if (!std::strcmp(argv[i], "--model") || !std::strncmp(argv[i], "--model=", 8)) at = i;
  if (at < 0) return;
  if (!std::strcmp(argv[at], "--model")) {
    if (at + 1 >= argc) throw InvalidArgument(ERRFMT("%s: Missing model file name", name.c_str()));
    modelPath = argv[at + 1];
  } else {
    // Skips the 8 characters of "--model=".
    modelPath = argv[at] + 8;
  }
  std::string headerText, payload;
  if (!read_model_file(modelPath.c_str(), headerText, payload))
    throw InvalidArgument(ERRFMT("%s: Failed to load from model file %s", name.c_str(), modelPath.c_str()));
  // A payload that is no JSON, or keys of the wrong type, are a bad model
  // file like any other.
  auto failed = [&] {
    return InvalidArgument(ERRFMT("%s: Failed to load from model file %s", name.c_str(), modelPath.c_str()));
  };
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(payload);
  } catch (const nlohmann::json::exception&) {
    throw failed();
  }
  bool isObject = doc.is_object();
  // A bundle without algo_name is accepted. Comparing JSON values means that a name of the wrong
  // type counts as different instead of raising a type error.
  if (isObject && doc.contains("algo_name") && doc["algo_name"] != nlohmann::json(name))
    throw InvalidArgument(ERRFMT("%s: Incompatible model file %s", name.c_str(), modelPath.c_str()));
  // The caller's own part is read first, so a payload it refuses leaves modelId and modelParams
  // unset.
  if (!loadModelFile(payload))
    throw InvalidArgument(ERRFMT("%s: Error loading model file %s", name.c_str(), modelPath.c_str()));
  try {
    if (isObject && doc.contains("model_ID")) {
      modelId = doc["model_ID"].get<std::string>();
      // Has to reach the header before start() writes it.
      if (!modelId.empty()) header.addItem("QuillmarModelID", modelId.c_str());
    }
    if (isObject && doc.contains("algo_param"))
      modelParams = split_by_char(doc["algo_param"].get<std::string>(), ' ');
  } catch (const nlohmann::json::exception&) {
    throw failed();
  }
  modelArgv.clear();
  for (int i = 0; i < argc; ++i) {
    bool spaced = !std::strcmp(argv[i], "--model");
    if (spaced || !std::strncmp(argv[i], "--model=", 8)) {
      // The new words point into the strings of modelParams, so that vector must not change while
      // argv is in use.
      for (std::string& p : modelParams) modelArgv.push_back(p.data());
      // The separate form takes two words, so the path after it is skipped as well.
      if (spaced) ++i;
      continue;
    }
    modelArgv.push_back(argv[i]);
  }
  // Taken before the null is added, so argc does not count it and argv[argc] is null as in main().
  // argv now points into modelArgv and is valid only as long as this object lives and leaves that
  // vector alone.
  argc = static_cast<int>(modelArgv.size());
  modelArgv.push_back(nullptr);
  argv = modelArgv.data();
}
