// The somatic phaser over hand sites: which calls share a phase group, the
// PID and PGT values each gets, how germline-risk groups absorb nested
// groups of other calls, and the span it reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "algo/somatic/kelsomir/tn_phaser.h"

namespace {

struct Site {
  int32_t pos;  // 0-based
  const char* ref;
  std::vector<const char*> alts;          // "" for an allele the caller dropped
  std::vector<std::vector<int>> carriers;  // per ALT: the haplotypes carrying it
  bool risk;
  const char* pid;  // nullptr: no PID or PGT expected
  const char* pgt;
};

struct Case {
  const char* name;
  std::vector<int> supported;  // one entry per haplotype; haplotype 0 is the reference
  std::vector<Site> sites;
  int32_t span;  // after one call of phase
};

Allele allele(const char* s) { return Allele(s, static_cast<int32_t>(std::strlen(s))); }

// Feeds the sites the way the caller does: record first, then add.
void feed(TNPhaser& phaser, std::vector<VCFRecord>& calls, const std::vector<Site>& sites) {
  for (const Site& s : sites) {
    VCFRecord r;
    r.chrom = "1";
    r.pos = s.pos;
    r.ref = allele(s.ref);
    std::vector<Allele> alts;
    for (const char* a : s.alts) alts.push_back(allele(a));
    r.alts = alts;
    calls.push_back(r);
    std::vector<std::vector<int>> haps{{}};
    haps.insert(haps.end(), s.carriers.begin(), s.carriers.end());
    phaser.add(alts, haps, s.risk);
  }
}

const std::vector<std::string>& values(const VCFRecord& r, const char* sample, const char* key) {
  auto s = r.format.find(sample);
  if (s == r.format.end()) return VCFRecord::noValues;
  auto k = s->second.find(key);
  return k == s->second.end() ? VCFRecord::noValues : k->second;
}

std::vector<std::string> expected(const char* v) { return v ? std::vector<std::string>{v} : std::vector<std::string>{}; }

const Case kCases[] = {
    // No anchor: every id is negative and each mask is the supported
    // carriers, here haplotype 0 alone; a call off haplotype 0 has nothing.
    {"only the reference haplotype supported",
     {1, 0, 0},
     {{99, "A", {"G"}, {{0}}, false, "100_A_G", "0|1"},
      {109, "C", {"T"}, {{0, 2}}, false, "100_A_G", "0|1"},
      {119, "G", {"A"}, {{1, 2}}, false, nullptr, nullptr}},
     10},
    {"same supporting haplotypes share a group in phase",
     {1, 1, 1, 1},
     {{1233, "A", {"G"}, {{2, 3}}, false, "1234_A_G", "0|1"},
      {1250, "CT", {"C"}, {{2, 3}}, false, "1234_A_G", "0|1"}},
     17},
    // Anchor is haplotype 1: the first call is off it, the second on it.
    {"complementary haplotypes share a group in opposite phase",
     {1, 1, 1, 1},
     {{1233, "AT", {"A"}, {{2}}, false, "1234_AT_A", "0|1"},
      {1240, "C", {"T"}, {{0, 1, 3}}, false, "1234_AT_A", "1|0"}},
     7},
    // Were the risky site with two alleles recorded, it would lead a risk
    // group absorbing the other two and give them its PID.
    {"germline-risk site with two alleles is never phased",
     {1, 1, 1, 1},
     {{99, "A", {"G", "T"}, {{2}, {3}}, true, nullptr, nullptr},
      {149, "C", {"", "T"}, {{}, {2}}, false, "150_C_", "0|1"},
      {199, "G", {"A"}, {{2}}, false, "150_C_", "0|1"}},
     50},
    {"germline-risk site with one remaining allele is phased",
     {1, 1, 1, 1},
     {{99, "A", {"", "T"}, {{}, {2}}, true, "100_A_", "0|1"},
      {199, "G", {"A"}, {{2}}, false, "100_A_", "0|1"}},
     100},
    // Haplotype 2 unsupported: on every supported haplotype, on the
    // unsupported one only, or on none, the masks are all empty.
    {"call on all or no supported haplotypes is never phased",
     {1, 1, 0, 1},
     {{99, "A", {"G"}, {{0, 1, 3}}, false, nullptr, nullptr},
      {109, "C", {"T"}, {{2}}, false, nullptr, nullptr},
      {119, "G", {"A"}, {{}}, false, nullptr, nullptr},
      {129, "T", {"C"}, {{0, 1, 2, 3}}, true, nullptr, nullptr},
      {139, "T", {"C"}, {{}}, true, nullptr, nullptr}},
     0},
    // Plain group {2,3} (two sites, one per side) is nested in the risk
    // groups {2,3,4,5} (difference 2, first in mask order) and {0,2,3}
    // (difference 1): the nearer one absorbs it, its risk sites first, so
    // the PID is the risk site's although a plain site lies left of it.
    // The farther risk group phases alone.
    {"nested groups merge with the smaller difference first",
     {1, 1, 1, 1, 1, 1},
     {{50, "A", {"C"}, {{2, 3}}, false, "301_G_A", "1|0"},
      {300, "G", {"A"}, {{1, 4, 5}}, true, "301_G_A", "0|1"},
      {310, "T", {"G"}, {{1, 4, 5}}, true, "301_G_A", "0|1"},
      {320, "C", {"A"}, {{2, 3, 4, 5}}, true, "321_C_A", "0|1"},
      {330, "C", {"G"}, {{0, 1}}, true, "321_C_A", "1|0"},
      {400, "A", {"T"}, {{0, 1, 4, 5}}, false, "301_G_A", "0|1"}},
     100 + 10},
    // Plain {4} is nested in no risk group; risk {2,3} finds no plain group.
    {"unmatched groups phase alone",
     {1, 1, 1, 1, 1},
     {{100, "A", {"C"}, {{2, 3}}, true, "101_A_C", "0|1"},
      {110, "A", {"G"}, {{2, 3}}, true, "101_A_C", "0|1"},
      {200, "G", {"T"}, {{4}}, false, "201_G_T", "0|1"},
      {250, "G", {"C"}, {{0, 1, 2, 3}}, false, "201_G_T", "1|0"}},
     10 + 50},
    // Plain {2} is nested in risk {2,3} (difference 1) and in risk {2,3,4}
    // (difference 2): it joins the nearer only, so its records keep one
    // PID and one PGT; the other risk group phases alone.
    {"a plain group joins one risk group only",
     {1, 1, 1, 1, 1},
     {{100, "A", {"C"}, {{2, 3}}, true, "101_A_C", "0|1"},
      {200, "G", {"T"}, {{2}}, false, "101_A_C", "0|1"},
      {300, "C", {"G"}, {{2, 3, 4}}, true, "301_C_G", "0|1"},
      {310, "T", {"A"}, {{2, 3, 4}}, true, "301_C_G", "0|1"}},
     100 + 10},
};

TEST(TNPhaser, PhaseGroupsOfARegion) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<Allele> haplotypes(c.supported.size());
    std::vector<VCFRecord> calls;
    BuggyTNPhaser phaser(&haplotypes, &calls, &c.supported);
    feed(phaser, calls, c.sites);
    phaser.phase("TUMOR");
    for (size_t i = 0; i < c.sites.size(); ++i) {
      SCOPED_TRACE(c.sites[i].pos);
      EXPECT_EQ(values(calls[i], "TUMOR", "PID"), expected(c.sites[i].pid));
      EXPECT_EQ(values(calls[i], "TUMOR", "PGT"), expected(c.sites[i].pgt));
      EXPECT_EQ(values(calls[i], "NORMAL", "PID"), expected(nullptr));
    }
    EXPECT_EQ(phaser.phaseSpan, c.span);
  }
}

// The second sample rebuilds the same groups: same values under its own
// name, and the span counted twice.
TEST(TNPhaser, SecondSampleRepeatsGroupsAndDoublesSpan) {
  const Case& c = *std::find_if(std::begin(kCases), std::end(kCases), [](const Case& k) {
    return std::strcmp(k.name, "nested groups merge with the smaller difference first") == 0;
  });
  const std::vector<Allele> haplotypes(c.supported.size());
  std::vector<VCFRecord> calls;
  BuggyTNPhaser phaser(&haplotypes, &calls, &c.supported);
  feed(phaser, calls, c.sites);
  phaser.phase("TUMOR");
  phaser.phase("NORMAL");
  EXPECT_EQ(phaser.phaseSpan, 2 * c.span);
  for (size_t i = 0; i < c.sites.size(); ++i) {
    SCOPED_TRACE(c.sites[i].pos);
    for (const char* key : {"PID", "PGT"})
      EXPECT_EQ(values(calls[i], "NORMAL", key), values(calls[i], "TUMOR", key)) << key;
  }
}

}  // namespace
