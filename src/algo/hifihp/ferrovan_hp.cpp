/*
 * Calls length changes of short tandem repeats. For each step an engine fetches reference and
 * reads, finds the repeat sites, measures the repeat in the reads that span it, and takes the
 * observed lengths as alleles. A read-by-allele matrix of log10 values, from the loaded model or a
 * Poisson formula, becomes genotype likelihoods per sample and then a variant record. The algo
 * object parses the options, and its start fills the known sites and the model that the engines
 * share; merge appends their statistics pieces in the order it is called. With --model_param the
 * constructor only prepares the writing of a model bundle.
 */
#include "algo/hifihp/ferrovan_hp.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <list>
#include <map>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "algo/calling/model_file.h"
#include "algo/hifihp/repeat_key.h"
#include "algo/option_parser.h"
#include "algo/repeat/repeat_stat.h"
#include "base/errfmt.h"
#include "base/invariant.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/math/log_math.h"
#include "base/math/phred_tables.h"
#include "base/string_split.h"
#include "base/timer.h"
#include "genome/fasta.h"
#include "io/iohandle.h"
#include "io/iohandle_open.h"
#include "reads/filters/read_flag_filter.h"
#include "reads/read.h"
#include "reads/read_cache.h"
#include "reads/read_clip.h"
#include "sam/read_group.h"
#include "vcf/vcf_cache.h"

namespace {

const OptionDef kOptions[] = {
    {"annotation", required_argument, 0, "Annotations to include, or exclude using '!' prefix"},
    {"dbsnp", required_argument, 'd', "dbSNP file"},
    {"call_conf", required_argument, 0, "Call confidence level (default: 30)"},
    {"emit_conf", required_argument, 0, "Emit confidence level (default: 30)"},
    {"emit_mode", required_argument, 0, nullptr},
    {"genotype_model", required_argument, 0, nullptr},
    {"beta", required_argument, 0, nullptr},
    {"lambda", required_argument, 0, nullptr},
    {"max_repeat_unit_size", required_argument, 0, "Maximum repeat unit size (default: 2)"},
    {"min_repeat_count", required_argument, 0, "Minimum repeat count (default: 4)"},
    {"max_repeat_count", required_argument, 0, "Maximum repeat count (default: 100)"},
    {"min_map_qual", required_argument, 0, nullptr},
    {"pcr_indel_model", required_argument, 0, nullptr},
    {"ploidy", required_argument, 0, "Sample ploidy (default: 2)"},
    {"read_flag_mask", required_argument, 0, nullptr},
    {"indel_heterozygosity", required_argument, 0, nullptr},
    {"snp_heterozygosity", required_argument, 0, nullptr},
    {"known_sites", required_argument, 'k', nullptr},
    {"model_param", required_argument, 0, nullptr},
    {"repeat_model", required_argument, 0, nullptr},
    {"repeat_stat", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// A step fetches max_repeat_unit_size x max_repeat_count bases past its end:
// this bound keeps that look-ahead within 100,000 bases.
constexpr int32_t kMaxRepeatCountOption = 10000;
constexpr double kMaxReal = std::numeric_limits<double>::max();

TemplateAlgoBuilder<HiFiHPCaller> g_ferrovanHPBuilder("FerrovanHP");

}  // namespace

// Log10 score of a read showing observed copies if the allele has copies. For 10 copies, lambda
// 0.01, 11 observed and quality 20, m is 0.1, pr is exp(-0.1) x 0.1 = 0.0905, and the result is
// about -1.03.
double poisson_repeat_entry(uint32_t copies, uint32_t observed, double lambda, int quality) {
  // Any quality, also the 255 of a record without qualities.
  const double e = quality >= 0 && quality < QualToErrorProbTable::kSize ? qual_to_error_prob_table.d[quality]
                                                                          : std::pow(10.0, -quality / 10.0);
  // The expected number of copy errors grows with the length of the allele; a gain and a loss of
  // the same size score alike.
  const double m = double(copies) * lambda;
  const uint32_t d = observed > copies ? observed - copies : copies - observed;
  double pr = std::exp(-m);
  // Multiplies m^d / d! up factor by factor, so that no power or factorial is formed that could
  // overflow.
  for (uint32_t j = d; j >= 1; --j) pr *= m / double(j);
  // An allele of no copies (m = 0) would give 0 or 1 here, and every read
  // an infinite entry for it: kept inside (0, 1), only that allele is
  // unlikely.
  pr = std::clamp(pr, std::numeric_limits<double>::denorm_min(), std::nextafter(1.0, 0.0));
  // The base quality weighs the two outcomes, and the constant, log10 of e, turns natural
  // logarithms into log10. log1p keeps its precision when pr is tiny.
  return ((1 - e) * std::log(pr) + e * std::log1p(-pr)) * 0.4342944819032518;
}

// ---- engine ----

class HiFiHPCaller::Engine : public VariantCallAlgo::Engine {
 public:
  Engine(const AlgoContext* ctx, HiFiHPCaller& algo)
      : VariantCallAlgo::Engine(ctx, algo),
        caller_(algo),
        param_(&algo.param),
        statPath_(&algo.repeatStatPath),
        model_(&algo.repeatModel) {
    // The engine wraps the shared reader in a cache of its own, because setContig and advance move
    // the cache along with this engine's shard.
    for (const auto& vcf : algo.knownSiteReaders) knownSites_.push_back(std::make_unique<VCFCache>(*vcf));
    // One entry per output sample; genotype takes the number of samples from this size.
    gls_.resize(algo.sampleNames.size());
  }
  ~Engine() override {
    if (statPiece_) std::fclose(statPiece_);
  }

  void prepare() override;
  void exec(Locus a, Locus b) override;
  std::unique_ptr<Algo::Result> done() override;

 private:
  void callRepeat(Locus a, Locus i, const char* unit, uint32_t u, uint32_t count);
  int sampleOf(const Read* read) const;
  void genotype();

  HiFiHPCaller& caller_;
  const Param* param_;
  std::vector<std::unique_ptr<VCFCache>> knownSites_;
  const std::string* statPath_;
  // Null unless repeat statistics were asked for, and again once done has closed it.
  FILE* statPiece_ = nullptr;
  std::string statPiecePath_;
  const RepeatModelTable* model_;
  Allele ref_;
  std::vector<Allele> alts_;
  std::vector<GenotypeLikelihoods> gls_;
  // The anchor base and the repeated units. ref_ and alts_ are prefixes of this buffer and point
  // into it, so it must not change while they are in use.
  std::vector<char> alleleBases_;
  // One row per entry of clips_ and one column per entry of alleleLengths_, REF first. NaN in
  // column 0 marks a row that genotype leaves out.
  std::vector<double> matrix_;

  // Per step.
  std::list<Read*> reads_;
  // Where each read's walk stands, in the order of reads_: sites come in
  // ascending order, so a read's CIGAR is walked once per step.
  std::vector<RepeatReadCursor> cursors_;
  // Entry k is the repeat that begins at a + k + 1; a unit length of 0 means none.
  std::vector<RepeatStat::RepeatSite> sites_;
  // Filled by add_read_errors, one counter per base of the reference window.
  std::vector<uint32_t> noise_;
  std::vector<const VCFCache::Event*> events_;
  // Per site.
  std::map<int, int> lengths_;
  // ovl_off and ovl_len are borrowed here: they hold the repeat length measured in the read, in
  // bases, and the quality of the repeat's first sequenced base.
  std::vector<ReadClip> clips_;
  // Repeat lengths in bases, REF first and then in the order of alts_.
  std::vector<int> alleleLengths_;
  std::vector<double> terms_;
};

void HiFiHPCaller::Engine::prepare() {
  VariantCallAlgo::Engine::prepare();
  for (auto& vcf : knownSites_) vcf->setContig(ctx->shard.contig);
  if (statPath_->empty()) return;
  // merge builds the same name from the result's partPath, so the suffix has to agree in both
  // places.
  statPiecePath_ = partPath + ".stat";
  FailureCleanup::Creating creating;
  statPiece_ = std::fopen(statPiecePath_.c_str(), "w");
  if (!statPiece_)
    throw InvalidArgument(caller_.name + ": failed to create tmp file " + statPiecePath_ + ": " + std::strerror(errno));
  FailureCleanup::process().addFile(statPiecePath_);
}

std::unique_ptr<Algo::Result> HiFiHPCaller::Engine::done() {
  if (statPiece_) {
    // The error flag must be read before fclose ends the stream. The pointer is cleared before the
    // throw, so the destructor does not close the file a second time.
    const bool failed = std::ferror(statPiece_) != 0;
    const int closed = std::fclose(statPiece_);
    statPiece_ = nullptr;
    if (failed || closed != 0)
      throw RuntimeError(caller_.name + ": failed to write to tmp file " + statPiecePath_);
  }
  return VariantCallAlgo::Engine::done();
}

// Translates the read group's sample into an index of gls_, or -1 for a read without one. Reads
// with -1 still contribute allele lengths in callRepeat but enter no sample's likelihoods.
int HiFiHPCaller::Engine::sampleOf(const Read* read) const {
  if (!read->rg) return -1;
  const int id = read->rg->sampleIndex;
  const std::vector<int>& index = caller_.sampleIndex;
  if (id < 0 || size_t(id) >= index.size()) return -1;
  return index[id];
}

void HiFiHPCaller::Engine::exec(Locus a, Locus b) {
  static TimerStat* refTimer = get_timer("fetch_ref");
  static TimerStat* fetchTimer = get_timer("fetch");
  static TimerStat* dbTimer = get_timer("fetch_db");
  static TimerStat* repeatTimer = get_timer("repeat");
  static TimerStat* dumpTimer = get_timer("dump");
  begin = b;
  if (!ctx->reads || !ctx->reference || b <= a) return;
  const Param& p = *param_;
  const Locus U = Locus(p.max_repeat_unit_size);
  // The window begins one unit before a, so the anchor base and a repeat unit to the left are at
  // hand; near the contig start it is cut at 0.
  const Locus W = a >= U ? a - U : 0;
  // Computed in 64 bits and capped, since the sum could pass the range of Locus. Units of 2 bases
  // and 100 copies add 200 bases after b.
  const uint64_t want =
      std::min<uint64_t>(uint64_t(b) + uint64_t(U) * uint64_t(p.max_repeat_count), std::numeric_limits<Locus>::max());
  int n;
  {
    TimerScope t(refTimer);
    windowBases.resize(size_t(want - W));
    n = ctx->reference->fetch(ctx->shard.contig, W, Locus(want), windowBases.data());
  }
  if (n < 1) return;
  // The fetch returns fewer bases at the end of a contig, so the window is cut to what arrived and
  // later bounds use windowEnd.
  windowBases.resize(size_t(n));
  windowStart = W;
  windowEnd = W + Locus(n);
  const char* ref = windowBases.data();
  reads_.clear();
  {
    TimerScope t(fetchTimer);
    ctx->reads->getReads(a, b, uint32_t(p.read_flag_mask), reads_);
  }
  if (reads_.empty()) return;
  {
    TimerScope t(dbTimer);
    dbsnpRecords.clear();
    if (dbsnp) {
      dbsnp->advance(a, b);
      dbsnp->fetch(a, b, dbsnpRecords);
    }
  }
  {
    TimerScope t(repeatTimer);
    RepeatStat::Param scan;
    scan.max_repeat_unit_size = uint32_t(p.max_repeat_unit_size);
    scan.min_repeat_count = uint32_t(p.min_repeat_count);
    // "TTTTCTCTC": the TC repeat begins on the homopolymer's last base.
    scan.resume_at_last_copy = true;
    // The repeat that begins at i is anchored at i - 1: repeats beginning
    // in (a, b] belong to this step.
    sites_.assign(b - a, RepeatStat::RepeatSite());
    find_repeat_sites(ref, W, windowEnd, a + 1, b + 1, scan, sites_.data());
  }
  // Known sites are taken out of the calling. An event starting at s clears the entry s - a, the
  // repeat that begins at s + 1 and is anchored at s. Events that began before a are passed over,
  // as their index would fall outside sites_.
  for (auto& vcf : knownSites_) {
    vcf->advance(a, b);
    events_.clear();
    vcf->fetch(a, b, events_);
    for (const VCFCache::Event* ev : events_)
      if (ev->start >= a && ev->start < b) sites_[ev->start - a] = RepeatStat::RepeatSite();
  }
  TimerScope t(dumpTimer);
  // The counters have to be complete for the whole window before the first site is measured,
  // because measure_repeat_read consults them.
  noise_.assign(size_t(n), 0);
  for (Read* r : reads_)
    if (r->mapq >= p.min_map_qual) add_read_errors(*r, ref, W, windowEnd, noise_.data());
  cursors_.resize(reads_.size());
  {
    size_t j = 0;
    for (Read* r : reads_) cursors_[j++].reset(*r);
  }
  // The sites must be visited in ascending order: the cursors only follow the reads forward
  // through the step.
  for (size_t k = 0; k < sites_.size(); ++k) {
    const RepeatStat::RepeatSite& s = sites_[k];
    if (!s.unitLength) continue;
    const Locus i = a + Locus(k) + 1;
    callRepeat(a, i, ref + (i - W), s.unitLength, s.count);
  }
}

void HiFiHPCaller::Engine::callRepeat(Locus, Locus i, const char* unit, uint32_t u, uint32_t count) {
  const Param& p = *param_;
  const Locus W = windowStart;
  const char* ref = windowBases.data();
  // R is the reference length of the repeat in bases and E its exclusive end: a unit of 2 with 6
  // copies gives R = 12.
  const int R = int(u * count);
  const Locus E = i + Locus(R);
  lengths_.clear();
  clips_.clear();
  int rejected = 0;
  size_t j = 0;
  for (Read* r : reads_) {
    // j moves on before the filters below, so that a skipped read does not shift the cursors of
    // the reads after it.
    RepeatReadCursor& cursor = cursors_[j++];
    if (r->mapq < p.min_map_qual || r->pos > i || r->end < E) continue;
    RepeatReadSpan span;
    const RepeatReadVerdict v =
        measure_repeat_read(*r, ref, W, noise_.data(), i, unit, u, uint32_t(R), span, cursor);
    // A read without bases here counts neither for the site nor against it.
    if (v == RepeatReadVerdict::kNoBases) continue;
    if (v == RepeatReadVerdict::kRejected) {
      ++rejected;
      continue;
    }
    // With R = 12 and a delta of -2 the read shows 10 bases of repeat.
    const int length = int(R + span.delta);
    ++lengths_[length];
    ReadClip clip;
    clip.read = r;
    clip.soff = span.qfirst;
    clip.eoff = span.qend;
    clip.sloc = i - 1;
    clip.eloc = E;
    clip.ovl_off = length;
    // The quality of the repeat's first base as the read was sequenced.
    const bool reverse = (r->flag & 0x10) != 0;
    // BAM stores reverse-strand reads reverse-complemented, so the base sequenced first is the
    // last one of the span.
    int32_t at = reverse ? span.qend - 1 : span.qfirst;
    // A span can be empty or touch the read's end; the clamp keeps the index inside the quality
    // array.
    at = std::clamp<int32_t>(at, 0, std::max(r->len - 1, 0));
    const uint8_t* quals = r->getQuals();
    clip.ovl_len = quals && r->len > 0 ? quals[at] : 255;
    clips_.push_back(clip);
  }
  const int accepted = int(clips_.size());
  // With 20 accepted reads, a haploid sample tolerates 10 rejected ones, a ploidy of 2 or more
  // only 2.
  if (lengths_.empty() || 2 * rejected > accepted || (p.ploidy >= 2 && 10 * rejected > accepted)) return;
  // The statistics keep the lengths as measured, before they are rounded to whole units, and
  // include sites where only the reference length was seen. The 0-based i equals the 1-based
  // position of the anchor.
  if (statPiece_) {
    std::fprintf(statPiece_, "%s\t%u\t%.*s\t%d", ctx->shard.contig, unsigned(i), int(u), unit, R);
    for (const auto& [length, reads] : lengths_) std::fprintf(statPiece_, " %d:%d", length, reads);
    std::fputc('\n', statPiece_);
  }
  if (u > 1) {
    // Folds partial units down: with a unit of 3, reads of length 14 join those of length 12. The
    // target key is smaller than the current one, so the walk does not meet it again, and
    // inserting into a std::map leaves the iterator valid.
    for (auto it = lengths_.begin(); it != lengths_.end();) {
      if (it->first % int(u) == 0) {
        ++it;
        continue;
      }
      lengths_[it->first - it->first % int(u)] += it->second;
      it = lengths_.erase(it);
    }
  }
  // Adds the reference length with no reads if none showed it; an existing count stays.
  lengths_.emplace(R, 0);
  const int lo = lengths_.begin()->first, hi = lengths_.rbegin()->first;
  if (lo == R && hi == R) return;
  alleleBases_.clear();
  const char anchor = ref[i - 1 - W];
  // strchr also finds the terminating NUL, hence the second test. Bases other than upper-case A,
  // C, G and T become N.
  alleleBases_.push_back(std::strchr("ACGT", anchor) && anchor ? anchor : 'N');
  // Only the part that differs between the alleles is spelled out. For unit CA, R = 12 and lengths
  // 10, 12 and 14 after anchor G the buffer is GCACA: REF is GCA, the ALTs are G and GCACA.
  for (int k = 0; k < hi - lo; ++k) alleleBases_.push_back(unit[k % int(u)]);
  ref_ = Allele(alleleBases_.data(), R - lo + 1);
  alts_.clear();
  alleleLengths_.assign(1, R);
  for (const auto& [length, reads] : lengths_) {
    if (length == R) continue;
    alts_.emplace_back(alleleBases_.data(), length - lo + 1);
    alleleLengths_.push_back(length);
  }
  const size_t A = alleleLengths_.size();
  matrix_.assign(clips_.size() * A, 0.0);
  for (size_t k = 0; k < A; ++k) {
    const uint32_t copies = uint32_t(alleleLengths_[k]) / u;
    // Without a key, or without a model value for the observed count, the entry comes from the
    // Poisson formula.
    const std::optional<uint32_t> key =
        copies <= kMaxKeyCount ? repeatKey(std::string_view(unit, u), copies) : std::nullopt;
    for (size_t r = 0; r < clips_.size(); ++r) {
      // The division rounds down just as the folding of lengths_ did, so a read of partial units
      // counts for the allele it was folded into.
      const uint32_t observed = uint32_t(clips_[r].ovl_off) / u;
      const double* v = key ? repeat_model_value(*model_, *key, observed) : nullptr;
      matrix_[r * A + k] = v ? *v : poisson_repeat_entry(copies, observed, p.lambda, clips_[r].ovl_len);
    }
  }
  // One infinite entry disqualifies the whole read, and column 0 carries the mark.
  for (size_t r = 0; r < clips_.size(); ++r)
    for (size_t k = 0; k < A; ++k)
      if (std::fabs(matrix_[r * A + k]) > DBL_MAX) matrix_[r * A] = std::numeric_limits<double>::quiet_NaN();
  genotype();
  double qual = 0;
  if (calcQual(ref_, alts_, gls_, &qual, emitMode, callConf, emitConf, genotypeModel, true) == 0) return;
  // calcQual may have dropped the shortest allele. If ALT G is gone, REF GCA and ALT GCACA shrink
  // by g - 1 = 2 to G and GCA. Cutting the lengths is enough, since the alleles are prefixes of
  // one repeated sequence.
  int g = ref_.len;
  for (const Allele& alt : alts_)
    if (alt.len != 0 && alt != Allele::nonRef) g = std::min(g, alt.len);
  ref_.len -= g - 1;
  for (Allele& alt : alts_)
    if (alt.len != 0 && alt != Allele::nonRef) alt.len -= g - 1;
  if (alts_.empty()) ref_.len = 1;
  emitVariant(int(i) - 1, ref_, alts_, gls_, nullptr, qual, &clips_, matrix_.data());
}

// Fills gls_ for each sample by stepping through all ways to spread P copies over the alleles.
// counts holds the copies per allele. For P = 2 and three alleles the steps are 200, 110, 020,
// 101, 011, 002, which are the genotypes 0/0, 0/1, 1/1, 0/2, 1/2, 2/2.
void HiFiHPCaller::Engine::genotype() {
  const Param& p = *param_;
  const int P = p.ploidy;
  const size_t A = alleleLengths_.size();
  const double log10P = std::log10(double(P));
  std::vector<int> counts(A);
  for (size_t s = 0; s < gls_.size(); ++s) {
    GenotypeLikelihoods& gl = gls_[s];
    gl.likelihoods.clear();
    gl.ploidy = P;
    std::fill(counts.begin(), counts.end(), 0);
    counts[0] = P;
    double best = -std::numeric_limits<double>::infinity();
    for (;;) {
      // beta is the starting value of genotypes in which one allele has all copies; the others
      // start at 0.
      double G = 0;
      for (int c : counts)
        if (c == P) G = p.beta;
      for (size_t r = 0; r < clips_.size(); ++r) {
        const double* row = matrix_.data() + r * A;
        if (std::isnan(row[0]) || sampleOf(clips_[r].read) != int(s)) continue;
        // A read may come from any of the P copies, so its likelihood is the mean of the allele
        // values weighted by their counts, summed in log space. Alleles with no copy are left out,
        // as log10 of 0 is minus infinity.
        terms_.clear();
        for (size_t k = 0; k < A; ++k)
          if (counts[k] > 0) terms_.push_back(std::log10(double(counts[k])) + row[k]);
        G += log10_sum_exp(terms_.data(), terms_.data() + terms_.size()) - log10P;
      }
      gl.likelihoods.push_back(G);
      best = std::max(best, G);
      // The next genotype in VCF order.
      if (A < 2) break;
      if (counts[0] > 0) {
        --counts[0];
        ++counts[1];
        continue;
      }
      // No REF copy is left: the lowest allele present passes one copy to the next allele up and
      // returns its others to REF. From 020 this gives 101.
      size_t j = 1;
      while (j < A && counts[j] == 0) ++j;
      // All copies already sit on the last allele, so the enumeration is complete.
      if (j + 1 >= A) break;
      counts[0] = counts[j] - 1;
      counts[j] = 0;
      ++counts[j + 1];
    }
    // Rescales so that the best genotype is 0 and the rest are whole Phred steps: a difference of
    // -2.34 becomes 23 and is stored as -2.3.
    for (double& G : gl.likelihoods) G = -0.1 * std::round((G - best) * -10.0);
  }
}

// ---- algo ----

HiFiHPCaller::HiFiHPCaller(AlgoContext* ctx, int argc, char** argv) : VariantCallAlgo(ctx, argv[0]) {
  setCommandLine(argc, argv);
  loadModelBundle(argc, argv);
  if (ctx->mode == kModeHelp) {
    printHelp(QM_FMT("Usage for %s:\n  driver -i input.bam [driver_options] \\\n         --algo %s "
                     "[algo_options]\n\n"),
              kOptions);
    return;
  }
  OptionParser parser;
  parser.addOptions(kOptions);
  std::vector<std::string> annotations;
  std::string paramPath;
  bool haveParam = false;
  int c, idx = 0;
  // idx is meaningful only when getopt returns 0, for the rows without a letter; these are told
  // apart by name below.
  while ((c = parser.getopt(argc, argv, &idx)) != -1) {
    if (c == 'd') {
      dbsnpPath = option_path(name, "dbsnp", optarg);
      continue;
    }
    if (c == 'k') {
      knownSitesPaths.push_back(option_path(name, "known_sites", optarg));
      continue;
    }
    if (c != 0) throw InvalidArgument(name + ": invalid option");
    const std::string option = parser.rows()[idx].name;
    const char* o = option.c_str();
    const char* v = optarg;
    if (option == "annotation") {
      for (std::string& word : split_by_char(v, ',')) annotations.push_back(std::move(word));
    } else if (option == "call_conf") {
      callConf = option_real(name, o, v, 0, kMaxReal);
    } else if (option == "emit_conf") {
      emitConf = option_real(name, o, v, 0, kMaxReal);
    } else if (option == "emit_mode") {
      // The stored mode is the word's place in this list, so the order of the words matters.
      const int w = option_word_index(v, {"variant", "confident", "all", "gvcf"});
      if (w < 0) throw InvalidArgument(name + ": unknown emit mode " + v);
      emitMode = w;
    } else if (option == "genotype_model") {
      const int w = option_word_index(v, {"coalescent", "multinomial"});
      if (w < 0) throw InvalidArgument(name + ": unknown genotype model " + v);
      genotypeModel = w;
    } else if (option == "beta") {
      param.beta = option_real(name, o, v);
    } else if (option == "lambda") {
      param.lambda = option_real(name, o, v, 0, kMaxReal);
    } else if (option == "max_repeat_unit_size") {
      // A repeat key holds units of at most 10 bases.
      param.max_repeat_unit_size = option_int32(name, o, v, 1, int32_t(kMaxKeyUnitLength));
    } else if (option == "min_repeat_count") {
      param.min_repeat_count = option_int32(name, o, v, 3);
    } else if (option == "max_repeat_count") {
      param.max_repeat_count = option_int32(name, o, v, 3, kMaxRepeatCountOption);
    } else if (option == "min_map_qual") {
      param.min_map_qual = option_int32(name, o, v, 0, 255);
    } else if (option == "ploidy") {
      param.ploidy = option_int32(name, o, v, 1);
    } else if (option == "read_flag_mask") {
      param.read_flag_mask = apply_read_flag_mask(param.read_flag_mask, v, param.read_flag_fixed);
    } else if (option == "indel_heterozygosity") {
      indelHeterozygosity = option_real(name, o, v, 0, 1);
    } else if (option == "snp_heterozygosity") {
      snpHeterozygosity = option_real(name, o, v, 0, 1);
    } else if (option == "model_param") {
      paramPath = option_path(name, o, v);
      haveParam = true;
    } else if (option == "repeat_model" || option == "pcr_indel_model") {
      const std::string path = option_path(name, o, v);
      claimInput(path, "model file");
      loadModelText(path);
    } else {
      // repeat_stat is the one option left, so a new row in kOptions needs a branch of its own
      // above.
      repeatStatPath = option_path(name, o, v);
    }
  }
  if (optind >= argc) throw InvalidArgument(name + ": missing output file");
  if (optind + 1 < argc) throw InvalidArgument(name + ": extra argument after output");
  // This use takes no reads: it ends the constructor before the calling options are cross-checked
  // and the inputs claimed.
  if (haveParam) {
    outputPath = option_path(name, "output", argv[optind]);
    modes |= 1u << kModeNonTraversal;
    if (ctx->mode != kModeNonTraversal) throw InvalidArgument(name + ": invalid --model_param usage");
    if (modelText.empty()) throw InvalidArgument(name + ": missing model data");
    claimInput(paramPath, "parameter file");
    claimOutput(outputPath);
    // The path is captured by value, because the local variable is gone when the action runs.
    nonTraversalAction = [this, paramPath, out = outputPath] { writeModelBundle(paramPath, out); };
    return;
  }
  // Tested after the loop, since the two options may come in either order.
  if (uint32_t(param.max_repeat_count) < uint32_t(param.min_repeat_count))
    throw InvalidArgument(ERRFMT("%s: max_repeat_count smaller than min_repeat_count (%u < %u)", name.c_str(),
                                 unsigned(param.max_repeat_count), unsigned(param.min_repeat_count)));
  takeOutputAndInputs(false, argc, argv, optind);
  removeInfoAnnotation("MQ0");
  if (!annotations.empty()) setAnnotations(annotations);
  claimVcfOutput();
  for (const std::string& path : knownSitesPaths) claimInput(path, "known sites file");
  if (!repeatStatPath.empty()) claimOutput(repeatStatPath);
}

HiFiHPCaller::~HiFiHPCaller() {
  if (repeatStatFile) std::fclose(repeatStatFile);
}

// Replaces the model text held so far, so the last model option on the command line wins.
void HiFiHPCaller::loadModelText(const std::string& path) {
  modelText.clear();
  IOHandle* h = open_iohandle(path.c_str(), "r");
  if (!h) throw InvalidArgument(name + ": failed to open model file " + path + ": " + std::strerror(errno));
  // The size serves only to reserve memory; the loop reads until the handle reports the end.
  const long size = long(h->size());
  if (size > 0) modelText.reserve(size_t(size));
  char buf[4096];
  for (;;) {
    const long got = long(h->read(buf, sizeof buf));
    if (got < 0) {
      // The message is copied out before the handle that holds it is deleted.
      const std::string why = h->errorString();
      delete h;
      throw InvalidArgument(name + ": failed to load model file " + path + ": " + why);
    }
    if (got == 0) break;
    modelText.append(buf, size_t(got));
  }
  (void)h->close();
  delete h;
}

// False means the document has no repeat_model entry; an entry that is not a string throws
// instead.
bool HiFiHPCaller::loadModelFile(const std::string& text) {
  const nlohmann::json doc = nlohmann::json::parse(text);
  if (!doc.is_object() || !doc.contains("repeat_model")) return false;
  // The library's own words ("type must be string, but is ...") name the fault.
  try {
    modelText = doc["repeat_model"].get<std::string>();
  } catch (const nlohmann::json::type_error& e) {
    throw InvalidArgument(name + ": " + e.what());
  }
  return true;
}

void HiFiHPCaller::writeModelBundle(const std::string& paramPath, const std::string& out) {
  std::ifstream in(paramPath);
  if (!in) throw RuntimeError(name + ": failed to open param file " + paramPath + ": " + std::strerror(errno));
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(in);
  } catch (const std::exception& e) {
    throw RuntimeError(name + ": failed to parse param file " + paramPath + ": " + e.what());
  }
  // A parameter file holding just null is taken as an empty object, so that the model can be
  // added. An existing repeat_model entry is overwritten.
  if (doc.is_null()) doc = nlohmann::json::object();
  doc["repeat_model"] = modelText;
  char header[256];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(header, sizeof header, "##Created on %F by Quillmar Inc\n", &local);
  if (!write_model_file(out.c_str(), header, doc.dump()))
    throw RuntimeError(name + ": failed to save to model file " + out);
}

void HiFiHPCaller::start() {
  VariantCallAlgo::start();
  if (ctx->mode == kModeHelp || ctx->mode == kModeNonTraversal) return;
  if (!knownSitesPaths.empty()) {
    std::vector<Contig> contigs;
    std::map<std::string, int> ids;
    if (ctx->reference) ctx->reference->getContigs(contigs, ids);
    for (const std::string& path : knownSitesPaths) {
      auto vcf = std::make_unique<VCFCache>(path.c_str(), GenomeIndex::Param{});
      vcf->refuseUnsoundHeader();
      vcf->skipSampleColumns();
      if (ctx->reference && !vcf->checkContigs(contigs, ids, false))
        throw InvalidArgument(name + ": contigs in vcf " + path + " are not compatible with the reference");
      // An engine's constructor builds its caches from this list, so engines have to be made after
      // start.
      knownSiteReaders.push_back(std::move(vcf));
    }
  }
  if (!repeatStatPath.empty()) {
    repeatStatFile = std::fopen(repeatStatPath.c_str(), "w");
    if (!repeatStatFile)
      throw InvalidArgument(name + ": failed to create output file " + repeatStatPath + ": " + std::strerror(errno));
  }
  // The table is changed only here; engines read it through a const pointer.
  if (!modelText.empty()) {
    std::map<uint32_t, uint32_t> largest;
    if (!loadRepeatModel(modelText, repeatModel, largest))
      throw InvalidArgument(name + ": failed to parse model data: " + std::strerror(errno));
    completeRepeatModel(repeatModel, largest);
  }
}

std::unique_ptr<Algo::Engine> HiFiHPCaller::newEngine(const AlgoContext& threadCtx, int) {
  return std::make_unique<Engine>(&threadCtx, *this);
}

// Copies the shard's statistics piece to the end of the common file. This precedes the base
// class's merge, which takes the result and with it partPath. The piece was closed, and so written
// out, in the engine's done.
void HiFiHPCaller::merge(const Shard& shard, std::unique_ptr<Algo::Result> result) {
  if (repeatStatFile && result) {
    auto* r = dynamic_cast<VariantCallAlgo::Result*>(result.get());
    QM_REQUIRE(r != nullptr);
    const std::string piece = r->partPath + ".stat";
    FILE* in = std::fopen(piece.c_str(), "r");
    if (!in) throw InvalidArgument(name + ": failed to open tmp file " + piece + ": " + std::strerror(errno));
    char buf[1024];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, in)) > 0) {
      if (std::fwrite(buf, 1, got, repeatStatFile) != got) {
        std::fclose(in);
        throw RuntimeError(name + ": failed to write to " + repeatStatPath + ": " + std::strerror(errno));
      }
    }
    std::fclose(in);
    unlink(piece.c_str());
    FailureCleanup::process().drop(piece);
  }
  VariantCallAlgo::merge(shard, std::move(result));
}

void HiFiHPCaller::finish() {
  if (repeatStatFile) {
    FILE* f = repeatStatFile;
    // Cleared before the check, so the destructor does not close the file again if this throws.
    repeatStatFile = nullptr;
    if (std::ferror(f) | std::fclose(f))
      throw RuntimeError(name + ": failed to write to " + repeatStatPath + ": " + std::strerror(errno));
  }
  VariantCallAlgo::finish();
}
