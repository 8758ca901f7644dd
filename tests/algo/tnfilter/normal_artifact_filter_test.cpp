/*
 * Runs VCF lines through the filter registered as normal_artifact and checks the probabilities
 * that come back. Each line is parsed, handed to the filter, and answered with an empty list for
 * no opinion or with one number repeated for every ALT. That number is 0, 1, or a posterior taken
 * from NALOD and the clustering model's artifact prior. The filter reads the caller's model
 * through a pointer, so the model has to outlive it; a clone carries its own.
 */
#include "algo/tnfilter/normal_artifact_filter.h"

#include <gtest/gtest.h>

#include <cmath>

#include "algo/tnfilter/tnfilter_test_util.h"
#include "base/exception.h"

namespace {

using tnf::line;
using tnf::parse;

std::unique_ptr<TNFilter> normalArtifact(SomaticClustering& model, const std::string& normal = "NORMAL") {
  return find_tn_filter_builder("normal_artifact")->create({}, {"TUMOR", normal, &model}, "normal_artifact");
}

std::vector<double> predict(const TNFilter& f, const std::string& text) {
  auto l = parse(text);
  return f.predict(l->get(), {}, 0);
}

TEST(NormalArtifactFilter, NormalReadsAgainstErrorsAndNalod) {
  SomaticClustering model(1e6);
  model.setShared(true);
  auto f = normalArtifact(model);
  auto tumorOnly = normalArtifact(model, "");
  // NALOD -1: the normal's likelihood favours the artifact.
  const double fromNalod = posterior_not_somatic(-1 * std::log(10.0), model.log_variant_vs_artifact_prior);
  struct Case {
    const char* name;
    const TNFilter* filter;
    std::string line;
    std::vector<double> expected;  // empty: no opinion
  };
  // At AD 80,20 the tumour fraction is 0.2, so a tenth of it is 0.02: a normal of 99,1 gives 0.01
  // and scores 0, while 97,3 gives 0.03 and goes on to the error test. At MBQ 10 the error rate is
  // 0.1, about ten reads in 100, so three are no surprise and NALOD decides.
  const Case cases[] = {
      {"tumour only", tumorOnly.get(), line("A", "C", "TLOD=20;NALOD=-1;MBQ=30,30", "AD", "80,20", "95,5"), {}},
      {"no NALOD", f.get(), line("A", "C", "TLOD=20;MBQ=30,30", "AD", "80,20", "95,5"), {}},
      {"no TLOD", f.get(), line("A", "C", "NALOD=-1", "AD", "80,20", "95,5"), {}},
      {"clean normal", f.get(), line("A", "C", "TLOD=20;NALOD=-1;MBQ=30,30", "AD", "90,10", "100,0"), {0.0}},
      {"normal alts above errors", f.get(), line("A", "C", "TLOD=20;NALOD=-1;MBQ=30,30", "AD", "80,20", "95,5"),
       {1.0}},
      {"errors explain the normal at MBQ 10", f.get(),
       line("A", "C", "TLOD=20;NALOD=-1;MBQ=10,10", "AD", "80,20", "97,3"), {fromNalod}},
      {"normal alt below a tenth of the tumour's", f.get(),
       line("A", "C", "TLOD=20;NALOD=-1;MBQ=30,30", "AD", "80,20", "99,1"), {0.0}},
      // Quality 30 without MBQ: 3 alt reads of 100 are far beyond errors.
      {"no MBQ", f.get(), line("A", "C", "TLOD=20;NALOD=-1", "AD", "80,20", "97,3"), {1.0}},
      // MBQ 200 reads as 127: errors (1e-12.7) never explain 3 reads.
      {"MBQ above the table", f.get(), line("A", "C", "TLOD=20;NALOD=-1;MBQ=200,200", "AD", "80,20", "97,3"), {1.0}},
      {"MBQ below the table", f.get(), line("A", "C", "TLOD=20;NALOD=-1;MBQ=-5,-5", "AD", "80,20", "97,3"),
       {fromNalod}},
      // TLOD 5,9,9: the first largest is ALT 2, read at AD index 2 (clean
      // tumour ALT 1 would say 0; ALT 2's normal reads say artifact).
      {"largest TLOD picks the ALT", f.get(),
       line("A", "C,G", "TLOD=5,9;NALOD=-1,-1;MBQ=30,30,30", "AD", "60,0,40", "90,5,5"), {1.0, 1.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> p = predict(*c.filter, c.line);
    // The sizes must match before the loop, which indexes the expected values by the result's
    // length. This also tells no opinion apart from a zero.
    ASSERT_EQ(p.size(), c.expected.size());
    for (size_t i = 0; i < p.size(); ++i) EXPECT_DOUBLE_EQ(p[i], c.expected[i]);
  }
  // TLOD 5,9,9 over three ALTs: index 1, AD value 2.
  auto three = predict(*f, line("A", "C,G,T", "TLOD=5,9,9;NALOD=-1,-1,-1;MBQ=30,30,30,30", "AD", "50,0,40,10",
                                "90,0,10,0"));
  EXPECT_EQ(three, std::vector<double>(3, 1.0));
  // The normal's ten alt reads move to the third ALT, which ties at TLOD 9. Picking the last of
  // the tie would find them; the first has none, hence 0.
  auto notSecond = predict(*f, line("A", "C,G,T", "TLOD=5,9,9;NALOD=-1,-1,-1;MBQ=30,30,30,30", "AD",
                                    "50,0,40,10", "90,0,0,10"));
  EXPECT_EQ(notSecond, std::vector<double>(3, 0.0));
}

TEST(NormalArtifactFilter, ShortListsAreInconsistentFields) {
  SomaticClustering model(1e6);
  auto f = normalArtifact(model);
  // Each line is one value short in one list: NALOD, then the tumour's AD, then the normal's.
  for (const std::string& text :
       {line("A", "C,G", "TLOD=5,9;NALOD=-1", "AD", "60,0,40", "90,5,5"),
        line("A", "C,G", "TLOD=5,9;NALOD=-1,-1", "AD", "60,0", "90,5,5"),
        line("A", "C,G", "TLOD=5,9;NALOD=-1,-1", "AD", "60,0,40", "90,5")}) {
    SCOPED_TRACE(text);
    try {
      predict(*f, text);
      FAIL() << "no error";
    } catch (const InvalidArgument& e) {
      EXPECT_STREQ(e.what(), "Invalid VCF format with inconsistent number of fields at chr1:99");
    }
  }
}

TEST(NormalArtifactFilter, CloneOwnsItsModelCopy) {
  SomaticClustering model(1e6);
  auto f = normalArtifact(model);
  auto copy = f->clone();
  ASSERT_NE(copy, nullptr);
  // MBQ 10 leads to the NALOD answer, the one that depends on the prior changed below; a record
  // scored 0 or 1 would not show the change.
  const std::string text = line("A", "C", "TLOD=20;NALOD=-1;MBQ=10,10", "AD", "80,20", "97,3");
  const double before = predict(*copy, text)[0];
  model.log_variant_vs_artifact_prior = std::log(0.9);
  EXPECT_EQ(predict(*copy, text)[0], before);
  EXPECT_NE(predict(*f, text)[0], before);
}

}  // namespace
