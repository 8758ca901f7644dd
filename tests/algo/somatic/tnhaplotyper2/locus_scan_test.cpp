// The active-locus scan on hand-written reads: the evidence each kind of
// read event gives (base qualities, the mate overlap, deletions, soft-clip
// edges, the adapter limit), the tumour's log-odds, and the rules that keep
// a locus inactive (normal, germline resource, panels of normals).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/somatic/tnhaplotyper2/locus_scan.h"
#include "genome/debug_locations.h"
#include "reads/read.h"
#include "reads/read_cache.h"
#include "support/bam_fixture.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"
#include "vcf/vcf_cache.h"

namespace {

constexpr int kLength = 600;
constexpr int kP = 300;  // the locus the cases look at (0-based); the reference has a C there

// One read: alignment start, CIGAR, substituted bases by reference
// position, base qualities by query offset (30 elsewhere).
struct ReadSpec {
  int pos;
  std::string cigar;
  std::map<int, char> subs = {};
  std::map<int, int> quals = {};
  std::string rg = "gT";
  int flag = 0;
  int mpos = -1;  // 0-based
  int tlen = 0;
};

std::string reference() {
  std::string ref = samrun::bases(kLength, 23);
  ref[kP] = 'C';
  return ref;
}

std::string sam_line(const std::string& ref, const ReadSpec& r, int serial) {
  std::string seq, qual;
  int p = r.pos;
  size_t at = 0;
  while (at < r.cigar.size()) {
    size_t used = 0;
    const int n = std::stoi(r.cigar.substr(at), &used);
    const char op = r.cigar[at + used];
    at += used + 1;
    for (int i = 0; i < n; ++i) {
      if (op == 'M') {
        auto s = r.subs.find(p);
        seq += s == r.subs.end() ? ref[p] : s->second;
        ++p;
      } else if (op == 'D') {
        ++p;
        continue;
      } else {
        seq += 'A';  // insertions and soft clips
      }
      auto q = r.quals.find(static_cast<int>(qual.size()));
      qual += static_cast<char>(33 + (q == r.quals.end() ? 30 : q->second));
    }
  }
  const std::string mate = r.mpos < 0 ? "*" : "=";
  return "r" + std::to_string(serial) + "\t" + std::to_string(r.flag) + "\tc1\t" + std::to_string(r.pos + 1) +
         "\t60\t" + r.cigar + "\t" + mate + "\t" + std::to_string(r.mpos + 1) + "\t" + std::to_string(r.tlen) + "\t" +
         seq + "\t" + qual + "\tRG:Z:" + r.rg + "\n";
}

// n reads of 40 bases over the locus, the first alts of them showing alt
// with quality q.
std::vector<ReadSpec> over_locus(int n, int alts, std::string rg = "gT", int q = 30, char alt = 'T') {
  std::vector<ReadSpec> out;
  for (int i = 0; i < n; ++i) {
    ReadSpec r{kP - 20, "40M"};
    r.rg = rg;
    if (i < alts) {
      r.subs[kP] = alt;
      r.quals[20] = q;
    }
    out.push_back(r);
  }
  return out;
}

std::vector<ReadSpec> operator+(std::vector<ReadSpec> a, const std::vector<ReadSpec>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class LocusScanCases : public ::testing::Test {
 protected:
  TempDir dir;
  const std::string ref = reference();
  int made = 0;
  bamfix::Inputs in;
  std::unique_ptr<ReadCache> source;
  std::list<Read*> reads;
  LocusScan scan;
  const DebugLocations* debug = nullptr;  // dbgloc lines of checkActive

  // Scans the whole contig over these reads; the tumour is sample index 1
  // (read group gT), the normal 0 (gN).
  void run(const std::vector<ReadSpec>& specs, const LocusScanRules& rules = {}, VCFCache* germline = nullptr,
           const std::vector<VCFCache*>& pons = {}) {
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:" + std::to_string(kLength) +
                      "\n@RG\tID:gN\tSM:normal\n@RG\tID:gT\tSM:tumor\n";
    std::vector<ReadSpec> sorted = specs;
    std::stable_sort(sorted.begin(), sorted.end(), [](const ReadSpec& a, const ReadSpec& b) { return a.pos < b.pos; });
    for (size_t i = 0; i < sorted.size(); ++i) sam += sam_line(ref, sorted[i], static_cast<int>(i));
    source.reset();
    in = bamfix::Inputs();
    in.open(bamfix::make_bam(dir, "case" + std::to_string(made++), sam));
    source = std::make_unique<ReadCache>(in.handles);
    source->setContig("c1");
    source->advance(0, kLength);
    reads.clear();
    source->getReads(0, kLength, 0, reads);
    ASSERT_EQ(reads.size(), specs.size());
    scan.reset(0, kLength);
    scan.addReads(reads, 1, ref.data());
    scan.summarise();
    scan.checkActive(rules, germline, pons, debug, "c1");
  }
  std::string vcf(const std::string& name, const std::string& records) {
    const std::string path = dir.file(name);
    write_file(path, "##fileformat=VCFv4.2\n##contig=<ID=c1,length=600>\n"
                     "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n" + records);
    EXPECT_EQ(run_shell("bgzip -f " + samrun::q(path) + " && tabix -p vcf " + samrun::q(path + ".gz")).status, 0);
    return path + ".gz";
  }
};

TEST_F(LocusScanCases, EvidenceOfEachReadEvent) {
  struct Case {
    const char* name;
    std::vector<ReadSpec> reads;
    int at;  // 0-based position looked at
    int depth, altCount, altQualSum, altAllele;
  };
  ReadSpec q6{kP - 10, "20M", {{kP, 'T'}}, {{10, 6}}};
  ReadSpec q7{kP - 10, "20M", {{kP, 'T'}}, {{10, 7}}};
  ReadSpec n5{kP - 10, "20M", {{kP, 'N'}}, {{10, 40}}};
  // Paired with a mapped mate (no template length: no adapter limit).
  ReadSpec inMate{kP - 10, "20M", {{kP, 'T'}}, {{10, 40}}, "gT", 0x1 | 0x20, kP - 5, 0};
  ReadSpec outMate{kP - 10, "20M", {{kP, 'T'}}, {{10, 40}}, "gT", 0x1 | 0x20, kP + 100, 0};
  ReadSpec mateUnmapped{kP - 10, "20M", {{kP, 'T'}}, {{10, 40}}, "gT", 0x1 | 0x8, kP - 5, 0};
  ReadSpec del3{kP - 10, "10M3D10M"};
  ReadSpec del12{kP - 10, "10M12D10M"};
  ReadSpec ins2{kP - 10, "10M2I10M"};
  // Soft clips: the aligned base beside a clip of good quality is clip
  // evidence, beside a poor clipped base only a mismatch counts.
  ReadSpec clipBefore{kP, "5S15M"};
  ReadSpec clipBeforePoor{kP, "5S15M", {{kP, 'G'}}, {{4, 6}}};
  ReadSpec clipBeforePoorMatch{kP, "5S15M", {}, {{4, 6}}};
  ReadSpec clipBeforeLowBase{kP, "5S15M", {{kP, 'G'}}, {{5, 6}}};
  ReadSpec clipAfter{kP - 14, "15M5S"};
  ReadSpec clipAfterPoor{kP - 14, "15M5S", {{kP, 'G'}}, {{15, 5}}};
  // Short inserts read through into adapter: the forward read counts only
  // its first 50 bases, the reverse one from its mate's start (both inside
  // their mate's span: capped at 20 + 5).
  ReadSpec forwardAdapter{kP - 60, "80M", {{kP - 15, 'T'}, {kP + 5, 'T'}}, {}, "gT", 0x1 | 0x20, kP - 40, 50};
  ReadSpec reverseAdapter{kP - 30, "80M", {{kP - 20, 'T'}, {kP, 'T'}}, {}, "gT", 0x1 | 0x10, kP - 10, -40};
  const Case cases[] = {
      {"3 T of 5 at Q30 over C", over_locus(5, 3), kP, 5, 3, 105, 3},
      {"Q6 mismatch: depth, no evidence", {q6}, kP, 1, 0, 0, 0},
      {"Q7 mismatch", {q7}, kP, 1, 1, 12, 3},
      {"N base capped at 20", {n5}, kP, 1, 1, 20, 4},
      {"Q40 inside the mate overlap", {inMate}, kP, 1, 1, 25, 3},
      {"Q40 outside the mate overlap", {outMate}, kP, 1, 1, 45, 3},
      {"Q40 with the mate unmapped", {mateUnmapped}, kP, 1, 1, 45, 3},
      {"3-base deletion at the anchor", {del3}, kP - 1, 1, 1, 50, 5},
      {"3-base deletion, first deleted base", {del3}, kP, 1, 1, 50, 5},
      {"3-base deletion, last deleted base", {del3}, kP + 2, 1, 1, 50, 5},
      {"after the deletion", {del3}, kP + 3, 1, 0, 0, 0},
      {"12-base deletion", {del12}, kP + 11, 1, 1, 127, 5},
      {"12-base deletion at the anchor", {del12}, kP - 1, 1, 1, 127, 5},
      {"2-base insertion at the anchor", {ins2}, kP - 1, 1, 1, 40, 5},
      {"first base after a clip", {clipBefore}, kP, 1, 1, 30, 5},
      {"after a poor clipped base, a mismatch", {clipBeforePoor}, kP, 1, 1, 35, 2},
      {"after a poor clipped base, a match", {clipBeforePoorMatch}, kP, 1, 0, 0, 0},
      {"a poor first base after a clip", {clipBeforeLowBase}, kP, 1, 0, 0, 0},
      {"last base before a clip", {clipAfter}, kP, 1, 1, 30, 5},
      {"before a poor clipped base, a mismatch", {clipAfterPoor}, kP, 1, 1, 35, 2},
      {"forward read inside its insert", {forwardAdapter}, kP - 15, 1, 1, 25, 3},
      {"forward read past its insert", {forwardAdapter}, kP + 5, 0, 0, 0, 0},
      {"reverse read before its mate's start", {reverseAdapter}, kP - 20, 0, 0, 0, 0},
      {"reverse read from its mate's start", {reverseAdapter}, kP, 1, 1, 25, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run(c.reads);
    const LocusEvidence& t = scan.tumor[c.at];
    EXPECT_EQ(t.depth, c.depth);
    EXPECT_EQ(t.altCount, c.altCount);
    EXPECT_EQ(t.altQualSum, c.altQualSum);
    if (c.altCount) {
      EXPECT_EQ(t.altAllele, c.altAllele);
    }
  }
}

// The dbgloc pileup line of one read at a locus: one line per event the
// scan sees there, byte for byte.
TEST_F(LocusScanCases, PileupLinesOfEachReadEvent) {
  struct Case {
    const char* name;
    ReadSpec read;
    int at;
    const char* lines;
  };
  ReadSpec forwardAdapter{kP - 60, "80M", {{kP - 15, 'T'}, {kP + 5, 'T'}}, {}, "gT", 0x1 | 0x20, kP - 40, 50};
  const Case cases[] = {
      {"a reference base", {kP - 10, "20M"}, kP, "r0 60 C 30 R\n"},
      {"a mismatch", {kP - 10, "20M", {{kP, 'T'}}, {{10, 40}}}, kP, "r0 60 T 40 N\n"},
      {"a low-quality mismatch", {kP - 10, "20M", {{kP, 'T'}}, {{10, 3}}}, kP, "r0 60 T 3 N\n"},
      {"inside a deletion", {kP - 5, "5M3D10M"}, kP + 1, "r0 60 D 16 N\n"},
      {"before a deletion", {kP - 9, "10M3D10M"}, kP, "r0 60 C 30 N\n"},
      {"before an insertion", {kP - 9, "10M2I10M", {}, {{9, 25}}}, kP, "r0 60 C 25 N\n"},
      {"after a deletion", {kP - 10, "9M1D10M"}, kP, "r0 60 C 30 R\n"},
      {"first base after a clip", {kP, "5S15M"}, kP, "r0 60 C 30 N\n"},
      {"last base before a clip", {kP - 14, "15M5S"}, kP, "r0 60 C 30 N\n"},
      {"inside the insert", forwardAdapter, kP - 15, "r0 60 T 30 N\n"},
      {"past the insert", forwardAdapter, kP + 5, ""},
      {"not covered", {kP + 1, "20M"}, kP, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run({c.read});
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    dump_pileup_for_read(out, ref.data(), 0, kLength, *reads.front(), static_cast<Locus>(c.at));
    std::fclose(out);
    EXPECT_EQ(std::string(text, size), c.lines);
    std::free(text);
  }
}

TEST_F(LocusScanCases, TumourLogOdds) {
  // A = 3, R = 3, each entry 35: the log-odds the formula gives (worked
  // out apart from this code), well above the 2.0 threshold.
  run(over_locus(5, 3));
  EXPECT_NEAR(scan.tumorLod(kP), 8.72067829205166, 1e-12);
  EXPECT_EQ(scan.flags[kP], 0);
  // Two entries in 60 reads: 1.948, below it.
  run(over_locus(60, 2));
  EXPECT_NEAR(scan.tumorLod(kP), 1.9483044652811121, 1e-12);
  EXPECT_EQ(scan.flags[kP], kLowTumorLod);
  EXPECT_EQ(scan.flags[kP + 100], kNoTumorRead);
  // Normal reads alone: no tumour read covers the locus.
  run(over_locus(5, 3, "gN"));
  EXPECT_EQ(scan.flags[kP], kNoTumorRead);
  // A lower threshold activates it.
  LocusScanRules low;
  low.min_init_tumor_lod = 1.9f;
  run(over_locus(60, 2), low);
  EXPECT_EQ(scan.flags[kP], 0);
}

TEST_F(LocusScanCases, TheNormalRuleNeedsAllThreeParts) {
  struct Case {
    const char* name;
    std::vector<ReadSpec> normal;
    bool germline;  // --call_germline_sites
    int32_t flag;
  };
  const Case cases[] = {
      {"same allele, 4 of 10, sum 140", over_locus(10, 4, "gN"), false, kNormalEvidence},
      {"sum exactly 100", over_locus(10, 4, "gN", 20), false, 0},
      {"3 of 10 is not above 0.3", over_locus(10, 3, "gN", 40), false, 0},
      {"another allele", over_locus(10, 4, "gN", 30, 'G'), false, 0},
      {"germline sites called", over_locus(10, 4, "gN"), true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocusScanRules rules;
    rules.call_germline_sites = c.germline;
    run(over_locus(5, 3) + c.normal, rules);
    EXPECT_EQ(scan.flags[kP], c.flag);
  }
  // In a tumour-only run the normal's reads are not asked.
  LocusScanRules alone;
  alone.tumor_normal = false;
  run(over_locus(5, 3) + over_locus(10, 4, "gN"), alone);
  EXPECT_EQ(scan.flags[kP], 0);
}

TEST_F(LocusScanCases, GermlineAndPanelSites) {
  const std::string pos = std::to_string(kP + 1);
  VCFCache common(vcf("common.vcf", "c1\t" + pos + "\t.\tC\tT\t.\t.\tDP=3;AF=0.02,0.5\n").c_str(), {});
  VCFCache rare(vcf("rare.vcf", "c1\t" + pos + "\t.\tC\tT\t.\t.\tAF=0.005x\n").c_str(), {});
  // A deletion starting before the locus spans it.
  VCFCache spanning(vcf("span.vcf", "c1\t" + std::to_string(kP - 1) + "\t.\tAACG\tA\t.\t.\tAF=0.3\n").c_str(), {});
  VCFCache noAf(vcf("noaf.vcf", "c1\t" + pos + "\t.\tC\tT\t.\t.\tDP=9\n").c_str(), {});
  VCFCache elsewhere(vcf("else.vcf", "c1\t" + std::to_string(kP + 3) + "\t.\tA\tT\t.\t.\tAF=0.9\n").c_str(), {});
  for (VCFCache* c : {&common, &rare, &spanning, &noAf, &elsewhere}) {
    c->setContig("c1");
    c->advance(0, kLength);
  }
  LocusScanRules alone;
  alone.tumor_normal = false;
  struct Case {
    const char* name;
    VCFCache* germline;
    std::vector<VCFCache*> pons;
    bool callPon, callGermline;
    int32_t flag;
  };
  const Case cases[] = {
      {"AF=0.02,0.5 takes 0.02, above 0.01", &common, {}, false, false, kGermlineSite},
      {"AF=0.005x reads 0.005", &rare, {}, false, false, 0},
      {"a spanning deletion", &spanning, {}, false, false, kGermlineSite},
      {"no AF reads 0", &noAf, {}, false, false, 0},
      {"a record elsewhere", &elsewhere, {}, false, false, 0},
      {"germline sites called", &common, {}, false, true, 0},
      {"in the first panel", nullptr, {&rare, &elsewhere}, false, false, kPonSite},
      {"in the second panel", nullptr, {&elsewhere, &noAf}, false, false, kPonSite},
      {"panel sites called", nullptr, {&rare}, true, false, 0},
      {"in no panel", nullptr, {&elsewhere}, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocusScanRules rules = alone;
    rules.call_pon_sites = c.callPon;
    rules.call_germline_sites = c.callGermline;
    run(over_locus(5, 3), rules, c.germline, c.pons);
    EXPECT_EQ(scan.flags[kP], c.flag);
  }
  // A germline site in a tumour-normal run is left to the normal.
  run(over_locus(5, 3), LocusScanRules{}, &common);
  EXPECT_EQ(scan.flags[kP], 0);
}

// The dbgloc lines of each rule at the selected locus, byte for byte; the
// neighbours outside the selection print nothing.
TEST_F(LocusScanCases, DebugLinesOfEachRule) {
  const std::string pos = std::to_string(kP + 1);
  VCFCache common(vcf("common.vcf", "c1\t" + pos + "\t.\tC\tT\t.\t.\tAF=0.02,0.5\n").c_str(), {});
  VCFCache pon(vcf("pon.vcf", "c1\t" + pos + "\t.\tC\tG\t.\t.\t.\n").c_str(), {});
  for (VCFCache* c : {&common, &pon}) {
    c->setContig("c1");
    c->advance(0, kLength);
  }
  DebugLocations at;
  at.parse(("c1:" + pos + "-" + pos).c_str());
  debug = &at;
  LocusScanRules alone;
  alone.tumor_normal = false;
  const std::string tumour =
      "At locus " + pos + " tumorAltCount=3 tumorRefCount=2 tumorQualSum=105 tumorLOD=20.080104\n";
  const std::string normal = "At locus " + pos + " normalAltCount=4 normalQualSum=140\n";
  const std::string quiet = "At locus " + pos + " normalAltCount=0 normalQualSum=0\n";
  struct Case {
    const char* name;
    std::vector<ReadSpec> reads;
    LocusScanRules rules;
    VCFCache* germline;
    std::vector<VCFCache*> pons;
    std::string lines;
  };
  const Case cases[] = {
      {"active", over_locus(5, 3), {}, nullptr, {}, tumour + quiet + "Locus " + pos + " is active\n"},
      {"low log-odds", over_locus(60, 2), {}, nullptr, {},
       "At locus " + pos + " tumorAltCount=2 tumorRefCount=58 tumorQualSum=70 tumorLOD=4.486137\n" + "Locus " +
           pos + " is not active due to tumorLod(4.486137) < 4.605170\n"},
      {"the normal shows it", over_locus(5, 3) + over_locus(10, 4, "gN"), {}, nullptr, {},
       tumour + normal + "Locus " + pos + " is not active due to normalAltCount(4) > 3.000000 && normalQualSum 140 > 100\n"},
      {"a common germline allele", over_locus(5, 3), alone, &common, {},
       tumour + "Locus " + pos + " is not active due to germline af 0.020000 > 0.010000 \n"},
      {"a panel site", over_locus(5, 3), {}, nullptr, {&pon}, tumour + quiet + "Locus " + pos + " is not active due to pon\n"},
      {"no tumour read", over_locus(5, 3, "gN"), {}, nullptr, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    run(c.reads, c.rules, c.germline, c.pons);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.lines);
  }
}

}  // namespace
