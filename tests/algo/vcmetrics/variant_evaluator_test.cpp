// The record helpers every evaluator shares: the record view, genotype
// codes, the FILTER and transition tests, and allele concordance.
#include "algo/vcmetrics/variant_evaluator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A parsed record over its own copy of the line (tabs as "|" for reading).
struct Line {
  // The parameter hides the member of the same name and has been moved from, so the body has to
  // say this->text. The event is parsed in the member's buffer, which lives as long as the event
  // does.
  explicit Line(std::string text) : text(std::move(text)) {
    for (char& ch : this->text)
      if (ch == '|') ch = '\t';
    EXPECT_EQ(event.parse(this->text.data()), 0);
  }
  std::string text;
  VCFCache::Event event;
};

// The less obvious rows: an ALT of "." counts as no allele but still gives alt1Len 1; "<DEL>" also
// reports 1, not its five characters, and stays symbolic even when REF is five bases long. With
// several ALTs alt1Len belongs to the first.
TEST(BuildAlleleInfo, TypeAndAlleleCount) {
  struct Case {
    const char* line;
    unsigned type;
    int nAlt;
    int alt1Len;
  };
  const Case cases[] = {
      {"c1|10|.|A|G|.|.|.", VariantEvaluator::kSnp, 1, 1},
      {"c1|10|.|A|.|.|.|.", 0, 0, 1},
      {"c1|10|.|A|G,T|.|.|.", VariantEvaluator::kSnp, 2, 1},
      {"c1|10|.|AC|GT|.|.|.", VariantEvaluator::kMnp, 1, 2},
      {"c1|10|.|ACG|TTT|.|.|.", VariantEvaluator::kMnp, 1, 3},
      {"c1|10|.|A|AT|.|.|.", VariantEvaluator::kIndel, 1, 2},
      {"c1|10|.|A|<DEL>|.|.|.", VariantEvaluator::kSymbolic, 1, 1},
      {"c1|10|.|ACGTA|<DEL>|.|.|.", VariantEvaluator::kSymbolic, 1, 1},
      {"c1|10|.|A|G,AT|.|.|.", VariantEvaluator::kSnp | VariantEvaluator::kIndel, 2, 1},
      {"c1|10|.|A|A|.|.|.", 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Line l(c.line);
    const VariantEvaluator::AlleleInfo info = buildAlleleInfo(&l.event, 2);
    EXPECT_EQ(info.track, 2);
    EXPECT_EQ(info.type, c.type);
    EXPECT_EQ(info.nAlt, c.nAlt);
    EXPECT_EQ(info.alt1Len, c.alt1Len);
  }
}

TEST(GenotypeCodes, OneCodePerSampleColumn) {
  struct Case {
    const char* line;
    std::vector<int> codes;
  };
  // Codes are 0 for ./., 1 for 0/0, 2 for two equal ALTs, 3 for 0/1 and -1 for the rest,
  // half-missing and haploid calls among them. Since each "|" becomes a tab, "1|1:5" is two
  // haploid columns and not a phased genotype, which makes eight samples in the first line. A
  // record without sample columns still gives a single -1.
  const Case cases[] = {
      {"c1|10|.|A|G|.|.|.|GT:DP|0/0:3|0/1:4|1|1:5|./.|.|0/.|2/2", {1, 3, -1, -1, 0, -1, -1, 2}},
      {"c1|10|.|A|G|.|.|.|GT|1", {-1}},
      {"c1|10|.|A|G|.|.|.", {-1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Line l(c.line);
    std::vector<int> codes;
    genotypeCodes(buildAlleleInfo(&l.event, 0), codes);
    EXPECT_EQ(codes, c.codes);
  }
}

TEST(RecordTests, FilterAndTransition) {
  struct Case {
    const char* filter;
    bool passes;
  };
  // The whole FILTER text decides: missing, empty or exactly PASS passes, while PASS followed by
  // another filter does not.
  for (const Case& c : {Case{".", true}, Case{"PASS", true}, Case{"", true}, Case{"LowQual", false},
                        Case{"PASS;q10", false}}) {
    SCOPED_TRACE(c.filter);
    Line l(std::string("c1|10|.|A|G|.|") + c.filter + "|.");
    EXPECT_EQ(filterPasses(l.event), c.passes);
  }
  EXPECT_TRUE(isTransition('A', 'G'));
  EXPECT_TRUE(isTransition('T', 'C'));
  EXPECT_FALSE(isTransition('A', 'C'));
  // Only upper-case bases are recognised, so callers with lower-case bases get false.
  EXPECT_FALSE(isTransition('a', 'g'));
}

TEST(AllelesConcordant, SwappedBiallelicAndSubsetOfAlleles) {
  struct Case {
    const char* eval;
    const char* comp;
    bool concordant;
  };
  // The test is not symmetric. Every eval allele has to occur in comp, so A to G agrees with A to
  // G,T but not the other way round. A biallelic pair with REF and ALT swapped agrees too.
  const Case cases[] = {
      {"A|G", "G|A", true},
      {"A|G", "A|G", true},
      {"A|G", "A|T", false},
      {"A|G,T", "A|G", false},
      {"A|G", "A|G,T", true},
      {"A|<DEL>", "A|<DEL>", true},
      {"A|AT", "A|ATT", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.eval) + " vs " + c.comp);
    // Both records sit at the same position and each owns its text, so only the alleles can decide
    // the result.
    Line e(std::string("c1|10|.|") + c.eval + "|.|.|.");
    Line k(std::string("c1|10|.|") + c.comp + "|.|.|.");
    EXPECT_EQ(allelesConcordant(buildAlleleInfo(&e.event, 0), buildAlleleInfo(&k.event, 0)), c.concordant);
  }
}

}  // namespace
