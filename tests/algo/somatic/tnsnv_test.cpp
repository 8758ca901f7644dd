// The pileup somatic caller's frame: which read groups are the tumour and
// the normal.
#include "algo/somatic/tnsnv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/exception.h"
#include "sam/read_group.h"

namespace {

// Read groups in header order, each with its sample, named g0, g1, ...; the
// sample index is the order of first appearance, as the header merge
// numbers them.
struct Groups {
  // The first loop fills ids completely before the second takes c_str() from it, so no later
  // push_back can move the strings while those pointers are in use.
  explicit Groups(std::vector<std::string> sampleNames) : names(std::move(sampleNames)) {
    // Distinct sample names in order of first appearance; a name's position here becomes its
    // sampleIndex. For {"N", "T", "T"} the three groups get 0, 1, 1.
    std::vector<std::string> seen;
    for (size_t i = 0; i < names.size(); ++i) ids.push_back("g" + std::to_string(i));
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string& n = names[i];
      ReadGroupInfo rg;
      rg.id = ids[i].c_str();
      rg.sample = n.c_str();
      // The search runs to seen.size() when the name is new, so index is already the number the
      // name gets once it is appended.
      int index = 0;
      while (index < static_cast<int>(seen.size()) && seen[index] != n) ++index;
      if (index == static_cast<int>(seen.size())) seen.push_back(n);
      rg.sampleIndex = index;
      groups.push_back(rg);
    }
  }
  std::vector<std::string> names;
  std::vector<std::string> ids;
  std::vector<ReadGroupInfo> groups;
};

// A case with a message must throw InvalidArgument with exactly that text; a case without one must
// return the expected names and indexes.
TEST(TNsnvSamples, SetUpsThatCannotNameBothSamplesFailWithTheirMessage) {
  struct Case {
    const char* name;
    std::vector<std::string> samples;
    bool detectPon;
    std::string tumor, normal;
    std::string message;  // empty: accepted
    std::string wantTumor = "";
    // -1 is the index expected for a normal that was not named. Rejected cases never read
    // wantTumor or the indexes, so they leave them at the defaults.
    int tumorIndex = -1, normalIndex = -1;
  };
  const Case cases[] = {
      {"tumour and normal", {"T", "N"}, false, "T", "N", "", "T", 0, 1},
      {"normal first, two groups of the tumour", {"N", "T", "T"}, false, "T", "N", "", "T", 1, 0},
      {"tumour alone", {"T", "T"}, false, "T", "", "", "T", 0, -1},
      {"no tumour named", {"T", "N"}, false, "", "N", "TNsnv: tumor sample SM tag \"\" is not present in the bam file"},
      {"tumour not there", {"T", "N"}, false, "X", "N",
       "TNsnv: tumor sample SM tag \"X\" is not present in the bam file"},
      {"normal not there", {"T"}, false, "T", "N", "TNsnv: normal sample SM tag \"N\" is not present in the bam file"},
      {"a third sample, no normal named", {"T", "N"}, false, "T", "",
       "TNsnv: the input bam file has SM tags that are not being used"},
      {"a third sample", {"T", "N", "O"}, false, "T", "N",
       "TNsnv: the input bam file has SM tags that are not being used"},
      // An empty SM once matched the empty name of the missing normal.
      {"an empty SM, no normal named", {"T", ""}, false, "T", "",
       "TNsnv: read group \"g1\" has an empty SM tag: its reads belong to no sample"},
      {"an empty SM beside both samples", {"", "T", "N"}, false, "T", "N",
       "TNsnv: read group \"g0\" has an empty SM tag: its reads belong to no sample"},
      {"panel mode, an empty SM", {"", "P"}, true, "", "",
       "TNsnv: read group \"g0\" has an empty SM tag: its reads belong to no sample"},
      {"panel mode, one sample", {"P", "P"}, true, "", "", "", "P", 0, -1},
      {"panel mode, two samples", {"P", "Q"}, true, "", "", "TNsnv: multiple tumor sample id"},
      {"no read groups", {}, false, "T", "", "TNsnv: tumor sample SM tag \"T\" is not present in the bam file"},
      {"one sample named both ways", {"T", "N"}, false, "T", "T",
       "TNsnv: the tumor and normal samples must differ, but both are named \"T\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Groups g(c.samples);
    if (!c.message.empty()) {
      try {
        (void)find_tnsnv_samples("TNsnv", g.groups, c.detectPon, c.tumor, c.normal);
        // Reached only when the call returns without throwing; without it a wrongly accepted
        // set-up would pass unnoticed.
        ADD_FAILURE() << "accepted";
      } catch (const InvalidArgument& e) {
        // Compared as a std::string so that the characters count and not the pointers. An
        // exception of another type is not caught here and fails the test through the framework.
        EXPECT_EQ(std::string(e.what()), c.message);
      }
      continue;
    }
    TNsnvSamples s = find_tnsnv_samples("TNsnv", g.groups, c.detectPon, c.tumor, c.normal);
    // The wanted tumour is kept apart from the requested one because panel mode is called with an
    // empty name and takes the sample from the read groups: {"P", "P"} gives "P".
    EXPECT_EQ(s.tumor, c.wantTumor);
    EXPECT_EQ(s.normal, c.normal);
    EXPECT_EQ(s.tumor_index, c.tumorIndex);
    EXPECT_EQ(s.normal_index, c.normalIndex);
  }
}

// A sample met under two different indexes (two inputs that do not share
// a sample table) is named twice.
TEST(TNsnvSamples, ASampleUnderTwoIndexesIsNamedTwice) {
  Groups g({"T", "N", "N"});
  // The constructor numbered the groups 0, 1, 1; this puts N under both 1 and 2 while its name
  // stays the same.
  g.groups[2].sampleIndex = 2;
  EXPECT_THROW((void)find_tnsnv_samples("TNsnv", g.groups, false, "T", "N"), InvalidArgument);
  Groups t({"T", "T"});
  // Both groups are named T and had index 0. With 0 and 1 the names alone no longer show the
  // conflict, so the rejection has to come from the indexes.
  t.groups[1].sampleIndex = 1;
  try {
    (void)find_tnsnv_samples("TNsnv", t.groups, false, "T", "");
    ADD_FAILURE() << "accepted";
  } catch (const InvalidArgument& e) {
    EXPECT_EQ(std::string(e.what()), "TNsnv: multiple tumor sample id");
  }
}

}  // namespace
