// TNhaplotyper2's genotyping of one region in-process, over variant maps
// and read x haplotype likelihoods set by hand: the normal threshold as the
// float it is read as, the REF trimmed back when only an SNV of an
// SNV-and-deletion position is called, the region's event count, a given
// allele without tumour reads, and the genotypes of a site with two
// alternate alleles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "algo/haplotyper/genotyping_fixture.h"
#include "algo/somatic/tnhaplotyper2/tnhaplotyper2.h"
#include "genome/fasta.h"
#include "sam/read_header.h"
#include "support/caller_engine_fixture.h"
#include "support/pileup_fixture.h"
#include "support/sam_run_fixture.h"

namespace {

constexpr Locus kLength = 3000;
constexpr Locus kPos = 1000;

// Keeps the emitted lines instead of writing them.
class CallEngine : public TNhaplotyper2::Engine {
 public:
  using TNhaplotyper2::Engine::Engine;
  void emit(VCFRecord& record) override {
    std::string line;
    record.write(line, tn.sampleNames);
    lines.push_back(line);
  }
  std::vector<std::string> lines;
};

class TNhaplotyper2Genotyping : public testing::Test {
 public:
  TempDir dir;
  std::string chr = samrun::bases(static_cast<int>(kLength), 31);
  const Contig contig{"chr1", 0, kLength};
  std::unique_ptr<FAHandle> reference;
  CallerEngineRun run_;
  std::unique_ptr<TNhaplotyper2> algo;
  ReadGroupInfo tumour, normal;
  gtfix::BamReads br;
  std::vector<ReadClip> clips;
  std::vector<double> lk;
  TNhaplotyper2::VarMap vars, given;

  void SetUp() override {
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"chr1", chr}}));
    reference = std::make_unique<FAHandle>(dir.file("ref.fa").c_str());
    run_.prepare(dir, reference.get());
  }
  void TearDown() override {
    if (algo) algo->finish();
  }
  const char* ref(Locus p) const { return chr.c_str() + p; }
  std::string alt(Locus p, int k = 1) const { return std::string(1, pileup::other_base(chr[p], k)); }

  // A 50-base read from start with its row over the haplotypes.
  void read(bool isTumour, Locus start, std::vector<double> row, int copies = 1) {
    for (int i = 0; i < copies; ++i) {
      Read* r = br.add("r" + std::to_string(clips.size()), start, "50M", chr.substr(start, 50),
                       isTumour ? &tumour : &normal);
      clips.push_back(gtfix::whole_clip(r));
      lk.insert(lk.end(), row.begin(), row.end());
    }
  }

  // Calls [950, 1050) with nHap haplotypes (the first the reference); the
  // lines written.
  std::vector<std::string> call(std::vector<std::string> more, size_t nHap) {
    std::vector<std::string> words{"TNhaplotyper2", "--tumor_sample", "s0", "--normal_sample", "s1",
                                   "--independent_mates", "1"};
    words.insert(words.end(), more.begin(), more.end());
    run_.open(dir, pileup::sam_text(chr, {}, 2), words);
    if (algo) algo->finish();
    algo = std::make_unique<TNhaplotyper2>(&run_.ctx, run_.argc(), run_.argv.data());
    algo->start();
    tumour.sampleIndex = algo->tumor_index;
    normal.sampleIndex = algo->normal_index;
    auto e = std::make_unique<CallEngine>(run_.shard(0, kLength, &contig, nullptr, 0), *algo);
    e->prepare();
    std::list<Read*> none;
    e->fetchRegion(Interval{"chr1", 900, 1200}, none);
    std::vector<Allele> haps(nHap, Allele(ref(900), 200));
    haps[0].flags = 1;
    gtfix::Haplotypes reference(chr.substr(900, 200), 900);
    std::vector<int> status(clips.size(), TNhaplotyper2::CLIP_PASS_BASE_FILTER | TNhaplotyper2::CLIP_WELL_MODELED);
    int phased = -1;
    e->callVariants(Interval{"chr1", 950, 1050}, *reference.list[0], br.list, clips, haps, 0, lk, vars, given, status,
                    phased);
    std::vector<std::string> lines = e->lines;
    e->done();
    return lines;
  }
};

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  for (size_t at = 0;;) {
    const size_t end = text.find(sep, at);
    out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) return out;
    at = end + 1;
  }
}

std::string field(const std::string& line, const std::string& key) {
  const size_t at = line.find(key + "=");
  if (at == std::string::npos) return "<none>";
  const size_t end = line.find_first_of(";\t", at);
  return line.substr(at + key.size() + 1, end - at - key.size() - 1);
}

TEST_F(TNhaplotyper2Genotyping, NormalThresholdIsTheFloatOfItsValue) {
  // 33 clean normal reads add log10(2) each; one with the ALT 8 or more
  // units ahead takes y back, so that NLOD lies just above 2.2 and below
  // the float 2.2f (2.200000047683716).
  const double y = 34 * 0.3010299956639812 - 2.20000001;
  for (bool germline : {false, true}) {
    SCOPED_TRACE(germline);
    clips.clear();
    lk.clear();
    vars.clear();
    const std::string a = alt(kPos);
    vars[kPos] = {{1, Allele(ref(kPos), 1), Allele(a.c_str(), 1)}};
    read(true, 980, {-10, 0}, 10);
    read(false, 980, {0, -100}, 33);
    read(false, 980, {-y, 0});
    const std::vector<std::string> lines = call(germline ? std::vector<std::string>{"--call_germline_sites"}
                                                         : std::vector<std::string>{},
                                                2);
    if (!germline) {
      EXPECT_TRUE(lines.empty()) << testing::PrintToString(lines);
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(field(lines[0], "NLOD"), "2.2");
    EXPECT_GT(std::stod(field(lines[0], "TLOD")), 3.0);
  }
}

TEST_F(TNhaplotyper2Genotyping, OnlyTheSnvOfAnSnvAndDeletionPositionKeepsOneBase) {
  const std::string a = alt(kPos);
  vars[kPos] = {{1, Allele(ref(kPos), 1), Allele(a.c_str(), 1)},
                {2, Allele(ref(kPos), 3), Allele(ref(kPos), 1, qm::kIndelEventFlag)}};
  read(true, 980, {-10, 0, -10}, 8);
  read(true, 980, {0, -10, -10}, 8);
  read(false, 980, {0, -10, -10}, 10);
  const std::vector<std::string> lines = call({}, 3);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("chr1\t1001\t.\t" + std::string(ref(kPos), 1) + "\t" + a + "\t", 0), 0u) << lines[0];
  EXPECT_EQ(field(lines[0], "ECNT"), "1");
  EXPECT_NE(lines[0].find("\tGT:"), std::string::npos);
}

TEST_F(TNhaplotyper2Genotyping, RegionRecordsCountEachOtherAndGivenAllelesNeedNoTumourRead) {
  const std::string a = alt(kPos), b = alt(kPos + 20), g = alt(1040, 2);
  vars[kPos] = {{1, Allele(ref(kPos), 1), Allele(a.c_str(), 1)}};
  vars[kPos + 20] = {{1, Allele(ref(kPos + 20), 1), Allele(b.c_str(), 1)}};
  vars[1040] = {{-1, Allele(nullptr, 1), Allele(g.c_str(), 1)}};
  given[1040] = {{-1, Allele(ref(1040), 1), Allele(g.c_str(), 1)}};
  read(true, 975, {-10, 0}, 8);   // 975..1024: no tumour read reaches 1040
  read(true, 975, {0, -10}, 8);
  read(false, 1030, {0, -10}, 10);
  read(false, 975, {0, -10}, 10);
  const std::vector<std::string> lines = call({}, 2);
  ASSERT_EQ(lines.size(), 3u) << testing::PrintToString(lines);
  for (const std::string& line : lines) EXPECT_EQ(field(line, "ECNT"), "3") << line;
  const std::string& forced = lines[2];
  EXPECT_EQ(forced.substr(0, 9), "chr1\t1041");
  EXPECT_EQ(field(forced, "TLOD"), "0");
  // The tumour's column (s0 sorts first): GT 0/1 and an even fraction.
  const std::string tumourColumn = forced.substr(forced.rfind('\t', forced.rfind('\t') - 1) + 1);
  EXPECT_EQ(tumourColumn.substr(0, 4), "0/1:");
  EXPECT_NE(tumourColumn.find(":0.5:"), std::string::npos) << forced;
}

// A given allele lets its site pass the normal test: a second allele there
// that the normal carries (low NLOD) but the tumour shows well is then
// written beside it. Without the given allele the site has no record.
TEST_F(TNhaplotyper2Genotyping, AGivenAlleleMakesItsSitePass) {
  const std::string a = alt(kPos, 1), b = alt(kPos, 2);
  for (bool withGiven : {false, true}) {
    SCOPED_TRACE(withGiven);
    clips.clear();
    lk.clear();
    vars.clear();
    given.clear();
    vars[kPos] = {{1, Allele(ref(kPos), 1), Allele(a.c_str(), 1)}, {2, Allele(ref(kPos), 1), Allele(b.c_str(), 1)}};
    if (withGiven) given[kPos] = {{-1, Allele(ref(kPos), 1), Allele(a.c_str(), 1)}};
    read(true, 980, {-10, -10, 0}, 8);  // the tumour carries b
    read(true, 980, {0, -10, -10}, 8);
    read(false, 980, {-10, -10, 0}, 6);  // and so does the normal
    read(false, 980, {0, -10, -10}, 6);
    const std::vector<std::string> lines = call({}, 3);
    if (!withGiven) {
      EXPECT_TRUE(lines.empty()) << testing::PrintToString(lines);
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
    const std::vector<std::string> cols = split(lines[0], '\t');
    ASSERT_EQ(cols.size(), 11u) << lines[0];
    EXPECT_EQ(cols[4], a + "," + b);
    const std::vector<std::string> tlod = split(field(lines[0], "TLOD"), ','),
                                   nlod = split(field(lines[0], "NLOD"), ',');
    ASSERT_EQ(tlod.size(), 2u) << lines[0];
    ASSERT_EQ(nlod.size(), 2u) << lines[0];
    EXPECT_LT(std::stod(tlod[0]), 3.0) << lines[0];  // the given allele: written below the threshold
    EXPECT_GE(std::stod(tlod[1]), 3.0) << lines[0];
    EXPECT_LT(std::stod(nlod[1]), 2.2) << lines[0];  // fails the normal test on its own
  }
}

// Given alleles where no tumour read reaches: TLOD 0 and an even split of
// the fraction among the reference and the written alleles.
TEST_F(TNhaplotyper2Genotyping, GivenAllelesWithoutTumourReadsShareTheFraction) {
  const std::string a = alt(1040, 1), b = alt(1040, 2);
  vars[1040] = {{-1, Allele(nullptr, 1), Allele(a.c_str(), 1)}, {-1, Allele(nullptr, 1), Allele(b.c_str(), 1)}};
  given[1040] = {{-1, Allele(ref(1040), 1), Allele(a.c_str(), 1)}, {-1, Allele(ref(1040), 1), Allele(b.c_str(), 1)}};
  read(true, 975, {0, -10}, 8);  // 975..1024
  read(false, 1030, {0, -10}, 10);
  const std::vector<std::string> lines = call({}, 2);
  ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
  const std::vector<std::string> cols = split(lines[0], '\t');
  ASSERT_EQ(cols.size(), 11u) << lines[0];
  EXPECT_EQ(cols[1], "1041");
  EXPECT_EQ(cols[4], a + "," + b);
  EXPECT_EQ(field(lines[0], "TLOD"), "0,0");
  const std::vector<std::string> keys = split(cols[8], ':'), tumour = split(cols[9], ':');
  const size_t af = std::find(keys.begin(), keys.end(), "AF") - keys.begin();
  ASSERT_LT(af, tumour.size()) << lines[0];
  EXPECT_EQ(tumour[0], "0/1/2");
  EXPECT_EQ(tumour[af], "0.333,0.333");
}

// A read whose every likelihood lies far below the double range (a joined
// fragment of two poor mates) weighs in by its ratios only: the record is
// the one its row shifted into range gives.
TEST_F(TNhaplotyper2Genotyping, AReadBelowTheDoubleRangeCountsByItsRatios) {
  std::vector<std::string> want;
  for (double shift : {0.0, -400.0}) {
    SCOPED_TRACE(shift);
    clips.clear();
    lk.clear();
    vars.clear();
    const std::string a = alt(kPos);
    vars[kPos] = {{1, Allele(ref(kPos), 1), Allele(a.c_str(), 1)}};
    read(true, 980, {-10, 0}, 6);
    read(true, 980, {0, -10}, 10);
    read(true, 980, {shift - 0.5, shift});
    read(false, 980, {0, -10}, 10);
    read(false, 980, {shift, shift - 0.3});
    const std::vector<std::string> lines = call({}, 2);
    ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
    if (want.empty()) {
      want = lines;
      continue;
    }
    EXPECT_EQ(lines, want);
  }
}

TEST_F(TNhaplotyper2Genotyping, GenotypesCountTheSelectedAllelesOfASite) {
  // Two SNVs at one position, each on its own haplotype: with both carried
  // by tumour reads the record lists both and the tumour is 0/1/2; with the
  // second one unsupported only the first is kept and the tumour is 0/1.
  // The clean normal is 0/0 in both.
  const std::string a = alt(kPos, 1), b = alt(kPos, 2);
  struct Case {
    int bReads;
    std::string alts, tumourGt;
    size_t alleles;
  } cases[] = {{8, a + "," + b, "0/1/2", 2}, {0, a, "0/1", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tumourGt);
    clips.clear();
    lk.clear();
    vars.clear();
    vars[kPos] = {{1, Allele(ref(kPos), 1), Allele(a.c_str(), 1)}, {2, Allele(ref(kPos), 1), Allele(b.c_str(), 1)}};
    read(true, 980, {-10, 0, -10}, 8);
    if (c.bReads) read(true, 980, {-10, -10, 0}, c.bReads);
    read(true, 980, {0, -10, -10}, 8);
    read(false, 980, {0, -10, -10}, 12);
    const std::vector<std::string> lines = call({}, 3);
    ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
    const std::vector<std::string> cols = split(lines[0], '\t');
    ASSERT_EQ(cols.size(), 11u) << lines[0];
    EXPECT_EQ(cols[1], "1001");
    EXPECT_EQ(cols[3], std::string(ref(kPos), 1));
    EXPECT_EQ(cols[4], c.alts);
    // One TLOD per alternate allele, and one tumour fraction.
    EXPECT_EQ(split(field(lines[0], "TLOD"), ',').size(), c.alleles) << lines[0];
    const std::vector<std::string> keys = split(cols[8], ':'), tumour = split(cols[9], ':'),
                                   normal = split(cols[10], ':');
    ASSERT_EQ(keys.size(), tumour.size()) << lines[0];
    ASSERT_EQ(keys[0], "GT");
    EXPECT_EQ(tumour[0], c.tumourGt) << lines[0];
    EXPECT_EQ(normal[0], "0/0");
    const size_t af = std::find(keys.begin(), keys.end(), "AF") - keys.begin();
    ASSERT_LT(af, keys.size()) << lines[0];
    EXPECT_EQ(split(tumour[af], ',').size(), c.alleles) << lines[0];
  }
}

}  // namespace
