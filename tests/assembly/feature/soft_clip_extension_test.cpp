/*
 * Feeds handleSoftClips with hand-made clip keys and checks how keys are merged into groups, which
 * alleles the alignment of a group to the reference generates, and what these add to the feature
 * records. Keys run away from the alignment, so leading ones are written reversed. The Read
 * objects are left empty, since the tests use just their addresses and number. Clips, features and
 * groups hold one entry per locus of [100, 160), at index locus - kStart.
 */
#include "assembly/feature/soft_clip_extension.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "assembly/feature/fg_test_util.h"

namespace {

constexpr Locus kStart = 100, kEnd = 160;

std::string reference() {
  std::string r = fgtest::window(kEnd - kStart, 11);
  // Both replacements keep the length, so later loci do not move. ACGTT at 120 is what the prefix
  // case aligns to.
  r.replace(120 - kStart, 5, "ACGTT");
  r.replace(128 - kStart, 4, "CAAC");  // no T next to the inserted Ts below
  return r;
}
const std::string kRef = reference();

std::string refAt(Locus p, size_t n) { return kRef.substr(p - kStart, n); }
std::string reversed(std::string s) {
  std::reverse(s.begin(), s.end());
  return s;
}

// "pos:allele" for each generated allele, '-' for the empty one.
std::string generatedText(const SoftClipGroup& g) {
  std::string s;
  for (const auto& [p, a] : g.generated) s += std::to_string(p) + ":" + (a.empty() ? "-" : a) + " ";
  return s;
}

// Expected alleles: the reference bases of [from, to), one per position.
std::string refAlleles(Locus from, Locus to) {
  std::string s;
  for (Locus p = from; p < to; ++p) s += std::to_string(p) + ":" + kRef[p - kStart] + " ";
  return s;
}

TEST(SoftClipExtension, GroupsAlignAndGenerateAlleles) {
  struct Group {
    std::string seq;
    size_t reads;
    std::string generated;
  };
  // The insertion at 130 is anchored on the base at 129, giving ATTT there. At 100 the region has
  // no earlier locus, so TTT stands at 100 itself, beside the reference allele of that locus. A
  // leading clip at 100 likewise has no reference in front of it to align to.
  struct Case {
    const char* name;
    Locus pos;
    bool leading;
    std::vector<std::pair<std::string, int>> clips;  // key as stored, reads carrying it
    std::vector<Group> groups;
  } cases[] = {
      {"prefix joins the longer clip", 120, false, {{"ACGTT", 1}, {"ACG", 1}, {"TT", 1}},
       {{"ACGTT", 2, refAlleles(120, 125)}, {"TT", 1, ""}}},
      {"trailing clip equal to the reference", 140, false, {{refAt(140, 12), 3}},
       {{refAt(140, 12), 3, refAlleles(140, 152)}}},
      {"trailing insertion anchored at pos - 1", 130, false, {{"TTT" + refAt(130, 12), 1}},
       {{"TTT" + refAt(130, 12), 1, "129:" + refAt(129, 1) + "TTT " + refAlleles(130, 142)}}},
      {"trailing insertion at the region start stands alone", 100, false, {{"TTT" + refAt(100, 12), 1}},
       {{"TTT" + refAt(100, 12), 1, "100:TTT " + refAlleles(100, 112)}}},
      {"leading clip consuming k bases", 150, true, {{reversed(refAt(143, 7)), 2}},
       {{reversed(refAt(143, 7)), 2, refAlleles(143, 150)}}},
      {"leading group at the region start is never aligned", 100, true, {{"ACGTACGTAC", 2}},
       {{"ACGTACGTAC", 2, ""}}},
      {"alignment below the threshold adds nothing", 140, false, {{"GGGGGGGGGGGGGGGGGGGG", 1}},
       {{"GGGGGGGGGGGGGGGGGGGG", 1, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<Read>> owners;
    std::vector<LocusSoftClip> clips(kEnd - kStart);
    std::vector<LocusFeatureSet> features(kEnd - kStart);
    // The records get a position and a reference base but no alleles, so any depth or support seen
    // later comes from the clips.
    for (Locus p = kStart; p < kEnd; ++p) {
      features[p - kStart].pos = p;
      features[p - kStart].ref = uint8_t(kRef[p - kStart]);
    }
    for (const auto& [key, n] : c.clips) {
      for (int i = 0; i < n; ++i) {
        // owners keeps the reads alive while clips and groups hold raw pointers to them.
        owners.push_back(std::make_unique<Read>());
        ClipReadMap& m = c.leading ? clips[c.pos - kStart].leading : clips[c.pos - kStart].trailing;
        m[key].push_back(owners.back().get());
      }
    }
    // Starts with one leftover entry to show that the vector is brought to one entry per locus.
    std::vector<LocusSoftClipInfo> groups{LocusSoftClipInfo{}};
    handleSoftClips(kStart, kEnd, reinterpret_cast<const uint8_t*>(kRef.data()), clips, features, groups, -10);
    ASSERT_EQ(groups.size(), size_t(kEnd - kStart));
    const std::vector<SoftClipGroup>& got = c.leading ? groups[c.pos - kStart].leading : groups[c.pos - kStart].trailing;
    ASSERT_EQ(got.size(), c.groups.size());
    for (size_t g = 0; g < got.size(); ++g) {
      SCOPED_TRACE(g);
      EXPECT_EQ(got[g].seq, c.groups[g].seq);
      EXPECT_EQ(got[g].reads.size(), c.groups[g].reads);
      // Sorted by address, which must also hold where the read lists of ACGTT and ACG were merged
      // into one.
      EXPECT_TRUE(std::is_sorted(got[g].reads.begin(), got[g].reads.end()));
      EXPECT_EQ(generatedText(got[g]), c.groups[g].generated);
      // Each generated allele carries the group's read count, one depth.
      for (const auto& [p, a] : got[g].generated) {
        const LocusFeatureSet& f = features[p - kStart];
        const int32_t k = f.find(a);
        ASSERT_GE(k, 0);
        EXPECT_EQ(f.alleles[size_t(k)].support % int32_t(got[g].reads.size()), 0);
      }
    }
    // One depth per generated allele, whatever the group's read count.
    if (c.groups.size() == 1) {
      for (const auto& [p, a] : got[0].generated) {
        // Counts the alleles generated at p. In the case of the insertion at the region start,
        // locus 100 has both TTT and the reference base, so its depth must be 2.
        int64_t here = 0;
        for (const auto& g : got[0].generated) here += g.first == p;
        EXPECT_EQ(features[p - kStart].depth, here) << p;
        EXPECT_EQ(features[p - kStart].alleles[size_t(features[p - kStart].find(a))].support,
                  int32_t(c.groups[0].reads));
      }
    }
  }
}

// Unlike collectFeatures, which leaves the size of its outputs alone on an empty region, this call
// must drop the 4 old entries.
TEST(SoftClipExtension, EmptyRegionLeavesNoGroups) {
  std::vector<LocusSoftClip> clips;
  std::vector<LocusFeatureSet> features;
  std::vector<LocusSoftClipInfo> groups(4);
  handleSoftClips(kStart, kStart, reinterpret_cast<const uint8_t*>(kRef.data()), clips, features, groups, -10);
  EXPECT_TRUE(groups.empty());
}

}  // namespace
