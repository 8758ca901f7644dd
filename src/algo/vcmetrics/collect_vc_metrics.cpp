/*
 * Tallies the records of a genotyped VCF against the known sites of a second VCF and prints one
 * table for the set and one per sample. The constructor parses the options, opens both outputs and
 * reads the sample names. Each engine then walks its shard in steps: exec finds the known records
 * at or across a call's position, and countRecord classifies the call and counts it. done hands
 * the shard's counters to merge, which sums them, and finish derives the ratios from the sums. One
 * sample index, in header order, serves names, genotype classes and counters throughout.
 */
#include "algo/vcmetrics/collect_vc_metrics.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "algo/option_parser.h"
#include "base/command_words.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/timer.h"
#include "genome/fasta.h"
#include "vcf/vcf_cache.h"
#include "vcf/vcf_header.h"

namespace {

const OptionDef kOptions[] = {
    {"dbsnp", required_argument, 'd', "dbSNP file"},
    {"vcf", required_argument, 'v', "Input VCF file for analysis"},
    {nullptr, 0, 0, nullptr},
};

// The column order must match the argument order in Counts::line. The detail file puts two columns
// of its own in front.
const char* const kSummaryTitle =
    "TOTAL_SNPS\tNUM_IN_DB_SNP\tNOVEL_SNPS\tFILTERED_SNPS\tPCT_DBSNP\tDBSNP_TITV\tNOVEL_TITV\tTOTAL_INDELS\t"
    "NOVEL_INDELS\tFILTERED_INDELS\tPCT_DBSNP_INDELS\tNUM_IN_DB_SNP_INDELS\tDBSNP_INS_DEL_RATIO\t"
    "NOVEL_INS_DEL_RATIO\tTOTAL_MULTIALLELIC_SNPS\tNUM_IN_DB_SNP_MULTIALLELIC\tTOTAL_COMPLEX_INDELS\t"
    "NUM_IN_DB_SNP_COMPLEX_INDELS\tSNP_REFERENCE_BIAS\tNUM_SINGLETONS";

// Genotype classes of one sample at one record.
enum GenotypeClass { kNoCall = 0, kHomRef = 1, kHomVar = 2, kHet = 3 };

// Alleles are slices of a longer text, so the length bounds the comparison instead of a
// terminator.
bool same_allele(VcAllele a, VcAllele b) { return a.len == b.len && std::memcmp(a.text, b.text, a.len) == 0; }

// Only single upper-case bases make a transition.
bool is_transition(VcAllele ref, VcAllele alt) {
  if (ref.len != 1 || alt.len != 1) return false;
  const char r = ref.text[0], a = alt.text[0];
  return (r == 'A' && a == 'G') || (r == 'G' && a == 'A') || (r == 'C' && a == 'T') || (r == 'T' && a == 'C');
}

// The pieces point into the ALT column and copy nothing, so they live no longer than the event's
// text. "G,AT" gives two pieces of length 1 and 2; an empty column gives one empty piece.
void split_alts(const VCFCache::Event& ev, std::vector<VcAllele>& alts) {
  alts.clear();
  const char* s = ev.column(2);
  for (;;) {
    const char* c = std::strchr(s, ',');
    const int n = c ? int(c - s) : int(std::strlen(s));
    alts.push_back({s, n});
    if (!c) break;
    s = c + 1;
  }
}

VcAllele ref_allele(const VCFCache::Event& ev) { return {ev.column(1), int(std::strlen(ev.column(1)))}; }

// One parsed call-set record: its alleles, the class and AD values of every
// sample, and its variant type.
struct ParsedRecord {
  std::vector<VcAllele> alts;
  std::vector<int> classes;
  // ad[s][0] is the reference depth and ad[s][k] that of ALT number k. A sample without AD values
  // holds a single 0, so a size below 2 means no depths.
  std::vector<std::vector<long>> ad;
  // used[i] is set when some sample's genotype names ALT number i + 1.
  std::vector<bool> used;
  bool hasGT = false;
  unsigned type = 0;
};

// The genotype class: two allele indexes joined by '/' or '|'; anything
// else (a haploid call, a missing allele) is no call.
int genotype_class(const char* value, int len) {
  // The value is not terminated at len, so it is copied, cut to 63 characters, before sscanf reads
  // it.
  char buf[64];
  const int n = len < int(sizeof buf) - 1 ? len : int(sizeof buf) - 1;
  std::memcpy(buf, value, n);
  buf[n] = 0;
  int a = 0, b = 0;
  char sep = 0;
  // "0|0" is kHomRef, "1/1" is kHomVar, "0/1" and "1/2" are kHet. "./." fails at the first %d and
  // "1" lacks the separator, so both are kNoCall.
  if (std::sscanf(buf, "%d%c%d", &a, &sep, &b) != 3 || (sep != '/' && sep != '|')) return kNoCall;
  if (a == 0 && b == 0) return kHomRef;
  return a == b ? kHomVar : kHet;
}

// Fills rec for one record. The engine reuses the same rec for its records, so every field must be
// reset here or values of the previous record would leak into this one.
void parse_genotypes(const VCFCache::Event& ev, size_t nSamples, ParsedRecord& rec) {
  split_alts(ev, rec.alts);
  const size_t nAlt = rec.alts.size();
  rec.used.assign(nAlt, false);
  rec.classes.assign(nSamples, kNoCall);
  // resize keeps the inner vectors and their storage; their old values are cleared sample by
  // sample below.
  rec.ad.resize(nSamples);
  rec.hasGT = false;
  // Column 6 is FORMAT, with keys joined by ':'. The whole key must be "GT", so a longer key that
  // merely contains it does not count.
  if (ev.ncol >= 7) {
    const char* f = ev.column(6);
    for (const char* k = f; *k;) {
      const char* e = std::strchr(k, ':');
      const size_t n = e ? size_t(e - k) : std::strlen(k);
      if (n == 2 && k[0] == 'G' && k[1] == 'T') rec.hasGT = true;
      if (!e) break;
      k = e + 1;
    }
  }
  // Without genotypes no ALT can be marked as carried, so the type is taken over all of them.
  if (!rec.hasGT) rec.used.assign(nAlt, true);
  char buf[32];
  VCFFieldIterator it;
  for (size_t s = 0; s < nSamples; ++s) {
    std::vector<long>& ad = rec.ad[s];
    ad.assign(1, 0);
    for (it.init(&ev, int(s)); it.index >= 0; it.next()) {
      if (it.keyLen != 2) continue;
      if (it.key[0] == 'A' && it.key[1] == 'D') {
        if (!it.value || it.valueLen == 0) continue;
        ad.clear();
        const char* v = it.value;
        const char* end = it.value + it.valueLen;
        for (;;) {
          const char* c = static_cast<const char*>(std::memchr(v, ',', end - v));
          const int n = int((c ? c : end) - v);
          const int m = n < int(sizeof buf) - 1 ? n : int(sizeof buf) - 1;
          std::memcpy(buf, v, m);
          buf[m] = 0;
          // A missing depth "." parses as 0 and still takes its place, which keeps the later
          // values at their allele's index.
          ad.push_back(std::strtol(buf, nullptr, 10));
          if (!c) break;
          v = c + 1;
        }
      } else if (it.key[0] == 'G' && it.key[1] == 'T' && it.value) {
        const char* v = it.value;
        const char* end = it.value + it.valueLen;
        // The bound is inclusive so that an empty last piece is handled like the others; after it,
        // v is end + 1 and the loop stops.
        while (v <= end) {
          const char* c = v;
          while (c < end && *c != '/' && *c != '|') ++c;
          const int m = int(c - v) < int(sizeof buf) - 1 ? int(c - v) : int(sizeof buf) - 1;
          std::memcpy(buf, v, m);
          buf[m] = 0;
          const long p = std::strtol(buf, nullptr, 10);
          // A '.' parses as 0 and is dropped with the reference index, and an index beyond the ALT
          // list is ignored. Unlike the class, this also accepts haploid and half-missing calls:
          // "./1" marks the first ALT although the sample counts as no call.
          if (p >= 1 && size_t(p) <= nAlt) rec.used[p - 1] = true;
          v = c + 1;
        }
        rec.classes[s] = genotype_class(it.value, it.valueLen);
      }
    }
  }
  // Only carried alleles decide the type. With REF A, ALT "G,AT" and no genotype beyond 0/1, the
  // record is kVcSnp, not a mix of SNP and indel.
  rec.type = classifyAlleles(ref_allele(ev), rec.alts, &rec.used);
}

}  // namespace

unsigned classifyAlleles(VcAllele ref, const std::vector<VcAllele>& alts, const std::vector<bool>* mask) {
  unsigned type = 0;
  for (size_t i = 0; i < alts.size(); ++i) {
    if (mask && !(*mask)[i]) continue;
    const VcAllele a = alts[i];
    // Alleles that change nothing leave the type at 0, which countRecord takes as no variant.
    if ((a.len == 1 && a.text[0] == '.') || same_allele(a, ref)) continue;
    // Symbolic forms must be caught before the lengths are compared, or "<DEL>" against a one-base
    // REF would pass for an indel.
    if (a.len > 2 && ((a.text[0] == '<' && a.text[a.len - 1] == '>') || (a.text[0] == '.' && a.text[a.len - 1] == '.'))) {
      type |= kVcOther;
    } else if (std::memchr(a.text, '[', a.len) && std::memchr(a.text, ']', a.len)) {
      type |= kVcOther;
    } else if (a.len == ref.len) {
      type |= a.len == 1 ? kVcSnp : kVcMnp;
    } else {
      type |= kVcIndel;
    }
  }
  return type;
}

// ---- Counters ----

void CollectVCMetrics::Counts::add(const Counts& o) {
  totalSnps += o.totalSnps;
  knownSnps += o.knownSnps;
  filteredSnps += o.filteredSnps;
  totalIndels += o.totalIndels;
  filteredIndels += o.filteredIndels;
  knownIndels += o.knownIndels;
  multiallelicSnps += o.multiallelicSnps;
  knownMultiallelicSnps += o.knownMultiallelicSnps;
  complexIndels += o.complexIndels;
  knownComplexIndels += o.knownComplexIndels;
  singletons += o.singletons;
  refDepth += o.refDepth;
  altDepth += o.altDepth;
  novelDeletions += o.novelDeletions;
  novelInsertions += o.novelInsertions;
  novelTransitions += o.novelTransitions;
  novelTransversions += o.novelTransversions;
  knownDeletions += o.knownDeletions;
  knownInsertions += o.knownInsertions;
  knownTransitions += o.knownTransitions;
  knownTransversions += o.knownTransversions;
}

// Must run after the last add, since it reads the summed counters. A ratio whose denominator is 0
// keeps its initial 0. With 200 SNPs, 150 of them known, novelSnps is 50 and pctDbsnp is 0.75, a
// fraction and not a percentage.
void CollectVCMetrics::Counts::finalize() {
  novelSnps = totalSnps - knownSnps;
  novelIndels = totalIndels - knownIndels;
  if (totalSnps > 0) pctDbsnp = float(knownSnps) / float(totalSnps);
  if (totalIndels > 0) pctDbsnpIndels = float(double(knownIndels) / double(totalIndels));
  // Reference depth 60 and alternate depth 40 give 0.6; balanced hets give 0.5.
  if (refDepth + altDepth > 0) snpReferenceBias = double(refDepth) / double(refDepth + altDepth);
  if (knownTransversions > 0) dbsnpTitv = double(knownTransitions) / double(knownTransversions);
  if (novelTransversions > 0) novelTitv = double(novelTransitions) / double(novelTransversions);
  if (knownDeletions > 0) dbsnpInsDelRatio = double(knownInsertions) / double(knownDeletions);
  if (novelDeletions > 0) novelInsDelRatio = double(novelInsertions) / double(novelDeletions);
}

// Prints the derived fields as they stand, so finalize must have run first.
std::string CollectVCMetrics::Counts::line() const {
  char buf[1024];
  std::snprintf(buf, sizeof buf,
                "%ld\t%ld\t%ld\t%ld\t%g\t%g\t%g\t%ld\t%ld\t%ld\t%g\t%ld\t%g\t%g\t%ld\t%ld\t%ld\t%ld\t%g\t%ld",
                long(totalSnps), long(knownSnps), long(novelSnps), long(filteredSnps), double(pctDbsnp), dbsnpTitv,
                novelTitv, long(totalIndels), long(novelIndels), long(filteredIndels), double(pctDbsnpIndels),
                long(knownIndels), dbsnpInsDelRatio, novelInsDelRatio, long(multiallelicSnps),
                long(knownMultiallelicSnps), long(complexIndels), long(knownComplexIndels), snpReferenceBias,
                long(singletons));
  return buf;
}

// ---- Engine and result ----

class CollectVCMetrics::Result : public Algo::Result {
 public:
  Counts counts;
  std::vector<SampleCounts> samples;
};

class CollectVCMetrics::Engine : public Algo::Engine {
 public:
  // Each engine reads through caches of its own, constructed from the algo's, because prepare and
  // exec move them along the shard. The algo's caches must therefore be set, which the constructor
  // does only outside help mode.
  Engine(const AlgoContext* ctx, CollectVCMetrics& algo)
      : Algo::Engine(ctx, algo),
        owner_(algo),
        vcf_(std::make_unique<VCFCache>(*algo.vcf_)),
        dbsnp_(std::make_unique<VCFCache>(*algo.dbsnp_)) {}

  void prepare() override {
    Algo::Engine::prepare();
    vcf_->setContig(ctx->shard.contig);
    dbsnp_->setContig(ctx->shard.contig);
    // The counters restart for each shard; otherwise done would hand earlier shards to merge a
    // second time.
    counts_ = Counts();
    samples_.assign(owner_.samples_.size(), SampleCounts());
  }

  void exec(Locus stepBegin, Locus stepEnd) override;

  std::unique_ptr<Algo::Result> done() override {
    auto r = std::make_unique<Result>();
    r->counts = counts_;
    r->samples = samples_;
    return r;
  }

 private:
  void countRecord(const VCFCache::Event& ev, bool snpKnown, bool indelKnown);

  CollectVCMetrics& owner_;
  std::unique_ptr<VCFCache> vcf_;
  std::unique_ptr<VCFCache> dbsnp_;
  Counts counts_;
  std::vector<SampleCounts> samples_;
  // Both lists are refilled by every step, and knownTypes_ runs parallel to known_.
  std::vector<const VCFCache::Event*> calls_, known_;
  std::vector<unsigned> knownTypes_;
  std::vector<VcAllele> alts_;
  ParsedRecord rec_;
};

void CollectVCMetrics::Engine::exec(Locus stepBegin, Locus stepEnd) {
  static TimerStat* handleTimer = get_timer("handleRead");
  // Set ahead of the early return, so that a step without calls moves it as well.
  begin = stepEnd;
  // A record is counted once, in the step holding its start, or in its
  // region's first step when it reaches into the region from before it.
  const Locus countFrom = stepBegin == ctx->shard.start ? ctx->shard.ownedFrom() : stepBegin;
  calls_.clear();
  known_.clear();
  vcf_->advance(stepBegin, stepEnd);
  vcf_->fetch(stepBegin, stepEnd, calls_);
  // A step without calls needs no known sites, so the dbSNP lookup is skipped.
  if (calls_.empty()) return;
  dbsnp_->advance(stepBegin, stepEnd);
  dbsnp_->fetch(stepBegin, stepEnd, known_);
  knownTypes_.clear();
  for (const VCFCache::Event* d : known_) {
    // Classified once per step rather than once per call, as several calls may meet the same known
    // record. The null mask takes in all ALT alleles.
    split_alts(*d, alts_);
    knownTypes_.push_back(classifyAlleles(ref_allele(*d), alts_, nullptr));
  }
  // One timed scope per step: a clock read per record would cost more than
  // counting it, and every thread would meet on the timer's counters.
  TimerScope t(handleTimer);
  for (const VCFCache::Event* r : calls_) {
    if (r->start < countFrom) continue;
    bool snpKnown = false, indelKnown = false;
    for (size_t i = 0; i < known_.size(); ++i) {
      const VCFCache::Event* d = known_[i];
      // Relies on known_ being ordered by start: no later entry can reach this call.
      if (d->start > r->start) break;
      if (d->start == r->start) {
        // A match goes by position and type, not by allele: a known A>G also makes an A>T at that
        // position known. The type must be equal, so a known record mixing SNP and indel alleles
        // marks neither.
        snpKnown |= knownTypes_[i] == kVcSnp;
        indelKnown |= knownTypes_[i] == kVcIndel;
      } else if (d->end > r->start) {
        // A known indel that began earlier still marks an indel inside its span. With start 100
        // and end 105 it covers a call at 104 but not one at 105. SNPs need the same start.
        indelKnown |= knownTypes_[i] == kVcIndel;
      }
    }
    countRecord(*r, snpKnown, indelKnown);
  }
}

// Applies one record to the set's counters and to those of its carriers. The two flags say whether
// the site is known as a SNP or as an indel, and only the one matching the record's own type is
// used.
void CollectVCMetrics::Engine::countRecord(const VCFCache::Event& ev, bool snpKnown, bool indelKnown) {
  ParsedRecord& rec = rec_;
  parse_genotypes(ev, samples_.size(), rec);
  const unsigned type = rec.type;
  // Leaves out records where no sample carries a variant allele, those without GT, and call sets
  // without samples.
  if (type == 0 || !rec.hasGT || rec.classes.empty()) return;
  bool allHomRef = true;
  int ac = 0;
  int singletonSample = -1;
  for (size_t s = 0; s < rec.classes.size(); ++s) {
    const int c = rec.classes[s];
    allHomRef = allHomRef && c == kHomRef;
    // ac adds 1 for a het and 2 for a hom-var, so it ends at 1 only with a single het and no
    // hom-var. singletonSample is then that het.
    if (c == kHet) {
      ac += 1;
      singletonSample = int(s);
    } else if (c == kHomVar) {
      ac += 2;
    }
  }
  if (allHomRef) return;
  // Every carrier (het or hom-var) gets the call set's increment.
  auto each = [&](auto&& add) {
    add(counts_);
    for (size_t s = 0; s < samples_.size(); ++s)
      if (rec.classes[s] == kHet || rec.classes[s] == kHomVar) add(samples_[s]);
  };
  const char* filter = ev.column(4);
  const bool pass = !std::strcmp(filter, "PASS") || !std::strcmp(filter, ".");
  if (!pass) {
    // The type is compared whole, not bit by bit, so filtered MNPs and mixed records are counted
    // nowhere. Multi-allelic SNPs and complex indels do fall into these two counters.
    if (type == kVcSnp) each([](Counts& c) { c.filteredSnps++; });
    if (type == kVcIndel) each([](Counts& c) { c.filteredIndels++; });
    return;
  }
  // Counted for every passing record whatever its type, so the het/hom-var ratio also covers MNPs
  // and mixed records.
  for (size_t s = 0; s < samples_.size(); ++s) {
    if (rec.classes[s] == kHet) samples_[s].hets++;
    if (rec.classes[s] == kHomVar) samples_[s].homvars++;
  }
  if (ac == 1) {
    counts_.singletons++;
    samples_[singletonSample].singletons++;
  }
  const VcAllele ref = ref_allele(ev);
  const size_t nAlt = rec.alts.size();
  // nAlt counts all listed ALT alleles, carried or not. A record with ALT "G,T" of which only G is
  // carried goes to the multi-allelic branch at the end.
  if (type == kVcSnp && nAlt == 1) {
    const bool ti = is_transition(ref, rec.alts[0]);
    each([&](Counts& c) {
      c.totalSnps++;
      if (snpKnown) {
        c.knownSnps++;
        (ti ? c.knownTransitions : c.knownTransversions)++;
      } else {
        (ti ? c.novelTransitions : c.novelTransversions)++;
      }
    });
    // Only hets tell about reference bias, as a hom-var is expected to show almost no reference
    // reads. Samples without two depths are left out. The same reads go to the sample and to the
    // set.
    for (size_t s = 0; s < samples_.size(); ++s) {
      if (rec.classes[s] != kHet || rec.ad[s].size() < 2) continue;
      samples_[s].refDepth += rec.ad[s][0];
      samples_[s].altDepth += rec.ad[s][1];
      counts_.refDepth += rec.ad[s][0];
      counts_.altDepth += rec.ad[s][1];
    }
  } else if (type == kVcIndel) {
    const VcAllele alt = rec.alts[0];
    // Simple means one ALT, a shared first base and one side of a single base: A>ATG is an
    // insertion and ATG>A a deletion. AT>ATG has neither side of length 1 and is complex. Complex
    // indels stay out of totalIndels and of the insertion/deletion ratio.
    const bool simple = nAlt == 1 && ref.len > 0 && alt.len > 0 && ref.text[0] == alt.text[0] &&
                        (ref.len == 1 || alt.len == 1);
    // Sound only for a simple indel, where the lengths differ and one of them is 1, so a longer
    // REF means a deletion.
    const bool insertion = ref.len == 1;
    each([&](Counts& c) {
      if (!simple) {
        c.complexIndels++;
        if (indelKnown) c.knownComplexIndels++;
        return;
      }
      c.totalIndels++;
      if (indelKnown) {
        c.knownIndels++;
        (insertion ? c.knownInsertions : c.knownDeletions)++;
      } else {
        (insertion ? c.novelInsertions : c.novelDeletions)++;
      }
    });
  } else if (type == kVcSnp) {
    // Reached by SNP records with several ALT alleles. They stay out of totalSnps and of Ti/Tv,
    // where one record must be one kind of change.
    each([&](Counts& c) {
      c.multiallelicSnps++;
      if (snpKnown) c.knownMultiallelicSnps++;
    });
  }
}

// ---- Algo ----

CollectVCMetrics::CollectVCMetrics(AlgoContext* ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
  modes = 1u << kModeTraversal;
  OptionParser parser;
  parser.addOptions(kOptions);
  // Help needs neither inputs nor outputs, so this returns before anything is claimed or opened.
  // The file pointers stay null, which finish relies on.
  if (ctx->mode == kModeHelp) {
    modes |= 1u << kModeHelp;
    std::fprintf(stderr,
                 QM_FMT("Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n         --algo %s "
                        "[algo_options] --vcf/-v input.vcf \\\n         --dbsnp/-d dbsnp.vcf outputPrefix\n\n"),
                 name.c_str(), name.c_str());
    parser.printUsage(stderr, QM_FMT("Options for %s:\n"), name.c_str());
    return;
  }
  int c, idx = 0;
  while ((c = parser.getopt(argc, argv, &idx)) != -1) {
    if (c != 'd' && c != 'v') throw InvalidArgument(name + ": unknown option");
    (c == 'd' ? param_.dbsnp : param_.vcf) = option_path(name, c == 'd' ? "dbsnp" : "vcf", optarg);
    claimInput(optarg, c == 'd' ? "dbSNP file" : "input VCF");
    if (!checkVcfContigs(ctx->reference, optarg, false))
      throw InvalidArgument(name + ": Contigs in vcf " + optarg + " are not compatible with reference");
  }
  // After getopt, optind stands at the first argument that is no option; exactly one, the prefix,
  // may remain.
  if (optind >= argc) throw InvalidArgument(name + ": missing output file");
  if (optind + 1 < argc) throw InvalidArgument(name + ": extra argument after output");
  param_.prefix = option_path(name, "output", argv[optind]);
  if (!ctx->reference) throw InvalidArgument(ERRFMT("%s: Missing reference", name.c_str()));
  summaryPath_ = param_.prefix + ".variant_calling_summary_metrics";
  detailPath_ = param_.prefix + ".variant_calling_detail_metrics";
  // Prefix and paths are claimed before fopen, because mode "w" empties an existing file.
  claimOutputPrefix(param_.prefix);
  claimOutput(summaryPath_);
  claimOutput(detailPath_);
  const std::string header = "#QuillmarCommandLine: " + algo_command_line(ctx->commandLine, argc, argv);
  for (auto [file, path] : {std::pair{&summary_, &summaryPath_}, std::pair{&detail_, &detailPath_}}) {
    *file = std::fopen(path->c_str(), "w");
    if (!*file) throw InvalidArgument(name + ": cannot open file " + *path + ", " + std::strerror(errno));
    std::fprintf(*file, "%s\n", header.c_str());
  }
  if (param_.dbsnp.empty()) throw InvalidArgument(name + ": no reference dbSNP file");
  if (param_.vcf.empty()) throw InvalidArgument(name + ": no vcf file for analysis");
  vcf_ = std::make_unique<VCFCache>(param_.vcf.c_str(), GenomeIndex::Param());
  dbsnp_ = std::make_unique<VCFCache>(param_.dbsnp.c_str(), GenomeIndex::Param());
  // exec uses only the position and alleles of dbSNP records, so their sample columns can be left
  // out.
  dbsnp_->refuseUnsoundHeader();
  dbsnp_->skipSampleColumns();
  VCFHeader h;
  vcf_->readHeader(h);
  // This order fixes the meaning of every sample index in the engines, in merge and in the detail
  // rows.
  samples_ = h.getSamples();
}

CollectVCMetrics::~CollectVCMetrics() {
  // Only a run that failed before finish still holds its files.
  if (summary_) std::fclose(summary_);
  if (detail_) std::fclose(detail_);
}

void CollectVCMetrics::start() {
  if (ctx->mode == kModeHelp) return;
  sampleTotals_.assign(samples_.size(), SampleCounts());
}

std::unique_ptr<Algo::Engine> CollectVCMetrics::newEngine(const AlgoContext& threadCtx, int algoIndex) {
  (void)algoIndex;
  return std::make_unique<Engine>(&threadCtx, *this);
}

void CollectVCMetrics::merge(const Shard& shard, std::unique_ptr<Algo::Result> result) {
  (void)shard;
  // A shard may come without a result and then adds nothing. A result of another class would make
  // the reference cast throw std::bad_cast.
  if (!result) return;
  const auto& r = dynamic_cast<const Result&>(*result);
  totals_.add(r.counts);
  for (size_t s = 0; s < sampleTotals_.size() && s < r.samples.size(); ++s) {
    sampleTotals_[s].add(r.samples[s]);
    // Counts::add knows nothing of the two fields that SampleCounts adds, so they are summed here.
    sampleTotals_[s].hets += r.samples[s].hets;
    sampleTotals_[s].homvars += r.samples[s].homvars;
  }
}

void CollectVCMetrics::closeOutput(FILE*& file, const std::string& path) {
  // A write that failed on the way (a full disk) leaves the stream's error
  // set; the close reports it too, so nothing half-written passes as done.
  const bool failed = std::ferror(file) != 0;
  const int closed = std::fclose(file);
  // errno is saved at once, since later calls may overwrite it.
  const int err = errno;
  // Cleared before the throw, so that the destructor does not close the stream a second time.
  file = nullptr;
  // When only an earlier write failed, the close succeeded and errno says nothing about it, so EIO
  // stands in for the message.
  if (failed || closed != 0)
    throw RuntimeError(ERRFMT("%s: Failed to close file %s: %s\n", name.c_str(), path.c_str(),
                              std::strerror(failed && closed == 0 ? EIO : err)));
}

void CollectVCMetrics::finish() {
  // In help mode no files were opened and there is nothing to write.
  if (!summary_ || !detail_) return;
  totals_.finalize();
  for (SampleCounts& s : sampleTotals_) {
    s.finalize();
    // A sample without hom-vars keeps the ratio 0.
    if (s.homvars > 0) s.hetHomvarRatio = double(s.hets) / double(s.homvars);
  }
  std::fprintf(summary_, "%s\n%s\n\n", kSummaryTitle, totals_.line().c_str());
  // The summary is closed before the detail table is written, so a failure in the second file
  // leaves the first complete.
  closeOutput(summary_, summaryPath_);
  std::fprintf(detail_, "SAMPLE_ALIAS\tHET_HOMVAR_RATIO\t%s\n", kSummaryTitle);
  for (size_t s = 0; s < sampleTotals_.size(); ++s)
    std::fprintf(detail_, "%s\t%g\t%s\n", samples_[s].c_str(), sampleTotals_[s].hetHomvarRatio,
                 sampleTotals_[s].line().c_str());
  std::fputc('\n', detail_);
  closeOutput(detail_, detailPath_);
  vcf_.reset();
  dbsnp_.reset();
}

namespace {
TemplateAlgoBuilder<CollectVCMetrics> g_collectVCMetricsBuilder("CollectVCMetrics");
}  // namespace
