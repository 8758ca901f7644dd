// The small-variant caller's per-site evidence and annotation on one site of
// 1000 reads (800 tumor, 200 normal) with three alleles: the category
// summary, the high-confidence counts, the six annotators' arithmetic with
// this caller's rules, and the site's alleles and read x allele likelihoods
// from 4 or 20 haplotypes (calcSiteAlleleLikelihoods, on an engine of the
// caller over a scratch reference and a header-only BAM made with samtools).
// Rows are drawn from a fixed seed: a third of the tumor reads favour alt 1,
// a tenth alt 2, the rest REF. BM_AnnotatorsBesideSiteAlleles times the six
// annotators and the site step on the same site, target ratio below 1.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/somatic/kelsomir/tnhaplotyper_novo.h"
#include "algo/somatic/kelsomir/tnhaplotyper_novo_evidence.h"
#include "genome/fasta.h"
#include "reads/read_cache.h"
#include "algo/somatic/tnhaplotyper/tnhaplotyper_annotators.h"
#include "reads/read_clip.h"
#include "reads/read.h"
#include "sam/bam_record.h"
#include "sam/read_group.h"

namespace {

constexpr int kReads = 1000;
constexpr int kAlleles = 3;
constexpr Locus kPos = 1000;

// A 100-base read (100M) at pos with the given flag and MAPQ.
std::unique_ptr<BAMRead> make_read(const std::string& name, int32_t pos, uint16_t flag, uint8_t mapq,
                                   ReadGroupInfo* rg) {
  const int len = 100;
  const uint32_t cigar = static_cast<uint32_t>(len) << 4;
  const std::string seq(len, 'A');
  std::vector<uint8_t> quals(len);
  for (int i = 0; i < len; ++i) quals[i] = static_cast<uint8_t>(20 + i % 20);
  bam1_t* rec = bam_record_new();
  (void)bam_record_set(rec, name.c_str(), static_cast<int>(name.size()), flag, 0, pos, pos + len, mapq, 1, &cigar, 0,
                       pos + 150, 250, len, seq.c_str(), quals.data(), 0, nullptr);
  auto read = std::make_unique<BAMRead>(rec, rg, 0);
  bam_record_free(rec);
  return read;
}

struct Site {
  ReadGroupInfo tumor, normal;
  std::deque<std::unique_ptr<BAMRead>> reads;
  std::vector<ReadClip> clips;
  std::vector<double> rows;
  std::vector<int> status;
  std::vector<std::string> samples{"tumor", "normal"};
  std::vector<int> ids{0, 1};
  std::vector<char> window = std::vector<char>(2000, 'G');
  std::vector<Allele> alts{Allele("T", 1), Allele("C", 1)};
  Allele ref{"A", 1};
  TNSiteEvidence ev;

  Site() {
    tumor.sampleIndex = 0;
    normal.sampleIndex = 1;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> noise(0.0, 0.3);
    for (int i = 0; i < kReads; ++i) {
      const bool isNormal = i % 5 == 4;
      const uint16_t flag = static_cast<uint16_t>(0x1 | (i % 2 ? 0x40 : 0x90));
      reads.push_back(make_read("r" + std::to_string(i), static_cast<int32_t>(kPos) - 10 - i % 80, flag,
                                static_cast<uint8_t>(i % 13 == 0 ? 0 : 60), isNormal ? &normal : &tumor));
      ReadClip c;
      c.read = reads.back().get();
      c.eoff = c.read->len;
      c.sloc = c.read->pos;
      c.eloc = c.read->end;
      clips.push_back(c);
      const int favoured = isNormal ? 0 : i % 3 == 0 ? 1 : i % 10 == 1 ? 2 : 0;
      for (int a = 0; a < kAlleles; ++a) rows.push_back(a == favoured ? -noise(rng) : -3 - noise(rng));
      status.push_back(TNhaplotyperNovoBase::CLIP_ALLELE_PASS_OVERLAP | TNhaplotyperNovoBase::CLIP_FOR_ANNOTATION);
    }
    ev.likelihoods = rows.data();
    ev.alleles = kAlleles;
    ev.tumorIndex = 0;
    ev.normalIndex = 1;
  }
};

Site& site() {
  static Site s;
  return s;
}

void BM_CalcTNInfo(benchmark::State& state) {
  Site& s = site();
  for (auto _ : state) {
    TNInfo info(kAlleles - 1);
    s.ev.calcTNInfo(s.clips, s.status, TNhaplotyperNovoBase::CLIP_ALLELE_PASS_OVERLAP, info, false, 0);
    benchmark::DoNotOptimize(info.tumorGLs.data());
  }
}
BENCHMARK(BM_CalcTNInfo);

void BM_CalcAltRefCnt(benchmark::State& state) {
  Site& s = site();
  std::vector<int> counts;
  for (auto _ : state) {
    s.ev.calcAltRefCnt(s.clips, s.status, TNhaplotyperNovoBase::CLIP_ALLELE_PASS_OVERLAP, 0, counts, 0, false);
    benchmark::DoNotOptimize(counts.data());
  }
}
BENCHMARK(BM_CalcAltRefCnt);

// The tandem-repeat annotator's INFO IDs.
class Plain : public Annotator {
 public:
  void annotate(VCFRecord&, const AnnotationContext&) override {}
};

// The six annotators on one record of alt 1 of the site.
struct SixAnnotators {
  TNAnnotatorSwitches quiet;
  const TNAnnotatorRules rules{true, true, true, true, &quiet};
  Plain tandem;
  AnnotationContextTNnovo c;

  explicit SixAnnotators(Site& s) {
    tandem.infoIds = {"RU", "RPA", "STR"};
    c.chrom = "chr1";
    c.pos = kPos;
    c.ref = &s.ref;
    c.alleles = &s.alts;
    c.readClips = &s.clips;
    c.readLikelihoods = s.rows.data();
    c.windowEnd = static_cast<uint32_t>(s.window.size());
    c.windowBases = &s.window;
    c.samples = &s.samples;
    c.sampleIds = &s.ids;
    c.sampleIndex = &s.ids;
    c.normalIndex = 1;
    c.tumorIndex = 0;
    c.longestRef = s.ref;
    for (const Allele& a : s.alts) c.events.push_back({s.ref, a, 0});
    c.clipstatus = &s.status;
    c.usableMask = TNhaplotyperNovoBase::CLIP_FOR_ANNOTATION;
    c.calledAllele = 0;
  }
  // A fresh context per record, as the caller builds one: what the
  // annotators share of the reads is worked out again every time.
  void run(const Site& s) {
    VCFRecord rec;
    rec.ref = s.ref;
    rec.alts = {s.alts[0]};
    const AnnotationContextTNnovo ctx = c;
    tn_annotate_read_position(rules, rec, ctx);
    tn_annotate_orientation(rules, rec, ctx);
    tn_annotate_rank_sums(rules, rec, ctx);
    tn_annotate_qual_sums(rules, rec, ctx);
    tn_annotate_depth(rules, rec, ctx);
    tn_annotate_tandem_repeat(tandem, rec, ctx);
    benchmark::DoNotOptimize(rec.format.size());
  }
};

void BM_SixAnnotators(benchmark::State& state) {
  Site& s = site();
  SixAnnotators six(s);
  for (auto _ : state) six.run(s);
}
BENCHMARK(BM_SixAnnotators);

// The caller over a one-contig scratch reference and a header-only BAM of
// the samples "tumor" and "normal", with one engine; removed at exit.
class NovoEngine {
 public:
  NovoEngine() {
    char pattern[] = "/tmp/tnnovo_site_bench.XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    const std::string ref = dir_ + "/ref.fa", sam = dir_ + "/in.sam", bam = dir_ + "/in.bam";
    std::ofstream(ref) << ">chr1\n" << std::string(kContig, 'A') << "\n";
    std::ofstream(ref + ".fai") << "chr1\t" << kContig << "\t6\t" << kContig << "\t" << kContig + 1 << "\n";
    std::ofstream(sam) << "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:" << kContig
                       << "\n@RG\tID:t\tSM:tumor\n@RG\tID:n\tSM:normal\n";
    run({"samtools", "view", "-b", "-o", bam, sam});
    reference_ = std::make_unique<FAHandle>(ref.c_str());
    input_ = BAMHandle::open(bam.c_str(), nullptr, false);
    cache_ = std::make_unique<ReadCache>(std::vector<BAMHandle*>{input_.get()});
    ctx_.reference = reference_.get();
    ctx_.reads = cache_.get();
    ctx_.tempDir = dir_;
    KelsomirFileParams files;
    files.tumor_sample = "tumor";
    files.normal_sample = "normal";
    algo_ = std::make_unique<TNhaplotyperNovo>(&ctx_, "TNhaplotyperNovo", TNhaplotyperNovo::Param(), files);
    thread_ = ctx_;
    thread_.contig = &contig_;
    thread_.shard = Shard{"chr1", 0, kContig, 0, 0, &contig_};
    engine = std::make_unique<TNhaplotyperNovo::Engine>(&thread_, *algo_);
  }
  ~NovoEngine() {
    engine.reset();
    algo_.reset();
    cache_.reset();
    input_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  int tumorIndex() const { return algo_->tumor_index; }
  int normalIndex() const { return algo_->normal_index; }

  std::unique_ptr<TNhaplotyperNovo::Engine> engine;

 private:
  static constexpr Locus kContig = 3000;
  static void run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    int status = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0 || waitpid(pid, &status, 0) < 0 ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      throw std::runtime_error("samtools view failed (is samtools installed?)");
  }
  std::string dir_;
  std::unique_ptr<FAHandle> reference_;
  std::unique_ptr<BAMHandle> input_;
  std::unique_ptr<ReadCache> cache_;
  AlgoContext ctx_, thread_;
  Contig contig_{"chr1", 0, kContig};
  std::unique_ptr<TNhaplotyperNovo> algo_;
};

// The site's inputs to calcSiteAlleleLikelihoods: `haplotypes` haplotypes,
// the first four REF, alt 1, alt 2, alt 1 with an event elsewhere, and
// haplotype h from 4 on carrying allele h % 3 with events elsewhere, so
// that the site alleles are REF, T and C; the haplotype rows from the
// site's rows; every read scored and well modelled; reads 2k and 2k + 1
// mates, their rows summed (keep_overlap).
struct SiteAlleles {
  using Base = TNhaplotyperNovoBase;
  NovoEngine novo;
  std::vector<ReadClip> clips;
  std::vector<Allele> haps;
  std::vector<double> hapRows;
  std::vector<Base::VarMapEntry> entries;
  std::vector<int> status;
  Base::Engine::AlleleTextBuffer buffer;
  std::vector<bool> hapHasEvent;
  const Allele* ref = nullptr;
  std::vector<std::pair<std::string, int>> names;
  int32_t maxRefLen = 0;
  std::vector<std::vector<int>> alleleHaps;

  explicit SiteAlleles(int haplotypes) : haps(static_cast<size_t>(haplotypes)) {
    Site& s = site();
    for (int h = 1; h < haplotypes; ++h) {
      const int allele = h < 4 ? (h == 2 ? 2 : 1) : h % 3;
      if (allele != 0) entries.push_back({h, Allele("A", 1, 0), allele == 1 ? Allele("T", 1, 0) : Allele("C", 1, 0)});
    }
    // The site's read groups carry sample indexes 0 (tumor) and 1 (normal),
    // which the header's order gives the caller too.
    if (novo.tumorIndex() != s.tumor.sampleIndex || novo.normalIndex() != s.normal.sampleIndex)
      throw std::runtime_error("unexpected sample indexes");
    clips = s.clips;
    for (size_t j = 0; j < clips.size(); ++j) {
      clips[j].mate = &clips[j ^ 1];
      const double* r = s.rows.data() + j * kAlleles;
      hapRows.insert(hapRows.end(), {r[0], r[1], r[2], r[1] - 0.5});
      for (int h = 4; h < haplotypes; ++h) hapRows.push_back(r[h % 3] - 0.5 - 0.01 * h);
    }
    Base::VarMap vars;
    vars[kPos] = entries;
    buffer.reset(Base::Engine::alleleTextBudget(vars, kPos, kPos + 1));
  }
  bool calc() {
    buffer.used = 0;
    status.assign(clips.size(), Base::CLIP_PASS_BASE_FILTER | Base::CLIP_WELL_MODELED);
    return novo.engine->calcSiteAlleleLikelihoods(kPos, clips, haps, entries, 0, buffer, hapRows, status,
                                                  hapHasEvent, ref, names, maxRefLen, alleleHaps);
  }
};

void BM_SiteAlleleLikelihoods(benchmark::State& state) {
  SiteAlleles sa(static_cast<int>(state.range(0)));
  if (!sa.calc() || sa.names.size() != 3) {
    state.SkipWithError("the site is not covered or lacks its three alleles");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(sa.calc());
    benchmark::DoNotOptimize(sa.novo.engine->siteLikelihoods.data());
  }
}
// Four haplotypes, and twenty as the caller's regions carry.
BENCHMARK(BM_SiteAlleleLikelihoods)->Arg(4)->Arg(20);

// Both costs on the same site in one run, side by side: the counters give
// each one's CPU microseconds and their ratio.
void BM_AnnotatorsBesideSiteAlleles(benchmark::State& state) {
  SiteAlleles sa(static_cast<int>(state.range(0)));
  if (!sa.calc() || sa.names.size() != 3) {
    state.SkipWithError("the site is not covered or lacks its three alleles");
    return;
  }
  Site& s = site();
  SixAnnotators six(s);
  // Thread CPU time: a shared machine's load stretches wall time unevenly.
  const auto cpuNs = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
  };
  double annotators = 0, siteStep = 0;
  for (auto _ : state) {
    const double t0 = cpuNs();
    six.run(s);
    const double t1 = cpuNs();
    benchmark::DoNotOptimize(sa.calc());
    annotators += t1 - t0;
    siteStep += cpuNs() - t1;
  }
  const double n = static_cast<double>(state.iterations());
  const double a = annotators / n / 1e3, b = siteStep / n / 1e3;
  state.counters["annotators_us"] = a;
  state.counters["site_alleles_us"] = b;
  state.counters["ratio_target_below_1"] = b > 0 ? a / b : 0;
}
BENCHMARK(BM_AnnotatorsBesideSiteAlleles)->Arg(4)->Arg(20);

}  // namespace
