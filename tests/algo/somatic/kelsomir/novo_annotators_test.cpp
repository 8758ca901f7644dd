// The small-variant caller's six annotators over hand-built sites at 1000
// of a tumor-normal pair: reads written as SAM fields, one likelihood row
// per read given outright. Golden record fields for each rule where this
// caller reads its sites differently from TNhaplotyper, the registration
// of its builders, the values annotateCall hands back, and one annotator
// object shared by eight threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "algo/calling/raw_data.h"
#include "algo/haplotyper/genotyping_fixture.h"
#include "algo/somatic/kelsomir/tnhaplotyper_novo.h"
#include "algo/somatic/kelsomir/tnhaplotyper_novo_evidence.h"
#include "algo/somatic/tnhaplotyper/tnhaplotyper_annotators.h"
#include "base/math/rank_sum.h"
#include "genome/fasta.h"
#include "reads/read_clip.h"
#include "support/caller_engine_fixture.h"
#include "support/pileup_fixture.h"
#include "support/record_builder.h"
#include "support/sam_run_fixture.h"
#include "support/vcf_record_values.h"

namespace {

constexpr Locus kLength = 3000;
constexpr Locus kPos = 1000;
using Row = std::vector<double>;
constexpr int kAnn = TNhaplotyperNovoBase::CLIP_FOR_ANNOTATION;

class NovoAnnotators : public testing::Test {
 public:
  // One read: its SAM fields that matter and its likelihood row.
  struct ReadCase {
    bool normal = false;
    int mapq = 60;
    int flag = 0;
    Row row;           // REF first
    int start = 980;   // 0-based
    int qual = 30;     // every base but the first, which has 7
    std::string cigar = "40M";
    int isize = 0;
    int mpos = -1;
    std::vector<uint8_t> quals = {};  // one per query base; empty: as qual says
  };

  TempDir dir;
  std::string chr = samrun::bases(static_cast<int>(kLength), 11);
  std::unique_ptr<FAHandle> reference;
  CallerEngineRun run_;
  std::unique_ptr<TNhaplotyperNovo> algo;
  ReadGroupInfo tumor, normal;
  std::deque<std::unique_ptr<BAMRead>> owned;
  std::vector<ReadClip> clips;
  Row rows;
  std::vector<int> status;
  std::vector<std::string> sampleNames{"s0", "s1"};
  std::vector<int> ids;
  std::vector<char> window;
  std::list<Read*> readList;
  // The site: REF and ALT texts, and the storage of the context's alleles.
  std::string refText;
  std::vector<std::string> altTexts;
  std::vector<Allele> alts;
  Allele refAllele;
  std::vector<TNhaplotyperNovoBase::VarMapEntry> pairs;

  void SetUp() override {
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"chr1", chr}}));
    reference = std::make_unique<FAHandle>(dir.file("ref.fa").c_str());
    run_.prepare(dir, reference.get());
    run_.open(dir, pileup::sam_text(chr, {}, 2), {"Kelsomir"});
    KelsomirFileParams files;
    files.tumor_sample = "s0";
    files.normal_sample = "s1";
    files.output = dir.file("novo.vcf.gz");
    algo = std::make_unique<TNhaplotyperNovo>(&run_.ctx, "Kelsomir", TNhaplotyperNovo::Param{}, files);
    tumor.sampleIndex = algo->tumor_index;
    normal.sampleIndex = algo->normal_index;
    ids = {algo->tumor_index, algo->normal_index};
    window.assign(chr.begin(), chr.end());
  }

  void add(const ReadCase& c, int bits = kAnn) {
    testrec::Spec spec;
    spec.name = (c.normal ? "n" : "t") + std::to_string(owned.size());
    spec.pos = c.start;
    spec.cigar = c.cigar;
    spec.qual.assign(40, static_cast<uint8_t>(c.qual));  // every CIGAR here reads 40 bases
    spec.qual[0] = 7;
    if (!c.quals.empty()) spec.qual = c.quals;
    spec.mapq = c.mapq;
    spec.flag = c.flag;
    spec.isize = c.isize;
    spec.mpos = c.mpos;
    spec.mtid = c.mpos >= 0 ? 0 : -1;
    testrec::RecordPtr rec = testrec::make(spec);
    owned.push_back(std::make_unique<BAMRead>(rec.get(), c.normal ? &normal : &tumor, 0));
    BAMRead* r = owned.back().get();
    clips.push_back(gtfix::whole_clip(r));
    readList.push_back(r);
    rows.insert(rows.end(), c.row.begin(), c.row.end());
    status.push_back(bits);
  }
  // The site at 1000 with REF ref and ALTs alt texts (default: an SNV),
  // annotating alt altIndex + 1.
  AnnotationContextTNnovo context(const std::string& ref = "", std::vector<std::string> alt = {}, int altIndex = 0) {
    refText = ref.empty() ? chr.substr(kPos, 1) : ref;
    altTexts = alt.empty() ? std::vector<std::string>{std::string(1, pileup::other_base(chr[kPos]))} : alt;
    alts.clear();
    pairs.clear();
    refAllele = Allele(refText.c_str(), static_cast<int32_t>(refText.size()));
    for (const std::string& t : altTexts) {
      alts.emplace_back(t.c_str(), static_cast<int32_t>(t.size()));
      pairs.push_back({-1, refAllele, alts.back()});
    }
    AnnotationContextTNnovo ctx;
    ctx.chrom = "chr1";
    ctx.pos = kPos;
    ctx.ref = &refAllele;
    ctx.alleles = &alts;
    ctx.readClips = &clips;
    ctx.readLikelihoods = rows.data();
    ctx.windowStart = 0;
    ctx.windowEnd = static_cast<uint32_t>(window.size());
    ctx.windowBases = &window;
    ctx.samples = &sampleNames;
    ctx.sampleIds = &ids;
    ctx.sampleIndex = &ids;
    ctx.normalIndex = algo->normal_index;
    ctx.tumorIndex = algo->tumor_index;
    ctx.longestRef = refAllele;
    for (const auto& p : pairs) ctx.events.push_back({p.ref, p.alt, 0});
    ctx.clipstatus = &status;
    ctx.usableMask = kAnn;
    ctx.calledAllele = altIndex;
    return ctx;
  }
  // The record of the context's called alt.
  VCFRecord record(const AnnotationContextTNnovo& c) {
    VCFRecord rec;
    rec.pos = static_cast<int32_t>(kPos);
    rec.ref = refAllele;
    rec.alts = {alts[static_cast<size_t>(c.calledAllele)]};
    return rec;
  }
  AnnotatorBuilder* builder(const char* id, bool info) {
    return best_annotator_builder(info ? infoAnnotatorRegistry() : formatAnnotatorRegistry(), id, algo.get());
  }
  std::unique_ptr<Annotator> annotator(const char* id, bool info = false, bool withStr = true) {
    AnnotatorBuilder* b = builder(id, info);
    EXPECT_NE(b, nullptr) << id;
    auto a = b->create(0);
    a->lines = b->lines;
    for (const AnnotationHeaderLine* l = b->lines; l->id; ++l)
      if (withStr || std::string(l->id) != "STR") (l->kind == 1 ? a->infoIds : a->formatIds).insert(l->id);
    return a;
  }
  static std::string z(int nAlt, int nRef, const RankSumCounts& table) {
    RankSumTest test;
    test.tail = -1;
    const double v = rank_sum_zscore(test, nAlt, nRef, table);
    if (std::isnan(v)) return "-";  // not written
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", v);
    return text;
  }
};

TEST_F(NovoAnnotators, BuildersServeOnlyThisCallerWithTheirHeaderLines) {
  gtfix::PlainCaller plain(&run_.ctx);
  const AnnotationHeaderLine* tables[] = {kTNPositionInReadLines, kTNOxoGReadCountsLines, kTNRankSumPerSampleLines,
                                          kTNBaseQualSumLines,    kTNDepthPerAlleleLines, kTNTandemRepeatLines};
  std::map<std::string, std::string> numbers;
  for (const AnnotationHeaderLine* table : tables)
    for (const AnnotationHeaderLine* row = table; row->id; ++row) {
      SCOPED_TRACE(row->id);
      numbers[row->id] = row->number;
      const std::string d = row->description;
      EXPECT_TRUE(d.size() > 2 && d.front() == '"' && d.back() == '"') << d;
      AnnotatorBuilder* own = builder(row->id, row->kind == 1);
      ASSERT_NE(own, nullptr);
      EXPECT_EQ(own->lines, table);
      EXPECT_EQ(own->score(algo.get()), 10);
      EXPECT_EQ(own->score(&plain), 0);
      // The germline callers keep whichever builder served them before.
      const AnnotatorRegistry& registry = row->kind == 1 ? infoAnnotatorRegistry() : formatAnnotatorRegistry();
      EXPECT_NE(best_annotator_builder(registry, row->id, &plain), own);
      auto raw = own->createRawData(row->id);
      auto median = createMedianRawData(row->id);
      ASSERT_EQ(raw == nullptr, median == nullptr);
      if (raw) {
        EXPECT_EQ(typeid(*raw), typeid(*median));
      }
    }
  EXPECT_EQ(numbers["QSS"], "R");
  EXPECT_EQ(numbers["AD"], "R");
  EXPECT_EQ(numbers["RPA"], "R");
  EXPECT_EQ(std::string(kTNDepthPerAlleleLines[0].description),
            "\"Allelic depths for the ref and alt alleles in the order listed\"");
}

TEST_F(NovoAnnotators, AlleleDepthsFollowTheSitesRule) {
  // Three alleles; the record annotates alt 1.
  add({false, 60, 0, {-5, 0, -9}});      // t0 alt 1
  add({false, 60, 0, {0, -5, -9}});      // t1 REF
  add({false, 0, 0, {-5, 0, -9}});       // t2 alt 1 at MAPQ 0: counts for AD
  add({false, 255, 0, {-5, 0, -9}});     // t3 alt 1 at MAPQ 255: counts for AD
  add({false, 60, 0, {-5, -3, 0}});      // t4 best alt 2, REF vs alt 1 by 2
  add({false, 60, 0, {0, -0.1, -9}});    // t5 REF but not by more than 0.2
  add({false, 60, 0, {-5, 0, -0.1}});    // t6 alt 1, not confident
  add({true, 0, 0, {-5, 0, -9}});        // n7 normal alt at MAPQ 0
  add({true, 60, 0, {0, -5, -9}}, 0);    // n8 not an annotation read
  struct Case {
    const char* name;
    bool triallelic;
    std::string tumor, normal;
  };
  const Case cases[] = {
      // Biallelic: t0, t2, t3, t4 (alt 1 beats REF by 2), t6 against t1.
      {"biallelic", false, "1,5", "0,1"},
      // Triallelic: confident reads by their best allele; t4 favours alt 2,
      // t6 is not confident.
      {"triallelic", true, "1,3", "0,1"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    AnnotationContextTNnovo c = context("", {std::string(1, pileup::other_base(chr[kPos])), "T"});
    VCFRecord rec = record(c);
    if (k.triallelic) rec.filters.insert("triallelic_site");
    annotator("AD")->annotate(rec, c);
    EXPECT_EQ(format_value(rec, "s0", "AD"), k.tumor);
    EXPECT_EQ(format_value(rec, "s1", "AD"), k.normal);
    EXPECT_EQ(c.normalAltCount, 1);
  }
}

TEST_F(NovoAnnotators, BaseQualitySumsTakeTheOffsetOfTheSite) {
  add({false, 60, 0, {-5, 0}, 980, 30});                    // alt: offset 20, 30
  add({false, 60, 0, {0, -5}, 985, 31});                    // ref: 31
  add({false, 0, 0, {-5, 0}, 980, 40});                     // MAPQ 0 tumor: no
  add({false, 255, 0, {-5, 0}, 980, 40});                   // MAPQ 255 tumor: no
  add({false, 60, 0, {-5, 0}, 1001, 25, "5S35M"});          // starts after p: offset 0, 7
  add({false, 60, 0, {-5, 0}, 960, 33, "40M"});             // ends at p: no
  add({false, 60, 0, {-0.1, 0}, 980, 40});                  // not confident: no
  add({true, 0, 0, {-5, 0}, 980, 20});                      // normal MAPQ 0 counts: 20
  add({true, 60, 0, {0, -5}, 980, 22});                     // normal ref: 22
  AnnotationContextTNnovo c = context();
  VCFRecord rec = record(c);
  annotator("QSS")->annotate(rec, c);
  EXPECT_EQ(format_value(rec, "s0", "QSS"), "31,37");
  EXPECT_EQ(format_value(rec, "s1", "QSS"), "22,20");
  EXPECT_EQ(c.normalAltQualSum, 20);
}

TEST_F(NovoAnnotators, OrientationCountsAndTheOxoGFraction) {
  add({false, 60, 0x1 | 0x40, {-5, 0}});          // first, forward: F1R2
  add({false, 60, 0x1 | 0x80 | 0x10, {-5, 0}});   // second, reverse: F1R2
  add({false, 60, 0x1 | 0x40 | 0x10, {-5, 0}});   // first, reverse: F2R1
  add({false, 60, 0x40, {-5, 0}});                // unpaired: never
  add({false, 0, 0x1 | 0x40, {-5, 0}});           // tumor MAPQ 0: no
  add({false, 255, 0x1 | 0x40, {-5, 0}});         // tumor MAPQ 255: no
  add({false, 60, 0x1 | 0x80, {0, -5}});          // ref, second forward: F2R1
  add({true, 0, 0x1 | 0x40, {-5, 0}});            // normal MAPQ 0: F1R2
  struct Case {
    const char* name;
    std::string ref, alt, foxog;
  };
  const Case cases[] = {
      {"REF A: the F2R1 share", "A", "T", "0.333"},
      {"REF C: the F2R1 share", "C", "A", "0.333"},
      {"REF G: the F1R2 share", "G", "T", "0.667"},
      {"REF T: the F1R2 share", "T", "G", "0.667"},
      {"a deletion", "AC", "A", "."},
      {"an insertion", "A", "AC", "."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    AnnotationContextTNnovo c = context(k.ref, {k.alt});
    VCFRecord rec = record(c);
    annotator("FOXOG")->annotate(rec, c);
    EXPECT_EQ(format_value(rec, "s0", "ALT_F1R2"), "2");
    EXPECT_EQ(format_value(rec, "s0", "ALT_F2R1"), "1");
    EXPECT_EQ(format_value(rec, "s0", "REF_F1R2"), "0");
    EXPECT_EQ(format_value(rec, "s0", "REF_F2R1"), "1");
    EXPECT_EQ(format_value(rec, "s0", "FOXOG"), k.foxog);
    EXPECT_EQ(format_value(rec, "s1", "ALT_F1R2"), "1");
    const bool snv = k.ref.size() == 1 && k.alt.size() == 1;
    EXPECT_EQ(format_value(rec, "s1", "FOXOG"), !snv ? "." : k.ref == "A" || k.ref == "C" ? "0.000" : "1.000");
  }
  // The record's own REF and ALT decide: the site's REF AC with its alt
  // extended to GC is written as the SNV A>G.
  AnnotationContextTNnovo c = context("AC", {"GC"});
  VCFRecord rec;
  rec.ref = Allele("A", 1);
  rec.alts = {Allele("G", 1)};
  annotator("FOXOG")->annotate(rec, c);
  EXPECT_EQ(format_value(rec, "s0", "FOXOG"), "0.333");
}

TEST_F(NovoAnnotators, RankSumsLocateTheSiteInTheReadsBlocks) {
  // Alt reads of quality 20 and 25 (offset 20 of 40 bases: position 19),
  // reference reads of 30, 35, 40 from 985 (offset 15); a tumor read of MAPQ
  // 0 stays out. The last reference read is a short forward-reverse pair
  // read that TNhaplotyper would cut at its mate; here it counts whole.
  for (int q : {20, 25}) add({false, 60, 0, {-5, 0}, 980, q});
  for (int q : {30, 35}) add({false, 50, 0, {0, -5}, 985, q});
  add({false, 50, 0x1 | 0x20 | 0x40, {0, -5}, 985, 40, "40M", 10, 986});
  add({false, 0, 0, {-5, 0}, 980, 2});
  // A normal alt read with a deletion over the site: offset 14, the base
  // before the deletion; a normal reference read of MAPQ 0 counts.
  add({true, 60, 0, {-5, 0}, 985, 27, "15M3D25M"});
  clips[2].soff = 3;
  add({true, 0, 0, {0, -5}, 985, 29, "5S35M"});
  AnnotationContextTNnovo c = context();
  VCFRecord rec = record(c);
  annotator("NBQPS")->annotate(rec, c);
  EXPECT_EQ(format_value(rec, "s0", "BaseQRankSumPS"), z(2, 3, {{1, 0}, {1, 0}, {0, 1}, {0, 1}, {0, 1}}));
  EXPECT_EQ(format_value(rec, "s0", "MQRankSumPS"), z(2, 3, {{0, 3}, {2, 0}}));
  EXPECT_EQ(format_value(rec, "s0", "ReadPosRankSumPS"), z(2, 3, {{0, 3}, {2, 0}}));
  // One reference read's clip leaves out its first 3 bases.
  EXPECT_EQ(format_value(rec, "s0", "ClippingRankSumPS"), z(2, 3, {{2, 2}, {0, 1}}));
  char want[32];
  std::snprintf(want, sizeof want, "%.3f", (19.0 * 2 + 15 * 3) / 5);
  EXPECT_EQ(format_value(rec, "s0", "ReadPosEndDistPS"), want);
  // Offsets 15..25 of the alt reads: eleven bases of their quality each.
  std::snprintf(want, sizeof want, "%.3f", (11 * 20.0 + 11 * 25) / 22);
  EXPECT_EQ(format_value(rec, "s0", "NBQPS"), want);
  // Normal: alt offset 14 (quality 27, position 14), ref offset 20 of the
  // soft-clipped read (quality 29, position 19).
  EXPECT_EQ(format_value(rec, "s1", "BaseQRankSumPS"), z(1, 1, {{1, 0}, {0, 1}}));
  std::snprintf(want, sizeof want, "%.3f", (14.0 + 19) / 2);
  EXPECT_EQ(format_value(rec, "s1", "ReadPosEndDistPS"), want);
  std::snprintf(want, sizeof want, "%.3f", 27.0);
  EXPECT_EQ(format_value(rec, "s1", "NBQPS"), want);
}

TEST_F(NovoAnnotators, ReadPositionsOfTumorReadsFavouringAnyAlt) {
  // Offsets of 1000 in 40-base reads from 980, 990, 970: 20, 10, 30.
  add({false, 60, 0, {-5, 0, -9}, 980});
  add({false, 60, 0, {-5, -9, 0}, 990});   // the other alt counts too
  add({false, 60, 0, {-5, 0, -9}, 970});
  add({false, 0, 0, {-5, 0, -9}, 965});    // MAPQ 0
  add({false, 255, 0, {-5, 0, -9}, 965});  // MAPQ 255
  add({true, 60, 0, {-5, 0, -9}, 965});    // normal
  add({false, 60, 0, {0, -5, -9}, 961});   // REF
  AnnotationContextTNnovo c = context("", {std::string(1, pileup::other_base(chr[kPos])), "T"});
  VCFRecord rec = record(c);
  annotator("MEDIAN_LEFT_OFFSET", true)->annotate(rec, c);
  EXPECT_EQ(info_value(rec, "MEDIAN_LEFT_OFFSET"), "20.00");
  EXPECT_EQ(info_value(rec, "MAD_LEFT_OFFSET"), "10.00");
  EXPECT_EQ(info_value(rec, "MEDIAN_RIGHT_OFFSET"), "19.00");
  EXPECT_EQ(info_value(rec, "MAD_RIGHT_OFFSET"), "10.00");
  EXPECT_EQ(c.medianLeftOffset, 20.0);
  EXPECT_EQ(c.madRightOffset, 10.0);
}

TEST_F(NovoAnnotators, TandemRepeatsOfTheCalledEvent) {
  window.assign(1100, 'G');
  struct Case {
    const char* name;
    std::string bases;  // the reference from 1000
    std::string ref, alt, ru, rpa;
    bool str;
  };
  const Case cases[] = {
      {"one CA of three deleted", "TCACACAG", "TCA", "T", "CA", "3,2", true},
      {"one CA inserted before three", "TCACACAG", "T", "TCA", "CA", "3,4", true},
      {"one A inserted before five", "TAAAAAG", "T", "TA", "A", "5,6", true},
      {"the only copy deleted", "TCAG", "TCA", "T", "-", "-", false},
      {"equal lengths", "TCACACAG", "TC", "TG", "-", "-", false},
      {"STR left out when not enabled", "TCACACAG", "TCA", "T", "CA", "3,2", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::fill(window.begin(), window.end(), 'G');
    std::copy(k.bases.begin(), k.bases.end(), window.begin() + kPos);
    AnnotationContextTNnovo c = context(k.ref, {k.alt});
    VCFRecord rec = record(c);
    annotator("RPA", true, k.str || k.ru == "-")->annotate(rec, c);
    EXPECT_EQ(info_value(rec, "RU"), k.ru);
    EXPECT_EQ(info_value(rec, "RPA"), k.rpa);
    EXPECT_EQ(rec.info.count("STR"), k.str ? 1u : 0u);
  }
}

TEST_F(NovoAnnotators, AnnotateCallPreparesTheSiteAndHandsValuesBack) {
  window.assign(1100, 'G');
  const std::string bases = "TCACACAG";
  std::copy(bases.begin(), bases.end(), window.begin() + kPos);
  // Alt 2 (TCA -> T) is annotated; alt 1 is an SNV.
  add({false, 60, 0, {-5, -9, 0}});
  add({true, 60, 0, {-5, -9, 0}, 980, 21});
  add({true, 60, 0, {-5, -9, 0}, 980, 23}, TNhaplotyperNovoBase::CLIP_PASS_DOWNSAMPLE);
  std::vector<std::unique_ptr<Annotator>> annotators;
  for (const auto& [id, isInfo] : std::vector<std::pair<const char*, bool>>{
           {"MEDIAN_LEFT_OFFSET", true}, {"FOXOG", false}, {"NBQPS", false}, {"QSS", false}, {"AD", false},
           {"RPA", true}})
    annotators.push_back(annotator(id, isInfo));
  NovoAnnotationEngine engine;
  engine.contig = "chr1";
  engine.windowStart = 0;
  engine.windowEnd = static_cast<uint32_t>(window.size());
  engine.windowBases = &window;
  engine.samples = &sampleNames;
  engine.sampleIds = &ids;
  engine.sampleIndex = &ids;
  engine.tumorIndex = algo->tumor_index;
  engine.normalIndex = algo->normal_index;
  engine.annotators = &annotators;
  const Allele siteRef("TCA", 3);
  std::vector<Allele> siteAlleles{Allele("GCA", 3), Allele("T", 1)};
  std::vector<TNhaplotyperNovoBase::VarMapEntry> entries{{0, Allele("T", 1), Allele("G", 1)},
                                                         {1, Allele("TCA", 3), Allele("T", 1)}};
  VCFRecord rec;
  rec.pos = static_cast<int32_t>(kPos);
  rec.ref = siteRef;
  rec.alts = {siteAlleles[1]};
  const NovoAnnotations out =
      annotateCall(engine, kPos, siteRef, readList, clips, rows, siteAlleles, status, 1, entries, rec);
  EXPECT_TRUE(std::isnan(rows[2 * 3]));  // not an annotation read
  EXPECT_FALSE(std::isnan(rows[1 * 3]));
  EXPECT_EQ(siteAlleles[0].len, 0);
  EXPECT_EQ(siteAlleles[1].len, 1);
  EXPECT_EQ(out.normalQss, 21);
  EXPECT_EQ(out.ru, "CA");
  EXPECT_EQ(out.ruLength, 2);
  EXPECT_EQ(out.refRepeats, 3);
  EXPECT_EQ(out.altRepeats, 2);
  EXPECT_EQ(format_value(rec, "s1", "AD"), "0,1");
  EXPECT_EQ(format_value(rec, "s0", "FOXOG"), ".");
  EXPECT_EQ(info_value(rec, "MEDIAN_LEFT_OFFSET"), "20.00");
}

TEST_F(NovoAnnotators, OneAnnotatorServesEightThreadsAlike) {
  // Eight sites that differ in their rows; each thread annotates its own.
  constexpr int kSites = 8;
  for (int i = 0; i < 24; ++i) add({i % 5 == 4, 60, 0x1 | (i % 2 ? 0x40 : 0x90), {-5.0, 0.0}, 970 + i, 20 + i});
  std::vector<Row> siteRows(kSites);
  for (int s = 0; s < kSites; ++s)
    for (size_t r = 0; r < clips.size(); ++r) {
      const bool alt = (r + static_cast<size_t>(s)) % 3 != 0;
      siteRows[s].push_back(alt ? -5.0 : 0.0);
      siteRows[s].push_back(alt ? 0.0 : -5.0);
    }
  for (const auto& [id, isInfo] : std::vector<std::pair<const char*, bool>>{
           {"AD", false}, {"QSS", false}, {"FOXOG", false}, {"NBQPS", false}, {"MEDIAN_LEFT_OFFSET", true}}) {
    SCOPED_TRACE(id);
    auto shared = annotator(id, isInfo);
    const AnnotationContextTNnovo site = context();
    auto run = [&](int s, VCFRecord& rec) {
      AnnotationContextTNnovo c = site;
      c.readLikelihoods = siteRows[s].data();
      rec = record(c);
      shared->annotate(rec, c);
    };
    std::vector<VCFRecord> alone(kSites), together(kSites);
    for (int s = 0; s < kSites; ++s) run(s, alone[s]);
    std::vector<std::thread> threads;
    for (int s = 0; s < kSites; ++s) threads.emplace_back([&, s] { for (int k = 0; k < 50; ++k) run(s, together[s]); });
    for (auto& t : threads) t.join();
    for (int s = 0; s < kSites; ++s) {
      EXPECT_EQ(together[s].format, alone[s].format) << s;
      EXPECT_EQ(together[s].info, alone[s].info) << s;
    }
  }
}

TEST_F(NovoAnnotators, SharedSiteOffsetsMatchEachReadsOwnWalk) {
  // One tumor alt read at a time, its base qualities telling its offsets
  // apart. The annotators of one record share the read's offsets; each must
  // equal what the read's own alignment window and block walk give.
  struct Case {
    const char* name;
    int start;
    std::string cigar;  // 40 query bases
  };
  const Case cases[] = {
      {"plain match", 980, "40M"},
      {"leading soft clip", 990, "10S30M"},
      {"hard and soft clips", 990, "5H10S30M"},
      {"first aligned base after a soft clip", 1000, "20S20M"},
      {"last aligned base before a soft clip", 971, "30M10S"},
      {"starts after the site", 1001, "5S35M"},
      {"deletion over the site", 985, "15M3D25M"},
      {"deletion ending before the site", 982, "15M3D25M"},
      {"deletion right after the site", 986, "15M3D25M"},
      {"insertion right before the site", 985, "15M2I23M"},
      {"insertion right after the site", 986, "15M2I23M"},
      {"skip over the site", 985, "10M20N30M"},
      {"ends before the site", 950, "40M"},
      {"ends at the site", 960, "40M"},
  };
  std::vector<uint8_t> quals(40);
  for (int i = 0; i < 40; ++i) quals[static_cast<size_t>(i)] = static_cast<uint8_t>(2 + i);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    owned.clear();
    clips.clear();
    rows.clear();
    status.clear();
    readList.clear();
    ReadCase rc;
    rc.row = {-5, 0};
    rc.start = k.start;
    rc.cigar = k.cigar;
    rc.quals = quals;
    add(rc);
    Read& r = *owned.back();

    // What each read's own walks give.
    int qss = 0, qbeg = 0, qend = 0;
    if (r.end > kPos && r.getAlignment(kPos, r.end, qbeg, qend) && qbeg < r.len)
      qss = r.getQuals()[r.pos >= kPos ? 0 : qbeg];
    double left = -1;
    if (r.getAlignment(kPos, kPos + 1, qbeg, qend)) left = qbeg;
    int block = -1;
    Read::BlockIter it;
    r.initBlockIter(it, r.pos, r.end, Read::SNP | Read::DEL);
    while (r.nextBlock(it) && it.start <= kPos) {
      if (kPos >= it.end) continue;
      block = it.type == Read::DEL ? static_cast<int>(it.qstart) - 1 : static_cast<int>(it.qstart + (kPos - it.start));
      break;
    }
    std::string endDist = "-", nbq = "-";
    if (block >= 0 && block < r.len) {
      char text[32];
      std::snprintf(text, sizeof text, "%.3f", static_cast<double>(std::min(block, r.len - 1 - block)));
      endDist = text;
      double sum = 0;
      int n = 0;
      for (int q = std::max(0, block - 5); q <= std::min(r.len - 1, block + 5); ++q, ++n) sum += r.getQuals()[q];
      std::snprintf(text, sizeof text, "%.3f", sum / n);
      nbq = text;
    }

    // One context for the three annotators, as a record's annotation has.
    AnnotationContextTNnovo c = context();
    VCFRecord rec = record(c);
    for (const auto& [id, isInfo] :
         std::vector<std::pair<const char*, bool>>{{"MEDIAN_LEFT_OFFSET", true}, {"NBQPS", false}, {"QSS", false}})
      annotator(id, isInfo)->annotate(rec, c);
    EXPECT_EQ(format_value(rec, "s0", "QSS"), "0," + std::to_string(qss));
    EXPECT_EQ(c.medianLeftOffset, left);
    EXPECT_EQ(format_value(rec, "s0", "ReadPosEndDistPS"), endDist);
    EXPECT_EQ(format_value(rec, "s0", "NBQPS"), nbq);
  }
}

TEST_F(NovoAnnotators, SharedReadFactsFollowTheContextTheyWereMadeFor) {
  // Base-quality sums count reads by their best allele, which the shared
  // facts hold: a context turned to another allele or rows must not reuse
  // another's.
  add({false, 60, 0, {-5, 0, -9}, 980, 30});  // alt 1
  add({false, 60, 0, {-5, -9, 0}, 980, 31});  // alt 2
  add({false, 60, 0, {-5, -9, 0}, 980, 32});  // alt 2
  AnnotationContextTNnovo c = context("", {std::string(1, pileup::other_base(chr[kPos])), "T"});
  auto qss = annotator("QSS");
  VCFRecord first = record(c);
  qss->annotate(first, c);
  EXPECT_EQ(format_value(first, "s0", "QSS"), "0,30");
  c.calledAllele = 1;
  VCFRecord second = record(c);
  qss->annotate(second, c);
  EXPECT_EQ(format_value(second, "s0", "QSS"), "0,63");
  AnnotationContextTNnovo copy = c;
  const Row allRef{0, -5, -9, 0, -5, -9, 0, -5, -9};
  copy.readLikelihoods = allRef.data();
  VCFRecord third = record(copy);
  qss->annotate(third, copy);
  EXPECT_EQ(format_value(third, "s0", "QSS"), "93,0");
}

TEST(RankSumCounts, OnePairPerDistinctValueInAscendingOrder) {
  // The table a map from value to (alt, ref) counts gives, whether the
  // values fit a histogram or spread too wide for one.
  struct Case {
    const char* name;
    std::vector<int> alt, ref;
  };
  std::vector<int> wideAlt, wideRef;
  for (int i = 0; i < 50; ++i) {
    wideAlt.push_back((i * 7919) % 100003 - 20000);
    wideRef.push_back((i * 104729) % 100003 - 20000);
  }
  wideRef.push_back(wideAlt[3]);  // a tie across the groups
  const Case cases[] = {
      {"both empty", {}, {}},
      {"one group empty", {3, 1, 3}, {}},
      {"qualities with ties", {30, 20, 30, 41}, {20, 20, 35, 41, 12}},
      {"negative values", {-3, 0, -3}, {-1, 5, -3}},
      {"one value", {7, 7}, {7}},
      {"wide spread", wideAlt, wideRef},
      {"just past the histogram's span", {0, 4096}, {4096, 1}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::map<int, std::pair<uint32_t, uint32_t>> table;
    for (int v : k.alt) ++table[v].first;
    for (int v : k.ref) ++table[v].second;
    RankSumCounts expected;
    for (const auto& [v, c] : table) expected.push_back(c);
    RankSumCounts counts{{9, 9}};  // stale contents are replaced
    std::vector<uint32_t> histogram;
    std::vector<int> sorted;
    rank_sum_counts(k.alt, k.ref, counts, histogram, sorted);
    EXPECT_EQ(counts, expected);
  }
}

// Runs last in this file: the switches stay on for the rest of the process.
TEST_F(NovoAnnotators, DiagnosticLinesOnceSwitchedOn) {
  add({false, 60, 0, {-5, 0}});
  AnnotationContextTNnovo c = context();
  auto run = [&] {
    VCFRecord rec = record(c);
    testing::internal::CaptureStderr();
    for (const auto& [id, isInfo] : std::vector<std::pair<const char*, bool>>{
             {"AD", false}, {"QSS", false}, {"MEDIAN_LEFT_OFFSET", true}})
      annotator(id, isInfo)->annotate(rec, c);
    return testing::internal::GetCapturedStderr();
  };
  EXPECT_EQ(run(), "");
  novo_annotator_debug_on(true, false, false);
  EXPECT_EQ(run(), "AD alt for s0 : R0 t0 \n");
  novo_annotator_debug_on(false, true, true);
  EXPECT_EQ(run(),
            "AD alt for s0 : R0 t0 \nQSS alt : t0 30\n"
            "LEFT_PIR add read t0 value 20\nRIGHT_PIR add read t0 value 19\n");
}

}  // namespace
