// The small-variant caller's per-site evidence and annotation on one site of
// 1000 reads (800 tumor, 200 normal) with three alleles: the category
// summary, the high-confidence counts, and the six annotators' arithmetic
// with this caller's rules. Rows are drawn from a fixed seed: a third of
// the tumor reads favour alt 1, a tenth alt 2, the rest REF.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/somatic/kelsomir/tnhaplotyper_novo_evidence.h"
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

// The six annotators' work for one record of alt 1.
class Plain : public Annotator {
 public:
  void annotate(VCFRecord&, const AnnotationContext&) override {}
};

void BM_SixAnnotators(benchmark::State& state) {
  Site& s = site();
  TNAnnotatorSwitches quiet;
  const TNAnnotatorRules rules{true, true, true, true, &quiet};
  Plain tandem;
  tandem.infoIds = {"RU", "RPA", "STR"};
  AnnotationContextTNnovo c;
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
  for (auto _ : state) {
    VCFRecord rec;
    rec.ref = s.ref;
    rec.alts = {s.alts[0]};
    tn_annotate_read_position(rules, rec, c);
    tn_annotate_orientation(rules, rec, c);
    tn_annotate_rank_sums(rules, rec, c);
    tn_annotate_qual_sums(rules, rec, c);
    tn_annotate_depth(rules, rec, c);
    tn_annotate_tandem_repeat(tandem, rec, c);
    benchmark::DoNotOptimize(rec.format.size());
  }
}
BENCHMARK(BM_SixAnnotators);

}  // namespace
