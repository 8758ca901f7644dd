// The active-region trimmer.
#include "assembly/trimmer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "assembly/hap_test_util.h"

namespace {

// Prints the half-open interval and leaves the contig out, so a region that is still at its
// initial value shows as [-1,-1).
std::string loc(const GenomeLoc& g) { return "[" + std::to_string(g.start) + "," + std::to_string(g.stop) + ")"; }

// A reference haplotype at [1000, 2000) without repeats longer than a few
// bases, and haplotypes made from it.
struct TrimFixture {
  std::string ref;
  std::unique_ptr<Haplotype> reference;
  std::vector<std::unique_ptr<Haplotype>> owned;
  std::vector<Haplotype*> haps;

  // Seed 99 yields the same reference on every platform, because the output of mt19937 is fixed by
  // the standard. A base equal to its predecessor is replaced by the next one in ACGT, T wrapping
  // to A, so no two neighbours match and no homopolymer arises by chance.
  TrimFixture() {
    std::mt19937 rng(99);
    const char* units = "ACGT";
    for (int i = 0; i < 1000; ++i) {
      char b = units[rng() % 4];
      if (i > 0 && b == ref.back()) b = units[(std::string(units).find(b) + 1) % 4];
      ref += b;
    }
    reference = make_reference(ref, 1000);
    // The reference stays at index 0, where setRef replaces it. It also counts as a haplotype, so
    // a fixture with one variant yields two trimmed haplotypes.
    haps.push_back(reference.get());
  }
  // Call this before adding haplotypes: they copy ref when they are made and would keep the old
  // bases. Assigning reference frees the previous haplotype, so haps[0] has to be pointed at the
  // new one.
  void setRef(int pos, const std::string& bases) {
    ref.replace(size_t(pos - 1000), bases.size(), bases);
    reference = make_reference(ref, 1000);
    haps[0] = reference.get();
  }
  // The raw pointers in haps stay valid when owned grows, because only the unique_ptrs move, not
  // the haplotypes they hold.
  Haplotype* add(const std::string& bases, const std::string& cigar) {
    owned.push_back(make_haplotype(bases, 1000, cigar));
    haps.push_back(owned.back().get());
    return owned.back().get();
  }
  Haplotype* snp(int pos) {
    std::string alt = ref;
    alt[size_t(pos - 1000)] = alt[size_t(pos - 1000)] == 'A' ? 'C' : 'A';
    return add(alt, "1000M");
  }
  // pos is the first deleted base, while the event is anchored one base earlier. deletion(1520, 2)
  // gives 520M2D478M and an event spanning [1519,1522).
  Haplotype* deletion(int pos, int n) {
    const int p = pos - 1000;
    return add(ref.substr(0, size_t(p)) + ref.substr(size_t(p + n)),
               std::to_string(p) + "M" + std::to_string(n) + "D" + std::to_string(1000 - p - n) + "M");
  }
  // The bases go in before pos, so the anchor is pos - 1: insertion(1351, "GG") gives 351M2I649M,
  // anchored at 1350.
  Haplotype* insertion(int pos, const std::string& bases) {
    const int p = pos - 1000;
    return add(ref.substr(0, size_t(p)) + bases + ref.substr(size_t(p)),
               std::to_string(p) + "M" + std::to_string(bases.size()) + "I" + std::to_string(1000 - p) + "M");
  }
};

struct Regions {
  bool changed;
  std::string trimmed, extended;
  std::vector<std::string> haps;  // start-stop of each trimmed haplotype
};

// Runs one of the two trimming entry points and turns its results into strings. The extension has
// no effect when repeats is true. Both output regions start at -1, so a call that leaves them
// alone can be told from one that sets them.
Regions run(const Trimmer& t, const TrimFixture& f, GenomeLoc region, int extension, bool repeats,
            const std::vector<Event>& given = {}) {
  region.contigName = kTestContig;
  GenomeLoc trimmed{-1, -1, nullptr}, extended{-1, -1, nullptr};
  std::vector<std::unique_ptr<Haplotype>> out;
  const bool changed =
      repeats ? t.trimAroundRepeats(region, *f.reference, f.haps, given, trimmed, extended, out, nullptr)
              : t.trim(region, extension, *f.reference, f.haps, given, trimmed, extended, out, nullptr);
  Regions r{changed, loc(trimmed), loc(extended), {}};
  for (const auto& h : out) r.haps.push_back(loc(h->genomeLoc));
  return r;
}

TEST(Trimmer, SnpRegionsArePaddedWithinTheRegion) {
  struct Case {
    const char* name;
    int snp;
    bool variantSpanOnly;
    int extension;
    const char* trimmed;
    const char* extended;
  };
  // A SNP wants 20 bases on each side: 1500 gives [1480,1521). The trimmed region is clipped to
  // [1300,1700), and the extended one grows on both sides by the larger shortfall, up to the
  // extension. At 1305 the left side has 5 of its 20 bases, so 15 are added to both ends of
  // [1300,1326), giving [1285,1341).
  const Case cases[] = {
      {"padded snp", 1500, false, 25, "[1480,1521)", "[1480,1521)"},
      {"variant span only", 1500, true, 25, "[1500,1501)", "[1480,1521)"},
      {"variant span, small extension", 1500, true, 5, "[1500,1501)", "[1495,1506)"},
      {"near the region start", 1305, false, 25, "[1300,1326)", "[1285,1341)"},
      {"near the region end", 1695, false, 100, "[1675,1700)", "[1659,1716)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrimFixture f;
    f.snp(c.snp);
    Trimmer t;
    t.variantSpanOnly = c.variantSpanOnly;
    const Regions r = run(t, f, {1300, 1700}, c.extension, false);
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(r.trimmed, c.trimmed);
    EXPECT_EQ(r.extended, c.extended);
    // Two haplotypes, the reference and the SNP, are both cut to the extended region rather than
    // the trimmed one.
    EXPECT_EQ(r.haps, std::vector<std::string>(2, c.extended));
  }
}

TEST(Trimmer, IndelsTakeTheLargerPaddingAndEventsOutsideLeaveTheRegion) {
  TrimFixture f;
  f.snp(1500);
  f.deletion(1520, 2);
  Trimmer t;
  t.maxExtension = 300;
  Regions r = run(t, f, {1300, 1700}, 1000, false);
  // With an indel present the padding is 150 for the whole span: 1500 - 150 = 1350 on the SNP's
  // side, and 1522 + 150 = 1672 past the deletion's end.
  EXPECT_EQ(r.trimmed, "[1350,1672)");
  EXPECT_EQ(r.extended, "[1350,1672)");

  // The only event lies beyond 1700, so there is nothing to trim to and the region comes back
  // whole.
  TrimFixture outside;
  outside.snp(1900);
  t.variantSpanOnly = true;
  r = run(t, outside, {1300, 1700}, 0, false);
  EXPECT_EQ(r.trimmed, "[1300,1700)");

  // With the reference alone there are no events at all: trim returns false and leaves its outputs
  // as they were.
  TrimFixture none;
  r = run(t, none, {1300, 1700}, 25, false);
  EXPECT_FALSE(r.changed);
  EXPECT_EQ(r.trimmed, "[-1,-1)");
  EXPECT_TRUE(r.haps.empty());
  // Given events count like the haplotypes' own.
  Event given;
  given.kind = Event::SUBSTITUTION;
  given.loc = {1500, 1501, kTestContig};
  // variantSpanOnly is still set from above, so the trimmed region is just the given event's
  // single base.
  r = run(t, none, {1300, 1700}, 25, false, {given});
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(r.trimmed, "[1500,1501)");
}

TEST(Trimmer, RepeatPaddingFollowsTheTandemRepeat) {
  struct Case {
    const char* name;
    const char* context;  // written at 1399
    bool insertion;
    const char* bases;  // inserted bases
    int padding;
  };
  // A repeat of two or more units pads by its length plus 75, anything else by 150. An inserted
  // unit counts too: AC put before ACAC makes three units, 2 * 3 + 75 = 81. TAGC holds only part
  // of a unit after the anchor, so it falls back to 150.
  const Case cases[] = {
      {"deletion at a homopolymer start", "GAAAAAAAAAAC", false, "", 85},
      {"dinucleotide, partial unit after", "TAGC", true, "AC", 150},
      {"dinucleotide, two units after", "TACACG", true, "AC", 2 * 3 + 75},
      {"trinucleotide deletion", "TCAGCAGCAGT", false, "", 9 + 75},
      {"no repeat", "TGCA", false, "", 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrimFixture f;
    f.setRef(1399, c.context);
    const std::string context = c.context;
    // After the anchor at 1399: delete one unit or insert the bases.
    Haplotype* h = c.insertion ? f.insertion(1400, c.bases)
                               : f.deletion(1400, context[1] == context[2] ? 1 : context.size() > 8 ? 3 : 1);
    std::vector<Event> events;
    h->getEvents(*f.reference, events, 0);
    ASSERT_EQ(events.size(), 1u);
    Trimmer t;
    EXPECT_EQ(t.repeatPaddingOf(events[0], *f.reference), c.padding);
    t.maxExtension = 1000;
    const Regions r = run(t, f, {1300, 1700}, 0, true);
    EXPECT_EQ(r.trimmed, loc(events[0].loc));
    // The padding goes on both sides of the event and may leave the active region: an insertion at
    // [1399,1400) with padding 150 reaches [1249,1550), though the region starts at 1300.
    EXPECT_EQ(r.extended, loc({events[0].loc.start - c.padding, events[0].loc.stop + c.padding, nullptr}));
  }
}

TEST(Trimmer, ExtendAroundIndelsMovesEdgesOffIndels) {
  TrimFixture f;
  f.insertion(1351, "GG");  // anchor 1350
  Trimmer t;
  t.variantSpanOnly = true;
  t.extendAroundIndels = true;
  const Regions r = run(t, f, {1300, 1700}, 0, false);
  EXPECT_EQ(r.trimmed, "[1350,1351)");
  // The extension is 0, so the two extra bases on each side come only from moving the edges away
  // from the insertion.
  EXPECT_EQ(r.extended, "[1348,1353)");
  EXPECT_EQ(r.haps, std::vector<std::string>(2, "[1348,1353)"));
}

TEST(Trimmer, ExtendByDeletionsWidensTheHaplotypeRegion) {
  TrimFixture f;
  f.deletion(1351, 3);  // anchor 1350, span [1350, 1354)
  Trimmer t;
  t.variantSpanOnly = true;
  t.extendByDeletions = true;
  const Regions r = run(t, f, {1300, 1700}, 0, false);
  EXPECT_EQ(r.extended, "[1350,1354)");
  // Only the haplotypes are cut wider, by four bases on each side; the reported extended region
  // keeps the deletion's own span.
  EXPECT_EQ(r.haps, std::vector<std::string>(2, "[1346,1358)"));
}

TEST(Trimmer, DebugReportListsRegionsAndHaplotypes) {
  TrimFixture f;
  Haplotype* alt = f.snp(1500);
  Trimmer t;
  char* text = nullptr;
  size_t size = 0;
  // The stream sets text and size when it is flushed or closed, so they are read only after
  // fclose. The buffer is malloc'ed and belongs to the test, which frees it at the end.
  FILE* out = open_memstream(&text, &size);
  ASSERT_NE(out, nullptr);
  GenomeLoc trimmed, extended;
  std::vector<std::unique_ptr<Haplotype>> cut;
  t.trim({1300, 1700, kTestContig}, 25, *f.reference, f.haps, {}, trimmed, extended, cut, out);
  fclose(out);
  // The trimmed region [1480,1521) starts at offset 480 and is 41 bases long. The report prints it
  // 1-based and inclusive, as 1481-1521.
  const std::string refPart = f.ref.substr(480, 41), altPart = std::string(alt->bases + 480, 41);
  auto line = [&](const std::string& bases, bool isRef, const std::string& events) {
    return "bases=" + bases + ",len=41,GenomeLoc=chr1:1481-1521,isRef=" + (isRef ? "t" : "f") +
           ",score=0*.001,cigar=41M,events=EventMap{" + events + "}\n";
  };
  const std::string refLine = line(refPart, true, "");
  const std::string altLine = line(altPart, false, "chr1:1501-1501/" + altPart.substr(20, 1) + ",");
  // The numbered haplotypes are listed in the order of their bases, so which comes first depends
  // on the base the SNP changed.
  const bool refFirst = refPart < altPart;
  EXPECT_EQ(std::string(text, size),
            "after trim :\nactive region chr1:1481-1521\nextended active region chr1:1481-1521\n"
            "haplotype region chr1:1481-1521\nrefHaplotype : " + refLine +
                "0 : " + (refFirst ? refLine : altLine) + "1 : " + (refFirst ? altLine : refLine));
  free(text);
}

}  // namespace
