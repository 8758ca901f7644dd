// SequenceArtifactMetricsAlgo: base substitutions by read orientation within
// the fragment (pre-adapter artifacts such as oxidation and deamination) and
// by reference strand (bait-bias artifacts), per library and per reference
// context of context_size bases on each side.
#include "algo/metrics/sequence_artifact_metrics_algo.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <sstream>
#include <unordered_map>

#include "algo/algo.h"
#include "algo/metrics/metrics_file.h"
#include "algo/option_parser.h"
#include "base/command_words.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "genome/fasta.h"
#include "index/genome_index.h"
#include "reads/read.h"
#include "reads/read_cache.h"
#include "vcf/vcf_cache.h"

namespace artifact {

namespace {
// The position of a letter is its code in baseCode_, and the order makes 3 - code the complement:
// A 0 with T 3, C 1 with G 2.
const char kLetters[4] = {'A', 'C', 'G', 'T'};

// Adding 0 turns the -0 of a rate of 1 into 0, which prints without a sign.
double q_of(double rate) { return std::round(-10 * std::log10(rate)) + 0.0; }
}  // namespace

// Turns the eight counts of a record or of a sum of records into rates and Q values. Every rate is
// at least e0, which keeps the logarithm finite: no data, or no excess of errors, gives 1e-10 and
// so Q 100.
Rates derive_rates(const Counts& k) {
  constexpr double e0 = 1e-10;
  Rates r;
  const int64_t n = k.c[kProRef] + k.c[kProAlt] + k.c[kConRef] + k.c[kConAlt];
  // The excess of pro over con mismatches among all four counts. With pro 900 ref and 60 alt, con
  // 1000 ref and 40 alt, it is 20 / 2000 = 0.01, or Q 20. A negative excess falls back to e0.
  r.preRate = n > 0 ? std::max(e0, double(k.c[kProAlt] - k.c[kConAlt]) / double(n)) : e0;
  r.preQ = q_of(r.preRate);
  const int64_t fwd = k.c[kFwdRef] + k.c[kFwdAlt], rev = k.c[kRevRef] + k.c[kRevAlt];
  r.fwdRate = fwd > 0 ? std::max(e0, double(k.c[kFwdAlt]) / double(fwd)) : e0;
  r.revRate = rev > 0 ? std::max(e0, double(k.c[kRevAlt]) / double(rev)) : e0;
  // Only an excess on the forward side counts as bias; a higher reverse rate ends at e0.
  r.baitRate = std::max(e0, r.fwdRate - r.revRate);
  r.baitQ = q_of(r.baitRate);
  return r;
}

// Rounds to whole millionths before printing, so 0.0123456789 becomes 12346 and prints as
// 0.012346. The floor of 1e-10 prints as 0.000000. Rates up to 1 scale to at most 1000000, which a
// float still holds exactly as a whole number.
std::string format_rate(double v) {
  const float scaled = std::round(float(v * 1000000.0));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", double(scaled) / 1000000.0);
  return buf;
}

std::string format_int_q(double q) { return std::to_string(int32_t(std::round(q))); }

std::string format_summary_q(double q) {
  std::ostringstream s;
  s << std::round(q);
  return s.str();
}

// Returns all 4^length strings, sorted, so that the index of a string is its value in base 4: "AC"
// is at 1 and "CA" at 4. writeLibrary relies on this to turn flank codes into text. Length 0 gives
// one empty string, not an empty list, so a context_size of 0 still has one context.
std::vector<std::string> enumerate_kmers(int length) {
  if (length <= 0) return {""};
  std::vector<std::string> out;
  for (const std::string& tail : enumerate_kmers(length - 1))
    for (char c : kLetters) out.push_back(tail + c);
  // Appending to every shorter string orders by the last letter first.
  std::sort(out.begin(), out.end());
  return out;
}

// "AGG" becomes "CCT". A letter other than the four is dropped, which would shorten the result;
// the contexts passed by writeLibrary are built from the four letters only.
std::string reverse_complement(const std::string& s) {
  std::string out;
  for (auto it = s.rbegin(); it != s.rend(); ++it) {
    switch (*it) {
      case 'A':
        out += 'T';
        break;
      case 'C':
        out += 'G';
        break;
      case 'G':
        out += 'C';
        break;
      case 'T':
        out += 'A';
        break;
      default:
        break;
    }
  }
  return out;
}

// Undoes the layout of Engine::record: three alternatives per reference base, and 16^cs flank
// codes per alternative. For cs 1 and i 130, f is 16, ref is 130 / 48 = 2 (G) and k is 34 / 16 =
// 2. As k is not below ref it skips over G to T, so the record is G>T.
std::pair<char, char> decode_context_index(int64_t i, int cs) {
  const int64_t f = int64_t(1) << (4 * cs);
  const int ref = int(i / (3 * f));
  const int k = int((i % (3 * f)) / f);
  return {kLetters[ref], kLetters[k >= ref ? k + 1 : k]};
}

// G>T has a name in both halves, but a different one, so the caller must say which half it is
// printing.
const char* artifact_name(char ref, char alt, bool preAdapter) {
  if (preAdapter) {
    if (ref == 'G' && alt == 'T') return "OxoG";
    if (ref == 'C' && alt == 'T') return "Deamination";
  } else {
    if (ref == 'G' && alt == 'T') return "Gref";
    if (ref == 'C' && alt == 'A') return "Cref";
  }
  return "NA";
}

// Counts the elements in use, not the spare capacity of the vectors, so it is an estimate.
long ArtifactResult::size() const {
  long bytes = long(sizeof(*this));
  for (const auto& lib : counts) bytes += long(lib.size() * sizeof(Counts) + sizeof(lib));
  return bytes;
}

}  // namespace artifact

namespace {

using artifact::Counts;
using artifact::Rates;
using namespace artifact;

// The defaults are repeated in the help texts of kOptions and have to be changed in both places.
struct ArtifactParam {
  std::string dbsnp;
  int32_t min_base_qual = 20, min_map_qual = 30, min_insert_size = 60, max_insert_size = 600;
  bool include_unpaired = false, include_duplicates = false, include_non_pf_reads = false, tandem_reads = false;
  int32_t context_size = 1;
};

const OptionDef kOptions[] = {
    {"dbsnp", required_argument, 0, "Exclude regions around known polymorphisms"},
    {"min_base_qual", required_argument, 0, "Minimum base quality score for a base to be included\n(default: 20)"},
    {"min_map_qual", required_argument, 0, "Minimum mapping quality to include a read\n(default: 30)"},
    {"min_insert_size", required_argument, 0, "Minimum insert size to include a read (default: 60)"},
    {"max_insert_size", required_argument, 0, "Maximum insert size to include a read (default: 600)"},
    {"include_unpaired", required_argument, 0, "Include unpaired reads (default: false)"},
    {"include_duplicates", required_argument, 0, "Include duplicate reads (default: false)"},
    {"include_non_pf_reads", required_argument, 0, "Include non-PF reads (default: false)"},
    {"tandem_reads", required_argument, 0, "If mate pairs are being sequenced from the same strand\n(default: false)"},
    {"context_size", required_argument, 0, "Number of context bases to include on each side\n(default: 1)"},
    {nullptr, 0, 0, nullptr},
};

// The order is shared with FileIndex, kColumns in finish and the rows arrays; a new file has to
// take the same position in all of them.
const char* const kSuffixes[6] = {".pre_adapter_detail_metrics", ".pre_adapter_summary_metrics",
                                  ".bait_bias_detail_metrics",   ".bait_bias_summary_metrics",
                                  ".error_summary_metrics",      ".oxog_metrics"};
enum FileIndex { kPreDetail, kPreSummary, kBaitDetail, kBaitSummary, kErrorSummary, kOxoG };

class SequenceArtifactMetricsAlgo;

// Counts substitutions on worker engines and writes six tables at the end. The constructor checks
// the run, opens the files and numbers the libraries; after that the engines only read the algo.
// Each engine fills its own counts, done hands them over, merge adds them to totals_, and finish
// prints and closes.
class SequenceArtifactMetricsAlgo : public Algo {
 public:
  class Engine;

  SequenceArtifactMetricsAlgo(AlgoContext* ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
    modes = 1u << kModeTraversal;
    OptionParser parser;
    parser.addOptions(kOptions);
    if (ctx->mode == kModeHelp) {
      modes |= 1u << kModeHelp;
      std::fprintf(stderr,
                   QM_FMT("Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                          "         --algo %s  artifact_metrics\n\n"),
                   name.c_str(), name.c_str());
      parser.printUsage(stderr, QM_FMT("Options for %s:\n"), name.c_str());
      // files_ is still all null here, which makes finish return at once.
      return;
    }
    // Taken before parseOptions, so the line shows argv as given even if getopt reorders it.
    const std::string header = "#QuillmarCommandLine: " + algo_command_line(ctx->commandLine, argc, argv);
    parseOptions(parser, argc, argv);
    if (optind >= argc) throw InvalidArgument(name + ": missing output file");
    if (optind + 1 < argc) throw InvalidArgument(name + ": extra argument after output");
    base_ = option_path(name, "output", argv[optind]);
    if (!ctx->reference && !ctx->reads)
      throw InvalidArgument(ERRFMT("%s: Missing reference and bam input", name.c_str()));
    if (!ctx->reference) throw InvalidArgument(ERRFMT("%s: Missing reference", name.c_str()));
    if (!ctx->reads) throw InvalidArgument(ERRFMT("%s: Missing bam input", name.c_str()));
    // The option is read over the full int32 range, so that these two messages answer a bad value.
    // 0 is allowed. Each step up multiplies the records by 16: size 5 already means 12 * 1048576 =
    // 12582912 per library.
    if (param_.context_size < 0) throw InvalidArgument(name + ": context_size should be a positive number");
    if (param_.context_size > 5) throw InvalidArgument(name + ": context_size above 5 is not supported");
    claimOutputPrefix(base_);
    // All six names are claimed before the first fopen, so a refused name leaves existing files as
    // they were.
    for (const char* suffix : kSuffixes) claimOutput(base_ + suffix);
    for (int f = 0; f < 6; ++f) {
      files_[f] = std::fopen((base_ + kSuffixes[f]).c_str(), "w");
      if (!files_[f]) throw InvalidArgument("cannot open file " + base_ + ", " + std::strerror(errno));
    }
    for (FILE* f : files_) std::fprintf(f, "%s\n", header.c_str());
    // Needs the reads header and the final context_size, so it follows the checks above.
    setUpLibraries();
  }

  ~SequenceArtifactMetricsAlgo() override {
    // Only a run that failed before finish still holds its files.
    for (FILE* f : files_)
      if (f) std::fclose(f);
  }

  void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override {
    (void)shard;
    auto& r = dynamic_cast<ArtifactResult&>(*result);
    for (size_t lib = 0; lib < r.counts.size() && lib < totals_.size(); ++lib) {
      const auto& from = r.counts[lib];
      // An empty vector means that the shard saw no read for this slot. The total is sized on
      // first need, which happens only for the extra slot, as named libraries start at full size.
      if (from.empty()) continue;
      auto& to = totals_[lib];
      if (to.empty()) to.resize(from.size());
      for (size_t i = 0; i < from.size(); ++i)
        for (int k = 0; k < kCounts; ++k) to[i].c[k] += from[i].c[k];
    }
  }

  std::unique_ptr<Algo::Engine> newEngine(const AlgoContext& threadCtx, int algoIndex) override;
  void finish() override;

  const ArtifactParam& param() const { return param_; }
  // 4 reference bases times 3 alternatives times 16^context_size flanks: 192 for size 1, 3072 for
  // size 2.
  int64_t records() const { return 12 * (int64_t(1) << (4 * param_.context_size)); }
  // The library of a read group, the slot for reads without one last.
  int32_t libraryOf(const ReadGroupInfo* rg) const {
    if (!rg || rg->index < 0 || size_t(rg->index) >= groupLibrary_.size()) return unknownSlot_;
    return groupLibrary_[rg->index];
  }
  size_t librarySlots() const { return totals_.size(); }
  size_t namedLibraries() const { return libraryNames_.size(); }
  const VCFCache* dbsnp() const { return dbsnp_.get(); }
  const int8_t* baseCode() const { return baseCode_; }

 private:
  void parseOptions(OptionParser& parser, int argc, char** argv) {
    int c, idx = 0;
    while ((c = parser.getopt(argc, argv, &idx)) != -1) {
      // The rows of kOptions carry the value 0, so any other result is not one of them.
      if (c != 0) throw InvalidArgument(name + ": invalid option " + char(c));
      const std::string option = parser.rows()[idx].name;
      const char* v = optarg;
      auto integer = [&](int32_t min, int32_t max) { return option_int32(name, option.c_str(), v, min, max); };
      if (option == "dbsnp") {
        param_.dbsnp = option_path(name, "dbsnp", v);
        claimInput(v, "dbSNP file");
        if (!checkVcfContigs(ctx->reference, v, true))
          throw InvalidArgument(name + ": Contigs in vcf " + param_.dbsnp + " are not compatible with reference");
        dbsnp_ = std::make_unique<VCFCache>(v, GenomeIndex::Param());
        dbsnp_->refuseUnsoundHeader();
        dbsnp_->skipSampleColumns();
      } else if (option == "min_base_qual") {
        param_.min_base_qual = integer(0, 255);
      } else if (option == "min_map_qual") {
        param_.min_map_qual = integer(0, 255);
      } else if (option == "min_insert_size") {
        param_.min_insert_size = integer(0, INT32_MAX);
      } else if (option == "max_insert_size") {
        param_.max_insert_size = integer(0, INT32_MAX);
      } else if (option == "context_size") {
        param_.context_size = integer(INT32_MIN, INT32_MAX);
      } else if (option == "include_unpaired") {
        param_.include_unpaired = metrics_bool_option(name, option.c_str(), v);
      } else if (option == "include_duplicates") {
        param_.include_duplicates = metrics_bool_option(name, option.c_str(), v);
      } else if (option == "include_non_pf_reads") {
        param_.include_non_pf_reads = metrics_bool_option(name, option.c_str(), v);
      } else if (option == "tandem_reads") {
        param_.tandem_reads = metrics_bool_option(name, option.c_str(), v);
      }
    }
  }

  // Numbers the libraries in order of first appearance. Read groups with libraries a, b, a give
  // names {a, b} and groupLibrary_ {0, 1, 0}; unknownSlot_ is then 2 and totals_ has three slots,
  // the last one empty.
  void setUpLibraries() {
    const auto& groups = ctx->reads->header()->readGroups;
    std::unordered_map<std::string, int32_t> index;
    std::vector<std::string> samples;
    groupLibrary_.assign(groups.size(), 0);
    for (size_t g = 0; g < groups.size(); ++g) {
      const std::string lib = groups[g].library ? groups[g].library : "UnknownLibrary";
      // try_emplace leaves a known library as it is, so the current size is used as a number only
      // when the name is new.
      auto [it, added] = index.try_emplace(lib, int32_t(libraryNames_.size()));
      if (added) libraryNames_.push_back(lib);
      groupLibrary_[g] = it->second;
      const std::string sample = groups[g].sample ? groups[g].sample : "UnknownSample";
      // The linear search keeps the samples in header order, without repeats, for the joined
      // alias.
      if (std::find(samples.begin(), samples.end(), sample) == samples.end()) samples.push_back(sample);
    }
    for (size_t s = 0; s < samples.size(); ++s) sampleAlias_ += (s ? "," : "") + samples[s];
    if (sampleAlias_.empty()) sampleAlias_ = "UnknownSample";
    // Reads without a read group count under UnknownLibrary: the named one
    // when a read group has no LB, else an extra slot printed only when used.
    auto unknown = index.find("UnknownLibrary");
    unknownSlot_ = unknown != index.end() ? unknown->second : int32_t(libraryNames_.size());
    // Named libraries get all their records now, so they are printed with zeros even if no read
    // falls into them.
    totals_.assign(libraryNames_.size(), std::vector<Counts>(size_t(records())));
    if (unknown == index.end()) totals_.emplace_back();
    // Every other byte, such as N or a lower-case letter, keeps -1 and is not counted.
    std::fill(std::begin(baseCode_), std::end(baseCode_), int8_t(-1));
    baseCode_[uint8_t('A')] = 0;
    baseCode_[uint8_t('C')] = 1;
    baseCode_[uint8_t('G')] = 2;
    baseCode_[uint8_t('T')] = 3;
  }

  void writeLibrary(size_t lib, const std::string& libName, std::vector<std::string> (&rows)[6]);

  ArtifactParam param_;
  std::unique_ptr<VCFCache> dbsnp_;
  std::string base_;
  FILE* files_[6] = {};
  // One slot per library, then one entry per record index, the layout shared by Engine::record and
  // decode_context_index.
  LibraryCounts totals_;
  std::vector<std::string> libraryNames_;
  std::vector<int32_t> groupLibrary_;
  int32_t unknownSlot_ = 0;
  std::string sampleAlias_;
  int8_t baseCode_[256];
};

// Works on one shard at a time: prepare makes fresh counts, exec adds one step after another, and
// done moves the counts out. The engine must therefore be prepared again before it counts further.
class SequenceArtifactMetricsAlgo::Engine : public Algo::Engine {
 public:
  Engine(const AlgoContext* ctx, SequenceArtifactMetricsAlgo& algo)
      : Algo::Engine(ctx, algo), owner_(algo), p_(algo.param()), code_(algo.baseCode()) {
    cs_ = p_.context_size;
    flanks_ = int64_t(1) << (4 * cs_);
    // A copy for each engine, because prepare and exec set the contig and advance the cache for
    // their own shard.
    if (algo.dbsnp()) dbsnp_ = std::make_unique<VCFCache>(*algo.dbsnp());
  }

  void prepare() override {
    Algo::Engine::prepare();
    counts_.assign(owner_.librarySlots(), {});
    // The extra slot for reads without a library stays empty until record needs it.
    for (size_t lib = 0; lib < owner_.namedLibraries(); ++lib) counts_[lib].assign(size_t(12 * flanks_), Counts());
    if (dbsnp_) dbsnp_->setContig(ctx->shard.contig);
  }

  void exec(Locus start, Locus end) override;

  std::unique_ptr<Algo::Result> done() override { return std::make_unique<ArtifactResult>(std::move(counts_)); }

 private:
  void countRead(Read& read, Locus b, Locus g);
  // Finds the counts of a reference base, alternative and flank code. alt runs from 0 to 2 with
  // the reference base left out, so G>T is r 2, alt 2. With 16 flanks and f 2 the index is 8 * 16
  // + 2 = 130.
  Counts& record(int32_t lib, int r, int alt, int64_t f) {
    auto& v = counts_[size_t(lib)];
    if (v.empty()) v.assign(size_t(12 * flanks_), Counts());
    return v[size_t((3 * r + alt) * flanks_ + f)];
  }

  SequenceArtifactMetricsAlgo& owner_;
  const ArtifactParam& p_;
  const int8_t* code_;
  int cs_ = 1;
  int64_t flanks_ = 1;
  std::unique_ptr<VCFCache> dbsnp_;
  LibraryCounts counts_;
  std::string ref_;
  std::vector<uint8_t> excluded_;  // per position of the step
  std::vector<int64_t> fwdFlank_, revFlank_;
  std::vector<int8_t> centre_;  // -1: the context has a base without code
  std::vector<const VCFCache::Event*> known_;
  std::list<Read*> reads_;
  // The base of excluded_, while the context arrays start at b in exec; the two differ when a step
  // begins nearer than cs_ to the contig's start.
  Locus stepStart_ = 0;
};

// Marks the known variants of the step, works out the context codes of its positions, then counts
// the reads. The contexts are the same for every read, so computing them once per step spares that
// work for each overlapping base.
void SequenceArtifactMetricsAlgo::Engine::exec(Locus start, Locus end) {
  begin = end;
  stepStart_ = start;
  excluded_.assign(end - start, 0);
  if (dbsnp_) {
    dbsnp_->advance(start, end);
    known_.clear();
    dbsnp_->fetch(start, end, known_);
    // Only the positions of this step: a long record would otherwise add
    // its whole extent at every step it overlaps.
    for (const VCFCache::Event* ev : known_)
      for (Locus p = std::max(ev->start, start); p < std::min(ev->end, end); ++p) excluded_[p - start] = 1;
  }
  // A position needs cs_ bases on its left, so with cs_ 1 a step starting at 0 begins counting at
  // 1.
  const Locus b = std::max<Locus>(start, Locus(cs_));
  if (end + 2 * cs_ <= b) return;
  ref_.assign(end + 2 * cs_ - b, '\0');
  const int n = ctx->reference->fetch(ctx->shard.contig, b - cs_, end + cs_, ref_.data());
  // Each position needs its window of 2 * cs_ + 1 bases. Steps 100 to 200 with cs_ 1 ask for 99 to
  // 201, so 102 bases give 100 positions. If fetch returns fewer, the last positions drop out, and
  // g limits everything that follows.
  const int64_t g = int64_t(n) - 2 * cs_;
  if (g < 1) return;
  // Codes of every counted position's context, once per step.
  fwdFlank_.assign(size_t(g), 0);
  revFlank_.assign(size_t(g), 0);
  centre_.assign(size_t(g), -1);
  for (int64_t j = 0; j < g; ++j) {
    const char* w = ref_.data() + j;  // the window j - cs .. j + cs of position b + j
    int64_t f = 0, rc = 0;
    bool ok = true;
    // One base without a code spoils the whole window: centre_ keeps its -1 and countRead passes
    // over the position.
    for (int k = 0; k <= 2 * cs_ && ok; ++k) ok = code_[uint8_t(w[k])] >= 0;
    if (!ok) continue;
    // Reads the flanks left to right as base 4 digits, leaving out the centre. The window AGG
    // gives 0 * 4 + 2 = 2.
    for (int k = 0; k <= 2 * cs_; ++k) {
      if (k == cs_) continue;
      f = f * 4 + code_[uint8_t(w[k])];
    }
    // The same for the reverse complement: from right to left with each code complemented. AGG is
    // CCT on the other strand, flanks C and T, so 1 * 4 + 3 = 7.
    for (int k = 2 * cs_; k >= 0; --k) {
      if (k == cs_) continue;
      rc = rc * 4 + (3 - code_[uint8_t(w[k])]);
    }
    fwdFlank_[size_t(j)] = f;
    revFlank_[size_t(j)] = rc;
    centre_[size_t(j)] = code_[uint8_t(w[cs_])];
  }
  reads_.clear();
  // The mask holds the bits for unmapped (0x4) and secondary (0x100) reads. countRead gets the
  // same range, so a read lying across two steps adds only the positions of the current one.
  ctx->reads->getReads(b, b + Locus(g), 0x104, reads_);
  for (Read* r : reads_) countRead(*r, b, Locus(g));
  reads_.clear();
}

// Filters the read, decides its side of the fragment, then adds each aligned base that passes to
// the record of its context and to that of the opposite strand.
void SequenceArtifactMetricsAlgo::Engine::countRead(Read& read, Locus b, Locus g) {
  const uint16_t f = read.flag;
  if ((f & 0x200) && !p_.include_non_pf_reads) return;
  if ((f & 0x400) && !p_.include_duplicates) return;
  if (int(read.mapq) < p_.min_map_qual) return;
  // With include_unpaired both size limits are off, for paired reads too. Without it, a read with
  // isize 0 fails any min_insert_size above 0. The absolute value is taken because isize is
  // negative for one read of a pair.
  if (!p_.include_unpaired) {
    const int64_t size = std::llabs(int64_t(read.isize));
    if (size < p_.min_insert_size) return;
    // A max_insert_size of 0 means no upper limit.
    if (p_.max_insert_size != 0 && size > p_.max_insert_size) return;
  }
  // Needs both the paired bit 0x1 and the second-read bit 0x80, so an unpaired read is treated as
  // a first read.
  const bool second = (f & 0x81) == 0x81, reverse = f & 0x10;
  int pro;
  if (p_.tandem_reads)
    pro = reverse ? 0 : 1;
  else
    pro = (!reverse && !second) || (reverse && second) ? 1 : 0;
  const int con = 1 - pro;
  const int32_t lib = owner_.libraryOf(read.rg);
  const uint8_t* quals = read.getQuals();
  // A record stored without qualities has no base that passes.
  if (!quals || read.len == 0 || quals[0] == 0xFF) return;
  const uint8_t* seq = read.getBases();
  Read::BlockIter it;
  // The range must match the context arrays, since j - b indexes them below.
  read.initBlockIter(it, b, b + g, Read::SNP);
  while (read.nextBlock(it)) {
    for (Locus j = it.start; j < it.end; ++j) {
      // Within a block read and reference run in step: with start 500 and qstart 10, position 503
      // is read base 13.
      const uint32_t q = it.qstart + (j - it.start);
      if (int(quals[q]) < p_.min_base_qual) continue;
      const int x = code_[seq[q]];
      if (x < 0) continue;
      if (j >= stepStart_ && j - stepStart_ < excluded_.size() && excluded_[j - stepStart_]) continue;
      const size_t at = j - b;
      const int r = centre_[at];
      if (r < 0) continue;
      const int rc = 3 - r;
      const int64_t fw = fwdFlank_[at], rv = revFlank_[at];
      // A mismatch is booked twice, once as seen on the reference strand and once on the other,
      // where pro and con change places. A T over the G of AGG from a pro read adds to kProAlt and
      // kFwdAlt of G>T, record 130, and to kConAlt and kRevAlt of C>A in CCT, record (3 + 0) * 16
      // + 7 = 55.
      if (x != r) {
        // Closes the gap left by the reference base, so that alt stays within 0 to 2.
        Counts& a = record(lib, r, x > r ? x - 1 : x, fw);
        a.c[kProAlt] += pro;
        a.c[kConAlt] += con;
        a.c[kFwdAlt] += 1;
        const int xc = 3 - x;
        Counts& o = record(lib, rc, xc > rc ? xc - 1 : xc, rv);
        o.c[kProAlt] += con;
        o.c[kConAlt] += pro;
        o.c[kRevAlt] += 1;
      } else {
        // A match is evidence against all three substitutions of its base, so each of their
        // records needs it in its denominator.
        for (int alt = 0; alt < 3; ++alt) {
          Counts& a = record(lib, r, alt, fw);
          a.c[kProRef] += pro;
          a.c[kConRef] += con;
          a.c[kFwdRef] += 1;
          Counts& o = record(lib, rc, alt, rv);
          o.c[kProRef] += con;
          o.c[kConRef] += pro;
          o.c[kRevRef] += 1;
        }
      }
    }
  }
}

std::unique_ptr<Algo::Engine> SequenceArtifactMetricsAlgo::newEngine(const AlgoContext& threadCtx, int algoIndex) {
  (void)algoIndex;
  return std::make_unique<Engine>(&threadCtx, *this);
}

void add_counts(Counts& to, const Counts& from) {
  for (int k = 0; k < kCounts; ++k) to.c[k] += from.c[k];
}

// Index of the first aggregate with the lowest Q.
size_t worst_of(const std::vector<Counts>& aggregates, bool preAdapter) {
  size_t best = 0;
  double low = 0;
  for (size_t i = 0; i < aggregates.size(); ++i) {
    const Rates r = derive_rates(aggregates[i]);
    const double q = preAdapter ? r.preQ : r.baitQ;
    // The first entry sets the mark, and the strict comparison lets the earlier one win a tie.
    if (i == 0 || q < low) {
      low = q;
      best = i;
    }
  }
  return best;
}

// The row texts of one library, appended per file.
void SequenceArtifactMetricsAlgo::writeLibrary(size_t lib, const std::string& libName,
                                               std::vector<std::string> (&rows)[6]) {
  const int cs = param_.context_size;
  // F counts the contexts and W the flanks of one side, with F = W * W; for cs 1 they are 16 and
  // 4.
  const int64_t F = int64_t(1) << (4 * cs), W = int64_t(1) << (2 * cs);
  const std::vector<std::string> flank = enumerate_kmers(cs);
  const std::vector<Counts>& recs = totals_[lib];
  const std::string lead = sampleAlias_ + "\t" + libName + "\t";
  const std::string ns(size_t(cs), 'N');
  struct OxoG {
    int64_t v[11] = {};
    double rate[3] = {}, q[3] = {};
  };
  // Keyed by the context with C in the centre. The map also gives the rows their alphabetical
  // order.
  std::map<std::string, OxoG> oxog;
  for (int64_t l = 0; l < W; ++l)
    for (int64_t r = 0; r < W; ++r) oxog[flank[size_t(l)] + "C" + flank[size_t(r)]];
  struct ErrorRow {
    char ref, alt;
    int64_t refCount, altCount;
  };
  std::vector<ErrorRow> errors;
  std::vector<Counts> pre(static_cast<size_t>(W)), post(static_cast<size_t>(W));
  Counts total;
  double minPre = 0, minBait = 0;
  int64_t argPre = 0, argBait = 0;
  // Records of one substitution lie together, F in a row, so the sums and minima below serve one
  // substitution at a time.
  for (int64_t i = 0; i < 12 * F; ++i) {
    const auto [refL, altL] = decode_context_index(i, cs);
    // The upper digits of the flank code are the left side, the lower ones the right: with W 4,
    // code 2 is left 0 (A) and right 2 (G).
    const int64_t J = i % F, left = J / W, right = J % W;
    const std::string context = flank[size_t(left)] + refL + flank[size_t(right)];
    const Counts& k = recs[size_t(i)];
    const Rates rt = derive_rates(k);
    std::string head = lead + refL + "\t" + altL + "\t" + context + "\t";
    rows[kPreDetail].push_back(head + std::to_string(k.c[kProRef]) + "\t" + std::to_string(k.c[kProAlt]) + "\t" +
                               std::to_string(k.c[kConRef]) + "\t" + std::to_string(k.c[kConAlt]) + "\t" +
                               format_rate(rt.preRate) + "\t" + format_int_q(rt.preQ));
    rows[kBaitDetail].push_back(head + std::to_string(k.c[kFwdRef]) + "\t" + std::to_string(k.c[kFwdAlt]) + "\t" +
                                std::to_string(k.c[kRevRef]) + "\t" + std::to_string(k.c[kRevAlt]) + "\t" +
                                format_rate(rt.fwdRate) + "\t" + format_rate(rt.revRate) + "\t" +
                                format_rate(rt.baitRate) + "\t" + format_int_q(rt.baitQ));
    // J is 0 at the start of each substitution, which restarts the search. On a tie the first
    // context stays.
    if (J == 0 || rt.preQ < minPre) {
      minPre = rt.preQ;
      argPre = J;
    }
    if (J == 0 || rt.baitQ < minBait) {
      minBait = rt.baitQ;
      argBait = J;
    }
    add_counts(total, k);
    // pre adds up all right flanks for one left flank, and post the reverse, so their worst
    // entries name a context with one side left open as N.
    add_counts(pre[size_t(left)], k);
    add_counts(post[size_t(right)], k);
    // The last context of a substitution: its sums are complete, so the summary rows are written
    // and the sums cleared for the next one.
    if (J == F - 1) {
      const Rates tr = derive_rates(total);
      // The two summary files have the same columns and differ only in which Q is used.
      for (int half = 0; half < 2; ++half) {
        const bool isPre = half == 0;
        const size_t o = worst_of(pre, isPre), p = worst_of(post, isPre);
        const Rates ro = derive_rates(pre[o]), rp = derive_rates(post[p]);
        const int64_t arg = isPre ? argPre : argBait;
        std::string row = lead + refL + "\t" + altL + "\t" + format_summary_q(isPre ? tr.preQ : tr.baitQ) + "\t" +
                          flank[size_t(arg / W)] + refL + flank[size_t(arg % W)] + "\t" +
                          format_summary_q(isPre ? minPre : minBait) + "\t" + flank[o] + refL + ns + "\t" +
                          format_summary_q(isPre ? ro.preQ : ro.baitQ) + "\t" + ns + refL + flank[p] + "\t" +
                          format_summary_q(isPre ? rp.preQ : rp.baitQ) + "\t" + artifact_name(refL, altL, isPre);
        rows[isPre ? kPreSummary : kBaitSummary].push_back(std::move(row));
      }
      errors.push_back({refL, altL, total.c[kProRef] + total.c[kConRef], total.c[kProAlt] + total.c[kConAlt]});
      total = Counts();
      std::fill(pre.begin(), pre.end(), Counts());
      std::fill(post.begin(), post.end(), Counts());
    }
    // G>T records are filed under the reverse complement, so they share a row with C>A of the same
    // site: G>T in AGG joins C>A in CCT. This block fills the oxidation and G reference columns,
    // the next one the C reference columns.
    if (refL == 'G' && altL == 'T') {
      OxoG& o = oxog[reverse_complement(context)];
      o.v[1] = k.c[kProRef] + k.c[kProAlt] + k.c[kConRef] + k.c[kConAlt];
      o.v[2] = k.c[kConRef];
      o.v[3] = k.c[kProRef];
      o.v[4] = k.c[kProRef] + k.c[kConRef];
      o.v[5] = k.c[kConAlt];
      o.v[6] = k.c[kProAlt];
      o.rate[0] = rt.preRate;
      o.q[0] = rt.preQ;
      o.rate[2] = rt.baitRate;
      o.q[2] = rt.baitQ;
    } else if (refL == 'C' && altL == 'A') {
      OxoG& o = oxog[context];
      o.v[7] = k.c[kFwdRef];
      o.v[8] = k.c[kRevRef];
      o.v[9] = k.c[kFwdAlt];
      o.v[10] = k.c[kRevAlt];
      o.rate[1] = rt.baitRate;
      o.q[1] = rt.baitQ;
    }
  }
  // In index order i and 11 - i are complements: 0 is A>C and 11 is T>G, 3 is C>A and 8 is G>T.
  // Adding them folds twelve substitutions into six, listed under A and C.
  for (int i = 0; i < 6; ++i) {
    ErrorRow e = errors[size_t(i)];
    e.refCount += errors[size_t(11 - i)].refCount;
    e.altCount += errors[size_t(11 - i)].altCount;
    const int64_t sum = e.refCount + e.altCount;
    // Without any bases the rate is a plain 0; the e0 floor is not applied here.
    const double rate = sum != 0 ? double(e.altCount) / double(sum) : 0;
    rows[kErrorSummary].push_back(std::string(1, e.ref) + "\t" + e.alt + "\t" + e.ref + ">" + e.alt + "\t" +
                                  std::to_string(e.refCount) + "\t" + std::to_string(e.altCount) + "\t" +
                                  format_rate(rate));
  }
  for (const auto& [context, o] : oxog) {
    std::string row = lead + context;
    // The order must follow the last header in kColumns: seven counts, the oxidation rate and Q,
    // four counts by reference strand, then the C and G rates with their Q.
    for (int v = 0; v < 7; ++v) row += "\t" + std::to_string(o.v[v]);
    row += "\t" + format_rate(o.rate[0]) + "\t" + format_int_q(o.q[0]);
    for (int v = 7; v < 11; ++v) row += "\t" + std::to_string(o.v[v]);
    for (int r = 1; r < 3; ++r) row += "\t" + format_rate(o.rate[r]) + "\t" + format_int_q(o.q[r]);
    rows[kOxoG].push_back(std::move(row));
  }
}

// Builds the rows of every library first, then writes and closes the six files.
void SequenceArtifactMetricsAlgo::finish() {
  // Null in help mode, and again once finish has run.
  if (!files_[0]) return;
  static const char* const kColumns[6] = {
      "SAMPLE_ALIAS\tLIBRARY\tREF_BASE\tALT_BASE\tCONTEXT\tPRO_REF_BASES\tPRO_ALT_BASES\tCON_REF_BASES\tCON_ALT_BASES\t"
      "ERROR_RATE\tQSCORE",
      "SAMPLE_ALIAS\tLIBRARY\tREF_BASE\tALT_BASE\tTOTAL_QSCORE\tWORST_CXT\tWORST_CXT_QSCORE\tWORST_PRE_CXT\t"
      "WORST_PRE_CXT_QSCORE\tWORST_POST_CXT\tWORST_POST_CXT_QSCORE\tARTIFACT_NAME",
      "SAMPLE_ALIAS\tLIBRARY\tREF_BASE\tALT_BASE\tCONTEXT\tFWD_CXT_REF_BASES\tFWD_CXT_ALT_BASES\tREV_CXT_REF_BASES\t"
      "REV_CXT_ALT_BASES\tFWD_ERROR_RATE\tREV_ERROR_RATE\tERROR_RATE\tQSCORE",
      "SAMPLE_ALIAS\tLIBRARY\tREF_BASE\tALT_BASE\tTOTAL_QSCORE\tWORST_CXT\tWORST_CXT_QSCORE\tWORST_PRE_CXT\t"
      "WORST_PRE_CXT_QSCORE\tWORST_POST_CXT\tWORST_POST_CXT_QSCORE\tARTIFACT_NAME",
      "REF_BASE\tALT_BASE\tSUBSTITUTION\tREF_COUNT\tALT_COUNT\tSUBSTITUTION_RATE",
      "SAMPLE_ALIAS\tLIBRARY\tCONTEXT\tTOTAL_SITES\tTOTAL_BASES\tREF_NONOXO_BASES\tREF_OXO_BASES\tREF_TOTAL_BASES\t"
      "ALT_NONOXO_BASES\tALT_OXO_BASES\tOXIDATION_ERROR_RATE\tOXIDATION_Q\tC_REF_REF_BASES\tG_REF_REF_BASES\t"
      "C_REF_ALT_BASES\tG_REF_ALT_BASES\tC_REF_OXO_ERROR_RATE\tC_REF_OXO_Q\tG_REF_OXO_ERROR_RATE\tG_REF_OXO_Q"};
  // Collected across libraries because each library adds to all six files, while each file is
  // written in one go.
  std::vector<std::string> rows[6];
  for (size_t lib = 0; lib < totals_.size(); ++lib) {
    if (totals_[lib].empty()) continue;  // the slot for reads without a read group, unused
    // An index past the names is the extra slot, which exists only when no read group already uses
    // that name.
    writeLibrary(lib, lib < libraryNames_.size() ? libraryNames_[lib] : "UnknownLibrary", rows);
  }
  for (int f = 0; f < 6; ++f) {
    std::fprintf(files_[f], "%s\n", kColumns[f]);
    for (const std::string& row : rows[f]) std::fprintf(files_[f], "%s\n", row.c_str());
    // Gives the text back as soon as its file is written, as the detail tables grow large with
    // context_size.
    rows[f].clear();
    rows[f].shrink_to_fit();
  }
  int firstError = 0;
  // All files are closed before anything is thrown, and the first error is the one reported. f is
  // a reference, so clearing it clears the member and the destructor does not close the file
  // again.
  for (FILE*& f : files_) {
    const int err = metrics_close(f);
    f = nullptr;
    if (err && !firstError) firstError = err;
  }
  if (firstError)
    throw RuntimeError(
        ERRFMT("%s: Failed to close file %s: %s\n", name.c_str(), base_.c_str(), std::strerror(firstError)));
}

TemplateAlgoBuilder<SequenceArtifactMetricsAlgo> g_sequenceArtifactMetricsAlgoBuilder("SequenceArtifactMetricsAlgo");

}  // namespace
