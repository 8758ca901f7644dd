/*
 * Checks the ranking of haplotypes: reference first, then higher score in millionths, then shorter
 * length, then bases in byte order. Pairs go through haplotype_less in both directions, and
 * haplotype_scaled_score is checked by itself. A last test hands the comparator to
 * std::stable_sort.
 */
#include "assembly/feature/haplotype_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "assembly/assembly_result_set.h"

namespace {

struct Hap {
  std::string bases;
  bool isRef;
  double score;
};

// Copies the bases and marks them as owned, so the haplotype does not depend on the lifetime of h.
std::unique_ptr<Haplotype> make(const Hap& h) {
  auto p = std::make_unique<Haplotype>();
  p->bases = copy_haplotype_bases(h.bases.data(), h.bases.size());
  p->ownsBases = true;
  p->len = h.bases.size();
  p->isRef = h.isRef;
  p->score = h.score;
  return p;
}

TEST(HaplotypeOrder, PairsCompareAsTheCallersRankThem) {
  struct Case {
    const char* name;
    Hap a, b;
    // Both false means that neither ranks before the other. In the 2148 case the better haplotype
    // is also the longer one, so a score comparison that fell through to length would give the
    // opposite answer.
    bool aFirst, bFirst;
  } cases[] = {
      {"reference first whatever the score", {"ACGT", true, 0}, {"AAAA", false, 50}, true, false},
      {"higher score first", {"ACGTA", false, 10}, {"ACGT", false, 8}, true, false},
      {"scores equal in millionths tie to length", {"ACGTA", false, 1.0000001}, {"ACGT", false, 1.0000002}, false,
       true},
      {"shorter first", {"ACG", false, 3}, {"ACGT", false, 3}, true, false},
      {"bases in byte order", {"ACGA", false, 3}, {"ACGT", false, 3}, true, false},
      {"equal haplotypes are unordered", {"ACGT", false, 3}, {"ACGT", false, 3}, false, false},
      // Read counts above 2147 leave the 32-bit range once scaled.
      {"3000 reads rank before 2000", {"ACGT", false, 3000}, {"ACGTA", false, 2000}, true, false},
      {"10000 reads rank before 2", {"ACGTA", false, 10000}, {"ACGT", false, 2}, true, false},
      {"2148 reads rank before 2147", {"ACGTA", false, 2148}, {"ACGT", false, 2147}, true, false},
      {"NaN ranks last", {"ACGT", false, std::numeric_limits<double>::quiet_NaN()}, {"ACGTA", false, 0}, false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = make(c.a), b = make(c.b);
    EXPECT_EQ(haplotype_less(a.get(), b.get()), c.aFirst);
    EXPECT_EQ(haplotype_less(b.get(), a.get()), c.bFirst);
    // std::stable_sort needs a strict weak order, in which nothing precedes itself.
    EXPECT_FALSE(haplotype_less(a.get(), a.get()));
  }
}

// Converting a double outside the int64_t range is undefined, so 1e300 and -1e300 have to be
// clamped to the limits instead of cast.
TEST(HaplotypeOrder, ScaledScoreIsExactWhereItFitsAndSaturatesBeyond) {
  EXPECT_EQ(haplotype_scaled_score(1.5), 1500000);
  EXPECT_EQ(haplotype_scaled_score(-1.5), -1500000);
  EXPECT_EQ(haplotype_scaled_score(10000), int64_t(10000) * 1000000);
  EXPECT_EQ(haplotype_scaled_score(1e300), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(haplotype_scaled_score(-1e300), std::numeric_limits<int64_t>::min());
}

TEST(HaplotypeOrder, StableSortOfHighDepthColours) {
  std::vector<Hap> haps{{"ACGTT", false, 2500}, {"ACGT", true, 0}, {"ACG", false, 9000}, {"ACGTA", false, 100}};
  std::vector<std::unique_ptr<Haplotype>> owned;
  std::vector<Haplotype*> order;
  for (const Hap& h : haps) {
    owned.push_back(make(h));
    order.push_back(owned.back().get());
  }
  // 2500 scales to 2500000000, which wrapped to 32 bits would be negative and put ACGTT behind
  // ACGTA.
  std::stable_sort(order.begin(), order.end(), haplotype_less);
  std::vector<std::string> got;
  for (Haplotype* h : order) got.emplace_back(h->bases, h->len);
  EXPECT_EQ(got, (std::vector<std::string>{"ACGT", "ACG", "ACGTT", "ACGTA"}));
}

}  // namespace
