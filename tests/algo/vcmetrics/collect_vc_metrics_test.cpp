// The allele classification behind CollectVCMetrics's record types, and the
// summary line's number formats.
#include "algo/vcmetrics/collect_vc_metrics.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Pairs each text with its length without the ending zero, so "" becomes an allele of length 0.
// The texts have to outlive the result wherever it refers to them; here they are string literals.
std::vector<VcAllele> alleles(const std::vector<const char*>& texts) {
  std::vector<VcAllele> out;
  for (const char* t : texts) out.push_back({t, int(std::strlen(t))});
  return out;
}

TEST(ClassifyAlleles, EachAltAddsItsKind) {
  struct Case {
    const char* ref;
    std::vector<const char*> alts;
    std::vector<bool> mask;  // empty: every ALT
    unsigned type;
  };
  const Case cases[] = {
      {"A", {"G"}, {}, kVcSnp},
      {"A", {"."}, {}, 0},
      {"A", {"A"}, {}, 0},
      {"AC", {"AC"}, {}, 0},
      {"AC", {"GT"}, {}, kVcMnp},
      {"A", {"AT"}, {}, kVcIndel},
      {"AT", {"A"}, {}, kVcIndel},
      {"A", {""}, {}, kVcIndel},
      {"A", {"<DEL>"}, {}, kVcOther},
      {"A", {".AT."}, {}, kVcOther},
      {"A", {"A[c1:5["}, {}, kVcIndel},  // one kind of bracket: an allele like any other
      {"A", {"A[c1:5]"}, {}, kVcOther},
      {"C", {"T", "<NON_REF>"}, {true, false}, kVcSnp},
      {"C", {"T", "<NON_REF>"}, {}, kVcSnp | kVcOther},
      {"A", {"G", "AT"}, {}, kVcSnp | kVcIndel},
      {"A", {"G", "AT"}, {false, true}, kVcIndel},
  };
  // The type is the OR of the kinds of the selected ALTs. A "." or an ALT equal to REF adds
  // nothing, so such a record has type 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ref) + " " + (c.alts.empty() ? "" : c.alts[0]));
    const std::vector<VcAllele> alts = alleles(c.alts);
    // A null mask selects every ALT. With {false, true} on A to G,AT only the second counts, which
    // leaves kVcIndel without kVcSnp.
    EXPECT_EQ(classifyAlleles({c.ref, int(std::strlen(c.ref))}, alts, c.mask.empty() ? nullptr : &c.mask), c.type);
  }
}

TEST(CollectVCMetricsCounts, CountsPrintInFullAndRatiosWithSixDigits) {
  CollectVCMetrics::Counts c;
  c.totalSnps = 3;
  c.knownSnps = 1;
  c.multiallelicSnps = 1234567;
  c.knownMultiallelicSnps = 999999;
  c.complexIndels = 20000000;
  c.knownComplexIndels = 1000000;
  c.knownTransitions = 2;
  c.knownTransversions = 3;
  c.finalize();
  // finalize() derives the missing fields: 3 - 1 = 2 novel SNPs, 1/3 = 0.333333 known, and 2/3 =
  // 0.666667 for known transitions over transversions. Large counts must not turn into exponent
  // form such as 2e+07, and fields without counts print as 0, not nan.
  EXPECT_EQ(c.line(), "3\t1\t2\t0\t0.333333\t0.666667\t0\t0\t0\t0\t0\t0\t0\t0\t1234567\t999999\t20000000\t1000000\t0\t0");
}

}  // namespace
