/*
 * Turns the command-line options into read-group partitions, histogram bins and output files, then
 * folds the per-shard results of the engines into run-wide depth statistics. The constructor
 * validates the settings, numbers the read group attributes, builds the partitions from those
 * numbers and opens the per-locus file, in that order. Engines count on their own, while merge
 * appends their lines to the shared per-locus file and collects the statistics of consecutive
 * shards until the interval changes. A changed interval is closed into the run totals, the rank
 * histograms and the genes. The finish step closes the last interval before it writes the tables.
 */
#include "algo/metrics/coverage_metrics.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <unistd.h>

#include "algo/metrics/coverage_engine.h"
#include "algo/metrics/metrics_file.h"
#include "algo/option_parser.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/timer.h"
#include "genome/refseq.h"
#include "reads/filters/read_flag_filter.h"
#include "reads/read_cache.h"

namespace {

// The constructor picks its branch by comparing these names as text, so a row added here without a
// matching branch there would be accepted and silently have no effect.
const OptionDef kOptions[] = {
    {"min_map_qual", required_argument, 0, "Minimum mapping quality (default: -1)"},
    {"max_map_qual", required_argument, 0, "Maximum mapping quality (default: 2147483647)"},
    {"min_base_qual", required_argument, 0, "Minimum base quality (default: -1)"},
    {"max_base_qual", required_argument, 0, "Maximum base quality (default: 127)"},
    {"count_type", required_argument, 0, "Count type for overlapping reads (default: 0)"},
    {"gene_list", required_argument, 0, "Gene list file"},
    {"overlapping_transcript_count_multiple", no_argument, 0, nullptr},
    {"print_base_counts", no_argument, 0, "Print base counts to per-locus output"},
    {"omit_base_output", no_argument, 0, "Skip output at each base"},
    {"omit_locus_stat", no_argument, 0, "Skip statistics per locus"},
    {"omit_interval_stat", no_argument, 0, "Skip statistics per interval"},
    {"omit_sample_stat", no_argument, 0, "Skip statistics per sample"},
    {"include_ref_N", no_argument, 0, "Include sites with reference set to N"},
    {"ignore_del_sites", no_argument, 0, "Ignore sites in deletions"},
    {"include_del", no_argument, 0, "Include deletions. Also add deletion counts"},
    {"partition", required_argument, 0,
     "Partition: readgroup or comma separated combination of\nsample, platform, library, center (default: sample)"},
    {"cov_thresh", required_argument, 0, "Percent coverage threshold in statistics"},
    {"histogram_low", required_argument, 0, "Histogram lowest depth (default: 1)"},
    {"histogram_high", required_argument, 0, "Histogram highest depth (default: 500)"},
    {"histogram_bin_count", required_argument, 0, "Histogram bin count for depth (default: 499)"},
    {"histogram_scale", required_argument, 0, "Histogram bin value scale: log or linear (default: log)"},
    {"read_flag_mask", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// The position of a word is its bit in a partition mask: sample is 1, readgroup 2, library 4,
// platform 8 and center 16. The values array in buildKeys, the name lists and the tags below use
// the same order, so a change to one has to be made in all of them.
const char* const kPartitionWords[] = {"sample", "readgroup", "library", "platform", "center"};
const char* const kFieldTags[] = {"", "rg", "lb", "pl", "cn"};

// Keys equal in every field of the mask are one group; groups sort field by
// field, as signed ints, so a missing attribute (-1) comes first.
struct MaskedLess {
  int mask;
  bool operator()(const PartitionKey& a, const PartitionKey& b) const {
    // With mask 5 the sample and library ids are compared and the rest skipped, so two read groups
    // of one sample and one library compare equal although their readgroup ids differ.
    for (int f = 0; f < 5; ++f) {
      if (!(mask & (1 << f))) continue;
      if (a.id[f] != b.id[f]) return a.id[f] < b.id[f];
    }
    return false;
  }
};

// Appends the rest of `in` to `out`, whose buffer goes first: in the kernel
// where both are files that allow it (no copy through this process), else
// through a buffer. 0, or the error number.
int append_file(FILE* in, FILE* out) {
  // The copying below works on the descriptors and bypasses the stdio buffers, so text still
  // buffered in the output would otherwise land after the copied bytes.
  if (std::fflush(out) != 0) return errno ? errno : EIO;
  const int from = fileno(in), to = fileno(out);
  for (;;) {
    // Null offsets make the kernel use and advance the descriptors' own positions. That is what
    // lets the loop continue after a partial copy, and the fallback below pick up at the right
    // byte.
    const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, size_t(1) << 30, 0);
    if (n > 0) continue;
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    // A pipe, a device or a file system that cannot: the rest by hand,
    // from wherever the kernel stopped.
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF) return errno;
    break;
  }
  std::vector<char> buf(size_t(1) << 16);
  for (;;) {
    const ssize_t n = ::read(from, buf.data(), buf.size());
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write may take fewer bytes than asked, so the remainder is offered again until the whole
    // block is out.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buf.data() + done, size_t(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += w;
    }
  }
}

}  // namespace

CoverageMetrics::CoverageMetrics(AlgoContext* ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
  modes = 1u << kModeTraversal;
  OptionParser parser;
  parser.addOptions(kOptions);
  // Help leaves before any option is parsed, so it needs no inputs and neither builds bins nor
  // opens an output.
  if (ctx->mode == kModeHelp) {
    modes |= 1u << kModeHelp;
    std::fprintf(stderr,
                 QM_FMT("Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                        "         --algo %s [algo_options] depth\n\n"),
                 name.c_str(), name.c_str());
    parser.printUsage(stderr, QM_FMT("Options for %s:\n"), name.c_str());
    return;
  }
  int c, idx = 0;
  // The minimum qualities keep -1, their default, as "no minimum".
  while ((c = parser.getopt(argc, argv, &idx)) != -1) {
    // Every row of the table has a null flag and the value 0, so a recognised long option comes
    // back as 0 and anything else is an error. The row number arrives through idx.
    if (c != 0) throw InvalidArgument(name + ": unknown option");
    const std::string option = parser.rows()[idx].name;
    // Repeating an option with a single value overwrites the earlier one, whereas cov_thresh and
    // partition accumulate, and read_flag_mask is applied to the mask built so far.
    if (option == "min_map_qual") settings_.minMapQual = option_int32(name, "min_map_qual", optarg, -1, 255);
    else if (option == "max_map_qual") settings_.maxMapQual = option_int32(name, "max_map_qual", optarg, 0);
    else if (option == "min_base_qual") settings_.minBaseQual = option_int32(name, "min_base_qual", optarg, -1, 255);
    else if (option == "max_base_qual") settings_.maxBaseQual = option_int32(name, "max_base_qual", optarg, 0);
    else if (option == "count_type") settings_.countType = option_int32(name, "count_type", optarg, 0, 2);
    else if (option == "overlapping_transcript_count_multiple") settings_.transcriptsMultiple = true;
    else if (option == "print_base_counts") settings_.printBaseCounts = true;
    else if (option == "omit_base_output") settings_.omitBaseOutput = true;
    else if (option == "omit_locus_stat") settings_.omitLocusStat = true;
    else if (option == "omit_interval_stat") settings_.omitIntervalStat = true;
    else if (option == "omit_sample_stat") settings_.omitSampleStat = true;
    else if (option == "include_ref_N") settings_.includeRefN = true;
    else if (option == "ignore_del_sites") settings_.ignoreDelSites = true;
    else if (option == "include_del") settings_.includeDel = true;
    else if (option == "cov_thresh") thresholds_.push_back(option_int32(name, "cov_thresh", optarg, 0));
    else if (option == "histogram_low") bins_.low = option_int32(name, "histogram_low", optarg);
    else if (option == "histogram_high") bins_.high = option_int32(name, "histogram_high", optarg);
    else if (option == "histogram_bin_count") bins_.binCount = option_int32(name, "histogram_bin_count", optarg, 0);
    else if (option == "read_flag_mask")
      settings_.readMask = uint32_t(apply_read_flag_mask(int(settings_.readMask), optarg, 0x320204));
    else if (option == "histogram_scale") {
      if (!std::strcmp(optarg, "log")) bins_.linear = false;
      else if (!std::strcmp(optarg, "linear")) bins_.linear = true;
      else throw InvalidArgument(name + ": unknown histogram_scale " + optarg);
    } else if (option == "partition") {
      const int rc = parsePartition(optarg);
      if (rc == -1) throw InvalidArgument(name + ": unknown partition " + optarg);
      if (rc == -2)
        throw InvalidArgument(name + ": unsupported partition " + optarg + ", readgroup cannot combine with the others");
    } else if (option == "gene_list") {
      genes_ = std::make_unique<RefSeqTable>();
      claimInput(optarg, "gene list");
      if (!genes_->load(optarg)) throw InvalidArgument(name + ": failed to load " + optarg);
    }
  }
  // The check has to precede the build, which relies on usable limits. Both wait for the end of
  // the option loop because the limits and the scale may be given in any order.
  checkBins();
  bins_.build();
  if (optind >= argc) throw InvalidArgument(name + ": missing output file");
  if (optind + 1 < argc) throw InvalidArgument(name + ": extra argument after output");
  outputPath_ = option_path(name, "output", argv[optind]);
  if (!ctx->reference)
    throw InvalidArgument(ctx->reads ? ERRFMT("%s: Missing reference", name.c_str())
                                     : ERRFMT("%s: Missing reference and bam input", name.c_str()));
  if (!ctx->reads) throw InvalidArgument(ERRFMT("%s: Missing bam input", name.c_str()));
  // The defaults apply only when the option was never given: an explicit threshold replaces 15
  // instead of joining it, and an explicit partition likewise replaces mask 1, the sample
  // partition.
  if (thresholds_.empty()) thresholds_.push_back(15);
  if (masks_.empty()) masks_.insert(1);
  // The partitions are formed from the keys, and the gene entries below are sized from the
  // partitions, so these steps cannot be swapped.
  buildKeys();
  buildPartitions();
  if (genes_) {
    // Slot 0 collects the intervals that match no gene, which shifts gene g of the list to slot g
    // + 1. The lookup in closeInterval applies the same shift.
    geneStats_.resize(genes_->geneList().size() + 1);
    geneStats_[0].name = "UNKNOWN";
    for (size_t g = 0; g < genes_->geneList().size(); ++g) geneStats_[g + 1].name = genes_->geneList()[g]->name;
    for (auto& entry : geneStats_)
      for (const Partition& p : partitions_) entry.stats.groups[p.mask].resize(p.groups.size());
  }
  // Opening truncates an existing file, so it comes last, after the arguments have been accepted.
  openPerLocusFile();
}

CoverageMetrics::~CoverageMetrics() {
  // Only a run that failed before finish still holds files.
  if (perLocus_) std::fclose(perLocus_);
  for (auto& [mask, file] : intervalFiles_)
    if (file.second) std::fclose(file.second);
}

void CoverageMetrics::checkBins() const {
  // Edges from these would need the logarithm of a non-positive number or
  // a division by zero: refuse them rather than make unusable bins.
  const std::string low = std::to_string(bins_.low), high = std::to_string(bins_.high);
  // The parser call for histogram_low sets no lower bound, so negative values do get this far.
  if (bins_.low < 0)
    throw InvalidArgument(ERRFMT("%s: %s value %s is %s.\n", name.c_str(), "histogram_low", low.c_str(), "negative"));
  // A low of 0 on the log scale counts as 1 here. With low 0 and high 1 the linear scale passes,
  // as 1 is above 0, but the log scale is refused, as 1 is not above 1.
  const int32_t lowest = !bins_.linear && bins_.low == 0 ? 1 : bins_.low;
  if (bins_.high <= lowest)
    throw InvalidArgument(ERRFMT("%s: %s value %s is %s.\n", name.c_str(), "histogram_high", high.c_str(),
                                 "not above histogram_low"));
  if (bins_.linear && bins_.binCount == 0)
    throw InvalidArgument(ERRFMT("%s: Invalid %s value %s.\n", name.c_str(), "histogram_bin_count", "0"));
}

// Returns 0 after adding the mask, -1 for an unknown word and -2 for a forbidden combination; the
// caller turns the negative codes into messages. For example "sample,library" gives 1 | 4 = 5. The
// order and repetition of words make no difference, but an empty word between two commas is
// unknown.
int CoverageMetrics::parsePartition(const char* value) {
  int mask = 0;
  const std::string text = value;
  size_t from = 0;
  while (from < text.size()) {
    size_t comma = text.find(',', from);
    const std::string word = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    int bit = -1;
    for (int f = 0; f < 5; ++f)
      if (word == kPartitionWords[f]) bit = 1 << f;
    if (bit < 0) return -1;
    mask |= bit;
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  // Bit 2 is readgroup, which must stand alone: mask 2 passes, while "sample,readgroup" gives 3
  // and is rejected.
  if ((mask & 2) && mask != 2) return -2;
  masks_.insert(mask);
  return 0;
}

// Words are joined in bit order, not in the order typed, so "library,sample" and "sample,library"
// both yield sample_library.
std::string CoverageMetrics::partitionName(int mask) {
  std::string label;
  for (int f = 0; f < 5; ++f) {
    if (!(mask & (1 << f))) continue;
    if (!label.empty()) label += '_';
    label += kPartitionWords[f];
  }
  return label;
}

// The sample name leads the label even when the mask does not contain the sample bit; the other
// fields appear only when selected, each after its tag. Under mask 2, sample S1 with read group A
// becomes S1_rg_A. A missing attribute prints as null.
std::string CoverageMetrics::groupName(const PartitionKey& key, int mask) const {
  auto nameOf = [&](int field) {
    const int32_t id = key.id[field];
    return id < 0 ? std::string("null") : names_[field][size_t(id)];
  };
  std::string label = nameOf(0);
  for (int f = 1; f < 5; ++f)
    if (mask & (1 << f)) label += std::string("_") + kFieldTags[f] + "_" + nameOf(f);
  return label;
}

// With the output path "out", mask 5 and the suffix "summary" this gives
// out.sample_library_summary.
std::string CoverageMetrics::outputName(int mask, const char* suffix) const {
  return outputPath_ + "." + partitionName(mask) + "_" + suffix;
}

void CoverageMetrics::buildKeys() {
  // Each field has its own numbering from 0 in order of first appearance, so equal texts share an
  // id within a field, but ids of different fields cannot be compared.
  std::array<std::map<std::string, int32_t>, 5> ids;
  const auto& groups = ctx->reads->header()->readGroups;
  keys_.assign(groups.size(), PartitionKey());
  for (const ReadGroupInfo& rg : groups) {
    const char* values[] = {rg.sample, rg.id, rg.library, rg.platform, rg.center};
    PartitionKey key;
    for (int f = 0; f < 5; ++f) {
      if (!values[f]) continue;
      // The size is taken before the insertion, so a new text gets the next free id, which is also
      // the position where its name is appended on the next line. That keeps names_[f][id] valid.
      auto [it, added] = ids[f].try_emplace(values[f], int32_t(ids[f].size()));
      if (added) names_[f].push_back(values[f]);
      key.id[f] = it->second;
    }
    // Stored by the read group's own index, not by its place in this loop, because groupOf is
    // built in the order of keys_ and so follows that index.
    keys_[size_t(rg.index)] = key;
  }
}

void CoverageMetrics::buildPartitions() {
  for (int mask : masks_) {
    Partition p;
    p.mask = mask;
    // Groups are collected first, then numbered in sorted order, then looked up for each read
    // group. With mask 1 and sample ids 1, 0, 1 there are two groups, and groupOf becomes 1, 0, 1.
    std::map<PartitionKey, int, MaskedLess> order(MaskedLess{mask});
    // An equal key is not inserted again, so a group is represented by its first read group's key,
    // including the fields outside the mask.
    for (const PartitionKey& key : keys_) order.try_emplace(key, 0);
    int g = 0;
    for (auto& [key, index] : order) {
      index = g++;
      p.groups.push_back(key);
    }
    for (const PartitionKey& key : keys_) p.groupOf.push_back(order.at(key));
    partitions_.push_back(std::move(p));
  }
}

const CoverageMetrics::Partition& CoverageMetrics::partition(int mask) const {
  for (const Partition& p : partitions_)
    if (p.mask == mask) return p;
  throw RuntimeError(ERRTXT("unknown partition mask"));
}

void CoverageMetrics::openPerLocusFile() {
  claimOutput(outputPath_);
  // The engines write their pieces beside it, the shard number last.
  claimParts(outputPath_, 0);
  // The tables written under the output's name go with it when a run
  // fails: an earlier run's summaries beside no per-locus file would pass
  // for this run's. Which of them a partition gets depends on its data, so
  // every one the settings allow is named.
  std::vector<const char*> tables;
  if (!settings_.omitSampleStat) tables.insert(tables.end(), {"summary", "statistics"});
  if (!settings_.omitLocusStat)
    tables.insert(tables.end(), {"cumulative_coverage_counts", "cumulative_coverage_proportions"});
  if (!settings_.omitIntervalStat) tables.insert(tables.end(), {"interval_statistics", "interval_summary"});
  if (genes_) tables.push_back("gene_summary");
  if (outputPath_ != "-")
    for (const Partition& p : partitions_)
      for (const char* table : tables) FailureCleanup::process().addOutput(outputName(p.mask, table));
  perLocus_ = std::fopen(outputPath_.c_str(), "w");
  if (!perLocus_) throw InvalidArgument(name + ": cannot open file " + outputPath_ + ", " + std::strerror(errno));
  // The file exists by now, so with omit_base_output it is still created but gets no header.
  if (settings_.omitBaseOutput) return;
  std::fputs("Locus\tTotal_Depth", perLocus_);
  // The averages of all partitions come before the first group column. For one sample partition
  // with samples A and B the header reads Locus, Total_Depth, sample_Average_Depth, A_Depth,
  // B_Depth.
  for (const Partition& p : partitions_) std::fprintf(perLocus_, "\t%s_Average_Depth", partitionName(p.mask).c_str());
  for (const Partition& p : partitions_) {
    for (const PartitionKey& key : p.groups) {
      const std::string label = groupName(key, p.mask);
      std::fprintf(perLocus_, "\t%s_Depth", label.c_str());
      if (settings_.printBaseCounts) std::fprintf(perLocus_, "\t%s_base_counts", label.c_str());
    }
  }
  std::fputc('\n', perLocus_);
}

void CoverageMetrics::start() {
  Algo::start();
  // The header reaches the file before any shard's lines are written to it
  // past the header.
  if (perLocus_ && std::fflush(perLocus_) != 0)
    throw RuntimeError(ERRFMT("%s: Failed to write to file %s: %s\n", name.c_str(), outputPath_.c_str(),
                              std::strerror(errno)));
}

// The caller owns the returned stream, and closing it leaves perLocus_ open because the descriptor
// is a duplicate. Opening with fdopen in mode "w" does not truncate, so the header flushed by
// start stays in place.
FILE* CoverageMetrics::firstShardStream() const {
  // A copy of the descriptor shares the file's offset: the merges that
  // follow append where the first shard's lines end.
  const int fd = ::dup(fileno(perLocus_));
  FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "w");
  if (!f) {
    // The error number is saved first because close may overwrite it.
    const int err = errno;
    if (fd >= 0) ::close(fd);
    throw RuntimeError(ERRFMT("%s: Failed to write to file %s: %s\n", name.c_str(), outputPath_.c_str(),
                              std::strerror(err)));
  }
  return f;
}

std::unique_ptr<Algo::Engine> CoverageMetrics::newEngine(const AlgoContext& threadCtx, int algoIndex) {
  (void)algoIndex;
  // The engine keeps a reference to this object and shares its settings and partitions, so the
  // object has to outlive it.
  return std::make_unique<Engine>(&threadCtx, *this);
}

FILE* CoverageMetrics::create(const std::string& path) const {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) throw InvalidArgument(name + ": cannot open file " + path + ", " + std::strerror(errno));
  return f;
}

void CoverageMetrics::close(FILE* f, const std::string& path) const {
  if (const int err = metrics_close(f))
    throw RuntimeError(ERRFMT("Failed to close file %s: %s\n", path.c_str(), std::strerror(err)));
}

// Results have to arrive in shard order: lines are appended at the current end of the per-locus
// file, and an interval ends as soon as a shard with a different region comes in.
void CoverageMetrics::merge(const Shard& shard, std::unique_ptr<Algo::Result> result) {
  static TimerStat* mergeTimer = get_timer("CoverageMetrics::merge");
  TimerScope t(mergeTimer);
  auto& res = dynamic_cast<Result&>(*result);
  if (!res.partFile.empty()) {
    FILE* in = std::fopen(res.partFile.c_str(), "r");
    if (!in) throw InvalidArgument(name + ": cannot open file " + res.partFile + ", " + std::strerror(errno));
    const int err = append_file(in, perLocus_);
    std::fclose(in);
    if (err)
      throw RuntimeError(ERRFMT("%s: Failed to write to file %s: %s\n", name.c_str(), outputPath_.c_str(),
                                std::strerror(err)));
    ::unlink(res.partFile.c_str());
    FailureCleanup::process().drop(res.partFile);
  }
  // A shard cut from a larger source interval is accounted to that interval, so several shards can
  // feed one set of statistics; without a source the shard's own range is the interval.
  Contig region{shard.contig, shard.start, shard.end};
  if (shard.source) region = *shard.source;
  // The first shard opens an empty interval equal to its own region, so the comparison below finds
  // no change and its statistics are simply added.
  if (!haveInterval_) {
    haveInterval_ = true;
    intervalName_ = region.name;
    interval_ = region;
    interval_.name = intervalName_.c_str();
    intervalStats_ = CoverageStats();
  }
  // Names are compared as text, not as pointers, and the coordinates must match as well.
  if (intervalName_ != region.name || interval_.start != region.start || interval_.end != region.end) {
    // The finished interval has to reach the run totals and the tables before its statistics are
    // overwritten by those of the new one.
    runStats_.add(intervalStats_);
    closeInterval(interval_, intervalStats_);
    intervalStats_ = std::move(res.stats);
    // The name is copied because the region merely points at it. Assigning the region then
    // overwrites the name pointer, so the pointer must be set back to the copy last.
    intervalName_ = region.name;
    interval_ = region;
    interval_.name = intervalName_.c_str();
  } else {
    intervalStats_.add(res.stats);
  }
}

void CoverageMetrics::closeInterval(const Contig& interval, CoverageStats& stats) {
  std::vector<int32_t> medians;
  for (auto& [mask, hists] : stats.groups) {
    auto& ranks = intervalRanks_[mask];
    // The rank histograms are created when the first interval is closed, one for each group of the
    // partition.
    if (ranks.empty()) {
      ranks.resize(hists.size());
      for (auto& h : ranks) h.bind(&bins_);
    }
    medians.clear();
    // A histogram that was never bound to bins has counted nothing and enters with a median of 0.
    for (const DepthHistogram& h : hists) medians.push_back(h.bins ? h.medianEdge() : 0);
    // Descending order makes the position a rank: group medians 10, 30 and 20 put 30 into rank 0,
    // 20 into rank 1 and 10 into rank 2, whichever groups they came from.
    std::sort(medians.begin(), medians.end(), std::greater<int32_t>());
    for (size_t r = 0; r < medians.size() && r < ranks.size(); ++r) ranks[r].add(medians[r]);
    // The ranks above are updated even when the interval tables are omitted, and the gene
    // statistics below are still reached.
    if (settings_.omitIntervalStat) continue;
    FILE* f = intervalSummaryFile(mask);
    // Coordinates change from zero-based half-open to one-based inclusive, so start 99 and end 200
    // print as 100-200. The tiny addition lifts exact halves when rounding: a total of 1 over 8
    // loci is 0.125 and prints as 0.13 rather than 0.12.
    std::fprintf(f, "%s:%u-%u\t%ld\t%.2f", interval.name, unsigned(interval.start) + 1, unsigned(interval.end),
                 long(stats.total), double(stats.total) / double(stats.loci) + 1e-12);
    for (const DepthHistogram& h : hists) writeGroupColumns(f, h, stats.loci, false);
    std::fputc('\n', f);
  }
  if (!genes_) return;
  std::vector<int32_t> listed;
  // An interval without a gene goes to the UNKNOWN slot; otherwise its full statistics are added
  // to every gene listed, so the genes' totals may sum to more than the run's.
  if (!genes_->findGenes(interval.name, interval.start, interval.end, settings_.transcriptsMultiple, listed)) {
    geneStats_[0].stats.add(stats);
    return;
  }
  for (int32_t g : listed) geneStats_[size_t(g) + 1].stats.add(stats);
}

// Opened on first use, so a partition gets this file once an interval is closed. The map keeps the
// stream for later intervals and the path for the error message at closing.
FILE* CoverageMetrics::intervalSummaryFile(int mask) {
  auto it = intervalFiles_.find(mask);
  if (it != intervalFiles_.end()) return it->second.second;
  const std::string path = outputName(mask, "interval_summary");
  FILE* f = create(path);
  // Entered into the map before anything is written, so the destructor still finds and closes the
  // stream if a later step throws.
  intervalFiles_[mask] = {path, f};
  std::fputs("Target\ttotal_coverage\taverage_coverage", f);
  writeGroupTitles(f, partition(mask));
  std::fputc('\n', f);
  return f;
}

void CoverageMetrics::finish() {
  // The pointer is cleared at the end, which makes a second call do nothing.
  if (!perLocus_) return;
  // Intervals are otherwise closed by the arrival of the next one, and the last has no successor.
  // This must happen before the tables are written, or they would lack it.
  if (haveInterval_) {
    runStats_.add(intervalStats_);
    closeInterval(interval_, intervalStats_);
    haveInterval_ = false;
  }
  writeSummary();
  writeStatistics();
  writeCumulativeCoverage();
  for (auto& [mask, file] : intervalFiles_) {
    FILE* f = file.second;
    // Cleared before closing because close may throw, and the destructor must not close the same
    // stream again. The per-locus file below follows the same order.
    file.second = nullptr;
    close(f, file.first);
  }
  writeIntervalStatistics();
  writeGeneSummary();
  FILE* f = perLocus_;
  perLocus_ = nullptr;
  close(f, outputPath_);
}

static TemplateAlgoBuilder<CoverageMetrics> coverage_metrics_builder("CoverageMetrics");
