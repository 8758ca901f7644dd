// Reading a VCF record as a single-base variant: which records are SNP
// records, the first sample's GT text, and which genotypes are
// heterozygous (a phased 0|1 included).
#include "algo/phasing/snp_event.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A parsed record of one line; the text stays alive with the holder.
struct Parsed {
  // The parser is handed a writable character buffer, so the line is copied into a vector and
  // given the terminating NUL that the string's iterators leave out. The flag turns true only when
  // parse returns 0.
  explicit Parsed(const std::string& line) : text(line.begin(), line.end()) {
    text.push_back('\0');
    ok = ev.parse(text.data()) == 0;
  }
  std::vector<char> text;
  VCFCache::Event ev;
  bool ok = false;
};

// POS is fixed at 101, which is 1-based; the tests expect it back as the 0-based 100.
std::string line(const std::string& ref, const std::string& alt, const std::string& format,
                 const std::string& sample) {
  return "chr1\t101\t.\t" + ref + "\t" + alt + "\t50\tPASS\t.\t" + format + "\t" + sample;
}

TEST(AssignSNPEvent, OneBaseRefAndSingleBaseAlternatesOnly) {
  struct Case {
    const char* ref;
    const char* alt;
    bool snp;
    // Expected alternate letters run together, compared only for accepted records: "G,T" gives
    // "GT", and the missing alternate "." is accepted with none.
    const char* alts;
  };
  const Case cases[] = {
      {"A", "G", true, "G"},    {"A", "G,T", true, "GT"}, {"A", ".", true, ""},   {"AC", "A", false, ""},
      {"A", "AT", false, ""},   {"A", "G,TC", false, ""}, {"A", "G,", false, ""}, {"A", "<DEL>", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ref) + " " + c.alt);
    Parsed p(line(c.ref, c.alt, "GT", "0/1"));
    ASSERT_TRUE(p.ok);
    PHASER::SNPEvent ev;
    ev.flags = 7;
    EXPECT_EQ(PHASER::assignSNPEvent(ev, p.ev), c.snp);
    // Chromosome and position are expected even when the record is refused, so a false return does
    // not mean an untouched event.
    EXPECT_EQ(ev.chr, "chr1");
    EXPECT_EQ(ev.pos, 100);
    EXPECT_EQ(ev.flags, 7);  // left alone
    if (c.snp) {
      EXPECT_EQ(ev.ref, 'A');
      EXPECT_EQ(std::string(ev.alts.begin(), ev.alts.end()), c.alts);
    }
  }
}

TEST(IsHetGenotype, TwoDifferentAllelesWhetherPhasedOrNot) {
  struct Case {
    const char* alt;
    const char* format;
    const char* sample;
    const char* gt;
    bool het;
  };
  // A missing allele counts as different from a called one: ./1 is heterozygous, ./. is not. GT is
  // found by its place in FORMAT, so DP:GT with 5:./1 gives ./1. Three alternates make even 0/1
  // fail, as do one or three alleles.
  const Case cases[] = {
      {"G", "GT", "0/1", "0/1", true},        {"G", "GT:DP", "1/0:5", "1/0", true},
      {"G", "DP:GT", "5:./1", "./1", true},   {"G", "GT", "0|1", "0|1", true},
      {"G,T", "GT", "1/2", "1/2", true},      {"G", "GT", "1/1", "1/1", false},
      {"G", "GT", "0/0", "0/0", false},       {"G", "GT", "./.", "./.", false},
      {"G", "DP", "5", "", false},            {"G", "GT:DP", ".", ".", false},
      {"G,T,C", "GT", "0/1", "0/1", false},   {"G", "GT", "0/1/1", "0/1/1", false},
      {"G", "GT", "1", "1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.sample);
    Parsed p(line("A", c.alt, c.format, c.sample));
    ASSERT_TRUE(p.ok);
    PHASER::SNPEvent ev;
    // The event must be filled first, because isHetGenotype takes it together with the record.
    ASSERT_TRUE(PHASER::assignSNPEvent(ev, p.ev));
    EXPECT_EQ(PHASER::getGenotypeText(p.ev), c.gt);
    EXPECT_EQ(PHASER::isHetGenotype(ev, p.ev), c.het);
  }
}

TEST(GenotypeAlleles, EveryAlleleCalledOrNone) {
  struct Case {
    const char* gt;
    bool called;
    std::vector<int> alleles;
  };
  // One missing or malformed allele fails the whole text, so ./1 gives false and not {1}.
  const Case cases[] = {
      {"0/1", true, {0, 1}},  {"2|1", true, {2, 1}}, {"0/1/1", true, {0, 1, 1}}, {"1", true, {1}},
      {"12/3", true, {12, 3}}, {"./1", false, {}},   {".", false, {}},          {"", false, {}},
      {"1/", false, {}},      {"x/1", false, {}},    {"-1/1", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gt);
    // Starting with a 7 shows that a called genotype replaces the old content: 0/1 must give {0,
    // 1}, not {7, 0, 1}. After a false return the content is not checked.
    std::vector<int> alleles = {7};
    EXPECT_EQ(PHASER::genotypeAlleles(c.gt, alleles), c.called);
    if (c.called) {
      EXPECT_EQ(alleles, c.alleles);
    }
  }
}

}  // namespace
