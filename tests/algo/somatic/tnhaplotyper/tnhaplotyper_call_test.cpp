// TNhaplotyper's somatic genotyping in-process: hand-built regions (the
// haplotypes, the events at each position, the reads with their
// read x haplotype likelihoods) genotyped by the engine, and the records it
// writes: REF and ALT, the LODs, the sample values, the site and region
// filters, phasing, dbSNP, COSMIC and panel sites, and contamination
// downsampling.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/haplotyper/genotyping_fixture.h"
#include "algo/somatic/tnhaplotyper/tnhaplotyper.h"
#include "genome/fasta.h"
#include "reads/read_cache.h"
#include "support/bam_fixture.h"
#include "support/caller_engine_fixture.h"
#include "support/contig_order_check.h"
#include "support/pileup_fixture.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"
#include "support/somatic_hand_region.h"

namespace {

constexpr Locus kLength = 3000;
constexpr Locus kPos = 1000;  // where the tests put their first event
using Row = std::vector<double>;

// Keeps the text of every record the engine writes.
class CallEngine : public TNhaplotyper::Engine {
 public:
  using TNhaplotyper::Engine::Engine;
  void emit(VCFRecord& record) override {
    std::string line;
    record.write(line, owner.sampleNames);
    lines.push_back(line);
  }
  std::vector<std::string> lines;
};

// Column k (0-based) of a tab-separated line.
std::string column(const std::string& line, int k) {
  size_t from = 0;
  for (int i = 0; i < k; ++i) from = line.find('\t', from) + 1;
  size_t to = line.find_first_of("\t\n", from);
  return line.substr(from, to - from);
}

// The value of an INFO key, "<absent>" when missing, "" for a flag.
std::string info(const std::string& line, const std::string& key) {
  const std::string text = ";" + column(line, 7) + ";";
  size_t at = text.find(";" + key + "=");
  if (at != std::string::npos) {
    at += key.size() + 2;
    return text.substr(at, text.find(';', at) - at);
  }
  return text.find(";" + key + ";") != std::string::npos ? "" : "<absent>";
}

// A FORMAT value of sample column s (0 the first sample), "<absent>" when
// missing.
std::string format(const std::string& line, int s, const std::string& key) {
  const std::string keys = column(line, 8), values = column(line, 9 + s);
  std::vector<std::string> k, v;
  for (const std::string* text : {&keys, &values}) {
    std::vector<std::string>& out = text == &keys ? k : v;
    size_t from = 0;
    while (from <= text->size()) {
      size_t to = text->find(':', from);
      if (to == std::string::npos) to = text->size();
      out.push_back(text->substr(from, to - from));
      from = to + 1;
    }
  }
  for (size_t i = 0; i < k.size() && i < v.size(); ++i)
    if (k[i] == key) return v[i];
  return "<absent>";
}

std::string site(const std::string& line) {
  return column(line, 1) + " " + column(line, 2) + " " + column(line, 3) + " " + column(line, 4) + " " +
         column(line, 6);
}

class TNhaplotyperCall : public testing::Test, public somatic_test::HandRegion {
 public:
  TempDir dir;
  std::string chr = samrun::bases(static_cast<int>(kLength), 5);
  const Contig contig{"chr1", 0, kLength};
  std::unique_ptr<FAHandle> reference;
  CallerEngineRun run_;
  AlgoContext& ctx = run_.ctx;
  std::unique_ptr<TNhaplotyper> algo;
  std::unique_ptr<CallEngine> engine;
  ReadGroupInfo* tumour = nullptr;
  ReadGroupInfo* normal = nullptr;

  // The region under test.
  gtfix::BamReads br;
  std::vector<ReadClip> clips;
  std::vector<int> mates;
  std::vector<int32_t> status;
  std::vector<double> lk;

  void SetUp() override {
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"chr1", chr}}));
    reference = std::make_unique<FAHandle>(dir.file("ref.fa").c_str());
    run_.prepare(dir, reference.get());
  }
  void TearDown() override {
    if (engine) engine->done();
    engine.reset();
    if (algo) algo->finish();
    algo.reset();
  }
  // A new algo and region for the next case of a table.
  void fresh() {
    TearDown();
    texts.clear(), vars.clear(), clips.clear(), mates.clear(), status.clear(), lk.clear();
  }
  // A bgzipped, indexed VCF with records "POS\tREF\tALT" (1-based POS).
  std::string vcf(const std::string& name, const std::vector<std::string>& records) {
    std::string text = "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=3000>\n"
                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    int n = 0;
    for (const std::string& r : records) {
      const size_t t = r.find('\t');
      text += "chr1\t" + r.substr(0, t) + "\trs" + std::to_string(++n) + r.substr(t) + "\t.\t.\t.\n";
    }
    const std::string path = dir.file(name + ".vcf");
    write_file(path, text);
    EXPECT_EQ(run_shell("bgzip -f " + samrun::q(path) + " && tabix -f -p vcf " + samrun::q(path + ".gz")).status, 0);
    return path + ".gz";
  }
  // The same file without its contig line: a VCF need not list its contigs.
  std::string unlisted(const std::string& path) {
    const std::vector<std::string> copies = contigorder::write_unlisted(path, "chr1");
    EXPECT_EQ(copies.size(), 2u);
    return copies.empty() ? path : copies[1];
  }
  // The algo with the tumour s0, the normal s1 unless withNormal is false,
  // and more options; then one engine over the whole contig.
  void start(std::vector<std::string> more = {}, bool withNormal = true) {
    std::vector<std::string> words{"TNhaplotyper", "--tumor_sample", "s0"};
    if (withNormal) words.insert(words.end(), {"--normal_sample", "s1"});
    words.insert(words.end(), more.begin(), more.end());
    run_.open(dir, pileup::sam_text(chr, {}, withNormal ? 2 : 1), words);
    algo = std::make_unique<TNhaplotyper>(&ctx, run_.argc(), run_.argv.data());
    algo->start();
    engine = std::make_unique<CallEngine>(run_.shard(0, kLength, &contig, nullptr, 0), *algo);
    engine->prepare();
    engine->ref_buf.assign(chr.begin(), chr.end());
    engine->ref_start = 0;
    engine->ref_end = kLength;
    if (engine->dbsnp) engine->dbsnp->advance(0, kLength);
    for (auto& c : engine->cosmic_caches) c->advance(0, kLength);
    for (auto& c : engine->pon_caches) c->advance(0, kLength);
    tumour = group(algo->tumor_index);
    normal = group(1);
  }
  const std::string& regionBases() const override { return chr; }
  // A read of 100 bases around kPos with its likelihood row (one value per
  // haplotype); returns its clip index.
  int read(ReadGroupInfo* rg, const Row& row, int mapq = 60, bool reverse = false, const std::string& name = "",
           Locus start = kPos - 50) {
    const std::string n = name.empty() ? "r" + std::to_string(clips.size()) : name;
    Read* r = br.add(n, start, "100M", chr.substr(start, 100), rg, mapq);
    if (reverse) r->flag |= 0x10;
    clips.push_back(gtfix::whole_clip(r));
    mates.push_back(-1);
    status.push_back(TNhaplotyper::CLIP_PASS_BASE_FILTER | TNhaplotyper::CLIP_FITS_HAPLOTYPE);
    EXPECT_EQ(row.size(), haps.size());
    lk.insert(lk.end(), row.begin(), row.end());
    return static_cast<int>(clips.size()) - 1;
  }
  // n reads that prefer haplotype h by 5 log10 units.
  void reads_for(ReadGroupInfo* rg, int h, int n, int mapq = 60, bool reverse = false) {
    for (int i = 0; i < n; ++i) {
      Row row(haps.size(), -5.0);
      row[h] = 0;
      read(rg, row, mapq, reverse);
    }
  }
  void pair(int a, int b) {
    mates[a] = b;
    mates[b] = a;
  }
  // Genotypes the region [start, end) and returns the written records.
  std::vector<std::string> call(Locus start = kPos - 100, Locus end = kPos + 100, int debug = 0,
                                int32_t* phaseSpan = nullptr) {
    engine->lines.clear();
    Haplotype reference;
    int32_t span = -1;
    engine->callVariants(Interval{"chr1", start, end}, reference, br.list, clips, haps, TNhaplotyper::AreaInfo{},
                         TNhaplotyper::AreaInfo{}, debug, mates, lk, vars, status, span);
    if (phaseSpan) *phaseSpan = span;
    return engine->lines;
  }
  // A clean somatic SNV at p on haplotype 1: ten reference and ten
  // alternate tumour reads, ten reference normal reads.
  void somatic_snv(Locus p = kPos) {
    haplotypes(2);
    snv(p, 1, pileup::other_base(chr[p]));
    reads_for(tumour, 0, 10);
    reads_for(tumour, 1, 10);
    reads_for(normal, 0, 10);
  }
};

std::string captured(const std::function<void()>& f) {
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

TEST_F(TNhaplotyperCall, ACleanSomaticSnvIsOneGoldenRecordWithTheTumourFirst) {
  start();
  somatic_snv();
  const std::vector<std::string> lines = call();
  ASSERT_EQ(lines.size(), 1u);
  const std::string& l = lines[0];
  EXPECT_EQ(site(l), "1001 . " + chr.substr(kPos, 1) + " " + std::string(1, pileup::other_base(chr[kPos])) + " PASS");
  EXPECT_EQ(column(l, 5), ".");
  EXPECT_EQ(info(l, "ECNT"), "1");
  EXPECT_EQ(info(l, "HCNT"), "1");
  EXPECT_EQ(info(l, "MIN_ED"), ".");
  EXPECT_EQ(info(l, "MAX_ED"), ".");
  // Twenty tumour reads at f = 0.5: each adds log10(0.5 (1 + 1e-5)); the ten
  // alternate ones lose 5 each under the reference.
  EXPECT_EQ(info(l, "TLOD"), "43.98");
  // Ten reference normal reads: each log10(2 / (1 + 1e-5)).
  EXPECT_EQ(info(l, "NLOD"), "3.01");
  EXPECT_EQ(format(l, 0, "GT"), "0/1");
  EXPECT_EQ(format(l, 0, "AF"), "0.500");
  EXPECT_EQ(format(l, 0, "AD"), "10,10");
  EXPECT_EQ(format(l, 1, "GT"), "0/0");
  EXPECT_EQ(format(l, 1, "AF"), "0.000");
  EXPECT_EQ(format(l, 1, "AD"), "10,0");
  EXPECT_EQ(info(l, "TLOD_FWD"), "<absent>");
}

TEST_F(TNhaplotyperCall, ADeletionAndAnSnvAtOnePositionKeepTheirOwnRefAndMatchDbsnpExtended) {
  // The SNV's allele as extended by the deletion's two bases is G+YZ.
  const char alt = pileup::other_base(chr[kPos]);
  const std::string R = chr.substr(kPos, 3), extended = std::string(1, alt) + chr.substr(kPos + 1, 2);
  start({"--dbsnp", vcf("dbsnp", {"1001\t" + R + "\t" + chr.substr(kPos, 1) + "," + extended,
                                   "1001\t" + chr.substr(kPos, 1) + "\t" + std::string(1, alt)})});
  haplotypes(3);
  del(kPos, 1, 2);
  snv(kPos, 2, alt);
  reads_for(tumour, 0, 10);
  reads_for(tumour, 2, 10);
  reads_for(normal, 0, 10);
  const std::vector<std::string> lines = call();
  ASSERT_EQ(lines.size(), 1u);
  // At a dbSNP site ten normal reads (NLOD 3.01) are a germline risk.
  EXPECT_EQ(site(lines[0]), "1001 rs1 " + chr.substr(kPos, 1) + " " + std::string(1, alt) + " germline_risk");
  EXPECT_EQ(info(lines[0], "DB"), "");
}

TEST_F(TNhaplotyperCall, ACalledDeletionShowsItsOwnAlleles) {
  start();
  haplotypes(2);
  del(kPos, 1, 2);
  reads_for(tumour, 0, 10);
  reads_for(tumour, 1, 10);
  reads_for(normal, 0, 10);
  const std::vector<std::string> lines = call();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(site(lines[0]), "1001 . " + chr.substr(kPos, 3) + " " + chr.substr(kPos, 1) + " PASS");
  EXPECT_EQ(info(lines[0], "DB"), "<absent>");
}

TEST_F(TNhaplotyperCall, OfTwoPassingAllelesTheGreaterTlodIsCalledAndEqualOnesKeepTheFirstSeen) {
  const char first = pileup::other_base(chr[kPos], 1), second = pileup::other_base(chr[kPos], 2);
  {
    start();
    haplotypes(3);
    snv(kPos, 1, first);
    snv(kPos, 2, second);
    reads_for(tumour, 0, 10);
    reads_for(tumour, 1, 8);
    reads_for(tumour, 2, 9);
    reads_for(normal, 0, 10);
    const std::vector<std::string> lines = call();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(column(lines[0], 4), std::string(1, second));
    EXPECT_EQ(column(lines[0], 6), "triallelic_site");
  }
  // Reads that cannot tell the two alternates apart give both the same
  // TLOD (0 here, with no informative alternate read), bit for bit.
  fresh();
  start({"--min_init_tumor_lod", "0"});
  haplotypes(3);
  snv(kPos, 1, first);
  snv(kPos, 2, second);
  reads_for(tumour, 0, 10);
  for (int i = 0; i < 5; ++i) read(tumour, {-5.0, 0.0, 0.0});
  reads_for(normal, 0, 10);
  const std::vector<std::string> lines = call();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(column(lines[0], 4), std::string(1, first));
  EXPECT_EQ(info(lines[0], "TLOD"), "0.00");
  EXPECT_EQ(column(lines[0], 6), "t_lod_fstar;triallelic_site");
}

TEST_F(TNhaplotyperCall, AGapOfExactlyPointTwoIsNotInformative) {
  start();
  somatic_snv();
  // Would make the fraction 11/21 were it counted.
  read(tumour, {-0.2, 0.0});
  const std::vector<std::string> lines = call();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(format(lines[0], 0, "AF"), "0.500");
  EXPECT_EQ(format(lines[0], 0, "AD"), "10,10");
}

TEST_F(TNhaplotyperCall, ATumourReadOfMapqZeroCountsInTheLodsOnly) {
  std::vector<std::string> without, with;
  for (const bool zero : {false, true}) {
    fresh();
    start({"--filter_strand_bias", "1"});
    somatic_snv();
    if (zero) read(tumour, {-5.0, 0.0}, 0);
    const std::vector<std::string> lines = call();
    ASSERT_EQ(lines.size(), 1u);
    (zero ? with : without) = lines;
  }
  // Fraction, depths and powers unchanged; the LODs take the read in.
  EXPECT_EQ(format(with[0], 0, "AF"), format(without[0], 0, "AF"));
  EXPECT_EQ(info(with[0], "TUMOR_SB_POWER_FWD"), info(without[0], "TUMOR_SB_POWER_FWD"));
  EXPECT_GT(std::stod(info(with[0], "TLOD")), std::stod(info(without[0], "TLOD")) + 4);
  EXPECT_GT(std::stod(info(with[0], "TLOD_FWD")), std::stod(info(without[0], "TLOD_FWD")) + 4);
  EXPECT_EQ(info(with[0], "TLOD_REV"), info(without[0], "TLOD_REV"));
}

TEST_F(TNhaplotyperCall, TumourMatesThatDisagreeDropOutAndANormalPairKeepsTheAlternateMate) {
  start();
  somatic_snv();
  const int a = read(tumour, {0.0, -5.0}, 60, false, "tpair");
  const int b = read(tumour, {-5.0, 0.0}, 60, true, "tpair");
  pair(a, b);
  reads_for(normal, 0, 20);
  const int c = read(normal, {0.0, -5.0}, 60, false, "npair");
  const int d = read(normal, {-5.0, 0.0}, 60, true, "npair");
  pair(c, d);
  const std::vector<std::string> lines = call();
  ASSERT_EQ(lines.size(), 1u);
  // The tumour pair adds nothing; the normal keeps its alternate mate only.
  EXPECT_EQ(format(lines[0], 0, "AF"), "0.500");
  EXPECT_EQ(info(lines[0], "TLOD"), "43.98");
  EXPECT_EQ(format(lines[0], 1, "AF"), "0.032");
}

TEST_F(TNhaplotyperCall, AgreeingMatesCountOnceByTheMoreLikelyRead) {
  start();
  somatic_snv();
  const int a = read(tumour, {-5.0, 0.0}, 60, false, "tpair");
  const int b = read(tumour, {-5.0, -0.5}, 60, true, "tpair");
  pair(a, b);
  const std::vector<std::string> lines = call();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(format(lines[0], 0, "AF"), "0.524");
}

TEST_F(TNhaplotyperCall, WithoutANormalTheTumourLodAloneSelects) {
  start({}, false);
  somatic_snv();
  // Normal-looking evidence of the alternate would fail the normal test.
  reads_for(normal, 1, 10);
  const std::vector<std::string> lines = call();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(info(lines[0], "NLOD"), "<absent>");
  EXPECT_EQ(column(lines[0], 6), "PASS");
  EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), '\t'), 9);
  EXPECT_EQ(format(lines[0], 0, "GT"), "0/1");
}

TEST_F(TNhaplotyperCall, TheNormalLodThresholdRisesAtDbsnpSitesUnlessCosmicHasThem) {
  const std::string at = std::to_string(kPos + 1) + "\t" + chr.substr(kPos, 1) + "\tT";
  struct Case {
    const char* name;
    bool dbsnp, cosmic;
    const char* filter;
    bool listed = true;  // false: the files without their contig line
  };
  const Case cases[] = {
      {"no known site", false, false, "PASS"},
      {"dbSNP alone", true, false, "germline_risk"},
      {"dbSNP and COSMIC", true, true, "PASS"},
      {"dbSNP alone, without its contig line", true, false, "germline_risk", false},
      {"dbSNP and COSMIC, without their contig lines", true, true, "PASS", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    std::vector<std::string> opts;
    auto known = [&](const char* name) { return c.listed ? vcf(name, {at}) : unlisted(vcf(name, {at})); };
    if (c.dbsnp) opts.insert(opts.end(), {"--dbsnp", known("dbsnp")});
    if (c.cosmic) opts.insert(opts.end(), {"--cosmic", known("cosmic")});
    start(opts);
    somatic_snv();
    // NLOD 3.01 from ten normal reads; 14 give 4.21: between 2.2 and 5.5.
    reads_for(normal, 0, 4);
    const std::vector<std::string> lines = call();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(info(lines[0], "NLOD"), "4.21");
    EXPECT_EQ(column(lines[0], 6), c.filter);
  }
}

TEST_F(TNhaplotyperCall, ARecordAtTheSiteOfTheSecondPanelFileSetsPanelOfNormals) {
  for (const bool listed : {true, false}) {
    SCOPED_TRACE(listed ? "with contig lines" : "without contig lines");
    fresh();
    const std::string first = vcf("pon1", {std::to_string(kPos) + "\tA\tC"}),
                      second = vcf("pon2", {std::to_string(kPos + 1) + "\tA\tC"});
    start({"--pon", listed ? first : unlisted(first), "--pon", listed ? second : unlisted(second)});
    somatic_snv();
    const std::vector<std::string> lines = call();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(column(lines[0], 6), "panel_of_normals");
  }
}

TEST_F(TNhaplotyperCall, FiltersAreListedInAscendingOrder) {
  start();
  haplotypes(2);
  snv(kPos, 1, pileup::other_base(chr[kPos]));
  // TLOD 4.41 (below 6.3), NLOD 1.20 (below 2.2).
  reads_for(tumour, 0, 10);
  for (int i = 0; i < 4; ++i) read(tumour, {-2.0, 0.0});
  reads_for(normal, 0, 4);
  const std::vector<std::string> lines = call();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(info(lines[0], "TLOD"), "4.41");
  EXPECT_EQ(info(lines[0], "NLOD"), "1.20");
  EXPECT_EQ(column(lines[0], 6), "germline_risk;t_lod_fstar");
}

TEST_F(TNhaplotyperCall, RegionValuesFollowTheNumberAndSpacingOfCalls) {
  struct Case {
    const char* name;
    std::vector<Locus> at;
    std::vector<std::string> expected;  // per record: POS MIN_ED MAX_ED FILTER
  };
  const Case cases[] = {
      {"two a base apart", {kPos, kPos + 1}, {"1001 1 1 PASS", "1002 1 1 PASS"}},
      {"three", {kPos, kPos + 1, kPos + 2},
       {"1001 1 2 homologous_mapping_event", "1002 1 2 homologous_mapping_event",
        "1003 1 2 homologous_mapping_event"}},
      {"found at 100, 105, 101", {kPos, kPos + 5, kPos + 1},
       {"1001 1 5 clustered_events;homologous_mapping_event", "1002 1 5 clustered_events;homologous_mapping_event",
        "1006 1 5 clustered_events;homologous_mapping_event"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    start();
    haplotypes(2);
    for (Locus p : c.at) snv(p, 1, pileup::other_base(chr[p]));
    reads_for(tumour, 0, 10);
    reads_for(tumour, 1, 10);
    reads_for(normal, 0, 10);
    const std::vector<std::string> lines = call();
    ASSERT_EQ(lines.size(), c.expected.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(info(lines[i], "ECNT"), std::to_string(c.at.size()));
      EXPECT_EQ(column(lines[i], 1) + " " + info(lines[i], "MIN_ED") + " " + info(lines[i], "MAX_ED") + " " +
                    column(lines[i], 6),
                c.expected[i]);
    }
  }
}

TEST_F(TNhaplotyperCall, AnAlternateInTheNormalMarksTheOtherCallsOfTheRegion) {
  start();
  haplotypes(3);
  snv(kPos, 1, pileup::other_base(chr[kPos]));
  snv(kPos + 4, 2, pileup::other_base(chr[kPos + 4]));
  reads_for(tumour, 0, 10);
  reads_for(tumour, 1, 10);
  reads_for(tumour, 2, 10);
  reads_for(normal, 0, 40);
  // One normal read of haplotype 2: too little for alt_allele_in_normal.
  reads_for(normal, 2, 1);
  const std::vector<std::string> lines = call();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(column(lines[0], 6), "clustered_events");
  EXPECT_EQ(column(lines[1], 6), "clustered_events;multi_event_alt_allele_in_normal");
}

TEST_F(TNhaplotyperCall, DetectPonTurnsOffExactlyTheNormalBasedFilters) {
  // Panel generation runs on one sample: the region and panel filters go,
  // the tumour's own stay.
  for (const bool pon : {false, true}) {
    SCOPED_TRACE(pon);
    fresh();
    std::vector<std::string> opts{"--pon", vcf("pon", {std::to_string(kPos + 1) + "\tA\tC"}), "--filter_t_alt_frac",
                                  "0.55"};
    if (pon) opts.push_back("--detect_pon");
    start(opts, false);
    haplotypes(3);
    snv(kPos, 1, pileup::other_base(chr[kPos]));
    snv(kPos, 2, pileup::other_base(chr[kPos], 2));
    snv(kPos + 1, 1, pileup::other_base(chr[kPos + 1]));
    snv(kPos + 5, 1, pileup::other_base(chr[kPos + 5]));
    reads_for(tumour, 0, 10);
    reads_for(tumour, 1, 10);
    reads_for(tumour, 2, 9);
    const std::vector<std::string> lines = call();
    ASSERT_EQ(lines.size(), 3u);
    const std::vector<std::string> expected =
        pon ? std::vector<std::string>{"low_t_alt_frac;triallelic_site", "low_t_alt_frac", "low_t_alt_frac"}
            : std::vector<std::string>{
                  "clustered_events;homologous_mapping_event;low_t_alt_frac;panel_of_normals;triallelic_site",
                  "clustered_events;homologous_mapping_event;low_t_alt_frac",
                  "clustered_events;homologous_mapping_event;low_t_alt_frac"};
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(column(lines[i], 6), expected[i]) << i;
  }
}

TEST_F(TNhaplotyperCall, StrandValuesAndStrandArtifact) {
  start({"--filter_strand_bias", "1"});
  haplotypes(2);
  snv(kPos, 1, pileup::other_base(chr[kPos]));
  // Forward reads show the alternate, reverse reads only the reference.
  reads_for(tumour, 0, 15, 60, false);
  reads_for(tumour, 1, 15, 60, false);
  reads_for(tumour, 0, 30, 60, true);
  reads_for(normal, 0, 10);
  std::string err;
  std::vector<std::string> lines;
  err = captured([&] { lines = call(kPos - 100, kPos + 100, 1); });
  ASSERT_EQ(lines.size(), 1u);
  const std::string& l = lines[0];
  EXPECT_EQ(column(l, 6), "strand_artifact");
  EXPECT_EQ(info(l, "TLOD_REV"), "0.00");
  const std::string fwd = info(l, "TLOD_FWD");
  EXPECT_EQ(fwd.substr(fwd.find('.')).size(), 3u);
  const std::string power = info(l, "TUMOR_SB_POWER_REV");
  EXPECT_EQ(power.substr(power.find('.')).size(), 4u);
  EXPECT_GT(std::stod(power), 0.9);
  EXPECT_NE(err.find("tumorLOD_FWD depth=30\nref_cnt=15 alt_cnt=15 af=0.500000\n"), std::string::npos) << err;
  EXPECT_NE(err.find("tumorLOD_REV depth=30\nref_cnt=30 alt_cnt=0 af=0.000000\n"), std::string::npos) << err;
}

TEST_F(TNhaplotyperCall, PhasingWritesPidAndPgtUnlessTurnedOff) {
  for (const bool phasing : {true, false}) {
    SCOPED_TRACE(phasing);
    fresh();
    start({"--phasing", phasing ? "1" : "0"});
    haplotypes(2);
    snv(kPos, 1, pileup::other_base(chr[kPos]));
    snv(kPos + 10, 1, pileup::other_base(chr[kPos + 10]));
    reads_for(tumour, 0, 10);
    reads_for(tumour, 1, 10);
    reads_for(normal, 0, 10);
    int32_t span = -1;
    const std::vector<std::string> lines = call(kPos - 100, kPos + 100, 0, &span);
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& l : lines) {
      EXPECT_EQ(format(l, 0, "PID"), phasing ? "1001_" + chr.substr(kPos, 1) + "_" +
                                                   std::string(1, pileup::other_base(chr[kPos]))
                                             : "<absent>");
      EXPECT_EQ(format(l, 0, "PGT") != "<absent>", phasing);
    }
    EXPECT_EQ(span, phasing ? 20 : 0);
  }
}

TEST_F(TNhaplotyperCall, OnlyPositionsInsideTheRegionAreCalled) {
  start();
  somatic_snv();
  EXPECT_TRUE(call(kPos - 100, kPos).empty());
  EXPECT_EQ(call(kPos, kPos + 1).size(), 1u);
}

TEST_F(TNhaplotyperCall, ContaminationDownsamplingTakesTheNormalsAlternateReadsInBothModes) {
  for (const char* mode : {"0", "1"}) {
    SCOPED_TRACE(mode);
    fresh();
    start({"--normal_contamination_frac", "0.1", "--contamination_downsample_mode", mode});
    haplotypes(2);
    snv(kPos, 1, pileup::other_base(chr[kPos]));
    reads_for(tumour, 0, 10);
    reads_for(tumour, 1, 10);
    reads_for(normal, 0, 27);
    reads_for(normal, 1, 3);
    const std::string err = captured([&] {
      const std::vector<std::string> lines = call(kPos - 100, kPos + 100, 256);
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(format(lines[0], 1, "AF"), "0.000");
    });
    EXPECT_NE(err.find("contaminationDownsampling for sample s1 with frac 0.100000 nAllele=2\n"), std::string::npos)
        << err;
    EXPECT_NE(err.find("totalValidRead 30 numReadsToRemove 3\nAllele:\t" + chr.substr(kPos, 1) + "*\t" +
                       std::string(1, pileup::other_base(chr[kPos])) + "\ncounts:\t27\t3\ntarget:\t27\t0\n"),
              std::string::npos)
        << err;
    // The three alternate normal reads, 47 to 49, are listed as removed.
    const size_t at = err.find("read filtered by contamination downsample\n");
    ASSERT_NE(at, std::string::npos);
    const std::string listed = err.substr(at, err.find("tumor read filtered", at) - at);
    EXPECT_EQ(listed, "read filtered by contamination downsample\n"
                      "R47 r47\t951\t100\t100M\tN\nR48 r48\t951\t100\t100M\tN\nR49 r49\t951\t100\t100M\tN\n");
  }
}

TEST_F(TNhaplotyperCall, DownsamplingTouchesOnlyTheConsideredClipsOfItsSample) {
  start({"--tumor_contamination_frac", "0.5"});
  haplotypes(2);
  snv(kPos, 1, pileup::other_base(chr[kPos]));
  reads_for(tumour, 0, 6);
  reads_for(tumour, 1, 2);
  reads_for(normal, 1, 2);
  read(tumour, {-1.0, -0.9});  // uninformative
  read(tumour, {0.0, -5.0});   // not fitting any haplotype
  status.back() = TNhaplotyper::CLIP_PASS_BASE_FILTER;
  // The allele data of the position, as the genotyping builds it.
  ASSERT_TRUE(engine->computeAlleleLikelihoods(kPos, clips, haps, vars[kPos], 0, lk, status));
  engine->resolveContamination(clips, engine->allele_names, 0, status);
  const int32_t kept = TNhaplotyper::CLIP_PASS_DOWNSAMPLE;
  // Eight informative tumour reads, four to go: 6,2 scores 2; four
  // reference reads fewer leave the balanced 2,2, scoring 0.
  int refKept = 0;
  for (int j = 0; j < 6; ++j) refKept += (status[j] & kept) != 0;
  EXPECT_EQ(refKept, 2);
  for (int j = 6; j < 8; ++j) EXPECT_TRUE(status[j] & kept) << j;
  for (int j = 8; j < 10; ++j) EXPECT_TRUE(status[j] & kept) << "normal read " << j;
  EXPECT_TRUE(status[10] & kept) << "uninformative read";
  EXPECT_FALSE(status[11] & kept) << "read lacking the fit bit";
}

TEST_F(TNhaplotyperCall, WithoutContaminationEveryConsideredClipIsKept) {
  start();
  somatic_snv();
  read(tumour, {0.0, -5.0});
  status.back() = TNhaplotyper::CLIP_FITS_HAPLOTYPE;
  ASSERT_TRUE(engine->computeAlleleLikelihoods(kPos, clips, haps, vars[kPos], 0, lk, status));
  engine->resolveContamination(clips, engine->allele_names, 0, status);
  for (size_t j = 0; j + 1 < clips.size(); ++j) EXPECT_TRUE(status[j] & TNhaplotyper::CLIP_PASS_DOWNSAMPLE) << j;
  EXPECT_FALSE(status.back() & TNhaplotyper::CLIP_PASS_DOWNSAMPLE);
}

}  // namespace
