// The pileup somatic caller's tumour LOD kernels and read checks, against
// the formulas written out here and hand-made reads.
#include "algo/somatic/tnsnv_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "support/pileup_fixture.h"
#include "support/sam_reads.h"
#include "support/sam_run_fixture.h"

namespace {

// Checks the tumour LOD from the smallest step upwards: the increment of one base, the sum over a
// pileup, and the sum over reads at candidate positions. Expected values come from the formulas or
// from the one-base kernel, which the first test ties to those formulas. Separate tests cover the
// indel and noisy-read checks and the SAM dump. The likelihood tables are built once, on first
// use, and then shared read-only by the tests.
const LikelihoodTables& tables() {
  static const std::unique_ptr<LikelihoodTables> t = [] {
    auto p = std::make_unique<LikelihoodTables>();
    // 5 is also the base quality floor that LodFixture puts into its step.
    p->init(5);
    return p;
  }();
  return *t;
}

TEST(TumorLodIncrement, MatchesTheFractionModelAgainstTheReferenceOnlyModel) {
  const LikelihoodTables& t = tables();
  const uint8_t r = 0, k = 2;  // reference A, alternate G
  for (int q : {2, 10, 30, 60}) {
    for (double f : {0.0, 0.05, 0.3, 1.0}) {
      SCOPED_TRACE("q " + std::to_string(q) + " f " + std::to_string(f));
      // Phred scale: quality 30 gives an error probability of 0.001.
      const double e = std::pow(10.0, -q / 10.0);
      const double refOnly[4] = {std::log10(1 - e), std::log10(2 * e / 3), std::log10(e / 3), std::log10(2 * e / 3)};
      // A reference base is seen either from an alternate molecule misread as this one base, f * e
      // / 3, or from a reference molecule read correctly. The next check swaps the two roles.
      EXPECT_NEAR(tumor_lod_increment(t, r, k, 0, q, f),
                  std::log10(f * e / 3 + (1 - f) * (1 - e)) - refOnly[0], 1e-12);
      EXPECT_NEAR(tumor_lod_increment(t, r, k, 2, q, f), std::log10(f * (1 - e) + (1 - f) * e / 3) - refOnly[2],
                  1e-12);
      // A third base is an error under both models.
      EXPECT_EQ(tumor_lod_increment(t, r, k, 1, q, f), 0.0);
      EXPECT_EQ(tumor_lod_increment(t, r, k, 3, q, f), 0.0);
    }
  }
  // No fraction, no evidence either way; an alternate read at q30 speaks for it.
  EXPECT_NEAR(tumor_lod_increment(t, r, k, 2, 30, 0.0), 0.0, 1e-12);
  // With f 0.2 and e 0.001 the ratio is about 0.20007 / 0.00033, or 600, so the increment is near
  // 2.78. A reference base gives only about -0.1.
  EXPECT_GT(tumor_lod_increment(t, r, k, 2, 30, 0.2), 2.0);
  EXPECT_LT(tumor_lod_increment(t, r, k, 0, 30, 0.2), 0.0);
}

TEST(PileupTumorLod, SumsTheElementsOfTheViewOnly) {
  const LikelihoodTables& t = tables();
  // An element belongs to the view when it has all of these bits. Further bits do no harm, and a
  // view of 0 takes every element.
  const uint32_t finalView = 0xb8;
  std::vector<TNsnvPileupElement> pileup;
  // An empty pileup sums to zero.
  EXPECT_EQ(pileup_tumor_lod(t, pileup, finalView, 0, 2, false, 0.3), 0.0);
  auto element = [](uint32_t flags, uint8_t base, uint8_t qual) {
    TNsnvPileupElement e;
    e.flags = flags;
    e.base = base;
    e.qual = qual;
    return e;
  };
  // Both share some bits with 0xb8 but lack others, so a test for any common bit would wrongly
  // count them.
  pileup = {element(0x08, 2, 30), element(0x28, 0, 20)};
  EXPECT_EQ(pileup_tumor_lod(t, pileup, finalView, 0, 2, false, 0.3), 0.0);
  // The first two carry bits beyond the view and still count. The third is neither reference nor
  // alternate, so its increment is 0.
  pileup.push_back(element(0xb9, 2, 30));
  pileup.push_back(element(0xbb, 0, 25));
  pileup.push_back(element(0xb8, 3, 35));
  const double want = tumor_lod_increment(t, 0, 2, 2, 30, 0.3) + tumor_lod_increment(t, 0, 2, 0, 25, 0.3) +
                      tumor_lod_increment(t, 0, 2, 3, 35, 0.3);
  EXPECT_NEAR(pileup_tumor_lod(t, pileup, finalView, 0, 2, false, 0.3), want, 1e-12);
  // With no bits required, the two elements refused above join the sum.
  EXPECT_NEAR(pileup_tumor_lod(t, pileup, 0, 0, 2, false, 0.3),
              want + tumor_lod_increment(t, 0, 2, 2, 30, 0.3) + tumor_lod_increment(t, 0, 2, 0, 20, 0.3), 1e-12);
}

// With --min_base_qual 0 a quality-0 base reaches the kernels; its error
// probability is 1, so the reference-only model gives a reference base of it
// log10(0). It is no evidence and must leave every LOD finite and unchanged.
TEST(TumorLodIncrement, AQualityZeroBaseAddsNothing) {
  auto t = std::make_unique<LikelihoodTables>();
  t->init(0);
  // The comparison is exact, so a NaN or an infinity from log10(0) fails it too.
  for (uint8_t b = 0; b < 4; ++b)
    for (double f : {0.0, 0.1, 0.5}) {
      SCOPED_TRACE("base " + std::to_string(b) + " f " + std::to_string(f));
      EXPECT_EQ(tumor_lod_increment(*t, 0, 2, b, 0, f), 0.0);
    }
  TNsnvAlleles site;
  site.init_frac[2] = 0.2;
  site.allele_state[0] = 1;
  // The one-base form updates all the alleles of a site at once. It gets a reference base, then
  // the alternate, both at quality 0.
  accumulate_tumor_lods_one_base(*t, site, 0, 0, 0);
  accumulate_tumor_lods_one_base(*t, site, 0, 2, 0);
  for (double lod : site.init_lod) EXPECT_EQ(lod, 0.0);
  auto element = [](uint8_t base, uint8_t qual) {
    TNsnvPileupElement e;
    e.flags = 0xb8;
    e.base = base;
    e.qual = qual;
    return e;
  };
  const std::vector<TNsnvPileupElement> without{element(2, 30), element(0, 30)};
  std::vector<TNsnvPileupElement> with = without;
  // These carry the full view bits, so the view lets them in and only their quality can keep them
  // from changing the sum.
  with.push_back(element(0, 0));
  with.push_back(element(2, 0));
  const double lod = pileup_tumor_lod(*t, with, 0xb8, 0, 2, false, 0.5);
  EXPECT_TRUE(std::isfinite(lod));
  EXPECT_EQ(lod, pileup_tumor_lod(*t, without, 0xb8, 0, 2, false, 0.5));
}

TEST(CigarHasIndel, OnlyInsertionsAndDeletionsCount) {
  struct Case {
    const char* sam;
    bool indel;
  };
  // Soft clips and N skips also shift the read against the reference, yet they are not indels. One
  // inserted or deleted base is enough.
  const Case cases[] = {
      {"r\t0\tchr1\t1\t60\t10M\t*\t0\t0\tACGTACGTAC\t*", false},
      {"r\t0\tchr1\t1\t60\t2S6M2S\t*\t0\t0\tACGTACGTAC\t*", false},
      {"r\t0\tchr1\t1\t60\t5M2N5M\t*\t0\t0\tACGTACGTAC\t*", false},
      {"r\t0\tchr1\t1\t60\t5M1I4M\t*\t0\t0\tACGTACGTAC\t*", true},
      {"r\t0\tchr1\t1\t60\t5M3D5M\t*\t0\t0\tACGTACGTAC\t*", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sam);
    samtext::SamReads reads(std::string("@SQ\tSN:chr1\tLN:100\n") + c.sam + "\n");
    const Read& r = *reads.reads[0];
    EXPECT_EQ(cigar_has_indel(r.cigar, r.n_cigar), c.indel);
  }
}

TEST(NoisyRead, TagClipsAndMismatchQualitiesEachMakeAReadNoisy) {
  const std::string ref = "ACGTTGCAAGCTTACGGATCCATGCAGTCAGTACGATCGATTGCAGCTAGCTAGGATCCGATCGTAGCTAGCTGATCGATCGTAGCTAGCTACGGATCGA";
  ASSERT_EQ(ref.size(), 100u);
  // Changes offsets 10, 30, 50 and so on, each to a base that surely differs. With 100 bases there
  // is room for five.
  auto withMismatches = [&](int n) {
    std::string s = ref;
    for (int i = 0; i < n; ++i) {
      char& c = s[10 + 20 * i];
      c = c == 'A' ? 'C' : 'A';
    }
    return s;
  };
  // k clipped bases, then the reference from the alignment start.
  auto clipped = [&](int k) { return std::string(k, 'T') + ref.substr(0, 100 - k); };
  const std::string q30(100, '?');
  struct Case {
    const char* name;
    std::string cigar, seq, tags;
    bool noisy;
  };
  // The pairs sit on either side of a limit: 30 clipped bases of 100 are too many and 29 are not;
  // mismatch qualities adding up to 90 pass and 120 do not.
  const Case cases[] = {
      {"clean", "100M", ref, "", false},
      {"XT:A:M", "100M", ref, "\tXT:A:M", true},
      {"XT:A:U", "100M", ref, "\tXT:A:U", false},
      {"30 of 100 soft-clipped", "30S70M", clipped(30), "", true},
      {"29 of 100 soft-clipped", "29S71M", clipped(29), "", false},
      {"three q30 mismatches", "100M", withMismatches(3), "", false},
      {"four q30 mismatches", "100M", withMismatches(4), "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    samtext::SamReads reads("@SQ\tSN:chr1\tLN:1000\nr\t0\tchr1\t1\t60\t" + c.cigar + "\t*\t0\t0\t" + c.seq + "\t" +
                            q30 + c.tags + "\n");
    NoisyReadCheck check;
    // The window covers the whole alignment, so every mismatch can be seen.
    check.ref = ref.c_str();
    check.ref_start = 0;
    check.ref_end = static_cast<Locus>(ref.size());
    EXPECT_EQ(is_noisy_read(*reads.reads[0], check), c.noisy);
  }
}

TEST(DumpRead, PrintsTheSamColumnsWithQualitiesPlus33) {
  // The mate contig is given as an equals sign but is expected back as the contig's name.
  samtext::SamReads reads("@SQ\tSN:chr1\tLN:1000\nread7\t163\tchr1\t101\t37\t2S6M\t=\t151\t58\tACGTACGT\t#+5?IIII\n");
  char buf[256] = {};
  FILE* f = fmemopen(buf, sizeof buf, "w");
  ASSERT_NE(f, nullptr);
  dump_read(f, *reads.reads[0], "chr1");
  // Closing flushes the stream, so the buffer is compared only after it.
  std::fclose(f);
  EXPECT_STREQ(buf, "read7\t163\tchr1\t101\t37\t2S6M\tchr1\t151\t58\tACGTACGT\t#+5?IIII\n");
}

}  // namespace

namespace {

// Reads of a tumour (sample index 0) and a normal (1) over one candidate
// position; each read is (sample, start, base at the candidate, its
// quality, MAPQ).
struct LodFixture {
  static constexpr int kCandidate = 100;
  struct Spec {
    int sample, start;
    char base;
    int qual, mapq;
  };

  // Makes forward reads of 40 bases that copy the reference at quality 30, then sets base and
  // quality at the candidate alone. Step and list point into the fixture itself, so it must not be
  // copied or moved.
  explicit LodFixture(const std::vector<Spec>& specs) : ref(samrun::bases(200, 3)) {
    std::string sam = "@SQ\tSN:chr1\tLN:200\n";
    for (size_t i = 0; i < specs.size(); ++i) {
      const Spec& s = specs[i];
      std::string seq = ref.substr(s.start, 40), qual(40, '?');
      // A read from 70 meets the candidate at offset 30. One from 20 would need offset 80, past
      // its end, so it stays pure reference.
      const int at = kCandidate - s.start;
      if (at >= 0 && at < 40) {
        seq[at] = s.base;
        qual[at] = static_cast<char>(33 + s.qual);
      }
      sam += "r" + std::to_string(i) + "\t0\tchr1\t" + std::to_string(s.start + 1) + "\t" + std::to_string(s.mapq) +
             "\t40M\t*\t0\t0\t" + seq + "\t" + qual + "\n";
    }
    reads = std::make_unique<samtext::SamReads>(sam);
    groups[0].sampleIndex = 0;
    groups[1].sampleIndex = 1;
    for (size_t i = 0; i < specs.size(); ++i) {
      reads->reads[i]->rg = &groups[specs[i].sample];
      list.push_back(reads->reads[i].get());
    }
    // rank[i] is the number of candidates before position i, and one entry more than the window is
    // long lets an exclusive end be looked up. A read over 70 to 110 has ranks 0 and 1, hence one
    // candidate; a read over 20 to 60 has 0 and 0, hence none.
    for (int i = 0; i <= 200; ++i) rank[i] = i > kCandidate ? 1 : 0;
    step.tables = &tables();
    step.tumor_index = 0;
    step.min_base_qual = 5;
    step.begin = 0;
    step.end = 200;
    step.ref_window = ref.c_str();
    step.candidates = candidates;
    step.rank = rank;
  }

  std::string ref;
  std::unique_ptr<samtext::SamReads> reads;
  ReadGroupInfo groups[2];
  std::list<Read*> list;
  // The second entry is the window end, which closes the list and is not a candidate.
  Locus candidates[2] = {kCandidate, 200};
  int32_t rank[201];
  InitialLodStep step;
};

TEST(InitialTumorLod, SumsTheIncrementsOfTheCountedTumourBases) {
  // Must use the same length and seed as the fixture, or r would not be the reference base at the
  // candidate.
  const std::string ref = samrun::bases(200, 3);
  const char r = ref[LodFixture::kCandidate];
  const char alt = pileup::other_base(r, 1), third = pileup::other_base(r, 2), fourth = pileup::other_base(r, 3);
  std::vector<LodFixture::Spec> specs;
  for (int i = 0; i < 6; ++i) specs.push_back({0, 70 + i, r, 30, 60});
  for (int i = 0; i < 3; ++i) specs.push_back({0, 80 + i, alt, 30, 60});
  specs.push_back({0, 90, third, 30, 60});
  // None of these count: a normal read, a MAPQ-0 read, a base below the
  // quality floor, and a read that ends before the candidate.
  specs.push_back({1, 91, alt, 30, 60});
  specs.push_back({0, 92, alt, 30, 0});
  specs.push_back({0, 93, alt, 4, 60});
  specs.push_back({0, 20, alt, 30, 60});
  LodFixture fx(specs);
  // One entry per position of the window, which begins at 0, so the index is the position itself.
  std::vector<TNsnvAlleles> sites(200);
  TNsnvAlleles& site = sites[LodFixture::kCandidate];
  const uint8_t ri = base_index[static_cast<uint8_t>(r)], ai = base_index[static_cast<uint8_t>(alt)];
  const uint8_t ti = base_index[static_cast<uint8_t>(third)], fi = base_index[static_cast<uint8_t>(fourth)];
  site.allele_state[ri] = 1;  // the reference
  site.allele_state[ti] = 2;  // screened out: never updated
  site.init_frac[ai] = 0.3;
  // No read carries this base. Its LOD comes from the reference reads alone and must fall below
  // zero.
  site.init_frac[fi] = 0.05;
  accumulate_initial_tumor_lods(fx.step, fx.list, sites.data());
  const LikelihoodTables& t = tables();
  for (uint8_t k : {ai, fi}) {
    SCOPED_TRACE(static_cast<int>(k));
    const double f = site.init_frac[k];
    // The bases that count all have quality 30.
    const double e = std::pow(10.0, -3.0);
    // Written out from the models: reference reads, alternate reads and
    // the third base, which is an error under both.
    const double refRead = std::log10(f * e / 3 + (1 - f) * (1 - e)) - std::log10(1 - e);
    // For the fourth base an alternate read is an error under both models and adds 0. For the
    // alternate at f 0.3, six reference reads give about -0.93 and three alternate reads about
    // 8.86, together near 7.93.
    const double altRead = k == ai ? std::log10(f * (1 - e) + (1 - f) * e / 3) - std::log10(e / 3)
                                   : std::log10(2 * e / 3) - std::log10(2 * e / 3);
    EXPECT_NEAR(site.init_lod[k], 6 * refRead + 3 * altRead, 1e-9);
    EXPECT_NEAR(site.init_lod[k], 6 * tumor_lod_increment(t, ri, k, ri, 30, f) +
                                      3 * tumor_lod_increment(t, ri, k, ai, 30, f),
                1e-12);
  }
  // The reference and the screened-out base keep their initial zero, although reads show both.
  EXPECT_EQ(site.init_lod[ri], 0.0);
  EXPECT_EQ(site.init_lod[ti], 0.0);
  // Reads overlap many positions, but only the candidate may be written.
  for (int p = 0; p < 200; ++p) {
    if (p == LodFixture::kCandidate) continue;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(sites[p].init_lod[k], 0.0) << p;
  }
}

}  // namespace
