// Whole runs of the pileup genotyper on hand-made reads: which SNP sites
// the pileup evidence makes, with what genotypes and likelihoods, per base
// quality, mapping quality, mate overlap, deletions, samples and ploidy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pileup_fixture.h"
#include "support/driver_in_child.h"
#include "support/sam_run_fixture.h"

namespace {

using pileup::ReadSpec;
using samrun::q;

const std::string kRef = samrun::bases(600, 11);
constexpr int kSite = 300;  // 0-based


// A run of `driver -r REF -i BAM --algo Genotyper WORDS out.vcf.gz`.
class GenotyperRun {
 public:
  GenotyperRun(const std::string& ref, const std::vector<ReadSpec>& reads, int samples = 1) {
    EXPECT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"chr1", ref}}));
    EXPECT_TRUE(samrun::write_bam(dir.file("in.bam"), pileup::sam_text(ref, reads, samples)));
  }
  // The query lines of the sites in region (all sites when empty).
  std::string call(const std::vector<std::string>& words, const std::string& region = "",
                   const std::string& format = "%POS %REF %ALT %QUAL %FILTER[ %GT %PL]\\n") {
    const std::string out = dir.file("out.vcf.gz");
    std::vector<std::string> argv{"driver", "-t", "2", "-r", dir.file("ref.fa"), "-i", dir.file("in.bam"),
                                  "--algo", "Genotyper"};
    argv.insert(argv.end(), words.begin(), words.end());
    argv.push_back(out);
    ProcessResult r = driver_in_child(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string cmd = "bcftools query -f '" + format + "' " + (region.empty() ? "" : "-r " + region + " ") + q(out);
    ProcessResult qr = run_shell(cmd);
    EXPECT_EQ(qr.status, 0) << qr.err;
    return qr.out;
  }
  TempDir dir;
};

// alt reads with altBase at kSite in quality altQual, refCount with the
// reference base in q30.
std::vector<ReadSpec> het(int alt, int refCount, char altBase, int altQual = 30) {
  std::vector<ReadSpec> reads = pileup::covering(kSite, alt, altBase, altQual);
  pileup::append(reads, pileup::covering(kSite, refCount, 0, 30));
  return reads;
}

// Reads, Genotyper words and the sites the run writes.
struct Case {
  const char* name;
  std::vector<ReadSpec> reads;
  std::vector<std::string> words;
  std::string expected;
};

std::vector<ReadSpec> with_mapq(std::vector<ReadSpec> reads, int mapq) {
  for (auto& r : reads) r.mapq = mapq;
  return reads;
}

TEST(GenotyperSnp, PileupEvidenceDecidesTheCallAndItsLikelihoods) {
  const char ref = kRef[kSite], alt = pileup::other_base(kRef[kSite]);
  const std::string site = "301 " + std::string(1, ref) + " " + std::string(1, alt) + " ";
  std::vector<ReadSpec> oneDeletion = het(9, 10, alt);
  ReadSpec del;
  del.start = kSite - 20;
  del.delAt = kSite - 1;
  del.delLen = 3;
  oneDeletion.push_back(del);
  std::vector<ReadSpec> twoDeletions = het(9, 9, alt);
  twoDeletions.push_back(del);
  twoDeletions.push_back(del);
  const Case cases[] = {
      {"heterozygous at q30", het(6, 6, alt), {}, site + "141.77 . 0/1 170,0,170\n"},
      {"ALT bases below q17 add no likelihood", het(10, 6, alt, 10), {}, ""},
      {"the same bases count from min_base_qual 10", het(10, 6, alt, 10), {"--min_base_qual", "10"},
       site + "68.77 . 0/1 97,0,160\n"},
      {"q30 in reads of MAPQ 20 scores as 20", with_mapq(het(6, 6, alt), 20), {}, site + "83.77 . 0/1 112,0,112\n"},
      {"without the cap q30 stays 30", with_mapq(het(6, 6, alt), 20), {"--cap_base_qual", "0"},
       site + "141.77 . 0/1 170,0,170\n"},
      {"one deletion in 20 reads is still genotyped", oneDeletion, {}, site + "223.77 . 0/1 252,0,286\n"},
      {"two deletions in 20 reads are too many", twoDeletions, {}, ""},
      {"ploidy 1", pileup::covering(kSite, 8, alt), {"--ploidy", "1"}, site + "248 . 1 278,0\n"},
      {"ploidy 3", het(4, 8, alt), {"--ploidy", "3"}, site + "78.91 . 0/0/1 106,0,12,245\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GenotyperRun run(kRef, c.reads);
    EXPECT_EQ(run.call(c.words), c.expected);
  }
}

// Two reads of one fragment: the overlapping mates (flags 99 and 147,
// template 300, so no adapter clip) at kSite with the given bases.
std::vector<ReadSpec> mates(char b1, int q1, char b2, int q2) {
  ReadSpec a, b;
  a.start = b.start = kSite - 20;
  a.flag = 99;
  b.flag = 147;
  a.name = b.name = "pair";
  a.mate = b.mate = "=";
  a.mpos = b.mpos = kSite - 20;
  a.tlen = 300;
  b.tlen = -300;
  a.subs[kSite] = b1;
  a.quals[kSite] = q1;
  b.subs[kSite] = b2;
  b.quals[kSite] = q2;
  return {a, b};
}

TEST(GenotyperSnp, OverlappingMatesAreOneObservationOfTheirFragment) {
  const char ref = kRef[kSite], alt = pileup::other_base(kRef[kSite]);
  std::vector<ReadSpec> singleA = {mates(ref, 30, alt, 10)[0]};
  singleA[0].flag = 0;
  singleA[0].mate = "*";
  singleA[0].mpos = -1;
  singleA[0].tlen = 0;
  std::vector<ReadSpec> twoFragments = mates(alt, 30, alt, 30);
  twoFragments[1].name = "other";
  twoFragments[0].flag = twoFragments[1].flag = 0;
  twoFragments[0].mate = twoFragments[1].mate = "*";
  twoFragments[0].tlen = twoFragments[1].tlen = 0;
  const std::string format = "%POS[ %PL]\\n";
  const std::vector<std::string> all = {"--emit_mode", "all"};
  // A q30 with its mate's C q10: the evidence of the A alone.
  EXPECT_EQ(GenotyperRun(kRef, mates(ref, 30, alt, 10)).call(all, "chr1:301", format),
            GenotyperRun(kRef, singleA).call(all, "chr1:301", format));
  // Two agreeing mates are one fragment: weaker against REF than two
  // fragments with the same bases.
  std::string pair = GenotyperRun(kRef, mates(alt, 30, alt, 30)).call(all, "chr1:301", format);
  std::string two = GenotyperRun(kRef, twoFragments).call(all, "chr1:301", format);
  int pairRefPL = std::stoi(pair.substr(4)), twoRefPL = std::stoi(two.substr(4));
  EXPECT_LT(pairRefPL, twoRefPL) << pair << two;
  EXPECT_GE(pairRefPL, 30) << pair;
}

TEST(GenotyperSnp, SamplesWithDifferentBestAltsShareOneSite) {
  const char ref = kRef[kSite], c1 = pileup::other_base(ref, 1), c2 = pileup::other_base(ref, 2);
  std::vector<ReadSpec> reads = pileup::covering(kSite, 6, c1, 30, "rg0");
  pileup::append(reads, pileup::covering(kSite, 6, 0, 30, "rg0"));
  pileup::append(reads, pileup::covering(kSite, 6, c2, 30, "rg1"));
  pileup::append(reads, pileup::covering(kSite, 6, 0, 30, "rg1"));
  GenotyperRun run(kRef, reads, 2);
  std::string got = run.call({}, "", "%POS %REF %ALT[ %GT %PL]\\n");
  EXPECT_EQ(got, "301 " + std::string(1, ref) + " " + c1 + "," + c2 +
                     " 0/1 170,0,170,188,188,376 0/2 170,188,376,0,188,170\n");
}

TEST(GenotyperSnp, ReferenceCallsAndSitesWithoutEvidenceFollowTheEmitMode) {
  std::vector<ReadSpec> homRef = pileup::covering(kSite, 12, 0);
  std::vector<ReadSpec> allN = pileup::covering(kSite, 8, 'N');
  const Case cases[] = {
      {"a reference site is not a variant", homRef, {}, ""},
      {"confident mode writes the reference call", homRef, {"--emit_mode", "confident"}, "301 A . 64.23 . 0/0 .\n"},
      {"N bases give depth but no data", allN, {}, ""},
      {"in mode all the site without data has no QUAL", allN, {"--emit_mode", "all"}, "301 A . . . ./. .\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GenotyperRun run(kRef, c.reads);
    EXPECT_EQ(run.call(c.words, "chr1:301"), c.expected);
  }
}

TEST(GenotyperSnp, AmbiguousReferenceBasesAreNotGenotyped) {
  std::string ref = kRef;
  ref[kSite] = 'R';
  ref[kSite + 5] = 'Y';
  ref[kSite + 8] = 'N';
  std::vector<ReadSpec> reads;
  for (int p : {kSite, kSite + 5, kSite + 8, kSite + 12}) pileup::append(reads, pileup::covering(p, 8, pileup::other_base(kRef[p])));
  GenotyperRun run(ref, reads);
  // Only the plain base carries a call; every position of mode all but the
  // three ambiguous ones gets a record.
  EXPECT_EQ(run.call({}, "", "%POS %REF %ALT\\n"), "313 " + std::string(1, kRef[kSite + 12]) + " " +
                                                       std::string(1, pileup::other_base(kRef[kSite + 12])) + "\n");
  std::string all = run.call({"--emit_mode", "all"}, "chr1:290-320", "%POS\\n");
  std::string expected;
  for (int p = 290; p <= 320; ++p)
    if (p != kSite + 1 && p != kSite + 6 && p != kSite + 9) expected += std::to_string(p) + "\n";
  EXPECT_EQ(all, expected);
}

TEST(GenotyperSnp, EmitAllWithoutReadsWritesEveryBaseWithMissingQual) {
  std::string ref = kRef.substr(0, 200);
  for (int p = 50; p < 60; ++p) ref[p] = 'N';
  GenotyperRun run(ref, {});
  std::string out = run.call({"--emit_mode", "all"}, "", "%POS %ALT %QUAL\\n");
  std::string expected;
  for (int p = 0; p < 200; ++p)
    if (p < 50 || p >= 60) expected += std::to_string(p + 1) + " . .\n";
  EXPECT_EQ(out, expected);
}

}  // namespace
