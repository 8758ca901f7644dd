// The values the pileup somatic caller's records take from their inputs:
// the panel count of a panel-of-normals record and the names of the
// failure reasons.
#include "algo/somatic/tnsnv_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/somatic/tnsnv_site.h"
#include "vcf/vcf_event.h"

namespace {

TEST(ObservedInNormals, SumsTheCountsOfTheInfoKeyAcAlone) {
  struct Case {
    const char* info;
    int want;
  };
  const Case cases[] = {
      {"AC=3,2;AF=0.1", 5},
      {"AC=4", 4},
      // Keys that merely end in AC are other keys.
      {"MLEAC=2;AC=5", 5},
      {"XAC=7;AF=0.1", 0},
      {"AF=0.1;AC=1,1,1", 3},
      {"AF=0.1", 0},
      {".", 0},
      {"DB;AC=2", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.info);
    std::string line = std::string("chr1\t100\t.\tA\tG\t.\tPASS\t") + c.info;
    std::vector<char> text(line.begin(), line.end());
    text.push_back(0);
    VCFEvent ev;
    ASSERT_EQ(ev.parse(text.data()), 0);
    EXPECT_EQ(observed_in_normals(&ev), c.want);
  }
  EXPECT_EQ(observed_in_normals(nullptr), 0);
}

TEST(FailureNames, SetBitsInOutputOrderJoinedBySeparator) {
  EXPECT_EQ(failure_names(0, ','), "");
  EXPECT_EQ(failure_names(kFstarTumorLod | kTriallelicSite, ','), "fstar_tumor_lod,triallelic_site");
  EXPECT_EQ(failure_names(kStrandArtifact | kNormalLod | kPoorMappingRegionAltMapq, ';'),
            "normal_lod;strand_artifact;poor_mapping_region_alternate_allele_mapq");
}

}  // namespace
