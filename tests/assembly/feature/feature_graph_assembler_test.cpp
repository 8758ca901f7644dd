/*
 * Checks which haplotypes the feature graph assembler proposes for a 60-base window, along with
 * their order, scores, CIGARs and diagnostic text. Tests describe reads as alignment rows built
 * from a shared reference, with SNPs or indels planted at known positions. Most pass the rows to a
 * helper that runs the assembler and copies out what it finds, because the result set dies with
 * the call. Others call the region test and check its counters, or compare fresh, reused and
 * pooled assemblers on the same seeded rows.
 */
#include "assembly/feature/feature_graph_assembler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "assembly/cigar_utils.h"
#include "assembly/feature/fg_test_util.h"
#include "support/test_pool.h"

namespace {

using namespace fgtest;

constexpr int kStart = 100, kLen = 60;
const std::string kRef = window(kLen, 5);

// Steps k places through ACGT and wraps round, so T with k = 1 gives A. Any k from 1 to 3 gives a
// different base, and two different k give two different alleles. The base must be one of these
// four letters.
char alt(char b, int k = 1) { return "ACGT"[(std::string("ACGT").find(b) + size_t(k)) % 4]; }

// The window with SNPs at the given positions.
std::string withSnps(const std::vector<int>& at, int k = 1) {
  std::string s = kRef;
  // Positions are contig coordinates, so 115 changes index 15, and they must lie in 100 to 159.
  // The base is read from s, not kRef, so a position listed twice is stepped twice.
  for (int p : at) s[size_t(p - kStart)] = alt(s[size_t(p - kStart)], k);
  return s;
}

// n reads of 40 bases from 100 of a haplotype with the window's coordinates.
std::string reads(int n, const std::string& hap, const std::string& name) {
  std::string rows;
  // The reads cover 100 to 139 only, so a SNP planted further right would not be seen. The number
  // keeps read names distinct.
  for (int i = 0; i < n; ++i) rows += row(name + std::to_string(i), 100, "40M", hap.substr(0, 40));
  return rows;
}

// The vectors run in parallel: index i in each describes the same haplotype, in the order of the
// result set.
struct Result {
  std::vector<std::string> bases;
  std::vector<double> scores;
  std::vector<std::string> cigars;
  std::vector<bool> isRef;
  std::string diag;
};

// The parameters are taken by value, so the pointer handed to the assembler stays valid for the
// whole call, even for a default argument.
Result assemble(const std::string& rows, FeatureGraphParam p = FeatureGraphParam(), int debug = 0) {
  Reads r(rows);
  auto ref = reference(kRef, kStart);
  AssemblyResultSet set;
  FeatureGraphAssembler fg(&p, debug);
  char* buf = nullptr;
  size_t len = 0;
  FILE* diag = open_memstream(&buf, &len);
  fg.setDiagnostics(diag);
  fg.assemble(*ref, r.clips, set);
  // open_memstream settles the buffer and length on a flush or close, so the stream is closed
  // before they are read. The buffer then belongs to the caller and is released with free.
  fclose(diag);
  Result out;
  out.diag.assign(buf, len);
  free(buf);
  for (const Haplotype* h : set.haplotypes) {
    out.bases.emplace_back(h->bases, h->len);
    out.scores.push_back(h->score);
    out.cigars.push_back(CigarUtils::toString(h->cigar));
    out.isRef.push_back(h->isRef);
    EXPECT_EQ(h->genomeLoc.start, kStart);
    // The location is the reference span, so it ends at 160 even for a haplotype with an insertion
    // or deletion.
    EXPECT_EQ(h->genomeLoc.stop, kStart + kLen);
    EXPECT_STREQ(h->genomeLoc.contigName, kContig);
  }
  return out;
}

TEST(FeatureGraphAssembler, CandidatesFollowTheFeatures) {
  // Removes positions 130 to 132, matching the 30M3D of the rows below.
  const std::string del = kRef.substr(0, 30) + kRef.substr(33);
  const std::string ins = kRef.substr(0, 30) + "GG" + kRef.substr(30);
  FeatureGraphParam noMax;
  // Zero means no candidates beside the reference, not an unlimited number.
  noMax.maxHaplotype = 0;
  FeatureGraphParam one;
  one.maxHaplotype = 1;
  FeatureGraphParam raw;
  raw.normalizeCigar = false;
  struct Case {
    const char* name;
    std::string rows;
    FeatureGraphParam param;
    std::vector<std::string> bases;
    std::vector<double> scores;
  } cases[] = {
      {"all reads match the reference", reads(6, kRef, "r"), {}, {kRef}, {0}},
      {"trans SNPs with 10 and 8 reads", reads(10, withSnps({115}), "a") + reads(8, withSnps({135}), "b"), {},
       {kRef, withSnps({115}), withSnps({135})}, {0, 10, 8}},
      {"the colour order decides, not the read order", reads(8, withSnps({135}), "b") + reads(10, withSnps({115}), "a"),
       {}, {kRef, withSnps({115}), withSnps({135})}, {0, 10, 8}},
      {"one haplotype at most", reads(10, withSnps({115}), "a") + reads(8, withSnps({135}), "b"), one,
       {kRef, withSnps({115})}, {0, 10}},
      {"no haplotype at all", reads(10, withSnps({115}), "a") + reads(8, withSnps({135}), "b"), noMax, {kRef}, {0}},
      {"three alleles at one feature, score 0",
       reads(3, kRef, "r") + reads(3, withSnps({120}, 1), "a") + reads(3, withSnps({120}, 2), "b"), {},
       {kRef, withSnps({120}, 1), withSnps({120}, 2)}, {0, 0, 0}},
      {"homozygous deletion as a single feature", [&] {
         std::string rows;
         // 30M3D20M uses 50 read bases, so 50 are cut from the haplotype; the insertion rows use
         // 30 + 2 + 20 = 52.
         for (int i = 0; i < 5; ++i) rows += row("d" + std::to_string(i), 100, "30M3D20M", del.substr(0, 50));
         return rows;
       }(),
       {}, {kRef, del}, {0, 0}},
      {"homozygous insertion, raw CIGAR", [&] {
         std::string rows;
         for (int i = 0; i < 5; ++i) rows += row("i" + std::to_string(i), 100, "30M2I20M", ins.substr(0, 52));
         return rows;
       }(),
       raw, {kRef, ins}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result got = assemble(c.rows, c.param);
    EXPECT_EQ(got.bases, c.bases);
    EXPECT_EQ(got.scores, c.scores);
    // This must be fatal, as the next check reads the first element.
    ASSERT_FALSE(got.isRef.empty());
    EXPECT_TRUE(got.isRef[0]);
    for (size_t i = 1; i < got.isRef.size(); ++i) EXPECT_FALSE(got.isRef[i]);
  }
}

// With normalisation off, the CIGAR is pieced together from the reads' own indels. With it on, the
// CIGAR must equal what haplotypeRefCigar makes of the finished bases.
TEST(FeatureGraphAssembler, CigarsAreSplicedOrRealigned) {
  const std::string ins = kRef.substr(0, 30) + "GG" + kRef.substr(30);
  std::string insRows;
  for (int i = 0; i < 5; ++i) insRows += row("i" + std::to_string(i), 100, "30M2I20M", ins.substr(0, 52));
  FeatureGraphParam raw;
  raw.normalizeCigar = false;
  Result spliced = assemble(insRows, raw);
  ASSERT_EQ(spliced.cigars.size(), 2u);
  // The reads end after 20M, but the haplotype runs to the window's end, so the last match grows
  // to 30M.
  EXPECT_EQ(spliced.cigars[1], "30M2I30M");

  Result normalised = assemble(insRows);
  ASSERT_EQ(normalised.bases.size(), 2u);
  Cigar expect;
  // The expected CIGAR is computed, not written out, as alignment may place the insertion
  // elsewhere in a repeat.
  ASSERT_TRUE(haplotypeRefCigar(kRef.data(), kRef.size(), ins.data(), ins.size(), expect));
  EXPECT_EQ(normalised.cigars[1], CigarUtils::toString(expect));

  Result snps = assemble(reads(10, withSnps({115}), "a") + reads(8, withSnps({135}), "b"));
  for (const std::string& c : snps.cigars) EXPECT_EQ(c, "60M");
}

TEST(FeatureGraphAssembler, DiagnosticsOnDebugFlag4) {
  const std::string rows = reads(10, withSnps({115}), "a") + reads(8, withSnps({135}), "b");
  Result quiet = assemble(rows, {}, 0);
  EXPECT_EQ(quiet.diag, "");
  Result coverage = assemble(rows, {}, 1);
  // Searching backwards from index 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(coverage.diag.rfind("Features covered by color:\n", 0), 0u);
  EXPECT_EQ(coverage.diag.find("haplotype: "), std::string::npos);

  Result d = assemble(rows, {}, 4);
  // Indexes 15 and 35 are positions 115 and 135 in a window that starts at 100.
  const char r115 = kRef[15], r135 = kRef[35];
  const std::string a115(1, alt(r115)), a135(1, alt(r135));
  // The ten a reads carry the SNP at 115 and the reference base at 135, which gives the path with
  // (10); the eight b reads give the reverse. Locations print one-based and inclusive, so 100 to
  // 160 half open appears as 101-160. A score of 10 prints as 10000*.001.
  for (const std::string& line : {
           "Features at chr1:115(" + std::string(1, r115) + ",20) " + a115 + "(10) " + r115 + "(8) \n",
           "Features at chr1:135(" + std::string(1, r135) + ",20) " + r135 + "(10) " + a135 + "(8) \n",
           "0:115_" + a115 + "+1:135_" + r135 + "+(10)\n",
           "0:115_" + std::string(1, r115) + "+1:135_" + a135 + "+(8)\n",
           std::string("Features covered by color:\n"),
           "Features at chr1:115(" + std::string(1, r115) + ",20) " + a115 + "(10) " + r115 + "(8) \n",
           std::string("total haplotype: 3 \n"),
           std::string("select 3 haplotypes\n"),
           "haplotype 0 : bases=" + kRef + ",len=60,GenomeLoc=chr1:101-160,isRef=t,score=0*.001,cigar=60M \n",
           "haplotype 1 : bases=" + withSnps({115}) + ",len=60,GenomeLoc=chr1:101-160,isRef=f,score=10000*.001,cigar=60M \n",
       }) {
    // Each line is searched for on its own, so neither their order nor a repeated line is checked
    // here.
    EXPECT_NE(d.diag.find(line), std::string::npos) << line << "\nin:\n" << d.diag;
  }
  EXPECT_NE(d.diag.find("haplotype: bases=" + withSnps({135})), std::string::npos);
}

TEST(FeatureGraphAssembler, SoftClipGroupDiagnostics) {
  FeatureGraphParam p;
  p.extendSoftclip = true;
  std::string rows;
  // The aligned 30 bases end at 130, so the trailing clip stands for positions 130 to 139.
  for (int i = 0; i < 3; ++i) rows += row("t" + std::to_string(i), 100, "30M10S", kRef.substr(0, 40));
  // The alignment starts at 120 after ten clipped bases, so the leading clip stands for 110 to 119
  // and the row takes its bases from index 10.
  for (int i = 0; i < 2; ++i) rows += row("l" + std::to_string(i), 120, "10S30M", kRef.substr(10, 40));
  Result d = assemble(rows, p, 4);
  std::string reversedClip = kRef.substr(10, 10);
  // A leading clip is printed outwards from the alignment, so its text is reversed, while the
  // positions it generates are listed in rising order.
  std::reverse(reversedClip.begin(), reversedClip.end());
  std::string leading = "leading softclip at chr1:120 " + reversedClip + " generates ";
  for (int k = 0; k < 10; ++k) leading += std::to_string(110 + k) + ":" + kRef[size_t(10 + k)] + " ";
  std::string trailing = "trailing softclip at chr1:130 " + kRef.substr(30, 10) + " generates ";
  for (int k = 0; k < 10; ++k) trailing += std::to_string(130 + k) + ":" + kRef[size_t(30 + k)] + " ";
  const size_t at = d.diag.find(leading + "\n");
  EXPECT_NE(at, std::string::npos) << d.diag;
  // Searching from the leading group's place also checks that the trailing group comes after it.
  EXPECT_NE(d.diag.find(trailing + "\n", at), std::string::npos) << d.diag;
  // Clips that repeat the reference add only reference alleles.
  EXPECT_EQ(d.bases, std::vector<std::string>{kRef});
}

TEST(FeatureGraphAssembler, RegionTestCountsOutcomes) {
  FeatureGraphParam p;
  struct Case {
    const char* name;
    std::string rows;
    int outcome;
    std::string diag;  // a line it must write
  } cases[] = {
      {"no feature", reads(5, kRef, "r"), FeatureGraphAssembler::NO_FEATURE, ""},
      {"two haplotypes pass", reads(5, withSnps({115, 135}), "a") + reads(5, kRef, "b"), FeatureGraphAssembler::PASS,
       "PASS TEST\n"},
      {"three alleles fail",
       reads(3, kRef, "r") + reads(3, withSnps({120}, 1), "a") + reads(3, withSnps({120}, 2), "b"),
       FeatureGraphAssembler::MULTI_ALLELE, "NOT PASS TEST : feature size > 2 at chr1:120\n"},
      {"conflicting scaffolds fail",
       reads(5, withSnps({115, 135}), "a") + reads(5, kRef, "b") + reads(5, withSnps({115}), "c"),
       FeatureGraphAssembler::CONFLICT, "NOT PASS TEST : scaffolds conflict ( "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reads r(c.rows);
    auto ref = reference(kRef, kStart);
    FeatureGraphAssembler fg(&p, 1);
    char* buf = nullptr;
    size_t len = 0;
    FILE* diag = open_memstream(&buf, &len);
    fg.setDiagnostics(diag);
    // Index 0 of each counter holds the total and indexes 1 to 4 the outcomes. They are zeroed
    // here, so the checks below see this one region only.
    FeatureGraphAssembler::Counters regions{}, bases{}, depth{};
    std::vector<Interval> failing;
    fg.testRegion(*ref, r.clips, regions, bases, depth, failing);
    fclose(diag);
    std::string text(buf, len);
    free(buf);
    // Checking all four outcomes shows that the region is counted under exactly one of them.
    for (int k = 1; k < 5; ++k) EXPECT_EQ(regions[size_t(k)], k == c.outcome ? 1 : 0) << k;
    EXPECT_EQ(regions[0], 1);
    EXPECT_EQ(bases[0], kLen);
    EXPECT_EQ(bases[size_t(c.outcome)], kLen);
    // Each read contributes its 40 bases, so the ten reads of the passing case give 400.
    EXPECT_EQ(depth[0], int64_t(r.clips.size()) * 40);
    EXPECT_EQ(depth[size_t(c.outcome)], depth[0]);
    const bool fails = c.outcome == FeatureGraphAssembler::MULTI_ALLELE || c.outcome == FeatureGraphAssembler::CONFLICT;
    // Only regions with too many alleles or conflicting scaffolds are listed as failing; one
    // without features is not.
    ASSERT_EQ(failing.size(), fails ? 1u : 0u);
    if (fails) {
      EXPECT_EQ(failing[0].start, Locus(kStart));
      EXPECT_EQ(failing[0].end, Locus(kStart + kLen));
    }
    if (!c.diag.empty()) {
      EXPECT_NE(text.find(c.diag), std::string::npos) << text;
    }
  }
}

// Regions with variants planted by seed: a reference, two haplotypes, reads.
std::string regionRows(unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<int> a, b;
  // The three SNPs are dealt out between the two haplotypes, and one may get none and stay equal
  // to the reference. Positions run from 102 to 137, inside the 40 bases that the reads cover.
  for (int k = 0; k < 3; ++k) (rng() % 2 ? a : b).push_back(102 + int(rng() % 36));
  std::string rows = reads(int(4 + rng() % 6), withSnps(a), "a") + reads(int(3 + rng() % 5), withSnps(b), "b");
  // One read with its own two neighbouring SNPs adds alleles with little support.
  rows += reads(1, withSnps({110, 111}), "noise");
  return rows;
}

std::string regionText(const std::string& rows, const FeatureGraphAssembler& fg) {
  Reads r(rows);
  auto ref = reference(kRef, kStart);
  AssemblyResultSet set;
  fg.assemble(*ref, r.clips, set);
  std::string text;
  // The full text of each haplotype is compared, so a change in order shows up as well as a change
  // in content.
  for (const Haplotype* h : set.haplotypes) text += h->toString(true) + "\n";
  return text;
}

TEST(FeatureGraphAssembler, ReusedAndThreadedRunsMatchFreshOnes) {
  FeatureGraphParam p;
  constexpr unsigned kRegions = 24;
  std::vector<std::string> rows, fresh(kRegions), reused(kRegions), threaded(kRegions);
  // The rows are built once and shared, so the runs differ only in how the assembler is used.
  for (unsigned i = 0; i < kRegions; ++i) rows.push_back(regionRows(i));
  for (unsigned i = 0; i < kRegions; ++i) fresh[i] = regionText(rows[i], FeatureGraphAssembler(&p, 0));
  FeatureGraphAssembler one(&p, 0);
  // One assembler works through all regions in turn, so anything left over from one would show in
  // the text of the next.
  for (unsigned i = 0; i < kRegions; ++i) reused[i] = regionText(rows[i], one);
  EXPECT_EQ(reused, fresh);
  // One worker tests the pool without overlap, and eight let regions run at the same time.
  for (int workers : {1, 8}) {
    SCOPED_TRACE(workers);
    {
      TestPool pool(workers);
      std::vector<std::future<void>> done;
      for (unsigned i = 0; i < kRegions; ++i) {
        // The index is copied because the loop moves on, while rows and results are captured by
        // reference and outlive the tasks. Each task writes only its own element.
        thread_coop::task_type t([&, i] { threaded[i] = regionText(rows[i], FeatureGraphAssembler(&p, 0)); });
        done.push_back(t.get_future());
        pool.pool.enqueue(std::move(t));
      }
      // Waiting here, inside the pool's scope, makes every result complete before the comparison
      // and rethrows a task's exception.
      for (auto& f : done) f.get();
    }
    EXPECT_EQ(threaded, fresh);
  }
  // The regions differ, so equal texts are no accident.
  EXPECT_NE(fresh[0], fresh[1]);
}

}  // namespace
