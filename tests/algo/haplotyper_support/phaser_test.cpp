// Read-backed phasing of a region's calls: the pairwise grouping every
// caller uses, the grouping by identical haplotype sets, and the annotator
// that makes PGT and PID selectable.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "algo/calling/annotator.h"
#include "algo/calling/raw_data.h"
#include "algo/haplotyper_support/phaser.h"
#include "vcf/vcf_header.h"

namespace {

struct Site {
  int32_t pos;  // 0-based
  std::string ref;
  std::vector<std::string> alts;  // "<NON_REF>" for the symbolic allele
  std::vector<std::vector<int>> haps;
};

// What one record got for the sample "s".
struct Got {
  std::string pid, pgt, ps;
  bool operator==(const Got& o) const { return pid == o.pid && pgt == o.pgt && ps == o.ps; }
};
std::ostream& operator<<(std::ostream& os, const Got& g) {
  return os << "{" << g.pid << "," << g.pgt << "," << g.ps << "}";
}

// Records of the sites, fed to a phaser as a caller does: each record
// appended before its site is added.
struct Region {
  std::deque<std::string> texts;
  std::vector<VCFRecord> records;

  void feed(Phaser& phaser, const std::vector<Site>& sites) {
    records.reserve(sites.size());
    for (const Site& s : sites) {
      VCFRecord r;
      r.chrom = "chr1";
      r.pos = s.pos;
      texts.push_back(s.ref);
      r.ref = Allele(texts.back().c_str(), static_cast<int>(s.ref.size()));
      for (const std::string& a : s.alts) {
        if (a == "<NON_REF>") {
          r.alts.push_back(Allele::nonRef);
          continue;
        }
        texts.push_back(a);
        r.alts.emplace_back(texts.back().c_str(), static_cast<int>(a.size()));
      }
      r.format["s"]["GT"] = {"0/1"};
      records.push_back(std::move(r));
      phaser.add(records.back().alts, s.haps);
    }
  }
  std::vector<Got> got() const {
    std::vector<Got> out;
    for (const VCFRecord& r : records) {
      Got g;
      const auto& f = r.format.at("s");
      auto one = [&](const char* key) {
        auto it = f.find(key);
        if (it == f.end()) return std::string();
        EXPECT_EQ(it->second.size(), 1u) << key;
        return it->second.empty() ? std::string() : it->second[0];
      };
      g.pid = one("PID");
      g.pgt = one("PGT");
      g.ps = one("PS");
      out.push_back(g);
    }
    return out;
  }
};

struct Case {
  const char* name;
  int mode;
  int hapCount;
  int refHap;
  bool writePS;
  std::vector<Site> sites;
  std::vector<Got> expected;
  int32_t span;
};

void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Region region;
    BuggyPhaser phaser(c.hapCount, c.refHap, &region.records, c.mode, c.writePS);
    region.feed(phaser, c.sites);
    phaser.phase("s");
    EXPECT_EQ(region.got(), c.expected);
    EXPECT_EQ(phaser.phasedSpan, c.span);
  }
}

const Got kNone{"", "", ""};

TEST(BuggyPhaser, PairwiseGroupingOfTheCallers) {
  // Haplotype 0 is the reference in most cases; the probe haplotype is then 1.
  run_cases({
      {"one site writes nothing", 2, 3, 0, false, {{1000, "A", {"G"}, {{0, 2}, {1}}}}, {kNone}, 0},
      {"same haplotypes: one group in phase",
       2, 3, 0, false,
       {{1000, "A", {"G"}, {{0, 2}, {1}}}, {1010, "C", {"T"}, {{0, 2}, {1}}}},
       {{"1001_A_G", "0|1", ""}, {"1001_A_G", "0|1", ""}},
       10},
      {"complementary haplotypes: opposite phase",
       2, 3, 0, false,
       {{1000, "A", {"G"}, {{0, 2}, {1}}}, {1010, "C", {"T"}, {{0, 1}, {2}}}},
       {{"1001_A_G", "0|1", ""}, {"1001_A_G", "1|0", ""}},
       10},
      {"a link into an existing group abandons the region",
       2, 4, 0, false,
       {{1000, "A", {"G"}, {{0, 2, 3}, {1}}},
        {1005, "C", {"T"}, {{0, 1, 3}, {2}}},
        {1009, "G", {"A"}, {{0}, {1, 2, 3}}}},
       {kNone, kNone, kNone},
       0},
      {"two real ALTs are not phased",
       2, 3, 0, false,
       {{1000, "A", {"G", "T"}, {{0}, {1}, {2}}},
        {1010, "C", {"T"}, {{0, 2}, {1}}},
        {1020, "G", {"C"}, {{0, 2}, {1}}}},
       {kNone, {"1011_C_T", "0|1", ""}, {"1011_C_T", "0|1", ""}},
       10},
      {"an ALT beside <NON_REF> is phased",
       2, 3, 0, false,
       {{1000, "A", {"G", "<NON_REF>"}, {{0, 2}, {1}, {}}}, {1010, "C", {"T", "<NON_REF>"}, {{0, 2}, {1}, {}}}},
       {{"1001_A_G", "0|1", ""}, {"1001_A_G", "0|1", ""}},
       10},
      {"writePS adds the group's first position",
       2, 3, 0, true,
       {{1000, "A", {"G"}, {{0, 2}, {1}}}, {1010, "C", {"T"}, {{0, 1}, {2}}}},
       {{"1001_A_G", "0|1", "1001"}, {"1001_A_G", "1|0", "1001"}},
       10},
      {"the span sums each group's extent",
       2, 4, 0, false,
       {{1000, "A", {"G"}, {{0, 2, 3}, {1}}},
        {1010, "C", {"T"}, {{0, 1, 3}, {2}}},
        {1030, "GA", {"G"}, {{0, 2, 3}, {1}}},
        {1060, "T", {"TAC"}, {{0, 1, 3}, {2}}}},
       {{"1001_A_G", "0|1", ""}, {"1011_C_T", "0|1", ""}, {"1001_A_G", "0|1", ""}, {"1011_C_T", "0|1", ""}},
       30 + 50},
      {"an ALT on every other haplotype joins in phase",
       2, 3, 0, false,
       {{1000, "A", {"G"}, {{0, 2}, {1}}}, {1004, "C", {"T"}, {{0}, {1, 2}}}},
       {{"1001_A_G", "0|1", ""}, {"1001_A_G", "0|1", ""}},
       4},
      {"without a reference haplotype no bit is cleared",
       2, 2, -1, false,
       {{1000, "A", {"G"}, {{1}, {0}}}, {1010, "C", {"T"}, {{0}, {1}}}},
       {{"1001_A_G", "0|1", ""}, {"1001_A_G", "1|0", ""}},
       10},
      {"other modes write nothing",
       7, 3, 0, false,
       {{1000, "A", {"G"}, {{0, 2}, {1}}}, {1010, "C", {"T"}, {{0, 2}, {1}}}},
       {kNone, kNone},
       0},
  });
}

TEST(BuggyPhaser, GroupingByIdenticalSets) {
  run_cases({
      {"equal sets in phase, a single other set skipped",
       1, 4, 0, false,
       {{1000, "A", {"G"}, {{0, 2, 3}, {1}}},
        {1010, "C", {"T"}, {{0, 1, 3}, {2}}},
        {1020, "G", {"A"}, {{0, 2, 3}, {1}}}},
       {{"1001_A_G", "0|1", ""}, kNone, {"1001_A_G", "0|1", ""}},
       0},
      {"complementary sets in opposite phase",
       1, 3, 0, false,
       {{1000, "A", {"G"}, {{0, 2}, {1}}}, {1010, "C", {"T"}, {{0, 1}, {2}}}},
       {{"1001_A_G", "0|1", ""}, {"1001_A_G", "1|0", ""}},
       0},
      {"the empty set is homozygous and takes the earlier first site",
       1, 3, 0, false,
       {{1000, "A", {"G"}, {{0}, {1, 2}}}, {1010, "C", {"T"}, {{0, 2}, {1}}}},
       {{"1001_A_G", "1|1", ""}, {"1001_A_G", "0|1", ""}},
       0},
      {"the empty set beside two others: nothing",
       1, 4, 0, false,
       {{1000, "A", {"G"}, {{0}, {1, 2, 3}}},
        {1010, "C", {"T"}, {{0, 2, 3}, {1}}},
        {1020, "G", {"A"}, {{0, 1, 3}, {2}}}},
       {kNone, kNone, kNone},
       0},
  });
}

TEST(BuggyPhaser, EachSampleIsPhasedAfresh) {
  Region region;
  BuggyPhaser phaser(3, 0, &region.records, 2);
  region.feed(phaser, {{1000, "A", {"G"}, {{0, 2}, {1}}}, {1010, "C", {"T"}, {{0, 2}, {1}}}});
  phaser.phase("s");
  phaser.setOption(true);
  phaser.phase("t");
  EXPECT_EQ(region.records[1].format.at("t").at("PS"), std::vector<std::string>{"1001"});
  EXPECT_EQ(region.records[1].format.at("s").count("PS"), 0u);
  EXPECT_EQ(phaser.phasedSpan, 20);
}

TEST(PhaserAnnotator, DeclaresPgtAndPidAndWritesNothing) {
  struct Row {
    const char* id;
    const char* description;
  } rows[] = {
      {"PGT",
       "\"Physical phasing haplotype information, describing how the alternate alleles are phased in relation to one "
       "another\""},
      {"PID",
       "\"Physical phasing ID information, where each unique ID within a given sample (but not across samples) "
       "connects records within a phasing group\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    AnnotatorBuilder* builder = best_annotator_builder(formatAnnotatorRegistry(), row.id, nullptr);
    ASSERT_NE(builder, nullptr);
    std::unique_ptr<Annotator> a = builder->create(0);
    a->formatIds = {"PGT", "PID"};
    VCFHeader header;
    a->addHeaderLines(header);
    const char *number = nullptr, *type = nullptr, *description = nullptr;
    ASSERT_TRUE(header.getFormat(row.id, &number, &type, &description));
    EXPECT_STREQ(number, "1");
    EXPECT_STREQ(type, "String");
    EXPECT_STREQ(description, row.description);

    VCFRecord record;
    record.pos = 5;
    AnnotationContext ctx;
    a->annotate(record, ctx);
    EXPECT_TRUE(record.info.empty());
    EXPECT_TRUE(record.format.empty());

    std::unique_ptr<Annotator::RawData> raw = builder->createRawData(row.id);
    ASSERT_NE(dynamic_cast<MedianRawData*>(raw.get()), nullptr);
    for (const char* v : {"1", "9", "4"}) ASSERT_TRUE(raw->accumulate({0, 1}, v, 1));
    std::string key, value;
    ASSERT_TRUE(raw->output(key, value));
    EXPECT_EQ(key, row.id);
    EXPECT_EQ(value, "4");
  }
}

}  // namespace
