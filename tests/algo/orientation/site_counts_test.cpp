/*
 * Feeds finalize() raw counts per base and mapping qualities, and checks the alt base, the ref and
 * alt counts with their F1R2 parts, the depth and the median it derives from them.
 */
#include "algo/orientation/site_counts.h"

#include <gtest/gtest.h>

using namespace orientation;

namespace {

// Both arrays run in the order A, C, G, T, so {2, 5, 0, 2} means two A, five C and two T.
SiteCounts counted(const std::string& context, std::array<int32_t, 4> bases, std::array<int32_t, 4> f1r2,
                   std::vector<int32_t> mapQuals) {
  SiteCounts s;
  s.context = context;
  s.baseCounts = bases;
  s.f1r2Counts = f1r2;
  s.mapQuals = std::move(mapQuals);
  return s;
}

}  // namespace

TEST(OrientationSiteCounts, FinalizeChoosesTheAltBaseAndCounts) {
  struct Case {
    const char* name;
    SiteCounts site;
    char alt;
    int ref, refF1R2, altCount, altF1R2, depth, median;
  } cases[] = {
      {"reference only", counted("ACG", {0, 9, 0, 0}, {0, 4, 0, 0}, {60, 60}), 'N', 9, 4, 0, 0, 9, 60},
      {"one alt", counted("ACG", {0, 5, 0, 1}, {0, 2, 0, 1}, {30, 40, 50}), 'T', 5, 2, 1, 1, 6, 40},
      {"tie takes the earlier base", counted("ACG", {2, 5, 0, 2}, {0, 2, 0, 2}, {}), 'A', 5, 2, 2, 0, 9, 0},
      {"a later base needs more", counted("ACG", {2, 5, 3, 2}, {1, 2, 3, 2}, {}), 'G', 5, 2, 3, 3, 12, 0},
      {"even count: truncated mean", counted("AAA", {4, 0, 0, 0}, {0, 0, 0, 0}, {61, 40}), 'N', 4, 0, 0, 0, 4, 50},
      {"even count rounds down", counted("AAA", {4, 0, 0, 0}, {0, 0, 0, 0}, {40, 49, 50, 60}), 'N', 4, 0, 0, 0, 4, 49},
      {"N in the context", counted("ACN", {0, 9, 0, 3}, {0, 4, 0, 3}, {60}), 'N', 0, 0, 0, 0, 0, 0},
      {"N in the middle", counted("ANG", {1, 9, 0, 3}, {0, 4, 0, 3}, {60}), 'N', 0, 0, 0, 0, 0, 0},
  };
  // finalize() writes its results into the site itself, hence the reference that is not const.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.site.finalize();
    EXPECT_EQ(c.site.altBase, c.alt);
    EXPECT_EQ(c.site.refCount, c.ref);
    EXPECT_EQ(c.site.refF1R2Count, c.refF1R2);
    EXPECT_EQ(c.site.altCount, c.altCount);
    EXPECT_EQ(c.site.altF1R2Count, c.altF1R2);
    // Depth counts all four bases, not just ref plus alt: {2, 5, 0, 2} gives 9, although ref and
    // alt make 7.
    EXPECT_EQ(c.site.depth, c.depth);
    // An even number of qualities averages the middle two and truncates: 40, 49, 50, 60 gives
    // 49.5, so 49.
    EXPECT_EQ(c.site.medianMapQual, c.median);
  }
}
